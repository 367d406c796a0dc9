// BMP files in the header layouts and depths the picture loader reads: for
// its tests and as the seed corpus of the BMP fuzz target.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bmp_fixtures {

using Bytes = std::vector<std::uint8_t>;

// Chooses the header form, depth, compression, bit-field masks and row order for Make.
struct Layout {
  int header_size = 40;           // 12 (core), 40, 56, 108 or 124
  int bpp = 24;
  std::uint32_t compression = 0;  // 0 BI_RGB, 3 BI_BITFIELDS
  // With BI_BITFIELDS and a 40-byte header, the masks are written as 12 bytes after the header.
  // With a longer header they fill the three fields that follow the first 40 bytes. A 12-byte
  // header never carries them.
  std::uint32_t masks[3] = {0, 0, 0};  // after a 40-byte header, else inside the header
  bool top_down = false;
};

// Writes little-endian, low byte first, as BMP fields are stored.
inline void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A BMP file. palette: 0xRRGGBB entries, all written (biClrUsed says how many
// when that is fewer than the depth allows). values: one per pixel, rows
// top-down: a palette index up to 8 bits per pixel, 0xRRGGBB at 24, the raw
// pixel value at 16 and 32.
inline Bytes Make(int width, int height, const Layout& layout, const std::vector<std::uint32_t>& palette,
                  const std::vector<std::uint32_t>& values) {
  const bool core = layout.header_size == 12;
  const int bpp = layout.bpp;
  // Rows are padded to a multiple of 4 bytes. For example, width 5 at 24 bpp is 120 bits, so (120
  // + 31) / 32 * 4 = 16 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  // Core headers use 3-byte colour table entries (blue, green, red); the other headers use 4 bytes
  // with a zero fourth byte.
  const std::size_t entry = core ? 3 : 4;
  const bool masks_after = layout.compression == 3 && layout.header_size == 40;
  // Pixel data start = 14-byte file header + info header + 12 mask bytes when they follow the
  // header + colour table. For example, a 40-byte header with 256 colours gives 14 + 40 + 1024 =
  // 1078.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + layout.header_size + (masks_after ? 12 : 0) +
                                                          entry * palette.size());
  Bytes b = {'B', 'M'};
  // The file size is the pixel offset plus stride times height.
  Put32(b, offset + static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height)));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, static_cast<std::uint32_t>(layout.header_size));
  if (core) {
    Put16(b, static_cast<unsigned>(width));
    Put16(b, static_cast<unsigned>(height));
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(bpp));
  } else {
    Put32(b, static_cast<std::uint32_t>(width));
    // A negative height marks rows stored top-down.
    Put32(b, static_cast<std::uint32_t>(layout.top_down ? -height : height));
    Put16(b, 1);
    Put16(b, static_cast<unsigned>(bpp));
    Put32(b, layout.compression);
    Put32(b, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height)));
    Put32(b, 2834);
    Put32(b, 2834);
    // The colour count field is 0 when the table fills the depth (or the depth is over 8), and
    // otherwise the entry count; for example, 6 entries at 8 bpp give 6.
    const bool full = bpp > 8 || palette.size() == (std::size_t{1} << bpp);
    Put32(b, full ? 0 : static_cast<std::uint32_t>(palette.size()));
    Put32(b, 0);
    // For headers longer than 40 bytes, the masks come next and the rest is zero-filled up to the
    // header size; a 56-byte header gets 12 mask bytes and 4 zero bytes.
    if (layout.header_size > 40) {
      for (std::uint32_t m : layout.masks) Put32(b, m);
      while (b.size() < 14u + static_cast<std::size_t>(layout.header_size)) b.push_back(0);
    }
  }
  if (masks_after)
    for (std::uint32_t m : layout.masks) Put32(b, m);
  for (std::uint32_t c : palette) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    if (!core) b.push_back(0);
  }
  for (int r = 0; r < height; ++r) {
    // Bottom-up files store the last image row first, so row r of the file holds image row height
    // - 1 - r.
    const int y = layout.top_down ? r : height - 1 - r;
    Bytes row(stride, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = values[static_cast<std::size_t>(y) * width + x];
      switch (bpp) {
        // At 1 bpp the first pixel takes the high bit: x = 0 sets bit 7 and x = 9 sets bit 6 of
        // byte 1.
        case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
        // At 4 bpp even pixels take the high nibble and odd pixels the low nibble.
        case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 0xF) << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<std::uint8_t>(v); break;
        case 16:
          row[2 * x] = static_cast<std::uint8_t>(v);
          row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        case 24:
          row[3 * x] = static_cast<std::uint8_t>(v);
          row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
        case 32:
          for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<std::uint8_t>(v >> (8 * i));
          break;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

struct Seed {
  std::string name;
  Bytes data;
};

// One small picture in every layout and depth.
inline std::vector<Seed> Seeds() {
  // A width of 5 pixels means rows need padding at 1, 4, 8, 16 and 24 bpp.
  const int w = 5, h = 3;
  std::vector<std::uint32_t> palette16;
  for (int i = 0; i < 16; ++i) palette16.push_back(static_cast<std::uint32_t>(i * 0x101010));
  std::vector<std::uint32_t> palette256;
  for (int i = 0; i < 256; ++i) palette256.push_back(static_cast<std::uint32_t>(i * 0x010203));
  auto values = [&](std::uint32_t modulo, std::uint32_t scale) {
    std::vector<std::uint32_t> v;
    // Pixel i gets (i * 7 % modulo) * scale. For example, modulo 16 and scale 1 give pixel 3 the
    // index 21 % 16 = 5.
    for (int i = 0; i < w * h; ++i) v.push_back((static_cast<std::uint32_t>(i) * 7 % modulo) * scale);
    return v;
  };
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, const Layout& layout, const std::vector<std::uint32_t>& palette,
                 const std::vector<std::uint32_t>& v) { seeds.push_back({name, Make(w, h, layout, palette, v)}); };
  Layout l;
  l.bpp = 1;
  add("bpp1", l, {0x000000, 0xFFFFFF}, values(2, 1));
  l.bpp = 4;
  add("bpp4", l, palette16, values(16, 1));
  l.bpp = 8;
  add("bpp8", l, palette256, values(256, 37));
  // Six colours with 8-bit values that go up to 255, so the colour count field is 6 and many
  // indexes point past the table.
  add("bpp8-short-palette", l, std::vector<std::uint32_t>(palette16.begin(), palette16.begin() + 6), values(256, 37));
  l.top_down = true;
  add("bpp8-top-down", l, palette256, values(256, 37));
  l.top_down = false;
  l.bpp = 16;
  add("bpp16-555", l, {}, values(0x8000, 977));
  l.compression = 3;
  // 5-6-5 masks with BI_BITFIELDS; as the header is 40 bytes, they are written after it.
  l.masks[0] = 0xF800;
  l.masks[1] = 0x07E0;
  l.masks[2] = 0x001F;
  add("bpp16-565-masks-after-header", l, {}, values(0x10000, 977));
  l.header_size = 56;
  add("bpp16-565-v3-header", l, {}, values(0x10000, 977));
  l.header_size = 40;
  l.compression = 0;
  l.bpp = 24;
  add("bpp24", l, {}, values(0x1000000, 0x10203));
  l.bpp = 32;
  add("bpp32", l, {}, values(0x1000000, 0x10203));
  l.compression = 3;
  // Masks in an unusual byte order, placed inside a 124-byte header.
  l.masks[0] = 0x0000FF00;
  l.masks[1] = 0x00FF0000;
  l.masks[2] = 0xFF000000;
  l.header_size = 124;
  add("bpp32-fields-v5-header", l, {}, values(0x1000000, 0x10203));
  // Resets every field, so the compression and masks of the bit-field seeds do not carry into the
  // palette and core layouts.
  l = Layout();
  l.header_size = 108;
  l.bpp = 8;
  add("bpp8-v4-header", l, palette16, values(16, 1));
  // Core header: 16-bit sizes, 3-byte table entries, and no masks or colour count.
  l.header_size = 12;
  add("bpp8-core-header", l, palette256, values(256, 37));
  l.bpp = 24;
  add("bpp24-core-header", l, {}, values(0x1000000, 0x10203));
  return seeds;
}

}  // namespace bmp_fixtures
