#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

namespace quillmere {

// Owns one file descriptor; closes it when destroyed.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports close()'s result (0, or -1 with errno set).
  int Close();

 private:
  int fd_ = -1;
};

// A file's access and modification times.
struct FileTimes {
  struct timespec accessed {};
  struct timespec modified {};
};

// A whole file read into memory, with its times as they were when it was opened.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  FileTimes times;
};

// Reads the whole regular file at path. Returns false (errno set) when it cannot be opened or
// read, or is not a regular file.
bool ReadWholeFile(const std::string& path, FileBytes& out);

// The name an existing destination is moved to: from the last "." or "/" of destination, a "."
// and everything after it is replaced by ".BAK"; with no such dot ".BAK" is appended.
std::string BackupName(const std::string& destination);

// Moves an existing file at destination to its backup name (backupName, or BackupName(destination)
// when that is empty), replacing an older backup, unless overwrite is set. A directory at
// destination does not count as a file. Throws Error(kBackupFailed) when the move fails.
void BackupExisting(const std::string& destination, bool overwrite, const std::string& backupName = {});

// True when both paths name the same file (device and inode), following links.
bool SameFile(const std::string& a, const std::string& b);

// A new file that takes its final name only when Commit() succeeds. Until then it is a hidden
// temporary file in the destination's folder, removed again by the destructor, so a failure never
// leaves a half-written file under the destination name. Commit() replaces an existing file of
// that name.
class OutputFile {
 public:
  explicit OutputFile(std::string destination);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the temporary file. Returns 0 or an errno value.
  int Create();
  // Writes all of data. Returns 0 or an errno value.
  int Write(std::span<const std::uint8_t> data);
  // Gives the file these times; they stay when it takes its name. Returns 0 or an errno value.
  int SetTimes(const FileTimes& times);
  // Closes the temporary file and renames it to the destination. Returns 0 or an errno value.
  int Commit();

 private:
  std::string destination_;
  std::string temporary_;
  FileDescriptor fd_;
  bool committed_ = false;
};

// Writes the pieces, in order, as the new content of destination through an OutputFile, with
// the given times when there are any. Raises Error(CannotCreateFileMessage(destination, reason))
// when the file cannot be created or put in place, and Error(kCantWriteFile) when writing or
// setting the times fails (a full disk).
void WriteFileAtomically(const std::string& destination, std::initializer_list<std::span<const std::uint8_t>> pieces,
                         const FileTimes* times = nullptr);

}  // namespace quillmere
