#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/metadata/Markers.h"

namespace quillmere {

// Encodes RGB rows into the smallest JPEG stream this program makes for a look: its own colour
// conversion, 4:2:0 chroma downsampling and DCT band by band as the rows come, the coefficients
// of the whole picture kept (16 bits each) and, at Finish, quantised rate-distortion optimised
// (trellis) with perceptual tables, then written by libjpeg (jpeg_write_coefficients) with
// optimized Huffman tables and progressive scans. The same rows and settings give the same bytes
// on every machine. Errors as JpegEncoder's; libjpeg's memory (the coefficients among it) is
// bounded as there for maxPixels.
class SmallestJpegEncoder {
 public:
  explicit SmallestJpegEncoder(long long maxPixels = 0, long long memoryCap = 0);
  SmallestJpegEncoder(const SmallestJpegEncoder&) = delete;
  SmallestJpegEncoder& operator=(const SmallestJpegEncoder&) = delete;
  ~SmallestJpegEncoder();

  // Starts a width x height stream at quality 1..100, its head as JpegEncoder::Start writes it:
  // beforeJfif, the JFIF header, afterJfif.
  void Start(int width, int height, int quality, std::span<const MarkerSegment> beforeJfif = {},
             std::span<const MarkerSegment> afterJfif = {});
  // Takes count rows of width * 3 bytes each (rows past the height are ignored).
  void WriteRows(const std::uint8_t* rows, int count);
  // Quantises and writes the stream; fails as libjpeg does when rows are missing.
  void Finish();
  // The finished stream; valid until the encoder is destroyed.
  std::span<const std::uint8_t> EncodedBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere
