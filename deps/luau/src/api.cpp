// The lua_* C API over the VM's stack and objects.
#include "core.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace luau {

// Turns an API index into a slot address: 1 is base[0], -1 is top[-1]. A positive index at or past
// the top, or an upvalue number past the last, gives the shared luaO_nilobject, which must not be
// written to. The address is good only until the stack is reallocated.
TValue* index2addr(lua_State* L, int idx) {
  if (idx > 0) {
    TValue* o = L->base + (idx - 1);
    if (o >= L->top) return const_cast<TValue*>(luaO_nilobject);
    return o;
  }
  // Relative indices are not range-checked; the caller must keep them within the frame.
  if (idx > LUA_REGISTRYINDEX) return L->top + idx;
  global_State* g = L->global;
  switch (idx) {
    case LUA_REGISTRYINDEX:
      return &g->registry;
    case LUA_ENVIRONINDEX:
      // The environment and the globals are not stored as stack values, so they are wrapped in one
      // scratch slot of the global state. The next such lookup overwrites it; copy the value
      // before resolving another pseudo index.
      sethvalue(&g->pseudotemp, getcurrenv(L));
      return &g->pseudotemp;
    case LUA_GLOBALSINDEX:
      sethvalue(&g->pseudotemp, L->gt);
      return &g->pseudotemp;
    default: {
      Closure* func = curr_func(L);
      // Recovers the upvalue number: -10002 minus -10004 is 2, which is upvals[1].
      idx = LUA_GLOBALSINDEX - idx;
      return (idx <= func->nupvalues) ? &func->c.upvals[idx - 1] : const_cast<TValue*>(luaO_nilobject);
    }
  }
}

// At the base level no function is running, so there is no closure to ask and the thread's globals
// serve as the environment.
Table* getcurrenv(lua_State* L) {
  if (L->ci == L->base_ci) return L->gt;
  return curr_func(L)->env;
}

}  // namespace luau

using namespace luau;

static inline void pushobj(lua_State* L, const TValue* o) {
  *L->top = *o;
  incr_top(L);
}

static inline const TValue* addr(lua_State* L, int idx) { return index2addr(L, idx); }

// ---- threads ----

lua_State* lua_newthread(lua_State* L) {
  // A collection may run here, before the thread exists. Afterwards it would be unreachable until
  // the push below.
  luaC_checkGC(L);
  lua_State* L1 = luaE_newthread(L);
  setthvalue(L->top, L1);
  incr_top(L);
  // Called after the push, so the new thread is already anchored if the callback allocates.
  if (L->global->cb.userthread) L->global->cb.userthread(L, L1);
  return L1;
}

lua_State* lua_mainthread(lua_State* L) { return L->global->mainthread; }

// Makes a thread ready for reuse and keeps its allocated stack. Calls in progress are dropped
// without being finished.
void lua_resetthread(lua_State* L) {
  // Has to come first: open upvalues still point into the stack and must take over their values
  // before the slots are set to nil below.
  luaF_close(L, L->stack);
  CallInfo* ci = L->base_ci;
  ci->func = L->stack;
  // Slot 0 is set aside for the function of the base frame, so the first usable slot is stack + 1.
  ci->base = ci->func + 1;
  ci->top = ci->base + LUA_MINSTACK;
  ci->savedpc = nullptr;
  ci->nresults = 0;
  ci->flags = 0;
  L->ci = ci;
  // Clears the full allocation rather than the part in use, so that no old reference above the top
  // remains.
  for (StkId p = L->stack; p < L->stack + L->stacksize; p++) setnilvalue(p);
  L->base = ci->base;
  L->top = ci->base;
  L->status = 0;
  L->nCcalls = L->baseCcalls = 0;
}

int lua_isthreadreset(lua_State* L) { return L->ci == L->base_ci && L->base == L->top && L->status == LUA_OK; }

// ---- stack ----

int lua_absindex(lua_State* L, int idx) {
  // Example: with three values on the stack, -1 becomes 3 and -3 becomes 1. Pseudo indices do not
  // depend on the top and pass through.
  return (idx > 0 || lua_ispseudo(idx)) ? idx : int(L->top - L->base) + idx + 1;
}

int lua_gettop(lua_State* L) { return int(L->top - L->base); }

void lua_settop(lua_State* L, int idx) {
  if (idx >= 0) {
    // Room is made before the loop writes. New slots are set to nil, as they may hold leftovers of
    // values popped earlier.
    luaD_checkstack(L, idx - int(L->top - L->base));
    while (L->top < L->base + idx) setnilvalue(L->top++);
    L->top = L->base + idx;
  } else
    L->top += idx + 1;
}

void lua_remove(lua_State* L, int idx) {
  // Closes the gap by moving the values above down one slot, so their positive indices drop by
  // one.
  StkId p = index2addr(L, idx);
  while (++p < L->top) p[-1] = p[0];
  L->top--;
}

void lua_insert(lua_State* L, int idx) {
  StkId p = index2addr(L, idx);
  // Copies from the top downwards, so no value is overwritten before it has moved. The top value
  // lands in the slot just past the stack for a moment, and is stored at p from there.
  for (StkId q = L->top; q > p; q--) q[0] = q[-1];
  *p = *L->top;
}

void lua_replace(lua_State* L, int idx) {
  // The environment and the globals need a write to their real owner; through index2addr it would
  // only change the scratch slot.
  if (idx == LUA_ENVIRONINDEX) {
    if (L->ci == L->base_ci) luaG_runerror(L, "no calling environment");
    curr_func(L)->env = hvalue(L->top - 1);
    // The collector works in steps, so a closure it has already marked may now refer to an
    // unmarked table. The barrier tells it about the new link; without it the table could be freed
    // while in use.
    luaC_objbarrier(L, curr_func(L), hvalue(L->top - 1));
  } else if (idx == LUA_GLOBALSINDEX)
    L->gt = hvalue(L->top - 1);
  else
    *index2addr(L, idx) = L->top[-1];
  // Indices below the globals are upvalues, which live in the closure and need the barrier too.
  // Ordinary stack slots are left out.
  if (idx < LUA_GLOBALSINDEX) luaC_barrier(L, curr_func(L), L->top - 1);
  L->top--;
}

void lua_pushvalue(lua_State* L, int idx) {
  TValue v = *addr(L, idx);
  pushobj(L, &v);
}

// Checks three limits first: the request itself and the frame's total against 8000 slots, and the
// whole thread's stack against 1000000. A failure is returned, not raised.
int lua_checkstack(lua_State* L, int size) {
  if (size > LUAI_MAXCSTACK || (L->top - L->base + size) > LUAI_MAXCSTACK || (L->top - L->stack) + size > LUAI_MAXSTACK)
    return 0;
  if (size > 0) {
    luaD_checkstack(L, size);
    // The frame limit has to grow along with the stack, since it marks how far the current
    // function may push. It is never lowered here.
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  }
  return 1;
}

void lua_rawcheckstack(lua_State* L, int size) {
  luaD_checkstack(L, size);
  if (L->ci->top < L->top + size) L->ci->top = L->top + size;
}

void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to) return;
  // Comes before to->top is read, because growing the stack may move it.
  luaD_checkstack(to, n);
  StkId ttop = to->top;
  StkId ftop = from->top - n;
  for (int i = 0; i < n; i++) ttop[i] = ftop[i];
  from->top = ftop;
  to->top = ttop + n;
}

// The value is copied to a local first, so the push does not depend on the source slot.
void lua_xpush(lua_State* from, lua_State* to, int idx) {
  TValue v = *index2addr(from, idx);
  pushobj(to, &v);
}

// ---- access ----

int lua_type(lua_State* L, int idx) {
  const TValue* o = addr(L, idx);
  // Only a positive index can report LUA_TNONE. It is recognised by the address of luaO_nilobject,
  // which tells a missing argument from a nil that was passed.
  return o == luaO_nilobject && idx > 0 ? LUA_TNONE : o->tt;
}

// The table is indexed by type tag, so its order must follow lua_Type. Both kinds of userdata
// share a name; values outside the table give "?".
const char* lua_typename(lua_State*, int t) {
  static const char* const names[] = {"nil",   "boolean",  "userdata", "number", "integer", "vector", "string",
                                      "table", "function", "userdata", "thread", "buffer",  "class",  "object"};
  return t == LUA_TNONE ? "no value" : (t >= 0 && t < LUA_T_COUNT ? names[t] : "?");
}

int lua_iscfunction(lua_State* L, int idx) {
  const TValue* o = addr(L, idx);
  return ttisfunction(o) && clvalue(o)->isC;
}

int lua_isLfunction(lua_State* L, int idx) {
  const TValue* o = addr(L, idx);
  return ttisfunction(o) && !clvalue(o)->isC;
}

int lua_isnumber(lua_State* L, int idx) {
  double n;
  return luaV_tonumber(addr(L, idx), &n);
}

int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  // Goes by the tag alone, so a LUA_TINTEGER value does not count.
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

int lua_isuserdata(lua_State* L, int idx) {
  const TValue* o = addr(L, idx);
  return ttisuserdata(o) || ttislightuserdata(o);
}

int lua_rawequal(lua_State* L, int index1, int index2) {
  const TValue* o1 = addr(L, index1);
  const TValue* o2 = addr(L, index2);
  // A missing value equals nothing, not even another missing value, whereas two nils that are
  // present do compare as equal.
  return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2) {
  const TValue* o1 = addr(L, index1);
  const TValue* o2 = addr(L, index2);
  if (o1 == luaO_nilobject || o2 == luaO_nilobject) return 0;
  // The comparison may run an __eq metamethod, which can move the stack, so it works on local
  // copies instead of slot addresses.
  TValue a = *o1, b = *o2;
  return luaV_equalobj(L, &a, &b);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
  const TValue* o1 = addr(L, index1);
  const TValue* o2 = addr(L, index2);
  if (o1 == luaO_nilobject || o2 == luaO_nilobject) return 0;
  TValue a = *o1, b = *o2;
  return luaV_lessthan(L, &a, &b);
}

double lua_tonumberx(lua_State* L, int idx, int* isnum) {
  double n;
  if (luaV_tonumber(addr(L, idx), &n)) {
    if (isnum) *isnum = 1;
    return n;
  }
  if (isnum) *isnum = 0;
  return 0;
}

int lua_tointegerx(lua_State* L, int idx, int* isnum) {
  double n;
  if (luaV_tonumber(addr(L, idx), &n)) {
    if (isnum) *isnum = 1;
    // Goes through a double, so fractions are cut off towards zero: 3.7 gives 3.
    return truncInt32(n);
  }
  if (isnum) *isnum = 0;
  return 0;
}

unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum) {
  double n;
  if (luaV_tonumber(addr(L, idx), &n)) {
    if (isnum) *isnum = 1;
    // Goes through 64 bits so that negative numbers wrap in a defined way: -1 becomes 4294967295.
    return unsigned(truncInt64(n));
  }
  if (isnum) *isnum = 0;
  return 0;
}

int64_t lua_tointeger64(lua_State* L, int idx, int* isinteger) {
  const TValue* o = addr(L, idx);
  // Accepts this one type: an ordinary number is not converted, even if it is whole.
  if (o->tt == LUA_TINTEGER) {
    if (isinteger) *isinteger = 1;
    return o->value.l;
  }
  if (isinteger) *isinteger = 0;
  return 0;
}

int lua_toboolean(lua_State* L, int idx) { return !isfalsey(addr(L, idx)); }

const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) {
    // Replaces the number in its slot with the string. During a lua_next loop this must not be
    // done to the key, or the next step will look for a key that the table does not have.
    if (!luaV_tostring(L, o)) {
      if (len) *len = 0;
      return nullptr;
    }
    // The conversion created a string, which its slot now keeps alive, so a collection is fine at
    // this point. It may move the stack, which is why o is looked up again.
    luaC_checkGC(L);
    o = index2addr(L, idx);
  }
  if (len) *len = tsvalue(o)->len;
  return getstr(tsvalue(o));
}

// Unlike lua_tolstring this never converts, so a number gives null and the slot stays unchanged.
// In that case atom is not written either.
const char* lua_tostringatom(lua_State* L, int idx, int* atom) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) return nullptr;
  if (atom) *atom = luaS_atom(L, tsvalue(o));
  return getstr(tsvalue(o));
}

const char* lua_tolstringatom(lua_State* L, int idx, size_t* len, int* atom) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) {
    if (len) *len = 0;
    return nullptr;
  }
  if (len) *len = tsvalue(o)->len;
  if (atom) *atom = luaS_atom(L, tsvalue(o));
  return getstr(tsvalue(o));
}

const char* lua_namecallatom(lua_State* L, int* atom) {
  TString* s = L->namecall;
  if (!s) return nullptr;
  if (atom) *atom = luaS_atom(L, s);
  return getstr(s);
}

const float* lua_tovector(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  if (!ttisvector(o)) return nullptr;
  // x and y sit in the value, z in the extra word right after: three consecutive floats
  static_assert(offsetof(TValue, extra) == 8, "vector layout");
  // Points into the stack slot itself, so the floats are good only until the slot changes or the
  // stack moves.
  return o->value.v;
}

// The raw length, without calling __len. Strings, userdata and buffers count bytes; a table gives
// its border from luaH_getn. A number gives 0, as it is not converted to a string.
int lua_objlen(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (o->tt) {
    case LUA_TSTRING:
      return int(tsvalue(o)->len);
    case LUA_TUSERDATA:
      return uvalue(o)->len;
    case LUA_TBUFFER:
      return int(bufvalue(o)->len);
    case LUA_TTABLE:
      return luaH_getn(hvalue(o));
    default:
      return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return (ttisfunction(o) && clvalue(o)->isC) ? clvalue(o)->c.f : nullptr;
}

void* lua_tolightuserdata(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttislightuserdata(o) ? o->value.p : nullptr;
}

void* lua_tolightuserdatatagged(lua_State* L, int idx, int tag) {
  StkId o = index2addr(L, idx);
  return (ttislightuserdata(o) && o->extra == tag) ? o->value.p : nullptr;
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttisuserdata(o)) return uvalue(o)->data;
  if (ttislightuserdata(o)) return o->value.p;
  return nullptr;
}

void* lua_touserdatatagged(lua_State* L, int idx, int tag) {
  StkId o = index2addr(L, idx);
  // The tag is checked before the data is handed out, so a host can cast the result to the type it
  // uses for that tag. A light userdata never matches.
  return (ttisuserdata(o) && uvalue(o)->tag == tag) ? uvalue(o)->data : nullptr;
}

int lua_userdatatag(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttisuserdata(o) ? uvalue(o)->tag : -1;
}

int lua_lightuserdatatag(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttislightuserdata(o) ? o->extra : -1;
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return ttisthread(o) ? thvalue(o) : nullptr;
}

void* lua_tobuffer(lua_State* L, int idx, size_t* len) {
  StkId o = index2addr(L, idx);
  if (!ttisbuffer(o)) return nullptr;
  if (len) *len = bufvalue(o)->len;
  return bufvalue(o)->data;
}

const void* lua_topointer(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (o->tt) {
    case LUA_TUSERDATA:
      return uvalue(o)->data;
    case LUA_TLIGHTUSERDATA:
      return o->value.p;
    default:
      // Collectable values are identified by the address of their object. Numbers, booleans, nil
      // and vectors have none and give null.
      return iscollectable(o) ? static_cast<const void*>(o->value.gc) : nullptr;
  }
}

// ---- push ----

void lua_pushnil(lua_State* L) {
  setnilvalue(L->top);
  incr_top(L);
}

void lua_pushnumber(lua_State* L, double n) {
  setnvalue(L->top, n);
  incr_top(L);
}

void lua_pushinteger(lua_State* L, int n) {
  setnvalue(L->top, double(n));
  incr_top(L);
}

void lua_pushunsigned(lua_State* L, unsigned u) {
  setnvalue(L->top, double(u));
  incr_top(L);
}

void lua_pushinteger64(lua_State* L, int64_t n) {
  setl64value(L->top, n);
  incr_top(L);
}

void lua_pushvector(lua_State* L, float x, float y, float z) {
  setvvalue(L->top, x, y, z);
  incr_top(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
  // Runs before the string is made. A collection between creation and push could free it, as
  // nothing refers to it yet.
  luaC_checkGC(L);
  TString* ts = luaS_newlstr(L, s, len);
  setsvalue(L->top, ts);
  incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s) {
  // A null pointer is pushed as nil, so optional C strings need no test by the caller.
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, strlen(s));
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  char buf[LUA_BUFFERSIZE];
  // The text is cut off to fit: at most 511 bytes and the final zero.
  vsnprintf(buf, sizeof(buf), fmt, argp);
  lua_pushstring(L, buf);
  return getstr(tsvalue(L->top - 1));
}

const char* lua_pushfstringL(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* r = lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  return r;
}

void lua_pushcclosurek(lua_State* L, lua_CFunction fn, const char* debugname, int nup, lua_Continuation cont) {
  luaC_checkGC(L);
  // The new closure takes the environment of the function that is running, or the thread's globals
  // at the base level.
  Closure* cl = luaF_newCclosure(L, nup, getcurrenv(L));
  cl->c.f = fn;
  cl->c.cont = cont;
  // The pointer is stored as it is, so the name has to outlive the closure; a string literal does.
  cl->c.debugname = debugname;
  // The upvalues leave the stack here and are then copied in push order, so the first one pushed
  // becomes lua_upvalueindex(1). The closure takes over the slot of the first.
  L->top -= nup;
  for (int i = 0; i < nup; i++) cl->c.upvals[i] = L->top[i];
  setclvalue(L->top, cl);
  incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) {
  setbvalue(L->top, b != 0);
  incr_top(L);
}

void lua_pushlightuserdatatagged(lua_State* L, void* p, int tag) {
  setpvalue(L->top, p, tag);
  incr_top(L);
}

int lua_pushthread(lua_State* L) {
  setthvalue(L->top, L);
  incr_top(L);
  return L->global->mainthread == L;
}

// ---- get ----

int lua_gettable(lua_State* L, int idx) {
  TValue t = *addr(L, idx);
  // The key's slot is also the place for the result, so the stack height does not change. The
  // table is copied first, because idx may refer to the scratch slot or to a stack that moves
  // while __index runs.
  luaV_gettable(L, &t, L->top - 1, L->top - 1);
  return L->top[-1].tt;
}

int lua_getfield(lua_State* L, int idx, const char* k) {
  TValue t = *addr(L, idx);
  TValue key;
  setsvalue(&key, luaS_new(L, k));
  luaD_checkstack(L, 1);
  // Sets up a nil slot and counts it as in use before the lookup, so that a metamethod called
  // meanwhile pushes above it and cannot overwrite the result.
  setnilvalue(L->top);
  L->top++;
  luaV_gettable(L, &t, &key, L->top - 1);
  return L->top[-1].tt;
}

// The raw functions rely on this to reject a value that is not a table, instead of reading it as
// one. The error does not return to the caller.
static Table* checktable(lua_State* L, const TValue* t) {
  if (!ttistable(t)) luaG_runerror(L, "table expected");
  return hvalue(t);
}

int lua_rawgetfield(lua_State* L, int idx, const char* k) {
  Table* h = checktable(L, addr(L, idx));
  TValue v = *luaH_getstr(h, luaS_new(L, k));
  pushobj(L, &v);
  return v.tt;
}

int lua_rawget(lua_State* L, int idx) {
  Table* h = checktable(L, addr(L, idx));
  // Overwrites the key with the value found, or with nil when the key is missing.
  L->top[-1] = *luaH_get(h, L->top - 1);
  return L->top[-1].tt;
}

int lua_rawgeti(lua_State* L, int idx, int n) {
  Table* h = checktable(L, addr(L, idx));
  TValue v = *luaH_getnum(h, n);
  pushobj(L, &v);
  return v.tt;
}

int lua_rawgetptagged(lua_State* L, int idx, void* p, int tag) {
  Table* h = checktable(L, addr(L, idx));
  TValue k;
  // The tag is part of the key: the same pointer stored under another tag is a different entry.
  setpvalue(&k, p, tag);
  TValue v = *luaH_get(h, &k);
  pushobj(L, &v);
  return v.tt;
}

void lua_createtable(lua_State* L, int narray, int nrec) {
  luaC_checkGC(L);
  sethvalue(L->top, luaH_new(L, narray, nrec));
  incr_top(L);
}

void lua_setreadonly(lua_State* L, int objindex, int enabled) {
  const TValue* o = addr(L, objindex);
  Table* t = checktable(L, o);
  // References and other shared data are written to the registry at run time, and the raw setters
  // refuse a read-only table, so locking it would break them.
  if (t == hvalue(&L->global->registry)) luaG_runerror(L, "cannot make the registry read-only");
  t->readonly = uint8_t(enabled != 0);
}

int lua_getreadonly(lua_State* L, int objindex) { return checktable(L, addr(L, objindex))->readonly; }

void lua_setsafeenv(lua_State* L, int objindex, int enabled) {
  checktable(L, addr(L, objindex))->safeenv = uint8_t(enabled != 0);
}

int lua_getmetatable(lua_State* L, int objindex) {
  Table* mt = luaT_getmetatable(L, addr(L, objindex));
  // Nothing is pushed in this case, so the caller may pop only after a result of 1.
  if (!mt) return 0;
  sethvalue(L->top, mt);
  incr_top(L);
  return 1;
}

void lua_getfenv(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (o->tt) {
    case LUA_TFUNCTION:
      sethvalue(L->top, clvalue(o)->env);
      break;
    case LUA_TTHREAD:
      sethvalue(L->top, thvalue(o)->gt);
      break;
    default:
      setnilvalue(L->top);
      break;
  }
  incr_top(L);
}

// ---- set ----

void lua_settable(lua_State* L, int idx) {
  TValue t = *addr(L, idx);
  // Takes the key from just below the value. Both stay on the stack during the call, so they
  // remain reachable if __newindex runs, and are popped afterwards.
  luaV_settable(L, &t, L->top - 2, L->top - 1);
  L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k) {
  TValue t = *addr(L, idx);
  TValue key;
  setsvalue(&key, luaS_new(L, k));
  luaV_settable(L, &t, &key, L->top - 1);
  L->top--;
}

void lua_rawsetfield(lua_State* L, int idx, const char* k) {
  Table* h = checktable(L, addr(L, idx));
  // Raw access goes past metamethods but not past the read-only mark.
  if (h->readonly) luaG_readonlyerror(L);
  *luaH_setstr(L, h, luaS_new(L, k)) = L->top[-1];
  // The slot was written directly, so the collector has to be told that the table may now hold an
  // unmarked value.
  luaC_barriert(L, h, L->top - 1);
  L->top--;
}

void lua_rawset(lua_State* L, int idx) {
  Table* h = checktable(L, addr(L, idx));
  if (h->readonly) luaG_readonlyerror(L);
  const TValue* key = L->top - 2;
  // Storing nil must not create an entry, so the key is only looked up and an existing slot is
  // cleared. Nil and NaN keys are left out of the shortcut and reach luaH_set like any other
  // store.
  if (ttisnil(L->top - 1) && !ttisnil(key) && !(ttisnumber(key) && nvalue(key) != nvalue(key))) {
    TValue* slot = const_cast<TValue*>(luaH_get(h, L->top - 2));
    if (slot != luaO_nilobject) setnilvalue(slot);
  } else
    *luaH_set(L, h, L->top - 2) = L->top[-1];
  luaC_barriert(L, h, L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
  Table* h = checktable(L, addr(L, idx));
  if (h->readonly) luaG_readonlyerror(L);
  if (ttisnil(L->top - 1)) {
    // storing nil under a missing key changes nothing
    TValue* slot = const_cast<TValue*>(luaH_getnum(h, n));
    // Tells a real slot from the shared nil object, which is returned for a missing key and must
    // never be written.
    if (slot != luaO_nilobject) setnilvalue(slot);
  } else
    *luaH_setnum(L, h, n) = L->top[-1];
  luaC_barriert(L, h, L->top - 1);
  L->top--;
}

void lua_rawsetptagged(lua_State* L, int idx, void* p, int tag) {
  Table* h = checktable(L, addr(L, idx));
  if (h->readonly) luaG_readonlyerror(L);
  TValue k;
  setpvalue(&k, p, tag);
  *luaH_set(L, h, &k) = L->top[-1];
  luaC_barriert(L, h, L->top - 1);
  L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
  TValue* obj = index2addr(L, objindex);
  // Nil on top removes the metatable. Any other value that is not a table raises an error before
  // the object is changed.
  Table* mt = ttisnil(L->top - 1) ? nullptr : checktable(L, L->top - 1);
  switch (obj->tt) {
    case LUA_TTABLE:
      if (hvalue(obj)->readonly) luaG_readonlyerror(L);
      hvalue(obj)->metatable = mt;
      // Whatever was cached about metamethods belonged to the old metatable and must not be used
      // with the new one.
      hvalue(obj)->tmcache = 0;
      break;
    case LUA_TUSERDATA:
      uvalue(obj)->metatable = mt;
      break;
    default:
      // Other types have one metatable for the whole type: setting it on one number changes it for
      // all numbers of the state.
      L->global->mt[obj->tt] = mt;
      break;
  }
  // Tables and userdata own the link, so they need the barrier; the per-type metatables hang off
  // the global state.
  if (ttistable(obj) || ttisuserdata(obj)) luaC_objbarrier(L, gcvalue(obj), mt);
  if (mt) mt->tmcache = 0;
  L->top--;
  return 1;
}

// Works for functions and threads and returns 0 for other types. The table is popped in both
// cases, so the stack effect does not depend on the result.
int lua_setfenv(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  int res = 1;
  Table* t = checktable(L, L->top - 1);
  switch (o->tt) {
    case LUA_TFUNCTION:
      clvalue(o)->env = t;
      break;
    case LUA_TTHREAD:
      thvalue(o)->gt = t;
      break;
    default:
      res = 0;
      break;
  }
  if (ttisfunction(o)) luaC_objbarrier(L, clvalue(o), t);
  L->top--;
  return res;
}

// ---- calls ----

void lua_call(lua_State* L, int nargs, int nresults) {
  // The function lies below its arguments: with two arguments it is at top - 3.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
  // An open number of results can go past the frame's limit, so the limit is raised to keep them
  // inside the frame.
  if (nresults == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
}

int lua_callyieldable(lua_State* L, int nargs, int nresults) {
  // the callee may yield; the caller's continuation finishes the work, after a resume or at once
  StkId func = L->top - (nargs + 1);
  // Raised around the call so that the extra C level does not by itself forbid a yield, and
  // lowered again right after.
  L->baseCcalls++;
  luaD_call(L, func, nresults);
  L->baseCcalls--;
  if (nresults == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
  // The callee paused, so its results are not there yet. The -1 goes up through the C function to
  // the VM, and the continuation runs after the resume.
  if (L->status == LUA_YIELD || L->status == LUA_BREAK) return -1;
  // Without a pause the continuation is called directly, so both paths end in the same code. If
  // there is none, everything on the stack is returned.
  lua_Continuation k = clvalue(L->ci->func)->c.cont;
  return k ? k(L, LUA_OK) : lua_gettop(L);
}

// Carries the arguments of lua_pcall through the single void pointer that luaD_pcall hands to its
// callback.
struct CallS {
  StkId func;
  int nresults;
};

static void f_call(lua_State* L, void* ud) {
  CallS* c = static_cast<CallS*>(ud);
  luaD_call(L, c->func, c->nresults);
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  ptrdiff_t func = 0;
  // Positions are saved as offsets, because the stack may move during the call and an address
  // would then be stale. Offset 0 means no handler.
  if (errfunc != 0) func = savestack(L, index2addr(L, errfunc));
  CallS c;
  c.func = L->top - (nargs + 1);
  c.nresults = nresults;
  int status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  if (nresults == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top;
  return status;
}

int lua_pcallyieldable(lua_State* L, int nargs, int nresults, int errfunc) {
  // Marks this frame as one that handles errors, and records where the called function lies. After
  // a yield lua_pcall has returned, so a later error can only be caught through this mark.
  L->ci->flags |= CALLINFO_HANDLE;
  L->ci->pcallfunc = int(L->top - (nargs + 1) - L->base);
  L->baseCcalls++;
  int status = lua_pcall(L, nargs, nresults, errfunc);
  L->baseCcalls--;
  // Leaves before the flag is cleared: the protected call is still going on, and the mark must
  // last until it ends.
  if (status == 0 && (L->status == LUA_YIELD || L->status == LUA_BREAK)) return -1;
  L->ci->flags &= ~CALLINFO_HANDLE;
  // The continuation gets the status, so it sees a caught error in the same way whether or not the
  // call had yielded.
  lua_Continuation k = clvalue(L->ci->func)->c.cont;
  return k ? k(L, status) : lua_gettop(L);
}

struct CCallS {
  lua_CFunction func;
  void* ud;
};

// Creates the closure inside the protected call, so running out of memory here is reported as a
// status too. The function gets ud as its only argument, and its results are dropped.
static void f_Ccall(lua_State* L, void* ud) {
  CCallS* c = static_cast<CCallS*>(ud);
  luaD_checkstack(L, 2);
  lua_pushcclosurek(L, c->func, nullptr, 0, nullptr);
  lua_pushlightuserdata(L, c->ud);
  luaD_call(L, L->top - 2, 0);
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
  CCallS c{func, ud};
  return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

int lua_status(lua_State* L) { return L->status; }

// The order of the tests matters. A paused or failed thread is recognised by its status; after
// that, calls in progress mean that it has resumed another thread. With no calls, an empty stack
// means finished, and a waiting function means not started yet.
int lua_costatus(lua_State* L, lua_State* co) {
  if (co == L) return LUA_CORUN;
  if (co->status == LUA_YIELD) return LUA_COSUS;
  if (co->status == LUA_BREAK) return LUA_CONOR;
  if (co->status != 0) return LUA_COERR;
  if (co->ci != co->base_ci) return LUA_CONOR;
  if (co->top == co->base) return LUA_COFIN;
  return LUA_COSUS;
}

void* lua_getthreaddata(lua_State* L) { return L->userdata; }

void lua_setthreaddata(lua_State* L, void* data) { L->userdata = data; }

// ---- GC ----

int lua_gc(lua_State* L, int what, int data) {
  global_State* g = L->global;
  switch (what) {
    case LUA_GCSTOP:
      g->gcrunning = false;
      // Allocation can never reach this threshold, so no automatic step begins.
      g->GCthreshold = SIZE_MAX;
      return 0;
    case LUA_GCRESTART:
      g->gcrunning = true;
      // Puts the threshold at the present size, so collection can resume at the next check instead
      // of waiting for growth.
      g->GCthreshold = g->totalbytes;
      return 0;
    case LUA_GCCOLLECT:
      luaC_fullgc(L);
      return 0;
    case LUA_GCCOUNT:
      // Whole kilobytes, with the rest from LUA_GCCOUNTB: 3000 bytes give 2 here and 952 there.
      return int(g->totalbytes >> 10);
    case LUA_GCCOUNTB:
      return int(g->totalbytes & 1023);
    case LUA_GCISRUNNING:
      return g->gcrunning;
    case LUA_GCSTEP:
      // runs even while the collector is stopped, as an explicit request
      return luaC_stepforced(L, size_t(data > 0 ? data : 1) << 10);
    case LUA_GCSETGOAL: {
      int r = g->gcgoal;
      g->gcgoal = data;
      return r;
    }
    case LUA_GCSETSTEPMUL: {
      int r = g->gcstepmul;
      g->gcstepmul = data;
      return r;
    }
    case LUA_GCSETSTEPSIZE: {
      int r = g->gcstepsize >> 10;
      // Kept in bytes but set and returned in kilobytes, hence the shifts in both directions.
      g->gcstepsize = data << 10;
      return r;
    }
    case LUA_GCISPAUSED:
      return g->gcstate == GCSpause;
    default:
      return -1;
  }
}

void lua_setmemcat(lua_State* L, int category) {
  // A category out of range is ignored, which keeps the index into memcatbytes valid.
  if (category >= 0 && category < LUA_MEMORY_CATEGORIES) L->activememcat = uint8_t(category);
}

size_t lua_totalbytes(lua_State* L, int category) {
  // A negative category asks for the total of the whole state; one past the limit gives 0.
  if (category < 0) return L->global->totalbytes;
  return category < LUA_MEMORY_CATEGORIES ? L->global->memcatbytes[category] : 0;
}

// ---- misc ----

void lua_error(lua_State* L) { luaD_throw(L, LUA_ERRRUN); }

int lua_next(lua_State* L, int idx) {
  Table* t = checktable(L, addr(L, idx));
  luaD_checkstack(L, 1);
  // Replaces the key on top with the next one and puts its value in the slot above, which is why
  // one free slot was reserved. At the end the key is popped and nothing is pushed.
  int more = luaH_next(L, t, L->top - 1);
  if (more)
    L->top++;
  else
    L->top--;
  return more;
}

// Starts at 0 and takes the previous result as the next position. Positions cover the array first
// and then the hash nodes, and -1 ends the walk. They refer to the table's layout, so adding keys
// during the walk can make them wrong.
int lua_rawiter(lua_State* L, int idx, int iter) {
  Table* t = checktable(L, addr(L, idx));
  if (iter < 0) return -1;
  for (; iter < t->sizearray; iter++)
    if (!ttisnil(&t->array[iter])) {
      luaD_checkstack(L, 2);
      // Array slots count from 0 but Lua keys from 1. If array[0] is nil and array[1] is set, a
      // start at 0 pushes key 2 and returns 2, the next slot to look at.
      setnvalue(L->top, double(iter + 1));
      L->top[1] = t->array[iter];
      L->top += 2;
      return iter + 1;
    }
  int n = sizenode(t);
  for (int i = iter - t->sizearray; i < n; i++)
    if (!ttisnil(&t->node[i].val)) {
      luaD_checkstack(L, 2);
      L->top[0] = t->node[i].key;
      L->top[1] = t->node[i].val;
      L->top += 2;
      // Node positions follow the array: with an array of 4, node 1 returns 6, and the next call
      // begins at node 2.
      return t->sizearray + i + 1;
    }
  return -1;
}

void lua_concat(lua_State* L, int n) {
  if (n >= 2) {
    // The result replaces the lowest of the n values, so n - 1 slots are dropped next. With n
    // equal to 1 the value stays as it is, without conversion.
    luaV_concat(L, n, int(L->top - L->base) - 1);
    L->top -= (n - 1);
    luaC_checkGC(L);
  } else if (n == 0)
    lua_pushlstring(L, "", 0);
}

uintptr_t lua_encodepointer(lua_State* L, uintptr_t p) {
  (void)L;
  return p;
}

double lua_clock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock has no fixed starting point, so only the difference between two readings has
  // a meaning.
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void lua_setuserdatatag(lua_State* L, int idx, int tag) {
  StkId o = index2addr(L, idx);
  // The cast turns negative tags into large numbers, so one comparison covers both ends of the
  // range.
  if (ttisuserdata(o) && unsigned(tag) < LUA_UTAG_LIMIT) uvalue(o)->tag = uint8_t(tag);
}

void lua_setuserdatadtor(lua_State* L, int tag, lua_Destructor dtor) {
  if (unsigned(tag) < LUA_UTAG_LIMIT) L->global->udatagc[tag] = dtor;
}

lua_Destructor lua_getuserdatadtor(lua_State* L, int tag) {
  return unsigned(tag) < LUA_UTAG_LIMIT ? L->global->udatagc[tag] : nullptr;
}

void lua_setuserdatametatable(lua_State* L, int tag) {
  if (unsigned(tag) >= LUA_UTAG_LIMIT) luaG_runerror(L, "userdata tag out of range");
  // A tag gets its metatable once. Userdata created earlier keep a direct link to it, so a later
  // change would leave old and new objects with different behaviour.
  if (L->global->udatamt[tag]) luaG_runerror(L, "metatable for this tag is already set");
  L->global->udatamt[tag] = checktable(L, L->top - 1);
  L->top--;
}

void lua_getuserdatametatable(lua_State* L, int tag) {
  Table* mt = unsigned(tag) < LUA_UTAG_LIMIT ? L->global->udatamt[tag] : nullptr;
  if (mt)
    sethvalue(L->top, mt);
  else
    setnilvalue(L->top);
  incr_top(L);
}

const char* lua_getuserdataname(lua_State* L, int tag) {
  Table* mt = unsigned(tag) < LUA_UTAG_LIMIT ? L->global->udatamt[tag] : nullptr;
  if (mt) {
    // Uses the type name from the metatable only if it is a string, and falls back to the general
    // name otherwise.
    const TValue* t = luaH_getstr(mt, L->global->tmname[TM_TYPE]);
    if (ttisstring(t)) return getstr(tsvalue(t));
  }
  return "userdata";
}

void lua_setlightuserdataname(lua_State* L, int tag, const char* name) {
  // The first name given to a tag stays; later calls and tags out of range are ignored without an
  // error.
  if (unsigned(tag) >= LUA_LUTAG_LIMIT || L->global->lightuserdataname[tag]) return;
  L->global->lightuserdataname[tag] = luaS_new(L, name);
}

const char* lua_getlightuserdataname(lua_State* L, int tag) {
  TString* s = unsigned(tag) < LUA_LUTAG_LIMIT ? L->global->lightuserdataname[tag] : nullptr;
  return s ? getstr(s) : nullptr;
}

void* lua_newuserdatatagged(lua_State* L, size_t sz, int tag) {
  if (unsigned(tag) >= LUA_UTAG_LIMIT && tag != UTAG_PROXY) luaG_runerror(L, "userdata tag out of range");
  luaC_checkGC(L);
  Udata* u = luaU_newudata(L, sz, tag);
  setuvalue(L->top, u);
  incr_top(L);
  return u->data;
}

// Saves a separate lua_setmetatable call by using the table registered for the tag, which should
// therefore be set beforehand.
void* lua_newuserdatataggedwithmetatable(lua_State* L, size_t sz, int tag) {
  void* p = lua_newuserdatatagged(L, sz, tag);
  uvalue(L->top - 1)->metatable = L->global->udatamt[tag];
  luaC_objbarrier(L, uvalue(L->top - 1), L->global->udatamt[tag]);
  return p;
}

void* lua_newuserdatadtor(lua_State* L, size_t sz, void (*dtor)(void*)) {
  luaC_checkGC(L);
  // the destructor pointer is kept after the data
  size_t as = sz < SIZE_MAX - sizeof(dtor) ? sz + sizeof(dtor) : SIZE_MAX;
  Udata* u = luaU_newudata(L, as, UTAG_IDTOR);
  // The pointer follows the user's bytes: with sz 24 it takes bytes 24 to 31 on a 64-bit platform.
  // memcpy is used because sz need not be a multiple of the pointer's alignment. The sum above
  // stops at SIZE_MAX, since a wrapped size would give a block too small for this write.
  memcpy(u->data + sz, &dtor, sizeof(dtor));
  setuvalue(L->top, u);
  incr_top(L);
  return u->data;
}

void* lua_newbuffer(lua_State* L, size_t sz) {
  luaC_checkGC(L);
  Buffer* b = luaB_newbuffer(L, sz);
  setbufvalue(L->top, b);
  incr_top(L);
  return b->data;
}

void lua_clonefunction(lua_State* L, int idx) {
  // Comes before the index is resolved, as a collection may move the stack.
  luaC_checkGC(L);
  StkId p = index2addr(L, idx);
  if (!ttisfunction(p) || clvalue(p)->isC) luaG_runerror(L, "Lua function expected");
  Closure* cl = clvalue(p);
  // The clone shares the code but takes the calling thread's globals as its environment, not that
  // of the original.
  Closure* ncl = luaF_newLclosure(L, cl->nupvalues, L->gt, cl->l.p);
  // Copies the references, not the values behind them, so an upvalue held through a shared cell is
  // seen to change by both functions.
  for (int i = 0; i < cl->nupvalues; i++) ncl->l.uprefs[i] = cl->l.uprefs[i];
  setclvalue(L->top, ncl);
  incr_top(L);
}

void lua_cleartable(lua_State* L, int idx) {
  Table* t = checktable(L, addr(L, idx));
  if (t->readonly) luaG_readonlyerror(L);
  // Removes the entries but keeps the same table object, so other references to it see it empty.
  luaH_clear(t);
}

void lua_clonetable(lua_State* L, int idx) {
  Table* t = checktable(L, addr(L, idx));
  Table* c = luaH_clone(L, t);
  sethvalue(L->top, c);
  incr_top(L);
}

int lua_usesexport(lua_State* L, int idx) {
  StkId p = index2addr(L, idx);
  // Gives 0 for C functions and for values that are not functions, as they have no prototype whose
  // flags could be read.
  return ttisfunction(p) && !clvalue(p)->isC && (clvalue(p)->l.p->flags & 16) != 0;
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
  if (ud) *ud = L->global->ud;
  return L->global->frealloc;
}

lua_Callbacks* lua_callbacks(lua_State* L) { return &L->global->cb; }

// Keeps a value alive through a registry slot and leaves it on the stack. Each call takes a new
// slot, so the same value stored twice gets two refs, and each needs its own lua_unref.
int lua_ref(lua_State* L, int idx) {
  StkId p = index2addr(L, idx);
  if (ttisnil(p)) return LUA_REFNIL;
  global_State* g = L->global;
  Table* reg = hvalue(&g->registry);
  int ref;
  if (g->registryfree != 0) {
    ref = g->registryfree;
    const TValue* next = luaH_getnum(reg, ref);
    // Takes the head off the free list. A freed slot holds the number of the next free one, and 0
    // ends the list.
    g->registryfree = ttisnumber(next) ? int(nvalue(next)) : 0;
  } else
    ref = luaH_getn(reg) + 1;
  TValue v = *p;
  *luaH_setnum(L, reg, ref) = v;
  luaC_barriert(L, reg, &v);
  return ref;
}

void lua_unref(lua_State* L, int ref) {
  if (ref <= LUA_REFNIL) return;
  global_State* g = L->global;
  Table* reg = hvalue(&g->registry);
  // freed slots form a list through the registry itself
  setnvalue(luaH_setnum(L, reg, ref), double(g->registryfree));
  // Example: freeing 3 and then 5 leaves 3 in slot 5 and 0 in slot 3, so the next lua_ref returns
  // 5 and the one after it 3. Free a ref once only; a second time would link the slot to itself.
  g->registryfree = ref;
}

// ---- debug ----

int lua_stackdepth(lua_State* L) { return int(L->ci - L->base_ci); }

static CallInfo* getcallinfo(lua_State* L, int level) {
  // Level 0 is the running function and higher levels are its callers. The base frame is left out:
  // at depth 3 the valid levels are 0 to 2.
  if (level < 0 || level > L->ci - L->base_ci - 1) return nullptr;
  return L->ci - level;
}

int lua_getinfo(lua_State* L, int level, const char* what, lua_Debug* ar) {
  Closure* f = nullptr;
  CallInfo* ci = nullptr;
  if (level < 0) {
    // A negative level names a function on the stack instead of a call: -1 is the top value. There
    // is then no frame, and the line reported is where the function was defined.
    StkId func = L->top + level;
    if (!ttisfunction(func)) return 0;
    f = clvalue(func);
  } else {
    ci = getcallinfo(L, level);
    if (!ci || !ttisfunction(ci->func)) return 0;
    f = clvalue(ci->func);
  }
  for (const char* w = what; *w; w++) {
    switch (*w) {
      case 's':
        if (f->isC) {
          ar->source = "=[C]";
          ar->what = "C";
          ar->linedefined = -1;
          ar->short_src = "[C]";
        } else {
          Proto* p = f->l.p;
          ar->source = getstr(p->source);
          ar->what = "Lua";
          ar->linedefined = p->linedefined;
          // The shortened source name is written into the caller's own struct, so it needs no
          // allocation and lasts as long as that struct.
          luaO_chunkid(ar->ssbuf, sizeof(ar->ssbuf), getstr(p->source), p->source->len);
          ar->short_src = ar->ssbuf;
        }
        break;
      case 'l':
        if (ci)
          ar->currentline = f->isC ? -1 : currentline(L, ci);
        else
          ar->currentline = f->isC ? -1 : f->l.p->linedefined;
        break;
      case 'u':
        ar->nupvals = f->nupvalues;
        break;
      case 'a':
        ar->nparams = f->isC ? 0 : f->l.p->numparams;
        ar->isvararg = f->isC ? 1 : f->l.p->is_vararg;
        break;
      case 'n':
        ar->name = f->isC ? f->c.debugname : (f->l.p->debugname ? getstr(f->l.p->debugname) : nullptr);
        break;
      case 'f': {
        TValue v;
        setclvalue(&v, f);
        // The one letter that changes the stack: the caller has to pop the function afterwards.
        pushobj(L, &v);
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

int lua_getargument(lua_State* L, int level, int n) {
  CallInfo* ci = getcallinfo(L, level);
  if (!ci) return 0;
  int nargs = int(ci->top - ci->base);
  if (n < 1 || n > nargs) return 0;
  TValue v = ci->base[n - 1];
  pushobj(L, &v);
  return 1;
}

const char* lua_getlocal(lua_State*, int, int) {
  return nullptr;  // needs local names, which chunks at debug level 1 do not carry
}

const char* lua_setlocal(lua_State*, int, int) { return nullptr; }

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
  StkId fi = index2addr(L, funcindex);
  if (!ttisfunction(fi)) return nullptr;
  Closure* f = clvalue(fi);
  if (n < 1 || n > f->nupvalues) return nullptr;
  TValue v;
  const char* name = "";
  if (f->isC)
    v = f->c.upvals[n - 1];
  else {
    TValue* r = &f->l.uprefs[n - 1];
    // An upvalue is either a shared cell, which has to be followed to its present value, or a
    // value captured directly in the closure.
    v = ttisupval(r) ? *upvalue(r)->v : *r;
    Proto* p = f->l.p;
    // Names exist only if the chunk carries them, so a missing one gives an empty string; null is
    // kept for a bad index or a value that is not a function.
    if (n <= p->sizeupvalues && p->upvalues[n - 1]) name = getstr(p->upvalues[n - 1]);
  }
  pushobj(L, &v);
  return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
  StkId fi = index2addr(L, funcindex);
  if (!ttisfunction(fi)) return nullptr;
  Closure* f = clvalue(fi);
  if (n < 1 || n > f->nupvalues) return nullptr;
  // The value is popped only once the arguments have been checked, so a null result leaves the
  // stack unchanged. It can still be read at the new top below.
  L->top--;
  if (f->isC)
    f->c.upvals[n - 1] = *L->top;
  else {
    TValue* r = &f->l.uprefs[n - 1];
    if (ttisupval(r))
      *upvalue(r)->v = *L->top;
    else
      *r = *L->top;
    // The barrier goes to the object that was written: the shared cell if there is one, or else
    // the closure.
    luaC_barrier(L, ttisupval(r) ? obj2gco(upvalue(r)) : obj2gco(f), L->top);
  }
  if (f->isC) luaC_barrier(L, f, L->top);
  return "";
}

void lua_singlestep(lua_State* L, int enabled) { L->singlestep = enabled != 0; }
