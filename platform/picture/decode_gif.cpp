/*
 * Decodes the first image of a GIF with giflib, which reads from a memory buffer through the
 * Reader callback. The record loop skips extensions, keeping the transparent index from the latest
 * graphics control extension, and stops at the first image descriptor. The image's colour table,
 * or else the global one, becomes a 256-entry palette. Rows are then read in file order, with
 * interlaced passes mapped back to their rows, into a picture of the frame's size; GifCloser
 * closes the decoder on every return after a successful open.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/picture/decode.h"

namespace tamsel::picture {
namespace {

// Cursor over the caller's buffer; position never exceeds size.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

int ReadBytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  if (length <= 0) return 0;
  // Near the end only the bytes left are copied, so a short count tells giflib that the data ran
  // out.
  std::size_t n = std::min(static_cast<std::size_t>(length), reader->size - reader->position);
  std::memcpy(buffer, reader->data + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

bool Fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

bool DecodeGif(const std::uint8_t* data, std::size_t size, Image& image, std::string* error) {
  if (data == nullptr || size < 13 || std::memcmp(data, "GIF", 3) != 0) return Fail(error, "not a GIF");
  Reader reader{data, size, 0};
  int open_error = 0;
  // DGifOpen at once reads the screen descriptor and the global colour table through ReadBytes.
  GifFileType* gif = DGifOpen(&reader, ReadBytes, &open_error);
  if (gif == nullptr) return Fail(error, "bad GIF header");
  GifCloser closer{gif};

  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return Fail(error, "truncated or malformed GIF");
    if (record == TERMINATE_RECORD_TYPE) return Fail(error, "GIF without an image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return Fail(error, "malformed GIF extension");
      // block[0] is the sub-block length, bit 0 of block[1] says whether a transparent index is
      // given, and block[4] holds it. A later control extension overrides an earlier one, clearing
      // it when the bit is off.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 0x01) ? block[4] : -1;
      }
      // The remaining sub-blocks must be read so that the next record type is read at the right
      // byte.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Fail(error, "malformed GIF extension");
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return Fail(error, "malformed GIF");
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(error, "malformed GIF image descriptor");
    break;
  }

  const GifImageDesc& desc = gif->Image;
  // A local colour table takes precedence over the global one.
  const ColorMapObject* colors = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) return Fail(error, "GIF without a colour table");
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 || desc.Width > kMaxSide ||
      desc.Height > kMaxSide) {
    return Fail(error, "bad GIF image size");
  }
  // The picture is the frame's own image: a single-frame GIF cut from an
  // animation keeps its position in the descriptor, and whoever draws it
  // places it there.
  int screen_w = desc.Width;
  int screen_h = desc.Height;
  if (static_cast<std::int64_t>(screen_w) * screen_h > kMaxPixels) return Fail(error, "GIF too large");

  // All 256 entries exist, so every pixel byte has one. Entries past ColorCount are opaque black.
  std::vector<std::uint32_t> palette(256, 0xFF000000u);
  for (int i = 0; i < colors->ColorCount && i < 256; ++i) {
    const GifColorType& c = colors->Colors[i];
    palette[i] = 0xFF000000u | (static_cast<std::uint32_t>(c.Red) << 16) |
                 (static_cast<std::uint32_t>(c.Green) << 8) | c.Blue;
  }
  // The transparent index maps to 0, the same value the picture is cleared to.
  if (transparent >= 0) palette[transparent] = 0;

  Image out;
  out.width = screen_w;
  out.height = screen_h;
  out.pixels.assign(static_cast<std::size_t>(screen_w) * screen_h, 0);

  // Rows in file order; interlaced images come in four passes.
  std::vector<int> order;
  order.reserve(desc.Height);
  if (desc.Interlace) {
    static constexpr int starts[4] = {0, 4, 2, 1};
    static constexpr int steps[4] = {8, 8, 4, 2};
    // E.g. for 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
      for (int y = starts[pass]; y < desc.Height; y += steps[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < desc.Height; ++y) order.push_back(y);
  }

  std::vector<GifPixelType> line(desc.Width);
  for (int y : order) {
    if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return Fail(error, "truncated or malformed GIF data");
    int sy = y;
    std::uint32_t* row = out.pixels.data() + static_cast<std::size_t>(sy) * screen_w;
    for (int x = 0; x < desc.Width; ++x) {
      int sx = x;
      std::uint32_t p = palette[line[x]];
      // Transparent pixels are skipped and keep the cleared 0.
      if (p != 0) row[sx] = p;
    }
  }
  image = std::move(out);
  return true;
}

}  // namespace tamsel::picture
