// Encodes one picture with one of the copy encoders, for the bytes-at-the-same-look measurements
// of bench/same-look.py: the pixels a copy would be made of, in, and exactly the copy's encoder.
//
//   quillmere-encode --format jpeg|webp|avif --quality Q [--coding CODING] SOURCE.ppm DEST
//
// CODING is, for JPEG, standard, optimized or smallest; for WebP and AVIF, the table's settings
// ('-' or nothing) or some of them changed, as NAME=VALUE,... (WebP: method, sns, filter,
// autofilter, segments, pass, sharp; AVIF: speed, threads, own (1: our YCbCr planes, 0: libheif's
// conversion); both: libq=1 to take Q on the library's own scale).
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>

#include "imaging/common/Errors.h"
#include "imaging/encoding/EncoderSettings.h"
#include "imaging/encoding/OutputFormats.h"
#include "support/TestSupport.h"

namespace {

// Sets the named fields from "name=value,..."; false for a name the format does not have.
bool ParseSettings(const std::string& text, quillmere::WebpSettings& webp, quillmere::AvifSettings& avif) {
  std::istringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = item.substr(0, equals);
    const int value = std::atoi(item.c_str() + equals + 1);
    if (name == "method") webp.method = value;
    else if (name == "sns") webp.snsStrength = value;
    else if (name == "filter") webp.filterStrength = value;
    else if (name == "autofilter") webp.autofilter = value != 0;
    else if (name == "segments") webp.segments = value;
    else if (name == "pass") webp.pass = value;
    else if (name == "sharp") webp.sharpYuv = value != 0;
    else if (name == "speed") avif.speed = value;
    else if (name == "threads") avif.threads = value;
    else if (name == "own") avif.ownConversion = value != 0;
    else if (name == "libq") webp.libraryScale = avif.libraryScale = value != 0;
    else return false;
  }
  return true;
}

}  // namespace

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
  WebpSettings webp;
  AvifSettings avif;
  const bool tuned = output && output->id != OutputFormatId::kJpeg && coding != "standard" && coding != "-";
  if (!output || destination.empty() || (tuned && !ParseSettings(coding, webp, avif))) {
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
    const auto encoder = !tuned                              ? output->makeEncoder({})
                         : output->id == OutputFormatId::kWebp ? MakeWebpEncoderWith({}, webp)
                                                               : MakeAvifEncoderWith({}, avif);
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
