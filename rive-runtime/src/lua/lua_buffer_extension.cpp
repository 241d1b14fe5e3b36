// Functions the Luau host adds to the standard `buffer` library so that scripts
// can prepare GPU data: half-precision reads and writes, a strided block copy
// and a format-converting strided copy. Every check runs before a byte moves.
#include <cmath>
#include <cstring>

#include "lua_host.hpp"

namespace rive::lua {
namespace {
enum class Element : uint8_t { f16, f32, u8, u8norm, i8norm, u16, u16norm, i16norm, u32 };

struct ElementFormat {
  const char* name;
  Element element;
  int size;
};

// Each size must equal the bytes that `readElement` and `writeElement` touch for that element,
// because `convert` derives its bounds and default strides from it.
constexpr ElementFormat kFormats[] = {
    {"f16", Element::f16, 2},         {"f32", Element::f32, 4},         {"u8", Element::u8, 1},
    {"u8norm", Element::u8norm, 1},   {"i8norm", Element::i8norm, 1},   {"u16", Element::u16, 2},
    {"u16norm", Element::u16norm, 2}, {"i16norm", Element::i16norm, 2}, {"u32", Element::u32, 4},
};

uint32_t floatBits(float f) {
  uint32_t bits;
  // Copying the bytes reinterprets the float without breaking the aliasing rules.
  std::memcpy(&bits, &f, 4);
  return bits;
}

float bitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// binary32 to binary16, rounding to nearest with ties to even.
uint16_t halfFromFloat(float value) {
  const uint32_t x = floatBits(value);
  // Moves the sign from bit 31 to bit 15; the rest works on the magnitude alone.
  const uint16_t sign = uint16_t((x >> 16) & 0x8000);
  const uint32_t magnitude = x & 0x7FFFFFFF;
  if (magnitude >= 0x7F800000) {  // infinity or NaN
    if (magnitude == 0x7F800000) return sign | 0x7C00;
    const uint16_t payload = uint16_t((magnitude >> 13) & 0x3FF);
    // A NaN keeps the top ten bits of its payload. If those are all zero a bit is set, since an
    // empty payload would read as infinity.
    return sign | 0x7C00 | (payload != 0 ? payload : 0x200);
  }
  if (magnitude >= 0x477FF000) return sign | 0x7C00;  // 65520 and above round past 65504
  if (magnitude >= 0x38800000) {                      // normal: 2^-14 and above
    // Subtracting 112 from the exponent field changes the bias from 127 to 15. For 1.0, 0x3F800000
    // becomes 0x07800000, and the shift by 13 gives 0x3C00.
    const uint32_t rebased = magnitude - 0x38000000;
    uint32_t half = rebased >> 13;
    const uint32_t rest = rebased & 0x1FFF;
    // The 13 dropped bits decide the rounding, with 0x1000 the exact half. A carry out of the
    // mantissa runs into the exponent as it should: 0x3FFF becomes 0x4000, which is 2.0.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return sign | uint16_t(half);
  }
  if (magnitude <= 0x33000000) return sign;  // 2^-25 and below: a tie at 2^-25 goes to the even zero
  const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
  // Subnormal halves count in units of 2^-24. The shift ranges from 14 to 24 here; 2^-24 has
  // exponent field 103, so the shift is 23 and the result 1.
  const uint32_t shift = 126 - (magnitude >> 23);
  uint32_t half = mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t midpoint = 1u << (shift - 1);
  // Rounding 0x3FF up gives 0x400, already the correct encoding of the smallest normal half.
  if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
  return sign | uint16_t(half);
}

float floatFromHalf(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F) return bitsFloat(sign | 0x7F800000 | mantissa << 13);
  // Adding 112 restores the wider bias: 0x3C00 has exponent 15, which becomes 127, giving 1.0.
  if (exponent != 0) return bitsFloat(sign | (exponent + 112) << 23 | mantissa << 13);
  if (mantissa == 0) return bitsFloat(sign);
  // A subnormal half is a normal float, so the mantissa is shifted until its leading bit reaches
  // the implicit position. For 0x0001 that takes ten shifts, leaving exponent 103, which is 2^-24.
  int e = 113;
  while ((mantissa & 0x400) == 0) {
    mantissa <<= 1;
    --e;
  }
  return bitsFloat(sign | uint32_t(e) << 23 | (mantissa & 0x3FF) << 13);
}

// The low bits of a value truncated toward zero (0 for a NaN or an infinity).
uint64_t truncatedBits(double value) {
  if (!std::isfinite(value)) return 0;
  // Going through a signed integer makes negative values wrap in two's complement: -1 stored as
  // `u8` gives 255, and 300 gives 44.
  if (std::fabs(value) < 9223372036854775808.0) return uint64_t(int64_t(value));
  // Beyond the signed range the value is reduced modulo 2^64 first, because converting an
  // out-of-range double to an integer is undefined.
  double t = std::fmod(std::trunc(value), 18446744073709551616.0);
  if (t < 0) t += 18446744073709551616.0;
  return t >= 18446744073709551616.0 ? 0 : uint64_t(t);
}

double clamped(double value, double low, double high) {
  // The comparison is negated so that a NaN, which fails every ordering, enters this branch too.
  if (!(value >= low)) return value != value ? 0 : low;  // a NaN counts as 0
  return value > high ? high : value;
}

// Rounds halves up: 0.5 at scale 255 is 127.5, stored as 128.
uint64_t unsignedNorm(double value, double scale) { return uint64_t(std::trunc(clamped(value, 0, 1) * scale + 0.5)); }

uint64_t signedNorm(double value, double scale) {
  const double c = clamped(value, -1, 1);
  // Halves round away from zero: -0.5 at scale 127 is -63.5, stored as -64. The lowest result is
  // -127, so -128 is never produced.
  return uint64_t(int64_t(std::trunc(c * scale + (c >= 0 ? 0.5 : -0.5))));
}

uint32_t loadLittle(const uint8_t* p, int size) {
  uint32_t v = 0;
  // Starts at the most significant byte and assembles by shifts, so the result does not depend on
  // the host's byte order or on alignment.
  for (int i = size - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void storeLittle(uint8_t* p, int size, uint64_t v) {
  for (int i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
}

double readElement(const uint8_t* p, Element element) {
  switch (element) {
    case Element::f16:
      return floatFromHalf(uint16_t(loadLittle(p, 2)));
    case Element::f32:
      return bitsFloat(loadLittle(p, 4));
    case Element::u8:
      return p[0];
    case Element::u8norm:
      return p[0] / 255.0;
    case Element::i8norm:
      // -128 / 127 falls slightly below -1, so both -128 and -127 read as -1.
      return std::fmax(-1.0, int8_t(p[0]) / 127.0);
    case Element::u16:
      return loadLittle(p, 2);
    case Element::u16norm:
      return loadLittle(p, 2) / 65535.0;
    case Element::i16norm:
      return std::fmax(-1.0, int16_t(loadLittle(p, 2)) / 32767.0);
    case Element::u32:
      return loadLittle(p, 4);
  }
  return 0;
}

void writeElement(uint8_t* p, Element element, double value) {
  switch (element) {
    case Element::f16:
      storeLittle(p, 2, halfFromFloat(float(value)));
      return;
    case Element::f32:
      storeLittle(p, 4, floatBits(float(value)));
      return;
    case Element::u8:
      storeLittle(p, 1, truncatedBits(value));
      return;
    case Element::u8norm:
      storeLittle(p, 1, unsignedNorm(value, 255));
      return;
    case Element::i8norm:
      storeLittle(p, 1, signedNorm(value, 127));
      return;
    case Element::u16:
      storeLittle(p, 2, truncatedBits(value));
      return;
    case Element::u16norm:
      storeLittle(p, 2, unsignedNorm(value, 65535));
      return;
    case Element::i16norm:
      storeLittle(p, 2, signedNorm(value, 32767));
      return;
    case Element::u32:
      storeLittle(p, 4, truncatedBits(value));
      return;
  }
}

// The returned reference points into the static table, so it stays valid after the Lua string is
// gone.
const ElementFormat& checkFormat(lua_State* L, int index) {
  const char* name = luaL_checkstring(L, index);
  for (const ElementFormat& f : kFormats) {
    if (std::strcmp(f.name, name) == 0) return f;
  }
  luaL_error(L, "unknown buffer format '%s'", name);
}

// Offset + stride × (count − 1) + extent lies inside a buffer of `length` bytes.
bool rowsFit(int64_t offset, int64_t stride, int64_t count, int64_t extent, size_t length) {
  // 128 bits: a stride near 2^63 must not wrap into range.
  return offset >= 0 && __int128(offset) + __int128(stride) * (count - 1) + extent <= __int128(length);
}

int readf16(lua_State* L) {
  size_t length = 0;
  const auto* bytes = static_cast<const uint8_t*>(luaL_checkbuffer(L, 1, &length));
  const uint32_t offset = uint32_t(luaL_checkinteger(L, 2));
  // A negative offset becomes a large unsigned one and fails here: -1 turns into 4294967295. The
  // sum is taken in 64 bits, as in 32 it would wrap to 1 and pass.
  if (uint64_t(offset) + 2 > length) luaL_error(L, "buffer access out of bounds");
  lua_pushnumber(L, floatFromHalf(uint16_t(loadLittle(bytes + offset, 2))));
  return 1;
}

int writef16(lua_State* L) {
  size_t length = 0;
  auto* bytes = static_cast<uint8_t*>(luaL_checkbuffer(L, 1, &length));
  const uint32_t offset = uint32_t(luaL_checkinteger(L, 2));
  const double value = luaL_checknumber(L, 3);
  if (uint64_t(offset) + 2 > length) luaL_error(L, "buffer access out of bounds");
  storeLittle(bytes + offset, 2, halfFromFloat(float(value)));
  return 0;
}

int stridedcopy(lua_State* L) {
  size_t dstLength = 0, srcLength = 0;
  auto* dst = static_cast<uint8_t*>(luaL_checkbuffer(L, 1, &dstLength));
  const int64_t dstOffset = luaL_checkinteger(L, 2), dstStride = luaL_checkinteger(L, 3);
  const auto* src = static_cast<const uint8_t*>(luaL_checkbuffer(L, 4, &srcLength));
  const int64_t srcOffset = luaL_checkinteger(L, 5), srcStride = luaL_checkinteger(L, 6);
  const int64_t elementSize = luaL_checkinteger(L, 7), count = luaL_checkinteger(L, 8);
  if (elementSize < 0) luaL_error(L, "elementSize must be non-negative");
  if (count < 0) luaL_error(L, "count must be non-negative");
  // Returns before strides and offsets are examined, so an empty copy accepts any of them.
  // `rowsFit` relies on a count of at least one.
  if (count == 0) return 0;
  // With strides no smaller than the element, the last row reaches furthest, so testing its end
  // covers the others. Offset 4, stride 16, count 3 and size 12 need 4 + 32 + 12 = 48 bytes.
  if (srcStride < elementSize || dstStride < elementSize) luaL_error(L, "stride must be >= elementSize");
  if (!rowsFit(srcOffset, srcStride, count, elementSize, srcLength) ||
      !rowsFit(dstOffset, dstStride, count, elementSize, dstLength)) {
    luaL_error(L, "buffer access out of bounds");
  }
  // Comes after the bounds test, so a bad offset raises an error even when there are no bytes to
  // copy.
  if (elementSize == 0) return 0;
  for (int64_t i = 0; i < count; ++i) {
    // Both arguments may name the same buffer, so overlap within an element is allowed for. Rows
    // go in ascending order, and a later row reads whatever earlier ones wrote.
    std::memmove(dst + dstOffset + i * dstStride, src + srcOffset + i * srcStride, size_t(elementSize));
  }
  return 0;
}

int convert(lua_State* L) {
  size_t dstLength = 0, srcLength = 0;
  auto* dst = static_cast<uint8_t*>(luaL_checkbuffer(L, 1, &dstLength));
  const int64_t dstOffset = luaL_checkinteger(L, 2);
  const ElementFormat& dstFormat = checkFormat(L, 3);
  const auto* src = static_cast<const uint8_t*>(luaL_checkbuffer(L, 4, &srcLength));
  const int64_t srcOffset = luaL_checkinteger(L, 5);
  const ElementFormat& srcFormat = checkFormat(L, 6);
  const int64_t count = luaL_checkinteger(L, 7);
  const int64_t components = luaL_optinteger(L, 8, 1);
  // Bytes of one packed row: three `f32` components take 12. These are also the default strides
  // when the arguments are nil or absent.
  const int64_t dstRow = components * dstFormat.size, srcRow = components * srcFormat.size;
  // A default stride past the integers that scripts pass can only fail the bounds.
  const int64_t dstStride = lua_isnoneornil(L, 9) ? dstRow : luaL_checkinteger(L, 9);
  const int64_t srcStride = lua_isnoneornil(L, 10) ? srcRow : luaL_checkinteger(L, 10);
  if (count < 0) luaL_error(L, "count must be non-negative");
  if (components < 1) luaL_error(L, "components must be at least 1");
  if (count == 0) return 0;
  if (srcStride < 0 || dstStride < 0) luaL_error(L, "stride must be non-negative");
  // Zero is exempt from the minimum: a zero source stride feeds the same row to every output row.
  // Any other stride must clear a whole row so that rows do not overlap.
  if (srcStride > 0 && srcStride < srcRow) luaL_error(L, "srcStride must be >= components * element size");
  if (dstStride > 0 && dstStride < dstRow) luaL_error(L, "dstStride must be >= components * element size");
  if (!rowsFit(srcOffset, srcStride, count, srcRow, srcLength) ||
      !rowsFit(dstOffset, dstStride, count, dstRow, dstLength)) {
    luaL_error(L, "buffer access out of bounds");
  }
  uint8_t* out = dst + dstOffset;
  const uint8_t* in = src + srcOffset;
  const int64_t elements = count * components;
  // With both sides tightly packed the rows form one continuous run, so the fast paths can ignore
  // row boundaries.
  if (dstStride == dstRow && srcStride == srcRow) {
    // Equal formats are copied bit for bit. The general path would not preserve everything: an
    // `i8norm` byte of -128 would come back as -127.
    if (dstFormat.element == srcFormat.element) {
      std::memmove(out, in, size_t(elements * srcFormat.size));
      return 0;
    }
    if (srcFormat.element == Element::f32 && dstFormat.element == Element::f16) {
      for (int64_t i = 0; i < elements; ++i)
        storeLittle(out + 2 * i, 2, halfFromFloat(bitsFloat(loadLittle(in + 4 * i, 4))));
      return 0;
    }
    if (srcFormat.element == Element::f16 && dstFormat.element == Element::f32) {
      for (int64_t i = 0; i < elements; ++i)
        storeLittle(out + 4 * i, 4, floatBits(floatFromHalf(uint16_t(loadLittle(in + 2 * i, 2)))));
      return 0;
    }
  }
  // Rows written to one place leave only the last row's values.
  for (int64_t row = dstStride == 0 ? count - 1 : 0; row < count; ++row) {
    for (int64_t j = 0; j < components; ++j) {
      // Other conversions pass through a double, which holds every source format's values exactly.
      // A `u8norm` byte of 255 reads as 1.0 and is written to `f16` as 0x3C00.
      const double value = readElement(in + row * srcStride + j * srcFormat.size, srcFormat.element);
      writeElement(out + row * dstStride + j * dstFormat.size, dstFormat.element, value);
    }
  }
  return 0;
}

struct Added {
  const char* name;
  const char* fullName;
  lua_CFunction function;
};

constexpr Added kAdded[] = {
    {"readf16", "buffer.readf16", readf16},
    {"writef16", "buffer.writef16", writef16},
    {"stridedcopy", "buffer.stridedcopy", stridedcopy},
    {"convert", "buffer.convert", convert},
};
}  // namespace

int openBufferExtension(lua_State* L) {
  // Must run once the standard library has created this table and before any sandboxing makes it
  // read-only. Without the table nothing is added and no error is raised.
  lua_getglobal(L, "buffer");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 0;
  }
  for (const Added& added : kAdded) {
    lua_pushcfunction(L, added.function, added.fullName);
    // Pops the function and leaves the table on top for the next entry.
    lua_setfield(L, -2, added.name);
  }
  lua_pop(L, 1);
  return 0;
}
}  // namespace rive::lua
