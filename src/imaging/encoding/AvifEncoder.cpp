// AVIF copies: libheif with its AV1 encoder (aom), 8-bit YCbCr 4:2:0 in full range, tagged as
// sRGB; the camera data in HEIF metadata items.

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "imaging/common/Errors.h"
#include "imaging/common/LibJpeg.h"
#include "imaging/encoding/EncoderSettings.h"
#include "imaging/encoding/OutputFormats.h"
#include "imaging/encoding/EncoderSupport.h"

namespace quillmere {
namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderRelease {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct ImageRelease {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct HandleRelease {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

[[noreturn]] void Fail(const std::string& reason) { throw Error(CantEncodeMessage("AVIF"), reason); }

void Check(const heif_error& error) {
  if (error.code != heif_error_Ok) Fail(error.message ? error.message : "libheif failed");
}

// RGB to full-range BT.601 YCbCr 4:2:0 as libheif converts it (so that handing libheif the planes
// gives the very file it would make from the RGB): luma per pixel; chroma from the truncated mean
// of each 2 x 2 block's R, G and B (of the pixels there are at an odd edge); rounded halves up.
class YcbcrConverter {
 public:
  YcbcrConverter() {
    const float kr = 0.299f, kb = 0.114f, kg = 1 - kr - kb;
    y_[0] = kr, y_[1] = kg, y_[2] = kb;
    cb_[0] = -kr / (1 - kb) / 2, cb_[1] = -kg / (1 - kb) / 2, cb_[2] = 0.5f;
    cr_[0] = 0.5f, cr_[1] = -kg / (1 - kr) / 2, cr_[2] = -kb / (1 - kr) / 2;
  }

  // Converts count rows of width pixels (two, or the last row of an odd height alone) into the
  // luma rows at y and the chroma row at cb, cr.
  void Convert(const std::uint8_t* rgb, int width, int count, std::uint8_t* y, int yStride, std::uint8_t* cb,
               std::uint8_t* cr) const {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int row = 0; row < count; ++row) {
      const std::uint8_t* p = rgb + row * stride;
      std::uint8_t* out = y + row * yStride;
      for (int x = 0; x < width; ++x, p += 3) out[x] = Clip(p[0] * y_[0] + p[1] * y_[1] + p[2] * y_[2]);
    }
    const std::uint8_t* top = rgb;
    const std::uint8_t* bottom = count == 2 ? rgb + stride : rgb;
    for (int x = 0; x < width; x += 2) {
      const int right = x + 1 < width ? 3 : 0, n = (right ? 2 : 1) * (count == 2 ? 2 : 1);
      const std::uint8_t* a = top + x * 3;
      const std::uint8_t* b = bottom + x * 3;
      int mean[3];
      for (int c = 0; c < 3; ++c) {
        int sum = a[c] + (count == 2 ? b[c] : 0) + (right ? a[right + c] + (count == 2 ? b[right + c] : 0) : 0);
        mean[c] = sum / n;
      }
      cb[x / 2] = Clip(mean[0] * cb_[0] + mean[1] * cb_[1] + mean[2] * cb_[2] + 128);
      cr[x / 2] = Clip(mean[0] * cr_[0] + mean[1] * cr_[1] + mean[2] * cr_[2] + 128);
    }
  }

 private:
  static std::uint8_t Clip(float value) {
    const long rounded = static_cast<long>(value + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0L, 255L));
  }

  float y_[3], cb_[3], cr_[3];
};

// libheif's writer: appends to a vector. It must not throw through libheif.
heif_error Append(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The picture is held as the encoder's own YCbCr 4:2:0 planes (1.5 bytes a pixel), each pair of
// rows converted as it comes; libheif hands them to aom unchanged. libheif and aom encode only a
// whole picture, at Finish.
class AvifCopyEncoder : public Encoder {
 public:
  AvifCopyEncoder(const EncoderLimits& limits, const AvifSettings& settings) : limits_(limits), settings_(settings) {}

  void Start(const EncodeRequest& request) override {
    const int width = request.width, height = request.height;
    if (width < 1 || height < 1 || width > kAvifLargestSide || height > kAvifLargestSide)
      Fail("The picture must be 1 to " + std::to_string(kAvifLargestSide) + " pixels on each side");
    const long long pixels = static_cast<long long>(width) * height;
    if (limits_.maxPixels > 0 && pixels > limits_.maxPixels)
      throw Error(PictureOverLimitMessage(width, height, limits_.maxPixels));
    const long limit = MemoryLimit(0, limits_.memoryLimit);
    if (pixels * kBytesPerPixel > limit) throw Error(PictureNeedsMemoryMessage(limit));

    quality_ = settings_.libraryScale ? std::clamp(request.quality, 0, 100) : AvifQualityFor(request.quality);
    if (IsTiffStructure(request.metadata.exif)) exif_ = request.metadata.exif;
    xmp_ = request.metadata.xmp;
    const heif_color_profile_nclx nclx = SrgbNclx();
    heif_image* image = nullptr;
    if (settings_.ownConversion) {
      Check(heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &image));
      image_.reset(image);
      Check(heif_image_add_plane(image, heif_channel_Y, width, height, 8));
      Check(heif_image_add_plane(image, heif_channel_Cb, (width + 1) / 2, (height + 1) / 2, 8));
      Check(heif_image_add_plane(image, heif_channel_Cr, (width + 1) / 2, (height + 1) / 2, 8));
      y_ = heif_image_get_plane(image, heif_channel_Y, &yStride_);
      cb_ = heif_image_get_plane(image, heif_channel_Cb, &cbStride_);
      cr_ = heif_image_get_plane(image, heif_channel_Cr, &crStride_);
    } else {
      Check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image));
      image_.reset(image);
      Check(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8));
      rgb_ = heif_image_get_plane(image, heif_channel_interleaved, &rgbStride_);
    }
    if (settings_.ownConversion ? !(y_ && cb_ && cr_) : !rgb_) Fail("Out of memory");
    Check(heif_image_set_nclx_color_profile(image, &nclx));
    width_ = width;
    height_ = height;
    pairs_.Start(width, height);
  }

  void WriteRows(const std::uint8_t* rows, int count) override {
    if (!image_) return;
    pairs_.Add(rows, count, height_, [this](const std::uint8_t* band, int n) {
      if (settings_.ownConversion) {
        for (int i = 0; i < n; i += 2) {
          const int pair = std::min(2, n - i);
          converter_.Convert(band + static_cast<std::size_t>(i) * width_ * 3, width_, pair,
                             y_ + static_cast<std::size_t>(converted_) * yStride_, yStride_,
                             cb_ + static_cast<std::size_t>(converted_ / 2) * cbStride_,
                             cr_ + static_cast<std::size_t>(converted_ / 2) * crStride_);
          converted_ += pair;
        }
      } else {
        for (int i = 0; i < n; ++i, ++converted_)
          std::memcpy(rgb_ + static_cast<std::size_t>(converted_) * rgbStride_,
                      band + static_cast<std::size_t>(i) * width_ * 3, static_cast<std::size_t>(width_) * 3);
      }
    });
  }

  void Finish() override {
    if (!image_) Fail("The encoder was not started");
    if (!pairs_.Complete()) Fail("Fewer rows were given than the picture has");
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) Fail("Out of memory");
    heif_encoder* rawEncoder = nullptr;
    Check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &rawEncoder));
    const std::unique_ptr<heif_encoder, EncoderRelease> encoder(rawEncoder);
    Check(heif_encoder_set_lossy_quality(encoder.get(), quality_));
    Check(heif_encoder_set_parameter_integer(encoder.get(), "speed", settings_.speed));
    Check(heif_encoder_set_parameter_integer(encoder.get(), "threads", settings_.threads));
    Check(heif_encoder_set_parameter_string(encoder.get(), "chroma", "420"));
    const std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
    if (!options) Fail("Out of memory");
    heif_color_profile_nclx nclx = SrgbNclx();
    options->output_nclx_profile = &nclx;
    heif_image_handle* rawHandle = nullptr;
    Check(heif_context_encode_image(context.get(), image_.get(), encoder.get(), options.get(), &rawHandle));
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    image_.reset();
    // libheif puts the four bytes in front of the TIFF structure that say where it starts.
    if (!exif_.empty())
      Check(heif_context_add_exif_metadata(context.get(), handle.get(), exif_.data(), static_cast<int>(exif_.size())));
    if (!xmp_.empty())
      Check(heif_context_add_XMP_metadata(context.get(), handle.get(), xmp_.data(), static_cast<int>(xmp_.size())));
    heif_writer writer{1, Append};
    Check(heif_context_write(context.get(), &writer, &bytes_));
  }

  std::span<const std::uint8_t> EncodedBytes() const override { return bytes_; }

 private:
  // What a picture costs while it is encoded, a pixel: the planes here, aom's copy of them and
  // its own frame buffers and analysis (a 24-megapixel copy peaks at 19 bytes a pixel).
  static constexpr long long kBytesPerPixel = 20;

  EncoderLimits limits_;
  AvifSettings settings_;
  int quality_ = 50;
  std::vector<std::uint8_t> exif_, xmp_;
  std::unique_ptr<heif_image, ImageRelease> image_;
  std::uint8_t *y_ = nullptr, *cb_ = nullptr, *cr_ = nullptr;  // the planes
  std::uint8_t* rgb_ = nullptr;  // or, for libheif to convert, the RGB picture
  int yStride_ = 0, cbStride_ = 0, crStride_ = 0, rgbStride_ = 0;
  int width_ = 0, height_ = 0, converted_ = 0;
  YcbcrConverter converter_;
  RowPairs pairs_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// libheif's quality that gives an AVIF copy (at the table's speed) at least the look of a JPEG
// copy at the program's quality, by butteraugli and by ssimulacra (the median photo of the
// benchmark's, butteraugli being the stricter), from 50 up; below, a straight line down to 1.
// At the top libheif's steps are coarse (95 and 96 are the same quantiser, 97 the next): for 95,
// 96 gives 0.81 of JPEG's bytes and 3 % more butteraugli distortion, 97 a better look but 1.13
// of the bytes.
constexpr QualityPoint kAvifQualities[] = {{1, 1},  {50, 58}, {60, 62}, {70, 72},
                                           {80, 82}, {90, 91}, {95, 96}, {100, 100}};

int AvifQualityFor(int quality) { return static_cast<int>(std::lround(MapQuality(kAvifQualities, quality))); }

heif_color_profile_nclx SrgbNclx() {
  heif_color_profile_nclx nclx{};
  nclx.version = 1;
  nclx.color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx.transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx.matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx.full_range_flag = 1;
  return nclx;
}

std::unique_ptr<Encoder> MakeAvifEncoderWith(const EncoderLimits& limits, const AvifSettings& settings) {
  return std::make_unique<AvifCopyEncoder>(limits, settings);
}

std::unique_ptr<Encoder> MakeAvifEncoder(const EncoderLimits& limits) { return MakeAvifEncoderWith(limits, {}); }

}  // namespace quillmere
