// rive::KeyFrame: A value of a keyed property at a frame.
#pragma once
#include "rive/generated/key_frame_base.hpp"

namespace rive {
class Artboard;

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
  // cannot interpolate hold their value.
  virtual void applyInterpolation(const Artboard* artboard, Core* object, int propertyKey, float frame,
                                  const KeyFrame* next, float mix) const {
    (void)artboard;
    (void)frame;
    (void)next;
    apply(object, propertyKey, mix);
  }
};
}  // namespace rive
