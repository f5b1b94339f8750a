#include "imaging/Errors.h"

#include <cstring>
#include <system_error>

namespace quillmere {

std::string CannotCreateFileMessage(const std::string& path, int errnoValue) {
  return "Cannot create file \"" + path + "\". " + std::strerror(errnoValue);
}

std::string ReasonOf(int errnoValue) { return std::generic_category().message(errnoValue); }

std::string OneLine(const Error& error) {
  return error.Reason().empty() ? std::string(error.what()) : std::string(error.what()) + " (" + error.Reason() + ")";
}

std::string JpegErrorMessage(int code) { return "JPEG error #" + std::to_string(code); }

}  // namespace quillmere
