// rive::StateMachineLayerComponent: A state or transition of a layer, with the events it fires.
#pragma once
#include "rive/generated/state_machine_layer_component_base.hpp"
#include <vector>

namespace rive {
class StateMachineFireEvent;

class StateMachineLayerComponent : public StateMachineLayerComponentBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<StateMachineFireEvent*>& fireEvents() const { return m_fireEvents; }
  void addFireEvent(StateMachineFireEvent* object) { m_fireEvents.push_back(object); }

 private:
  std::vector<StateMachineFireEvent*> m_fireEvents;
};
}  // namespace rive
