#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "imaging/metadata/Markers.h"

namespace quillmere {

// Encodes RGB rows into an in-memory JFIF stream with libjpeg's defaults, the given quality with
// baseline quantisation tables, the floating-point DCT, and libjpeg's simple progression script
// when progressive is set. The same settings always give the same bytes. Errors as JpegImage's;
// libjpeg's memory is bounded as there for maxPixels.
class JpegEncoder {
 public:
  explicit JpegEncoder(long long maxPixels = 0, int memoryShares = 1);
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;
  ~JpegEncoder();

  // Starts a width x height stream. After the start-of-image marker come the segments of
  // beforeJfif (a comment), then the JFIF APP0 header, then those of afterJfif (camera data);
  // with none of either the stream is exactly libjpeg's own.
  void Start(int width, int height, int quality, bool progressive, std::span<const MarkerSegment> beforeJfif = {},
             std::span<const MarkerSegment> afterJfif = {});
  // Encodes count rows of width * 3 bytes each.
  void WriteRows(const std::uint8_t* rows, int count);
  void Finish();
  // The finished stream; valid until the encoder is destroyed.
  std::span<const std::uint8_t> EncodedBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere
