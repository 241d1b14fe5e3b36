// rive::KeyFrameInterpolator: An interpolator of keyframes and transitions; in an artboard it takes a number.
#pragma once
#include "rive/generated/key_frame_interpolator_base.hpp"

namespace rive {
class KeyFrameInterpolator : public KeyFrameInterpolatorBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  // Interpolators written among the components take a number there.
  bool belongsToArtboard() const override { return true; }
  // The eased factor for a linear factor in 0..1.
  virtual float transform(float factor) const { return factor; }
  // A number between two values at a linear factor in 0..1.
  virtual float transformValue(float from, float to, float factor) const {
    return from + (to - from) * transform(factor);
  }
};
}  // namespace rive
