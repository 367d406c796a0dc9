/*
 * Provides the base kernel object, a signalled flag guarded by a mutex and condition variable,
 * with a live-object counter and a per-thread last error. CloseHandle and WaitForSingleObject turn
 * a HANDLE back into the object pointer and call its virtual Close and Wait.
 */
#include "platform/kernel/handles.h"

#include <atomic>
#include <chrono>

namespace tamsel {

namespace {
std::atomic<std::size_t> live_objects{0};
}

KernelObject::KernelObject() { live_objects.fetch_add(1); }
KernelObject::~KernelObject() { live_objects.fetch_sub(1); }

std::size_t LiveKernelObjects() { return live_objects.load(); }

DWORD KernelObject::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (milliseconds == INFINITE) {
    // The predicate guards against spurious wakeups; the flag stays set, so every waiter is
    // released.
    changed_.wait(lock, [this] { return signalled_; });
    return WAIT_OBJECT_0;
  }
  bool ok = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
  return ok ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void KernelObject::Close() { delete this; }

void KernelObject::Signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // Notifying after the lock is released keeps woken waiters from blocking on it at once.
  changed_.notify_all();
}

void KernelObject::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool KernelObject::IsSignalled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

KernelObject* ObjectFromHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  // Any other value is cast straight to an object pointer.
  return static_cast<KernelObject*>(h);
}

namespace {
thread_local DWORD last_error = 0;
}

}  // namespace tamsel

BOOL CloseHandle(HANDLE h) {
  tamsel::KernelObject* object = tamsel::ObjectFromHandle(h);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Close();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  tamsel::KernelObject* object = tamsel::ObjectFromHandle(h);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}

DWORD GetLastError() { return tamsel::last_error; }
void SetLastError(DWORD code) { tamsel::last_error = code; }
