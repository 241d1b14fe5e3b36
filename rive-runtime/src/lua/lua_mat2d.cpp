// The `Mat2D` type: a 2D affine transform of six floats xx, xy, yx, yy, tx, ty,
// mapping (x, y) to (xx·x + yx·y + tx, xy·x + yy·y + ty).
#include <cmath>
#include <cstring>

#include "atoms.hpp"
#include "lua_math.hpp"

namespace rive::lua {
namespace {
// Gives scripts a mutable matrix value kept in a tagged userdata record. The table's constructors
// and the multiplication operator read their arguments from the Lua stack, work out six floats and
// pass them to pushMat2D, which leaves a fresh record on top. Field assignment and the table's
// invert write into an existing record instead. Other C++ code moves matrices in and out of a Lua
// state through pushMat2D and checkMat2D. openMat2DLibrary must run before scripts use the type,
// since it publishes the table and attaches the metamethods.
constexpr const char* kName = "Mat2D";
using Values = float[6];

Mat2DRecord* check(lua_State* L, int index) { return checkRecord<Mat2DRecord>(L, index, kMat2D, kName); }

float number(lua_State* L, int index) { return float(luaL_checknumber(L, index)); }

void push(lua_State* L, float xx, float xy, float yx, float yy, float tx, float ty) {
  const Values values = {xx, xy, yx, yy, tx, ty};
  pushMat2D(L, values);
}

// Divides the adjugate by the determinant. The result is built in a local and copied last, so
// `out` may be `m` itself; a zero determinant returns false with `out` untouched. For example {2,
// 0, 0, 4, 10, 8} has determinant 8 and gives {0.5, 0, 0, 0.25, -5, -2}.
bool invert(const float* m, float* out) {
  const float det = m[3] * m[0] - m[2] * m[1];
  if (det == 0) return false;
  const float r = 1.0f / det;
  const Values inverse = {
      m[3] * r, -m[1] * r, -m[2] * r, m[0] * r, (m[5] * m[2] - m[4] * m[3]) * r, (m[4] * m[1] - m[5] * m[0]) * r};
  std::memcpy(out, inverse, sizeof(inverse));
  return true;
}

int identity(lua_State* L) {
  push(L, 1, 0, 0, 1, 0, 0);
  return 1;
}

int values(lua_State* L) {
  push(L, number(L, 1), number(L, 2), number(L, 3), number(L, 4), number(L, 5), number(L, 6));
  return 1;
}

int withTranslation(lua_State* L) {
  // lua_tovector gives null for a value that is no vector, which selects the two-number form. Of a
  // vector, x and y are used and z is ignored.
  if (const float* v = lua_tovector(L, 1)) {
    push(L, 1, 0, 0, 1, v[0], v[1]);
  } else {
    push(L, 1, 0, 0, 1, number(L, 1), number(L, 2));
  }
  return 1;
}

int withRotation(lua_State* L) {
  const float angle = number(L, 1);
  if (angle == 0) return identity(L);
  const float c = std::cos(angle), s = std::sin(angle);
  push(L, c, s, -s, c, 0, 0);
  return 1;
}

int withScale(lua_State* L) {
  if (const float* v = lua_tovector(L, 1)) {
    push(L, v[0], 0, 0, v[1], 0, 0);
    return 1;
  }
  const float sx = number(L, 1);
  // The second factor is optional: when it is absent or not a number, the first one scales both
  // axes.
  const float sy = lua_isnumber(L, 2) ? float(lua_tonumber(L, 2)) : sx;
  push(L, sx, 0, 0, sy, 0, 0);
  return 1;
}

int withScaleAndTranslation(lua_State* L) {
  if (const float* s = lua_tovector(L, 1)) {
    const float* t = luaL_checkvector(L, 2);
    push(L, s[0], 0, 0, s[1], t[0], t[1]);
  } else {
    push(L, number(L, 1), 0, 0, number(L, 2), number(L, 3), number(L, 4));
  }
  return 1;
}

// Argument 1 receives the inverse of argument 2, so a script can reuse one matrix instead of
// allocating. Both may be the same record; on false the receiver keeps its old values.
int invertInto(lua_State* L) {
  Mat2DRecord* result = check(L, 1);
  const Mat2DRecord* m = check(L, 2);
  lua_pushboolean(L, invert(m->v, result->v));
  return 1;
}

// The storage slot of a key: "xx" … "ty" or "1" … "6"; -1 for others.
int slotOf(lua_State* L, int index, const char** key) {
  static constexpr const char* kKeys[] = {"xx", "xy", "yx", "yy", "tx", "ty"};
  size_t length = 0;
  *key = keyText(L, index, &length);
  // One-character keys count from 1, as Lua arrays do: "1" is slot 0 (xx) and "6" is slot 5 (ty).
  if (length == 1 && (*key)[0] >= '1' && (*key)[0] <= '6') return (*key)[0] - '1';
  for (int i = 0; i < 6; ++i) {
    if (length == 2 && std::memcmp(*key, kKeys[i], 2) == 0) return i;
  }
  return -1;
}

int index(lua_State* L) {
  const Mat2DRecord* m = check(L, 1);
  const char* key = nullptr;
  const int slot = slotOf(L, 2, &key);
  if (slot < 0) luaL_error(L, "'%s' is not a valid index of %s", key, kName);
  lua_pushnumber(L, m->v[slot]);
  return 1;
}

// Changes the record in place, so other script references to the same matrix see the new value.
int newIndex(lua_State* L) {
  Mat2DRecord* m = check(L, 1);
  const char* key = nullptr;
  const int slot = slotOf(L, 2, &key);
  if (slot < 0) luaL_error(L, "'%s' is not a valid index of %s", key, kName);
  m->v[slot] = number(L, 3);
  return 0;
}

// The left operand must be a matrix, so a number times a matrix raises a type error. A vector on
// the right is transformed as a point, translation included, with z set to 0: {2, 0, 0, 2, 10, 0}
// times (3, 4) gives (16, 8).
int multiply(lua_State* L) {
  const float* a = check(L, 1)->v;
  if (const float* p = lua_tovector(L, 2)) {
    lua_pushvector(L, a[0] * p[0] + a[2] * p[1] + a[4], a[1] * p[0] + a[3] * p[1] + a[5], 0);
    return 1;
  }
  const auto* right = static_cast<const Mat2DRecord*>(lua_touserdatatagged(L, 2, kMat2D));
  if (right == nullptr) luaL_typeerrorL(L, 2, kName);
  const float* b = right->v;
  // The product applies b first and then a, so b's translation passes through a's linear part
  // before a's own is added.
  push(L, a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
       a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5]);
  return 1;
}

int equal(lua_State* L) {
  const float* a = check(L, 1)->v;
  const float* b = check(L, 2)->v;
  bool same = true;
  // Compares exactly, without a tolerance; a NaN element makes the result false.
  for (int i = 0; i < 6; ++i) same = same && a[i] == b[i];
  lua_pushboolean(L, same);
  return 1;
}

int namecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const float* m = check(L, 1)->v;
  switch (which) {
    case atom("invert"): {
      Values inverse;
      if (invert(m, inverse)) {
        pushMat2D(L, inverse);
      } else {
        lua_pushnil(L);
      }
      return 1;
    }
    case atom("isIdentity"):
      lua_pushboolean(L, m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0);
      return 1;
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", kName);
}

constexpr luaL_Reg kFunctions[] = {
    {"identity", identity},         {"values", values},       {"withTranslation", withTranslation},
    {"withRotation", withRotation}, {"withScale", withScale}, {"withScaleAndTranslation", withScaleAndTranslation},
    {"invert", invertInto},         {nullptr, nullptr},
};
}  // namespace

Mat2DRecord* pushMat2D(lua_State* L, const float (&values)[6]) {
  auto* record = newRecord<Mat2DRecord>(L, kMat2D);
  std::memcpy(record->v, values, sizeof(record->v));
  return record;
}

Mat2DRecord* pushMat2D(lua_State* L, const Mat2D& m) {
  const float values[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
  return pushMat2D(L, values);
}

Mat2D checkMat2D(lua_State* L, int index) {
  const float* m = check(L, index)->v;
  return Mat2D(m[0], m[1], m[2], m[3], m[4], m[5]);
}

int openMat2DLibrary(lua_State* L) {
  // luaL_register leaves the library table on the stack, so it is popped to keep the stack
  // balanced.
  luaL_register(L, kName, kFunctions);
  lua_pop(L, 1);
  // No destructor is passed, because the record holds plain floats and owns nothing.
  registerType(
      L, kName, kMat2D, nullptr,
      {{"__index", index}, {"__newindex", newIndex}, {"__mul", multiply}, {"__eq", equal}, {"__namecall", namecall}});
  return 0;
}
}  // namespace rive::lua
