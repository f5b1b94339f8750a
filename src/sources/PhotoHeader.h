#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

// What a photo's file says of itself without being decoded: its size in pixels as it is viewed
// (turned by its EXIF orientation, as a copy turns it) and its size on the disk.
struct PhotoHeader {
  int width = 0, height = 0;
  std::uint64_t bytes = 0;
};

// Reads the header of the photo at path through its format's decoder. Only the file's start is
// read (kPhotoHeaderBytes), unless the decoder cannot find the size there (a HEIF file whose boxes
// come after its pictures): then the whole file. Raises Error(kCantOpenFile, errno's text) when
// the file cannot be read, and the decoder's error when it is no picture.
PhotoHeader ReadPhotoHeader(const std::string& path);

inline constexpr std::size_t kPhotoHeaderBytes = 256 * 1024;

}  // namespace quillmere
