#include "imaging/copy/Operations.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "imaging/copy/CopyMemory.h"
#include "imaging/pixels/ColourProfile.h"
#include "imaging/common/Errors.h"
#include "imaging/encoding/JpegEncoder.h"
#include "imaging/pixels/Resample.h"
#include "imaging/files/FileIo.h"
#include "imaging/metadata/Metadata.h"
#include "imaging/pixels/Orientation.h"

namespace quillmere {
namespace {

// Rows decoded and encoded per call: enough to keep libjpeg's per-call overhead small, few enough
// that the working set stays far below the picture's size.
constexpr int kBandRows = 16;
// Decoded pictures this large are encoded on a thread of their own while decoding goes on.
constexpr long long kOverlapPixels = 4'000'000;

// The longest side libjpeg encodes (its JPEG_MAX_DIMENSION).
constexpr int kMaxJpegSide = 65500;

std::unique_ptr<Decoder> Load(const PhotoSource& source, const CommentText& comment, const PhotoOptions& options) {
  CheckCommentLength(comment);
  return source.Open({options.maxPixels, MemoryCapFor(options), options.helperThreads});
}

// What one copy makes: the decoder scale, and the copy's size as it will show (upright).
struct Plan {
  DctScale scale = 0;
  int width = 0;
  int height = 0;
};

// Where rows of a picture go, band by band, top first.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Put(const std::uint8_t* rows, int count) = 0;
  // Called once after the last row.
  virtual void Finish() {}
};

class EncoderSink : public RowSink {
 public:
  explicit EncoderSink(JpegEncoder& encoder) : encoder_(encoder) {}
  void Put(const std::uint8_t* rows, int count) override { encoder_.WriteRows(rows, count); }

 private:
  JpegEncoder& encoder_;
};

// Encodes on a thread of its own, so that decoding the next bands overlaps encoding these: a
// photo of tens of megapixels otherwise keeps one core busy for a second while another may idle.
// The encoder sees the same rows in the same order, so the bytes are the same. A failure on
// either side ends both: the encoder's reaches the decoding side at its next band, and a decoding
// failure (the sink destroyed early) stops the encoding thread.
class OverlappedEncoderSink : public RowSink {
 public:
  OverlappedEncoderSink(JpegEncoder& encoder, std::size_t stride) : encoder_(encoder), stride_(stride) {
    for (auto& buffer : buffers_) buffer.resize(stride * kBandRows);
    for (std::size_t i = 0; i < kSlots; ++i) free_.push_back(i);
    thread_ = std::thread([this] { Encode(); });
  }
  OverlappedEncoderSink(const OverlappedEncoderSink&) = delete;
  OverlappedEncoderSink& operator=(const OverlappedEncoderSink&) = delete;
  ~OverlappedEncoderSink() override { Stop(true); }

  void Put(const std::uint8_t* rows, int count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    const std::size_t slot = free_.front();
    free_.pop_front();
    lock.unlock();
    std::memcpy(buffers_[slot].data(), rows, static_cast<std::size_t>(count) * stride_);
    lock.lock();
    full_.push_back({slot, count});
    changed_.notify_all();
  }

  void Finish() override {
    Stop(false);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  static constexpr std::size_t kSlots = 4;

  void Encode() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || closing_; });
      if (full_.empty() || abandoned_) return;
      const auto [slot, count] = full_.front();
      full_.pop_front();
      lock.unlock();
      try {
        encoder_.WriteRows(buffers_[slot].data(), count);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      lock.lock();
      free_.push_back(slot);
      changed_.notify_all();
    }
  }

  // Waits for the encoding thread: after the bands given (finishing) or at once (abandoning).
  void Stop(bool abandon) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      abandoned_ = abandoned_ || abandon;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  JpegEncoder& encoder_;
  const std::size_t stride_;
  std::array<std::vector<std::uint8_t>, kSlots> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, int>> full_;
  bool closing_ = false, abandoned_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Gathers the rows of a picture that is turned once it is whole.
class RasterSink : public RowSink {
 public:
  explicit RasterSink(Raster& raster) : raster_(raster) {}
  void Put(const std::uint8_t* rows, int count) override {
    const int room = std::min(count, raster_.height - next_);
    if (room <= 0) return;
    std::memcpy(raster_.Row(next_), rows, static_cast<std::size_t>(room) * raster_.width * 3);
    next_ += room;
  }

 private:
  Raster& raster_;
  int next_ = 0;
};

// Resamples rows on their way to the next sink.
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

  Stretcher stretcher_;
  const std::size_t sourceStride_, targetStride_;
  std::vector<std::uint8_t> band_;
  RowSink& next_;
  int pending_ = 0;
};

// One copy of a loaded picture: decodes it, converts its colours to sRGB when its profile says
// otherwise, resamples it to the plan's size, turns it upright when asked, and encodes it with the
// segments the copy carries.
class Transcoder {
 public:
  Transcoder(Decoder& image, const PhotoOptions& options)
      : image_(image),
        options_(options),
        orientation_(options.turnUpright ? image.StoredOrientation() : Orientation::kNormal),
        encoder_(options.maxPixels, MemoryCapFor(options)) {}

  Orientation Turn() const { return orientation_; }
  // The source's size as it shows: turned when it will be turned.
  int UprightWidth() const { return quillmere::UprightWidth(image_.Width(), image_.Height(), orientation_); }
  int UprightHeight() const { return quillmere::UprightHeight(image_.Width(), image_.Height(), orientation_); }

  void Start(const Plan& plan, int quality, const CommentText& comment) {
    // Refused before any decoding: libjpeg's encoder would say so only once the decoder had
    // started, which for a progressive source means reading all of it.
    if (plan.width > kMaxJpegSide || plan.height > kMaxJpegSide)
      throw Error(CopyTooLargeMessage(plan.width, plan.height));
    image_.Start(plan.scale);
    width_ = plan.width;
    height_ = plan.height;
    converter_ = SrgbConverter::ForProfile(image_.ColourProfile());
    std::vector<MarkerSegment> before, after;
    if (comment && !comment->empty()) before.push_back({kMarkerCom, {comment->begin(), comment->end()}});
    if (options_.keepMetadata) after = MetadataForCopy(image_.Markers(), width_, height_, converter_ != nullptr);
    encoder_.Start(width_, height_, quality, image_.Progressive(), before, after);
  }

  void Run() {
    const int decodedWidth = image_.DecodedWidth(), decodedHeight = image_.DecodedHeight();
    const bool turned = orientation_ != Orientation::kNormal;
    // The resampled picture as stored, before turning.
    const int storedWidth = SwapsSides(orientation_) ? height_ : width_;
    const int storedHeight = SwapsSides(orientation_) ? width_ : height_;

    EncoderSink encoderSink(encoder_);
    std::optional<OverlappedEncoderSink> overlapped;
    // Large pictures are encoded beside their decoding; for small ones a thread costs more than
    // it saves.
    if (options_.helperThreads && !turned && static_cast<long long>(decodedWidth) * decodedHeight >= kOverlapPixels) {
      try {
        overlapped.emplace(encoder_, static_cast<std::size_t>(storedWidth) * 3);
      } catch (const std::system_error&) {
        // No thread to be had: this one encodes as well.
      }
    }
    Raster stored;
    RasterSink rasterSink(stored);
    if (turned) stored = Raster(storedWidth, storedHeight);
    RowSink& out = turned     ? static_cast<RowSink&>(rasterSink)
                   : overlapped ? static_cast<RowSink&>(*overlapped)
                                : encoderSink;
    std::optional<StretchSink> stretch;
    // A picture that keeps its decoded size is resampled onto itself: nothing to do.
    if (storedWidth != decodedWidth || storedHeight != decodedHeight)
      stretch.emplace(decodedWidth, decodedHeight, storedWidth, storedHeight, out);
    RowSink& first = stretch ? static_cast<RowSink&>(*stretch) : out;

    std::vector<std::uint8_t> band(static_cast<std::size_t>(decodedWidth) * 3 * kBandRows);
    while (int rows = image_.ReadRows(band.data(), kBandRows)) {
      if (converter_) converter_->ConvertPixels(band.data(), static_cast<std::size_t>(rows) * decodedWidth);
      first.Put(band.data(), rows);
    }
    first.Finish();
    image_.Finish();

    if (turned) {
      std::vector<std::uint8_t> upright(static_cast<std::size_t>(width_) * 3 * kBandRows);
      for (int y = 0; y < height_; y += kBandRows) {
        const int rows = std::min(kBandRows, height_ - y);
        TurnRows(stored, orientation_, y, rows, upright.data());
        encoder_.WriteRows(upright.data(), rows);
      }
    }
    encoder_.Finish();
  }

  void Write(const std::string& destination) {
    WriteFileAtomically(destination, {encoder_.EncodedBytes()}, options_.keepDate ? &image_.Times() : nullptr);
  }

 private:
  Decoder& image_;
  const PhotoOptions& options_;
  const Orientation orientation_;
  int width_ = 0, height_ = 0;
  std::unique_ptr<SrgbConverter> converter_;
  JpegEncoder encoder_;
};

Plan PlanForScale(const Transcoder& copy, DctScale scale) {
  return {scale, ScaledSide(copy.UprightWidth(), scale), ScaledSide(copy.UprightHeight(), scale)};
}

Plan PlanForSize(const Transcoder& copy, int n, SizeRule rule, bool shrinkOnly) {
  const int width = copy.UprightWidth(), height = copy.UprightHeight();
  DctScale scale = PrescaleForSize(width, height, n);
  auto boxAt = [&](DctScale s) { return FitToBox(ScaledSide(width, s), ScaledSide(height, s), n, rule); };
  TargetBox box = boxAt(scale);
  if (shrinkOnly) {
    if (box.Width() > width || box.Height() > height) return {0, width, height};
    // Decode large enough that the box is reached by shrinking, never by enlarging.
    while (scale > 0 && (box.Width() > ScaledSide(width, scale) || box.Height() > ScaledSide(height, scale)))
      box = boxAt(--scale);
  }
  return {scale, box.Width(), box.Height()};
}

Plan PlanForPercent(const Transcoder& copy, int percent) {
  const int width = copy.UprightWidth(), height = copy.UprightHeight();
  const int n = PercentTargetSide(width, height, percent);
  const DctScale scale = PrescaleForPercent(width, height, n);
  const TargetBox box = FitToBox(ScaledSide(width, scale), ScaledSide(height, scale), n, kLargest);
  return {scale, box.Width(), box.Height()};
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

namespace {

// Every re-encoding copy in the same order: load, plan the output size from what the header
// says, decode and encode, back up the file in the way, write.
template <typename PlanOf>
DecodeWarnings Reencode(const PhotoSource& source, const std::string& destination, int quality, bool overwrite,
                        const CommentText& comment, const PhotoOptions& options, const PlanOf& planOf) {
  const std::unique_ptr<Decoder> image = Load(source, comment, options);
  Transcoder copy(*image, options);
  const Plan plan = planOf(copy);
  const MemoryReservation memory = ReserveCopyMemory(*image, plan.scale, plan.width, plan.height,
                                                     copy.Turn() != Orientation::kNormal, image->Progressive(), options);
  copy.Start(plan, quality, comment);
  copy.Run();
  BackupExisting(destination, overwrite, options.backupName);
  copy.Write(destination);
  return image->Warnings();
}

}  // namespace

DecodeWarnings ScaleCopy(const PhotoSource& source, const std::string& destination, DctScale scale, int quality,
                         bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  if (scale < 0 || scale > 3) throw std::invalid_argument("ScaleCopy: scale must be 0 to 3");
  return Reencode(source, destination, quality, overwrite, comment, options,
                  [&](const Transcoder& copy) { return PlanForScale(copy, scale); });
}

DecodeWarnings ResizeToSize(const PhotoSource& source, const std::string& destination, int n, SizeRule rule,
                            int quality, bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  if (n < 1) throw std::invalid_argument("ResizeToSize: n must be at least 1");
  if (rule < kLargest || rule > kHeight) throw std::invalid_argument("ResizeToSize: rule must be Largest, Width or Height");
  return Reencode(source, destination, quality, overwrite, comment, options,
                  [&](const Transcoder& copy) { return PlanForSize(copy, n, rule, options.shrinkOnly); });
}

DecodeWarnings ResizeByPercent(const PhotoSource& source, const std::string& destination, int percent, int quality,
                               bool overwrite, const CommentText& comment, const PhotoOptions& options) {
  if (percent < 1 || percent > 100) throw Error(kPercentOutOfRange);
  return Reencode(source, destination, quality, overwrite, comment, options,
                  [&](const Transcoder& copy) { return PlanForPercent(copy, percent); });
}

}  // namespace quillmere
