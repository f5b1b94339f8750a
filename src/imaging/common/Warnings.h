#pragma once

#include <string>

namespace quillmere {

// The damage a decoder met in one picture and got over (libjpeg completed a damaged stream, say).
// Not errors: the copy is written, and front ends may tell the user.
struct DecodeWarnings {
  int count = 0;
  std::string first;  // the decoder's text for the first warning
};

}  // namespace quillmere
