// The "rive" library: the global `print`, which sends one line through the
// scripting context, and the view-model types.
#include "lua_host.hpp"
#include "lua_view_model.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive::lua {
namespace {
int scriptPrint(lua_State* L) {
  const int count = lua_gettop(L);
  if (count == 0) return 0;
  ScriptingContext* context = ScriptingContext::of(L);
  if (context == nullptr) return 0;
  context->beginPrint(L);
  for (int i = 1; i <= count; ++i) {
    size_t length = 0;
    const char* text = luaL_tolstring(L, i, &length);
    if (i > 1) context->printTab();
    context->printString(text, length);
    lua_pop(L, 1);
  }
  context->endPrint();
  return 0;
}

constexpr luaL_Reg kRiveGlobals[] = {{"print", scriptPrint}, {nullptr, nullptr}};
}  // namespace

int openRiveLibrary(lua_State* L) {
  luaL_register(L, "_G", kRiveGlobals);
  lua_pop(L, 1);
  return openViewModelTypes(L);
}
}  // namespace rive::lua
