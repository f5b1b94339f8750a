#pragma once

#include <array>
#include <cstdint>

namespace quillmere {

// The arithmetic behind the smallest JPEG coding: the forward DCT, the quantisation tables and
// rate-distortion optimised ("trellis") quantisation of one 8x8 block. Plain C++ without libjpeg,
// every step in integers or in single-precision floating point in a fixed order (compiled without
// contraction), so the same block gives the same values on every machine and compiler.

// Zigzag position -> natural (row-major) position in an 8x8 block.
extern const std::array<int, 64> kZigzagOrder;

// The forward 8x8 DCT of samples (row-major, centred on zero): the orthonormal transform JPEG's
// decoders invert, so a flat block of level v gives 8 v as its DC coefficient. Output in natural
// order.
void ForwardDct(const float samples[64], float coefficients[64]);

// Quantisation tables in natural order, for baseline JPEG (1..255).
using QuantTable = std::array<std::uint16_t, 64>;

// The table the smallest coding uses for luma and chroma alike at quality 1..100: Peterson,
// Ahumada and Watson's detection-threshold table, scaled as libjpeg scales its tables but a third
// coarser (so that a quality looks as in the standard coding), 100 making it all 1.
QuantTable SmallestCodingTable(int quality);

// What coding each AC symbol costs, in bits, in one component's Huffman code: the code of each
// run/size symbol ((run << 4) | size, 0x00 the end of block, 0xF0 a run of sixteen zeros) plus
// the size's extra bits. From the code's lengths; a symbol without a code (length 0) costs the
// longest, 16 bits.
struct AcRate {
  std::array<float, 256> bits{};
};
AcRate RateFromCodeLengths(const std::array<std::uint8_t, 256>& lengths);

// Quantises blocks of DCT coefficients (natural order, as ForwardDct gives them) with one table:
// the DC is rounded, the AC values are chosen along the zigzag to minimise distortion + lambda *
// rate, each either its rounded value, one less in magnitude, or zero. Distortion is the squared
// error of each coefficient in units of its own quantisation step (the table holds what the eye
// tolerates), the rate the bits of the run/size codes and extra bits, zero runs and the end of
// block included.
class BlockQuantiser {
 public:
  BlockQuantiser(const QuantTable& table, float lambda, const AcRate& rate);
  // quantised receives the values in natural order.
  void Quantise(const float coefficients[64], std::int16_t quantised[64]) const;

 private:
  static constexpr int kSizes = 11;  // bit sizes of AC values from 8-bit samples: 1..10
  float dcInverse_;
  std::array<float, 64> inverse_;  // zigzag order, 1 / step
  // lambda times the bits of a value of each size after each run of zeros (zero runs included).
  std::array<std::array<float, 64>, kSizes> runCost_{};
  float endCost_ = 0.0f;
};

}  // namespace quillmere
