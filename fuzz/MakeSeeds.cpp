// Writes the fuzz targets' starting inputs: a few tiny pictures made here with the test fixtures'
// generators (baseline, progressive, gray, turned by EXIF, tagged with a colour profile, with a
// comment; PNG, WebP, HEIC and AVIF with transparency, a profile or EXIF), and the camera data
// and profiles inside them.
//   quillmere-fuzz-seeds FOLDER    fills FOLDER/transcode, comment, metadata,
//                                  colour-profile, png, heif and webp
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/metadata/Markers.h"
#include "support/ExifFixtures.h"
#include "support/FormatFixtures.h"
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
      {"progressive-444-restarts", {.sampling = test::Sampling::k444, .progressive = true, .restartRows = 1}},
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
  // The other formats: for their decoder's target, and behind settings for the transcode target.
  using test::Format;
  using Kind = test::FormatOptions::PngKind;
  const Bytes alpha = [&] {
    Bytes values(static_cast<std::size_t>(picture.width) * picture.height, 255);
    for (std::size_t i = 0; i < values.size(); i += 3) values[i] = static_cast<std::uint8_t>(i);
    return values;
  }();
  struct Other {
    const char* target;
    const char* name;
    Format format;
    test::FormatOptions options;
  };
  const Other others[] = {
      {"png", "rgb-exif", Format::kPng, {.exif = exif6}},
      {"png", "rgba-icc", Format::kPng, {.alpha = alpha, .icc = adobe}},
      {"png", "gray16-interlaced", Format::kPng, {.pngKind = Kind::kGray, .png16 = true, .interlaced = true}},
      {"png", "gamma", Format::kPng, {.gamma = 1 / 1.8}},
      {"webp", "lossless-alpha", Format::kWebp, {.alpha = alpha}},
      {"webp", "lossy-icc-exif", Format::kWebp, {.icc = adobe, .exif = exif6, .quality = 50, .lossless = false}},
      {"heif", "heic-turned-exif", Format::kHeic, {.exif = exif6, .heifOrientation = 6, .quality = 30}},
      {"heif", "heic-alpha-icc", Format::kHeic, {.alpha = alpha, .icc = adobe, .quality = 30}},
      {"heif", "avif", Format::kAvif, {.heifOrientation = 3, .quality = 30}},
  };
  // A palette holds at most 256 colours: a few stripes, some of them transparent.
  quillmere::Raster stripes = test::FlatPicture(8, 4, 200, 30, 30);
  Bytes stripesAlpha(32, 255);
  for (int i = 0; i < 32; ++i) {
    stripes.pixels[3 * i + 1] = static_cast<std::uint8_t>(60 * (i % 4));
    stripesAlpha[i] = static_cast<std::uint8_t>(127 * (i % 3));
  }
  write("png", "palette", test::EncodePicture(Format::kPng, stripes, {.alpha = stripesAlpha, .pngKind = Kind::kPalette}));
  for (const Other& o : others) {
    const Bytes bytes = test::EncodePicture(o.format, picture, o.options);
    write(o.target, o.name, bytes);
    write("transcode", std::string(o.target) + "-" + o.name + "-" + std::to_string(n % 3), Joined(settings[n % 3], bytes));
    ++n;
  }
  // A few raw bytes: every decoder must turn away what is not its format.
  for (const char* target : {"png", "heif", "webp"}) write(target, "not-a-picture", Text("not a picture at all"));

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
