// The `Vector` library and the methods and indexing of Luau's built-in vector
// value. Two-dimensional operations use x and y and give z = 0; everything is
// single precision.
#include <cmath>
#include <cstring>

#include "atoms.hpp"
#include "lua_math.hpp"

namespace rive::lua {
namespace {
// A plain copy of one vector value. The helpers below work on this copy, not on the pointer the VM
// hands out.
struct Vec {
  float x, y, z;
};

// Raises a Lua argument error unless the value at index is a vector. The pointer it gets refers to
// the Lua stack slot, so the components are copied out before anything else is pushed.
Vec checkVec(lua_State* L, int index) {
  const float* v = luaL_checkvector(L, index);
  return {v[0], v[1], v[2]};
}

void pushVec(lua_State* L, const Vec& v) { lua_pushvector(L, v.x, v.y, v.z); }

float lengthSquared(const Vec& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

int vectorLength(lua_State* L) {
  lua_pushnumber(L, std::sqrt(lengthSquared(checkVec(L, 1))));
  return 1;
}

int vectorLengthSquared(lua_State* L) {
  lua_pushnumber(L, lengthSquared(checkVec(L, 1)));
  return 1;
}

// For (3, 4, 0) squared is 25 and scale 0.2, which gives (0.6, 0.8, 0).
int vectorNormalized(lua_State* L) {
  Vec v = checkVec(L, 1);
  const float squared = lengthSquared(v);
  // A zero vector has no direction and would divide by zero, so it is returned unchanged.
  if (squared > 0) {
    const float scale = 1.0f / std::sqrt(squared);
    v = {v.x * scale, v.y * scale, v.z * scale};
  }
  pushVec(L, v);
  return 1;
}

// Argument 2 minus argument 1. Both distance functions square the result, so swapping the
// arguments gives them the same answer.
Vec difference(lua_State* L) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  return {b.x - a.x, b.y - a.y, b.z - a.z};
}

int vectorDistance(lua_State* L) {
  lua_pushnumber(L, std::sqrt(lengthSquared(difference(L))));
  return 1;
}

int vectorDistanceSquared(lua_State* L) {
  lua_pushnumber(L, lengthSquared(difference(L)));
  return 1;
}

int vectorDot(lua_State* L) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  lua_pushnumber(L, a.x * b.x + a.y * b.y + a.z * b.z);
  return 1;
}

// The z component of the cross product, as a number; the z inputs are ignored. (1, 0) with (0, 1)
// gives 1, and swapping them gives -1.
int vectorCross(lua_State* L) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  lua_pushnumber(L, a.x * b.y - a.y * b.x);
  return 1;
}

int vectorCross3(lua_State* L) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  pushVec(L, {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
  return 1;
}

// Computes a + b * s, with sign folded into s. For a = (1, 2, 0), b = (3, 4, 0) and a factor of 2,
// adding gives (7, 10, 0) and subtracting gives (-5, -6, 0).
int scaleAndCombine(lua_State* L, float sign) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  const float s = sign * float(luaL_checknumber(L, 3));
  pushVec(L, {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s});
  return 1;
}
int vectorScaleAndAdd(lua_State* L) { return scaleAndCombine(L, 1); }
int vectorScaleAndSub(lua_State* L) { return scaleAndCombine(L, -1); }

int vectorLerp(lua_State* L) {
  const Vec a = checkVec(L, 1), b = checkVec(L, 2);
  const float t = float(luaL_checknumber(L, 3));
  // At t = 1 the formula below can miss b through rounding: from 1e8 to 1 the float difference is
  // -1e8, and adding 1e8 back gives 0. Returning b itself keeps the end point exact. Values of t
  // outside 0 to 1 extrapolate.
  if (t == 1) {
    pushVec(L, b);
  } else {
    pushVec(L, {(b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z});
  }
  return 1;
}

// Lenient: what is not a number or a numeric string counts as 0.
float lenient(lua_State* L, int index) { return float(lua_tonumberx(L, index, nullptr)); }

// Missing arguments also count as 0, so Vector.xy(3) gives (3, 0, 0).
int vectorXY(lua_State* L) {
  lua_pushvector(L, lenient(L, 1), lenient(L, 2), 0);
  return 1;
}

int vectorXYZ(lua_State* L) {
  lua_pushvector(L, lenient(L, 1), lenient(L, 2), lenient(L, 3));
  return 1;
}

int vectorOrigin(lua_State* L) {
  lua_pushvector(L, 0, 0, 0);
  return 1;
}

// Called as v:writeToBuffer(buffer, offset); writeFloats reads those two arguments itself from
// stack positions 2 and 3.
int vectorWriteToBuffer(lua_State* L) {
  const Vec v = checkVec(L, 1);
  const float values[3] = {v.x, v.y, v.z};
  return writeFloats(L, values, 3, "Vector:writeToBuffer offset out of range");
}

int vectorWriteVec4(lua_State* L) {
  const Vec v = checkVec(L, 1);
  // The fourth float comes from argument 4, which is required and is checked before the buffer is
  // touched.
  const float values[4] = {v.x, v.y, v.z, float(luaL_checknumber(L, 4))};
  return writeFloats(L, values, 4, "Vector:writeVec4 offset out of range");
}

int vectorIndex(lua_State* L) {
  size_t length = 0;
  const char* key = keyText(L, 2, &length);
  const float* v = lua_tovector(L, 1);
  // The length test keeps a longer key such as "xy" from matching on its first character.
  if (v != nullptr && length == 1) {
    switch (key[0]) {
      case 'x':
      case '1':
        lua_pushnumber(L, v[0]);
        return 1;
      case 'y':
      case '2':
        lua_pushnumber(L, v[1]);
        return 1;
      case 'z':
      case '3':
        lua_pushnumber(L, v[2]);
        return 1;
      default:
        break;
    }
  }
  luaL_error(L, "'%s' is not a valid index of Vector", key);
}

// In a method call the vector is argument 1 and the rest follow, so the library functions serve
// here unchanged.
int vectorNamecall(lua_State* L) {
  const char* method = nullptr;
  switch (namecallAtom(L, &method)) {
    case atom("length"):
      return vectorLength(L);
    case atom("lengthSquared"):
      return vectorLengthSquared(L);
    case atom("normalized"):
      return vectorNormalized(L);
    case atom("distance"):
      return vectorDistance(L);
    case atom("distanceSquared"):
      return vectorDistanceSquared(L);
    case atom("dot"):
      return vectorDot(L);
    case atom("lerp"):
      return vectorLerp(L);
    case atom("writeToBuffer"):
      return vectorWriteToBuffer(L);
    case atom("writeVec4"):
      return vectorWriteVec4(L);
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of Vector", method != nullptr ? method : "?");
}

// Buffer writes are reachable only as methods, while cross, cross3, scaleAndAdd, scaleAndSub and
// the constructors are reachable only through the library. The null pair ends the list for
// luaL_register.
constexpr luaL_Reg kVectorFunctions[] = {
    {"length", vectorLength},
    {"lengthSquared", vectorLengthSquared},
    {"normalized", vectorNormalized},
    {"distance", vectorDistance},
    {"distanceSquared", vectorDistanceSquared},
    {"dot", vectorDot},
    {"cross", vectorCross},
    {"cross3", vectorCross3},
    {"scaleAndAdd", vectorScaleAndAdd},
    {"scaleAndSub", vectorScaleAndSub},
    {"lerp", vectorLerp},
    {"xy", vectorXY},
    {"xyz", vectorXYZ},
    {"origin", vectorOrigin},
    {nullptr, nullptr},
};
}  // namespace

// Expects the buffer at argument 2 and a byte offset at argument 3. The whole range is checked
// before copying, so a failed call writes nothing. Three floats take 12 bytes: in a 16-byte buffer
// offset 4 fits and offset 5 raises rangeMessage.
int writeFloats(lua_State* L, const float* values, int count, const char* rangeMessage) {
  size_t length = 0;
  auto* bytes = static_cast<uint8_t*>(luaL_checkbuffer(L, 2, &length));
  const int offset = luaL_checkinteger(L, 3);
  const size_t size = sizeof(float) * size_t(count);
  // The sign is tested first because the cast would wrap: an offset of -4 plus 12 bytes would come
  // out as 8 and pass the length test.
  if (offset < 0 || size_t(offset) + size > length) luaL_error(L, "%s", rangeMessage);
  std::memcpy(bytes + offset, values, size);  // the host is little-endian, as buffers are
  return 0;
}

int openVectorLibrary(lua_State* L) {
  luaL_register(L, "Vector", kVectorFunctions);
  // luaL_register leaves the library table on the stack.
  lua_pop(L, 1);
  // One metatable for every vector value, through the VM's per-type slot.
  lua_pushvector(L, 0, 0, 0);
  lua_newtable(L);
  lua_pushcfunction(L, vectorIndex, nullptr);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, vectorNamecall, nullptr);
  lua_setfield(L, -2, "__namecall");
  // Frozen before it is attached, because lua_setmetatable pops the table. The zero vector below
  // it only serves to name the type and is popped last.
  lua_setreadonly(L, -1, true);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
  return 0;
}
}  // namespace rive::lua
