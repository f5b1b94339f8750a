#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/pixels/CleanResample.h"
#include "imaging/pixels/Resample.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

// Gradients under pseudo-random noise, from integers only, so the source is the same bytes with
// every compiler and library; noise puts many sums close to a rounding boundary and makes the
// kernel's negative lobes overshoot.
Raster NoisyPattern(int width, int height) {
  Raster picture(width, height);
  std::uint32_t state = 2463534242u;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int smooth = (c == 0 ? 255 * x / width : c == 1 ? 255 * y / height : 128);
        // Every few pixels a full black or white one, so that sums overshoot the level range.
        const int value = state % 17 == 0 ? (state & 64 ? 255 : 0) : smooth * 3 / 4 + static_cast<int>(state % 64);
        picture.Row(y)[3 * x + c] = static_cast<std::uint8_t>(value);
      }
  return picture;
}

// Fills the target with a value no output can have here, so unwritten pixels show.
Raster Clean(const Raster& source, int width, int height, bool linear) {
  Raster target(width, height);
  std::fill(target.pixels.begin(), target.pixels.end(), std::uint8_t{7});
  CleanStretch(source, target, linear);
  return target;
}

// ---- The filter written out directly, in double precision ----

double Lanczos4(double x) {
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  return std::fabs(x) < 4 ? sinc(x) * sinc(x / 4) : 0.0;
}

// For each target index, every source index's weight (most of them 0): the kernel widened by
// the ratio and 5% more when shrinking, centred on the target pixel, cut at the picture's edges
// and scaled to sum to one.
std::vector<std::vector<double>> Weights(int source, int target) {
  const double ratio = static_cast<double>(source) / target, stretch = ratio > 1 ? ratio * 1.05 : 1.0;
  std::vector<std::vector<double>> weights(target, std::vector<double>(source));
  for (int t = 0; t < target; ++t) {
    double sum = 0;
    for (int i = 0; i < source; ++i) sum += weights[t][i] = Lanczos4((i + 0.5 - (t + 0.5) * ratio) / stretch);
    for (double& w : weights[t]) w /= sum;
  }
  return weights;
}

double ToLinear(int level) {
  const double c = level / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double ToLevel(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return 255 * (linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// The exact result, before rounding to levels.
std::vector<double> Reference(const Raster& source, int width, int height, bool linear) {
  const auto across = Weights(source.width, width), down = Weights(source.height, height);
  std::vector<double> acrossRows(static_cast<std::size_t>(source.height) * width * 3);
  for (int y = 0; y < source.height; ++y)
    for (int t = 0; t < width; ++t)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int i = 0; i < source.width; ++i) {
          const int level = source.Row(y)[3 * i + c];
          sum += across[t][i] * (linear ? ToLinear(level) : level);
        }
        acrossRows[(static_cast<std::size_t>(y) * width + t) * 3 + c] = sum;
      }
  std::vector<double> result(static_cast<std::size_t>(width) * height * 3);
  for (int u = 0; u < height; ++u)
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
      double sum = 0;
      for (int y = 0; y < source.height; ++y) sum += down[u][y] * acrossRows[static_cast<std::size_t>(y) * width * 3 + i];
      result[static_cast<std::size_t>(u) * width * 3 + i] = linear ? ToLevel(sum) : std::clamp(sum, 0.0, 255.0);
    }
  return result;
}

struct SizeCase {
  int width, height;
};
constexpr SizeCase kSizes[] = {
    {48, 30},   // about half
    {31, 20},   // a third, not a whole ratio
    {10, 7},    // steep: many taps each way
    {1, 1},     // every source pixel in one
    {3, 2},
    {13, 61},   // across only
    {97, 5},    // down only
    {97, 61},   // the same size: copied
    {200, 130}, // enlarged
    {98, 62},   // enlarged by one pixel
    {150, 20},  // wider, lower
    {40, 100},  // narrower, taller
};

// Restores the processor's best row loops when a test has chosen others.
struct RowLoopsScope {
  ~RowLoopsScope() { UseRowLoops(BestRowLoops()); }
};

// The fixed-point filter keeps within one level of the exact result everywhere, and rounds to
// the exact result's nearest level except where that lies within a hair of a half: 0.05 of a
// level (the weights' rounding, over up to some 80 taps), or 0.4 in linear light (near black a
// level is five steps of 14-bit light, and the input table, the row between the passes and the
// result each round by half a step, the first two magnified by the kernel's negative lobes).
// Both builds of the row loops.
TEST(CleanResampler, FollowsItsKernelEvaluatedDirectly) {
  const Raster source = NoisyPattern(97, 61);
  RowLoopsScope restore;
  for (RowLoops loops : {RowLoops::kBaseline, RowLoops::kAvx2}) {
   if (!UseRowLoops(loops)) continue;
   for (bool linear : {false, true}) {
    for (const SizeCase& c : kSizes) {
      SCOPED_TRACE(std::string(linear ? "linear light" : "levels") + ", row loops " +
                   std::to_string(static_cast<int>(loops)) + ", 97x61 to " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      const Raster target = Clean(source, c.width, c.height, linear);
      const std::vector<double> exact = Reference(source, c.width, c.height, linear);
      std::size_t rounded = 0, nearHalf = 0;
      for (std::size_t i = 0; i < exact.size(); ++i) {
        ASSERT_LE(std::fabs(target.pixels[i] - exact[i]), 1.0) << "value " << i << ", exact " << exact[i];
        if (target.pixels[i] == std::floor(exact[i] + 0.5)) ++rounded;
        else if (std::fabs(exact[i] - std::floor(exact[i]) - 0.5) < (linear ? 0.4 : 0.05)) ++nearHalf;
      }
      EXPECT_EQ(rounded + nearHalf, exact.size());
    }
   }
  }
}

TEST(CleanResampler, SameSizeIsACopy) {
  const Raster source = NoisyPattern(97, 61);
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear light" : "levels");
    EXPECT_EQ(Clean(source, 97, 61, linear).pixels, source.pixels);
  }
}

TEST(CleanResampler, FlatStaysFlatAndEveryPixelIsWritten) {
  const SizeCase kFlatSizes[] = {{37, 23}, {10, 7}, {1, 1}, {36, 22}, {100, 61}, {37, 80}, {5, 23}, {400, 3}};
  for (bool linear : {false, true}) {
    // Levels 0 to 255 across the channels and pictures, each one's round trip to light included.
    for (int level = 0; level < 256; level += 5) {
      const std::uint8_t r = static_cast<std::uint8_t>(level), g = static_cast<std::uint8_t>(255 - level),
                         b = static_cast<std::uint8_t>((level * 7 + 3) % 256);
      const Raster flat = test::FlatPicture(37, 23, r, g, b);
      for (const SizeCase& c : kFlatSizes) {
        SCOPED_TRACE(std::string(linear ? "linear light" : "levels") + " level " + std::to_string(level) + ", to " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        const Raster target = Clean(flat, c.width, c.height, linear);
        for (std::size_t i = 0; i < target.pixels.size(); i += 3) {
          ASSERT_EQ(target.pixels[i], r) << "pixel " << i / 3;
          ASSERT_EQ(target.pixels[i + 1], g) << "pixel " << i / 3;
          ASSERT_EQ(target.pixels[i + 2], b) << "pixel " << i / 3;
        }
      }
    }
  }
}

// The resampler's bytes are pinned: every build of the row loops this processor runs, built with
// gcc or clang, must give exactly these rasters. A change here means copies differ between
// machines or compilers (or that the filter changed on purpose, when the sums are updated).
TEST(CleanResampler, SameBytesOnEveryRowLoopBuild) {
  struct Case {
    int width, height;
    bool linear;
    std::uint64_t checksum;
  };
  constexpr Case kCases[] = {
      {48, 30, false, 1238025136151500886ull},
      {31, 20, false, 8272202115250663834ull},
      {10, 7, false, 17942010251753037433ull},  // many taps each way
      {1, 1, false, 12528835052298129686ull},
      {3, 2, false, 5711182080306078767ull},
      {13, 61, false, 5262237377745781313ull},  // across only
      {97, 5, false, 2493439305183065158ull},   // down only
      {200, 130, false, 12376699416332620080ull},  // enlarged
      {98, 62, false, 4148077717968716900ull},
      {150, 20, false, 1680076462048347249ull},  // wider, lower
      {40, 100, false, 6600574121498927933ull},  // narrower, taller
      {48, 30, true, 13803972229829401032ull},
      {200, 130, true, 2702858526890538101ull},
      {10, 7, true, 14164800824391909584ull},
  };
  const Raster source = NoisyPattern(97, 61);
  RowLoopsScope restore;
  int builds = 0;
  for (RowLoops loops : {RowLoops::kBaseline, RowLoops::kAvx2}) {
    if (!UseRowLoops(loops)) continue;
    ++builds;
    for (const Case& c : kCases) {
      SCOPED_TRACE("row loops " + std::to_string(static_cast<int>(loops)) + ", 97x61 to " + std::to_string(c.width) +
                   "x" + std::to_string(c.height) + (c.linear ? " in linear light" : ""));
      EXPECT_EQ(test::Fnv1a(Clean(source, c.width, c.height, c.linear).pixels), c.checksum);
    }
  }
  // Every processor runs the baseline loops; one with AVX2 runs both.
  EXPECT_EQ(builds, BestRowLoops() == RowLoops::kAvx2 ? 2 : 1);
}

TEST(CleanResampler, RefusesBadSizesAndRowsOutOfTurn) {
  EXPECT_THROW(CleanResampler(0, 4, 2, 2, false), std::invalid_argument);
  EXPECT_THROW(CleanResampler(4, 4, 2, -1, true), std::invalid_argument);

  const std::uint8_t row[3 * 40] = {};
  CleanResampler resampler(40, 40, 20, 20, false);
  std::uint8_t out[3 * 20];
  // Without taking the ready rows, the ring (the rows one target row spans) fills up and a
  // further row would overwrite row 0, which target row 0 needs.
  int added = 0;
  EXPECT_THROW(
      {
        for (; added < 40; ++added) resampler.AddSourceRow(row);
      },
      std::logic_error);
  EXPECT_LT(added, 40);
  // Taking the rows as they become ready lets the rest in; then there are no more to take.
  CleanResampler taken(40, 40, 20, 20, false);
  int rows = 0;
  for (int y = 0; y < 40; ++y) {
    taken.AddSourceRow(row);
    while (taken.NextTargetRow(out)) ++rows;
  }
  EXPECT_EQ(rows, 20);
  EXPECT_FALSE(taken.NextTargetRow(out));
  EXPECT_THROW(taken.AddSourceRow(row), std::logic_error);
}

TEST(CleanPrescale, DecodesAtLeastThreeTimesTheTarget) {
  struct Case {
    int width, height, targetWidth, targetHeight;
    DctScale expected;
  };
  constexpr Case kCases[] = {
      {4000, 3000, 2000, 1500, 0},  // Half: from full size
      {4000, 3000, 1000, 750, 0},   // Quarter: 2000 x 1500 would be only twice
      {4000, 3000, 500, 375, 1},    // Eighth: from 1/2, four times
      {4000, 3000, 1200, 900, 0},
      {4000, 3000, 600, 450, 1},
      {4000, 3000, 666, 500, 1},    // 2000 x 1500 is three times, just
      {4000, 3000, 667, 500, 0},
      {4001, 3001, 667, 500, 1},    // decoded sides are rounded up: 2001 x 1501
      {4000, 3000, 333, 250, 2},
      {4000, 3000, 100, 75, 3},     // 1/8 at most
      {3000, 4000, 450, 600, 1},    // upright as lying
      {6000, 100, 200, 10, 1},      // both sides must stay three times: 25 < 30 at 1/4
      {6000, 100, 200, 8, 2},       // 25 >= 24; 13 < 24 at 1/8
      {100, 100, 200, 200, 0},      // enlarging
      {1, 1, 1, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.targetWidth) +
                 "x" + std::to_string(c.targetHeight));
    EXPECT_EQ(CleanPrescale(c.width, c.height, c.targetWidth, c.targetHeight), c.expected);
  }
}

}  // namespace
}  // namespace quillmere
