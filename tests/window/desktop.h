// Real input through the X server, as a user gives it (xdotool), for tests
// on a desktop with a window manager.
#pragma once
#include <string>

#include "platform/ui/testhook.h"

namespace tamsel::test {

// Runs xdotool with these arguments; false when it fails.
bool Xdo(const std::string& arguments);
// Gives a top-level window the keyboard, as clicking its title bar does.
bool Activate(HWND window);
// A click of a mouse button (1 left, 3 right) on a control (id 0: the
// dialog's client area), at a point relative to its top-left corner or, by
// default, at its centre.
void MouseClick(int id, int button = 1, HWND dialog = nullptr, POINT at = {-1, -1});
// Keys as xdotool names them ("Tab", "shift+Tab", "space"), to the window
// that has the keyboard.
void Keys(const std::string& keys);

}  // namespace tamsel::test
