/*
 * Implements the file classes on POSIX descriptors, with code page 936 names converted to UTF-8.
 * CFile::Open maps the class's open flags to open, refuses anything but regular files, and
 * enforces sharing modes with flock and a /proc scan for writers in other processes. Failures
 * become CFileException causes through CauseFromErrno. CStdioFile keeps a read buffer that
 * ReadString splits at line feeds, and in text mode the carriage return is removed on reading and
 * added on writing.
 */
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/text/codepage.h"

namespace tamsel {

bool NativePath(LPCSTR name, std::string& native) {
  if (name == nullptr) return false;
  return Cp936ToUtf8(name, native);
}

// Matches device and inode through each /proc/<pid>/fd link, then reads the octal flags line of
// the matching fdinfo entry; any access mode other than read-only counts. Processes whose fd
// directory cannot be opened are skipped.
bool OpenForWritingElsewhere(const std::string& native_path) {
  struct stat target {};
  if (stat(native_path.c_str(), &target) != 0) return false;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    const char* pid = entry->d_name;
    // Entries not starting with a digit 1 to 9 are not process directories; this process is
    // skipped too.
    if (*pid < '1' || *pid > '9' || self == pid) continue;
    std::string fd_dir = std::string("/proc/") + pid + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (fds == nullptr) continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      std::string link = fd_dir + "/" + fd->d_name;
      if (stat(link.c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
      std::string info_path = std::string("/proc/") + pid + "/fdinfo/" + fd->d_name;
      FILE* info = std::fopen(info_path.c_str(), "r");
      if (info == nullptr) continue;
      char line[128];
      while (std::fgets(line, sizeof line, info)) {
        unsigned flags = 0;
        if (std::sscanf(line, "flags: %o", &flags) == 1) {
          if ((flags & O_ACCMODE) != O_RDONLY) found = true;
          break;
        }
      }
      std::fclose(info);
      if (found) break;
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

namespace {

int CauseFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return CFileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return CFileException::accessDenied;
    case EMFILE:
    case ENFILE:
      return CFileException::tooManyOpenFiles;
    case ENOSPC:
      return CFileException::diskFull;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return CFileException::sharingViolation;
    default:
      return CFileException::genericException;
  }
}

}  // namespace
}  // namespace tamsel

// Name and reason are joined in UTF-8, then converted back to code page 936 lossily.
CString CFileException::GetErrorMessage() const {
  const char* reason;
  switch (m_cause) {
    case fileNotFound:
      reason = "找不到文件";
      break;
    case badPath:
      reason = "路径无效";
      break;
    case accessDenied:
      reason = "拒绝访问";
      break;
    case sharingViolation:
      reason = "文件正被另一程序使用";
      break;
    case diskFull:
      reason = "磁盘已满";
      break;
    case tooManyOpenFiles:
      reason = "打开的文件过多";
      break;
    default:
      reason = "出现意外错误";
      break;
  }
  std::string name = tamsel::Cp936ToUtf8Lossy(m_strFileName.Str());
  std::string text = std::string("访问 ") + name + " 时发生错误:" + reason + "。";
  return CString(tamsel::Utf8ToCp936Lossy(text));
}

CFile::CFile() = default;

CFile::CFile(LPCSTR file_name, UINT open_flags) {
  CFileException error;
  // The exception is heap-allocated; the catcher owns it and frees it with Delete.
  if (!Open(file_name, open_flags, &error)) throw new CFileException(error);
}

CFile::~CFile() {
  if (fd_ >= 0) ::close(fd_);
}

BOOL CFile::Open(LPCSTR file_name, UINT open_flags, CFileException* error) {
  if (fd_ >= 0) Close();
  auto fail = [&](int cause, int os_error) {
    if (error != nullptr) *error = CFileException(cause, file_name ? file_name : "", os_error);
    return FALSE;
  };
  std::string native;
  if (!tamsel::NativePath(file_name, native)) return fail(CFileException::badPath, EILSEQ);
  // The limit applies to the code page 936 byte length of the name.
  if (std::strlen(file_name) >= MAX_PATH) return fail(CFileException::badPath, ENAMETOOLONG);

  int flags = O_CLOEXEC;
  // The value 3 has no mode of its own and opens read-only.
  switch (open_flags & 3) {
    case modeWrite:
      flags |= O_WRONLY;
      break;
    case modeReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
  }
  // An existing file is emptied only once every check below has passed.
  bool truncate = (open_flags & modeCreate) && !(open_flags & modeNoTruncate);
  if (open_flags & modeCreate) flags |= O_CREAT;
  // Only shareExclusive and shareDenyWrite refuse writers; shareDenyRead and shareDenyNone refuse
  // nothing here.
  UINT share = open_flags & 0x70;
  bool exclusive = share == shareExclusive;
  bool deny_write = exclusive || share == shareDenyWrite;
  // Sharing modes: refuse while another process writes the file.
  if (deny_write && (flags & O_CREAT) == 0 && tamsel::OpenForWritingElsewhere(native)) {
    return fail(CFileException::sharingViolation, EBUSY);
  }
  // A file made here that cannot be kept is removed again. Files are
  // opened without waiting, so that a FIFO or a device is refused rather
  // than blocking: files are regular files.
  const int no_wait = O_NONBLOCK | O_NOCTTY;
  bool created = false;
  int fd = -1;
  if (flags & O_CREAT) {
    // O_EXCL tells whether this call created the file; on EEXIST it is reopened below without
    // O_CREAT, and created stays false.
    fd = ::open(native.c_str(), flags | O_EXCL | no_wait, 0644);
    created = fd >= 0;
  }
  if (fd < 0 && (!(flags & O_CREAT) || errno == EEXIST)) fd = ::open(native.c_str(), (flags & ~O_CREAT) | no_wait, 0644);
  if (fd < 0) return fail(tamsel::CauseFromErrno(errno), errno);
  auto refuse = [&](int cause, int os_error) {
    ::close(fd);
    if (created) ::unlink(native.c_str());
    return fail(cause, os_error);
  };
  struct stat st {};
  // If fstat fails, st stays zeroed and the error given is ENXIO.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(CFileException::accessDenied, S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  // Blocking mode is restored once the file is known to be regular.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // flock only conflicts with other flock locks, such as another exclusive open.
  if (exclusive && flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(CFileException::sharingViolation, EWOULDBLOCK);
  if (deny_write && (flags & O_CREAT) != 0 && tamsel::OpenForWritingElsewhere(native)) {
    return refuse(CFileException::sharingViolation, EBUSY);
  }
  // Truncating last leaves an existing file intact when the open is refused; a file created here
  // is already empty.
  if (truncate && !created && ftruncate(fd, 0) != 0) return refuse(tamsel::CauseFromErrno(errno), errno);
  fd_ = fd;
  path_ = file_name;
  return TRUE;
}

void CFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CFile::Write(const void* data, UINT count) {
  const char* p = static_cast<const char*>(data);
  // Loops over partial writes, advancing by each n until count reaches 0.
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw new CFileException(tamsel::CauseFromErrno(errno), path_, errno);
    }
    p += n;
    count -= static_cast<UINT>(n);
  }
}

UINT CFile::Read(void* buffer, UINT count) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<UINT>(n);
    // Retries on EINTR; 0 means end of file.
    if (errno != EINTR) throw new CFileException(tamsel::CauseFromErrno(errno), path_, errno);
  }
}

ULONGLONG CFile::GetLength() const {
  struct stat st {};
  // Gives 0 for a closed file and when fstat fails.
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return static_cast<ULONGLONG>(st.st_size);
}

BOOL CStdioFile::Open(LPCSTR file_name, UINT open_flags, CFileException* error) {
  buffer_.clear();
  buffer_pos_ = 0;
  eof_ = false;
  // Text mode unless typeBinary is set; the type bits are removed before CFile::Open.
  text_mode_ = (open_flags & typeBinary) == 0;
  return CFile::Open(file_name, open_flags & ~(typeText | typeBinary), error);
}

void CStdioFile::Close() {
  CFile::Close();
  buffer_.clear();
  buffer_pos_ = 0;
  // eof_ makes FillBuffer read nothing after closing.
  eof_ = true;
}

bool CStdioFile::FillBuffer() {
  if (eof_ || fd_ < 0) return false;
  char chunk[4096];
  UINT n = CFile::Read(chunk, sizeof chunk);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  // The consumed prefix is dropped first, so the buffer holds only unread bytes.
  buffer_.erase(0, buffer_pos_);
  buffer_pos_ = 0;
  buffer_.append(chunk, n);
  return true;
}

UINT CStdioFile::Read(void* buffer, UINT count) {
  // Buffered bytes are returned on their own, even when fewer than count; the descriptor is read
  // only once the buffer is empty.
  if (buffer_pos_ < buffer_.size()) {
    UINT n = static_cast<UINT>(std::min<size_t>(count, buffer_.size() - buffer_pos_));
    std::memcpy(buffer, buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    return n;
  }
  return CFile::Read(buffer, count);
}

BOOL CStdioFile::ReadString(CString& line) {
  if (fd_ < 0) return FALSE;
  std::string result;
  bool got_any = false;
  for (;;) {
    size_t newline = buffer_.find('\n', buffer_pos_);
    if (newline != std::string::npos) {
      result.append(buffer_, buffer_pos_, newline - buffer_pos_);
      buffer_pos_ = newline + 1;
      got_any = true;
      break;
    }
    // Bytes before end of file form a line even without a line feed: ab CR LF cd gives ab, then
    // cd, then FALSE.
    if (buffer_pos_ < buffer_.size()) got_any = true;
    result.append(buffer_, buffer_pos_, std::string::npos);
    buffer_pos_ = buffer_.size();
    if (!FillBuffer()) break;
  }
  if (!got_any) return FALSE;
  // Only a carriage return right before the line feed is removed; in binary mode ab CR LF yields
  // ab followed by CR.
  if (text_mode_ && !result.empty() && result.back() == '\r') result.pop_back();
  line = CString(result);
  return TRUE;
}

void CStdioFile::WriteString(LPCSTR text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    // In text mode a LF b is written as a CR LF b.
    if (*p == '\n' && text_mode_) out += '\r';
    out += *p;
  }
  Write(out.data(), static_cast<UINT>(out.size()));
}

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string text;
  if (!tamsel::Utf8ToCp936(cwd, text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // buffer_length must exceed the text length to hold the terminator; otherwise the size needed,
  // terminator included, is returned.
  if (buffer == nullptr || buffer_length <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

BOOL DeleteFileA(LPCSTR file_name) {
  std::string native;
  if (!tamsel::NativePath(file_name, native)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  if (::unlink(native.c_str()) != 0) {
    // Any errno other than ENOENT is reported as access denied.
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
