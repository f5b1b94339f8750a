#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/files/FileIo.h"

namespace quillmere {

// The bytes of one source picture: a regular file opened for reading, or a copy of bytes held in
// memory. A file is read in pieces where a decoder asks for them and never past the size it had
// when it was opened: one that grows meanwhile is read as it was, one that is cut meanwhile simply
// ends early. Nothing is mapped (a file cut by another process cannot fault the program), and
// nothing is kept but the pieces a reader holds. Reads may come from several threads at once.
class SourceBytes {
 public:
  // Opens the regular file at path. Raises Error(kCantOpenFile, reason) as OpenRegularFile words
  // it when the file cannot be opened or is not a regular file.
  static SourceBytes OpenFile(const std::string& path);
  // A copy of bytes, without file times (UTIME_OMIT).
  static SourceBytes Copy(std::span<const std::uint8_t> bytes);

  SourceBytes(SourceBytes&&) noexcept = default;
  SourceBytes& operator=(SourceBytes&&) noexcept = default;

  // The size when opened (or of the bytes).
  std::uint64_t Size() const { return size_; }
  // The file's times when it was opened; UTIME_OMIT for bytes held in memory.
  const FileTimes& Times() const { return times_; }
  // The bytes, for a source held in memory; empty for a file.
  std::span<const std::uint8_t> Memory() const { return memory_; }

  // Reads up to out.size() bytes from offset, never past Size(). Returns how many it read: fewer
  // at the end, and fewer when the file was cut after it was opened. Never raises: a failing read
  // returns what came before it with error set to errno's value (0 otherwise).
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, int& error) const noexcept;
  // The bytes [offset, offset + count), fewer when the source ends before. Raises
  // Error(kCantReadFile, errno's text) when reading fails, or std::bad_alloc.
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t count) const;

 private:
  SourceBytes() = default;

  FileDescriptor fd_;
  std::vector<std::uint8_t> memory_;
  std::uint64_t size_ = 0;
  FileTimes times_;
};

// Reads a source front to back in pieces, for the libraries that pull their input as a stream.
class SequentialReader {
 public:
  explicit SequentialReader(const SourceBytes& source, std::size_t pieceSize = 64 * 1024);

  // The next piece: a view of the reader's buffer (or of the memory), valid until the next call;
  // empty at the end or after a failing read (error() then holds errno's value). Never raises.
  std::span<const std::uint8_t> Next() noexcept;
  // Where the next piece starts.
  std::uint64_t Position() const { return position_; }
  int Error() const { return error_; }

 private:
  const SourceBytes& source_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;
  int error_ = 0;
};

}  // namespace quillmere
