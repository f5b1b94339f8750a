#include "imaging/encoding/SmallestJpeg.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

// clang-format off
#include <jerror.h>
// clang-format on

#include "imaging/common/LibJpeg.h"
#include "imaging/encoding/JpegOutput.h"
#include "imaging/encoding/JpegQuantiser.h"

namespace quillmere {
namespace {

constexpr int kComponents = 3;
// Coefficients are kept in sixteenths of a unit until they are quantised: finer than any
// quantisation step needs, and within 16 bits for every coefficient of 8-bit samples.
constexpr float kStoredScale = 16.0f;
// Distortion (squared error in quantisation steps) weighed against bits. Measured on the benchmark
// photos: 0.06 to 0.15 gave the same bytes at the same look within the measurement's noise;
// 0.25 and more spent visibly fewer bytes than they saved.
constexpr float kLambda = 0.1f;

// A filter taking full-resolution chroma to half resolution: output sample j is the weighted sum
// of input samples 2j + first + t.
struct HalvingFilter {
  int first;
  int count;
  float taps[10];
};

// The box average libjpeg uses for 4:2:0. The least-squares inverse of libjpeg's triangle
// upsampling (taps 1, -3, 9, 9, -3, 1 over 14) gave as few bytes at the look, a little fewer by
// ssimulacra and a little more by butteraugli, and sharpens chroma for that one decoder's
// upsampling only; the triangle filter (1, 3, 3, 1 over 8) was worse by both.
constexpr HalvingFilter kBoxFilter{0, 2, {0.5f, 0.5f}};

// Rows converted to the components: luma at full width, the chroma rows already halved across,
// each padded to whole MCUs by repeating its last sample.
struct ConvertedRow {
  std::vector<float> luma, cb, cr;
};

// The AC code lengths of one of libjpeg's tables.
std::array<std::uint8_t, 256> CodeLengths(const JHUFF_TBL& table) {
  std::array<std::uint8_t, 256> lengths{};
  int k = 0;
  for (int length = 1; length <= 16; ++length)
    for (int i = 0; i < table.bits[length]; ++i) lengths[table.huffval[k++]] = static_cast<std::uint8_t>(length);
  return lengths;
}

}  // namespace

struct SmallestJpegEncoder::State : CompressorState {
  std::vector<MarkerSegment> beforeJfif, afterJfif;
  HeaderSegments segments;

  int width = 0, height = 0;
  int chromaWidth = 0, chromaHeight = 0;
  int mcuColumns = 0, mcuRows = 0;
  QuantTable table{};
  jvirt_barray_ptr coefficients[kComponents]{};
  HalvingFilter filter = kBoxFilter;

  std::deque<ConvertedRow> rows;  // rows firstRow.. of those received
  std::vector<ConvertedRow> spare;
  int firstRow = 0;
  int received = 0;
  int nextMcuRow = 0;
  std::vector<float> fullCb, fullCr;
  std::vector<float> mcuCb, mcuCr;  // one MCU row of halved chroma

  State(long long maxPixels, long long cap) : CompressorState(maxPixels, cap) {}

  // The blocks of rows [first, first + count) of one component's coefficients.
  JBLOCKARRAY Access(int component, int first, int count, bool writable) {
    JBLOCKARRAY blocks = nullptr;
    if (!Guarded(errors, [&] {
          blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), coefficients[component],
                                                     static_cast<JDIMENSION>(first), static_cast<JDIMENSION>(count),
                                                     writable ? TRUE : FALSE);
        }))
      Throw();
    return blocks;
  }

  void Convert(const std::uint8_t* rgb);
  const ConvertedRow& RowAt(int y) const { return rows[static_cast<std::size_t>(std::clamp(y, 0, height - 1) - firstRow)]; }
  void TransformMcuRow(int m);
  void Quantise();
};

void SmallestJpegEncoder::State::Convert(const std::uint8_t* rgb) {
  // The rows done with are used again.
  ConvertedRow row;
  if (!spare.empty()) {
    row = std::move(spare.back());
    spare.pop_back();
  }
  const int paddedLuma = mcuColumns * 16, paddedChroma = mcuColumns * 8;
  row.luma.resize(static_cast<std::size_t>(paddedLuma));
  row.cb.resize(static_cast<std::size_t>(paddedChroma));
  row.cr.resize(static_cast<std::size_t>(paddedChroma));
  float* luma = row.luma.data();
  float* cbFull = fullCb.data();
  float* crFull = fullCr.data();
  for (int x = 0; x < width; ++x) {
    const float r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    luma[x] = 0.299f * r + 0.587f * g + 0.114f * b - 128.0f;
    cbFull[x] = -0.168735892f * r - 0.331264108f * g + 0.5f * b;
    crFull[x] = 0.5f * r - 0.418687589f * g - 0.081312411f * b;
  }
  for (int x = width; x < paddedLuma; ++x) row.luma[x] = row.luma[width - 1];
  // Away from the edges no tap needs clamping.
  const int firstInside = std::min(chromaWidth, (-filter.first + 1) / 2);
  const int endInside = std::max(firstInside, std::min(chromaWidth, (width - filter.first - filter.count) / 2 + 1));
  auto clamped = [&](int i) {
    float cb = 0.0f, cr = 0.0f;
    for (int t = 0; t < filter.count; ++t) {
      const int x = std::clamp(2 * i + filter.first + t, 0, width - 1);
      cb += filter.taps[t] * fullCb[x];
      cr += filter.taps[t] * fullCr[x];
    }
    row.cb[i] = cb;
    row.cr[i] = cr;
  };
  for (int i = 0; i < firstInside; ++i) clamped(i);
  for (int i = firstInside; i < endInside; ++i) {
    const float* cbIn = &fullCb[static_cast<std::size_t>(2 * i + filter.first)];
    const float* crIn = &fullCr[static_cast<std::size_t>(2 * i + filter.first)];
    float cb = 0.0f, cr = 0.0f;
    for (int t = 0; t < filter.count; ++t) {
      cb += filter.taps[t] * cbIn[t];
      cr += filter.taps[t] * crIn[t];
    }
    row.cb[i] = cb;
    row.cr[i] = cr;
  }
  for (int i = endInside; i < chromaWidth; ++i) clamped(i);
  for (int i = chromaWidth; i < paddedChroma; ++i) {
    row.cb[i] = row.cb[chromaWidth - 1];
    row.cr[i] = row.cr[chromaWidth - 1];
  }
  rows.push_back(std::move(row));
}

namespace {

void StoreBlock(const float samples[64], JBLOCK& block) {
  float transformed[64];
  ForwardDct(samples, transformed);
  for (int i = 0; i < 64; ++i) {
    float scaled = transformed[i] * kStoredScale;
    scaled += scaled < 0.0f ? -0.5f : 0.5f;
    block[i] = static_cast<JCOEF>(static_cast<int>(std::min(std::max(scaled, -32767.0f), 32767.0f)));
  }
}

}  // namespace

void SmallestJpegEncoder::State::TransformMcuRow(int m) {
  float samples[64];
  JBLOCKARRAY luma = Access(0, 2 * m, 2, true);
  for (int blockRow = 0; blockRow < 2; ++blockRow) {
    const ConvertedRow* source[8];
    for (int y = 0; y < 8; ++y) source[y] = &RowAt(16 * m + 8 * blockRow + y);
    for (int column = 0; column < 2 * mcuColumns; ++column) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) samples[y * 8 + x] = source[y]->luma[column * 8 + x];
      StoreBlock(samples, luma[blockRow][column]);
    }
  }
  // The chroma rows of this MCU row, halved down.
  const int paddedChroma = mcuColumns * 8;
  std::vector<float>& cb = mcuCb;
  std::vector<float>& cr = mcuCr;
  for (int y = 0; y < 8; ++y) {
    const int j = std::min(8 * m + y, chromaHeight - 1);
    float* cbOut = &cb[static_cast<std::size_t>(y * paddedChroma)];
    float* crOut = &cr[static_cast<std::size_t>(y * paddedChroma)];
    std::fill(cbOut, cbOut + paddedChroma, 0.0f);
    std::fill(crOut, crOut + paddedChroma, 0.0f);
    for (int t = 0; t < filter.count; ++t) {
      const ConvertedRow& row = RowAt(2 * j + filter.first + t);
      const float w = filter.taps[t];
      for (int i = 0; i < paddedChroma; ++i) {
        cbOut[i] += w * row.cb[i];
        crOut[i] += w * row.cr[i];
      }
    }
  }
  for (int c = 1; c < kComponents; ++c) {
    const std::vector<float>& plane = c == 1 ? cb : cr;
    JBLOCKARRAY blocks = Access(c, m, 1, true);
    for (int column = 0; column < mcuColumns; ++column) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) samples[y * 8 + x] = plane[static_cast<std::size_t>(y * paddedChroma + column * 8 + x)];
      StoreBlock(samples, blocks[0][column]);
    }
  }
}

void SmallestJpegEncoder::State::Quantise() {
  float block[64];
  std::int16_t quantised[64];
  for (int c = 0; c < kComponents; ++c) {
    // The rate of libjpeg's standard Huffman tables: a second pass with the rate of the values
    // the first chose (the code the stream gets) made no measurable difference. The DC is
    // rounded: choosing each along its chain of differences (one up or down where the code is
    // shorter) saved 0.02 to 0.6% of the bytes at quality 80 on five photos and made butteraugli
    // a little worse on most.
    const BlockQuantiser quantiser(table, kLambda,
                                   RateFromCodeLengths(CodeLengths(*cinfo.ac_huff_tbl_ptrs[c == 0 ? 0 : 1])));
    const int blockRows = c == 0 ? 2 * mcuRows : mcuRows;
    const int blockColumns = c == 0 ? 2 * mcuColumns : mcuColumns;
    for (int r = 0; r < blockRows; ++r) {
      JBLOCKARRAY blocks = Access(c, r, 1, true);
      for (int column = 0; column < blockColumns; ++column) {
        JBLOCK& stored = blocks[0][column];
        for (int i = 0; i < 64; ++i) block[i] = static_cast<float>(stored[i]) * (1.0f / kStoredScale);
        quantiser.Quantise(block, quantised);
        std::copy(quantised, quantised + 64, stored);
      }
    }
  }
}

SmallestJpegEncoder::SmallestJpegEncoder(long long maxPixels, long long memoryCap)
    : state_(std::make_unique<State>(maxPixels, memoryCap)) {}

SmallestJpegEncoder::~SmallestJpegEncoder() = default;

namespace {

// The progressive scans: the DC of luma, the DC of both chroma components, the first two AC
// coefficients of luma, the rest of luma, then each chroma component's AC whole. Against
// libjpeg's simple progression (successive approximation, luma AC split at 5) it spent 6% fewer
// bytes on the benchmark photos at quality 60, 3% at 80 and as many at 92; the other scripts
// tried (luma split at 1, 3, 5 or 8 or twice, chroma split, one DC scan) lay between the two,
// sequential coding above both.
const jpeg_scan_info kScanScript[] = {
    {1, {0, 0, 0, 0}, 0, 0, 0, 0},  {2, {1, 2, 0, 0}, 0, 0, 0, 0},  {1, {0, 0, 0, 0}, 1, 2, 0, 0},
    {1, {0, 0, 0, 0}, 3, 63, 0, 0}, {1, {1, 0, 0, 0}, 1, 63, 0, 0}, {1, {2, 0, 0, 0}, 1, 63, 0, 0},
};

}  // namespace

void SmallestJpegEncoder::Start(int width, int height, int quality, std::span<const MarkerSegment> beforeJfif,
                                std::span<const MarkerSegment> afterJfif) {
  State& s = *state_;
  jpeg_compress_struct& cinfo = s.cinfo;
  s.width = std::max(width, 0);
  s.height = std::max(height, 0);
  s.chromaWidth = (s.width + 1) / 2;
  s.chromaHeight = (s.height + 1) / 2;
  s.mcuColumns = (s.width + 15) / 16;
  s.mcuRows = (s.height + 15) / 16;
  s.table = SmallestCodingTable(quality);
  s.fullCb.resize(static_cast<std::size_t>(s.width));
  s.fullCr.resize(static_cast<std::size_t>(s.width));
  s.mcuCb.resize(static_cast<std::size_t>(s.mcuColumns) * 64);
  s.mcuCr.resize(s.mcuCb.size());
  s.beforeJfif.assign(beforeJfif.begin(), beforeJfif.end());
  s.afterJfif.assign(afterJfif.begin(), afterJfif.end());
  cinfo.dest = &s.destination.pub;
  cinfo.image_width = static_cast<JDIMENSION>(s.width);
  cinfo.image_height = static_cast<JDIMENSION>(s.height);
  cinfo.input_components = kComponents;
  cinfo.in_color_space = JCS_RGB;
  unsigned int table[64];
  for (int i = 0; i < 64; ++i) table[i] = s.table[i];
  const long limit = s.memoryLimit;
  if (!Guarded(s.errors, [&] {
        jpeg_set_defaults(&cinfo);  // YCbCr, 4:2:0
        if (cinfo.image_width == 0 || cinfo.image_height == 0) ERREXIT(&cinfo, JERR_EMPTY_IMAGE);
        if (cinfo.image_width > JPEG_MAX_DIMENSION || cinfo.image_height > JPEG_MAX_DIMENSION)
          ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, JPEG_MAX_DIMENSION);
        // One table for all components (scale 100 keeps its values).
        jpeg_add_quant_table(&cinfo, 0, table, 100, TRUE);
        for (int c = 0; c < kComponents; ++c) cinfo.comp_info[c].quant_tbl_no = 0;
        cinfo.optimize_coding = TRUE;
        cinfo.scan_info = kScanScript;
        cinfo.num_scans = static_cast<int>(std::size(kScanScript));
        cinfo.mem->max_memory_to_use = limit;
        for (int c = 0; c < kComponents; ++c) {
          const JDIMENSION columns = static_cast<JDIMENSION>(c == 0 ? 2 * s.mcuColumns : s.mcuColumns);
          const JDIMENSION rows = static_cast<JDIMENSION>(c == 0 ? 2 * s.mcuRows : s.mcuRows);
          s.coefficients[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                                 FALSE, columns, rows, c == 0 ? 2 : 1);
        }
        (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
      }))
    s.Throw();
  s.segments = HeaderSegments{s.beforeJfif, s.afterJfif, {}};
  PrepareHeaderSegments(cinfo, s.segments);
}

void SmallestJpegEncoder::WriteRows(const std::uint8_t* rows, int count) {
  State& s = *state_;
  const std::size_t stride = static_cast<std::size_t>(s.width) * 3;
  // The chroma of an MCU row reaches this many rows below it.
  const int reach = s.filter.first + s.filter.count - 2;
  for (int i = 0; i < count && s.received < s.height; ++i) {
    s.Convert(rows + static_cast<std::size_t>(i) * stride);
    ++s.received;
    while (s.nextMcuRow < s.mcuRows && s.received >= std::min(s.height, 16 * s.nextMcuRow + 16 + reach)) {
      s.TransformMcuRow(s.nextMcuRow++);
      // Rows above the next MCU row's reach are done with.
      const int keepFrom = std::max(0, std::min(16 * s.nextMcuRow + s.filter.first, s.height - 1));
      while (s.firstRow < keepFrom && s.rows.size() > 1) {
        s.spare.push_back(std::move(s.rows.front()));
        s.rows.pop_front();
        ++s.firstRow;
      }
    }
  }
}

void SmallestJpegEncoder::Finish() {
  State& s = *state_;
  jpeg_compress_struct& cinfo = s.cinfo;
  if (s.received < s.height) {
    if (!Guarded(s.errors, [&cinfo] { ERREXIT(&cinfo, JERR_TOO_LITTLE_DATA); })) s.Throw();
  }
  s.rows.clear();
  s.spare.clear();
  s.Quantise();
  if (!Guarded(s.errors, [&] {
        jpeg_write_coefficients(&cinfo, s.coefficients);
        WriteHeaderSegments(cinfo, s.segments);
        jpeg_finish_compress(&cinfo);
      }))
    s.Throw();

}

std::span<const std::uint8_t> SmallestJpegEncoder::EncodedBytes() const {
  return {state_->destination.buffer, state_->destination.size};
}

}  // namespace quillmere
