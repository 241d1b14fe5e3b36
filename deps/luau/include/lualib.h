// The Luau auxiliary library: argument checks, errors, metatables, the string
// builder, the standard library openers and the sandbox.
#pragma once

#include "lua.h"

// The ## drops the comma before an empty argument list, so a message without format arguments
// compiles too.
#define luaL_error(L, fmt, ...) luaL_errorL(L, fmt, ##__VA_ARGS__)
#define luaL_typeerror(L, narg, tname) luaL_typeerrorL(L, narg, tname)
#define luaL_argerror(L, narg, extramsg) luaL_argerrorL(L, narg, extramsg)

// One entry of a library table. An array of these ends with an entry whose name is null, so no
// count is passed along.
struct luaL_Reg {
  const char* name;
  lua_CFunction func;
};
typedef struct luaL_Reg luaL_Reg;

// With a libname the functions go into the global table of that name; with null they go into the
// table on top of the stack.
LUALIB_API void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l);
// Returns 0 and pushes nothing when the object has no metatable or the field is missing, so pop
// only after a non-zero result.
LUALIB_API int luaL_getmetafield(lua_State* L, int obj, const char* e);
LUALIB_API int luaL_callmeta(lua_State* L, int obj, const char* e);
// Does not return, so no code after a call runs and C++ destructors should not be relied on for
// what a host must release.
LUALIB_API LUA_NORETURN void luaL_typeerrorL(lua_State* L, int narg, const char* tname);
LUALIB_API LUA_NORETURN void luaL_argerrorL(lua_State* L, int narg, const char* extramsg);
LUALIB_API const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
LUALIB_API const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
LUALIB_API double luaL_checknumber(lua_State* L, int numArg);
LUALIB_API double luaL_optnumber(lua_State* L, int nArg, double def);
LUALIB_API int luaL_checkboolean(lua_State* L, int narg);
LUALIB_API int luaL_optboolean(lua_State* L, int narg, int def);
LUALIB_API int luaL_checkinteger(lua_State* L, int numArg);
LUALIB_API int luaL_optinteger(lua_State* L, int nArg, int def);
LUALIB_API unsigned luaL_checkunsigned(lua_State* L, int numArg);
LUALIB_API unsigned luaL_optunsigned(lua_State* L, int numArg, unsigned def);
LUALIB_API int64_t luaL_checkinteger64(lua_State* L, int numArg);
LUALIB_API int64_t luaL_optinteger64(lua_State* L, int numArg, int64_t def);
LUALIB_API const float* luaL_checkvector(lua_State* L, int narg);
LUALIB_API const float* luaL_optvector(lua_State* L, int narg, const float* def);
LUALIB_API void luaL_checkstack(lua_State* L, int sz, const char* msg);
LUALIB_API void luaL_checktype(lua_State* L, int narg, int t);
LUALIB_API void luaL_checkany(lua_State* L, int narg);
// Returns 0 when the registry already holds tname. The table is left on the stack in both cases,
// so callers can fill it only the first time and pop it always.
LUALIB_API int luaL_newmetatable(lua_State* L, const char* tname);
LUALIB_API void* luaL_checkudata(lua_State* L, int ud, const char* tname);
LUALIB_API void* luaL_checkudatatagged(lua_State* L, int ud, int tag);
LUALIB_API void* luaL_checkbuffer(lua_State* L, int narg, size_t* len);
LUALIB_API void luaL_where(lua_State* L, int lvl);
LUALIB_API LUA_PRINTF_ATTR(2, 3) LUA_NORETURN void luaL_errorL(lua_State* L, const char* fmt, ...);
// Returns the position of the argument in lst, counted from 0; lst has to end with a null pointer.
// A non-null def stands in for a missing argument.
LUALIB_API int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);
// Pushes its result and honours __tostring, while lua_tolstring converts in the slot itself and
// knows only strings and numbers.
LUALIB_API const char* luaL_tolstring(lua_State* L, int idx, size_t* len);
LUALIB_API lua_State* luaL_newstate(void);
LUALIB_API const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint);
LUALIB_API const char* luaL_typename(lua_State* L, int idx);
LUALIB_API void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);

// The message is evaluated only when cond fails, and in that case control does not come back.
#define luaL_argcheck(L, cond, arg, extramsg) ((void)((cond) ? (void)0 : luaL_argerror(L, arg, extramsg)))
#define luaL_argexpected(L, cond, arg, tname) ((void)((cond) ? (void)0 : luaL_typeerror(L, arg, tname)))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
// f is a luaL_check function. The macro expands n twice and evaluates d only when the argument is
// none or nil.
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

// string builder: inline storage first, then a growing string kept on the stack
struct luaL_Strbuf {
  // The next byte to write; end is one past the last byte available. They point into buffer until
  // the contents outgrow it, so a struct must not be copied while in use.
  char* p;
  char* end;
  lua_State* L;
  void* storage;  // non-null once the contents live in a userdata on the stack
  // Short results need no allocation until the final string is made. Since this sits in the C
  // frame, a builder costs over 512 bytes of C stack.
  char buffer[LUA_BUFFERSIZE];
};
typedef struct luaL_Strbuf luaL_Strbuf;
#define luaL_Buffer luaL_Strbuf

// Asks for more room only when p has reached end. B is expanded several times, so it must be free
// of side effects.
#define luaL_addchar(B, c) ((void)((B)->p < (B)->end || luaL_prepbuffsize(B, 1)), (*(B)->p++ = (char)(c)))
#define luaL_addstring(B, s) luaL_addlstring(B, s, strlen(s))

LUALIB_API void luaL_buffinit(lua_State* L, luaL_Strbuf* B);
LUALIB_API char* luaL_buffinitsize(lua_State* L, luaL_Strbuf* B, size_t size);
// Makes room for size more bytes but does not count them as written; the caller fills them in and
// then advances p, or ends with luaL_pushresultsize.
LUALIB_API char* luaL_prepbuffsize(luaL_Strbuf* B, size_t size);
LUALIB_API void luaL_addlstring(luaL_Strbuf* B, const char* s, size_t l);
// Takes the value from the top of the stack. A builder may keep its storage on the stack too, so
// pushes and pops between builder calls must balance.
LUALIB_API void luaL_addvalue(luaL_Strbuf* B);
LUALIB_API void luaL_addvalueany(luaL_Strbuf* B, int idx);
LUALIB_API void luaL_pushresult(luaL_Strbuf* B);
LUALIB_API void luaL_pushresultsize(luaL_Strbuf* B, size_t size);

// standard libraries
#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_BITLIBNAME "bit32"
#define LUA_BUFFERLIBNAME "buffer"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_MATHLIBNAME "math"
#define LUA_DBLIBNAME "debug"
#define LUA_VECLIBNAME "vector"

LUALIB_API int luaopen_base(lua_State* L);
LUALIB_API int luaopen_coroutine(lua_State* L);
LUALIB_API int luaopen_table(lua_State* L);
LUALIB_API int luaopen_os(lua_State* L);
LUALIB_API int luaopen_string(lua_State* L);
LUALIB_API int luaopen_bit32(lua_State* L);
LUALIB_API int luaopen_buffer(lua_State* L);
LUALIB_API int luaopen_utf8(lua_State* L);
LUALIB_API int luaopen_math(lua_State* L);
LUALIB_API int luaopen_debug(lua_State* L);
LUALIB_API int luaopen_vector(lua_State* L);

// Run this, and register the host's own globals, before luaL_sandbox, which makes the libraries
// and the global table read-only.
LUALIB_API void luaL_openlibs(lua_State* L);
LUALIB_API void luaL_sandbox(lua_State* L);
// Gives a thread its own writable globals that fall back to the shared ones, so it belongs after
// luaL_sandbox on the main state.
LUALIB_API void luaL_sandboxthread(lua_State* L);
