// BMP decoding for the picture loader. Our own rather than wxWidgets' BMP
// handler, which (3.2.2) rejects 16-bit bit fields after a 40-byte header,
// widens 5- and 6-bit channels by shifting, takes bad plane counts and header
// sizes, reads past a short colour table and writes past its image on an
// over-long RLE run. Fuzzed by fuzz/bmp_fuzz.cpp.
#include <bit>
#include <cstring>

#include "platform/picture/decode.h"

namespace tamsel::picture {
namespace {

// Values of the header's compression field that are accepted. Value 6 adds an alpha mask, which is
// not read.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// Little-endian reads; callers check beforehand that the bytes lie inside the buffer.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Stores message when an error string was asked for, and always returns false so each failure fits
// in one return.
bool Fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// One colour channel taken from a pixel value through its mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // shift is the mask's lowest set bit and bits its count of set bits. E.g. 0x03E0 gives shift 5
  // and bits 5.
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  std::uint32_t Get(std::uint32_t value) const {
    if (mask == 0) return 0;
    std::uint32_t v = (value & mask) >> shift;
    // Wider channels keep their top 8 bits, so a 10-bit 1023 becomes 255.
    if (bits >= 8) return v >> (bits - 8);
    // Fewer than 8 bits: repeat the bit pattern downward (5 bits abcde -> abcdeabc).
    std::uint32_t out = 0;
    // Traced for bits 5 and v 22 (10110): v << 8 >> 5 is 176 (10110000), and the pass at filled 5
    // adds 176 >> 5, which is 5 (101), giving 181 (10110101). With one bit, v 1 fills all eight
    // bits: 255.
    for (int filled = 0; filled < 8; filled += bits) out |= (v << 8 >> bits) >> filled;
    return out & 0xFF;
  }
};

}  // namespace

bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image& image, std::string* error) {
  // 26 bytes cover the 14-byte file header and the smallest info header, which is 12 bytes.
  if (data == nullptr || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP");
  std::uint32_t offset = U32(data + 10);
  std::uint32_t header_size = U32(data + 14);
  // Only the 12-byte core header and info headers of 40 to 124 bytes are read.
  if (header_size != 12 && (header_size < 40 || header_size > 124)) return Fail(error, "unsupported BMP header");
  if (14u + header_size > size) return Fail(error, "truncated BMP header");
  const std::uint8_t* h = data + 14;

  std::int64_t width, height;
  unsigned planes, bpp;
  std::uint32_t compression = kRgb, colors_used = 0;
  if (header_size == 12) {
    width = U16(h + 4);
    height = U16(h + 6);
    planes = U16(h + 8);
    bpp = U16(h + 10);
  } else {
    // The info header's sizes are signed; a negative height marks top-down rows.
    width = static_cast<std::int32_t>(U32(h + 4));
    height = static_cast<std::int32_t>(U32(h + 8));
    planes = U16(h + 12);
    bpp = U16(h + 14);
    compression = U32(h + 16);
    colors_used = U32(h + 32);
  }
  bool top_down = height < 0;
  if (top_down) height = -height;
  if (planes != 1) return Fail(error, "bad BMP plane count");
  // Sizes are 64-bit here, so width * height cannot overflow before the kMaxPixels test.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    return Fail(error, "bad BMP size");
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Fail(error, "unsupported BMP bit depth");
  }
  bool fields = compression == kBitFields || compression == kAlphaBitFields;
  // Bit fields are taken only with 16 or 32 bits. Any other compression, RLE included, is refused.
  if (compression != kRgb && !(fields && (bpp == 16 || bpp == 32))) return Fail(error, "unsupported BMP compression");

  Channel red, green, blue;
  std::size_t after_header = 14 + header_size;
  if (bpp == 16 || bpp == 32) {
    std::uint32_t masks[3];
    // Without bit fields the usual masks apply: 5-5-5 for 16 bits, and 8-8-8 for 32 bits with the
    // top byte unused.
    if (!fields) {
      if (bpp == 16) {
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
      } else {
        masks[0] = 0xFF0000; masks[1] = 0x00FF00; masks[2] = 0x0000FF;
      }
    } else if (header_size >= 52) {  // masks inside the header
      for (int i = 0; i < 3; ++i) masks[i] = U32(h + 40 + 4 * i);
    } else {  // masks after a 40-byte header
      if (after_header + 12 > size) return Fail(error, "truncated BMP bit fields");
      for (int i = 0; i < 3; ++i) masks[i] = U32(data + after_header + 4 * i);
      // The pixel data offset must then lie past the masks as well.
      after_header += 12;
    }
    red = Channel(masks[0]);
    green = Channel(masks[1]);
    blue = Channel(masks[2]);
  }

  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    std::size_t max_colors = std::size_t{1} << bpp;
    // colors_used of 0 means a full table. Larger values are clamped, so at most 2^bpp entries are
    // read.
    std::size_t count = colors_used == 0 ? max_colors : std::min<std::size_t>(colors_used, max_colors);
    // Core headers store 3-byte BGR entries, the others 4-byte entries.
    std::size_t entry = header_size == 12 ? 3 : 4;
    if (after_header + count * entry > size) return Fail(error, "truncated BMP colour table");
    palette.assign(max_colors, 0xFF000000u);  // indexes past the table are black
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = data + after_header + i * entry;
      palette[i] = 0xFF000000u | (static_cast<std::uint32_t>(e[2]) << 16) |
                   (static_cast<std::uint32_t>(e[1]) << 8) | e[0];
    }
  }

  // Rows are padded to a multiple of 4 bytes. 3 pixels at 24 bits take 9 bytes, rounded up to 12;
  // 1 pixel at 1 bit takes 4.
  std::size_t stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  // Dividing avoids overflowing stride * height; all height rows must fit between offset and the
  // end of the data.
  if (offset < after_header || offset > size || (size - offset) / stride < static_cast<std::size_t>(height)) {
    return Fail(error, "truncated BMP pixel data");
  }

  Image out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < out.height; ++y) {
    // Bottom-up files store the last row first, so output row 0 reads the final stored row.
    const std::uint8_t* src = data + offset + stride * static_cast<std::size_t>(top_down ? y : out.height - 1 - y);
    std::uint32_t* row = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t p;
      switch (bpp) {
        // The leftmost pixel is in the byte's high bit, and with 4 bits in its high nibble.
        case 1: p = palette[(src[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: p = palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]; break;
        case 8: p = palette[src[x]]; break;
        case 24: {
          const std::uint8_t* q = src + 3 * x;
          p = 0xFF000000u | (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[1]) << 8) | q[0];
          break;
        }
        default: {
          std::uint32_t v = bpp == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
          // Whatever the masks, every pixel gets alpha 0xFF.
          p = 0xFF000000u | (red.Get(v) << 16) | (green.Get(v) << 8) | blue.Get(v);
          break;
        }
      }
      row[x] = p;
    }
  }
  // image is replaced only on success; every failure leaves it as it was.
  image = std::move(out);
  return true;
}

}  // namespace tamsel::picture
