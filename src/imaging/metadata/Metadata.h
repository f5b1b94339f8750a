#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/metadata/Markers.h"
#include "imaging/metadata/MetadataBlobs.h"
#include "imaging/pixels/Orientation.h"

namespace quillmere {

// Camera data in a JPEG's segments: EXIF (APP1 starting "Exif\0\0"), XMP (APP1 starting
// "http://ns.adobe.com/xap/1.0/\0") and IPTC (APP13 starting "Photoshop 3.0\0"). EXIF is read and
// written with libexif, keeping the data as stored (unknown tags kept, nothing "fixed", maker notes
// byte for byte). Nothing here raises: what cannot be parsed is treated as absent, and so is a
// payload larger than kMaxSegmentPayload, which no segment can hold. Every call works on its own
// libexif objects, so calls may run on several threads at once.

bool IsExifPayload(std::span<const std::uint8_t> payload);
bool IsXmpPayload(std::span<const std::uint8_t> payload);
bool IsIptcPayload(std::span<const std::uint8_t> payload);

// The Orientation tag (one SHORT or LONG number) of an EXIF payload's first IFD; kNormal when the
// payload cannot be parsed or the tag is missing or out of range.
Orientation ReadExifOrientation(std::span<const std::uint8_t> exifPayload);

// The orientation the first EXIF segment (APP1) among markers states (kNormal without one).
Orientation OrientationOf(const std::vector<MarkerSegment>& markers);

// The EXIF payload ("Exif\0\0" and the TIFF structure, in the source's byte order) for a copy
// width x height pixels large made upright: Orientation 1 (written even where the source had none),
// no thumbnail (the second IFD's entries and the thumbnail data dropped), PixelXDimension and
// PixelYDimension set to the copy's size (added where missing; SHORT when the value fits and the
// source did not use LONG, else LONG), ImageWidth and ImageLength likewise but only where present,
// ColorSpace 1 (sRGB) where present when convertedToSrgb, every other tag kept as stored (maker
// notes byte for byte, so offsets inside a maker note that count from the TIFF header no longer
// point where they did). Empty when the payload cannot be parsed or the result does not fit one
// segment.
std::vector<std::uint8_t> ExifForCopy(std::span<const std::uint8_t> exifPayload, int width, int height,
                                      bool convertedToSrgb);

// The XMP payload with every orientation it states reading 1, the rest byte for byte. Handled: the
// attribute tiff:Orientation="6" (either quote, white space around "=") and the element
// <tiff:Orientation ...>6</tiff:Orientation>, with the namespace bound to the prefix "tiff" in a
// UTF-8 packet; an empty or unterminated value is left alone. Empty when the payload is not XMP
// or too large.
std::vector<std::uint8_t> XmpForCopy(std::span<const std::uint8_t> xmpPayload);

// The segments a copy that keeps camera data carries, in their order in the source: EXIF
// (ExifForCopy of the first EXIF segment; any later one, and all when the first cannot be parsed,
// left out), XMP (XmpForCopy of each; extended-XMP segments are not XMP here), IPTC (each APP13
// Photoshop segment, unchanged). Every other segment, and any that cannot be parsed, is left out.
std::vector<MarkerSegment> MetadataForCopy(const std::vector<MarkerSegment>& sourceMarkers, int width, int height,
                                           bool convertedToSrgb);

// The camera data of a JPEG's segments as neutral blobs: the first EXIF segment's TIFF structure,
// the first XMP segment's packet, the IPTC datasets of the Photoshop segments' resource 0x0404
// (joined, in order). icc is left empty (the decoder joins the profile's chunks itself).
MetadataBlobs BlobsOfSegments(const std::vector<MarkerSegment>& markers);

// The orientation the EXIF blob states (kNormal without one).
Orientation OrientationOf(const MetadataBlobs& metadata);

// What a copy width x height pixels large, made upright, keeps of its source's camera data:
// EXIF as ExifForCopy makes it, XMP as XmpForCopy makes it, IPTC unchanged; no profile. A blob that
// cannot be parsed is left out.
MetadataBlobs MetadataForCopy(const MetadataBlobs& source, int width, int height, bool convertedToSrgb);

}  // namespace quillmere
