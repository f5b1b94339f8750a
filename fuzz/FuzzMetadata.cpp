// The libFuzzer target that reads and rewrites EXIF, XMP and IPTC blobs for a copy, in each mode.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::fuzz;
  RunMetadataInput({data, size});
  return 0;
}
