#include "imaging/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/Errors.h"

namespace quillmere {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::Close() {
  if (fd_ < 0) return 0;
  int result = ::close(Release());
  // A close() interrupted by a signal has still released the descriptor on Linux.
  return (result < 0 && errno == EINTR) ? 0 : result;
}

bool ReadWholeFile(const std::string& path, FileBytes& out) {
  // Without blocking, so that a pipe does not wait for a writer; it is refused below.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // The size is a hint: the file may change while it is read, so read until the end.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[capacity]);
  if (!data) {
    errno = ENOMEM;
    return false;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      std::size_t bigger = capacity * 2;
      std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[bigger]);
      if (!grown) {
        errno = ENOMEM;
        return false;
      }
      std::memcpy(grown.get(), data.get(), size);
      data = std::move(grown);
      capacity = bigger;
    }
    ssize_t got = ::read(fd.Get(), data.get() + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  out.data = std::move(data);
  out.size = size;
  out.times = {info.st_atim, info.st_mtim};
  return true;
}

std::string BackupName(const std::string& destination) {
  std::size_t cut = destination.find_last_of("./");
  if (cut != std::string::npos && destination[cut] == '.') return destination.substr(0, cut) + ".BAK";
  return destination + ".BAK";
}

void BackupExisting(const std::string& destination, bool overwrite, const std::string& backupName) {
  if (overwrite) return;
  struct stat info {};
  if (::lstat(destination.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  // rename() replaces an older backup of the same name in one step.
  const std::string backup = backupName.empty() ? BackupName(destination) : backupName;
  if (std::rename(destination.c_str(), backup.c_str()) != 0) throw Error(kBackupFailed);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(std::string destination) : destination_(std::move(destination)) {}

OutputFile::~OutputFile() {
  if (!temporary_.empty() && !committed_) {
    fd_.Close();
    ::unlink(temporary_.c_str());
  }
}

int OutputFile::Create() {
  // A dot-name, so that a folder scan of the destination never lists it, short enough for any
  // file system's name limit, and unique within the process and across processes.
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOf(destination_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.quillmere-%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    std::string candidate = folder + name;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = FileDescriptor(fd);
      temporary_ = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int OutputFile::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd_.Get(), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    data = data.subspan(static_cast<std::size_t>(put));
  }
  return 0;
}

int OutputFile::SetTimes(const FileTimes& times) {
  // Set on the open file, before it takes its name: the copy never shows under its name with the
  // time it was written, and nothing else can be renamed into place between the two steps.
  const struct timespec both[2] = {times.accessed, times.modified};
  return ::futimens(fd_.Get(), both) == 0 ? 0 : errno;
}

int OutputFile::Commit() {
  if (fd_.Close() != 0) return errno;
  if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) return errno;
  committed_ = true;
  return 0;
}

void WriteFileAtomically(const std::string& destination, std::initializer_list<std::span<const std::uint8_t>> pieces,
                         const FileTimes* times) {
  OutputFile file(destination);
  if (int error = file.Create()) throw Error(CannotCreateFileMessage(destination, error));
  for (std::span<const std::uint8_t> piece : pieces)
    if (file.Write(piece) != 0) throw Error(kCantWriteFile);
  if (times && file.SetTimes(*times) != 0) throw Error(kCantWriteFile);
  if (int error = file.Commit()) throw Error(CannotCreateFileMessage(destination, error));
}

}  // namespace quillmere
