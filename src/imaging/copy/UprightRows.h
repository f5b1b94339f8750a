#pragma once

#include <memory>

#include "imaging/copy/Recipe.h"
#include "imaging/copy/RowSink.h"
#include "imaging/copy/SizePlan.h"
#include "imaging/decoding/Decoder.h"
#include "imaging/pixels/Orientation.h"

namespace quillmere {

class SrgbConverter;

// The rows of a copy, produced from its decoder in one pass: decoded at the plan's scale,
// converted to sRGB when the picture's profile says otherwise, resampled to the plan's size and
// turned upright. Rows stream in bands; only a picture that is turned is held whole (as it comes
// out of the resampler, before turning).
class UprightRows {
 public:
  // Starts decoding (Decoder::Start at the plan's scale); errors as the decoder's.
  UprightRows(Decoder& decoder, const CopyPlan& plan, Orientation turn, Resampling resampling);
  UprightRows(const UprightRows&) = delete;
  UprightRows& operator=(const UprightRows&) = delete;
  ~UprightRows();

  // The copy's size.
  int Width() const { return plan_.width; }
  int Height() const { return plan_.height; }
  // True when the pixels are converted from the picture's profile to sRGB.
  bool ConvertedToSrgb() const { return converter_ != nullptr; }
  // True when the pixels are turned: the whole picture is then held before its rows go out.
  bool Turned() const { return turn_ != Orientation::kNormal; }
  // Pixels decoded, for deciding whether a helper thread pays.
  long long DecodedPixels() const;

  // Decodes every row and gives the copy's rows to sink, top first, then calls sink.Finish() and
  // ends decoding. Once only.
  void Run(RowSink& sink);

 private:
  Decoder& decoder_;
  const CopyPlan plan_;
  const Orientation turn_;
  const Resampling resampling_;
  std::unique_ptr<SrgbConverter> converter_;
};

}  // namespace quillmere
