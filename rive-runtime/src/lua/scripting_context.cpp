/*
 * Runs script calls under an error handler and a time limit, and passes errors, printed text and
 * queued work to the host. callScript sets the current object and opens a GPU scope, then goes
 * through pcall, which puts the handler beneath the function and arms the VM's interrupt. Nested
 * calls share one depth counter, and the interrupt found by the outermost call comes back when
 * that call ends.
 */
#include "rive/scripting/scripting_context.hpp"

#include <cstdio>

#include "lua.h"
#include "lualib.h"
#include "rive/interfaces/scripted_object.hpp"
#include "lua_host.hpp"
#include "work_queue.h"

namespace rive {
namespace {
// The message handler of every protected script call: reports the error at
// the point where it was raised, once, and hands back its text.
int riveErrorHandler(lua_State* L) {
  if (ScriptingContext* context = ScriptingContext::of(L)) context->reportError(L);
  // Callers get a string or nil, never another error value such as a table.
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    lua_pushstring(L, lua_tostring(L, -1));
  } else {
    lua_pushnil(L);
  }
  return 1;
}

class CurrentObjectScope {
 public:
  // Saves the previous object, so that a script call made inside another gives the outer one its
  // object back, also when an exception unwinds.
  CurrentObjectScope(ScriptedObject*& current, ScriptedObject* object) : m_current(current), m_saved(current) {
    m_current = object;
  }
  ~CurrentObjectScope() { m_current = m_saved; }

 private:
  ScriptedObject*& m_current;
  ScriptedObject* m_saved;
};
}  // namespace

ScriptingContext::ScriptingContext(Factory* factory) : m_factory(factory) {}

ScriptingContext::~ScriptingContext() {
  // 0 means that workQueue() was never called, so there is nothing to cancel.
  if (m_workOwner != 0) {
    if (WorkQueue* queue = WorkQueue::peek()) queue->cancelByTarget(m_workOwner);
    m_workOwner = 0;
  }
}

ScriptingContext* ScriptingContext::of(lua_State* L) {
  // Threads without data of their own, such as coroutines a script makes, fall back to the main
  // thread's context.
  if (void* data = lua_getthreaddata(L)) return static_cast<ScriptingContext*>(data);
  return static_cast<ScriptingContext*>(lua_getthreaddata(lua_mainthread(L)));
}

int ScriptingContext::callScript(lua_State* L, ScriptedObject* object, int nargs, int nresults) {
  ScriptingContext* context = of(L);
  if (context == nullptr) return lua_pcall(L, nargs, nresults, 0);
  CurrentObjectScope current(context->m_currentObject, object);
  const ScriptGpuScope scope = lua::beginScriptGpuScope(context);
  const int status = context->pcall(L, nargs, nresults);
  lua::endScriptGpuScope(L, context, scope);
  return status;
}

void ScriptingContext::reportMessage(lua_State* L, const char* text) {
  lua_rawcheckstack(L, 1);
  lua_pushstring(L, text);
  reportError(L);
  lua_pop(L, 1);
}

WorkQueue* ScriptingContext::workQueue() {
  if (m_workOwner == 0) m_workOwner = newWorkOwner();
  return WorkQueue::instance();
}

bool ScriptingContext::hasPendingWork() const {
  WorkQueue* queue = WorkQueue::peek();
  return queue != nullptr && m_workOwner != 0 && queue->hasTaskFor(m_workOwner);
}

void CPPRuntimeScriptingContext::reportError(lua_State* L) {
  if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) return;
  // lua_tolstring turns a number into a string in place, so it works on a copy and the caller's
  // error value keeps its type.
  lua_pushvalue(L, -1);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::fwrite(text, 1, length, stderr);
  std::fputc('\n', stderr);
  lua_pop(L, 1);
}

void CPPRuntimeScriptingContext::printString(const char* text, size_t length) { std::fwrite(text, 1, length, stdout); }
void CPPRuntimeScriptingContext::printTab() { std::fputc('\t', stdout); }
void CPPRuntimeScriptingContext::endPrint() { std::fputc('\n', stdout); }

// Below 1000 the limit reads in milliseconds, from there in seconds with one decimal: 1 gives "1
// millisecond", 1000 "1.0 second", 1500 "1.5 seconds".
std::string CPPRuntimeScriptingContext::timeoutMessage(int32_t limitMs) {
  char message[128];
  if (limitMs < 1000) {
    std::snprintf(message, sizeof(message), "execution exceeded %d millisecond%s timeout", limitMs,
                  limitMs == 1 ? "" : "s");
  } else {
    const double seconds = limitMs / 1000.0;
    std::snprintf(message, sizeof(message), "execution exceeded %.1f second%s timeout", seconds,
                  seconds == 1.0 ? "" : "s");
  }
  return message;
}

// Raised from the VM's interrupt, which it calls at loop back-edges and calls.
// Outside collection only: a finaliser must never be cut short.
void CPPRuntimeScriptingContext::timeoutInterrupt(lua_State* L, int gc) {
  if (gc >= 0) return;
  auto* context = static_cast<CPPRuntimeScriptingContext*>(ScriptingContext::of(L));
  if (context == nullptr || context->m_depth == 0) return;
  const auto elapsed = std::chrono::steady_clock::now() - context->m_start;
  const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000;
  // Whole milliseconds, rounded down: with a limit of 50, a call at 50.9 ms counts as 50 and goes
  // on.
  if (ms <= context->m_timeLimitMs) return;
  lua_callbacks(L)->interrupt = nullptr;  // the unwinding is not interrupted again
  lua_rawcheckstack(L, 1);
  const std::string message = timeoutMessage(context->m_timeLimitMs);
  luaL_error(L, "%s", message.c_str());
}

void CPPRuntimeScriptingContext::beginTimed(lua_State* L) {
  if (m_timeLimitMs == 0) return;
  lua_Callbacks* callbacks = lua_callbacks(L);
  // Saved at the outermost call only; a nested one would save timeoutInterrupt itself and lose the
  // host's.
  if (m_depth++ == 0) m_savedInterrupt = callbacks->interrupt;
  callbacks->interrupt = timeoutInterrupt;
  m_start = std::chrono::steady_clock::now();
}

void CPPRuntimeScriptingContext::endTimed(lua_State* L) {
  if (m_timeLimitMs == 0) return;
  // With an outer call still running the interrupt is set again, since a timeout in the nested
  // call has cleared it.
  lua_callbacks(L)->interrupt = --m_depth == 0 ? m_savedInterrupt : timeoutInterrupt;
}

int CPPRuntimeScriptingContext::pcall(lua_State* L, int nargs, int nresults) {
  // The slot of the function: with 5 values on the stack and 2 arguments it is 3. The handler
  // takes slot 3 and the function moves to 4; removing the handler afterwards puts the results, or
  // the error, at 3, as a plain lua_pcall would.
  const int functionIndex = lua_gettop(L) - nargs;
  lua_pushcfunction(L, riveErrorHandler, "riveErrorHandler");
  lua_insert(L, functionIndex);
  beginTimed(L);
  int status;
  try {
    status = lua_pcall(L, nargs, nresults, functionIndex);
  } catch (...) {
    // Keeps m_depth balanced when an exception passes through; otherwise the saved interrupt would
    // never return.
    endTimed(L);
    throw;
  }
  endTimed(L);
  lua_remove(L, functionIndex);
  return status;
}

int CPPRuntimeScriptingContext::resume(lua_State* thread, lua_State* from) {
  beginTimed(thread);
  int status;
  try {
    // A resume takes no message handler, so an error stays on the thread's stack and reporting it
    // is up to the caller.
    status = lua_resume(thread, from, 0);
  } catch (...) {
    endTimed(thread);
    throw;
  }
  endTimed(thread);
  return status;
}
}  // namespace rive
