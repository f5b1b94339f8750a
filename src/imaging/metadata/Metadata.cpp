#include "imaging/metadata/Metadata.h"

#include <cstring>
#include <string_view>

#include "imaging/metadata/MetadataCopy.h"

namespace quillmere {

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIptcHeader{"Photoshop 3.0\0", 14};
constexpr std::uint16_t kIptcResource = 0x0404;

bool StartsWith(std::span<const std::uint8_t> payload, std::string_view header) {
  return payload.size() >= header.size() && std::memcmp(payload.data(), header.data(), header.size()) == 0;
}

std::uint32_t BigEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Appends the data of every IPTC resource among Photoshop's image resources: each is a signature
// ("8BIM"; older writers used others of four letters), a 16-bit id, a name (a length byte and the
// name, padded to an even size), a 32-bit size and the data, padded to an even size.
void AppendIptcResources(std::span<const std::uint8_t> resources, std::vector<std::uint8_t>& iptc) {
  std::size_t at = 0;
  while (resources.size() - at >= 12) {
    const std::uint8_t* p = resources.data() + at;
    const std::uint16_t id = static_cast<std::uint16_t>(BigEndian(p + 4, 2));
    const std::size_t nameSize = (1 + std::size_t{p[6]} + 1) & ~std::size_t{1};
    const std::size_t sizeAt = at + 6 + nameSize;
    if (resources.size() < sizeAt + 4) return;
    const std::size_t size = BigEndian(resources.data() + sizeAt, 4);
    const std::size_t dataAt = sizeAt + 4;
    if (size > resources.size() - dataAt) return;
    if (id == kIptcResource) iptc.insert(iptc.end(), resources.begin() + dataAt, resources.begin() + dataAt + size);
    at = dataAt + size + (size & 1);
    if (at > resources.size()) return;
  }
}

}  // namespace

bool IsExifPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kExifHeader); }
bool IsXmpPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kXmpHeader); }
bool IsIptcPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kIptcHeader); }

MetadataBlobs BlobsFromSegments(const std::vector<MarkerSegment>& markers) {
  MetadataBlobs blobs;
  bool exifSeen = false, xmpSeen = false;
  std::vector<std::uint8_t> photoshop;
  for (const MarkerSegment& segment : markers) {
    const std::span<const std::uint8_t> payload = segment.payload;
    if (segment.marker == kMarkerApp1 && IsExifPayload(payload) && !exifSeen) {
      exifSeen = true;
      blobs.exif.assign(payload.begin() + kExifHeader.size(), payload.end());
    } else if (segment.marker == kMarkerApp1 && IsXmpPayload(payload) && !xmpSeen) {
      xmpSeen = true;
      blobs.xmp.assign(payload.begin() + kXmpHeader.size(), payload.end());
    } else if (segment.marker == kMarkerApp13 && IsIptcPayload(payload)) {
      photoshop.insert(photoshop.end(), payload.begin() + kIptcHeader.size(), payload.end());
    }
  }
  AppendIptcResources(photoshop, blobs.iptc);
  return blobs;
}

Orientation OrientationOf(const std::vector<MarkerSegment>& markers) {
  for (const MarkerSegment& segment : markers) {
    if (segment.marker == kMarkerApp1 && IsExifPayload(segment.payload)) return ExifOrientation(segment.payload);
  }
  return Orientation::kNormal;
}

}  // namespace quillmere
