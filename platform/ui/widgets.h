// Internal: wx widgets for dialog windows and their controls.
#pragma once
#include "platform/resources/resources.h"
#include "platform/ui/window_impl.h"

class wxFont;
class wxPoint;

namespace tamsel::ui {

// Creates the wx dialog for a top-level dialog window (not shown yet).
void CreateDialogWidget(Window* dialog, Window* owner, const tamsel::res::DialogTemplate& tmpl);
// Creates a control window and its widget from a template item.
Window* CreateControl(Window* dialog, const tamsel::res::DialogItem& item, const DialogUnits& units);
// Destroys a top-level window, its children and widgets.
void DestroyTopLevel(Window* window);
// Shows the dialog's widget (after initialisation).
void ShowDialogWidget(Window* dialog);
// Keyboard focus on a control.
void FocusControl(Window* control);
Window* FocusedControl(Window* dialog);
// Moves the focus to the next (or previous) control with WS_TABSTOP.
void TabToNext(Window* dialog, bool backwards);
// Dialog keys: Escape, Enter, Tab, the system menu keys (Alt+Space,
// Shift+F10, the menu key), Alt+F4. False when not one of them.
bool DialogKey(Window* dialog, int key, bool shift, bool alt, bool ctrl);
// The window of a widget or of its nearest ancestor that has one.
Window* WindowOfWidget(wxWindow* widget);
// Opens the system menu as a popup at a point on the screen, or (nullptr)
// at the top-left corner of the dialog's client area.
void OpenSystemMenu(Window* dialog, const wxPoint* screen_point);

}  // namespace tamsel::ui
