// Internal: painting of the windows we draw ourselves.
#pragma once
#include "platform/kernel/wintypes.h"

class wxDC;

namespace tamsel::ui {

class Window;

// Paints a dialog or self-drawn control into dc from its backing store, which
// its paint handlers (and anyone holding a DC of it) draw into.
void PaintWindow(Window* window, wxDC& dc);

// Asks the control's dialog for the control's colours (WM_CTLCOLOR) on dc,
// which then holds the text colour and background mode; returns the brush
// for the control's background.
HBRUSH ControlColours(Window* control, UINT type, HDC dc);

}  // namespace tamsel::ui
