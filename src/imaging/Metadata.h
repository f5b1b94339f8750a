#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Markers.h"
#include "imaging/Orientation.h"

namespace quillmere {

// Camera data in a JPEG's segments: EXIF (APP1 starting "Exif\0\0"), XMP (APP1 starting
// "http://ns.adobe.com/xap/1.0/\0") and IPTC (APP13 starting "Photoshop 3.0\0"). EXIF is read and
// written with libexif. Nothing here raises: what cannot be parsed is treated as absent.

bool IsExifPayload(std::span<const std::uint8_t> payload);
bool IsXmpPayload(std::span<const std::uint8_t> payload);
bool IsIptcPayload(std::span<const std::uint8_t> payload);

// The Orientation tag of an EXIF payload's first IFD; kNormal when the payload cannot be parsed
// or the tag is missing or out of range.
Orientation ReadExifOrientation(std::span<const std::uint8_t> exifPayload);

// The orientation the first EXIF segment among markers states (kNormal without one).
Orientation OrientationOf(const std::vector<MarkerSegment>& markers);

// The EXIF payload for a copy width x height pixels large made upright: Orientation 1, no
// thumbnail (the first IFD's successor and its data dropped), the pixel-dimension tags
// (PixelXDimension, PixelYDimension; ImageWidth, ImageLength where present) set to the copy's
// size, ColorSpace 1 (sRGB) where present when convertedToSrgb, every other tag kept (maker notes
// unchanged). Empty when the payload cannot be parsed or the result does not fit one segment.
std::vector<std::uint8_t> ExifForCopy(std::span<const std::uint8_t> exifPayload, int width, int height,
                                      bool convertedToSrgb);

// The XMP payload with an orientation it states (tiff:Orientation, as an attribute or an element)
// reading 1; the rest unchanged. Empty when the payload is not XMP.
std::vector<std::uint8_t> XmpForCopy(std::span<const std::uint8_t> xmpPayload);

// The segments a copy that keeps camera data carries, in their order in the source: EXIF
// (ExifForCopy, the first EXIF segment only), XMP (XmpForCopy), IPTC (unchanged). Every other
// segment, and any that cannot be parsed, is left out.
std::vector<MarkerSegment> MetadataForCopy(const std::vector<MarkerSegment>& sourceMarkers, int width, int height,
                                           bool convertedToSrgb);

}  // namespace quillmere
