#pragma once

#include <cstddef>
#include <string>

#include "imaging/copy/PhotoOptions.h"

namespace quillmere {

// Copies source to destination byte for byte through a buffer of bufferSize bytes (at least 1), as
// much as the source held when it was opened, after moving an existing destination to its backup
// name unless overwrite is set. The copy gets default permissions, and the current time unless
// options.keepDate gives it the source's times; options.backupName names the backup. The other
// options concern re-encoded copies only. A destination that is the source itself is refused and
// the source left intact.
//
// Errors: "Error: Can't open file!" (source), "Error: Unable to create backup file.",
// "Error: Can't create file!", "Error: Can't read file!", "Error: Can't write file!" (a full
// disk), each with its reason: errno's text, taken where the call failed, kNotRegularFile for a
// source that is a pipe, socket or device, or kSameFileAsSource. No partial destination is ever
// left behind.
void FastCopyFile(const std::string& source, const std::string& destination, std::size_t bufferSize, bool overwrite,
                  const PhotoOptions& options = {});

}  // namespace quillmere
