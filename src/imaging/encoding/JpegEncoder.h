#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/metadata/Markers.h"
#include "imaging/metadata/MetadataBlobs.h"

namespace quillmere {

// Encodes RGB rows into an in-memory JFIF stream with libjpeg's defaults, the given quality with
// baseline quantisation tables, the floating-point DCT, and libjpeg's simple progression script
// when progressive is set. The same settings always give the same bytes. Errors as JpegImage's;
// libjpeg's memory is bounded as there for maxPixels and memoryCap.
class JpegEncoder {
 public:
  explicit JpegEncoder(long long maxPixels = 0, long long memoryCap = 0);
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;
  ~JpegEncoder();

  // Starts a width x height stream. After the start-of-image marker come the segments of
  // beforeJfif (a comment), then the JFIF APP0 header, then those of afterJfif (camera data);
  // with none of either the stream is exactly libjpeg's own.
  // With optimized, Huffman tables are optimized for this picture and the scans are progressive
  // (the same pictures in fewer bytes).
  void Start(int width, int height, int quality, bool progressive, std::span<const MarkerSegment> beforeJfif = {},
             std::span<const MarkerSegment> afterJfif = {}, bool optimized = false);
  // Encodes count rows of width * 3 bytes each.
  void WriteRows(const std::uint8_t* rows, int count);
  void Finish();
  // The finished stream; valid until the encoder is destroyed.
  std::span<const std::uint8_t> EncodedBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The segments that carry camera data in a JPEG, in the order a copy writes them: EXIF as APP1
// "Exif\0\0", XMP as APP1 behind the XMP namespace, IPTC as APP13 "Photoshop 3.0\0" holding one
// resource 0x0404. A blob too large for one segment is left out. The ICC profile is not written
// (copies are sRGB).
std::vector<MarkerSegment> JpegSegmentsFor(const MetadataBlobs& metadata);

}  // namespace quillmere
