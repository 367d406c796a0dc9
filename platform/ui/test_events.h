// Internal: what the window layer tells the test hook.
#pragma once
#include "platform/kernel/wintypes.h"

namespace tamsel::test {

void NotifyWindowShown(HWND hwnd);

}  // namespace tamsel::test
