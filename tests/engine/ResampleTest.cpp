#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "imaging/copy/Operations.h"
#include "imaging/copy/SizePlan.h"
#include "imaging/pixels/Resample.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFlagsFailures) {
  struct Case {
    int a, b, c, expected;
  };
  constexpr Case kCases[] = {
      {600, 1001, 1500, 400},  // 400.4
      {5, 3, 2, 8},            // 7.5 rounds up
      {-5, 3, 2, -8},          // -7.5 rounds away from zero
      {5, -3, 2, -8},
      {5, 3, -2, -8},
      {-5, -3, 2, 8},
      {7, 1, 3, 2},  // 2.33
      {8, 1, 3, 3},  // 2.67
      {600, 3000, 4000, 450},
      {0, 5, 7, 0},
      {1, 1, 0, -1},                      // division by zero
      {INT_MAX, 2, 1, -1},                // does not fit
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},  // the 64-bit product keeps it exact
      {65536, 65536, 2, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b) + " / " + std::to_string(c.c));
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected);
  }
}

TEST(FitToBox, Rules) {
  struct Case {
    int width, height, n;
    SizeRule rule;
    int expectedWidth, expectedHeight;
  };
  constexpr Case kCases[] = {
      {4000, 3000, 600, kLargest, 600, 450},
      {4000, 3000, 600, kWidth, 600, 450},
      {4000, 3000, 600, kHeight, 800, 600},
      {3000, 4000, 600, kLargest, 450, 600},
      {400, 300, 600, kLargest, 400, 300},  // both sides below n: never enlarged
      {400, 300, 600, kWidth, 400, 300},
      {400, 300, 600, kHeight, 400, 300},
      {600, 300, 600, kLargest, 600, 300},  // W is not below n
      {500, 800, 600, kWidth, 600, 960},    // only "both below" is protected
      {500, 700, 600, kLargest, 429, 600},
      {500, 550, 600, kLargest, 500, 550},
      {600, 600, 600, kLargest, 600, 600},  // square: H >= W branch
      {1000, 1, 400, kLargest, 400, 1},     // a side that rounds to 0 keeps one pixel
      {1, 1000, 400, kLargest, 1, 400},
      {3000, 1, 32, kHeight, 96000, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " n=" + std::to_string(c.n) +
                 " rule " + std::to_string(c.rule));
    const TargetBox box = FitToBox(c.width, c.height, c.n, c.rule);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, c.expectedWidth);
    EXPECT_EQ(box.bottom, c.expectedHeight);
  }
}

TEST(Prescale, SizeComparesStrictlyPercentInclusively) {
  struct Case {
    int width, height, n;
    DctScale expected;
  };
  constexpr Case kSize[] = {
      {4000, 3000, 600, 2},   // f = 6
      {4000, 3000, 500, 2},   // f = 8 is not above 8
      {4000, 3000, 400, 3},   // f = 10
      {4000, 3000, 1000, 1},  // f = 4 is not above 4
      {4000, 3000, 1333, 1},  // f = 3
      {4000, 3000, 2000, 0},  // f = 2
      {1000, 4000, 600, 2},   // taken over both sides: f = 6
  };
  for (const Case& c : kSize) {
    SCOPED_TRACE("size n=" + std::to_string(c.n));
    EXPECT_EQ(PrescaleForSize(c.width, c.height, c.n), c.expected);
  }
  EXPECT_EQ(PercentTargetSide(4000, 3000, 25), 1000);
  EXPECT_EQ(PercentTargetSide(4000, 3000, 12), 480);
  EXPECT_EQ(PercentTargetSide(40, 30, 1), 1);  // rounds to 0: one pixel instead of a division by zero
  constexpr Case kPercent[] = {
      {4000, 3000, 1000, 2},  // f = 4
      {4000, 3000, 480, 3},   // f = 8
      {4000, 3000, 2000, 1},  // f = 2
      {4000, 3000, 4000, 0},
      {40, 30, 1, 3},
  };
  for (const Case& c : kPercent) {
    SCOPED_TRACE("percent n=" + std::to_string(c.n));
    EXPECT_EQ(PrescaleForPercent(c.width, c.height, c.n), c.expected);
  }
}

// Fills the target with a value no output can have here, so unwritten pixels show.
Raster Stretch(const Raster& source, int width, int height) {
  Raster target(width, height);
  std::fill(target.pixels.begin(), target.pixels.end(), std::uint8_t{7});
  HalftoneStretch(source, target);
  return target;
}

TEST(HalftoneStretch, FlatStaysFlatAndEveryPixelIsWritten) {
  const Raster flat = test::FlatPicture(37, 23, 200, 100, 50);
  const std::pair<int, int> kSizes[] = {{37, 23}, {10, 7}, {1, 1}, {36, 22}, {100, 61}, {37, 80}, {5, 23}, {400, 3}};
  for (auto [width, height] : kSizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Raster target = Stretch(flat, width, height);
    for (std::size_t i = 0; i < target.pixels.size(); i += 3) {
      ASSERT_EQ(target.pixels[i], 200) << "pixel " << i / 3;
      ASSERT_EQ(target.pixels[i + 1], 100) << "pixel " << i / 3;
      ASSERT_EQ(target.pixels[i + 2], 50) << "pixel " << i / 3;
    }
  }
}

TEST(HalftoneStretch, ExactShrinksAreBlockMeans) {
  // Blocks of 2x2 and 3x3 whose means are whole numbers.
  for (int factor : {2, 3}) {
    SCOPED_TRACE("factor " + std::to_string(factor));
    const int blocksX = 5, blocksY = 4;
    Raster source(blocksX * factor, blocksY * factor);
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x)
        for (int c = 0; c < 3; ++c) {
          // Within a block the values are base + offset, the offsets summing to 0.
          const int base = 30 * (x / factor) + 15 * (y / factor) + 8 * c;
          const int offset = static_cast<int>(((x % factor) - (factor - 1) / 2.0) * 6 + ((y % factor) - (factor - 1) / 2.0) * 4);
          source.Row(y)[3 * x + c] = static_cast<std::uint8_t>(base + offset + 10);
        }
    const Raster target = Stretch(source, blocksX, blocksY);
    for (int y = 0; y < blocksY; ++y)
      for (int x = 0; x < blocksX; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(target.Row(y)[3 * x + c], 30 * x + 15 * y + 8 * c + 10);
  }
}

TEST(HalftoneStretch, FractionalShrinkWeighsCoveredAreas) {
  // Three source pixels onto two: each target pixel covers one and a half source pixels.
  Raster source(3, 1);
  const std::uint8_t values[] = {0, 90, 180};
  for (int x = 0; x < 3; ++x) std::fill_n(source.Row(0) + 3 * x, 3, values[x]);
  const Raster target = Stretch(source, 2, 1);
  EXPECT_EQ(target.Row(0)[0], 30);   // (0 + 90/2) / 1.5
  EXPECT_EQ(target.Row(0)[3], 150);  // (90/2 + 180) / 1.5
}

TEST(HalftoneStretch, EnlargementInterpolatesBetweenCentres) {
  Raster source(2, 1);
  std::fill_n(source.Row(0), 3, std::uint8_t{0});
  std::fill_n(source.Row(0) + 3, 3, std::uint8_t{200});
  const Raster target = Stretch(source, 4, 1);
  // Target centres fall at -0.25 (clamped), 0.25, 0.75 and 1.25 (clamped) source pixels.
  const int expected[] = {0, 50, 150, 200};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(target.Row(0)[3 * x], expected[x]) << "x " << x;
}

// Gradients under pseudo-random noise, from integers only, so the source is the same bytes with
// every compiler and library; noise puts many sums close to a rounding boundary.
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
        picture.Row(y)[3 * x + c] = static_cast<std::uint8_t>(smooth * 3 / 4 + static_cast<int>(state % 64));
      }
  return picture;
}

// Restores the processor's best row loops when a test has chosen others.
struct RowLoopsScope {
  ~RowLoopsScope() { UseRowLoops(BestRowLoops()); }
};

// The resampler's bytes are pinned: every build of the row loops this processor runs, built with
// gcc or clang, must give exactly these rasters. A change here means copies differ between
// machines or compilers (or that the filter changed on purpose, when the sums are updated).
TEST(HalftoneStretch, SameBytesOnEveryRowLoopBuild) {
  struct Case {
    int width, height;
    std::uint64_t checksum;
  };
  constexpr Case kCases[] = {
      {48, 30, 16787764200562198480ull},
      {31, 20, 585247304624771183ull},
      {10, 7, 14537801646376131097ull},
      {1, 1, 10701539085673201085ull},
      {13, 61, 7826123098797598180ull},  // across only
      {97, 5, 1499016064803776480ull},  // down only
      {7, 3, 14293060295027526239ull},  // many taps each way
      {3, 2, 17592773627785571159ull},
      {200, 130, 5207245418702943254ull},  // enlarged
      {98, 62, 16176523210186403446ull},
      {300, 61, 16867806595495867948ull},
      {150, 20, 9635943283867533617ull},  // wider, lower
      {40, 100, 888214162901440787ull},  // narrower, taller
      {96, 60, 8293693631474717685ull},
  };
  const Raster source = NoisyPattern(97, 61);
  RowLoopsScope restore;
  int builds = 0;
  for (RowLoops loops : {RowLoops::kBaseline, RowLoops::kAvx2}) {
    if (!UseRowLoops(loops)) continue;
    ++builds;
    for (const Case& c : kCases) {
      SCOPED_TRACE("row loops " + std::to_string(static_cast<int>(loops)) + ", 97x61 to " + std::to_string(c.width) +
                   "x" + std::to_string(c.height));
      EXPECT_EQ(test::Fnv1a(Stretch(source, c.width, c.height).pixels), c.checksum);
    }
  }
  // Every processor runs the baseline loops; one with AVX2 runs both.
  EXPECT_EQ(builds, BestRowLoops() == RowLoops::kAvx2 ? 2 : 1);
}

TEST(Stretcher, RefusesRowsThatWouldOverwriteNeededOnes) {
  Stretcher stretcher(4, 4, 2, 2);
  const std::uint8_t row[12] = {};
  stretcher.AddSourceRow(row);
  stretcher.AddSourceRow(row);
  // Target row 0 is ready but not taken; a third row would overwrite what it needs.
  EXPECT_THROW(stretcher.AddSourceRow(row), std::logic_error);
}

}  // namespace
}  // namespace quillmere
