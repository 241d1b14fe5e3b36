// The "promise" library: `Promise` with chaining, aggregation and
// cancellation, and the coroutine-driven `async` and `await`.
#include "lua_promise.hpp"

#include <string_view>
#include <utility>

#include "atoms.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive::lua {
namespace {
constexpr const char* kName = "Promise";
constexpr const char* kCancelledReason = "Promise was cancelled";

int takeRef(lua_State* L, int index) { return lua_ref(L, index); }

// Resets the caller's field to -1, so a second release of it does nothing. Refs of 0 and below
// hold no registry slot and are not passed to lua_unref.
void release(lua_State* L, int& ref) {
  if (ref > 0) lua_unref(L, ref);
  ref = -1;
}

void release(lua_State* L, PromiseReaction& r) {
  release(L, r.onFulfilled);
  release(L, r.onRejected);
  release(L, r.derived);
  release(L, r.cancel);
}

void release(lua_State* L, PromiseFinally& f) {
  release(L, f.handler);
  release(L, f.derived);
}

// The promise a reference holds, or null (none, not a promise).
ScriptedPromise* promiseOfRef(lua_State* L, int ref) {
  if (ref < 0) return nullptr;
  lua_getref(L, ref);
  ScriptedPromise* promise = toPromise(L, -1);
  lua_pop(L, 1);
  return promise;
}

// A derived promise that can still be settled.
ScriptedPromise* liveDerived(lua_State* L, int ref) {
  ScriptedPromise* promise = promiseOfRef(L, ref);
  return promise != nullptr && promise->state != PromiseState::kCancelled ? promise : nullptr;
}

// Calls the function below its arguments, protected; false leaves the error on top.
bool protectedCall(lua_State* L, int nargs, int nresults) { return lua_pcall(L, nargs, nresults, 0) == LUA_OK; }

void pushString(lua_State* L, const char* text) { lua_pushstring(L, text); }
}  // namespace

ScriptedPromise* toPromise(lua_State* L, int index) {
  return static_cast<ScriptedPromise*>(lua_touserdatatagged(L, index, kPromise));
}

ScriptedPromise* pushPromise(lua_State* L) { return newRecord<ScriptedPromise>(L, kPromise, L); }

ScriptedPromise::~ScriptedPromise() {
  // The coroutine that created the promise may be gone by the time it is collected, so the refs
  // are released through the main thread stored at construction.
  lua_State* L = mainThread;
  // A closing state frees the registry with everything else.
  if (ScriptingContext* context = ScriptingContext::of(L); context == nullptr || context->closing) return;
  release(L, value);
  for (PromiseReaction& r : reactions) release(L, r);
  for (PromiseFinally& f : finallies) release(L, f);
  release(L, parent);
  for (int& child : children) release(L, child);
  release(L, onCancel);
}

void ScriptedPromise::releaseLinks(lua_State* L) {
  release(L, parent);
  for (int& child : children) release(L, child);
  children.clear();
  release(L, onCancel);
}

// Callers check pending() first. State and value are set before the reactions run, since a handler
// may add another reaction here, which reads both at once.
void ScriptedPromise::fulfil(lua_State* L, int index) {
  state = PromiseState::kFulfilled;
  value = takeRef(L, index);
  runReactions(L);
  releaseLinks(L);
}

// Gives this promise the outcome of the value at `index`. A non-promise, or this promise itself,
// becomes the value as it is; a settled promise passes on its own outcome, and a pending one is
// linked so that its later outcome arrives through a reaction. For a promise fulfilled with 5, the
// 5 is pushed, the call recurses on it and fulfils with 5.
void ScriptedPromise::resolveLinked(lua_State* L, int index, int selfRef) {
  if (!pending()) return;
  // Made absolute because the pushes below would shift a relative index such as -1.
  index = lua_absindex(L, index);
  ScriptedPromise* adopted = toPromise(L, index);
  if (adopted == nullptr || adopted == this) {
    fulfil(L, index);
    return;
  }
  switch (adopted->state) {
    case PromiseState::kFulfilled:
      lua_getref(L, adopted->value);
      // A promise fulfilled with itself is a plain value here, which ends the chain.
      if (toPromise(L, -1) == adopted) {
        fulfil(L, index);
      } else {
        resolveLinked(L, -1, selfRef);
      }
      lua_pop(L, 1);
      return;
    case PromiseState::kRejected:
      lua_getref(L, adopted->value);
      reject(L, -1);
      lua_pop(L, 1);
      return;
    case PromiseState::kCancelled:
      cancel(L);
      return;
    case PromiseState::kPending:
      break;
  }
  // Without a ref to itself this promise can't be stored in the other's lists, so it stays pending
  // and unlinked.
  if (selfRef < 0) return;
  // The adopted promise takes the place of the earlier parent, so a cancel now travels up to it
  // instead.
  release(L, parent);
  parent = takeRef(L, index);
  lua_getref(L, selfRef);
  // Two refs to the same promise, because the child list and the reaction each release their own.
  const int asChild = takeRef(L, -1);
  const int asDerived = takeRef(L, -1);
  lua_pop(L, 1);
  adopted->children.push_back(asChild);
  // With no handlers in the entry, the value or reason passes straight to this promise when the
  // adopted one settles.
  adopted->reactions.push_back({-1, -1, asDerived, -1});
}

void ScriptedPromise::reject(lua_State* L, int index) {
  if (!pending()) return;
  state = PromiseState::kRejected;
  value = takeRef(L, index);
  runReactions(L);
  releaseLinks(L);
}

// Each reaction runs once: the lists are taken out before any handler runs, so
// that a handler adding a reaction here (which then runs at once) never meets
// this run's entries.
void ScriptedPromise::runReactions(lua_State* L) {
  if (state == PromiseState::kCancelled || state == PromiseState::kPending) return;
  const bool fulfilled = state == PromiseState::kFulfilled;
  std::vector<PromiseReaction> run = std::exchange(reactions, {});
  std::vector<PromiseFinally> finals = std::exchange(finallies, {});
  lua_checkstack(L, 4);
  lua_getref(L, value);
  const int b = lua_gettop(L);
  for (PromiseReaction& r : run) {
    ScriptedPromise* derived = liveDerived(L, r.derived);
    const int handler = fulfilled ? r.onFulfilled : r.onRejected;
    if (handler > 0) {
      lua_getref(L, handler);
      lua_pushvalue(L, b);
      const bool ok = protectedCall(L, 1, 1);
      // Checked again because the handler may have settled or cancelled the derived promise
      // itself. The rejected handler of Promise.all does so: it cancels the watchers, among them
      // the one this entry would settle.
      if (derived != nullptr && derived->pending()) {
        if (ok) {
          derived->resolveLinked(L, -1, r.derived);
        } else {
          derived->reject(L, -1);
        }
      }
      lua_pop(L, 1);
    } else if (derived != nullptr) {
      // No handler for this outcome: the value or reason goes on down the chain, which is how a
      // `catch` at the end sees a rejection from several andThen steps earlier.
      if (fulfilled) {
        derived->resolveLinked(L, b, r.derived);
      } else {
        derived->reject(L, b);
      }
    }
    release(L, r);
  }
  for (PromiseFinally& f : finals) {
    ScriptedPromise* derived = liveDerived(L, f.derived);
    bool ok = true;
    if (f.handler > 0) {
      lua_getref(L, f.handler);
      // A finally handler gets no arguments and its results are dropped, so the original outcome
      // passes on; only an error replaces it, as a rejection.
      ok = protectedCall(L, 0, 0);
      release(L, f.handler);
      if (!ok) {
        if (derived != nullptr) derived->reject(L, -1);
        lua_pop(L, 1);
      }
    }
    if (ok && derived != nullptr) {
      if (fulfilled) {
        derived->resolve(L, b);
      } else {
        derived->reject(L, b);
      }
    }
    release(L, f.derived);
  }
  lua_settop(L, b - 1);
}

void ScriptedPromise::cancel(lua_State* L) {
  if (!pending()) return;
  // Set before any handler or relative is reached: the children look up at this promise and the
  // parent looks down at its children, and both have to find it cancelled already, which also ends
  // the recursion.
  state = PromiseState::kCancelled;
  if (onCancel > 0) {
    lua_getref(L, onCancel);
    if (!protectedCall(L, 0, 0)) lua_pop(L, 1);
  }
  // A copy, because handlers run by these cancels may add children to this promise while the loop
  // runs.
  const std::vector<int> kids = children;
  for (int child : kids) {
    ScriptedPromise* p = promiseOfRef(L, child);
    if (p != nullptr && p->pending()) p->cancel(L);
  }
  // A parent is cancelled only when none of its children is left uncancelled. With two andThen
  // branches on one pending promise, cancelling the first leaves the parent running for the
  // second; cancelling the second then cancels the parent too. A child that has already fulfilled
  // still counts as a consumer.
  if (ScriptedPromise* up = promiseOfRef(L, parent); up != nullptr && up->pending()) {
    bool consumed = false;
    for (int child : up->children) {
      ScriptedPromise* p = promiseOfRef(L, child);
      consumed = consumed || (p != nullptr && p->state != PromiseState::kCancelled);
    }
    if (!consumed) up->cancel(L);
  }
  std::vector<PromiseReaction> run = std::exchange(reactions, {});
  for (PromiseReaction& r : run) {
    // The async driver sets this ref: it is how a waiting coroutine learns that the promise it
    // awaits was cancelled.
    if (r.cancel > 0) {
      lua_getref(L, r.cancel);
      if (!protectedCall(L, 0, 0)) lua_pop(L, 1);
    }
    release(L, r);
  }
  for (PromiseFinally& f : finallies) release(L, f);
  finallies.clear();
  releaseLinks(L);
}

namespace {
ScriptedPromise* checkPromise(lua_State* L, int index) {
  return checkRecord<ScriptedPromise>(L, index, kPromise, kName);
}

// The executor's closures: upvalue 1 is the promise.
int executorResolve(lua_State* L) {
  ScriptedPromise* p = toPromise(L, lua_upvalueindex(1));
  // Index 1 has to exist before the upvalue is pushed, or the promise itself would land there and
  // be taken for the value.
  if (lua_gettop(L) == 0) lua_pushnil(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  const int self = takeRef(L, -1);
  lua_pop(L, 1);
  p->resolveLinked(L, 1, self);
  lua_unref(L, self);
  return 0;
}

int executorReject(lua_State* L) {
  ScriptedPromise* p = toPromise(L, lua_upvalueindex(1));
  if (lua_gettop(L) == 0) pushString(L, "rejected");
  p->reject(L, 1);
  return 0;
}

void setOnCancel(lua_State* L, ScriptedPromise* p, int index) {
  if (!lua_isfunction(L, index)) return;
  release(L, p->onCancel);
  p->onCancel = takeRef(L, index);
}

int executorOnCancel(lua_State* L) {
  setOnCancel(L, toPromise(L, lua_upvalueindex(1)), 1);
  return 0;
}

int promiseNew(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  ScriptedPromise* p = pushPromise(L);
  const int promise = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, promise);
  lua_pushcclosure(L, executorResolve, nullptr, 1);
  lua_pushvalue(L, promise);
  lua_pushcclosure(L, executorReject, nullptr, 1);
  lua_pushvalue(L, promise);
  lua_pushcclosure(L, executorOnCancel, nullptr, 1);
  // An executor that raises rejects the promise, unless the promise was settled or cancelled
  // before the error.
  if (!protectedCall(L, 3, 0)) {
    if (p->pending()) p->reject(L, -1);
    lua_pop(L, 1);
  }
  lua_settop(L, promise);
  return 1;
}

int promiseResolve(lua_State* L) {
  if (lua_gettop(L) == 0) lua_pushnil(L);
  lua_settop(L, 1);
  ScriptedPromise* p = pushPromise(L);
  const int self = takeRef(L, 2);
  p->resolveLinked(L, 1, self);
  lua_unref(L, self);
  return 1;
}

int promiseReject(lua_State* L) {
  if (lua_gettop(L) == 0) pushString(L, "rejected");
  lua_settop(L, 1);
  pushPromise(L)->reject(L, 1);
  return 1;
}

// Promise.all's closures. An element that settles once the aggregate has
// settled, or was cancelled, changes nothing.
void releaseWatchers(lua_State* L, int watchers, bool cancelPending) {
  const int n = lua_objlen(L, watchers);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, watchers, i);
    ScriptedPromise* w = toPromise(L, -1);
    lua_pop(L, 1);
    if (cancelPending && w != nullptr && w->pending()) w->cancel(L);
  }
  for (int i = 1; i <= n; ++i) {
    lua_pushnil(L);
    lua_rawseti(L, watchers, i);
  }
}

// Fulfilled: upvalues index, state, aggregate, watchers.
int allElementFulfilled(lua_State* L) {
  ScriptedPromise* aggregate = toPromise(L, lua_upvalueindex(3));
  if (!aggregate->pending()) return 0;
  const int state = lua_upvalueindex(2);
  lua_getfield(L, state, "results");
  lua_pushvalue(L, 1);
  // Stored by position, not by order of settling: if element 3 of 3 settles first, results[3] is
  // filled first.
  lua_rawseti(L, -2, int(lua_tointeger(L, lua_upvalueindex(1))));
  const int results = lua_gettop(L);
  lua_getfield(L, state, "remaining");
  const int remaining = int(lua_tointeger(L, -1));
  lua_pop(L, 1);
  lua_pushinteger(L, remaining - 1);
  lua_setfield(L, state, "remaining");
  // `remaining` is the count before this element, so 1 means it was the last. With two elements
  // the count goes 2 to 1, then 1 to 0, and the second call resolves the aggregate.
  if (remaining == 1) {
    aggregate->resolve(L, results);
    releaseWatchers(L, lua_upvalueindex(4), false);
  }
  return 0;
}

// Rejected: upvalues aggregate, watchers.
int allElementRejected(lua_State* L) {
  ScriptedPromise* aggregate = toPromise(L, lua_upvalueindex(1));
  if (!aggregate->pending()) return 0;
  lua_settop(L, 1);
  aggregate->reject(L, 1);
  releaseWatchers(L, lua_upvalueindex(2), true);
  return 0;
}

int allCancelled(lua_State* L) {
  releaseWatchers(L, lua_upvalueindex(1), true);
  return 0;
}

// Gives each element a watcher, a derived promise that stands as the element's child. The closures
// share one `state` table with the results and the open count, and one `watchers` table through
// which a rejection or a cancel reaches the other elements.
int promiseAll(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int n = lua_objlen(L, 1);
  ScriptedPromise* aggregate = pushPromise(L);
  const int aggregateIndex = lua_gettop(L);
  lua_newtable(L);
  // No element would ever bring the count down, so an empty list resolves here with the empty
  // table.
  if (n == 0) {
    aggregate->resolve(L, -1);
    lua_settop(L, aggregateIndex);
    return 1;
  }
  const int state = lua_gettop(L);
  lua_pushinteger(L, n);
  lua_setfield(L, state, "remaining");
  lua_newtable(L);
  lua_setfield(L, state, "results");
  lua_newtable(L);
  const int watchers = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, 1, i);
    ScriptedPromise* element = toPromise(L, -1);
    if (element == nullptr) luaL_error(L, "Promise.all: element %d is not a Promise", i);
    const int elementIndex = lua_gettop(L);
    ScriptedPromise* watcher = pushPromise(L);
    // Linked by hand in both directions: `parent` lets a cancelled watcher reach its element, and
    // `children` makes the watcher count as a consumer of it.
    watcher->parent = takeRef(L, elementIndex);
    element->children.push_back(takeRef(L, -1));
    const int watcherRef = takeRef(L, -1);
    lua_rawseti(L, watchers, i);
    PromiseReaction reaction;
    lua_pushinteger(L, i);
    lua_pushvalue(L, state);
    lua_pushvalue(L, aggregateIndex);
    lua_pushvalue(L, watchers);
    lua_pushcclosure(L, allElementFulfilled, nullptr, 4);
    reaction.onFulfilled = takeRef(L, -1);
    lua_pop(L, 1);
    lua_pushvalue(L, aggregateIndex);
    lua_pushvalue(L, watchers);
    lua_pushcclosure(L, allElementRejected, nullptr, 2);
    reaction.onRejected = takeRef(L, -1);
    lua_pop(L, 1);
    reaction.derived = watcherRef;
    element->reactions.push_back(reaction);
    element->runReactions(L);
    lua_settop(L, watchers);
  }
  lua_pushvalue(L, watchers);
  lua_pushcclosure(L, allCancelled, nullptr, 1);
  setOnCancel(L, aggregate, -1);
  lua_settop(L, aggregateIndex);
  return 1;
}

int promiseIndex(lua_State* L) {
  const char* key = luaL_checkstring(L, 2);
  struct Member {
    const char* name;
    const char* debugName;
    lua_CFunction function;
  };
  static constexpr Member kMembers[] = {
      {"new", "Promise.new", promiseNew},
      {"resolve", "Promise.resolve", promiseResolve},
      {"reject", "Promise.reject", promiseReject},
      {"all", "Promise.all", promiseAll},
  };
  for (const Member& member : kMembers) {
    if (std::string_view(key) == member.name) {
      lua_pushcfunction(L, member.function, member.debugName);
      return 1;
    }
  }
  luaL_error(L, "'%s' is not a valid member of Promise", key);
}

// Adds a reaction or finally entry with a new derived promise and returns it.
int addDerived(lua_State* L, ScriptedPromise* p, int onFulfilled, int onRejected, bool isFinally) {
  ScriptedPromise* derived = pushPromise(L);
  derived->parent = takeRef(L, 1);
  p->children.push_back(takeRef(L, -1));
  const int derivedRef = takeRef(L, -1);
  auto handlerRef = [&](int index) { return index > 0 && lua_isfunction(L, index) ? takeRef(L, index) : -1; };
  if (isFinally) {
    p->finallies.push_back({handlerRef(onFulfilled), derivedRef});
  } else {
    p->reactions.push_back({handlerRef(onFulfilled), handlerRef(onRejected), derivedRef, -1});
  }
  const int result = lua_gettop(L);
  p->runReactions(L);
  lua_settop(L, result);
  return 1;
}

int promiseNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedPromise* p = checkPromise(L, 1);
  switch (which) {
    case atom("andThen"):
      return addDerived(L, p, 2, 3, false);
    case atom("catch"):
      return addDerived(L, p, 0, 2, false);
    case atom("finally"):
      return addDerived(L, p, 2, 0, true);
    case atom("cancel"):
      p->cancel(L);
      lua_settop(L, 1);
      return 1;
    case atom("onCancel"):
      setOnCancel(L, p, 2);
      lua_settop(L, 1);
      return 1;
    case atom("getStatus"): {
      static constexpr const char* kStatus[] = {"Pending", "Fulfilled", "Rejected", "Cancelled"};
      lua_pushstring(L, kStatus[int(p->state)]);
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid method of Promise", method != nullptr ? method : "?");
}

// A settled promise answers at once with true and the value, or false and the reason. A pending
// one is yielded to the async driver on top of the coroutine's stack, and the driver's later
// resume supplies the same pair as the results of this call.
int await(lua_State* L) {
  ScriptedPromise* p = checkPromise(L, 1);
  if (!lua_isyieldable(L)) luaL_error(L, "await() must be called inside async()");
  switch (p->state) {
    case PromiseState::kFulfilled:
      lua_pushboolean(L, 1);
      lua_getref(L, p->value);
      return 2;
    case PromiseState::kRejected:
      lua_pushboolean(L, 0);
      lua_getref(L, p->value);
      return 2;
    case PromiseState::kCancelled:
      lua_pushboolean(L, 0);
      lua_pushstring(L, kCancelledReason);
      return 2;
    case PromiseState::kPending:
      break;
  }
  lua_settop(L, 1);
  return lua_yield(L, 1);
}

void driveAsync(lua_State* L, lua_State* co, int status, int asyncIndex);

// resume-with-true / resume-with-false: upvalues coroutine, async promise.
int resumeAsync(lua_State* L, bool ok) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  if (lua_gettop(L) == 0) lua_pushnil(L);
  lua_pushboolean(co, ok);
  lua_xpush(L, co, 1);
  const int status = lua_resume(co, L, 2);
  driveAsync(L, co, status, lua_upvalueindex(2));
  return 0;
}
int resumeWithTrue(lua_State* L) { return resumeAsync(L, true); }
int resumeWithFalse(lua_State* L) { return resumeAsync(L, false); }

int awaitedCancelled(lua_State* L) {
  // The coroutine is reset, not resumed, so code after its await doesn't run; the async promise is
  // rejected with the cancel text instead.
  lua_resetthread(lua_tothread(L, lua_upvalueindex(1)));
  ScriptedPromise* p = toPromise(L, lua_upvalueindex(2));
  if (p->pending()) {
    lua_pushstring(L, kCancelledReason);
    p->reject(L, -1);
    lua_pop(L, 1);
  }
  return 0;
}

// The async driver step after each resume of the coroutine.
void driveAsync(lua_State* L, lua_State* co, int status, int asyncIndex) {
  asyncIndex = lua_absindex(L, asyncIndex);
  ScriptedPromise* async = toPromise(L, asyncIndex);
  if (status == LUA_OK) {
    if (lua_gettop(co) == 0) {
      lua_pushnil(L);
      async->resolve(L, -1);
    } else {
      lua_xmove(co, L, 1);
      const int self = takeRef(L, asyncIndex);
      async->resolveLinked(L, -1, self);
      lua_unref(L, self);
    }
    lua_pop(L, 1);
    return;
  }
  if (status == LUA_YIELD) {
    if (lua_gettop(co) == 0) luaL_error(L, "async: coroutine yielded without a promise");
    ScriptedPromise* awaited = toPromise(co, -1);
    if (awaited == nullptr) luaL_error(L, "async: await() argument is not a Promise");
    lua_pop(co, 1);
    PromiseReaction reaction;
    const lua_CFunction steps[3] = {resumeWithTrue, resumeWithFalse, awaitedCancelled};
    int* refs[3] = {&reaction.onFulfilled, &reaction.onRejected, &reaction.cancel};
    for (int i = 0; i < 3; ++i) {
      // lua_pushthread pushes a coroutine only onto its own stack, so it is moved over to L to
      // become an upvalue. Each closure holds it together with the async promise, which keeps both
      // alive while the wait lasts.
      lua_pushthread(co);
      lua_xmove(co, L, 1);
      lua_pushvalue(L, asyncIndex);
      lua_pushcclosure(L, steps[i], nullptr, 2);
      *refs[i] = takeRef(L, -1);
      lua_pop(L, 1);
    }
    awaited->reactions.push_back(reaction);
    // await yields only pending promises, but a script may yield a settled one itself; the
    // coroutine is then resumed right here.
    awaited->runReactions(L);
    return;
  }
  if (lua_gettop(co) > 0) {
    lua_xmove(co, L, 1);
  } else {
    lua_pushstring(L, "async function errored");
  }
  async->reject(L, -1);
  lua_pop(L, 1);
}

int async(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  pushPromise(L);
  const int promise = lua_gettop(L);
  lua_State* co = lua_newthread(L);
  lua_setthreaddata(co, lua_getthreaddata(L));
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  // Runs the body up to its first wait before async returns, so a body that waits for nothing and
  // returns a plain value gives back a promise that is already fulfilled.
  const int status = lua_resume(co, L, 0);
  driveAsync(L, co, status, promise);
  // Drops the coroutine from the stack; while it waits, the closures queued on the awaited promise
  // hold it.
  lua_settop(L, promise);
  return 1;
}
}  // namespace

int openPromiseLibrary(lua_State* L) {
  registerType(L, kName, kPromise, destroyRecord<ScriptedPromise>, {{"__namecall", promiseNamecall}});
  lua_newtable(L);
  lua_newtable(L);
  // The global table itself stays empty: member reads fall to promiseIndex, which raises for an
  // unknown name instead of giving nil.
  lua_pushcfunction(L, promiseIndex, nullptr);
  lua_setfield(L, -2, "__index");
  lua_setreadonly(L, -1, true);
  lua_setmetatable(L, -2);
  lua_setglobal(L, kName);
  lua_pushcfunction(L, await, "await");
  lua_setglobal(L, "await");
  lua_pushcfunction(L, async, "async");
  lua_setglobal(L, "async");
  return 0;
}
}  // namespace rive::lua
