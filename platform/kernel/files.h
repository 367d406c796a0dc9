// Files: CFile, CStdioFile, their exception, and the file calls of the
// system interface. Names are code page 936 byte strings.
#pragma once
#include <string>

#include "platform/kernel/wintypes.h"
#include "platform/text/cstring.h"

class CFileException {
 public:
  enum Cause { none, genericException, fileNotFound, badPath, tooManyOpenFiles, accessDenied, sharingViolation,
               diskFull, endOfFile };
  CFileException(int cause = none, const CString& file = CString(), int os_error = 0)
      : m_cause(cause), m_strFileName(file), m_lOsError(os_error) {}
  // "无法创建文件 X" style text for the framework's error box (GBK).
  CString GetErrorMessage() const;
  void ReportError() const;  // shows the framework's standard error box
  void Delete() { delete this; }

  int m_cause;
  CString m_strFileName;
  int m_lOsError;
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };

  CFile();
  // Opens or throws CFileException*.
  CFile(LPCSTR file_name, UINT open_flags);
  virtual ~CFile();

  virtual BOOL Open(LPCSTR file_name, UINT open_flags, CFileException* error = nullptr);
  virtual void Close();
  virtual void Write(const void* data, UINT count);  // throws CFileException* on failure
  virtual UINT Read(void* buffer, UINT count);
  ULONGLONG GetLength() const;
  bool IsOpen() const { return fd_ >= 0; }
  CString GetFilePath() const { return path_; }

 protected:
  int fd_ = -1;
  CString path_;
};

class CStdioFile : public CFile {
 public:
  CStdioFile() = default;
  CStdioFile(LPCSTR file_name, UINT open_flags) : CFile(file_name, open_flags) {}
  BOOL Open(LPCSTR file_name, UINT open_flags, CFileException* error = nullptr) override;
  void Close() override;
  UINT Read(void* buffer, UINT count) override;
  // Reads one line without its line end (CR LF or LF in text mode); FALSE at
  // the end of the file when nothing was read.
  BOOL ReadString(CString& line);
  void WriteString(LPCSTR text);

 private:
  bool FillBuffer();
  std::string buffer_;
  size_t buffer_pos_ = 0;
  bool eof_ = false;
  bool text_mode_ = false;
};

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer);
BOOL DeleteFileA(LPCSTR file_name);

namespace tamsel {
// Native (UTF-8) path of a code page 936 name; false when it cannot be converted.
bool NativePath(LPCSTR name, std::string& native);
// True when a process other than this one holds the file open for writing.
bool OpenForWritingElsewhere(const std::string& native_path);
}  // namespace tamsel
