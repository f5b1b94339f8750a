#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/metadata/Markers.h"
#include "imaging/pixels/Resample.h"

namespace quillmere::test {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries directly inside, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// Chroma subsampling of a generated fixture, as luma sampling factors.
enum class Sampling { k420, k422, k444 };

// How a fixture JPEG is made. Extra markers are written after the JFIF header, as a camera's
// EXIF block or an editor's comment would be.
// How a four-component fixture stores its inks (made from the picture: C = 255 - R, M = 255 - G,
// Y = 255 - B, then as much of the three as they share moved into K).
enum class InkStorage {
  kAdobe,  // Adobe's marker, the samples inverted (255 for no ink), as Photoshop writes them
  kYcck,   // the same inks, coded as YCCK
  kPlain,  // no Adobe marker, 0 for no ink
};

struct FixtureOptions {
  int components = 3;  // 1 (gray), 3 (RGB) or 4 (CMYK)
  Sampling sampling = Sampling::k420;
  bool progressive = false;
  int quality = 90;
  bool withMarkers = false;  // an APP1 "Exif" block and a COM segment
  std::vector<MarkerSegment> markers{};  // further segments, after the JFIF header
  std::vector<std::uint8_t> icc{};     // an ICC profile, in APP2 chunks
  bool arithmetic = false;             // arithmetic coding instead of Huffman
  int restartRows = 0;                 // a restart marker every so many MCU rows (0: none)
  InkStorage inks = InkStorage::kAdobe;  // 4 components only
};

// A picture with smooth gradients and fine texture, so that every scale and quality changes bytes.
Raster TestPattern(int width, int height);
// The 64-bit FNV-1a hash of bytes: a short name for exact bytes, to pin them in a test.
std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes);
// A picture of one colour.
Raster FlatPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

std::vector<std::uint8_t> EncodeFixture(const Raster& picture, const FixtureOptions& options);
// The inks a four-component fixture stores for one RGB pixel (0 for no ink), as EncodeFixture
// makes them.
std::array<std::uint8_t, 4> InksOf(const std::uint8_t* rgb);
void WriteFixture(const std::string& path, const Raster& picture, const FixtureOptions& options);

// The stream with its frame header (the first SOFn segment) claiming width x height pixels, the
// data left as it is: a few hundred bytes that say they hold a huge picture.
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> jpeg, int width, int height);

// What a JPEG file holds, read back with libjpeg.
struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  int h0 = 0, v0 = 0;  // first component's sampling factors
  Raster pixels;       // decoded RGB, default settings
};
JpegInfo ReadJpeg(const std::string& path);

// The segments of a JPEG stream from its start up to the first scan, in order.
std::vector<MarkerSegment> SegmentsOf(const std::vector<std::uint8_t>& jpeg);

// Binary PPM (P6, maxval 255) files.
Raster ReadPpm(const std::string& path);
void WritePpm(const std::string& path, const Raster& picture);

// The picture as a viewer shows it when its EXIF orientation is tag (1 to 8): written out here
// pixel by pixel from the tag's meaning, to check the engine's own turning against.
Raster AsViewed(const Raster& stored, int tag);

// While it lives, this process may write no file beyond the given size, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

 private:
  unsigned long saved_ = 0;
};

// The message of the Error that operation raises, or "(no error)".
std::string MessageOf(const std::function<void()>& operation);
// The same with its reason, as OneLine gives it: "message (reason)".
std::string LineOf(const std::function<void()>& operation);

// Runs operation in a child process and returns the text it returns.
std::string InChild(const std::function<std::string()>& operation);
// The same as the user nobody when this process is root, whom permissions do not stop; the
// folders the operation reaches must let others in.
std::string AsOrdinaryUser(const std::function<std::string()>& operation);

// Runs a shell command; returns its exit status.
int Run(const std::string& command);

}  // namespace quillmere::test
