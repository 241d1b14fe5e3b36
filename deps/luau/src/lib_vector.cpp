// The vector library over the VM's three-component float vectors.
#include "core.h"

#include <cmath>

namespace {

// The third component is optional and becomes 0 when absent, so create(1, 2) gives (1, 2, 0). The
// arguments arrive as doubles and are narrowed to float here.
int vector_create(lua_State* L) {
  double x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2), z = luaL_optnumber(L, 3, 0.0);
  lua_pushvector(L, float(x), float(y), float(z));
  return 1;
}

int vector_magnitude(lua_State* L) {
  const float* v = luaL_checkvector(L, 1);
  // The sum of squares is formed from floats and widened only for the root: (3, 4, 0) sums to 25
  // and returns 5.
  lua_pushnumber(L, std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  return 1;
}

int vector_normalize(lua_State* L) {
  const float* v = luaL_checkvector(L, 1);
  // A zero vector makes this 1/0, which is infinity, and the products below then become NaN; no
  // error is raised.
  float invSqrt = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  lua_pushvector(L, v[0] * invSqrt, v[1] * invSqrt, v[2] * invSqrt);
  return 1;
}

int vector_cross(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  lua_pushvector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return 1;
}

int vector_dot(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  lua_pushnumber(L, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
  return 1;
}

// Cross length and dot product both carry the factor |a||b|, so atan2 gives the angle without
// normalizing either input. For (1,0,0) and (0,1,0) the cross product is (0,0,1) and the dot
// product 0, which gives pi/2.
int vector_angle(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  const float* axis = luaL_optvector(L, 3, nullptr);
  float cx = a[1] * b[2] - a[2] * b[1], cy = a[2] * b[0] - a[0] * b[2], cz = a[0] * b[1] - a[1] * b[0];
  double sinA = std::sqrt(double(cx * cx + cy * cy + cz * cz));
  double cosA = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  double angle = std::atan2(sinA, cosA);
  // Without an axis the result is between 0 and pi. With one, the sign tells which way the turn
  // goes: the example above with axis (0,0,-1) has a negative projection and returns -pi/2.
  if (axis && (cx * axis[0] + cy * axis[1] + cz * axis[2]) < 0.0f) angle = -angle;
  lua_pushnumber(L, angle);
  return 1;
}

template <float (*F)(float)>
int vector_map(lua_State* L) {
  // F is a template argument, so each instantiation is a plain function that fits the registration
  // table.
  const float* v = luaL_checkvector(L, 1);
  lua_pushvector(L, F(v[0]), F(v[1]), F(v[2]));
  return 1;
}

float ffloor(float x) { return std::floor(x); }
float fceil(float x) { return std::ceil(x); }
float fabsf_(float x) { return std::fabs(x); }
// Both zeros and NaN fail the two comparisons and give 0.
float fsign(float x) { return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f; }

int vector_clamp(lua_State* L) {
  const float* v = luaL_checkvector(L, 1);
  const float* mn = luaL_checkvector(L, 2);
  const float* mx = luaL_checkvector(L, 3);
  // A NaN bound fails these comparisons too and is reported against argument 3.
  luaL_argcheck(L, mn[0] <= mx[0], 3, "max.x must be greater than or equal to min.x");
  luaL_argcheck(L, mn[1] <= mx[1], 3, "max.y must be greater than or equal to min.y");
  luaL_argcheck(L, mn[2] <= mx[2], 3, "max.z must be greater than or equal to min.z");
  float r[3];
  // A NaN component of v passes through unchanged, since it compares false against both bounds.
  for (int i = 0; i < 3; i++) r[i] = v[i] < mn[i] ? mn[i] : v[i] > mx[i] ? mx[i] : v[i];
  lua_pushvector(L, r[0], r[1], r[2]);
  return 1;
}

// Folds all arguments component by component into a copy of the first, so the result may mix
// components of several vectors, and a single argument returns itself.
int vector_minmax(lua_State* L, bool isMax) {
  int n = lua_gettop(L);
  const float* v = luaL_checkvector(L, 1);
  float r[3] = {v[0], v[1], v[2]};
  for (int i = 2; i <= n; i++) {
    const float* b = luaL_checkvector(L, i);
    for (int c = 0; c < 3; c++)
      if (isMax ? b[c] > r[c] : b[c] < r[c]) r[c] = b[c];
  }
  lua_pushvector(L, r[0], r[1], r[2]);
  return 1;
}

int vector_min(lua_State* L) { return vector_minmax(L, false); }
int vector_max(lua_State* L) { return vector_minmax(L, true); }

int vector_lerp(lua_State* L) {
  const float* a = luaL_checkvector(L, 1);
  const float* b = luaL_checkvector(L, 2);
  float t = float(luaL_checknumber(L, 3));
  lua_pushvector(L, a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t);
  return 1;
}

// vectors index their components through the vector metatable
int vector_index(lua_State* L) {
  const float* v = luaL_checkvector(L, 1);
  size_t namelen;
  const char* name = luaL_checklstring(L, 2, &namelen);
  if (namelen == 1) {
    // Setting the 0x20 bit folds 'X' to 'x', so both cases map to 0, 1 or 2. The unsigned compare
    // also rejects letters below 'x': 'w' gives -1, which becomes a huge value.
    int ic = (name[0] | ' ') - 'x';
    if (unsigned(ic) < 3) {
      lua_pushnumber(L, v[ic]);
      return 1;
    }
  }
  luaL_error(L, "attempt to index vector with '%s'", name);
}

int vector_namecall(lua_State* L) {
  if (const char* str = lua_namecallatom(L, nullptr)) {
    if (strcmp(str, "Dot") == 0) return vector_dot(L);
    if (strcmp(str, "Cross") == 0) return vector_cross(L);
  }
  luaL_error(L, "%s is not a valid method of vector", luaL_checkstring(L, 1));
}

const luaL_Reg kVectorFuncs[] = {
    {"create", vector_create},
    {"magnitude", vector_magnitude},
    {"normalize", vector_normalize},
    {"cross", vector_cross},
    {"dot", vector_dot},
    {"angle", vector_angle},
    {"floor", vector_map<ffloor>},
    {"ceil", vector_map<fceil>},
    {"abs", vector_map<fabsf_>},
    {"sign", vector_map<fsign>},
    {"clamp", vector_clamp},
    {"max", vector_max},
    {"min", vector_min},
    {"lerp", vector_lerp},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_vector(lua_State* L) {
  luaL_register(L, LUA_VECLIBNAME, kVectorFuncs);
  lua_pushvector(L, 0.0f, 0.0f, 0.0f);
  lua_setfield(L, -2, "zero");
  lua_pushvector(L, 1.0f, 1.0f, 1.0f);
  lua_setfield(L, -2, "one");
  // the vector metatable gives component access
  lua_pushvector(L, 0.0f, 0.0f, 0.0f);
  // Vectors share one metatable for the whole type, so it is set through a throwaway vector, and
  // one already present is kept.
  if (!lua_getmetatable(L, -1)) {
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, vector_index, "__index");
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, vector_namecall, "__namecall");
    lua_setfield(L, -2, "__namecall");
    // This must follow the two field writes, as a readonly table refuses them.
    lua_setreadonly(L, -1, true);
    lua_setmetatable(L, -2);
  } else
    lua_pop(L, 1);
  // Drops the throwaway vector so that the library table is on top as the single result.
  lua_pop(L, 1);
  return 1;
}
