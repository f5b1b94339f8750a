// The libFuzzer target that decodes a JPEG stream on one thread and on two, and compares.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillmere::fuzz::RunTwoThreadInput({data, size});
  return 0;
}
