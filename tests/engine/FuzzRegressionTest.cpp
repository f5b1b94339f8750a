#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "FuzzInputs.h"
#include "support/TestSupport.h"

namespace quillmere {
namespace {

// Inputs on which a fuzz target once found a fault, each replayed through the entry point of the
// target that found it. Here they must run to the end with only the engine's promised outcomes; a
// sanitizer build (make fuzz replays the same folder first) also shows the faults that leave no
// trace in an ordinary build, such as out-of-range enum values.
TEST(FuzzRegressions, InputsThatOnceFailedRunCleanly) {
  test::TempDir scratch;
  struct Target {
    const char* folder;
    std::function<void(std::span<const std::uint8_t>)> run;
  };
  const Target kTargets[] = {
      {"transcode", [&](auto input) { fuzz::RunTranscodeInput(input, scratch.Path()); }},
      {"comment", [&](auto input) { fuzz::RunCommentInput(input, scratch.Path()); }},
      {"metadata", [](auto input) { fuzz::RunMetadataInput(input); }},
      {"colour-profile", [](auto input) { fuzz::RunColourProfileInput(input); }},
      {"png", [](auto input) { fuzz::RunDecoderInput("PNG", input); }},
      {"heif", [](auto input) { fuzz::RunDecoderInput("HEIF", input); }},
      {"webp", [](auto input) { fuzz::RunDecoderInput("WebP", input); }},
  };
  int replayed = 0;
  for (const Target& target : kTargets) {
    const std::filesystem::path folder = std::filesystem::path(FUZZ_REGRESSIONS) / target.folder;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      const std::vector<std::uint8_t> input = test::ReadBytes(entry.path().string());
      EXPECT_NO_THROW(target.run(input));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no inputs under " << FUZZ_REGRESSIONS;
}

}  // namespace
}  // namespace quillmere
