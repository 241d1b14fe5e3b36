// The math library. The random generator is PCG32, seeded from the state's address and time.
#include "core.h"

#include <cmath>
#include <ctime>

using namespace luau;

namespace {

// Gives Lua scripts numeric functions, random numbers and gradient noise. Scripts reach the
// functions through the kMathFuncs entries; each one reads its arguments from the Lua stack,
// pushes its results and returns how many it pushed. The random functions share one 64-bit state
// held in the global part of the Lua state, so a draw or a reseed in one coroutine changes what
// the others get next. luaopen_math seeds that state before scripts can draw from it. Noise is
// separate and keeps no state: math_noise calls perlin, which blends gradients picked through a
// fixed table.
struct Rng {
  uint64_t state;
};

// Each call advances the state by one multiply-and-add step modulo 2^64, but builds its 32-bit
// result from the state before that step: high bits are folded onto lower ones, then rotated by an
// amount taken from the top five bits.
uint32_t pcg32(uint64_t* state) {
  uint64_t old = *state;
  *state = old * 6364136223846793005ull + 105ull;
  uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
  uint32_t rot = uint32_t(old >> 59u);
  // The mask keeps the left shift within 0..31. With rot 3 the shifts are 3 and 29. With rot 0
  // both are 0 and the value is unchanged, where 32 - rot would shift a 32-bit value by 32, which
  // is undefined.
  return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
}

// The seed goes in between two discarded draws, so it passes through the multiplication before a
// script sees a number. Seed 0 works too: the first step takes the state from 0 to 105.
void pcg32_seed(uint64_t* state, uint64_t seed) {
  *state = 0;
  pcg32(state);
  *state += seed;
  pcg32(state);
}

// The state lives in L->global, not in L, so lua_States with the same global draw from one
// sequence.
uint64_t* rngstate(lua_State* L) { return reinterpret_cast<uint64_t*>(&L->global->ptrenckey[1]); }

int math_abs(lua_State* L) {
  lua_pushnumber(L, fabs(luaL_checknumber(L, 1)));
  return 1;
}
int math_sin(lua_State* L) {
  lua_pushnumber(L, sin(luaL_checknumber(L, 1)));
  return 1;
}
int math_sinh(lua_State* L) {
  lua_pushnumber(L, sinh(luaL_checknumber(L, 1)));
  return 1;
}
int math_cos(lua_State* L) {
  lua_pushnumber(L, cos(luaL_checknumber(L, 1)));
  return 1;
}
int math_cosh(lua_State* L) {
  lua_pushnumber(L, cosh(luaL_checknumber(L, 1)));
  return 1;
}
int math_tan(lua_State* L) {
  lua_pushnumber(L, tan(luaL_checknumber(L, 1)));
  return 1;
}
int math_tanh(lua_State* L) {
  lua_pushnumber(L, tanh(luaL_checknumber(L, 1)));
  return 1;
}
int math_asin(lua_State* L) {
  lua_pushnumber(L, asin(luaL_checknumber(L, 1)));
  return 1;
}
int math_acos(lua_State* L) {
  lua_pushnumber(L, acos(luaL_checknumber(L, 1)));
  return 1;
}
int math_atan(lua_State* L) {
  lua_pushnumber(L, atan(luaL_checknumber(L, 1)));
  return 1;
}
int math_atan2(lua_State* L) {
  lua_pushnumber(L, atan2(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_ceil(lua_State* L) {
  lua_pushnumber(L, ceil(luaL_checknumber(L, 1)));
  return 1;
}
int math_floor(lua_State* L) {
  lua_pushnumber(L, floor(luaL_checknumber(L, 1)));
  return 1;
}
// The result takes the sign of the first argument, unlike Lua's % operator: fmod(-5, 3) gives -2.
int math_fmod(lua_State* L) {
  lua_pushnumber(L, fmod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_modf(lua_State* L) {
  double ip;
  double fp = modf(luaL_checknumber(L, 1), &ip);
  lua_pushnumber(L, ip);
  // -3.7 gives -3 and -0.7. An infinite input has no fraction, so a plain 0.0 is pushed whatever
  // the sign of the infinity.
  lua_pushnumber(L, std::isinf(ip) ? 0.0 : fp);
  return 2;
}
int math_sqrt(lua_State* L) {
  lua_pushnumber(L, sqrt(luaL_checknumber(L, 1)));
  return 1;
}
int math_pow(lua_State* L) {
  lua_pushnumber(L, pow(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_log(lua_State* L) {
  double x = luaL_checknumber(L, 1);
  if (lua_isnoneornil(L, 2))
    lua_pushnumber(L, log(x));
  else {
    double base = luaL_checknumber(L, 2);
    // Bases 2 and 10 use their own functions because the quotient of two rounded logarithms can
    // miss a whole-number answer by a tiny amount.
    lua_pushnumber(L, base == 2 ? log2(x) : base == 10 ? log10(x) : log(x) / log(base));
  }
  return 1;
}
int math_log10(lua_State* L) {
  lua_pushnumber(L, log10(luaL_checknumber(L, 1)));
  return 1;
}
int math_exp(lua_State* L) {
  lua_pushnumber(L, exp(luaL_checknumber(L, 1)));
  return 1;
}
// degrees are radians divided by the radians in a degree, as Lua 5.1 computes them (not multiplied by 180/pi)
int math_deg(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) / (M_PI / 180.0));
  return 1;
}
int math_rad(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) * (M_PI / 180.0));
  return 1;
}
// Returns a fraction and a power of two whose product is the input: 8 gives 0.5 and 4, since 0.5 *
// 2^4 = 8.
int math_frexp(lua_State* L) {
  int e;
  lua_pushnumber(L, frexp(luaL_checknumber(L, 1), &e));
  lua_pushinteger(L, e);
  return 2;
}
int math_ldexp(lua_State* L) {
  lua_pushnumber(L, ldexp(luaL_checknumber(L, 1), luaL_checkinteger(L, 2)));
  return 1;
}

// At least one number is required. A NaN in first place stays the result because comparisons with
// it are false; a NaN further on is passed over for the same reason. math_max behaves alike.
int math_min(lua_State* L) {
  int n = lua_gettop(L);
  double dmin = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    double d = luaL_checknumber(L, i);
    if (d < dmin) dmin = d;
  }
  lua_pushnumber(L, dmin);
  return 1;
}

int math_max(lua_State* L) {
  int n = lua_gettop(L);
  double dmax = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    double d = luaL_checknumber(L, i);
    if (d > dmax) dmax = d;
  }
  lua_pushnumber(L, dmax);
  return 1;
}

int math_random(lua_State* L) {
  uint64_t* st = rngstate(L);
  switch (lua_gettop(L)) {
    case 0: {
      // 53 random bits in [0, 1)
      uint32_t a = pcg32(st), b = pcg32(st);
      uint64_t v = (uint64_t(a) << 32) | b;
      // Dropping 11 of the 64 bits leaves 53, which a double holds exactly, so the scaled result
      // cannot round up to 1.
      lua_pushnumber(L, double(v >> 11) * 0x1.0p-53);
      return 1;
    }
    case 1:
    case 2: {
      int lo = 1, hi;
      if (lua_gettop(L) == 1)
        hi = luaL_checkinteger(L, 1);
      else {
        lo = luaL_checkinteger(L, 1);
        hi = luaL_checkinteger(L, 2);
      }
      luaL_argcheck(L, lo <= hi, lua_gettop(L), "interval is empty");
      // The subtraction is done in 64 bits because hi - lo can exceed the range of int.
      uint64_t range = uint64_t(int64_t(hi) - lo) + 1;
      // The high half of the 64-bit product scales the draw to 0..range-1 without a division. For
      // random(1, 6) the range is 6; a draw of 2^31 gives 6 * 2^31, whose high half is 3, so the
      // result is 4.
      uint64_t x = uint64_t(pcg32(st)) * range;
      lua_pushinteger(L, lo + int(x >> 32));
      return 1;
    }
    default:
      luaL_error(L, "wrong number of arguments");
  }
}

// The same seed replays the same sequence. A negative seed is sign-extended to 64 bits.
int math_randomseed(lua_State* L) {
  int seed = luaL_checkinteger(L, 1);
  pcg32_seed(rngstate(L), uint64_t(seed));
  return 0;
}

const unsigned char kPerm[512] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Rises from 0 at t = 0 to 1 at t = 1 with zero slope at both ends, so neighbouring noise cells
// join without a visible crease. fade(0.5) is 0.5.
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float lerpf(float t, float a, float b) { return a + t * (b - a); }
// The low four bits of the hash choose two of the three offsets and a sign for each: hash 0 gives
// x + y, hash 13 gives -y + z.
float grad(unsigned char hash, float x, float y, float z) {
  unsigned char h = hash & 15;
  float u = (h < 8) ? x : y;
  float v = (h < 4) ? y : (h == 12 || h == 14) ? x : z;
  return (h & 1 ? -u : u) + (h & 2 ? -v : v);
}

float perlin(float x, float y, float z) {
  float xflr = floorf(x), yflr = floorf(y), zflr = floorf(z);
  // Cell numbers wrap at 256, so the noise pattern repeats every 256 units along each axis.
  int xi = truncInt32(xflr) & 255, yi = truncInt32(yflr) & 255, zi = truncInt32(zflr) & 255;
  float xf = x - xflr, yf = y - yflr, zf = z - zflr;
  float u = fade(xf), v = fade(yf), w = fade(zf);
  const unsigned char* p = kPerm;
  // Callers add offsets to table values, so the sums can pass 255. The mask keeps each lookup
  // within the first 256 entries.
  auto P = [&](int i) { return p[i & 255]; };
  int a = P(xi) + yi, aa = P(a) + zi, ab = P(a + 1) + zi;
  int b = P(xi + 1) + yi, ba = P(b) + zi, bb = P(b + 1) + zi;
  // Each corner's gradient is taken with the offset from that corner, hence the - 1 terms for the
  // far ones. The eight corners are blended along x, then y, then z. At whole-number coordinates
  // the near corner has all the weight and zero offsets, so the noise is 0.
  float la = lerpf(u, grad(P(aa), xf, yf, zf), grad(P(ba), xf - 1, yf, zf));
  float lb = lerpf(u, grad(P(ab), xf, yf - 1, zf), grad(P(bb), xf - 1, yf - 1, zf));
  float la1 = lerpf(u, grad(P(aa + 1), xf, yf, zf - 1), grad(P(ba + 1), xf - 1, yf, zf - 1));
  float lb1 = lerpf(u, grad(P(ab + 1), xf, yf - 1, zf - 1), grad(P(bb + 1), xf - 1, yf - 1, zf - 1));
  return lerpf(w, lerpf(v, la, lb), lerpf(v, la1, lb1));
}

int math_noise(lua_State* L) {
  double x = luaL_checknumber(L, 1), y = luaL_optnumber(L, 2, 0.0), z = luaL_optnumber(L, 3, 0.0);
  lua_pushnumber(L, perlin(float(x), float(y), float(z)));
  return 1;
}

int math_clamp(lua_State* L) {
  double v = luaL_checknumber(L, 1), lo = luaL_checknumber(L, 2), hi = luaL_checknumber(L, 3);
  // A NaN bound fails this comparison and raises the error as well; a NaN value with good bounds
  // is returned as it is.
  luaL_argcheck(L, lo <= hi, 3, "max must be greater than or equal to min");
  lua_pushnumber(L, v < lo ? lo : v > hi ? hi : v);
  return 1;
}

// Both zeros and NaN give 0, as neither comparison holds for them.
int math_sign(lua_State* L) {
  double v = luaL_checknumber(L, 1);
  lua_pushnumber(L, v > 0 ? 1 : v < 0 ? -1 : 0);
  return 1;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int math_round(lua_State* L) {
  lua_pushnumber(L, round(luaL_checknumber(L, 1)));
  return 1;
}

// Inputs outside the source range are extrapolated, not clamped: map(15, 0, 10, 0, 100) gives 150.
int math_map(lua_State* L) {
  double x = luaL_checknumber(L, 1), inmin = luaL_checknumber(L, 2), inmax = luaL_checknumber(L, 3);
  double outmin = luaL_checknumber(L, 4), outmax = luaL_checknumber(L, 5);
  lua_pushnumber(L, outmin + (x - inmin) * (outmax - outmin) / (inmax - inmin));
  return 1;
}

int math_lerp(lua_State* L) {
  double a = luaL_checknumber(L, 1), b = luaL_checknumber(L, 2), t = luaL_checknumber(L, 3);
  // With t = 1 the formula can miss b through rounding, so b is returned directly.
  lua_pushnumber(L, t == 1.0 ? b : a + (b - a) * t);
  return 1;
}

int math_isnan(lua_State* L) {
  lua_pushboolean(L, std::isnan(luaL_checknumber(L, 1)));
  return 1;
}
int math_isinf(lua_State* L) {
  lua_pushboolean(L, std::isinf(luaL_checknumber(L, 1)));
  return 1;
}
int math_isfinite(lua_State* L) {
  lua_pushboolean(L, std::isfinite(luaL_checknumber(L, 1)));
  return 1;
}

const luaL_Reg kMathFuncs[] = {
    {"abs", math_abs},           {"acos", math_acos},   {"asin", math_asin},     {"atan2", math_atan2},
    {"atan", math_atan},         {"ceil", math_ceil},   {"cosh", math_cosh},     {"cos", math_cos},
    {"deg", math_deg},           {"exp", math_exp},     {"floor", math_floor},   {"fmod", math_fmod},
    {"frexp", math_frexp},       {"ldexp", math_ldexp}, {"log10", math_log10},   {"log", math_log},
    {"max", math_max},           {"min", math_min},     {"modf", math_modf},     {"pow", math_pow},
    {"rad", math_rad},           {"sinh", math_sinh},   {"sin", math_sin},       {"sqrt", math_sqrt},
    {"tanh", math_tanh},         {"tan", math_tan},     {"random", math_random}, {"randomseed", math_randomseed},
    {"noise", math_noise},       {"clamp", math_clamp}, {"sign", math_sign},     {"round", math_round},
    {"map", math_map},           {"lerp", math_lerp},   {"isnan", math_isnan},   {"isinf", math_isinf},
    {"isfinite", math_isfinite}, {nullptr, nullptr},
};

}  // namespace

int luaopen_math(lua_State* L) {
  uint64_t seed = uintptr_t(L);
  seed ^= uint64_t(time(nullptr));
  seed ^= uint64_t(clock());
  pcg32_seed(rngstate(L), seed);
  // Leaves the library table on top of the stack. Each constant pushed below sits above it, which
  // is why setfield addresses the table as -2.
  luaL_register(L, LUA_MATHLIBNAME, kMathFuncs);
  lua_pushnumber(L, M_PI);
  lua_setfield(L, -2, "pi");
  lua_pushnumber(L, HUGE_VAL);
  lua_setfield(L, -2, "huge");
  lua_pushnumber(L, NAN);
  lua_setfield(L, -2, "nan");
  lua_pushnumber(L, M_E);
  lua_setfield(L, -2, "e");
  lua_pushnumber(L, 1.6180339887498948482);
  lua_setfield(L, -2, "phi");
  lua_pushnumber(L, M_SQRT2);
  lua_setfield(L, -2, "sqrt2");
  lua_pushnumber(L, 2 * M_PI);
  lua_setfield(L, -2, "tau");
  return 1;
}
