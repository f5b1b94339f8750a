#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::test {

// EXIF payloads ("Exif\0\0" and a TIFF structure) built with libexif for fixtures.
struct ExifFields {
  int orientation = 0;  // 0: no Orientation tag
  std::string make, model, dateTimeOriginal;  // empty: tag left out
  bool gps = false;          // a GPS latitude and longitude
  int thumbnailBytes = 0;    // a JPEG thumbnail of about this size in IFD1, 0 for none
  int pixelWidth = 0, pixelHeight = 0;  // PixelXDimension / PixelYDimension, 0 to leave out
  int colorSpace = 0;        // ColorSpace tag value, 0 to leave out
};
std::vector<std::uint8_t> MakeExif(const ExifFields& fields);

// An XMP payload ("http://ns.adobe.com/xap/1.0/\0" and a packet) stating the orientation as a
// tiff:Orientation attribute, and a keyword.
std::vector<std::uint8_t> MakeXmp(int orientation, const std::string& keyword);

}  // namespace quillmere::test
