// Encodes one picture with one of the copy encoders, for the bytes-at-the-same-look measurements
// of bench/same-look.py: the pixels a copy would be made of, in, and exactly the copy's encoder.
//
//   quillmere-encode --format jpeg|webp|avif --quality Q [--coding standard|optimized|smallest]
//                    SOURCE.ppm DEST
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "imaging/common/Errors.h"
#include "imaging/encoding/OutputFormats.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  using namespace quillmere;
  std::string format = "jpeg", coding = "standard", source, destination;
  int quality = 80;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--format" && i + 1 < argc) format = argv[++i];
    else if (arg == "--quality" && i + 1 < argc) quality = std::atoi(argv[++i]);
    else if (arg == "--coding" && i + 1 < argc) coding = argv[++i];
    else if (source.empty()) source = arg;
    else destination = arg;
  }
  const OutputFormat* output = OutputFormatNamed(format);
  if (!output || destination.empty()) {
    std::fprintf(stderr, "usage: quillmere-encode --format F --quality Q [--coding C] SOURCE.ppm DEST\n");
    return 2;
  }
  try {
    const Raster picture = test::ReadPpm(source);
    EncodeRequest request;
    request.width = picture.width;
    request.height = picture.height;
    request.quality = quality;
    request.jpegCoding = coding == "smallest"    ? JpegCoding::kSmallest
                         : coding == "optimized" ? JpegCoding::kOptimized
                                                 : JpegCoding::kStandard;
    const auto encoder = output->makeEncoder({});
    encoder->Start(request);
    encoder->WriteRows(picture.pixels.data(), picture.height);
    encoder->Finish();
    const auto bytes = encoder->EncodedBytes();
    test::WriteBytes(destination, {bytes.begin(), bytes.end()});
  } catch (const Error& error) {
    std::fprintf(stderr, "quillmere-encode: %s\n", OneLine(error).c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmere-encode: %s\n", error.what());
    return 1;
  }
  return 0;
}
