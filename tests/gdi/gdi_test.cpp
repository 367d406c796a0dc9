/*
 * Exercises the emulated GDI layer through its Win32-style calls and checks each result against
 * the pixel store that tamsel::gdi::SurfaceOf exposes for a DC. MemoryDc gives most tests a black
 * memory DC of a chosen size, and Pattern fills a surface with position-derived values so that
 * every copied pixel can be traced back to its source. The tests cover object lifetimes and
 * selection, system colours, FillRect and BitBlt clipping, window DCs bound to a shared backing
 * Surface, DC state, pixel conversion, MulDiv rounding and locking between threads. DistinctFaces
 * and the DPI test change process-wide state and put it back before they return.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using tamsel::gdi::ColorFromPixel;
using tamsel::gdi::PixelFromColor;
using tamsel::gdi::Surface;

namespace {

// A memory DC with a fresh bitmap of the given size selected.
struct MemoryDc {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  MemoryDc(int w, int h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    old = SelectObject(dc, bitmap);
  }
  // Order matters here: a bitmap still selected into a DC refuses DeleteObject (see
  // SelectAndDeleteRules), so the original bitmap goes back in before the DC and then the bitmap
  // are deleted.
  ~MemoryDc() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

// Fills every pixel with a distinct value derived from its position.
void Pattern(HDC dc) {
  auto s = tamsel::gdi::SurfaceOf(dc);
  // row() writes straight into the pixel memory, so the surface's mutex is held across the whole
  // fill.
  std::lock_guard<std::mutex> lock(s->mutex());
  for (int y = 0; y < s->height(); ++y)
    for (int x = 0; x < s->width(); ++x) s->row(y)[x] = static_cast<std::uint32_t>(0x10000 + y * 256 + x);
}

TEST(GdiObjects, FreshMemoryDcHoldsOneByOneDefaultBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ current = GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP bm{};
  // GetObjectA returns the number of bytes it wrote, so a full BITMAP confirms the handle is a
  // bitmap.
  ASSERT_EQ(GetObjectA(current, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  // The default bitmap cannot be destroyed and serves every DC.
  EXPECT_TRUE(DeleteObject(current));
  // A DC created from another memory DC starts on the same default bitmap, which is why deleting
  // it above had no effect.
  HDC other = CreateCompatibleDC(dc);
  EXPECT_EQ(GetCurrentObject(other, OBJ_BITMAP), current);
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteDC(dc));
  // The handle is gone after the first DeleteDC, so a second delete of the same handle fails.
  EXPECT_FALSE(DeleteDC(dc));
}

TEST(GdiObjects, CompatibleBitmapIsBlackWithTheRequestedSize) {
  // Comparing the live-object count before and after the scope proves that the MemoryDc destructor
  // releases both the DC and its bitmap.
  std::size_t before = tamsel::gdi::LiveObjects();
  {
    MemoryDc m(7, 5);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(m.bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 7);
    EXPECT_EQ(bm.bmHeight, 5);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    auto s = tamsel::gdi::SurfaceOf(m.dc);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width(), 7);
    // A new compatible bitmap reads as all zero pixels, which is black.
    for (std::uint32_t p : s->Snapshot()) EXPECT_EQ(p, 0u);
    EXPECT_EQ(GetPixel(m.dc, 6, 4), RGB(0, 0, 0));
  }
  EXPECT_EQ(tamsel::gdi::LiveObjects(), before);
  // A negative width gives no bitmap, and so does a DC handle the layer never issued.
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, -1, 4), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(reinterpret_cast<HDC>(0x1234), 4, 4), nullptr);
}

TEST(GdiObjects, SelectAndDeleteRules) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(a, 4, 4);
  // This is read before any selection, so later checks can compare against the DC's original
  // bitmap.
  HGDIOBJ default_bitmap = GetCurrentObject(a, OBJ_BITMAP);

  EXPECT_EQ(SelectObject(a, bitmap), default_bitmap);
  EXPECT_EQ(SelectObject(a, bitmap), bitmap);          // already there: itself
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);         // held by another DC
  EXPECT_EQ(GetCurrentObject(b, OBJ_BITMAP), default_bitmap);
  EXPECT_FALSE(DeleteObject(bitmap));                  // still selected
  EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));

  EXPECT_EQ(SelectObject(a, default_bitmap), bitmap);
  EXPECT_NE(SelectObject(b, bitmap), nullptr);         // free again
  EXPECT_TRUE(DeleteDC(b));                            // deleting the DC frees it
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(a, bitmap), nullptr);         // gone

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ old_brush = SelectObject(a, brush);
  // A fresh DC starts with the stock white brush selected. As with bitmaps, a selected brush
  // cannot be deleted until it is swapped back out.
  EXPECT_EQ(old_brush, GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(a, old_brush), brush);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(SelectObject(a, a), nullptr);              // a DC is not selectable
  EXPECT_TRUE(DeleteDC(a));
}

TEST(GdiObjects, GetObjectDescribesBrushes) {
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectA(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(lb.lbColor, RGB(10, 20, 30));
  // Stock objects answer GetObjectA too; the null brush reports style BS_NULL.
  ASSERT_EQ(GetObjectA(GetStockObject(NULL_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbStyle, static_cast<UINT>(BS_NULL));
  // A buffer smaller than LOGBRUSH gets nothing written and a zero result.
  EXPECT_EQ(GetObjectA(brush, 2, &lb), 0);
  DeleteObject(brush);
  // An index that names no stock object returns null.
  EXPECT_EQ(GetStockObject(42), nullptr);
}

// A palette whose face colours differ, so that a fill can tell them apart;
// the process palette comes back afterwards.
class DistinctFaces {
 public:
  // The three face colours are saved first so that the destructor can restore them.
  // OneFaceForButtonsAndMenus expects the default palette, in which all three are equal.
  DistinctFaces() {
    for (int i = 0; i < 3; ++i) saved_[i] = GetSysColor(kIndexes[i]);
    const COLORREF colors[3] = {RGB(212, 208, 200), RGB(236, 233, 216), RGB(250, 250, 250)};
    EXPECT_TRUE(SetSysColors(3, kIndexes, colors));
  }
  ~DistinctFaces() { SetSysColors(3, kIndexes, saved_); }

 private:
  static constexpr int kIndexes[3] = {COLOR_MENU, COLOR_BTNFACE, COLOR_MENUBAR};
  COLORREF saved_[3];
};

TEST(SystemColors, OneFaceForButtonsAndMenus) {
  // Pictures start on the menu colour and are cleared with the button face:
  // both are the one face colour of the palette.
  EXPECT_EQ(GetSysColor(COLOR_MENU), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetSysColor(COLOR_MENUBAR), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  // Indexes below zero or past the table read as 0 instead of failing.
  EXPECT_EQ(GetSysColor(-1), 0u);
  EXPECT_EQ(GetSysColor(200), 0u);
  LOGBRUSH lb{};
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  ASSERT_NE(face, nullptr);
  ASSERT_EQ(GetObjectA(face, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));
  EXPECT_TRUE(DeleteObject(face));  // system brushes ignore deletion
  // GetSysColorBrush hands back the same handle for the index both before and after the delete.
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), face);
}

TEST(SystemColors, ChangedColoursReachValuesAndBrushes) {
  // This brush is taken before the palette changes. The fill below therefore shows that the brush
  // follows the current colour, not the colour at creation time.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  COLORREF before = GetSysColor(COLOR_BTNFACE);
  {
    DistinctFaces palette;
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(236, 233, 216));
    MemoryDc m(2, 1);
    RECT left{0, 0, 1, 1}, right{1, 0, 2, 1};
    FillRect(m.dc, &left, face);
    // The value COLOR_MENU + 1 selects the system colour COLOR_MENU rather than naming a brush
    // object.
    FillRect(m.dc, &right, reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(236, 233, 216));
    EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(212, 208, 200));
  }
  // The DistinctFaces destructor restored the palette when its scope closed.
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), before);
  // An index out of range refuses the whole change.
  const int indexes[2] = {COLOR_WINDOW, 99};
  const COLORREF colors[2] = {RGB(1, 2, 3), RGB(4, 5, 6)};
  // Index 99 is outside the table, so COLOR_WINDOW keeps its white as well.
  EXPECT_FALSE(SetSysColors(2, indexes, colors));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
}

TEST(FillRect, BrushValuesAndSystemColourValues) {
  DistinctFaces palette;
  HBRUSH solid = CreateSolidBrush(RGB(200, 100, 50));
  // Each case fills the same rectangle in a fresh black surface. The first three cases pass a
  // system colour index plus one, and the rest pass real brush handles.
  struct Case {
    const char* name;
    HBRUSH brush;
    COLORREF expected;
  } cases[] = {
      {"value 5 is COLOR_MENU", reinterpret_cast<HBRUSH>(5), GetSysColor(COLOR_MENU)},
      {"value 6 is COLOR_WINDOW", reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), GetSysColor(COLOR_WINDOW)},
      {"value 16 is COLOR_BTNFACE", reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), GetSysColor(COLOR_BTNFACE)},
      {"solid brush", solid, RGB(200, 100, 50)},
      {"stock black", static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), RGB(0, 0, 0)},
      {"system brush", GetSysColorBrush(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHT)},
  };
  for (const Case& c : cases) {
    MemoryDc m(6, 4);
    // Right and bottom are exclusive, so {1,1,4,3} paints columns 1 to 3 of rows 1 and 2 (six
    // pixels), and the border must stay black.
    RECT r{1, 1, 4, 3};
    EXPECT_NE(FillRect(m.dc, &r, c.brush), 0) << c.name;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
        EXPECT_EQ(GetPixel(m.dc, x, y), inside ? c.expected : RGB(0, 0, 0)) << c.name << " at " << x << "," << y;
      }
  }
  DeleteObject(solid);
}

TEST(FillRect, NullBrushAndBadBrushLeavePixels) {
  MemoryDc m(3, 3);
  RECT all{0, 0, 3, 3};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(m.dc, &all, red);
  // The null brush counts as a successful fill that paints nothing. An unknown handle, null and a
  // deleted brush each return 0.
  EXPECT_NE(FillRect(m.dc, &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
  EXPECT_EQ(FillRect(m.dc, &all, reinterpret_cast<HBRUSH>(0x7777)), 0);
  EXPECT_EQ(FillRect(m.dc, &all, nullptr), 0);
  DeleteObject(red);
  EXPECT_EQ(FillRect(m.dc, &all, red), 0);  // deleted brush
  // After all four calls, every pixel still holds the red from the first fill, stored in 0xRRGGBB
  // order.
  for (std::uint32_t p : tamsel::gdi::SurfaceOf(m.dc)->Snapshot()) EXPECT_EQ(p, 0xFF0000u);
}

TEST(FillRect, ClipsToTheSurface) {
  MemoryDc m(4, 4);
  // Clipped to the 4 x 4 surface, this covers x 0 to 3 in rows 2 and 3, so indices 8 to 15 turn
  // white and 0 to 7 stay black.
  RECT r{-10, 2, 100, 100};
  EXPECT_NE(FillRect(m.dc, &r, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 0);
  auto pixels = tamsel::gdi::SurfaceOf(m.dc)->Snapshot();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pixels[i], i >= 8 ? 0xFFFFFFu : 0u) << i;
  // A rectangle with left past right counts as empty: the call succeeds and paints nothing.
  RECT inverted{3, 3, 1, 1};
  EXPECT_NE(FillRect(m.dc, &inverted, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 0);
  EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(0, 0, 0));
}

TEST(BitBlt, ClipsToBothSurfaces) {
  // Each case copies w x h pixels from (sx, sy) in an 8 x 6 source to (x, y) in a 6 x 5
  // destination.
  struct Case {
    const char* name;
    int x, y, w, h, sx, sy;
  } cases[] = {
      {"inside", 1, 1, 2, 2, 3, 4},
      {"destination beyond the right and bottom", 4, 3, 10, 10, 0, 0},
      {"destination at negative coordinates", -2, -1, 4, 4, 0, 0},
      {"source beyond its right and bottom", 0, 0, 5, 5, 6, 4},
      {"source at negative coordinates", 1, 1, 4, 4, -2, -3},
      {"nothing overlaps", 0, 0, 3, 3, 50, 50},
      {"zero size", 0, 0, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryDc src(8, 6);
    MemoryDc dst(6, 5);
    Pattern(src.dc);
    ASSERT_TRUE(BitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, SRCCOPY)) << c.name;
    auto s = tamsel::gdi::SurfaceOf(src.dc)->Snapshot();
    auto d = tamsel::gdi::SurfaceOf(dst.dc)->Snapshot();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        // (u, v) is the source pixel behind destination (x, y), and it is copied only when it lies
        // inside both the destination rectangle and the source. For "source beyond its right and
        // bottom", u = x + 6 and v = y + 4, so only a 2 x 2 corner at the destination origin is
        // filled.
        int u = x - c.x + c.sx, v = y - c.y + c.sy;
        bool copied = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && u >= 0 && u < 8 && v >= 0 && v < 6;
        std::uint32_t expected = copied ? s[v * 8 + u] : 0u;
        ASSERT_EQ(d[y * 6 + x], expected) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(BitBlt, OverlappingCopyWithinOneSurface) {
  const int shifts[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 3}, {-3, -2}, {2, -1}, {-1, 2}};
  for (const auto& sh : shifts) {
    MemoryDc m(9, 7);
    Pattern(m.dc);
    // Expected values come from this copy taken before the blit. The check therefore demands the
    // result of reading the whole source before writing, in every shift direction.
    auto before = tamsel::gdi::SurfaceOf(m.dc)->Snapshot();
    // Copy the block at (3,2) size 5x4 to (3+dx, 2+dy).
    ASSERT_TRUE(BitBlt(m.dc, 3 + sh[0], 2 + sh[1], 5, 4, m.dc, 3, 2, SRCCOPY));
    auto after = tamsel::gdi::SurfaceOf(m.dc)->Snapshot();
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        // For shift (1, 0), destination columns 4 to 8 of rows 2 to 5 receive the old columns 3 to
        // 7, and every other pixel keeps its old value.
        int u = x - sh[0], v = y - sh[1];
        bool in_dest = u >= 3 && u < 8 && v >= 2 && v < 6 && x < 9 && y < 7;
        std::uint32_t expected = in_dest ? before[v * 9 + u] : before[y * 9 + x];
        ASSERT_EQ(after[y * 9 + x], expected) << "shift " << sh[0] << "," << sh[1] << " at " << x << "," << y;
      }
  }
}

TEST(BitBlt, RefusesUnknownRasterOperationsAndBadDcs) {
  MemoryDc a(2, 2), b(2, 2);
  Pattern(a.dc);
  EXPECT_FALSE(BitBlt(b.dc, 0, 0, 2, 2, a.dc, 0, 0, 0x00EE0086u));  // SRCPAINT
  // A null source DC fails for SRCCOPY, and so does a null destination; neither call touches b,
  // which stays black.
  EXPECT_FALSE(BitBlt(b.dc, 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 2, 2, a.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(b.dc, 0, 0), RGB(0, 0, 0));
  // WHITENESS takes no source, so a null source DC is accepted, and only the 1 x 2 column at x 0
  // turns white.
  EXPECT_TRUE(BitBlt(b.dc, 0, 0, 1, 2, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(GetPixel(b.dc, 0, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(b.dc, 1, 1), RGB(0, 0, 0));
}

TEST(WindowDc, DrawsAtItsOriginInsideItsClipAndReportsDrawnAreas) {
  // The backing is 10 x 8 and starts as 0x123456 everywhere, which makes untouched pixels easy to
  // spot.
  auto backing = std::make_shared<Surface>(10, 8, 0x123456);
  std::vector<RECT> drawn;
  RECT clip{2, 1, 7, 6};  // the child's area in the backing
  // DC coordinates are shifted by the origin (2, 1) into the backing, and drawing is limited to
  // the clip. The callback receives each drawn area in backing coordinates.
  HDC dc = tamsel::gdi::CreateWindowDC(backing, [&](const RECT& r) { drawn.push_back(r); }, POINT{2, 1}, &clip);
  ASSERT_NE(dc, nullptr);
  EXPECT_TRUE(tamsel::gdi::IsWindowDC(dc));
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_DC));

  // In backing coordinates this rectangle is {-3, -4, 102, 3}. The clip {2, 1, 7, 6} cuts it to
  // {2, 1, 7, 3}, which is both the area that turns white and the area the callback reports.
  RECT r{-5, -5, 100, 2};
  FillRect(dc, &r, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].left, 2);
  EXPECT_EQ(drawn[0].top, 1);
  EXPECT_EQ(drawn[0].right, 7);
  EXPECT_EQ(drawn[0].bottom, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      bool filled = x >= 2 && x < 7 && y >= 1 && y < 3;
      ASSERT_EQ(backing->Pixel(x, y), filled ? 0xFFFFFFu : 0x123456u) << x << "," << y;
    }
  // GetPixel goes through the same origin: DC (0, 0) is backing (2, 1), DC (0, 3) is backing (2,
  // 4), and DC (5, 0) is backing (7, 1), just past the clip's right edge.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 0, 3), ColorFromPixel(0x123456));
  EXPECT_EQ(GetPixel(dc, 5, 0), CLR_INVALID);  // outside the clip

  // Bitmaps go into memory DCs only; a memory DC made from it reads it back.
  MemoryDc m(5, 5);
  HBITMAP stray = CreateCompatibleBitmap(dc, 1, 1);
  EXPECT_EQ(SelectObject(dc, stray), nullptr);
  DeleteObject(stray);
  HDC compatible = CreateCompatibleDC(dc);
  EXPECT_NE(compatible, nullptr);
  DeleteDC(compatible);
  // Reading from DC row 1 means m's row 0 comes from backing row 2 (filled white), row 1 from
  // backing row 3 (untouched), and row 4 from backing row 6.
  EXPECT_TRUE(BitBlt(m.dc, 0, 0, 5, 5, dc, 0, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(m.dc, 0, 1), ColorFromPixel(0x123456));
  EXPECT_EQ(GetPixel(m.dc, 0, 4), RGB(0, 0, 0));  // source row 5 lies outside the clip

  // Resizing the backing keeps the DC usable.
  backing->Resize(20, 20, 0);
  RECT none{0, 0, 0, 0};
  // The resize kept the old pixels and filled the new area with 0. Rebinding with origin (0, 0)
  // and no clip makes the whole 20 x 20 surface drawable.
  EXPECT_TRUE(tamsel::gdi::SetWindowDC(dc, backing, POINT{0, 0}, nullptr));
  RECT corner{18, 18, 20, 20};
  drawn.clear();
  FillRect(dc, &corner, reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
  // Backing (19, 19) lies in the area the resize added.
  EXPECT_EQ(backing->Pixel(19, 19), PixelFromColor(GetSysColor(COLOR_MENU)));
  EXPECT_EQ(backing->Pixel(3, 1), 0xFFFFFFu);  // old content stays
  FillRect(dc, &none, reinterpret_cast<HBRUSH>(COLOR_MENU + 1));
  EXPECT_EQ(drawn.size(), 1u);  // an empty fill reports nothing
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(DcState, ModesAndColoursReturnThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A fresh DC starts OPAQUE, with black text and a white background, and each setter returns the
  // value it replaced.
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  // An unknown mode returns 0 and leaves TRANSPARENT in place.
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(SetTextColor(dc, RGB(31, 123, 19)), RGB(0, 0, 0));
  // COLORREF keeps red in the low byte, so RGB(31, 123, 19) is 0x00137B1F.
  EXPECT_EQ(GetTextColor(dc), 0x00137B1Fu);
  EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
  // GetDcState reads all three settings in one call, and they must match what the setters left.
  tamsel::gdi::DcState state;
  ASSERT_TRUE(tamsel::gdi::GetDcState(dc, state));
  EXPECT_EQ(state.bk_mode, TRANSPARENT);
  EXPECT_EQ(state.text_color, RGB(31, 123, 19));
  EXPECT_EQ(state.bk_color, RGB(1, 2, 3));
  DeleteDC(dc);
  // Once the DC is deleted its handle is stale: the mode setter returns 0 and the colour setter
  // returns CLR_INVALID.
  EXPECT_EQ(SetBkMode(dc, OPAQUE), 0);
  EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
}

TEST(DeviceCaps, PixelDensityFollowsTheScreenHook) {
  // A null DC reports the default of 96 in both directions.
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
  // The density is process-wide, so it is set back to 96 at the end. HORZRES of a memory DC is the
  // width of its selected bitmap.
  tamsel::gdi::SetScreenDpi(144, 120);
  MemoryDc m(3, 2);
  EXPECT_EQ(GetDeviceCaps(m.dc, LOGPIXELSX), 144);
  EXPECT_EQ(GetDeviceCaps(m.dc, LOGPIXELSY), 120);
  EXPECT_EQ(GetDeviceCaps(m.dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(m.dc, HORZRES), 3);
  tamsel::gdi::SetScreenDpi(96, 96);
}

TEST(Pixels, SetAndGetInsideAndOutside) {
  MemoryDc m(2, 2);
  // SetPixel returns the colour it actually stored, which here is the requested one.
  EXPECT_EQ(SetPixel(m.dc, 1, 0, RGB(9, 8, 7)), RGB(9, 8, 7));
  EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(9, 8, 7));
  // The surface stores 0xRRGGBB, the reverse byte order of COLORREF.
  EXPECT_EQ(tamsel::gdi::SurfaceOf(m.dc)->Pixel(1, 0), 0x090807u);
  // A coordinate outside the 2 x 2 bitmap gives CLR_INVALID, and so does a null DC.
  EXPECT_EQ(SetPixel(m.dc, 2, 0, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(m.dc, -1, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(nullptr, 0, 0), CLR_INVALID);
}

TEST(PutPixels, CopyKeyAndBlendModes) {
  MemoryDc m(3, 1);
  RECT all{0, 0, 3, 1};
  HBRUSH grey = CreateSolidBrush(RGB(100, 100, 100));
  // The top byte is alpha: opaque blue, fully transparent red, and half-transparent white, all
  // drawn over the grey.
  const std::uint32_t block[3] = {0xFF0000FFu, 0x00FF0000u, 0x80FFFFFFu};
  // kCopy drops alpha and writes all three pixels. kKeyAlpha skips the alpha-0 pixel, leaving grey
  // 0x64. kBlend mixes by alpha, so 0x80 white over grey 100 gives 100 + 155 * 128 / 255 ≈ 178,
  // which is 0xB2.
  struct Case {
    tamsel::gdi::PixelMode mode;
    std::uint32_t expected[3];
  } cases[] = {
      {tamsel::gdi::PixelMode::kCopy, {0x0000FF, 0xFF0000, 0xFFFFFF}},
      {tamsel::gdi::PixelMode::kKeyAlpha, {0x0000FF, 0x646464, 0xFFFFFF}},
      {tamsel::gdi::PixelMode::kBlend, {0x0000FF, 0x646464, 0xB2B2B2}},
  };
  for (const Case& c : cases) {
    // The surface is refilled with grey on each pass, so every mode starts from the same
    // background.
    FillRect(m.dc, &all, grey);
    ASSERT_TRUE(tamsel::gdi::PutPixels(m.dc, 0, 0, 3, 1, block, c.mode));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(tamsel::gdi::SurfaceOf(m.dc)->Pixel(x, 0), c.expected[x]) << x;
  }
  DeleteObject(grey);
}

TEST(MulDiv, RoundsHalfAwayFromZero) {
  struct Case {
    // MulDiv rounds a * b / c to nearest, with halves away from zero: 266 * 2540 / 96 = 7037.9
    // becomes 7038, 1/2 becomes 1, -1/2 becomes -1, and 5/-2 becomes -3. A zero divisor, or a
    // result beyond int such as 0x40000000 * 4 / 2 = 2^31, gives -1. A product that overflows 32
    // bits is still exact when the quotient fits, as in the 0x7FFFFFFF case.
    int a, b, c, expected;
  } cases[] = {
      {266, 2540, 96, 7038}, {7038, 96, 2540, 266}, {1, 1, 2, 1},     {-1, 1, 2, -1},
      {3, 1, 2, 2},          {5, 1, -2, -3},        {4, 1, 3, 1},     {5, 1, 3, 2},
      {7, 0, 3, 0},          {1, 1, 0, -1},         {0x7FFFFFFF, 2, 1, -1},
      {0x40000000, 4, 2, -1}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {-0x7FFFFFFF - 1, 1, 1, -0x7FFFFFFF - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Threads, CopiesNeverSeeAHalfDrawnFill) {
  // A drawing thread fills its canvas with one colour after another while
  // this thread copies the canvas to a window DC.
  MemoryDc canvas(512, 256);
  auto backing = std::make_shared<Surface>(512, 256, 0);
  // A window DC with no callback and no origin or clip arguments covers the whole backing.
  HDC screen = tamsel::gdi::CreateWindowDC(backing, nullptr);
  struct Painter {
    std::atomic<bool> stop{false};
    std::thread thread;
    // The destructor stops and joins on every exit, including the early return of a failed ASSERT,
    // because destroying a joinable std::thread calls std::terminate.
    ~Painter() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } painter;
  painter.thread = std::thread([&] {
    RECT all{0, 0, 512, 256};
    for (int i = 0; !painter.stop; ++i) {
      // Each pass takes a new colour from the loop counter, so a copy that mixes two passes leaves
      // pixels that differ.
      HBRUSH brush = CreateSolidBrush(RGB(i & 0xFF, (i >> 8) & 0xFF, 1));
      FillRect(canvas.dc, &all, brush);
      DeleteObject(brush);
      std::this_thread::yield();
    }
  });
  for (int n = 0; n < 150; ++n) {
    ASSERT_TRUE(BitBlt(screen, 0, 0, 512, 256, canvas.dc, 0, 0, SRCCOPY));
    auto pixels = backing->Snapshot();
    // This counts the pixels that differ from the first one; a copy taken in the middle of a fill
    // would give a non-zero count.
    std::size_t torn = std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t p) { return p != pixels[0]; });
    ASSERT_EQ(torn, 0u) << "copy " << n;
  }
  // The painter is joined before the DC is deleted, and the Painter destructor then finds the
  // thread no longer joinable.
  painter.stop = true;
  painter.thread.join();
  DeleteDC(screen);
}

}  // namespace
