// Internal: the objects behind GDI handles, the handle table and the
// resolution of a DC to the surface it draws into.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/gdi.h"

namespace tamsel::gdi::internal {

constexpr std::int64_t kMaxPixels = 1ll << 28;
constexpr DWORD kErrorBusy = 170;

enum class Kind { kBitmap, kBrush, kDc };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // DCs that hold this object
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  std::shared_ptr<Surface> surface;
  void* selected_in = nullptr;  // memory DC holding it
};

struct Brush : Object {
  Brush() : Object(Kind::kBrush) {}
  bool null = false;
  COLORREF color = 0;
  int sys_color = -1;  // a system colour brush follows its colour
};

struct Dc : Object {
  Dc() : Object(Kind::kDc) {}
  bool window = false;
  // Window DC
  std::shared_ptr<Surface> backing;
  std::function<void(const RECT&)> on_drawn;
  POINT origin{0, 0};
  bool has_clip = false;
  RECT clip{0, 0, 0, 0};
  // Memory DC
  std::shared_ptr<Object> bitmap;
  std::shared_ptr<Object> brush;
  int bk_mode = OPAQUE;
  COLORREF text_color = 0;
  COLORREF bk_color = 0x00FFFFFF;
};

// Handle table. Handles are the objects' addresses; small values passed as

// Handle table. Handles are the objects' addresses; small values passed as
// brushes are system colour indexes + 1. Functions marked "held" expect
// table_mutex to be held.
extern std::mutex table_mutex;
std::unordered_map<void*, std::shared_ptr<Object>>& Table();
extern std::size_t stock_count;
extern int dpi_x;
extern int dpi_y;

void* Register(std::shared_ptr<Object> object);     // held
std::shared_ptr<Object> Find(const void* handle);  // held

template <class T>
T* FindAs(const void* handle, Kind kind) {  // held
  auto it = Table().find(const_cast<void*>(handle));
  if (it == Table().end() || it->second->kind != kind) return nullptr;
  return static_cast<T*>(it->second.get());
}

inline Dc* FindDc(HDC dc) { return FindAs<Dc>(dc, Kind::kDc); }

// Stock objects, created once (held).
std::shared_ptr<Object> MakeStockBrush(bool null, COLORREF color);
std::shared_ptr<Object> StockBrush(int index);
std::shared_ptr<Object> DefaultBitmap();

// The colour of a system colour index; false for an index out of range.
bool SysColor(int index, COLORREF& color);

// A resolved drawing target: surface, DC origin, clip in surface coordinates.
struct Target {
  std::shared_ptr<Surface> surface;
  POINT origin{0, 0};
  RECT clip{0, 0, 0, 0};
  std::function<void(const RECT&)> on_drawn;
};

RECT Intersect(const RECT& a, const RECT& b);
bool Empty(const RECT& r);
// The DC's surface, origin, clip and drawing notification; false for a bad
// handle. Surface bounds are read under the surface lock by the caller.
bool Resolve(HDC dc, Target& target);
// Clip in surface coordinates, limited to the surface (its lock held).
RECT SurfaceClip(const Target& t);
// Rectangle in DC coordinates to surface coordinates, saturating.
RECT ToSurface(const Target& t, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
void Notify(const Target& t, const RECT& r);

}  // namespace tamsel::gdi::internal
