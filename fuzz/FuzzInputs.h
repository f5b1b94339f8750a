#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillmere::fuzz {

// What each fuzz target does with one input, shared by the libFuzzer programs and the regression
// test that replays the inputs they found. Each runs the engine's own entry points and accepts
// every outcome the engine promises (a copy, or an Error carrying its message); anything else
// escapes: another exception, a broken contract (checked here, reported as std::logic_error), or
// what the sanitizers catch.

// Transcode: the first four bytes choose the operation and its settings, the rest is the picture,
// loaded from memory or from a file in scratchFolder (created by the caller) and copied there
// within a memory budget, which every copy must leave as it found it.
//   byte 0: operation (ScaleCopy, ResizeToSize, ResizeByPercent) in bits 0-1; turn upright,
//           keep camera data, shrink only, comment, read from a file in bits 2-6
//   byte 1: decoder scale (ScaleCopy) or size rule (ResizeToSize)
//   byte 2: the size (1-256) or percent (1-100)
//   byte 3: quality (1-100)
void RunTranscodeInput(std::span<const std::uint8_t> input, const std::string& scratchFolder);

// Comment: byte 0 is the comment's length, taken from the bytes after it; the rest is the stream
// handed to FindCommentSegment and SaveWithComment (which writes into scratchFolder).
void RunCommentInput(std::span<const std::uint8_t> input, const std::string& scratchFolder);

// Camera data: byte 0 chooses the copy's size (bits 0-1), the mode (bits 2-3), whether it was
// converted to sRGB, turned upright, has a place for IPTC, and a JPEG's limit on blobs (bits
// 4-7); the rest is one payload given to ExifOrientation, to CopyMetadata as every kind of blob
// at once, and behind each JPEG header to BlobsFromSegments and OrientationOf.
void RunMetadataInput(std::span<const std::uint8_t> input);

// Colour profile: the whole input is an ICC profile for IsSrgbProfile and SrgbConverter.
void RunColourProfileInput(std::span<const std::uint8_t> input);

// Decoder: the whole input is a file for the decoder of the format named ("PNG", "HEIF", "WebP",
// as SourceFormats() names them), made by that format's factory whatever the first bytes say. It
// is probed (camera data, orientation, profile, as a copy uses them) and decoded in bands of a
// few rows; every row promised must come.
void RunDecoderInput(const char* formatName, std::span<const std::uint8_t> input);

}  // namespace quillmere::fuzz
