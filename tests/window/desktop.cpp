/*
 * Drives the desktop through xdotool shell commands; clicks land at screen points taken from a
 * control's rectangle, and the click and key helpers then run an empty task through OnUi.
 */
#include "desktop.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tamsel::test {

bool Xdo(const std::string& arguments) {
  std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool Activate(HWND window) {
  unsigned long id = XWindowOf(window);
  // An id of 0 means there is no X window yet, so xdotool is not run.
  if (id == 0) return false;
  return Xdo("windowactivate --sync " + std::to_string(id));
}

void MouseClick(int id, int button, HWND dialog, POINT at) {
  RECT r = ScreenRect(id, dialog);
  // A negative offset picks the centre: left 100 and right 200 give x 150.
  int x = at.x >= 0 ? r.left + at.x : (r.left + r.right) / 2;
  int y = at.y >= 0 ? r.top + at.y : (r.top + r.bottom) / 2;
  EXPECT_TRUE(Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                  std::to_string(button)));
  OnUi([] {});
}

void Keys(const std::string& keys) {
  EXPECT_TRUE(Xdo("key " + keys));
  OnUi([] {});
}

}  // namespace tamsel::test
