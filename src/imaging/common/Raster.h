#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

// An uncompressed RGB picture, 8 bits per channel, rows packed without padding.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3

  Raster() = default;
  // libjpeg-turbo's SIMD colour conversion reads up to a vector's width past the last row it is
  // given; the spare capacity keeps that read inside the allocation.
  Raster(int w, int h) : width(w), height(h) {
    pixels.reserve(static_cast<std::size_t>(w) * h * 3 + kSpareBytes);
    pixels.resize(static_cast<std::size_t>(w) * h * 3);
  }
  static constexpr std::size_t kSpareBytes = 64;
  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
  const std::uint8_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
};

}  // namespace quillmere
