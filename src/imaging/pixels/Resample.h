#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/common/Raster.h"

namespace quillmere {

// Resamples a picture to another size one row at a time, so neither picture need be held whole.
//
// Each axis is resampled on its own. Shrinking averages areas: a target pixel is the mean of the
// source area it covers, edge pixels weighted by the fraction covered. Enlarging interpolates
// linearly between the two nearest source pixel centres (edges clamped), which keeps gradients
// smooth where box replication would show steps. An axis that keeps its size is copied.
// Results are rounded to the nearest level, halves up. The vertical pass runs first, so the
// horizontal one only sees target rows.
class Stretcher {
 public:
  // Two pixels' R, G, B and a spare lane, handled as one value.
  typedef float Float8 __attribute__((vector_size(32)));

  // All sides must be at least 1.
  Stretcher(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

  // Takes the next source row (sourceWidth * 3 bytes); rows must come in order, top first, and
  // after each one the caller takes every target row that has become ready.
  void AddSourceRow(const std::uint8_t* row);
  // Writes the next target row (targetWidth * 3 bytes) into row if every source row it needs has
  // been added. Returns false otherwise, or when all target rows have been given out.
  bool NextTargetRow(std::uint8_t* row);

 private:
  // For each target index: the first source index and the weights of the consecutive source
  // indices that contribute to it, padded with zero weights to the same count for every index.
  struct Taps {
    std::vector<int> first;
    std::vector<float> weights;  // count per index
    int count = 0;
  };
  static Taps MakeTaps(int source, int target);
  std::uint8_t* RingRow(int sourceRow);

  int sourceWidth_, sourceHeight_, targetWidth_, targetHeight_;
  Taps horizontal_, vertical_;
  // horizontal_ laid out for pairs of pixels: first with its last entry repeated, and per pair
  // and tap eight lanes of weight.
  std::vector<int> acrossFirst_;
  std::vector<Float8> acrossWeights_;
  // Source rows kept in a ring indexed by source row: the rows the next target row needs, and no
  // more.
  std::vector<std::uint8_t> ring_;
  int ringRows_ = 1;
  int rowsAdded_ = 0;
  int nextTarget_ = 0;
  // One target row resampled down (vertically) but not yet across, with zero padding after it
  // for the vector loads of the last pixels.
  std::vector<float> column_;
  std::vector<const std::uint8_t*> downRows_;
  std::vector<float> downWeights_;
};

// The builds of the resamplers' row loops (the Stretcher's and the CleanResampler's): baseline
// x86-64 (SSE2), and AVX2 for processors that have it. Every build gives the same bytes, with
// every compiler; they differ only in speed.
enum class RowLoops { kBaseline, kAvx2 };

// The fastest build this processor runs; the resampler uses it unless told otherwise.
RowLoops BestRowLoops();

// The build the resamplers use now: BestRowLoops() unless UseRowLoops chose another.
RowLoops ActiveRowLoops();

// Makes every resampler use the given build from its next row on, so that tests can run each one.
// Returns false, changing nothing, when this processor (or this build of Quillmere) cannot run it.
// Not meant to be called while pictures are being resampled on other threads.
bool UseRowLoops(RowLoops loops);

// Fills the whole target raster (its size already set) from the whole source raster with the
// Stretcher's filter.
void HalftoneStretch(const Raster& source, Raster& target);

}  // namespace quillmere
