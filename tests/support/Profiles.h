#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere::test {

// ICC profiles built with Little CMS for fixtures.

// Adobe RGB (1998)-like: its primaries, D65 white, gamma 563/256.
std::vector<std::uint8_t> AdobeRgbProfile();
// Little CMS's built-in sRGB (v4, parametric curves).
std::vector<std::uint8_t> SrgbProfile();

// sRGB as the classic IEC61966-2.1 v2 display profile cameras and systems ship: one shared
// 1024-entry tabulated curve, colorants rounded a little differently from Little CMS's, a D65
// media white point and no chromatic adaptation tag.
std::vector<std::uint8_t> HpStyleSrgbProfile();
// sRGB as a compact v4 profile: one shared parametric sRGB curve and the Bradford-adapted
// colorants as published rather than as Little CMS derives them.
std::vector<std::uint8_t> CompactV4SrgbProfile();
// sRGB described by a 33-point table to Lab (a v2 lut16 A2B0), with no colorants or curves.
std::vector<std::uint8_t> TableSrgbProfile();
// sRGB primaries and white with a plain gamma 2.2 curve: close to sRGB, but several levels apart
// in the shadows.
std::vector<std::uint8_t> Gamma22Rec709Profile();
// Display P3: DCI-P3 primaries, D65 white, the sRGB curve.
std::vector<std::uint8_t> DisplayP3Profile();
// ProPhoto (ROMM) RGB: its primaries, D50 white, gamma 1.8.
std::vector<std::uint8_t> ProPhotoProfile();

// Profiles pictures of RGB samples cannot be tagged with.
std::vector<std::uint8_t> GrayProfile();       // gray display profile, gamma 2.2
std::vector<std::uint8_t> LabProfile();        // Little CMS's abstract Lab identity (v4)
std::vector<std::uint8_t> CmykPrinterProfile();  // output class, CMYK to Lab through a table
std::vector<std::uint8_t> RgbDeviceLinkProfile();  // RGB to RGB device link of three curves

// profile with the type signature of its tag `signature` overwritten, so Little CMS can no longer
// read that tag; profile unchanged when it has no such tag.
std::vector<std::uint8_t> WithDamagedTag(std::vector<std::uint8_t> profile, std::uint32_t signature);
// The first `keep` bytes of profile.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> profile, std::size_t keep);
// Bytes of a fixed pseudo-random sequence.
std::vector<std::uint8_t> GarbageBytes(std::size_t count);

}  // namespace quillmere::test
