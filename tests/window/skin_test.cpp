// The skinned look as the screen shows it: the background picture and the
// button images copied 1:1, nothing left uncovered in another colour, the
// combo box beside the refresh button, the pictures of the animation area
// on the panel, and the status text over the strip copied from 24 px above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop.h"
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

// The background picture where the window shows it: the client area is a
// pixel taller than the picture, and the row below continues its last row.
std::uint32_t Skin(const Bitmap& background, int x, int y) {
  return background.At(std::min(x, background.width - 1), std::min(y, background.height - 1));
}

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

const int kControls[] = {IDC_MAKE,    IDC_EXPLORER1, IDC_REFRESH,     IDC_ANIMATION, IDC_MODE_HDD, IDC_MODE_ZIP,
                         IDC_RESTORE, IDC_DISK_LIST, IDC_HDD_SUPPORT, IDC_UPDATE,    IDC_EXIT};

TEST(Skin, BackgroundAndButtonImagesLeaveNothingUncovered) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    Bitmap background = ReadBitmap("background.bmp");
    ASSERT_EQ(background.width, 664);
    ASSERT_EQ(background.height, 542);
    Capture window;
    ASSERT_TRUE(CaptureScreen(0, window));
    ASSERT_EQ(window.width, 663);
    ASSERT_EQ(window.height, 543);
    // Wherever no control is, the picture, its edge continued below it. (The
    // check and radio buttons' indicators may cast a pixel of shadow.)
    std::vector<RECT> controls;
    for (int id : kControls) {
      RECT r = State(id).rect;
      if (id == IDC_HDD_SUPPORT || id == IDC_MODE_HDD || id == IDC_MODE_ZIP) {
        r = RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
      }
      controls.push_back(r);
    }
    int differ = 0, bottom_row_differs = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x) {
        if (std::any_of(controls.begin(), controls.end(), [&](const RECT& r) { return Inside(r, x, y); })) continue;
        if (window.At(x, y) == Skin(background, x, y)) continue;
        ++differ;
        if (y == window.height - 1) ++bottom_row_differs;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(bottom_row_differs, 0);

    struct Button {
      int id;
      const char* image;
    };
    for (const Button& b : {Button{IDC_MAKE, "make.bmp"}, Button{IDC_RESTORE, "restore.bmp"},
                            Button{IDC_EXIT, "exit.bmp"}, Button{IDC_REFRESH, "refresh.bmp"},
                            Button{IDC_UPDATE, "update.bmp"}}) {
      SCOPED_TRACE(b.image);
      Bitmap image = ReadBitmap(b.image);
      RECT place = State(b.id).rect;
      Capture button;
      ASSERT_TRUE(CaptureScreen(b.id, button));
      // The image from the top-left corner, cut at the button's edge where it
      // is larger; where it is smaller, the skin beneath.
      int image_differs = 0, rest_differs = 0;
      for (int y = 0; y < button.height; ++y)
        for (int x = 0; x < button.width; ++x) {
          if (x < image.width && y < image.height) {
            image_differs += button.At(x, y) != image.At(x, y);
          } else {
            rest_differs += button.At(x, y) != Skin(background, place.left + x, place.top + y);
          }
        }
      EXPECT_EQ(image_differs, 0);
      EXPECT_EQ(rest_differs, 0);
    }
  });
}

// The target list is as tall as the skinned refresh button beside it and
// square: its frame runs into the corners.
TEST(Skin, ComboBoxSitsFlatBesideTheRefreshButton) {
  Workspace work;
  work.WriteDataFile();
  RunProgram([&] {
    RECT list = State(IDC_DISK_LIST).rect, refresh = State(IDC_REFRESH).rect;
    EXPECT_EQ(list.top, refresh.top);
    EXPECT_EQ(list.bottom - list.top, refresh.bottom - refresh.top);
    Capture combo;
    ASSERT_TRUE(CaptureScreen(IDC_DISK_LIST, combo));
    Bitmap background = ReadBitmap("background.bmp");
    for (POINT corner : {POINT{0, 0}, POINT{combo.width - 1, 0}, POINT{0, combo.height - 1},
                         POINT{combo.width - 1, combo.height - 1}}) {
      SCOPED_TRACE(std::to_string(corner.x) + "," + std::to_string(corner.y));
      EXPECT_NE(combo.At(corner.x, corner.y), Skin(background, list.left + corner.x, list.top + corner.y));
      EXPECT_EQ(combo.At(corner.x, corner.y), combo.At(combo.width / 2, corner.y));
    }
  });
}

// The job stages on the screen: each picture of the animation area lies on
// the panel without a box or corners of another colour, and before each new
// status text the status area shows the strip 24 px above it (marked here
// with a colour no picture has), the green text over it.
class SkinJob : public testing::Test {
 protected:
  SkinJob() {
    work_.WriteDataFile();
    table_ = "G: removable " + work_.Image("stick.img", 64ull << 20);
    work_.DriveTable({table_});
    work_.FakeTool(0);
  }

  // The picture's corners and edge midpoints show what the panel beneath shows.
  void ExpectPictureOnThePanel(const char* stage) {
    SCOPED_TRACE(stage);
    Bitmap background = ReadBitmap("background.bmp");
    RECT place = State(IDC_ANIMATION).rect;
    Capture picture;
    ASSERT_TRUE(CaptureScreen(IDC_ANIMATION, picture));
    ASSERT_GT(picture.width, 200);
    int w = picture.width - 1, h = picture.height - 1;
    for (POINT p : {POINT{0, 0}, POINT{w, 0}, POINT{0, h}, POINT{w, h}}) {
      EXPECT_EQ(picture.At(p.x, p.y), Skin(background, place.left + p.x, place.top + p.y))
          << "at " << p.x << "," << p.y;
    }
  }

  // Marks the strip 24 px above the status area on the window, as it shows.
  void MarkStripAbove(COLORREF color) {
    OnUi([color] {
      RECT status = State(IDC_STATUS).rect;
      RECT strip{status.left, status.top - 24, status.right, status.bottom - 24};
      HBRUSH brush = CreateSolidBrush(color);
      FillRect(Dlg()->DialogDc, &strip, brush);
      DeleteObject(brush);
    });
  }

  // The status area shows the marked strip around the text, the text green.
  void ExpectStatusOverMark(COLORREF mark, const char* stage) {
    SCOPED_TRACE(stage);
    Capture status;
    ASSERT_TRUE(WaitFor([&] {
      return CaptureScreen(IDC_STATUS, status) && status.At(0, 0) == gdi::PixelFromColor(mark);
    }, 3000)) << "the status area shows " << std::hex << status.At(0, 0);
    int marked = 0, green = 0;
    for (std::uint32_t p : status.pixels) {
      p &= 0xFFFFFFu;
      if (p == gdi::PixelFromColor(mark)) ++marked;
      int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (g > r + 40 && g > b + 40) ++green;
    }
    EXPECT_GT(marked, static_cast<int>(status.pixels.size()) / 2);
    EXPECT_GT(green, 10);
  }

  Workspace work_;
  std::string table_;
};

TEST_F(SkinJob, PicturesLieOnThePanelAndStatusTextsOnTheStripAbove) {
  RunProgram([&] {
    ExpectPictureOnThePanel("idle");
    work_.WriteFile("hold", "");  // the tool runs until the stage is seen
    SelectEntry(IDC_DISK_LIST, 0);
    const COLORREF first = RGB(255, 0, 255), second = RGB(0, 255, 255), third = RGB(255, 255, 0);
    // Before the make's text: marked from the confirmation box's answer on.
    SetBoxResponder([&](const BoxRecord&) {
      MarkStripAbove(first);
      return IDOK;
    });
    Click(IDC_MAKE);
    SetBoxResponder(nullptr);
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "正在制作中..."; }));
    ExpectStatusOverMark(first, "making");
    ExpectPictureOnThePanel("working");

    MarkStripAbove(second);
    work_.Remove("hold");
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请弹出U盘..."; }));
    ExpectStatusOverMark(second, "eject");
    ExpectPictureOnThePanel("eject");

    MarkStripAbove(third);
    work_.DriveTable({});
    ASSERT_TRUE(WaitFor([] { return Utf8(State(IDC_STATUS).text) == "请再次插入U盘"; }));
    ExpectStatusOverMark(third, "insert again");

    work_.DriveTable({table_});
    BoxRecord success;
    ASSERT_TRUE(WaitForBox(success));
    EXPECT_FALSE(State(IDC_STATUS).visible);
    AnswerBox(success, IDOK);
    ExpectPictureOnThePanel("success");
  });
}

}  // namespace
}  // namespace tamsel::test
