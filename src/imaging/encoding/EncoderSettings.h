#pragma once

#include <memory>

#include "imaging/encoding/Encoder.h"

// The libraries' own types, for those who include their headers.
struct WebPConfig;
struct heif_color_profile_nclx;

namespace quillmere {

// The library settings behind the WebP and AVIF copies. The defaults are what the table's
// encoders use (chosen by bytes at the same look against encode time; see docs/output-formats.md);
// the benchmark makes encoders with others to compare them.

// libwebp's lossy encoder: the fields of WebPConfig of the same names.
struct WebpSettings {
  int method = 4;          // 0 (fastest) to 6 (slowest, smallest)
  int snsStrength = 25;    // spatial noise shaping, 0 to 100
  int filterStrength = 60; // deblocking, 0 to 100 (autofilter overrides it)
  bool autofilter = false;
  int segments = 4;        // 1 to 4
  int pass = 1;            // 1 to 10 analysis passes
  bool sharpYuv = false;   // libwebp's iterative RGB to YUV conversion (needs the whole picture)
  // The request's quality is libwebp's own (0 to 100), not the program's: for measuring its scale.
  bool libraryScale = false;
};

// libheif's AV1 encoder (aom).
struct AvifSettings {
  int speed = 8;  // aom's cpu-used, 0 (slowest) to 9
  // aom's threads for one picture (row multithreading); 1 keeps a copy on its own thread.
  int threads = 1;
  // Rows turned into the encoder's YUV 4:2:0 planes as they come (1.5 bytes a pixel held), or
  // the whole picture held as RGB and handed to libheif to convert.
  bool ownConversion = true;
  // The request's quality is libheif's own (0 to 100), not the program's.
  bool libraryScale = false;
};

// The program's quality (1 to 100) on each library's scale.
float WebpQualityFor(int quality);
int AvifQualityFor(int quality);

// Puts settings and a quality (libwebp's scale) into a WebPConfig that WebPConfigInit has made.
void ApplyWebpSettings(const WebpSettings& settings, float quality, WebPConfig& config);
// The colours of every AVIF copy: sRGB's primaries and curve, YCbCr by BT.601's matrix in full
// range, as JPEG has them.
heif_color_profile_nclx SrgbNclx();

std::unique_ptr<Encoder> MakeWebpEncoderWith(const EncoderLimits& limits, const WebpSettings& settings);
std::unique_ptr<Encoder> MakeAvifEncoderWith(const EncoderLimits& limits, const AvifSettings& settings);

}  // namespace quillmere
