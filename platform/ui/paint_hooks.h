// Internal: painting of the windows we draw ourselves.
#pragma once
#include <functional>

class wxDC;

namespace tamsel::ui {

class Window;

// Paints a dialog or custom control into dc: through the installed hook (the
// GDI backing stores) when it paints, else in a plain default look.
void PaintWindow(Window* window, wxDC& dc);
using PaintHook = std::function<bool(Window* window, wxDC& dc)>;
void SetPaintHook(PaintHook hook);

}  // namespace tamsel::ui
