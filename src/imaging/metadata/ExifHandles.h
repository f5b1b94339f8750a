#pragma once

#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-mem.h>

namespace quillmere {

// Deleters that give libexif's reference-counted objects back, for std::unique_ptr.
struct ExifMemUnref {
  void operator()(ExifMem* mem) const { exif_mem_unref(mem); }
};
struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
struct ExifEntryUnref {
  void operator()(ExifEntry* entry) const { exif_entry_unref(entry); }
};

}  // namespace quillmere
