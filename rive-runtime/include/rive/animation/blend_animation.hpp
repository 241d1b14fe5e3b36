// rive::BlendAnimation: One animation of a blend state.
#pragma once
#include "rive/generated/blend_animation_base.hpp"

namespace rive {
class BlendAnimation : public BlendAnimationBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
