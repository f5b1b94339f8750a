// WebP copies: libwebp's lossy (VP8) encoder, with the camera data in the RIFF container's EXIF
// and XMP chunks put together by libwebpmux.

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// libwebp's reason for a failed encoding: its error's name, and what it means.
std::string EncodingReason(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "VP8_ENC_OK";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "VP8_ENC_ERROR_OUT_OF_MEMORY: out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: out of memory for the data";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "VP8_ENC_ERROR_NULL_PARAMETER: a parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "VP8_ENC_ERROR_INVALID_CONFIGURATION: invalid settings";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "VP8_ENC_ERROR_BAD_DIMENSION: width and height must be 1 to 16383 pixels";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "VP8_ENC_ERROR_PARTITION0_OVERFLOW: first partition over 512 KB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "VP8_ENC_ERROR_PARTITION_OVERFLOW: a partition over 16 MB";
    case VP8_ENC_ERROR_BAD_WRITE: return "VP8_ENC_ERROR_BAD_WRITE: the data could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "VP8_ENC_ERROR_FILE_TOO_BIG: the file would be over 4 GB";
    case VP8_ENC_ERROR_USER_ABORT: return "VP8_ENC_ERROR_USER_ABORT: stopped";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "VP8 encoding error " + std::to_string(static_cast<int>(error));
}

std::string MuxReason(WebPMuxError error) {
  switch (error) {
    case WEBP_MUX_OK: return "WEBP_MUX_OK";
    case WEBP_MUX_NOT_FOUND: return "WEBP_MUX_NOT_FOUND";
    case WEBP_MUX_INVALID_ARGUMENT: return "WEBP_MUX_INVALID_ARGUMENT";
    case WEBP_MUX_BAD_DATA: return "WEBP_MUX_BAD_DATA";
    case WEBP_MUX_MEMORY_ERROR: return "WEBP_MUX_MEMORY_ERROR: out of memory";
    case WEBP_MUX_NOT_ENOUGH_DATA: return "WEBP_MUX_NOT_ENOUGH_DATA";
  }
  return "WebP mux error " + std::to_string(static_cast<int>(error));
}

[[noreturn]] void Fail(const std::string& reason) { throw Error(CantEncodeMessage("WebP"), reason); }

// A WebPPicture and whatever libwebp allocated for it.
struct Picture {
  WebPPicture pic;
  Picture() {
    if (!WebPPictureInit(&pic)) Fail("libwebp's version differs from the one Quillmere was built with");
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() { WebPPictureFree(&pic); }
};

// The encoder's output, collected by libwebp's memory writer.
struct MemoryWriter {
  WebPMemoryWriter writer;
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

struct MuxDelete {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// A file the muxer put together.
struct Assembled {
  WebPData data{nullptr, 0};
  Assembled() = default;
  Assembled(const Assembled&) = delete;
  Assembled& operator=(const Assembled&) = delete;
  ~Assembled() { WebPDataClear(&data); }
};

// Rows are turned into libwebp's YUV 4:2:0 planes as they come, a few at a time, by libwebp's own
// importer (a band picture), then copied into the whole picture's planes: 1.5 bytes a pixel are
// held instead of 3, and the planes are exactly those libwebp makes from the whole picture (its
// conversion takes the rows two by two and nothing else). With sharp YUV (which looks at
// neighbouring rows; the benchmark's alone) the whole picture is held as RGB instead.
class WebpCopyEncoder : public Encoder {
 public:
  WebpCopyEncoder(const EncoderLimits& limits, const WebpSettings& settings) : limits_(limits), settings_(settings) {}

  void Start(const EncodeRequest& request) override {
    if (!WebPConfigInit(&config_)) Fail("libwebp's version differs from the one Quillmere was built with");
    ApplyWebpSettings(settings_,
                      settings_.libraryScale ? static_cast<float>(std::clamp(request.quality, 0, 100))
                                             : WebpQualityFor(request.quality),
                      config_);
    if (!WebPValidateConfig(&config_)) Fail(EncodingReason(VP8_ENC_ERROR_INVALID_CONFIGURATION));

    const int width = request.width, height = request.height;
    if (width < 1 || height < 1 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
      Fail(EncodingReason(VP8_ENC_ERROR_BAD_DIMENSION));
    const long long pixels = static_cast<long long>(width) * height;
    if (limits_.maxPixels > 0 && pixels > limits_.maxPixels)
      throw Error(PictureOverLimitMessage(width, height, limits_.maxPixels));
    // Held: the planes (1.5 bytes a pixel), libwebp's own state for the picture and the file (a
    // 24-megapixel copy peaks at 5 bytes a pixel in all).
    const long limit = MemoryLimit(0, limits_.memoryLimit);
    if (pixels * (settings_.sharpYuv ? 10 : 6) > limit) throw Error(PictureNeedsMemoryMessage(limit));

    if (IsTiffStructure(request.metadata.exif)) metadata_.exif = request.metadata.exif;
    metadata_.xmp = request.metadata.xmp;
    picture_.pic.width = width;
    picture_.pic.height = height;
    if (settings_.sharpYuv) {
      whole_.assign(static_cast<std::size_t>(pixels) * 3, 0);
    } else {
      picture_.pic.use_argb = 0;
      picture_.pic.colorspace = WEBP_YUV420;
      if (!WebPPictureAlloc(&picture_.pic)) Fail(EncodingReason(picture_.pic.error_code));
      pairs_.Start(width, height);
    }
    started_ = true;
  }

  void WriteRows(const std::uint8_t* rows, int count) override {
    if (!started_) return;
    if (settings_.sharpYuv) {
      const std::size_t stride = static_cast<std::size_t>(picture_.pic.width) * 3;
      count = std::clamp(count, 0, picture_.pic.height - converted_);
      std::memcpy(whole_.data() + static_cast<std::size_t>(converted_) * stride, rows, count * stride);
      converted_ += count;
      return;
    }
    pairs_.Add(rows, count, kBandRows, [this](const std::uint8_t* band, int n) { ConvertRows(band, n); });
  }

  void Finish() override {
    if (!started_) Fail("The encoder was not started");
    if (converted_ < picture_.pic.height) Fail("Fewer rows were given than the picture has");
    if (settings_.sharpYuv) {
      picture_.pic.use_argb = 1;
      if (!WebPPictureImportRGB(&picture_.pic, whole_.data(), picture_.pic.width * 3))
        Fail(EncodingReason(picture_.pic.error_code));
      std::vector<std::uint8_t>().swap(whole_);
    }
    picture_.pic.writer = WebPMemoryWrite;
    picture_.pic.custom_ptr = &written_.writer;
    WebPPictureFree(&band_.pic);
    if (!WebPEncode(&config_, &picture_.pic)) Fail(EncodingReason(picture_.pic.error_code));
    WebPPictureFree(&picture_.pic);
    if (metadata_.exif.empty() && metadata_.xmp.empty()) {
      bytes_ = {written_.writer.mem, written_.writer.size};
      return;
    }
    {
      const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
      if (!mux) Fail(MuxReason(WEBP_MUX_MEMORY_ERROR));
      const WebPData image{written_.writer.mem, written_.writer.size};
      WebPMuxError status = WebPMuxSetImage(mux.get(), &image, 0);
      if (status == WEBP_MUX_OK && !metadata_.exif.empty()) {
        const WebPData exif{metadata_.exif.data(), metadata_.exif.size()};
        status = WebPMuxSetChunk(mux.get(), "EXIF", &exif, 0);
      }
      if (status == WEBP_MUX_OK && !metadata_.xmp.empty()) {
        const WebPData xmp{metadata_.xmp.data(), metadata_.xmp.size()};
        status = WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 0);
      }
      // The muxer writes the extended header (VP8X) with the flags of the chunks present.
      if (status == WEBP_MUX_OK) status = WebPMuxAssemble(mux.get(), &assembled_.data);
      if (status != WEBP_MUX_OK) Fail(MuxReason(status));
    }
    bytes_ = {assembled_.data.bytes, assembled_.data.size};
    WebPMemoryWriterClear(&written_.writer);
  }

  std::span<const std::uint8_t> EncodedBytes() const override { return bytes_; }

 private:
  // Rows converted at a time: enough to keep libwebp's per-call costs small, few enough to be
  // nothing beside the planes.
  static constexpr int kBandRows = 16;

  // Converts count rows (even, or the picture's last single row) into the planes at converted_.
  void ConvertRows(const std::uint8_t* rows, int count) {
    WebPPicture& whole = picture_.pic;
    WebPPicture& band = band_.pic;
    band.use_argb = 0;
    band.width = whole.width;
    band.height = count;
    if (!WebPPictureImportRGB(&band, rows, whole.width * 3)) Fail(EncodingReason(band.error_code));
    const int chromaWidth = (whole.width + 1) / 2, chromaRows = (count + 1) / 2, y0 = converted_;
    for (int y = 0; y < count; ++y)
      std::memcpy(whole.y + (y0 + y) * whole.y_stride, band.y + y * band.y_stride, whole.width);
    for (int y = 0; y < chromaRows; ++y) {
      std::memcpy(whole.u + (y0 / 2 + y) * whole.uv_stride, band.u + y * band.uv_stride, chromaWidth);
      std::memcpy(whole.v + (y0 / 2 + y) * whole.uv_stride, band.v + y * band.uv_stride, chromaWidth);
    }
    converted_ += count;
  }

  EncoderLimits limits_;
  WebpSettings settings_;
  WebPConfig config_{};
  MetadataBlobs metadata_;
  Picture picture_, band_;
  RowPairs pairs_;
  std::vector<std::uint8_t> whole_;  // sharp YUV: every row as RGB
  int converted_ = 0;
  bool started_ = false;
  MemoryWriter written_;
  Assembled assembled_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

// libwebp's quality that gives a WebP copy at least the look of a JPEG copy at the program's
// quality, by butteraugli and by ssimulacra (the median photo of the benchmark's, butteraugli
// being the stricter), from 50 up; below, a straight line down to 1. JPEG's look at 95 is out of
// WebP's reach for most photos: 95 and above take nearly its best.
constexpr QualityPoint kWebpQualities[] = {{1, 1},  {50, 68}, {60, 77}, {70, 84},
                                           {80, 90}, {90, 95}, {95, 98}, {100, 100}};

float WebpQualityFor(int quality) { return MapQuality(kWebpQualities, quality); }

void ApplyWebpSettings(const WebpSettings& settings, float quality, WebPConfig& config) {
  config.quality = quality;
  config.method = settings.method;
  config.sns_strength = settings.snsStrength;
  config.filter_strength = settings.filterStrength;
  config.autofilter = settings.autofilter ? 1 : 0;
  config.segments = settings.segments;
  config.pass = settings.pass;
  config.use_sharp_yuv = settings.sharpYuv ? 1 : 0;
}

std::unique_ptr<Encoder> MakeWebpEncoderWith(const EncoderLimits& limits, const WebpSettings& settings) {
  return std::make_unique<WebpCopyEncoder>(limits, settings);
}

std::unique_ptr<Encoder> MakeWebpEncoder(const EncoderLimits& limits) { return MakeWebpEncoderWith(limits, {}); }

}  // namespace quillmere
