// LoggingScriptingContext: the engine's scripting context. Nothing reaches the
// process's standard streams: every printed line and every reported error goes,
// one at a time, to the engine's log callback.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "rive/scripting/scripting_context.hpp"

namespace rive {
enum class ScriptingLogLevel : int { kPrint = 0, kWarning = 1, kError = 2 };

// (level, text, length); the text is valid for the call only.
using ScriptLogCallback = std::function<void(ScriptingLogLevel, const char*, size_t)>;
using ScriptingContextFactory = std::function<std::unique_ptr<ScriptingContext>(Factory*)>;

class LoggingScriptingContext : public CPPRuntimeScriptingContext {
 public:
  LoggingScriptingContext(Factory* factory, ScriptLogCallback callback)
      : CPPRuntimeScriptingContext(factory, kDefaultTimeLimitMs), m_callback(std::move(callback)) {}

  void reportError(lua_State* L) override;
  void beginPrint(lua_State* L) override;
  void printString(const char* text, size_t length) override;
  void printTab() override;
  void endPrint() override;

 private:
  ScriptLogCallback m_callback;
  std::string m_line;
};

ScriptingContextFactory makeLoggingContextFactory(ScriptLogCallback callback);
}  // namespace rive
