// Writes the fuzz targets' starting inputs: a few tiny pictures made here with the test fixtures'
// generators (baseline, progressive, gray, turned by EXIF, tagged with a colour profile, with a
// comment), and the camera data and profiles inside them.
//   quillmere-fuzz-seeds FOLDER    fills FOLDER/transcode, comment, metadata and colour-profile
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Markers.h"
#include "support/ExifFixtures.h"
#include "support/Profiles.h"
#include "support/TestSupport.h"

namespace {

using quillmere::MarkerSegment;
using Bytes = std::vector<std::uint8_t>;
namespace test = quillmere::test;

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere-fuzz-seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  auto write = [&root](const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(root / target);
    test::WriteBytes((root / target / name).string(), bytes);
  };

  const Bytes exif6 = test::MakeExif({.orientation = 6, .make = "Fuzz", .pixelWidth = 24, .pixelHeight = 16});
  const Bytes exifBig = test::MakeExif({.orientation = 8, .gps = true, .thumbnailBytes = 300, .colorSpace = 1,
                                        .bigEndian = true, .imageWidth = 24, .imageHeight = 16,
                                        .makerNote = {1, 2, 3, 4}, .privateTag = true});
  const Bytes xmp = test::MakeXmp(6, "fuzz");
  const Bytes iptc = Joined(Text(std::string("Photoshop 3.0\0", 14)), {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0});
  const Bytes adobe = test::AdobeRgbProfile();

  const quillmere::Raster picture = test::TestPattern(24, 16);
  struct Picture {
    const char* name;
    test::FixtureOptions options;
  };
  const Picture pictures[] = {
      {"baseline", {}},
      {"progressive", {.progressive = true}},
      {"gray", {.components = 1}},
      {"h2v1", {.sampling = test::Sampling::k422, .quality = 50}},
      {"exif-turned", {.sampling = test::Sampling::k444, .markers = {{quillmere::kMarkerApp1, exif6}}}},
      {"camera-data", {.markers = {{quillmere::kMarkerApp1, exifBig}, {quillmere::kMarkerApp1, xmp},
                                   {quillmere::kMarkerApp13, iptc}}}},
      {"adobe-rgb", {.icc = adobe}},
      {"comment", {.withMarkers = true}},
  };
  // Transcode inputs: the settings bytes, then the picture. Each picture once with each operation.
  const Bytes settings[] = {{0x04 | 0, 2, 0, 79}, {0x04 | 0x08 | 1, 0, 9, 90}, {0x20 | 0x10 | 2, 0, 49, 30}};
  int n = 0;
  for (const Picture& p : pictures) {
    const Bytes jpeg = test::EncodeFixture(picture, p.options);
    write("comment", p.name, Joined({6, 'h', 'e', 'l', 'l', 'o', '!'}, jpeg));
    write("transcode", std::string(p.name) + "-" + std::to_string(n % 3), Joined(settings[n % 3], jpeg));
    ++n;
  }
  write("metadata", "exif-turned", Joined({1}, exif6));
  write("metadata", "exif-camera", Joined({5}, exifBig));
  write("metadata", "xmp", Joined({2}, xmp));
  write("metadata", "iptc", Joined({0}, iptc));
  write("colour-profile", "adobe-rgb", adobe);
  write("colour-profile", "srgb", test::SrgbProfile());
  write("colour-profile", "srgb-table", test::TableSrgbProfile());
  write("colour-profile", "display-p3", test::DisplayP3Profile());
  return 0;
}
