#include "imaging/metadata/Metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/ExifFixtures.h"

namespace quillmere {
namespace {

using test::ExifDump;
using test::ExifFields;
using test::MakeExif;
using test::MakeXmp;
using test::ReadExif;

using Bytes = std::vector<std::uint8_t>;

// libexif's IFD numbers and the tags the copy rewrites.
constexpr int kIfd0 = 0, kIfd1 = 1, kExifIfd = 2, kGpsIfd = 3;
constexpr int kImageWidth = 0x0100, kImageLength = 0x0101, kMake = 0x010F, kOrientationTag = 0x0112;
constexpr int kDateTimeOriginal = 0x9003, kMakerNote = 0x927C, kColorSpace = 0xA001;
constexpr int kPixelX = 0xA002, kPixelY = 0xA003;
constexpr int kShort = 3, kLong = 4;

Bytes ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

Bytes XmpPayload(std::string_view packet) {
  return ToBytes(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + std::string(packet));
}

// A Canon maker note: an IFD of two entries and two bytes after it. libexif parses notes of the
// makes it knows and, unless told to leave them alone, writes them back without those two bytes.
const Bytes kCanonMakerNote = {2, 0, 0x01, 0x00, 3, 0, 1, 0, 0, 0, 0x2A, 0, 0, 0, 0x10, 0x00,
                               4, 0, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0xAB, 0xCD};

ExifFields Fields(int orientation, const std::string& make) {
  ExifFields fields;
  fields.orientation = orientation;
  fields.make = make;
  return fields;
}

// A camera's photo: every kind of tag the copy keeps or rewrites.
ExifFields CameraFields() {
  ExifFields fields;
  fields.orientation = 6;
  fields.make = "Canon";
  fields.model = "Quill 5";
  fields.dateTimeOriginal = "2023:07:14 18:30:05";
  fields.gps = true;
  fields.thumbnailBytes = 6000;
  fields.pixelWidth = 4000;
  fields.pixelHeight = 3000;
  fields.colorSpace = 2;
  fields.makerNote = kCanonMakerNote;
  fields.privateTag = true;
  return fields;
}

// The payload with the value of its (little-endian, SHORT) Orientation entry replaced.
Bytes WithOrientationValue(Bytes payload, std::uint8_t value) {
  constexpr std::uint8_t kEntry[] = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
  const auto at = std::search(payload.begin(), payload.end(), std::begin(kEntry), std::end(kEntry));
  EXPECT_NE(at, payload.end());
  if (at != payload.end()) at[8] = value;
  return payload;
}

// "Exif\0\0", a little-endian TIFF header and IFD0 at offset 8 holding Orientation 6 and an EXIF
// IFD pointer, both the EXIF IFD and the next IFD pointing back at IFD0 itself.
Bytes SelfReferencingExif() {
  return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,       //
          2, 0,                                                        // two entries
          0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,                    // Orientation 6
          0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0,                    // EXIF IFD at 8
          8, 0, 0, 0};                                                 // next IFD at 8
}

TEST(ExifOrientationTest, ReadsTheTagOfTheFirstIfd) {
  struct Case {
    int value;  // 0: no Orientation tag
    bool bigEndian;
    Orientation expected;
  };
  constexpr Case kCases[] = {
      {1, false, Orientation::kNormal},    {2, false, Orientation::kMirror},    {3, false, Orientation::kRotate180},
      {4, false, Orientation::kFlip},      {5, false, Orientation::kTranspose}, {6, false, Orientation::kRotate90},
      {7, false, Orientation::kTransverse}, {8, false, Orientation::kRotate270}, {6, true, Orientation::kRotate90},
      {8, true, Orientation::kRotate270},  {0, false, Orientation::kNormal},    {9, false, Orientation::kNormal},
      {0x106, false, Orientation::kNormal},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + (c.bigEndian ? " MM" : " II"));
    ExifFields fields = Fields(c.value, "Quill");
    fields.bigEndian = c.bigEndian;
    EXPECT_EQ(ReadExifOrientation(MakeExif(fields)), c.expected);
  }
  SCOPED_TRACE("stored value 0");
  EXPECT_EQ(ReadExifOrientation(WithOrientationValue(MakeExif(Fields(6, "Quill")), 0)),
            Orientation::kNormal);
}

TEST(ExifOrientationTest, DamagedPayloadsAreTreatedAsAbsent) {
  const Bytes valid = MakeExif(CameraFields());
  Bytes huge = valid;
  huge.resize(kMaxSegmentPayload + 1000);
  Bytes manyEntries = ToBytes(std::string_view("Exif\0\0II*\0\x08\0\0\0\xFF\xFF", 16));
  manyEntries.resize(200, 0x41);
  struct Case {
    const char* name;
    Bytes payload;
    Orientation orientation;
    bool copyKept;  // whether ExifForCopy still finds something to keep
  };
  const Case kCases[] = {
      {"empty", {}, Orientation::kNormal, false},
      {"header only", ToBytes(std::string_view("Exif\0\0", 6)), Orientation::kNormal, false},
      {"not EXIF", ToBytes("MM\0*\0\0\0\x08"), Orientation::kNormal, false},
      {"unknown byte order", ToBytes(std::string_view("Exif\0\0XX*\0\x08\0\0\0\0\0", 16)), Orientation::kNormal, false},
      {"IFD beyond the end", ToBytes(std::string_view("Exif\0\0II*\0\xF0\xFF\xFF\x7F\0\0", 16)), Orientation::kNormal,
       false},
      {"entry count beyond the end", manyEntries, Orientation::kNormal, false},
      {"cut inside IFD0", Bytes(valid.begin(), valid.begin() + 20), Orientation::kNormal, false},
      {"larger than a segment", huge, Orientation::kNormal, false},
      {"IFDs pointing at themselves", SelfReferencingExif(), Orientation::kRotate90, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadExifOrientation(c.payload), c.orientation);
    const Bytes copy = ExifForCopy(c.payload, 64, 48, false);
    EXPECT_EQ(!copy.empty(), c.copyKept);
    if (!copy.empty()) {
      EXPECT_EQ(ReadExifOrientation(copy), Orientation::kNormal);
    }
  }
}

// Every prefix and a run of byte changes of a real payload: nothing may crash or hang, and what
// ExifForCopy returns is always an EXIF payload that fits a segment and reads upright.
TEST(ExifForCopyTest, SurvivesCutAndCorruptedPayloads) {
  const Bytes valid = MakeExif(CameraFields());
  std::vector<Bytes> damaged;
  for (std::size_t size = 0; size < valid.size(); size += 7) damaged.emplace_back(valid.begin(), valid.begin() + size);
  std::uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 1500; ++round) {
    Bytes bytes = valid;
    // Keep the header so that libexif gets past it; damage the structure behind it, where offsets live.
    for (int change = 0; change < 1 + round % 4; ++change) {
      bytes[6 + next() % 400] = static_cast<std::uint8_t>(next() >> 24);
    }
    damaged.push_back(std::move(bytes));
  }
  int kept = 0;
  for (const Bytes& payload : damaged) {
    (void)ReadExifOrientation(payload);
    const Bytes copy = ExifForCopy(payload, 640, 480, true);
    if (copy.empty()) continue;
    ++kept;
    ASSERT_TRUE(IsExifPayload(copy));
    ASSERT_LE(copy.size(), kMaxSegmentPayload);
    const ExifDump dump = ReadExif(copy);
    ASSERT_TRUE(dump.parsed);
    ASSERT_EQ(dump.Number(kIfd0, kOrientationTag), 1);
    ASSERT_EQ(dump.thumbnailBytes, 0u);
  }
  EXPECT_GT(kept, 100);  // the mutations did reach code that writes a copy
}

// A photo already upright, at the copy's size and without a thumbnail comes back byte for byte:
// no tag dropped (the private one), added or "fixed", the maker note untouched.
TEST(ExifForCopyTest, KeepsAnUprightPayloadAsItIs) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    ExifFields fields = CameraFields();
    fields.orientation = 1;
    fields.thumbnailBytes = 0;
    fields.bigEndian = bigEndian;
    const Bytes source = MakeExif(fields);
    const Bytes copy = ExifForCopy(source, fields.pixelWidth, fields.pixelHeight, false);
    EXPECT_EQ(copy, source);
    EXPECT_EQ(ReadExif(copy).Find(kExifIfd, kMakerNote)->bytes, kCanonMakerNote);
    EXPECT_NE(ReadExif(copy).Find(kIfd0, test::kPrivateTag), nullptr);
  }
}

TEST(ExifForCopyTest, MakesTheDataFitTheCopy) {
  struct Case {
    const char* name;
    bool bigEndian;
    bool longSource;   // the source states its pixel size as LONG
    int sourceWidth;   // 0: no pixel-dimension tags in the source
    int imageWidth;    // IFD0 ImageWidth/ImageLength in the source, 0 for none
    int colorSpace;    // 0: no ColorSpace tag
    bool converted;
    int width, height;
    int expectedFormat;
    long expectedColorSpace;  // -1: no tag
  };
  constexpr Case kCases[] = {
      {"converted, ColorSpace set", false, false, 4000, 0, 2, true, 600, 800, kShort, 1},
      {"not converted, ColorSpace kept", false, false, 4000, 0, 2, false, 600, 800, kShort, 2},
      {"converted, no ColorSpace added", false, false, 4000, 0, 0, true, 600, 800, kShort, -1},
      {"big-endian", true, false, 4000, 0, 0xFFFF, true, 600, 800, kShort, 1},
      {"copy wider than a SHORT", false, false, 4000, 0, 1, false, 70000, 300, kLong, 1},
      {"LONG source stays LONG", false, true, 4000, 0, 1, false, 600, 800, kLong, 1},
      {"pixel size added", false, false, 0, 0, 1, false, 600, 800, kShort, 1},
      {"ImageWidth present", true, false, 4000, 4000, 1, false, 600, 800, kShort, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExifFields fields = CameraFields();
    fields.bigEndian = c.bigEndian;
    fields.longPixelDimensions = c.longSource;
    fields.pixelWidth = c.sourceWidth;
    fields.pixelHeight = c.sourceWidth * 3 / 4;
    fields.imageWidth = c.imageWidth;
    fields.imageHeight = c.imageWidth * 3 / 4;
    fields.colorSpace = c.colorSpace;
    const Bytes source = MakeExif(fields);
    const ExifDump before = ReadExif(source);
    ASSERT_GT(before.thumbnailBytes, 5000u);
    ASSERT_GT(before.CountIn(kIfd1), 0u);

    const Bytes copy = ExifForCopy(source, c.width, c.height, c.converted);
    ASSERT_TRUE(IsExifPayload(copy));
    const ExifDump after = ReadExif(copy);
    EXPECT_EQ(after.bigEndian, c.bigEndian);
    EXPECT_EQ(after.Number(kIfd0, kOrientationTag), 1);
    EXPECT_EQ(after.thumbnailBytes, 0u);
    EXPECT_EQ(after.CountIn(kIfd1), 0u);
    EXPECT_EQ(after.Number(kExifIfd, kPixelX), c.width);
    EXPECT_EQ(after.Number(kExifIfd, kPixelY), c.height);
    EXPECT_EQ(after.Find(kExifIfd, kPixelX)->format, c.expectedFormat);
    EXPECT_EQ(after.Number(kExifIfd, kColorSpace), c.expectedColorSpace);
    EXPECT_EQ(after.Number(kIfd0, kImageWidth), c.imageWidth ? c.width : -1);
    EXPECT_EQ(after.Number(kIfd0, kImageLength), c.imageWidth ? c.height : -1);
    EXPECT_EQ(after.Text(kIfd0, kMake), "Canon");
    EXPECT_EQ(after.Text(kExifIfd, kDateTimeOriginal), "2023:07:14 18:30:05");
    EXPECT_EQ(after.Find(kExifIfd, kMakerNote)->bytes, kCanonMakerNote);

    // Everything else (GPS, model, the private tag, ...) is there as it was, and nothing is added.
    const auto rewritten = [](const test::ExifEntryDump& e) {
      return e.ifd == kIfd1 || (e.ifd == kIfd0 && (e.tag == kOrientationTag || e.tag == kImageWidth || e.tag == kImageLength)) ||
             (e.ifd == kExifIfd && (e.tag == kPixelX || e.tag == kPixelY || e.tag == kColorSpace));
    };
    std::vector<test::ExifEntryDump> kept, expected;
    std::copy_if(after.entries.begin(), after.entries.end(), std::back_inserter(kept), [&](auto& e) { return !rewritten(e); });
    std::copy_if(before.entries.begin(), before.entries.end(), std::back_inserter(expected), [&](auto& e) { return !rewritten(e); });
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(after.CountIn(kGpsIfd), 5u);
  }
}

TEST(ExifForCopyTest, ResultMustFitOneSegment) {
  // A Make so long that the payload just fits a segment; the copy adds an EXIF IFD with its pixel
  // size and an Orientation entry, about 50 bytes.
  const auto payloadWithMake = [](std::size_t length) { return MakeExif(Fields(0, std::string(length, 'm'))); };
  const std::size_t overhead = payloadWithMake(1000).size() - 1000;
  const Bytes full = payloadWithMake(kMaxSegmentPayload - overhead - 10);
  ASSERT_LE(full.size(), kMaxSegmentPayload);
  EXPECT_TRUE(ExifForCopy(full, 600, 800, false).empty());

  const Bytes roomy = payloadWithMake(kMaxSegmentPayload - overhead - 100);
  const Bytes copy = ExifForCopy(roomy, 600, 800, false);
  EXPECT_FALSE(copy.empty());
  EXPECT_LE(copy.size(), kMaxSegmentPayload);
}

// libexif objects are made per call, so photos can be handled on several threads at once.
TEST(ExifForCopyTest, GivesTheSameResultOnSeveralThreads) {
  const Bytes source = MakeExif(CameraFields());
  const Bytes expected = ExifForCopy(source, 600, 800, true);
  std::vector<Bytes> results(4);
  std::vector<std::thread> threads;
  for (Bytes& result : results) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && (result.empty() || result == expected); ++i) result = ExifForCopy(source, 600, 800, true);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const Bytes& result : results) EXPECT_EQ(result, expected);
}

TEST(XmpForCopyTest, StatesOrientationOneAndKeepsTheRest) {
  struct Case {
    const char* packet;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {R"(<rdf:Description tiff:Orientation="6" tiff:Make="Q"/>)", R"(<rdf:Description tiff:Orientation="1" tiff:Make="Q"/>)"},
      {"<rdf:Description\n  tiff:Orientation = '8'>", "<rdf:Description\n  tiff:Orientation = '1'>"},
      {"<tiff:Orientation>6</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
      {"<tiff:Orientation>\n 3 \n</tiff:Orientation>", "<tiff:Orientation>\n 1 \n</tiff:Orientation>"},
      {R"(<tiff:Orientation rdf:datatype="int">7</tiff:Orientation>)", R"(<tiff:Orientation rdf:datatype="int">1</tiff:Orientation>)"},
      {R"(<a tiff:Orientation="5"/><b><tiff:Orientation>12</tiff:Orientation></b>)",
       R"(<a tiff:Orientation="1"/><b><tiff:Orientation>1</tiff:Orientation></b>)"},
      // Not an orientation, or not one that can be read: left alone.
      {R"(<a xtiff:Orientation="6" tiff:OrientationNote="6" exif:Orientation="6"/>)",
       R"(<a xtiff:Orientation="6" tiff:OrientationNote="6" exif:Orientation="6"/>)"},
      {R"(<a tiff:Orientation=""/><tiff:Orientation/>)", R"(<a tiff:Orientation=""/><tiff:Orientation/>)"},
      {R"(<a tiff:Orientation="6)", R"(<a tiff:Orientation="6)"},
      {"<tiff:Orientation>6", "<tiff:Orientation>6"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.packet);
    EXPECT_EQ(XmpForCopy(XmpPayload(c.packet)), XmpPayload(c.expected));
  }
  EXPECT_EQ(XmpForCopy(MakeXmp(6, "Paris & <Lyon>")), MakeXmp(1, "Paris & <Lyon>"));
  EXPECT_EQ(XmpForCopy(MakeXmp(0, "Paris")), MakeXmp(0, "Paris"));
  EXPECT_TRUE(XmpForCopy(ToBytes("<x:xmpmeta tiff:Orientation=\"6\"/>")).empty());
}

TEST(MetadataForCopyTest, KeepsCameraDataInSourceOrder) {
  const Bytes exif = MakeExif(CameraFields());
  const Bytes secondExif = MakeExif(Fields(3, "Other"));
  const Bytes xmp = MakeXmp(6, "Paris");
  const Bytes iptc = ToBytes(std::string_view("Photoshop 3.0\08BIM\x04\x04\0\0\0\0\0\x07\x1C\x02\x19\0\x03" "abc", 35));
  const Bytes damagedExif = ToBytes(std::string_view("Exif\0\0XX*\0\x08\0\0\0", 14));
  const std::vector<MarkerSegment> source = {
      {kMarkerApp0, ToBytes(std::string_view("JFIF\0\x01\x02\0\0\x01\0\x01\0\0", 14))},
      {kMarkerApp1, xmp},
      {kMarkerApp2, ToBytes(std::string_view("ICC_PROFILE\0\x01\x01profile", 21))},
      {kMarkerApp1, exif},
      {kMarkerApp13, iptc},
      {kMarkerApp1, secondExif},
      {kMarkerApp1, ToBytes(std::string_view("http://ns.adobe.com/xmp/extension/\0rest", 39))},
      {kMarkerApp13, ToBytes("Adobe_CM")},
      {kMarkerApp2, exif},  // EXIF under the wrong marker
      {kMarkerCom, ToBytes("a comment")},
  };
  const std::vector<MarkerSegment> kept = MetadataForCopy(source, 600, 800, true);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].marker, kMarkerApp1);
  EXPECT_EQ(kept[0].payload, MakeXmp(1, "Paris"));
  EXPECT_EQ(kept[1].marker, kMarkerApp1);
  EXPECT_EQ(kept[1].payload, ExifForCopy(exif, 600, 800, true));
  EXPECT_EQ(ReadExif(kept[1].payload).Text(kIfd0, kMake), "Canon");
  EXPECT_EQ(kept[2].marker, kMarkerApp13);
  EXPECT_EQ(kept[2].payload, iptc);
  EXPECT_EQ(OrientationOf(source), Orientation::kRotate90);

  // The first EXIF segment is the one readers take: when it cannot be read, none is kept.
  const std::vector<MarkerSegment> damagedFirst = {{kMarkerApp1, damagedExif}, {kMarkerApp1, secondExif}, {kMarkerApp13, iptc}};
  const std::vector<MarkerSegment> keptAfterDamage = MetadataForCopy(damagedFirst, 600, 800, false);
  ASSERT_EQ(keptAfterDamage.size(), 1u);
  EXPECT_EQ(keptAfterDamage[0].payload, iptc);
  EXPECT_EQ(OrientationOf(damagedFirst), Orientation::kNormal);
  EXPECT_EQ(OrientationOf({{kMarkerApp2, exif}}), Orientation::kNormal);
  EXPECT_TRUE(MetadataForCopy(std::vector<MarkerSegment>{}, 600, 800, false).empty());
}

}  // namespace
}  // namespace quillmere
