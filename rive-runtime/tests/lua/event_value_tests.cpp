// The keyboard, text and gamepad values that the host hands to a script's
// handlers, read by the script, and what each backend call answers.
#include <gtest/gtest.h>

#include "lua.h"
#include "rive/scripting/invocation.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// A pad of the standard layout: south, dpadDown and button 41 pressed, two
// button values, five axes, and a change of button 0 (south) to 1.
GamepadInvocation padEvent() {
  GamepadInvocation pad;
  pad.kind = GamepadInvocation::kEvent;
  pad.state.deviceId = 7;
  pad.state.buttonMask = (uint64_t(1) << 0) | (uint64_t(1) << 13) | (uint64_t(1) << 40);
  pad.state.buttons = {1.0f, 0.25f};
  pad.state.axes = {0.5f, -0.5f, 0.125f, 0.25f, 0.75f};
  pad.changeKind = 0;
  pad.changeIndex = 0;
  pad.changeValue = 1.0f;
  pad.hasButtonIntent = 1;
  pad.intentButton = 0;
  return pad;
}

// The same pad in an unknown layout, its change an axis with a button
// intent past the standard ones.
GamepadInvocation unknownLayout() {
  GamepadInvocation pad = padEvent();
  pad.state.mapping = 1;
  pad.changeKind = 1;
  pad.changeIndex = 4;
  pad.intentButton = 20;
  pad.hasAxisIntent = 1;
  pad.intentAxis = 1;
  return pad;
}

GamepadInvocation ofKind(uint8_t kind) {
  GamepadInvocation pad = padEvent();
  pad.kind = kind;
  return pad;
}

// The host's first print, else its first error's text after its position.
std::string firstOutput(const ScriptHost& host) {
  if (!host.prints().empty()) return host.prints()[0];
  if (host.errors().empty()) return "(nothing)";
  const std::string error = host.errors()[0];
  const size_t colon = error.find(": ");
  return error.substr(colon == std::string::npos ? 0 : colon + 2);
}

enum class Send { pad, unknownLayout, connected, disconnected, keyRepeat, keyUp, keyDown, text };

struct Case {
  Send send;
  const char* expression;  // of the event `e`
  const char* printed;     // or the error's text after its position
};

class EventValues : public ::testing::Test {
 protected:
  // Sends the event to a fresh instance whose handlers print the expression.
  std::string shown(const Case& c) {
    ScriptHost host;
    TestScriptedObject object;
    const std::string handler = std::string("function(self, e) print(") + c.expression + ") return true end";
    const uint32_t instance = host.instantiate(
        std::string("local function pt(v) return string.format('%g,%g', v.x, v.y) end\n"
                    "return function(context) local h = ") +
            handler +
            " return { gamepadEvent = h, gamepadConnected = h, gamepadDisconnected = h, keyboardEvent = h, "
            "textEvent = h } end",
        &object);
    EXPECT_NE(instance, 0u) << c.expression;
    ScriptingVM& vm = host.vm();
    switch (c.send) {
      case Send::pad:
        vm.gamepadEvent(&object, instance, "gamepadEvent", &pad);
        break;
      case Send::unknownLayout: {
        const GamepadInvocation other = unknownLayout();
        vm.gamepadEvent(&object, instance, "gamepadEvent", &other);
        break;
      }
      case Send::connected: {
        const GamepadInvocation connected = ofKind(GamepadInvocation::kConnected);
        vm.gamepadEvent(&object, instance, "gamepadConnected", &connected);
        break;
      }
      case Send::disconnected: {
        const GamepadInvocation gone = ofKind(GamepadInvocation::kDisconnected);
        vm.gamepadEvent(&object, instance, "gamepadDisconnected", &gone);
        break;
      }
      case Send::keyRepeat:
        vm.keyboardEvent(&object, instance, 65, 0b1010, 1, 1);
        break;
      case Send::keyUp:
        vm.keyboardEvent(&object, instance, 65, 0b0101, 0, 1);
        break;
      case Send::keyDown:
        vm.keyboardEvent(&object, instance, 65, 0, 1, 0);
        break;
      case Send::text:
        vm.textEvent(&object, instance, "h\xC3\xA9llo");
        break;
    }
    return firstOutput(host);
  }

  const GamepadInvocation pad = padEvent();
};

TEST_F(EventValues, GamepadValuesReadTheirPadAndChange) {
  const Case cases[] = {
      {Send::pad, "e.deviceId, e.mapping, e.isStandardMapping, e.gamepadMapping", "7\tstandard\ttrue\t0"},
      {Send::pad, "e.south, e.east, e.dpadDown, e.start", "true\tfalse\ttrue\tfalse"},
      // The right trigger's axis is past the five given.
      {Send::pad, "pt(e.leftStick), pt(e.rightStick), e.leftTrigger, e.rightTrigger", "0.5,-0.5\t0.125,0.25\t0.75\t0"},
      {Send::pad, "e:buttonPressed(1), e:buttonPressed(41), e:buttonPressed(0), e:buttonPressed(65)",
       "true\ttrue\tfalse\tfalse"},
      {Send::pad, "e:buttonValue(2), e:buttonValue(3), e:axis(0), e:axis(5)", "0.25\t0\t0\t0.75"},
      {Send::pad, "#e.buttons, #e.axes, e.axes[2], e.buttonMask", "2\t5\t-0.5\t1099511635969"},
      {Send::pad, "e.changeKind, e.changeIndex, e.changeValue, e.intentButton, e.intentAxis",
       "button\t1\t1\tsouth\tnil"},
      {Send::pad, "e.hasStandardButtonIntent, e.hasStandardAxisIntent", "true\tfalse"},
      {Send::pad, "e.pressure", "pressure is not a valid field of gamepad state"},
      {Send::pad, "e:rumble(1)", "rumble is not a valid method of gamepad data"},
      {Send::pad, "e:axis('x')", "invalid argument #2 (number expected, got string)"},
      // An unknown layout names no button, stick or trigger; the raw bits stay.
      {Send::unknownLayout, "e.south, e:buttonPressed(1), pt(e.leftStick), e.leftTrigger, e.mapping",
       "false\ttrue\t0,0\t0\tunknown"},
      {Send::unknownLayout, "e.changeKind, e.changeIndex, e.intentButton, e.intentAxis", "axis\t5\tunknown\tleftY"},
      {Send::connected, "e.deviceId, e.south, e:axis(1)", "7\ttrue\t0.5"},
      {Send::connected, "e.changeKind", "changeKind is not a valid field of gamepad state"},
      {Send::disconnected, "e.deviceId", "7"},
      {Send::disconnected, "e.south", "south is not a valid field of GamepadDisconnected"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c), c.printed) << c.expression;
}

TEST_F(EventValues, KeysAndTextReadTheirFields) {
  const Case cases[] = {
      {Send::keyRepeat, "e.key, e.shift, e.control, e.alt, e.meta, e.phase", "65\tfalse\ttrue\tfalse\ttrue\trepeat"},
      // Released reads "up" whatever the repeat byte holds.
      {Send::keyUp, "e.shift, e.alt, e.phase", "true\ttrue\tup"},
      {Send::keyDown, "e.phase", "down"},
      {Send::keyDown, "e.code", "code is not a valid field of KeyboardInvocation"},
      {Send::text, "e.text", "h\xC3\xA9llo"},
      {Send::text, "e.size", "size is not a valid field of TextInputInvocation"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c), c.printed) << c.expression;
}

struct InvocationCase {
  uint8_t kind;
  const char* expression;  // of the invocation `e`
  const char* printed;
};

// An invocation of the kind with every field set.
ListenerInvocation invocationOf(uint8_t kind) {
  ListenerInvocation v;
  v.kind = kind;
  v.x = 3;
  v.y = 4;
  v.previousX = 1;
  v.previousY = 2;
  v.pointerId = 5;
  v.listenerType = 2;
  v.timeStamp = 0.5f;
  v.key = 65;
  v.down = 1;
  v.text = "hi";
  v.isFocus = 1;
  v.delaySeconds = 0.25f;
  v.gamepad = padEvent();
  return v;
}

// What a script's "performAction" or "perform" prints for the invocation.
std::string performed(const char* handler, const char* expression, const ListenerInvocation* invocation) {
  ScriptHost host;
  TestScriptedObject object;
  const uint32_t instance =
      host.instantiate(std::string("local function pt(v) return string.format('%g,%g', v.x, v.y) end\n"
                                   "return function(context) return { ") +
                           handler + " = function(self, e) print(" + expression + ") end } end",
                       &object);
  EXPECT_NE(instance, 0u) << expression;
  host.vm().listenerPerform(&object, instance, invocation);
  return firstOutput(host);
}

TEST_F(EventValues, AnInvocationOpensIntoTheValueOfItsKind) {
  using I = ListenerInvocation;
  const InvocationCase cases[] = {
      {I::kPointer, "e:isPointerEvent(), e:isKeyboardEvent(), pt(e:asPointerEvent().position), e:asKeyboardEvent()",
       "true\tfalse\t3,4\tnil"},
      {I::kPointer, "pt(e:asPointerEvent().previousPosition), e:asPointerEvent().id, e:asPointerEvent().type",
       "1,2\t5\tpointerDown"},
      {I::kKeyboard, "e:isKeyboardEvent(), e:asKeyboardEvent().key, e:asKeyboardEvent().phase, e:asPointerEvent()",
       "true\t65\tdown\tnil"},
      {I::kTextInput, "e:isTextInput(), e:asTextInput().text", "true\thi"},
      {I::kFocus, "e:isFocus(), e:asFocus().isFocus", "true\ttrue"},
      {I::kFocus, "e:asFocus().target", "target is not a valid field of FocusInvocation"},
      {I::kReportedEvent, "e:isReportedEvent(), e:asReportedEvent().delaySeconds", "true\t0.25"},
      {I::kViewModelChange, "e:isViewModelChange(), type(e:asViewModelChange()), e:asNone()", "true\tuserdata\tnil"},
      // These two have no fields at all.
      {I::kViewModelChange, "e:asViewModelChange().name", "attempt to index userdata with 'name'"},
      {I::kNone, "e:isNone(), type(e:asNone()), e:asFocus()", "true\tuserdata\tnil"},
      {I::kGamepadConnected, "e:isGamepadConnected(), e:asGamepadConnected().deviceId, e:asGamepadEvent()",
       "true\t7\tnil"},
      {I::kGamepadEvent, "e:isGamepadEvent(), e:asGamepadEvent().intentButton, e:asGamepadEvent():axis(1)",
       "true\tsouth\t0.5"},
      {I::kGamepadDisconnected, "e:isGamepadDisconnected(), e:asGamepadDisconnected().deviceId", "true\t7"},
      // The further kind is none of them.
      {I::kFurther, "e:isNone(), e:isPointerEvent(), e:isGamepadDisconnected(), e:asNone(), e:asPointerEvent()",
       "false\tfalse\tfalse\tnil\tnil"},
      {I::kPointer, "e:spin()", "spin is not a valid method of Invocation"},
  };
  for (const InvocationCase& c : cases) {
    const ListenerInvocation invocation = invocationOf(c.kind);
    EXPECT_EQ(performed("performAction", c.expression, &invocation), c.printed) << c.expression;
  }
}

// Without "performAction" the older "perform" gets the pointer event alone:
// of another kind of invocation, or of none, an event of type -1 at (0, 0).
TEST_F(EventValues, PerformGetsThePointerEventOfItsInvocation) {
  const ListenerInvocation pointer = invocationOf(ListenerInvocation::kPointer);
  const ListenerInvocation key = invocationOf(ListenerInvocation::kKeyboard);
  const char* expression = "e.type, pt(e.position), e.id";
  EXPECT_EQ(performed("perform", expression, &pointer), "pointerDown\t3,4\t5");
  EXPECT_EQ(performed("perform", expression, &key), "unknown\t0,0\t0");
  EXPECT_EQ(performed("perform", expression, nullptr), "unknown\t0,0\t0");
  EXPECT_EQ(performed("performAction", "e:isNone()", nullptr), "true");
  EXPECT_EQ(performed("other", "e", &pointer), "(nothing)");
}

// A gamepad event is delivered when the handler exists, whatever it does; keys
// and text are taken only when the handler answers true.
TEST_F(EventValues, WhatTheCallsAnswer) {
  ScriptHost host;
  TestScriptedObject object;
  const uint32_t instance = host.instantiate(R"(
return function(context)
    return {
        gamepadEvent = function(self, e) error('pad failed') end,
        keyboardEvent = function(self, e) return self.answer end,
        textEvent = function(self, e) if self.answer == nil then error('text failed') end return self.answer end,
    }
end)",
                                             &object);
  ASSERT_NE(instance, 0u);
  ScriptingVM& vm = host.vm();
  lua_State* L = vm.state();
  const int top = lua_gettop(L);
  EXPECT_TRUE(vm.gamepadEvent(&object, instance, "gamepadEvent", &pad));
  const GamepadInvocation connected = ofKind(GamepadInvocation::kConnected);
  EXPECT_FALSE(vm.gamepadEvent(&object, instance, "gamepadConnected", &connected));  // no such handler
  const GamepadInvocation other = ofKind(3);
  EXPECT_FALSE(vm.gamepadEvent(&object, instance, "gamepadEvent", &other));  // no gamepad kind
  EXPECT_FALSE(vm.gamepadEvent(&object, instance, "gamepadEvent", nullptr));
  EXPECT_FALSE(vm.keyboardEvent(&object, instance, 65, 0, 1, 0));  // nil
  EXPECT_FALSE(vm.textEvent(&object, instance, "a"));              // failed
  vm.setInputNumber(instance, "answer", 1);
  EXPECT_FALSE(vm.keyboardEvent(&object, instance, 65, 0, 1, 0));  // not the boolean true
  vm.setInputBoolean(instance, "answer", 1);
  EXPECT_TRUE(vm.keyboardEvent(&object, instance, 65, 0, 1, 0));
  EXPECT_TRUE(vm.textEvent(&object, instance, "a"));
  EXPECT_EQ(lua_gettop(L), top);
  const std::vector<std::string> errors = host.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("pad failed"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("text failed"), std::string::npos) << errors[1];
}
}  // namespace
}  // namespace rive::test
