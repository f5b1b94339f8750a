#include "imaging/ColourProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

namespace quillmere {

namespace {

// Every Little CMS object here lives on a context of its own, made per profile: two pictures
// converted on two threads share nothing mutable inside the library, and the error logger set on
// it cannot be replaced under us by anyone registering a global one.
struct ContextDeleter {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;

struct ProfileDeleter {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;

// A transform owns the context it was made on: the context goes once the transform has.
struct TransformDeleter {
  void operator()(void* transform) const {
    cmsContext context = cmsGetTransformContextID(transform);
    cmsDeleteTransform(transform);
    cmsDeleteContext(context);
  }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// The core never prints; a profile we cannot use is simply not used.
void IgnoreMessage(cmsContext, cmsUInt32Number, const char*) {}

constexpr std::size_t kHeaderBytes = 128;

// A profile pictures of RGB samples can be tagged with. Device links and abstract profiles start
// from RGB too, but do not say what colours the samples are.
// The signatures are the header's bytes as they stand, any 32-bit value: they are kept as numbers,
// since a C++ enum variable cannot hold values beyond its enumerators' range.
bool DescribesRgbPictures(cmsHPROFILE profile) {
  const cmsUInt32Number kind = cmsGetDeviceClass(profile);
  const cmsUInt32Number pcs = cmsGetPCS(profile);
  return static_cast<cmsUInt32Number>(cmsGetColorSpace(profile)) == cmsSigRgbData &&
         (kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
          kind == cmsSigColorSpaceClass) &&
         (pcs == cmsSigXYZData || pcs == cmsSigLabData);
}

// The perceptual transform from icc's colours to sRGB, 8 bits in and out, or null when icc is
// unusable. Flags are left at 0 so Little CMS optimises it: joined matrices and 8-bit shaper
// tables for matrix-shaper profiles, a prelinearised 8-bit table for the others.
Transform TransformToSrgb(std::span<const std::uint8_t> icc) {
  if (icc.size() < kHeaderBytes || icc.size() > std::numeric_limits<cmsUInt32Number>::max()) {
    return nullptr;
  }
  Context context(cmsCreateContext(nullptr, nullptr));
  if (!context) return nullptr;
  cmsSetLogErrorHandlerTHR(context.get(), IgnoreMessage);
  Profile source(cmsOpenProfileFromMemTHR(context.get(), icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!source || !DescribesRgbPictures(source.get())) return nullptr;
  Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
  if (!srgb) return nullptr;
  cmsHTRANSFORM transform = cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGB_8, srgb.get(),
                                                  TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  if (transform == nullptr) return nullptr;
  // The transform keeps what it needs of the profiles; they close on return, and the context now
  // belongs to the transform.
  context.release();
  return Transform(transform);
}

// Colours on which a transform to sRGB must change nothing for its profile to count as sRGB:
// every level of the grey axis and of the red, green and blue ramps, where tone curves differ,
// and a 16-step cube, where primaries and white points show.
const std::vector<std::uint8_t>& SampleColours() {
  static const std::vector<std::uint8_t> samples = [] {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(3 * (4 * 256 + 16 * 16 * 16));
    for (int level = 0; level < 256; ++level) {
      const auto v = static_cast<std::uint8_t>(level);
      rgb.insert(rgb.end(), {v, v, v, v, 0, 0, 0, v, 0, 0, 0, v});
    }
    for (int r = 0; r < 256; r += 17) {
      for (int g = 0; g < 256; g += 17) {
        for (int b = 0; b < 256; b += 17) {
          rgb.insert(rgb.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                 static_cast<std::uint8_t>(b)});
        }
      }
    }
    return rgb;
  }();
  return samples;
}

// Whether the transform leaves every sample within one level. Comparing the transform itself
// rather than colorants and curves covers table-based profiles as well as matrix-shaper ones,
// and it judges exactly the conversion a picture would get, rounding included.
bool IsIdentity(cmsHTRANSFORM transform) {
  const std::vector<std::uint8_t>& samples = SampleColours();
  std::vector<std::uint8_t> converted(samples.size());
  cmsDoTransform(transform, samples.data(), converted.data(), static_cast<cmsUInt32Number>(samples.size() / 3));
  return std::equal(samples.begin(), samples.end(), converted.begin(),
                    [](std::uint8_t a, std::uint8_t b) { return std::abs(a - b) <= 1; });
}

// Profiles recently found to need no conversion (sRGB, or unusable). A batch's photos mostly come
// from one camera or phone and carry the same profile, and deciding costs a transform's set-up
// (milliseconds, a noticeable share of a small photo's copy), so each is decided once.
class NothingToDo {
 public:
  bool Contains(std::span<const std::uint8_t> icc) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(known_.begin(), known_.end(),
                       [&](const std::vector<std::uint8_t>& k) { return std::ranges::equal(k, icc); });
  }
  void Add(std::span<const std::uint8_t> icc) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (known_.size() == kMost) known_.erase(known_.begin());
    known_.emplace_back(icc.begin(), icc.end());
  }

 private:
  static constexpr std::size_t kMost = 8;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> known_;
};

NothingToDo& KnownNothingToDo() {
  static NothingToDo known;
  return known;
}

}  // namespace

bool IsSrgbProfile(std::span<const std::uint8_t> icc) {
  const Transform transform = TransformToSrgb(icc);
  return transform && IsIdentity(transform.get());
}

std::unique_ptr<SrgbConverter> SrgbConverter::ForProfile(std::span<const std::uint8_t> icc) {
  if (icc.empty() || KnownNothingToDo().Contains(icc)) return nullptr;
  Transform transform = TransformToSrgb(icc);
  if (!transform || IsIdentity(transform.get())) {
    KnownNothingToDo().Add(icc);
    return nullptr;
  }
  return std::unique_ptr<SrgbConverter>(new SrgbConverter(transform.release()));
}

SrgbConverter::~SrgbConverter() {
  if (transform_ != nullptr) TransformDeleter()(transform_);
}

void SrgbConverter::ConvertPixels(std::uint8_t* rgb, std::size_t count) const {
  // Input and output share a format, which Little CMS allows to share a buffer.
  constexpr std::size_t kMostPerCall = std::numeric_limits<cmsUInt32Number>::max();
  while (count > 0) {
    const std::size_t now = std::min(count, kMostPerCall);
    cmsDoTransform(transform_, rgb, rgb, static_cast<cmsUInt32Number>(now));
    rgb += 3 * now;
    count -= now;
  }
}

}  // namespace quillmere
