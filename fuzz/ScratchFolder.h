#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quillmere::fuzz {

// A folder under the system's temporary folder for the copies one fuzzing process writes, made on
// first use and removed with its contents when the process ends.
inline const std::string& ScratchFolder() {
  struct Folder {
    std::string path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-fuzz-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) ::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace quillmere::fuzz
