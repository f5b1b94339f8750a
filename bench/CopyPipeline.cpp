#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

#include "CleanBench.h"
#include "imaging/pixels/CleanResample.h"
#include "imaging/pixels/Resample.h"

namespace quillmere::bench {

const char* NameOf(Resampler resampler) {
  switch (resampler) {
    case Resampler::kArea: return "recipe";
    case Resampler::kClean: return "clean";
    case Resampler::kCleanLinear: return "clean, linear";
  }
  return "?";
}

void DecodeAndResample(JpegImage& image, DctScale scale, int width, int height, Resampler resampler,
                       const std::function<void(const std::uint8_t* rows, int count)>& put) {
  constexpr int kBandRows = 16;  // as the copy operations decode
  image.StartDecode(scale);
  const int decodedWidth = image.DecodedWidth(), decodedHeight = image.DecodedHeight();
  const bool resample = decodedWidth != width || decodedHeight != height;
  std::optional<Stretcher> area;
  std::optional<CleanResampler> clean;
  if (resample && resampler == Resampler::kArea) area.emplace(decodedWidth, decodedHeight, width, height);
  if (resample && resampler != Resampler::kArea)
    clean.emplace(decodedWidth, decodedHeight, width, height, resampler == Resampler::kCleanLinear);

  const std::size_t sourceStride = static_cast<std::size_t>(decodedWidth) * 3;
  const std::size_t targetStride = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> band(sourceStride * kBandRows), out(targetStride * kBandRows);
  int pending = 0;
  while (int rows = image.ReadRows(band.data(), kBandRows)) {
    if (!resample) {
      put(band.data(), rows);
      continue;
    }
    for (int r = 0; r < rows; ++r) {
      const std::uint8_t* row = band.data() + r * sourceStride;
      area ? area->AddSourceRow(row) : clean->AddSourceRow(row);
      for (;;) {
        std::uint8_t* target = out.data() + pending * targetStride;
        if (!(area ? area->NextTargetRow(target) : clean->NextTargetRow(target))) break;
        if (++pending == kBandRows) put(out.data(), pending), pending = 0;
      }
    }
  }
  if (pending) put(out.data(), pending);
  image.FinishDecode();
}

Raster DecodeAndResample(JpegImage& image, DctScale scale, int width, int height, Resampler resampler) {
  Raster picture(width, height);
  int y = 0;
  DecodeAndResample(image, scale, width, height, resampler, [&](const std::uint8_t* rows, int count) {
    std::copy_n(rows, static_cast<std::size_t>(count) * width * 3, picture.Row(y));
    y += count;
  });
  return picture;
}

double CpuSeconds(const std::function<void()>& work) {
  timespec start{}, end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace quillmere::bench
