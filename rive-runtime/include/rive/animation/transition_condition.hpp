// rive::TransitionCondition: A condition of a transition.
#pragma once
#include "rive/generated/transition_condition_base.hpp"

namespace rive {
class TransitionCondition : public TransitionConditionBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
