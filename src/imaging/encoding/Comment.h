#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillmere {

// What a re-encoding operation writes as a JPEG comment: nothing (std::nullopt, a plain save), or
// a text, byte for byte (UTF-8), in a COM segment right after the start-of-image marker. An empty
// text writes the stream unchanged.
using CommentText = std::optional<std::string>;

// The comment segment's 16-bit length field counts itself, so a text can hold this many bytes.
inline constexpr std::size_t kMaxCommentBytes = 65533;

// Raises Error(kCommentTooLong) for a text the segment cannot hold.
void CheckCommentLength(const CommentText& comment);

// Scans the stream's aligned byte pairs from offset 2 for a COM marker (FF FE), stopping after a
// quantisation-table marker (FF DB) or at the end. Returns true with position just past the marker,
// or false with position 2.
bool FindCommentSegment(std::span<const std::uint8_t> stream, std::size_t& position);

// Writes the encoded stream to destination with text as a comment segment after its SOI: the
// first two bytes of the stream, FF FE, the big-endian length (text bytes + 2), the text, then the
// stream from offset 2 (or from just past a comment segment FindCommentSegment finds, which the
// new one replaces). An empty text adds no segment. Raises the errors of WriteFileAtomically, and
// Error(kCommentTooLong) before creating anything when the text is too long.
void SaveWithComment(const std::string& destination, std::span<const std::uint8_t> encoded, const std::string& text);

}  // namespace quillmere
