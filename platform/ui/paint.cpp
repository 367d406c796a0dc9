// Painting of the windows we draw ourselves: paint handlers draw through GDI
// into the window's backing surface, which is then presented through wx.
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/window.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/ui/controls.h"
#include "platform/ui/paint_hooks.h"
#include "platform/ui/window_impl.h"
#include "platform/ui/wx_text.h"

namespace tamsel::ui {
namespace {

// Expects width * height pixels as 0x00RRGGBB, row-major; the top byte is dropped, so 0x00FF8000
// becomes 255, 128, 0.
wxBitmap ToBitmap(const std::vector<std::uint32_t>& pixels, int width, int height) {
  wxImage image(width, height, false);
  unsigned char* rgb = image.GetData();
  for (size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
  }
  return wxBitmap(image);
}

void Present(Window* window, wxDC& dc) {
  std::shared_ptr<gdi::Surface> surface = window->backing;
  if (!surface) return;
  // Works on the copy of the surface that Snapshot returns; a surface with no area draws nothing.
  std::vector<std::uint32_t> pixels = surface->Snapshot();
  int width = surface->width(), height = surface->height();
  if (width <= 0 || height <= 0) return;
  dc.DrawBitmap(ToBitmap(pixels, width, height), 0, 0);
}

void PaintOwnerDrawFallback(Window* window, wxDC& dc) {
  wxSize size = dc.GetSize();
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  // A pressed button's face is drawn at 85% lightness, darker than the plain face.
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
  // During this window's own paint on the UI thread nothing is queued, because that paint presents
  // at once what its handlers draw.
  if (IsUiThread() && painting_now == hwnd) return;
  PostToUiThread([hwnd, r] {
    Window* w = FromHandle(hwnd);
    if (w != nullptr && w->wx != nullptr) {
      // The rectangle is recorded in drawn so the next paint keeps it. From 32 records on, they
      // and the new rectangle collapse into one bounding box: {0,0,10,10} and {20,5,30,8} become
      // {0,0,30,10}.
      if (w->drawn.size() >= 32) {
        // Many small drawings: keep their bounds instead.
        RECT all = r;
        for (const RECT& d : w->drawn) {
          all = RECT{std::min(all.left, d.left), std::min(all.top, d.top), std::max(all.right, d.right),
                     std::max(all.bottom, d.bottom)};
        }
        w->drawn.assign(1, all);
      } else {
        w->drawn.push_back(r);
      }
      w->wx->RefreshRect(wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top), false);
    }
  });
}

// What was drawn through a DC of the window since its last paint, kept
// across the paint handlers: it is shown as drawn.
class KeepDrawn {
 public:
  // Under the surface's lock, copies the pixels of each drawn rectangle clipped to the surface,
  // then empties drawn so no rectangle is kept twice.
  explicit KeepDrawn(Window* window) : window_(window) {
    std::shared_ptr<gdi::Surface> backing = window->backing;
    if (!backing) return;
    std::lock_guard<std::mutex> lock(backing->mutex());
    for (const RECT& r : window->drawn) {
      RECT c{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, backing->width()),
             std::min<LONG>(r.bottom, backing->height())};
      if (c.right <= c.left || c.bottom <= c.top) continue;
      Piece piece{c, {}};
      for (LONG y = c.top; y < c.bottom; ++y) {
        piece.pixels.insert(piece.pixels.end(), backing->row(y) + c.left, backing->row(y) + c.right);
      }
      pieces_.push_back(std::move(piece));
    }
    window->drawn.clear();
  }
  // Putting the pixels back after the handlers have erased and painted leaves the earlier drawings
  // on top.
  ~KeepDrawn() { Restore(); }
  void Restore() {
    // Moving the pieces out makes a second Restore do nothing, such as the destructor's after an
    // explicit call.
    std::vector<Piece> pieces = std::move(pieces_);
    pieces_.clear();
    std::shared_ptr<gdi::Surface> backing = window_->backing;
    // Skipped when the window has been destroyed in the meantime and its handle no longer leads to
    // it.
    if (pieces.empty() || !backing || FromHandle(window_->handle()) != window_) return;
    std::lock_guard<std::mutex> lock(backing->mutex());
    for (const Piece& piece : pieces) {
      const RECT& c = piece.rect;
      if (c.right > backing->width() || c.bottom > backing->height()) continue;
      const std::uint32_t* from = piece.pixels.data();
      LONG width = c.right - c.left;
      for (LONG y = c.top; y < c.bottom; ++y, from += width) std::copy(from, from + width, backing->row(y) + c.left);
    }
  }

 private:
  struct Piece {
    RECT rect;
    std::vector<std::uint32_t> pixels;
  };
  Window* window_;
  std::vector<Piece> pieces_;
};

// A DC drawing into the window's backing, within a rectangle when one is
// given; what it draws is shown.
HDC BackingDc(Window* window, const wxRect& within = wxRect()) {
  HWND hwnd = window->handle();
  RECT clip{within.x, within.y, within.x + within.width, within.y + within.height};
  // Every drawing through the DC reports its rectangle to RefreshLater; an empty within rectangle
  // means no clip.
  return gdi::CreateWindowDC(BackingOf(window), [hwnd](const RECT& r) { RefreshLater(hwnd, r); }, POINT{0, 0},
                             within.IsEmpty() ? nullptr : &clip);
}

// A static control paints no background of its own until someone draws into
// it: it shows what its dialog shows beneath it. From the first DC taken of
// it, its backing starts as those pixels and keeps what is drawn.
void TakeParentPixels(Window* control) {
  // Copies the dialog's pixels under the control's rectangle with the top byte cleared; control
  // pixels outside the dialog's surface keep what they had.
  Window* dialog = control->parent;
  std::shared_ptr<gdi::Surface> own = BackingOf(control);
  if (dialog == nullptr || !dialog->backing) return;
  std::vector<std::uint32_t> below = dialog->backing->Snapshot();
  int dw = dialog->backing->width(), dh = dialog->backing->height();
  std::lock_guard<std::mutex> lock(own->mutex());
  for (int y = 0; y < own->height(); ++y) {
    int sy = control->rect.top + y;
    for (int x = 0; x < own->width(); ++x) {
      int sx = control->rect.left + x;
      if (sx < 0 || sy < 0 || sx >= dw || sy >= dh) continue;
      own->row(y)[x] = below[static_cast<size_t>(sy) * dw + sx] & 0xFFFFFFu;
    }
  }
}

// A static control's text over its pixels, in the colours its dialog chose,
// aligned and with its access key as the control's styles say.
void DrawStaticText(Window* window, wxDC& dc, HDC colours, const wxSize& size) {
  if (window->text.empty()) return;
  wxString text = ToWx(window->text);
  int accel = -1;
  // Unless the style has SS_NOPREFIX, the & marks are removed and the access key's index is kept
  // for underlining.
  if (!(window->style & SS_NOPREFIX)) {
    wxString plain;
    accel = wxControl::FindAccelIndex(text, &plain);
    text = plain;
  }
  int align = 0;
  // The type bits are compared whole, so every other type, left alignment included, leaves align
  // at 0.
  DWORD type = window->style & SS_TYPEMASK;
  if (type == SS_CENTER) align |= wxALIGN_CENTRE_HORIZONTAL;
  else if (type == SS_RIGHT) align |= wxALIGN_RIGHT;
  if (window->style & SS_CENTERIMAGE) align |= wxALIGN_CENTRE_VERTICAL;
  if (window->wx != nullptr) dc.SetFont(window->wx->GetFont());
  // The colours are read back from the DC on which the dialog's WM_CTLCOLOR handler set them.
  COLORREF ink = GetTextColor(colours);
  dc.SetTextForeground(wxColour(GetRValue(ink), GetGValue(ink), GetBValue(ink)));
  if (GetBkMode(colours) == OPAQUE) {
    COLORREF paper = GetBkColor(colours);
    dc.SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc.SetTextBackground(wxColour(GetRValue(paper), GetGValue(paper), GetBValue(paper)));
  } else {
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  }
  dc.DrawLabel(text, wxRect(0, 0, size.x, size.y), align, accel);
}

void PaintStatic(Window* window, wxDC& dc) {
  std::shared_ptr<gdi::Surface> own = BackingOf(window);
  int width = own->width(), height = own->height();
  if (width <= 0 || height <= 0) return;
  HDC paint = BackingDc(window);
  HBRUSH brush = ControlColours(window, CTLCOLOR_STATIC, paint);
  LOGBRUSH lb{};
  // A brush whose description cannot be read still counts as filling; only a hollow (BS_NULL)
  // brush does not.
  bool fills = brush != nullptr && (GetObjectA(brush, sizeof lb, &lb) == 0 || lb.lbStyle != BS_NULL);
  if (fills) {
    // KeepDrawn keeps the drawings made since the last paint on top of the fill.
    KeepDrawn keep(window);
    RECT client{0, 0, width, height};
    FillRect(paint, &client, brush);
  } else if (!window->own_pixels) {
    TakeParentPixels(window);
  }
  // Nothing is left to keep, because the whole surface is shown now.
  window->drawn.clear();
  dc.DrawBitmap(ToBitmap(own->Snapshot(), width, height), 0, 0);
  // The text goes onto the wx DC over the bitmap, not into the surface, so it is drawn again on
  // every paint.
  DrawStaticText(window, dc, paint, wxSize(width, height));
  DeleteDC(paint);
}

}  // namespace

// Sizes the surface to the widget's client area when called on the UI thread with a widget,
// otherwise to the stored rectangle, with negative sizes clamped to 0. A new or resized surface is
// filled with the button face colour.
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

HBRUSH ControlColours(Window* control, UINT type, HDC dc) {
  Window* dialog = control->parent;
  if (dialog == nullptr) return GetSysColorBrush(COLOR_BTNFACE);
  // The dialog answers WM_CTLCOLOR with a brush, and its handler may also set text and background
  // colours on the DC.
  CTLCOLORINFO info{control->handle(), type};
  return reinterpret_cast<HBRUSH>(
      Deliver(dialog, WM_CTLCOLOR, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(&info)));
}

void PaintWindow(Window* window, wxDC& dc) {
  HWND hwnd = window->handle();
  // Scope marks this window as painting and restores the previous value, so a paint nested in
  // another window's handlers does not unmark the outer one.
  struct Scope {
    HWND saved = painting_now;
    explicit Scope(HWND h) { painting_now = h; }
    ~Scope() { painting_now = saved; }
  } scope(hwnd);
  ++window->paints;
  switch (window->kind) {
    case WindowKind::Dialog: {
      // The background is erased where the window needs painting.
      {
        KeepDrawn keep(window);
        // Erasing is clipped to the bounding box of wx's update region.
        HDC paint = BackingDc(window, window->wx->GetUpdateRegion().GetBox());
        Deliver(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint), 0);
        DeleteDC(paint);
        // A handler may destroy the window, so the window is looked up again before each further
        // step.
        if (FromHandle(hwnd) == window) Deliver(window, WM_PAINT, 0, 0);
      }
      if (FromHandle(hwnd) == window) Present(window, dc);
      return;
    }
    case WindowKind::OwnerDrawButton: {
      auto* button = dynamic_cast<CBitmapButton*>(window->object);
      if (button == nullptr || !button->HasImages()) {
        PaintOwnerDrawFallback(window, dc);
        return;
      }
      KeepDrawn keep(window);
      // GetDC on this window queues no refresh, because painting_now names it.
      HDC paint = ::GetDC(hwnd);
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_BUTTON;
      item.CtlID = static_cast<UINT>(window->id);
      item.itemAction = ODA_DRAWENTIRE;
      item.itemState = (window->pushed ? ODS_SELECTED : 0) | (window->enabled ? 0 : ODS_DISABLED);
      item.hwndItem = hwnd;
      item.hDC = paint;
      GetClientRect(hwnd, &item.rcItem);
      // The background with the dialog's button brush, then the owner draws.
      FillRect(paint, &item.rcItem, ControlColours(window, CTLCOLOR_BTN, paint));
      button->DrawItem(&item);
      ::ReleaseDC(hwnd, paint);
      // Restored explicitly because keep's destructor would run only after Present.
      keep.Restore();
      Present(window, dc);
      return;
    }
    case WindowKind::Static:
      PaintStatic(window, dc);
      return;
    default:
      if (window->object != nullptr) {
        // Makes sure the surface exists at the current size before WM_PAINT handlers draw into it.
        BackingOf(window);
        {
          KeepDrawn keep(window);
          Deliver(window, WM_PAINT, 0, 0);
        }
        if (FromHandle(hwnd) == window) Present(window, dc);
        return;
      }
      // A window with no object gets a bordered rectangle, white for ActiveX and button face
      // otherwise.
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
    // The first DC of a transparent static seeds its surface with the dialog's pixels and sets
    // own_pixels, so later paints do not overwrite what gets drawn.
    if (window->kind == tamsel::ui::WindowKind::Static && !window->own_pixels) {
      tamsel::ui::TakeParentPixels(window);
      window->own_pixels = true;
    }
    dc = tamsel::ui::BackingDc(window);
  });
  return dc;
}

int ReleaseDC(HWND, HDC dc) { return dc != nullptr && DeleteDC(dc) ? 1 : 0; }

namespace {
std::mutex cdc_mutex;
}

// Keeps one wrapper per HDC value under a lock for the program's lifetime; m_hDC is set again on
// each call.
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

// Gets its DC through GetDC and releases it in the destructor; no BeginPaint takes part.
CPaintDC::CPaintDC(CWnd* window) : CDC(::GetDC(window->m_hWnd)), window_(window->m_hWnd) {}
CPaintDC::~CPaintDC() { ::ReleaseDC(window_, m_hDC); }
