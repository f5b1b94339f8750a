#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imaging/decoding/Decoder.h"
#include "imaging/files/SourceBytes.h"

namespace quillmere {

// One format a copy reads: its name, the file name extensions it goes by (lower-case, without
// the dot; the source list accepts these), a test of a file's first bytes, and the factory that
// makes its decoder from the opened source. The table is the one place to add a format.
struct SourceFormat {
  const char* name;
  std::span<const char* const> extensions;
  // True when a file starting with these bytes (up to 32 of them, fewer for a shorter file) is in
  // this format.
  bool (*matches)(std::span<const std::uint8_t> head);
  std::unique_ptr<Decoder> (*open)(SourceBytes source, const DecodeLimits& limits);
  // False for JPEG, whose copies keep their source's name; a copy of any other format is named
  // with the extension ".jpg".
  bool renamedToJpeg;
};

// Every format, JPEG first.
std::span<const SourceFormat> SourceFormats();
// The format whose first bytes these are, or nullptr when no format claims them.
const SourceFormat* FormatOfBytes(std::span<const std::uint8_t> head);
// The format an extension names (with or without its leading ".", any case), or nullptr.
const SourceFormat* FormatOfExtension(const std::string& extension);

// The open-dialog filter of every format a copy reads, in the classic form ("Name (*.a;*.b)|*.a;*.b|
// ..."): first all of them together, then each format with its own extensions.
std::string SourceFilterText();

// Opens the file and makes the decoder its first bytes call for; when they match no format, the
// decoder of the format its name's extension names, which says what is wrong in its own words.
// Raises Error(kCantOpenFile, reason): errno's text when the file cannot be opened, "Not a photo
// this program reads (JPEG, HEIC/HEIF, AVIF, PNG, WebP): starts with 0x.. 0x.." for bytes and a
// name of no format, "Empty PNG file" (HEIF, AVIF, WebP) for an empty file of that name; then as
// the decoder does. The decoder reads the file in pieces as it needs them (see SourceBytes).
std::unique_ptr<Decoder> OpenDecoder(const std::string& path, const DecodeLimits& limits);
// The same for a picture held in memory (the bytes are copied; there are no file times). A JPEG,
// and bytes of no format, are read as JpegImage::LoadBytes reads them.
std::unique_ptr<Decoder> OpenDecoder(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace quillmere
