// Style adjustments of the GTK theme for template-sized controls.
#pragma once

namespace tamsel::ui {

// Installs, for the default screen, a style that lets radio and check
// buttons fit rectangles smaller than the theme's own minimum.
void ApplyCompactControlStyle();

}  // namespace tamsel::ui
