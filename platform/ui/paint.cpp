// Painting of the windows we draw ourselves: paint handlers draw through GDI
// into the window's backing surface, which is then presented through wx.
#include <wx/dc.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <mutex>
#include <unordered_map>

#include "platform/ui/controls.h"
#include "platform/ui/paint_hooks.h"
#include "platform/ui/window_impl.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {
namespace {

void Present(Window* window, wxDC& dc) {
  std::shared_ptr<gdi::Surface> surface = window->backing;
  if (!surface) return;
  std::vector<std::uint32_t> pixels = surface->Snapshot();
  int width = surface->width(), height = surface->height();
  if (width <= 0 || height <= 0) return;
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
  }
  dc.DrawBitmap(wxBitmap(image), 0, 0);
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

// The window whose paint handlers run now: what they draw is presented at
// once, without another refresh.
HWND painting_now = nullptr;

void RefreshLater(HWND hwnd, const RECT& r) {
  if (IsUiThread() && painting_now == hwnd) return;
  PostToUiThread([hwnd, r] {
    Window* w = FromHandle(hwnd);
    if (w != nullptr && w->wx != nullptr) {
      w->wx->RefreshRect(wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top), false);
    }
  });
}

}  // namespace

std::shared_ptr<gdi::Surface> BackingOf(Window* window) {
  int width = window->rect.right - window->rect.left;
  int height = window->rect.bottom - window->rect.top;
  if (window->wx != nullptr && IsUiThread()) {
    wxSize size = window->wx->GetClientSize();
    width = size.x;
    height = size.y;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (!window->backing) {
    window->backing = std::make_shared<gdi::Surface>(width, height, gdi::PixelFromColor(GetSysColor(COLOR_BTNFACE)));
  } else if (window->backing->width() != width || window->backing->height() != height) {
    window->backing->Resize(width, height, gdi::PixelFromColor(GetSysColor(COLOR_BTNFACE)));
  }
  return window->backing;
}

void SetPaintHook(PaintHook) {}

void PaintWindow(Window* window, wxDC& dc) {
  HWND hwnd = window->handle();
  struct Scope {
    HWND saved = painting_now;
    explicit Scope(HWND h) { painting_now = h; }
    ~Scope() { painting_now = saved; }
  } scope(hwnd);
  switch (window->kind) {
    case WindowKind::Dialog: {
      HDC paint = ::GetDC(hwnd);
      Deliver(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint), 0);
      ::ReleaseDC(hwnd, paint);
      if (FromHandle(hwnd) == window) Deliver(window, WM_PAINT, 0, 0);
      if (FromHandle(hwnd) == window) Present(window, dc);
      return;
    }
    case WindowKind::OwnerDrawButton: {
      auto* button = dynamic_cast<CBitmapButton*>(window->object);
      if (button == nullptr || !button->HasImages()) {
        PaintOwnerDrawFallback(window, dc);
        return;
      }
      HDC paint = ::GetDC(hwnd);
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_BUTTON;
      item.CtlID = static_cast<UINT>(window->id);
      item.itemAction = ODA_DRAWENTIRE;
      item.itemState = (window->pushed ? ODS_SELECTED : 0) | (window->enabled ? 0 : ODS_DISABLED);
      item.hwndItem = hwnd;
      item.hDC = paint;
      GetClientRect(hwnd, &item.rcItem);
      button->DrawItem(&item);
      ::ReleaseDC(hwnd, paint);
      Present(window, dc);
      return;
    }
    default:
      if (window->object != nullptr) {
        BackingOf(window);
        Deliver(window, WM_PAINT, 0, 0);
        if (FromHandle(hwnd) == window) Present(window, dc);
        return;
      }
      dc.SetBrush(window->kind == WindowKind::ActiveX ? *wxWHITE_BRUSH
                                                       : wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
      dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
      dc.DrawRectangle(wxPoint(0, 0), dc.GetSize());
      return;
  }
}

}  // namespace tamsel::ui

using tamsel::ui::Window;

HDC GetDC(HWND hwnd) {
  HDC dc = nullptr;
  tamsel::ui::RunOnUiThread([&] {
    Window* window = tamsel::ui::FromHandle(hwnd);
    if (window == nullptr) return;
    dc = tamsel::gdi::CreateWindowDC(tamsel::ui::BackingOf(window),
                                     [hwnd](const RECT& r) { tamsel::ui::RefreshLater(hwnd, r); });
  });
  return dc;
}

int ReleaseDC(HWND, HDC dc) { return dc != nullptr && DeleteDC(dc) ? 1 : 0; }

namespace {
std::mutex cdc_mutex;
}

CDC* CDC::FromHandle(HDC dc) {
  static auto* wrappers = new std::unordered_map<HDC, CDC*>();
  std::lock_guard<std::mutex> lock(cdc_mutex);
  CDC*& wrapper = (*wrappers)[dc];
  if (wrapper == nullptr) wrapper = new CDC(dc);
  wrapper->m_hDC = dc;
  return wrapper;
}

int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
COLORREF CDC::SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }

CPaintDC::CPaintDC(CWnd* window) : CDC(::GetDC(window->m_hWnd)), window_(window->m_hWnd) {}
CPaintDC::~CPaintDC() { ::ReleaseDC(window_, m_hDC); }
