#include "imaging/encoding/JpegQuantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere {

const std::array<int, 64> kZigzagOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// cos(k pi / 16) for k = 0..8, written out so that no library's cosine decides a bit.
constexpr double kCosines[9] = {
    1.0,
    0.98078528040323044913,
    0.92387953251128675613,
    0.83146961230254523708,
    0.70710678118654752440,
    0.55557023301960222474,
    0.38268343236508977173,
    0.19509032201612826785,
    0.0,
};

constexpr double CosineOf(int m) {  // cos(m pi / 16)
  m %= 32;
  if (m > 16) m = 32 - m;
  return m <= 8 ? kCosines[m] : -kCosines[16 - m];
}

// Row u holds basis function u sampled at x = 0..7, scaled so that the 2-D transform is
// orthonormal.
constexpr std::array<float, 64> MakeDctMatrix() {
  std::array<float, 64> matrix{};
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) {
      const double scale = u == 0 ? 0.35355339059327376220 : 0.5;  // sqrt(1/8), sqrt(2/8)
      matrix[u * 8 + x] = static_cast<float>(scale * CosineOf((2 * x + 1) * u));
    }
  return matrix;
}

constexpr std::array<float, 64> kDctMatrix = MakeDctMatrix();

}  // namespace

void ForwardDct(const float samples[64], float coefficients[64]) {
  float rows[64];  // rows[y * 8 + u]: row y transformed across
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      float sum = 0.0f;
      for (int x = 0; x < 8; ++x) sum += kDctMatrix[u * 8 + x] * samples[y * 8 + x];
      rows[y * 8 + u] = sum;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      float sum = 0.0f;
      for (int y = 0; y < 8; ++y) sum += kDctMatrix[v * 8 + y] * rows[y * 8 + u];
      coefficients[v * 8 + u] = sum;
    }
}

namespace {

// "An improved detection model for DCT coefficient quantization", H. A. Peterson, A. J. Ahumada
// and A. B. Watson (SPIE 1913, 1993): steps at the threshold of visibility for each frequency.
// Against the example tables of the JPEG standard (whose chroma table throws away most of the
// colour detail) and the other published perceptual tables, it gave the fewest bytes at the look
// of the standard coding, by butteraugli and by ssimulacra alike (see SmallestJpeg.cpp).
constexpr std::uint16_t kPetersonTable[64] = {
    14, 10, 11, 14, 19, 25, 34, 45,  10, 11, 11, 12, 15, 20, 26, 33,  11, 11, 15, 18, 21, 25,
    31, 38, 14, 12, 18, 24, 28, 33,  39, 47, 19, 15, 21, 28, 36, 43,  51, 59, 25, 20, 25, 33,
    43, 54, 64, 74, 34, 26, 31, 39,  51, 64, 77, 91, 45, 33, 38, 47,  59, 74, 91, 108,
};

}  // namespace

QuantTable SmallestCodingTable(int quality) {
  quality = std::clamp(quality, 1, 100);
  // libjpeg's scale in percent, and a third more: the table is finer than the standard's, and at
  // 4/3 of its scale a copy looks as the standard coding's copy of the same quality does (the
  // benchmark photos' median at quality 80, by butteraugli and by ssimulacra).
  const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  QuantTable table{};
  for (int i = 0; i < 64; ++i)
    table[i] = static_cast<std::uint16_t>(std::clamp((kPetersonTable[i] * scale * 4 + 150) / 300, 1L, 255L));
  return table;
}

namespace {

constexpr int kLongestCode = 16;

int SizeOf(int magnitude) { return magnitude == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(magnitude)); }

}  // namespace

AcRate RateFromCodeLengths(const std::array<std::uint8_t, 256>& lengths) {
  AcRate rate;
  for (int s = 0; s < 256; ++s)
    rate.bits[s] = static_cast<float>((lengths[s] ? lengths[s] : kLongestCode) + (s & 15));
  return rate;
}

BlockQuantiser::BlockQuantiser(const QuantTable& table, float lambda, const AcRate& rate)
    : dcInverse_(1.0f / static_cast<float>(table[0])) {
  for (int k = 0; k < 64; ++k) inverse_[k] = 1.0f / static_cast<float>(table[kZigzagOrder[k]]);
  for (int size = 1; size < kSizes; ++size)
    for (int run = 0; run < 63; ++run)
      runCost_[size][run] = lambda * (static_cast<float>(run >> 4) * rate.bits[0xF0] + rate.bits[((run & 15) << 4) | size]);
  endCost_ = lambda * rate.bits[0x00];
}

namespace {

int RoundToInt(float x) { return static_cast<int>(x < 0.0f ? x - 0.5f : x + 0.5f); }

}  // namespace

void BlockQuantiser::Quantise(const float coefficients[64], std::int16_t quantised[64]) const {
  std::fill(quantised, quantised + 64, std::int16_t{0});
  quantised[0] = static_cast<std::int16_t>(RoundToInt(coefficients[0] * dcInverse_));

  // A node is a zigzag position that may hold the last value coded so far (0: none yet). For
  // each, the least cost of coding up to it less the distortion of zeroing up to it (so that
  // adding the zeroing distortion up to a later position prices the run between), the position
  // and the value chosen there with the node it follows.
  // zeroed is the distortion of zeroing positions 1..k.
  float base[64];
  int position[64];
  int previous[64];
  int value[64];
  int nodeCount = 1;
  base[0] = 0.0f;
  position[0] = 0;
  float zeroed = 0.0f;
  for (int k = 1; k < 64; ++k) {
    const float a = std::fabs(coefficients[kZigzagOrder[k]]) * inverse_[k];
    const int rounded = static_cast<int>(a + 0.5f);
    if (rounded == 0) {
      zeroed += a * a;
      continue;
    }
    float best = std::numeric_limits<float>::infinity();
    int bestPrevious = 0, bestValue = 0;
    // One less costs fewer bits only where it is of a smaller size (the rounded value a power of
    // two); elsewhere it only adds error. Zero is the skipped node.
    const int least = (rounded & (rounded - 1)) == 0 ? std::max(rounded - 1, 1) : rounded;
    for (int v = rounded; v >= least; --v) {
      const float error = a - static_cast<float>(v);
      const float own = zeroed + error * error;
      const float* cost = runCost_[SizeOf(v)].data();
      for (int n = 0; n < nodeCount; ++n) {
        const float c = base[n] + own + cost[k - position[n] - 1];
        if (c < best) {
          best = c;
          bestPrevious = n;
          bestValue = v;
        }
      }
    }
    zeroed += a * a;
    base[nodeCount] = best - zeroed;
    position[nodeCount] = k;
    previous[nodeCount] = bestPrevious;
    value[nodeCount] = bestValue;
    ++nodeCount;
  }

  float best = std::numeric_limits<float>::infinity();
  int last = 0;
  for (int n = 0; n < nodeCount; ++n) {
    const float c = base[n] + zeroed + (position[n] < 63 ? endCost_ : 0.0f);
    if (c < best) {
      best = c;
      last = n;
    }
  }
  for (int n = last; n != 0; n = previous[n]) {
    const int natural = kZigzagOrder[position[n]];
    quantised[natural] = static_cast<std::int16_t>(coefficients[natural] < 0.0f ? -value[n] : value[n]);
  }
}

}  // namespace quillmere
