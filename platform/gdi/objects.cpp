// GDI objects: surfaces, the handle table, DCs, bitmaps and brushes, and
// the attributes a DC keeps.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/kernel/handles.h"

namespace tamsel::gdi {

// Negative sizes become 0, giving an empty pixel vector. width_ and height_ are declared before
// pixels_, so they are initialised first and the vector is sized from the clamped values.
Surface::Surface(int width, int height, std::uint32_t fill)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

std::uint32_t Surface::Pixel(int x, int y) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bounds are checked under the same lock as the read, so a concurrent Resize cannot change
  // them in between.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

std::vector<std::uint32_t> Surface::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pixels_;
}

void Surface::Resize(int width, int height, std::uint32_t fill) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  if (width == width_ && height == height_) return;
  // The new buffer starts as all fill, and then the overlap is copied row by row, because the two
  // buffers have different strides. For example, going from 4x3 to 2x5 copies 2 pixels from each
  // of the first 3 rows and leaves rows 3 and 4 as fill.
  std::vector<std::uint32_t> next(static_cast<std::size_t>(width) * height, fill);
  int w = std::min(width, width_.load());
  int h = std::min(height, height_.load());
  for (int y = 0; y < h; ++y) {
    std::memcpy(next.data() + static_cast<std::size_t>(y) * width,
                pixels_.data() + static_cast<std::size_t>(y) * width_, sizeof(std::uint32_t) * w);
  }
  pixels_.swap(next);
  // The size changes together with the buffer while the lock is still held, so readers holding
  // mutex() never see a size that disagrees with pixels_.
  width_ = width;
  height_ = height;
}
namespace internal {

std::mutex table_mutex;
// The table is allocated once and never deleted, so it outlives other static objects that may
// still call into GDI during shutdown.
std::unordered_map<void*, std::shared_ptr<Object>>& Table() {
  static auto* table = new std::unordered_map<void*, std::shared_ptr<Object>>();
  return *table;
}
// Stock objects are registered in the table too. This count lets LiveObjects subtract them.
std::size_t stock_count = 0;
int dpi_x = 96;
int dpi_y = 96;

// The handle is the object's own address, so each live object gets a distinct handle. The table's
// shared_ptr keeps the object alive until its entry is erased.
void* Register(std::shared_ptr<Object> object) {  // table_mutex held
  void* handle = object.get();
  Table()[handle] = std::move(object);
  return handle;
}

std::shared_ptr<Object> Find(const void* handle) {  // table_mutex held
  auto it = Table().find(const_cast<void*>(handle));
  if (it == Table().end()) return nullptr;
  return it->second;
}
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

// Each stock brush is created on first request and kept for the life of the process. Index
// NULL_BRUSH (5) is the null brush, and the others take their colour from the array; for example,
// index 2 gives RGB(128, 128, 128). Indexes outside 0..5 give null.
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

// This is a 1x1 black stock bitmap that every new memory DC starts with. Because it is stock,
// SelectObject never records it in selected_in and DeleteObject leaves it in place.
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
}  // namespace internal

using namespace internal;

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
  // The lock is needed for StockBrush and Register. The selection count taken here is released
  // again by DeleteDC or by a later SelectObject of another brush.
  std::lock_guard<std::mutex> lock(table_mutex);
  dc->brush = StockBrush(WHITE_BRUSH);
  ++dc->brush->selections;
  return static_cast<HDC>(Register(dc));
}

// Only window DCs can be retargeted, and a null backing is refused. A null clip clears any earlier
// clip, so the whole surface becomes drawable.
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

std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP bitmap) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Bitmap* b = FindAs<Bitmap>(bitmap, Kind::kBitmap);
  return b != nullptr ? b->surface : nullptr;
}

// A new bitmap starts with no selections, so DeleteObject can remove it until it is selected into
// a DC.
HBITMAP CreateBitmapFromSurface(std::shared_ptr<Surface> surface) {
  if (!surface) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->surface = std::move(surface);
  std::lock_guard<std::mutex> lock(table_mutex);
  return static_cast<HBITMAP>(Register(b));
}

// A value of zero or less leaves that axis unchanged. table_mutex guards dpi_x and dpi_y, which
// GetDeviceCaps reads under the same lock.
void SetScreenDpi(int x, int y) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (x > 0) dpi_x = x;
  if (y > 0) dpi_y = y;
}

std::size_t LiveObjects() {
  std::lock_guard<std::mutex> lock(table_mutex);
  return Table().size() - stock_count;
}

}  // namespace tamsel::gdi

using namespace tamsel::gdi;
using namespace tamsel::gdi::internal;

// A null dc is allowed. Any other handle only has to name a DC, because the new DC always starts
// with the default bitmap and the white stock brush.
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

BOOL DeleteDC(HDC dc) {
  // doomed is declared before the lock guard, so it is destroyed after the guard unlocks, and the
  // Dc is freed outside table_mutex.
  std::shared_ptr<Object> doomed;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto it = Table().find(dc);
  if (it == Table().end() || it->second->kind != Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* d = static_cast<Dc*>(it->second.get());
  // Clearing selected_in and the count lets another memory DC select the bitmap and lets
  // DeleteObject remove it.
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
  // A zero width or height gives a 1x1 bitmap; for example, 0x50 becomes 1x1. The size limit is
  // checked in 64 bits, so 65536x65536 is refused rather than wrapping an int.
  if (width == 0 || height == 0) width = height = 1;
  if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    // The DC is only validated. The new bitmap is always 32-bit and black, whatever the DC draws
    // into.
    if (dc != nullptr && FindDc(dc) == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  return CreateBitmapFromSurface(std::make_shared<Surface>(width, height, 0));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 || bits_per_pixel != 32 ||
      static_cast<std::int64_t>(width) * height > kMaxPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto surface = std::make_shared<Surface>(width, height, 0);
  // When bits are given, exactly width*height 32-bit values are read from them, top-down, with the
  // high byte cleared.
  if (bits != nullptr) {
    const auto* src = static_cast<const std::uint32_t*>(bits);
    std::uint32_t* out = surface->pixels();
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) out[i] = src[i] & 0x00FFFFFFu;
  }
  return CreateBitmapFromSurface(std::move(surface));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  std::shared_ptr<Object> o = Find(object);
  // Any object that is neither a DC nor a bitmap is handled as a brush further down.
  if (d == nullptr || !o || o->kind == Kind::kDc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (o->kind == Kind::kBitmap) {
    auto* b = static_cast<Bitmap*>(o.get());
    // A window DC draws into its backing and has no selectable bitmap.
    if (d->window) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Reselecting the current bitmap returns it and leaves the counts unchanged.
    if (d->bitmap == o) return object;
    // A bitmap lives in one memory DC at a time; the default bitmap in all.
    if (b->selected_in != nullptr && !b->stock) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto* old = static_cast<Bitmap*>(d->bitmap.get());
    old->selected_in = nullptr;
    --old->selections;
    // The old bitmap's handle is returned so that the caller can select it back before deleting
    // its own bitmap.
    HGDIOBJ previous = old;
    if (!b->stock) b->selected_in = d;
    ++b->selections;
    d->bitmap = o;
    return previous;
  }
  // The count is decremented before it is incremented, so selecting the brush the DC already holds
  // leaves its count where it was (n, then n-1, then n).
  HGDIOBJ previous = d->brush.get();
  --d->brush->selections;
  ++o->selections;
  d->brush = o;
  return previous;
}

// Stock objects report success and stay in the table. Other objects fail with kErrorBusy while any
// DC holds them. doomed is released only after the lock is dropped.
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

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  std::lock_guard<std::mutex> lock(table_mutex);
  Dc* d = FindDc(dc);
  if (d == nullptr) return nullptr;
  // A window DC reports no bitmap, and types other than bitmap and brush give null.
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

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<Object> o = Find(object);
  if (!o || o->kind == Kind::kDc) return 0;
  if (o->kind == Kind::kBitmap) {
    // A null buffer asks for the size, and a buffer that is too small gets 0. A bitmap reports 4
    // bytes per pixel per row, one plane, 32 bits and no bits pointer.
    if (buffer == nullptr) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    const Surface& s = *static_cast<Bitmap*>(o.get())->surface;
    BITMAP bm{0, s.width(), s.height(), s.width() * 4, 1, 32, nullptr};
    std::memcpy(buffer, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (buffer == nullptr) return sizeof(LOGBRUSH);
  if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
  auto* b = static_cast<Brush*>(o.get());
  COLORREF color = b->color;
  // A system colour brush reports the palette's current value instead of the 0 it was created
  // with.
  if (b->sys_color >= 0) SysColor(b->sys_color, color);
  LOGBRUSH lb{static_cast<UINT>(b->null ? BS_NULL : BS_SOLID), b->null ? 0 : color, 0};
  std::memcpy(buffer, &lb, sizeof lb);
  return sizeof(LOGBRUSH);
}

// Only brush indexes 0 to 5 are stock objects here, and any other index gives null.
HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<Object> o = StockBrush(index);
  return o ? o.get() : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->color = color & 0x00FFFFFFu;
  std::lock_guard<std::mutex> lock(table_mutex);
  return static_cast<HBRUSH>(Register(b));
}
int GetDeviceCaps(HDC dc, int index) {
  std::lock_guard<std::mutex> lock(table_mutex);
  // Density, depth and planes do not need a valid DC. Width and height come from the surface the
  // DC draws into: the backing for a window DC, the selected bitmap for a memory DC.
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
// f runs on the DC under table_mutex. failure has the same type as f's result and is returned with
// ERROR_INVALID_HANDLE when the handle is not a DC.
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

int SetBkMode(HDC dc, int mode) {
  // The mode is checked before the DC is looked up, so a bad mode gives ERROR_INVALID_PARAMETER
  // even when the handle is also bad.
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
  // The previous colour is returned, and the new one is stored with its high byte cleared.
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

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product is exact in 64 bits, and the magnitude is rounded half up. For example, MulDiv(5,
  // 1, 2) gives (5 + 1) / 2 = 3, and MulDiv(-5, 1, 2) gives -3.
  std::int64_t product = static_cast<std::int64_t>(a) * b;
  bool negative = (product < 0) != (c < 0);
  std::uint64_t num = product < 0 ? static_cast<std::uint64_t>(-product) : static_cast<std::uint64_t>(product);
  std::uint64_t den = c < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(c)) : static_cast<std::uint64_t>(c);
  std::uint64_t q = (num + den / 2) / den;
  // A negative result may reach one past INT_MAX, so q = 2147483648 with negative set returns
  // INT_MIN, while the same q for a positive result returns -1.
  if (q > static_cast<std::uint64_t>(INT_MAX) + (negative ? 1u : 0u)) return -1;
  return negative ? static_cast<int>(-static_cast<std::int64_t>(q)) : static_cast<int>(q);
}
