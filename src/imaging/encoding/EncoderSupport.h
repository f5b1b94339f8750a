#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// What the encoders that hold a whole picture (WebP, AVIF) share.

namespace quillmere {

// True when the EXIF blob is a TIFF structure ("II*\0" or "MM\0*" first), as copies carry it;
// anything else is left out of a copy.
inline bool IsTiffStructure(std::span<const std::uint8_t> exif) {
  return exif.size() >= 8 && ((exif[0] == 'I' && exif[1] == 'I' && exif[2] == 42 && exif[3] == 0) ||
                              (exif[0] == 'M' && exif[1] == 'M' && exif[2] == 0 && exif[3] == 42));
}

// One point of a mapping of the program's quality onto a library's scale.
struct QualityPoint {
  int quality;    // the program's, 1 to 100
  float library;  // the library's at the same look
};

// The library's quality for the program's, interpolated linearly between the points (in rising
// order, the first at 1 and the last at 100); qualities outside 1 to 100 are taken as the nearest.
inline float MapQuality(std::span<const QualityPoint> points, int quality) {
  quality = std::clamp(quality, points.front().quality, points.back().quality);
  for (std::size_t i = 1; i < points.size(); ++i)
    if (quality <= points[i].quality) {
      const QualityPoint &a = points[i - 1], &b = points[i];
      return a.library + (b.library - a.library) * static_cast<float>(quality - a.quality) /
                             static_cast<float>(b.quality - a.quality);
    }
  return points.back().library;
}

// Passes RGB rows, given in bands of any size, on in pairs, as a 4:2:0 conversion takes them: each
// call of convert gets an even number of consecutive rows, or the last row of an odd height alone.
// A row whose pair has not come yet waits here (two rows of memory at most).
class RowPairs {
 public:
  void Start(int width, int height) {
    width_ = width;
    height_ = height;
    received_ = 0;
    waiting_ = false;
    pending_.assign(static_cast<std::size_t>(width) * 3 * 2, 0);
  }

  // Takes count rows of width * 3 bytes; rows beyond the height are ignored. convert(rows, n) is
  // called with n of at most maxRows (even, at least 2).
  template <typename Convert>
  void Add(const std::uint8_t* rows, int count, int maxRows, Convert&& convert) {
    const std::size_t stride = static_cast<std::size_t>(width_) * 3;
    count = std::clamp(count, 0, height_ - received_);
    if (count == 0) return;
    received_ += count;
    if (waiting_) {
      std::memcpy(pending_.data() + stride, rows, stride);
      waiting_ = false;
      convert(pending_.data(), 2);
      rows += stride;
      --count;
    }
    const int paired = count - count % 2;
    for (int done = 0; done < paired; done += maxRows) convert(rows + done * stride, std::min(paired - done, maxRows));
    if (count % 2) {
      std::memcpy(pending_.data(), rows + paired * stride, stride);
      waiting_ = true;
      if (received_ == height_) {
        waiting_ = false;
        convert(pending_.data(), 1);
      }
    }
  }

  // Every row of the picture has been given.
  bool Complete() const { return received_ == height_; }

 private:
  int width_ = 0, height_ = 0, received_ = 0;
  bool waiting_ = false;
  std::vector<std::uint8_t> pending_;
};

}  // namespace quillmere
