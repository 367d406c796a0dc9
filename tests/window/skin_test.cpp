// The skinned look: the background picture copied 1:1 and the button images
// drawn from their top-left corner and cut at the button's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "res/resource.h"
#include "workspace.h"

namespace tamsel::test {
namespace {

// A 32-bit bottom-up bitmap file of the program's resources, as 0x00RRGGBB
// pixels top-down.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

Bitmap ReadBitmap(const std::string& name) {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/res/bitmaps/" + name, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le32 = [&b](size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  Bitmap bitmap;
  if (b.size() < 54) return bitmap;
  bitmap.width = static_cast<int>(le32(18));
  bitmap.height = static_cast<int>(le32(22));
  size_t offset = le32(10);
  for (int y = 0; y < bitmap.height; ++y) {
    size_t row = offset + static_cast<size_t>(bitmap.height - 1 - y) * bitmap.width * 4;
    for (int x = 0; x < bitmap.width; ++x) bitmap.pixels.push_back(le32(row + x * 4) & 0xFFFFFFu);
  }
  return bitmap;
}

// Pixels of the capture that differ from the bitmap over a rectangle of the
// capture, the bitmap read from (bx, by).
int Differences(const Capture& capture, int x0, int y0, int w, int h, const Bitmap& bitmap, int bx = 0, int by = 0) {
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (capture.At(x0 + x, y0 + y) != bitmap.At(bx + x, by + y)) ++differ;
  return differ;
}

TEST(Skin, BackgroundAndButtonImagesAreCopiedOneToOne) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    Bitmap background = ReadBitmap("background.bmp");
    ASSERT_EQ(background.width, 664);
    Capture window;
    ASSERT_TRUE(CaptureWindow(0, window));
    // The title strip holds no control.
    EXPECT_EQ(Differences(window, 0, 0, window.width, 60, background, 0, 0), 0);

    struct Button {
      int id;
      const char* image;
    };
    for (const Button& b : {Button{IDC_MAKE, "make.bmp"}, Button{IDC_RESTORE, "restore.bmp"},
                            Button{IDC_EXIT, "exit.bmp"}, Button{IDC_REFRESH, "refresh.bmp"},
                            Button{IDC_UPDATE, "update.bmp"}}) {
      SCOPED_TRACE(b.image);
      Bitmap image = ReadBitmap(b.image);
      Capture button;
      ASSERT_TRUE(CaptureWindow(b.id, button));
      // From the top-left corner, cut at the button's edge where the image is larger.
      int w = std::min(button.width, image.width), h = std::min(button.height, image.height);
      EXPECT_EQ(Differences(button, 0, 0, w, h, image), 0);
    }
  });
}

}  // namespace
}  // namespace tamsel::test
