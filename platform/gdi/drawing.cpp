// Drawing into the surfaces behind DCs: copies, fills, single pixels and
// pixel blocks.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/kernel/handles.h"

namespace tamsel::gdi {
namespace internal {

// Overlap of two rectangles; when they miss, right and bottom are pulled back to left and top so
// widths are never negative. Example: {0,0,10,10} and {20,0,30,10} give left 20 and right 10,
// fixed to 20, an empty rect.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Zero or negative width or height both count as empty.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Copies the surface pointer, origin, clip and callback out under the table lock, so drawing goes
// on without that lock and the surface stays alive even if the DC is deleted meanwhile. Memory DCs
// take their selected bitmap's surface with no origin and an unbounded clip. False for unknown
// handles or when no surface is attached.
bool Resolve(HDC dc, Target& target) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  if (d->window) {
    target.surface = d->backing;
    target.origin = d->origin;
    // Half the int range stands for no clip and leaves room for later coordinate sums and
    // differences without overflowing a LONG.
    target.clip = d->has_clip ? d->clip : RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    target.on_drawn = d->on_drawn;
  } else {
    target.surface = static_cast<Bitmap*>(d->bitmap.get())->surface;
    target.clip = RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
  }
  return target.surface != nullptr;
}

// Callers hold the surface lock while the bounds are read here.
RECT SurfaceClip(const Target& t) {
  return Intersect(t.clip, RECT{0, 0, t.surface->width(), t.surface->height()});
}

// Sums are done in 64 bits and then saturated; example: left INT_MAX with origin.x 5 becomes
// INT_MAX/2 instead of wrapping.
RECT ToSurface(const Target& t, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  auto clamp = [](std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
  };
  return RECT{clamp(left + t.origin.x), clamp(top + t.origin.y), clamp(right + t.origin.x),
              clamp(bottom + t.origin.y)};
}

// Empty areas are never reported, so callers can pass whatever clipping left.
void Notify(const Target& t, const RECT& r) {
  if (t.on_drawn && !Empty(r)) t.on_drawn(r);
}


}  // namespace internal

namespace {

using namespace internal;

// Colour a brush value paints, or false for the null brush and bad values.
bool BrushColor(HBRUSH brush, COLORREF& color, bool& valid) {
  // valid tells whether the handle was recognised at all; the return value tells whether anything
  // gets painted.
  valid = false;
  auto value = reinterpret_cast<UINT_PTR>(brush);
  // Handles are heap addresses; small values are system colour indexes + 1.
  if (value >= 1 && value < 0x10000 && SysColor(static_cast<int>(value) - 1, color)) {
    valid = true;
    return true;
  }
  // Only values outside the small-integer range reach the table lookup.
  std::lock_guard<std::mutex> lock(table_mutex);
  Brush* b = FindAs<Brush>(brush, Kind::kBrush);
  if (b == nullptr) return false;
  valid = true;
  // The null brush is a recognised handle that paints nothing, so valid is set before this return.
  if (b->null) return false;
  color = b->color;
  // A non-negative sys_color index overrides the stored colour through SysColor.
  if (b->sys_color >= 0) SysColor(b->sys_color, color);
  return true;
}

// Clips to the DC clip and surface under the surface lock, then fills each row from left to
// right-1.
void FillSurface(const Target& t, RECT r, std::uint32_t pixel) {
  std::lock_guard<std::mutex> lock(t.surface->mutex());
  r = Intersect(r, SurfaceClip(t));
  if (Empty(r)) return;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = t.surface->row(y);
    std::fill(row + r.left, row + r.right, pixel);
  }
}

}  // namespace

// Null for an unknown DC or one without a surface.
std::shared_ptr<Surface> SurfaceOf(HDC dc) {
  Target t;
  if (!Resolve(dc, t)) return nullptr;
  return t.surface;
}


// The clip comes from the surface lock, while the colours and background mode come from a second
// table lookup, which fails if the DC was deleted between the two steps.
bool GetDcState(HDC dc, DcState& state) {
  Target t;
  if (!Resolve(dc, t)) return false;
  {
    std::lock_guard<std::mutex> lock(t.surface->mutex());
    state.clip = SurfaceClip(t);
  }
  state.surface = t.surface;
  state.origin = t.origin;
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  state.bk_mode = d->bk_mode;
  state.text_color = d->text_color;
  state.bk_color = d->bk_color;
  return true;
}

// pixels holds width*height values row by row with alpha in the top byte. Negative sizes, or no
// pixels for a non-empty block, fail; a zero size succeeds without drawing.
BOOL PutPixels(HDC dc, int x, int y, int width, int height, const std::uint32_t* pixels, PixelMode mode) {
  if (width < 0 || height < 0 || (pixels == nullptr && width > 0 && height > 0)) return FALSE;
  Target t;
  if (!Resolve(dc, t)) return FALSE;
  RECT dest = ToSurface(t, x, y, static_cast<std::int64_t>(x) + width, static_cast<std::int64_t>(y) + height);
  RECT r;
  {
    std::lock_guard<std::mutex> lock(t.surface->mutex());
    r = Intersect(dest, SurfaceClip(t));
    for (LONG sy = r.top; sy < r.bottom; ++sy) {
      // Skips the source rows and columns that clipping removed; example: dest.left -3 clipped to
      // 0 starts 3 pixels into each source row.
      const std::uint32_t* src = pixels + static_cast<std::size_t>(sy - dest.top) * width + (r.left - dest.left);
      std::uint32_t* out = t.surface->row(sy) + r.left;
      for (LONG n = r.right - r.left; n > 0; --n, ++src, ++out) {
        std::uint32_t p = *src;
        std::uint32_t a = p >> 24;
        // kCopy writes every pixel; the other modes write fully opaque pixels directly. The stored
        // top byte is always cleared.
        if (mode == PixelMode::kCopy || (mode != PixelMode::kCopy && a == 0xFF)) {
          *out = p & 0x00FFFFFFu;
        } else if (mode == PixelMode::kBlend && a != 0) {
          std::uint32_t d = *out;
          std::uint32_t result = 0;
          for (int shift = 0; shift <= 16; shift += 8) {
            std::uint32_t s = (p >> shift) & 0xFF;
            std::uint32_t o = (d >> shift) & 0xFF;
            // Rounded per-channel mix; example: s 255, o 0, a 128 gives (32640+127)/255 = 128.
            // Only the three low bytes are built, so the stored alpha is 0.
            result |= ((s * a + o * (255 - a) + 127) / 255) << shift;
          }
          *out = result;
        } else if (mode == PixelMode::kKeyAlpha && a != 0) {
          *out = p & 0x00FFFFFFu;
        }
      }
    }
  }
  Notify(t, r);
  return TRUE;
}

// For callers that wrote into the surface themselves: maps the DC rectangle, clips it like any
// drawing and reports it.
void NotifyDrawn(HDC dc, const RECT& rect) {
  Target t;
  if (!Resolve(dc, t)) return;
  RECT r = ToSurface(t, rect.left, rect.top, rect.right, rect.bottom);
  {
    std::lock_guard<std::mutex> lock(t.surface->mutex());
    r = Intersect(r, SurfaceClip(t));
  }
  Notify(t, r);
}

}  // namespace tamsel::gdi

using namespace tamsel::gdi;
using namespace tamsel::gdi::internal;

// Only BLACKNESS, WHITENESS and SRCCOPY are handled; other raster operations fail with
// ERROR_NOT_SUPPORTED. The fill operations never look at the source DC.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  Target dt;
  if (!Resolve(dest, dt)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop == BLACKNESS || rop == WHITENESS) {
    RECT r = ToSurface(dt, x, y, static_cast<std::int64_t>(x) + width, static_cast<std::int64_t>(y) + height);
    // FillSurface clips by itself; the rect is clipped again here only to report the painted area.
    FillSurface(dt, r, rop == BLACKNESS ? 0 : 0x00FFFFFFu);
    std::lock_guard<std::mutex> lock(dt.surface->mutex());
    r = Intersect(r, SurfaceClip(dt));
    Notify(dt, r);
    return TRUE;
  }
  if (rop != SRCCOPY) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  Target st;
  if (!Resolve(source, st)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A zero or negative size is a successful no-op, but only after both DCs were checked.
  if (width <= 0 || height <= 0) return TRUE;
  RECT drect = ToSurface(dt, x, y, static_cast<std::int64_t>(x) + width, static_cast<std::int64_t>(y) + height);
  RECT srect = ToSurface(st, source_x, source_y, static_cast<std::int64_t>(source_x) + width,
                         static_cast<std::int64_t>(source_y) + height);
  RECT done{0, 0, 0, 0};
  auto copy = [&]() {
    // Source rect limited to the source DC's clip and surface.
    RECT sclip = Intersect(srect, SurfaceClip(st));
    // The part of the destination whose source lies inside the source.
    RECT want{drect.left + (sclip.left - srect.left), drect.top + (sclip.top - srect.top),
              drect.left + (sclip.right - srect.left), drect.top + (sclip.bottom - srect.top)};
    RECT r = Intersect(want, SurfaceClip(dt));
    if (Empty(r)) return;
    // Offset from a destination pixel to its source pixel; example: srect.top 0 and drect.top 5
    // give dy -5, so destination row 10 reads source row 5.
    LONG dx = srect.left - drect.left;
    LONG dy = srect.top - drect.top;
    int w = r.right - r.left;
    bool same = dt.surface == st.surface;
    // Within one surface, when the source lies above the destination, going top-down would
    // overwrite source rows before they are read, so rows go bottom-up; memmove covers overlap
    // inside a row.
    if (same && dy < 0) {
      for (LONG row = r.bottom - 1; row >= r.top; --row)
        std::memmove(dt.surface->row(row) + r.left, st.surface->row(row + dy) + r.left + dx, 4u * w);
    } else {
      for (LONG row = r.top; row < r.bottom; ++row)
        std::memmove(dt.surface->row(row) + r.left, st.surface->row(row + dy) + r.left + dx, 4u * w);
    }
    done = r;
  };
  // One mutex cannot be locked twice, so a single surface takes one lock; two surfaces are locked
  // together by scoped_lock, which avoids deadlock with a concurrent copy the other way.
  if (dt.surface == st.surface) {
    std::lock_guard<std::mutex> lock(dt.surface->mutex());
    copy();
  } else {
    std::scoped_lock lock(dt.surface->mutex(), st.surface->mutex());
    copy();
  }
  // done stays empty when nothing was copied, so Notify stays silent.
  Notify(dt, done);
  return TRUE;
}

// Returns 0 for a null rect (without setting an error) or for an unknown DC or brush, and 1
// otherwise, including for the null brush, which paints nothing.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  COLORREF color = 0;
  bool valid = false;
  bool paints = BrushColor(brush, color, valid);
  Target t;
  if (!Resolve(dc, t) || !valid) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!paints) return 1;
  RECT r = ToSurface(t, rect->left, rect->top, rect->right, rect->bottom);
  FillSurface(t, r, PixelFromColor(color));
  {
    std::lock_guard<std::mutex> lock(t.surface->mutex());
    r = Intersect(r, SurfaceClip(t));
  }
  Notify(t, r);
  return 1;
}

// CLR_INVALID when the point falls outside the clip or the surface.
COLORREF GetPixel(HDC dc, int x, int y) {
  Target t;
  if (!Resolve(dc, t)) return CLR_INVALID;
  RECT r = ToSurface(t, x, y, static_cast<std::int64_t>(x) + 1, static_cast<std::int64_t>(y) + 1);
  std::lock_guard<std::mutex> lock(t.surface->mutex());
  if (Empty(Intersect(r, SurfaceClip(t)))) return CLR_INVALID;
  return ColorFromPixel(t.surface->row(r.top)[r.left]);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Target t;
  if (!Resolve(dc, t)) return CLR_INVALID;
  RECT r = ToSurface(t, x, y, static_cast<std::int64_t>(x) + 1, static_cast<std::int64_t>(y) + 1);
  {
    std::lock_guard<std::mutex> lock(t.surface->mutex());
    if (Empty(Intersect(r, SurfaceClip(t)))) return CLR_INVALID;
    t.surface->row(r.top)[r.left] = PixelFromColor(color);
  }
  Notify(t, r);
  // Returns the requested colour with its top byte cleared, not a reading back of the pixel.
  return color & 0x00FFFFFFu;
}

