// The event values that scripts receive from the host's keyboard, text and
// gamepad calls: `KeyboardInvocation`, `TextInputInvocation`,
// `GamepadConnected`, `GamepadEvent` and `GamepadDisconnected`; and the
// `Invocation` of a listener action, which opens into them and into
// `FocusInvocation`, `ReportedEventInvocation`, `ViewModelChangeInvocation`,
// `NoneInvocation` and `PointerEvent`.
#pragma once
#include <cstdint>
#include <string>

#include "lua_host.hpp"

namespace rive {
struct GamepadInvocation;
struct ListenerInvocation;
}  // namespace rive

namespace rive::lua {
struct ScriptedKeyboardInvocation {
  uint16_t key = 0;
  uint8_t modifiers = 0;  // bit 0 shift, 1 control, 2 alt, 3 meta
  uint8_t down = 0;
  uint8_t repeat = 0;
};

void pushKeyboardInvocation(lua_State* L, const ScriptedKeyboardInvocation& event);
void pushTextInputInvocation(lua_State* L, const std::string& text);
// A copy of the event as the value of its kind; false (nothing pushed) for
// a kind that is no gamepad kind.
bool pushGamepadInvocation(lua_State* L, const GamepadInvocation& event);
// The gamepad event a script passes on: the record of argument `index`,
// which must be of the type `kind` names (Luau's type error otherwise).
// A disconnection carries only its device id.
GamepadInvocation checkGamepadInvocation(lua_State* L, int index, uint8_t kind);

// A copy of the listener invocation (its text and gamepad values too).
void pushInvocation(lua_State* L, const ListenerInvocation& invocation);
// A `PointerEvent` of a pointer invocation; of any other kind, or none, all
// zeros but the type, -1.
void pushInvocationPointerEvent(lua_State* L, const ListenerInvocation* invocation);

void registerInvocationTypes(lua_State* L);
}  // namespace rive::lua
