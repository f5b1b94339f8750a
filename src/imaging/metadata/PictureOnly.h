#pragma once

#include "imaging/files/SourceBytes.h"

namespace quillmere {

// True when a file holds its picture and nothing a copy could leave out: a JPEG of only the
// segments that make its picture (the JFIF and Adobe headers, a colour profile, tables, frame and
// scans) ending at its end-of-image marker, or a WebP of only its picture's chunks (and a colour
// profile) filling its RIFF container exactly. Camera data, comments, second pictures, unknown
// segments or chunks, and bytes past the end all make it false, wherever they lie (a JPEG is read
// whole: markers between its scans count too); so does any other format, or a failing read.
bool HoldsOnlyThePicture(const SourceBytes& source);

}  // namespace quillmere
