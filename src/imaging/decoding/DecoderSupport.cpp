#include "imaging/decoding/DecoderSupport.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "imaging/common/Errors.h"
#include "imaging/metadata/Metadata.h"
#include "imaging/metadata/MetadataCopy.h"

namespace quillmere {
namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};

}  // namespace

void CheckPictureSize(long long width, long long height, const DecodeLimits& limits) {
  if (limits.maxPixels > 0 && width * height > limits.maxPixels)
    throw Error(PictureOverLimitMessage(width, height, limits.maxPixels));
}

void CheckFileHoldsPicture(long long width, long long height, std::uint64_t fileBytes) {
  const long long pixels = width * height;
  if (pixels > kSparseCheckPixels && fileBytes < static_cast<std::uint64_t>(pixels / kMaxPixelsPerByte))
    throw Error(kPictureTooLarge);
}

void SetExif(std::span<const std::uint8_t> block, MetadataBlobs& metadata) {
  if (block.empty() || !metadata.exif.empty()) return;
  const bool hasHeader = block.size() >= kExifHeader.size() &&
                         std::memcmp(block.data(), kExifHeader.data(), kExifHeader.size()) == 0;
  if (hasHeader) block = block.subspan(kExifHeader.size());
  metadata.exif.assign(block.begin(), block.end());
}

void SetXmp(std::span<const std::uint8_t> packet, MetadataBlobs& metadata) {
  if (metadata.xmp.empty()) metadata.xmp.assign(packet.begin(), packet.end());
}

bool SamePrimaries(const Primaries& a, const Primaries& b) {
  const double av[] = {a.whiteX, a.whiteY, a.redX, a.redY, a.greenX, a.greenY, a.blueX, a.blueY};
  const double bv[] = {b.whiteX, b.whiteY, b.redX, b.redY, b.greenX, b.greenY, b.blueX, b.blueY};
  for (int i = 0; i < 8; ++i)
    if (!(std::fabs(av[i] - bv[i]) <= 0.001)) return false;
  return true;
}

std::vector<std::uint8_t> RgbProfile(const Primaries& p, double gamma) {
  // Values a file may state but no colour space has (NaN, a white at y = 0, a degenerate
  // triangle) are Little CMS's to refuse; it fails cleanly for those it cannot invert.
  const double all[] = {p.whiteX, p.whiteY, p.redX, p.redY, p.greenX, p.greenY, p.blueX, p.blueY};
  for (double v : all)
    if (!(v > 0 && v < 1)) return {};
  if (!(gamma == 0 || (gamma > 0.1 && gamma < 10))) return {};
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) return {};
  const cmsCIExyY white{p.whiteX, p.whiteY, 1.0};
  const cmsCIExyYTRIPLE primaries{{p.redX, p.redY, 1.0}, {p.greenX, p.greenY, 1.0}, {p.blueX, p.blueY, 1.0}};
  // The sRGB curve: IEC 61966-2.1's parametric form.
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = gamma == 0 ? cmsBuildParametricToneCurve(context, 4, srgb) : cmsBuildGamma(context, gamma);
  std::vector<std::uint8_t> bytes;
  if (curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    if (cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves)) {
      cmsUInt32Number size = 0;
      if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
      }
      cmsCloseProfile(profile);
    }
    cmsFreeToneCurve(curve);
  }
  cmsDeleteContext(context);
  return bytes;
}

void CompositeOverWhite(const std::uint8_t* in, int channels, bool premultiplied, std::size_t count,
                        std::uint8_t* out) {
  if (channels == 3) {
    std::memcpy(out, in, count * 3);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
    const unsigned a = in[3], back = 255 * (255 - a);
    // Opaque and clear pixels, most of any picture with transparency, need no arithmetic (the
    // sums below give the same for them, premultiplied or not).
    if (a == 255) {
      std::memcpy(out, in, 3);
      continue;
    }
    if (a == 0) {
      out[0] = out[1] = out[2] = 255;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // colour * alpha + white * (1 - alpha), rounded; a premultiplied colour has its alpha in.
      const unsigned over = premultiplied ? in[c] * 255u + back : in[c] * a + back;
      out[c] = static_cast<std::uint8_t>(std::min(255u, (over + 127) / 255));
    }
  }
}

Orientation WholePictureDecoder::StoredOrientation() const {
  return turnsItself_ ? Orientation::kNormal : ExifOrientation(metadata_);
}

int WholePictureDecoder::ReadRows(std::uint8_t* rows, int maxRows) {
  const int count = std::clamp(picture_.height - nextRow_, 0, std::max(maxRows, 0));
  const std::size_t width = static_cast<std::size_t>(picture_.width);
  for (int r = 0; r < count; ++r)
    CompositeOverWhite(picture_.pixels + static_cast<std::size_t>(nextRow_ + r) * picture_.stride, picture_.channels,
                       picture_.premultiplied, width, rows + static_cast<std::size_t>(r) * width * 3);
  nextRow_ += count;
  return count;
}

}  // namespace quillmere
