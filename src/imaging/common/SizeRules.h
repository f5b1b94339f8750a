#pragma once

namespace quillmere {

// Which side a user-defined size governs: 0 Largest, 1 Width, 2 Height, 3 Percent.
using SizeRule = int;
inline constexpr SizeRule kLargest = 0;
inline constexpr SizeRule kWidth = 1;
inline constexpr SizeRule kHeight = 2;
inline constexpr SizeRule kPercent = 3;

// a * b / c with a 64-bit intermediate product, rounded to the nearest integer with halves away
// from zero. Returns -1 when c is 0 or the result does not fit in a signed 32-bit integer.
int MulDiv(int a, int b, int c);

int MaxOf(int a, int b);

// An output rectangle; FitToBox always gives left = top = 0, right = width, bottom = height.
struct TargetBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// The output size for a width x height picture and a size n under a rule (Largest, Width or
// Height). A picture with both sides below n keeps its size; otherwise the governed side becomes
// n and the other follows in proportion (which may enlarge it). A side that would round to 0
// becomes 1.
TargetBox FitToBox(int width, int height, int n, SizeRule rule);

}  // namespace quillmere
