// rive::ListenerInputTypeGamepad and rive::GamepadInput: which gamepad
// changes fire a gamepad listener. An input fires on a button change (by its
// press and release edges), an axis change, or a gamepad connecting or
// disconnecting; a gamepad input type without inputs fires on every event.
#pragma once
#include "rive/animation/listener_input_type.hpp"
#include "rive/generated/listener_input_type_gamepad_base.hpp"
#include "rive/generated/listener_input_type_pointer_button_base.hpp"
#include "rive/generated/gamepad_input_base.hpp"
#include <vector>

namespace rive {
struct GamepadInvocation;
class GamepadInput;
class StateMachineListener;

class ListenerInputTypePointerButton : public ListenerInputTypePointerButtonBase {
 public:
  uint8_t pointerButton() const override { return static_cast<uint8_t>(buttonValue() & 0xFF); }
};

class ListenerInputTypeGamepad : public ListenerInputTypeGamepadBase {
 public:
  // In file order, each once (not owned).
  const std::vector<GamepadInput*>& inputs() const { return m_inputs; }
  void addInput(GamepadInput* input);

 private:
  std::vector<GamepadInput*> m_inputs;
};

class GamepadInput : public GamepadInputBase {
 public:
  // Joins the gamepad input type being read, inside an artboard.
  StatusCode import(ImportStack& importStack) override;
  // Whether this input fires on the event.
  bool fires(const GamepadInvocation& event) const;
};

// Whether a listener's gamepad input types accept the event.
bool gamepadListenerMatches(const StateMachineListener* listener, const GamepadInvocation& event);
}  // namespace rive
