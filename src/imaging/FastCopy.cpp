#include "imaging/FastCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "imaging/Errors.h"
#include "imaging/FileIo.h"

namespace quillmere {

void FastCopyFile(const std::string& source, const std::string& destination, std::size_t bufferSize, bool overwrite,
                  const PhotoOptions& options) {
  if (bufferSize == 0) throw std::invalid_argument("FastCopyFile: bufferSize must be at least 1");
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bufferSize]);

  // Without blocking, so that a pipe does not wait for a writer; only regular files are copied
  // (a device would never end).
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!in || ::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) throw Error(kCantOpenFile);

  // A destination that is the source itself: the source must survive. Overwriting would need the
  // file the copy reads from; moving it aside would leave nothing under its name to copy from.
  if (SameFile(source, destination)) throw Error(overwrite ? kCantCreateFile : kBackupFailed);

  BackupExisting(destination, overwrite, options.backupName);
  OutputFile out(destination);
  if (out.Create() != 0) throw Error(kCantCreateFile);
  for (;;) {
    ssize_t got = ::read(in.Get(), buffer.get(), bufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(kCantReadFile);
    }
    if (got == 0) break;
    if (out.Write({buffer.get(), static_cast<std::size_t>(got)}) != 0) throw Error(kCantWriteFile);
  }
  if (options.keepDate && out.SetTimes({info.st_atim, info.st_mtim}) != 0) throw Error(kCantWriteFile);
  if (out.Commit() != 0) throw Error(kCantCreateFile);
}

}  // namespace quillmere
