#include "support/ExifFixtures.h"

namespace quillmere::test {

// Placeholder until the libexif fixtures land.
std::vector<std::uint8_t> MakeExif(const ExifFields&) { return {}; }
std::vector<std::uint8_t> MakeXmp(int, const std::string&) { return {}; }

}  // namespace quillmere::test
