/*
 * Gives scripts pointer and scroll events as tagged userdata that they can read, create and mark
 * as hit. The push functions copy a plain struct into new userdata, whether the event comes from
 * native code or from a script's `new`. The index handlers turn a key's atom into one field, and
 * `hit` writes into the same record, where the holder of the pushed pointer can read it after the
 * handler returns. openInputLibrary must run before an event is pushed, because newRecord relies
 * on the metatable bound to the tag.
 */
#include "lua_input.hpp"

#include "atoms.hpp"
#include "lua_invocation.hpp"

namespace rive::lua {
namespace {
// Numbers without a case, such as 5 or the -1 set by pushInvocationPointerEvent, read as
// "unknown".
const char* listenerTypeName(int32_t type) {
  switch (type) {
    case 0:
      return "pointerEnter";
    case 1:
      return "pointerExit";
    case 2:
      return "pointerDown";
    case 3:
      return "pointerUp";
    case 4:
      return "pointerMove";
    case 6:
      return "click";
    case 12:
      return "pointerDrag";
    default:
      return "unknown";
  }
}

// The position in this list is the phase number stored in the record, so the order must not
// change. The closing null ends the search of luaL_checkoption in scrollNew.
constexpr const char* kPhases[] = {"begin", "update", "end", "momentum", "inertiaCancel", nullptr};

[[noreturn]] void invalidField(lua_State* L, const char* type) {
  size_t length = 0;
  luaL_error(L, "%s is not a valid field of %s", keyText(L, 2, &length), type);
}

[[noreturn]] void invalidMethod(lua_State* L, const char* method, const char* type) {
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", type);
}

int pointerIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedPointerEvent>(L, 1, kPointerEvent, "PointerEvent");
  switch (indexKeyAtom(L)) {
    case atom("type"):
      lua_pushstring(L, listenerTypeName(self->type));
      return 1;
    case atom("id"):
      lua_pushnumber(L, self->id);
      return 1;
    case atom("position"):
      // Luau vectors have at least three components; the third is unused and set to 0.
      lua_pushvector(L, self->x, self->y, 0);
      return 1;
    case atom("previousPosition"):
      lua_pushvector(L, self->previousX, self->previousY, 0);
      return 1;
    case atom("timeStamp"):
      lua_pushnumber(L, self->timeStamp);
      return 1;
    default:
      invalidField(L, "PointerEvent");
  }
}

// `hit(true)` stores 1, while `hit()`, `hit(false)` and a non-boolean argument store 2. A later
// call overwrites an earlier one.
int pointerNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedPointerEvent>(L, 1, kPointerEvent, "PointerEvent");
  if (which != atom("hit")) invalidMethod(L, method, "PointerEvent");
  // A bare `hit` is an opaque hit.
  self->hit = lua_isboolean(L, 2) && lua_toboolean(L, 2) ? 1 : 2;
  return 0;
}

int scrollIndex(lua_State* L) {
  const auto* self = checkRecord<ScriptedScrollEvent>(L, 1, kScrollEvent, "ScrollEvent");
  switch (indexKeyAtom(L)) {
    case atom("id"):
      lua_pushnumber(L, self->id);
      return 1;
    case atom("position"):
      lua_pushvector(L, self->x, self->y, 0);
      return 1;
    case atom("delta"):
      lua_pushvector(L, self->deltaX, self->deltaY, 0);
      return 1;
    case atom("phase"):
      // A phase beyond the table falls back to "update": 7 reads entry 1.
      lua_pushstring(L, kPhases[self->phase <= 4 ? self->phase : 1]);
      return 1;
    case atom("precise"):
      lua_pushboolean(L, self->precise != 0);
      return 1;
    case atom("timeStamp"):
      lua_pushnumber(L, self->timeStamp);
      return 1;
    default:
      invalidField(L, "ScrollEvent");
  }
}

int scrollNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedScrollEvent>(L, 1, kScrollEvent, "ScrollEvent");
  if (which != atom("hit")) invalidMethod(L, method, "ScrollEvent");
  // Scroll hits have no translucent form, so arguments are ignored.
  self->hit = 2;
  return 0;
}

// Only the id and position come from the script. The other fields keep their defaults, so `type`
// reads "pointerEnter" and the previous position is the origin.
int pointerNew(lua_State* L) {
  ScriptedPointerEvent event;
  event.id = uint8_t(luaL_checkinteger(L, 1));
  const float* position = luaL_checkvector(L, 2);
  event.x = position[0];
  event.y = position[1];
  pushPointerEvent(L, event);
  return 1;
}

int scrollNew(lua_State* L) {
  ScriptedScrollEvent event;
  event.id = int32_t(luaL_checkinteger(L, 1));
  const float* position = luaL_checkvector(L, 2);
  const float* delta = luaL_checkvector(L, 3);
  event.x = position[0];
  event.y = position[1];
  event.deltaX = delta[0];
  event.deltaY = delta[1];
  // The index of the matched name is the phase number itself: "end" gives 2. An unknown name
  // raises an error.
  event.phase = uint8_t(luaL_checkoption(L, 4, "update", kPhases));
  event.precise = luaL_optboolean(L, 5, false) ? 1 : 0;
  event.timeStamp = float(luaL_optnumber(L, 6, 0));
  pushScrollEvent(L, event);
  return 1;
}

constexpr luaL_Reg kPointerFunctions[] = {{"new", pointerNew}, {nullptr, nullptr}};
constexpr luaL_Reg kScrollFunctions[] = {{"new", scrollNew}, {nullptr, nullptr}};
}  // namespace

// The returned pointer leads into memory owned by Luau, so it is valid only while the userdata is
// reachable.
ScriptedPointerEvent* pushPointerEvent(lua_State* L, const ScriptedPointerEvent& event) {
  return newRecord<ScriptedPointerEvent>(L, kPointerEvent, event);
}

ScriptedScrollEvent* pushScrollEvent(lua_State* L, const ScriptedScrollEvent& event) {
  return newRecord<ScriptedScrollEvent>(L, kScrollEvent, event);
}

int openInputLibrary(lua_State* L) {
  // luaL_register leaves the library table on the stack, hence the pop after each call.
  luaL_register(L, "PointerEvent", kPointerFunctions);
  lua_pop(L, 1);
  luaL_register(L, "ScrollEvent", kScrollFunctions);
  lua_pop(L, 1);
  // Both records hold plain numbers only, so no destructor is needed.
  registerType(L, "PointerEvent", kPointerEvent, nullptr, {{"__index", pointerIndex}, {"__namecall", pointerNamecall}});
  registerType(L, "ScrollEvent", kScrollEvent, nullptr, {{"__index", scrollIndex}, {"__namecall", scrollNamecall}});
  registerInvocationTypes(L);
  return 0;
}
}  // namespace rive::lua
