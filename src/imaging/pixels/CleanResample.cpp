#include "imaging/pixels/CleanResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "imaging/pixels/Resample.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace quillmere {

namespace {

// Weights are fixed point with this many fractional bits; each target pixel's sum to exactly one.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;

// Linear light is held in 14 bits: the darkest sRGB level above black is 5 steps, so every level
// survives the round trip, and a filtered value (which may overshoot by some 40%, the kernel's
// negative lobes at their worst) still fits 16 bits.
constexpr int kLinearMax = (1 << 14) - 1;

// Filtered down, a row keeps 6 fractional bits of its levels (8 + 6 bits, with room for the same
// overshoot); linear light keeps its 14 bits. Filtered across, both come back to whole values.
// No 32-bit sum comes near overflowing: its terms' magnitudes add up to at most 1.4 * 2^15 * 2^14.
constexpr int kLevelDownShift = kWeightBits - 6;
constexpr int kLevelAcrossShift = kWeightBits + 6;
constexpr int kLinearDownShift = kWeightBits;
constexpr int kLinearAcrossShift = kWeightBits;

// The kernel: a sinc windowed by a sinc four times as wide (Lanczos 4). Shrinking widens it by
// the ratio and by 5% more, which puts its cut-off at 0.95 of the target's Nyquist frequency, so
// that its transition band has mostly ended where rings fold back into coarse moiré (above 4/3
// of Nyquist) while detail up to 0.8 of Nyquist keeps 99% of its contrast (quillmere-bench
// --zoneplate). Lanczos 3 cut at Nyquist keeps as much detail but leaves twice the moiré; cut at
// 0.9 of Nyquist it leaves a little less moiré but keeps 3% less of the finest detail.
constexpr int kLobes = 4;
constexpr double kShrinkStretch = 1.05;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Lanczos(double x) {
  x = std::fabs(x);
  return x < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0;
}

struct LightTables {
  std::int16_t toLinear[256];
  std::uint8_t toLevel[kLinearMax + 1];
  LightTables() {
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      toLinear[v] = static_cast<std::int16_t>(std::lround(linear * kLinearMax));
    }
    for (int l = 0; l <= kLinearMax; ++l) {
      const double linear = static_cast<double>(l) / kLinearMax;
      const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
      toLevel[l] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(c * 255), 0, 255));
    }
  }
};

const LightTables& Light() {
  static const LightTables tables;
  return tables;
}

// ---- The row loops ----
//
// Down: each value of a target row is the weighted sum of the values at the same place in the
// source rows the kernel spans; AVX2 takes two rows at a time, their values interleaved, and
// multiplies each pair by the two weights and adds them in one step.
//
// Across: the row filtered down is held as pairs of pixels, R R G G B B 0 0 (16-bit), once
// starting at every even pixel and once at every odd one, so that any run of taps starts at a
// pair. Four taps of a target pixel are two pairs: sixteen values that multiply, pair by pair,
// with the weights spread as w0 w1 w0 w1 w0 w1 - - w2 w3 w2 w3 w2 w3 - - (the spare lanes meet the
// pairs' zeros) and add up to eight sums: R, G, B of taps 0 and 1, a zero, then the same for taps
// 2 and 3. This is what one AVX2 multiply-add does.
//
// Every build of the loops computes exactly the same integer sums, with the same rounding
// (halves up), saturation and clamping, so all give the same bytes.

void DownPortable(const std::int16_t* const* rows, const std::int16_t* weights, int count, std::size_t n, int shift,
                  std::int16_t* out) {
  const std::int32_t round = 1 << (shift - 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t sum = round;
    for (int k = 0; k < count; ++k) sum += rows[k][i] * weights[k];
    out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum >> shift, -32768, 32767));
  }
}

// Pairs m from pixels 2m and 2m + 1 (even) and from 2m + 1 and 2m + 2 (odd) of a row of width
// pixels, from pair first on; pixels after the row are zero.
void PairsPortable(const std::int16_t* row, int width, std::size_t first, std::size_t pairs, std::int16_t* even,
                   std::int16_t* odd) {
  auto value = [&](std::size_t pixel, int c) -> std::int16_t {
    return pixel < static_cast<std::size_t>(width) ? row[3 * pixel + c] : 0;
  };
  for (std::size_t m = first; m < pairs; ++m)
    for (std::size_t half = 0; half < 2; ++half) {
      std::int16_t* o = (half ? odd : even) + 8 * m;
      for (int c = 0; c < 3; ++c) o[2 * c] = value(2 * m + half, c), o[2 * c + 1] = value(2 * m + half + 1, c);
      o[6] = o[7] = 0;
    }
}
void PairsFromRowPortable(const std::int16_t* row, int width, std::size_t pairs, std::int16_t* even,
                          std::int16_t* odd) {
  PairsPortable(row, width, 0, pairs, even, odd);
}

template <typename Out>
void AcrossPortable(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups, int width,
                    int shift, int top, Out* out) {
  const std::int32_t round = 1 << (shift - 1);
  for (int t = 0; t < width; ++t) {
    const std::int16_t* p = pairs + start[t];
    const std::int16_t* w = weights + static_cast<std::size_t>(t) * groups * 4;
    std::int32_t sum[3] = {round, round, round};
    for (int g = 0; g < groups; ++g, p += 16, w += 4)
      for (int c = 0; c < 3; ++c)
        sum[c] += p[2 * c] * w[0] + p[2 * c + 1] * w[1] + p[8 + 2 * c] * w[2] + p[8 + 2 * c + 1] * w[3];
    for (int c = 0; c < 3; ++c) out[3 * t + c] = static_cast<Out>(std::clamp(sum[c] >> shift, 0, top));
  }
}
void AcrossLevelsPortable(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups,
                          int width, std::uint8_t* out) {
  AcrossPortable(pairs, start, weights, groups, width, kLevelAcrossShift, 255, out);
}
void AcrossLightPortable(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups,
                         int width, std::int16_t* out) {
  AcrossPortable(pairs, start, weights, groups, width, kLinearAcrossShift, kLinearMax, out);
}

void WidenPortable(const std::uint8_t* row, std::size_t n, std::int16_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = row[i];
}

struct CleanLoops {
  void (*widen)(const std::uint8_t*, std::size_t, std::int16_t*);
  void (*down)(const std::int16_t* const*, const std::int16_t*, int, std::size_t, int, std::int16_t*);
  void (*pairs)(const std::int16_t*, int, std::size_t, std::int16_t*, std::int16_t*);
  void (*acrossLevels)(const std::int16_t*, const int*, const std::int16_t*, int, int, std::uint8_t*);
  void (*acrossLight)(const std::int16_t*, const int*, const std::int16_t*, int, int, std::int16_t*);
};

#if defined(__x86_64__)
// Baseline x86-64 has SSE2, whose multiply-add works on eight 16-bit lanes: the same loops at
// half the width (the pairs and the last pixels of a row take the portable loops).

// n is a multiple of 16; count is even.
void DownSse2(const std::int16_t* const* rows, const std::int16_t* weights, int count, std::size_t n, int shift,
              std::int16_t* out) {
  const __m128i bits = _mm_cvtsi32_si128(shift);
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  for (std::size_t i = 0; i < n; i += 16) {
    __m128i low0 = round, high0 = round, low1 = round, high1 = round;
    for (int k = 0; k < count; k += 2) {
      const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(weights[k]) |
                                                                 static_cast<std::uint32_t>(
                                                                     static_cast<std::uint16_t>(weights[k + 1]))
                                                                     << 16));
      const std::int16_t* a = rows[k] + i;
      const std::int16_t* b = rows[k + 1] + i;
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8));
      low0 = _mm_add_epi32(low0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), w));
      high0 = _mm_add_epi32(high0, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), w));
      low1 = _mm_add_epi32(low1, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), w));
      high1 = _mm_add_epi32(high1, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packs_epi32(_mm_sra_epi32(low0, bits), _mm_sra_epi32(high0, bits)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8),
                     _mm_packs_epi32(_mm_sra_epi32(low1, bits), _mm_sra_epi32(high1, bits)));
  }
}

// One target pixel across: R G B and a zero as 32-bit sums, rounded and shifted.
inline __m128i AcrossOneSse2(const std::int16_t* p, const std::int16_t* w, int groups, __m128i bits, __m128i round) {
  __m128i sum = round;
  for (int g = 0; g < groups; ++g, p += 16, w += 4) {
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
    // w0 w1 in every 32-bit lane, then w2 w3 (the pairs' spare lanes are zero).
    const __m128i first = _mm_shuffle_epi32(four, 0x00), second = _mm_shuffle_epi32(four, 0x55);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), second));
  }
  return _mm_sra_epi32(sum, bits);
}

// Saturating to 16 bits, then to bytes, clamps to [0, 255] as the portable loop does.
void AcrossLevelsSse2(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups, int width,
                      std::uint8_t* out) {
  const __m128i bits = _mm_cvtsi32_si128(kLevelAcrossShift);
  const __m128i round = _mm_set1_epi32(1 << (kLevelAcrossShift - 1));
  int t = 0;
  for (; t + 2 < width; ++t) {
    const __m128i sums = AcrossOneSse2(pairs + start[t], weights + static_cast<std::size_t>(t) * groups * 4, groups,
                                       bits, round);
    const __m128i words = _mm_packs_epi32(sums, sums);
    const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(out + 3 * t, &bytes, 4);  // the fourth byte is overwritten by the next pixel
  }
  AcrossLevelsPortable(pairs, start + t, weights + static_cast<std::size_t>(t) * groups * 4, groups, width - t,
                       out + 3 * t);
}

void AcrossLightSse2(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups, int width,
                     std::int16_t* out) {
  const __m128i bits = _mm_cvtsi32_si128(kLinearAcrossShift);
  const __m128i round = _mm_set1_epi32(1 << (kLinearAcrossShift - 1));
  const __m128i top = _mm_set1_epi16(kLinearMax);
  int t = 0;
  for (; t + 2 < width; ++t) {
    const __m128i sums = AcrossOneSse2(pairs + start[t], weights + static_cast<std::size_t>(t) * groups * 4, groups,
                                       bits, round);
    const __m128i words = _mm_packs_epi32(sums, sums);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * t),
                     _mm_min_epi16(_mm_max_epi16(words, _mm_setzero_si128()), top));
  }
  AcrossLightPortable(pairs, start + t, weights + static_cast<std::size_t>(t) * groups * 4, groups, width - t,
                      out + 3 * t);
}

constexpr CleanLoops kBaselineLoops{WidenPortable, DownSse2, PairsFromRowPortable, AcrossLevelsSse2, AcrossLightSse2};
#else
constexpr CleanLoops kBaselineLoops{WidenPortable, DownPortable, PairsFromRowPortable, AcrossLevelsPortable,
                                    AcrossLightPortable};
#endif

#if defined(__x86_64__)
#define QUILLMERE_HAVE_AVX2_LOOPS 1
#define QUILLMERE_AVX2 __attribute__((target("avx2"))) inline

QUILLMERE_AVX2 __m256i Sixteen(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

__attribute__((target("avx2"))) void WidenAvx2(const std::uint8_t* row, std::size_t n, std::int16_t* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))));
  WidenPortable(row + i, n - i, out + i);
}

// Sixteen values down, rounded and saturated to 16 bits, from sums of their pairs of values
// interleaved (low) and of the rest (high). Unpacking and packing both work within 128-bit lanes,
// so the order comes back.
QUILLMERE_AVX2 __m256i Finish(__m256i low, __m256i high, __m128i bits) {
  return _mm256_packs_epi32(_mm256_sra_epi32(low, bits), _mm256_sra_epi32(high, bits));
}

// Up to this many pairs of down weights are spread on the stack; a longer kernel (a reduction by
// more than some 60 times) takes the portable loop.
constexpr int kMaxDownPairs = 256;

// Thirty-two values from each of two rows, each pair multiplied by the pair of weights: sums of
// values 0-3 and 8-11, 4-7 and 12-15, then the same for values 16 to 31.
QUILLMERE_AVX2 void Products(const std::int16_t* a, const std::int16_t* b, __m256i weight, __m256i out[4]) {
  const __m256i a0 = Sixteen(a), b0 = Sixteen(b), a1 = Sixteen(a + 16), b1 = Sixteen(b + 16);
  out[0] = _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), weight);
  out[1] = _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), weight);
  out[2] = _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), weight);
  out[3] = _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), weight);
}

// n is a multiple of 16; count is even.
__attribute__((target("avx2"))) void DownAvx2(const std::int16_t* const* rows, const std::int16_t* weights, int count, std::size_t n, int shift,
                             std::int16_t* out) {
  if (count > 2 * kMaxDownPairs) return DownPortable(rows, weights, count, n, shift, out);
  // Each pair of weights as one 32-bit value in every lane.
  __m256i pairWeights[kMaxDownPairs];
  const int pairs = count / 2;
  for (int k = 0; k < pairs; ++k)
    pairWeights[k] = _mm256_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint16_t>(weights[2 * k]) |
                                                                 static_cast<std::uint32_t>(
                                                                     static_cast<std::uint16_t>(weights[2 * k + 1]))
                                                                     << 16));
  const __m128i bits = _mm_cvtsi32_si128(shift);
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  std::size_t i = 0;
  // Thirty-two values at a time, so that each row's address and each weight serve four sums; and
  // two pairs of rows a step, their products added together before they join the sums.
  for (; i + 32 <= n; i += 32) {
    __m256i low0 = round, high0 = round, low1 = round, high1 = round;
    const std::int16_t* const* r = rows;
    const __m256i* w = pairWeights;
    for (; w + 2 <= pairWeights + pairs; w += 2, r += 4) {
      __m256i p[4], q[4];
      Products(r[0] + i, r[1] + i, w[0], p);
      Products(r[2] + i, r[3] + i, w[1], q);
      low0 = _mm256_add_epi32(low0, _mm256_add_epi32(p[0], q[0]));
      high0 = _mm256_add_epi32(high0, _mm256_add_epi32(p[1], q[1]));
      low1 = _mm256_add_epi32(low1, _mm256_add_epi32(p[2], q[2]));
      high1 = _mm256_add_epi32(high1, _mm256_add_epi32(p[3], q[3]));
    }
    if (w != pairWeights + pairs) {
      __m256i p[4];
      Products(r[0] + i, r[1] + i, w[0], p);
      low0 = _mm256_add_epi32(low0, p[0]);
      high0 = _mm256_add_epi32(high0, p[1]);
      low1 = _mm256_add_epi32(low1, p[2]);
      high1 = _mm256_add_epi32(high1, p[3]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Finish(low0, high0, bits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), Finish(low1, high1, bits));
  }
  if (i < n) {
    __m256i low = round, high = round;
    const std::int16_t* const* r = rows;
    for (const __m256i* w = pairWeights; w != pairWeights + pairs; ++w, r += 2) {
      const __m256i a = Sixteen(r[0] + i), b = Sixteen(r[1] + i);
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), *w));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), *w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Finish(low, high, bits));
  }
}

__attribute__((target("avx2"))) void PairsFromRowAvx2(const std::int16_t* row, int width, std::size_t pairs,
                                                      std::int16_t* even, std::int16_t* odd) {
  // Pixels a and b (R G B R G B) become R R G G B B 0 0 within each 128-bit lane.
  const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1,  //
                                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
  const std::size_t values = static_cast<std::size_t>(width) * 3;
  std::size_t m = 0;
  // Pairs m and m + 1 read eight values from pixels 2m, 2m + 2 (even), 2m + 1 and 2m + 3 (odd):
  // up to pixel 2m + 5's green, which must be in the row.
  for (; m + 2 <= pairs && 6 * m + 17 <= values; m += 2) {
    const std::int16_t* a = row + 6 * m;
    const __m256i evenPixels = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(a + 6),
                                                   reinterpret_cast<const __m128i*>(a));
    const __m256i oddPixels = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(a + 9),
                                                  reinterpret_cast<const __m128i*>(a + 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + 8 * m), _mm256_shuffle_epi8(evenPixels, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + 8 * m), _mm256_shuffle_epi8(oddPixels, order));
  }
  PairsPortable(row, width, m, pairs, even, odd);
}

// A group's four weights, w0 w1 w2 w3, spread over the lanes as the pairs need them.
QUILLMERE_AVX2 __m256i Spread(const std::int16_t* w) {
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, -1, -1, -1, -1,  //
                                         4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, -1, -1, -1, -1);
  std::int64_t four;
  std::memcpy(&four, w, sizeof four);
  return _mm256_shuffle_epi8(_mm256_set1_epi64x(four), order);
}

// Target pixels t and t + 1 across, each as R G B and a spare lane of 32 bits (t's in the low
// half), rounded, shifted and clamped to [0, top]. Groups is the count of groups when known at
// compile time (the loop then unrolls), 0 otherwise.
template <int Groups>
QUILLMERE_AVX2 __m256i AcrossTwo(const std::int16_t* pairs, const int* start, const std::int16_t* weights,
                                 int groups, __m128i bits, __m256i round, __m256i top) {
  const int n = Groups ? Groups : groups;
  const std::int16_t* p = pairs + start[0];
  const std::int16_t* q = pairs + start[1];
  const std::int16_t* v = weights + static_cast<std::size_t>(n) * 4;
  __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
  for (int g = 0; g < n; ++g) {
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16 * g)),
                                              Spread(weights + 4 * g)));
    b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 16 * g)),
                                              Spread(v + 4 * g)));
  }
  // Lanes: t's R G B 0 of taps 0 and 1 | of taps 2 and 3; the same for t + 1.
  const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
  const __m256i levels = _mm256_sra_epi32(_mm256_add_epi32(sum, round), bits);
  return _mm256_min_epi32(_mm256_max_epi32(levels, _mm256_setzero_si256()), top);
}

// Stores pixels t and t + 1 (four values each from AcrossTwo) as bytes or 16-bit values; each
// pixel stores four values, the fourth overwritten by the next pixel's.
QUILLMERE_AVX2 void StoreTwo(__m256i levels, std::uint8_t* out) {
  const __m256i words = _mm256_packs_epi32(levels, levels);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const std::uint32_t first = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
  const std::uint32_t second = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
  std::memcpy(out, &first, 4);
  std::memcpy(out + 3, &second, 4);
}
QUILLMERE_AVX2 void StoreTwo(__m256i levels, std::int16_t* out) {
  const __m256i words = _mm256_packs_epi32(levels, levels);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(words));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3), _mm256_extracti128_si256(words, 1));
}

// All target pixels but the last one or two, whose fourth value would fall after the row.
// Returns how many were done.
template <int Groups, typename Out>
QUILLMERE_AVX2 int AcrossRow(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups,
                             int width, int shift, int top, Out* out) {
  const __m128i bits = _mm_cvtsi32_si128(shift);
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1)), most = _mm256_set1_epi32(top);
  const std::size_t stride = static_cast<std::size_t>(groups) * 4;
  int t = 0;
  for (; t + 2 < width; t += 2)
    StoreTwo(AcrossTwo<Groups>(pairs, start + t, weights + t * stride, groups, bits, round, most), out + 3 * t);
  return t;
}

template <typename Out>
QUILLMERE_AVX2 int AcrossAvx2(const std::int16_t* pairs, const int* start, const std::int16_t* weights, int groups,
                              int width, int shift, int top, Out* out) {
  switch (groups) {
    case 1: return AcrossRow<1>(pairs, start, weights, groups, width, shift, top, out);
    case 2: return AcrossRow<2>(pairs, start, weights, groups, width, shift, top, out);
    case 3: return AcrossRow<3>(pairs, start, weights, groups, width, shift, top, out);
    case 4: return AcrossRow<4>(pairs, start, weights, groups, width, shift, top, out);
    case 5: return AcrossRow<5>(pairs, start, weights, groups, width, shift, top, out);
    case 6: return AcrossRow<6>(pairs, start, weights, groups, width, shift, top, out);
    case 7: return AcrossRow<7>(pairs, start, weights, groups, width, shift, top, out);
    case 8: return AcrossRow<8>(pairs, start, weights, groups, width, shift, top, out);
    default: return AcrossRow<0>(pairs, start, weights, groups, width, shift, top, out);
  }
}

__attribute__((target("avx2"))) void AcrossLevelsAvx2(const std::int16_t* pairs, const int* start,
                                                      const std::int16_t* weights, int groups, int width,
                                                      std::uint8_t* out) {
  const int t = AcrossAvx2(pairs, start, weights, groups, width, kLevelAcrossShift, 255, out);
  AcrossLevelsPortable(pairs, start + t, weights + static_cast<std::size_t>(t) * groups * 4, groups, width - t,
                       out + 3 * t);
}

__attribute__((target("avx2"))) void AcrossLightAvx2(const std::int16_t* pairs, const int* start,
                                                     const std::int16_t* weights, int groups, int width,
                                                     std::int16_t* out) {
  const int t = AcrossAvx2(pairs, start, weights, groups, width, kLinearAcrossShift, kLinearMax, out);
  AcrossLightPortable(pairs, start + t, weights + static_cast<std::size_t>(t) * groups * 4, groups, width - t,
                      out + 3 * t);
}

constexpr CleanLoops kAvx2Loops{WidenAvx2, DownAvx2, PairsFromRowAvx2, AcrossLevelsAvx2, AcrossLightAvx2};
#endif

const CleanLoops& LoopsInUse() {
#if defined(QUILLMERE_HAVE_AVX2_LOOPS)
  if (ActiveRowLoops() == RowLoops::kAvx2) return kAvx2Loops;
#endif
  return kBaselineLoops;
}

// Memory for the row loops' vectors: 32-byte aligned, so that no load of 32 bytes from the start
// of a group straddles two cache lines more often than it must.
template <typename T>
struct Aligned {
  using value_type = T;
  Aligned() = default;
  template <typename U>
  Aligned(const Aligned<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(32)); }
  template <typename U>
  bool operator==(const Aligned<U>&) const { return true; }
};
template <typename T>
using AlignedVector = std::vector<T, Aligned<T>>;

// The kernel sampled finely once, interpolated linearly between samples: weights then cost no
// trigonometry (a copy's taps would otherwise spend a millisecond in sin), and the interpolation's
// error (below 1e-7) is far below the weights' rounding (6e-5).
constexpr int kKernelSteps = 4096;

const std::vector<double>& KernelTable() {
  static const std::vector<double> table = [] {
    std::vector<double> values(static_cast<std::size_t>(kLobes) * kKernelSteps + 2, 0.0);
    for (int i = 0; i <= kLobes * kKernelSteps; ++i) values[i] = Lanczos(static_cast<double>(i) / kKernelSteps);
    return values;
  }();
  return table;
}

double Kernel(const std::vector<double>& table, double x) {
  x = std::fabs(x) * kKernelSteps;
  if (x >= kLobes * kKernelSteps) return 0.0;
  const int i = static_cast<int>(x);
  const double fraction = x - i;
  return table[i] + (table[i + 1] - table[i]) * fraction;
}

// An axis's filter: for each target index, the first source index and the weights of the
// consecutive source indices from there, padded with zero weights to the same count for every
// index (a multiple of multiple); last is the last index with a weight.
struct Taps {
  std::vector<int> first, last;
  std::vector<std::int16_t> weights;  // count per index
  int count = 0;
};

Taps MakeTaps(int source, int target, int multiple) {
  const std::vector<double>& table = KernelTable();
  const double ratio = static_cast<double>(source) / target;
  const double stretch = ratio > 1 ? ratio * kShrinkStretch : 1.0;
  const double support = kLobes * stretch;
  const double step = 1 / stretch;
  Taps taps;
  taps.first.resize(target);
  taps.last.resize(target);
  std::vector<int> own(target), begins(target + 1);
  std::vector<std::int16_t> all;
  std::vector<double> exact;
  std::vector<std::int32_t> fixed;
  for (int t = 0; t < target; ++t) {
    const double centre = (t + 0.5) * ratio;
    // The source pixels whose centres lie within the kernel's reach.
    const int low = std::max(0, static_cast<int>(std::floor(centre - support - 0.5)) + 1);
    const int high = std::min(source - 1, static_cast<int>(std::ceil(centre + support - 0.5)) - 1);
    exact.clear();
    double sum = 0;
    for (int i = low; i <= high; ++i) {
      exact.push_back(Kernel(table, (i + 0.5 - centre) * step));
      sum += exact.back();
    }
    // Rounded to fixed point, the rounding left over given to the largest weight, so the sum is
    // exactly one.
    const double scale = kOne / sum;
    fixed.assign(exact.size(), 0);
    std::int32_t total = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < exact.size(); ++k) {
      // Rounded half up; |weight| < 2, so the sum below stays positive and truncating floors it.
      fixed[k] = static_cast<std::int32_t>(exact[k] * scale + (2 * kOne + 0.5)) - 2 * kOne;
      total += fixed[k];
      if (exact[k] > exact[largest]) largest = k;
    }
    fixed[largest] += kOne - total;
    // Taps whose weight rounds to zero (all but one when the sizes match) are dropped at the ends.
    std::size_t begin = 0, end = fixed.size();
    while (begin + 1 < end && fixed[begin] == 0) ++begin;
    while (end - 1 > begin && fixed[end - 1] == 0) --end;
    own[t] = low + static_cast<int>(begin);
    taps.last[t] = low + static_cast<int>(end) - 1;
    begins[t] = static_cast<int>(all.size());
    all.insert(all.end(), fixed.begin() + static_cast<long>(begin), fixed.begin() + static_cast<long>(end));
  }
  begins[target] = static_cast<int>(all.size());
  // The row ring relies on runs that only move forward: widen any that would step back.
  taps.first = own;
  for (int t = target - 2; t >= 0; --t) taps.first[t] = std::min(taps.first[t], taps.first[t + 1]);
  for (int t = 1; t < target; ++t) taps.last[t] = std::max(taps.last[t], taps.last[t - 1]);
  for (int t = 0; t < target; ++t) taps.count = std::max(taps.count, taps.last[t] - taps.first[t] + 1);
  taps.count = (taps.count + multiple - 1) / multiple * multiple;
  taps.weights.assign(static_cast<std::size_t>(target) * taps.count, 0);
  for (int t = 0; t < target; ++t)
    std::copy(all.begin() + begins[t], all.begin() + begins[t + 1],
              taps.weights.begin() + static_cast<long>(t) * taps.count + (own[t] - taps.first[t]));
  return taps;
}

}  // namespace

struct CleanResampler::State {
  int sourceWidth, sourceHeight, targetWidth, targetHeight;
  bool linear;
  Taps vertical;
  // Source rows as 16-bit levels, or linear light, kept in a ring indexed by source row: the rows
  // the next target row needs, and no more. Each row is padded with zeros to whole vectors.
  AlignedVector<std::int16_t> ring;
  std::size_t ringStride = 0;
  int ringRows = 1;
  int rowsAdded = 0;
  int nextTarget = 0;
  std::vector<const std::int16_t*> downRows;
  // The next target row filtered down (padded like the ring's rows), then in pairs of pixels:
  // from each even pixel, then (from oddPairs on) from each odd one, zeros after the row.
  AlignedVector<std::int16_t> down;
  AlignedVector<std::int16_t> pairs;
  std::size_t pairsWritten = 0, oddPairs = 0;
  // The horizontal taps: per target pixel, where its source pixels start in pairs, and its
  // weights (groups * 4, four taps a group).
  int groups = 0;
  std::vector<int> acrossStart;
  AlignedVector<std::int16_t> acrossWeights;
  // A target row in linear light.
  AlignedVector<std::int16_t> light;
};

CleanResampler::CleanResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, bool linearLight) {
  if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1)
    throw std::invalid_argument("CleanResampler: picture sides must be at least 1");
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.sourceWidth = sourceWidth;
  s.sourceHeight = sourceHeight;
  s.targetWidth = targetWidth;
  s.targetHeight = targetHeight;
  s.linear = linearLight;

  s.vertical = MakeTaps(sourceHeight, targetHeight, 2);
  s.ringRows = std::min(s.vertical.count, sourceHeight);
  s.ringStride = (static_cast<std::size_t>(sourceWidth) * 3 + 15) / 16 * 16;
  s.ring.assign(static_cast<std::size_t>(s.ringRows) * s.ringStride, 0);
  s.downRows.resize(s.vertical.count);
  s.down.assign(s.ringStride, 0);

  const Taps across = MakeTaps(sourceWidth, targetWidth, 4);
  s.groups = across.count / 4;
  // Pairs from every pixel up to the last one any tap reads, and beyond that zeros; every pair
  // holding a pixel of the row is written for each row.
  const std::size_t pairCount = static_cast<std::size_t>(sourceWidth + across.count) / 2 + 2;
  s.pairs.assign(2 * pairCount * 8, 0);
  s.oddPairs = pairCount * 8;
  s.pairsWritten = static_cast<std::size_t>(sourceWidth) / 2 + 1;
  s.acrossStart.resize(targetWidth);
  for (int t = 0; t < targetWidth; ++t) {
    const std::size_t first = static_cast<std::size_t>(across.first[t]);
    s.acrossStart[t] = static_cast<int>(first % 2 ? s.oddPairs + (first - 1) / 2 * 8 : first / 2 * 8);
  }
  s.acrossWeights.assign(across.weights.begin(), across.weights.end());
  if (linearLight) s.light.assign(static_cast<std::size_t>(targetWidth) * 3 + 1, 0);
}

CleanResampler::~CleanResampler() = default;
CleanResampler::CleanResampler(CleanResampler&&) noexcept = default;
CleanResampler& CleanResampler::operator=(CleanResampler&&) noexcept = default;

void CleanResampler::AddSourceRow(const std::uint8_t* row) {
  State& s = *state_;
  if (s.rowsAdded >= s.sourceHeight) throw std::logic_error("CleanResampler: more source rows than the picture has");
  // The slot this row takes must no longer be needed by the next target row.
  if (s.nextTarget < s.targetHeight && s.rowsAdded - s.vertical.first[s.nextTarget] >= s.ringRows)
    throw std::logic_error("CleanResampler: take the ready target rows before adding more source rows");
  const std::size_t values = static_cast<std::size_t>(s.sourceWidth) * 3;
  std::int16_t* out = s.ring.data() + static_cast<std::size_t>(s.rowsAdded % s.ringRows) * s.ringStride;
  // Widened once here rather than each time a target row reads it.
  if (s.linear) {
    const std::int16_t* toLinear = Light().toLinear;
    for (std::size_t i = 0; i < values; ++i) out[i] = toLinear[row[i]];
  } else {
    LoopsInUse().widen(row, values, out);
  }
  ++s.rowsAdded;
}

bool CleanResampler::NextTargetRow(std::uint8_t* row) {
  State& s = *state_;
  if (s.nextTarget >= s.targetHeight) return false;
  if (s.vertical.last[s.nextTarget] >= s.rowsAdded) return false;
  const int first = s.vertical.first[s.nextTarget];
  const int count = s.vertical.count;
  for (int k = 0; k < count; ++k) {
    // Padding taps (weight 0) past the picture's last row read any row that is there.
    const int source = std::min(first + k, s.rowsAdded - 1);
    s.downRows[k] = s.ring.data() + static_cast<std::size_t>(source % s.ringRows) * s.ringStride;
  }
  const std::int16_t* weights = s.vertical.weights.data() + static_cast<std::size_t>(s.nextTarget) * count;
  const CleanLoops& loops = LoopsInUse();
  // The whole padded row: its values past the row's end are worked but not used.
  loops.down(s.downRows.data(), weights, count, s.ringStride, s.linear ? kLinearDownShift : kLevelDownShift,
             s.down.data());
  loops.pairs(s.down.data(), s.sourceWidth, s.pairsWritten, s.pairs.data(), s.pairs.data() + s.oddPairs);
  if (s.linear) {
    loops.acrossLight(s.pairs.data(), s.acrossStart.data(), s.acrossWeights.data(), s.groups, s.targetWidth,
                      s.light.data());
    const std::uint8_t* toLevel = Light().toLevel;
    for (std::size_t i = 0; i < static_cast<std::size_t>(s.targetWidth) * 3; ++i) row[i] = toLevel[s.light[i]];
  } else {
    loops.acrossLevels(s.pairs.data(), s.acrossStart.data(), s.acrossWeights.data(), s.groups, s.targetWidth, row);
  }
  ++s.nextTarget;
  return true;
}

void CleanStretch(const Raster& source, Raster& target, bool linearLight) {
  if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) return;
  CleanResampler resampler(source.width, source.height, target.width, target.height, linearLight);
  int y = 0;
  for (int s = 0; s < source.height; ++s) {
    resampler.AddSourceRow(source.Row(s));
    while (y < target.height && resampler.NextTargetRow(target.Row(y))) ++y;
  }
}

DctScale CleanPrescale(int width, int height, int targetWidth, int targetHeight) {
  DctScale scale = 0;
  while (scale < 3 && ScaledSide(width, scale + 1) >= 3LL * targetWidth &&
         ScaledSide(height, scale + 1) >= 3LL * targetHeight)
    ++scale;
  return scale;
}

}  // namespace quillmere
