// rive::ListenerAction: An action a listener performs.
#pragma once
#include "rive/generated/listener_action_base.hpp"

namespace rive {
class ListenerAction : public ListenerActionBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
