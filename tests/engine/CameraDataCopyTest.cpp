#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/copy/Operations.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/JpegEncoder.h"
#include "imaging/encoding/OutputFormats.h"
#include "support/CameraDataFixtures.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

// The camera data a copy carries, read back from its own container by the program's decoder of
// that format (the same reader every other copy of it meets).
test::CameraDataDump CameraDataOf(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
  return test::ReadCameraData(OpenDecoder(bytes, {})->Metadata());
}

// Every mode in every output format, on a photo whose EXIF, XMP and IPTC all say where it was
// taken: what each mode keeps arrives in each container, and no location survives where it is
// dropped.
TEST(CameraDataInCopies, EachModeInEachFormat) {
  test::TempDir dir;
  test::FixtureOptions options;
  options.markers = JpegSegmentsFor(test::MakeCameraData({.orientation = 1}));
  test::WriteFixture(dir / "photo.jpg", test::TestPattern(96, 64), options);

  for (const OutputFormat& format : OutputFormats()) {
    for (const MetadataMode mode :
         {MetadataMode::kNone, MetadataMode::kBasic, MetadataMode::kNoLocation, MetadataMode::kAll}) {
      SCOPED_TRACE(std::string(format.name) + " mode " + std::to_string(static_cast<int>(mode)));
      Recipe recipe;
      recipe.size = {.kind = SizeKind::kScale, .scale = 1};
      recipe.output.format = format.id;
      recipe.photo.metadata = mode;
      const std::string copy = dir / (std::string("copy") + format.extension);
      MakeCopy(dir / "photo.jpg", copy, recipe);
      const test::CameraDataDump dump = CameraDataOf(copy);
      if (mode == MetadataMode::kNone) {
        EXPECT_TRUE(dump.data.empty());
        continue;
      }
      // Kept by every mode: the date with its offset, the credits.
      EXPECT_EQ(dump.Value("Exif.Photo.DateTimeOriginal"), test::kDateTimeOriginal);
      EXPECT_EQ(dump.Value("Exif.Photo.OffsetTimeOriginal"), test::kOffsetTimeOriginal);
      EXPECT_EQ(dump.Value("Exif.Image.Artist"), test::kArtist);
      EXPECT_EQ(dump.Value("Exif.Image.Copyright"), test::kCopyright);
      // The camera itself only beyond basic.
      EXPECT_EQ(dump.Has("Exif.Image.Make"), mode != MetadataMode::kBasic);
      // The owner and the serial numbers only with all.
      const bool all = mode == MetadataMode::kAll;
      EXPECT_EQ(dump.Has("Exif.Photo.CameraOwnerName"), all);
      EXPECT_EQ(dump.Has("Exif.Photo.BodySerialNumber"), all);
      EXPECT_EQ(dump.Has("Exif.Photo.MakerNote"), all);
      const std::vector<std::string> leaks = test::LocationLeaks(dump);
      if (all)
        EXPECT_FALSE(leaks.empty());
      else
        EXPECT_TRUE(leaks.empty()) << leaks.front();
      // Where the container has no IPTC, its credits come folded into the XMP.
      if (!format.carriesIptc) EXPECT_TRUE(dump.KeysStartingWith("Iptc.").empty());
      EXPECT_EQ(dump.thumbnailBytes, 0u);
    }
  }
}

}  // namespace
}  // namespace quillmere
