#include "platform/ui/widget_classes.h"

#include <wx/dcbuffer.h>

#include "platform/ui/paint_hooks.h"
#include "platform/ui/widgets.h"

namespace tamsel::ui {

CustomWidget::CustomWidget(wxWindow* parent, Window* window, const wxPoint& pos, const wxSize& size, bool focusable)
    : wxWindow(parent, wxID_ANY, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      window_(window),
      focusable_(focusable) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CustomWidget::OnPaint, this);
  if (window->kind == WindowKind::OwnerDrawButton) {
    Bind(wxEVT_LEFT_DOWN, &CustomWidget::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CustomWidget::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CustomWidget::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { SetPushed(false); });
    Bind(wxEVT_KEY_DOWN, &CustomWidget::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &CustomWidget::OnKeyUp, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
      Refresh();
      e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      if (space_down_) {
        space_down_ = false;
        SetPushed(false);
      }
      Refresh();
      e.Skip();
    });
  }
}

void CustomWidget::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  PaintWindow(window_, dc);
}

void CustomWidget::SetPushed(bool pushed) {
  if (window_->pushed == pushed) return;
  window_->pushed = pushed;
  Refresh();
}

void CustomWidget::OnLeftDown(wxMouseEvent&) {
  if (!window_->enabled) return;
  SetFocus();
  CaptureMouse();
  SetPushed(true);
}

// While the button is held, it shows pushed only with the pointer over it.
void CustomWidget::OnMotion(wxMouseEvent& event) {
  if (HasCapture()) SetPushed(GetClientRect().Contains(event.GetPosition()));
}

void CustomWidget::OnLeftUp(wxMouseEvent& event) {
  if (HasCapture()) ReleaseMouse();
  bool was_pushed = window_->pushed;
  SetPushed(false);
  if (was_pushed && GetClientRect().Contains(event.GetPosition())) ClickButton(window_);
}

// Space pushes the button and its release clicks it, once however long the
// key is held (a held key repeats its press, which could otherwise also
// answer the box the click opens).
void CustomWidget::OnKeyDown(wxKeyEvent& event) {
  if (event.GetKeyCode() != WXK_SPACE) {
    event.Skip();
    return;
  }
  if (!window_->enabled || space_down_) return;
  space_down_ = true;
  SetPushed(true);
}

void CustomWidget::OnKeyUp(wxKeyEvent& event) {
  if (event.GetKeyCode() != WXK_SPACE) {
    event.Skip();
    return;
  }
  if (!space_down_) return;
  space_down_ = false;
  SetPushed(false);
  ClickButton(window_);
}

DialogWidget::DialogWidget(wxWindow* owner, Window* window, const wxString& title, long style)
    : wxDialog(owner, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style), window_(window) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_CLOSE_WINDOW, &DialogWidget::OnCloseWindow, this);
  Bind(wxEVT_CHAR_HOOK, &DialogWidget::OnCharHook, this);
  Bind(wxEVT_PAINT, &DialogWidget::OnPaintEvent, this);
  Bind(wxEVT_CONTEXT_MENU, &DialogWidget::OnContextMenu, this);
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
    window_->iconic = e.IsIconized();
    e.Skip();
  });
}

void DialogWidget::OnPaintEvent(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  PaintWindow(window_, dc);
}

void DialogWidget::OnCloseWindow(wxCloseEvent& event) {
  if (event.CanVeto()) event.Veto();
  Deliver(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::OnCharHook(wxKeyEvent& event) {
  if (!DialogKey(window_, event.GetKeyCode(), event.ShiftDown(), event.AltDown(), event.ControlDown())) event.Skip();
}

// A right click on the dialog's own surface or on a control that only shows
// something (a label, a picture) opens the system menu where it was clicked;
// controls that take input keep their own menus.
void DialogWidget::OnContextMenu(wxContextMenuEvent& event) {
  Window* target = WindowOfWidget(dynamic_cast<wxWindow*>(event.GetEventObject()));
  bool surface = target == window_ ||
                 (target != nullptr && target->parent == window_ &&
                  (target->kind == WindowKind::Static || target->kind == WindowKind::StaticIcon ||
                   target->kind == WindowKind::Frame));
  if (!surface) {
    event.Skip();
    return;
  }
  wxPoint at = event.GetPosition();
  OpenSystemMenu(window_, at == wxDefaultPosition ? nullptr : &at);
}

}  // namespace tamsel::ui
