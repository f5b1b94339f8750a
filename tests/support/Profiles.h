#pragma once

#include <cstdint>
#include <vector>

namespace quillmere::test {

// ICC profiles built with Little CMS for fixtures.

// Adobe RGB (1998)-like: its primaries, D65 white, gamma 563/256.
std::vector<std::uint8_t> AdobeRgbProfile();
// Little CMS's built-in sRGB.
std::vector<std::uint8_t> SrgbProfile();

}  // namespace quillmere::test
