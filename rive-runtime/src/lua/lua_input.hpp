// The "input" library: `PointerEvent` and `ScrollEvent`, the records the
// host hands to a script's pointer and scroll handlers and reads the hit
// back from, and which scripts pass on to artboards; then the keyboard, text
// and gamepad event values.
#pragma once
#include <cstdint>

#include "lua_host.hpp"

namespace rive::lua {
struct ScriptedPointerEvent {
  uint8_t id = 0;
  float x = 0, y = 0;
  float previousX = 0, previousY = 0;
  int32_t type = 0;  // the runtime's listener type
  float timeStamp = 0;
  uint8_t hit = 0;  // 0 none, 1 hit, 2 opaque hit
};

struct ScriptedScrollEvent {
  int32_t id = 0;
  float x = 0, y = 0;
  float deltaX = 0, deltaY = 0;
  uint8_t phase = 1;  // begin, update, end, momentum, inertiaCancel
  uint8_t precise = 0;
  float timeStamp = 0;
  uint8_t hit = 0;
};

ScriptedPointerEvent* pushPointerEvent(lua_State* L, const ScriptedPointerEvent& event);
ScriptedScrollEvent* pushScrollEvent(lua_State* L, const ScriptedScrollEvent& event);

int openInputLibrary(lua_State* L);
}  // namespace rive::lua
