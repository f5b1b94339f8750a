#pragma once

#include <memory>

#include "imaging/copy/RowSink.h"
#include "imaging/encoding/Encoder.h"

namespace quillmere {

// Feeds rows to an encoder; Finish finishes the encoding.
class EncoderSink : public RowSink {
 public:
  explicit EncoderSink(Encoder& encoder) : encoder_(encoder) {}
  void Put(const std::uint8_t* rows, int count) override { encoder_.WriteRows(rows, count); }
  void Finish() override { encoder_.Finish(); }

 private:
  Encoder& encoder_;
};

// A sink that feeds encoder on a thread of its own, so that producing the next bands (decoding)
// overlaps encoding these: a photo of tens of megapixels otherwise keeps one core busy for a
// second while another may idle. The encoder sees the same rows in the same order, so the bytes
// are the same. A failure on either side ends both: the encoder's reaches the producing side at
// its next band (or at Finish), and destroying the sink early stops the encoding thread.
// Returns nullptr when no thread can be had: the caller then encodes on its own thread.
std::unique_ptr<RowSink> MakeOverlappedEncoderSink(Encoder& encoder, int width);

}  // namespace quillmere
