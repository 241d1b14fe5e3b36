// rive::KeyFrame: A value of a keyed property at a frame.
#pragma once
#include "rive/generated/key_frame_base.hpp"

namespace rive {
class Artboard;
class LinearAnimationInstance;

class KeyFrame : public KeyFrameBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  // Sets the property of `object` to this keyframe's value, mixed by `mix`
  // (0 leaves it, 1 replaces it) where the kind can mix.
  virtual void apply(Core* object, int propertyKey, float mix) const {
    (void)object;
    (void)propertyKey;
    (void)mix;
  }
  // The value at `frame`, between this keyframe and `next`; kinds that
  // cannot interpolate hold their value. A scripted interpolator eases
  // through `instance`'s own copy of it when an animation instance applies.
  virtual void applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame,
                                  const KeyFrame* next, float mix, LinearAnimationInstance* instance = nullptr) const {
    (void)artboard;
    (void)instance;
    (void)frame;
    (void)next;
    apply(object, propertyKey, mix);
  }
};
}  // namespace rive
