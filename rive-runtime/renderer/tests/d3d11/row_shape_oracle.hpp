// The independent blur of filled shapes narrower than their feather, for the
// backends' pixel tests: the expected frame of a white shape under a feather,
// computed a row of the shape at a time.
#pragma once

#include "rive/math/raw_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace rive::gpu::testing {

// The frames are this many pixels square.
inline constexpr int kRowShapeFrameSize = 256;

// Filled shapes that are not disks, some narrower than their feather: an
// ellipse, a rectangle with rounded corners, a bar. Their blur is taken a row
// at a time: each row of the shape is an interval, whose blur across x is a
// difference of two normal distribution values, and the rows are summed with
// the Gaussian weight of their distance in y.
struct RowShape {
  const char* name;
  float feather;
  float left, top, right, bottom;
  float cornerRadius;  // 0: a rectangle; half the smaller side or more: an ellipse
  bool ellipse = false;
  // The largest error of any channel, as measured in every interlock mode,
  // plus 1: the limit.
  int maxError;
};
inline void PrintTo(const RowShape& s, std::ostream* os) { *os << s.name; }

// The interval [x0, x1] that the shape covers on the line at height y; false
// where it covers nothing.
inline bool rowOf(const RowShape& s, double y, double* x0, double* x1) {
  if (y <= s.top || y >= s.bottom) return false;
  const double cx = (s.left + s.right) / 2.0, cy = (s.top + s.bottom) / 2.0;
  const double ax = (s.right - s.left) / 2.0, ay = (s.bottom - s.top) / 2.0;
  double half = ax;
  if (s.ellipse) {
    const double t = (y - cy) / ay;
    half = ax * std::sqrt(std::max(0.0, 1 - t * t));
  } else if (s.cornerRadius > 0) {
    const double r = s.cornerRadius, dy = std::abs(y - cy) - (ay - r);
    if (dy > 0) half = ax - r + std::sqrt(std::max(0.0, r * r - dy * dy));
  }
  *x0 = cx - half, *x1 = cx + half;
  return true;
}

// The expected frame, white at the blurred coverage, as premultiplied BGRA8.
inline std::vector<uint8_t> expectedRowShapeFrame(const RowShape& s) {
  const double sigma = s.feather / 3.0, k = 1.0 / (sigma * std::sqrt(2.0));
  constexpr double kRowStep = 1.0 / 32.0;
  std::vector<double> rows, rowWeights;  // per row: its y, then the x blur at every column
  std::vector<double> xBlur;
  for (double y = s.top + kRowStep / 2; y < s.bottom; y += kRowStep) {
    double x0, x1;
    if (!rowOf(s, y, &x0, &x1)) continue;
    rows.push_back(y);
    for (int x = 0; x < kRowShapeFrameSize; ++x)
      xBlur.push_back(0.5 * (std::erf((x1 - (x + 0.5)) * k) - std::erf((x0 - (x + 0.5)) * k)));
  }
  std::vector<uint8_t> pixels(size_t(kRowShapeFrameSize) * kRowShapeFrameSize * 4);
  std::vector<double> coverage(kRowShapeFrameSize);
  for (int y = 0; y < kRowShapeFrameSize; ++y) {
    std::fill(coverage.begin(), coverage.end(), 0.0);
    for (size_t r = 0; r < rows.size(); ++r) {
      const double d = (y + 0.5 - rows[r]) / sigma;
      if (std::abs(d) > 8) continue;
      const double w = std::exp(-0.5 * d * d) / (sigma * std::sqrt(2 * M_PI)) * kRowStep;
      const double* blur = &xBlur[r * kRowShapeFrameSize];
      for (int x = 0; x < kRowShapeFrameSize; ++x) coverage[x] += w * blur[x];
    }
    for (int x = 0; x < kRowShapeFrameSize; ++x)
      std::fill_n(&pixels[(size_t(y) * kRowShapeFrameSize + x) * 4], 4,
                  uint8_t(std::lround(std::clamp(coverage[x], 0.0, 1.0) * 255)));
  }
  return pixels;
}

inline rive::RawPath rowShapePath(const RowShape& s) {
  rive::RawPath raw;
  if (s.ellipse) {
    raw.addOval({s.left, s.top, s.right, s.bottom});
  } else if (s.cornerRadius == 0) {
    raw.addRect({s.left, s.top, s.right, s.bottom});
  } else {
    // Quarter circles as cubics, clockwise from the top edge's left end.
    const float r = s.cornerRadius, c = r * (1 - 0.5522847f);
    const float l = s.left, t = s.top, rt = s.right, b = s.bottom;
    raw.moveTo(l + r, t);
    raw.lineTo(rt - r, t);
    raw.cubicTo(rt - c, t, rt, t + c, rt, t + r);
    raw.lineTo(rt, b - r);
    raw.cubicTo(rt, b - c, rt - c, b, rt - r, b);
    raw.lineTo(l + r, b);
    raw.cubicTo(l + c, b, l, b - c, l, b - r);
    raw.lineTo(l, t + r);
    raw.cubicTo(l, t + c, l + c, t, l + r, t);
    raw.close();
  }
  return raw;
}

}  // namespace rive::gpu::testing
