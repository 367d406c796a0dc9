/*
 * Keeps a table of bitmaps, brushes and device contexts, and draws into the pixel surfaces behind
 * them through a small subset of the Win32 GDI calls. Handles are the addresses of objects owned
 * by shared_ptrs in one global table guarded by table_mutex, while each Surface has its own mutex
 * for its pixels. A drawing call first Resolves a DC into a Target under the table lock, then
 * works on the surface under the surface lock, then reports the touched area through the window
 * DC's on_drawn callback. Selection counts tie bitmaps and brushes to the DCs holding them, so
 * DeleteObject refuses objects still selected. Stock objects are created lazily and never erased.
 */
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/kernel/handles.h"

namespace tamsel::gdi {

// Negative sizes become 0, and every pixel starts as fill.
Surface::Surface(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

// Takes the lock itself, so it suits single reads; coordinates outside the surface give 0 rather
// than failing.
std::uint32_t Surface::Pixel(int x, int y) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

// Copy of all pixels taken under the lock, row-major with width() values per row.
std::vector<std::uint32_t> Surface::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pixels_;
}

// Keeps the top-left overlap of old and new contents and fills the rest with fill; the same size
// is a no-op that keeps contents. Example: 4×3 resized to 6×2 copies 4 pixels from each of the
// first 2 rows.
void Surface::Resize(int width, int height, std::uint32_t fill) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (width == width_ && height == height_) return;
  std::vector<std::uint32_t> next(static_cast<std::size_t>(width) * height, fill);
  int w = std::min(width, width_.load());
  int h = std::min(height, height_.load());
  for (int y = 0; y < h; ++y) {
    // Each side uses its own row length as stride, since the width may change.
    std::memcpy(next.data() + static_cast<std::size_t>(y) * width,
                pixels_.data() + static_cast<std::size_t>(y) * width_, sizeof(std::uint32_t) * w);
  }
  // The new size is published only after the new buffer is in place, still under the lock.
  pixels_.swap(next);
  width_ = width;
  height_ = height;
}

namespace {

// 2^28 pixels, 1 GiB at 4 bytes each; bitmap requests above this fail.
constexpr std::int64_t kMaxPixels = 1ll << 28;
// Error code DeleteObject sets for an object still selected into a DC.
constexpr DWORD kErrorBusy = 170;

enum class Kind { kBitmap, kBrush, kDc };

// Common base of every table entry; kind is checked before any static_cast to a derived type.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  // Stock objects are never erased by DeleteObject.
  bool stock = false;
  // Raised on selection, lowered on deselection or DeleteDC; DeleteObject refuses while it is
  // above 0.
  int selections = 0;  // DCs that hold this object
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  std::shared_ptr<Surface> surface;
  // Left null for stock bitmaps, which may sit in many DCs at once.
  void* selected_in = nullptr;  // memory DC holding it
};

struct Brush : Object {
  Brush() : Object(Kind::kBrush) {}
  bool null = false;
  COLORREF color = 0;
};

struct Dc : Object {
  Dc() : Object(Kind::kDc) {}
  // Window DCs draw into backing and hold no bitmap; memory DCs draw into their bitmap's surface.
  bool window = false;
  // Window DC
  std::shared_ptr<Surface> backing;
  std::function<void(const RECT&)> on_drawn;
  POINT origin{0, 0};
  // Without has_clip, Resolve uses an unbounded clip.
  bool has_clip = false;
  RECT clip{0, 0, 0, 0};
  // Memory DC
  std::shared_ptr<Object> bitmap;
  // Both DC kinds hold a brush, starting with the white stock brush.
  std::shared_ptr<Object> brush;
  int bk_mode = OPAQUE;
  COLORREF text_color = 0;
  COLORREF bk_color = 0x00FFFFFF;
};

// Handle table. Handles are the objects' addresses; small values passed as
// brushes are system colour indexes + 1.
std::mutex table_mutex;
// Allocated once and never destroyed, so it stays usable during static destruction; every access
// must hold table_mutex.
std::unordered_map<void*, std::shared_ptr<Object>>& Table() {
  static auto* table = new std::unordered_map<void*, std::shared_ptr<Object>>();
  return *table;
}
// Stock objects stay in the table; this count lets LiveObjects report only the objects callers
// made.
std::size_t stock_count = 0;
int dpi_x = 96;
int dpi_y = 96;

// The table's shared_ptr keeps the object alive, so its address stays unique as a handle until the
// entry is erased.
void* Register(std::shared_ptr<Object> object) {  // table_mutex held
  void* handle = object.get();
  Table()[handle] = std::move(object);
  return handle;
}

// Returns a shared copy, so the object outlives its table entry until the caller drops it.
std::shared_ptr<Object> Find(const void* handle) {  // table_mutex held
  auto it = Table().find(const_cast<void*>(handle));
  if (it == Table().end()) return nullptr;
  return it->second;
}

template <class T>
T* FindAs(const void* handle, Kind kind) {  // table_mutex held
  auto it = Table().find(const_cast<void*>(handle));
  if (it == Table().end() || it->second->kind != kind) return nullptr;
  return static_cast<T*>(it->second.get());
}

Dc* FindDc(HDC dc) { return FindAs<Dc>(dc, Kind::kDc); }

// Stock objects, created once (table_mutex held).
std::shared_ptr<Object> MakeStockBrush(bool null, COLORREF color) {
  auto brush = std::make_shared<Brush>();
  brush->stock = true;
  brush->null = null;
  brush->color = color;
  Register(brush);
  ++stock_count;
  return brush;
}

// Lazily creates the stock brushes for indexes 0 through NULL_BRUSH; colors supplies the colours
// of all but NULL_BRUSH, which becomes a null brush. Out-of-range indexes give nullptr.
std::shared_ptr<Object> StockBrush(int index) {  // table_mutex held
  static std::array<std::shared_ptr<Object>, 6> brushes;
  static constexpr COLORREF colors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                         RGB(64, 64, 64), RGB(0, 0, 0)};
  if (index < 0 || index > NULL_BRUSH) return nullptr;
  if (!brushes[index]) {
    brushes[index] = MakeStockBrush(index == NULL_BRUSH, index == NULL_BRUSH ? 0 : colors[index]);
  }
  return brushes[index];
}

// One 1×1 black bitmap shared by every new memory DC; being stock, it may be selected into any
// number of DCs at once.
std::shared_ptr<Object> DefaultBitmap() {  // table_mutex held
  static std::shared_ptr<Object> bitmap;
  if (!bitmap) {
    auto b = std::make_shared<Bitmap>();
    b->stock = true;
    b->surface = std::make_shared<Surface>(1, 1, 0);
    Register(b);
    ++stock_count;
    bitmap = b;
  }
  return bitmap;
}

// Indexed by system colour number; BrushColor also accepts index + 1 as a brush value.
constexpr COLORREF kSysColors[] = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(100, 100, 100),  // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(240, 240, 240),  // COLOR_BTNFACE
    RGB(160, 160, 160),  // COLOR_BTNSHADOW
    RGB(109, 109, 109),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),  // COLOR_3DDKSHADOW
    RGB(227, 227, 227),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(0, 0, 0),        // 25: unused
    RGB(0, 102, 204),    // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(51, 153, 255),   // COLOR_MENUHILIGHT
    RGB(240, 240, 240),  // COLOR_MENUBAR
};
// Bounds both GetSysColor and the small-integer brush values.
constexpr int kSysColorCount = static_cast<int>(sizeof(kSysColors) / sizeof(kSysColors[0]));

// A resolved drawing target: surface, DC origin, clip in surface coordinates.
struct Target {
  std::shared_ptr<Surface> surface;
  POINT origin{0, 0};
  RECT clip{0, 0, 0, 0};
  std::function<void(const RECT&)> on_drawn;
};

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Rects clamped by Intersect when the inputs miss have zero width or height and so test empty
// here.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Surface bounds are read under the surface lock by the caller; the clip here
// is the DC's own and is narrowed to the surface later.
bool Resolve(HDC dc, Target& target) {
  // The Target keeps its own share of the surface, so it stays valid after the lock is released.
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  if (d->window) {
    target.surface = d->backing;
    target.origin = d->origin;
    target.clip = d->has_clip ? d->clip : RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
    target.on_drawn = d->on_drawn;
  } else {
    target.surface = static_cast<Bitmap*>(d->bitmap.get())->surface;
    target.clip = RECT{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
  }
  return target.surface != nullptr;
}

// Clip in surface coordinates, limited to the surface (its lock held).
RECT SurfaceClip(const Target& t) {
  // Example: clip {-50,-50,50,50} on a 40×30 surface gives {0,0,40,30}.
  return Intersect(t.clip, RECT{0, 0, t.surface->width(), t.surface->height()});
}

// Rectangle in DC coordinates to surface coordinates, saturating.
RECT ToSurface(const Target& t, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  // Example: left INT_MAX with origin.x 10 saturates at INT_MAX/2 instead of wrapping.
  auto clamp = [](std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
  };
  return RECT{clamp(left + t.origin.x), clamp(top + t.origin.y), clamp(right + t.origin.x),
              clamp(bottom + t.origin.y)};
}

void Notify(const Target& t, const RECT& r) {
  // Memory DCs carry no callback, so only window DCs report drawing.
  if (t.on_drawn && !Empty(r)) t.on_drawn(r);
}

// Colour a brush value paints, or false for the null brush and bad values.
bool BrushColor(HBRUSH brush, COLORREF& color, bool& valid) {
  valid = false;
  auto value = reinterpret_cast<UINT_PTR>(brush);
  // Values 1 to kSysColorCount are system colour indexes plus one, resolved without the table;
  // example: value 6 gives kSysColors[5].
  if (value >= 1 && value <= static_cast<UINT_PTR>(kSysColorCount)) {
    valid = true;
    color = kSysColors[value - 1];
    return true;
  }
  std::lock_guard<std::mutex> lock(table_mutex);
  Brush* b = FindAs<Brush>(brush, Kind::kBrush);
  // Unknown handles and handles of another kind leave valid false.
  if (b == nullptr) return false;
  valid = true;
  // The null brush is valid yet paints nothing.
  if (b->null) return false;
  color = b->color;
  return true;
}

void FillSurface(const Target& t, RECT r, std::uint32_t pixel) {
  // Clipped under the surface lock because Resize can change the bounds.
  std::lock_guard<std::mutex> lock(t.surface->mutex());
  r = Intersect(r, SurfaceClip(t));
  if (Empty(r)) return;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = t.surface->row(y);
    std::fill(row + r.left, row + r.right, pixel);
  }
}

}  // namespace

// Registers a window DC drawing into backing at origin, with the white stock brush selected; a
// given clip is copied as is. A null backing fails with ERROR_INVALID_PARAMETER.
HDC CreateWindowDC(std::shared_ptr<Surface> backing, std::function<void(const RECT&)> on_drawn, POINT origin,
                   const RECT* clip) {
  if (!backing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto dc = std::make_shared<Dc>();
  dc->window = true;
  dc->backing = std::move(backing);
  dc->on_drawn = std::move(on_drawn);
  dc->origin = origin;
  if (clip != nullptr) {
    dc->has_clip = true;
    dc->clip = *clip;
  }
  std::lock_guard<std::mutex> lock(table_mutex);
  dc->brush = StockBrush(WHITE_BRUSH);
  ++dc->brush->selections;
  return static_cast<HDC>(Register(dc));
}

// Retargets an existing window DC; a null clip removes clipping. Memory DCs, unknown handles and
// null backings fail.
BOOL SetWindowDC(HDC dc, std::shared_ptr<Surface> backing, POINT origin, const RECT* clip) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr || !d->window || !backing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  d->backing = std::move(backing);
  d->origin = origin;
  d->has_clip = clip != nullptr;
  if (clip != nullptr) d->clip = *clip;
  return TRUE;
}

bool IsWindowDC(HDC dc) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  return d != nullptr && d->window;
}

std::shared_ptr<Surface> SurfaceOf(HDC dc) {
  Target t;
  if (!Resolve(dc, t)) return nullptr;
  return t.surface;
}

// Null for unknown handles or handles that are not bitmaps.
std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Bitmap* b = FindAs<Bitmap>(bitmap, Kind::kBitmap);
  return b != nullptr ? b->surface : nullptr;
}

// Registers a new non-stock bitmap sharing surface; a null surface gives nullptr without setting
// an error.
HBITMAP CreateBitmapFromSurface(std::shared_ptr<Surface> surface) {
  if (!surface) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->surface = std::move(surface);
  std::lock_guard<std::mutex> lock(table_mutex);
  return static_cast<HBITMAP>(Register(b));
}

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
  // The DC may have been deleted after Resolve released the table lock.
  if (d == nullptr) return false;
  state.bk_mode = d->bk_mode;
  state.text_color = d->text_color;
  state.bk_color = d->bk_color;
  return true;
}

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
      // Skips the source rows and columns that clipping cut off.
      const std::uint32_t* src = pixels + static_cast<std::size_t>(sy - dest.top) * width + (r.left - dest.left);
      std::uint32_t* out = t.surface->row(sy) + r.left;
      for (LONG n = r.right - r.left; n > 0; --n, ++src, ++out) {
        std::uint32_t p = *src;
        std::uint32_t a = p >> 24;
        if (mode == PixelMode::kCopy || (mode != PixelMode::kCopy && a == 0xFF)) {
          *out = p & 0x00FFFFFFu;
        } else if (mode == PixelMode::kBlend && a != 0) {
          std::uint32_t d = *out;
          std::uint32_t result = 0;
          for (int shift = 0; shift <= 16; shift += 8) {
            std::uint32_t s = (p >> shift) & 0xFF;
            std::uint32_t o = (d >> shift) & 0xFF;
            // Example: s 200, o 100, a 64 gives (12800+19100+127)/255 = 125.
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

// For callers that wrote into the surface themselves: reports the clipped area on the callback.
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

// Non-positive values keep the current setting; GetDeviceCaps returns these for LOGPIXELSX and
// LOGPIXELSY.
void SetScreenDpi(int x, int y) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (x > 0) dpi_x = x;
  if (y > 0) dpi_y = y;
}

// Stock objects are excluded, so 0 means every object callers created has been deleted.
std::size_t LiveObjects() {
  std::lock_guard<std::mutex> lock(table_mutex);
  return Table().size() - stock_count;
}

}  // namespace tamsel::gdi

using namespace tamsel::gdi;

// dc may be null; any other value must be a known DC. The new memory DC starts with the default
// bitmap and the white brush, both counted as selected.
HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (dc != nullptr && FindDc(dc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto d = std::make_shared<Dc>();
  d->bitmap = DefaultBitmap();
  d->brush = StockBrush(WHITE_BRUSH);
  ++d->bitmap->selections;
  ++d->brush->selections;
  return static_cast<HDC>(Register(d));
}

// doomed is declared before the lock_guard, so it is destroyed after the lock is released and the
// object's destructor runs outside the table lock.
BOOL DeleteDC(HDC dc) {
  std::shared_ptr<Object> doomed;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto it = Table().find(dc);
  if (it == Table().end() || it->second->kind != Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* d = static_cast<Dc*>(it->second.get());
  // Frees the bitmap's owner slot and count so it can be selected elsewhere or deleted.
  if (d->bitmap) {
    auto* b = static_cast<Bitmap*>(d->bitmap.get());
    b->selected_in = nullptr;
    --b->selections;
  }
  if (d->brush) --d->brush->selections;
  doomed = std::move(it->second);  // freed after the lock is released
  Table().erase(it);
  return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero size gives a 1×1 bitmap; example: 0×50 becomes 1×1.
  if (width == 0 || height == 0) width = height = 1;
  // The 64-bit product cannot overflow before the limit check.
  if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    // dc is only checked; its contents do not shape the bitmap.
    if (dc != nullptr && FindDc(dc) == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  return CreateBitmapFromSurface(std::make_shared<Surface>(width, height, 0));
}

// Only 1 plane at 32 bits per pixel; bits, when given, must hold width*height 32-bit values, which
// are copied with the top byte cleared. Null bits leave the bitmap black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 || bits_per_pixel != 32 ||
      static_cast<std::int64_t>(width) * height > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto surface = std::make_shared<Surface>(width, height, 0);
  if (bits != nullptr) {
    const auto* src = static_cast<const std::uint32_t*>(bits);
    std::uint32_t* out = surface->pixels();
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) out[i] = src[i] & 0x00FFFFFFu;
  }
  return CreateBitmapFromSurface(std::move(surface));
}

// Returns the previously selected handle of the same kind, or nullptr with an error. DCs cannot be
// selected, and window DCs take no bitmap.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  std::shared_ptr<Object> o = Find(object);
  if (d == nullptr || !o || o->kind == Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (o->kind == Kind::kBitmap) {
    auto* b = static_cast<Bitmap*>(o.get());
    if (d->window) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Reselecting the current bitmap succeeds without touching the counts.
    if (d->bitmap == o) return object;
    // A bitmap lives in one memory DC at a time; the default bitmap in all.
    if (b->selected_in != nullptr && !b->stock) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The old bitmap loses its owner and count, and its handle is kept as the return value before
    // d->bitmap is replaced.
    auto* old = static_cast<Bitmap*>(d->bitmap.get());
    old->selected_in = nullptr;
    --old->selections;
    HGDIOBJ previous = old;
    // Stock bitmaps never record an owner, so they stay selectable everywhere.
    if (!b->stock) b->selected_in = d;
    ++b->selections;
    d->bitmap = o;
    return previous;
  }
  // Any brush, stock or null included, may be selected; the count moves from the old brush to the
  // new one.
  HGDIOBJ previous = d->brush.get();
  --d->brush->selections;
  ++o->selections;
  d->brush = o;
  return previous;
}

// DCs must go through DeleteDC; stock objects report success but stay, and selected objects fail
// with kErrorBusy.
BOOL DeleteObject(HGDIOBJ object) {
  std::shared_ptr<Object> doomed;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto it = Table().find(object);
  if (it == Table().end() || it->second->kind == Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second->stock) return TRUE;
  if (it->second->selections > 0) {
    SetLastError(kErrorBusy);
    return FALSE;
  }
  doomed = std::move(it->second);
  Table().erase(it);
  return TRUE;
}

// Only OBJ_BITMAP and OBJ_BRUSH are answered; window DCs hold no bitmap.
HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) return nullptr;
  if (type == OBJ_BITMAP) return d->window ? nullptr : d->bitmap.get();
  if (type == OBJ_BRUSH) return d->brush.get();
  return nullptr;
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<Object> o = Find(object);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::kBitmap: return OBJ_BITMAP;
    case Kind::kBrush: return OBJ_BRUSH;
    case Kind::kDc: return static_cast<Dc*>(o.get())->window ? OBJ_DC : OBJ_MEMDC;
  }
  return 0;
}

// A null buffer returns the size needed, and a too-small size returns 0; only bitmaps and brushes
// are described.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<Object> o = Find(object);
  if (!o || o->kind == Kind::kDc) return 0;
  if (o->kind == Kind::kBitmap) {
    if (buffer == nullptr) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    const Surface& s = *static_cast<Bitmap*>(o.get())->surface;
    // Stride is width*4 bytes at 1 plane and 32 bits; no pointer to the pixels is handed out.
    BITMAP bm{0, s.width(), s.height(), s.width() * 4, 1, 32, nullptr};
    std::memcpy(buffer, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (buffer == nullptr) return sizeof(LOGBRUSH);
  if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
  auto* b = static_cast<Brush*>(o.get());
  // Null brushes report BS_NULL with colour 0.
  LOGBRUSH lb{static_cast<UINT>(b->null ? BS_NULL : BS_SOLID), b->null ? 0 : b->color, 0};
  std::memcpy(buffer, &lb, sizeof lb);
  return sizeof(LOGBRUSH);
}

// Only brush indexes are served; every other index gives nullptr.
HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<Object> o = StockBrush(index);
  return o ? o.get() : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  // Stored with the top byte cleared.
  b->color = color & 0x00FFFFFFu;
  std::lock_guard<std::mutex> lock(table_mutex);
  return static_cast<HBRUSH>(Register(b));
}

// Out-of-range indexes give 0, the same value as black.
DWORD GetSysColor(int index) {
  if (index < 0 || index >= kSysColorCount) return 0;
  return kSysColors[index];
}

// Each index gets one lazily made stock brush, registered in the table and counted in stock_count;
// these handles differ from the small-integer values BrushColor accepts.
HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kSysColorCount) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex);
  static std::array<std::shared_ptr<Object>, kSysColorCount> brushes;
  if (!brushes[index]) brushes[index] = MakeStockBrush(false, kSysColors[index]);
  return static_cast<HBRUSH>(static_cast<void*>(brushes[index].get()));
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  Target dt;
  if (!Resolve(dest, dt)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop == BLACKNESS || rop == WHITENESS) {
    RECT r = ToSurface(dt, x, y, static_cast<std::int64_t>(x) + width, static_cast<std::int64_t>(y) + height);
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
    // Example: srect.top 0 and drect.top 5 give dy -5, so destination row 10 reads source row 5.
    LONG dx = srect.left - drect.left;
    LONG dy = srect.top - drect.top;
    int w = r.right - r.left;
    bool same = dt.surface == st.surface;
    // Source above destination on one surface: bottom-up keeps rows from being overwritten before
    // they are read.
    if (same && dy < 0) {
      for (LONG row = r.bottom - 1; row >= r.top; --row)
        std::memmove(dt.surface->row(row) + r.left, st.surface->row(row + dy) + r.left + dx, 4u * w);
    } else {
      for (LONG row = r.top; row < r.bottom; ++row)
        std::memmove(dt.surface->row(row) + r.left, st.surface->row(row + dy) + r.left + dx, 4u * w);
    }
    done = r;
  };
  // One surface takes one lock; two are locked together by scoped_lock to avoid deadlock.
  if (dt.surface == st.surface) {
    std::lock_guard<std::mutex> lock(dt.surface->mutex());
    copy();
  } else {
    std::scoped_lock lock(dt.surface->mutex(), st.surface->mutex());
    copy();
  }
  Notify(dt, done);
  return TRUE;
}

// 0 for a null rect or an unknown DC or brush; 1 otherwise, even when the null brush paints
// nothing.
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

COLORREF GetPixel(HDC dc, int x, int y) {
  Target t;
  if (!Resolve(dc, t)) return CLR_INVALID;
  RECT r = ToSurface(t, x, y, static_cast<std::int64_t>(x) + 1, static_cast<std::int64_t>(y) + 1);
  std::lock_guard<std::mutex> lock(t.surface->mutex());
  if (Empty(Intersect(r, SurfaceClip(t)))) return CLR_INVALID;
  return ColorFromPixel(t.surface->row(r.top)[r.left]);
}

// CLR_INVALID outside the clip or surface; otherwise the requested colour without its top byte.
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
  return color & 0x00FFFFFFu;
}

// A null dc is allowed for the DPI, bit-depth and plane queries; HORZRES and VERTRES need a known
// DC and read the window backing or the memory bitmap's surface size. Other indexes give 0.
int GetDeviceCaps(HDC dc, int index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = dc != nullptr ? FindDc(dc) : nullptr;
  switch (index) {
    case LOGPIXELSX: return dpi_x;
    case LOGPIXELSY: return dpi_y;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case HORZRES:
    case VERTRES: {
      if (d == nullptr) return 0;
      const std::shared_ptr<Surface>& s = d->window ? d->backing : static_cast<Bitmap*>(d->bitmap.get())->surface;
      return index == HORZRES ? s->width() : s->height();
    }
  }
  return 0;
}

namespace {
// Runs f on the DC under the table lock; for an unknown handle it sets ERROR_INVALID_HANDLE and
// returns failure, which has f's return type.
template <class F>
auto WithDc(HDC dc, F f, decltype(f(std::declval<Dc&>())) failure) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failure;
  }
  return f(*d);
}
}  // namespace

// Returns the previous mode, or 0 for a bad mode or DC.
int SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return WithDc(dc, [&](Dc& d) { return std::exchange(d.bk_mode, mode); }, 0);
}

int GetBkMode(HDC dc) {
  return WithDc(dc, [](Dc& d) { return d.bk_mode; }, 0);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  // Stored without the top byte; the previous colour is returned, or CLR_INVALID for an unknown
  // DC.
  return WithDc(dc, [&](Dc& d) { return std::exchange(d.text_color, color & 0x00FFFFFFu); }, CLR_INVALID);
}

COLORREF GetTextColor(HDC dc) {
  return WithDc(dc, [](Dc& d) { return d.text_color; }, CLR_INVALID);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  return WithDc(dc, [&](Dc& d) { return std::exchange(d.bk_color, color & 0x00FFFFFFu); }, CLR_INVALID);
}

COLORREF GetBkColor(HDC dc) {
  return WithDc(dc, [](Dc& d) { return d.bk_color; }, CLR_INVALID);
}

// Computes a*b/c in 64 bits, rounding halves away from zero; -1 when c is 0 or the result does not
// fit an int. Example: 7*1/2 = 3.5 gives 4, and -7*1/2 gives -4.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  std::int64_t product = static_cast<std::int64_t>(a) * b;
  bool negative = (product < 0) != (c < 0);
  std::uint64_t num = product < 0 ? static_cast<std::uint64_t>(-product) : static_cast<std::uint64_t>(product);
  std::uint64_t den = c < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(c)) : static_cast<std::uint64_t>(c);
  std::uint64_t q = (num + den / 2) / den;
  // A negative result may reach INT_MAX + 1 in magnitude, which is INT_MIN.
  if (q > static_cast<std::uint64_t>(INT_MAX) + (negative ? 1u : 0u)) return -1;
  return negative ? static_cast<int>(-static_cast<std::int64_t>(q)) : static_cast<int>(q);
}
