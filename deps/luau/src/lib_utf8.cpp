// The utf8 library.
#include "core.h"

#include <cstring>

namespace {

// Implements Lua's utf8 library over raw byte strings. Lua-facing functions convert 1-based,
// possibly negative positions through u_posrelat and then work with zero-based offsets. Reading
// goes through utf8_decode, which rejects malformed sequences, while byteoffset only looks for
// continuation bytes and so does not validate. Writing runs from utfchar through pushutfchar to
// buffutfchar.
constexpr unsigned MAXUNICODE = 0x10FFFF;

bool iscont(const char* p) { return (*p & 0xC0) == 0x80; }

// Negative positions count back from the end: with len 5, -1 gives 5 and -5 gives 1. Anything
// further back gives 0, which callers treat as before the start.
int u_posrelat(int pos, size_t len) {
  if (pos >= 0) return pos;
  if (0u - size_t(pos) > len) return 0;
  return int(len) + pos + 1;
}

// Returns the byte after the sequence, or null if it is malformed. No length is needed, since the
// string's terminating NUL fails the continuation test.
const char* utf8_decode(const char* o, int* val) {
  static const unsigned int limits[] = {~0u, 0x80, 0x800, 0x10000u};
  const unsigned char* s = reinterpret_cast<const unsigned char*>(o);
  unsigned int c = s[0];
  unsigned int res = 0;
  if (c < 0x80)
    res = c;
  else {
    int count = 0;
    // Each further leading 1 bit in the first byte demands one continuation byte. For C3 A9, one
    // pass leaves res = 0x29, then the lead's payload adds 3 << 6, giving 0xE9.
    for (; c & 0x40; c <<= 1) {
      unsigned int cc = s[++count];
      if ((cc & 0xC0) != 0x80) return nullptr;
      res = (res << 6) | (cc & 0x3F);
    }
    res |= ((c & 0x7F) << (count * 5));
    // The count test must come first, as it keeps limits[count] in range. The limits reject
    // overlong forms, and limits[0] rejects a stray continuation byte.
    if (count > 3 || res > MAXUNICODE || res < limits[count] || (0xd800 <= res && res <= 0xdfff)) return nullptr;
    s += count;
  }
  if (val) *val = int(res);
  return reinterpret_cast<const char*>(s) + 1;
}

int utflen(lua_State* L) {
  int n = 0;
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  int posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
  int posj = u_posrelat(luaL_optinteger(L, 3, -1), len);
  luaL_argcheck(L, 1 <= posi && --posi <= int(len), 2, "initial position out of string");
  luaL_argcheck(L, --posj < int(len), 3, "final position out of string");
  while (posi <= posj) {
    const char* s1 = utf8_decode(s + posi, nullptr);
    // On bad input the result is nil plus the 1-based position of the offending sequence.
    if (s1 == nullptr) {
      lua_pushnil(L);
      lua_pushinteger(L, posi + 1);
      return 2;
    }
    posi = int(s1 - s);
    n++;
  }
  lua_pushinteger(L, n);
  return 1;
}

int codepoint(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  int posi = u_posrelat(luaL_optinteger(L, 2, 1), len);
  int pose = u_posrelat(luaL_optinteger(L, 3, posi), len);
  luaL_argcheck(L, posi >= 1, 2, "out of range");
  luaL_argcheck(L, pose <= int(len), 3, "out of range");
  if (posi > pose) return 0;
  if (pose - posi >= INT32_MAX) luaL_error(L, "string slice too long");
  int n = pose - posi + 1;
  luaL_checkstack(L, n, "string slice too long");
  // The byte count was an upper bound for the stack reservation; n now counts the values actually
  // pushed.
  n = 0;
  const char* se = s + pose;
  for (s += posi - 1; s < se;) {
    int code;
    s = utf8_decode(s, &code);
    if (s == nullptr) luaL_error(L, "invalid UTF-8 code");
    lua_pushinteger(L, code);
    n++;
  }
  return n;
}

// Fills buff backwards from its last byte and returns the length. mfb is the largest value the
// lead byte can still hold: 0xE9 stores A9, then C3.
int buffutfchar(unsigned int x, char* buff) {
  int n = 1;
  if (x < 0x80)
    buff[7] = char(x);
  else {
    unsigned int mfb = 0x3f;
    do {
      buff[8 - (n++)] = char(0x80 | (x & 0x3f));
      x >>= 6;
      mfb >>= 1;
    } while (x > mfb);
    buff[8 - n] = char((~mfb << 1) | x);
  }
  return n;
}

void pushutfchar(lua_State* L, luaL_Strbuf* b, int arg) {
  int code = luaL_checkinteger(L, arg);
  // The unsigned cast makes negative codes fail too.
  luaL_argcheck(L, unsigned(code) <= MAXUNICODE, arg, "value out of range");
  char buff[8];
  int l = buffutfchar(unsigned(code), buff);
  luaL_addlstring(b, buff + 8 - l, size_t(l));
}

int utfchar(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Strbuf b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; i++) pushutfchar(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

int byteoffset(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  int n = luaL_checkinteger(L, 2);
  int posi = (n >= 0) ? 1 : int(len) + 1;
  posi = u_posrelat(luaL_optinteger(L, 3, posi), len);
  luaL_argcheck(L, 1 <= posi && --posi <= int(len), 3, "position out of range");
  if (n == 0) {
    while (posi > 0 && iscont(s + posi)) posi--;
  } else {
    if (iscont(s + posi)) luaL_error(L, "initial position is a continuation byte");
    if (n < 0) {
      while (n < 0 && posi > 0) {
        do {
          posi--;
        } while (posi > 0 && iscont(s + posi));
        n++;
      }
    } else {
      // The starting character is already the first, so n = 1 moves nowhere.
      n--;
      while (n > 0 && posi < int(len)) {
        do {
          posi++;
        } while (iscont(s + posi));
        n--;
      }
    }
  }
  // A leftover n means the string ran out of characters first.
  if (n == 0)
    lua_pushinteger(L, posi + 1);
  else
    lua_pushnil(L);
  return 1;
}

int iter_aux(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  int n = lua_tointeger(L, 2) - 1;
  if (n < 0)
    n = 0;
  else if (n < int(len)) {
    // Steps past the previous character's lead byte, then its continuation bytes.
    n++;
    while (iscont(s + n)) n++;
  }
  if (n >= int(len)) return 0;
  int code;
  const char* next = utf8_decode(s + n, &code);
  if (next == nullptr || (next < s + len && iscont(next))) luaL_error(L, "invalid UTF-8 code");
  lua_pushinteger(L, n + 1);
  lua_pushinteger(L, code);
  return 2;
}

int iter_codes(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_pushcfunction(L, iter_aux, nullptr);
  lua_pushvalue(L, 1);
  // Control value 0 makes iter_aux start at the first byte.
  lua_pushinteger(L, 0);
  return 3;
}

const luaL_Reg kUtf8Funcs[] = {
    {"offset", byteoffset}, {"codepoint", codepoint}, {"char", utfchar},
    {"len", utflen},        {"codes", iter_codes},    {nullptr, nullptr},
};

}  // namespace

int luaopen_utf8(lua_State* L) {
  luaL_register(L, LUA_UTF8LIBNAME, kUtf8Funcs);
  // The explicit length is needed because the pattern contains a NUL byte.
  lua_pushlstring(L, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*", 14);
  lua_setfield(L, -2, "charpattern");
  return 1;
}
