// rive::StateMachineLayer: A layer of a state machine: its states; transitions name states by index in it.
#pragma once
#include "rive/generated/state_machine_layer_base.hpp"
#include <vector>

namespace rive {
class LayerState;

class StateMachineLayer : public StateMachineLayerBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<LayerState*>& states() const { return m_states; }
  void addState(LayerState* object) { m_states.push_back(object); }

 private:
  std::vector<LayerState*> m_states;
};
}  // namespace rive
