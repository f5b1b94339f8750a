// quillmere-bench --clean-speed [--rounds N] [--size N] [--per-file] PATH...
//
// Time of a clean copy against the recipe's, over the JPEG photos in PATHs (files or folders), at
// Largest N (1200 unless told). Both sides make the same copy the same way (read the file, decode
// in bands, resample, encode at quality 80, in memory) and differ only where the two choices
// differ: the recipe decodes at PrescaleForSize's DCT scale and area-averages with the Stretcher;
// the clean way decodes at CleanPrescale's scale and resamples with the CleanResampler, to the
// same size. A third side times the clean resampler in linear light, for comparison. Colour
// profiles, camera data, turning and the file write are left out: they cost all sides the same.
// Each file runs through the sides back to back, the order alternating between files and rounds,
// so that noise from the machine falls on all alike; a round's figure is the CPU seconds summed
// over all files, and the figures are medians over rounds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CleanBench.h"
#include "imaging/common/Errors.h"
#include "imaging/common/SizeRules.h"
#include "imaging/copy/Operations.h"
#include "imaging/copy/SizePlan.h"
#include "imaging/encoding/JpegEncoder.h"
#include "imaging/pixels/CleanResample.h"

namespace fs = std::filesystem;

namespace quillmere::bench {
namespace {

struct Plan {
  DctScale scale;
  int width, height;
};

struct Photo {
  std::string path;
  int width, height;
  Plan recipe, clean;
};

std::vector<std::string> Jpegs(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (!fs::is_directory(path)) {
      files.push_back(path);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(path)) {
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Copy(const Photo& photo, const Plan& plan, Resampler resampler) {
  JpegImage image;
  image.Load(photo.path);
  JpegEncoder encoder;
  encoder.Start(plan.width, plan.height, 80, image.Progressive());
  DecodeAndResample(image, plan.scale, plan.width, plan.height, resampler,
                    [&](const std::uint8_t* rows, int count) { encoder.WriteRows(rows, count); });
  encoder.Finish();
}

}  // namespace

int CleanSpeed(const std::vector<std::string>& args) {
  int rounds = 5, size = 1200;
  bool perFile = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--per-file") perFile = true;
    else if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::max(1, std::stoi(args[++i]));
    else if (args[i] == "--size" && i + 1 < args.size()) size = std::max(1, std::stoi(args[++i]));
    else return std::fprintf(stderr, "--clean-speed: unknown option %s\n", args[i].c_str()), 2;
  }
  std::vector<Photo> photos;
  for (const std::string& path : Jpegs({args.begin() + static_cast<long>(i), args.end()})) {
    try {
      JpegImage image;
      image.Load(path);
      Photo photo{path, image.Width(), image.Height(), {}, {}};
      const DctScale scale = PrescaleForSize(photo.width, photo.height, size);
      const TargetBox box = FitToBox(ScaledSide(photo.width, scale), ScaledSide(photo.height, scale), size, kLargest);
      photo.recipe = {scale, box.Width(), box.Height()};
      photo.clean = {CleanPrescale(photo.width, photo.height, box.Width(), box.Height()), box.Width(), box.Height()};
      Copy(photo, photo.recipe, Resampler::kArea);  // pictures either side refuses are left out
      Copy(photo, photo.clean, Resampler::kClean);
      photos.push_back(photo);
    } catch (const Error&) {
    }
  }
  if (photos.empty()) return std::fprintf(stderr, "--clean-speed: no photos\n"), 2;

  const Resampler sides[] = {Resampler::kArea, Resampler::kClean, Resampler::kCleanLinear};
  std::vector<std::vector<double>> totals(std::size(sides));
  std::vector<std::vector<std::vector<double>>> each(std::size(sides), std::vector<std::vector<double>>(photos.size()));
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> sums(std::size(sides));
    for (std::size_t p = 0; p < photos.size(); ++p) {
      for (std::size_t k = 0; k < std::size(sides); ++k) {
        // Forwards and backwards by turns.
        const std::size_t s = (r + p) % 2 ? std::size(sides) - 1 - k : k;
        const Plan& plan = sides[s] == Resampler::kArea ? photos[p].recipe : photos[p].clean;
        const double seconds = CpuSeconds([&] { Copy(photos[p], plan, sides[s]); });
        each[s][p].push_back(seconds);
        sums[s] += seconds;
      }
    }
    for (std::size_t s = 0; s < std::size(sides); ++s) totals[s].push_back(sums[s]);
  }

  std::printf("%zu photos, Largest %d, %d rounds, single thread, CPU seconds (median of rounds)\n", photos.size(), size,
              rounds);
  if (perFile) {
    std::printf("%-28s %11s %11s %6s %6s %9s %9s %9s %7s\n", "photo", "size", "copy", "recipe", "clean", "recipe s",
                "clean s", "linear s", "ratio");
    for (std::size_t p = 0; p < photos.size(); ++p) {
      const Photo& photo = photos[p];
      const double recipe = Median(each[0][p]), clean = Median(each[1][p]), linear = Median(each[2][p]);
      std::printf("%-28s %5dx%-5d %5dx%-5d %6s %6s %9.4f %9.4f %9.4f %7.3f\n",
                  fs::path(photo.path).filename().c_str(), photo.width, photo.height, photo.clean.width,
                  photo.clean.height, ("1/" + std::to_string(1 << photo.recipe.scale)).c_str(),
                  ("1/" + std::to_string(1 << photo.clean.scale)).c_str(), recipe, clean, linear, clean / recipe);
    }
  }
  const double recipe = Median(totals[0]), clean = Median(totals[1]), linear = Median(totals[2]);
  std::printf("%-28s %9s %9s %9s %11s %11s\n", "all photos", "recipe s", "clean s", "linear s", "clean ratio",
              "linear ratio");
  std::printf("%-28s %9.4f %9.4f %9.4f %11.3f %11.3f\n", "", recipe, clean, linear, clean / recipe, linear / recipe);
  return 0;
}

}  // namespace quillmere::bench
