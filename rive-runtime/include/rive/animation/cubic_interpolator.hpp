// rive::CubicInterpolator: a cubic Bezier timing curve from (0, 0) to (1, 1)
// through (x1, y1) and (x2, y2); time is found from x, the result is y.
#pragma once
#include "rive/generated/cubic_interpolator_base.hpp"

namespace rive {
class CubicInterpolator : public CubicInterpolatorBase {
public:
    // The curve parameter t whose x is `x`.
    float solveT(float x) const;
    // The y of the timing curve at parameter t.
    float curveY(float t) const;
};
} // namespace rive
