// The libFuzzer target that finds and replaces a stream's comment segment in a scratch folder.

#include <cstddef>
#include <cstdint>

#include "FuzzInputs.h"
#include "ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::fuzz;
  RunCommentInput({data, size}, ScratchFolder());
  return 0;
}
