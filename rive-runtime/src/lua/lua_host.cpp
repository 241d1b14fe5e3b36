/*
 * Binds a named metatable to a userdata tag; the metamethods are set before the table is made
 * read-only, because Luau rejects writes to a read-only table.
 */
#include "lua_host.hpp"

namespace rive::lua {
void registerType(lua_State* L, const char* name, int tag, lua_Destructor destructor,
                  std::initializer_list<Metamethod> metamethods) {
  luaL_newmetatable(L, name);
  lua_pushvalue(L, -1);
  lua_setuserdatametatable(L, tag);
  if (destructor != nullptr) lua_setuserdatadtor(L, tag, destructor);
  for (const Metamethod& method : metamethods) {
    lua_pushcfunction(L, method.function, nullptr);
    lua_setfield(L, -2, method.name);
  }
  lua_setreadonly(L, -1, true);
  lua_pop(L, 1);
}
}  // namespace rive::lua
