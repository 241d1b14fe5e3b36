// Compares two BGRA8 images with the tolerance of the renderer's pixel tests:
// the mean absolute error of each channel at most 1/255, and at most 0.5 % of
// the pixels off by more than 16/255 in any channel (edge coverage differs
// between renderers). The figures are kept so that a failing test prints them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace ulvotest {
struct PixelDifference {
  int width = 0, height = 0;
  // False when the two sizes differ; nothing else is then measured.
  bool sameSize = true;
  // Mean absolute error of blue, green, red and alpha, in 1/255 steps.
  double meanError[4] = {0, 0, 0, 0};
  // Pixels with some channel off by more than kFarError.
  size_t farPixels = 0;
  // The largest error of any channel and the first pixel that has it.
  int maxError = 0;
  int maxX = 0, maxY = 0;

  static constexpr double kMaxMeanError = 1.0;
  static constexpr int kFarError = 16;
  static constexpr double kMaxFarFraction = 0.005;

  size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  double farFraction() const { return pixelCount() == 0 ? 0.0 : static_cast<double>(farPixels) / pixelCount(); }
  // Limits other than the defaults only where a test says why.
  bool withinTolerance(double maxMeanError = kMaxMeanError, double maxFarFraction = kMaxFarFraction) const {
    if (!sameSize) return false;
    for (double e : meanError)
      if (e > maxMeanError) return false;
    return farFraction() <= maxFarFraction;
  }
  std::string report() const {
    std::ostringstream out;
    if (!sameSize) return "the images differ in size";
    out << width << "x" << height << ": mean error b " << meanError[0] << ", g " << meanError[1] << ", r "
        << meanError[2] << ", a " << meanError[3] << " (at most " << kMaxMeanError << "); " << farPixels << " pixels ("
        << farFraction() * 100.0 << " %) off by more than " << kFarError << " (at most " << kMaxFarFraction * 100.0
        << " %); largest error " << maxError << " at (" << maxX << ", " << maxY << ")";
    return out.str();
  }
};

// Rows of `width` BGRA8 pixels, `stride` bytes apart.
struct PixelView {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;
  static PixelView packed(const uint8_t* data, int width, int height) {
    return {data, width, height, static_cast<size_t>(width) * 4};
  }
};

inline PixelDifference comparePixels(const PixelView& a, const PixelView& b) {
  PixelDifference d;
  d.width = a.width;
  d.height = a.height;
  if (a.width != b.width || a.height != b.height) {
    d.sameSize = false;
    return d;
  }
  uint64_t sums[4] = {0, 0, 0, 0};
  for (int y = 0; y < a.height; y++) {
    const uint8_t* pa = a.data + a.stride * y;
    const uint8_t* pb = b.data + b.stride * y;
    for (int x = 0; x < a.width; x++, pa += 4, pb += 4) {
      int worst = 0;
      for (int c = 0; c < 4; c++) {
        const int e = std::abs(pa[c] - pb[c]);
        sums[c] += static_cast<uint64_t>(e);
        worst = std::max(worst, e);
      }
      if (worst > PixelDifference::kFarError) d.farPixels++;
      if (worst > d.maxError) {
        d.maxError = worst;
        d.maxX = x;
        d.maxY = y;
      }
    }
  }
  for (int c = 0; c < 4; c++)
    d.meanError[c] = d.pixelCount() == 0 ? 0.0 : static_cast<double>(sums[c]) / d.pixelCount();
  return d;
}
}  // namespace ulvotest
