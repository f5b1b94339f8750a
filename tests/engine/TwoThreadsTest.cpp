// A large progressive picture read on two threads gives the rows one thread gives, at every
// scale; a stream two threads cannot read cleanly is read on one, with the same rows and warnings.
// A whole copy made with helper threads is the copy made without.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/decoding/JpegImage.h"
#include "imaging/copy/Operations.h"
#include "imaging/decoding/TwoThreadDecode.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

using test::FixtureOptions;
using test::Sampling;

// Just over the size from which two threads are used.
constexpr int kWidth = 2051, kHeight = 2003;

struct Decoded {
  std::vector<std::uint8_t> rows;
  int width = 0, height = 0;
  bool twoThreads = false;
  DecodeWarnings warnings;
};

Decoded Decode(const std::vector<std::uint8_t>& jpeg, DctScale scale, bool helperThread) {
  JpegImage image(0, 0, helperThread);
  image.LoadBytes(jpeg);
  image.StartDecode(scale);
  Decoded out;
  out.width = image.DecodedWidth();
  out.height = image.DecodedHeight();
  out.twoThreads = image.DecodedOnTwoThreads();
  out.rows.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  int y = 0;
  while (int got = image.ReadRows(out.rows.data() + static_cast<std::size_t>(y) * out.width * 3, 64)) y += got;
  EXPECT_EQ(y, out.height);
  image.FinishDecode();
  out.warnings = image.Warnings();
  return out;
}

std::vector<std::uint8_t> Fixture(const FixtureOptions& options) {
  static const Raster picture = test::TestPattern(kWidth, kHeight);
  return test::EncodeFixture(picture, options);
}

struct Case {
  const char* name;
  FixtureOptions options;
};

TEST(TwoThreadDecode, GivesTheRowsOfOneThreadAtEveryScale) {
  FixtureOptions withRestarts{3, Sampling::k420, true, 75, false};
  withRestarts.restartRows = 3;
  const Case cases[] = {
      {"progressive 4:2:0 with restart markers", withRestarts},
      {"progressive 4:2:2", {3, Sampling::k422, true, 90, false}},
      {"progressive 4:4:4 with camera data", {3, Sampling::k444, true, 60, true}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> jpeg = Fixture(c.options);
    for (DctScale scale = 0; scale <= 3; ++scale) {
      SCOPED_TRACE(std::string(c.name) + ", scale 1/" + std::to_string(1 << scale));
      const Decoded one = Decode(jpeg, scale, false), two = Decode(jpeg, scale, true);
      EXPECT_FALSE(one.twoThreads);
      EXPECT_TRUE(two.twoThreads);
      EXPECT_EQ(two.width, one.width);
      EXPECT_EQ(two.height, one.height);
      EXPECT_TRUE(two.rows == one.rows);
      EXPECT_EQ(two.warnings.count, 0);
    }
  }
}

// Damage is met on one thread, as ever: the same rows and the same warnings.
TEST(TwoThreadDecode, DamagedStreamsGiveTheSameRowsAndWarnings) {
  const std::vector<std::uint8_t> good = Fixture({3, Sampling::k420, true, 75, false});
  const auto middle = good.begin() + static_cast<long>(good.size() / 2);
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 9 / 10));
  std::vector<std::uint8_t> cutShort(good.begin(), middle);  // a scan that ends early
  cutShort.insert(cutShort.end(), middle + 4096, good.end());
  std::vector<std::uint8_t> garbled = good;  // wrong data but no marker: no warning may come of it
  std::fill(garbled.begin() + static_cast<long>(good.size() / 2), garbled.begin() + static_cast<long>(good.size() / 2 + 64), 0x5A);
  struct Damaged {
    const char* name;
    const std::vector<std::uint8_t>& jpeg;
    bool warns;
  };
  const Damaged cases[] = {{"truncated", truncated, true}, {"a scan cut short", cutShort, true}, {"garbled", garbled, false}};
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded one = Decode(c.jpeg, 2, false), two = Decode(c.jpeg, 2, true);
    EXPECT_EQ(one.warnings.count > 0, c.warns);
    EXPECT_TRUE(two.rows == one.rows);
    EXPECT_EQ(two.warnings.count, one.warnings.count);
    EXPECT_EQ(two.warnings.first, one.warnings.first);
    EXPECT_EQ(two.twoThreads, !c.warns);
  }
}

// Ending the decode before the last row is the same error either way.
TEST(TwoThreadDecode, FinishingEarlyIsTheSameError) {
  const std::vector<std::uint8_t> jpeg = Fixture({3, Sampling::k420, true, 75, false});
  std::string messages[2];
  for (bool helperThread : {false, true}) {
    JpegImage image(0, 0, helperThread);
    image.LoadBytes(jpeg);
    image.StartDecode(3);
    EXPECT_EQ(image.DecodedOnTwoThreads(), helperThread);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.DecodedWidth()) * 3 * 8);
    image.ReadRows(rows.data(), 8);
    messages[helperThread] = test::MessageOf([&] { image.FinishDecode(); });
  }
  EXPECT_NE(messages[0], "");
  EXPECT_EQ(messages[1], messages[0]);
}

// What is cut and what is refused.
TEST(TwoThreadDecode, SplitsOnlyCompleteProgressiveColourStreams) {
  const Raster small = test::TestPattern(64, 48);
  const std::vector<std::uint8_t> progressive = test::EncodeFixture(small, {3, Sampling::k420, true, 90, false});
  const std::optional<ScanSplit> split = SplitScans(progressive);
  ASSERT_TRUE(split);
  // Each half is a stream of its own: it starts as the original does and ends with its end marker.
  for (const std::vector<StreamPiece>* half : {&split->firstComponent, &split->otherComponents}) {
    ASSERT_FALSE(half->empty());
    EXPECT_EQ(half->front().offset, 0u);
    EXPECT_EQ(half->back().offset + half->back().size, progressive.size());
  }
  // Fill bytes before a marker are part of the stream.
  std::vector<std::uint8_t> filled = progressive;
  filled.insert(filled.end() - 2, {0xFF, 0xFF});
  EXPECT_TRUE(SplitScans(filled));

  FixtureOptions arithmetic{3, Sampling::k420, true, 90, false};
  arithmetic.arithmetic = true;
  const std::pair<const char*, std::vector<std::uint8_t>> refused[] = {
      {"baseline", test::EncodeFixture(small, {3, Sampling::k420, false, 90, false})},
      {"gray", test::EncodeFixture(small, {1, Sampling::k444, true, 90, false})},
      {"arithmetic", test::EncodeFixture(small, arithmetic)},
      {"no end marker", std::vector<std::uint8_t>(progressive.begin(), progressive.end() - 2)},
      {"cut in a segment", std::vector<std::uint8_t>(progressive.begin(), progressive.begin() + 30)},
      {"not a JPEG", {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'}},
  };
  for (const auto& [name, bytes] : refused) EXPECT_FALSE(SplitScans(bytes)) << name;
}

// The whole copy of a large progressive photo, with helper threads (decoding on two threads,
// encoding beside decoding) and without: the same file.
TEST(HelperThreads, CopiesAreTheSame) {
  test::TempDir dir;
  const std::string source = dir.Path() + "/large-progressive.jpg";
  test::WriteBytes(source, Fixture({3, Sampling::k420, true, 85, true}));
  for (DctScale scale : {0, 1}) {
    SCOPED_TRACE("scale 1/" + std::to_string(1 << scale));
    PhotoOptions one, two;
    two.helperThreads = true;
    ScaleCopy(source, dir.Path() + "/one.jpg", scale, 80, true, std::nullopt, one);
    ScaleCopy(source, dir.Path() + "/two.jpg", scale, 80, true, std::nullopt, two);
    EXPECT_TRUE(test::ReadBytes(dir.Path() + "/two.jpg") == test::ReadBytes(dir.Path() + "/one.jpg"));
  }
}

}  // namespace
}  // namespace quillmere
