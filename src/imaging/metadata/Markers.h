#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere {

// Marker codes of the segments a copy may carry.
inline constexpr int kMarkerApp0 = 0xE0;
inline constexpr int kMarkerApp1 = 0xE1;   // EXIF, XMP
inline constexpr int kMarkerApp2 = 0xE2;   // ICC profile
inline constexpr int kMarkerApp13 = 0xED;  // IPTC (Photoshop image resources)
inline constexpr int kMarkerCom = 0xFE;

// The payload of a segment holds at most this many bytes (its length field counts itself).
inline constexpr std::size_t kMaxSegmentPayload = 65533;
// The largest EXIF, XMP or IPTC blob that each of a JPEG's camera-data segments can hold behind
// its header: XMP's namespace header (29 bytes) is the longest; EXIF's takes 6, and IPTC's
// Photoshop header and resource 27 at most.
inline constexpr std::size_t kMaxJpegMetadataBlob = kMaxSegmentPayload - 29;

// One marker segment of a JPEG stream: its marker code and its payload (the bytes after the
// two-byte length field).
struct MarkerSegment {
  int marker = 0;
  std::vector<std::uint8_t> payload;
};

}  // namespace quillmere
