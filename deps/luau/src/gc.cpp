// Memory accounting through the state's allocator, and the garbage collector:
// an incremental tri-colour mark (pause, propagate in bounded steps, one atomic
// step, then a sweep in bounded steps). Write barriers (core.h) keep black
// objects from referring to white ones while the mark runs; thread stacks take
// no barriers and are rescanned in the atomic step instead, so threads stay gray
// until then. Objects made during a sweep are born with the new white and
// survive it. Userdata destructors run as their objects are swept.
#include "core.h"
#include "gcdebug.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace luau {

namespace {

// Work units: bytes scanned while marking, a fixed cost per object or string bucket swept.
constexpr size_t kSweepCost = 16;
constexpr size_t kMinBudget = 256;
constexpr size_t kStressBudget = 256;
constexpr int kStressVerifyEvery = 64;  // marking steps between heap checks in stress mode

inline Table* gco2h(GCObject* o) { return reinterpret_cast<Table*>(o); }
inline Closure* gco2cl(GCObject* o) { return reinterpret_cast<Closure*>(o); }
inline Proto* gco2p(GCObject* o) { return reinterpret_cast<Proto*>(o); }
inline lua_State* gco2th(GCObject* o) { return reinterpret_cast<lua_State*>(o); }
inline UpVal* gco2uv(GCObject* o) { return reinterpret_cast<UpVal*>(o); }
inline Udata* gco2u(GCObject* o) { return reinterpret_cast<Udata*>(o); }

inline bool isgray(const GCObject* o) { return !iswhite(o) && !isblack(o); }
inline void white2gray(GCObject* o) { o->marked &= uint8_t(~GC_WHITEBITS); }
inline void gray2black(GCObject* o) { o->marked |= GC_BLACK; }
inline void black2gray(GCObject* o) { o->marked &= uint8_t(~GC_BLACK); }
inline void makewhite(global_State* g, GCObject* o) {
  o->marked = uint8_t((o->marked & ~(GC_WHITEBITS | GC_BLACK)) | g->currentwhite);
}

size_t closuresize(const Closure* c) {
  size_t base = c->isC ? offsetof(Closure, c.upvals) : offsetof(Closure, l.uprefs);
  return base + sizeof(TValue) * size_t(c->nupvalues > 0 ? c->nupvalues : 1);
}

void markobject(global_State* g, GCObject* o);

inline void markvalue(global_State* g, const TValue* v) {
  if (iscollectable(v) && v->tt != LUA_TDEADKEY && iswhite(v->value.gc)) markobject(g, v->value.gc);
}

inline void markobj(global_State* g, void* o) {
  if (o && iswhite(static_cast<GCObject*>(o))) markobject(g, static_cast<GCObject*>(o));
}

// o is white: leaves turn black at once, the rest go gray onto a list.
void markobject(global_State* g, GCObject* o) {
  white2gray(o);
  switch (o->tt) {
    case LUA_TSTRING:
    case LUA_TBUFFER:
      gray2black(o);
      return;
    case LUA_TUSERDATA:
      gray2black(o);
      markobj(g, gco2u(o)->metatable);
      return;
    case LUA_TUPVAL: {
      UpVal* uv = gco2uv(o);
      if (uv->open) {
        // its slot belongs to a stack that changes without barriers: marked in the atomic step
        uv->gclist = g->grayupval;
        g->grayupval = uv;
      } else {
        gray2black(o);
        markvalue(g, uv->v);
      }
      return;
    }
    case LUA_TTABLE:
      gco2h(o)->gclist = g->gray;
      break;
    case LUA_TFUNCTION:
      gco2cl(o)->gclist = g->gray;
      break;
    case LUA_TPROTO:
      gco2p(o)->gclist = g->gray;
      break;
    case LUA_TTHREAD:
      gco2th(o)->gclist = g->gray;
      break;
    default:
      return;
  }
  g->gray = o;
}

// The weak mode of a table: bit 0 weak keys, bit 1 weak values.
int weakmode(global_State* g, Table* h) {
  if (!h->metatable) return 0;
  const TValue* mode = luaT_gettm(h->metatable, TM_MODE, g->tmname[TM_MODE]);
  if (!mode || !ttisstring(mode)) return 0;
  const char* s = getstr(tsvalue(mode));
  return (strchr(s, 'k') ? 1 : 0) | (strchr(s, 'v') ? 2 : 0);
}

// A weak table stays gray on the weak list: stores into it take no barrier, and the atomic step scans it again.
size_t traversetable(global_State* g, Table* h) {
  markobj(g, h->metatable);
  int mode = weakmode(g, h);
  bool weakkey = (mode & 1) != 0, weakvalue = (mode & 2) != 0;
  if (mode) {
    h->nodemask8 = uint8_t(mode);
    h->gclist = g->weak;
    g->weak = obj2gco(h);
  } else
    gray2black(obj2gco(h));
  for (int i = 0; i < h->sizearray; i++)
    if (!weakvalue || ttisstring(&h->array[i])) markvalue(g, &h->array[i]);
  int n = sizenode(h);
  for (int i = 0; i < n; i++) {
    LuaNode* nd = &h->node[i];
    if (ttisnil(&nd->val)) {
      if (iscollectable(&nd->key)) nd->key.tt = LUA_TDEADKEY;  // keeps the pointer for 'next', never the object
      continue;
    }
    if (!weakkey || ttisstring(&nd->key)) markvalue(g, &nd->key);
    if (!weakvalue || ttisstring(&nd->val)) markvalue(g, &nd->val);
  }
  return sizeof(Table) + sizeof(TValue) * size_t(h->sizearray) + sizeof(LuaNode) * size_t(n);
}

size_t traverseclosure(global_State* g, Closure* cl) {
  gray2black(obj2gco(cl));
  markobj(g, cl->env);
  if (cl->isC) {
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->c.upvals[i]);
  } else {
    markobj(g, cl->l.p);
    for (int i = 0; i < cl->nupvalues; i++) markvalue(g, &cl->l.uprefs[i]);
  }
  return closuresize(cl);
}

size_t traverseproto(global_State* g, Proto* p) {
  gray2black(obj2gco(p));
  markobj(g, p->source);
  markobj(g, p->debugname);
  for (int i = 0; i < p->sizek; i++) markvalue(g, &p->k[i]);
  for (int i = 0; i < p->sizep; i++) markobj(g, p->p[i]);
  for (int i = 0; i < p->sizelocvars; i++) markobj(g, p->locvars[i].varname);
  for (int i = 0; i < p->sizeupvalues; i++) markobj(g, p->upvalues[i]);
  return sizeof(Proto) + sizeof(TValue) * size_t(p->sizek) + sizeof(Proto*) * size_t(p->sizep) +
         sizeof(LocVar) * size_t(p->sizelocvars) + sizeof(TString*) * size_t(p->sizeupvalues);
}

// Until the atomic step a thread goes back to gray on the grayagain list after each scan.
size_t traversethread(global_State* g, lua_State* th) {
  if (g->gcstate == GCSatomic)
    gray2black(obj2gco(th));
  else {
    th->gclist = g->grayagain;
    g->grayagain = obj2gco(th);
  }
  markobj(g, th->gt);
  markobj(g, th->namecall);
  // everything live sits below the top: a Luau frame keeps its top at its frame end while it runs,
  // and a call's callee frame starts above the caller's live registers
  StkId lim = th->top;
  for (StkId o = th->stack; o < lim; o++) markvalue(g, o);
  // dead slots must not keep or point at collected objects
  for (StkId o = lim; o < th->stack + th->stacksize; o++) setnilvalue(o);
  for (UpVal* uv = th->openupval; uv; uv = uv->nextopen) markobj(g, uv);
  return sizeof(lua_State) + sizeof(TValue) * size_t(th->stacksize) + sizeof(CallInfo) * size_t(th->size_ci);
}

size_t propagatemark(global_State* g) {
  GCObject* o = g->gray;
  switch (o->tt) {
    case LUA_TTABLE:
      g->gray = gco2h(o)->gclist;
      return traversetable(g, gco2h(o));
    case LUA_TFUNCTION:
      g->gray = gco2cl(o)->gclist;
      return traverseclosure(g, gco2cl(o));
    case LUA_TPROTO:
      g->gray = gco2p(o)->gclist;
      return traverseproto(g, gco2p(o));
    case LUA_TTHREAD:
      g->gray = gco2th(o)->gclist;
      return traversethread(g, gco2th(o));
    default:
      g->gray = nullptr;
      return 0;
  }
}

void markroots(global_State* g) {
  markobj(g, g->mainthread);
  markvalue(g, &g->registry);
  for (int i = 0; i < LUA_T_COUNT; i++) markobj(g, g->mt[i]);
  for (int i = 0; i < LUA_UTAG_LIMIT; i++) markobj(g, g->udatamt[i]);
  for (int i = 0; i < LUA_LUTAG_LIMIT; i++) markobj(g, g->lightuserdataname[i]);
}

bool isdead(const TValue* v) {
  return iscollectable(v) && v->tt != LUA_TSTRING && v->tt != LUA_TDEADKEY && iswhite(v->value.gc);
}

void clearweak(global_State* g) {
  for (GCObject* o = g->weak; o; o = gco2h(o)->gclist) {
    Table* h = gco2h(o);
    for (int i = 0; i < h->sizearray; i++)
      if (isdead(&h->array[i])) setnilvalue(&h->array[i]);
    int n = sizenode(h);
    for (int i = 0; i < n; i++) {
      LuaNode* nd = &h->node[i];
      if (ttisnil(&nd->val)) continue;
      if (isdead(&nd->key) || isdead(&nd->val)) {
        setnilvalue(&nd->val);
        if (iscollectable(&nd->key)) nd->key.tt = LUA_TDEADKEY;
      }
    }
    gray2black(o);
  }
  g->weak = nullptr;
}

// Scans until nothing is gray: the gray list, what barriers turned gray again, and the slots of marked open upvalues.
size_t drain(global_State* g) {
  size_t work = 0;
  for (;;) {
    while (g->gray) work += propagatemark(g);
    if (g->grayagain) {
      g->gray = g->grayagain;
      g->grayagain = nullptr;
      continue;
    }
    if (!g->grayupval) return work;
    while (UpVal* uv = g->grayupval) {
      g->grayupval = uv->gclist;
      gray2black(obj2gco(uv));
      markvalue(g, uv->v);
      work += sizeof(UpVal);
    }
  }
}

void verifystress(lua_State* L, const char* when) {
  global_State* g = L->global;
  if (g->gcfailure[0]) return;
  std::string err = luaC_validate(L);
  if (!err.empty()) snprintf(g->gcfailure, sizeof(g->gcfailure), "%s: %s", when, err.c_str());
}

// The one step that cannot be split: the roots, every stack and what barriers touched are scanned again,
// weak tables are cleared, and the whites flip so that the sweep can start.
size_t atomic(lua_State* L) {
  global_State* g = L->global;
  g->gcstate = GCSatomic;
  markroots(g);
  // the running thread may not be reachable from the roots (a coroutine resumed from C)
  markobj(g, L);
  size_t work = drain(g);
  // weak tables found while the mutator ran may have taken new strong references
  GCObject* w = g->weak;
  g->weak = nullptr;
  while (w) {
    Table* h = gco2h(w);
    w = h->gclist;
    work += traversetable(g, h);
  }
  work += drain(g);
  clearweak(g);
  if (g->gcstress) verifystress(L, "after the atomic step");
  // flip: survivors are black, the dead carry the old white; new objects get the new white
  g->currentwhite = uint8_t(GC_WHITEBITS & ~g->currentwhite);
  // the main thread lives outside the swept list; it is white again for the next cycle
  makewhite(g, obj2gco(g->mainthread));
  g->sweepgc = reinterpret_cast<GCObject*>(&g->allgc);
  g->sweepstrpos = 0;
  g->gcstate = GCSsweep;
  return work;
}

void freeobj(lua_State* L, GCObject* o) {
  switch (o->tt) {
    case LUA_TTABLE:
      luaH_free(L, gco2h(o));
      break;
    case LUA_TFUNCTION:
      luaF_freeclosure(L, gco2cl(o));
      break;
    case LUA_TPROTO:
      luaF_freeproto(L, gco2p(o));
      break;
    case LUA_TUPVAL:
      luaF_freeupval(L, gco2uv(o));
      break;
    case LUA_TTHREAD:
      luaE_freethread(L, gco2th(o));
      break;
    case LUA_TUSERDATA: {
      Udata* u = gco2u(o);
      if (u->tag == UTAG_IDTOR) {
        void (*dtor)(void*) = nullptr;
        memcpy(&dtor, u->data + u->len - sizeof(dtor), sizeof(dtor));
        if (dtor) dtor(u->data);
      } else if (u->tag < LUA_UTAG_LIMIT && L->global->udatagc[u->tag])
        L->global->udatagc[u->tag](L, u->data);
      luaM_free(L, u, offsetof(Udata, data) + size_t(u->len));
      break;
    }
    case LUA_TBUFFER: {
      Buffer* b = reinterpret_cast<Buffer*>(o);
      luaM_free(L, b, offsetof(Buffer, data) + b->len);
      break;
    }
    case LUA_TSTRING:
      luaS_free(L, reinterpret_cast<TString*>(o));
      break;
  }
}

// Sweeps up to 'budget' objects or string buckets; returns how many it visited and sets done at the end.
size_t sweepstep(lua_State* L, size_t budget, bool& done) {
  global_State* g = L->global;
  uint8_t dead = uint8_t(GC_WHITEBITS & ~g->currentwhite);
  size_t visited = 0;
  done = false;
  // the list position is kept as the previous object's next field
  static_assert(offsetof(GCObject, next) == 0, "next first");
  GCObject** cursor = reinterpret_cast<GCObject**>(g->sweepgc);
  while (visited < budget && *cursor) {
    GCObject* o = *cursor;
    visited++;
    if ((o->marked & dead) && !(o->marked & GC_FIXED)) {
      *cursor = o->next;
      freeobj(L, o);
    } else {
      makewhite(g, o);
      cursor = &o->next;
    }
  }
  g->sweepgc = reinterpret_cast<GCObject*>(cursor);
  if (*cursor) return visited;
  while (g->sweepstrpos < g->strt.size) {
    if (visited >= budget) return visited;
    TString** sp = &g->strt.hash[g->sweepstrpos];
    while (*sp) {
      TString* s = *sp;
      if ((s->marked & dead) && !(s->marked & GC_FIXED)) {
        *sp = s->hnext;
        g->strt.nuse--;
        luaS_free(L, s);
      } else {
        makewhite(g, obj2gco(s));
        sp = &s->hnext;
      }
    }
    g->sweepstrpos++;
    visited++;
  }
  g->sweepgc = nullptr;
  done = true;
  return visited;
}

// Runs collector work until the budget is spent or a cycle ends; returns true when a cycle ended.
bool gcstep(lua_State* L, size_t budget) {
  global_State* g = L->global;
  size_t work = 0, largest = 0;
  bool finished = false;
  do {
    size_t w = 0;
    switch (g->gcstate) {
      case GCSpause:
        g->gray = g->grayagain = g->weak = nullptr;
        g->grayupval = nullptr;
        g->gcstate = GCSpropagate;
        markroots(g);
        break;
      case GCSpropagate:
        w = g->gray ? propagatemark(g) : atomic(L);
        break;
      case GCSsweep: {
        bool done;
        size_t n = std::max<size_t>(1, (budget - work) / kSweepCost);
        w = sweepstep(L, n, done) * kSweepCost;
        if (done) {
          g->gcstate = GCSpause;
          finished = true;
        }
        break;
      }
      default:
        break;
    }
    work += w;
    largest = std::max(largest, w);
  } while (work < budget && !finished);
  g->gcstep = {work, budget, largest};
  return finished;
}

void setthreshold(global_State* g) {
  size_t goal = g->totalbytes / 100 * size_t(std::max(g->gcgoal, 0));
  g->GCthreshold = goal < g->totalbytes + 4096 ? g->totalbytes + 4096 : goal;
}

// After a step: the next one comes after another step's worth of allocation, or after the pause.
void pace(global_State* g) {
  if (g->gcstress)
    g->GCthreshold = g->totalbytes;
  else if (g->gcstate == GCSpause)
    setthreshold(g);
  else
    g->GCthreshold = g->totalbytes + size_t(std::max(g->gcstepsize, 0));
}

// Black objects that refer to white ones, for the verifier.
struct Verifier {
  global_State* g;
  std::string err;

  void fail(const GCObject* o, const char* what) {
    if (err.empty()) {
      char buf[128];
      const char* type = o->tt == LUA_TPROTO ? "proto" : o->tt == LUA_TUPVAL ? "upvalue" : lua_typename(nullptr, o->tt);
      snprintf(buf, sizeof(buf), "black %s %p refers to a white object through its %s", type,
               static_cast<const void*>(o), what);
      err = buf;
    }
  }
  void check(const GCObject* o, const TValue* v, const char* what) {
    if (iscollectable(v) && v->tt != LUA_TDEADKEY && iswhite(v->value.gc)) fail(o, what);
  }
  void check(const GCObject* o, const void* ref, const char* what) {
    if (ref && iswhite(static_cast<const GCObject*>(ref))) fail(o, what);
  }

  void object(GCObject* o) {
    if (!isblack(o)) return;
    switch (o->tt) {
      case LUA_TTABLE: {
        Table* h = gco2h(o);
        check(o, h->metatable, "metatable");
        for (int i = 0; i < h->sizearray; i++) check(o, &h->array[i], "array part");
        for (int i = 0; i < sizenode(h); i++) {
          check(o, &h->node[i].key, "keys");
          check(o, &h->node[i].val, "values");
        }
        break;
      }
      case LUA_TFUNCTION: {
        Closure* cl = gco2cl(o);
        check(o, cl->env, "environment");
        if (!cl->isC) check(o, cl->l.p, "proto");
        for (int i = 0; i < cl->nupvalues; i++) check(o, cl->isC ? &cl->c.upvals[i] : &cl->l.uprefs[i], "upvalues");
        break;
      }
      case LUA_TPROTO: {
        Proto* p = gco2p(o);
        check(o, p->source, "source");
        check(o, p->debugname, "debug name");
        for (int i = 0; i < p->sizek; i++) check(o, &p->k[i], "constants");
        for (int i = 0; i < p->sizep; i++) check(o, p->p[i], "child protos");
        for (int i = 0; i < p->sizelocvars; i++) check(o, p->locvars[i].varname, "local names");
        for (int i = 0; i < p->sizeupvalues; i++) check(o, p->upvalues[i], "upvalue names");
        break;
      }
      case LUA_TTHREAD: {
        lua_State* th = gco2th(o);
        check(o, th->gt, "globals");
        check(o, th->namecall, "namecall");
        for (StkId s = th->stack; s < th->top; s++) check(o, s, "stack");
        for (UpVal* uv = th->openupval; uv; uv = uv->nextopen) check(o, uv, "open upvalues");
        break;
      }
      case LUA_TUPVAL:
        check(o, gco2uv(o)->v, "value");
        break;
      case LUA_TUSERDATA:
        check(o, gco2u(o)->metatable, "metatable");
        break;
      default:
        break;
    }
  }

  void graylist(GCObject* o, const char* name) {
    for (; o && err.empty();) {
      if (!isgray(o)) err = std::string("a non-gray object on the ") + name + " list";
      switch (o->tt) {
        case LUA_TTABLE:
          o = gco2h(o)->gclist;
          break;
        case LUA_TFUNCTION:
          o = gco2cl(o)->gclist;
          break;
        case LUA_TPROTO:
          o = gco2p(o)->gclist;
          break;
        case LUA_TTHREAD:
          o = gco2th(o)->gclist;
          break;
        default:
          err = std::string("an object without a gray link on the ") + name + " list";
          return;
      }
    }
  }
};

}  // namespace

void* luaM_alloc(lua_State* L, size_t size) { return luaM_realloc(L, nullptr, 0, size); }

void* luaM_realloc(lua_State* L, void* block, size_t osize, size_t nsize) {
  global_State* g = L->global;
  void* p = g->frealloc(g->ud, block, osize, nsize);
  if (!p && nsize > 0) luaD_throw(L, LUA_ERRMEM);
  g->totalbytes = g->totalbytes - osize + nsize;
  g->memcatbytes[L->activememcat] += nsize - osize;
  if (g->cb.onallocate) g->cb.onallocate(L, osize, nsize);
  return p;
}

void luaM_free(lua_State* L, void* block, size_t osize) {
  if (!block) return;
  global_State* g = L->global;
  g->frealloc(g->ud, block, osize, 0);
  g->totalbytes -= osize;
  g->memcatbytes[L->activememcat] -= osize;
}

void luaC_link(lua_State* L, GCObject* o, int tt) {
  global_State* g = L->global;
  o->tt = uint8_t(tt);
  o->marked = g->currentwhite;
  o->memcat = L->activememcat;
  o->next = g->allgc;
  g->allgc = o;
  // an object linked in front of the sweep cursor is never visited by this sweep, which is right:
  // it carries the new white. If the cursor sits at the list head, move it past the new object.
  if (g->sweepgc == reinterpret_cast<GCObject*>(&g->allgc)) g->sweepgc = reinterpret_cast<GCObject*>(&o->next);
}

void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v) {
  global_State* g = L->global;
  if (g->gcstate == GCSpropagate)
    markobject(g, v);
  else
    makewhite(g, o);  // sweeping: o is not swept yet, and as white it keeps v without further barriers
}

void luaC_barrierback(lua_State* L, Table* t) {
  global_State* g = L->global;
  if (g->gcstate == GCSpropagate) {
    black2gray(obj2gco(t));
    t->gclist = g->grayagain;
    g->grayagain = obj2gco(t);
  } else
    makewhite(g, obj2gco(t));
}

namespace {
// Marks a collection as running for its scope, also when an interrupt or a
// destructor raises an error out of it; otherwise the collector would stay off.
struct InProgress {
  global_State* g;
  explicit InProgress(global_State* g) : g(g) { g->gcinprogress = true; }
  ~InProgress() { g->gcinprogress = false; }
};
}  // namespace

void luaC_fullgc(lua_State* L) {
  global_State* g = L->global;
  if (g->gcinprogress) return;
  InProgress running(g);
  if (g->gcstate == GCSpropagate) {
    // drop the mark in progress: nothing carries the dead white yet, so this sweep only whitens
    g->gray = g->grayagain = g->weak = nullptr;
    g->grayupval = nullptr;
    makewhite(g, obj2gco(g->mainthread));
    g->sweepgc = reinterpret_cast<GCObject*>(&g->allgc);
    g->sweepstrpos = 0;
    g->gcstate = GCSsweep;
  }
  if (g->gcstate != GCSpause) gcstep(L, SIZE_MAX);
  gcstep(L, SIZE_MAX);
  if (g->strt.nuse < uint32_t(g->strt.size / 4) && g->strt.size > LUA_MINSTRTABSIZE * 2) {
    // shrinking is optional: without memory for the new table the old one stays
    auto shrink = [&] { luaS_resize(L, g->strt.size / 2); };
    luaD_protect(L, shrink);
  }
  setthreshold(g);
}

void luaC_step(lua_State* L) {
  global_State* g = L->global;
  if (!g->gcrunning || g->gcinprogress) {
    g->GCthreshold = g->totalbytes + 4096;
    return;
  }
  InProgress running(g);
  if (g->cb.interrupt) g->cb.interrupt(L, 0);
  size_t budget = size_t(std::max(g->gcstepsize, 0)) * size_t(std::max(g->gcstepmul, 0)) / 100;
  gcstep(L, g->gcstress ? kStressBudget : std::max(kMinBudget, budget));
  if (g->gcstress && g->gcstate == GCSpropagate && ++g->gcstresssteps % kStressVerifyEvery == 0)
    verifystress(L, "while marking");
  pace(g);
}

bool luaC_stepforced(lua_State* L, size_t budgetbytes) {
  global_State* g = L->global;
  if (g->gcinprogress) return false;
  InProgress running(g);
  size_t budget = budgetbytes * size_t(std::max(g->gcstepmul, 0)) / 100;
  bool done = gcstep(L, std::max(kMinBudget, budget));
  if (g->gcrunning) pace(g);
  return done;
}

void luaC_freeall(lua_State* L) {
  global_State* g = L->global;
  // destructors run for every userdata; then everything goes
  while (g->allgc) {
    GCObject* o = g->allgc;
    g->allgc = o->next;
    if (o != obj2gco(g->mainthread)) freeobj(L, o);
  }
  for (int i = 0; i < g->strt.size; i++) {
    TString* s = g->strt.hash[i];
    while (s) {
      TString* n = s->hnext;
      luaS_free(L, s);
      s = n;
    }
    g->strt.hash[i] = nullptr;
  }
  g->strt.nuse = 0;
}

void luaC_freeobj(lua_State* L, GCObject* o) { freeobj(L, o); }

std::string luaC_validate(lua_State* L) {
  global_State* g = L->global;
  Verifier v{g, {}};
  if (g->gcstate == GCSsweep) return v.err;  // survivors are black until swept and may refer to the newborn
  v.graylist(g->gray, "gray");
  v.graylist(g->grayagain, "grayagain");
  v.graylist(g->weak, "weak");
  for (UpVal* uv = g->grayupval; uv && v.err.empty(); uv = uv->gclist)
    if (!isgray(obj2gco(uv))) v.err = "a non-gray object on the open upvalue list";
  v.object(obj2gco(g->mainthread));
  for (GCObject* o = g->allgc; o && v.err.empty(); o = o->next) v.object(o);
  return v.err;
}

GCStepInfo luaC_laststep(lua_State* L) {
  const GCStepStats& s = L->global->gcstep;
  return {s.work, s.budget, s.largest};
}

void luaC_setstress(lua_State* L, bool on) {
  global_State* g = L->global;
  g->gcstress = on;
  g->gcfailure[0] = 0;
  if (on) g->GCthreshold = g->totalbytes;
}

std::string luaC_stressfailure(lua_State* L) { return L->global->gcfailure; }

int luaC_gcstate(lua_State* L) { return L->global->gcstate; }

GCColour luaC_colour(lua_State* L, int idx) {
  const TValue* v = index2addr(L, idx);
  if (!iscollectable(v)) return GCNotCollectable;
  return iswhite(v->value.gc) ? GCWhite : isblack(v->value.gc) ? GCBlack : GCGray;
}

}  // namespace luau
