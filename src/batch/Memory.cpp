#include "batch/Memory.h"

#include <cstdlib>  // defines __GLIBC__ where that is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmere {

void KeepMemoryBetweenPhotos() {
#if defined(__GLIBC__)
  // Setting either value also stops glibc from adjusting them on its own.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Worker threads would each get an arena of their own, whose heaps are at most 64 MB: larger
  // blocks (a big photo's file, libjpeg's whole-picture buffers) then bypass the thresholds above
  // and come fresh from the kernel for every photo. One arena keeps them too; a run allocates a
  // few large blocks per photo, so threads hardly ever wait for it.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReleaseKeptMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quillmere
