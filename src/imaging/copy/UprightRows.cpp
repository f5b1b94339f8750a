#include "imaging/copy/UprightRows.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "imaging/pixels/ColourProfile.h"
#include "imaging/pixels/CleanResample.h"
#include "imaging/pixels/Resample.h"

namespace quillmere {
namespace {

// Rows decoded and handed on per call: enough to keep the decoder's per-call overhead small, few
// enough that the working set stays far below the picture's size.
constexpr int kBandRows = 16;

// Resamples rows on their way to the next sink, with the classic area average (Stretcher) or the
// clean windowed sinc (CleanResampler).
template <typename Resampler>
class StretchSink : public RowSink {
 public:
  StretchSink(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, RowSink& next)
      : stretcher_(sourceWidth, sourceHeight, targetWidth, targetHeight),
        sourceStride_(static_cast<std::size_t>(sourceWidth) * 3),
        targetStride_(static_cast<std::size_t>(targetWidth) * 3),
        band_(targetStride_ * kBandRows),
        next_(next) {}

  void Put(const std::uint8_t* rows, int count) override {
    for (int r = 0; r < count; ++r) {
      stretcher_.AddSourceRow(rows + r * sourceStride_);
      while (stretcher_.NextTargetRow(band_.data() + pending_ * targetStride_)) {
        if (++pending_ == kBandRows) Flush();
      }
    }
  }
  void Finish() override {
    Flush();
    next_.Finish();
  }

 private:
  void Flush() {
    if (pending_) next_.Put(band_.data(), pending_);
    pending_ = 0;
  }

  Resampler stretcher_;
  const std::size_t sourceStride_, targetStride_;
  std::vector<std::uint8_t> band_;
  RowSink& next_;
  int pending_ = 0;
};

}  // namespace

UprightRows::UprightRows(Decoder& decoder, const CopyPlan& plan, Orientation turn, Resampling resampling)
    : decoder_(decoder), plan_(plan), turn_(turn), resampling_(resampling) {
  decoder_.Start(plan.scale);
  converter_ = SrgbConverter::ForProfile(decoder_.ColourProfile());
}

UprightRows::~UprightRows() = default;

long long UprightRows::DecodedPixels() const {
  return static_cast<long long>(decoder_.DecodedWidth()) * decoder_.DecodedHeight();
}

void UprightRows::Run(RowSink& sink) {
  const int decodedWidth = decoder_.DecodedWidth(), decodedHeight = decoder_.DecodedHeight();
  // The resampled picture as stored, before turning.
  const int storedWidth = SwapsSides(turn_) ? plan_.height : plan_.width;
  const int storedHeight = SwapsSides(turn_) ? plan_.width : plan_.height;

  Raster stored;
  RasterSink rasterSink(stored);
  if (Turned()) stored = Raster(storedWidth, storedHeight);
  RowSink& out = Turned() ? static_cast<RowSink&>(rasterSink) : sink;
  std::unique_ptr<RowSink> stretch;
  // A picture that keeps its decoded size is resampled onto itself: nothing to do.
  if (storedWidth != decodedWidth || storedHeight != decodedHeight) {
    if (resampling_ == Resampling::kClean)
      stretch = std::make_unique<StretchSink<CleanResampler>>(decodedWidth, decodedHeight, storedWidth, storedHeight, out);
    else
      stretch = std::make_unique<StretchSink<Stretcher>>(decodedWidth, decodedHeight, storedWidth, storedHeight, out);
  }
  RowSink& first = stretch ? *stretch : out;

  std::vector<std::uint8_t> band(static_cast<std::size_t>(decodedWidth) * 3 * kBandRows);
  while (int rows = decoder_.ReadRows(band.data(), kBandRows)) {
    if (converter_) converter_->ConvertPixels(band.data(), static_cast<std::size_t>(rows) * decodedWidth);
    first.Put(band.data(), rows);
  }
  // A stretch passes its finish on; rows that went straight out are finished below.
  if (stretch) stretch->Finish();
  decoder_.Finish();

  if (Turned()) {
    std::vector<std::uint8_t> upright(static_cast<std::size_t>(plan_.width) * 3 * kBandRows);
    for (int y = 0; y < plan_.height; y += kBandRows) {
      const int rows = std::min(kBandRows, plan_.height - y);
      TurnRows(stored, turn_, y, rows, upright.data());
      sink.Put(upright.data(), rows);
    }
    sink.Finish();
  } else if (!stretch) {
    sink.Finish();
  }
}

}  // namespace quillmere
