#include "imaging/decoding/JpegImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/common/Errors.h"
#include "imaging/files/FileIo.h"
#include "imaging/common/LibJpeg.h"
#include "imaging/decoding/TwoThreadDecode.h"
#include "imaging/pixels/ColourProfile.h"

namespace quillmere {
namespace {

// The number of 8x8 blocks the frame's components hold. Every block costs at least one bit in a
// Huffman-coded scan (its DC code), so a Huffman-coded file cannot describe more blocks than it
// has bits.
unsigned long long BlockCount(const jpeg_decompress_struct& cinfo) {
  int maxH = 1, maxV = 1;
  for (int c = 0; c < cinfo.num_components; ++c) {
    maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
    maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
  }
  unsigned long long total = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    unsigned long long width = (static_cast<unsigned long long>(cinfo.image_width) * comp.h_samp_factor + maxH - 1) / maxH;
    unsigned long long height = (static_cast<unsigned long long>(cinfo.image_height) * comp.v_samp_factor + maxV - 1) / maxV;
    total += ((width + 7) / 8) * ((height + 7) / 8);
  }
  return total;
}

// The one-pass quantiser's palette size for grayscale sources.
constexpr int kGrayLevels = 236;

// Progressive pictures this large are read on two threads when a helper thread is allowed: the
// scans of smaller ones take too little time for a second thread to matter.
constexpr long long kTwoThreadPixels = 4'000'000;

}  // namespace

struct JpegImage::State {
  ErrorManager errors;
  const long long maxPixels;
  const long memoryLimit;
  const bool helperThread;
  long long twoThreadPixels = kTwoThreadPixels;
  jpeg_decompress_struct cinfo;
  FileBytes file;
  bool headerRead = false;
  bool gray = false;
  std::vector<JSAMPROW> rowPointers;
  std::vector<JSAMPLE> grayRows;  // quantiser output (palette indices) of one band
  // A CMYK or YCCK picture: its rows come as CMYK and are converted to sRGB here.
  std::unique_ptr<CmykConverter> cmyk;
  std::vector<JSAMPLE> cmykRows;  // one band of CMYK samples

  // Set when a progressive picture's scans were read on two threads: its rows then come from there.
  std::unique_ptr<TwoThreadDecode> twoThreads;

  State(long long pixels, int shares, bool helper)
      : maxPixels(pixels), memoryLimit(MemoryLimit(pixels, shares)), helperThread(helper) {
    InitErrorManager(errors);
    std::memset(&cinfo, 0, sizeof cinfo);
  }
  ~State() { jpeg_destroy_decompress(&cinfo); }

  [[noreturn]] void Throw() const { ThrowJpegError(errors, memoryLimit); }

  // The decompressor the rows come from, and its errors.
  jpeg_decompress_struct& Output() { return twoThreads ? twoThreads->Output() : cinfo; }
  const jpeg_decompress_struct& Output() const { return twoThreads ? twoThreads->Output() : cinfo; }
  ErrorManager& OutputErrors() { return twoThreads ? twoThreads->Errors() : errors; }
  [[noreturn]] void ThrowOutputError() { ThrowJpegError(OutputErrors(), memoryLimit); }

  // A second thread pays for itself on a large progressive colour picture, whose scans are most of
  // its decoding time; both threads hold the whole picture's coefficients for a while.
  bool WorthTwoThreads() const {
    return helperThread && cinfo.progressive_mode && !cinfo.arith_code && cinfo.num_components >= 2 &&
           !cinfo.quantize_colors &&
           static_cast<long long>(cinfo.image_width) * cinfo.image_height >= twoThreadPixels &&
           2 * BlockCount(cinfo) * sizeof(JBLOCK) + kWorkingBytes <= static_cast<unsigned long long>(memoryLimit);
  }

  // Refuses a picture whose header claims more pixels than the limit, before anything is decoded.
  void CheckSize() const {
    const long long width = cinfo.image_width, height = cinfo.image_height;
    if (maxPixels > 0 && width * height > maxPixels) throw Error(PictureOverLimitMessage(width, height, maxPixels));
  }

  // Creates the decompressor over the file's bytes and parses the header, keeping the segments
  // that carry the camera's data and the colour profile.
  bool ReadHeader() {
    return Guarded(errors, [this] {
      cinfo.err = &errors.pub;
      jpeg_create_decompress(&cinfo);
      cinfo.mem->max_memory_to_use = memoryLimit;
      jpeg_mem_src(&cinfo, file.data.get(), static_cast<unsigned long>(file.size));
      for (int marker : {kMarkerApp1, kMarkerApp2, kMarkerApp13}) jpeg_save_markers(&cinfo, marker, 0xFFFF);
      jpeg_read_header(&cinfo, TRUE);
    });
  }
};

JpegImage::JpegImage(long long maxPixels, int memoryShares, bool helperThread)
    : state_(std::make_unique<State>(maxPixels, memoryShares, helperThread)) {}
JpegImage::~JpegImage() = default;

void JpegImage::Load(const std::string& path) {
  FileBytes file;
  std::string reason;
  if (!ReadWholeFile(path, file, &reason)) throw Error(kCantOpenFile, reason);
  Load(std::move(file));
}

void JpegImage::Load(FileBytes file) {
  State& s = *state_;
  s.file = std::move(file);
  if (s.file.size == 0) return;
  if (!s.ReadHeader()) throw Error(kCantOpenFile, s.errors.message);
  s.headerRead = true;
  s.CheckSize();
}

void JpegImage::LoadBytes(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  s.file.data = std::make_unique<std::uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(s.file.data.get(), bytes.data(), bytes.size());
  s.file.size = bytes.size();
  s.file.times.accessed = s.file.times.modified = {0, UTIME_OMIT};
  if (s.file.size == 0) return;
  if (!s.ReadHeader()) throw Error(kCantOpenFile);
  s.headerRead = true;
}

int JpegImage::Width() const { return state_->headerRead ? static_cast<int>(state_->cinfo.image_width) : 0; }
int JpegImage::Height() const { return state_->headerRead ? static_cast<int>(state_->cinfo.image_height) : 0; }
bool JpegImage::Progressive() const { return state_->headerRead && jpeg_has_multiple_scans(&state_->cinfo); }
int JpegImage::Components() const { return state_->headerRead ? state_->cinfo.num_components : 0; }

std::vector<MarkerSegment> JpegImage::Markers() const {
  std::vector<MarkerSegment> markers;
  if (!state_->headerRead) return markers;
  for (jpeg_saved_marker_ptr m = state_->cinfo.marker_list; m; m = m->next) {
    if (m->marker != kMarkerApp1 && m->marker != kMarkerApp13) continue;
    markers.push_back({m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length)});
  }
  return markers;
}

std::vector<std::uint8_t> JpegImage::IccProfile() const {
  State& s = *state_;
  if (!s.headerRead) return {};
  JOCTET* data = nullptr;
  unsigned int length = 0;
  boolean found = FALSE;
  // Inconsistent chunks make libjpeg warn, not fail; the profile is then simply absent, and the
  // picture itself is not damaged, so the warning is not counted.
  const int warnings = s.errors.warningCount;
  const bool read = Guarded(s.errors, [&] { found = jpeg_read_icc_profile(&s.cinfo, &data, &length); });
  s.errors.warningCount = warnings;
  if (!read) return {};
  std::unique_ptr<JOCTET, decltype(&std::free)> owned(data, &std::free);
  if (!found || !data) return {};
  return std::vector<std::uint8_t>(data, data + length);
}

const FileTimes& JpegImage::Times() const { return state_->file.times; }

void JpegImage::StartDecode(DctScale scale) {
  State& s = *state_;
  if (!s.headerRead) {
    if (!s.ReadHeader()) s.Throw();
    s.headerRead = true;
    s.CheckSize();
  }
  jpeg_decompress_struct& cinfo = s.cinfo;
  const bool fourInks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (!cinfo.arith_code && BlockCount(cinfo) > static_cast<unsigned long long>(s.file.size) * 8)
    throw Error(kPictureTooLarge);

  cinfo.scale_num = 1;
  cinfo.scale_denom = 1u << std::clamp(scale, 0, 3);
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = TRUE;
  cinfo.do_fancy_upsampling = TRUE;
  s.gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  if (s.gray) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = kGrayLevels;
    cinfo.dither_mode = JDITHER_FS;
    cinfo.two_pass_quantize = FALSE;
  } else if (fourInks) {
    // libjpeg turns YCCK into CMYK; the inks become sRGB through the picture's profile, or the
    // formula for inks. A file with Adobe's marker stores its inks inverted, as Adobe's programs do.
    cinfo.out_color_space = JCS_CMYK;
    s.cmyk = CmykConverter::Make(IccProfile(), cinfo.saw_Adobe_marker);
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  if (!s.cmyk && s.WorthTwoThreads())
    s.twoThreads = TwoThreadDecode::Start({s.file.data.get(), s.file.size}, cinfo, s.memoryLimit);
  // Otherwise, and for a stream that two threads could not read cleanly (where this meets and
  // reports its damage), on this thread.
  if (!s.twoThreads && !Guarded(s.errors, [&cinfo] { jpeg_start_decompress(&cinfo); })) s.Throw();
}

int JpegImage::DecodedWidth() const { return static_cast<int>(state_->Output().output_width); }
int JpegImage::DecodedHeight() const { return static_cast<int>(state_->Output().output_height); }

int JpegImage::ReadRows(std::uint8_t* rows, int maxRows) {
  State& s = *state_;
  jpeg_decompress_struct& cinfo = s.Output();
  ErrorManager& errors = s.OutputErrors();
  const std::size_t width = cinfo.output_width;
  const std::size_t wanted = static_cast<std::size_t>(std::max(maxRows, 0));
  if (s.rowPointers.size() < wanted) s.rowPointers.resize(wanted);
  if (s.gray && s.grayRows.size() < wanted * width) s.grayRows.resize(wanted * width);
  if (s.cmyk && s.cmykRows.size() < wanted * width * 4) s.cmykRows.resize(wanted * width * 4);
  for (std::size_t i = 0; i < wanted; ++i)
    s.rowPointers[i] = s.gray ? s.grayRows.data() + i * width : s.cmyk ? s.cmykRows.data() + i * width * 4 : rows + i * width * 3;

  JDIMENSION done = 0;
  while (done < wanted && cinfo.output_scanline < cinfo.output_height) {
    JSAMPARRAY next = s.rowPointers.data() + done;
    JDIMENSION room = static_cast<JDIMENSION>(wanted - done);
    JDIMENSION got = 0;
    if (!Guarded(errors, [&] { got = jpeg_read_scanlines(&cinfo, next, room); })) s.ThrowOutputError();
    done += got;
  }
  if (s.gray) {
    const JSAMPLE* levels = cinfo.colormap[0];
    for (std::size_t i = 0; i < done * width; ++i) {
      const JSAMPLE level = levels[s.grayRows[i]];
      rows[3 * i] = rows[3 * i + 1] = rows[3 * i + 2] = level;
    }
  }
  if (s.cmyk) s.cmyk->Convert(s.cmykRows.data(), rows, done * width);
  return static_cast<int>(done);
}

void JpegImage::FinishDecode() {
  State& s = *state_;
  if (s.twoThreads) {
    if (!s.twoThreads->Finish()) s.ThrowOutputError();
    return;
  }
  if (!Guarded(s.errors, [&s] { jpeg_finish_decompress(&s.cinfo); })) s.Throw();
}

bool JpegImage::DecodedOnTwoThreads() const { return state_->twoThreads != nullptr; }

void JpegImage::SetTwoThreadPixels(long long pixels) { state_->twoThreadPixels = pixels; }

DecodeWarnings JpegImage::Warnings() const {
  const State& s = *state_;
  DecodeWarnings warnings{s.errors.warningCount, s.errors.warningCount ? std::string(s.errors.firstWarning) : std::string()};
  // Two threads are used only for a stream they read without a warning; its output pass may
  // still add some.
  if (s.twoThreads) {
    const ErrorManager& output = s.twoThreads->Errors();
    if (warnings.count == 0 && output.warningCount) warnings.first = output.firstWarning;
    warnings.count += output.warningCount;
  }
  return warnings;
}

}  // namespace quillmere
