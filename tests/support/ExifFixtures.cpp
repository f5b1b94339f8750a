#include "support/ExifFixtures.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "support/TestSupport.h"
#include "imaging/metadata/ExifHandles.h"

namespace quillmere::test {

namespace {

using quillmere::ExifDataUnref;
using quillmere::ExifEntryUnref;
using quillmere::ExifMemUnref;

// An ExifData that keeps exactly the entries put in or loaded: libexif's default options would add
// the tags it deems mandatory and drop those it does not know.
struct Exif {
  std::unique_ptr<ExifMem, ExifMemUnref> mem{exif_mem_new_default()};
  std::unique_ptr<ExifData, ExifDataUnref> data{exif_data_new_mem(mem.get())};

  Exif() {
    if (!data) throw std::runtime_error("libexif: out of memory");
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  }
  ExifByteOrder Order() const { return exif_data_get_byte_order(data.get()); }

  void Add(ExifIfd ifd, int tag, ExifFormat format, unsigned long components, std::span<const std::uint8_t> bytes) {
    std::unique_ptr<ExifEntry, ExifEntryUnref> entry(exif_entry_new_mem(mem.get()));
    entry->tag = static_cast<ExifTag>(tag);
    entry->format = format;
    entry->components = components;
    entry->size = static_cast<unsigned int>(bytes.size());
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem.get(), entry->size));
    std::copy(bytes.begin(), bytes.end(), entry->data);
    exif_content_add_entry(data->ifd[ifd], entry.get());
  }
  void AddShort(ExifIfd ifd, int tag, int value) {
    std::uint8_t bytes[2];
    exif_set_short(bytes, Order(), static_cast<ExifShort>(value));
    Add(ifd, tag, EXIF_FORMAT_SHORT, 1, bytes);
  }
  void AddLong(ExifIfd ifd, int tag, int value) {
    std::uint8_t bytes[4];
    exif_set_long(bytes, Order(), static_cast<ExifLong>(value));
    Add(ifd, tag, EXIF_FORMAT_LONG, 1, bytes);
  }
  void AddText(ExifIfd ifd, int tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Add(ifd, tag, EXIF_FORMAT_ASCII, bytes.size(), bytes);
  }
  void AddRationals(ExifIfd ifd, int tag, const std::uint32_t (&numerators)[3]) {
    constexpr std::uint32_t kDenominators[3] = {1, 1, 100};
    std::uint8_t bytes[24];
    for (int i = 0; i < 3; ++i) exif_set_rational(bytes + 8 * i, Order(), {numerators[i], kDenominators[i]});
    Add(ifd, tag, EXIF_FORMAT_RATIONAL, 3, bytes);
  }
};

// A small real JPEG, padded with comment segments to about `bytes`.
std::vector<std::uint8_t> Thumbnail(int bytes) {
  std::vector<std::uint8_t> jpeg = EncodeFixture(FlatPicture(16, 12, 200, 120, 40), {});
  std::vector<std::uint8_t> padding;
  std::size_t missing = bytes > static_cast<int>(jpeg.size()) ? bytes - jpeg.size() : 0;
  while (missing >= 4) {
    const std::size_t length = std::min<std::size_t>(missing - 2, 0xFFFF);
    padding.insert(padding.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    padding.insert(padding.end(), length - 2, 'x');
    missing -= length + 2;
  }
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
  return jpeg;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> MakeExif(const ExifFields& fields) {
  Exif exif;
  exif_data_set_byte_order(exif.data.get(), fields.bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL);
  if (fields.imageWidth) exif.AddShort(EXIF_IFD_0, 0x0100, fields.imageWidth);
  if (fields.imageHeight) exif.AddShort(EXIF_IFD_0, 0x0101, fields.imageHeight);
  if (!fields.make.empty()) exif.AddText(EXIF_IFD_0, 0x010F, fields.make);
  if (!fields.model.empty()) exif.AddText(EXIF_IFD_0, 0x0110, fields.model);
  if (fields.orientation) exif.AddShort(EXIF_IFD_0, 0x0112, fields.orientation);
  if (fields.privateTag) {
    constexpr std::uint8_t kPrivate[5] = {'q', 'u', 'i', 'l', 'l'};
    exif.Add(EXIF_IFD_0, kPrivateTag, EXIF_FORMAT_UNDEFINED, 5, kPrivate);
  }
  if (!fields.dateTimeOriginal.empty()) exif.AddText(EXIF_IFD_EXIF, 0x9003, fields.dateTimeOriginal);
  if (!fields.makerNote.empty()) {
    exif.Add(EXIF_IFD_EXIF, 0x927C, EXIF_FORMAT_UNDEFINED, fields.makerNote.size(), fields.makerNote);
  }
  if (fields.colorSpace) exif.AddShort(EXIF_IFD_EXIF, 0xA001, fields.colorSpace);
  const auto addDimension = [&](int tag, int value) {
    if (value == 0) return;
    if (fields.longPixelDimensions || value > 0xFFFF) {
      exif.AddLong(EXIF_IFD_EXIF, tag, value);
    } else {
      exif.AddShort(EXIF_IFD_EXIF, tag, value);
    }
  };
  addDimension(0xA002, fields.pixelWidth);
  addDimension(0xA003, fields.pixelHeight);
  if (fields.gps) {
    constexpr std::uint8_t kVersion[4] = {2, 3, 0, 0};
    exif.Add(EXIF_IFD_GPS, 0x0000, EXIF_FORMAT_BYTE, 4, kVersion);
    exif.AddText(EXIF_IFD_GPS, 0x0001, "N");
    exif.AddRationals(EXIF_IFD_GPS, 0x0002, kGpsLatitude);
    exif.AddText(EXIF_IFD_GPS, 0x0003, "E");
    exif.AddRationals(EXIF_IFD_GPS, 0x0004, kGpsLongitude);
  }
  if (fields.thumbnailBytes > 0) {
    // libexif writes JPEGInterchangeFormat and its length itself when it saves the thumbnail.
    exif.AddShort(EXIF_IFD_1, 0x0103, 6);
    const std::vector<std::uint8_t> thumbnail = Thumbnail(fields.thumbnailBytes);
    exif.data->size = static_cast<unsigned int>(thumbnail.size());
    exif.data->data = static_cast<unsigned char*>(exif_mem_alloc(exif.mem.get(), exif.data->size));
    std::copy(thumbnail.begin(), thumbnail.end(), exif.data->data);
  }
  unsigned char* bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif.data.get(), &bytes, &size);
  std::vector<std::uint8_t> payload(bytes, bytes + size);
  exif_mem_free(exif.mem.get(), bytes);
  return payload;
}

std::vector<std::uint8_t> MakeXmp(int orientation, const std::string& keyword) {
  std::string packet = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                       "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                       "  <rdf:Description rdf:about=\"\"\n"
                       "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                       "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  if (orientation) packet += "\n    tiff:Orientation=\"" + std::to_string(orientation) + "\"";
  packet += ">\n";
  if (!keyword.empty()) {
    packet += "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>" + Escaped(keyword) +
              "</rdf:li>\n    </rdf:Bag>\n   </dc:subject>\n";
  }
  packet += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  // Editors leave room to grow the packet in place.
  packet += std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
  return {packet.begin(), packet.end()};
}

const ExifEntryDump* ExifDump::Find(int ifd, int tag) const {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const ExifEntryDump& e) { return e.ifd == ifd && e.tag == tag; });
  return found == entries.end() ? nullptr : &*found;
}

long ExifDump::Number(int ifd, int tag) const {
  const ExifEntryDump* entry = Find(ifd, tag);
  if (!entry || entry->components != 1) return -1;
  const ExifByteOrder order = bigEndian ? EXIF_BYTE_ORDER_MOTOROLA : EXIF_BYTE_ORDER_INTEL;
  if (entry->format == EXIF_FORMAT_SHORT && entry->bytes.size() >= 2) return exif_get_short(entry->bytes.data(), order);
  if (entry->format == EXIF_FORMAT_LONG && entry->bytes.size() >= 4) return exif_get_long(entry->bytes.data(), order);
  return -1;
}

std::string ExifDump::Text(int ifd, int tag) const {
  const ExifEntryDump* entry = Find(ifd, tag);
  if (!entry || entry->format != EXIF_FORMAT_ASCII) return {};
  const std::string text(entry->bytes.begin(), entry->bytes.end());
  return text.substr(0, text.find('\0'));
}

std::size_t ExifDump::CountIn(int ifd) const {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const ExifEntryDump& e) { return e.ifd == ifd; }));
}

ExifDump ReadExif(std::span<const std::uint8_t> payload) {
  Exif exif;
  exif_data_load_data(exif.data.get(), payload.data(), static_cast<unsigned int>(payload.size()));
  ExifDump dump;
  dump.bigEndian = exif.Order() == EXIF_BYTE_ORDER_MOTOROLA;
  for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
    const ExifContent* content = exif.data->ifd[ifd];
    for (unsigned int i = 0; i < content->count; ++i) {
      const ExifEntry* e = content->entries[i];
      dump.entries.push_back({ifd, e->tag, e->format, e->components,
                              e->data ? std::vector<std::uint8_t>(e->data, e->data + e->size) : std::vector<std::uint8_t>()});
    }
  }
  dump.thumbnailBytes = exif.data->data ? exif.data->size : 0;
  dump.parsed = !dump.entries.empty() || dump.thumbnailBytes > 0;
  return dump;
}

}  // namespace quillmere::test
