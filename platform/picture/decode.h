// Decoders behind the picture loader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::picture {

// Top-down rows of 0xAARRGGBB pixels; alpha is 0 (transparent) or 0xFF.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Limits on decoded pictures.
constexpr int kMaxSide = 16384;
constexpr std::int64_t kMaxPixels = 1ll << 26;

// The first frame of a GIF as a picture of the frame's own size (its
// position is left to whoever draws it); pixels of the transparent index stay
// transparent.
bool DecodeGif(const std::uint8_t* data, std::size_t size, Image& image, std::string* error = nullptr);
// Uncompressed (and bit-field) BMP files of 1, 4, 8, 16, 24 or 32 bits per
// pixel, bottom-up or top-down. All pixels are opaque.
bool DecodeBmp(const std::uint8_t* data, std::size_t size, Image& image, std::string* error = nullptr);

}  // namespace tamsel::picture
