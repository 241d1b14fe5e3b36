// rive::StateMachineFireEvent: An event fired when a state or transition starts or ends.
#pragma once
#include "rive/generated/state_machine_fire_event_base.hpp"

namespace rive {
class StateMachineFireEvent : public StateMachineFireEventBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
