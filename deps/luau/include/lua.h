// The Luau C API: states and threads, the stack, values, tables, calls,
// coroutines, callbacks, references, userdata tags and the garbage collector.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "luaconf.h"

// As nresults this keeps however many values the callee returns, so the caller has to count them
// with lua_gettop afterwards.
#define LUA_MULTRET (-1)

// With LUAI_MAXCSTACK at 8000 this is -10000, and the next two are -10001 and -10002.
// lua_checkstack allows a C frame at most 8000 slots, so a relative index into such a frame cannot
// run into this range.
#define LUA_REGISTRYINDEX (-LUAI_MAXCSTACK - 2000)
#define LUA_ENVIRONINDEX (-LUAI_MAXCSTACK - 2001)
#define LUA_GLOBALSINDEX (-LUAI_MAXCSTACK - 2002)
// Upvalues count from 1 and lie below the globals index: lua_upvalueindex(1) is -10003. index2addr
// undoes the subtraction to get the 1 back.
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))
// Also true for upvalue indices, since they are smaller than the registry index.
#define lua_ispseudo(i) ((i) <= LUA_REGISTRYINDEX)

// Zero is success, so a caller can test a status for non-zero. LUA_YIELD and LUA_BREAK mark a
// thread that has paused and can go on; they are not errors.
enum lua_Status {
  LUA_OK = 0,
  LUA_YIELD,
  LUA_ERRRUN,
  LUA_ERRSYNTAX,
  LUA_ERRMEM,
  LUA_ERRERR,
  LUA_BREAK,
};

// Results of lua_costatus, as seen from the thread that asks: running, suspended, normal (alive
// but neither running nor suspended), finished, or ended by an error.
enum lua_CoStatus {
  LUA_CORUN = 0,
  LUA_COSUS,
  LUA_CONOR,
  LUA_COFIN,
  LUA_COERR,
};

typedef struct lua_State lua_State;

// Arguments arrive at index 1 and up, and the return value is how many results were left on top of
// the stack. A negative value, such as the -1 from lua_callyieldable, means that the thread
// paused.
typedef int (*lua_CFunction)(lua_State* L);
// Finishes the work of a C function after a yieldable call; status is LUA_OK or the error code
// that the protected call caught.
typedef int (*lua_Continuation)(lua_State* L, int status);
// Does the work of malloc, realloc and free: a null ptr asks for a new block, and an nsize of 0
// frees the old one.
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_Destructor)(lua_State* L, void* userdata);

#define LUA_TNONE (-1)

// The order matters: lua_typename uses the values as indices into its name table, and
// lua_isnoneornil relies on LUA_TNONE and LUA_TNIL being the two lowest.
enum lua_Type {
  LUA_TNIL = 0,
  LUA_TBOOLEAN = 1,
  LUA_TLIGHTUSERDATA,
  LUA_TNUMBER,
  LUA_TINTEGER,
  LUA_TVECTOR,
  LUA_TSTRING,
  LUA_TTABLE,
  LUA_TFUNCTION,
  LUA_TUSERDATA,
  LUA_TTHREAD,
  LUA_TBUFFER,
  LUA_TCLASS,
  LUA_TOBJECT,
  // internal types, never seen through the API
  LUA_TPROTO,
  LUA_TUPVAL,
  LUA_TDEADKEY,
  // LUA_TPROTO follows LUA_TOBJECT, so this is 14, the number of types that lua_typename has a
  // name for. Internal types start at this value.
  LUA_T_COUNT = LUA_TPROTO
};

typedef double lua_Number;
// A plain int. Values of type LUA_TINTEGER are 64 bits wide and go through the int64_t functions
// instead.
typedef int lua_Integer;
typedef unsigned lua_Unsigned;

// states and threads
LUA_API lua_State* lua_newstate(lua_Alloc f, void* ud);
LUA_API void lua_close(lua_State* L);
LUA_API lua_State* lua_newthread(lua_State* L);
LUA_API lua_State* lua_mainthread(lua_State* L);
LUA_API void lua_resetthread(lua_State* L);
LUA_API int lua_isthreadreset(lua_State* L);

// the stack
LUA_API int lua_absindex(lua_State* L, int idx);
LUA_API int lua_gettop(lua_State* L);
LUA_API void lua_settop(lua_State* L, int idx);
LUA_API void lua_pushvalue(lua_State* L, int idx);
LUA_API void lua_remove(lua_State* L, int idx);
LUA_API void lua_insert(lua_State* L, int idx);
LUA_API void lua_replace(lua_State* L, int idx);
// Reports a request over the limits by returning 0 and leaves the stack as it was;
// lua_rawcheckstack does not test those limits.
LUA_API int lua_checkstack(lua_State* L, int sz);
LUA_API void lua_rawcheckstack(lua_State* L, int sz);
// Pops n values from one stack and pushes them in the same order on the other, whereas lua_xpush
// copies one value and leaves the source alone. Both threads must belong to the same state, since
// objects are passed by reference.
LUA_API void lua_xmove(lua_State* from, lua_State* to, int n);
LUA_API void lua_xpush(lua_State* from, lua_State* to, int idx);

// reading values
LUA_API int lua_isnumber(lua_State* L, int idx);
// Also true for a number, because lua_tolstring can convert it. Compare lua_type with LUA_TSTRING
// to tell the two apart.
LUA_API int lua_isstring(lua_State* L, int idx);
LUA_API int lua_iscfunction(lua_State* L, int idx);
LUA_API int lua_isLfunction(lua_State* L, int idx);
LUA_API int lua_isuserdata(lua_State* L, int idx);
LUA_API int lua_type(lua_State* L, int idx);
LUA_API const char* lua_typename(lua_State* L, int tp);

LUA_API int lua_equal(lua_State* L, int idx1, int idx2);
LUA_API int lua_rawequal(lua_State* L, int idx1, int idx2);
LUA_API int lua_lessthan(lua_State* L, int idx1, int idx2);

// A failed conversion gives 0, which is also a valid number; pass isnum to tell the cases apart.
LUA_API double lua_tonumberx(lua_State* L, int idx, int* isnum);
LUA_API int lua_tointegerx(lua_State* L, int idx, int* isnum);
LUA_API unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum);
LUA_API int64_t lua_tointeger64(lua_State* L, int idx, int* isinteger);
LUA_API const float* lua_tovector(lua_State* L, int idx);
LUA_API int lua_toboolean(lua_State* L, int idx);
// The pointer is good only while the string stays reachable, for instance from its stack slot, so
// copy the text before popping it if it is needed later.
LUA_API const char* lua_tolstring(lua_State* L, int idx, size_t* len);
LUA_API const char* lua_tostringatom(lua_State* L, int idx, int* atom);
LUA_API const char* lua_tolstringatom(lua_State* L, int idx, size_t* len, int* atom);
LUA_API const char* lua_namecallatom(lua_State* L, int* atom);
LUA_API int lua_objlen(lua_State* L, int idx);
LUA_API lua_CFunction lua_tocfunction(lua_State* L, int idx);
LUA_API void* lua_tolightuserdata(lua_State* L, int idx);
LUA_API void* lua_tolightuserdatatagged(lua_State* L, int idx, int tag);
LUA_API void* lua_touserdata(lua_State* L, int idx);
LUA_API void* lua_touserdatatagged(lua_State* L, int idx, int tag);
LUA_API int lua_userdatatag(lua_State* L, int idx);
LUA_API int lua_lightuserdatatag(lua_State* L, int idx);
LUA_API lua_State* lua_tothread(lua_State* L, int idx);
LUA_API void* lua_tobuffer(lua_State* L, int idx, size_t* len);
LUA_API const void* lua_topointer(lua_State* L, int idx);

// pushing values
LUA_API void lua_pushnil(lua_State* L);
LUA_API void lua_pushnumber(lua_State* L, double n);
LUA_API void lua_pushinteger(lua_State* L, int n);
LUA_API void lua_pushunsigned(lua_State* L, unsigned n);
LUA_API void lua_pushinteger64(lua_State* L, int64_t n);
LUA_API void lua_pushvector(lua_State* L, float x, float y, float z);
// Takes an explicit length, so the text may hold zero bytes; lua_pushstring stops at the first
// one.
LUA_API void lua_pushlstring(lua_State* L, const char* s, size_t l);
LUA_API void lua_pushstring(lua_State* L, const char* s);
LUA_API const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
LUA_API LUA_PRINTF_ATTR(2, 3) const char* lua_pushfstringL(lua_State* L, const char* fmt, ...);
LUA_API void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup, lua_Continuation cont);
LUA_API void lua_pushboolean(lua_State* L, int b);
LUA_API int lua_pushthread(lua_State* L);
LUA_API void lua_pushlightuserdatatagged(lua_State* L, void* p, int tag);
LUA_API void* lua_newuserdatatagged(lua_State* L, size_t sz, int tag);
LUA_API void* lua_newuserdatataggedwithmetatable(lua_State* L, size_t sz, int tag);
LUA_API void* lua_newuserdatadtor(lua_State* L, size_t sz, void (*dtor)(void*));
LUA_API void* lua_newbuffer(lua_State* L, size_t sz);

// tables and fields
LUA_API int lua_gettable(lua_State* L, int idx);
LUA_API int lua_getfield(lua_State* L, int idx, const char* k);
LUA_API int lua_rawgetfield(lua_State* L, int idx, const char* k);
LUA_API int lua_rawget(lua_State* L, int idx);
LUA_API int lua_rawgeti(lua_State* L, int idx, int n);
LUA_API int lua_rawgetptagged(lua_State* L, int idx, void* p, int tag);
LUA_API void lua_createtable(lua_State* L, int narr, int nrec);
LUA_API void lua_setreadonly(lua_State* L, int idx, int enabled);
LUA_API int lua_getreadonly(lua_State* L, int idx);
LUA_API void lua_setsafeenv(lua_State* L, int idx, int enabled);
LUA_API int lua_getmetatable(lua_State* L, int objindex);
LUA_API void lua_getfenv(lua_State* L, int idx);

LUA_API void lua_settable(lua_State* L, int idx);
LUA_API void lua_setfield(lua_State* L, int idx, const char* k);
LUA_API void lua_rawsetfield(lua_State* L, int idx, const char* k);
LUA_API void lua_rawset(lua_State* L, int idx);
LUA_API void lua_rawseti(lua_State* L, int idx, int n);
LUA_API void lua_rawsetptagged(lua_State* L, int idx, void* p, int tag);
LUA_API int lua_setmetatable(lua_State* L, int objindex);
LUA_API int lua_setfenv(lua_State* L, int idx);

// loading and calling
LUA_API int luau_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env);
LUA_API void lua_call(lua_State* L, int nargs, int nresults);
// errfunc is the stack index of an error handler, or 0 for none. On failure the function and its
// arguments are gone and one error value stands in their place.
LUA_API int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
LUA_API int lua_cpcall(lua_State* L, lua_CFunction func, void* ud);
LUA_API int lua_callyieldable(lua_State* L, int nargs, int nresults);
LUA_API int lua_pcallyieldable(lua_State* L, int nargs, int nresults, int errfunc);

// coroutines
LUA_API int lua_yield(lua_State* L, int nresults);
LUA_API int lua_break(lua_State* L);
// The narg values on top of the stack become the arguments on the first resume, and the results of
// the yield on later ones.
LUA_API int lua_resume(lua_State* L, lua_State* from, int narg);
LUA_API int lua_resumeerror(lua_State* L, lua_State* from);
LUA_API int lua_status(lua_State* L);
LUA_API int lua_isyieldable(lua_State* L);
LUA_API void* lua_getthreaddata(lua_State* L);
LUA_API void lua_setthreaddata(lua_State* L, void* data);
LUA_API int lua_costatus(lua_State* L, lua_State* co);

// garbage collection
enum lua_GCOp {
  LUA_GCSTOP,
  LUA_GCRESTART,
  LUA_GCCOLLECT,
  LUA_GCCOUNT,
  LUA_GCCOUNTB,
  LUA_GCISRUNNING,
  LUA_GCSTEP,
  LUA_GCSETGOAL,
  LUA_GCSETSTEPMUL,
  LUA_GCSETSTEPSIZE,
  LUA_GCISPAUSED,
};

// The unit of data depends on what: LUA_GCSTEP and LUA_GCSETSTEPSIZE take kilobytes. The three
// setters return the previous value, so that a caller can put it back.
LUA_API int lua_gc(lua_State* L, int what, int data);
LUA_API void lua_setmemcat(lua_State* L, int category);
LUA_API size_t lua_totalbytes(lua_State* L, int category);

// miscellaneous
LUA_API LUA_NORETURN void lua_error(lua_State* L);
LUA_API int lua_next(lua_State* L, int idx);
LUA_API int lua_rawiter(lua_State* L, int idx, int iter);
LUA_API void lua_concat(lua_State* L, int n);
LUA_API uintptr_t lua_encodepointer(lua_State* L, uintptr_t p);
LUA_API double lua_clock();
LUA_API void lua_setuserdatatag(lua_State* L, int idx, int tag);
LUA_API void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor);
LUA_API lua_Destructor lua_getuserdatadtor(lua_State* L, int tag);
LUA_API void lua_setuserdatametatable(lua_State* L, int tag);
LUA_API void lua_getuserdatametatable(lua_State* L, int tag);
LUA_API const char* lua_getuserdataname(lua_State* L, int tag);
LUA_API void lua_setlightuserdataname(lua_State* L, int tag, const char* name);
LUA_API const char* lua_getlightuserdataname(lua_State* L, int tag);
LUA_API void lua_clonefunction(lua_State* L, int idx);
LUA_API void lua_cleartable(lua_State* L, int idx);
LUA_API void lua_clonetable(lua_State* L, int idx);
LUA_API int lua_usesexport(lua_State* L, int idx);
LUA_API lua_Alloc lua_getallocf(lua_State* L, void** ud);

// references
#define LUA_NOREF (-1)
// Nil needs no registry slot and gets this ref, which lua_unref ignores. It also ends the list of
// free slots.
#define LUA_REFNIL 0
LUA_API int lua_ref(lua_State* L, int idx);
LUA_API void lua_unref(lua_State* L, int ref);
#define lua_getref(L, ref) lua_rawgeti(L, LUA_REGISTRYINDEX, (ref))

// convenience macros
#define lua_tonumber(L, i) lua_tonumberx(L, i, NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, i, NULL)
#define lua_tounsigned(L, i) lua_tounsignedx(L, i, NULL)
// Index -1 is the top itself, hence the extra -1: popping 2 calls lua_settop with -3, which lowers
// the top by two.
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
#define lua_newuserdata(L, s) lua_newuserdatatagged(L, s, 0)
#define lua_strlen(L, i) lua_objlen(L, (i))
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isvector(L, n) (lua_type(L, (n)) == LUA_TVECTOR)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isbuffer(L, n) (lua_type(L, (n)) == LUA_TBUFFER)
#define lua_isinteger64(L, n) (lua_type(L, (n)) == LUA_TINTEGER)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
// Works because LUA_TNONE is -1 and LUA_TNIL is 0, with every other type above them.
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= LUA_TNIL)
// The empty literal in front makes this compile for string literals only, where sizeof gives the
// length plus the final zero: "abc" has size 4 and is pushed with length 3.
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_pushcfunction(L, fn, debugname) lua_pushcclosurek(L, fn, debugname, 0, NULL)
#define lua_pushcclosure(L, fn, debugname, nup) lua_pushcclosurek(L, fn, debugname, nup, NULL)
#define lua_pushlightuserdata(L, p) lua_pushlightuserdatatagged(L, p, 0)
#define lua_setglobal(L, s) lua_setfield(L, LUA_GLOBALSINDEX, (s))
#define lua_getglobal(L, s) lua_getfield(L, LUA_GLOBALSINDEX, (s))
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)
#define lua_pushfstring(L, fmt, ...) lua_pushfstringL(L, fmt, ##__VA_ARGS__)
#define lua_rawgetp(L, idx, p) lua_rawgetptagged(L, idx, p, 0)
#define lua_rawsetp(L, idx, p) lua_rawsetptagged(L, idx, p, 0)

// debug interface
typedef struct lua_Debug lua_Debug;

LUA_API int lua_stackdepth(lua_State* L);
LUA_API int lua_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar);
LUA_API int lua_getargument(lua_State* L, int level, int n);
LUA_API const char* lua_getlocal(lua_State* L, int level, int n);
LUA_API const char* lua_setlocal(lua_State* L, int level, int n);
LUA_API const char* lua_getupvalue(lua_State* L, int funcindex, int n);
LUA_API const char* lua_setupvalue(lua_State* L, int funcindex, int n);
LUA_API void lua_singlestep(lua_State* L, int enabled);

// lua_getinfo fills only the fields that the letters in its what argument ask for; the others keep
// their old contents.
struct lua_Debug {
  const char* name;
  const char* what;
  const char* source;
  // May point into ssbuf of the same struct, so a copied lua_Debug still refers to the original's
  // buffer.
  const char* short_src;
  int linedefined;
  int currentline;
  unsigned char nupvals;
  unsigned char nparams;
  char isvararg;
  void* userdata;
  char ssbuf[LUA_IDSIZE];
};

// callbacks shared by every thread of a state; fields are set directly
struct lua_Callbacks {
  void* userdata;
  void (*interrupt)(lua_State* L, int gc);
  void (*panic)(lua_State* L, int errcode);
  // lua_newthread calls this with the parent first and the new thread second, once the new thread
  // is on the parent's stack.
  void (*userthread)(lua_State* LP, lua_State* L);
  int16_t (*useratom)(lua_State* L, const char* s, size_t l);
  void (*debugbreak)(lua_State* L, lua_Debug* ar);
  void (*debugstep)(lua_State* L, lua_Debug* ar);
  void (*debuginterrupt)(lua_State* L, lua_Debug* ar);
  void (*debugprotectederror)(lua_State* L);
  void (*onallocate)(lua_State* L, size_t osize, size_t nsize);
};
typedef struct lua_Callbacks lua_Callbacks;

// Returns the live struct rather than a copy, so an assignment through it takes effect at once for
// all threads of the state.
LUA_API lua_Callbacks* lua_callbacks(lua_State* L);
