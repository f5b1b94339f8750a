#include "imaging/pixels/Resample.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quillmere {

namespace {

typedef float Float4 __attribute__((vector_size(16)));
using Float8 = Stretcher::Float8;
typedef std::int32_t Int8 __attribute__((vector_size(32)));

Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Down: out = the weighted sum of the rows, in one pass whatever their number.
template <int Rows>
__attribute__((always_inline)) inline void DownFixed(const std::uint8_t* const* rows, const float* weights,
                                                     float* out, std::size_t count) {
  const std::uint8_t* r[Rows];
  float w[Rows];
  for (int k = 0; k < Rows; ++k) {
    r[k] = rows[k];
    w[k] = weights[k];
  }
  for (std::size_t i = 0; i < count; ++i) {
    float sum = w[0] * r[0][i];
    for (int k = 1; k < Rows; ++k) sum += w[k] * r[k][i];
    out[i] = sum;
  }
}

__attribute__((always_inline)) inline void DownAny(const std::uint8_t* const* rows, const float* weights, int taps,
                                                   float* out, std::size_t count) {
  switch (taps) {
    case 1: return DownFixed<1>(rows, weights, out, count);
    case 2: return DownFixed<2>(rows, weights, out, count);
    case 3: return DownFixed<3>(rows, weights, out, count);
    case 4: return DownFixed<4>(rows, weights, out, count);
  }
  DownFixed<4>(rows, weights, out, count);
  for (int k = 4; k < taps; k += 4) {
    // Rare (steep shrinks): four more rows at a time, added to what is there.
    for (std::size_t i = 0; i < count; ++i) {
      float sum = out[i];
      for (int j = k; j < std::min(k + 4, taps); ++j) sum += weights[j] * rows[j][i];
      out[i] = sum;
    }
  }
}

typedef std::uint8_t Byte16 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

// Resamples one row across: each target pixel is the weighted sum of Taps source pixels from
// first[t] on. A pixel's R, G, B (and one spare lane) fill half a vector, so two target pixels
// are worked at once; weights come laid out to match (four copies of pixel t's weight, four of
// pixel t+1's). Weights are not negative and sum to one, so sum + 0.5 lies within [0.5, 255.5]:
// truncating rounds to the nearest level, halves up, and never leaves the byte range.
// The levels of target pixels first[0] and first[1]: each pixel's three in the first bytes of p
// and q.
template <int Taps>
__attribute__((always_inline)) inline void PairLevels(const float* in, const int* first, const Float8* weights, int n,
                                                      Byte16& p, Byte16& q) {
  const float* a = in + static_cast<std::size_t>(first[0]) * 3;
  const float* b = in + static_cast<std::size_t>(first[1]) * 3;
  Float8 sum = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (int k = 0; k < (Taps ? Taps : n); ++k)
    sum += __builtin_shufflevector(Load4(a + 3 * k), Load4(b + 3 * k), 0, 1, 2, 3, 4, 5, 6, 7) * weights[k];
  const Int8 levels = __builtin_convertvector(sum, Int8);
  // The low byte of each 32-bit level (little-endian), packed into the first four bytes.
  const Int4 low = __builtin_shufflevector(levels, levels, 0, 1, 2, 3);
  const Int4 high = __builtin_shufflevector(levels, levels, 4, 5, 6, 7);
  const Byte16 lowBytes = reinterpret_cast<Byte16>(low);
  const Byte16 highBytes = reinterpret_cast<Byte16>(high);
  p = __builtin_shufflevector(lowBytes, lowBytes, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  q = __builtin_shufflevector(highBytes, highBytes, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// first holds width + 1 entries (the last repeated), so an odd width pairs its last pixel with a
// copy of itself.
template <int Taps>
__attribute__((always_inline)) inline void AcrossFixed(const float* in, const int* first, const Float8* weights,
                                                       int taps, int width, std::uint8_t* out) {
  const int n = Taps ? Taps : taps;
  int t = 0;
  // Four bytes a pixel; the fourth is overwritten by the next pixel.
  for (; t + 2 < width; t += 2, weights += n) {
    Byte16 p, q;
    PairLevels<Taps>(in, first + t, weights, n, p, q);
    std::memcpy(out + 3 * t, &p, 4);
    std::memcpy(out + 3 * t + 3, &q, 4);
  }
  // The row's last one or two pixels store three bytes each.
  Byte16 p, q;
  PairLevels<Taps>(in, first + t, weights, n, p, q);
  std::memcpy(out + 3 * t, &p, 3);
  if (t + 1 < width) std::memcpy(out + 3 * t + 3, &q, 3);
}

__attribute__((always_inline)) inline void AcrossAny(const float* in, const int* first, const Float8* weights,
                                                     int taps, int width, std::uint8_t* out) {
  switch (taps) {
    case 1: return AcrossFixed<1>(in, first, weights, taps, width, out);
    case 2: return AcrossFixed<2>(in, first, weights, taps, width, out);
    case 3: return AcrossFixed<3>(in, first, weights, taps, width, out);
    case 4: return AcrossFixed<4>(in, first, weights, taps, width, out);
    case 5: return AcrossFixed<5>(in, first, weights, taps, width, out);
    default: return AcrossFixed<0>(in, first, weights, taps, width, out);
  }
}

// The row loops are the resampler's whole cost. They are built twice, for baseline x86-64 (SSE2)
// and for AVX2, and the AVX2 build runs where the processor has it. Both give the same bytes:
// this file is compiled without floating-point contraction (see src/CMakeLists.txt), so no build
// fuses a multiply and an add into one differently rounded step, and every sum is taken in the
// same order whatever the vector width.
struct Loops {
  void (*down)(const std::uint8_t* const*, const float*, int, float*, std::size_t);
  void (*across)(const float*, const int*, const Float8*, int, int, std::uint8_t*);
};

void DownBaseline(const std::uint8_t* const* rows, const float* weights, int taps, float* out, std::size_t count) {
  DownAny(rows, weights, taps, out, count);
}
void AcrossBaseline(const float* in, const int* first, const Float8* weights, int taps, int width,
                    std::uint8_t* out) {
  AcrossAny(in, first, weights, taps, width, out);
}
constexpr Loops kBaselineLoops{DownBaseline, AcrossBaseline};

#if defined(__x86_64__)
#define QUILLMERE_HAVE_AVX2_LOOPS 1
__attribute__((target("avx2,fma"))) void DownAvx2(const std::uint8_t* const* rows, const float* weights, int taps,
                                                  float* out, std::size_t count) {
  DownAny(rows, weights, taps, out, count);
}
__attribute__((target("avx2,fma"))) void AcrossAvx2(const float* in, const int* first, const Float8* weights, int taps,
                                                    int width, std::uint8_t* out) {
  AcrossAny(in, first, weights, taps, width, out);
}
constexpr Loops kAvx2Loops{DownAvx2, AcrossAvx2};
#else
#define QUILLMERE_HAVE_AVX2_LOOPS 0
#endif

bool ProcessorRuns(RowLoops loops) {
  switch (loops) {
    case RowLoops::kBaseline:
      return true;
    case RowLoops::kAvx2:
#if QUILLMERE_HAVE_AVX2_LOOPS
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
  }
  return false;
}

const Loops* LoopsFor(RowLoops loops) {
#if QUILLMERE_HAVE_AVX2_LOOPS
  if (loops == RowLoops::kAvx2) return &kAvx2Loops;
#endif
  (void)loops;
  return &kBaselineLoops;
}

// Chosen once, before any Stretcher exists; changed only by UseRowLoops.
std::atomic<const Loops*>& ActiveLoops() {
  static std::atomic<const Loops*> active{LoopsFor(BestRowLoops())};
  return active;
}
std::atomic<RowLoops>& ActiveChoice() {
  static std::atomic<RowLoops> choice{BestRowLoops()};
  return choice;
}

// The weights of one target index, before padding to a common count.
struct IndexTaps {
  int first = 0;
  std::vector<float> weights;
};

IndexTaps TapsFor(int t, int source, int target) {
  IndexTaps taps;
  if (target < source) {
    // In units of 1/target of a source pixel, target pixel t covers [t*source, (t+1)*source)
    // and source pixel i covers [i*target, (i+1)*target); overlaps are exact integers.
    const std::int64_t begin = static_cast<std::int64_t>(t) * source;
    const std::int64_t end = begin + source;
    const int first = static_cast<int>(begin / target);
    const int last = static_cast<int>((end - 1) / target);
    for (int i = first; i <= last; ++i) {
      const std::int64_t overlap = std::min<std::int64_t>(end, (i + 1) * std::int64_t{target}) -
                                   std::max<std::int64_t>(begin, i * std::int64_t{target});
      taps.weights.push_back(static_cast<float>(static_cast<double>(overlap) / source));
    }
    taps.first = first;
  } else if (target == source) {
    taps.first = t;
    taps.weights = {1.0f};
  } else {
    // Centre of target pixel t, in source pixel coordinates.
    const double centre = std::clamp((t + 0.5) * source / target - 0.5, 0.0, source - 1.0);
    const int left = static_cast<int>(centre);
    const double fraction = centre - left;
    taps.first = left;
    if (left + 1 < source && fraction > 0)
      taps.weights = {static_cast<float>(1.0 - fraction), static_cast<float>(fraction)};
    else
      taps.weights = {1.0f};
  }
  return taps;
}

}  // namespace

RowLoops BestRowLoops() { return ProcessorRuns(RowLoops::kAvx2) ? RowLoops::kAvx2 : RowLoops::kBaseline; }

RowLoops ActiveRowLoops() { return ActiveChoice().load(std::memory_order_relaxed); }

bool UseRowLoops(RowLoops loops) {
  if (!ProcessorRuns(loops)) return false;
  ActiveLoops().store(LoopsFor(loops), std::memory_order_relaxed);
  ActiveChoice().store(loops, std::memory_order_relaxed);
  return true;
}

Stretcher::Taps Stretcher::MakeTaps(int source, int target) {
  std::vector<IndexTaps> all(target);
  Taps taps;
  for (int t = 0; t < target; ++t) {
    all[t] = TapsFor(t, source, target);
    taps.count = std::max(taps.count, static_cast<int>(all[t].weights.size()));
  }
  taps.first.resize(target);
  taps.weights.assign(static_cast<std::size_t>(target) * taps.count, 0.0f);
  for (int t = 0; t < target; ++t) {
    // Padding taps carry weight 0; keep them inside the source so every index reads real rows.
    taps.first[t] = std::min(all[t].first, std::max(source - taps.count, 0));
    const int shift = all[t].first - taps.first[t];
    for (std::size_t k = 0; k < all[t].weights.size(); ++k)
      taps.weights[static_cast<std::size_t>(t) * taps.count + shift + k] = all[t].weights[k];
  }
  return taps;
}

Stretcher::Stretcher(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      targetWidth_(targetWidth),
      targetHeight_(targetHeight) {
  if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1)
    throw std::invalid_argument("Stretcher: picture sides must be at least 1");
  horizontal_ = MakeTaps(sourceWidth, targetWidth);
  vertical_ = MakeTaps(sourceHeight, targetHeight);
  acrossFirst_ = horizontal_.first;
  acrossFirst_.push_back(horizontal_.first.back());
  // Pairs of target pixels: per tap, four lanes of the first's weight and four of the second's.
  for (int t = 0; t < targetWidth; t += 2) {
    const int u = t + 1 < targetWidth ? t + 1 : t;
    for (int k = 0; k < horizontal_.count; ++k) {
      const float a = horizontal_.weights[static_cast<std::size_t>(t) * horizontal_.count + k];
      const float b = horizontal_.weights[static_cast<std::size_t>(u) * horizontal_.count + k];
      acrossWeights_.push_back(Float8{a, a, a, a, b, b, b, b});
    }
  }
  ringRows_ = std::min(vertical_.count, sourceHeight);
  downRows_.resize(vertical_.count);
  downWeights_.resize(vertical_.count);
  ring_.resize(static_cast<std::size_t>(ringRows_) * sourceWidth * 3);
  // Room for the widest tap reach past the last pixel, plus the spare lane of a pixel's load.
  column_.resize((static_cast<std::size_t>(sourceWidth) + horizontal_.count + 1) * 3, 0.0f);
}

void Stretcher::AddSourceRow(const std::uint8_t* row) {
  if (rowsAdded_ >= sourceHeight_) throw std::logic_error("Stretcher: more source rows than the picture has");
  // The slot this row takes must no longer be needed by the next target row.
  if (nextTarget_ < targetHeight_ && rowsAdded_ - vertical_.first[nextTarget_] >= ringRows_)
    throw std::logic_error("Stretcher: take the ready target rows before adding more source rows");
  std::memcpy(RingRow(rowsAdded_), row, static_cast<std::size_t>(sourceWidth_) * 3);
  ++rowsAdded_;
}

bool Stretcher::NextTargetRow(std::uint8_t* row) {
  if (nextTarget_ >= targetHeight_) return false;
  const int first = vertical_.first[nextTarget_];
  const int count = vertical_.count;
  if (first + count > rowsAdded_) return false;

  // Down: the weighted sum of the source rows this target row covers (zero-weight padding rows
  // left out); then across.
  const float* weight = vertical_.weights.data() + static_cast<std::size_t>(nextTarget_) * count;
  int used = 0;
  for (int k = 0; k < count; ++k) {
    if (weight[k] == 0.0f) continue;
    downRows_[used] = RingRow(first + k);
    downWeights_[used++] = weight[k];
  }
  const Loops& loops = *ActiveLoops().load(std::memory_order_relaxed);
  loops.down(downRows_.data(), downWeights_.data(), used, column_.data(), static_cast<std::size_t>(sourceWidth_) * 3);
  loops.across(column_.data(), acrossFirst_.data(), acrossWeights_.data(), horizontal_.count, targetWidth_, row);
  ++nextTarget_;
  return true;
}

std::uint8_t* Stretcher::RingRow(int sourceRow) {
  return ring_.data() + static_cast<std::size_t>(sourceRow % ringRows_) * sourceWidth_ * 3;
}

void HalftoneStretch(const Raster& source, Raster& target) {
  if (source.width < 1 || source.height < 1 || target.width < 1 || target.height < 1) return;
  Stretcher stretcher(source.width, source.height, target.width, target.height);
  int y = 0;
  for (int s = 0; s < source.height; ++s) {
    stretcher.AddSourceRow(source.Row(s));
    while (y < target.height && stretcher.NextTargetRow(target.Row(y))) ++y;
  }
}

}  // namespace quillmere
