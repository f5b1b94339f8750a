// HEIF pictures (HEIC, and AVIF where the installed libheif has an AV1 decoder) through libheif,
// which reads the file through a reader of ours, in the pieces it asks for.
//
// libheif decodes whatever size the coded pictures' own headers state, whatever the file says of
// the picture around them: a file of a few pixels may hold a tile that decodes to hundreds of
// megapixels. So before decoding, the sizes in the HEVC parameter sets of the file's item
// properties are read here and must fit the picture (CodedSizes), and the decoded picture must
// have the size the probe gave.

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

// ---- Coded sizes ----

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One box: its type, and where its content lies.
struct Box {
  char type[5] = {};
  std::uint64_t contentStart = 0, end = 0;
};

// The box at offset within [offset, limit) of source, or none when its header does not fit there.
std::optional<Box> BoxAt(const SourceBytes& source, std::uint64_t offset, std::uint64_t limit) {
  const std::vector<std::uint8_t> header = source.Read(offset, 16);
  if (header.size() < 8 || limit - offset < 8) return std::nullopt;
  Box box;
  std::memcpy(box.type, header.data() + 4, 4);
  std::uint64_t size = BigEndian32(header.data());
  std::uint64_t headerSize = 8;
  if (size == 1) {
    if (header.size() < 16) return std::nullopt;
    size = std::uint64_t{BigEndian32(header.data() + 8)} << 32 | BigEndian32(header.data() + 12);
    headerSize = 16;
  } else if (size == 0) {
    size = limit - offset;  // to the end
  }
  if (size < headerSize || size > limit - offset) return std::nullopt;
  box.contentStart = offset + headerSize;
  box.end = offset + size;
  return box;
}

// The first box of the type among those in [start, end).
std::optional<Box> FindBox(const SourceBytes& source, std::uint64_t start, std::uint64_t end, const char* type) {
  for (std::uint64_t at = start; at < end;) {
    const std::optional<Box> box = BoxAt(source, at, end);
    if (!box) return std::nullopt;
    if (std::memcmp(box->type, type, 4) == 0) return box;
    at = box->end;
  }
  return std::nullopt;
}

// Bits of an HEVC parameter set, its emulation prevention bytes (00 00 03) taken out.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> nal) {
    int zeros = 0;
    for (std::uint8_t byte : nal) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }
  // Fails (as Ok() then says) when the bits run out.
  std::uint32_t Bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
      ++position_;
    }
    return value;
  }
  // An unsigned Exp-Golomb number.
  std::uint32_t Number() {
    int leadingZeros = 0;
    while (ok_ && Bits(1) == 0)
      if (++leadingZeros > 31) ok_ = false;
    if (!ok_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + Bits(leadingZeros));
  }
  bool Ok() const { return ok_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// A coded picture's size and the bytes each of its samples takes.
struct CodedSize {
  std::uint32_t width = 0, height = 0;
  int bytesPerSample = 1;
};

// The size a sequence parameter set (a NAL unit of type 33, with its two-byte header) states.
std::optional<CodedSize> SizeOfSps(std::span<const std::uint8_t> nal) {
  BitReader bits(nal);
  bits.Bits(16);  // the NAL unit header
  bits.Bits(4);   // sps_video_parameter_set_id
  const int subLayers = static_cast<int>(bits.Bits(3));
  bits.Bits(1);
  // profile_tier_level: the general profile and level, then the sub-layers'.
  bits.Bits(88);
  bits.Bits(8);
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (int i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.Bits(1);
    levelPresent[i] = bits.Bits(1);
  }
  if (subLayers > 0)
    for (int i = subLayers; i < 8; ++i) bits.Bits(2);
  for (int i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.Bits(88);
    if (levelPresent[i]) bits.Bits(8);
  }
  bits.Number();  // sps_seq_parameter_set_id
  if (bits.Number() == 3) bits.Bits(1);  // chroma_format_idc, separate_colour_plane_flag
  CodedSize size;
  size.width = bits.Number();
  size.height = bits.Number();
  if (bits.Bits(1))  // conformance_window_flag and its offsets
    for (int i = 0; i < 4; ++i) bits.Number();
  const std::uint32_t depth = 8 + std::max(bits.Number(), bits.Number());
  size.bytesPerSample = depth > 8 ? 2 : 1;
  if (!bits.Ok()) return std::nullopt;
  return size;
}

// The item properties of a HEIF file are read whole for their parameter sets; no photo's are
// anywhere near this.
constexpr std::uint64_t kMaxPropertiesBytes = 16 << 20;

// The sizes the sequence parameter sets of every HEVC configuration (hvcC) among the file's item
// properties state. Raises Error(kCantOpenFile) for properties too large to read.
std::vector<CodedSize> CodedSizes(const SourceBytes& source) {
  std::vector<CodedSize> sizes;
  const std::optional<Box> meta = FindBox(source, 0, source.Size(), "meta");
  if (!meta) return sizes;  // libheif says what is missing
  // meta is a full box: four bytes of version and flags before its children.
  const std::optional<Box> iprp = FindBox(source, meta->contentStart + 4, meta->end, "iprp");
  if (!iprp) return sizes;
  const std::optional<Box> ipco = FindBox(source, iprp->contentStart, iprp->end, "ipco");
  if (!ipco) return sizes;
  if (ipco->end - ipco->contentStart > kMaxPropertiesBytes)
    throw Error(kCantOpenFile, "The HEIF item properties are larger than 16 MB");
  const std::vector<std::uint8_t> properties = source.Read(ipco->contentStart, ipco->end - ipco->contentStart);
  const SourceBytes view = SourceBytes::Copy(properties);
  for (std::uint64_t at = 0; at < view.Size();) {
    const std::optional<Box> box = BoxAt(view, at, view.Size());
    if (!box) break;
    at = box->end;
    if (std::memcmp(box->type, "hvcC", 4) != 0) continue;
    // 22 bytes of configuration, then arrays of NAL units: type, count, then each one's length.
    std::span<const std::uint8_t> config(properties.data() + box->contentStart, box->end - box->contentStart);
    if (config.size() < 23) continue;
    const int arrays = config[22];
    std::size_t p = 23;
    for (int a = 0; a < arrays && p + 3 <= config.size(); ++a) {
      const int type = config[p] & 0x3F;
      const int count = config[p + 1] << 8 | config[p + 2];
      p += 3;
      for (int n = 0; n < count && p + 2 <= config.size(); ++n) {
        const std::size_t length = std::size_t{config[p]} << 8 | config[p + 1];
        p += 2;
        if (length > config.size() - p) break;
        if (type == 33)
          if (const std::optional<CodedSize> size = SizeOfSps(config.subspan(p, length))) sizes.push_back(*size);
        p += length;
      }
    }
  }
  return sizes;
}

// libheif reads the source through this.
int64_t ReaderPosition(void* self);
int ReaderRead(void* data, size_t size, void* self);
int ReaderSeek(int64_t position, void* self);
heif_reader_grow_status ReaderWait(int64_t size, void* self);
constexpr heif_reader kReader{1, ReaderPosition, ReaderRead, ReaderSeek, ReaderWait};

class HeifDecoder : public WholePictureDecoder {
 public:
  HeifDecoder(SourceBytes source, const DecodeLimits& limits) : WholePictureDecoder(std::move(source)) {
    // libheif applies the file's rotation, mirroring and cropping while decoding; the EXIF
    // orientation describes the picture before them.
    turnsItself_ = true;
    context_.reset(heif_context_alloc());
    if (!context_) throw Error(kCantOpenFile, "Out of memory");
    // Tiles are decoded on the copy's own thread: the run makes several copies at once.
    heif_context_set_max_decoding_threads(context_.get(), limits.helperThread ? 1 : 0);
    Check(heif_context_read_from_reader(context_.get(), &kReader, this, nullptr));
    heif_image_handle* handle = nullptr;
    Check(heif_context_get_primary_image_handle(context_.get(), &handle));
    handle_.reset(handle);
    width_ = heif_image_handle_get_width(handle);
    height_ = heif_image_handle_get_height(handle);
    CheckPictureSize(width_, height_, limits);
    CheckCodedSizes();
    CheckFileHoldsPicture(width_, height_, source_.Size());
    ReadProfile();
    ReadMetadata();
  }

  std::uint64_t MemoryNeeded(DctScale) const override {
    // libheif's picture as decoded (three planes at most, an alpha plane), the coded picture the
    // codec decodes it from (a tile, or the largest one found), and the interleaved RGB plane it
    // converts that into.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    const bool alpha = heif_image_handle_has_alpha_channel(handle_.get());
    const std::uint64_t bytesPerSample = heif_image_handle_get_luma_bits_per_pixel(handle_.get()) > 8 ? 2 : 1;
    const std::uint64_t planes = pixels * bytesPerSample * (alpha ? 4 : 3);
    const std::uint64_t coded = std::max(largestCoded_, pixels * 3 / 2 * bytesPerSample);
    return (16u << 20) + planes + coded + pixels * (alpha ? 4 : 3);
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
    if (width != width_ || height != height_)
      throw Error(kCantOpenFile, "The decoded picture is " + std::to_string(width) + " \u00d7 " + std::to_string(height) +
                                     " pixels, its file says " + std::to_string(width_) + " \u00d7 " +
                                     std::to_string(height_));
    picture_ = {pixels, static_cast<std::size_t>(stride), width, height, alpha ? 4 : 3,
                alpha && heif_image_handle_is_premultiplied_alpha(handle_.get())};
  }

 private:
  friend int64_t ReaderPosition(void* self);
  friend int ReaderRead(void* data, size_t size, void* self);
  friend int ReaderSeek(int64_t position, void* self);
  friend heif_reader_grow_status ReaderWait(int64_t size, void* self);

  // Every coded picture must fit the picture it is part of (a tile its grid, an alpha plane its
  // picture): within its size as stored (ispe), give or take a coding block of 64 pixels. A
  // larger one is refused before libheif decodes it.
  void CheckCodedSizes() {
    const heif_image_handle* handle = handle_.get();
    std::uint64_t storedWidth = static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_width(handle), 0));
    std::uint64_t storedHeight = static_cast<std::uint64_t>(std::max(heif_image_handle_get_ispe_height(handle), 0));
    if (storedWidth == 0 || storedHeight == 0) {
      storedWidth = static_cast<std::uint64_t>(width_);
      storedHeight = static_cast<std::uint64_t>(height_);
    }
    const std::uint64_t side = std::max(storedWidth, storedHeight) + 64;
    const std::uint64_t area = (storedWidth + 64) * (storedHeight + 64);
    for (const CodedSize& coded : CodedSizes(source_)) {
      const std::uint64_t codedArea = std::uint64_t{coded.width} * coded.height;
      if (coded.width > side || coded.height > side || codedArea > area)
        throw Error(kCantOpenFile, "The file holds a coded picture of " + std::to_string(coded.width) + " \u00d7 " +
                                       std::to_string(coded.height) + " pixels, larger than its picture");
      largestCoded_ = std::max(largestCoded_, codedArea * 3 / 2 * static_cast<std::uint64_t>(coded.bytesPerSample));
    }
  }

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
        AddExifSegment(TiffOfExifItem(item), markers_);
        exifSeen = true;
      } else {
        AddXmpSegment(item, markers_);
      }
    }
  }

  std::uint64_t position_ = 0;  // where libheif reads next
  std::uint64_t largestCoded_ = 0;  // bytes of the largest coded picture, as libde265 holds it
  std::unique_ptr<heif_context, ContextFree> context_;
  std::unique_ptr<const heif_image_handle, HandleRelease> handle_;
  std::unique_ptr<const heif_image, ImageRelease> image_;
};

int64_t ReaderPosition(void* self) { return static_cast<int64_t>(static_cast<HeifDecoder*>(self)->position_); }

int ReaderRead(void* data, size_t size, void* self) {
  HeifDecoder& decoder = *static_cast<HeifDecoder*>(self);
  int error = 0;
  const std::size_t got = decoder.source_.ReadAt(decoder.position_, {static_cast<std::uint8_t*>(data), size}, error);
  decoder.position_ += got;
  return got == size ? 0 : 1;
}

int ReaderSeek(int64_t position, void* self) {
  HeifDecoder& decoder = *static_cast<HeifDecoder*>(self);
  if (position < 0 || static_cast<std::uint64_t>(position) > decoder.source_.Size()) return 1;
  decoder.position_ = static_cast<std::uint64_t>(position);
  return 0;
}

heif_reader_grow_status ReaderWait(int64_t size, void* self) {
  // The file is read as it was when opened: it never grows.
  const HeifDecoder& decoder = *static_cast<HeifDecoder*>(self);
  return size >= 0 && static_cast<std::uint64_t>(size) <= decoder.source_.Size() ? heif_reader_grow_status_size_reached
                                                                                 : heif_reader_grow_status_size_beyond_eof;
}

}  // namespace

std::unique_ptr<Decoder> OpenHeif(SourceBytes source, const DecodeLimits& limits) {
  return std::make_unique<HeifDecoder>(std::move(source), limits);
}

}  // namespace quillmere
