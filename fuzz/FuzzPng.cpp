// The libFuzzer target that probes and decodes a file with the PNG decoder.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::fuzz;
  RunDecoderInput("PNG", {data, size});
  return 0;
}
