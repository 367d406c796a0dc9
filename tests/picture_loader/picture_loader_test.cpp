/*
 * Tests the picture loader (OleLoadPicture to IPicture), the HGLOBAL stream it reads from, and
 * IPicture::Render. GIFs are built with giflib's encoder and BMPs byte by byte. Most tests wrap
 * the bytes in a global block with ToBlock and open a delete-on-release stream over it in Load.
 * They then check the HIMETRIC size or render into a Canvas memory DC and compare its pixels as
 * 0xRRGGBB values. Every picture is released by the test that loads it, and some tests count live
 * global blocks to show streams free what they own.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/global_memory.h"
#include "platform/picture/picture.h"
#include "tests/picture_loader/bmp_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- fixtures -------------------------------------------------------------

struct GifFrame {
  // The frame's place on the logical screen; its image is width by height indexes.
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indexes;  // width * height, rows top-down
  bool interlace = false;
  std::vector<std::uint32_t> local_colors;  // 0xRRGGBB; empty: use the global table
  // When set, it is written as a graphic control extension that marks this index as transparent.
  std::optional<int> transparent;
};

// giflib's output callback appends each chunk to the Bytes passed as UserData to EGifOpen.
// Returning length reports the whole chunk as written.
int WriteBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// giflib colour maps need a power-of-two size, so count doubles from 2 until it holds every
// colour; 6 colours give 8. Entries beyond the given colours stay black.
ColorMapObject* MakeMap(const std::vector<std::uint32_t>& colors) {
  int count = 2;
  while (count < static_cast<int>(colors.size())) count *= 2;
  std::vector<GifColorType> entries(count, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colors.size(); ++i)
    entries[i] = GifColorType{static_cast<GifByteType>(colors[i] >> 16), static_cast<GifByteType>(colors[i] >> 8),
                              static_cast<GifByteType>(colors[i])};
  return GifMakeMapObject(count, entries.data());
}

// A GIF89a with one frame, written with giflib's encoder.
Bytes MakeGif(int screen_w, int screen_h, const std::vector<std::uint32_t>& global_colors, const GifFrame& frame) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteBytes, &error);
  EXPECT_NE(gif, nullptr);
  // true asks for GIF89a, which the graphic control extension needs.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = global_colors.empty() ? nullptr : MakeMap(global_colors);
  EXPECT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 8, 0, global), GIF_OK);
  if (frame.transparent) {
    // The first byte sets the transparent flag, the next two hold a delay of 10, and the last is
    // the transparent index.
    GifByteType gce[4] = {0x01, 10, 0, static_cast<GifByteType>(*frame.transparent)};
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
  }
  ColorMapObject* local = frame.local_colors.empty() ? nullptr : MakeMap(frame.local_colors);
  EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace, local), GIF_OK);
  std::vector<int> order;
  if (frame.interlace) {
    // Interlaced rows must be handed over in pass order. For height 5 that order is 0, then 4,
    // then 2, then 1 and 3.
    const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < frame.height; y += steps[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < frame.height; ++y) order.push_back(y);
  }
  for (int y : order) {
    std::vector<GifPixelType> line(frame.indexes.begin() + y * frame.width,
                                   frame.indexes.begin() + (y + 1) * frame.width);
    EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  if (global != nullptr) GifFreeMapObject(global);
  if (local != nullptr) GifFreeMapObject(local);
  return out;
}

// Six distinct colours, so Stripes' indexes (x + 2y) % 6 always land in the table.
const std::vector<std::uint32_t> kPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};

// A frame covering the screen: index (x + 2 * y) % 6.
GifFrame Stripes(int w, int h) {
  GifFrame f;
  f.width = w;
  f.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f.indexes.push_back(static_cast<std::uint8_t>((x + 2 * y) % 6));
  return f;
}

void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A BMP file of the given 0xRRGGBB pixels (rows top-down) at a bit depth;
// depths up to 8 use kPalette as the colour table.
Bytes MakeBmp(int w, int h, const std::vector<std::uint32_t>& pixels, int bpp, bool top_down) {
  std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  // Depths up to 8 write the full 2^bpp table, so the colour count field stays 0. Entries past
  // kPalette are 0x404040.
  int colors = bpp <= 8 ? (1 << bpp) : 0;
  std::uint32_t offset = 14 + 40 + 4 * colors;
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, offset + static_cast<std::uint32_t>(stride * h));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(top_down ? -h : h));
  Put16(b, 1);
  Put16(b, bpp);
  Put32(b, 0);  // BI_RGB
  Put32(b, static_cast<std::uint32_t>(stride * h));
  Put32(b, 2834);
  Put32(b, 2834);
  Put32(b, 0);
  Put32(b, 0);
  for (int i = 0; i < colors; ++i) {
    std::uint32_t c = i < static_cast<int>(kPalette.size()) ? kPalette[i] : 0x404040;
    b.push_back(c & 0xFF);
    b.push_back((c >> 8) & 0xFF);
    b.push_back((c >> 16) & 0xFF);
    b.push_back(0);
  }
  // At paletted depths every pixel must be a kPalette colour; any other colour fails the test and
  // writes index 0.
  auto index_of = [](std::uint32_t c) {
    for (std::size_t i = 0; i < kPalette.size(); ++i)
      if (kPalette[i] == c) return static_cast<unsigned>(i);
    ADD_FAILURE() << "colour not in palette";
    return 0u;
  };
  for (int r = 0; r < h; ++r) {
    // Bottom-up files store the last image row first.
    int y = top_down ? r : h - 1 - r;
    Bytes row(stride, 0);
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = pixels[static_cast<std::size_t>(y) * w + x];
      switch (bpp) {
        case 1: row[x / 8] |= static_cast<std::uint8_t>(index_of(c) << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<std::uint8_t>(index_of(c) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<std::uint8_t>(index_of(c)); break;
        case 24:
        case 32: {
          // 24 and 32 bpp share the blue, green, red byte order.
          std::uint8_t* q = row.data() + x * (bpp / 8);
          q[0] = c & 0xFF;
          q[1] = (c >> 8) & 0xFF;
          q[2] = (c >> 16) & 0xFF;
          if (bpp == 32) q[3] = 0;  // the alpha byte is not used
          break;
        }
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// ---- helpers --------------------------------------------------------------

HGLOBAL ToBlock(const Bytes& data) {
  // The block is returned unlocked. Whoever gets it owns it; Load hands it to a stream that frees
  // it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, data.size());
  void* p = GlobalLock(block);
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  GlobalUnlock(block);
  return block;
}

// Loads data through a stream over a block holding data + trailing bytes,
// telling the loader only `size` bytes.
HRESULT Load(const Bytes& data, IPicture** picture, std::optional<LONG> size = std::nullopt) {
  HGLOBAL block = ToBlock(data);
  IStream* stream = nullptr;
  // TRUE makes the stream free the block at its last release, so a successful Load leaves no block
  // behind once the picture is released.
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return hr;
  // By default the loader is told the full length. A smaller size with the full block lets tests
  // show nothing past that size is read.
  hr = OleLoadPicture(stream, size.value_or(static_cast<LONG>(data.size())), FALSE, IID_IPicture,
                      reinterpret_cast<void**>(picture));
  // The stream is released right after loading, so the picture must not depend on it afterwards.
  stream->Release();
  return hr;
}

// A memory DC with a w by h compatible bitmap filled with one colour. At reads the surface as
// 0xRRGGBB, so RGB(1, 2, 3) reads back as 0x010203.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int w, int h, COLORREF fill) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  }
  ~Canvas() {
    // The original bitmap is selected back before the DC and the test bitmap are deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  std::uint32_t At(int x, int y) const { return tamsel::gdi::SurfaceOf(dc)->Pixel(x, y); }
};

// Render the whole picture upright, as the picture control does.
HRESULT RenderWhole(IPicture* picture, HDC dc, int x, int y, int cx, int cy) {
  // Render takes the source in HIMETRIC with its origin at the bottom. Starting at y = h with
  // height -h therefore draws the picture upright.
  LONG w = 0, h = 0;
  picture->get_Width(&w);
  picture->get_Height(&h);
  return picture->Render(dc, x, y, cx, cy, 0, h, w, -h, nullptr);
}

// ---- tests ----------------------------------------------------------------

TEST(PictureSize, HimetricAtTheScreenDensity) {
  // Pixels convert to HIMETRIC as px * 2540 / 96, rounded. For example, 266 gives 7037.9, so 7038,
  // and 1 pixel gives 26. MulDiv(7038, 96, 2540) returns 266 again.
  struct Case {
    int w, h;
    LONG hm_w, hm_h;
  } cases[] = {{266, 26, 7038, 688}, {264, 24, 6985, 635}, {1, 1, 26, 26}, {96, 48, 2540, 1270}};
  for (const Case& c : cases) {
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(MakeGif(c.w, c.h, kPalette, Stripes(c.w, c.h)), &picture), S_OK);
    LONG w = 0, h = 0;
    EXPECT_EQ(picture->get_Width(&w), S_OK);
    EXPECT_EQ(picture->get_Height(&h), S_OK);
    EXPECT_EQ(w, c.hm_w);
    EXPECT_EQ(h, c.hm_h);
    EXPECT_EQ(MulDiv(w, 96, 2540), c.w);  // back to pixels as the control converts
    EXPECT_EQ(MulDiv(h, 96, 2540), c.h);
    picture->Release();
  }
}

// The picture is drawn 1:1 at (1, 1) on a canvas 2 pixels larger each way, so the border must keep
// the fill 0x010203. Interlaced and plain GIFs must give the same pixels.
TEST(PictureRender, GifOneToOneIsUprightAndExact) {
  const int w = 7, h = 5;
  for (bool interlace : {false, true}) {
    GifFrame frame = Stripes(w, h);
    frame.interlace = interlace;
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(MakeGif(w, h, kPalette, frame), &picture), S_OK);
    Canvas canvas(w + 2, h + 2, RGB(1, 2, 3));
    ASSERT_EQ(RenderWhole(picture, canvas.dc, 1, 1, w, h), S_OK);
    for (int y = 0; y < h + 2; ++y)
      for (int x = 0; x < w + 2; ++x) {
        bool inside = x >= 1 && x <= w && y >= 1 && y <= h;
        std::uint32_t expected = inside ? kPalette[((x - 1) + 2 * (y - 1)) % 6] : 0x010203u;
        ASSERT_EQ(canvas.At(x, y), expected) << "interlace " << interlace << " at " << x << "," << y;
      }
    picture->Release();
  }
}

// At 2:1 each source pixel covers a 2 by 2 block. At half width, destination column x takes source
// column 2x + 1: columns 0 and 1 take source columns 1 and 3.
TEST(PictureRender, ScalesTwoToOneAndOneToTwo) {
  const int w = 4, h = 3;
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(w, h, kPalette, Stripes(w, h)), &picture), S_OK);
  {
    Canvas canvas(2 * w, 2 * h, RGB(0, 0, 0));
    ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, 2 * w, 2 * h), S_OK);
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x)
        ASSERT_EQ(canvas.At(x, y), kPalette[(x / 2 + 2 * (y / 2)) % 6]) << x << "," << y;
  }
  {
    // Half width: each column takes the source column under its centre.
    Canvas canvas(w / 2, h, RGB(0, 0, 0));
    ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, w / 2, h), S_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w / 2; ++x) ASSERT_EQ(canvas.At(x, y), kPalette[(2 * x + 1 + 2 * y) % 6]) << x << "," << y;
  }
  picture->Release();
}

// With a positive source height, canvas row y shows source row h - 1 - y.
TEST(PictureRender, PositiveSourceHeightDrawsUpsideDownAndPartsSelect) {
  const int w = 3, h = 4;
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(w, h, kPalette, Stripes(w, h)), &picture), S_OK);
  LONG hw = 0, hh = 0;
  picture->get_Width(&hw);
  picture->get_Height(&hh);
  Canvas canvas(w, h, RGB(0, 0, 0));
  ASSERT_EQ(picture->Render(canvas.dc, 0, 0, w, h, 0, 0, hw, hh, nullptr), S_OK);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(canvas.At(x, y), kPalette[(x + 2 * (h - 1 - y)) % 6]) << x << "," << y;
  // The right column only, stretched over the canvas.
  ASSERT_EQ(picture->Render(canvas.dc, 0, 0, w, h, MulDiv(2, hw, w), hh, MulDiv(1, hw, w), -hh, nullptr), S_OK);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(canvas.At(x, y), kPalette[(2 + 2 * y) % 6]) << x << "," << y;
  // A zero destination width and a null DC are both refused with E_INVALIDARG.
  EXPECT_EQ(picture->Render(canvas.dc, 0, 0, 0, h, 0, hh, hw, -hh, nullptr), E_INVALIDARG);
  EXPECT_EQ(picture->Render(nullptr, 0, 0, w, h, 0, hh, hw, -hh, nullptr), E_INVALIDARG);
  picture->Release();
}

TEST(PictureRender, ClippedAtTheDestinationEdges) {
  const int w = 6, h = 6;
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(w, h, kPalette, Stripes(w, h)), &picture), S_OK);
  Canvas canvas(4, 4, RGB(9, 9, 9));
  // Drawn at (-3, 2), canvas pixel (x, y) shows source (x + 3, y - 2). Rows 0 and 1, and column 3
  // (past the source's right edge), keep the fill 0x090909.
  ASSERT_EQ(RenderWhole(picture, canvas.dc, -3, 2, w, h), S_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint32_t expected = (y >= 2 && x < 3) ? kPalette[((x + 3) + 2 * (y - 2)) % 6] : 0x090909u;
      ASSERT_EQ(canvas.At(x, y), expected) << x << "," << y;
    }
  picture->Release();
}

// A frame cut from an animation keeps its position in its descriptor; the
// picture is the frame's own image, which the picture control places.
TEST(PictureRender, TheFramesImageWithTransparencyLeavingTheDestination) {
  // A 3x2 frame at (1,1) on a 5x4 screen; index 3 is transparent.
  GifFrame frame;
  frame.left = 1;
  frame.top = 1;
  frame.width = 3;
  frame.height = 2;
  // Row 0 holds indexes 0, 3, 1 and row 1 holds 3, 2, 3; index 3 is transparent.
  frame.indexes = {0, 3, 1, 3, 2, 3};
  frame.transparent = 3;
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(5, 4, kPalette, frame), &picture), S_OK);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  // The size is the frame's own 3 by 2, not the 5 by 4 screen.
  EXPECT_EQ(width, MulDiv(3, 2540, 96));
  EXPECT_EQ(height, MulDiv(2, 2540, 96));
  Canvas canvas(4, 3, RGB(0x12, 0x34, 0x56));
  // Drawn at (1, 1); the frame's (1, 1) offset on the screen adds nothing further.
  ASSERT_EQ(RenderWhole(picture, canvas.dc, 1, 1, 3, 2), S_OK);
  const std::uint32_t bg = 0x123456;
  const std::uint32_t expected[3][4] = {
      {bg, bg, bg, bg},
      {bg, 0xFF0000, bg, 0x00FF00},
      {bg, bg, 0x0000FF, bg},
  };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), expected[y][x]) << x << "," << y;

  // Without a transparent index the same colour is drawn.
  frame.transparent.reset();
  picture->Release();
  ASSERT_EQ(Load(MakeGif(5, 4, kPalette, frame), &picture), S_OK);
  ASSERT_EQ(RenderWhole(picture, canvas.dc, 1, 1, 3, 2), S_OK);
  // Without transparency, index 3 draws kPalette[3], which is white.
  EXPECT_EQ(canvas.At(2, 1), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(0, 0), bg);
  picture->Release();
}

// Indexes 0 and 1 must take the local colours, not kPalette's red and green. The frame's left of 2
// is not applied, and column 3 keeps the black fill.
TEST(PictureRender, LocalColourTableWins) {
  GifFrame frame;
  frame.left = 2;
  frame.top = 0;
  frame.width = 3;
  frame.height = 1;
  frame.indexes = {0, 1, 1};
  frame.local_colors = {0x111111, 0x222222};
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(4, 1, kPalette, frame), &picture), S_OK);
  Canvas canvas(5, 1, RGB(0, 0, 0));
  ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, 3, 1), S_OK);
  EXPECT_EQ(canvas.At(0, 0), 0x111111u);
  EXPECT_EQ(canvas.At(1, 0), 0x222222u);
  EXPECT_EQ(canvas.At(2, 0), 0x222222u);
  EXPECT_EQ(canvas.At(3, 0), 0u);
  picture->Release();
}

// Bit depths 24 and 32 and the paletted depths 8 and 4 use six-colour pixels. Depth 1 uses only
// kPalette[0] and kPalette[1], chosen by (i * 7 / 3) % 2. Every depth is tried bottom-up, and
// every depth except 4 also top-down.
TEST(PictureBmp, DepthsAndRowOrders) {
  const int w = 5, h = 3;
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels.push_back(kPalette[(x * 3 + y) % 6]);
  std::vector<std::uint32_t> two_colour;
  for (int i = 0; i < w * h; ++i) two_colour.push_back(kPalette[(i * 7 / 3) % 2]);
  struct Case {
    int bpp;
    bool top_down;
    const std::vector<std::uint32_t>* pixels;
  } cases[] = {{24, false, &pixels}, {24, true, &pixels}, {32, false, &pixels}, {32, true, &pixels},
               {8, false, &pixels},  {8, true, &pixels},  {4, false, &pixels},  {1, false, &two_colour},
               {1, true, &two_colour}};
  for (const Case& c : cases) {
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(MakeBmp(w, h, *c.pixels, c.bpp, c.top_down), &picture), S_OK) << c.bpp;
    LONG hw = 0, hh = 0;
    picture->get_Width(&hw);
    picture->get_Height(&hh);
    EXPECT_EQ(hw, MulDiv(w, 2540, 96));
    EXPECT_EQ(hh, MulDiv(h, 2540, 96));
    Canvas canvas(w, h, RGB(1, 1, 1));
    ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, w, h), S_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(canvas.At(x, y), (*c.pixels)[y * w + x])
            << c.bpp << " bpp, top-down " << c.top_down << " at " << x << "," << y;
    picture->Release();
  }
}

TEST(PictureBmp, SixteenBitFieldsWidenByRepeatingBits) {
  // 3x1, 16 bpp, BI_BITFIELDS 5-6-5 with the masks after the 40-byte header.
  Bytes b = {'B', 'M'};
  // 14-byte file header, 40-byte header, 12 mask bytes and one 8-byte row (three 2-byte pixels
  // plus 2 padding bytes).
  Put32(b, 14 + 40 + 12 + 8);
  Put32(b, 0);
  Put32(b, 14 + 40 + 12);
  Put32(b, 40);
  Put32(b, 3);
  Put32(b, 1);
  Put16(b, 1);
  Put16(b, 16);
  Put32(b, 3);  // BI_BITFIELDS
  // The five fields from image size through the important-colour count are left zero.
  for (int i = 0; i < 5; ++i) Put32(b, 0);
  Put32(b, 0xF800);
  Put32(b, 0x07E0);
  Put32(b, 0x001F);
  Put16(b, 0xF800);           // red 31
  Put16(b, (33 << 5) | 25);   // green 33, blue 25
  Put16(b, 0x0001);           // blue 1
  Put16(b, 0);                // row padding
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(b, &picture), S_OK);
  Canvas canvas(3, 1, 0);
  ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, 3, 1), S_OK);
  EXPECT_EQ(canvas.At(0, 0), 0xFF0000u);
  EXPECT_EQ(canvas.At(1, 0), (0x86u << 8) | 0xCEu);  // 33 -> 10000110, 25 -> 11001110
  EXPECT_EQ(canvas.At(2, 0), 0x08u);                 // 00001 -> 00001000
  picture->Release();
}

// Header layouts other than the plain 40-byte one, short colour tables and
// bit fields: each a 3 x 1 picture and the colours it must show.
TEST(PictureBmp, HeaderLayoutsPalettesAndBitFields) {
  using bmp_fixtures::Layout;
  // 256 entries of 0x404040, with three distinct colours at indexes 0 to 2.
  std::vector<std::uint32_t> full(256, 0x404040);
  full[0] = 0x112233;
  full[1] = 0x445566;
  full[2] = 0x778899;
  // Builds a Layout in one expression for the case table.
  auto layout = [](int header_size, int bpp, std::uint32_t compression = 0, std::uint32_t r = 0,
                   std::uint32_t g = 0, std::uint32_t b = 0, bool top_down = false) {
    Layout l;
    l.header_size = header_size;
    l.bpp = bpp;
    l.compression = compression;
    l.masks[0] = r;
    l.masks[1] = g;
    l.masks[2] = b;
    l.top_down = top_down;
    return l;
  };
  struct Case {
    const char* name;
    Layout layout;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"core header, 8 bpp, 3-byte colour table", layout(12, 8), full, {2, 0, 1}, {0x778899, 0x112233, 0x445566}},
      {"core header, 24 bpp", layout(12, 24), {}, {0x102030, 0x405060, 0x708090}, {0x102030, 0x405060, 0x708090}},
      {"124-byte header, 8 bpp, 4 colours used", layout(124, 8), {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
       {3, 0, 2}, {0xFFFFFF, 0xFF0000, 0x0000FF}},
      {"108-byte header, 4 bpp", layout(108, 4), std::vector<std::uint32_t>(full.begin(), full.begin() + 16),
       {1, 2, 0}, {0x445566, 0x778899, 0x112233}},
      {"8 bpp, 2 colours used, an index past them is black", layout(40, 8), {0xFF0000, 0x00FF00}, {1, 0, 200},
       {0x00FF00, 0xFF0000, 0x000000}},
      {"16 bpp 5-5-5 widens by repeating bits", layout(40, 16), {}, {0x7FFF, 0x7C00, 0x0001},
       {0xFFFFFF, 0xFF0000, 0x000008}},
      {"16 bpp 5-6-5 masks inside a 56-byte header", layout(56, 16, 3, 0xF800, 0x07E0, 0x001F), {},
       {0xFFFF, 0x07E0, 33 << 5}, {0xFFFFFF, 0x00FF00, 0x008600}},
      {"32 bpp bit fields in another order", layout(40, 32, 3, 0x0000FF00, 0x00FF0000, 0xFF000000), {},
       {0x0000FF00, 0x11223300, 0xFF000000}, {0xFF0000, 0x332211, 0x0000FF}},
      {"32 bpp top-down, the fourth byte ignored", layout(40, 32, 0, 0, 0, 0, true), {},
       {0xFF102030, 0x00405060, 0x80708090}, {0x102030, 0x405060, 0x708090}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(bmp_fixtures::Make(3, 1, c.layout, c.palette, c.values), &picture), S_OK);
    Canvas canvas(3, 1, RGB(1, 2, 3));
    ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, 3, 1), S_OK);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.At(x, 0), c.expected[x]) << "at " << x;
    picture->Release();
  }
}

TEST(PictureErrors, MalformedDataIsRejected) {
  Bytes gif = MakeGif(4, 4, kPalette, Stripes(4, 4));
  Bytes bmp = MakeBmp(3, 2, std::vector<std::uint32_t>(6, 0xFF0000), 24, false);
  // Offsets patched into the BMP: 10 pixel data offset, 14 header size, 18 width, 26 planes, 28
  // bits per pixel, 30 compression.
  auto patched = [](Bytes b, std::size_t at, std::vector<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + at);
    return b;
  };
  // The global table flag cleared and the table cut out.
  Bytes no_table(gif.begin(), gif.begin() + 13);
  // Byte 10 is the screen descriptor's packed byte; clearing bit 7 says there is no global table.
  no_table[10] &= 0x7F;
  // The 24 skipped bytes are the 8-entry, 3-byte-per-entry global table.
  no_table.insert(no_table.end(), gif.begin() + 13 + 24, gif.end());
  Bytes header_only(gif.begin(), gif.begin() + 13 + 24);  // header, screen, 8-entry table
  // 0x3B is the GIF trailer, so the file ends right after the table, with no image.
  header_only.push_back(0x3B);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"GIF signature only", {'G', 'I', 'F', '8', '9', 'a'}},
      {"GIF with trailer and no image", header_only},
      {"GIF without colour tables", no_table},
      {"GIF with garbage after the screen", patched(gif, 13 + 24, {0x99, 0x99, 0x99})},
      {"GIF image data corrupted", patched(gif, gif.size() - 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"BMP of 2 bits per pixel", patched(bmp, 28, {2, 0})},
      {"BMP with RLE compression", patched(bmp, 30, {1, 0, 0, 0})},
      {"BMP with two planes", patched(bmp, 26, {2, 0})},
      {"BMP with zero width", patched(bmp, 18, {0, 0, 0, 0})},
      {"BMP with huge width", patched(bmp, 18, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"BMP pixels offset past the end", patched(bmp, 10, {0xFF, 0xFF, 0, 0})},
      {"BMP with unknown header size", patched(bmp, 14, {41, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    // A non-null sentinel, so the check shows the loader setting the out pointer to null on
    // failure.
    IPicture* picture = reinterpret_cast<IPicture*>(0x1);
    HRESULT hr = Load(c.data, &picture);
    EXPECT_TRUE(FAILED(hr)) << c.name;
    EXPECT_EQ(picture, nullptr) << c.name;
  }
}

TEST(PictureErrors, TruncatedDataIsRejectedAndNothingPastTheSizeIsRead) {
  Bytes gif = MakeGif(9, 7, kPalette, Stripes(9, 7));
  Bytes bmp = MakeBmp(5, 4, std::vector<std::uint32_t>(20, 0x00FF00), 8, false);
  for (const Bytes* data : {&gif, &bmp}) {
    // The whole file lies in the block; the loader is told only a prefix.
    std::size_t complete = data == &gif ? data->size() - 1 : data->size();  // a GIF needs no trailer
    for (std::size_t n = 1; n < complete; ++n) {
      IPicture* picture = nullptr;
      // The full file lies in the block while the loader is told only n bytes. A success here
      // would mean it read past the size it was given.
      ASSERT_TRUE(FAILED(Load(*data, &picture, static_cast<LONG>(n)))) << (data == &gif ? "GIF" : "BMP") << " " << n;
      ASSERT_EQ(picture, nullptr);
      // The prefix alone in a block of its own size.
      ASSERT_TRUE(FAILED(Load(Bytes(data->begin(), data->begin() + n), &picture))) << n;
    }
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(*data, &picture, static_cast<LONG>(complete)), S_OK);
    picture->Release();
  }
}

TEST(PictureErrors, InterfaceAndArgumentChecks) {
  Bytes gif = MakeGif(2, 2, kPalette, Stripes(2, 2));
  HGLOBAL block = ToBlock(gif);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  void* out = reinterpret_cast<void*>(0x1);
  // An unsupported interface gives E_NOINTERFACE and sets the out pointer to null.
  EXPECT_EQ(OleLoadPicture(stream, static_cast<LONG>(gif.size()), FALSE, IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(OleLoadPicture(stream, static_cast<LONG>(gif.size()), FALSE, IID_IPicture, nullptr), E_POINTER);
  EXPECT_EQ(OleLoadPicture(nullptr, 4, FALSE, IID_IPicture, &out), E_INVALIDARG);
  // IUnknown works and leads to IPicture.
  ASSERT_EQ(OleLoadPicture(stream, static_cast<LONG>(gif.size()), FALSE, IID_IUnknown, &out), S_OK);
  auto* unknown = static_cast<IUnknown*>(out);
  IPicture* picture = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
  // After QueryInterface the object holds two references, so releasing the IUnknown returns 1 and
  // releasing the picture returns 0.
  EXPECT_EQ(unknown->Release(), 1u);
  LONG w = 0;
  EXPECT_EQ(picture->get_Width(&w), S_OK);
  EXPECT_EQ(w, MulDiv(2, 2540, 96));
  EXPECT_EQ(picture->Release(), 0u);
  stream->Release();
  // Both a null handle and a handle not from GlobalAlloc are refused.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &stream), E_INVALIDARG);
  EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(0x1234), FALSE, &stream), E_INVALIDARG);
}

// The block behind a FALSE stream outlives the stream and must be freed by the test. The block
// behind a TRUE stream is freed only when its reference count reaches 0, after the AddRef.
TEST(PictureStream, DeleteOnReleaseFreesTheBlockAtTheLastRelease) {
  SIZE_T before = tamsel::LiveGlobalBlocks();
  HGLOBAL kept = ToBlock({1, 2, 3});
  HGLOBAL freed = ToBlock({4, 5, 6});
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), before + 2);
  IStream* a = nullptr;
  IStream* b = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(kept, FALSE, &a), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(freed, TRUE, &b), S_OK);
  EXPECT_EQ(b->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 1u);
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), before + 2);  // b is still referenced
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), before + 1);
  // Locking a freed handle gives null.
  EXPECT_EQ(GlobalLock(freed), nullptr);
  EXPECT_NE(GlobalLock(kept), nullptr);
  GlobalUnlock(kept);
  // GlobalFree returns null on success.
  EXPECT_EQ(GlobalFree(kept), nullptr);
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), before);
}

TEST(PictureStream, ReadSeekStat) {
  HGLOBAL block = ToBlock({10, 11, 12, 13, 14});
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
  STATSTG stat{};
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize, 5u);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  std::uint8_t buf[8] = {};
  ULONG got = 0;
  EXPECT_EQ(s->Read(buf, 2, &got), S_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[1], 11);
  // Three bytes remain at position 2, so a read of 8 returns S_FALSE with 3 bytes.
  EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE);  // short read at the end
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[0], 12);
  EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  LARGE_INTEGER move{};
  move.QuadPart = -2;
  ULONGLONG position = 0;
  // End of a 5-byte stream minus 2 is position 3, which holds 13.
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(s->Read(buf, 1, &got), S_OK);
  EXPECT_EQ(buf[0], 13);
  move.QuadPart = -10;
  // From position 4, moving back 10 would land before the start, so the seek fails; 9 is not a
  // valid seek origin.
  EXPECT_TRUE(FAILED(s->Seek(move, STREAM_SEEK_CUR, &position)));
  EXPECT_TRUE(FAILED(s->Seek(move, 9, &position)));
  s->Release();
}

// The stream is first moved past two junk bytes, so the loader must start at the current position.
// A size of 0 is passed and the load still succeeds. Releasing the stream then frees its block, so
// the picture must keep its own pixels to render afterwards.
TEST(PictureStream, LoaderReadsFromTheCurrentPositionAndOutlivesTheStream) {
  Bytes gif = MakeGif(3, 2, kPalette, Stripes(3, 2));
  Bytes data = {0xAA, 0xBB};
  data.insert(data.end(), gif.begin(), gif.end());
  SIZE_T before = tamsel::LiveGlobalBlocks();
  HGLOBAL block = ToBlock(data);
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &s), S_OK);
  LARGE_INTEGER move{};
  move.QuadPart = 2;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleLoadPicture(s, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
  s->Release();
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), before);
  Canvas canvas(3, 2, 0);
  ASSERT_EQ(RenderWhole(picture, canvas.dc, 0, 0, 3, 2), S_OK);
  // Source pixel (2, 1) has index (2 + 2 * 1) % 6.
  EXPECT_EQ(canvas.At(2, 1), kPalette[(2 + 2) % 6]);
  picture->Release();
}

TEST(PictureRender, IntoAWindowDcReportsTheDrawnArea) {
  IPicture* picture = nullptr;
  ASSERT_EQ(Load(MakeGif(4, 4, kPalette, Stripes(4, 4)), &picture), S_OK);
  auto backing = std::make_shared<tamsel::gdi::Surface>(10, 10, 0);
  std::vector<RECT> drawn;
  // The window DC draws into backing with its origin moved by (3, 3), and reports each drawn
  // rectangle to the callback.
  HDC dc = tamsel::gdi::CreateWindowDC(backing, [&](const RECT& r) { drawn.push_back(r); }, POINT{3, 3});
  ASSERT_EQ(RenderWhole(picture, dc, 1, 0, 4, 4), S_OK);
  ASSERT_EQ(drawn.size(), 1u);
  // Drawing at (1, 0) with a 4 by 4 size lands at backing (4, 3) to (8, 7), with right and bottom
  // exclusive.
  EXPECT_EQ(drawn[0].left, 4);
  EXPECT_EQ(drawn[0].top, 3);
  EXPECT_EQ(drawn[0].right, 8);
  EXPECT_EQ(drawn[0].bottom, 7);
  EXPECT_EQ(backing->Pixel(4, 3), kPalette[0]);
  // Backing (7, 6) is source (3, 3), index (3 + 2 * 3) % 6.
  EXPECT_EQ(backing->Pixel(7, 6), kPalette[(3 + 6) % 6]);
  DeleteDC(dc);
  picture->Release();
}

// Loads the program's own pictures from the source tree and checks that they convert back to their
// pixel sizes. Files not found are skipped, and the test is skipped when none exist.
TEST(PicturesOfTheProgram, LoadAtTheirOwnSize) {
  struct Case {
    const char* file;
    int width, height;
  } cases[] = {{"idle.gif", 266, 26}, {"working.gif", 266, 26}, {"success.gif", 264, 24}, {"eject.bmp", 264, 24}};
  int found = 0;
  for (const Case& c : cases) {
    std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/res/pictures/" + c.file, std::ios::binary);
    if (!in) continue;
    ++found;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IPicture* picture = nullptr;
    ASSERT_EQ(Load(data, &picture), S_OK) << c.file;
    LONG w = 0, h = 0;
    picture->get_Width(&w);
    picture->get_Height(&h);
    EXPECT_EQ(MulDiv(w, 96, 2540), c.width) << c.file;
    EXPECT_EQ(MulDiv(h, 96, 2540), c.height) << c.file;
    Canvas canvas(c.width, c.height, RGB(1, 2, 3));
    EXPECT_EQ(RenderWhole(picture, canvas.dc, 0, 0, c.width, c.height), S_OK) << c.file;
    picture->Release();
  }
  if (found == 0) GTEST_SKIP() << "res/pictures/ holds no pictures yet";
}

}  // namespace
