#include "imaging/ColourProfile.h"

namespace quillmere {

// Placeholder until the Little CMS implementation lands.
bool IsSrgbProfile(std::span<const std::uint8_t>) { return false; }
std::unique_ptr<SrgbConverter> SrgbConverter::ForProfile(std::span<const std::uint8_t>) { return nullptr; }
SrgbConverter::~SrgbConverter() = default;
void SrgbConverter::ConvertPixels(std::uint8_t*, std::size_t) const {}

}  // namespace quillmere
