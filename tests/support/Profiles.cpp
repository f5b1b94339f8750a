#include "support/Profiles.h"

namespace quillmere::test {

// Placeholder until the Little CMS fixtures land.
std::vector<std::uint8_t> AdobeRgbProfile() { return {}; }
std::vector<std::uint8_t> SrgbProfile() { return {}; }

}  // namespace quillmere::test
