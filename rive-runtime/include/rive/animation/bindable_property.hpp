// rive::BindableProperty: a value of a state machine that a data bind feeds
// from the view model (or writes back to it), read by the machine's
// view-model conditions. The file's bindable properties are shared; every
// state-machine instance binds its own copies.
#pragma once
#include "rive/generated/bindable_property_base.hpp"

namespace rive {
class BindableProperty : public BindablePropertyBase {
 public:
  // Joins the state machine and the view-model condition being read.
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
