// Copies written as WebP and AVIF through the table's encoders, read back by each format's own
// library (libwebp with its muxer, libheif): pixels, colours, camera data, the largest side, and
// the errors of an encoder that fails.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/common/Errors.h"
#include "imaging/decoding/SourceFormats.h"
#include "imaging/encoding/EncoderSettings.h"
#include "imaging/encoding/OutputFormats.h"
#include "support/ExifFixtures.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr OutputFormatId kNewFormats[] = {OutputFormatId::kWebp, OutputFormatId::kAvif};

// A picture with the mix of a photo: smooth ramps, a fine texture and a few soft edges, in colours
// that change slowly enough for 4:2:0 chroma to keep them.
Raster Scene(int width, int height) {
  Raster picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double texture = 18 * std::sin(x * 0.9) * std::cos(y * 0.6) + 10 * std::sin((x + 2 * y) * 0.21);
      const double edge = ((x / 24 + y / 18) % 2) ? 25 : -25;
      std::uint8_t* p = picture.Row(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(std::clamp(40 + 150.0 * x / width + texture + edge, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(60 + 120.0 * y / height + texture, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(90 + 60.0 * (x + y) / (width + height) - texture / 2, 0.0, 255.0));
    }
  return picture;
}

// The picture through the encoder in bands of bandRows rows (the last one shorter).
Bytes EncodeWith(Encoder& encoder, const Raster& picture, int quality, const MetadataBlobs& metadata = {},
                 int bandRows = 7) {
  EncodeRequest request;
  request.width = picture.width;
  request.height = picture.height;
  request.quality = quality;
  request.metadata = metadata;
  encoder.Start(request);
  for (int y = 0; y < picture.height; y += bandRows)
    encoder.WriteRows(picture.Row(y), std::min(bandRows, picture.height - y));
  encoder.Finish();
  const auto bytes = encoder.EncodedBytes();
  return {bytes.begin(), bytes.end()};
}

Bytes Encode(OutputFormatId format, const Raster& picture, int quality, const MetadataBlobs& metadata = {},
             int bandRows = 7) {
  return EncodeWith(*OutputFormatOf(format).makeEncoder({}), picture, quality, metadata, bandRows);
}

// A file's picture and camera data as its own library reads them.
struct ReadBack {
  Raster pixels;
  Bytes exif;  // the TIFF structure
  Bytes xmp;
  int metadataPieces = 0;  // WebP: EXIF and XMP chunks; AVIF: metadata items
  // WebP: the extended header's EXIF and XMP flags.
  bool exifFlag = false, xmpFlag = false;
  // AVIF: the colour description (nclx) as libheif reads it.
  int primaries = -1, transfer = -1, matrix = -1, fullRange = -1;
};

ReadBack ReadWebp(const Bytes& file) {
  ReadBack read;
  int width = 0, height = 0;
  std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
  if (!rgb) throw std::runtime_error("libwebp cannot decode the file");
  read.pixels = Raster(width, height);
  std::copy(rgb, rgb + read.pixels.pixels.size(), read.pixels.pixels.begin());
  WebPFree(rgb);
  const WebPData data{file.data(), file.size()};
  const std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&data, 0), WebPMuxDelete);
  if (!mux) throw std::runtime_error("libwebpmux cannot read the file");
  std::uint32_t flags = 0;
  WebPMuxGetFeatures(mux.get(), &flags);
  read.exifFlag = flags & EXIF_FLAG;
  read.xmpFlag = flags & XMP_FLAG;
  WebPData chunk{};
  if (WebPMuxGetChunk(mux.get(), "EXIF", &chunk) == WEBP_MUX_OK) {
    read.exif.assign(chunk.bytes, chunk.bytes + chunk.size);
    ++read.metadataPieces;
  }
  if (WebPMuxGetChunk(mux.get(), "XMP ", &chunk) == WEBP_MUX_OK) {
    read.xmp.assign(chunk.bytes, chunk.bytes + chunk.size);
    ++read.metadataPieces;
  }
  return read;
}

void CheckHeif(const heif_error& error) {
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + error.message);
}

ReadBack ReadAvif(const Bytes& file) {
  ReadBack read;
  const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  CheckHeif(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr));
  heif_image_handle* rawHandle = nullptr;
  CheckHeif(heif_context_get_primary_image_handle(context.get(), &rawHandle));
  const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle,
                                                                                     heif_image_handle_release);
  heif_image* rawImage = nullptr;
  CheckHeif(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr));
  const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  read.pixels = Raster(heif_image_get_width(image.get(), heif_channel_interleaved),
                       heif_image_get_height(image.get(), heif_channel_interleaved));
  for (int y = 0; y < read.pixels.height; ++y)
    std::copy(plane + y * stride, plane + y * stride + read.pixels.width * 3, read.pixels.Row(y));

  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
    read.primaries = nclx->color_primaries;
    read.transfer = nclx->transfer_characteristics;
    read.matrix = nclx->matrix_coefficients;
    read.fullRange = nclx->full_range_flag;
  }
  heif_nclx_color_profile_free(nclx);

  const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
  read.metadataPieces = count;
  for (heif_item_id id : ids) {
    Bytes item(heif_image_handle_get_metadata_size(handle.get(), id));
    CheckHeif(heif_image_handle_get_metadata(handle.get(), id, item.data()));
    const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
    const std::string content = heif_image_handle_get_metadata_content_type(handle.get(), id);
    if (type == "Exif") {
      // Four bytes tell how far after them the TIFF structure starts.
      if (item.size() < 4) throw std::runtime_error("EXIF item without its offset");
      const std::size_t offset = (std::size_t{item[0]} << 24) | (item[1] << 16) | (item[2] << 8) | item[3];
      read.exif.assign(item.begin() + 4 + static_cast<long>(offset), item.end());
    } else if (type == "mime" && content == "application/rdf+xml") {
      read.xmp = item;
    }
  }
  return read;
}

ReadBack Read(OutputFormatId format, const Bytes& file) {
  return format == OutputFormatId::kWebp ? ReadWebp(file) : ReadAvif(file);
}

// Mean absolute difference per sample.
double MeanError(const Raster& a, const Raster& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

// The pixels of a JPEG copy of the picture at the quality, as the engine's decoder gives them.
Raster JpegCopy(const Raster& picture, int quality) {
  const Bytes jpeg = Encode(OutputFormatId::kJpeg, picture, quality);
  const std::unique_ptr<Decoder> decoder = OpenDecoder(jpeg, {});
  decoder->Start(0);
  Raster pixels(decoder->DecodedWidth(), decoder->DecodedHeight());
  for (int y = 0; y < pixels.height;) y += decoder->ReadRows(pixels.Row(y), pixels.height - y);
  decoder->Finish();
  return pixels;
}

// The camera data a copy is given: EXIF as the TIFF structure alone, an XMP packet.
MetadataBlobs CameraData(bool exif, bool xmp) {
  MetadataBlobs blobs;
  if (exif) {
    const Bytes payload = test::MakeExif({.orientation = 1, .make = "Quillmere", .model = "Test Camera",
                                          .dateTimeOriginal = "2024:05:06 07:08:09"});
    blobs.exif.assign(payload.begin() + 6, payload.end());  // after "Exif\0\0"
  }
  if (xmp) {
    const Bytes payload = test::MakeXmp(0, "meadow");
    blobs.xmp.assign(payload.begin() + 29, payload.end());  // after the namespace and its NUL
  }
  return blobs;
}

const char* NameOf(OutputFormatId format) { return OutputFormatOf(format).name; }

// Each format's copy at the same quality number as a JPEG copy: read back at its size, its pixels
// as close to the picture as the JPEG's (the quality mappings aim at JPEG's look; 5 % of room for
// the libraries' rounding), odd sides so that the 4:2:0 edges are met, and, in AVIF, tagged as
// sRGB in full range with BT.601's matrix.
TEST(OutputFormatsTest, CopyReadsBackAsCloseAsTheJpegCopy) {
  const Raster picture = Scene(121, 91);
  for (const int quality : {50, 80, 95}) {
    const double jpegError = MeanError(JpegCopy(picture, quality), picture);
    for (const OutputFormatId format : kNewFormats) {
      SCOPED_TRACE(std::string(NameOf(format)) + " q" + std::to_string(quality));
      const ReadBack read = Read(format, Encode(format, picture, quality));
      ASSERT_EQ(read.pixels.width, picture.width);
      ASSERT_EQ(read.pixels.height, picture.height);
      EXPECT_LE(MeanError(read.pixels, picture), 1.05 * jpegError) << "JPEG's error " << jpegError;
      if (format == OutputFormatId::kAvif) {
        EXPECT_EQ(read.primaries, heif_color_primaries_ITU_R_BT_709_5);
        EXPECT_EQ(read.transfer, heif_transfer_characteristic_IEC_61966_2_1);
        EXPECT_EQ(read.matrix, heif_matrix_coefficients_ITU_R_BT_601_6);
        EXPECT_EQ(read.fullRange, 1);
      }
    }
  }
}

// The program's quality maps onto each library's scale without a step back: from 1 to 100 the
// library's quality never falls, stays within its 0 to 100 and reaches its best at 100.
TEST(OutputFormatsTest, QualityMappingsRise) {
  float webp = 0;
  int avif = 0;
  for (int quality = 1; quality <= 100; ++quality) {
    SCOPED_TRACE(quality);
    EXPECT_GE(WebpQualityFor(quality), webp);
    EXPECT_GE(AvifQualityFor(quality), avif);
    webp = WebpQualityFor(quality);
    avif = AvifQualityFor(quality);
    EXPECT_GE(std::min<float>(webp, avif), 0);
    EXPECT_LE(std::max<float>(webp, avif), 100);
  }
  EXPECT_EQ(webp, 100);
  EXPECT_EQ(avif, 100);
  EXPECT_EQ(WebpQualityFor(0), WebpQualityFor(1));
  EXPECT_EQ(AvifQualityFor(120), 100);
}

// Flat fields come back in their own colour: the encoder's YCbCr and the decoder's agree (a
// limited-range or other-matrix mix-up moves these by several levels).
TEST(OutputFormatsTest, FlatColoursComeBack) {
  constexpr std::uint8_t kColours[][3] = {{200, 30, 40}, {20, 180, 60}, {30, 50, 210}, {128, 128, 128},
                                          {235, 190, 160}, {250, 250, 250}, {8, 8, 8}};
  for (const OutputFormatId format : kNewFormats)
    for (const auto& colour : kColours) {
      SCOPED_TRACE(std::string(NameOf(format)) + " " + std::to_string(colour[0]) + "," + std::to_string(colour[1]) +
                   "," + std::to_string(colour[2]));
      const Raster flat = test::FlatPicture(48, 32, colour[0], colour[1], colour[2]);
      const Raster read = Read(format, Encode(format, flat, 90)).pixels;
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::size_t i = static_cast<std::size_t>(c); i < read.pixels.size(); i += 3) sum += read.pixels[i];
        EXPECT_NEAR(sum / (read.pixels.size() / 3), colour[c], 2.0) << "channel " << c;
      }
    }
}

// Camera data given is read back as given (EXIF as a TIFF structure, XMP as its packet); none
// given leaves the file without any: a plain WebP (no extended header), an AVIF without metadata
// items.
TEST(OutputFormatsTest, CameraDataGoesInWhenGiven) {
  struct Case {
    bool exif, xmp;
  };
  constexpr Case kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  const Raster picture = test::TestPattern(40, 30);
  for (const OutputFormatId format : kNewFormats)
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(NameOf(format)) + (c.exif ? " EXIF" : "") + (c.xmp ? " XMP" : ""));
      const MetadataBlobs given = CameraData(c.exif, c.xmp);
      const Bytes file = Encode(format, picture, 80, given);
      const ReadBack read = Read(format, file);
      EXPECT_EQ(read.exif, given.exif);
      EXPECT_EQ(read.xmp, given.xmp);
      EXPECT_EQ(read.metadataPieces, int{c.exif} + int{c.xmp});
      if (format == OutputFormatId::kWebp) {
        EXPECT_EQ(read.exifFlag, c.exif);
        EXPECT_EQ(read.xmpFlag, c.xmp);
        const std::string firstChunk(file.begin() + 12, file.begin() + 16);
        EXPECT_EQ(firstChunk, c.exif || c.xmp ? "VP8X" : "VP8 ");
      }
    }
  // EXIF that is not a TIFF structure (here with a JPEG's "Exif\0\0" still in front) is left out.
  for (const OutputFormatId format : kNewFormats) {
    SCOPED_TRACE(std::string(NameOf(format)) + " EXIF with its JPEG header");
    MetadataBlobs given = CameraData(true, true);
    given.exif.insert(given.exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
    const ReadBack read = Read(format, Encode(format, picture, 80, given));
    EXPECT_TRUE(read.exif.empty());
    EXPECT_EQ(read.xmp, given.xmp);
    EXPECT_EQ(read.metadataPieces, 1);
  }
}

// The engine reads its own copies back as sources, camera data included.
TEST(OutputFormatsTest, EngineReadsTheCopiesAsSources) {
  const Raster picture = test::TestPattern(64, 48);
  const MetadataBlobs given = CameraData(true, true);
  for (const OutputFormatId format : kNewFormats) {
    SCOPED_TRACE(NameOf(format));
    const Bytes file = Encode(format, picture, 80, given);
    const std::unique_ptr<Decoder> decoder = OpenDecoder(file, {});
    EXPECT_EQ(decoder->Width(), picture.width);
    EXPECT_EQ(decoder->Height(), picture.height);
    EXPECT_TRUE(decoder->ColourProfile().empty()) << "an sRGB copy needs no profile";
    const MetadataBlobs& read = decoder->Metadata();
    EXPECT_EQ(read.exif, given.exif);
    EXPECT_EQ(read.xmp, given.xmp);
  }
}

// Rows turned into 4:2:0 planes band by band give the very file the library makes from the whole
// picture converted its own way, whatever the bands.
TEST(OutputFormatsTest, BandsGiveTheLibrarysOwnFile) {
  const Raster picture = test::TestPattern(75, 53);
  const int quality = 70;

  // WebP: libwebp's own import of the whole picture, with the table's settings.
  WebPConfig config;
  ASSERT_TRUE(WebPConfigInit(&config));
  const WebpSettings settings;
  ApplyWebpSettings(settings, WebpQualityFor(quality), config);
  WebPPicture whole;
  ASSERT_TRUE(WebPPictureInit(&whole));
  whole.width = picture.width;
  whole.height = picture.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  whole.writer = WebPMemoryWrite;
  whole.custom_ptr = &writer;
  const bool encoded = WebPPictureImportRGB(&whole, picture.pixels.data(), picture.width * 3) &&
                       WebPEncode(&config, &whole);
  const Bytes libwebpFile(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&whole);
  WebPMemoryWriterClear(&writer);
  ASSERT_TRUE(encoded);

  // AVIF: the whole RGB picture handed to libheif to convert.
  const Bytes libheifFile = EncodeWith(*MakeAvifEncoderWith({}, {.ownConversion = false}), picture, quality, {},
                                       picture.height);

  for (const int bandRows : {1, 2, 7, 53}) {
    SCOPED_TRACE("bands of " + std::to_string(bandRows));
    EXPECT_TRUE(Encode(OutputFormatId::kWebp, picture, quality, {}, bandRows) == libwebpFile);
    EXPECT_TRUE(Encode(OutputFormatId::kAvif, picture, quality, {}, bandRows) == libheifFile);
  }
}

// Each format takes a copy as long as its table row says, and no longer (thin pictures, so that
// the test stays quick).
TEST(OutputFormatsTest, LargestSideFromTheTable) {
  for (const OutputFormatId format : kNewFormats) {
    const OutputFormat& row = OutputFormatOf(format);
    SCOPED_TRACE(row.name);
    const Raster wide = test::TestPattern(row.largestSide, 2), tall = test::TestPattern(2, row.largestSide);
    for (const Raster* picture : {&wide, &tall}) {
      const ReadBack read = Read(format, Encode(format, *picture, 60, {}, 64));
      EXPECT_EQ(read.pixels.width, picture->width);
      EXPECT_EQ(read.pixels.height, picture->height);
    }
    const Raster wider = test::TestPattern(row.largestSide + 1, 2);
    EXPECT_EQ(test::MessageOf([&] { Encode(format, wider, 60); }), CantEncodeMessage(row.name).Text());
  }
}

// An encoder that fails says so in the program's words, with its library's reason.
TEST(OutputFormatsTest, FailuresGiveTheLibrarysReason) {
  const Raster small = test::TestPattern(16, 8);
  struct Case {
    const char* name;
    std::function<void()> encode;
    std::string line;
  };
  const Case kCases[] = {
      {"WebP too wide", [] { Encode(OutputFormatId::kWebp, test::TestPattern(16384, 2), 80); },
       "Error: Can't encode the copy as WebP. (VP8_ENC_ERROR_BAD_DIMENSION: width and height must be 1 to 16383 "
       "pixels)"},
      {"WebP settings", [&] { EncodeWith(*MakeWebpEncoderWith({}, {.method = 9}), small, 80); },
       "Error: Can't encode the copy as WebP. (VP8_ENC_ERROR_INVALID_CONFIGURATION: invalid settings)"},
      {"AVIF settings", [&] { EncodeWith(*MakeAvifEncoderWith({}, {.speed = 42}), small, 80); },
       "Error: Can't encode the copy as AVIF. (Invalid parameter value)"},
      {"AVIF too tall", [] { Encode(OutputFormatId::kAvif, test::TestPattern(2, 32769), 80); },
       "Error: Can't encode the copy as AVIF. (The picture must be 1 to 32768 pixels on each side)"},
      {"WebP over the pixel limit",
       [&] { EncodeWith(*OutputFormatOf(OutputFormatId::kWebp).makeEncoder({.maxPixels = 100}), small, 80); },
       "Error: Picture is too large (16 \u00d7 8); the limit is 0.0001 megapixels."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::LineOf(c.encode), c.line);
  }
  // Finishing before the last row.
  for (const OutputFormatId format : kNewFormats) {
    SCOPED_TRACE(NameOf(format));
    const auto encoder = OutputFormatOf(format).makeEncoder({});
    EncodeRequest request;
    request.width = small.width;
    request.height = small.height;
    encoder->Start(request);
    encoder->WriteRows(small.pixels.data(), small.height - 1);
    EXPECT_EQ(test::LineOf([&] { encoder->Finish(); }),
              CantEncodeMessage(NameOf(format)).Text() + " (Fewer rows were given than the picture has)");
  }
}

}  // namespace
}  // namespace quillmere
