// The libFuzzer target that loads a picture from memory and copies it as its first bytes say.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"
#include "ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::fuzz;
  RunTranscodeInput({data, size}, ScratchFolder());
  return 0;
}
