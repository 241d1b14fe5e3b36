// The bit32 library: 32-bit unsigned operations on numbers.
#include "core.h"

#include <cmath>

namespace {

// Implements bitwise operations on numbers reduced to 32 bits. Arguments pass through
// checkunsigned, so -1 becomes 0xffffffff, and integer results are pushed back as unsigned
// numbers. Both logical shifts share shift, both rotations share rot, and extract and replace
// share fieldargs and mask.
uint32_t checkunsigned(lua_State* L, int i) {
  double d = luaL_checknumber(L, i);
  // values wrap modulo 2^32, as through a 64-bit integer
  return uint32_t(luau::truncInt64(d));
}

int b_and(lua_State* L) {
  // All ones is the identity for AND, so a call without arguments returns 0xffffffff; btest
  // likewise returns true.
  uint32_t r = ~0u;
  for (int i = 1; i <= lua_gettop(L); i++) r &= checkunsigned(L, i);
  lua_pushunsigned(L, r);
  return 1;
}
int b_or(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1; i <= lua_gettop(L); i++) r |= checkunsigned(L, i);
  lua_pushunsigned(L, r);
  return 1;
}
int b_xor(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1; i <= lua_gettop(L); i++) r ^= checkunsigned(L, i);
  lua_pushunsigned(L, r);
  return 1;
}
int b_test(lua_State* L) {
  uint32_t r = ~0u;
  for (int i = 1; i <= lua_gettop(L); i++) r &= checkunsigned(L, i);
  lua_pushboolean(L, r != 0);
  return 1;
}
int b_not(lua_State* L) {
  lua_pushunsigned(L, ~checkunsigned(L, 1));
  return 1;
}
// Positive i shifts left and negative i shifts right: 8 with -2 gives 2. Counts of 32 or more are
// handled apart because C++ leaves them undefined for a 32-bit value.
int shift(lua_State* L, uint32_t r, int i) {
  if (i < 0) {
    i = -i;
    r = i >= 32 ? 0 : r >> i;
  } else
    r = i >= 32 ? 0 : r << i;
  lua_pushunsigned(L, r);
  return 1;
}
int b_lshift(lua_State* L) { return shift(L, checkunsigned(L, 1), luaL_checkinteger(L, 2)); }
int b_rshift(lua_State* L) { return shift(L, checkunsigned(L, 1), -luaL_checkinteger(L, 2)); }
int b_arshift(lua_State* L) {
  uint32_t r = checkunsigned(L, 1);
  int i = luaL_checkinteger(L, 2);
  // With the top bit clear there is no sign to copy, and a negative count means a left shift, so
  // both cases use the logical shift.
  if (i < 0 || !(r & 0x80000000u)) return shift(L, r, -i);
  if (i >= 32)
    r = ~0u;
  else
    r = uint32_t(int32_t(r) >> i);
  lua_pushunsigned(L, r);
  return 1;
}
int rot(lua_State* L, int i) {
  uint32_t r = checkunsigned(L, 1);
  // Reduces the count modulo 32, also for negative ones: -1 becomes 31, so a right rotation by 1
  // is a left rotation by 31.
  i &= 31;
  // Zero is skipped because r >> 32 would be undefined.
  if (i) r = (r << i) | (r >> (32 - i));
  lua_pushunsigned(L, r);
  return 1;
}
int b_lrot(lua_State* L) { return rot(L, luaL_checkinteger(L, 2)); }
int b_rrot(lua_State* L) { return rot(L, -luaL_checkinteger(L, 2)); }
// Reads a bit position and an optional width, which defaults to 1.
int fieldargs(lua_State* L, int farg, int* width) {
  int f = luaL_checkinteger(L, farg);
  int w = luaL_optinteger(L, farg + 1, 1);
  luaL_argcheck(L, 0 <= f, farg, "field cannot be negative");
  luaL_argcheck(L, 0 < w, farg + 1, "width must be positive");
  if (f + w > 32) luaL_error(L, "trying to access non-existent bits");
  *width = w;
  return f;
}
uint32_t mask(int n) { return n >= 32 ? ~0u : ~((~0u) << n); }
int b_extract(lua_State* L) {
  uint32_t r = checkunsigned(L, 1);
  int w;
  int f = fieldargs(L, 2, &w);
  // For 0xabcd with field 4 and width 8, the shift gives 0xabc and the mask keeps 0xbc.
  lua_pushunsigned(L, (r >> f) & mask(w));
  return 1;
}
int b_replace(lua_State* L) {
  uint32_t r = checkunsigned(L, 1);
  uint32_t v = checkunsigned(L, 2);
  int w;
  int f = fieldargs(L, 3, &w);
  uint32_t m = mask(w);
  // Drops bits of v beyond the width, which would otherwise spill into neighbouring bits of r.
  v &= m;
  r = (r & ~(m << f)) | (v << f);
  lua_pushunsigned(L, r);
  return 1;
}
int b_countlz(lua_State* L) {
  uint32_t v = checkunsigned(L, 1);
  // The builtin is undefined for zero, so zero is answered directly with 32.
  lua_pushunsigned(L, v ? unsigned(__builtin_clz(v)) : 32u);
  return 1;
}
int b_countrz(lua_State* L) {
  uint32_t v = checkunsigned(L, 1);
  lua_pushunsigned(L, v ? unsigned(__builtin_ctz(v)) : 32u);
  return 1;
}
int b_byteswap(lua_State* L) {
  lua_pushunsigned(L, __builtin_bswap32(checkunsigned(L, 1)));
  return 1;
}

const luaL_Reg kBitFuncs[] = {
    {"arshift", b_arshift}, {"band", b_and},        {"bnot", b_not},          {"bor", b_or},
    {"bxor", b_xor},        {"btest", b_test},      {"extract", b_extract},   {"lrotate", b_lrot},
    {"lshift", b_lshift},   {"replace", b_replace}, {"rrotate", b_rrot},      {"rshift", b_rshift},
    {"countlz", b_countlz}, {"countrz", b_countrz}, {"byteswap", b_byteswap}, {nullptr, nullptr},
};

}  // namespace

int luaopen_bit32(lua_State* L) {
  luaL_register(L, LUA_BITLIBNAME, kBitFuncs);
  return 1;
}
