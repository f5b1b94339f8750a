#include "imaging/Metadata.h"

namespace quillmere {

// Placeholder until the libexif implementation lands.
bool IsExifPayload(std::span<const std::uint8_t>) { return false; }
bool IsXmpPayload(std::span<const std::uint8_t>) { return false; }
bool IsIptcPayload(std::span<const std::uint8_t>) { return false; }
Orientation ReadExifOrientation(std::span<const std::uint8_t>) { return Orientation::kNormal; }
Orientation OrientationOf(const std::vector<MarkerSegment>&) { return Orientation::kNormal; }
std::vector<std::uint8_t> ExifForCopy(std::span<const std::uint8_t>, int, int, bool) { return {}; }
std::vector<std::uint8_t> XmpForCopy(std::span<const std::uint8_t>) { return {}; }
std::vector<MarkerSegment> MetadataForCopy(const std::vector<MarkerSegment>&, int, int, bool) { return {}; }

}  // namespace quillmere
