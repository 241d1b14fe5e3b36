// The buffer library: fixed-size mutable byte arrays with little-endian access.
#include "core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Implements the buffer functions on raw bytes obtained through checkbuf. Typed reads and writes
// are template instances that copy sizeof(T) bytes, and they share checkoffset with the string
// functions. copy, fill and the bit functions do their own range checks. Failed checks raise a Lua
// error before any byte of the buffer is touched.
void* checkbuf(lua_State* L, int idx, size_t* len) { return luaL_checkbuffer(L, idx, len); }

// Offset and size must fit inside the buffer; an out-of-range access is an error.
size_t checkoffset(lua_State* L, int idx, size_t len, size_t size) {
  double d = luaL_checknumber(L, idx);
  // The negated comparison also rejects NaN, and fractions fail the floor test. size > len is
  // tested before len - size, which would otherwise wrap around. With len 8 and size 4, offset 4
  // passes and 5 fails.
  if (!(d >= 0) || d > double(len) || size > len || double(int64_t(d)) != std::floor(d) || size_t(d) > len - size)
    luaL_error(L, "buffer access out of bounds");
  return size_t(d);
}

int buffer_create(lua_State* L) {
  int size = luaL_checkinteger(L, 1);
  luaL_argcheck(L, size >= 0, 1, "size");
  lua_newbuffer(L, size_t(size));
  return 1;
}

int buffer_fromstring(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  void* data = lua_newbuffer(L, len);
  memcpy(data, s, len);
  return 1;
}

int buffer_tostring(lua_State* L) {
  size_t len;
  void* data = checkbuf(L, 1, &len);
  lua_pushlstring(L, static_cast<char*>(data), len);
  return 1;
}

template <typename T>
int buffer_read(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  size_t offset = checkoffset(L, 2, len, sizeof(T));
  T v;
  // Copying bytes instead of casting the pointer allows offsets that are not aligned for T.
  memcpy(&v, data + offset, sizeof(T));
  lua_pushnumber(L, double(v));
  return 1;
}

template <typename T>
int buffer_write(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  size_t offset = checkoffset(L, 2, len, sizeof(T));
  double d = luaL_checknumber(L, 3);
  T v;
  // The integer instances take the wrapping branch, so writing 300 as u8 stores 44 and -1 stores
  // 255. Floating-point types convert directly.
  if constexpr (sizeof(T) < 8 && !std::is_floating_point_v<T>)
    v = T(uint32_t(luau::truncInt64(d)));  // integers wrap
  else
    v = T(d);
  memcpy(data + offset, &v, sizeof(T));
  return 0;
}

int buffer_readstring(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  int count = luaL_checkinteger(L, 3);
  // Must come before the cast to size_t, which would turn a negative count into a huge one.
  luaL_argcheck(L, count >= 0, 3, "size");
  size_t offset = checkoffset(L, 2, len, size_t(count));
  lua_pushlstring(L, data + offset, size_t(count));
  return 1;
}

int buffer_writestring(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  size_t size;
  const char* val = luaL_checklstring(L, 3, &size);
  // The count defaults to the whole string. A smaller count writes only a prefix, and a larger one
  // is an error because it would read past the string.
  int count = luaL_optinteger(L, 4, int(size));
  luaL_argcheck(L, count >= 0, 4, "count");
  if (size_t(count) > size) luaL_error(L, "string length overflow");
  size_t offset = checkoffset(L, 2, len, size_t(count));
  memcpy(data + offset, val, size_t(count));
  return 0;
}

int buffer_len(lua_State* L) {
  size_t len;
  checkbuf(L, 1, &len);
  lua_pushnumber(L, double(len));
  return 1;
}

int buffer_copy(lua_State* L) {
  size_t tlen;
  char* tdata = static_cast<char*>(checkbuf(L, 1, &tlen));
  int toffset = luaL_checkinteger(L, 2);
  size_t slen;
  char* sdata = static_cast<char*>(checkbuf(L, 3, &slen));
  int soffset = luaL_optinteger(L, 4, 0);
  // By default copies the rest of the source. A source offset past the end makes this negative,
  // for example 8 - 10 = -2, and the check below rejects it.
  int size = luaL_optinteger(L, 5, int(slen) - soffset);
  if (size < 0 || soffset < 0 || toffset < 0 || size_t(soffset) + size_t(size) > slen ||
      size_t(toffset) + size_t(size) > tlen)
    luaL_error(L, "buffer access out of bounds");
  // Source and target may be the same buffer with overlapping ranges, which memcpy does not allow.
  memmove(tdata + toffset, sdata + soffset, size_t(size));
  return 0;
}

int buffer_fill(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  int offset = luaL_checkinteger(L, 2);
  unsigned value = luaL_checkunsigned(L, 3);
  int size = luaL_optinteger(L, 4, int(len) - offset);
  if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > len) luaL_error(L, "buffer access out of bounds");
  // Only the low byte of the value is used, so 0x1ff fills with 0xff.
  memset(data + offset, int(value & 0xff), size_t(size));
  return 0;
}

// Loads the bytes around the bit offset into a 64-bit word, shifts the wanted bits down and masks
// them. On a little-endian host, bytes a0 0b read at bit 4 for 8 bits give 0x0ba0 >> 4 = 0xba.
int buffer_readbits(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  double bitoffset = luaL_checknumber(L, 2);
  int bitcount = luaL_checkinteger(L, 3);
  if (bitcount < 0 || bitcount > 32) luaL_error(L, "bit count is out of range of [0; 32]");
  if (!(bitoffset >= 0) || uint64_t(bitoffset) + unsigned(bitcount) > uint64_t(len) * 8)
    luaL_error(L, "buffer access out of bounds");
  uint64_t bo = uint64_t(bitoffset);
  uint64_t data64 = 0;
  size_t start = size_t(bo / 8);
  // Near the end fewer than 8 bytes remain, and the rest of data64 stays zero. Eight bytes are
  // enough, since at most 7 skipped bits plus 32 wanted bits are needed.
  size_t bytes = std::min<size_t>(8, len - start);
  memcpy(&data64, data + start, bytes);
  uint64_t sub = (data64 >> (bo % 8)) & ((bitcount == 64 ? 0 : (1ull << bitcount)) - 1);
  lua_pushunsigned(L, unsigned(sub));
  return 1;
}

// Read-modify-write counterpart of buffer_readbits: the surrounding bytes are loaded, only the
// chosen bits change, and the bytes are stored again.
int buffer_writebits(lua_State* L) {
  size_t len;
  char* data = static_cast<char*>(checkbuf(L, 1, &len));
  double bitoffset = luaL_checknumber(L, 2);
  int bitcount = luaL_checkinteger(L, 3);
  unsigned value = luaL_checkunsigned(L, 4);
  if (bitcount < 0 || bitcount > 32) luaL_error(L, "bit count is out of range of [0; 32]");
  if (!(bitoffset >= 0) || uint64_t(bitoffset) + unsigned(bitcount) > uint64_t(len) * 8)
    luaL_error(L, "buffer access out of bounds");
  uint64_t bo = uint64_t(bitoffset);
  uint64_t data64 = 0;
  size_t start = size_t(bo / 8);
  size_t bytes = std::min<size_t>(8, len - start);
  memcpy(&data64, data + start, bytes);
  // Marks the bits to replace: offset 4 and count 8 give 0xff << 4 = 0xff0. A count of 0 gives an
  // empty mask, so nothing changes.
  uint64_t mask = ((1ull << bitcount) - 1) << (bo % 8);
  // Masking the shifted value keeps its excess high bits from overwriting neighbours.
  data64 = (data64 & ~mask) | ((uint64_t(value) << (bo % 8)) & mask);
  // Stores exactly as many bytes as were loaded, so a write near the end stays inside the buffer.
  memcpy(data + start, &data64, bytes);
  return 0;
}

const luaL_Reg kBufferFuncs[] = {
    {"create", buffer_create},
    {"fromstring", buffer_fromstring},
    {"tostring", buffer_tostring},
    {"readi8", buffer_read<int8_t>},
    {"readu8", buffer_read<uint8_t>},
    {"readi16", buffer_read<int16_t>},
    {"readu16", buffer_read<uint16_t>},
    {"readi32", buffer_read<int32_t>},
    {"readu32", buffer_read<uint32_t>},
    {"readf32", buffer_read<float>},
    {"readf64", buffer_read<double>},
    {"writei8", buffer_write<int8_t>},
    {"writeu8", buffer_write<uint8_t>},
    {"writei16", buffer_write<int16_t>},
    {"writeu16", buffer_write<uint16_t>},
    {"writei32", buffer_write<int32_t>},
    {"writeu32", buffer_write<uint32_t>},
    {"writef32", buffer_write<float>},
    {"writef64", buffer_write<double>},
    {"readstring", buffer_readstring},
    {"writestring", buffer_writestring},
    {"len", buffer_len},
    {"copy", buffer_copy},
    {"fill", buffer_fill},
    {"readbits", buffer_readbits},
    {"writebits", buffer_writebits},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_buffer(lua_State* L) {
  luaL_register(L, LUA_BUFFERLIBNAME, kBufferFuncs);
  return 1;
}
