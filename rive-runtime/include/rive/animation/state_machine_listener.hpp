// rive::StateMachineListener: A listener of a state machine with its actions.
#pragma once
#include "rive/generated/state_machine_listener_base.hpp"
#include <vector>

namespace rive {
class ListenerAction;

class StateMachineListener : public StateMachineListenerBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<ListenerAction*>& actions() const { return m_actions; }
  void addAction(ListenerAction* object) { m_actions.push_back(object); }

 private:
  std::vector<ListenerAction*> m_actions;
};
}  // namespace rive
