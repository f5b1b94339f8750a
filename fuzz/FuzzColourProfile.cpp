// The libFuzzer target that tests an ICC profile for sRGB and converts pixels with it.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::fuzz;
  RunColourProfileInput({data, size});
  return 0;
}
