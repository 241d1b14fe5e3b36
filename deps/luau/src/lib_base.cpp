// The base library (globals) and the coroutine library.
#include "core.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace luau;

// Implements the global functions and the coroutine library as C functions that take arguments
// from the Lua stack and return how many values on its top are results. luaopen_base fills the
// globals table and luaopen_coroutine registers the second set. pcall and xpcall run their target
// through pcallrun under luaD_pcall; if it yields they return -1, and their continuations finish
// the call later. resume and wrapped coroutines share auxresume, which moves values between the
// two stacks and reports failure as -1 with the error on top.
static int luaB_print(lua_State* L) {
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t l;
    // The converted string is pushed on the stack, so it is popped only after it has been written.
    // Writing by length keeps embedded zero bytes.
    const char* s = luaL_tolstring(L, i, &l);
    if (i > 1) fputc('\t', stdout);
    fwrite(s, 1, l, stdout);
    lua_pop(L, 1);
  }
  fputc('\n', stdout);
  return 0;
}

// Base 10 relies on the VM's own conversion; other bases are parsed digit by digit. Text that does
// not convert gives nil rather than an error.
static int luaB_tonumber(lua_State* L) {
  int base = luaL_optinteger(L, 2, 10);
  if (base == 10) {
    int isnum = 0;
    double n = lua_tonumberx(L, 1, &isnum);
    if (isnum) {
      lua_pushnumber(L, n);
      return 1;
    }
    // Reached when conversion failed: a missing argument is an error, while a present but
    // unconvertible one falls through to nil.
    luaL_checkany(L, 1);
  } else {
    const char* s = luaL_checkstring(L, 1);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    while (isspace((unsigned char)*s)) s++;
    bool neg = false;
    if (*s == '-')
      neg = true, s++;
    else if (*s == '+')
      s++;
    double v = 0;
    bool any = false;
    for (; isalnum((unsigned char)*s); s++) {
      // Letters of either case count from 10, so "ff" in base 16 gives 15, then 15 * 16 + 15 =
      // 255. In base 2, "12" stops at the 2, and the leftover character makes the result nil.
      int d = isdigit((unsigned char)*s) ? *s - '0' : tolower(*s) - 'a' + 10;
      if (d >= base) break;
      v = v * base + d;
      any = true;
    }
    while (isspace((unsigned char)*s)) s++;
    // At least one digit is required, so an empty string or a lone sign gives nil.
    if (any && *s == 0) {
      lua_pushnumber(L, neg ? -v : v);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

static int luaB_error(lua_State* L) {
  int level = luaL_optinteger(L, 2, 1);
  // Drops the level argument so that the message is on top, where lua_error takes it from.
  lua_settop(L, 1);
  // Level 0 leaves the message unprefixed. lua_isstring also accepts numbers, so a numeric message
  // becomes a string with a position.
  if (lua_isstring(L, 1) && level > 0) {
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  lua_error(L);
}

static int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  // Pushes the field only if it exists. Otherwise the metatable pushed above is still on top, so
  // the single result is right in both cases.
  luaL_getmetafield(L, 1, "__metatable");
  return 1;
}

static int luaB_setmetatable(lua_State* L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  // An explicit nil removes the metatable, but a missing second argument has type none and is
  // rejected.
  luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
  if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  // Extra arguments must go, because lua_setmetatable pops its value from the top. That leaves the
  // table itself as the result.
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// Pushes the function named by argument 1, either directly or as a call level, or nil for level 0.
// With opt set, a missing argument means level 1, the caller of the library function.
static void getfunc(lua_State* L, int opt) {
  if (lua_isfunction(L, 1))
    lua_pushvalue(L, 1);
  else {
    lua_Debug ar;
    int level = opt ? luaL_optinteger(L, 1, 1) : luaL_checkinteger(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    if (level == 0) {
      lua_pushnil(L);
      return;
    }
    if (lua_getinfo(L, level, "f", &ar) == 0) luaL_argerror(L, 1, "invalid level");
  }
}

static int luaB_getfenv(lua_State* L) {
  getfunc(L, 1);
  // Level 0 and C functions both report the thread's globals.
  if (lua_isnil(L, -1) || lua_iscfunction(L, -1))
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  else
    lua_getfenv(L, -1);
  // a script that can see its environment can change it: imports and fast paths stop trusting it
  lua_setsafeenv(L, -1, false);
  return 1;
}

static int luaB_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  getfunc(L, 0);
  // The stack now ends with the target and then the table, which is why the target is at -2 below.
  lua_pushvalue(L, 2);
  lua_setsafeenv(L, -1, false);
  if (lua_isnil(L, -2)) {
    // level 0: the thread's globals
    lua_pushthread(L);
    // Moves the thread below the table, since lua_setfenv expects the new environment on top.
    lua_insert(L, -2);
    lua_setfenv(L, -2);
    return 0;
  }
  if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
    luaL_error(L, "'setfenv' cannot change environment of given object");
  // lua_setfenv popped the table, so the function is on top and is returned.
  return 1;
}

static int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

static int luaB_rawlen(lua_State* L) {
  int tt = lua_type(L, 1);
  luaL_argexpected(L, tt == LUA_TTABLE || tt == LUA_TSTRING, 1, "table or string");
  lua_pushinteger(L, lua_objlen(L, 1));
  return 1;
}

static int luaB_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  // Puts the key on top for lua_rawget, whatever extra arguments were passed.
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

static int luaB_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  // lua_rawset popped the key and value, leaving the table as the result.
  return 1;
}

static int luaB_gcinfo(lua_State* L) {
  lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT, 0));
  return 1;
}

static int luaB_collectgarbage(lua_State* L) {
  static const char* const opts[] = {"collect", "count", "stop", "restart", "step", "isrunning", nullptr};
  // Runs parallel to opts: the index from luaL_checkoption picks the entry here, so both lists
  // must keep the same order.
  static const int optsnum[] = {LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTOP, LUA_GCRESTART, LUA_GCSTEP, LUA_GCISRUNNING};
  int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
  int ex = luaL_optinteger(L, 2, 0);
  switch (o) {
    case LUA_GCCOUNT: {
      int kb = lua_gc(L, LUA_GCCOUNT, 0);
      int b = lua_gc(L, LUA_GCCOUNTB, 0);
      // Joins whole kilobytes with the leftover bytes: 10 KB and 512 bytes give 10.5.
      lua_pushnumber(L, kb + b / 1024.0);
      return 1;
    }
    case LUA_GCSTEP:
    case LUA_GCISRUNNING:
      lua_pushboolean(L, lua_gc(L, o, ex));
      return 1;
    default:
      lua_pushnumber(L, lua_gc(L, o, ex));
      return 1;
  }
}

static int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

// Unlike type, which names only the basic type tag, this passes the value itself to luaL_typename.
static int luaB_typeof(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

static int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  // A missing key becomes nil, which starts the traversal; extra arguments are dropped so that the
  // key is on top.
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// Returns the iterator, the table and a nil start key for the generic for loop. The iterator comes
// from upvalue 1, so replacing the global next does not affect it.
static int luaB_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

// Steps from index i to i + 1 with a raw read and stops at the first nil. For {10, 20}, control
// values 0 and 1 give (1, 10) and (2, 20), and 2 finds nil and returns nothing.
static int ipairsaux(lua_State* L) {
  int i = luaL_checkinteger(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  i++;
  lua_pushinteger(L, i);
  lua_rawgeti(L, 1, i);
  return lua_isnil(L, -1) ? 0 : 2;
}

static int luaB_ipairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  return 3;
}

static int luaB_assert(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_toboolean(L, 1)) {
    // a non-string message is raised as it is; a string one gets the position
    if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TSTRING) {
      lua_settop(L, 2);
      lua_error(L);
    }
    luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  }
  // On success the arguments are returned unchanged, including the message.
  return lua_gettop(L);
}

// Returns the arguments from position i on by leaving them on top of the stack. With three values
// n is 4, so select(2, a, b, c) returns 4 - 2 = 2 values, b and c.
static int luaB_select(lua_State* L) {
  int n = lua_gettop(L);
  if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  }
  int i = luaL_checkinteger(L, 1);
  // Negative positions count from the end: with n = 4, -1 becomes 3 and returns the last value,
  // while -4 becomes 0 and fails the check. A position past the end is clamped to n and returns
  // nothing.
  if (i < 0)
    i = n + i;
  else if (i > n)
    i = n;
  luaL_argcheck(L, 1 <= i, 1, "index out of range");
  return n - i;
}

// Body run under luaD_pcall by both pcall and xpcall. ud is the stack slot of the function, with
// its arguments above it.
static void pcallrun(lua_State* L, void* ud) {
  // a protected call is not a C-call boundary: its depth is bounded by the frame limit instead
  StkId func = static_cast<StkId>(ud);
  L->nCcalls--;
  luaD_call(L, func, LUA_MULTRET);
  L->nCcalls++;
}

// The target already sits at the frame base with its arguments above it, so it is called in place.
// Its results, or the error value, replace it there, and the status is then inserted below them.
static int luaB_pcally(lua_State* L) {
  luaL_checkany(L, 1);
  StkId func = L->base;
  // errors after a resume land in this frame through its continuation
  L->ci->flags |= CALLINFO_HANDLE;
  L->ci->pcallfunc = 0;
  // The slot is also passed as a saved offset, because a pointer would go stale if the stack were
  // reallocated during the call.
  int status = luaD_pcall(L, pcallrun, func, savestack(L, func), 0);
  // On a yield or break the handle flag stays set, so the frame can still catch errors until
  // luaB_pcallcont completes it. Clearing it before this return would lose that protection.
  if (status == 0 && (L->status == LUA_YIELD || L->status == LUA_BREAK)) return -1;
  L->ci->flags &= ~CALLINFO_HANDLE;
  lua_rawcheckstack(L, 1);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

// Completes a pcall that was suspended. On success the whole frame holds results; on error only
// the value on top is used, giving false and the error.
static int luaB_pcallcont(lua_State* L, int status) {
  if (status == 0) {
    lua_rawcheckstack(L, 1);
    lua_pushboolean(L, true);
    lua_insert(L, 1);
    return lua_gettop(L);
  }
  lua_rawcheckstack(L, 1);
  lua_pushboolean(L, false);
  lua_insert(L, -2);
  return 2;
}

static void xpcallerr(lua_State* L, void* ud) {
  StkId func = static_cast<StkId>(ud);
  luaD_call(L, func, 1);
}

static int luaB_xpcally(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  // handler first, then the function and its arguments
  lua_pushvalue(L, 1);
  // With the handler now on top, the two replaces swap the first two slots: f, h, 7 grows to f, h,
  // 7, f, h and ends as h, f, 7.
  lua_pushvalue(L, 2);
  lua_replace(L, 1);
  lua_replace(L, 2);
  StkId errf = L->base;
  StkId func = L->base + 1;
  L->ci->flags |= CALLINFO_HANDLE;
  L->ci->pcallfunc = 1;
  int status = luaD_pcall(L, pcallrun, func, savestack(L, func), savestack(L, errf));
  if (status == 0 && (L->status == LUA_YIELD || L->status == LUA_BREAK)) return -1;
  L->ci->flags &= ~CALLINFO_HANDLE;
  lua_rawcheckstack(L, 1);
  lua_pushboolean(L, status == 0);
  // Results start at slot 2, where the function was, so the status overwrites the handler in slot
  // 1 and no shifting is needed.
  lua_replace(L, 1);
  return lua_gettop(L);
}

// Completes a suspended xpcall. It depends on the handler still being in slot 1, where
// luaB_xpcally put it.
static int luaB_xpcallcont(lua_State* L, int status) {
  if (status == 0) {
    lua_rawcheckstack(L, 1);
    lua_pushboolean(L, true);
    lua_replace(L, 1);
    return lua_gettop(L);
  }
  // the error reached this frame after a resume: the handler runs now
  lua_rawcheckstack(L, 3);
  lua_pushvalue(L, 1);
  // The handler was just pushed, so the error value is now one below the top; copying it makes it
  // the handler's argument.
  lua_pushvalue(L, -2);
  StkId func = L->top - 2;
  // Protected, so a failure inside the handler does not escape; its error value then takes the
  // place of the handler's result.
  int err = luaD_pcall(L, xpcallerr, func, savestack(L, func), 0);
  (void)err;
  lua_pushboolean(L, false);
  lua_insert(L, -2);
  return 2;
}

static int luaB_tostring(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// Creates a zero-size userdata. Passing true gives it an empty metatable, which a script can fetch
// with getmetatable and fill in.
static int luaB_newproxy(lua_State* L) {
  int t = lua_type(L, 1);
  luaL_argexpected(L, t == LUA_TNONE || t == LUA_TNIL || t == LUA_TBOOLEAN, 1, "nil or boolean");
  bool needsmt = lua_toboolean(L, 1);
  lua_newuserdatatagged(L, 0, UTAG_PROXY);
  if (needsmt) {
    lua_newtable(L);
    lua_setmetatable(L, -2);
  }
  return 1;
}

static const luaL_Reg kBaseFuncs[] = {
    {"assert", luaB_assert},     {"error", luaB_error},
    {"gcinfo", luaB_gcinfo},     {"collectgarbage", luaB_collectgarbage},
    {"getfenv", luaB_getfenv},   {"getmetatable", luaB_getmetatable},
    {"next", luaB_next},         {"newproxy", luaB_newproxy},
    {"print", luaB_print},       {"rawequal", luaB_rawequal},
    {"rawget", luaB_rawget},     {"rawset", luaB_rawset},
    {"rawlen", luaB_rawlen},     {"select", luaB_select},
    {"setfenv", luaB_setfenv},   {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber}, {"tostring", luaB_tostring},
    {"type", luaB_type},         {"typeof", luaB_typeof},
    {nullptr, nullptr},
};

int luaopen_base(lua_State* L) {
  // _G has to be set before luaL_register, which looks the table up by that name and so adds the
  // functions to the globals themselves.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setglobal(L, "_G");
  luaL_register(L, "_G", kBaseFuncs);
  lua_pushliteral(L, "Luau");
  lua_setglobal(L, "_VERSION");
  // pairs and ipairs hold their iterators as upvalues
  lua_pushcfunction(L, luaB_next, "next");
  lua_pushcclosure(L, luaB_pairs, "pairs", 1);
  lua_setfield(L, -2, "pairs");
  lua_pushcfunction(L, ipairsaux, "ipairs");
  lua_pushcclosure(L, luaB_ipairs, "ipairs", 1);
  lua_setfield(L, -2, "ipairs");
  // The global state also records the raw C functions for pcall and xpcall, so these pointers must
  // match the closures registered beside them.
  L->global->pcallfn = luaB_pcally;
  lua_pushcclosurek(L, luaB_pcally, "pcall", 0, luaB_pcallcont);
  lua_setfield(L, -2, "pcall");
  L->global->xpcallfn = luaB_xpcally;
  lua_pushcclosurek(L, luaB_xpcally, "xpcall", 0, luaB_xpcallcont);
  lua_setfield(L, -2, "xpcall");
  return 1;
}

// ---- coroutines ----

static const char* const kStatNames[] = {"running", "suspended", "normal", "dead", "dead"};

// The result is used as an index into kStatNames, so the order of that table must follow the
// status codes. Finished and failed coroutines both read as "dead".
static int costatus(lua_State* L, lua_State* co) { return lua_costatus(L, co); }

static lua_State* getco(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argexpected(L, co, 1, "thread");
  return co;
}

// Moves narg values from L to co and resumes it. Returns the number of results now on L, or -1
// with one error value on top of L.
static int auxresume(lua_State* L, lua_State* co, int narg) {
  int status = costatus(L, co);
  if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
  if (status != LUA_COSUS) {
    lua_pushfstring(L, "cannot resume %s coroutine", kStatNames[status]);
    return -1;
  }
  lua_xmove(L, co, narg);
  status = lua_resume(co, L, narg);
  if (status == 0 || status == LUA_YIELD) {
    int nres = lua_gettop(co);
    // The extra slot is for the boolean that coresume adds.
    if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);
  return -1;
}

static int coresume(lua_State* L) {
  lua_State* co = getco(L);
  // The coroutine itself is argument 1 and is not passed on.
  int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  // Puts true below the results: with r = 2, a, b, true becomes true, a, b.
  lua_insert(L, -(r + 1));
  return r + 1;
}

// Body of a wrapped coroutine, which is kept in upvalue 1. Failures are raised again in the
// caller, with a position prefix if the error is a string; other values pass through untouched.
static int auxwrap(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  int r = auxresume(L, co, lua_gettop(L));
  if (r < 0) {
    if (lua_type(L, -1) == LUA_TSTRING) {
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    lua_error(L);
  }
  return r;
}

static int cocreate(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* NL = lua_newthread(L);
  // Copies the function onto the new thread's stack, where the first resume finds it. The thread
  // stays on top of L as the result, which cowrap then captures as an upvalue.
  lua_xpush(L, NL, 1);
  return 1;
}

static int cowrap(lua_State* L) {
  cocreate(L);
  lua_pushcclosure(L, auxwrap, "wrap", 1);
  return 1;
}

static int coyield(lua_State* L) {
  int nres = lua_gettop(L);
  return lua_yield(L, nres);
}

static int costatusf(lua_State* L) {
  lua_State* co = getco(L);
  lua_pushstring(L, kStatNames[costatus(L, co)]);
  return 1;
}

static int corunning(lua_State* L) {
  if (lua_pushthread(L)) lua_pushnil(L);  // the main thread is not a coroutine
  return 1;
}

static int coyieldable(lua_State* L) {
  lua_pushboolean(L, lua_isyieldable(L));
  return 1;
}

static int coclose(lua_State* L) {
  lua_State* co = getco(L);
  int status = costatus(L, co);
  // Running and normal coroutines are still active on the call chain, so they cannot be reset.
  if (status != LUA_COFIN && status != LUA_COERR && status != LUA_COSUS)
    luaL_error(L, "cannot close %s coroutine", kStatNames[status]);
  if (co->status == LUA_OK || co->status == LUA_YIELD) {
    lua_resetthread(co);
    lua_pushboolean(L, true);
    return 1;
  }
  // The coroutine ended with an error: the error value has to be moved out before lua_resetthread
  // clears its stack.
  lua_pushboolean(L, false);
  if (lua_gettop(co))
    lua_xmove(co, L, 1);
  else
    lua_pushnil(L);
  lua_resetthread(co);
  return 2;
}

static const luaL_Reg kCoFuncs[] = {
    {"create", cocreate},         {"running", corunning}, {"status", costatusf}, {"wrap", cowrap},   {"yield", coyield},
    {"isyieldable", coyieldable}, {"resume", coresume},   {"close", coclose},    {nullptr, nullptr},
};

int luaopen_coroutine(lua_State* L) {
  luaL_register(L, LUA_COLIBNAME, kCoFuncs);
  return 1;
}
