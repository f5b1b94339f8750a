#include "imaging/metadata/Metadata.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include "imaging/metadata/ExifHandles.h"

namespace quillmere {

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIptcHeader{"Photoshop 3.0\0", 14};

bool StartsWith(std::span<const std::uint8_t> payload, std::string_view header) {
  return payload.size() >= header.size() && std::memcmp(payload.data(), header.data(), header.size()) == 0;
}


// One parsed EXIF payload. Each call makes its own allocator and data, so that photos handled on
// several threads share nothing mutable; the allocator is ours so that buffers libexif hands out
// (the thumbnail, a saved payload) can be given back to it.
class ParsedExif {
 public:
  // Parses payload as it is: libexif's defaults would drop tags it does not know and "fix" the
  // rest to its reading of the standard on load, and would rewrite maker notes it recognises.
  explicit ParsedExif(std::span<const std::uint8_t> payload) {
    // A segment cannot hold more; anything larger did not come from a JPEG and is not trusted.
    if (!IsExifPayload(payload) || payload.size() > kMaxSegmentPayload) return;
    mem_.reset(exif_mem_new_default());
    if (!mem_) return;
    data_.reset(exif_data_new_mem(mem_.get()));
    if (!data_) return;
    exif_data_unset_option(data_.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data_.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data_.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(data_.get(), payload.data(), static_cast<unsigned int>(payload.size()));
  }

  // libexif reports no failure; a payload it could not read leaves every IFD empty.
  bool Parsed() const {
    if (!data_) return false;
    for (ExifContent* content : data_->ifd) {
      if (content && content->count > 0) return true;
    }
    return data_->data != nullptr;
  }

  ExifData* Data() const { return data_.get(); }
  ExifMem* Mem() const { return mem_.get(); }
  ExifByteOrder Order() const { return exif_data_get_byte_order(data_.get()); }
  ExifContent* Ifd(ExifIfd ifd) const { return data_->ifd[ifd]; }

 private:
  // Declared first so that it outlives the data allocated from it.
  std::unique_ptr<ExifMem, ExifMemUnref> mem_;
  std::unique_ptr<ExifData, ExifDataUnref> data_;
};

// The value of a one-number SHORT or LONG entry; -1 for anything else.
long NumberOf(const ExifEntry* entry, ExifByteOrder order) {
  if (!entry || !entry->data || entry->components < 1) return -1;
  if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2) return exif_get_short(entry->data, order);
  if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4) return static_cast<long>(exif_get_long(entry->data, order));
  return -1;
}

// Writes value into tag of content as one number: in place when the entry already is one number of
// that format, otherwise (another format, an array, a damaged entry, none) as a fresh entry.
// libexif sorts each IFD by tag when it saves, so a replaced entry lands where it belongs.
void SetNumber(const ParsedExif& exif, ExifContent* content, ExifTag tag, ExifFormat format, std::uint32_t value) {
  const ExifByteOrder order = exif.Order();
  const unsigned int size = format == EXIF_FORMAT_SHORT ? 2 : 4;
  ExifEntry* old = exif_content_get_entry(content, tag);
  if (old && old->format == format && old->components == 1 && old->data && old->size == size) {
    if (format == EXIF_FORMAT_SHORT) {
      exif_set_short(old->data, order, static_cast<ExifShort>(value));
    } else {
      exif_set_long(old->data, order, value);
    }
    return;
  }
  std::unique_ptr<ExifEntry, ExifEntryUnref> entry(exif_entry_new_mem(exif.Mem()));
  if (!entry) return;
  auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(exif.Mem(), size));
  if (!bytes) return;
  entry->tag = tag;
  entry->format = format;
  entry->components = 1;
  entry->data = bytes;
  entry->size = size;
  if (format == EXIF_FORMAT_SHORT) {
    exif_set_short(bytes, order, static_cast<ExifShort>(value));
  } else {
    exif_set_long(bytes, order, value);
  }
  if (old) exif_content_remove_entry(content, old);
  exif_content_add_entry(content, entry.get());
}

// A pixel count. Both SHORT and LONG are allowed: SHORT when the value fits one and the source did
// not already use LONG, else LONG.
void SetDimension(const ParsedExif& exif, ExifContent* content, ExifTag tag, int value, bool onlyWherePresent) {
  const ExifEntry* old = exif_content_get_entry(content, tag);
  if (!old && onlyWherePresent) return;
  const auto number = static_cast<std::uint32_t>(std::max(value, 0));
  const bool fitsShort = number <= 0xFFFF;
  const bool wasLong = old && old->format == EXIF_FORMAT_LONG;
  SetNumber(exif, content, tag, fitsShort && !wasLong ? EXIF_FORMAT_SHORT : EXIF_FORMAT_LONG, number);
}

void DropThumbnail(const ParsedExif& exif) {
  ExifData* data = exif.Data();
  if (data->data) exif_mem_free(exif.Mem(), data->data);
  data->data = nullptr;
  data->size = 0;
  // Whatever else the second IFD says describes the thumbnail.
  ExifContent* ifd1 = exif.Ifd(EXIF_IFD_1);
  while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[ifd1->count - 1]);
}

// A buffer libexif allocated from a ParsedExif's allocator.
class ExifBuffer {
 public:
  explicit ExifBuffer(ExifMem* mem) : mem_(mem) {}
  ExifBuffer(const ExifBuffer&) = delete;
  ExifBuffer& operator=(const ExifBuffer&) = delete;
  ~ExifBuffer() {
    if (bytes_) exif_mem_free(mem_, bytes_);
  }
  unsigned char** Bytes() { return &bytes_; }
  unsigned int* Size() { return &size_; }
  std::span<const std::uint8_t> View() const {
    return bytes_ ? std::span<const std::uint8_t>(bytes_, size_) : std::span<const std::uint8_t>();
  }

 private:
  ExifMem* mem_;
  unsigned char* bytes_ = nullptr;
  unsigned int size_ = 0;
};

std::vector<std::uint8_t> Save(const ParsedExif& exif) {
  ExifBuffer saved(exif.Mem());
  exif_data_save_data(exif.Data(), saved.Bytes(), saved.Size());
  if (saved.View().empty()) return {};
  // libexif writes the "Exif\0\0" header itself; a build that did not would need it added.
  std::vector<std::uint8_t> payload;
  if (!StartsWith(saved.View(), kExifHeader)) payload.assign(kExifHeader.begin(), kExifHeader.end());
  payload.insert(payload.end(), saved.View().begin(), saved.View().end());
  if (payload.size() > kMaxSegmentPayload) payload.clear();
  return payload;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value between begin and end with the white space around it removed; empty when none.
std::pair<std::size_t, std::size_t> Trimmed(std::string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return {begin, end};
}

// Where the value of the tiff:Orientation property named at position `at` lies, or {0, 0} when
// that occurrence is not one (a closing tag, a longer name, an empty value, a malformed form).
std::pair<std::size_t, std::size_t> OrientationValueAt(std::string_view text, std::size_t at, std::size_t nameSize) {
  const std::size_t afterName = at + nameSize;
  if (at == 0 || afterName >= text.size()) return {0, 0};
  const char before = text[at - 1];
  const char after = text[afterName];
  if (before == '<') {
    // <tiff:Orientation>6</tiff:Orientation>, possibly with attributes (rdf:datatype) on the tag.
    if (after != '>' && !IsSpace(after)) return {0, 0};
    const std::size_t close = text.find('>', afterName);
    if (close == std::string_view::npos || text[close - 1] == '/') return {0, 0};
    const std::size_t end = text.find('<', close + 1);
    if (end == std::string_view::npos) return {0, 0};
    return Trimmed(text, close + 1, end);
  }
  if (IsSpace(before)) {
    // tiff:Orientation="6" or tiff:Orientation = '6'.
    std::size_t i = afterName;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return {0, 0};
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return {0, 0};
    const std::size_t end = text.find(text[i], i + 1);
    if (end == std::string_view::npos) return {0, 0};
    return Trimmed(text, i + 1, end);
  }
  return {0, 0};
}

}  // namespace

bool IsExifPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kExifHeader); }
bool IsXmpPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kXmpHeader); }
bool IsIptcPayload(std::span<const std::uint8_t> payload) { return StartsWith(payload, kIptcHeader); }

Orientation ReadExifOrientation(std::span<const std::uint8_t> exifPayload) {
  const ParsedExif exif(exifPayload);
  if (!exif.Parsed()) return Orientation::kNormal;
  const long value = NumberOf(exif_content_get_entry(exif.Ifd(EXIF_IFD_0), EXIF_TAG_ORIENTATION), exif.Order());
  return OrientationFromTag(static_cast<int>(std::clamp(value, -1L, 9L)));
}

Orientation OrientationOf(const std::vector<MarkerSegment>& markers) {
  for (const MarkerSegment& segment : markers) {
    if (segment.marker == kMarkerApp1 && IsExifPayload(segment.payload)) return ReadExifOrientation(segment.payload);
  }
  return Orientation::kNormal;
}

std::vector<std::uint8_t> ExifForCopy(std::span<const std::uint8_t> exifPayload, int width, int height,
                                      bool convertedToSrgb) {
  const ParsedExif exif(exifPayload);
  if (!exif.Parsed()) return {};
  DropThumbnail(exif);
  ExifContent* ifd0 = exif.Ifd(EXIF_IFD_0);
  ExifContent* exifIfd = exif.Ifd(EXIF_IFD_EXIF);
  SetNumber(exif, ifd0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1);
  SetDimension(exif, ifd0, EXIF_TAG_IMAGE_WIDTH, width, true);
  SetDimension(exif, ifd0, EXIF_TAG_IMAGE_LENGTH, height, true);
  SetDimension(exif, exifIfd, EXIF_TAG_PIXEL_X_DIMENSION, width, false);
  SetDimension(exif, exifIfd, EXIF_TAG_PIXEL_Y_DIMENSION, height, false);
  if (convertedToSrgb && exif_content_get_entry(exifIfd, EXIF_TAG_COLOR_SPACE)) {
    SetNumber(exif, exifIfd, EXIF_TAG_COLOR_SPACE, EXIF_FORMAT_SHORT, 1);
  }
  return Save(exif);
}

std::vector<std::uint8_t> XmpForCopy(std::span<const std::uint8_t> xmpPayload) {
  if (!IsXmpPayload(xmpPayload) || xmpPayload.size() > kMaxSegmentPayload) return {};
  const std::string_view text(reinterpret_cast<const char*>(xmpPayload.data()), xmpPayload.size());
  constexpr std::string_view kName = "tiff:Orientation";
  std::vector<std::uint8_t> result;
  result.reserve(xmpPayload.size());
  std::size_t copied = 0;
  std::size_t at = text.find(kName, kXmpHeader.size());
  while (at != std::string_view::npos) {
    const auto [begin, end] = OrientationValueAt(text, at, kName.size());
    if (begin < end) {
      result.insert(result.end(), xmpPayload.begin() + copied, xmpPayload.begin() + begin);
      result.push_back('1');
      copied = end;
    }
    at = text.find(kName, std::max(at + kName.size(), end));
  }
  result.insert(result.end(), xmpPayload.begin() + copied, xmpPayload.end());
  if (result.size() > kMaxSegmentPayload) result.clear();
  return result;
}

std::vector<MarkerSegment> MetadataForCopy(const std::vector<MarkerSegment>& sourceMarkers, int width, int height,
                                           bool convertedToSrgb) {
  std::vector<MarkerSegment> kept;
  bool exifSeen = false;
  for (const MarkerSegment& segment : sourceMarkers) {
    std::vector<std::uint8_t> payload;
    if (segment.marker == kMarkerApp1 && IsExifPayload(segment.payload)) {
      // Readers take the first EXIF segment; a second one would contradict the rewritten first.
      if (exifSeen) continue;
      exifSeen = true;
      payload = ExifForCopy(segment.payload, width, height, convertedToSrgb);
    } else if (segment.marker == kMarkerApp1 && IsXmpPayload(segment.payload)) {
      payload = XmpForCopy(segment.payload);
    } else if (segment.marker == kMarkerApp13 && IsIptcPayload(segment.payload) &&
               segment.payload.size() <= kMaxSegmentPayload) {
      payload = segment.payload;
    }
    if (!payload.empty()) kept.push_back({segment.marker, std::move(payload)});
  }
  return kept;
}

namespace {

std::vector<std::uint8_t> Joined(std::string_view header, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> joined(header.begin(), header.end());
  joined.insert(joined.end(), body.begin(), body.end());
  return joined;
}

std::vector<std::uint8_t> After(std::span<const std::uint8_t> payload, std::size_t header) {
  return payload.size() > header ? std::vector<std::uint8_t>(payload.begin() + header, payload.end())
                                 : std::vector<std::uint8_t>();
}

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
  return value;
}

// Appends the data of each IPTC resource (0x0404) among Photoshop image resources to iptc.
void AddIptcResources(std::span<const std::uint8_t> resources, std::vector<std::uint8_t>& iptc) {
  std::size_t at = 0;
  while (at + 12 <= resources.size() && std::memcmp(resources.data() + at, "8BIM", 4) == 0) {
    const std::uint32_t id = BigEndian(resources, at + 4, 2);
    // The name: a length byte and that many bytes, padded to an even count.
    std::size_t name = 1 + resources[at + 6];
    name += name % 2;
    const std::size_t sizeAt = at + 6 + name;
    if (sizeAt + 4 > resources.size()) return;
    const std::uint32_t size = BigEndian(resources, sizeAt, 4);
    const std::size_t data = sizeAt + 4;
    if (size > resources.size() - data) return;
    if (id == 0x0404) iptc.insert(iptc.end(), resources.begin() + data, resources.begin() + data + size);
    at = data + size + size % 2;
  }
}

}  // namespace

MetadataBlobs BlobsOfSegments(const std::vector<MarkerSegment>& markers) {
  MetadataBlobs blobs;
  for (const MarkerSegment& segment : markers) {
    if (segment.marker == kMarkerApp1 && IsExifPayload(segment.payload)) {
      if (blobs.exif.empty()) blobs.exif = After(segment.payload, kExifHeader.size());
    } else if (segment.marker == kMarkerApp1 && IsXmpPayload(segment.payload)) {
      if (blobs.xmp.empty()) blobs.xmp = After(segment.payload, kXmpHeader.size());
    } else if (segment.marker == kMarkerApp13 && IsIptcPayload(segment.payload)) {
      AddIptcResources(std::span(segment.payload).subspan(kIptcHeader.size()), blobs.iptc);
    }
  }
  return blobs;
}

Orientation OrientationOf(const MetadataBlobs& metadata) {
  if (metadata.exif.empty()) return Orientation::kNormal;
  return ReadExifOrientation(Joined(kExifHeader, metadata.exif));
}

MetadataBlobs MetadataForCopy(const MetadataBlobs& source, int width, int height, bool convertedToSrgb) {
  MetadataBlobs kept;
  if (!source.exif.empty())
    kept.exif = After(ExifForCopy(Joined(kExifHeader, source.exif), width, height, convertedToSrgb), kExifHeader.size());
  if (!source.xmp.empty()) kept.xmp = After(XmpForCopy(Joined(kXmpHeader, source.xmp)), kXmpHeader.size());
  kept.iptc = source.iptc;
  return kept;
}

}  // namespace quillmere
