#include "lua_invocation.hpp"

#include <iterator>
#include <vector>

#include "atoms.hpp"
#include "rive/scripting/invocation.hpp"

namespace rive::lua {
namespace {
struct ScriptedGamepadDisconnected {
  uint32_t deviceId = 0;
};

constexpr const char* kButtonNames[] = {"south",         "east",        "west",         "north",    "leftShoulder",
                                        "rightShoulder", "leftTrigger", "rightTrigger", "back",     "forward",
                                        "leftStick",     "rightStick",  "dpadUp",       "dpadDown", "dpadLeft",
                                        "dpadRight",     "start"};
constexpr const char* kAxisNames[] = {"leftX", "leftY", "rightX", "rightY", "leftTriggerAxis", "rightTriggerAxis"};

[[noreturn]] void invalidField(lua_State* L, const char* type) {
  size_t length = 0;
  luaL_error(L, "%s is not a valid field of %s", keyText(L, 2, &length), type);
}

int keyboardIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedKeyboardInvocation>(L, 1, kKeyboardInvocation, "KeyboardInvocation");
  switch (indexKeyAtom(L)) {
    case atom("key"):
      lua_pushnumber(L, self->key);
      return 1;
    case atom("shift"):
      lua_pushboolean(L, (self->modifiers & 1) != 0);
      return 1;
    case atom("control"):
      lua_pushboolean(L, (self->modifiers & 2) != 0);
      return 1;
    case atom("alt"):
      lua_pushboolean(L, (self->modifiers & 4) != 0);
      return 1;
    case atom("meta"):
      lua_pushboolean(L, (self->modifiers & 8) != 0);
      return 1;
    case atom("phase"):
      lua_pushstring(L, self->down == 0 ? "up" : self->repeat != 0 ? "repeat" : "down");
      return 1;
    default:
      invalidField(L, "KeyboardInvocation");
  }
}

int textIndex(lua_State* L) {
  const auto* self = checkRecord<std::string>(L, 1, kTextInputInvocation, "TextInputInvocation");
  if (indexKeyAtom(L) != atom("text")) invalidField(L, "TextInputInvocation");
  lua_pushlstring(L, self->data(), self->size());
  return 1;
}

int disconnectedIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedGamepadDisconnected>(L, 1, kGamepadDisconnected, "GamepadDisconnected");
  if (indexKeyAtom(L) != atom("deviceId")) invalidField(L, "GamepadDisconnected");
  lua_pushinteger(L, int(self->deviceId));
  return 1;
}

float valueAt(const std::vector<float>& values, size_t index) { return index < values.size() ? values[index] : 0.0f; }

void pushValues(lua_State* L, const std::vector<float>& values) {
  lua_createtable(L, int(values.size()), 0);
  for (size_t i = 0; i < values.size(); i++) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, int(i + 1));
  }
}

// A standard button read by name: false on a pad of an unknown layout.
int standardButton(lua_State* L, const GamepadState& state, int button) {
  lua_pushboolean(L, state.mapping == 0 && ((state.buttonMask >> button) & 1) != 0);
  return 1;
}

int standardStick(lua_State* L, const GamepadState& state, size_t firstAxis) {
  if (state.mapping != 0)
    lua_pushvector(L, 0, 0, 0);
  else
    lua_pushvector(L, valueAt(state.axes, firstAxis), valueAt(state.axes, firstAxis + 1), 0);
  return 1;
}

int standardTrigger(lua_State* L, const GamepadState& state, size_t axis) {
  lua_pushnumber(L, state.mapping != 0 ? 0.0f : valueAt(state.axes, axis));
  return 1;
}

int stateField(lua_State* L, const GamepadState& state, int16_t key) {
  switch (key) {
    case atom("deviceId"):
      lua_pushinteger(L, int(state.deviceId));
      return 1;
    case atom("buttonMask"):
      lua_pushnumber(L, double(state.buttonMask));
      return 1;
    case atom("buttons"):
      pushValues(L, state.buttons);
      return 1;
    case atom("axes"):
      pushValues(L, state.axes);
      return 1;
    case atom("gamepadMapping"):
      lua_pushinteger(L, state.mapping);
      return 1;
    case atom("mapping"):
      lua_pushstring(L, state.mapping == 0 ? "standard" : "unknown");
      return 1;
    case atom("isStandardMapping"):
      lua_pushboolean(L, state.mapping == 0);
      return 1;
    case atom("south"):
      return standardButton(L, state, 0);
    case atom("east"):
      return standardButton(L, state, 1);
    case atom("west"):
      return standardButton(L, state, 2);
    case atom("north"):
      return standardButton(L, state, 3);
    case atom("leftShoulder"):
      return standardButton(L, state, 4);
    case atom("rightShoulder"):
      return standardButton(L, state, 5);
    case atom("leftTriggerPressed"):
      return standardButton(L, state, 6);
    case atom("rightTriggerPressed"):
      return standardButton(L, state, 7);
    case atom("back"):
      return standardButton(L, state, 8);
    case atom("forward"):
      return standardButton(L, state, 9);
    case atom("leftStickButton"):
      return standardButton(L, state, 10);
    case atom("rightStickButton"):
      return standardButton(L, state, 11);
    case atom("dpadUp"):
      return standardButton(L, state, 12);
    case atom("dpadDown"):
      return standardButton(L, state, 13);
    case atom("dpadLeft"):
      return standardButton(L, state, 14);
    case atom("dpadRight"):
      return standardButton(L, state, 15);
    case atom("start"):
      return standardButton(L, state, 16);
    case atom("leftStick"):
      return standardStick(L, state, 0);
    case atom("rightStick"):
      return standardStick(L, state, 2);
    case atom("leftTrigger"):
      return standardTrigger(L, state, 4);
    case atom("rightTrigger"):
      return standardTrigger(L, state, 5);
    default:
      invalidField(L, "gamepad state");
  }
}

int connectedIndex(lua_State* L) {
  const auto* self = checkRecord<GamepadInvocation>(L, 1, kGamepadConnected, "GamepadConnected");
  return stateField(L, self->state, indexKeyAtom(L));
}

// A standard name by number: "unknown" past the table, nil without an intent.
void pushIntent(lua_State* L, uint8_t has, uint8_t which, const char* const* names, size_t count) {
  if (has == 0)
    lua_pushnil(L);
  else
    lua_pushstring(L, which < count ? names[which] : "unknown");
}

int eventIndex(lua_State* L) {
  const auto* self = checkRecord<GamepadInvocation>(L, 1, kGamepadEvent, "GamepadEvent");
  const int16_t key = indexKeyAtom(L);
  switch (key) {
    case atom("changeKind"):
      lua_pushstring(L, self->changeKind == 0 ? "button" : "axis");
      return 1;
    case atom("changeIndex"):
      lua_pushinteger(L, self->changeIndex + 1);
      return 1;
    case atom("changeValue"):
      lua_pushnumber(L, self->changeValue);
      return 1;
    case atom("hasStandardButtonIntent"):
      lua_pushboolean(L, self->hasButtonIntent != 0);
      return 1;
    case atom("hasStandardAxisIntent"):
      lua_pushboolean(L, self->hasAxisIntent != 0);
      return 1;
    case atom("intentButton"):
      pushIntent(L, self->hasButtonIntent, self->intentButton, kButtonNames, std::size(kButtonNames));
      return 1;
    case atom("intentAxis"):
      pushIntent(L, self->hasAxisIntent, self->intentAxis, kAxisNames, std::size(kAxisNames));
      return 1;
    default:
      return stateField(L, self->state, key);
  }
}

int stateMethod(lua_State* L, const GamepadState& state) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  if (method == nullptr) luaL_error(L, "invalid call");
  const int64_t i = luaL_checkinteger(L, 2);
  switch (which) {
    case atom("buttonPressed"):
      lua_pushboolean(L, i >= 1 && i <= 64 && ((state.buttonMask >> (i - 1)) & 1) != 0);
      return 1;
    case atom("buttonValue"):
      lua_pushnumber(L, i >= 1 ? valueAt(state.buttons, size_t(i - 1)) : 0.0f);
      return 1;
    case atom("axis"):
      lua_pushnumber(L, i >= 1 ? valueAt(state.axes, size_t(i - 1)) : 0.0f);
      return 1;
    default:
      luaL_error(L, "%s is not a valid method of gamepad data", method);
  }
}

int connectedNamecall(lua_State* L) {
  return stateMethod(L, checkRecord<GamepadInvocation>(L, 1, kGamepadConnected, "GamepadConnected")->state);
}
int eventNamecall(lua_State* L) {
  return stateMethod(L, checkRecord<GamepadInvocation>(L, 1, kGamepadEvent, "GamepadEvent")->state);
}
}  // namespace

void pushKeyboardInvocation(lua_State* L, const ScriptedKeyboardInvocation& event) {
  newRecord<ScriptedKeyboardInvocation>(L, kKeyboardInvocation, event);
}

void pushTextInputInvocation(lua_State* L, const std::string& text) {
  newRecord<std::string>(L, kTextInputInvocation, text);
}

bool pushGamepadInvocation(lua_State* L, const GamepadInvocation& event) {
  switch (event.kind) {
    case GamepadInvocation::kConnected:
      newRecord<GamepadInvocation>(L, kGamepadConnected, event);
      return true;
    case GamepadInvocation::kEvent:
      newRecord<GamepadInvocation>(L, kGamepadEvent, event);
      return true;
    case GamepadInvocation::kDisconnected:
      newRecord<ScriptedGamepadDisconnected>(L, kGamepadDisconnected, event.state.deviceId);
      return true;
  }
  return false;
}

GamepadInvocation checkGamepadInvocation(lua_State* L, int index, uint8_t kind) {
  switch (kind) {
    case GamepadInvocation::kConnected:
      return *checkRecord<GamepadInvocation>(L, index, kGamepadConnected, "GamepadConnected");
    case GamepadInvocation::kEvent:
      return *checkRecord<GamepadInvocation>(L, index, kGamepadEvent, "GamepadEvent");
    default: {
      GamepadInvocation gone;
      gone.kind = GamepadInvocation::kDisconnected;
      gone.state.deviceId =
          checkRecord<ScriptedGamepadDisconnected>(L, index, kGamepadDisconnected, "GamepadDisconnected")->deviceId;
      return gone;
    }
  }
}

void registerInvocationTypes(lua_State* L) {
  registerType(L, "KeyboardInvocation", kKeyboardInvocation, nullptr, {{"__index", keyboardIndex}});
  registerType(L, "TextInputInvocation", kTextInputInvocation, destroyRecord<std::string>, {{"__index", textIndex}});
  registerType(L, "GamepadConnected", kGamepadConnected, destroyRecord<GamepadInvocation>,
               {{"__index", connectedIndex}, {"__namecall", connectedNamecall}});
  registerType(L, "GamepadEvent", kGamepadEvent, destroyRecord<GamepadInvocation>,
               {{"__index", eventIndex}, {"__namecall", eventNamecall}});
  registerType(L, "GamepadDisconnected", kGamepadDisconnected, nullptr, {{"__index", disconnectedIndex}});
}
}  // namespace rive::lua
