// quillmere-bench --zoneplate [--picture FILE.png] [PHOTO...]
//
// How cleanly copies are made smaller: the classic recipe (DCT-scaled decode, then the
// Stretcher's area average) against the clean resampler (a lighter DCT prescale, then
// CleanResampler), on a zone plate.
//
// The zone plate is generated here: 4000 x 3000 grey pixels, level 128 + 127 cos(pi r^2 / 2R) at a
// distance r from the centre, R being the distance to a corner. Its rings are flat at the centre
// and grow finer with the distance, their frequency r / 2R cycles a pixel reaching the source's
// limit (half a cycle a pixel) only at the corners, so the source itself holds them all. It is
// encoded as a JPEG at quality 100 (with the engine's encoder: grey, so its subsampled chroma is
// flat and loses nothing; decoded, it is within 0.3 levels RMS of the generated plate) and each
// copy decodes it with the engine's decoder, as a copy would.
//
// Each copy is measured against the local frequency of the rings at each of its pixels, in
// cycles a copy pixel, as a fraction of the copy's Nyquist frequency (half a cycle a pixel):
//   aliasing     RMS distance, in levels, from the flat grey a perfect filter leaves where the
//                rings are finer than 4/3 of Nyquist. Rings finer than the copy can hold fold
//                back to a frequency mirrored about Nyquist: from 4/3 of Nyquist on, they land
//                below 2/3 of it, as coarse rings that look like picture content (moiré). The
//                band from Nyquist to 4/3 is where every filter of practical length fades out;
//                what it lets through folds back as fine ripple at the pixel scale. The flat grey
//                is level 128 for a filter that averages levels, and the level of the plate's
//                mean light (161) for one that averages light.
//   detail       RMS of the copy's rings (from level 128) where they are coarser than 0.4 of
//                Nyquist (five pixels a cycle or more), over the same for the ideal copy: the
//                plate rendered directly at the copy's size (sampled at the centres of its
//                pixels). The rings every copy should keep whole.
//   fine detail  the same from 0.4 to 0.8 of Nyquist: how much of the finest detail the copy
//                can hold it keeps.
// (The recipe measures 15 and 7 for aliasing on its Quarter and Largest 600 copies, and 0.970 and
// 0.948 for detail.)
//
// Then: the clean resampler's aliasing after each DCT scale (why CleanPrescale keeps the decoded
// picture at least three times the copy); the halo each filter draws beside a hard edge; with
// PHOTOs, how each one keeps their light and how far it strays outside their local range of
// levels at Largest 1200 (why the clean copy filters levels, not light); with --picture, the
// four copies side by side as a PNG (top-left quarter of each: recipe and clean at Quarter size,
// then at Largest 600).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <png.h>
#include <string>
#include <vector>

#include "CleanBench.h"
#include "imaging/common/Errors.h"
#include "imaging/common/SizeRules.h"
#include "imaging/copy/Operations.h"
#include "imaging/copy/SizePlan.h"
#include "imaging/encoding/JpegEncoder.h"
#include "imaging/pixels/CleanResample.h"
#include "imaging/pixels/Resample.h"

namespace fs = std::filesystem;

namespace quillmere::bench {
namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr double kAmplitude = 127;
const double kCornerRadius = std::hypot(kWidth / 2.0, kHeight / 2.0);

double PlateAt(double x, double y) {
  const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
  return 128 + kAmplitude * std::cos(std::numbers::pi * (dx * dx + dy * dy) / (2 * kCornerRadius));
}

std::vector<std::uint8_t> PlateJpeg() {
  Raster plate(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      std::fill_n(plate.Row(y) + 3 * x, 3, static_cast<std::uint8_t>(std::lround(PlateAt(x + 0.5, y + 0.5))));
  JpegEncoder encoder;
  encoder.Start(kWidth, kHeight, 100, false);
  encoder.WriteRows(plate.pixels.data(), kHeight);
  encoder.Finish();
  const auto bytes = encoder.EncodedBytes();
  return {bytes.begin(), bytes.end()};
}

double ToLight(double level) {
  const double c = level / 255;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double ToLevel(double light) {
  return 255 * (light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055);
}

// The level of the plate's mean light: what its finest rings average to in light.
double LightGrey() {
  double sum = 0;
  const int steps = 100000;
  for (int i = 0; i < steps; ++i) sum += ToLight(128 + kAmplitude * std::cos(2 * std::numbers::pi * (i + 0.5) / steps));
  return ToLevel(sum / steps);
}

struct Figures {
  double aliasing, detail, fineDetail, grey;
};

Figures Measure(const Raster& copy, double flatGrey) {
  const double scaleX = static_cast<double>(kWidth) / copy.width, scaleY = static_cast<double>(kHeight) / copy.height;
  double aliasN = 0, aliasSum = 0, aliasSquares = 0;
  double detail = 0, ideal = 0, fine = 0, fineIdeal = 0;
  for (int y = 0; y < copy.height; ++y)
    for (int x = 0; x < copy.width; ++x) {
      const double sx = (x + 0.5) * scaleX, sy = (y + 0.5) * scaleY;
      // Cycles a copy pixel over the copy's Nyquist frequency.
      const double nyquists = std::hypot(sx - kWidth / 2.0, sy - kHeight / 2.0) / (2 * kCornerRadius) * scaleX / 0.5;
      const std::uint8_t* p = copy.Row(y) + 3 * x;
      const double level = (p[0] + p[1] + p[2]) / 3.0;
      if (nyquists > 4.0 / 3) {
        aliasN += 1;
        aliasSum += level;
        aliasSquares += (level - flatGrey) * (level - flatGrey);
      } else if (nyquists < 0.8) {
        const double rings = level - 128, plate = PlateAt(sx, sy) - 128;
        (nyquists < 0.4 ? detail : fine) += rings * rings;
        (nyquists < 0.4 ? ideal : fineIdeal) += plate * plate;
      }
    }
  return {std::sqrt(aliasSquares / aliasN), std::sqrt(detail / ideal), std::sqrt(fine / fineIdeal), aliasSum / aliasN};
}

Raster Copy(const std::vector<std::uint8_t>& jpeg, DctScale scale, int width, int height, Resampler resampler) {
  JpegImage image;
  image.LoadBytes(jpeg);
  return DecodeAndResample(image, scale, width, height, resampler);
}

std::string ScaleName(DctScale scale) { return "1/" + std::to_string(1 << scale); }

// The top-left quarter of each copy (corner to centre: every frequency), recipe beside clean, the
// Quarter copies above the Largest 600 ones, on white.
bool WritePicture(const std::string& path, const Raster copies[4]) {
  constexpr int kGap = 8;
  const int width = copies[0].width / 2 * 2 + kGap;
  const int height = copies[0].height / 2 + kGap + copies[2].height / 2;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height, 255);
  for (int i = 0; i < 4; ++i) {
    const Raster& copy = copies[i];
    const int left = (i % 2) * (copies[0].width / 2 + kGap) + (i < 2 ? 0 : (copies[0].width - copy.width) / 2);
    const int top = i < 2 ? 0 : copies[0].height / 2 + kGap;
    for (int y = 0; y < copy.height / 2; ++y)
      for (int x = 0; x < copy.width / 2; ++x)
        grey[static_cast<std::size_t>(top + y) * width + left + x] = copy.Row(y)[3 * x];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_GRAY;
  return png_image_write_to_file(&image, path.c_str(), 0, grey.data(), width, nullptr) != 0;
}

// The levels on either side of a hard edge from 40 to 200 (a dark shape beside a light one),
// reduced 10 / 3 times: how far a filter rings below the dark side and above the light one.
void EdgeHalos() {
  Raster edge(400, 8);
  for (int y = 0; y < edge.height; ++y)
    for (int x = 0; x < edge.width; ++x) std::fill_n(edge.Row(y) + 3 * x, 3, x < 200 ? 40 : 200);
  std::printf("\n%-32s %8s %8s\n", "edge 40 | 200, reduced 10/3", "darkest", "lightest");
  for (Resampler resampler : {Resampler::kArea, Resampler::kClean, Resampler::kCleanLinear}) {
    Raster copy(120, 8);
    if (resampler == Resampler::kArea) HalftoneStretch(edge, copy);
    else CleanStretch(edge, copy, resampler == Resampler::kCleanLinear);
    const auto [low, high] = std::minmax_element(copy.pixels.begin(), copy.pixels.end());
    std::printf("%-32s %8d %8d\n", NameOf(resampler), *low, *high);
  }
}

// Largest 1200 copies of real photos: their mean light against the photo's (negative: darker),
// and the share of values more than 8 levels outside the range of the photo's levels around the
// pixel (its own footprint and its neighbours'): ringing, or halos.
void Photos(const std::vector<std::string>& paths) {
  const Resampler resamplers[] = {Resampler::kArea, Resampler::kClean, Resampler::kCleanLinear};
  double lightChange[3] = {}, beyond[3] = {};
  int photos = 0;
  for (const std::string& path : paths) {
    try {
      JpegImage header;
      header.Load(path);
      const int width = header.Width(), height = header.Height();
      const DctScale recipeScale = PrescaleForSize(width, height, 1200);
      const TargetBox box =
          FitToBox(ScaledSide(width, recipeScale), ScaledSide(height, recipeScale), 1200, kLargest);
      const int tw = box.Width(), th = box.Height();
      JpegImage full;
      full.Load(path);
      const Raster source = DecodeAndResample(full, 0, width, height, Resampler::kArea);
      // Each copy pixel's range: over the source pixels its 3 x 3 neighbourhood covers.
      auto span = [](int t, int target, int side) {
        return std::pair{std::max(0, static_cast<int>(static_cast<long long>(t - 1) * side / target)),
                         std::min(side, static_cast<int>((static_cast<long long>(t + 2) * side + target - 1) / target))};
      };
      std::vector<std::uint8_t> rowLow(static_cast<std::size_t>(height) * tw * 3), rowHigh(rowLow.size());
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < tw; ++x) {
          const auto [x0, x1] = span(x, tw, width);
          for (int c = 0; c < 3; ++c) {
            std::uint8_t low = 255, high = 0;
            for (int sx = x0; sx < x1; ++sx) low = std::min(low, source.Row(y)[3 * sx + c]), high = std::max(high, source.Row(y)[3 * sx + c]);
            rowLow[(static_cast<std::size_t>(y) * tw + x) * 3 + c] = low;
            rowHigh[(static_cast<std::size_t>(y) * tw + x) * 3 + c] = high;
          }
        }
      double sourceLight = 0;
      for (std::uint8_t v : source.pixels) sourceLight += ToLight(v);
      sourceLight /= static_cast<double>(source.pixels.size());
      for (int r = 0; r < 3; ++r) {
        const DctScale scale = resamplers[r] == Resampler::kArea ? recipeScale : CleanPrescale(width, height, tw, th);
        JpegImage image;
        image.Load(path);
        const Raster copy = DecodeAndResample(image, scale, tw, th, resamplers[r]);
        double light = 0, outside = 0;
        for (int y = 0; y < th; ++y) {
          const auto [y0, y1] = span(y, th, height);
          for (int i = 0; i < tw * 3; ++i) {
            int low = 255, high = 0;
            for (int sy = y0; sy < y1; ++sy) {
              low = std::min<int>(low, rowLow[static_cast<std::size_t>(sy) * tw * 3 + i]);
              high = std::max<int>(high, rowHigh[static_cast<std::size_t>(sy) * tw * 3 + i]);
            }
            const int v = copy.Row(y)[i];
            light += ToLight(v);
            outside += v < low - 8 || v > high + 8;
          }
        }
        lightChange[r] += light / (static_cast<double>(tw) * th * 3) / sourceLight - 1;
        beyond[r] += outside / (static_cast<double>(tw) * th * 3);
      }
      ++photos;
    } catch (const Error&) {
    }
  }
  std::printf("\n%d photos at Largest 1200 (mean of photos)\n%-32s %12s %14s\n", photos, "", "light kept",
              "beyond range");
  for (int r = 0; r < 3; ++r)
    std::printf("%-32s %+11.2f%% %13.3f%%\n", NameOf(resamplers[r]), 100 * lightChange[r] / photos,
                100 * beyond[r] / photos);
}

}  // namespace

int ZonePlate(const std::vector<std::string>& args) {
  std::string picture;
  std::vector<std::string> photos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--picture" && i + 1 < args.size()) picture = args[++i];
    else if (fs::is_directory(args[i]))
      for (const auto& entry : fs::directory_iterator(args[i])) photos.push_back(entry.path());
    else photos.push_back(args[i]);
  }
  std::sort(photos.begin(), photos.end());

  const std::vector<std::uint8_t> jpeg = PlateJpeg();
  const double lightGrey = LightGrey();
  std::printf("zone plate %d x %d, JPEG quality 100 (%zu bytes)\n\n", kWidth, kHeight, jpeg.size());
  std::printf("%-13s %-16s %7s %10s %8s %12s %6s\n", "copy", "resampler", "decode", "aliasing", "detail", "fine detail",
              "grey");
  struct Case {
    const char* copy;
    Resampler resampler;
    DctScale scale;
    int width, height;
  };
  // The recipe's sizes: Quarter from its own DCT scale, Largest 600 from the scale it picks.
  const DctScale recipe600 = PrescaleForSize(kWidth, kHeight, 600);
  const TargetBox box600 = FitToBox(ScaledSide(kWidth, recipe600), ScaledSide(kHeight, recipe600), 600, kLargest);
  const int quarterWidth = ScaledSide(kWidth, 2), quarterHeight = ScaledSide(kHeight, 2);
  const DctScale cleanQuarter = CleanPrescale(kWidth, kHeight, quarterWidth, quarterHeight);
  const DctScale clean600 = CleanPrescale(kWidth, kHeight, box600.Width(), box600.Height());
  const Case cases[] = {
      {"Quarter", Resampler::kArea, 2, quarterWidth, quarterHeight},
      {"Quarter", Resampler::kClean, cleanQuarter, quarterWidth, quarterHeight},
      {"Quarter", Resampler::kCleanLinear, cleanQuarter, quarterWidth, quarterHeight},
      {"Largest 600", Resampler::kArea, recipe600, box600.Width(), box600.Height()},
      {"Largest 600", Resampler::kClean, clean600, box600.Width(), box600.Height()},
      {"Largest 600", Resampler::kCleanLinear, clean600, box600.Width(), box600.Height()},
  };
  Raster shown[4];
  for (const Case& c : cases) {
    const Raster copy = Copy(jpeg, c.scale, c.width, c.height, c.resampler);
    const Figures f = Measure(copy, c.resampler == Resampler::kCleanLinear ? lightGrey : 128);
    std::printf("%-13s %-16s %7s %10.2f %8.3f %12.3f %6.1f\n", c.copy, NameOf(c.resampler), ScaleName(c.scale).c_str(),
                f.aliasing, f.detail, f.fineDetail, f.grey);
    if (c.resampler != Resampler::kCleanLinear)
      shown[(c.copy[0] == 'L' ? 2 : 0) + (c.resampler == Resampler::kClean)] = copy;
  }

  // The clean resampler after each DCT scale the decoder could use; * marks CleanPrescale's.
  std::printf("\n%-13s %-16s %7s %10s %8s\n", "copy", "clean after", "ratio", "aliasing", "chosen");
  for (int side : {1000, 800, 600, 500, 400, 300}) {
    const TargetBox box = FitToBox(kWidth, kHeight, side, kLargest);
    const DctScale chosen = CleanPrescale(kWidth, kHeight, box.Width(), box.Height());
    for (DctScale scale = 3; scale >= 0; --scale) {
      const double ratio = static_cast<double>(ScaledSide(kWidth, scale)) / box.Width();
      if (ratio < 2 || ratio > 8) continue;
      const Raster copy = Copy(jpeg, scale, box.Width(), box.Height(), Resampler::kClean);
      std::printf("%-13s %-16s %7.2f %10.2f %8s\n", ("Largest " + std::to_string(side)).c_str(),
                  ScaleName(scale).c_str(), ratio, Measure(copy, 128).aliasing, scale == chosen ? "*" : "");
    }
  }

  EdgeHalos();
  if (!photos.empty()) Photos(photos);
  if (!picture.empty()) {
    if (!WritePicture(picture, shown)) return std::fprintf(stderr, "cannot write %s\n", picture.c_str()), 1;
    std::printf("\nwrote %s\n", picture.c_str());
  }
  return 0;
}

}  // namespace quillmere::bench
