#include "support/ExifFixtures.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "imaging/metadata/Exiv2Setup.h"
#include "support/TestSupport.h"

namespace quillmere::test {

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};

void AddBytes(Exiv2::ExifData& exif, const char* key, std::span<const std::uint8_t> bytes) {
  Exiv2::DataValue value(Exiv2::undefined);
  value.read(bytes.data(), static_cast<long>(bytes.size()));
  exif.add(Exiv2::ExifKey(key), &value);
}

void AddRationals(Exiv2::ExifData& exif, const char* key, const std::uint32_t (&numerators)[3]) {
  constexpr std::uint32_t kDenominators[3] = {1, 1, 100};
  Exiv2::URationalValue value;
  for (int i = 0; i < 3; ++i) value.value_.push_back({numerators[i], kDenominators[i]});
  exif.add(Exiv2::ExifKey(key), &value);
}

void AddText(Exiv2::ExifData& exif, const char* key, const std::string& text) {
  if (!text.empty()) exif[key] = text;
}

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

int TiffType(Exiv2::TypeId type) { return type == Exiv2::tiffIfd ? 13 : static_cast<int>(type); }

}  // namespace

std::vector<std::uint8_t> MakeExif(const ExifFields& fields) {
  const auto exiv2 = LockExiv2();
  Exiv2::ExifData exif;
  if (fields.imageWidth) exif["Exif.Image.ImageWidth"] = static_cast<std::uint16_t>(fields.imageWidth);
  if (fields.imageHeight) exif["Exif.Image.ImageLength"] = static_cast<std::uint16_t>(fields.imageHeight);
  AddText(exif, "Exif.Image.ImageDescription", fields.description);
  AddText(exif, "Exif.Image.Make", fields.make);
  AddText(exif, "Exif.Image.Model", fields.model);
  if (fields.orientation) exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(fields.orientation);
  AddText(exif, "Exif.Image.Artist", fields.artist);
  AddText(exif, "Exif.Image.Copyright", fields.copyright);
  if (fields.privateTag) {
    constexpr std::uint8_t kPrivate[5] = {'q', 'u', 'i', 'l', 'l'};
    AddBytes(exif, "Exif.Image.0xc0de", kPrivate);
  }
  AddText(exif, "Exif.Photo.DateTimeOriginal", fields.dateTimeOriginal);
  AddText(exif, "Exif.Photo.OffsetTimeOriginal", fields.offsetTimeOriginal);
  AddText(exif, "Exif.Photo.SubSecTimeOriginal", fields.subSecTimeOriginal);
  if (!fields.makerNote.empty()) AddBytes(exif, "Exif.Photo.MakerNote", fields.makerNote);
  if (fields.canonMakerNote) {
    exif["Exif.Canon.OwnerName"] = std::string(kCanonOwner);
    exif["Exif.Canon.SerialNumber"] = kCanonSerial;
    exif["Exif.Canon.FirmwareVersion"] = std::string(kCanonFirmware);
  }
  if (fields.colorSpace) exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(fields.colorSpace);
  const auto addDimension = [&](const char* key, int value) {
    if (value == 0) return;
    if (fields.longPixelDimensions || value > 0xFFFF) {
      exif[key] = static_cast<std::uint32_t>(value);
    } else {
      exif[key] = static_cast<std::uint16_t>(value);
    }
  };
  addDimension("Exif.Photo.PixelXDimension", fields.pixelWidth);
  addDimension("Exif.Photo.PixelYDimension", fields.pixelHeight);
  AddText(exif, "Exif.Photo.CameraOwnerName", fields.ownerName);
  AddText(exif, "Exif.Photo.BodySerialNumber", fields.bodySerial);
  AddText(exif, "Exif.Photo.LensModel", fields.lensModel);
  AddText(exif, "Exif.Photo.LensSerialNumber", fields.lensSerial);
  if (fields.gps) {
    constexpr std::uint8_t kVersion[4] = {2, 3, 0, 0};
    Exiv2::DataValue version(Exiv2::unsignedByte);
    version.read(kVersion, 4);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID"), &version);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
    AddRationals(exif, "Exif.GPSInfo.GPSLatitude", kGpsLatitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
    AddRationals(exif, "Exif.GPSInfo.GPSLongitude", kGpsLongitude);
  }
  if (fields.thumbnailBytes > 0) {
    const std::vector<std::uint8_t> thumbnail = Thumbnail(fields.thumbnailBytes);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
  }
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, fields.bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian, exif);
  std::vector<std::uint8_t> payload(kExifHeader.begin(), kExifHeader.end());
  payload.insert(payload.end(), blob.begin(), blob.end());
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

const ExifEntryDump* ExifDump::Find(std::string_view key) const {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const ExifEntryDump& e) { return e.key == key; });
  return found == entries.end() ? nullptr : &*found;
}

long ExifDump::Number(std::string_view key) const {
  const ExifEntryDump* entry = Find(key);
  if (!entry || entry->count != 1 || (entry->type != 3 && entry->type != 4)) return -1;
  return std::stol(entry->value);
}

std::string ExifDump::Text(std::string_view key) const {
  const ExifEntryDump* entry = Find(key);
  return entry ? entry->value : std::string();
}

std::size_t ExifDump::CountIn(std::string_view group) const {
  const std::string prefix = "Exif." + std::string(group) + ".";
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const ExifEntryDump& e) { return e.key.starts_with(prefix); }));
}

ExifDump ReadExif(std::span<const std::uint8_t> payload) {
  const auto exiv2 = LockExiv2();
  if (payload.size() >= kExifHeader.size() && std::memcmp(payload.data(), kExifHeader.data(), kExifHeader.size()) == 0)
    payload = payload.subspan(kExifHeader.size());
  ExifDump dump;
  Exiv2::ExifData exif;
  try {
    dump.bigEndian = Exiv2::ExifParser::decode(exif, payload.data(), static_cast<std::uint32_t>(payload.size())) ==
                     Exiv2::bigEndian;
  } catch (const Exiv2::AnyError&) {
    return dump;
  }
  for (const Exiv2::Exifdatum& datum : exif)
    dump.entries.push_back({datum.key(), TiffType(datum.typeId()), datum.count(), datum.toString()});
  dump.thumbnailBytes = Exiv2::ExifThumbC(exif).copy().size_;
  dump.parsed = !dump.entries.empty();
  return dump;
}

}  // namespace quillmere::test
