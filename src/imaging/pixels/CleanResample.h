#pragma once

#include <cstdint>
#include <memory>

#include "imaging/common/Raster.h"
#include "imaging/common/Scale.h"

namespace quillmere {

// Resamples a picture to another size one row at a time with a windowed-sinc filter, the clean
// alternative to the Stretcher's area average: detail finer than the target can hold is removed
// instead of folding back as moiré, and the detail it can hold stays sharp.
//
// The kernel is Lanczos 4 (a sinc windowed by a sinc four times as wide). Shrinking widens it by
// the ratio and 5% more, so that it cuts at 0.95 of the target's Nyquist frequency and spans
// 8.4 source pixels per target pixel; enlarging uses it as it is (eight source pixels around each
// target pixel). Taps falling outside the picture are left out and the remaining weights scaled
// to sum to one. Source and target pixel centres are aligned: target pixel t sits at
// (t + 0.5) * source / target. Each axis is filtered on its own, down first, then across.
//
// The arithmetic is integer only, so every processor, build of the row loops (see RowLoops) and
// compiler gives the same bytes: weights of 14 fractional bits summing to exactly 1 << 14 per
// target pixel, 32-bit sums, rounding to nearest (halves up) and clamping to the level range at
// the end. A flat picture stays flat; an axis that keeps its size is copied exactly. Like any
// sharp filter it rings a little at hard edges (some 8% of the step).
//
// With linearLight the filter works on light rather than on sRGB levels: each level goes through
// a table to 14-bit linear light and back at the end (every level comes back unchanged). The
// clean copy does not use it: measured, it leaves more moiré and darker halos at edges, and
// after a DCT prescale (which averages levels) the tone of fine detail would depend on the scale.
// It stays for the benchmark's comparison.
//
// Memory: the taps of both axes, a few rows' worth of buffers, and a ring of as many source rows
// (as 16-bit values) as the vertical kernel spans: about 8.4 * source / target + 2 rows when
// shrinking, at most ten when enlarging. Prescaling with CleanPrescale keeps that near 8.4 * 3 rows for
// all but the smallest copies; never more than the whole source.
//
// Not thread-safe; one resampler per picture.
class CleanResampler {
 public:
  // All sides must be at least 1 (std::invalid_argument otherwise).
  CleanResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, bool linearLight = false);
  CleanResampler(CleanResampler&&) noexcept;
  CleanResampler& operator=(CleanResampler&&) noexcept;
  ~CleanResampler();

  // Takes the next source row (sourceWidth * 3 bytes of RGB, copied); rows must come in order,
  // top first, and after each one the caller takes every target row that has become ready.
  // Raises std::logic_error for a row past the last, or when a ready target row was not taken
  // first (its source rows would be overwritten).
  void AddSourceRow(const std::uint8_t* row);
  // Writes the next target row (targetWidth * 3 bytes) into row if every source row it needs has
  // been added. Returns false otherwise, or when all target rows have been given out.
  bool NextTargetRow(std::uint8_t* row);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills the whole target raster (its size already set) from the whole source raster with the
// CleanResampler.
void CleanStretch(const Raster& source, Raster& target, bool linearLight = false);

// The decoder scale (JPEG's DCT scaling) for a clean copy of a width x height picture that is then
// resampled to targetWidth x targetHeight (the same orientation): the largest reduction, 1/8 at
// most, that leaves the decoded picture at least three times the target on both sides.
//
// DCT scaling leaves moiré of its own in the finest detail; the resampler removes it only when it
// reduces by about three times or more afterwards (measured on a zone plate: at twice the
// target's size, a 1/2 decode adds about two levels of moiré; at three times, nothing).
// For the fixed scales pass the scaled size, ScaledSide(side, scale): a Quarter copy then decodes
// at full size, an Eighth at 1/2, and the copy has the size the classic recipe gives it.
DctScale CleanPrescale(int width, int height, int targetWidth, int targetHeight);

}  // namespace quillmere
