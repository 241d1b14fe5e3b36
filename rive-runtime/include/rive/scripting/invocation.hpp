// The event that a scripted listener action receives: a tagged copy of the
// listener invocation, and the gamepad state and change that gamepad kinds carry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rive {

struct GamepadState {
  uint32_t deviceId = 0;
  uint64_t buttonMask = 0;  // bit i: button i pressed
  std::vector<float> buttons;
  std::vector<float> axes;
  uint8_t mapping = 0;  // 0 the standard layout
};

struct GamepadInvocation {
  enum Kind : uint8_t { kConnected = 7, kEvent = 8, kDisconnected = 9 };
  uint8_t kind = kConnected;
  GamepadState state;
  // kEvent only.
  uint8_t changeKind = 0;  // 0 button, 1 axis
  uint8_t changeIndex = 0;
  float changeValue = 0;
  uint8_t hasButtonIntent = 0;
  uint8_t intentButton = 0;
  uint8_t hasAxisIntent = 0;
  uint8_t intentAxis = 0;
};

struct ListenerInvocation {
  enum Kind : uint8_t {
    kPointer = 0,
    kKeyboard = 1,
    kTextInput = 2,
    kFocus = 3,
    kReportedEvent = 4,
    kViewModelChange = 5,
    kNone = 6,
    kGamepadConnected = 7,
    kGamepadEvent = 8,
    kGamepadDisconnected = 9,
    kFurther = 10,
  };
  uint8_t kind = kNone;
  // kPointer
  float x = 0, y = 0, previousX = 0, previousY = 0;
  uint8_t pointerId = 0;
  int32_t listenerType = 0;
  float timeStamp = 0;
  // kKeyboard: modifier bits 0 shift, 1 control, 2 alt, 3 meta.
  uint16_t key = 0;
  uint8_t modifiers = 0, down = 0, repeat = 0;
  // kTextInput
  std::string text;
  // kFocus
  uint8_t isFocus = 0;
  // kReportedEvent
  float delaySeconds = 0;
  // gamepad kinds (its kind follows this record's)
  GamepadInvocation gamepad;
  // kFurther
  uint8_t furtherValue = 0;
};

}  // namespace rive
