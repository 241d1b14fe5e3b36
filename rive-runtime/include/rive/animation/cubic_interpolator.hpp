// rive::CubicInterpolator: a cubic Bezier timing curve from (0, 0) to (1, 1)
// through (x1, y1) and (x2, y2); time is found from x, the result is y.
#pragma once
#include "rive/generated/cubic_interpolator_base.hpp"

namespace rive {
// One coordinate of the timing curve at parameter t, from the controls' values
// of that coordinate (the end points are 0 and 1).
float cubicTimingY(float c1, float c2, float t);
// The parameter t at which the curve's x is `x`, from the controls' x values.
float cubicTimingT(float x1, float x2, float x);

class CubicInterpolator : public CubicInterpolatorBase {
 public:
  // The curve parameter t whose x is `x`.
  float solveT(float x) const;
  // The y of the timing curve at parameter t.
  float curveY(float t) const;
};
}  // namespace rive
