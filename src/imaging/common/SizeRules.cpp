#include "imaging/common/SizeRules.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quillmere {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  std::int64_t quotient = product / c;
  const std::int64_t remainder = product % c;
  // Round half away from zero: compare twice the remainder with the divisor, both as magnitudes.
  if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -static_cast<std::int64_t>(c) : c))
    quotient += ((product < 0) != (c < 0)) ? -1 : 1;
  if (quotient > std::numeric_limits<std::int32_t>::max() || quotient < std::numeric_limits<std::int32_t>::min())
    return -1;
  return static_cast<int>(quotient);
}

int MaxOf(int a, int b) { return a > b ? a : b; }

TargetBox FitToBox(int width, int height, int n, SizeRule rule) {
  TargetBox box;
  if (width < n && height < n) {
    box.right = width;
    box.bottom = height;
    return box;
  }
  switch (rule) {
    case kLargest:
      if (width > height) {
        box.right = n;
        box.bottom = MulDiv(n, height, width);
      } else {
        box.right = MulDiv(n, width, height);
        box.bottom = n;
      }
      break;
    case kWidth:
      box.right = n;
      box.bottom = MulDiv(n, height, width);
      break;
    case kHeight:
      box.right = MulDiv(n, width, height);
      box.bottom = n;
      break;
    default:
      throw std::invalid_argument("FitToBox: rule must be Largest, Width or Height");
  }
  // Very thin pictures: a side that rounds to nothing keeps one pixel.
  box.right = std::max(box.right, 1);
  box.bottom = std::max(box.bottom, 1);
  return box;
}

}  // namespace quillmere
