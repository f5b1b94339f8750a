#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quillmere {

// True when an ICC profile describes sRGB, so that a picture tagged with it needs no conversion:
// the sRGB profiles cameras and systems ship (IEC61966-2.1), Little CMS's built-in one and compact
// v4 sRGB profiles all count. Unusable bytes are not sRGB.
bool IsSrgbProfile(std::span<const std::uint8_t> icc);

// Converts 8-bit RGB pixels from the colour space an ICC profile describes to sRGB with Little CMS
// (perceptual intent). One converter serves one picture: made before its first row, used for
// every row.
class SrgbConverter {
 public:
  // A converter for pictures tagged with icc, or nullptr when there is nothing to do: the profile
  // is sRGB (IsSrgbProfile), or unusable (truncated or damaged, not an RGB profile, no transform
  // to sRGB can be made). Never raises.
  static std::unique_ptr<SrgbConverter> ForProfile(std::span<const std::uint8_t> icc);

  SrgbConverter(const SrgbConverter&) = delete;
  SrgbConverter& operator=(const SrgbConverter&) = delete;
  ~SrgbConverter();

  // Converts count pixels of 3 bytes (R, G, B) in place.
  void ConvertPixels(std::uint8_t* rgb, std::size_t count) const;

 private:
  explicit SrgbConverter(void* transform) : transform_(transform) {}
  void* transform_;  // cmsHTRANSFORM
};

}  // namespace quillmere
