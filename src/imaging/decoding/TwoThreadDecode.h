#pragma once

// A progressive JPEG decoded on two threads.
//
// libjpeg reads a progressive stream's scans one after another on one thread, and for a large
// photo that reading is most of the copy's time. Every AC scan of a progressive stream holds one
// component, and a component's coefficients depend only on its own scans, so the stream cut in
// two, the first component's scans in one half and the other components' in the other (the DC
// scans, which hold several components and are small, in both), gives two valid streams that two
// decompressors read at once. The other half's coefficients are then copied into the first's
// decompressor, which runs its usual output pass over them: the rows are the bytes a decode of
// the whole stream on one thread gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "imaging/common/LibJpeg.h"

namespace quillmere {

// A run of the original stream's bytes.
struct StreamPiece {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The two streams, as the pieces of the original they are made of, in order. Each has the
// original's headers and table segments, every DC scan, its own AC scans and the end marker.
struct ScanSplit {
  std::vector<StreamPiece> firstComponent;
  std::vector<StreamPiece> otherComponents;
};

// Cuts a progressive, Huffman-coded stream of two or more components in two. Empty when the
// stream is of another kind, does not parse to its end marker (damaged or truncated: such a
// stream is decoded on one thread, where its damage is met and reported as always), has more than
// kMaxScans scans (refused there), or leaves one half without AC scans.
std::optional<ScanSplit> SplitScans(std::span<const std::uint8_t> stream);

// The stream's coefficients read on two threads (the calling one and a helper), then the output
// pass started on them.
class TwoThreadDecode {
 public:
  // Reads stream, which must stay alive while this lives, with the output settings of settings
  // (a decompressor whose header is read and whose scale, IDCT, smoothing, upsampling and colour
  // space are set), each decompressor within memoryLimit bytes. Empty when the stream cannot be
  // split, or when either half met an error or a warning, or did not end with every coefficient
  // complete (block smoothing would then depend on the order of the scans): the caller then
  // decodes the stream on one thread.
  static std::unique_ptr<TwoThreadDecode> Start(std::span<const std::uint8_t> stream,
                                                const jpeg_decompress_struct& settings, long memoryLimit);
  TwoThreadDecode(const TwoThreadDecode&) = delete;
  TwoThreadDecode& operator=(const TwoThreadDecode&) = delete;
  ~TwoThreadDecode();

  // The decompressor whose rows jpeg_read_scanlines gives, and its error manager.
  jpeg_decompress_struct& Output() { return first_.cinfo; }
  ErrorManager& Errors() { return first_.errors; }
  // Ends the output pass and the decompression. False on a libjpeg error (in Errors()).
  bool Finish();

 private:
  // libjpeg's source over pieces of one buffer.
  struct PieceSource {
    jpeg_source_mgr pub;  // first, so libjpeg's pointer to it is a pointer to the whole
    const std::uint8_t* base;
    const std::vector<StreamPiece>* pieces;
    std::size_t next;
  };
  // One half's decompressor.
  struct Half {
    ErrorManager errors;
    jpeg_decompress_struct cinfo;
    PieceSource source;
    Half();
    ~Half();
    // Creates the decompressor over pieces of stream. False on a libjpeg error.
    bool Open(std::span<const std::uint8_t> stream, const std::vector<StreamPiece>& pieces, long memoryLimit);
  };
  // A coefficient array the first half's decompressor asked for, with its size.
  struct RecordedArray {
    jvirt_barray_ptr array;
    JDIMENSION blocksPerRow, rows;
  };

  TwoThreadDecode() = default;
  static void InitSource(j_decompress_ptr cinfo);
  static boolean FillInput(j_decompress_ptr cinfo);
  static void SkipInput(j_decompress_ptr cinfo, long count);
  static void TermSource(j_decompress_ptr cinfo);
  static jvirt_barray_ptr RecordArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                      JDIMENSION rows, JDIMENSION maxAccess);
  bool ReadOthersCoefficients(std::span<const std::uint8_t> stream, long memoryLimit);
  bool JoinCoefficients();

  ScanSplit split_;
  Half first_, others_;
  jvirt_barray_ptr* othersArrays_ = nullptr;
  bool othersRead_ = false;
  decltype(jpeg_memory_mgr::request_virt_barray) requestArray_ = nullptr;
  std::array<RecordedArray, MAX_COMPONENTS> arrays_{};
  int arrayCount_ = 0;
  // Last: joined before the halves are destroyed.
  std::jthread helper_;
};

}  // namespace quillmere
