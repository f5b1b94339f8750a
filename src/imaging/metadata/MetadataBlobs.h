#pragma once

#include <cstdint>
#include <vector>

namespace quillmere {

// A picture's camera data, read once from its source in whatever container it came in, as
// neutral blobs that every output container can carry. An empty blob means none.
struct MetadataBlobs {
  // EXIF: the TIFF structure ("II*\0" or "MM\0*", then the IFDs), without the "Exif\0\0" header
  // a JPEG puts in front of it.
  std::vector<std::uint8_t> exif;
  // XMP: one packet of UTF-8 XML.
  std::vector<std::uint8_t> xmp;
  // IPTC-IIM: the datasets (each starting 0x1C), as a Photoshop resource 0x0404 holds them.
  std::vector<std::uint8_t> iptc;
  // The ICC profile the source's pixels are in.
  std::vector<std::uint8_t> icc;

  bool Empty() const { return exif.empty() && xmp.empty() && iptc.empty() && icc.empty(); }
  bool operator==(const MetadataBlobs&) const = default;
};

// How much of its source's camera data a copy keeps.
enum class MetadataMode {
  kNone,        // nothing
  kBasic,       // the capture date, the credits (artist, copyright), the description, the orientation
  kNoLocation,  // everything but where the photo was taken (and maker notes, owner, serial numbers)
  kAll,         // everything (made upright, without the EXIF thumbnail)
};

}  // namespace quillmere
