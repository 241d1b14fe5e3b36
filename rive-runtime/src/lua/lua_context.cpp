// The `Context` type: what a script instance reaches of the scripted object it
// serves. Only method calls are known to it; it has no fields.
#include "atoms.hpp"
#include "lua_host.hpp"
#include "rive/interfaces/scripted_object.hpp"

namespace rive::lua {
namespace {
int contextNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t atomOfMethod = namecallAtom(L, &method);
  if (method == nullptr) luaL_error(L, "%s is not a valid method of %s", "?", "Context");
  auto* context = checkRecord<ScriptedContext>(L, 1, kContext, "Context");
  if (context->owner == nullptr) {
    luaL_error(L,
               "context:%s() called on a disposed context \xE2\x80\x94 the context passed to init() must "
               "not be used after init() returns",
               method);
  }
  switch (atomOfMethod) {
    case atom("markNeedsUpdate"):
      context->owner->markNeedsUpdate();
      return 0;
    default:
      break;
  }
  int results = 0;
  if (contextGpuMethod(L, atomOfMethod, &results)) return results;
  luaL_error(L, "%s is not a valid method of %s", method, "Context");
}
}  // namespace

ScriptedContext* pushContext(lua_State* L, ScriptedObject* owner) {
  auto* context = newRecord<ScriptedContext>(L, kContext);
  context->owner = owner;
  return context;
}

int openContextLibrary(lua_State* L) {
  registerType(L, "Context", kContext, destroyRecord<ScriptedContext>, {{"__namecall", contextNamecall}});
  return 0;
}
}  // namespace rive::lua
