// What the platform layer asks of GTK directly, below wxWidgets.
#pragma once

class wxWindow;

namespace tamsel::ui {

// Installs, for the default screen, a style that lets radio and check
// buttons fit rectangles smaller than the theme's own minimum.
void ApplyCompactControlStyle();

// Raises a top-level window and gives it the input focus, also where no
// window manager runs.
void ActivateTopLevel(wxWindow* window);

}  // namespace tamsel::ui
