// rive::CubicEaseInterpolator eases time by the curve; for numbers,
// rive::CubicValueInterpolator instead takes y1 and y2 as values, so the
// value itself follows a cubic from the first keyframe's value to the next.
#pragma once
#include "rive/generated/cubic_ease_interpolator_base.hpp"
#include "rive/generated/cubic_value_interpolator_base.hpp"

namespace rive {
class CubicEaseInterpolator : public CubicEaseInterpolatorBase {
 public:
  float transform(float factor) const override { return curveY(solveT(factor)); }
};

class CubicValueInterpolator : public CubicValueInterpolatorBase {
 public:
  float transformValue(float from, float to, float factor) const override;
};
}  // namespace rive
