#pragma once

namespace quillmere {

// Decoder scale: 0 = 1/1, 1 = 1/2, 2 = 1/4, 3 = 1/8 (libjpeg's scale_denom is 2 to this power).
using DctScale = int;

// A side of side pixels decoded at 1/2^scale: divided and rounded up, as libjpeg does.
inline int ScaledSide(int side, DctScale scale) {
  return static_cast<int>((static_cast<long long>(side) + (1 << scale) - 1) >> scale);
}

}  // namespace quillmere
