#pragma once

#include <stdexcept>
#include <string>

namespace quillmere {

// The one kind of failure the core reports. Its message is shown to the user as it stands, so it
// says what failed in the program's own words ("Error: Can't open file!"); the command line adds
// which file.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program's fixed messages.
inline constexpr char kCantOpenFile[] = "Error: Can't open file!";
inline constexpr char kCantCreateFile[] = "Error: Can't create file!";
inline constexpr char kCantReadFile[] = "Error: Can't read file!";
inline constexpr char kCantWriteFile[] = "Error: Can't write file!";
inline constexpr char kBackupFailed[] = "Error: Unable to create backup file.";
inline constexpr char kPercentOutOfRange[] = "Error: Percent outside range (1-100)";
inline constexpr char kCommentTooLong[] = "Error: Comment is longer than 65533 bytes.";
inline constexpr char kCmykNotSupported[] = "Error: CMYK pictures are not supported.";
inline constexpr char kPictureTooLarge[] = "Error: Picture is larger than its file can hold.";

// "Cannot create file "<path>". <reason>", the reason being strerror(errnoValue).
std::string CannotCreateFileMessage(const std::string& path, int errnoValue);

// "JPEG error #<code>", code being libjpeg's message code.
std::string JpegErrorMessage(int code);

}  // namespace quillmere
