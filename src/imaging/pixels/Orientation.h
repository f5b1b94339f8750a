#pragma once

#include <cstdint>

#include "imaging/common/Raster.h"

namespace quillmere {

// How a picture's stored rows must be turned to show it upright: the values of the EXIF
// Orientation tag. Each names where the stored picture's first row and first column belong.
enum class Orientation : std::uint8_t {
  kNormal = 1,        // as stored
  kMirror = 2,        // mirrored left to right
  kRotate180 = 3,     // upside down
  kFlip = 4,          // mirrored top to bottom
  kTranspose = 5,     // mirrored along the main diagonal
  kRotate90 = 6,      // turned 90 degrees clockwise to view
  kTransverse = 7,    // mirrored along the other diagonal
  kRotate270 = 8,     // turned 90 degrees anticlockwise to view
};

// The orientation an EXIF tag value names; values outside 1 to 8 mean kNormal.
Orientation OrientationFromTag(int value);

// True when the upright picture's width is the stored picture's height.
bool SwapsSides(Orientation orientation);

// Upright size of a stored width x height picture.
inline int UprightWidth(int width, int height, Orientation o) { return SwapsSides(o) ? height : width; }
inline int UprightHeight(int width, int height, Orientation o) { return SwapsSides(o) ? width : height; }

// Writes count rows of the upright picture, starting at upright row first, into rows (each
// UprightWidth * 3 bytes). stored is the whole picture as decoded. Works in bands so that a
// picture can be turned on its way to the encoder without a second whole raster.
void TurnRows(const Raster& stored, Orientation orientation, int first, int count, std::uint8_t* rows);

// The whole upright picture.
Raster Turn(const Raster& stored, Orientation orientation);

}  // namespace quillmere
