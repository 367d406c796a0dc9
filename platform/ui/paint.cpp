#include <wx/dc.h>
#include <wx/settings.h>
#include <wx/window.h>

#include "platform/ui/paint_hooks.h"
#include "platform/ui/window_impl.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {
namespace {

PaintHook& Hook() {
  static auto* hook = new PaintHook();
  return *hook;
}

void PaintOwnerDrawFallback(Window* window, wxDC& dc) {
  wxSize size = dc.GetSize();
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  if (window->pushed) face = face.ChangeLightness(85);
  dc.SetBrush(wxBrush(face));
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  if (window->wx != nullptr) dc.SetFont(window->wx->GetFont());
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  dc.DrawLabel(ToWx(window->text), wxRect(0, 0, size.x, size.y), wxALIGN_CENTRE);
}

}  // namespace

void SetPaintHook(PaintHook hook) { Hook() = std::move(hook); }

void PaintWindow(Window* window, wxDC& dc) {
  if (Hook() && Hook()(window, dc)) return;
  wxSize size = dc.GetSize();
  switch (window->kind) {
    case WindowKind::OwnerDrawButton:
      PaintOwnerDrawFallback(window, dc);
      break;
    case WindowKind::Frame:
      dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
      dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
      dc.DrawRectangle(0, 0, size.x, size.y);
      break;
    case WindowKind::ActiveX:
      dc.SetBrush(*wxWHITE_BRUSH);
      dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
      dc.DrawRectangle(0, 0, size.x, size.y);
      break;
    default:
      dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
      dc.Clear();
      break;
  }
}

}  // namespace tamsel::ui
