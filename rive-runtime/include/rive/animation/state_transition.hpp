// rive::StateTransition: A transition between two states of a layer, with its conditions.
#pragma once
#include "rive/generated/state_transition_base.hpp"
#include <vector>

namespace rive {
class TransitionCondition;

class StateTransition : public StateTransitionBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<TransitionCondition*>& conditions() const { return m_conditions; }
  void addCondition(TransitionCondition* object) { m_conditions.push_back(object); }

 private:
  std::vector<TransitionCondition*> m_conditions;
};
}  // namespace rive
