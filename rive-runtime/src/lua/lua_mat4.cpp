// The `Mat4` type: sixteen floats in column-major order for GPU work; element
// i lies in column i / 4, row i % 4, and a product a × b applies b first.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "atoms.hpp"
#include "lua_math.hpp"

namespace rive::lua {
namespace {
// Offers scripts 4×4 matrices with two kinds of operation: those that allocate a result and those
// that write into a matrix the script already has. The plain functions on float arrays do the
// arithmetic, and the Lua entry points around them check arguments and store or push the outcome.
// The products and inverses come in a general form and a cheaper affine form, which relies on a
// bottom row of 0, 0, 0, 1 without checking it. Script errors leave through Luau's error calls, so
// the code after a check can rely on its argument. openMat4Library ties the functions and
// metamethods to the type.
constexpr const char* kName = "Mat4";
using M = float[16];

Mat4Record* check(lua_State* L, int index) { return checkRecord<Mat4Record>(L, index, kMat4, kName); }
float number(lua_State* L, int index) { return float(luaL_checknumber(L, index)); }

// Copies sixteen floats from a bare pointer, so the caller must supply a full matrix; the new
// record stays on top of the stack.
Mat4Record* push(lua_State* L, const float* m) {
  auto* record = newRecord<Mat4Record>(L, kMat4);
  std::memcpy(record->m, m, sizeof(record->m));
  return record;
}

void identityInto(float* m) {
  std::memset(m, 0, sizeof(M));
  // The diagonal lies at multiples of 5, since a step of one column and one row is 4 + 1 elements.
  m[0] = m[5] = m[10] = m[15] = 1;
}

// Column j of the result is a applied to column j of b. It is gathered in a local and copied at
// the end, because `out` may be a or b, whose elements are still needed until the last column is
// done.
void multiply(const float* a, const float* b, float* out) {
  M r;
  for (int j = 0; j < 4; ++j) {
    for (int row = 0; row < 4; ++row) {
      r[4 * j + row] =
          a[row] * b[4 * j] + a[4 + row] * b[4 * j + 1] + a[8 + row] * b[4 * j + 2] + a[12 + row] * b[4 * j + 3];
    }
  }
  std::memcpy(out, r, sizeof(M));
}

// Skips the terms of b's bottom row, taking b[3], b[7] and b[11] as 0 and b[15] as 1 whatever they
// hold. The rows of a are used in full, so a need not be affine itself.
void multiplyAffine(const float* a, const float* b, float* out) {
  M r;
  for (int j = 0; j < 3; ++j) {
    for (int row = 0; row < 4; ++row) {
      r[4 * j + row] = a[row] * b[4 * j] + a[4 + row] * b[4 * j + 1] + a[8 + row] * b[4 * j + 2];
    }
  }
  for (int row = 0; row < 4; ++row) {
    // b[15] counts as 1, so a's translation column is added unscaled.
    r[12 + row] = a[row] * b[12] + a[4 + row] * b[13] + a[8 + row] * b[14] + a[12 + row];
  }
  std::memcpy(out, r, sizeof(M));
}

// The adjugate over the determinant, expanded along the first column.
bool invert(const float* m, float* out) {
  M adj;
  adj[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  adj[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  adj[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  adj[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  adj[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  adj[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  adj[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  adj[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  adj[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  adj[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  adj[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  adj[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  adj[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  adj[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  adj[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  adj[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  // Multiplies the first column of m with the first row of the adjugate, which already holds the
  // needed cofactors.
  const float det = m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
  if (det == 0) return false;
  const float r = 1.0f / det;
  // `out` is first written here, after the last read of `m`, so both may be the same array. A
  // singular matrix has returned before this and leaves `out` as it was.
  for (int i = 0; i < 16; ++i) out[i] = adj[i] * r;
  return true;
}

// Inverts the upper-left 3×3 block by cofactors and derives the translation from it; the bottom
// row of m is not read. A scale of 2 with translation (4, 0, 0) has determinant 8 and c0 = 4, so
// r[0] is 0.5 and r[12] is -(4 · 0.5) = -2.
bool invertAffine(const float* m, float* out) {
  const float c0 = m[5] * m[10] - m[6] * m[9];
  const float c1 = m[6] * m[8] - m[4] * m[10];
  const float c2 = m[4] * m[9] - m[5] * m[8];
  const float det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (det == 0) return false;
  const float d = 1.0f / det;
  // Starting from zeros fills the bottom-row elements 3, 7 and 11, which are not assigned below.
  M r = {};
  r[0] = c0 * d;
  r[1] = (m[2] * m[9] - m[1] * m[10]) * d;
  r[2] = (m[1] * m[6] - m[2] * m[5]) * d;
  r[4] = c1 * d;
  r[5] = (m[0] * m[10] - m[2] * m[8]) * d;
  r[6] = (m[2] * m[4] - m[0] * m[6]) * d;
  r[8] = c2 * d;
  r[9] = (m[1] * m[8] - m[0] * m[9]) * d;
  r[10] = (m[0] * m[5] - m[1] * m[4]) * d;
  const float tx = m[12], ty = m[13], tz = m[14];
  // The inverse must undo the translation after the linear part, so it is the negated translation
  // passed through the inverted 3×3 block already in r.
  r[12] = -(tx * r[0] + ty * r[4] + tz * r[8]);
  r[13] = -(tx * r[1] + ty * r[5] + tz * r[9]);
  r[14] = -(tx * r[2] + ty * r[6] + tz * r[10]);
  r[15] = 1;
  std::memcpy(out, r, sizeof(M));
  return true;
}

int identity(lua_State* L) {
  M m;
  identityInto(m);
  push(L, m);
  return 1;
}

int values(lua_State* L) {
  M m;
  // Arguments come in storage order, column by column, so arguments 13 to 15 are the translation.
  for (int i = 0; i < 16; ++i) m[i] = number(L, i + 1);
  push(L, m);
  return 1;
}

int fromTranslation(lua_State* L) {
  M m;
  identityInto(m);
  m[12] = number(L, 1);
  m[13] = number(L, 2);
  m[14] = number(L, 3);
  push(L, m);
  return 1;
}

int fromScale(lua_State* L) {
  const float sx = number(L, 1);
  M m;
  identityInto(m);
  m[0] = sx;
  // The y and z factors fall back to the x factor separately: fromScale(2) scales evenly, while
  // fromScale(2, 3) gives 2, 3, 2.
  m[5] = lua_isnumber(L, 2) ? float(lua_tonumber(L, 2)) : sx;
  m[10] = lua_isnumber(L, 3) ? float(lua_tonumber(L, 3)) : sx;
  push(L, m);
  return 1;
}

// Rotation about one axis: the two affected axes' columns (a, b) get
// (c, s) and (−s, c) in their rows.
int fromRotation(lua_State* L, int a, int b, bool flip) {
  const float angle = number(L, 1);
  const float c = std::cos(angle), s = flip ? -std::sin(angle) : std::sin(angle);
  M m;
  identityInto(m);
  m[4 * a + a] = c;
  m[4 * a + b] = s;
  m[4 * b + a] = -s;
  m[4 * b + b] = c;
  push(L, m);
  return 1;
}
int fromRotationX(lua_State* L) { return fromRotation(L, 1, 2, false); }
// The pair x, z runs against the cyclic order x, y, z, so the sine is negated to keep the same
// handedness as the other two axes. A quarter turn then takes +z to +x.
int fromRotationY(lua_State* L) { return fromRotation(L, 0, 2, true); }
int fromRotationZ(lua_State* L) { return fromRotation(L, 0, 1, false); }

// Takes the vertical field of view in radians, the aspect ratio and the near and far distances,
// for a camera looking down -z with depth from 0 to 1. With n = 1 and f = 3, elements 10 and 14
// are both -1.5: z = -1 gives 0, and z = -3 gives 3, which divided by w = 3 is 1.
int perspective(lua_State* L) {
  const float fovy = number(L, 1), aspect = number(L, 2), n = number(L, 3), f = number(L, 4);
  const float e = std::tan(fovy * 0.5f);
  const float focal = 1.0f / e, r = 1.0f / (n - f);
  M m = {};
  m[0] = focal / aspect;
  m[5] = focal;
  m[10] = f * r;
  // Makes the resulting w equal to -z, the distance in front of the camera that the later division
  // uses.
  m[11] = -1;
  m[14] = f * n * r;
  push(L, m);
  return 1;
}

// Has no far plane: clip z is the constant n and w is -z, so depth is n / -z. It is 1 at the near
// plane and falls towards 0 with distance; with n = 1, z = -4 gives 0.25.
int perspectiveReverseZ(lua_State* L) {
  const float fovy = number(L, 1), aspect = number(L, 2), n = number(L, 3);
  const float focal = 1.0f / std::tan(fovy * 0.5f);
  M m = {};
  m[0] = focal / aspect;
  m[5] = focal;
  m[11] = -1;
  m[14] = n;
  push(L, m);
  return 1;
}

// Arguments run left, right, bottom, top, near, far. Each range of x and y maps to -1 … 1, and z
// from -n to -f maps to 0 … 1. With l = 0 and r = 800, element 0 is 0.0025 and element 12 is -1,
// so x = 800 lands on 1.
int ortho(lua_State* L) {
  const float l = number(L, 1), r = number(L, 2), b = number(L, 3), t = number(L, 4), n = number(L, 5),
              f = number(L, 6);
  M m = {};
  m[0] = 2 / (r - l);
  m[5] = 2 / (t - b);
  m[10] = -1 / (f - n);
  m[12] = -(r + l) / (r - l);
  m[13] = -(t + b) / (t - b);
  m[14] = -n / (f - n);
  m[15] = 1;
  push(L, m);
  return 1;
}

struct V3 {
  float x, y, z;
};
V3 vec(lua_State* L, int index) {
  const float* v = luaL_checkvector(L, index);
  return {v[0], v[1], v[2]};
}
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 scaled(V3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
// Needs a vector of non-zero length, as it divides by the length.
V3 unit(V3 v) { return scaled(v, 1.0f / std::sqrt(dot(v, v))); }

// Builds a view matrix from a forward, a side and an up direction. The eye and centre must differ
// and `up` must not be parallel to the view direction, or there is no length to normalise by.
int lookAt(lua_State* L) {
  const V3 eye = vec(L, 1), center = vec(L, 2), up = vec(L, 3);
  const V3 f = unit({center.x - eye.x, center.y - eye.y, center.z - eye.z});
  const V3 s = unit(cross(f, up));
  // Already of unit length, since s and f are perpendicular unit vectors.
  const V3 u = cross(s, f);
  // The directions form the rows, so they appear spread across the columns here. Forward is
  // negated because the view looks down -z, and the last column moves the eye to the origin.
  const M m = {s.x, u.x, -f.x, 0, s.y, u.y, -f.y, 0, s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
  push(L, m);
  return 1;
}

int multiplyInto(lua_State* L) {
  Mat4Record* out = check(L, 1);
  const float* a = check(L, 2)->m;
  const float* b = check(L, 3)->m;
  multiply(a, b, out->m);
  // Drops the operands so that the receiver is on top and becomes the return value, which lets
  // calls be chained.
  lua_settop(L, 1);
  return 1;
}

int multiplyAffineInto(lua_State* L) {
  Mat4Record* out = check(L, 1);
  const float* a = check(L, 2)->m;
  const float* b = check(L, 3)->m;
  multiplyAffine(a, b, out->m);
  lua_settop(L, 1);
  return 1;
}

int invertInto(lua_State* L) {
  Mat4Record* out = check(L, 1);
  lua_pushboolean(L, invert(check(L, 2)->m, out->m));
  return 1;
}

int invertAffineInto(lua_State* L) {
  Mat4Record* out = check(L, 1);
  lua_pushboolean(L, invertAffine(check(L, 2)->m, out->m));
  return 1;
}

// The element of a key: "m" + row + column, or a decimal 1 … 16; -1 for others.
int elementOf(lua_State* L, int index, const char** key) {
  size_t length = 0;
  *key = keyText(L, index, &length);
  const char* k = *key;
  if (length == 3 && k[0] == 'm' && k[1] >= '1' && k[1] <= '4' && k[2] >= '1' && k[2] <= '4') {
    // Row comes first in the key but column first in storage: "m23" is row 2, column 3, so (3 - 1)
    // · 4 + (2 - 1) = 9, the same element as key "10".
    return (k[2] - '1') * 4 + (k[1] - '1');
  }
  if (length == 1 || length == 2) {
    char* end = nullptr;
    const long n = std::strtol(k, &end, 10);
    // The whole key must be consumed, so "1x" is rejected although strtol reads a 1 from it.
    if (end == k + length && n >= 1 && n <= 16) return int(n - 1);
  }
  return -1;
}

int index(lua_State* L) {
  const Mat4Record* m = check(L, 1);
  const char* key = nullptr;
  const int element = elementOf(L, 2, &key);
  if (element < 0) luaL_error(L, "'%s' is not a valid index of %s", key, kName);
  lua_pushnumber(L, m->m[element]);
  return 1;
}

int newIndex(lua_State* L) {
  Mat4Record* m = check(L, 1);
  // The value is checked before the key, so with both wrong the script sees the error about the
  // value.
  const float value = number(L, 3);
  const char* key = nullptr;
  const int element = elementOf(L, 2, &key);
  if (element < 0) luaL_error(L, "'%s' is not a valid index of %s", key, kName);
  m->m[element] = value;
  return 0;
}

int product(lua_State* L) {
  const float* a = check(L, 1)->m;
  const float* b = check(L, 2)->m;
  M r;
  multiply(a, b, r);
  push(L, r);
  return 1;
}

int equal(lua_State* L) {
  const float* a = check(L, 1)->m;
  const float* b = check(L, 2)->m;
  bool same = true;
  for (int i = 0; i < 16; ++i) same = same && a[i] == b[i];
  lua_pushboolean(L, same);
  return 1;
}

int namecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const float* m = check(L, 1)->m;
  M r;
  switch (which) {
    case atom("invert"):
    case atom("invertAffine"):
      if ((which == atom("invert") ? invert : invertAffine)(m, r)) {
        push(L, r);
      } else {
        lua_pushnil(L);
      }
      return 1;
    case atom("transpose"):
      // Element i sits at column i / 4, row i % 4 and is read from the mirrored place: r[1] comes
      // from m[4].
      for (int i = 0; i < 16; ++i) r[i] = m[(i % 4) * 4 + i / 4];
      push(L, r);
      return 1;
    case atom("transformPoint"): {
      const float x = number(L, 2), y = number(L, 3), z = number(L, 4);
      float p[4];
      for (int row = 0; row < 4; ++row) p[row] = x * m[row] + y * m[4 + row] + z * m[8 + row] + m[12 + row];
      // Divides by w only where that changes the result and is possible; a point whose w is 0 is
      // returned undivided.
      if (p[3] != 0 && p[3] != 1) {
        const float w = 1.0f / p[3];
        p[0] *= w;
        p[1] *= w;
        p[2] *= w;
      }
      lua_pushvector(L, p[0], p[1], p[2]);
      return 1;
    }
    case atom("transformVec4"): {
      const float v[4] = {number(L, 2), number(L, 3), number(L, 4), number(L, 5)};
      // Returns four separate numbers, since the vectors read in this code carry three components;
      // w is left undivided for the script.
      for (int row = 0; row < 4; ++row) {
        lua_pushnumber(L, v[0] * m[row] + v[1] * m[4 + row] + v[2] * m[8 + row] + v[3] * m[12 + row]);
      }
      return 4;
    }
    case atom("writeToBuffer"):
      return writeFloats(L, m, 16, "Mat4:writeToBuffer offset out of range");
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", kName);
}

constexpr luaL_Reg kFunctions[] = {
    {"identity", identity},
    {"values", values},
    {"fromTranslation", fromTranslation},
    {"fromScale", fromScale},
    {"fromRotationX", fromRotationX},
    {"fromRotationY", fromRotationY},
    {"fromRotationZ", fromRotationZ},
    {"perspective", perspective},
    {"perspectiveReverseZ", perspectiveReverseZ},
    {"lookAt", lookAt},
    {"ortho", ortho},
    {"multiply", multiplyInto},
    {"multiplyAffine", multiplyAffineInto},
    {"invert", invertInto},
    {"invertAffine", invertAffineInto},
    {nullptr, nullptr},
};
}  // namespace

int openMat4Library(lua_State* L) {
  luaL_register(L, kName, kFunctions);
  // Removes the library table that luaL_register left on the stack.
  lua_pop(L, 1);
  registerType(
      L, kName, kMat4, nullptr,
      {{"__index", index}, {"__newindex", newIndex}, {"__mul", product}, {"__eq", equal}, {"__namecall", namecall}});
  return 0;
}
}  // namespace rive::lua
