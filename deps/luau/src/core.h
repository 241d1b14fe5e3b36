// The VM's data layout: one tagged value, the collectable objects, threads
// with their call frames, the global state, and the internal entry points that
// the VM, the API and the libraries share.
#pragma once

#include "lua.h"
#include "lualib.h"

#include <cstdint>
#include <cstring>

namespace luau {

// Truncations defined for every double, with what x64's conversions give: NaN and out-of-range
// values become the type's minimum (a plain cast is undefined there).
inline int32_t truncInt32(double d) { return d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN; }

inline int64_t truncInt64(double d) {
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? int64_t(d) : INT64_MIN;
}

struct GCObject;
struct TString;
struct Table;
struct Closure;
struct Proto;
struct UpVal;
struct Udata;
struct Buffer;

// ---- values ----

struct TValue {
  union {
    GCObject* gc;
    void* p;
    double n;
    int b;
    float v[2];
    int64_t l;
  } value;
  int extra;  // vector z, light userdata tag
  int tt;
};
using StkId = TValue*;

// Internal tags after the public ones.
constexpr int LUA_TUPVALREF = LUA_TUPVAL;  // a closure upvalue slot holding an UpVal reference
constexpr int LUA_TITERIDX = 100;          // never stored; tables use light userdata for iteration state

inline bool ttisnil(const TValue* o) { return o->tt == LUA_TNIL; }
inline bool ttisnumber(const TValue* o) { return o->tt == LUA_TNUMBER; }
inline bool ttisstring(const TValue* o) { return o->tt == LUA_TSTRING; }
inline bool ttistable(const TValue* o) { return o->tt == LUA_TTABLE; }
inline bool ttisfunction(const TValue* o) { return o->tt == LUA_TFUNCTION; }
inline bool ttisboolean(const TValue* o) { return o->tt == LUA_TBOOLEAN; }
inline bool ttisuserdata(const TValue* o) { return o->tt == LUA_TUSERDATA; }
inline bool ttisthread(const TValue* o) { return o->tt == LUA_TTHREAD; }
inline bool ttislightuserdata(const TValue* o) { return o->tt == LUA_TLIGHTUSERDATA; }
inline bool ttisvector(const TValue* o) { return o->tt == LUA_TVECTOR; }
inline bool ttisbuffer(const TValue* o) { return o->tt == LUA_TBUFFER; }
inline bool ttisupval(const TValue* o) { return o->tt == LUA_TUPVAL; }
inline bool iscollectable(const TValue* o) { return o->tt >= LUA_TSTRING; }
inline bool isfalsey(const TValue* o) { return o->tt == LUA_TNIL || (o->tt == LUA_TBOOLEAN && o->value.b == 0); }

inline double nvalue(const TValue* o) { return o->value.n; }
inline TString* tsvalue(const TValue* o) { return reinterpret_cast<TString*>(o->value.gc); }
inline Table* hvalue(const TValue* o) { return reinterpret_cast<Table*>(o->value.gc); }
inline Closure* clvalue(const TValue* o) { return reinterpret_cast<Closure*>(o->value.gc); }
inline Udata* uvalue(const TValue* o) { return reinterpret_cast<Udata*>(o->value.gc); }
inline lua_State* thvalue(const TValue* o) { return reinterpret_cast<lua_State*>(o->value.gc); }
inline Buffer* bufvalue(const TValue* o) { return reinterpret_cast<Buffer*>(o->value.gc); }
inline UpVal* upvalue(const TValue* o) { return reinterpret_cast<UpVal*>(o->value.gc); }
inline GCObject* gcvalue(const TValue* o) { return o->value.gc; }
inline const float* vvalue(const TValue* o) { return o->value.v; }
inline float vz(const TValue* o) {
  float z;
  memcpy(&z, &o->extra, 4);
  return z;
}

inline void setnilvalue(TValue* o) { o->tt = LUA_TNIL; }
inline void setnvalue(TValue* o, double n) {
  o->value.n = n;
  o->tt = LUA_TNUMBER;
}
inline void setbvalue(TValue* o, bool b) {
  o->value.b = b;
  o->tt = LUA_TBOOLEAN;
}
inline void setpvalue(TValue* o, void* p, int tag) {
  o->value.p = p;
  o->extra = tag;
  o->tt = LUA_TLIGHTUSERDATA;
}
inline void setl64value(TValue* o, int64_t v) {
  o->value.l = v;
  o->tt = LUA_TINTEGER;
}
inline void setvvalue(TValue* o, float x, float y, float z) {
  o->value.v[0] = x;
  o->value.v[1] = y;
  memcpy(&o->extra, &z, 4);
  o->tt = LUA_TVECTOR;
}
inline void setgcvalue(TValue* o, void* gc, int tt) {
  o->value.gc = static_cast<GCObject*>(gc);
  o->tt = tt;
}
inline void setsvalue(TValue* o, TString* s) { setgcvalue(o, s, LUA_TSTRING); }
inline void sethvalue(TValue* o, Table* t) { setgcvalue(o, t, LUA_TTABLE); }
inline void setclvalue(TValue* o, Closure* c) { setgcvalue(o, c, LUA_TFUNCTION); }
inline void setuvalue(TValue* o, Udata* u) { setgcvalue(o, u, LUA_TUSERDATA); }
inline void setthvalue(TValue* o, lua_State* t) { setgcvalue(o, t, LUA_TTHREAD); }
inline void setbufvalue(TValue* o, Buffer* b) { setgcvalue(o, b, LUA_TBUFFER); }
inline void setobj(TValue* d, const TValue* s) { *d = *s; }

// ---- objects ----

#define GC_HEADER         \
  ::luau::GCObject* next; \
  uint8_t tt;             \
  uint8_t marked;         \
  uint8_t memcat

struct GCObject {
  GC_HEADER;
};

struct TString {
  GC_HEADER;
  int16_t atom;    // -1 none, ATOM_UNDEF not yet asked
  TString* hnext;  // string table chain
  uint32_t hash;
  uint32_t len;
  char data[1];
};
constexpr int16_t ATOM_UNDEF = -32768;

inline const char* getstr(const TString* s) { return s->data; }

struct LuaNode {
  TValue val;
  TValue key;
  int next;  // offset to the next node of the same chain, 0 at its end
};

// Table flags: a set bit caches "this metatable lacks the metamethod".
struct Table {
  GC_HEADER;
  uint8_t tmcache;
  uint8_t readonly;
  uint8_t safeenv;
  uint8_t lsizenode;
  uint8_t nodemask8;  // the weak mode the last mark found (bit 0 keys, bit 1 values)
  int sizearray;
  int nodeused;   // keys placed in the node part since its last resize (an estimate for resizes)
  int lastfree;   // free nodes are searched for below this index
  int aboundary;  // cached border hint for #
  TValue* array;
  LuaNode* node;
  Table* metatable;
  GCObject* gclist;
};

struct LocVar {
  TString* varname;
  int startpc;
  int endpc;
  uint8_t reg;
};

struct Proto {
  GC_HEADER;
  uint8_t nups;
  uint8_t numparams;
  uint8_t is_vararg;
  uint8_t maxstacksize;
  uint8_t flags;
  uint32_t* code;
  TValue* k;
  Proto** p;
  uint8_t* lineinfo;  // per-word offsets (already summed)
  int* abslineinfo;   // interval bases (already summed)
  LocVar* locvars;
  TString** upvalues;
  TString* source;
  TString* debugname;
  int sizecode, sizek, sizep, sizelineinfo, sizeabslineinfo, sizelocvars, sizeupvalues;
  int linegaplog2;
  int linedefined;
  int bytecodeid;
  GCObject* gclist;
};

struct UpVal {
  GC_HEADER;
  uint8_t open;
  TValue* v;  // the stack slot while open, else &value
  TValue value;
  UpVal** openlink;  // while open: the link that points here (the thread's openupval or the previous nextopen)
  UpVal* nextopen;   // open list of the thread, sorted by level, highest first
  UpVal* gclist;     // the collector's list of marked open upvalues
};

struct Closure {
  GC_HEADER;
  uint8_t isC;
  uint8_t nupvalues;
  uint8_t stacksize;
  uint8_t preload;
  Table* env;
  GCObject* gclist;
  union {
    struct {
      lua_CFunction f;
      lua_Continuation cont;
      const char* debugname;
      TValue upvals[1];
    } c;
    struct {
      Proto* p;
      TValue uprefs[1];
    } l;
  };
};

constexpr int UTAG_IDTOR = LUA_UTAG_LIMIT;  // userdata whose destructor pointer follows its data
constexpr int UTAG_PROXY = LUA_UTAG_LIMIT + 1;

struct Udata {
  GC_HEADER;
  uint8_t tag;
  int len;
  Table* metatable;
  alignas(16) char data[1];
};

struct Buffer {
  GC_HEADER;
  unsigned int len;
  alignas(8) char data[1];
};

// ---- threads and global state ----

enum CallInfoFlags : unsigned {
  CALLINFO_RETURN = 1,    // the VM returns to its caller when this frame returns
  CALLINFO_HANDLE = 2,    // a protected call's frame that catches errors after a resume
  CALLINFO_VMPCALL = 4,   // a protected call that the VM runs in its own loop
  CALLINFO_FORGLOOP = 8,  // a Luau iterator called by a generic for; its return finishes the loop step
};

struct CallInfo {
  StkId base;
  StkId func;
  StkId top;
  const uint32_t* savedpc;
  int nresults;
  unsigned flags;
  int pcallfunc;  // with CALLINFO_HANDLE but not VMPCALL: the protected function's slot from base
};

enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_MODE,
  TM_NAMECALL,
  TM_CALL,
  TM_ITER,
  TM_LEN,
  TM_EQ,  // cached in tmcache
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_IDIV,
  TM_MOD,
  TM_POW,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_TYPE,
  TM_METATABLE,
  TM_TOSTRING,
  TM_N
};

struct stringtable {
  TString** hash;
  uint32_t nuse;
  int size;
};

enum GCState : uint8_t {
  GCSpause,      // every object is white
  GCSpropagate,  // gray objects are scanned in bounded steps
  GCSatomic,     // the one unbounded step that finishes the mark (never seen by the mutator)
  GCSsweep,      // dead objects are freed in bounded steps
};

// What the last collector step did, in the work units of its budget (bytes scanned; a fixed cost per swept object).
struct GCStepStats {
  size_t work;
  size_t budget;
  size_t largest;  // the costliest single object of the step
};

struct global_State {
  stringtable strt;
  lua_Alloc frealloc;
  void* ud;
  uint8_t currentwhite;
  uint8_t gcstate;
  bool gcrunning;
  bool gcinprogress;
  bool gcstress;  // tests: tiny steps at every check, cycles back to back, heap verified after each mark
  size_t totalbytes;
  size_t GCthreshold;
  int gcgoal;
  int gcstepmul;
  int gcstepsize;
  GCObject* allgc;      // every collectable object except strings
  GCObject* sweepgc;    // position of the incremental sweep, or null
  GCObject* gray;       // reached objects whose references are not scanned yet
  GCObject* grayagain;  // threads and tables a barrier turned gray again: scanned in the atomic phase
  GCObject* weak;       // weak tables found this cycle: cleared in the atomic phase
  UpVal* grayupval;     // marked open upvalues: their slots are marked in the atomic phase
  GCStepStats gcstep;
  unsigned gcstresssteps;
  char gcfailure[160];  // tests: the first verifier failure in stress mode
  int sweepstrpos;
  lua_State* mainthread;
  TValue registry;
  int registryfree;
  TValue pseudotemp;
  Table* mt[LUA_T_COUNT];
  TString* ttname[LUA_T_COUNT];
  TString* tmname[TM_N];
  TString* memerrmsg;
  lua_Destructor udatagc[LUA_UTAG_LIMIT];
  Table* udatamt[LUA_UTAG_LIMIT];
  TString* lightuserdataname[LUA_LUTAG_LIMIT];
  lua_Callbacks cb;
  size_t memcatbytes[LUA_MEMORY_CATEGORIES];
  uint64_t ptrenckey[4];
  double gcstats_lastcollect;
  lua_CFunction pcallfn;   // the base library's pcall, which the VM runs without C recursion
  lua_CFunction xpcallfn;  // the base library's xpcall, whose handler runs before frames unwind
};

}  // namespace luau

struct lua_State {
  GC_HEADER;
  uint8_t status;
  uint8_t activememcat;
  bool isactive;
  bool singlestep;
  luau::StkId top;
  luau::StkId base;
  luau::global_State* global;
  luau::CallInfo* ci;
  luau::StkId stack_last;
  luau::StkId stack;
  luau::CallInfo* end_ci;
  luau::CallInfo* base_ci;
  int stacksize;
  int size_ci;
  unsigned short nCcalls;
  unsigned short baseCcalls;
  int cachedslot;
  luau::Table* gt;
  luau::UpVal* openupval;
  luau::GCObject* gclist;
  luau::TString* namecall;
  void* userdata;
};

namespace luau {

constexpr int EXTRA_STACK = 5;
constexpr int BASIC_STACK_SIZE = 2 * LUA_MINSTACK;
constexpr int BASIC_CI_SIZE = 8;

// ---- memory and GC (gc.cpp) ----
void* luaM_alloc(lua_State* L, size_t size);
void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize);
void luaM_free(lua_State* L, void* block, size_t osize);
template <typename T>
T* luaM_newarray(lua_State* L, int n) {
  return static_cast<T*>(luaM_alloc(L, sizeof(T) * size_t(n)));
}
template <typename T>
void luaM_freearray(lua_State* L, T* p, int n) {
  luaM_free(L, p, sizeof(T) * size_t(n));
}
void luaC_link(lua_State* L, GCObject* o, int tt);

// Colours: white objects are not reached this cycle (two whites alternate, so that the sweep tells the
// dead, which carry the old white, from the newborn); gray ones are reached with their references not
// scanned yet; black ones are scanned. While marking no black object refers to a white one: the barriers
// below keep that when a reference is stored. Stack slots need none, threads are rescanned atomically.
constexpr uint8_t GC_WHITE0 = 1, GC_WHITE1 = 2, GC_BLACK = 4, GC_FIXED = 8;
constexpr uint8_t GC_WHITEBITS = GC_WHITE0 | GC_WHITE1;
template <typename T>
inline GCObject* obj2gco(T* o) {
  return reinterpret_cast<GCObject*>(o);
}
inline bool iswhite(const GCObject* o) { return (o->marked & GC_WHITEBITS) != 0; }
inline bool isblack(const GCObject* o) { return (o->marked & GC_BLACK) != 0; }

void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback(lua_State* L, Table* t);

// v was stored into o (a closure, upvalue or userdata): v is marked at once.
template <typename T>
inline void luaC_barrier(lua_State* L, T* o, const TValue* v) {
  if (isblack(obj2gco(o)) && iscollectable(v) && iswhite(v->value.gc)) luaC_barrierf(L, obj2gco(o), v->value.gc);
}
// A metatable or environment c was stored into o.
template <typename T, typename C>
inline void luaC_objbarrier(lua_State* L, T* o, C* c) {
  if (isblack(obj2gco(o)) && c && iswhite(obj2gco(c))) luaC_barrierf(L, obj2gco(o), obj2gco(c));
}
// v was stored into t: the table goes gray again (tables take many stores, marking each would cost more).
inline void luaC_barriert(lua_State* L, Table* t, const TValue* v) {
  if (isblack(obj2gco(t)) && iscollectable(v) && iswhite(v->value.gc)) luaC_barrierback(L, t);
}
// Many values were stored into t.
inline void luaC_barriertall(lua_State* L, Table* t) {
  if (isblack(obj2gco(t))) luaC_barrierback(L, t);
}

void luaC_fullgc(lua_State* L);
void luaC_step(lua_State* L);
void luaC_freeall(lua_State* L);
bool luaC_stepforced(lua_State* L, size_t budgetbytes);  // true when a cycle finished
inline void luaC_checkGC(lua_State* L) {
  if (L->global->totalbytes >= L->global->GCthreshold) luaC_step(L);
}
void luaC_freeobj(lua_State* L, GCObject* o);

// ---- strings (string.cpp) ----
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
inline TString* luaS_new(lua_State* L, const char* s) { return luaS_newlstr(L, s, strlen(s)); }
void luaS_resize(lua_State* L, int newsize);
void luaS_free(lua_State* L, TString* ts);
int16_t luaS_atom(lua_State* L, TString* ts);
// Number to its shortest round-trip text; returns the length, buf holds at least 48 bytes.
int luai_num2str(char* buf, double n);
bool luaO_str2d(const char* s, double* result);
const char* luaO_chunkid(char* buf, size_t buflen, const char* source, size_t srclen);

// ---- tables (table.cpp) ----
Table* luaH_new(lua_State* L, int narray, int lnhash);
void luaH_free(lua_State* L, Table* t);
const TValue* luaH_get(Table* t, const TValue* key);
const TValue* luaH_getstr(Table* t, TString* key);
const TValue* luaH_getnum(Table* t, int key);
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);  // slot for key, created when missing
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
int luaH_getn(Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);  // key replaced by next key, key+1 by value
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_clear(Table* t);
Table* luaH_clone(lua_State* L, Table* t);
inline int sizenode(const Table* t) { return t->node ? (1 << t->lsizenode) : 0; }
extern const TValue luaO_nilobject_;
#define luaO_nilobject (&luau::luaO_nilobject_)

// ---- functions (func.cpp) ----
Proto* luaF_newproto(lua_State* L);
Closure* luaF_newLclosure(lua_State* L, int nups, Table* env, Proto* p);
Closure* luaF_newCclosure(lua_State* L, int nups, Table* env);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* p);
void luaF_freeclosure(lua_State* L, Closure* c);
void luaF_freeupval(lua_State* L, UpVal* uv);
Udata* luaU_newudata(lua_State* L, size_t s, int tag);
Buffer* luaB_newbuffer(lua_State* L, size_t s);
int luaG_getline(Proto* p, int pc);

// ---- state and stack (state.cpp) ----
lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
CallInfo* luaD_growCI(lua_State* L);
void luaD_restoreCIlimit(lua_State* L);
inline void luaD_checkstack(lua_State* L, int n) {
  if ((char*)L->stack_last - (char*)L->top <= int(n * sizeof(TValue))) luaD_growstack(L, n);
}
inline CallInfo* incr_ci(lua_State* L) {
  if (L->ci == L->end_ci) return luaD_growCI(L);
  return ++L->ci;
}
inline void incr_top(lua_State* L) {
  luaD_checkstack(L, 1);
  L->top++;
}
inline ptrdiff_t savestack(lua_State* L, StkId p) { return (char*)p - (char*)L->stack; }
inline StkId restorestack(lua_State* L, ptrdiff_t n) { return (StkId)((char*)L->stack + n); }

// ---- calls and errors (do.cpp) ----
struct LuaException {
  int status;
};
[[noreturn]] void luaD_throw(lua_State* L, int status);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...) LUA_PRINTF_ATTR(2, 3);
[[noreturn]] void luaD_seterrorandthrow(lua_State* L, int status);
using Pfunc = void (*)(lua_State* L, void* ud);
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);
// Runs f(); an error raised inside comes back as its status (0: none).
template <typename F>
int luaD_protect(lua_State* L, F& f) {
  return luaD_rawrunprotected(
      L, [](lua_State*, void* ud) { (*static_cast<F*>(ud))(); }, &f);
}
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_call(lua_State* L, StkId func, int nresults);
void luaD_callny(lua_State* L, StkId func, int nresults);
int luau_precall(lua_State* L, StkId func, int nresults);  // 0: Lua frame pushed; 1: C function done; -1: yielded
void luau_poscall(lua_State* L, StkId firstResult);
void luaD_checkCstack(lua_State* L);
void luaG_pusherror(lua_State* L, const char* msg);  // pushes msg with the running position prefix

// ---- the VM (vm.cpp) ----
void luau_execute(lua_State* L);
void luau_finishforgloop(lua_State* L);
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
bool luaV_equalobj(lua_State* L, const TValue* a, const TValue* b);
bool luaV_lessthan(lua_State* L, const TValue* a, const TValue* b);
bool luaV_lessequal(lua_State* L, const TValue* a, const TValue* b);
void luaV_concat(lua_State* L, int total, int last);
void luaV_dolen(lua_State* L, StkId ra, const TValue* rb);
bool luaV_tonumber(const TValue* o, double* n);
bool luaV_tostring(lua_State* L, StkId obj);
bool luaO_rawequalObj(const TValue* a, const TValue* b);
const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
const char* luaT_objtypename(lua_State* L, const TValue* o);
TString* luaT_objtypenamestr(lua_State* L, const TValue* o);
inline const TValue* fasttm(lua_State* L, Table* et, TMS e) {
  if (!et || (et->tmcache & (1u << e))) return nullptr;
  return luaT_gettm(et, e, L->global->tmname[e]);
}
Table* luaT_getmetatable(lua_State* L, const TValue* o);
[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* op);
[[noreturn]] void luaG_indexerror(lua_State* L, const TValue* o, const TValue* key);
[[noreturn]] void luaG_readonlyerror(lua_State* L);

// ---- builtins for FASTCALL (builtins.cpp) ----
using luau_FastFunction = int (*)(lua_State* L, StkId res, TValue* arg0, int nresults, StkId args, int nparams);
extern const luau_FastFunction* const luauF_tablePtr;
#define luauF_table luauF_tablePtr

// ---- the API (api.cpp) ----
TValue* index2addr(lua_State* L, int idx);
inline void api_incr_top(lua_State* L) { L->top++; }
inline Closure* curr_func(lua_State* L) { return clvalue(L->ci->func); }
Table* getcurrenv(lua_State* L);

// ---- debug (debug.cpp) ----
int currentpc(lua_State* L, CallInfo* ci);
int currentline(lua_State* L, CallInfo* ci);
void luaG_addinfo(lua_State* L, char* buf, size_t bufsize, const char* msg);

inline TString* gettmname(lua_State* L, TMS e) { return L->global->tmname[e]; }

}  // namespace luau
