#include "imaging/Errors.h"

#include <cstring>

namespace quillmere {

std::string CannotCreateFileMessage(const std::string& path, int errnoValue) {
  return "Cannot create file \"" + path + "\". " + std::strerror(errnoValue);
}

std::string JpegErrorMessage(int code) { return "JPEG error #" + std::to_string(code); }

}  // namespace quillmere
