// Protos, closures, upvalues, userdata and buffers.
#include "core.h"

namespace luau {

// Everything past the GC header is zeroed, so each array starts null with size 0; the header
// itself is left to luaC_link.
Proto* luaF_newproto(lua_State* L) {
  Proto* p = static_cast<Proto*>(luaM_alloc(L, sizeof(Proto)));
  memset(reinterpret_cast<char*>(p) + sizeof(GCObject), 0, sizeof(Proto) - sizeof(GCObject));
  luaC_link(L, reinterpret_cast<GCObject*>(p), LUA_TPROTO);
  p->bytecodeid = -1;
  return p;
}

// Frees the array of nested protos but not those protos, which are collectable objects of their
// own.
void luaF_freeproto(lua_State* L, Proto* p) {
  luaM_freearray(L, p->code, p->sizecode);
  luaM_freearray(L, p->k, p->sizek);
  luaM_freearray(L, p->p, p->sizep);
  luaM_freearray(L, p->lineinfo, p->sizelineinfo);
  luaM_freearray(L, p->abslineinfo, p->sizeabslineinfo);
  luaM_freearray(L, p->locvars, p->sizelocvars);
  luaM_freearray(L, p->upvalues, p->sizeupvalues);
  luaM_free(L, p, sizeof(Proto));
}

// At least one slot is counted, so 0 and 1 upvalues give the same size. Allocation and
// luaF_freeclosure both use this, so nupvalues must not change after creation.
static size_t closuresize(bool isC, int nups) {
  size_t base = isC ? offsetof(Closure, c.upvals) : offsetof(Closure, l.uprefs);
  return base + sizeof(TValue) * size_t(nups > 0 ? nups : 1);
}

Closure* luaF_newLclosure(lua_State* L, int nups, Table* env, Proto* p) {
  Closure* c = static_cast<Closure*>(luaM_alloc(L, closuresize(false, nups)));
  luaC_link(L, reinterpret_cast<GCObject*>(c), LUA_TFUNCTION);
  c->isC = 0;
  c->env = env;
  // Stored in 8 bits: above 255 the size computed when freeing would no longer match.
  c->nupvalues = uint8_t(nups);
  c->stacksize = p->maxstacksize;
  c->preload = 0;
  c->gclist = nullptr;
  c->l.p = p;
  for (int i = 0; i < nups; i++) setnilvalue(&c->l.uprefs[i]);
  return c;
}

Closure* luaF_newCclosure(lua_State* L, int nups, Table* env) {
  Closure* c = static_cast<Closure*>(luaM_alloc(L, closuresize(true, nups)));
  luaC_link(L, reinterpret_cast<GCObject*>(c), LUA_TFUNCTION);
  c->isC = 1;
  c->env = env;
  c->nupvalues = uint8_t(nups);
  c->stacksize = LUA_MINSTACK;
  c->preload = 0;
  c->gclist = nullptr;
  // The creator must set f before any call, as luau_precall calls it unchecked; cont may stay
  // null.
  c->c.f = nullptr;
  c->c.cont = nullptr;
  c->c.debugname = nullptr;
  for (int i = 0; i < nups; i++) setnilvalue(&c->c.upvals[i]);
  return c;
}

void luaF_freeclosure(lua_State* L, Closure* c) { luaM_free(L, c, closuresize(c->isC, c->nupvalues)); }

// Returns the open upvalue already on this slot if there is one, so closures capturing the same
// variable share it.
UpVal* luaF_findupval(lua_State* L, StkId level) {
  // the open list is sorted by stack level, highest first
  UpVal** pp = &L->openupval;
  UpVal* p;
  // With upvalues open at slots 9 and 5, a search for 7 passes 9 and stops at 5, leaving pp at the
  // link where the new one belongs.
  while ((p = *pp) != nullptr && p->v >= level) {
    if (p->v == level) return p;
    pp = &p->nextopen;
  }
  UpVal* uv = static_cast<UpVal*>(luaM_alloc(L, sizeof(UpVal)));
  luaC_link(L, reinterpret_cast<GCObject*>(uv), LUA_TUPVAL);
  uv->open = 1;
  uv->v = level;
  uv->gclist = nullptr;
  uv->nextopen = *pp;
  // The address of the pointer leading here lets luaF_freeupval unlink without walking the list.
  uv->openlink = pp;
  if (*pp) (*pp)->openlink = &uv->nextopen;
  *pp = uv;
  return uv;
}

// Must run before the slots from level up are reused; luaD_pcall calls it before writing the error
// value there.
void luaF_close(lua_State* L, StkId level) {
  UpVal* uv;
  while ((uv = L->openupval) != nullptr && uv->v >= level) {
    L->openupval = uv->nextopen;
    if (uv->nextopen) uv->nextopen->openlink = &L->openupval;
    // Access goes through v, so moving the value inside and redirecting v keeps sharing closures
    // working.
    uv->value = *uv->v;
    uv->v = &uv->value;
    uv->open = 0;
    uv->nextopen = nullptr;
  }
}

void luaF_freeupval(lua_State* L, UpVal* uv) {
  // an open upvalue dies with its thread, which may be swept later: it leaves the thread's list
  if (uv->open) {
    *uv->openlink = uv->nextopen;
    if (uv->nextopen) uv->nextopen->openlink = uv->openlink;
  }
  luaM_free(L, uv, sizeof(UpVal));
}

Udata* luaU_newudata(lua_State* L, size_t s, int tag) {
  // The limit also keeps the length within an int.
  if (s > (1u << 30)) luaG_runerror(L, "memory allocation error: block too big");
  Udata* u = static_cast<Udata*>(luaM_alloc(L, offsetof(Udata, data) + s));
  luaC_link(L, reinterpret_cast<GCObject*>(u), LUA_TUSERDATA);
  u->len = int(s);
  u->tag = uint8_t(tag);
  u->metatable = nullptr;
  return u;
}

Buffer* luaB_newbuffer(lua_State* L, size_t s) {
  if (s > (1u << 30)) luaG_runerror(L, "memory allocation error: block too big");
  Buffer* b = static_cast<Buffer*>(luaM_alloc(L, offsetof(Buffer, data) + s));
  luaC_link(L, reinterpret_cast<GCObject*>(b), LUA_TBUFFER);
  b->len = unsigned(s);
  memset(b->data, 0, s);
  return b;
}

int luaG_getline(Proto* p, int pc) {
  if (!p->lineinfo || pc < 0 || pc >= p->sizecode) return 0;
  // With linegaplog2 4, pc 37 adds lineinfo[37] to abslineinfo[2], the base line for instructions
  // 32 to 47.
  return p->abslineinfo[pc >> p->linegaplog2] + p->lineinfo[pc];
}

}  // namespace luau
