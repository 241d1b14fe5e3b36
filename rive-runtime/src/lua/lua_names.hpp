// Enumerations that scripts name with strings: a table of names, each with
// its atom and value, read from an argument or shown for a value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "atoms.hpp"
#include "lua_host.hpp"

namespace rive::lua {
struct Name {
  int16_t atom;
  const char* text;
  uint32_t value;
};

template <size_t N>
const char* nameOf(const Name (&names)[N], uint32_t value) {
  for (const Name& name : names)
    if (name.value == value) return name.text;
  return names[0].text;
}

// The value of the name at `index`, or the error naming the enumeration.
template <size_t N>
uint32_t checkName(lua_State* L, int index, const Name (&names)[N], const char* kind) {
  if (lua_type(L, index) != LUA_TSTRING) luaL_typeerrorL(L, index, "string");
  int which = -1;
  const char* text = lua_tostringatom(L, index, &which);
  for (const Name& name : names)
    if (name.atom == which) return name.value;
  luaL_error(L, "'%s' is not a valid %s", text, kind);
}
}  // namespace rive::lua
