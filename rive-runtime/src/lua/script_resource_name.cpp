/*
 * Splits the name a script gives for a resource and tests it against asset paths. A name made of
 * the library prefix, a module and a slash asks for that module's asset. Any other name is plain,
 * and the nearest script frame on the Lua stack tells whether the caller itself is a library
 * module. A match then yields 2 for an asset in the caller's own module, 1 for another match and 0
 * for none.
 */
#include "rive/scripting/script_resource_name.hpp"

#include "lua.h"

namespace rive {
namespace {
constexpr std::string_view kLibraryPrefix = "lib:";

// True when the path's first "@" comes after its first character and before
// its first "/": the path of a library module's asset.
bool isLibraryPath(std::string_view path) {
  const size_t at = path.find('@');
  const size_t slash = path.find('/');
  return at != std::string_view::npos && at > 0 && slash != std::string_view::npos && at < slash;
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// `module`, then optionally "#" and digits, then "@" and digits, then "/"
// and exactly `name`.
bool isLibraryAsset(std::string_view path, std::string_view module, std::string_view name) {
  // A shared prefix is not enough: for module "ui", the path "uikit@1/icon" leaves "kit@1", which
  // fails the "@" test at the end.
  if (path.substr(0, module.size()) != module) return false;
  path.remove_prefix(module.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || path.substr(slash + 1) != name) return false;
  std::string_view version = path.substr(0, slash);
  if (!version.empty() && version[0] == '#') {
    const size_t at = version.find('@');
    if (at == std::string_view::npos || !allDigits(version.substr(1, at - 1))) return false;
    // From "ui#12@3/icon" the part "#12@3" has its "12" checked and becomes "@3".
    version.remove_prefix(at);
  }
  return !version.empty() && version[0] == '@' && allDigits(version.substr(1));
}
}  // namespace

int ScriptResourceName::matches(std::string_view path, std::string_view bareName) const {
  if (!libraryModule.empty()) return isLibraryAsset(path, libraryModule, libraryName) ? 1 : 0;
  // The size test comes first, so that the character after the module can be read.
  if (!callerModule.empty() && path.size() > callerModule.size() &&
      path.substr(0, callerModule.size()) == callerModule && path[callerModule.size()] == '/') {
    const std::string_view rest = path.substr(callerModule.size() + 1);
    return rest == plainName || bareName == plainName ? 2 : 0;
  }
  if (isLibraryPath(path)) return 0;
  return path == plainName || bareName == plainName ? 1 : 0;
}

ScriptResourceName parseScriptResourceName(std::string_view name, lua_State* L) {
  ScriptResourceName parsed;
  if (name.size() > kLibraryPrefix.size() && name.substr(0, kLibraryPrefix.size()) == kLibraryPrefix) {
    const std::string_view rest = name.substr(kLibraryPrefix.size());
    // Splits at the first slash: "lib:ui/a/b" gives module "ui" and name "a/b". Without a slash
    // the whole text, prefix included, is a plain name.
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
      parsed.libraryModule = rest.substr(0, slash);
      parsed.libraryName = rest.substr(slash + 1);
      return parsed;
    }
  }
  parsed.plainName = name;
  if (L == nullptr) return parsed;
  lua_Debug frame;
  for (int level = 1; lua_getinfo(L, level, "s", &frame) != 0; ++level) {
    if (frame.what != nullptr && std::string_view(frame.what) == "C") continue;
    if (frame.source == nullptr) break;
    std::string_view chunk = frame.source;
    // Chunks are loaded as "=name".
    if (!chunk.empty() && (chunk[0] == '=' || chunk[0] == '@')) chunk.remove_prefix(1);
    // The version stays in: chunk "ui@3/main" gives "ui@3", so only paths of that same version
    // count as the caller's own.
    if (isLibraryPath(chunk)) parsed.callerModule = chunk.substr(0, chunk.find('/'));
    break;
  }
  return parsed;
}
}  // namespace rive
