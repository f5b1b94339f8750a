#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::test {

// EXIF payloads ("Exif\0\0" and a TIFF structure) built with Exiv2 for fixtures, holding what is
// asked for (Exiv2 adds the pointers to the EXIF and GPS IFDs that the tags need).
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
  std::vector<std::uint8_t> makerNote{};  // MakerNote (UNDEFINED) bytes as they stand, empty to leave out
  bool privateTag = false;   // kPrivateTag (UNDEFINED, 5 bytes) in IFD0, a tag no standard names
  // A Canon maker note as Canon cameras write it (an IFD whose longer values lie elsewhere in the
  // block, found by offsets from the TIFF header): kCanonOwner, kCanonSerial, kCanonFirmware.
  // Needs make "Canon", as readers pick the maker note's layout by the make.
  bool canonMakerNote = false;
  std::string artist{}, copyright{}, description{};  // Artist, Copyright, ImageDescription
  std::string offsetTimeOriginal{}, subSecTimeOriginal{};
  std::string ownerName{}, bodySerial{}, lensSerial{};  // CameraOwnerName, BodySerialNumber, LensSerialNumber
  std::string lensModel{};
};
std::vector<std::uint8_t> MakeExif(const ExifFields& fields);

inline constexpr int kPrivateTag = 0xC0DE;
// GPSLatitude / GPSLongitude of a fixture with gps, as RATIONAL numerators over 1, 1 and 100.
inline constexpr std::uint32_t kGpsLatitude[3] = {48, 51, 2400};
inline constexpr std::uint32_t kGpsLongitude[3] = {2, 21, 300};
inline constexpr const char* kCanonOwner = "Maker Note Owner";
inline constexpr std::uint32_t kCanonSerial = 3141592;
inline constexpr const char* kCanonFirmware = "Firmware Version 1.2.3";

// An XMP payload ("http://ns.adobe.com/xap/1.0/\0" and a packet) stating the orientation as a
// tiff:Orientation attribute (none when orientation is 0), and a keyword as dc:subject (none
// when empty).
std::vector<std::uint8_t> MakeXmp(int orientation, const std::string& keyword);

// One datum of an EXIF block as Exiv2 reads it.
struct ExifEntryDump {
  std::string key;       // "Exif.Image.Make"
  int type = 0;          // TIFF type: 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED, ...
  long count = 0;
  std::string value;     // as Exiv2 writes it out ("Canon", "48/1 51/1 2400/100")
  bool operator==(const ExifEntryDump&) const = default;
};

// What an EXIF block holds, read with Exiv2: every datum in Exiv2's order (maker notes decoded
// into their own groups: Exif.Canon.OwnerName), and the thumbnail's size.
struct ExifDump {
  bool parsed = false;  // Exiv2 read it and found anything
  bool bigEndian = false;
  std::vector<ExifEntryDump> entries;
  std::size_t thumbnailBytes = 0;

  const ExifEntryDump* Find(std::string_view key) const;
  // A one-number SHORT or LONG datum's value; -1 when missing or of another form.
  long Number(std::string_view key) const;
  // A datum's value as Exiv2 writes it; empty when missing.
  std::string Text(std::string_view key) const;
  // How many datums of a group ("Thumbnail", "GPSInfo") there are.
  std::size_t CountIn(std::string_view group) const;
};
// payload: the TIFF structure, with or without the "Exif\0\0" in front.
ExifDump ReadExif(std::span<const std::uint8_t> payload);

}  // namespace quillmere::test
