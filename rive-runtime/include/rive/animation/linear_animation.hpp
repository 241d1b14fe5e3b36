// rive::LinearAnimation: A keyed timeline of an artboard.
#pragma once
#include "rive/generated/linear_animation_base.hpp"
#include <vector>

namespace rive {
class Artboard;
class KeyedObject;
class LinearAnimationInstance;

enum class Loop : uint8_t { oneShot = 0, loop = 1, pingPong = 2 };

class LinearAnimation : public LinearAnimationBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<KeyedObject*>& keyedObjects() const { return m_keyedObjects; }
  void addKeyedObject(KeyedObject* object) { m_keyedObjects.push_back(object); }

  Loop loop() const { return loopValue() <= 2 ? static_cast<Loop>(loopValue()) : Loop::oneShot; }
  // The played range in frames: the work area when it is on and sane, else
  // the whole duration.
  uint32_t startFrame() const;
  uint32_t endFrame() const;
  float startSeconds() const;
  float endSeconds() const;
  float durationSeconds() const { return endSeconds() - startSeconds(); }
  // Frames per second, at least 1.
  float framesPerSecond() const { return fps() > 0 ? static_cast<float>(fps()) : 1.0f; }
  // Sets every keyed property of `artboard` to its value at `seconds`.
  // `instance`, when one applies, holds the copies of scripted interpolators.
  void apply(Artboard* artboard, float seconds, float mix = 1.0f, LinearAnimationInstance* instance = nullptr) const;

 private:
  std::vector<KeyedObject*> m_keyedObjects;
};
}  // namespace rive
