#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/metadata/Markers.h"
#include "imaging/metadata/MetadataBlobs.h"
#include "imaging/pixels/Orientation.h"

namespace quillmere {

// Camera data in a JPEG's segments: EXIF (APP1 starting "Exif\0\0"), XMP (APP1 starting
// "http://ns.adobe.com/xap/1.0/\0") and IPTC (APP13 starting "Photoshop 3.0\0", its datasets in
// Photoshop's image resource 0x0404). Nothing here raises for what a segment holds; every call
// stands alone, so calls may run on several threads at once.

bool IsExifPayload(std::span<const std::uint8_t> payload);
bool IsXmpPayload(std::span<const std::uint8_t> payload);
bool IsIptcPayload(std::span<const std::uint8_t> payload);

// The camera data of a JPEG's segments as neutral blobs, as a copy reads it: the first EXIF
// segment's TIFF structure (later ones are ignored, as readers do), the first XMP packet
// (extended-XMP segments are not XMP here), and the IPTC datasets of every resource 0x0404 in the
// Photoshop resources of the APP13 segments (joined in stream order, as one block may span several
// segments). The ICC profile is left empty: the decoder reads it. Segments under other markers or
// headers are ignored, and so is a Photoshop block that cannot be followed from where it breaks.
MetadataBlobs BlobsFromSegments(const std::vector<MarkerSegment>& markers);

// The orientation the first EXIF segment among markers states (ExifOrientation of it; kNormal
// without one).
Orientation OrientationOf(const std::vector<MarkerSegment>& markers);

}  // namespace quillmere
