/*
 * Hands listener invocations to scripts and opens them into typed values for keyboard, text,
 * focus, gamepad and other events. pushInvocation copies the native record into an `Invocation`
 * userdata; its is-methods compare the kind, and its as-methods push a new userdata of the
 * matching type through the push functions below. Connected and event gamepad values share one
 * record type and one set of state readers, told apart by their tags, while a disconnected one
 * keeps just its device id. registerInvocationTypes must run before any push, since newRecord
 * relies on the metatable bound to each tag.
 */
#include "lua_invocation.hpp"

#include <iterator>
#include <vector>

#include "atoms.hpp"
#include "lua_input.hpp"
#include "rive/scripting/invocation.hpp"

namespace rive::lua {
namespace {
struct ScriptedGamepadDisconnected {
  uint32_t deviceId = 0;
};
struct ScriptedFocusInvocation {
  uint8_t isFocus = 0;
};
struct ScriptedReportedEventInvocation {
  float delaySeconds = 0;
};
struct ScriptedEmptyInvocation {};

// The position is the standard button number, the same one stateField passes to standardButton:
// "south" is bit 0 and "start" bit 16. Reordering would make `intentButton` disagree with the
// named fields.
constexpr const char* kButtonNames[] = {"south",         "east",        "west",         "north",    "leftShoulder",
                                        "rightShoulder", "leftTrigger", "rightTrigger", "back",     "forward",
                                        "leftStick",     "rightStick",  "dpadUp",       "dpadDown", "dpadLeft",
                                        "dpadRight",     "start"};
// Positions follow the axis list: the left stick at 0 and 1, the right stick at 2 and 3, the
// triggers at 4 and 5.
constexpr const char* kAxisNames[] = {"leftX", "leftY", "rightX", "rightY", "leftTriggerAxis", "rightTriggerAxis"};

[[noreturn]] void invalidField(lua_State* L, const char* type) {
  size_t length = 0;
  luaL_error(L, "%s is not a valid field of %s", keyText(L, 2, &length), type);
}

// The modifiers are a bit set with shift 1, control 2, alt 4 and meta 8; a value of 5 therefore
// reads as shift and alt held together.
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
      // `down` is tested first, so a release reads "up" even if its repeat flag is set.
      lua_pushstring(L, self->down == 0 ? "up" : self->repeat != 0 ? "repeat" : "down");
      return 1;
    default:
      invalidField(L, "KeyboardInvocation");
  }
}

int textIndex(lua_State* L) {
  const auto* self = checkRecord<std::string>(L, 1, kTextInputInvocation, "TextInputInvocation");
  if (indexKeyAtom(L) != atom("text")) invalidField(L, "TextInputInvocation");
  // The length is passed along, so text containing zero bytes arrives whole.
  lua_pushlstring(L, self->data(), self->size());
  return 1;
}

int disconnectedIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedGamepadDisconnected>(L, 1, kGamepadDisconnected, "GamepadDisconnected");
  if (indexKeyAtom(L) != atom("deviceId")) invalidField(L, "GamepadDisconnected");
  lua_pushinteger(L, int(self->deviceId));
  return 1;
}

// Pads differ in how many buttons and axes they report, so an index past the end reads as 0
// instead of being an error.
float valueAt(const std::vector<float>& values, size_t index) { return index < values.size() ? values[index] : 0.0f; }

// Builds a new Lua array on each read, shifting to indices from 1: values {0, 0.5} become t[1] = 0
// and t[2] = 0.5. Changes a script makes to it do not reach the record.
void pushValues(lua_State* L, const std::vector<float>& values) {
  lua_createtable(L, int(values.size()), 0);
  for (size_t i = 0; i < values.size(); i++) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, int(i + 1));
  }
}

// A standard button read by name: false on a pad of an unknown layout.
int standardButton(lua_State* L, const GamepadState& state, int button) {
  // With a mask of 9, binary 1001, buttons 0 and 3 are down, so `south` and `north` are true.
  lua_pushboolean(L, state.mapping == 0 && ((state.buttonMask >> button) & 1) != 0);
  return 1;
}

// The stick's two axes are neighbours: `rightStick` passes 2 and reads axes 2 and 3. An unknown
// layout gives a zero vector, as its axis order cannot be relied on.
int standardStick(lua_State* L, const GamepadState& state, size_t firstAxis) {
  if (state.mapping != 0)
    lua_pushvector(L, 0, 0, 0);
  else
    lua_pushvector(L, valueAt(state.axes, firstAxis), valueAt(state.axes, firstAxis + 1), 0);
  return 1;
}

// Reads the analogue travel from the axis list; the pressed state of the same trigger is a
// separate button bit.
int standardTrigger(lua_State* L, const GamepadState& state, size_t axis) {
  lua_pushnumber(L, state.mapping != 0 ? 0.0f : valueAt(state.axes, axis));
  return 1;
}

// Shared by the connected and event types. The raw fields, such as `buttonMask`, `buttons` and
// `axes`, are given for any layout, while the named controls answer only when the mapping is 0 and
// otherwise read as false or zero.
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
    // The digital trigger is button 6, whereas `leftTrigger` is the analogue value of axis 4; the
    // two come from different data and need not agree.
    case atom("leftTriggerPressed"):
      return standardButton(L, state, 6);
    case atom("rightTriggerPressed"):
      return standardButton(L, state, 7);
    case atom("back"):
      return standardButton(L, state, 8);
    case atom("forward"):
      return standardButton(L, state, 9);
    // Pressing the stick in is button 10; the plain `leftStick` name is taken by the position
    // vector.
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

// Handles the keys that describe the change and passes the rest to stateField, so an event also
// reads like the pad's full state.
int eventIndex(lua_State* L) {
  const auto* self = checkRecord<GamepadInvocation>(L, 1, kGamepadEvent, "GamepadEvent");
  const int16_t key = indexKeyAtom(L);
  switch (key) {
    case atom("changeKind"):
      lua_pushstring(L, self->changeKind == 0 ? "button" : "axis");
      return 1;
    case atom("changeIndex"):
      // Stored from 0 but shown from 1, to fit the methods of stateMethod: a change of button 0
      // reads 1, and `buttonPressed(1)` tests that same button.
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

// Serves both gamepad types. The integer argument is checked before the method name is matched, so
// an unknown method called without a number fails on the argument first.
int stateMethod(lua_State* L, const GamepadState& state) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  if (method == nullptr) luaL_error(L, "invalid call");
  const int64_t i = luaL_checkinteger(L, 2);
  switch (which) {
    case atom("buttonPressed"):
      // Button 1 is bit 0 and button 64 is bit 63. The range test comes before the shift, so 0 or
      // 65 gives false without an invalid shift count.
      lua_pushboolean(L, i >= 1 && i <= 64 && ((state.buttonMask >> (i - 1)) & 1) != 0);
      return 1;
    case atom("buttonValue"):
      // Looks in the raw list whatever the layout is; numbers below 1 and past the end both give
      // 0.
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
int focusIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedFocusInvocation>(L, 1, kFocusInvocation, "FocusInvocation");
  if (indexKeyAtom(L) != atom("isFocus")) invalidField(L, "FocusInvocation");
  lua_pushboolean(L, self->isFocus != 0);
  return 1;
}

int reportedEventIndex(lua_State* L) {
  const auto* self =
      checkRecord<ScriptedReportedEventInvocation>(L, 1, kReportedEventInvocation, "ReportedEventInvocation");
  if (indexKeyAtom(L) != atom("delaySeconds")) invalidField(L, "ReportedEventInvocation");
  lua_pushnumber(L, self->delaySeconds);
  return 1;
}

// The gamepad part of a gamepad invocation, of the kind the invocation's says.
GamepadInvocation gamepadOf(const ListenerInvocation& invocation, uint8_t kind) {
  // Works on a copy because the invocation belongs to its userdata. The kind is set explicitly
  // since pushGamepadInvocation chooses the script type by it.
  GamepadInvocation pad = invocation.gamepad;
  pad.kind = kind;
  return pad;
}

// An is-method answers whether the invocation is of its kind; an as-method
// opens it into the value of its kind, or nil for another kind.
int invocationNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const auto* self = checkRecord<ListenerInvocation>(L, 1, kInvocation, "Invocation");
  if (method == nullptr) luaL_error(L, "invalid call");
  const uint8_t kind = self->kind;
  // One row per kind, pairing the two method atoms with the kind they stand for. A new kind needs
  // a row here and its own case in the switch below, or the default would open it as a
  // disconnected gamepad.
  static constexpr struct {
    int16_t is, as;
    uint8_t kind;
  } kMethods[] = {
      {atom("isPointerEvent"), atom("asPointerEvent"), ListenerInvocation::kPointer},
      {atom("isKeyboardEvent"), atom("asKeyboardEvent"), ListenerInvocation::kKeyboard},
      {atom("isTextInput"), atom("asTextInput"), ListenerInvocation::kTextInput},
      {atom("isFocus"), atom("asFocus"), ListenerInvocation::kFocus},
      {atom("isReportedEvent"), atom("asReportedEvent"), ListenerInvocation::kReportedEvent},
      {atom("isViewModelChange"), atom("asViewModelChange"), ListenerInvocation::kViewModelChange},
      {atom("isNone"), atom("asNone"), ListenerInvocation::kNone},
      {atom("isGamepadConnected"), atom("asGamepadConnected"), ListenerInvocation::kGamepadConnected},
      {atom("isGamepadEvent"), atom("asGamepadEvent"), ListenerInvocation::kGamepadEvent},
      {atom("isGamepadDisconnected"), atom("asGamepadDisconnected"), ListenerInvocation::kGamepadDisconnected},
  };
  for (const auto& m : kMethods) {
    // `isFocus` on a pointer invocation compares two different kinds and gives false.
    if (which == m.is) {
      lua_pushboolean(L, kind == m.kind);
      return 1;
    }
    if (which != m.as) continue;
    // Asking for another kind is not an error, so a script can try `asFocus` on a pointer
    // invocation and simply test for nil.
    if (kind != m.kind) {
      lua_pushnil(L);
      return 1;
    }
    // The kind equals the row's kind from here on, so the default is reached only by the one kind
    // without a case, a disconnected gamepad.
    switch (kind) {
      case ListenerInvocation::kPointer:
        pushInvocationPointerEvent(L, self);
        break;
      case ListenerInvocation::kKeyboard:
        pushKeyboardInvocation(L, {self->key, self->modifiers, self->down, self->repeat});
        break;
      case ListenerInvocation::kTextInput:
        pushTextInputInvocation(L, self->text);
        break;
      case ListenerInvocation::kFocus:
        newRecord<ScriptedFocusInvocation>(L, kFocusInvocation, self->isFocus);
        break;
      case ListenerInvocation::kReportedEvent:
        newRecord<ScriptedReportedEventInvocation>(L, kReportedEventInvocation, self->delaySeconds);
        break;
      case ListenerInvocation::kViewModelChange:
        // Nothing is carried beyond the type itself: the userdata tells the script what happened,
        // and has no fields to read.
        newRecord<ScriptedEmptyInvocation>(L, kViewModelChangeInvocation);
        break;
      case ListenerInvocation::kNone:
        newRecord<ScriptedEmptyInvocation>(L, kNoneInvocation);
        break;
      case ListenerInvocation::kGamepadConnected:
        pushGamepadInvocation(L, gamepadOf(*self, GamepadInvocation::kConnected));
        break;
      case ListenerInvocation::kGamepadEvent:
        pushGamepadInvocation(L, gamepadOf(*self, GamepadInvocation::kEvent));
        break;
      default:
        pushGamepadInvocation(L, gamepadOf(*self, GamepadInvocation::kDisconnected));
        break;
    }
    return 1;
  }
  // Reached only when the loop found no row for the method's atom.
  luaL_error(L, "%s is not a valid method of %s", method, "Invocation");
}
}  // namespace

// The userdata gets its own copy, text and gamepad lists included, so a script may keep it after
// the caller's invocation is gone.
void pushInvocation(lua_State* L, const ListenerInvocation& invocation) {
  newRecord<ListenerInvocation>(L, kInvocation, invocation);
}

// Accepts null and invocations of other kinds, and still pushes an event in that case. The event
// is a separate record, so a script's `hit` on it does not change the invocation.
void pushInvocationPointerEvent(lua_State* L, const ListenerInvocation* invocation) {
  ScriptedPointerEvent event;
  if (invocation != nullptr && invocation->kind == ListenerInvocation::kPointer) {
    event.id = invocation->pointerId;
    event.x = invocation->x;
    event.y = invocation->y;
    event.previousX = invocation->previousX;
    event.previousY = invocation->previousY;
    event.type = invocation->listenerType;
    event.timeStamp = invocation->timeStamp;
  } else {
    // Position and id keep their zero defaults; the -1 makes the event's `type` read "unknown".
    event.type = -1;
  }
  pushPointerEvent(L, event);
}

void pushKeyboardInvocation(lua_State* L, const ScriptedKeyboardInvocation& event) {
  newRecord<ScriptedKeyboardInvocation>(L, kKeyboardInvocation, event);
}

// The string object is constructed inside the userdata, which is why this type is registered with
// a destructor.
void pushTextInputInvocation(lua_State* L, const std::string& text) {
  newRecord<std::string>(L, kTextInputInvocation, text);
}

// Chooses the script type from the event's kind. For a kind it does not know it returns false and
// pushes nothing, so a caller that counts on a value must check the result. The calls in
// invocationNamecall set one of the known kinds themselves.
bool pushGamepadInvocation(lua_State* L, const GamepadInvocation& event) {
  switch (event.kind) {
    case GamepadInvocation::kConnected:
      newRecord<GamepadInvocation>(L, kGamepadConnected, event);
      return true;
    case GamepadInvocation::kEvent:
      newRecord<GamepadInvocation>(L, kGamepadEvent, event);
      return true;
    case GamepadInvocation::kDisconnected:
      // Only the device id is kept here; button and axis state is dropped.
      newRecord<ScriptedGamepadDisconnected>(L, kGamepadDisconnected, event.state.deviceId);
      return true;
  }
  return false;
}

// The reverse of pushGamepadInvocation: copies the record back out of a script's argument. The
// requested kind decides which type is accepted, and a value of another type raises Luau's type
// error.
GamepadInvocation checkGamepadInvocation(lua_State* L, int index, uint8_t kind) {
  switch (kind) {
    case GamepadInvocation::kConnected:
      return *checkRecord<GamepadInvocation>(L, index, kGamepadConnected, "GamepadConnected");
    case GamepadInvocation::kEvent:
      return *checkRecord<GamepadInvocation>(L, index, kGamepadEvent, "GamepadEvent");
    // Every kind other than connected or event is treated as disconnected. The result is rebuilt
    // around the device id, with the rest of its state at the defaults.
    default: {
      GamepadInvocation gone;
      gone.kind = GamepadInvocation::kDisconnected;
      gone.state.deviceId =
          checkRecord<ScriptedGamepadDisconnected>(L, index, kGamepadDisconnected, "GamepadDisconnected")->deviceId;
      return gone;
    }
  }
}

// The destructor given must fit the record that newRecord builds for the tag. Records owning
// strings or vectors need destroyRecord, or their heap memory would leak on collection; those of
// plain numbers pass null.
void registerInvocationTypes(lua_State* L) {
  registerType(L, "Invocation", kInvocation, destroyRecord<ListenerInvocation>, {{"__namecall", invocationNamecall}});
  registerType(L, "FocusInvocation", kFocusInvocation, nullptr, {{"__index", focusIndex}});
  registerType(L, "ReportedEventInvocation", kReportedEventInvocation, nullptr, {{"__index", reportedEventIndex}});
  // With no metamethods, indexing one of these values raises Luau's own error.
  registerType(L, "ViewModelChangeInvocation", kViewModelChangeInvocation, nullptr, {});
  registerType(L, "NoneInvocation", kNoneInvocation, nullptr, {});
  registerType(L, "KeyboardInvocation", kKeyboardInvocation, nullptr, {{"__index", keyboardIndex}});
  registerType(L, "TextInputInvocation", kTextInputInvocation, destroyRecord<std::string>, {{"__index", textIndex}});
  registerType(L, "GamepadConnected", kGamepadConnected, destroyRecord<GamepadInvocation>,
               {{"__index", connectedIndex}, {"__namecall", connectedNamecall}});
  registerType(L, "GamepadEvent", kGamepadEvent, destroyRecord<GamepadInvocation>,
               {{"__index", eventIndex}, {"__namecall", eventNamecall}});
  registerType(L, "GamepadDisconnected", kGamepadDisconnected, nullptr, {{"__index", disconnectedIndex}});
}
}  // namespace rive::lua
