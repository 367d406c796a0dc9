// Internal: wx widgets for dialog windows and their controls.
#pragma once
#include "platform/resources/resources.h"
#include "platform/ui/window_impl.h"

class wxFont;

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
// Dialog keys: Escape, Enter, Tab, Alt+Space, Alt+F4. False when not one of them.
bool DialogKey(Window* dialog, int key, bool shift, bool alt, bool ctrl);
// The window of a widget or of its nearest ancestor that has one.
Window* WindowOfWidget(wxWindow* widget);
// Opens the system menu as a popup (the Alt+Space menu).
void OpenSystemMenu(Window* dialog);

}  // namespace tamsel::ui
