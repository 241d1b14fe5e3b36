// The math extension: vectors, the Mat2D and Mat4 matrix types and colours,
// run by the library table's second "math" entry.
#pragma once
#include "lua_host.hpp"
#include "rive/math/mat2d.hpp"

namespace rive::lua {
struct Mat2DRecord {
  float v[6];  // xx, xy, yx, yy, tx, ty
};
struct Mat4Record {
  float m[16];  // column-major
};

int openVectorLibrary(lua_State* L);
int openMat2DLibrary(lua_State* L);
int openMat4Library(lua_State* L);
int openColorLibrary(lua_State* L);
int openMathExtensions(lua_State* L);

Mat2DRecord* pushMat2D(lua_State* L, const float (&values)[6]);
Mat2DRecord* pushMat2D(lua_State* L, const Mat2D& matrix);
// The matrix of argument `index`, or Luau's type error naming "Mat2D".
Mat2D checkMat2D(lua_State* L, int index);

// `:writeToBuffer(buffer, offset)` of a value of `count` floats: argument 2 is
// the buffer, 3 the byte offset; out of range raises `rangeMessage`.
int writeFloats(lua_State* L, const float* values, int count, const char* rangeMessage);
}  // namespace rive::lua
