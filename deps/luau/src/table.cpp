// Tables: an array part for keys 1..n and a hash part of chained nodes with
// Brent's variation (a key not in its main position moves when the owner of
// that position arrives; free nodes are taken from the top). A key whose value
// becomes nil stays in its node, so chains and traversal order survive
// removals; rehashing drops such keys.
#include "core.h"

#include <cmath>

namespace luau {

const TValue luaO_nilobject_ = {{nullptr}, 0, LUA_TNIL};

namespace {

inline uint32_t hashptr(const void* p) {
  uint64_t v = uintptr_t(p);  // 64 bits also where pointers have 32
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  return uint32_t(v);
}

inline uint32_t hashnum(double n) {
  if (n == 0) n = 0;  // -0 and 0 are one key
  uint64_t bits;
  memcpy(&bits, &n, 8);
  bits ^= bits >> 29;
  bits *= 0xbf58476d1ce4e5b9ull;
  bits ^= bits >> 32;
  return uint32_t(bits);
}

uint32_t hashkey(const TValue* k) {
  switch (k->tt) {
    case LUA_TNUMBER:
      return hashnum(k->value.n);
    case LUA_TSTRING:
      return tsvalue(k)->hash;
    case LUA_TBOOLEAN:
      return uint32_t(k->value.b);
    case LUA_TLIGHTUSERDATA:
      return hashptr(k->value.p) ^ uint32_t(k->extra);
    case LUA_TVECTOR: {
      uint32_t w[3];
      memcpy(w, k->value.v, 8);
      memcpy(&w[2], &k->extra, 4);
      // +0 and -0 components hash alike
      for (uint32_t& x : w)
        if (x == 0x80000000u) x = 0;
      // mixed to the low bits: components that are small integers have all-zero low mantissa bits
      uint64_t h = ((uint64_t(w[0]) << 32) | w[1]) ^ (uint64_t(w[2]) * 0x9e3779b97f4a7c15ull);
      h ^= h >> 33;
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 33;
      return uint32_t(h);
    }
    case LUA_TINTEGER:
      return hashnum(double(k->value.l)) ^ 0x9e3779b9u;
    default:
      return hashptr(k->value.gc);
  }
}

inline bool keyequal(const TValue* a, const TValue* b) {
  if (a->tt != b->tt) return false;
  switch (a->tt) {
    case LUA_TNUMBER:
      return a->value.n == b->value.n;
    case LUA_TBOOLEAN:
      return a->value.b == b->value.b;
    case LUA_TLIGHTUSERDATA:
      return a->value.p == b->value.p && a->extra == b->extra;
    case LUA_TVECTOR: {
      float x, y;
      memcpy(&x, &a->extra, 4);
      memcpy(&y, &b->extra, 4);
      return a->value.v[0] == b->value.v[0] && a->value.v[1] == b->value.v[1] && x == y;
    }
    case LUA_TINTEGER:
      return a->value.l == b->value.l;
    default:
      return a->value.gc == b->value.gc;
  }
}

// An integer key as array index (1-based), or 0.
inline int arrayindex(const TValue* k) {
  if (k->tt != LUA_TNUMBER) return 0;
  double n = k->value.n;
  // Out of int's range (and NaN) the cast is undefined: such keys live in the hash part.
  if (!(n >= 1.0 && n <= 2147483647.0)) return 0;
  int i = int(n);
  return double(i) == n ? i : 0;
}

inline LuaNode* mainposition(Table* t, const TValue* key) { return &t->node[hashkey(key) & uint32_t(sizenode(t) - 1)]; }

LuaNode* findnode(Table* t, const TValue* key) {
  if (!t->node) return nullptr;
  LuaNode* n = mainposition(t, key);
  for (;;) {
    if (keyequal(&n->key, key)) return n;
    if (n->next == 0) return nullptr;
    n += n->next;
  }
}

void setnodevector(lua_State* L, Table* t, int lsize) {
  if (lsize < 0) {
    t->node = nullptr;
    t->lsizenode = 0;
    t->lastfree = 0;
  } else {
    int size = 1 << lsize;
    t->node = luaM_newarray<LuaNode>(L, size);
    for (int i = 0; i < size; i++) {
      setnilvalue(&t->node[i].key);
      setnilvalue(&t->node[i].val);
      t->node[i].next = 0;
    }
    t->lsizenode = uint8_t(lsize);
    t->lastfree = size;
  }
  t->nodeused = 0;
}

LuaNode* getfreepos(Table* t) {
  while (t->lastfree > 0) {
    t->lastfree--;
    if (t->node[t->lastfree].key.tt == LUA_TNIL) return &t->node[t->lastfree];
  }
  return nullptr;
}

int ceillog2(int x) {
  int l = 0;
  while ((int64_t(1) << l) < x) l++;
  return l;
}

constexpr int kMaxArray = 1 << 26;  // elements; larger requests are refused as overflow

void resize(lua_State* L, Table* t, int nasize, int nhsize) {
  if (nasize > kMaxArray || nhsize > kMaxArray) luaG_runerror(L, "table overflow");
  int oldasize = t->sizearray;
  TValue* oldarray = t->array;
  int oldnsize = sizenode(t);
  LuaNode* oldnode = t->node;
  int oldlsize = t->lsizenode;
  (void)oldlsize;

  if (nasize > oldasize) {
    // growth reallocates in place: a large block is remapped rather than copied and faulted in anew
    TValue* na = static_cast<TValue*>(
        luaM_realloc(L, oldarray, sizeof(TValue) * size_t(oldasize), sizeof(TValue) * size_t(nasize)));
    for (int i = oldasize; i < nasize; i++) setnilvalue(&na[i]);
    t->array = na;
    t->sizearray = nasize;
  } else if (nasize < oldasize) {
    // the entries past the new size still move to the hash part below, from the old block
    TValue* na = luaM_newarray<TValue>(L, nasize);
    for (int i = 0; i < nasize; i++) na[i] = oldarray[i];
    t->array = na;
    t->sizearray = nasize;
  }
  setnodevector(L, t, nhsize > 0 ? ceillog2(nhsize) : -1);
  // array entries that no longer fit move to the hash part
  for (int i = nasize; i < oldasize; i++)
    if (!ttisnil(&oldarray[i])) {
      TValue k;
      setnvalue(&k, double(i + 1));
      *luaH_set(L, t, &k) = oldarray[i];
    }
  if (nasize < oldasize) luaM_freearray(L, oldarray, oldasize);
  for (int i = oldnsize - 1; i >= 0; i--) {
    LuaNode* n = &oldnode[i];
    if (!ttisnil(&n->val)) *luaH_set(L, t, &n->key) = n->val;
  }
  if (oldnode) luaM_freearray(L, oldnode, oldnsize);
}

// Chooses sizes from the keys present plus 'extra' (the key being added).
void rehash(lua_State* L, Table* t, const TValue* extra) {
  int nums[32] = {0};  // nums[i]: integer keys in (2^(i-1), 2^i]
  int totalint = 0, total = 0;
  auto countint = [&](int k) {
    if (k > 0) {
      nums[ceillog2(k)]++;
      totalint++;
    }
  };
  for (int i = 0; i < t->sizearray; i++)
    if (!ttisnil(&t->array[i])) {
      countint(i + 1);
      total++;
    }
  int n = sizenode(t);
  for (int i = 0; i < n; i++)
    if (!ttisnil(&t->node[i].val)) {
      countint(arrayindex(&t->node[i].key));
      total++;
    }
  countint(arrayindex(extra));
  total++;
  // the largest power of two with more than half of its slots used
  int a = 0, na = 0, nasize = 0;
  for (int i = 0, twotoi = 1; i < 31 && twotoi / 2 < totalint; i++, twotoi *= 2) {
    a += nums[i];
    if (a > twotoi / 2) {
      nasize = twotoi;
      na = a;
    }
  }
  int nhsize = total - na;
  // keep a quarter free so that probe chains stay short
  nhsize = nhsize > 0 ? nhsize + nhsize / 3 + 1 : 0;
  resize(L, t, nasize, nhsize);
}

TValue* newkey(lua_State* L, Table* t, const TValue* key) {
  if (key->tt == LUA_TNIL) luaG_runerror(L, "table index is nil");
  if (key->tt == LUA_TNUMBER && std::isnan(key->value.n)) luaG_runerror(L, "table index is NaN");
  if (key->tt == LUA_TVECTOR) {
    float z;
    memcpy(&z, &key->extra, 4);
    if (std::isnan(key->value.v[0]) || std::isnan(key->value.v[1]) || std::isnan(z))
      luaG_runerror(L, "table index contains NaN");
  }
  int ai = arrayindex(key);
  if (ai && ai == t->sizearray + 1 && !t->node) {
    // appending past the array: grow it geometrically
    resize(L, t, t->sizearray < 4 ? 4 : t->sizearray * 2, 0);
    return &t->array[ai - 1];
  }
  if (!t->node) {
    rehash(L, t, key);
    return luaH_set(L, t, key);
  }
  LuaNode* mp = mainposition(t, key);
  if (!ttisnil(&mp->val)) {
    LuaNode* f = getfreepos(t);
    if (!f) {
      rehash(L, t, key);
      return luaH_set(L, t, key);
    }
    LuaNode* othern = mainposition(t, &mp->key);
    if (othern != mp) {
      // the occupant is not in its main position: it moves to the free node
      while (othern + othern->next != mp) othern += othern->next;
      othern->next = int(f - othern);
      *f = *mp;
      f->next = mp->next ? int((mp + mp->next) - f) : 0;
      mp->next = 0;
      setnilvalue(&mp->val);
    } else {
      // the occupant owns the position: the new key takes the free node in its chain
      f->next = mp->next ? int((mp + mp->next) - f) : 0;
      mp->next = int(f - mp);
      mp = f;
    }
  }
  mp->key = *key;
  luaC_barriert(L, t, key);  // callers barrier the value only
  t->nodeused++;
  return &mp->val;
}

}  // namespace

Table* luaH_new(lua_State* L, int narray, int nhash) {
  if (narray > kMaxArray || nhash > kMaxArray) luaG_runerror(L, "table overflow");
  Table* t = static_cast<Table*>(luaM_alloc(L, sizeof(Table)));
  luaC_link(L, reinterpret_cast<GCObject*>(t), LUA_TTABLE);
  t->tmcache = 0xff;
  t->readonly = 0;
  t->safeenv = 0;
  t->lsizenode = 0;
  t->nodemask8 = 0;
  t->sizearray = 0;
  t->nodeused = 0;
  t->lastfree = 0;
  t->aboundary = 0;
  t->array = nullptr;
  t->node = nullptr;
  t->metatable = nullptr;
  t->gclist = nullptr;
  if (narray > 0) {
    t->array = luaM_newarray<TValue>(L, narray);
    for (int i = 0; i < narray; i++) setnilvalue(&t->array[i]);
    t->sizearray = narray;
  }
  if (nhash > 0) setnodevector(L, t, ceillog2(nhash));
  return t;
}

void luaH_free(lua_State* L, Table* t) {
  if (t->node) luaM_freearray(L, t->node, sizenode(t));
  if (t->array) luaM_freearray(L, t->array, t->sizearray);
  luaM_free(L, t, sizeof(Table));
}

const TValue* luaH_getnum(Table* t, int key) {
  if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
  TValue k;
  setnvalue(&k, double(key));
  LuaNode* n = findnode(t, &k);
  return n ? &n->val : luaO_nilobject;
}

const TValue* luaH_getstr(Table* t, TString* key) {
  if (!t->node) return luaO_nilobject;
  LuaNode* n = &t->node[key->hash & uint32_t(sizenode(t) - 1)];
  for (;;) {
    if (n->key.tt == LUA_TSTRING && tsvalue(&n->key) == key) return &n->val;
    if (n->next == 0) return luaO_nilobject;
    n += n->next;
  }
}

const TValue* luaH_get(Table* t, const TValue* key) {
  switch (key->tt) {
    case LUA_TNIL:
      return luaO_nilobject;
    case LUA_TSTRING:
      return luaH_getstr(t, tsvalue(key));
    case LUA_TNUMBER: {
      int ai = arrayindex(key);
      if (ai && ai <= t->sizearray) return &t->array[ai - 1];
      [[fallthrough]];
    }
    default: {
      LuaNode* n = findnode(t, key);
      return n ? &n->val : luaO_nilobject;
    }
  }
}

TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
  t->tmcache = 0;
  int ai = arrayindex(key);
  if (ai && ai <= t->sizearray) return &t->array[ai - 1];
  LuaNode* n = findnode(t, key);
  if (n) return &n->val;
  return newkey(L, t, key);
}

TValue* luaH_setstr(lua_State* L, Table* t, TString* key) {
  TValue k;
  setsvalue(&k, key);
  return luaH_set(L, t, &k);
}

TValue* luaH_setnum(lua_State* L, Table* t, int key) {
  if (unsigned(key) - 1u < unsigned(t->sizearray)) return &t->array[key - 1];
  TValue k;
  setnvalue(&k, double(key));
  return luaH_set(L, t, &k);
}

void luaH_resizearray(lua_State* L, Table* t, int nasize) {
  if (nasize > t->sizearray) resize(L, t, nasize, t->nodeused);
}

int luaH_getn(Table* t) {
  int j = t->sizearray;
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    // a border inside the array; the cached hint makes repeated appends cheap
    int b = t->aboundary;
    if (b > 0 && b <= j && !ttisnil(&t->array[b - 1])) {
      if (b == j || ttisnil(&t->array[b])) return b;
      // one append since the last query
      if (b + 1 == j || ttisnil(&t->array[b + 1])) {
        t->aboundary = b + 1;
        return b + 1;
      }
    }
    // search that moves up past every non-nil probe, so a single trailing nil gives size - 1
    TValue* base = t->array;
    int rest = j;
    while (int half = rest >> 1) {
      if (!ttisnil(&base[half])) base += half;
      rest -= half;
    }
    int border = int(base - t->array) + (ttisnil(base) ? 0 : 1);
    t->aboundary = border;
    return border;
  }
  if (!t->node) return j;
  // unbound search into the hash part
  unsigned i = unsigned(j), k = unsigned(j) + 1;
  while (!ttisnil(luaH_getnum(t, int(k)))) {
    i = k;
    if (k > unsigned(INT32_MAX) / 2) {
      // pathological: linear search
      int n = 1;
      while (!ttisnil(luaH_getnum(t, n))) n++;
      return n - 1;
    }
    k *= 2;
  }
  while (k - i > 1) {
    unsigned m = (i + k) / 2;
    if (ttisnil(luaH_getnum(t, int(m))))
      k = m;
    else
      i = m;
  }
  return int(i);
}

// Position of 'key' in traversal order (-1 for nil), or raises for a key not in the table.
static int findindex(lua_State* L, Table* t, const TValue* key) {
  if (ttisnil(key)) return -1;
  int ai = arrayindex(key);
  if (ai && ai <= t->sizearray) return ai - 1;
  if (t->node) {
    for (LuaNode* nd = mainposition(t, key);; nd += nd->next) {
      if (keyequal(&nd->key, key) ||
          (nd->key.tt == LUA_TDEADKEY && iscollectable(key) && nd->key.value.gc == key->value.gc))
        return t->sizearray + int(nd - t->node);
      if (nd->next == 0) break;
    }
  }
  luaG_runerror(L, "invalid key to 'next'");
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i = findindex(L, t, key) + 1;
  for (; i < t->sizearray; i++)
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, double(i + 1));
      key[1] = t->array[i];
      return 1;
    }
  int n = sizenode(t);
  for (i -= t->sizearray; i < n; i++)
    if (!ttisnil(&t->node[i].val)) {
      key[0] = t->node[i].key;
      key[1] = t->node[i].val;
      return 1;
    }
  return 0;
}

void luaH_clear(Table* t) {
  for (int i = 0; i < t->sizearray; i++) setnilvalue(&t->array[i]);
  int n = sizenode(t);
  for (int i = 0; i < n; i++) {
    setnilvalue(&t->node[i].key);
    setnilvalue(&t->node[i].val);
    t->node[i].next = 0;
  }
  t->nodeused = 0;
  t->lastfree = n;
  t->tmcache = 0;
}

Table* luaH_clone(lua_State* L, Table* t) {
  Table* c = luaH_new(L, 0, 0);
  c->metatable = t->metatable;
  if (t->sizearray) {
    c->array = luaM_newarray<TValue>(L, t->sizearray);
    memcpy(c->array, t->array, sizeof(TValue) * size_t(t->sizearray));
    c->sizearray = t->sizearray;
  }
  if (t->node) {
    int n = sizenode(t);
    c->node = luaM_newarray<LuaNode>(L, n);
    memcpy(c->node, t->node, sizeof(LuaNode) * size_t(n));
    c->lsizenode = t->lsizenode;
    c->nodeused = t->nodeused;
    c->lastfree = t->lastfree;
  }
  c->tmcache = 0;
  return c;
}

}  // namespace luau
