#include "imaging/metadata/PictureOnly.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "imaging/common/Errors.h"
#include "imaging/metadata/Markers.h"

namespace quillmere {
namespace {

// A source's bytes one at a time, front to back.
class ByteStream {
 public:
  explicit ByteStream(const SourceBytes& source) : reader_(source) {}

  // The next byte, or -1 at the end or after a failing read.
  int Next() {
    if (at_ == piece_.size()) {
      piece_ = reader_.Next();
      at_ = 0;
      if (piece_.empty()) return -1;
    }
    return piece_[at_++];
  }
  // Passes over count bytes; false when the source ends first.
  bool Skip(std::size_t count) {
    while (count > 0) {
      if (at_ == piece_.size()) {
        piece_ = reader_.Next();
        at_ = 0;
        if (piece_.empty()) return false;
      }
      const std::size_t step = std::min(count, piece_.size() - at_);
      at_ += step;
      count -= step;
    }
    return true;
  }
  bool Failed() const { return reader_.Error() != 0; }

 private:
  SequentialReader reader_;
  std::span<const std::uint8_t> piece_;
  std::size_t at_ = 0;
};

bool IsFrameOrTable(int marker) {
  switch (marker) {
    case 0xC4:  // DHT
    case 0xCC:  // DAC
    case 0xDB:  // DQT
    case 0xDD:  // DRI
    case 0xDA:  // SOS
      return true;
    default:
      return marker >= 0xC0 && marker <= 0xCF && marker != 0xC8;  // SOFn
  }
}

// The header an application segment must start with to be part of the picture, or empty.
std::string_view PictureHeaderOf(int marker) {
  switch (marker) {
    case kMarkerApp0:
      return std::string_view("JFIF\0", 5);
    case kMarkerApp2:
      return std::string_view("ICC_PROFILE\0", 12);
    case 0xEE:  // APP14
      return "Adobe";
    default:
      return {};
  }
}

bool JpegHoldsOnlyThePicture(ByteStream& in) {
  bool inScan = false;
  for (;;) {
    int byte = in.Next();
    if (byte < 0) return false;
    if (byte != 0xFF) {
      if (!inScan) return false;
      continue;
    }
    int marker = in.Next();
    while (marker == 0xFF) marker = in.Next();
    if (marker < 0) return false;
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {  // stuffed byte, restart marker
      if (!inScan) return false;
      continue;
    }
    if (marker == 0xD9) return in.Next() < 0 && !in.Failed();
    const int high = in.Next(), low = in.Next();
    if (low < 0) return false;
    const std::size_t length = static_cast<std::size_t>(high << 8 | low);
    if (length < 2) return false;
    std::size_t payload = length - 2;
    if (!IsFrameOrTable(marker)) {
      const std::string_view header = PictureHeaderOf(marker);
      if (header.empty() || payload < header.size()) return false;
      for (const char expected : header)
        if (in.Next() != static_cast<std::uint8_t>(expected)) return false;
      payload -= header.size();
    }
    if (!in.Skip(payload)) return false;
    inScan = marker == 0xDA;
  }
}

std::uint32_t Little32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

bool WebpHoldsOnlyThePicture(const SourceBytes& source) {
  constexpr std::array<std::string_view, 5> kPictureChunks = {"VP8 ", "VP8L", "VP8X", "ALPH", "ICCP"};
  const std::vector<std::uint8_t> head = source.Read(0, 12);
  if (head.size() < 12 || static_cast<std::uint64_t>(Little32(&head[4])) + 8 != source.Size()) return false;
  std::uint64_t at = 12;
  while (at < source.Size()) {
    const std::vector<std::uint8_t> chunk = source.Read(at, 8);
    if (chunk.size() < 8) return false;
    const std::string_view name(reinterpret_cast<const char*>(chunk.data()), 4);
    if (std::find(kPictureChunks.begin(), kPictureChunks.end(), name) == kPictureChunks.end()) return false;
    const std::uint64_t size = Little32(&chunk[4]);
    at += 8 + size + (size & 1);
  }
  return at == source.Size();
}

}  // namespace

bool HoldsOnlyThePicture(const SourceBytes& source) {
  try {
    const std::vector<std::uint8_t> head = source.Read(0, 12);
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
      ByteStream in(source);
      in.Skip(2);
      return JpegHoldsOnlyThePicture(in);
    }
    if (head.size() == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(&head[8], "WEBP", 4) == 0)
      return WebpHoldsOnlyThePicture(source);
    return false;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace quillmere
