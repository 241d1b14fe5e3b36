// rive::LayerState: A state of a layer, with its outgoing transitions.
#pragma once
#include "rive/generated/layer_state_base.hpp"
#include <vector>

namespace rive {
class StateTransition;

class LayerState : public LayerStateBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<StateTransition*>& transitions() const { return m_transitions; }
  void addTransition(StateTransition* object) { m_transitions.push_back(object); }

 private:
  std::vector<StateTransition*> m_transitions;
};
}  // namespace rive
