// rive::RadialGradient (centred at the start, reaching the end) and
// rive::AngularGradient (colours swept around the origin of a space placed by
// its translation, rotation and scale).
#pragma once
#include "rive/generated/angular_gradient_base.hpp"
#include "rive/generated/radial_gradient_base.hpp"

namespace rive {
class RadialGradient : public RadialGradientBase {
 protected:
  void makeGradient(RenderPaint* paint, Vec2D start, Vec2D end, const ColorInt colors[], const float positions[],
                    size_t count) override;
};

class AngularGradient : public AngularGradientBase {
 public:
  // T x R x S of the gradient's placement properties.
  Mat2D placement() const;

 protected:
  void makeGradient(RenderPaint* paint, Vec2D start, Vec2D end, const ColorInt colors[], const float positions[],
                    size_t count) override;
};
}  // namespace rive
