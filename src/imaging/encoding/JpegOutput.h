#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/common/LibJpeg.h"
#include "imaging/metadata/Markers.h"

namespace quillmere {

// What the JPEG encoders share: libjpeg's destination that collects the stream in memory, and
// the copy's own segments around the JFIF header.

// libjpeg destination that collects the stream in one growing malloc() block. Growth goes
// through realloc(), which large blocks move by remapping pages, not by copying. The owner
// frees buffer with std::free.
struct MemoryDestination {
  jpeg_destination_mgr pub;  // first, so libjpeg's pointer to it is a pointer to the whole
  JOCTET* buffer;
  std::size_t capacity;
  std::size_t size;
};

// An empty destination with its callbacks set.
void InitMemoryDestination(MemoryDestination& destination);

// A compressor writing into memory, its errors and its memory bound: what each JPEG encoder's
// state starts from. Made with jpeg_create_compress (raising libjpeg's error when that fails);
// the compressor and the stream are released here.
struct CompressorState {
  ErrorManager errors;
  const long memoryLimit;
  jpeg_compress_struct cinfo;
  MemoryDestination destination;

  CompressorState(long long maxPixels, long long cap);
  CompressorState(const CompressorState&) = delete;
  CompressorState& operator=(const CompressorState&) = delete;
  ~CompressorState();
  [[noreturn]] void Throw() const { ThrowJpegError(errors, memoryLimit); }
};

// The JFIF APP0 payload libjpeg writes for cinfo's settings (version, density unit and densities,
// no thumbnail), so that writing it ourselves gives the same bytes.
std::vector<std::uint8_t> JfifPayload(const jpeg_compress_struct& cinfo);

// The segments at the head of a stream: beforeJfif (a comment), the JFIF header, afterJfif
// (camera data). With no segment before the JFIF header libjpeg writes that header itself; with
// one, PrepareHeaderSegments (after the settings are made; it calls no libjpeg routine) turns
// libjpeg's off, and WriteHeaderSegments (libjpeg calls: inside Guarded(), right after the stream
// was started) writes it among ours.
struct HeaderSegments {
  std::span<const MarkerSegment> beforeJfif;
  std::span<const MarkerSegment> afterJfif;
  std::vector<std::uint8_t> jfif;  // empty when libjpeg writes its own
};
void PrepareHeaderSegments(jpeg_compress_struct& cinfo, HeaderSegments& segments);
void WriteHeaderSegments(jpeg_compress_struct& cinfo, const HeaderSegments& segments);

}  // namespace quillmere
