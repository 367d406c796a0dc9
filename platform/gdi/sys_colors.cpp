// System colours and their brushes. One palette for the whole process: the
// face of windows, buttons and menus is one colour, so that what is drawn on
// a face (a picture's canvas, an owner-drawn button's erased edge) blends
// with it.
#include <array>
#include <atomic>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"

namespace tamsel::gdi::internal {
namespace {

constexpr COLORREF kFace = RGB(240, 240, 240);

constexpr COLORREF kDefaults[] = {
    RGB(200, 200, 200),  // COLOR_SCROLLBAR
    RGB(0, 0, 0),        // COLOR_BACKGROUND
    RGB(153, 180, 209),  // COLOR_ACTIVECAPTION
    RGB(191, 205, 219),  // COLOR_INACTIVECAPTION
    kFace,               // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(100, 100, 100),  // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(0, 0, 0),        // COLOR_CAPTIONTEXT
    RGB(180, 180, 180),  // COLOR_ACTIVEBORDER
    RGB(244, 247, 252),  // COLOR_INACTIVEBORDER
    RGB(171, 171, 171),  // COLOR_APPWORKSPACE
    RGB(0, 120, 215),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    kFace,               // COLOR_BTNFACE
    RGB(160, 160, 160),  // COLOR_BTNSHADOW
    RGB(109, 109, 109),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(105, 105, 105),  // COLOR_3DDKSHADOW
    RGB(227, 227, 227),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(0, 0, 0),        // 25: unused
    RGB(0, 102, 204),    // COLOR_HOTLIGHT
    RGB(185, 209, 234),  // COLOR_GRADIENTACTIVECAPTION
    RGB(215, 228, 242),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(51, 153, 255),   // COLOR_MENUHILIGHT
    kFace,               // COLOR_MENUBAR
};
constexpr int kCount = static_cast<int>(sizeof(kDefaults) / sizeof(kDefaults[0]));

// Read from every thread that draws; written by SetSysColors.
std::array<std::atomic<COLORREF>, kCount>& Colors() {
  static auto* colors = [] {
    auto* c = new std::array<std::atomic<COLORREF>, kCount>();
    for (int i = 0; i < kCount; ++i) (*c)[i] = kDefaults[i];
    return c;
  }();
  return *colors;
}

}  // namespace

bool SysColor(int index, COLORREF& color) {
  if (index < 0 || index >= kCount) return false;
  color = Colors()[index].load();
  return true;
}

}  // namespace tamsel::gdi::internal

using namespace tamsel::gdi::internal;

DWORD GetSysColor(int index) {
  COLORREF color = 0;
  return SysColor(index, color) ? color : 0;
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kCount) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex);
  static std::array<std::shared_ptr<Object>, kCount> brushes;
  if (!brushes[index]) {
    brushes[index] = MakeStockBrush(false, 0);
    static_cast<Brush*>(brushes[index].get())->sys_color = index;
  }
  return static_cast<HBRUSH>(static_cast<void*>(brushes[index].get()));
}

BOOL SetSysColors(int count, const int* elements, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (elements == nullptr || colors == nullptr))) return FALSE;
  for (int i = 0; i < count; ++i) {
    if (elements[i] < 0 || elements[i] >= kCount) return FALSE;
  }
  for (int i = 0; i < count; ++i) Colors()[elements[i]] = colors[i] & 0x00FFFFFFu;
  return TRUE;
}
