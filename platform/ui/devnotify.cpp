/*
 * Turns drive-watcher events into WM_DEVICECHANGE messages posted to every window registered for
 * device-interface notifications. Registration checks its arguments, starts the watcher once with
 * Broadcast as the callback, and returns the Registration pointer as the handle. Unregistering
 * marks the entry inactive instead of removing it, so Broadcast skips it.
 */
#include "platform/ui/devnotify.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/drives/drives.h"

namespace {

struct Registration {
  HWND window;
  bool active;
};

std::atomic<int> failing_registrations{0};

// Takes one unit from a positive counter by compare-and-swap; a failed exchange reloads n and
// retries, so concurrent callers never take the same unit.
bool RegistrationFails() {
  int n = failing_registrations.load();
  while (n > 0) {
    if (failing_registrations.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

std::mutex registrations_mutex;
std::vector<Registration*>& Registrations() {
  static auto* list = new std::vector<Registration*>();
  return *list;
}

void Broadcast(bool arrival) {
  std::lock_guard<std::mutex> lock(registrations_mutex);
  for (Registration* r : Registrations()) {
    if (r->active) ::PostMessage(r->window, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
  }
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, void* filter, DWORD flags) {
  auto* header = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(filter);
  if (!IsWindow(recipient) || header == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
      header->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (RegistrationFails()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The watcher starts on the first registration that passes the checks; if it cannot start, that
  // registration fails and a later call tries again.
  static std::atomic<bool> watching{false};
  if (!watching.load()) {
    if (!tamsel::drives::WatchDeviceEvents(Broadcast)) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    watching = true;
  }
  auto* registration = new Registration{recipient, true};
  std::lock_guard<std::mutex> lock(registrations_mutex);
  Registrations().push_back(registration);
  return reinterpret_cast<HDEVNOTIFY>(registration);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> lock(registrations_mutex);
  for (Registration* r : Registrations()) {
    if (reinterpret_cast<HDEVNOTIFY>(r) == handle) {
      r->active = false;
      return TRUE;
    }
  }
  return FALSE;
}

void tamsel::test::FailDeviceRegistrations(int count) { failing_registrations.store(count); }
