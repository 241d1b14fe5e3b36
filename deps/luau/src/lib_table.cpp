// The table library.
#include "core.h"

#include <algorithm>
#include <cstring>

using namespace luau;

namespace {

Table* checkwritable(lua_State* L, int idx) {
  luaL_checktype(L, idx, LUA_TTABLE);
  Table* t = hvalue(index2addr(L, idx));
  if (t->readonly) luaG_readonlyerror(L);
  return t;
}

// Moves t[from .. from+count-1] to start at index to; a block inside the array part moves at once.
// The values stay in the same table, so no barrier is needed.
void moveelements(lua_State* L, Table* t, int from, int to, int count) {
  if (count <= 0) return;
  if (std::max(from, to) + count - 1 <= t->sizearray && std::min(from, to) >= 1) {
    memmove(t->array + to - 1, t->array + from - 1, size_t(count) * sizeof(TValue));
    return;
  }
  for (int k = 0; k < count; k++) {
    int i = to > from ? count - 1 - k : k;  // copy so that no element is overwritten before it moves
    lua_rawgeti(L, 1, from + i);
    lua_rawseti(L, 1, to + i);
  }
}

int tinsert(lua_State* L) {
  Table* t = checkwritable(L, 1);
  int n = lua_objlen(L, 1);
  int pos;
  switch (lua_gettop(L)) {
    case 2:
      pos = n + 1;
      break;
    case 3: {
      pos = luaL_checkinteger(L, 2);
      // a position outside 1..n+1 is stored without moving anything
      if (pos >= 1 && pos <= n) {
        lua_rawgeti(L, 1, n);  // the store past the end grows the table first
        lua_rawseti(L, 1, n + 1);
        moveelements(L, t, pos, pos + 1, n - pos);
      }
      break;
    }
    default:
      luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(L, 1, pos);
  return 0;
}

int tremove(lua_State* L) {
  Table* t = checkwritable(L, 1);
  int n = lua_objlen(L, 1);
  int pos = luaL_optinteger(L, 2, n);
  if (lua_gettop(L) >= 2 && n == 0 && (pos == 0 || pos == n))
    ;  // allowed on empty tables
  else if (n + 1 == pos) {
    lua_rawgeti(L, 1, pos);
    lua_pushnil(L);
    lua_rawseti(L, 1, pos);
    return 1;
  } else
    luaL_argcheck(L, n == 0 ? pos == 0 || pos == n : (1 <= pos && pos <= n + 1), 2, "position out of bounds");
  if (n == 0) return 0;
  lua_rawgeti(L, 1, pos);
  if (pos >= 1) moveelements(L, t, pos + 1, pos, n - pos);
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
  return 1;
}

void addfield(lua_State* L, luaL_Strbuf* b, int i) {
  lua_rawgeti(L, 1, i);
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid value (at index %d) in table for 'concat'", i);
  luaL_addvalue(b);
}

int tconcat(lua_State* L) {
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optinteger(L, 3, 1);
  int last = luaL_opt(L, luaL_checkinteger, 4, lua_objlen(L, 1));
  luaL_Strbuf b;
  luaL_buffinit(L, &b);
  for (; i < last; i++) {
    addfield(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last) addfield(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

int tpack(lua_State* L) {
  int n = lua_gettop(L);
  lua_createtable(L, n, 1);
  for (int i = n; i >= 1; i--) {
    lua_pushvalue(L, i);
    lua_rawseti(L, -2, i);
  }
  lua_pushinteger(L, n);
  lua_setfield(L, -2, "n");
  return 1;
}

int tunpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optinteger(L, 2, 1);
  int e = luaL_opt(L, luaL_checkinteger, 3, lua_objlen(L, 1));
  if (i > e) return 0;
  unsigned n = unsigned(e) - unsigned(i);
  if (n >= unsigned(INT32_MAX) || !lua_checkstack(L, int(++n))) luaL_error(L, "too many results to unpack");
  Table* t = hvalue(index2addr(L, 1));
  for (int k = i; k <= e; k++) {
    *L->top = *luaH_getnum(t, k);
    L->top++;
  }
  return int(n);
}

// sort: quicksort over the array part in place, median-of-three pivots, insertion sort on short runs.
// A comparator (or __lt) runs Lua code that may change the table: after each call the array must still
// be the one being sorted, and a comparator that breaks the partition's bounds is not an order.
struct Sorter {
  lua_State* L;
  Table* t;
  TValue* array;
  int size;
  bool comparator;  // at stack index 2
  int pivotSlot;    // a stack slot, so that the collector sees the pivot while Lua code runs

  // the stack may move while the comparator runs: the slot is found again each time
  TValue* pivot() { return L->base + pivotSlot; }

  bool less(const TValue* a, const TValue* b) {
    if (!comparator) {
      if (ttisnumber(a) && ttisnumber(b)) return nvalue(a) < nvalue(b);
      if (ttisstring(a) && ttisstring(b)) return luaV_lessthan(L, a, b);
    }
    // the calls below may move the array and the stack: compare copies pushed on the stack
    bool r;
    if (comparator) {
      lua_pushvalue(L, 2);
      setobj(L->top++, a);
      setobj(L->top++, b);
      lua_call(L, 2, 1);
      r = lua_toboolean(L, -1);
      lua_pop(L, 1);
    } else {
      setobj(L->top++, a);
      setobj(L->top++, b);
      r = luaV_lessthan(L, L->top - 2, L->top - 1);
      L->top -= 2;
    }
    if (t->array != array || t->sizearray != size) luaL_error(L, "table modified during sorting");
    return r;
  }

  void swap(int i, int j) {
    TValue v = array[i];
    array[i] = array[j];
    array[j] = v;
  }

  void sort(int lo, int hi) {
    while (hi - lo >= 12) {
      int mid = lo + (hi - lo) / 2;
      if (less(&array[mid], &array[lo])) swap(mid, lo);
      if (less(&array[hi], &array[mid])) {
        swap(mid, hi);
        if (less(&array[mid], &array[lo])) swap(mid, lo);
      }
      // array[lo] <= pivot <= array[hi] bound both scans for any consistent order
      swap(mid, hi - 1);
      setobj(pivot(), &array[hi - 1]);
      int i = lo, j = hi - 1;
      for (;;) {
        while (less(&array[++i], pivot()))
          if (i >= hi - 1) luaL_error(L, "invalid order function for sorting");
        while (less(pivot(), &array[--j]))
          if (j <= lo) luaL_error(L, "invalid order function for sorting");
        if (j < i) break;
        swap(i, j);
      }
      swap(i, hi - 1);
      // recurse into the shorter side, loop on the longer: the depth stays logarithmic
      if (i - lo < hi - i) {
        sort(lo, i - 1);
        lo = i + 1;
      } else {
        sort(i + 1, hi);
        hi = i - 1;
      }
    }
    for (int i = lo + 1; i <= hi; i++) {
      setobj(pivot(), &array[i]);
      int j = i - 1;
      while (j >= lo && less(pivot(), &array[j])) {
        array[j + 1] = array[j];
        j--;
      }
      array[j + 1] = *pivot();
    }
  }
};

int tsort(lua_State* L) {
  Table* t = checkwritable(L, 1);
  int n = lua_objlen(L, 1);
  bool comparator = !lua_isnoneornil(L, 2);
  if (comparator) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  luaL_checkstack(L, 8, "");
  if (n < 2) return 0;
  luaH_resizearray(L, t, n);  // the elements past the array part, if any, move into it
  lua_pushnil(L);
  Sorter s{L, t, t->array, t->sizearray, comparator, int(L->top - 1 - L->base)};
  s.sort(0, n - 1);
  luaC_barriertall(L, t);  // a comparator may have cleared a slot that the sort then refilled
  return 0;
}

int tfind(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  int init = luaL_optinteger(L, 3, 1);
  luaL_argcheck(L, init > 0, 3, "index out of range");
  for (int i = init;; i++) {
    if (lua_rawgeti(L, 1, i) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    bool eq = lua_equal(L, -1, 2);  // __eq takes part
    lua_pop(L, 1);
    if (eq) {
      lua_pushinteger(L, i);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

int tclear(lua_State* L) {
  checkwritable(L, 1);
  lua_cleartable(L, 1);
  return 0;
}

int tclone(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
  lua_clonetable(L, 1);
  hvalue(L->top - 1)->readonly = 0;
  return 1;
}

int tfreeze(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, !lua_getreadonly(L, 1), 1, "table is already frozen");
  luaL_argcheck(L, !luaL_getmetafield(L, 1, "__metatable"), 1, "table has a protected metatable");
  lua_setreadonly(L, 1, true);
  lua_pushvalue(L, 1);
  return 1;
}

int tisfrozen(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushboolean(L, lua_getreadonly(L, 1));
  return 1;
}

int tmove(lua_State* L) {
  int f = luaL_checkinteger(L, 2);
  int e = luaL_checkinteger(L, 3);
  int t = luaL_checkinteger(L, 4);
  int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
  luaL_checktype(L, 1, LUA_TTABLE);
  checkwritable(L, tt);
  if (e >= f) {
    luaL_argcheck(L, f > 0 || e < INT32_MAX + f, 3, "too many elements to move");
    int n = e - f;
    luaL_argcheck(L, t <= INT32_MAX - n, 4, "destination wrap around");
    Table* src = hvalue(index2addr(L, 1));
    int64_t entries = int64_t(src->sizearray) + sizenode(src);
    if (int64_t(n) > entries * 4 && !lua_rawequal(L, 1, tt)) {
      // a sparse source: visit the keys it has instead of the whole range
      lua_createtable(L, 0, 0);
      int keys = lua_gettop(L);
      int count = 0;
      for (int i = 0; i < src->sizearray; i++)
        if (!ttisnil(&src->array[i]) && i + 1 >= f && i + 1 <= e) {
          lua_pushinteger(L, i + 1);
          lua_rawseti(L, keys, ++count);
        }
      for (int i = 0; i < sizenode(src); i++) {
        LuaNode* nd = &src->node[i];
        if (!ttisnil(&nd->val) && ttisnumber(&nd->key)) {
          double k = nvalue(&nd->key);
          if (k >= f && k <= e && k == double(int(k))) {
            lua_pushnumber(L, k);
            lua_rawseti(L, keys, ++count);
          }
        }
      }
      // destination keys in range whose source is nil are cleared, as a full copy would
      Table* dst = hvalue(index2addr(L, tt));
      auto clearIfMissing = [&](double k) {
        if (k >= double(t) && k <= double(t) + n && k == double(int(k))) {
          lua_rawgeti(L, 1, int(k) - t + f);
          bool missing = lua_isnil(L, -1);
          lua_pop(L, 1);
          if (missing) {
            lua_pushnumber(L, k);
            lua_rawseti(L, keys, ++count);
          }
        }
      };
      int copies = count;
      for (int i = 0; i < dst->sizearray; i++)
        if (!ttisnil(&dst->array[i])) clearIfMissing(double(i + 1));
      for (int i = 0; i < sizenode(dst); i++)
        if (!ttisnil(&dst->node[i].val) && ttisnumber(&dst->node[i].key)) clearIfMissing(nvalue(&dst->node[i].key));
      for (int i = copies + 1; i <= count; i++) {
        lua_rawgeti(L, keys, i);
        int k = lua_tointeger(L, -1);
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_rawseti(L, tt, k);
      }
      for (int i = 1; i <= copies; i++) {
        lua_rawgeti(L, keys, i);
        int k = lua_tointeger(L, -1);
        lua_pop(L, 1);
        lua_rawgeti(L, 1, k);
        lua_rawseti(L, tt, t + (k - f));
      }
      lua_pop(L, 1);
    } else if (t > e || t <= f || (tt != 1 && !lua_rawequal(L, 1, tt)))
      for (int i = 0; i <= n; i++) {
        lua_rawgeti(L, 1, f + i);
        lua_rawseti(L, tt, t + i);
      }
    else
      for (int i = n; i >= 0; i--) {
        lua_rawgeti(L, 1, f + i);
        lua_rawseti(L, tt, t + i);
      }
  }
  lua_pushvalue(L, tt);
  return 1;
}

int tcreate(lua_State* L) {
  int size = luaL_checkinteger(L, 1);
  luaL_argcheck(L, size >= 0, 1, "size out of range");
  bool fill = !lua_isnoneornil(L, 2);
  lua_createtable(L, size, 0);
  if (fill) {
    Table* t = hvalue(L->top - 1);
    for (int i = 0; i < size; i++) t->array[i] = *index2addr(L, 2);
  }
  return 1;
}

int tmaxn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  double max = 0;
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TNUMBER) {
      double v = lua_tonumber(L, -1);
      if (v > max) max = v;
    }
  }
  lua_pushnumber(L, max);
  return 1;
}

int tgetn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushinteger(L, lua_objlen(L, 1));
  return 1;
}

int tforeach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
  }
  return 0;
}

int tforeachi(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  int n = lua_objlen(L, 1);
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

const luaL_Reg kTabFuncs[] = {
    {"concat", tconcat},     {"insert", tinsert},     {"remove", tremove}, {"sort", tsort},   {"pack", tpack},
    {"unpack", tunpack},     {"find", tfind},         {"clear", tclear},   {"clone", tclone}, {"freeze", tfreeze},
    {"isfrozen", tisfrozen}, {"move", tmove},         {"create", tcreate}, {"maxn", tmaxn},   {"getn", tgetn},
    {"foreach", tforeach},   {"foreachi", tforeachi}, {nullptr, nullptr},
};

}  // namespace

int luaopen_table(lua_State* L) {
  luaL_register(L, LUA_TABLIBNAME, kTabFuncs);
  lua_pushcfunction(L, tunpack, "unpack");
  lua_setglobal(L, "unpack");
  return 1;
}
