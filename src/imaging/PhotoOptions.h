#pragma once

#include <string>

namespace quillmere {

// The choices a copy can make beyond size and quality. The default is the plain recipe: the
// pixels as stored, nothing of the source kept, the copy dated now, any user size honoured.
// Whatever the choices, a source whose ICC profile is not sRGB is converted to sRGB.
struct PhotoOptions {
  // Turn the picture as its EXIF orientation says, so that the copy shows upright with no tag.
  // Sizes then apply to the upright picture.
  bool turnUpright = false;
  // Carry the source's EXIF (made upright, without its thumbnail, with the copy's size), XMP and
  // IPTC segments over.
  bool keepMetadata = false;
  // Give the copy the source's access and modification times.
  bool keepDate = false;
  // A user size never makes the picture larger than it is.
  bool shrinkOnly = false;
  // Where an existing destination file is moved when it is kept: empty for BackupName(destination).
  std::string backupName{};
  // Pictures whose header claims more pixels than this are refused before decoding; 0 for no
  // limit beyond the format's own.
  long long maxPixels = 0;
};

}  // namespace quillmere
