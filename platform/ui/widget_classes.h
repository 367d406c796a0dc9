// Internal: the wx windows behind dialogs and the controls we draw ourselves.
#pragma once
#include <wx/dialog.h>
#include <wx/window.h>

#include "platform/ui/window_impl.h"

namespace tamsel::ui {

// A control we draw ourselves: owner-draw buttons, statics, frames and
// controls of classes the layer does not host.
class CustomWidget : public wxWindow {
 public:
  CustomWidget(wxWindow* parent, Window* window, const wxPoint& pos, const wxSize& size, bool focusable);
  bool AcceptsFocus() const override { return focusable_; }
  bool AcceptsFocusFromKeyboard() const override { return focusable_; }

 private:
  void OnPaint(wxPaintEvent&);
  void SetPushed(bool pushed);
  void OnLeftDown(wxMouseEvent&);
  void OnMotion(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);

  Window* window_;
  bool focusable_;
  bool space_down_ = false;
};

// A dialog window: painted by its paint handlers, with the dialog keys and
// the system menu.
class DialogWidget : public wxDialog {
 public:
  DialogWidget(wxWindow* owner, Window* window, const wxString& title, long style);

 private:
  void OnPaintEvent(wxPaintEvent&);
  void OnCloseWindow(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);

  Window* window_;
};

}  // namespace tamsel::ui
