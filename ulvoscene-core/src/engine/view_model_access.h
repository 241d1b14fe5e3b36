// The trigger watchers of the bound view-model instance
// (view_model_access.cpp).
#pragma once
#include <cstdint>

#include "rive/viewmodel/view_model_instance_value.hpp"

namespace rive {
class ViewModelInstanceTrigger;
}

namespace ulvo {
// Counts the fires of one trigger from its binding on.
class TriggerCounter : public rive::ViewModelInstanceValueDelegate {
 public:
  explicit TriggerCounter(rive::ViewModelInstanceTrigger* trigger) : watched(trigger) {}
  void valueChanged() override;
  rive::ViewModelInstanceTrigger* watched;
  int32_t count = 0;
};
}  // namespace ulvo
