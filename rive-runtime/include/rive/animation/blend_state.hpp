// rive::BlendState: A state that blends several animations.
#pragma once
#include "rive/generated/blend_state_base.hpp"
#include <vector>

namespace rive {
class BlendAnimation;

class BlendState : public BlendStateBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<BlendAnimation*>& animations() const { return m_animations; }
  // Appends in call order and keeps nulls and duplicates as given.
  void addAnimation(BlendAnimation* object) { m_animations.push_back(object); }

 private:
  // Not owned: destroying the state frees only this list of pointers, never the animations.
  std::vector<BlendAnimation*> m_animations;
};
}  // namespace rive
