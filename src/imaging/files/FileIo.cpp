#include "imaging/files/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/common/Errors.h"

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

namespace {

// OpenRegularFile's work, also giving the errno value of the failure (EISDIR for a folder, EINVAL
// for another kind of file), captured where the call failed.
FileDescriptor OpenRegular(const std::string& path, struct stat& info, int& error, std::string& reason) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  error = fd ? 0 : errno;
  if (!error && ::fstat(fd.Get(), &info) != 0) error = errno;
  if (!error && !S_ISREG(info.st_mode)) error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  if (!error) return fd;
  reason = error == EINVAL ? std::string(kNotRegularFile) : ReasonOf(error);
  return {};
}

// ReadWholeFile's work; returns 0 or the errno value of the call that failed, with its text in
// reason, so that nothing done on the way out (closing the file) can change it.
int ReadWhole(const std::string& path, FileBytes& out, std::string& reason) {
  struct stat info {};
  int error = 0;
  FileDescriptor fd = OpenRegular(path, info, error, reason);
  if (error) return error;
  auto fail = [&reason](int failure) {
    reason = ReasonOf(failure);
    return failure;
  };
  // As much as the file held when it was opened: one that grows meanwhile is read as it was, one
  // that is cut ends early.
  const std::size_t capacity = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[capacity + 1]);
  if (!data) return fail(ENOMEM);
  std::size_t size = 0;
  while (size < capacity) {
    ssize_t got = ::read(fd.Get(), data.get() + size, capacity - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  out.data = std::move(data);
  out.size = size;
  out.times = {info.st_atim, info.st_mtim};
  return 0;
}

}  // namespace

FileDescriptor OpenRegularFile(const std::string& path, struct stat& info, std::string& reason) {
  int error = 0;
  return OpenRegular(path, info, error, reason);
}

bool ReadWholeFile(const std::string& path, FileBytes& out, std::string* reason) {
  std::string why;
  const int error = ReadWhole(path, out, why);
  if (error == 0) return true;
  if (reason) *reason = std::move(why);
  errno = error;
  return false;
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
  if (std::rename(destination.c_str(), backup.c_str()) != 0) throw Error(kBackupFailed, ReasonOf(errno));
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

std::atomic<bool> unnamedRefused{false};

constexpr char kTemporaryPrefix[] = ".quillmere-";
constexpr char kTemporarySuffix[] = ".tmp";

// A hidden temporary name in folder: a dot-name, so that a folder scan never lists it, short
// enough for any file system's name limit, and unique within the process and across processes.
std::string TemporaryName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, "/%s%ld-%u%s", kTemporaryPrefix, static_cast<long>(::getpid()),
                counter.fetch_add(1), kTemporarySuffix);
  return folder + name;
}

// The process id in a name of TemporaryName's form, or 0 for any other name.
long TemporaryOwner(const char* name) {
  const std::size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
  const std::size_t length = std::strlen(name);
  if (length <= prefix + suffix || std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, kTemporarySuffix) != 0)
    return 0;
  // "<pid>-<n>", both decimal and non-empty.
  const std::string middle(name + prefix, length - prefix - suffix);
  const std::size_t dash = middle.find('-');
  auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return 0;
  return std::stol(middle.substr(0, dash));
}

}  // namespace

void RefuseUnnamedTemporaries(bool refuse) { unnamedRefused = refuse; }

OutputFile::OutputFile(std::string destination) : destination_(std::move(destination)) {}

OutputFile::~OutputFile() {
  if (committed_) return;
  fd_.Close();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int OutputFile::Create() {
  const std::string folder = FolderOf(destination_);
  // An unnamed file cannot be left behind by a crash. Any refusal (a file system without
  // O_TMPFILE says EOPNOTSUPP, an old kernel EISDIR) falls back to a named one; a real problem
  // with the folder then shows in that attempt.
  // Commit names the file through /proc, so without it (a bare chroot) the named kind is used.
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  if (!unnamedRefused && procMounted) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = FileDescriptor(fd);
      unnamed_ = true;
      return 0;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(folder);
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
  // The data reaches the disk before the name does: after a power cut the destination holds the
  // old file or the whole new one, never an empty or partial one.
  if (::fdatasync(fd_.Get()) != 0) return errno;
  if (unnamed_) {
    // linkat() cannot replace a file, so the unnamed file gets a hidden name first and that name
    // is renamed over the destination. Through /proc no privilege is needed (AT_EMPTY_PATH
    // would need CAP_DAC_READ_SEARCH).
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    const std::string folder = FolderOf(destination_);
    for (int attempt = 0;; ++attempt) {
      std::string candidate = TemporaryName(folder);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(candidate);
        break;
      }
      if (errno != EEXIST || attempt == 100) return errno;
    }
  }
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
    if (int error = file.Write(piece)) throw Error(kCantWriteFile, ReasonOf(error));
  if (times)
    if (int error = file.SetTimes(*times)) throw Error(kCantWriteFile, ReasonOf(error));
  if (int error = file.Commit()) throw Error(CannotCreateFileMessage(destination, error));
}

int SyncFolder(const std::string& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.Get()) != 0) return errno;
  return fd.Close() != 0 ? errno : 0;
}

int RemoveStaleTemporaries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const long owner = TemporaryOwner(entry->d_name);
    if (owner <= 0 || owner == static_cast<long>(::getpid())) continue;
    // A process that exists but is not ours says EPERM: it is alive, so its file stays.
    if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace quillmere
