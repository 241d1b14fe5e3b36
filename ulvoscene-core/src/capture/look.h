// Look measurement: how the exposure and colour balance of a picture compare
// with a reference picture (the look match), and two texture figures of a
// picture, its noise and the softness of its edges. Pictures are 8-bit BGRA
// with a row stride in bytes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ulvo::capture {

// The 20 bytes UlvoScene_LiveLook and UlvoScene_LookMeasure copy out.
struct LookMatch {
  float stops = 0;  // log2 of the luminance ratio
  float redGain = 0, greenGain = 0, blueGain = 0;
  float reserved = 0;
};
static_assert(sizeof(LookMatch) == 20);

// A grid of linear-light cells, one pixel sampled per cell.
struct LookAnalysis {
  uint32_t columns = 0, rows = 0;
  std::vector<float> cells;  // columns x rows (red, green, blue) triples, row by row

  bool empty() const { return cells.empty(); }
  // Empty for missing pixels or a zero size.
  static LookAnalysis build(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride);
  // This analysis is the reference; false when the grids differ or fewer
  // than 64 cells are usable.
  bool matchTo(const LookAnalysis& other, LookMatch& match) const;
};

// A picture the texture figures read.
struct LookPicture {
  const uint8_t* bgra;
  uint32_t width, height, stride;
};

float measureNoise(const LookPicture& picture, uint32_t parity);
float measureSoftness(const LookPicture& picture, uint32_t parity, float noise);
// (noise, softness), each -1 when it cannot be measured; (-1, -1) for missing
// pixels or a side below 64.
std::pair<float, float> measureLookTexture(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t stride);

// Appends a sample that is not negative (at most 12 kept, oldest dropped) and
// rewrites the median of a non-empty window.
void updateRollingMedian(std::vector<float>& window, float sample, float& median);

}  // namespace ulvo::capture
