#include "imaging/Operations.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "imaging/Errors.h"
#include "imaging/FileIo.h"

namespace quillmere {
namespace {

// Rows decoded and encoded per call: enough to keep libjpeg's per-call overhead small, few enough
// that the working set stays far below the picture's size.
constexpr int kBandRows = 16;

void Load(JpegImage& image, const std::string& source, const CommentText& comment) {
  CheckCommentLength(comment);
  image.Load(source);
}

// Decodes every remaining row of image and encodes it unchanged.
void TranscodeRows(JpegImage& image, JpegEncoder& encoder) {
  std::vector<std::uint8_t> band(static_cast<std::size_t>(image.DecodedWidth()) * 3 * kBandRows);
  while (int rows = image.ReadRows(band.data(), kBandRows)) encoder.WriteRows(band.data(), rows);
}

// Decodes every remaining row of image, resamples it to the encoder's size and encodes it.
void StretchRows(JpegImage& image, const TargetBox& box, JpegEncoder& encoder) {
  // A picture that keeps its decoded size is resampled onto itself: nothing to do.
  if (box.Width() == image.DecodedWidth() && box.Height() == image.DecodedHeight()) return TranscodeRows(image, encoder);
  Stretcher stretcher(image.DecodedWidth(), image.DecodedHeight(), box.Width(), box.Height());
  std::vector<std::uint8_t> band(static_cast<std::size_t>(image.DecodedWidth()) * 3 * kBandRows);
  const std::size_t targetStride = static_cast<std::size_t>(box.Width()) * 3;
  std::vector<std::uint8_t> targetBand(targetStride * kBandRows);
  int pending = 0;
  while (int rows = image.ReadRows(band.data(), kBandRows)) {
    for (int r = 0; r < rows; ++r) {
      stretcher.AddSourceRow(band.data() + static_cast<std::size_t>(r) * image.DecodedWidth() * 3);
      while (stretcher.NextTargetRow(targetBand.data() + pending * targetStride)) {
        if (++pending == kBandRows) {
          encoder.WriteRows(targetBand.data(), pending);
          pending = 0;
        }
      }
    }
  }
  if (pending) encoder.WriteRows(targetBand.data(), pending);
}

void WriteOutput(const std::string& destination, const JpegEncoder& encoder, const CommentText& comment) {
  if (comment)
    SaveWithComment(destination, encoder.EncodedBytes(), *comment);
  else
    WriteFileAtomically(destination, {encoder.EncodedBytes()});
}

}  // namespace

DctScale PrescaleForSize(int width, int height, int n) {
  const int f = MaxOf(width / n, height / n);
  return f > 8 ? 3 : f > 4 ? 2 : f > 2 ? 1 : 0;
}

int PercentTargetSide(int width, int height, int percent) {
  // A percentage too small for the picture still leaves one pixel.
  return MaxOf(MaxOf(MulDiv(percent, width, 100), MulDiv(percent, height, 100)), 1);
}

DctScale PrescaleForPercent(int width, int height, int n) {
  const int f = MaxOf(width / n, height / n);
  return f >= 8 ? 3 : f >= 4 ? 2 : f >= 2 ? 1 : 0;
}

DecodeWarnings ScaleCopy(const std::string& source, const std::string& destination, DctScale scale, int quality,
                         bool overwrite, const CommentText& comment) {
  if (scale < 0 || scale > 3) throw std::invalid_argument("ScaleCopy: scale must be 0 to 3");
  JpegImage image;
  Load(image, source, comment);
  image.StartDecode(scale);
  JpegEncoder encoder;
  encoder.Start(image.DecodedWidth(), image.DecodedHeight(), quality, image.Progressive());
  TranscodeRows(image, encoder);
  image.FinishDecode();
  encoder.Finish();
  BackupExisting(destination, overwrite);
  WriteOutput(destination, encoder, comment);
  return image.Warnings();
}

DecodeWarnings ResizeToSize(const std::string& source, const std::string& destination, int n, SizeRule rule,
                            int quality, bool overwrite, const CommentText& comment) {
  if (n < 1) throw std::invalid_argument("ResizeToSize: n must be at least 1");
  if (rule < kLargest || rule > kHeight) throw std::invalid_argument("ResizeToSize: rule must be Largest, Width or Height");
  JpegImage image;
  Load(image, source, comment);
  image.StartDecode(PrescaleForSize(image.Width(), image.Height(), n));
  const TargetBox box = FitToBox(image.DecodedWidth(), image.DecodedHeight(), n, rule);
  JpegEncoder encoder;
  encoder.Start(box.Width(), box.Height(), quality, image.Progressive());
  StretchRows(image, box, encoder);
  image.FinishDecode();
  encoder.Finish();
  BackupExisting(destination, overwrite);
  WriteOutput(destination, encoder, comment);
  return image.Warnings();
}

DecodeWarnings ResizeByPercent(const std::string& source, const std::string& destination, int percent, int quality,
                               bool overwrite, const CommentText& comment) {
  if (percent < 1 || percent > 100) throw Error(kPercentOutOfRange);
  JpegImage image;
  Load(image, source, comment);
  const int n = PercentTargetSide(image.Width(), image.Height(), percent);
  image.StartDecode(PrescaleForPercent(image.Width(), image.Height(), n));
  const TargetBox box = FitToBox(image.DecodedWidth(), image.DecodedHeight(), n, kLargest);
  // Here the backup comes before the picture is resampled and encoded.
  BackupExisting(destination, overwrite);
  JpegEncoder encoder;
  encoder.Start(box.Width(), box.Height(), quality, image.Progressive());
  StretchRows(image, box, encoder);
  image.FinishDecode();
  encoder.Finish();
  WriteOutput(destination, encoder, comment);
  return image.Warnings();
}

}  // namespace quillmere
