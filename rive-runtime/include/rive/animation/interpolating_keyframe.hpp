// rive::InterpolatingKeyFrame: a keyframe that moves towards the next one by
// its interpolation type (0 hold, 1 linear, 2 cubic through its interpolator).
#pragma once
#include "rive/animation/keyframe.hpp"
#include "rive/generated/interpolating_key_frame_base.hpp"

namespace rive {
class KeyFrameInterpolator;
class LinearAnimationInstance;

enum class InterpolationType : uint8_t { hold = 0, linear = 1, cubic = 2 };

class InterpolatingKeyFrame : public InterpolatingKeyFrameBase {
 public:
  InterpolationType interpolation() const {
    return interpolationType() <= 2 ? static_cast<InterpolationType>(interpolationType()) : InterpolationType::linear;
  }
  // The interpolator the keyframe names in `artboard`, or null; for a
  // scripted one, `instance`'s own copy when an instance is given.
  const KeyFrameInterpolator* interpolator(const Artboard* artboard, LinearAnimationInstance* instance = nullptr) const;
  // The linear factor of `frame` between this keyframe and `next`, in 0..1.
  float factor(float frame, const KeyFrame* next) const;
};
}  // namespace rive
