// What the platform layer asks of GTK directly, below wxWidgets.
#pragma once
#include <cstdint>
#include <vector>

class wxIconBundle;
class wxWindow;

namespace tamsel::ui {

// Installs, for the default screen, a style that lets radio and check
// buttons fit rectangles smaller than the theme's own minimum.
void ApplyCompactControlStyle();

// The icons of every window that sets none of its own.
void SetDefaultIcons(const wxIconBundle& icons);

// Lets the user move a top-level window with the keyboard (arrow keys, Enter
// to end) through the window manager; does nothing where none runs.
void BeginKeyboardMove(wxWindow* window);

// Raises a top-level window and gives it the input focus, also where no
// window manager runs.
void ActivateTopLevel(wxWindow* window);

// Which of the candidates (controls of the top-level window) holds its
// keyboard focus or contains the widget that does, whether the window is
// active or not; nullptr when none. GTK's own record: wx does not follow the
// focus into every part of a composite control (the entry of a combo box).
wxWindow* FocusWithin(wxWindow* top, const std::vector<wxWindow*>& candidates);

// Whether the top-level window has the keyboard (is the active window).
bool IsActiveWindow(wxWindow* top);

// The X window of a top-level window (0 when it has none yet).
unsigned long XWindowOf(wxWindow* window);

// What the screen shows in a rectangle (screen coordinates) once the
// windows' pending drawing has reached the display: 0x00RRGGBB, top-down.
bool ReadScreen(int x, int y, int width, int height, std::vector<std::uint32_t>& pixels);

}  // namespace tamsel::ui
