#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/pixels/Resample.h"

namespace quillmere::test {

// Pictures in the formats other than JPEG, made with the same libraries' encoders (libpng,
// libwebp with its muxer, libheif through x265 for HEIC and libaom for AVIF). An encoder that is
// missing raises std::runtime_error naming it, so a test never passes without its fixture.
enum class Format { kPng, kWebp, kHeic, kAvif };
const char* NameOf(Format format);
// The extension a file of the format usually has, with its dot (".png").
const char* ExtensionFor(Format format);

struct FormatOptions {
  std::vector<std::uint8_t> alpha{};  // one alpha value per pixel, top row first; empty: opaque
  std::vector<std::uint8_t> icc{};    // an ICC profile to tag the picture with
  std::vector<std::uint8_t> exif{};   // an EXIF payload as MakeExif gives it ("Exif\0\0" + TIFF)
  int heifOrientation = 1;  // HEIF/AVIF: the turn (1-8, EXIF's meaning) written as irot/imir boxes
  int quality = 90;         // HEIF, AVIF, lossy WebP
  bool lossless = true;     // WebP
  // PNG only.
  enum class PngKind { kRgb, kGray, kPalette } pngKind = PngKind::kRgb;  // gray takes the red samples
  bool png16 = false;                       // 16 bits a sample: samples16, or each 8-bit sample * 257
  std::vector<std::uint16_t> samples16{};   // R, G, B (one per pixel for gray), for png16
  bool interlaced = false;
  double gamma = 0;  // a gAMA chunk with this file gamma (0.45455 for sRGB's); 0 for none
};

std::vector<std::uint8_t> EncodePicture(Format format, const Raster& picture, const FormatOptions& options = {});

}  // namespace quillmere::test
