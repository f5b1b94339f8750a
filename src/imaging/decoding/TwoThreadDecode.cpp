#include "imaging/decoding/TwoThreadDecode.h"

#include <cstring>
#include <system_error>
#include <utility>
// clang-format off
#include <jerror.h>
// clang-format on

namespace quillmere {
namespace {

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kProgressiveHuffmanFrame = 0xC2;

// Appends a run of bytes, joined to the last one when it follows on.
void Append(std::vector<StreamPiece>& pieces, std::size_t offset, std::size_t size) {
  if (size == 0) return;
  if (!pieces.empty() && pieces.back().offset + pieces.back().size == offset)
    pieces.back().size += size;
  else
    pieces.push_back({offset, size});
}

// SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC), which share their range.
bool IsFrameHeader(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, with no length: TEM, RSTn, SOI; and DNL, whose line count would
// change the frame's height after its first scan.
bool IsUnexpectedMarker(int marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= kStartOfImage) || marker == 0xDC;
}

JDIMENSION RoundUp(JDIMENSION value, int multiple) {
  const JDIMENSION m = static_cast<JDIMENSION>(multiple);
  return (value + m - 1) / m * m;
}

// The end of the entropy-coded data that starts at from: the offset of the next marker (0xFF not
// followed by a stuffed 0x00 or a restart marker), or the stream's size when there is none.
std::size_t EntropyDataEnd(std::span<const std::uint8_t> stream, std::size_t from) {
  const std::uint8_t* const bytes = stream.data();
  const std::size_t size = stream.size();
  std::size_t at = from;
  while (at < size) {
    const void* found = std::memchr(bytes + at, kMarkerStart, size - at);
    if (!found) return size;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    if (at + 1 >= size) return size;
    const std::uint8_t next = bytes[at + 1];
    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) return at;
    at += 2;
  }
  return size;
}

}  // namespace

std::optional<ScanSplit> SplitScans(std::span<const std::uint8_t> stream) {
  const std::uint8_t* const bytes = stream.data();
  const std::size_t size = stream.size();
  if (size < 4 || bytes[0] != kMarkerStart || bytes[1] != kStartOfImage) return std::nullopt;
  ScanSplit split;
  auto toBoth = [&split](std::size_t offset, std::size_t count) {
    Append(split.firstComponent, offset, count);
    Append(split.otherComponents, offset, count);
  };
  toBoth(0, 2);
  int firstComponentId = -1;
  bool firstHasAc = false, othersHaveAc = false;
  int scans = 0;
  std::size_t at = 2;
  for (;;) {
    if (at >= size || bytes[at] != kMarkerStart) return std::nullopt;
    const std::size_t start = at;
    while (at < size && bytes[at] == kMarkerStart) ++at;  // fill bytes
    if (at >= size) return std::nullopt;
    const int marker = bytes[at++];
    if (marker == kEndOfImage) {
      toBoth(start, at - start);
      break;
    }
    if (IsUnexpectedMarker(marker) || size - at < 2) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
    if (length < 2 || length > size - at) return std::nullopt;
    const std::uint8_t* const body = bytes + at + 2;
    const std::size_t bodySize = length - 2;
    const std::size_t end = at + length;

    if (IsFrameHeader(marker)) {
      // One progressive, Huffman-coded frame of two components or more.
      if (marker != kProgressiveHuffmanFrame || firstComponentId >= 0 || bodySize < 6) return std::nullopt;
      const std::size_t components = body[5];
      if (components < 2 || bodySize < 6 + 3 * components) return std::nullopt;
      firstComponentId = body[6];
    }
    if (marker != kStartOfScan) {
      // Headers and tables (DQT, DHT, DRI, APPn, COM): both streams keep every one, in place.
      toBoth(start, end - start);
      at = end;
      continue;
    }

    // A stream of more scans than libjpeg may read is refused on one thread.
    if (firstComponentId < 0 || bodySize < 1 || ++scans > kMaxScans) return std::nullopt;
    const std::size_t components = body[0];
    if (components < 1 || bodySize < 1 + 2 * components + 3) return std::nullopt;
    const int spectralStart = body[1 + 2 * components];
    const std::size_t data = EntropyDataEnd(stream, end);
    if (data >= size) return std::nullopt;
    if (spectralStart == 0) {
      toBoth(start, data - start);
    } else {
      // An AC scan holds exactly one component.
      if (components != 1) return std::nullopt;
      const bool first = body[1] == firstComponentId;
      Append(first ? split.firstComponent : split.otherComponents, start, data - start);
      (first ? firstHasAc : othersHaveAc) = true;
    }
    at = data;
  }
  if (!firstHasAc || !othersHaveAc) return std::nullopt;
  return split;
}

TwoThreadDecode::Half::Half() {
  InitErrorManager(errors);
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&source, 0, sizeof source);
  cinfo.err = &errors.pub;
}

TwoThreadDecode::Half::~Half() { jpeg_destroy_decompress(&cinfo); }

bool TwoThreadDecode::Half::Open(std::span<const std::uint8_t> stream, const std::vector<StreamPiece>& pieces,
                                 long memoryLimit) {
  if (!Guarded(errors, [this] { jpeg_create_decompress(&cinfo); })) return false;
  cinfo.mem->max_memory_to_use = memoryLimit;
  source.pub.init_source = InitSource;
  source.pub.fill_input_buffer = FillInput;
  source.pub.skip_input_data = SkipInput;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = TermSource;
  source.base = stream.data();
  source.pieces = &pieces;
  source.next = 0;
  cinfo.src = &source.pub;
  return true;
}

void TwoThreadDecode::InitSource(j_decompress_ptr) {}

boolean TwoThreadDecode::FillInput(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<PieceSource*>(cinfo->src);
  if (source->next < source->pieces->size()) {
    const StreamPiece& piece = (*source->pieces)[source->next++];
    source->pub.next_input_byte = source->base + piece.offset;
    source->pub.bytes_in_buffer = piece.size;
    return TRUE;
  }
  // Past the end marker every stream ends with: as libjpeg's own sources, an end marker more.
  static const JOCTET kEnd[2] = {kMarkerStart, kEndOfImage};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  source->pub.next_input_byte = kEnd;
  source->pub.bytes_in_buffer = sizeof kEnd;
  return TRUE;
}

void TwoThreadDecode::SkipInput(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& source = *cinfo->src;
  while (count > 0) {
    if (static_cast<unsigned long>(count) <= source.bytes_in_buffer) {
      source.next_input_byte += count;
      source.bytes_in_buffer -= static_cast<std::size_t>(count);
      return;
    }
    count -= static_cast<long>(source.bytes_in_buffer);
    FillInput(cinfo);
  }
}

void TwoThreadDecode::TermSource(j_decompress_ptr) {}

jvirt_barray_ptr TwoThreadDecode::RecordArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                              JDIMENSION rows, JDIMENSION maxAccess) {
  auto* self = static_cast<TwoThreadDecode*>(cinfo->client_data);
  jvirt_barray_ptr array = self->requestArray_(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
  if (self->arrayCount_ < MAX_COMPONENTS) self->arrays_[static_cast<std::size_t>(self->arrayCount_)] = {array, blocksPerRow, rows};
  ++self->arrayCount_;
  return array;
}

std::unique_ptr<TwoThreadDecode> TwoThreadDecode::Start(std::span<const std::uint8_t> stream,
                                                        const jpeg_decompress_struct& settings, long memoryLimit) {
  std::optional<ScanSplit> split = SplitScans(stream);
  if (!split || settings.quantize_colors) return nullptr;
  std::unique_ptr<TwoThreadDecode> decode(new TwoThreadDecode());
  TwoThreadDecode& d = *decode;
  d.split_ = std::move(*split);

  // The first component's half on this thread, in buffered-image mode: its input is read to the
  // end before the output pass starts, which leaves room to join the other half's coefficients.
  // Its coefficient arrays are recorded as libjpeg asks for them.
  if (!d.first_.Open(stream, d.split_.firstComponent, memoryLimit)) return nullptr;
  jpeg_decompress_struct& first = d.first_.cinfo;
  d.requestArray_ = first.mem->request_virt_barray;
  first.mem->request_virt_barray = RecordArray;
  first.client_data = &d;
  if (!Guarded(d.first_.errors, [&] {
        jpeg_read_header(&first, TRUE);
        first.scale_num = settings.scale_num;
        first.scale_denom = settings.scale_denom;
        first.dct_method = settings.dct_method;
        first.do_block_smoothing = settings.do_block_smoothing;
        first.do_fancy_upsampling = settings.do_fancy_upsampling;
        first.out_color_space = settings.out_color_space;
        first.buffered_image = TRUE;
        jpeg_start_decompress(&first);
      }))
    return nullptr;

  try {
    d.helper_ = std::jthread([&d, stream, memoryLimit] { d.othersRead_ = d.ReadOthersCoefficients(stream, memoryLimit); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: one thread reads it all
  }
  int status = JPEG_SUSPENDED;
  const bool firstRead = Guarded(d.first_.errors, [&] {
    do status = jpeg_consume_input(&first);
    while (status != JPEG_REACHED_EOI && status != JPEG_SUSPENDED);
  });
  d.helper_.join();
  if (!firstRead || status != JPEG_REACHED_EOI || !d.othersRead_ || d.first_.errors.warningCount != 0 ||
      d.others_.errors.warningCount != 0 || !d.JoinCoefficients())
    return nullptr;
  // Its memory back before the output pass.
  jpeg_destroy_decompress(&d.others_.cinfo);
  if (!Guarded(d.first_.errors, [&] { jpeg_start_output(&first, first.input_scan_number); })) return nullptr;
  return decode;
}

TwoThreadDecode::~TwoThreadDecode() = default;

bool TwoThreadDecode::ReadOthersCoefficients(std::span<const std::uint8_t> stream, long memoryLimit) {
  if (!others_.Open(stream, split_.otherComponents, memoryLimit)) return false;
  return Guarded(others_.errors, [this] {
           jpeg_read_header(&others_.cinfo, TRUE);
           othersArrays_ = jpeg_read_coefficients(&others_.cinfo);
         }) &&
         othersArrays_ != nullptr;
}

// Copies the other components' coefficients, and how far each is known, into the first half's
// decompressor. False when the two disagree on the arrays' sizes, or when a coefficient is not
// complete.
bool TwoThreadDecode::JoinCoefficients() {
  jpeg_decompress_struct& first = first_.cinfo;
  jpeg_decompress_struct& others = others_.cinfo;
  const int components = first.num_components;
  if (!first.progressive_mode || !first.coef_bits || !others.coef_bits || others.num_components != components ||
      arrayCount_ != components)
    return false;
  for (int c = 1; c < components; ++c) {
    // The size libjpeg gives every component's array, in whichever decompressor.
    const jpeg_component_info& component = others.comp_info[c];
    const JDIMENSION blocksPerRow = RoundUp(component.width_in_blocks, component.h_samp_factor);
    const JDIMENSION rows = RoundUp(component.height_in_blocks, component.v_samp_factor);
    const RecordedArray& target = arrays_[static_cast<std::size_t>(c)];
    if (target.blocksPerRow != blocksPerRow || target.rows != rows) return false;
    for (JDIMENSION row = 0; row < rows; ++row) {
      JBLOCKARRAY from = nullptr, to = nullptr;
      if (!Guarded(others_.errors, [&] {
            from = others.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&others), othersArrays_[c], row, 1, FALSE);
          }) ||
          !Guarded(first_.errors, [&] {
            to = first.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&first), target.array, row, 1, TRUE);
          }))
        return false;
      std::memcpy(to[0], from[0], blocksPerRow * sizeof(JBLOCK));
    }
    std::memcpy(first.coef_bits[c], others.coef_bits[c], sizeof first.coef_bits[c]);
  }
  // With every coefficient complete, neither decode smooths blocks; with some not, whether and
  // how the output pass smooths depends on the number of scans read, which differs here.
  for (int c = 0; c < components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (first.coef_bits[c][k] != 0) return false;
  return true;
}

bool TwoThreadDecode::Finish() {
  return Guarded(first_.errors, [this] {
    // Buffered-image mode does not count the rows read: finishing before the last is the error it
    // is on one thread.
    if (first_.cinfo.output_scanline < first_.cinfo.output_height) ERREXIT(&first_.cinfo, JERR_TOO_LITTLE_DATA);
    jpeg_finish_output(&first_.cinfo);
    jpeg_finish_decompress(&first_.cinfo);
  });
}

}  // namespace quillmere
