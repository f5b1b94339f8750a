// WebP pictures (lossy and lossless, still) through libwebp; the profile and camera data come from
// the container's chunks through its demuxer.

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/decoding/DecoderSupport.h"
#include "imaging/common/Errors.h"

namespace quillmere {
namespace {

struct DemuxerDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// libwebp names its failures by a status only.
const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_SUSPENDED: return "WebP: decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP: decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: not enough data (the file is cut short)";
    default: return "WebP: unknown error";
  }
}

class WebpDecoder : public WholePictureDecoder {
 public:
  WebpDecoder(FileBytes file, const DecodeLimits& limits) : WholePictureDecoder(std::move(file)) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(file_.data.get(), file_.size, &features);
    if (status != VP8_STATUS_OK) throw Error(kCantOpenFile, StatusText(status));
    if (features.has_animation) throw Error(kCantOpenFile, "Animated WebP pictures are not supported");
    width_ = features.width;
    height_ = features.height;
    alpha_ = features.has_alpha;
    CheckPictureSize(width_, height_, limits);
    ReadChunks();
  }

  void Start(DctScale) override {
    const int channels = alpha_ ? 4 : 3;
    const std::size_t stride = static_cast<std::size_t>(width_) * channels;
    pixels_.resize(stride * static_cast<std::size_t>(height_));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Error(kCantOpenFile, StatusText(VP8_STATUS_INVALID_PARAM));
    config.output.colorspace = alpha_ ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels_.data();
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = pixels_.size();
    const VP8StatusCode status = WebPDecode(file_.data.get(), file_.size, &config);
    WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of ours
    if (status != VP8_STATUS_OK) throw Error(kCantOpenFile, StatusText(status));
    picture_ = {pixels_.data(), stride, width_, height_, channels, false};
  }

 private:
  // The ICC profile and the first EXIF and XMP chunks; a container the demuxer cannot follow
  // gives none of them (the picture itself may still decode).
  void ReadChunks() {
    const WebPData data{file_.data.get(), file_.size};
    const std::unique_ptr<WebPDemuxer, DemuxerDelete> demuxer(WebPDemux(&data));
    if (!demuxer) return;
    auto chunk = [&](const char* fourcc) {
      WebPChunkIterator iterator;
      std::vector<std::uint8_t> bytes;
      if (WebPDemuxGetChunk(demuxer.get(), fourcc, 1, &iterator))
        bytes.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
      WebPDemuxReleaseChunkIterator(&iterator);
      return bytes;
    };
    profile_ = chunk("ICCP");
    SetExif(chunk("EXIF"), metadata_);
    SetXmp(chunk("XMP "), metadata_);
  }

  bool alpha_ = false;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<Decoder> OpenWebp(FileBytes file, const DecodeLimits& limits) {
  return std::make_unique<WebpDecoder>(std::move(file), limits);
}

}  // namespace quillmere
