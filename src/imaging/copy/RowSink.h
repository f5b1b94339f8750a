#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/common/Raster.h"

namespace quillmere {

// Where rows of a picture go, band by band, top first: count rows of the picture's width * 3
// bytes (R, G, B).
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Put(const std::uint8_t* rows, int count) = 0;
  // Called once after the last row.
  virtual void Finish() {}
};

// Gathers the rows of a picture into a raster already sized for them; rows beyond its height are
// dropped.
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

}  // namespace quillmere
