// rive::Stroke: strokes the shape's outline with its thickness, cap and join.
// A stroke that the transform does not affect is built in world space, so
// its thickness stays in world units.
#pragma once
#include "rive/generated/stroke_base.hpp"

namespace rive {
class Stroke : public StrokeBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  RenderPaintStyle style() const override { return RenderPaintStyle::stroke; }
  uint32_t pathSpace() const override { return transformAffectsStroke() ? PathSpaceLocal : PathSpaceWorld; }
  // Pushes thickness, cap and join to the render paint.
  void applyStroke();

 protected:
  void applyStyle(RenderPaint* paint) const override;
  void thicknessChanged() override { applyStroke(); }
  void capChanged() override { applyStroke(); }
  void joinChanged() override { applyStroke(); }
  // The path it draws moves between local and world space.
  void transformAffectsStrokeChanged() override { invalidateEffects(); }
};
}  // namespace rive
