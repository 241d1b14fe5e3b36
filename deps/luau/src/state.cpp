// The global state, threads, and the growth of stacks and call-frame arrays.
#include "core.h"

#include <cstdlib>

namespace luau {

namespace {

// Creates and destroys Lua states and threads, and grows the value stack and call-frame array each
// of them owns. lua_newstate allocates the main thread and global state as one block, then runs
// f_luaopen in protected mode, so a failed setup ends in lua_close instead of an escaping error.
// Further threads share that global state but get their own arrays from stack_init. Both arrays
// move when they grow, so pointers into them are rebased here, and copies held elsewhere go stale.
struct LG {
  lua_State l;
  global_State g;
};

const char* const kTypeNames[LUA_T_COUNT] = {"nil",   "boolean",  "userdata", "number", "integer", "vector", "string",
                                             "table", "function", "userdata", "thread", "buffer",  "class",  "object"};
const char* const kTMNames[TM_N] = {"__index",  "__newindex", "__mode",      "__namecall", "__call", "__iter",
                                    "__len",    "__eq",       "__add",       "__sub",      "__mul",  "__div",
                                    "__idiv",   "__mod",      "__pow",       "__unm",      "__lt",   "__le",
                                    "__concat", "__type",     "__metatable", "__tostring"};

void stack_init(lua_State* L1, lua_State* L) {
  L1->base_ci = luaM_newarray<CallInfo>(L, BASIC_CI_SIZE);
  L1->ci = L1->base_ci;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci - 1;
  L1->stack = luaM_newarray<TValue>(L, BASIC_STACK_SIZE + EXTRA_STACK);
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  for (int i = 0; i < L1->stacksize; i++) setnilvalue(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  CallInfo* ci = L1->ci;
  ci->func = L1->top;
  setnilvalue(L1->top++);  // the frame's function slot
  L1->base = ci->base = L1->top;
  ci->top = L1->top + LUA_MINSTACK;
  ci->savedpc = nullptr;
  ci->nresults = 0;
  ci->flags = 0;
}

// Does no allocation, so it cannot fail. The null pointers and zero sizes must be in place before
// stack_init, which can raise halfway and leave the state to be torn down.
void preinit_state(lua_State* L, global_State* g) {
  L->global = g;
  L->stack = nullptr;
  L->stacksize = 0;
  L->gt = nullptr;
  L->openupval = nullptr;
  L->size_ci = 0;
  L->nCcalls = L->baseCcalls = 0;
  L->status = 0;
  L->base_ci = L->ci = nullptr;
  L->namecall = nullptr;
  L->cachedslot = 0;
  L->singlestep = false;
  L->isactive = false;
  L->activememcat = 0;
  L->userdata = nullptr;
  L->gclist = nullptr;
}

void* defaultalloc(void*, void* ptr, size_t, size_t nsize) {
  // Size zero means free. It is handled apart because realloc with size zero varies between C
  // libraries, while a null ptr with a nonzero size simply acts as malloc.
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

void f_luaopen(lua_State* L, void*) {
  global_State* g = L->global;
  stack_init(L, L);
  Table* reg = luaH_new(L, 0, 2);
  sethvalue(&g->registry, reg);
  L->gt = luaH_new(L, 0, 2);
  // Must come before the first string: interning masks the hash with the table size minus one and
  // would index a null bucket array.
  luaS_resize(L, LUA_MINSTRTABSIZE);
  for (int i = 0; i < TM_N; i++) {
    g->tmname[i] = luaS_new(L, kTMNames[i]);
    g->tmname[i]->marked |= GC_FIXED;
  }
  for (int i = 0; i < LUA_T_COUNT; i++) {
    g->ttname[i] = luaS_new(L, kTypeNames[i]);
    g->ttname[i]->marked |= GC_FIXED;
  }
  g->memerrmsg = luaS_new(L, "not enough memory");
  g->memerrmsg->marked |= GC_FIXED;
  g->GCthreshold = 4 * g->totalbytes;
  // The flag has been false since the memset in lua_newstate, and is set only once the registry,
  // globals and fixed strings exist.
  g->gcrunning = true;
}

}  // namespace

// newsize excludes the reserve: 100 gives 101 + EXTRA_STACK slots, with stack_last at index 100.
void luaD_reallocstack(lua_State* L, int newsize) {
  TValue* oldstack = L->stack;
  int realsize = newsize + 1 + EXTRA_STACK;
  TValue* ns = luaM_newarray<TValue>(L, realsize);
  int keep = L->stacksize < realsize ? L->stacksize : realsize;
  memcpy(ns, oldstack, sizeof(TValue) * size_t(keep));
  for (int i = keep; i < realsize; i++) setnilvalue(ns + i);
  luaM_freearray(L, oldstack, L->stacksize);
  L->stack = ns;
  L->stacksize = realsize;
  L->stack_last = ns + newsize;
  // every pointer into the old stack moves by the same distance
  auto fix = [&](StkId p) { return ns + (p - oldstack); };
  L->top = fix(L->top);
  L->base = fix(L->base);
  for (UpVal* uv = L->openupval; uv; uv = uv->nextopen) uv->v = fix(uv->v);
  // Only frames up to the current one are live; entries above it hold no valid stack pointers to
  // move.
  for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
    ci->top = fix(ci->top);
    ci->base = fix(ci->base);
    ci->func = fix(ci->func);
  }
}

void luaD_growstack(lua_State* L, int n) {
  int size = L->stacksize;
  if (size + n > LUAI_MAXSTACK) {
    // the stack is at its limit: the error itself needs a little room
    if (size > LUAI_MAXSTACK + 200) luaD_throw(L, LUA_ERRERR);
    // Really adds 201 + EXTRA_STACK slots, so repeated overflows end at the LUA_ERRERR check
    // instead of growing the stack forever.
    luaD_reallocstack(L, size + 200);
    luaG_runerror(L, "stack overflow");
  }
  int need = int(L->top - L->stack) + n + EXTRA_STACK + 1;
  // Doubling keeps repeated small growth cheap, and need wins for large requests. With EXTRA_STACK
  // as 5, size 50, top at 40 and n 100, need is 146 and beats 100.
  int ns = size * 2 > need ? size * 2 : need;
  luaD_reallocstack(L, ns);
}

CallInfo* luaD_growCI(lua_State* L) {
  if (L->size_ci >= LUAI_MAXCALLS) {
    if (L->size_ci > LUAI_MAXCALLS + LUAI_MAXCALLS / 8) luaD_throw(L, LUA_ERRERR);
    // One more than the bound tested above, so a second overflow in this enlarged array throws
    // LUA_ERRERR. With a limit of 20000 the array gets 22501 frames, past the bound of 22500.
    int ns = LUAI_MAXCALLS + LUAI_MAXCALLS / 8 + 1;
    CallInfo* old = L->base_ci;
    CallInfo* nci = luaM_newarray<CallInfo>(L, ns);
    memcpy(nci, old, sizeof(CallInfo) * size_t(L->size_ci));
    L->ci = nci + (L->ci - old);
    luaM_freearray(L, old, L->size_ci);
    L->base_ci = nci;
    L->size_ci = ns;
    L->end_ci = nci + ns - 1;
    luaG_runerror(L, "stack overflow");
  }
  int ns = L->size_ci * 2;
  // Clamping lands the size exactly on the limit, so the next growth takes the overflow path. With
  // a limit of 20000, 16384 frames become 20000, not 32768.
  if (ns > LUAI_MAXCALLS) ns = LUAI_MAXCALLS;
  CallInfo* old = L->base_ci;
  CallInfo* nci = luaM_newarray<CallInfo>(L, ns);
  memcpy(nci, old, sizeof(CallInfo) * size_t(L->size_ci));
  L->ci = nci + (L->ci - old);
  luaM_freearray(L, old, L->size_ci);
  L->base_ci = nci;
  L->size_ci = ns;
  L->end_ci = nci + ns - 1;
  // Steps into the new frame, whose fields are still unset; the caller fills them.
  return ++L->ci;
}

void luaD_restoreCIlimit(lua_State* L) {
  // after a frame overflow was handled, the extra frames go back
  if (L->size_ci > LUAI_MAXCALLS && (L->ci - L->base_ci) + 1 < LUAI_MAXCALLS) {
    CallInfo* old = L->base_ci;
    CallInfo* nci = luaM_newarray<CallInfo>(L, LUAI_MAXCALLS);
    // Copies just the frames in use, since the old array is larger than the new one.
    memcpy(nci, old, sizeof(CallInfo) * size_t(L->ci - old + 1));
    L->ci = nci + (L->ci - old);
    luaM_freearray(L, old, L->size_ci);
    L->base_ci = nci;
    L->size_ci = LUAI_MAXCALLS;
    L->end_ci = nci + LUAI_MAXCALLS - 1;
  }
}

lua_State* luaE_newthread(lua_State* L) {
  lua_State* L1 = static_cast<lua_State*>(luaM_alloc(L, sizeof(lua_State)));
  luaC_link(L, reinterpret_cast<GCObject*>(L1), LUA_TTHREAD);
  preinit_state(L1, L->global);
  // preinit_state has just zeroed this, so the parent's category is copied after it.
  L1->activememcat = L->activememcat;
  stack_init(L1, L);
  L1->gt = L->gt;
  L1->singlestep = L->singlestep;
  return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
  // A null first argument tells the callback that the thread is going away; it runs while L1 is
  // still intact.
  if (L->global->cb.userthread) L->global->cb.userthread(nullptr, L1);
  // live closures may still reach its open upvalues: they keep the values, which the mark kept alive
  luaF_close(L1, L1->stack);
  luaM_freearray(L, L1->base_ci, L1->size_ci);
  luaM_freearray(L, L1->stack, L1->stacksize);
  luaM_free(L, L1, sizeof(lua_State));
}

}  // namespace luau

using namespace luau;

lua_State* lua_newstate(lua_Alloc f, void* ud) {
  void* mem = f(ud, nullptr, 0, sizeof(LG));
  if (!mem) return nullptr;
  memset(mem, 0, sizeof(LG));
  LG* lg = static_cast<LG*>(mem);
  lua_State* L = &lg->l;
  global_State* g = &lg->g;
  L->tt = LUA_TTHREAD;
  g->currentwhite = 1;
  L->marked = g->currentwhite;
  L->memcat = 0;
  preinit_state(L, g);
  g->frealloc = f;
  g->ud = ud;
  g->mainthread = L;
  setnilvalue(&g->registry);
  g->registryfree = 0;
  // The block came straight from f, bypassing the accounting, so it is counted by hand.
  g->totalbytes = sizeof(LG);
  g->gcgoal = 200;
  g->gcstepmul = 200;
  g->gcstepsize = 1024;
  g->ptrenckey[0] = 1;
  if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
    lua_close(L);
    return nullptr;
  }
  return L;
}

lua_State* luaL_newstate() { return lua_newstate(defaultalloc, nullptr); }

void lua_close(lua_State* L) {
  // Any thread may be passed in, but only the main one outlives luaC_freeall.
  L = L->global->mainthread;
  global_State* g = L->global;
  luaF_close(L, L->stack);
  g->sweepgc = nullptr;
  luaC_freeall(L);
  if (g->strt.hash) luaM_freearray(L, g->strt.hash, g->strt.size);
  if (L->base_ci) luaM_freearray(L, L->base_ci, L->size_ci);
  if (L->stack) luaM_freearray(L, L->stack, L->stacksize);
  // Comes last because g lies inside this block. L is also the block's address, as the thread is
  // LG's first member.
  g->frealloc(g->ud, L, sizeof(LG), 0);
}
