#pragma once

namespace quillmere {

// A run frees and allocates blocks of tens of megabytes for every photo (the file itself,
// libjpeg's whole-picture buffers for progressive photos). By default the C library hands such
// blocks back to the kernel at once and gets fresh zero-filled pages for the next photo; on large
// progressive photos that costs a fifth of the run's time. Front ends call this once at start so
// that freed blocks stay in the heap for the next photo; the peak is the same.
void KeepMemoryBetweenPhotos();

// Returns what KeepMemoryBetweenPhotos kept to the kernel; a program that stays open calls it
// after each run.
void ReleaseKeptMemory();

}  // namespace quillmere
