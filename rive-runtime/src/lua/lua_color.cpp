// The `Color` library: colours are numbers 0xAARRGGBB, not premultiplied. A
// colour argument keeps the low 32 bits of its value truncated toward zero; a
// channel argument keeps its low 8 bits, with no clamping.
#include <cmath>
#include <cstdint>

#include "lua_math.hpp"

namespace rive::lua {
namespace {
// Gives scripts functions that build, read and change packed colours. Arguments enter through
// checkColor or checkChannel, the work is done on integers or floats, and results leave as plain
// numbers or, for toFloat, a table, so no state is kept between calls. red, green, blue and alpha
// share channel and differ only in the shift they pass. openColorLibrary registers the functions,
// and openMathExtensions opens them along with the vector and matrix libraries.
uint32_t checkColor(lua_State* L, int index) {
  return uint32_t(uint64_t(int64_t(std::trunc(luaL_checknumber(L, index)))));
}
uint32_t checkChannel(lua_State* L, int index) { return checkColor(L, index) & 0xFF; }

void pushColor(lua_State* L, uint32_t color) { lua_pushnumber(L, double(color)); }

// Each argument must already lie in 0 to 255, since a larger one would spill into the channel
// above it.
uint32_t compose(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

int rgb(lua_State* L) {
  pushColor(L, compose(255, checkChannel(L, 1), checkChannel(L, 2), checkChannel(L, 3)));
  return 1;
}

int rgba(lua_State* L) {
  pushColor(L, compose(checkChannel(L, 4), checkChannel(L, 1), checkChannel(L, 2), checkChannel(L, 3)));
  return 1;
}

// Getter with one argument, setter when the second converts to a number.
int channel(lua_State* L, int shift) {
  const uint32_t color = checkColor(L, 1);
  int isNumber = 0;
  const double value = lua_tonumberx(L, 2, &isNumber);
  if (!isNumber) {
    lua_pushnumber(L, (color >> shift) & 0xFF);
    return 1;
  }
  const uint32_t bits = uint32_t(uint64_t(int64_t(std::trunc(value)))) & 0xFF;
  // Clears the channel before writing it, so the other three stay as they were. Setting green to
  // 300 on 0xFF102030 keeps 300 & 0xFF = 0x2C and gives 0xFF102C30.
  pushColor(L, (color & ~(0xFFu << shift)) | bits << shift);
  return 1;
}
int red(lua_State* L) { return channel(L, 16); }
int green(lua_State* L) { return channel(L, 8); }
int blue(lua_State* L) { return channel(L, 0); }
int alpha(lua_State* L) { return channel(L, 24); }

// Works on a 0 to 1 scale where alpha uses 0 to 255. Setting 0.5 rounds 127.5 up to 128, so
// reading it back gives about 0.502.
int opacity(lua_State* L) {
  const uint32_t color = checkColor(L, 1);
  int isNumber = 0;
  const double value = lua_tonumberx(L, 2, &isNumber);
  if (!isNumber) {
    lua_pushnumber(L, float(color >> 24) / 255.0f);
    return 1;
  }
  float o = float(value);
  if (!(o <= 1)) o = 1;  // a NaN too
  if (o < 0) o = 0;
  const uint32_t a = uint32_t(std::round(o * 255.0f));
  pushColor(L, (color & 0x00FFFFFFu) | a << 24);
  return 1;
}

int lerp(lua_State* L) {
  const uint32_t a = checkColor(L, 1), b = checkColor(L, 2);
  const float t = float(luaL_checknumber(L, 3));
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // t is not limited to 0 to 1, so the result can leave the channel's range: from 100 to 200, t
    // = 2 gives 300, which is then cut to 255.
    float v = float((a >> shift) & 0xFF) * (1 - t) + float((b >> shift) & 0xFF) * t;
    // Written as a negation so that a NaN also becomes 255; the cast to an integer below needs a
    // number in range.
    if (!(v < 255)) v = 255;
    if (v < 0) v = 0;
    result |= uint32_t(std::round(v)) << shift;
  }
  pushColor(L, result);
  return 1;
}

int toFloat(lua_State* L) {
  const uint32_t color = checkColor(L, 1);
  lua_createtable(L, 4, 0);
  const int shifts[4] = {16, 8, 0, 24};
  for (int i = 0; i < 4; ++i) {
    lua_pushnumber(L, double((color >> shifts[i]) & 0xFF) / 255.0);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

constexpr luaL_Reg kFunctions[] = {
    {"rgb", rgb},     {"rgba", rgba},       {"red", red},   {"green", green},     {"blue", blue},
    {"alpha", alpha}, {"opacity", opacity}, {"lerp", lerp}, {"toFloat", toFloat}, {nullptr, nullptr},
};
}  // namespace

int openColorLibrary(lua_State* L) {
  luaL_register(L, "Color", kFunctions);
  // luaL_register leaves the library table on the stack, and the function reports no results.
  lua_pop(L, 1);
  return 0;
}

int openMathExtensions(lua_State* L) {
  return openVectorLibrary(L) + openMat2DLibrary(L) + openMat4Library(L) + openColorLibrary(L);
}
}  // namespace rive::lua
