// Kernel objects behind HANDLE values: processes, threads, events, files and
// devices. Every waitable object carries a signalled state guarded by a lock.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/kernel/wintypes.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 0x00000103u

namespace tamsel {

class KernelObject {
 public:
  KernelObject();
  virtual ~KernelObject();
  // Waits until the object is signalled; WAIT_OBJECT_0 or WAIT_TIMEOUT.
  virtual DWORD Wait(DWORD milliseconds);
  // Called by CloseHandle; objects shared with a running thread override it.
  virtual void Close();
  void Signal();
  void Reset();
  bool IsSignalled();

 protected:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// The object behind a HANDLE, or nullptr for null and invalid handles.
KernelObject* ObjectFromHandle(HANDLE h);

// Number of kernel objects currently alive (for leak checks in tests).
std::size_t LiveKernelObjects();

}  // namespace tamsel

BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD GetLastError();
void SetLastError(DWORD code);

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
