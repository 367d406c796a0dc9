// Device contexts, bitmaps and brushes over 32-bit pixel surfaces. No window
// system is involved: window DCs draw into a backing surface that the window
// layer presents.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/wintypes.h"

// Raster operations.
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH

// System colours.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

// Device capabilities.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define CLR_INVALID 0xFFFFFFFFu

// Object types (GetObjectType).
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

// Brush styles.
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  UINT_PTR lbHatch;
};

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 32 bits per pixel, one plane only; bits (optional) are top-down rows of
// 0x00RRGGBB values.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
DWORD GetObjectType(HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
inline int GetObject(HGDIOBJ object, int size, LPVOID buffer) { return GetObjectA(object, size, buffer); }
HGDIOBJ GetStockObject(int index);

HBRUSH CreateSolidBrush(COLORREF color);
DWORD GetSysColor(int index);
// A brush that always paints the system colour's current value.
HBRUSH GetSysColorBrush(int index);
// Changes system colours for the whole process (as the user's colour scheme
// does); FALSE and nothing changed when an index is out of range.
BOOL SetSysColors(int count, const int* elements, const COLORREF* colors);

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop);
// brush: a brush handle, or a system colour index + 1.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

int GetDeviceCaps(HDC dc, int index);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);

// a * b / c rounded half away from zero; -1 when c is 0 or on overflow.
int MulDiv(int a, int b, int c);

// A bitmap resource of the program (an integer identifier or "#id").
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
inline HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name) { return LoadBitmapA(instance, name); }

namespace tamsel::gdi {

// Pixels as 0xAARRGGBB, rows top-down. GDI drawing writes 0x00RRGGBB; the
// high byte is free for whoever fills the surface (the picture loader marks
// transparency there). Hold mutex() while touching pixels().
class Surface {
 public:
  Surface(int width, int height, std::uint32_t fill = 0);
  int width() const { return width_.load(); }
  int height() const { return height_.load(); }
  std::mutex& mutex() const { return mutex_; }
  std::uint32_t* pixels() { return pixels_.data(); }
  const std::uint32_t* pixels() const { return pixels_.data(); }
  std::uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_.load(); }

  // Locking accessors.
  std::uint32_t Pixel(int x, int y) const;  // 0 outside
  std::vector<std::uint32_t> Snapshot() const;
  // New size; the old content stays at the top left, the rest is fill.
  void Resize(int width, int height, std::uint32_t fill = 0);

 private:
  mutable std::mutex mutex_;
  std::atomic<int> width_;
  std::atomic<int> height_;
  std::vector<std::uint32_t> pixels_;
};

// A window DC: drawing goes into backing at origin (the DC's (0,0) in surface
// coordinates), clipped to clip (surface coordinates; the whole surface when
// null). on_drawn receives each changed rectangle in surface coordinates,
// on the drawing thread, outside every GDI lock. Release with DeleteDC.
HDC CreateWindowDC(std::shared_ptr<Surface> backing, std::function<void(const RECT&)> on_drawn,
                   POINT origin = {0, 0}, const RECT* clip = nullptr);
// Points an existing window DC at a new backing, origin and clip.
BOOL SetWindowDC(HDC dc, std::shared_ptr<Surface> backing, POINT origin, const RECT* clip);
bool IsWindowDC(HDC dc);

// The surface a DC draws into (a memory DC's selected bitmap), or null.
std::shared_ptr<Surface> SurfaceOf(HDC dc);
std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP bitmap);
// A bitmap over the given pixels (not copied).
HBITMAP CreateBitmapFromSurface(std::shared_ptr<Surface> surface);

// What the window layer needs to draw text into a DC.
struct DcState {
  std::shared_ptr<Surface> surface;
  POINT origin{0, 0};  // DC (0,0) in surface coordinates
  RECT clip{0, 0, 0, 0};  // surface coordinates, within the surface
  int bk_mode = OPAQUE;
  COLORREF text_color = 0;
  COLORREF bk_color = 0x00FFFFFF;
};
bool GetDcState(HDC dc, DcState& state);

enum class PixelMode {
  kCopy,      // every pixel replaces the destination
  kKeyAlpha,  // pixels with alpha 0 leave the destination unchanged
  kBlend,     // source-over blending by alpha
};
// Writes a block of 0xAARRGGBB pixels (row stride width) at (x, y) in DC
// coordinates, clipped; the result is stored as 0x00RRGGBB.
BOOL PutPixels(HDC dc, int x, int y, int width, int height, const std::uint32_t* pixels, PixelMode mode);
// Tells the window DC's owner that a rectangle (DC coordinates) was drawn
// directly through GetDcState.
void NotifyDrawn(HDC dc, const RECT& rect);

// Screen pixel density reported by GetDeviceCaps (96 by default).
void SetScreenDpi(int dpi_x, int dpi_y);

// Number of live GDI objects created by the program (bitmaps, brushes, DCs;
// not stock objects), for leak checks.
std::size_t LiveObjects();

// 0xRRGGBB from a COLORREF and back.
constexpr std::uint32_t PixelFromColor(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr COLORREF ColorFromPixel(std::uint32_t p) {
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

}  // namespace tamsel::gdi
