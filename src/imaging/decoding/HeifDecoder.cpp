// HEIF pictures (HEIC, and AVIF where the installed libheif has an AV1 decoder) through libheif.

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoding/DecoderSupport.h"
#include "imaging/common/Errors.h"

namespace quillmere {
namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct NclxFree {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

void Check(const heif_error& error) {
  if (error.code != heif_error_Ok) throw Error(kCantOpenFile, error.message ? error.message : "");
}

// An EXIF item starts with the offset of the TIFF header from the end of those four bytes (the
// bytes skipped are usually "Exif\0\0").
std::span<const std::uint8_t> TiffOfExifItem(const std::vector<std::uint8_t>& item) {
  if (item.size() < 4) return {};
  const std::uint32_t offset = (std::uint32_t{item[0]} << 24) | (std::uint32_t{item[1]} << 16) |
                               (std::uint32_t{item[2]} << 8) | item[3];
  if (offset > item.size() - 4) return {};
  return std::span<const std::uint8_t>(item).subspan(4 + offset);
}

class HeifDecoder : public WholePictureDecoder {
 public:
  HeifDecoder(FileBytes file, const DecodeLimits& limits) : WholePictureDecoder(std::move(file)) {
    // libheif applies the file's rotation, mirroring and cropping while decoding; the EXIF
    // orientation describes the picture before them.
    turnsItself_ = true;
    context_.reset(heif_context_alloc());
    if (!context_) throw Error(kCantOpenFile, "Out of memory");
    Check(heif_context_read_from_memory_without_copy(context_.get(), file_.data.get(), file_.size, nullptr));
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(context_.get(), &handle));
    handle_.reset(handle);
    width_ = heif_image_handle_get_width(handle);
    height_ = heif_image_handle_get_height(handle);
    CheckPictureSize(width_, height_, limits);
    ReadProfile();
    ReadMetadata();
  }

  void Start(DctScale) override {
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) throw Error(kCantOpenFile, "Out of memory");
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle_.get());
    heif_image* image = nullptr;
    Check(heif_decode_image(handle_.get(), &image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    image_.reset(image);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    if (!pixels || width < 1 || height < 1 || heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8)
      throw Error(kCantOpenFile, "The decoded picture has no 8-bit RGB plane");
    picture_ = {pixels, static_cast<std::size_t>(stride), width, height, alpha ? 4 : 3,
                alpha && heif_image_handle_is_premultiplied_alpha(handle_.get())};
  }

 private:
  void ReadProfile() {
    const heif_image_handle* handle = handle_.get();
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle)) {
      profile_.resize(size);
      if (heif_image_handle_get_raw_color_profile(handle, profile_.data()).code != heif_error_Ok) profile_.clear();
      return;
    }
    heif_color_profile_nclx* raw = nullptr;
    const heif_error read = heif_image_handle_get_nclx_color_profile(handle, &raw);
    // libheif may hand out the profile it began to fill before failing: ours to free either way.
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (read.code != heif_error_Ok || !nclx) return;
    // BT.709 primaries are sRGB's; unspecified ones are taken as sRGB, as viewers do.
    if (nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
        nclx->color_primaries == heif_color_primaries_unspecified)
      return;
    double gamma = 0;  // the sRGB curve, also for the video curves close to it
    switch (nclx->transfer_characteristics) {
      case heif_transfer_characteristic_linear: gamma = 1; break;
      case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
      case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
        return;  // high dynamic range: no profile of ours describes it; the pixels stay as decoded
      default: break;
    }
    const Primaries primaries{nclx->color_primary_white_x, nclx->color_primary_white_y,
                              nclx->color_primary_red_x,   nclx->color_primary_red_y,
                              nclx->color_primary_green_x, nclx->color_primary_green_y,
                              nclx->color_primary_blue_x,  nclx->color_primary_blue_y};
    if (!SamePrimaries(primaries, kSrgbPrimaries)) profile_ = RgbProfile(primaries, gamma);
  }

  void ReadMetadata() {
    const heif_image_handle* handle = handle_.get();
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    bool exifSeen = false;
    for (int i = 0; i < listed; ++i) {
      const char* typeText = heif_image_handle_get_metadata_type(handle, ids[i]);
      const char* contentText = heif_image_handle_get_metadata_content_type(handle, ids[i]);
      const std::string type = typeText ? typeText : "", content = contentText ? contentText : "";
      const bool exif = type == "Exif", xmp = type == "mime" && content == "application/rdf+xml";
      if (!(exif && !exifSeen) && !xmp) continue;
      std::vector<std::uint8_t> item(heif_image_handle_get_metadata_size(handle, ids[i]));
      if (item.empty() || heif_image_handle_get_metadata(handle, ids[i], item.data()).code != heif_error_Ok) continue;
      if (exif) {
        SetExif(TiffOfExifItem(item), metadata_);
        exifSeen = true;
      } else {
        SetXmp(item, metadata_);
      }
    }
  }

  std::unique_ptr<heif_context, ContextFree> context_;
  std::unique_ptr<const heif_image_handle, HandleRelease> handle_;
  std::unique_ptr<const heif_image, ImageRelease> image_;
};

}  // namespace

std::unique_ptr<Decoder> OpenHeif(FileBytes file, const DecodeLimits& limits) {
  return std::make_unique<HeifDecoder>(std::move(file), limits);
}

}  // namespace quillmere
