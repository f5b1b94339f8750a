// The smallest JPEG coding (JpegCoding::kSmallest): streams every decoder reads, distortion near
// the standard coding's at each quality, fewer bytes for the same look, the same bytes whatever
// the bands and on every machine, and the head and errors of the standard coding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/common/Errors.h"
#include "imaging/encoding/JpegQuantiser.h"
#include "imaging/encoding/OutputFormats.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

// A picture with what photographs have: smooth shading, hard edges of objects in other colours,
// fine texture and sensor grain (a fixed pseudo-random sequence, the same on every run).
Raster PhotoLike(int width, int height) {
  Raster picture(width, height);
  std::uint32_t grain = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.Row(y);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      double r = 90 + 80 * u + 30 * std::sin(6.0 * v);
      double g = 110 + 60 * v + 20 * std::cos(5.0 * u + 2.0 * v);
      double b = 150 - 70 * u * v;
      const double dx = u - 0.35, dy = v - 0.55;
      if (dx * dx + dy * dy < 0.04) {  // a red disc with shading
        r = 200 - 300 * (dx * dx + dy * dy);
        g = 60;
        b = 50;
      }
      if (u > 0.6 && u < 0.85 && v > 0.15 && v < 0.5) {  // a textured block, as foliage or fabric
        const double texture = 35 * std::sin(x * 0.9 + 0.3 * y) * std::cos(y * 0.7);
        r = 70 + texture;
        g = 130 + texture;
        b = 60 + 0.5 * texture;
      }
      grain = grain * 1664525u + 1013904223u;
      const double noise = static_cast<double>(grain >> 24) / 255.0 * 8.0 - 4.0;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(r + noise, 0.0, 255.0));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0.0, 255.0));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(b + noise, 0.0, 255.0));
    }
  }
  return picture;
}

struct Encoding {
  JpegCoding coding = JpegCoding::kSmallest;
  int quality = 80;
  int band = 16;  // rows given at once
  CommentText comment{};
  MetadataBlobs metadata{};
};

std::vector<std::uint8_t> Encode(const Raster& picture, const Encoding& how) {
  EncodeRequest request;
  request.width = picture.width;
  request.height = picture.height;
  request.quality = how.quality;
  request.jpegCoding = how.coding;
  request.comment = how.comment;
  request.metadata = how.metadata;
  const auto encoder = MakeJpegEncoder({});
  encoder->Start(request);
  for (int y = 0; y < picture.height; y += how.band)
    encoder->WriteRows(picture.Row(y), std::min(how.band, picture.height - y));
  encoder->Finish();
  const auto bytes = encoder->EncodedBytes();
  return {bytes.begin(), bytes.end()};
}

Raster Decoded(const test::TempDir& dir, const std::vector<std::uint8_t>& jpeg) {
  test::WriteBytes(dir / "decoded.jpg", jpeg);
  return test::ReadJpeg(dir / "decoded.jpg").pixels;
}

double Psnr(const Raster& a, const Raster& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.pixels.size())));
}

TEST(SmallestJpegTest, DctOfEachBasisPatternIsItsOneCoefficient) {
  // Orthonormal basis function (u, v) times 50 is coefficient v * 8 + u of 50 and nothing else
  // (for (0, 0), a flat block of 50 / 8, as JPEG's DC of a flat block is 8 times its level).
  constexpr int kPatterns[][2] = {{0, 0}, {1, 0}, {0, 1}, {3, 5}, {7, 7}};
  for (const auto& [u, v] : kPatterns) {
    SCOPED_TRACE(std::to_string(u) + "," + std::to_string(v));
    float samples[64], coefficients[64];
    const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        samples[y * 8 + x] = static_cast<float>(50 * cu * cv * std::cos((2 * x + 1) * u * M_PI / 16) *
                                                std::cos((2 * y + 1) * v * M_PI / 16));
    ForwardDct(samples, coefficients);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(coefficients[i], i == v * 8 + u ? 50.0 : 0.0, 1e-3) << i;
  }
}

TEST(SmallestJpegTest, TrellisRoundsWithoutRateAndDropsWithMuch) {
  // Without a price on bits each value is rounded; at a high price every AC value is dropped and
  // the DC, which the trellis leaves alone, is still rounded.
  const QuantTable table = SmallestCodingTable(80);
  std::array<std::uint8_t, 256> lengths{};
  lengths.fill(8);
  const AcRate rate = RateFromCodeLengths(lengths);
  float coefficients[64];
  for (int i = 0; i < 64; ++i) coefficients[i] = static_cast<float>((i % 7 - 3) * (40 - i / 2)) + 0.3f;
  std::int16_t rounded[64], dropped[64];
  BlockQuantiser(table, 0.0f, rate).Quantise(coefficients, rounded);
  BlockQuantiser(table, 1e6f, rate).Quantise(coefficients, dropped);
  int nonzero = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(rounded[i], std::lround(coefficients[i] / table[i])) << i;
    EXPECT_EQ(dropped[i], i == 0 ? rounded[0] : 0) << i;
    nonzero += rounded[i] != 0;
  }
  EXPECT_GT(nonzero, 20);
}

TEST(SmallestJpegTest, ReadByLibjpegAndImageMagick) {
  struct Case {
    int width, height, quality;
  };
  // Odd sizes leave partial blocks and MCUs on both edges; 1 x 1 is all edge.
  constexpr Case kCases[] = {{1, 1, 80}, {7, 5, 50}, {17, 33, 80}, {161, 97, 95}, {64, 48, 20}};
  test::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality));
    const Raster picture = PhotoLike(c.width, c.height);
    test::WriteBytes(dir / "copy.jpg", Encode(picture, {.quality = c.quality}));
    const test::JpegInfo info = test::ReadJpeg(dir / "copy.jpg");
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.components, 3);
    EXPECT_TRUE(info.progressive);
    EXPECT_EQ(info.h0, 2);
    EXPECT_EQ(info.v0, 2);
    ASSERT_EQ(test::Run(std::string(CONVERT) + " " + dir / "copy.jpg" + " " + dir / "magick.ppm"), 0);
    const Raster magick = test::ReadPpm(dir / "magick.ppm");
    ASSERT_EQ(magick.width, c.width);
    ASSERT_EQ(magick.height, c.height);
    // Both decoders see the same picture (their upsampling and IDCT differ in rounding only).
    EXPECT_GT(Psnr(magick, info.pixels), 40.0);
  }
}

TEST(SmallestJpegTest, DistortionNearTheStandardCodingsAtEachQuality) {
  // The pattern's grain bounds how close any coding comes; a quantiser that drops or misplaces
  // coefficients, or tables not scaled by quality, fall far below these.
  struct Case {
    int quality;
    double leastPsnr;
  };
  constexpr Case kCases[] = {{30, 30.0}, {50, 31.0}, {80, 33.0}, {95, 35.0}};
  const Raster picture = PhotoLike(256, 192);
  test::TempDir dir;
  double previous = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality));
    const auto standard = Encode(picture, {.coding = JpegCoding::kStandard, .quality = c.quality});
    const auto smallest = Encode(picture, {.quality = c.quality});
    const double standardPsnr = Psnr(picture, Decoded(dir, standard));
    const double smallestPsnr = Psnr(picture, Decoded(dir, smallest));
    EXPECT_GT(smallestPsnr, c.leastPsnr);
    EXPECT_GT(smallestPsnr, standardPsnr - 1.0);
    EXPECT_GT(smallestPsnr, previous);  // a higher quality looks better
    EXPECT_LT(smallest.size(), standard.size());
    previous = smallestPsnr;
  }
}

TEST(SmallestJpegTest, FewerBytesThanTheStandardCodingForTheSameLook) {
  // The standard coding's fewest bytes with at least the smallest coding's fidelity (PSNR) at
  // quality 80, among its qualities 50 to 100.
  const Raster picture = PhotoLike(320, 240);
  test::TempDir dir;
  const auto smallest = Encode(picture, {.quality = 80});
  const double smallestPsnr = Psnr(picture, Decoded(dir, smallest));
  std::size_t standardBytes = 0;
  for (int quality = 50; quality <= 100 && !standardBytes; quality += 2) {
    const auto standard = Encode(picture, {.coding = JpegCoding::kStandard, .quality = quality});
    if (Psnr(picture, Decoded(dir, standard)) >= smallestPsnr) standardBytes = standard.size();
  }
  ASSERT_GT(standardBytes, 0u);
  EXPECT_LT(static_cast<double>(smallest.size()), 0.85 * static_cast<double>(standardBytes));
}

TEST(SmallestJpegTest, SameBytesWhateverTheBandsAndTheMachine) {
  // The values are decided by floating-point sums and comparisons; these checksums hold for
  // every compiler, optimisation and processor (CTest runs this test once more with libjpeg's
  // SIMD code turned off).
  struct Case {
    int width, height, quality;
    std::uint64_t checksum;
  };
  constexpr Case kCases[] = {
      {96, 80, 80, 0xb16ed55b0cdf0c4dull},
      {41, 23, 35, 0xf2a95d054a181f3bull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Raster picture = PhotoLike(c.width, c.height);
    const auto bytes = Encode(picture, {.quality = c.quality});
    EXPECT_EQ(test::Fnv1a(bytes), c.checksum) << std::hex << test::Fnv1a(bytes);
    for (int band : {1, 7, 16, c.height}) EXPECT_EQ(Encode(picture, {.quality = c.quality, .band = band}), bytes) << band;
  }
}

TEST(SmallestJpegTest, CommentAndCameraDataAsTheStandardCodingWritesThem) {
  const Raster picture = PhotoLike(40, 30);
  const std::string comment = "Taken at the lake";
  MetadataBlobs metadata;
  metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  metadata.xmp = {'<', 'x', '/', '>'};
  auto markersOf = [](const std::vector<std::uint8_t>& jpeg) {
    std::vector<MarkerSegment> kept;
    for (const MarkerSegment& segment : test::SegmentsOf(jpeg))
      if (segment.marker == kMarkerCom || (segment.marker >= kMarkerApp0 && segment.marker <= 0xEF))
        kept.push_back(segment);
    return kept;
  };
  const std::vector<CommentText> comments = {CommentText{comment}, std::nullopt};
  for (const CommentText& text : comments) {
    SCOPED_TRACE(text ? "with a comment" : "without a comment");
    const auto standard = markersOf(Encode(picture, {.coding = JpegCoding::kStandard, .comment = text, .metadata = metadata}));
    const auto smallest = markersOf(Encode(picture, {.comment = text, .metadata = metadata}));
    ASSERT_EQ(smallest.size(), standard.size());
    for (std::size_t i = 0; i < standard.size(); ++i) {
      EXPECT_EQ(smallest[i].marker, standard[i].marker) << i;
      EXPECT_EQ(smallest[i].payload, standard[i].payload) << i;
    }
    EXPECT_EQ(smallest.front().marker, text ? kMarkerCom : kMarkerApp0);
  }
}

TEST(SmallestJpegTest, MissingRowsFailAsInTheStandardCoding) {
  const Raster picture = PhotoLike(32, 32);
  auto encodeHalf = [&picture](JpegCoding coding) {
    EncodeRequest request;
    request.width = picture.width;
    request.height = picture.height;
    request.jpegCoding = coding;
    const auto encoder = MakeJpegEncoder({});
    encoder->Start(request);
    encoder->WriteRows(picture.Row(0), 16);
    encoder->Finish();
  };
  const std::string standard = test::LineOf([&] { encodeHalf(JpegCoding::kStandard); });
  EXPECT_NE(standard, "(no error)");
  EXPECT_EQ(test::LineOf([&] { encodeHalf(JpegCoding::kSmallest); }), standard);
}

}  // namespace
}  // namespace quillmere
