#include "imaging/encoding/Comment.h"

#include <algorithm>

#include "imaging/common/Errors.h"
#include "imaging/files/FileIo.h"

namespace quillmere {

void CheckCommentLength(const CommentText& comment) {
  if (comment && comment->size() > kMaxCommentBytes) throw Error(kCommentTooLong);
}

bool FindCommentSegment(std::span<const std::uint8_t> stream, std::size_t& position) {
  position = 2;
  bool quantTableSeen = false;
  while (position + 2 <= stream.size() && !quantTableSeen) {
    const std::uint8_t first = stream[position];
    const std::uint8_t second = stream[position + 1];
    position += 2;
    if (first == 0xFF && second == 0xFE) return true;
    quantTableSeen = first == 0xFF && second == 0xDB;
  }
  position = 2;
  return false;
}

void SaveWithComment(const std::string& destination, std::span<const std::uint8_t> encoded, const std::string& text) {
  if (text.size() > kMaxCommentBytes) throw Error(kCommentTooLong);
  const std::size_t headSize = std::min<std::size_t>(2, encoded.size());
  std::size_t rest = 2;
  if (FindCommentSegment(encoded, rest)) {
    // Step over the old segment: its length counts the two length bytes themselves.
    std::size_t length = rest + 2 <= encoded.size() ? (encoded[rest] << 8 | encoded[rest + 1]) : 0;
    rest += std::max<std::size_t>(length, 2);
  }
  rest = std::min(rest, encoded.size());

  std::uint8_t segmentHead[4] = {0xFF, 0xFE, 0, 0};
  std::span<const std::uint8_t> segment;
  if (!text.empty()) {
    const std::size_t length = text.size() + 2;
    segmentHead[2] = static_cast<std::uint8_t>(length >> 8);
    segmentHead[3] = static_cast<std::uint8_t>(length & 0xFF);
    segment = segmentHead;
  }
  const auto* textBytes = reinterpret_cast<const std::uint8_t*>(text.data());
  WriteFileAtomically(destination, {encoded.first(headSize), segment, {textBytes, segment.empty() ? 0 : text.size()},
                                    encoded.subspan(rest)});
}

}  // namespace quillmere
