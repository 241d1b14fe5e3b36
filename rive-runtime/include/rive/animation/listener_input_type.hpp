// rive::ListenerInputType and its kinds: what a listener answers besides its
// own listener kind. Each input type names a listener kind (965); a pointer-
// button type also names the button, and a gamepad type lists the gamepad
// inputs (buttons, axes, connection changes) that fire it. They are read once
// with the state machine and shared by all its instances.
#pragma once
#include "rive/generated/listener_input_type_base.hpp"

namespace rive {
class ListenerInputType : public ListenerInputTypeBase {
 public:
  // Joins the listener being read.
  StatusCode import(ImportStack& importStack) override;
  uint32_t listenerKind() const { return property965(); }
  // The pointer button this input answers; 0 for every kind but the
  // pointer-button kind.
  virtual uint8_t pointerButton() const { return 0; }
};
}  // namespace rive
