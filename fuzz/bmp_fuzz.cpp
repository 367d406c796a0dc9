// Fuzz entry for the BMP decoder of the picture loader: decodes arbitrary data
// held in an exactly-sized heap buffer and aborts when a decoded picture
// breaks the decoder's promises or a rejected one touched the output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/picture/decode.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bmp_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  // Exactly as many bytes as the input, so a read past the end is caught.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
  if (size != 0) std::memcpy(copy.get(), data, size);

  using tamsel::picture::Image;
  Image image;
  image.width = -7;
  image.height = -9;
  image.pixels = {0x12345678u};
  std::string error;
  if (!tamsel::picture::DecodeBmp(copy.get(), size, image, &error)) {
    if (image.width != -7 || image.height != -9 || image.pixels.size() != 1 || image.pixels[0] != 0x12345678u)
      Fail("a rejected picture changed the output");
    if (error.empty()) Fail("rejected without a reason");
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 || image.width > tamsel::picture::kMaxSide ||
      image.height > tamsel::picture::kMaxSide ||
      static_cast<std::int64_t>(image.width) * image.height > tamsel::picture::kMaxPixels)
    Fail("size out of range");
  if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    Fail("pixel count differs from the size");
  // Rows of at least one bit per pixel must have been in the data.
  if (static_cast<std::uint64_t>(image.height) * ((static_cast<std::uint64_t>(image.width) + 31) / 32 * 4) > size)
    Fail("more rows than the data holds");
  for (std::uint32_t p : image.pixels)
    if ((p >> 24) != 0xFF) Fail("a pixel is not opaque");
  return 0;
}
