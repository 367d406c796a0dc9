// The keyboard in dialogs: focus, the tab order and the dialog keys.
#include <wx/window.h>

#include "platform/ui/gtk_direct.h"
#include "platform/ui/widgets.h"

namespace tamsel::ui {
namespace {

bool IsTabStop(const Window* control) {
  return (control->style & WS_TABSTOP) && control->visible && control->enabled;
}

}  // namespace

void FocusControl(Window* control) {
  if (control != nullptr && control->wx != nullptr) control->wx->SetFocus();
}

Window* FocusedControl(Window* dialog) {
  if (dialog == nullptr || dialog->wx == nullptr) return nullptr;
  std::vector<wxWindow*> widgets;
  for (Window* control : dialog->children) widgets.push_back(control->wx);
  wxWindow* focused = FocusWithin(dialog->wx, widgets);
  for (Window* control : dialog->children) {
    if (focused != nullptr && control->wx == focused) return control;
  }
  return nullptr;
}

// From the focused control, whatever brought the focus there (the keyboard, a
// click, a program), to the next control with WS_TABSTOP in template order;
// controls without it (radio buttons here) are passed over. Without a focused
// control the walk starts before the first control (after the last one
// backwards).
void TabToNext(Window* dialog, bool backwards) {
  const std::vector<Window*>& controls = dialog->children;
  const long count = static_cast<long>(controls.size());
  if (count == 0) return;
  Window* focused = FocusedControl(dialog);
  long from = backwards ? count : -1;
  for (long i = 0; i < count; ++i) {
    if (controls[static_cast<size_t>(i)] == focused) from = i;
  }
  for (long step = 1; step <= count; ++step) {
    long index = ((backwards ? from - step : from + step) % count + count) % count;
    Window* control = controls[static_cast<size_t>(index)];
    if (IsTabStop(control)) {
      FocusControl(control);
      return;
    }
  }
}

bool DialogKey(Window* dialog, int key, bool shift, bool alt, bool ctrl) {
  bool plain = !shift && !alt && !ctrl;
  if (key == WXK_ESCAPE && plain) {
    Deliver(dialog, WM_COMMAND, IDCANCEL, 0);
  } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && plain) {
    Window* focused = FocusedControl(dialog);
    if (focused != nullptr &&
        (focused->kind == WindowKind::PushButton || focused->kind == WindowKind::OwnerDrawButton)) {
      ClickButton(focused);
    } else {
      Deliver(dialog, WM_COMMAND, IDOK, 0);
    }
  } else if (key == WXK_TAB && !alt && !ctrl) {
    TabToNext(dialog, shift);
  } else if ((key == WXK_SPACE && alt && !shift && !ctrl) || (key == WXK_F10 && shift && !alt && !ctrl) ||
             (key == WXK_WINDOWS_MENU && plain)) {
    // Alt+Space, and where a window manager keeps that for itself, the
    // context menu keys.
    OpenSystemMenu(dialog, nullptr);
  } else if (key == WXK_F4 && alt) {
    Deliver(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    return false;
  }
  return true;
}

}  // namespace tamsel::ui
