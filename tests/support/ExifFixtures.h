#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmere::test {

// EXIF payloads ("Exif\0\0" and a TIFF structure) built with libexif for fixtures. Numbers are
// written in the payload's byte order; nothing is added beyond what is asked for.
struct ExifFields {
  int orientation = 0;  // 0: no Orientation tag
  std::string make{}, model{}, dateTimeOriginal{};  // empty: tag left out
  bool gps = false;          // a GPS latitude and longitude (kGpsLatitude, kGpsLongitude)
  int thumbnailBytes = 0;    // a JPEG thumbnail of about this size in IFD1, 0 for none
  int pixelWidth = 0, pixelHeight = 0;  // PixelXDimension / PixelYDimension, 0 to leave out
  int colorSpace = 0;        // ColorSpace tag value, 0 to leave out
  bool bigEndian = false;    // "MM" (Motorola) byte order instead of "II"
  int imageWidth = 0, imageHeight = 0;  // IFD0 ImageWidth / ImageLength (SHORT), 0 to leave out
  bool longPixelDimensions = false;     // PixelX/YDimension as LONG even when SHORT holds them
  std::vector<std::uint8_t> makerNote{};  // MakerNote (UNDEFINED) bytes, empty to leave out
  bool privateTag = false;   // kPrivateTag (UNDEFINED, 5 bytes) in IFD0, a tag no standard names
};
std::vector<std::uint8_t> MakeExif(const ExifFields& fields);

inline constexpr int kPrivateTag = 0xC0DE;
// GPSLatitude / GPSLongitude of a fixture with gps, as RATIONAL numerators over 1, 1 and 100.
inline constexpr std::uint32_t kGpsLatitude[3] = {48, 51, 2400};
inline constexpr std::uint32_t kGpsLongitude[3] = {2, 21, 300};

// An XMP payload ("http://ns.adobe.com/xap/1.0/\0" and a packet) stating the orientation as a
// tiff:Orientation attribute (none when orientation is 0), and a keyword as dc:subject (none
// when empty).
std::vector<std::uint8_t> MakeXmp(int orientation, const std::string& keyword);

// One entry of a parsed EXIF payload, as stored.
struct ExifEntryDump {
  int ifd = 0;  // libexif's ExifIfd: 0 IFD0, 1 IFD1, 2 EXIF, 3 GPS, 4 interoperability
  int tag = 0;
  int format = 0;  // libexif's ExifFormat: 3 SHORT, 4 LONG, ...
  unsigned long components = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ExifEntryDump&) const = default;
};

// What an EXIF payload holds, read with libexif leaving the data as it is (unknown tags kept,
// nothing added): the entries of every IFD in stored order, and the thumbnail's size.
struct ExifDump {
  bool parsed = false;  // any entry or a thumbnail found
  bool bigEndian = false;
  std::vector<ExifEntryDump> entries;
  std::size_t thumbnailBytes = 0;

  const ExifEntryDump* Find(int ifd, int tag) const;
  // A one-number SHORT or LONG entry's value; -1 when missing or of another form.
  long Number(int ifd, int tag) const;
  // An ASCII entry's text without its terminator; empty when missing.
  std::string Text(int ifd, int tag) const;
  std::size_t CountIn(int ifd) const;
};
ExifDump ReadExif(std::span<const std::uint8_t> payload);

}  // namespace quillmere::test
