#pragma once

// What the decoders of formats other than JPEG share: the size check, camera data turned into the
// neutral blobs, profiles built from a format's colour description, and a whole
// decoded picture handed out as RGB rows composited over white.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/decoding/Decoder.h"
#include "imaging/files/SourceBytes.h"

namespace quillmere {

// Raises Error(PictureOverLimitMessage(...)) when width x height exceeds limits.maxPixels.
void CheckPictureSize(long long width, long long height, const DecodeLimits& limits);

// Codings whose cost per pixel has no floor (arithmetic-coded JPEG, HEVC, AV1, VP8 and VP8L) fit a
// flat picture of hundreds of megapixels in a few hundred bytes, which then takes seconds and
// gigabytes to decode. Photos hold far more: a byte for every 2 to 50 pixels. A picture beyond
// kSparseCheckPixels whose file holds less than a byte for every kMaxPixelsPerByte pixels raises
// Error(kPictureTooLarge), before anything is decoded; smaller pictures (a flat wallpaper of a few
// dozen bytes) are never refused for it.
inline constexpr long long kSparseCheckPixels = 64'000'000;
inline constexpr long long kMaxPixelsPerByte = 256;
void CheckFileHoldsPicture(long long width, long long height, std::uint64_t fileBytes);

// An EXIF block as the blobs hold it: the TIFF structure. Formats store it alone or behind the
// "Exif\0\0" header; both are accepted. The first block found is kept; an empty one is ignored.
void SetExif(std::span<const std::uint8_t> block, MetadataBlobs& metadata);
// An XMP packet; the first one found is kept.
void SetXmp(std::span<const std::uint8_t> packet, MetadataBlobs& metadata);

// Chromaticities (CIE xy) of a white point and three primaries.
struct Primaries {
  double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
};
inline constexpr Primaries kSrgbPrimaries{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
// True when both describe the same primaries and white within 0.001 (rounding in a file).
bool SamePrimaries(const Primaries& a, const Primaries& b);
// An ICC profile for RGB in these primaries with a plain power curve (decoding exponent gamma),
// or with the sRGB curve when gamma is 0; empty when Little CMS cannot make one from them.
std::vector<std::uint8_t> RgbProfile(const Primaries& primaries, double gamma);

// Writes count pixels of channels (3 RGB, 4 RGBA) bytes as RGB, each over a white background;
// with premultiplied, the colour samples already carry their alpha.
void CompositeOverWhite(const std::uint8_t* in, int channels, bool premultiplied, std::size_t count,
                        std::uint8_t* out);

// The parts of a Decoder that every format reading its whole picture at once shares: the probe's
// answers held in members the format's Open fills, and rows handed out from the decoded picture
// (DecodedPicture) with transparency composited over white.
class WholePictureDecoder : public Decoder {
 public:
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const MetadataBlobs& Metadata() const override {
    if (metadata_.icc.empty()) metadata_.icc = profile_;
    return metadata_;
  }
  Orientation StoredOrientation() const override;
  std::vector<std::uint8_t> ColourProfile() const override { return profile_; }
  const FileTimes& Times() const override { return source_.Times(); }
  int DecodedWidth() const override { return picture_.width; }
  int DecodedHeight() const override { return picture_.height; }
  int ReadRows(std::uint8_t* rows, int maxRows) override;
  void Finish() override {}
  DecodeWarnings Warnings() const override { return warnings_; }

 protected:
  explicit WholePictureDecoder(SourceBytes source) : source_(std::move(source)) {}

  // The decoded picture, in memory the format's decoder owns.
  struct DecodedPicture {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    int width = 0, height = 0;
    int channels = 3;
    bool premultiplied = false;
  };

  SourceBytes source_;
  int width_ = 0, height_ = 0;
  mutable MetadataBlobs metadata_;  // its icc is profile_, filled in when asked
  std::vector<std::uint8_t> profile_;
  bool turnsItself_ = false;  // the format turned the pixels itself (see StoredOrientation)
  DecodedPicture picture_;
  DecodeWarnings warnings_;

 private:
  int nextRow_ = 0;
};

// The formats' factories, for the table.
std::unique_ptr<Decoder> OpenPng(SourceBytes source, const DecodeLimits& limits);
std::unique_ptr<Decoder> OpenHeif(SourceBytes source, const DecodeLimits& limits);
std::unique_ptr<Decoder> OpenWebp(SourceBytes source, const DecodeLimits& limits);

}  // namespace quillmere
