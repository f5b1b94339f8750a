/*
 * Collects a libjpeg stream in one malloc block that doubles as it fills, and writes extra marker
 * segments around the JFIF header. libjpeg drives three callbacks: one readies the block when a
 * stream starts, one grows it, and one records the final length. The compressor state owns both
 * compressor and block, but cinfo.dest must be pointed at the destination before a stream starts.
 * Header segments take two steps: libjpeg's own header is switched off before the start, and its
 * replacement is written just after.
 */
#include "imaging/encoding/JpegOutput.h"

#include <cstdlib>
#include <cstring>

// clang-format off
#include <jerror.h>
// clang-format on

namespace quillmere {
namespace {

constexpr std::size_t kFirstOutputBlock = 64 * 1024;

// Goes through error_exit so that a failed allocation leaves by the same route as libjpeg's own
// errors.
[[noreturn]] void FailOutOfMemory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  std::abort();  // error_exit never returns
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // A block left from an earlier stream is reused at its grown capacity and overwritten from the
  // start.
  if (!dest->buffer) {
    dest->buffer = static_cast<JOCTET*>(std::malloc(kFirstOutputBlock));
    if (!dest->buffer) FailOutOfMemory(cinfo);
    dest->capacity = kFirstOutputBlock;
  }
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->capacity;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const std::size_t used = dest->capacity;  // called only when the block is full
  auto* grown = static_cast<JOCTET*>(std::realloc(dest->buffer, dest->capacity * 2));
  // A failed realloc leaves the old block allocated and still in dest->buffer, so the destructor
  // can free it.
  if (!grown) FailOutOfMemory(cinfo);
  dest->buffer = grown;
  dest->capacity *= 2;
  // After the first growth 65536 of 131072 bytes are used, and writing resumes at offset 65536.
  dest->pub.next_output_byte = grown + used;
  dest->pub.free_in_buffer = dest->capacity - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // With a capacity of 131072 and 31072 bytes free, the size is 100000.
  dest->size = dest->capacity - dest->pub.free_in_buffer;
}

}  // namespace

void InitMemoryDestination(MemoryDestination& destination) {
  // The null buffer makes InitDestination allocate, and std::free accepts it if no stream was ever
  // started.
  std::memset(&destination, 0, sizeof destination);
  destination.pub.init_destination = InitDestination;
  destination.pub.empty_output_buffer = EmptyOutputBuffer;
  destination.pub.term_destination = TermDestination;
}

std::vector<std::uint8_t> JfifPayload(const jpeg_compress_struct& cinfo) {
  // Densities go high byte first: 300 becomes 1, 44.
  return {'J', 'F', 'I', 'F', 0,
          cinfo.JFIF_major_version, cinfo.JFIF_minor_version, cinfo.density_unit,
          static_cast<std::uint8_t>(cinfo.X_density >> 8), static_cast<std::uint8_t>(cinfo.X_density & 0xFF),
          static_cast<std::uint8_t>(cinfo.Y_density >> 8), static_cast<std::uint8_t>(cinfo.Y_density & 0xFF),
          0, 0};
}

void PrepareHeaderSegments(jpeg_compress_struct& cinfo, HeaderSegments& segments) {
  // libjpeg would write the JFIF header before any of our segments.
  if (segments.beforeJfif.empty() || !cinfo.write_JFIF_header) return;
  segments.jfif = JfifPayload(cinfo);
  cinfo.write_JFIF_header = FALSE;
}

void WriteHeaderSegments(jpeg_compress_struct& cinfo, const HeaderSegments& segments) {
  auto write = [&cinfo](const MarkerSegment& segment) {
    jpeg_write_marker(&cinfo, segment.marker, segment.payload.data(), static_cast<unsigned int>(segment.payload.size()));
  };
  for (const MarkerSegment& segment : segments.beforeJfif) write(segment);
  if (!segments.jfif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0, segments.jfif.data(), static_cast<unsigned int>(segments.jfif.size()));
  for (const MarkerSegment& segment : segments.afterJfif) write(segment);
}

CompressorState::CompressorState(long long maxPixels, long long cap) : memoryLimit(MemoryLimit(maxPixels, cap)) {
  InitErrorManager(errors);
  // If the create fails early, the zeroed struct gives jpeg_destroy_compress no memory manager to
  // release.
  std::memset(&cinfo, 0, sizeof cinfo);
  InitMemoryDestination(destination);
  if (!Guarded(errors, [this] {
        cinfo.err = &errors.pub;
        jpeg_create_compress(&cinfo);
      })) {
    // No destructor runs for a constructor that raises: what the create made is released here.
    jpeg_destroy_compress(&cinfo);
    Throw();
  }
}

CompressorState::~CompressorState() {
  // The output block comes from malloc, not libjpeg's pools, so it needs its own free.
  jpeg_destroy_compress(&cinfo);
  std::free(destination.buffer);
}

}  // namespace quillmere
