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

std::string JpegErrorMessage(int code, const std::string& text) {
  std::string message = "JPEG error #" + std::to_string(code);
  return text.empty() ? message : message + ": " + text;
}

std::string CopyTooLargeMessage(long long width, long long height) {
  return "Error: The copy would be " + std::to_string(width) + " \u00d7 " + std::to_string(height) +
         " pixels; JPEG allows at most 65500 on a side.";
}

std::string PictureOverLimitMessage(long long width, long long height, long long maxPixels) {
  std::string megapixels = std::to_string(maxPixels / 1'000'000);
  if (long long rest = maxPixels % 1'000'000) {
    // Up to six decimals, without trailing zeros: 0.5, 12.25.
    std::string decimals = std::to_string(1'000'000 + rest).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    megapixels += "." + decimals;
  }
  return "Error: Picture is too large (" + std::to_string(width) + " \u00d7 " + std::to_string(height) +
         "); the limit is " + megapixels + " megapixels.";
}

std::string PictureNeedsMemoryMessage(long long limitBytes) {
  return "Error: Picture needs more memory than allowed (" + std::to_string(limitBytes / (1024 * 1024)) + " MB).";
}

}  // namespace quillmere
