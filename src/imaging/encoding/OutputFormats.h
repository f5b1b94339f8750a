#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "imaging/encoding/Encoder.h"

namespace quillmere {

// The formats a copy can be written in.
enum class OutputFormatId { kJpeg, kWebp, kAvif };

// One format a copy is written in: everything the run, the front ends and the copy need to know
// of it. The table is the one place to add a format.
struct OutputFormat {
  OutputFormatId id;
  const char* name;       // as people call it: "JPEG"
  const char* choice;     // as the command line takes it: "jpeg"
  const char* extension;  // of its copies' names, with the dot: ".jpg"
  // The longest side the format can hold; a copy larger than that is refused before decoding.
  int largestSide;
  // What camera data a copy in this format can carry, and whether it has a comment.
  bool carriesExif, carriesXmp, carriesIptc;
  // The largest EXIF, XMP or IPTC block a copy can hold (0: no limit of the format's own).
  std::size_t largestMetadataBlob;
  bool hasComment;
  // What its encoder holds for each pixel of the copy beyond the encoded file (for the run's
  // memory budget): JPEG streams its rows, WebP and AVIF keep the whole picture's planes and
  // their libraries' working state.
  int encoderBytesPerPixel;
  std::unique_ptr<Encoder> (*makeEncoder)(const EncoderLimits& limits);
};

// Every output format, JPEG (the default) first.
std::span<const OutputFormat> OutputFormats();
const OutputFormat& OutputFormatOf(OutputFormatId id);
// The format whose choice name this is (any letter case), or nullptr.
const OutputFormat* OutputFormatNamed(std::string_view choice);

// The longest sides the WebP and AVIF encoders take: VP8's 14-bit sizes; for AVIF, what libheif
// reads back (aom encodes up to 65536, but libheif 1.15, and every program reading AVIF through
// it, refuses a side over 32768).
inline constexpr int kWebpLargestSide = 16383;
inline constexpr int kAvifLargestSide = 32768;

// The encoders of the table. Each raises Error(CantEncodeMessage(<its name>), <the library's
// reason>) when its library fails, Error(PictureOverLimitMessage(...)) for a copy of more pixels
// than limits.maxPixels, and Error(PictureNeedsMemoryMessage(...)) when the picture would take more
// than its share of half the machine's memory (WebP and AVIF hold the whole picture).
std::unique_ptr<Encoder> MakeJpegEncoder(const EncoderLimits& limits);
// WebP: libwebp's lossy encoder; EXIF and XMP in the RIFF container's chunks. In both, EXIF that
// is not a TIFF structure is left out.
std::unique_ptr<Encoder> MakeWebpEncoder(const EncoderLimits& limits);
// AVIF: libheif with aom, 8-bit YCbCr 4:2:0 in full range tagged as sRGB (nclx); EXIF and XMP as
// HEIF metadata items.
std::unique_ptr<Encoder> MakeAvifEncoder(const EncoderLimits& limits);

}  // namespace quillmere
