#include "imaging/decoding/SourceFormats.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "imaging/decoding/DecoderSupport.h"
#include "imaging/decoding/JpegImage.h"
#include "imaging/common/Errors.h"
#include "imaging/metadata/Metadata.h"
#include "imaging/metadata/MetadataCopy.h"

namespace quillmere {
namespace {

// A JPEG through JpegImage, as the copies have always read it: streamed in bands at the DCT scale.
class JpegDecoder : public Decoder {
 public:
  explicit JpegDecoder(const DecodeLimits& limits)
      : image_(limits.maxPixels, limits.memoryShares, limits.helperThread) {}

  JpegImage& Image() { return image_; }

  int Width() const override { return image_.Width(); }
  int Height() const override { return image_.Height(); }
  const MetadataBlobs& Metadata() const override {
    if (!metadata_) {
      metadata_ = BlobsFromSegments(image_.Markers());
      metadata_->icc = image_.IccProfile();
    }
    return *metadata_;
  }
  Orientation StoredOrientation() const override { return ExifOrientation(Metadata()); }
  // A profile only describes the colours of a colour picture; on a gray one it is ignored.
  std::vector<std::uint8_t> ColourProfile() const override {
    return image_.Components() == 3 ? image_.IccProfile() : std::vector<std::uint8_t>();
  }
  bool Progressive() const override { return image_.Progressive(); }
  const FileTimes& Times() const override { return image_.Times(); }
  void Start(DctScale scaleHint) override { image_.StartDecode(scaleHint); }
  int DecodedWidth() const override { return image_.DecodedWidth(); }
  int DecodedHeight() const override { return image_.DecodedHeight(); }
  int ReadRows(std::uint8_t* rows, int maxRows) override { return image_.ReadRows(rows, maxRows); }
  void Finish() override { image_.FinishDecode(); }
  DecodeWarnings Warnings() const override { return image_.Warnings(); }

 private:
  JpegImage image_;
  mutable std::optional<MetadataBlobs> metadata_;
};

std::unique_ptr<Decoder> OpenJpeg(FileBytes file, const DecodeLimits& limits) {
  auto decoder = std::make_unique<JpegDecoder>(limits);
  decoder->Image().Load(std::move(file));
  return decoder;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

bool IsJpeg(std::span<const std::uint8_t> head) { return StartsWith(head, 0, "\xFF\xD8\xFF"); }
bool IsPng(std::span<const std::uint8_t> head) { return StartsWith(head, 0, "\x89PNG\r\n\x1A\n"); }
bool IsWebp(std::span<const std::uint8_t> head) { return StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WEBP"); }

// An ISO base media file ("ftyp" box first) whose major brand is one of brands.
template <std::size_t N>
bool HasMajorBrand(std::span<const std::uint8_t> head, const std::array<std::string_view, N>& brands) {
  if (!StartsWith(head, 4, "ftyp")) return false;
  return std::any_of(brands.begin(), brands.end(), [&](std::string_view brand) { return StartsWith(head, 8, brand); });
}
// HEVC-coded pictures and sequences, and the brands any HEIF file may carry (libheif then finds
// what codes the primary picture).
constexpr std::array<std::string_view, 10> kHeifBrands{"heic", "heix", "heim", "heis", "hevc",
                                                       "hevx", "hevm", "hevs", "mif1", "msf1"};
constexpr std::array<std::string_view, 2> kAvifBrands{"avif", "avis"};
bool IsHeif(std::span<const std::uint8_t> head) { return HasMajorBrand(head, kHeifBrands); }
bool IsAvif(std::span<const std::uint8_t> head) { return HasMajorBrand(head, kAvifBrands); }

constexpr const char* kJpegExtensions[] = {"jpg", "jpeg"};
constexpr const char* kHeifExtensions[] = {"heic", "heif"};
constexpr const char* kAvifExtensions[] = {"avif"};
constexpr const char* kPngExtensions[] = {"png"};
constexpr const char* kWebpExtensions[] = {"webp"};

const SourceFormat kFormats[] = {
    {"JPEG", kJpegExtensions, IsJpeg, OpenJpeg, false},
    {"HEIF", kHeifExtensions, IsHeif, OpenHeif, true},
    {"AVIF", kAvifExtensions, IsAvif, OpenHeif, true},
    {"PNG", kPngExtensions, IsPng, OpenPng, true},
    {"WebP", kWebpExtensions, IsWebp, OpenWebp, true},
};

constexpr std::size_t kHeadBytes = 32;

std::span<const std::uint8_t> HeadOf(std::span<const std::uint8_t> bytes) {
  return bytes.first(std::min(bytes.size(), kHeadBytes));
}

}  // namespace

std::span<const SourceFormat> SourceFormats() { return kFormats; }

const SourceFormat& FormatOfBytes(std::span<const std::uint8_t> head) {
  for (const SourceFormat& format : kFormats)
    if (format.matches(HeadOf(head))) return format;
  return kFormats[0];
}

const SourceFormat* FormatOfExtension(const std::string& extension) {
  std::string lower = extension.starts_with('.') ? extension.substr(1) : extension;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const SourceFormat& format : kFormats)
    for (const char* known : format.extensions)
      if (lower == known) return &format;
  return nullptr;
}

std::string SourceFilterText() {
  const auto patterns = [](std::span<const char* const> extensions) {
    std::string text;
    for (const char* extension : extensions) text += (text.empty() ? "*." : ";*.") + std::string(extension);
    return text;
  };
  std::string all;
  for (const SourceFormat& format : kFormats) all += (all.empty() ? "" : ";") + patterns(format.extensions);
  std::string text = "All (" + all + ")|" + all;
  for (const SourceFormat& format : kFormats) {
    const std::string own = patterns(format.extensions);
    text += "|" + std::string(format.name) + " (" + own + ")|" + own;
  }
  return text;
}

std::unique_ptr<Decoder> OpenDecoder(const std::string& path, const DecodeLimits& limits) {
  FileBytes file;
  std::string reason;
  if (!ReadWholeFile(path, file, &reason)) throw Error(kCantOpenFile, reason);
  const SourceFormat& format = FormatOfBytes({file.data.get(), file.size});
  return format.open(std::move(file), limits);
}

std::unique_ptr<Decoder> OpenDecoder(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  const SourceFormat& format = FormatOfBytes(bytes);
  if (&format == &kFormats[0]) {
    // As before there were other formats: LoadBytes, with its own handling of an in-memory stream.
    auto decoder = std::make_unique<JpegDecoder>(limits);
    decoder->Image().LoadBytes(bytes);
    return decoder;
  }
  FileBytes file;
  file.data = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(file.data.get(), bytes.data(), bytes.size());
  file.size = bytes.size();
  file.times.accessed = file.times.modified = {0, UTIME_OMIT};
  return format.open(std::move(file), limits);
}

}  // namespace quillmere
