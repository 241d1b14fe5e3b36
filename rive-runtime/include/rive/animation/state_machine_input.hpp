// rive::StateMachineInput: A named input of a state machine.
#pragma once
#include "rive/generated/state_machine_input_base.hpp"

namespace rive {
class StateMachineInput : public StateMachineInputBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
