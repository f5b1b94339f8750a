/*
 * Keeps one constant table of the output formats, with each one's limits, metadata support and
 * encoder factory, and looks entries up by id or by choice name. Both lookups scan the table in
 * order and hand out references or pointers into it, which stay valid for the whole run and must
 * not be freed.
 */
#include "imaging/encoding/OutputFormats.h"

#include <stdexcept>

#include "imaging/metadata/Markers.h"

namespace quillmere {
namespace {

// Choice names must be lower case here, because the lookup by name folds only the caller's text.
const OutputFormat kFormats[] = {
    {.id = OutputFormatId::kJpeg,
     .name = "JPEG",
     .choice = "jpeg",
     .extension = ".jpg",
     .largestSide = 65500,  // libjpeg's JPEG_MAX_DIMENSION
     .carriesExif = true,
     .carriesXmp = true,
     .carriesIptc = true,
     .largestMetadataBlob = kMaxJpegMetadataBlob,
     .hasComment = true,
     .encoderBytesPerPixel = 0,
     .makeEncoder = MakeJpegEncoder},
    {.id = OutputFormatId::kWebp,
     .name = "WebP",
     .choice = "webp",
     .extension = ".webp",
     .largestSide = kWebpLargestSide,
     .carriesExif = true,
     .carriesXmp = true,
     .carriesIptc = false,
     .largestMetadataBlob = 0,
     .hasComment = false,
     .encoderBytesPerPixel = 6,  // 1.5 for the planes, the rest libwebp's (measured: 5 at 24 MP)
     .makeEncoder = MakeWebpEncoder},
    {.id = OutputFormatId::kAvif,
     .name = "AVIF",
     .choice = "avif",
     .extension = ".avif",
     .largestSide = kAvifLargestSide,
     .carriesExif = true,
     .carriesXmp = true,
     .carriesIptc = false,
     .largestMetadataBlob = 0,
     .hasComment = false,
     .encoderBytesPerPixel = 20,  // the planes, aom's copy and its analysis (measured: 19 at 24 MP)
     .makeEncoder = MakeAvifEncoder},
};

// Folds A to Z only, so the result does not depend on the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat& OutputFormatOf(OutputFormatId id) {
  for (const OutputFormat& format : kFormats)
    if (format.id == id) return format;
  // Reached only by an id without a table entry, such as an enum value added without its row.
  throw std::invalid_argument("OutputFormatOf: no such format");
}

const OutputFormat* OutputFormatNamed(std::string_view choice) {
  for (const OutputFormat& format : kFormats) {
    const std::string_view name = format.choice;
    // Equal lengths keep choice[i] in range below and rule out prefixes: "jpg" does not match
    // "jpeg", while "JPEG" does.
    if (name.size() != choice.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = LowerAscii(choice[i]) == name[i];
    if (same) return &format;
  }
  return nullptr;
}

}  // namespace quillmere
