#include "support/TestSupport.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <jpeglib.h>

#include "imaging/common/Errors.h"

namespace fs = std::filesystem;

namespace quillmere::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quillmere-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
  // A tree deeper than the longest path std::filesystem can name: rm walks it by descriptors.
  if (fs::exists(path_, ignored)) Run("rm -rf '" + path_ + "'");
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, {text.begin(), text.end()}); }

bool Exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

Raster TestPattern(int width, int height) {
  Raster picture(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.Row(y);
    for (int x = 0; x < width; ++x) {
      const double texture = 40 * std::sin(x * 0.7) * std::cos(y * 0.45);
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(255.0 * x / std::max(width - 1, 1) * 0.7 + texture + 30, 0.0, 255.0));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(255.0 * y / std::max(height - 1, 1) * 0.7 - texture + 50, 0.0, 255.0));
      row[3 * x + 2] = static_cast<std::uint8_t>(((x / 5 + y / 7) % 2) ? 200 : 60);
    }
  }
  return picture;
}

Raster FlatPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Raster picture(width, height);
  for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
    picture.pixels[i] = r;
    picture.pixels[i + 1] = g;
    picture.pixels[i + 2] = b;
  }
  return picture;
}

namespace {

struct ThrowingErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JumpOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ThrowingErrors*>(cinfo->err)->jump, 1); }

}  // namespace

std::array<std::uint8_t, 4> InksOf(const std::uint8_t* rgb) {
  const int c = 255 - rgb[0], m = 255 - rgb[1], y = 255 - rgb[2];
  const int k = std::min({c, m, y});
  // What K covers is taken out of the three, on the scale that is left after K.
  const auto less = [k](int ink) { return static_cast<std::uint8_t>(k == 255 ? 0 : (ink - k) * 255 / (255 - k)); };
  return {less(c), less(m), less(y), static_cast<std::uint8_t>(k)};
}

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

std::vector<std::uint8_t> EncodeFixture(const Raster& picture, const FixtureOptions& options) {
  jpeg_compress_struct cinfo{};
  ThrowingErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpOnError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> gray;  // or CMYK: one plane per sample
  if (options.components == 4) {
    const bool inverted = options.inks != InkStorage::kPlain;
    gray.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (std::size_t i = 0; i < gray.size() / 4; ++i) {
      const std::array<std::uint8_t, 4> inks = InksOf(picture.pixels.data() + 3 * i);
      for (int c = 0; c < 4; ++c) gray[4 * i + c] = inverted ? static_cast<std::uint8_t>(255 - inks[c]) : inks[c];
    }
  } else if (options.components == 1) {
    gray.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < gray.size(); ++i)
      gray[i] = static_cast<std::uint8_t>((picture.pixels[3 * i] * 3 + picture.pixels[3 * i + 1] * 5 + picture.pixels[3 * i + 2] * 2) / 10);
  }
  volatile bool ok = false;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = picture.width;
    cinfo.image_height = picture.height;
    cinfo.input_components = options.components;
    cinfo.in_color_space = options.components == 1 ? JCS_GRAYSCALE : options.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.components == 4) {
      jpeg_set_colorspace(&cinfo, options.inks == InkStorage::kYcck ? JCS_YCCK : JCS_CMYK);
      cinfo.write_Adobe_marker = options.inks != InkStorage::kPlain;
    }
    if (options.components == 3) {
      cinfo.comp_info[0].h_samp_factor = options.sampling == Sampling::k444 ? 1 : 2;
      cinfo.comp_info[0].v_samp_factor = options.sampling == Sampling::k420 ? 2 : 1;
    }
    if (options.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = options.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    if (!options.icc.empty())
      jpeg_write_icc_profile(&cinfo, options.icc.data(), static_cast<unsigned int>(options.icc.size()));
    for (const MarkerSegment& m : options.markers)
      jpeg_write_marker(&cinfo, m.marker, m.payload.data(), static_cast<unsigned int>(m.payload.size()));
    if (options.withMarkers) {
      const char exif[] = "Exif\0\0MM\0*\0\0\0\x08\0\0";
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif), sizeof exif - 1);
      const char comment[] = "Existing comment";
      jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment - 1);
    }
    const int stride = picture.width * options.components;
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = options.components != 3
                         ? gray.data() + static_cast<std::size_t>(cinfo.next_scanline) * stride
                         : const_cast<JSAMPROW>(picture.Row(static_cast<int>(cinfo.next_scanline)));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    ok = true;
  }
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  if (!ok) throw std::runtime_error("fixture encoding failed");
  return bytes;
}

void WriteFixture(const std::string& path, const Raster& picture, const FixtureOptions& options) {
  WriteBytes(path, EncodeFixture(picture, options));
}

std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> jpeg, int width, int height) {
  std::size_t at = 2;  // past SOI
  while (at + 9 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    // SOF0 to SOF15, but not DHT (C4), JPG (C8) or DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height & 0xFF);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width & 0xFF);
      return jpeg;
    }
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("no frame header");
}

JpegInfo ReadJpeg(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  jpeg_decompress_struct cinfo{};
  ThrowingErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpOnError;
  JpegInfo info;
  volatile bool ok = false;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.components = cinfo.num_components;
    info.progressive = jpeg_has_multiple_scans(&cinfo);
    info.h0 = cinfo.comp_info[0].h_samp_factor;
    info.v0 = cinfo.comp_info[0].v_samp_factor;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    info.pixels = Raster(info.width, info.height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = info.pixels.Row(static_cast<int>(cinfo.output_scanline));
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    ok = true;
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) throw std::runtime_error("not a readable JPEG: " + path);
  return info;
}

std::vector<MarkerSegment> SegmentsOf(const std::vector<std::uint8_t>& jpeg) {
  std::vector<MarkerSegment> segments;
  std::size_t at = 2;  // past SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const int marker = jpeg[at + 1];
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    segments.push_back({marker, {jpeg.begin() + static_cast<long>(at + 4), jpeg.begin() + static_cast<long>(at + 2 + length)}});
    if (marker == 0xDA) break;  // start of scan
    at += 2 + length;
  }
  return segments;
}

Raster ReadPpm(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  if (text.substr(0, 2) != "P6") throw std::runtime_error("not a binary PPM: " + path);
  std::size_t pos = 2;
  int fields[3] = {};
  for (int& field : fields) {
    while (std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::size_t used = 0;
    field = std::stoi(text.substr(pos, 16), &used);
    pos += used;
  }
  ++pos;  // the one whitespace byte before the samples
  Raster picture(fields[0], fields[1]);
  if (fields[2] != 255 || bytes.size() - pos != picture.pixels.size()) throw std::runtime_error("odd PPM: " + path);
  std::copy(bytes.begin() + static_cast<long>(pos), bytes.end(), picture.pixels.begin());
  return picture;
}

void WritePpm(const std::string& path, const Raster& picture) {
  const std::string head = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), picture.pixels.begin(), picture.pixels.end());
  WriteBytes(path, bytes);
}

Raster AsViewed(const Raster& stored, int tag) {
  const int w = stored.width, h = stored.height;
  const bool quarter = tag >= 5 && tag <= 8;
  Raster viewed(quarter ? h : w, quarter ? w : h);
  for (int y = 0; y < viewed.height; ++y) {
    for (int x = 0; x < viewed.width; ++x) {
      // The stored pixel that shows at (x, y).
      int sx = x, sy = y;
      switch (tag) {
        case 2: sx = w - 1 - x; break;                   // mirrored
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;   // upside down
        case 4: sy = h - 1 - y; break;                   // flipped
        case 5: sx = y, sy = x; break;                   // transposed
        case 6: sx = y, sy = h - 1 - x; break;           // a clockwise turn shows it
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;   // transversed
        case 8: sx = w - 1 - y, sy = x; break;           // an anticlockwise turn shows it
        default: break;
      }
      std::memcpy(viewed.Row(y) + 3 * x, stored.Row(sy) + 3 * sx, 3);
    }
  }
  return viewed;
}

std::string MessageOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

std::string LineOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error& error) {
    return OneLine(error);
  }
  return "(no error)";
}

std::string InChild(const std::function<std::string()>& operation) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = operation();
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

std::string AsOrdinaryUser(const std::function<std::string()>& operation) {
  return InChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("(cannot become nobody)");
    return operation();
  });
}

int Run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  std::signal(SIGXFSZ, SIG_IGN);  // a refused write then fails with EFBIG instead of killing us
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  saved_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_;
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace quillmere::test
