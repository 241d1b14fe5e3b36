// ScriptedPromise: the record behind the Luau `Promise` type. Settling is
// synchronous: every handler, derived promise and resumed coroutine that a
// settlement causes has run before the settling call returns.
#pragma once
#include <cstdint>
#include <vector>

#include "lua_host.hpp"

namespace rive::lua {
enum class PromiseState : uint8_t { kPending = 0, kFulfilled = 1, kRejected = 2, kCancelled = 3 };

struct PromiseReaction {
  int onFulfilled = -1;
  int onRejected = -1;
  int derived = -1;
  int cancel = -1;
};

struct PromiseFinally {
  int handler = -1;
  int derived = -1;
};

// Registry references throughout: -1 is none, 0 is nil.
struct ScriptedPromise {
  explicit ScriptedPromise(lua_State* L) : mainThread(lua_mainthread(L)) {}
  ~ScriptedPromise();

  lua_State* mainThread;
  PromiseState state = PromiseState::kPending;
  int value = -1;
  std::vector<PromiseReaction> reactions;
  std::vector<PromiseFinally> finallies;
  int parent = -1;
  std::vector<int> children;
  int onCancel = -1;

  bool pending() const { return state == PromiseState::kPending; }
  // Resolves with the value at `index`; a pending Promise value is not linked.
  void resolve(lua_State* L, int index) { resolveLinked(L, index, -1); }
  // As resolve, linking to a pending Promise value through `selfRef`.
  void resolveLinked(lua_State* L, int index, int selfRef);
  void reject(lua_State* L, int index);
  void cancel(lua_State* L);
  void runReactions(lua_State* L);

 private:
  void fulfil(lua_State* L, int index);
  void releaseLinks(lua_State* L);
};

// A new pending promise, pushed.
ScriptedPromise* pushPromise(lua_State* L);
ScriptedPromise* toPromise(lua_State* L, int index);

int openPromiseLibrary(lua_State* L);
}  // namespace rive::lua
