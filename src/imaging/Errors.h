#pragma once

#include <stdexcept>
#include <string>

namespace quillmere {

// The one kind of failure the core reports. Its message is shown to the user as it stands, so it
// says what failed in the program's own words ("Error: Can't open file!"); the reason, when there
// is one, says why in the system's or the library's words ("Permission denied"). The command line
// adds which file and puts the reason after the message on the same line; the window shows the
// reason on the line below.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string reason = {})
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The system's text for an errno value ("No space left on device"); safe on any thread.
std::string ReasonOf(int errnoValue);

// The message and its reason on one line: "message (reason)", or the message alone.
std::string OneLine(const Error& error);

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

// Reasons in the program's own words, where the system has none.
inline constexpr char kNotRegularFile[] = "Not a regular file";
inline constexpr char kSameFileAsSource[] = "The destination is the source file itself";

// "Cannot create file "<path>". <reason>", the reason being strerror(errnoValue).
std::string CannotCreateFileMessage(const std::string& path, int errnoValue);

// "JPEG error #<code>: <text>", code being libjpeg's message code and text its own words for it
// ("JPEG error #42: Empty input file"); "JPEG error #<code>" when text is empty.
std::string JpegErrorMessage(int code, const std::string& text = {});

// "Error: The copy would be <width> × <height> pixels; JPEG allows at most 65500 on a side."
std::string CopyTooLargeMessage(long long width, long long height);

// "Error: Picture is too large (<width> × <height>); the limit is <n> megapixels.", n being
// maxPixels in millions (with decimals only when it is not a whole number of them).
std::string PictureOverLimitMessage(long long width, long long height, long long maxPixels);

// "Error: Picture needs more memory than allowed (<n> MB)." for libjpeg's working memory bounded
// to n megabytes.
std::string PictureNeedsMemoryMessage(long long limitBytes);

}  // namespace quillmere
