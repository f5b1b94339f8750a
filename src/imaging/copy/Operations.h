#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "imaging/common/Scale.h"
#include "imaging/common/SizeRules.h"
#include "imaging/common/Warnings.h"
#include "imaging/copy/PhotoOptions.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/Comment.h"

namespace quillmere {

// Where a re-encoding operation reads its picture: a file, named by its path (a path converts to a
// PhotoSource by itself), or a picture in memory, read as a file holding those bytes would be
// but without file times (keepDate then leaves the copy dated now). The caller keeps the bytes
// alive until the operation returns. Either is read in the format its first bytes show (JPEG,
// HEIF or AVIF, PNG, WebP; see SourceFormats), whatever the file's name.
class PhotoSource {
 public:
  PhotoSource(std::string path) : path_(std::move(path)) {}
  PhotoSource(const char* path) : path_(path) {}
  static PhotoSource InMemory(std::span<const std::uint8_t> bytes) {
    PhotoSource source("");
    source.bytes_ = bytes;
    source.inMemory_ = true;
    return source;
  }
  // The decoder for the picture (OpenDecoder of the path or of the bytes).
  std::unique_ptr<Decoder> Open(const DecodeLimits& limits) const {
    return inMemory_ ? OpenDecoder(bytes_, limits) : OpenDecoder(path_, limits);
  }

 private:
  std::string path_;
  std::span<const std::uint8_t> bytes_;
  bool inMemory_ = false;
};

// The ways of making one copy. Each reads the whole source, writes the destination only when the
// new content is complete (a failure leaves no partial file and never touches the source), and
// releases everything it created on every path. Unless overwrite is set, a file already at the
// destination is first moved to its backup name (BackupExisting).
//
// The re-encoding operations write comment as a JPEG comment segment when it holds a text (see
// CommentText), and return the decoder's warnings for a damaged source they completed.
//
// Errors, raised as Error with the message (and a reason where one is named):
//   "Error: Can't open file!"            the source is missing, unreadable, in no format read
//                                         here, or damaged (other than a JPEG's data); the reason
//                                         is errno's text or the format library's
//   "Error: Picture is too large (<w> × <h>); the limit is <n> megapixels."
//                                         the header claims more than options.maxPixels
//   "Error: The copy would be <w> × <h> pixels; JPEG allows at most 65500 on a side."
//                                         (both before any decoding)
//   "JPEG error #<n>: <text>"             libjpeg failed (its message code and text)
//   "Error: Picture needs more memory than allowed (<n> MB)."
//                                         what the picture needs is more than the run's whole
//                                         budget (options.memory; the reason says how much), or
//                                         libjpeg's buffers would exceed the bound options.maxPixels
//                                         sets (the reason is libjpeg's text); before decoding
//   "Error: CMYK pictures are not supported."
//   "Error: Picture is larger than its file can hold."
//                                         its header claims more than its file could code
//   "Error: Comment is longer than 65533 bytes."   (before anything else)
//   "Error: Unable to create backup file."  reason: errno's text
//   "Cannot create file "<destination>". <reason>"
//   "Error: Can't write file!"            reason: errno's text ("No space left on device")

// Once the header is read and the copy's size planned, the copy reserves what it will need from
// options.memory (ReserveCopyMemory), waiting while other copies hold it, and keeps it until it is
// done. Decoded rows stream from the decoder through colour conversion and resampling to the encoder
// in bands; only a copy that is turned holds its whole output picture. A JPEG is decoded at the
// DCT scale; the other formats are decoded whole (a PNG that is not interlaced row by row) and
// resampled from their full size to the size a JPEG of the same size would get. Their
// transparency is composited over white, and a HEIF picture's own rotation and mirroring are
// applied by libheif (its EXIF orientation is then not applied again).

// Re-encodes source at quality, decoded at 1/2^scale (libjpeg's DCT scaling: the full size
// divided by 1, 2, 4 or 8, rounded up). Order: load, decode and encode, back up, write.
DecodeWarnings ScaleCopy(const PhotoSource& source, const std::string& destination, DctScale scale, int quality,
                         bool overwrite, const CommentText& comment = std::nullopt, const PhotoOptions& options = {});

// Re-encodes source at quality with its rule side (Largest, Width or Height) n pixels long, the
// other side in proportion; a picture with both sides below n keeps its size. Decodes at the
// largest power-of-two reduction that stays above n (scale chosen by MaxOf(W div n, H div n)
// strictly above 8, 4 or 2), then resamples with the Stretcher. Order: load, decode, resample and
// encode, back up, write. n must be at least 1. With shrinkOnly, a box larger than the picture
// gives the picture's own size, and the decoder scale is lowered until the decoded picture is at
// least as large as the box, so nothing is enlarged.
DecodeWarnings ResizeToSize(const PhotoSource& source, const std::string& destination, int n, SizeRule rule,
                            int quality, bool overwrite, const CommentText& comment = std::nullopt,
                            const PhotoOptions& options = {});

// Re-encodes source at quality scaled by percent (1 to 100): its larger side becomes
// percent % of itself (at least 1 pixel), the other in proportion. Decodes at the largest
// power-of-two reduction with MaxOf(W div n, H div n) at or above 8, 4 or 2. Order: check the
// percentage ("Error: Percent outside range (1-100)"), load, decode, resample and encode, back
// up, write.
DecodeWarnings ResizeByPercent(const PhotoSource& source, const std::string& destination, int percent, int quality,
                               bool overwrite, const CommentText& comment = std::nullopt,
                               const PhotoOptions& options = {});

// The scale ResizeToSize decodes at for a width x height picture and size n.
DctScale PrescaleForSize(int width, int height, int n);
// The larger output side and the scale ResizeByPercent uses.
int PercentTargetSide(int width, int height, int percent);
DctScale PrescaleForPercent(int width, int height, int n);

}  // namespace quillmere
