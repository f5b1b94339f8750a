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
  std::unique_ptr<Encoder> (*makeEncoder)(const EncoderLimits& limits);
};

// Every output format, JPEG (the default) first.
std::span<const OutputFormat> OutputFormats();
const OutputFormat& OutputFormatOf(OutputFormatId id);
// The format whose choice name this is (any letter case), or nullptr.
const OutputFormat* OutputFormatNamed(std::string_view choice);

// The encoders of the table.
std::unique_ptr<Encoder> MakeJpegEncoder(const EncoderLimits& limits);

}  // namespace quillmere
