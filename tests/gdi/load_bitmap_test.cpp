/*
 * Checks that LoadBitmapA turns a numbered bitmap resource into a selectable bitmap with the
 * resource's size and pixels. It also checks that unknown, malformed or absent names give null.
 * Pixels are read through a memory DC and compared against tamsel::res::LoadBitmapImage for the
 * same resource.
 */
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/resources/resources.h"

namespace {

constexpr WORD kBackground = 173;  // 664 x 542

TEST(LoadBitmap, ResourceBecomesSelectableSurfaceWithItsPixels) {
  HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCE(kBackground));
  ASSERT_NE(bitmap, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 664);
  EXPECT_EQ(bm.bmHeight, 542);

  tamsel::res::Image image;
  ASSERT_TRUE(tamsel::res::LoadBitmapImage(kBackground, image));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ASSERT_NE(old, nullptr);
  // The four corners and one interior point are checked, so a flipped or shifted image is caught.
  const int points[][2] = {{0, 0}, {663, 0}, {0, 541}, {663, 541}, {300, 200}};
  for (const auto& p : points) {
    // The image holds one 32-bit value per pixel, row by row, and the top byte is masked off
    // before conversion to COLORREF.
    std::uint32_t expected = image.pixels[static_cast<std::size_t>(p[1]) * image.width + p[0]] & 0xFFFFFFu;
    EXPECT_EQ(GetPixel(dc, p[0], p[1]), tamsel::gdi::ColorFromPixel(expected)) << p[0] << "," << p[1];
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(LoadBitmap, NumberedNameAndMissingResources) {
  // A "#" followed by decimal digits names the same numbered resource. Non-numeric text, a plain
  // name, an unknown number and null all return null.
  HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), "#173");
  ASSERT_NE(bitmap, nullptr);
  DeleteObject(bitmap);
  EXPECT_EQ(LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCE(9999)), nullptr);
  EXPECT_EQ(LoadBitmapA(AfxGetResourceHandle(), "#abc"), nullptr);
  EXPECT_EQ(LoadBitmapA(AfxGetResourceHandle(), "BACKGROUND"), nullptr);
  EXPECT_EQ(LoadBitmapA(AfxGetResourceHandle(), nullptr), nullptr);
}

}  // namespace
