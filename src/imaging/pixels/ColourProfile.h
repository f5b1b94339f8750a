#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quillmere {

// True when an ICC profile describes sRGB, so that a picture tagged with it needs no conversion:
// the sRGB profiles cameras and systems ship (IEC61966-2.1), Little CMS's built-in one, compact
// v4 sRGB profiles and table-based ones all count. The test is the conversion itself: a profile is
// sRGB when converting from it to sRGB moves no channel of a set of sample colours (every level of
// the grey, red, green and blue ramps and a 16-step cube) by more than one level. Unusable bytes
// are not sRGB. Never raises; safe to call from several threads at once.
bool IsSrgbProfile(std::span<const std::uint8_t> icc);

// Converts 8-bit RGB pixels from the colour space an ICC profile describes to sRGB with Little CMS
// (perceptual intent, which for matrix-shaper profiles is colorimetric; colours outside sRGB are
// clipped). One converter serves one picture: made before its first row, used for every row.
// Each converter owns its own Little CMS context, so converters made and used on different
// threads share nothing.
class SrgbConverter {
 public:
  // A converter for pictures tagged with icc, or nullptr when there is nothing to do: the profile
  // is sRGB (IsSrgbProfile), or unusable (truncated or damaged, not a profile for RGB pictures,
  // no transform to sRGB can be made). Never raises. The first call for a profile costs a few
  // milliseconds, mostly Little CMS optimising the transform; the last few profiles' transforms
  // are kept, so later pictures with the same profile share them (also across threads).
  static std::unique_ptr<SrgbConverter> ForProfile(std::span<const std::uint8_t> icc);

  SrgbConverter(const SrgbConverter&) = delete;
  SrgbConverter& operator=(const SrgbConverter&) = delete;
  ~SrgbConverter();

  // Converts count pixels of 3 bytes (R, G, B) in place; count may be anything, 0 included.
  void ConvertPixels(std::uint8_t* rgb, std::size_t count) const;

  // How the pixels are changed (defined where converters are made).
  struct Conversion;

 private:
  explicit SrgbConverter(std::shared_ptr<const Conversion> conversion) : conversion_(std::move(conversion)) {}
  std::shared_ptr<const Conversion> conversion_;
};

// Converts 8-bit CMYK pixels (print and stock photos) to 8-bit sRGB. With the picture's ICC profile
// (a CMYK profile of an input, output or colour-space class), through Little CMS (perceptual
// intent); without a usable one, by the usual formula for inks: each of R, G and B is what the
// matching ink and the black leave of white, (255 - C) * (255 - K) / 255 and so on, rounded.
// inverted: the samples are stored as Adobe's programs write them, 255 for no ink (a JPEG with an
// Adobe marker); otherwise 0 is no ink. One converter serves one picture; converters on
// different threads share nothing.
class CmykConverter {
 public:
  static std::unique_ptr<CmykConverter> Make(std::span<const std::uint8_t> icc, bool inverted);
  ~CmykConverter();
  CmykConverter(const CmykConverter&) = delete;
  CmykConverter& operator=(const CmykConverter&) = delete;

  // Converts count pixels of 4 bytes (C, M, Y, K) into count pixels of 3 bytes (R, G, B).
  void Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count) const;
  // True when the picture's profile is used (false: the formula).
  bool UsesProfile() const { return transform_ != nullptr; }

 private:
  CmykConverter() = default;
  void* transform_ = nullptr;  // Little CMS's, on a context of its own; null for the formula
  bool inverted_ = false;
};

}  // namespace quillmere
