// rive::NestedTrigger: a trigger input of a nested state machine, fired from
// the outer artboard's listeners and timelines.
#pragma once
#include "rive/generated/nested_trigger_base.hpp"

namespace rive {
class NestedTrigger : public NestedTriggerBase {
 public:
  // Fires the trigger of the nested machine that this input names.
  void fire();
};
}  // namespace rive
