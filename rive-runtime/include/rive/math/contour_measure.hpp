// rive::ContourMeasure: one contour of a path measured by length, as trim,
// dash and scripts use it: lines exactly, cubics through a table of sampled
// lengths. Distances run from 0 at the contour's start to its length.
#pragma once
#include "rive/math/raw_path.hpp"
#include "rive/math/vec2d.hpp"
#include <array>
#include <vector>

namespace rive {
struct ContourSegment {
  static constexpr int kSamples = 16;
  bool isCubic = false;
  Vec2D p[4];  // a line uses p[0] and p[3]
  float length = 0.0f;
  // Lengths from the start at t = i / kSamples.
  std::array<float, kSamples + 1> table{};
};

struct ContourMeasure {
  std::vector<ContourSegment> segments;  // those of non-zero length
  float length = 0.0f;
  bool closed = false;

  // The point and unit tangent at a distance, clamped to the contour; false
  // for a contour of no length or a distance that is not a number.
  bool posTan(float distance, Vec2D* point, Vec2D* tangent) const;
  // Appends the part between two distances; without `startWithMove` it
  // continues the last subpath of `out` with a line to the part's start.
  void extract(float d0, float d1, RawPath& out, bool startWithMove = true) const;
};

// One measure per subpath, in order; a subpath of no length gives a measure
// without segments.
std::vector<ContourMeasure> measureContours(const RawPath& path);
}  // namespace rive
