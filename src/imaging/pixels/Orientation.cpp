#include "imaging/pixels/Orientation.h"

#include <cstring>

namespace quillmere {

Orientation OrientationFromTag(int value) {
  return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::kNormal;
}

bool SwapsSides(Orientation o) { return static_cast<int>(o) >= 5; }

namespace {

// Where the upright pixel (x, y) lies in the stored picture, as a start and a step: stored pixel
// for (x, y) = origin + x * across + y * down, in pixels of the stored raster.
struct Walk {
  long long origin, across, down;
};

Walk WalkFor(const Raster& stored, Orientation o) {
  const long long w = stored.width, h = stored.height;
  switch (o) {
    case Orientation::kNormal: return {0, 1, w};
    case Orientation::kMirror: return {w - 1, -1, w};
    case Orientation::kRotate180: return {(h - 1) * w + w - 1, -1, -w};
    case Orientation::kFlip: return {(h - 1) * w, 1, -w};
    case Orientation::kTranspose: return {0, w, 1};
    case Orientation::kRotate90: return {(h - 1) * w, -w, 1};
    case Orientation::kTransverse: return {(h - 1) * w + w - 1, -w, -1};
    case Orientation::kRotate270: return {w - 1, w, -1};
  }
  return {0, 1, w};
}

}  // namespace

void TurnRows(const Raster& stored, Orientation orientation, int first, int count, std::uint8_t* rows) {
  const int width = UprightWidth(stored.width, stored.height, orientation);
  const Walk walk = WalkFor(stored, orientation);
  const std::uint8_t* pixels = stored.pixels.data();
  if (!SwapsSides(orientation)) {
    for (int y = 0; y < count; ++y) {
      const std::uint8_t* from = pixels + 3 * (walk.origin + (first + y) * walk.down);
      std::uint8_t* to = rows + static_cast<std::size_t>(y) * width * 3;
      if (walk.across == 1) {
        std::memcpy(to, from, static_cast<std::size_t>(width) * 3);
      } else {
        for (int x = 0; x < width; ++x, from -= 3, to += 3) std::memcpy(to, from, 3);
      }
    }
    return;
  }
  // A quarter turn reads the stored picture down its columns. Walking the band's rows inside each
  // upright column reads a few neighbouring bytes of one stored row at a time, which stays in cache.
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* from = pixels + 3 * (walk.origin + x * walk.across + first * walk.down);
    std::uint8_t* to = rows + static_cast<std::size_t>(x) * 3;
    for (int y = 0; y < count; ++y, from += 3 * walk.down, to += stride) std::memcpy(to, from, 3);
  }
}

Raster Turn(const Raster& stored, Orientation orientation) {
  Raster upright(UprightWidth(stored.width, stored.height, orientation),
                 UprightHeight(stored.width, stored.height, orientation));
  TurnRows(stored, orientation, 0, upright.height, upright.pixels.data());
  return upright;
}

}  // namespace quillmere
