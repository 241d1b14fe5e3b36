// rive::StateMachineListener: A listener of a state machine with its actions
// and the input types it answers.
#pragma once
#include "rive/generated/state_machine_listener_base.hpp"
#include <vector>

namespace rive {
class ListenerAction;
class ListenerInputType;

class StateMachineListener : public StateMachineListenerBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<ListenerAction*>& actions() const { return m_actions; }
  void addAction(ListenerAction* object) { m_actions.push_back(object); }
  // In file order (not owned).
  const std::vector<ListenerInputType*>& inputTypes() const { return m_inputTypes; }
  void addInputType(ListenerInputType* object) { m_inputTypes.push_back(object); }
  // Whether a pointer event of a listener kind with a button reaches the
  // listener: through an input type of that kind and button when it has
  // input types, else through its own kind, for button 0 only.
  bool hearsPointer(uint32_t kind, uint8_t button) const;

 private:
  std::vector<ListenerAction*> m_actions;
  std::vector<ListenerInputType*> m_inputTypes;
};
}  // namespace rive
