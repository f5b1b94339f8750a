#include "imaging/copy/Operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <stdexcept>

#include "imaging/common/Errors.h"
#include "imaging/copy/EncoderSinks.h"
#include "imaging/copy/SizePlan.h"
#include "imaging/copy/TargetSize.h"
#include "imaging/copy/UprightRows.h"
#include "imaging/encoding/OutputFormats.h"
#include "imaging/files/FastCopy.h"
#include "imaging/files/FileIo.h"
#include "imaging/metadata/MetadataCopy.h"

namespace quillmere {
namespace {

// Decoded pictures this large are encoded on a thread of their own while decoding goes on.
constexpr long long kOverlapPixels = 4'000'000;
// The buffer a source kept in place of a larger copy is copied with.
constexpr std::size_t kKeptOriginalBuffer = 128 * 1024;

// What can be refused before the source is even opened.
void CheckRecipe(const Recipe& recipe) {
  if (recipe.size.kind == SizeKind::kPercent && (recipe.size.value < 1 || recipe.size.value > 100))
    throw Error(kPercentOutOfRange);
  if (OutputFormatOf(recipe.output.format).hasComment) CheckCommentLength(recipe.output.comment);
}

// The camera data the copy carries, made fit for it and for its container, and what could not come.
CopiedMetadata MetadataFor(const Decoder& decoder, const UprightRows& rows, Orientation turn, const Recipe& recipe,
                           const OutputFormat& format) {
  if (recipe.photo.metadata == MetadataMode::kNone) return {};
  // Rows that needed no turning show upright as stored, as do rows that were turned.
  const bool upright = turn != Orientation::kNormal || decoder.StoredOrientation() == Orientation::kNormal;
  CopiedMetadata kept = CopyMetadata(decoder.Metadata(), {.mode = recipe.photo.metadata,
                                                          .width = rows.Width(),
                                                          .height = rows.Height(),
                                                          .convertedToSrgb = rows.ConvertedToSrgb(),
                                                          .turnedUpright = upright,
                                                          .carriesIptc = format.carriesIptc,
                                                          .maxBlobBytes = format.largestMetadataBlob});
  if (!format.carriesExif) kept.blobs.exif.clear();
  if (!format.carriesXmp) kept.blobs.xmp.clear();
  if (!format.carriesIptc) kept.blobs.iptc.clear();
  return kept;
}

}  // namespace

namespace {

// The output format a source's own file already is, when it is one.
std::optional<OutputFormatId> WrittenAs(const SourceFormat& format) {
  for (const OutputFormat& output : OutputFormats())
    if (std::string_view(output.name) == format.name) return output.id;
  return std::nullopt;
}

// True when the source's own bytes are what the recipe asks of a copy: the same format and size,
// nothing turned, no camera data dropped, no comment added. Its colours may differ (a copy is
// converted to sRGB), but the source shows the same with its profile.
bool SourceWouldDo(const PhotoSource& source, const Decoder& decoder, const CopyPlan& plan, Orientation turn,
                   const Recipe& recipe, const OutputFormat& format) {
  const std::optional<OutputFormatId> own = WrittenAs(source.Format());
  if (!own || *own != format.id) return false;
  if (turn != Orientation::kNormal || plan.width != decoder.Width() || plan.height != decoder.Height()) return false;
  const MetadataBlobs& metadata = decoder.Metadata();
  const bool hasCameraData = !metadata.exif.empty() || !metadata.xmp.empty() || !metadata.iptc.empty();
  if (hasCameraData && recipe.photo.metadata != MetadataMode::kAll) return false;
  return !(format.hasComment && recipe.output.comment && !recipe.output.comment->empty());
}

}  // namespace

CopyReport MakeCopy(const PhotoSource& source, const CopyTarget& target, const Recipe& recipe) {
  if (recipe.fastCopy) {
    FastCopyFile(source.Path(), target.path, recipe.bufferBytes, target.overwrite, recipe.photo.keepDate,
                 target.backupName);
    return {};
  }
  CheckRecipe(recipe);
  const OutputFormat& format = OutputFormatOf(recipe.output.format);
  const PhotoOptions& photo = recipe.photo;
  const std::unique_ptr<Decoder> decoder = source.Open({photo.maxPixels, photo.memoryShares, photo.helperThreads});

  const Orientation turn = photo.turnUpright ? decoder->StoredOrientation() : Orientation::kNormal;
  const int width = UprightWidth(decoder->Width(), decoder->Height(), turn);
  const int height = UprightHeight(decoder->Width(), decoder->Height(), turn);
  const CopyPlan plan = PlanCopy(width, height, recipe);
  // Refused before any decoding: an encoder would say so only once the decoder had started,
  // which for a progressive source means reading all of it.
  if (plan.width > format.largestSide || plan.height > format.largestSide)
    throw Error(CopyTooLargeMessage(plan.width, plan.height, format.name, format.largestSide));

  UprightRows rows(*decoder, plan, turn, recipe.resampling);
  CopiedMetadata metadata = MetadataFor(*decoder, rows, turn, recipe, format);
  EncodeRequest request{.width = plan.width,
                        .height = plan.height,
                        .quality = recipe.output.quality,
                        .progressive = decoder->Progressive(),
                        .comment = format.hasComment ? recipe.output.comment : std::nullopt,
                        .metadata = {},
                        .jpegCoding = recipe.output.jpegCoding};
  request.metadata = std::move(metadata.blobs);
  const EncoderLimits limits{photo.maxPixels, photo.memoryShares};
  CopyReport report{.width = plan.width, .height = plan.height, .quality = recipe.output.quality, .encodes = 1};
  std::unique_ptr<Encoder> encoder;
  SizedCopy sized;
  std::span<const std::uint8_t> bytes;
  if (recipe.output.maxBytes) {
    // The rows are made once and kept; the search encodes them as often as it needs.
    Raster upright(plan.width, plan.height);
    RasterSink keep(upright);
    rows.Run(keep);
    sized = EncodeWithin(upright, recipe.output.maxBytes, request, format, limits, recipe.resampling);
    bytes = sized.bytes;
    report = {.width = sized.width, .height = sized.height, .quality = sized.quality, .encodes = sized.encodes,
              .shrunk = sized.shrunk};
  } else {
    encoder = format.makeEncoder(limits);
    encoder->Start(request);
    // Large pictures are encoded beside their decoding; for small ones a thread costs more than
    // it saves, and a turned picture is encoded only once it is whole.
    std::unique_ptr<RowSink> overlapped;
    if (photo.helperThreads && !rows.Turned() && rows.DecodedPixels() >= kOverlapPixels)
      overlapped = MakeOverlappedEncoderSink(*encoder, plan.width);
    EncoderSink direct(*encoder);
    rows.Run(overlapped ? *overlapped : static_cast<RowSink&>(direct));
    bytes = encoder->EncodedBytes();
  }
  report.warnings = decoder->Warnings();
  report.metadataDropped = std::move(metadata.dropped);

  if (recipe.output.neverLarger && bytes.size() > source.Size() &&
      SourceWouldDo(source, *decoder, plan, turn, recipe, format)) {
    report.keptOriginal = true;
    if (!source.InMemory()) {
      FastCopyFile(source.Path(), target.path, kKeptOriginalBuffer, target.overwrite, photo.keepDate,
                   target.backupName);
      return report;
    }
    bytes = source.Bytes();
  }
  WriteFileInPlace(target.path, {bytes}, photo.keepDate ? &decoder->Times() : nullptr, target.overwrite,
                   target.backupName);
  return report;
}

CopyReport ScaleCopy(const PhotoSource& source, const CopyTarget& target, DctScale scale, Recipe recipe) {
  if (scale < 0 || scale > 3) throw std::invalid_argument("ScaleCopy: scale must be 0 to 3");
  recipe.size = {.kind = SizeKind::kScale, .scale = scale};
  return MakeCopy(source, target, recipe);
}

CopyReport ResizeToSize(const PhotoSource& source, const CopyTarget& target, int n, SizeRule rule, Recipe recipe) {
  if (n < 1) throw std::invalid_argument("ResizeToSize: n must be at least 1");
  if (rule < kLargest || rule > kHeight) throw std::invalid_argument("ResizeToSize: rule must be Largest, Width or Height");
  recipe.size = {.kind = SizeKind::kBox, .rule = rule, .value = n};
  return MakeCopy(source, target, recipe);
}

CopyReport ResizeByPercent(const PhotoSource& source, const CopyTarget& target, int percent, Recipe recipe) {
  recipe.size = {.kind = SizeKind::kPercent, .value = percent};
  return MakeCopy(source, target, recipe);
}

namespace {

Recipe ClassicRecipe(int quality, const CommentText& comment, const PhotoOptions& options) {
  Recipe recipe;
  recipe.output.quality = quality;
  recipe.output.comment = comment;
  recipe.photo = options;
  return recipe;
}

}  // namespace

DecodeWarnings ScaleCopy(const PhotoSource& source, const std::string& destination, DctScale scale, int quality,
                         bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  return ScaleCopy(source, CopyTarget(destination, overwrite), scale, ClassicRecipe(quality, comment, options)).warnings;
}

DecodeWarnings ResizeToSize(const PhotoSource& source, const std::string& destination, int n, SizeRule rule,
                            int quality, bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  return ResizeToSize(source, CopyTarget(destination, overwrite), n, rule, ClassicRecipe(quality, comment, options))
      .warnings;
}

DecodeWarnings ResizeByPercent(const PhotoSource& source, const std::string& destination, int percent, int quality,
                               bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  return ResizeByPercent(source, CopyTarget(destination, overwrite), percent, ClassicRecipe(quality, comment, options))
      .warnings;
}

std::uint64_t PhotoSource::Size() const {
  if (inMemory_) return bytes_.size();
  struct stat info {};
  return ::stat(path_.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

const SourceFormat& PhotoSource::Format() const {
  if (inMemory_) return FormatOfBytes(bytes_);
  std::uint8_t head[32] = {};
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const ssize_t got = fd ? ::read(fd.Get(), head, sizeof head) : 0;
  return FormatOfBytes({head, static_cast<std::size_t>(std::max<ssize_t>(got, 0))});
}

}  // namespace quillmere
