// rive::ScriptResourceName: an asset name given by a script, and how well an
// asset's name matches it. A library module's assets are named
// "module[#n]@version/name"; a script of a library finds its own module's
// assets first, and any script reaches a library's asset as "lib:module/name".
#pragma once
#include <string>
#include <string_view>

struct lua_State;

namespace rive {
struct ScriptResourceName {
  std::string libraryModule;  // "lib:" form: the module
  std::string libraryName;    // "lib:" form: the name after the slash
  std::string callerModule;   // plain form: the calling script's library module
  std::string plainName;      // plain form: the name as given

  // 0 no match, 1 a match, 2 a match within the caller's own module.
  int matches(std::string_view qualifiedPath, std::string_view bareName) const;
};

// The name as a script gave it; with a state, the caller's module comes from
// the first script frame on its call stack.
ScriptResourceName parseScriptResourceName(std::string_view name, lua_State* L);
}  // namespace rive
