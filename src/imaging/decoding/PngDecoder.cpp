// PNG pictures through libpng: every colour type and bit depth comes out as 8-bit RGB (palette and
// gray expanded, 16-bit samples scaled with rounding, transparency composited over white). A
// picture that is not interlaced is read row by row, never whole.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoding/DecoderSupport.h"
#include "imaging/common/Errors.h"

namespace quillmere {
namespace {

// libpng reports a fatal error by calling our error function, which must not return. It records
// libpng's text and jumps back into Guarded(); the caller then throws. As with libjpeg, the only
// frames a jump crosses are libpng's own and the lambda handed to Guarded(), which creates nothing
// with a destructor.
struct PngErrors {
  std::jmp_buf jump;
  char message[200];
  int warningCount;
  char firstWarning[200];
};

void CopyText(char* to, std::size_t room, const char* text) {
  std::snprintf(to, room, "%s", text ? text : "");
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  CopyText(errors->message, sizeof errors->message, message);
  std::longjmp(errors->jump, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  if (errors->warningCount++ == 0) CopyText(errors->firstWarning, sizeof errors->firstWarning, message);
}

template <typename Call>
bool Guarded(PngErrors& errors, const Call& call) {
  if (setjmp(errors.jump) != 0) return false;
  call();
  return true;
}

// The file in memory, read from front to back.
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->position) png_error(png, "Unexpected end of file");
  std::memcpy(out, reader->data + reader->position, length);
  reader->position += length;
}

// libpng's reader and its info, destroyed together. A member of the decoder, so that they go also
// when its constructor fails.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader() = default;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The key under which PNG files carry an XMP packet (an iTXt chunk).
constexpr char kXmpKey[] = "XML:com.adobe.xmp";

class PngDecoder : public WholePictureDecoder {
 public:
  PngDecoder(FileBytes file, const DecodeLimits& limits) : WholePictureDecoder(std::move(file)) {
    source_ = {file_.data.get(), file_.size, 0};
    reader_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, OnError, OnWarning);
    if (!reader_.png) throw Error(kCantOpenFile, "Out of memory");
    if (!Guarded(errors_, [this] {
          reader_.info = png_create_info_struct(reader_.png);
          if (!reader_.info) png_error(reader_.png, "Out of memory");
          png_set_read_fn(reader_.png, &source_, ReadFromMemory);
          // Our own limit on pixels applies instead of libpng's on each side.
          png_set_user_limits(reader_.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
          png_read_info(reader_.png, reader_.info);
        }))
      Fail();
    width_ = static_cast<int>(png_get_image_width(reader_.png, reader_.info));
    height_ = static_cast<int>(png_get_image_height(reader_.png, reader_.info));
    CheckPictureSize(width_, height_, limits);
    ReadProfile();
    ReadMetadata();
  }

  void Start(DctScale) override {
    int passes = 1;
    std::size_t rowBytes = 0;
    int channels = 0;
    if (!Guarded(errors_, [&] {
          const png_byte colourType = png_get_color_type(reader_.png, reader_.info);
          const png_byte depth = png_get_bit_depth(reader_.png, reader_.info);
          if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(reader_.png);
          if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(reader_.png);
          if (png_get_valid(reader_.png, reader_.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(reader_.png);
          if (depth == 16) png_set_scale_16(reader_.png);
          if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(reader_.png);
          passes = png_set_interlace_handling(reader_.png);
          png_read_update_info(reader_.png, reader_.info);
          rowBytes = png_get_rowbytes(reader_.png, reader_.info);
          channels = png_get_channels(reader_.png, reader_.info);
        }))
      Fail();
    if ((channels != 3 && channels != 4) || rowBytes != static_cast<std::size_t>(width_) * channels)
      throw Error(kCantOpenFile, "Unexpected PNG sample layout");
    picture_ = {nullptr, rowBytes, width_, height_, channels, false};
    if (passes > 1) {
      // An interlaced picture's rows are complete only after the last pass: read it whole.
      whole_.resize(rowBytes * static_cast<std::size_t>(height_));
      std::vector<png_bytep> rows(static_cast<std::size_t>(height_));
      for (int y = 0; y < height_; ++y) rows[y] = whole_.data() + static_cast<std::size_t>(y) * rowBytes;
      png_bytepp rowPointers = rows.data();
      if (!Guarded(errors_, [&] { png_read_image(reader_.png, rowPointers); })) Fail();
      picture_.pixels = whole_.data();
    }
  }

  int ReadRows(std::uint8_t* rows, int maxRows) override {
    if (picture_.pixels) return WholePictureDecoder::ReadRows(rows, maxRows);
    const int count = std::clamp(height_ - nextRow_, 0, std::max(maxRows, 0));
    const std::size_t rowBytes = picture_.stride;
    if (band_.size() < rowBytes * count) band_.resize(rowBytes * count);
    png_bytep band = band_.data();
    if (!Guarded(errors_, [&] {
          for (int r = 0; r < count; ++r) png_read_row(reader_.png, band + r * rowBytes, nullptr);
        }))
      Fail();
    for (int r = 0; r < count; ++r)
      CompositeOverWhite(band + r * rowBytes, picture_.channels, false, static_cast<std::size_t>(width_),
                         rows + static_cast<std::size_t>(r) * width_ * 3);
    nextRow_ += count;
    return count;
  }

  // The chunks after the picture data are not needed; damage there (a file cut after its last
  // row) is a warning, not a failure.
  void Finish() override {
    if (!Guarded(errors_, [this] { png_read_end(reader_.png, nullptr); })) OnWarning(reader_.png, errors_.message);
  }

  DecodeWarnings Warnings() const override {
    return {errors_.warningCount, errors_.warningCount ? std::string(errors_.firstWarning) : std::string()};
  }

 private:
  [[noreturn]] void Fail() const { throw Error(kCantOpenFile, errors_.message); }

  // The iCCP profile; without one, a gAMA chunk (with cHRM, or sRGB's primaries) that describes
  // something other than sRGB becomes a profile; an sRGB chunk, or none of them, means sRGB.
  void ReadProfile() {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(reader_.png, reader_.info, &name, &compression, &icc, &length) && icc && length) {
      profile_.assign(icc, icc + length);
      return;
    }
    if (png_get_valid(reader_.png, reader_.info, PNG_INFO_sRGB)) return;
    double fileGamma = 0;
    if (!png_get_gAMA(reader_.png, reader_.info, &fileGamma) || !(fileGamma > 0)) return;
    Primaries primaries = kSrgbPrimaries;
    png_get_cHRM(reader_.png, reader_.info, &primaries.whiteX, &primaries.whiteY, &primaries.redX, &primaries.redY,
                 &primaries.greenX, &primaries.greenY, &primaries.blueX, &primaries.blueY);
    // The file's gamma is the encoding exponent; 1/2.2 (0.45455) is what sRGB files state.
    const double gamma = 1 / fileGamma;
    const bool srgbLike = gamma > 2.15 && gamma < 2.25 && SamePrimaries(primaries, kSrgbPrimaries);
    if (!srgbLike) profile_ = RgbProfile(primaries, gamma);
  }

  // An eXIf chunk and an XMP packet before the picture data.
  void ReadMetadata() {
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(reader_.png, reader_.info, &exifSize, &exif) && exif) SetExif({exif, exifSize}, metadata_);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(reader_.png, reader_.info, &texts, &count);
    for (int i = 0; i < count; ++i) {
      if (!texts[i].key || std::strcmp(texts[i].key, kXmpKey) != 0 || !texts[i].text) continue;
      const std::size_t size = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                                   : texts[i].text_length;
      const auto* text = reinterpret_cast<const std::uint8_t*>(texts[i].text);
      SetXmp({text, size}, metadata_);
      break;
    }
  }

  PngErrors errors_{};
  MemoryReader source_;
  PngReader reader_;
  std::vector<std::uint8_t> whole_;  // an interlaced picture
  std::vector<std::uint8_t> band_;   // the rows of one ReadRows call
  int nextRow_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> OpenPng(FileBytes file, const DecodeLimits& limits) {
  return std::make_unique<PngDecoder>(std::move(file), limits);
}

}  // namespace quillmere
