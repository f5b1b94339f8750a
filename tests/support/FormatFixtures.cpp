#include "support/FormatFixtures.h"

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmere::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The TIFF structure of an EXIF payload: PNG's eXIf and WebP's EXIF chunks hold it alone.
Bytes TiffOf(const Bytes& exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) return Bytes(exif.begin() + 6, exif.end());
  return exif;
}

// The picture's samples with their alpha, as RGBA.
Bytes Rgba(const Raster& picture, const Bytes& alpha) {
  Bytes rgba(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
    std::memcpy(&rgba[4 * i], &picture.pixels[3 * i], 3);
    rgba[4 * i + 3] = alpha.empty() ? 255 : alpha[i];
  }
  return rgba;
}

// ---- PNG ----

void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// What one PNG file holds, laid out for libpng: every allocation made before the guarded write.
struct PngPlan {
  int width, height, colourType, depth;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  Bytes paletteAlpha;
  const FormatOptions* options;
  Bytes exifTiff;
};

// Runs libpng's writer; libpng jumps back here on failure, past nothing with a destructor.
bool WritePng(png_structp png, png_infop info, const PngPlan& plan) {
  if (setjmp(png_jmpbuf(png))) return false;
  const FormatOptions& o = *plan.options;
  png_set_IHDR(png, info, plan.width, plan.height, plan.depth, plan.colourType,
               o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!plan.palette.empty())
    png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
  if (!plan.paletteAlpha.empty())
    png_set_tRNS(png, info, plan.paletteAlpha.data(), static_cast<int>(plan.paletteAlpha.size()), nullptr);
  if (!o.icc.empty())
    png_set_iCCP(png, info, "fixture", PNG_COMPRESSION_TYPE_BASE, o.icc.data(), static_cast<png_uint_32>(o.icc.size()));
  if (o.gamma > 0) png_set_gAMA(png, info, o.gamma);
  if (!plan.exifTiff.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(plan.exifTiff.size()), const_cast<png_bytep>(plan.exifTiff.data()));
  png_write_info(png, info);
  if (plan.depth == 16) png_set_swap(png);  // our 16-bit samples are in the machine's order
  png_write_image(png, const_cast<png_bytepp>(plan.rows.data()));
  png_write_end(png, info);
  return true;
}

Bytes EncodePng(const Raster& picture, const FormatOptions& o) {
  using Kind = FormatOptions::PngKind;
  const int w = picture.width, h = picture.height;
  const bool alpha = !o.alpha.empty();
  PngPlan plan{w, h, 0, o.png16 ? 16 : 8, {}, {}, {}, &o, TiffOf(o.exif)};
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  int channels = 3;
  if (o.pngKind == Kind::kPalette) {
    plan.colourType = PNG_COLOR_TYPE_PALETTE;
    plan.depth = 8;
    channels = 1;
  } else if (o.pngKind == Kind::kGray) {
    plan.colourType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    channels = alpha ? 2 : 1;
  } else {
    plan.colourType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    channels = alpha ? 4 : 3;
  }
  const int bytesPerSample = plan.depth / 8;
  Bytes samples(pixels * channels * bytesPerSample);
  std::map<std::uint32_t, int> index;  // palette entries by RGBA
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* rgb = &picture.pixels[3 * i];
    const std::uint8_t a = alpha ? o.alpha[i] : 255;
    if (o.pngKind == Kind::kPalette) {
      const std::uint32_t key = rgb[0] << 24 | rgb[1] << 16 | rgb[2] << 8 | a;
      auto [at, added] = index.try_emplace(key, static_cast<int>(plan.palette.size()));
      if (added) {
        if (plan.palette.size() == 256) throw std::runtime_error("palette fixture: more than 256 colours");
        plan.palette.push_back({rgb[0], rgb[1], rgb[2]});
        plan.paletteAlpha.push_back(a);
      }
      samples[i] = static_cast<std::uint8_t>(at->second);
      continue;
    }
    std::uint16_t values[4];
    int n = 0;
    const int colours = o.pngKind == Kind::kGray ? 1 : 3;
    for (int c = 0; c < colours; ++c)
      values[n++] = o.png16 && !o.samples16.empty() ? o.samples16[i * colours + c]
                                                    : static_cast<std::uint16_t>(rgb[c] * (o.png16 ? 257 : 1));
    if (alpha) values[n++] = static_cast<std::uint16_t>(a * (o.png16 ? 257 : 1));
    for (int c = 0; c < n; ++c) {
      if (bytesPerSample == 2) std::memcpy(&samples[(i * channels + c) * 2], &values[c], 2);
      else samples[i * channels + c] = static_cast<std::uint8_t>(values[c]);
    }
  }
  if (std::all_of(plan.paletteAlpha.begin(), plan.paletteAlpha.end(), [](std::uint8_t a) { return a == 255; }))
    plan.paletteAlpha.clear();
  const std::size_t stride = static_cast<std::size_t>(w) * channels * bytesPerSample;
  for (int y = 0; y < h; ++y) plan.rows.push_back(samples.data() + y * stride);

  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) throw std::runtime_error("libpng: cannot make a writer");
  png_set_write_fn(png, &out, AppendPngBytes, nullptr);
  const bool written = WritePng(png, info, plan);
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("libpng could not write the fixture");
  return out;
}

// ---- WebP ----

Bytes EncodeWebp(const Raster& picture, const FormatOptions& o) {
  const int w = picture.width, h = picture.height;
  std::uint8_t* encoded = nullptr;
  std::size_t size = 0;
  if (!o.alpha.empty()) {
    const Bytes rgba = Rgba(picture, o.alpha);
    size = o.lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &encoded)
                      : WebPEncodeRGBA(rgba.data(), w, h, w * 4, static_cast<float>(o.quality), &encoded);
  } else {
    size = o.lossless ? WebPEncodeLosslessRGB(picture.pixels.data(), w, h, w * 3, &encoded)
                      : WebPEncodeRGB(picture.pixels.data(), w, h, w * 3, static_cast<float>(o.quality), &encoded);
  }
  const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(encoded, WebPFree);
  if (size == 0) throw std::runtime_error("libwebp could not encode the fixture");
  const Bytes plain(encoded, encoded + size);
  const Bytes exif = TiffOf(o.exif);
  if (o.icc.empty() && exif.empty()) return plain;

  const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  const WebPData image{plain.data(), plain.size()};
  bool ok = mux && WebPMuxSetImage(mux.get(), &image, 1) == WEBP_MUX_OK;
  if (ok && !o.icc.empty()) {
    const WebPData icc{o.icc.data(), o.icc.size()};
    ok = WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1) == WEBP_MUX_OK;
  }
  if (ok && !exif.empty()) {
    const WebPData chunk{exif.data(), exif.size()};
    ok = WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 1) == WEBP_MUX_OK;
  }
  WebPData assembled{nullptr, 0};
  ok = ok && WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
  const Bytes out = ok ? Bytes(assembled.bytes, assembled.bytes + assembled.size) : Bytes();
  WebPDataClear(&assembled);
  if (!ok) throw std::runtime_error("libwebpmux could not add the fixture's chunks");
  return out;
}

// ---- HEIF ----

void Check(const heif_error& error, const std::string& what) {
  if (error.code != heif_error_Ok) throw std::runtime_error("libheif: " + what + ": " + error.message);
}

heif_error AppendHeifBytes(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Bytes EncodeHeif(const Raster& picture, const FormatOptions& o, bool av1) {
  const int w = picture.width, h = picture.height;
  const bool alpha = !o.alpha.empty();
  const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  const heif_error found = heif_context_get_encoder_for_format(
      context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC, &rawEncoder);
  if (found.code != heif_error_Ok)
    throw std::runtime_error(std::string("libheif has no ") + (av1 ? "AV1 (AVIF)" : "HEVC (x265)") +
                             " encoder: " + found.message);
  const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
  Check(heif_encoder_set_lossy_quality(encoder.get(), o.quality), "quality");

  heif_image* rawImage = nullptr;
  Check(heif_image_create(w, h, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage),
        "image");
  const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
  Check(heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8), "plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const Bytes rgba = alpha ? Rgba(picture, o.alpha) : Bytes();
  const std::size_t rowBytes = static_cast<std::size_t>(w) * (alpha ? 4 : 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(plane + static_cast<std::size_t>(y) * stride, alpha ? rgba.data() + y * rowBytes : picture.Row(y), rowBytes);
  if (!o.icc.empty()) Check(heif_image_set_raw_color_profile(image.get(), "prof", o.icc.data(), o.icc.size()), "profile");

  const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                         heif_encoding_options_free);
  options->image_orientation = static_cast<heif_orientation>(o.heifOrientation);
  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle), "encode");
  const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle,
                                                                                      heif_image_handle_release);
  if (!o.exif.empty())
    Check(heif_context_add_exif_metadata(context.get(), handle.get(), o.exif.data(), static_cast<int>(o.exif.size())),
          "EXIF");
  Bytes out;
  heif_writer writer{1, AppendHeifBytes};
  Check(heif_context_write(context.get(), &writer, &out), "write");
  return out;
}

}  // namespace

const char* NameOf(Format format) {
  switch (format) {
    case Format::kPng: return "PNG";
    case Format::kWebp: return "WebP";
    case Format::kHeic: return "HEIC";
    case Format::kAvif: return "AVIF";
  }
  return "?";
}

const char* ExtensionFor(Format format) {
  switch (format) {
    case Format::kPng: return ".png";
    case Format::kWebp: return ".webp";
    case Format::kHeic: return ".heic";
    case Format::kAvif: return ".avif";
  }
  return "";
}

std::vector<std::uint8_t> EncodePicture(Format format, const Raster& picture, const FormatOptions& options) {
  if (!options.alpha.empty() && options.alpha.size() != static_cast<std::size_t>(picture.width) * picture.height)
    throw std::invalid_argument("fixture alpha: one value per pixel");
  switch (format) {
    case Format::kPng: return EncodePng(picture, options);
    case Format::kWebp: return EncodeWebp(picture, options);
    case Format::kHeic: return EncodeHeif(picture, options, false);
    case Format::kAvif: return EncodeHeif(picture, options, true);
  }
  return {};
}

}  // namespace quillmere::test
