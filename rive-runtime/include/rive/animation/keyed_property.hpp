// rive::KeyedProperty: The keyframes of one property of a keyed object.
#pragma once
#include "rive/generated/keyed_property_base.hpp"
#include <vector>

namespace rive {
class Artboard;
class KeyFrame;
class LinearAnimationInstance;

class KeyedProperty : public KeyedPropertyBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<KeyFrame*>& keyFrames() const { return m_keyFrames; }
  void addKeyFrame(KeyFrame* object) { m_keyFrames.push_back(object); }
  // Sets the property of `object` to its value at `frame` (fractional),
  // holding the first value before the first keyframe and the last after.
  void apply(const Artboard* artboard, Core* object, float frame, float mix,
             LinearAnimationInstance* instance = nullptr) const;

 private:
  std::vector<KeyFrame*> m_keyFrames;
};
}  // namespace rive
