/*
 * Sends a script's errors and printed lines to a host callback. Printed pieces gather in `m_line`
 * from `beginPrint` until `endPrint` hands over the whole line.
 */
#include "rive/scripting/logging_scripting_context.hpp"

#include <cstring>

#include "lua.h"

namespace rive {
void LoggingScriptingContext::reportError(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) return;
  // Work on a copy: `lua_tostring` converts a number in place, which would change the caller's
  // error value.
  lua_pushvalue(L, -1);
  const char* text = lua_tostring(L, -1);
  // Up to the first NUL: the log holds lines of text.
  m_callback(ScriptingLogLevel::kError, text, std::strlen(text));
  lua_pop(L, 1);
}

void LoggingScriptingContext::beginPrint(lua_State*) { m_line.clear(); }
void LoggingScriptingContext::printString(const char* text, size_t length) { m_line.append(text, length); }
void LoggingScriptingContext::printTab() { printString("\t", 1); }

void LoggingScriptingContext::endPrint() {
  m_callback(ScriptingLogLevel::kPrint, m_line.data(), m_line.size());
  m_line.clear();
}

ScriptingContextFactory makeLoggingContextFactory(ScriptLogCallback callback) {
  return [callback = std::move(callback)](Factory* factory) -> std::unique_ptr<ScriptingContext> {
    return std::make_unique<LoggingScriptingContext>(factory, callback);
  };
}
}  // namespace rive
