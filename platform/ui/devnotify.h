// Device notifications: WM_DEVICECHANGE for arrivals and removals.
#pragma once
#include "platform/ui/wnd.h"

struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);
using DEV_BROADCAST_DEVICEINTERFACE = DEV_BROADCAST_DEVICEINTERFACE_A;

// Posts WM_DEVICECHANGE (DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE) to the
// window for every disk, USB device or drive-table change. NULL on failure.
HDEVNOTIFY RegisterDeviceNotificationA(HWND recipient, void* filter, DWORD flags);
#define RegisterDeviceNotification RegisterDeviceNotificationA
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace tamsel::test {
// Makes the next count calls of RegisterDeviceNotificationA fail.
void FailDeviceRegistrations(int count);
}  // namespace tamsel::test
