// The math extension from Luau: vectors, Mat2D, Mat4 and colours, as tables of
// expressions with the text they print, and of calls with the error they raise.
#include <gtest/gtest.h>

#include "script_support.hpp"

namespace rive::test {
namespace {
// Helpers every case may use: v(x) shows a vector, m2(x) a Mat2D, m4(x) a Mat4.
constexpr const char* kPrelude = R"(
local function v(x) return string.format('%g %g %g', x.x, x.y, x.z) end
local function m2(m) return string.format('%g %g %g %g %g %g', m.xx, m.xy, m.yx, m.yy, m.tx, m.ty) end
local function m4(m)
    local t = {}
    for i = 1, 16 do t[i] = string.format('%g', m[i]) end
    return table.concat(t, ' ')
end
local function hex(c) return string.format('%08X', c) end
)";

// Vector.cross is the planar product, x1*y2 - y1*x2, so the 9s passed as third components play no
// part: 1*1 - 0*0 = 1. cross3 is the one that returns a vector. scaleAndAdd works per component as
// a + b*s, here 1 + 2*2 = 5 and 1 + 3*2 = 7.
TEST(VectorLibrary, FunctionsMethodsAndIndexing) {
  // The lerp from 1e30 at factor 1 pins an exact end point: computed as a + (b - a)*t, 1 - 1e30
  // rounds to -1e30 and the result would be 0, not 1. A zero vector normalizes to itself instead
  // of dividing by zero. Constructors are lenient, reading '3' as 3 and a table or nil as 0, while
  // length, dot and lerp raise on a wrong or missing argument.
  const PrintCase cases[] = {
      {"Vector.length(Vector.xyz(3, 4, 12))", "13"},
      {"Vector.lengthSquared(Vector.xy(3, 4))", "25"},
      {"v(Vector.normalized(Vector.xy(0, 5)))", "0 1 0"},
      {"v(Vector.normalized(Vector.origin()))", "0 0 0"},
      {"(function() local n = Vector.normalized(Vector.xy(0/0, 1)) return n.x ~= n.x and n.y == 1 end)()", "true"},
      {"Vector.distance(Vector.xy(1, 1), Vector.xy(4, 5))", "5"},
      {"Vector.distanceSquared(Vector.xy(1, 1), Vector.xy(4, 5))", "25"},
      {"Vector.dot(Vector.xyz(1, 2, 3), Vector.xyz(4, 5, 6))", "32"},
      {"Vector.cross(Vector.xyz(1, 0, 9), Vector.xyz(0, 1, 9))", "1"},
      {"v(Vector.cross3(Vector.xyz(1, 0, 0), Vector.xyz(0, 1, 0)))", "0 0 1"},
      {"v(Vector.scaleAndAdd(Vector.xy(1, 1), Vector.xy(2, 3), 2))", "5 7 0"},
      {"v(Vector.scaleAndSub(Vector.xy(1, 1), Vector.xy(2, 3), 2))", "-3 -5 0"},
      {"v(Vector.lerp(Vector.xy(1e30, 0), Vector.xy(1, 2), 1))", "1 2 0"},
      {"v(Vector.lerp(Vector.xy(2, 4), Vector.xy(4, 8), 0))", "2 4 0"},
      {"v(Vector.lerp(Vector.xy(2, 4), Vector.xy(4, 8), 0.5))", "3 6 0"},
      {"v(Vector.xy('3', {}))", "3 0 0"},
      {"v(Vector.xyz(1, 2, nil))", "1 2 0"},
      {"Vector.xy(3, 4):length()", "5"},
      {"Vector.xy(1, 2):dot(Vector.xy(3, 4))", "11"},
      {"v(Vector.xy(0, 0):lerp(Vector.xy(10, 10), 0.25))", "2.5 2.5 0"},
      {"Vector.xyz(1, 2, 3)[2]", "2"},
      {"Vector.xyz(1, 2, 3).z", "3"},
      {"Vector.xyz(1, 2, 3).w", "'w' is not a valid index of Vector"},
      {"Vector.xyz(1, 2, 3)[4]", "'4' is not a valid index of Vector"},
      {"Vector.xyz(1, 2, 3).xy", "'xy' is not a valid index of Vector"},
      {"Vector.xy(1, 2):spin()", "spin is not a valid method of Vector"},
      {"Vector.length(5)", "invalid argument #1 to 'length' (vector expected, got number)"},
      {"Vector.dot(Vector.origin())", "missing argument #2 to 'dot' (vector expected)"},
      {"Vector.lerp(Vector.origin(), Vector.origin(), 'x')",
       "invalid argument #3 to 'lerp' (number expected, got string)"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// Three 4-byte floats take 12 bytes, so in a 16-byte buffer the last offset that fits is 4.
// Written there, the components lie at bytes 4, 8 and 12, and the first case adds the outer two, 1
// + 3 = 4. Offset 5 would end at byte 17 and is refused.
TEST(VectorLibrary, WritesIntoBuffersWithinRange) {
  // writeVec4 appends a float given by the caller, so it needs 16 bytes and fits this buffer at
  // offset 0 only. The last case has a bad offset and a bad type, and the type error wins:
  // arguments are checked before the range. The receiver counts as argument 1.
  const PrintCase cases[] = {
      {"(function() local b = buffer.create(16) Vector.xyz(1, 2, 3):writeToBuffer(b, 4) "
       "return buffer.readf32(b, 4) + buffer.readf32(b, 12) end)()",
       "4"},
      {"(function() local b = buffer.create(16) Vector.xyz(1, 2, 3):writeToBuffer(b, 16 - 12) return 'ok' end)()",
       "ok"},
      {"Vector.xyz(1, 2, 3):writeToBuffer(buffer.create(16), 16 - 11)", "Vector:writeToBuffer offset out of range"},
      {"Vector.xyz(1, 2, 3):writeToBuffer(buffer.create(16), -1)", "Vector:writeToBuffer offset out of range"},
      {"(function() local b = buffer.create(16) Vector.xyz(1, 2, 3):writeVec4(b, 0, 9) "
       "return buffer.readf32(b, 12) end)()",
       "9"},
      {"Vector.xyz(1, 2, 3):writeVec4(buffer.create(16), 1, 1)", "Vector:writeVec4 offset out of range"},
      {"Vector.xyz(1, 2, 3):writeVec4(buffer.create(16), 99, 'w')",
       "invalid argument #4 (number expected, got string)"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// In a product the right-hand matrix acts first: translation times scale keeps the offset 10,
// while scale times translation doubles it to 20. A vector is transformed as a point, 2*1 + 10 =
// 12 and 3*2 + 20 = 26, and its third component comes out 0.
TEST(Mat2DLibrary, FunctionsFieldsAndProducts) {
  // The invert method gives nil when the determinant is zero, as in 1*4 - 2*2 = 0. The function
  // form writes into its first argument and returns a success flag, leaving that argument
  // untouched on failure. Comparisons are exact: an offset of 1e-9 is already not the identity,
  // and a NaN makes a matrix unequal to one built from the same values.
  const PrintCase cases[] = {
      {"m2(Mat2D.identity())", "1 0 0 1 0 0"},
      {"m2(Mat2D.values(1, 2, 3, 4, 5, 6))", "1 2 3 4 5 6"},
      {"m2(Mat2D.withTranslation(Vector.xy(3, 4)))", "1 0 0 1 3 4"},
      {"m2(Mat2D.withTranslation(3, 4))", "1 0 0 1 3 4"},
      {"m2(Mat2D.withRotation(0))", "1 0 0 1 0 0"},
      {"m2(Mat2D.withRotation(math.pi / 2)):sub(1, 1)", "-"},  // cos(pi/2) is a tiny negative in floats
      {"m2(Mat2D.withScale(2))", "2 0 0 2 0 0"},
      {"m2(Mat2D.withScale(2, 3))", "2 0 0 3 0 0"},
      {"m2(Mat2D.withScale(Vector.xy(2, 5)))", "2 0 0 5 0 0"},
      {"m2(Mat2D.withScaleAndTranslation(Vector.xy(2, 3), Vector.xy(4, 5)))", "2 0 0 3 4 5"},
      {"m2(Mat2D.withScaleAndTranslation(2, 3, 4, 5))", "2 0 0 3 4 5"},
      {"v(Mat2D.values(2, 0, 0, 3, 10, 20) * Vector.xyz(1, 2, 9))", "12 26 0"},
      {"m2(Mat2D.withTranslation(10, 0) * Mat2D.withScale(2))", "2 0 0 2 10 0"},
      {"m2(Mat2D.withScale(2) * Mat2D.withTranslation(10, 0))", "2 0 0 2 20 0"},
      {"m2(Mat2D.values(2, 0, 0, 4, 2, 4):invert())", "0.5 -0 -0 0.25 -1 -1"},
      {"Mat2D.values(1, 2, 2, 4, 0, 0):invert()", "nil"},
      {"(function() local r = Mat2D.identity() local ok = Mat2D.invert(r, Mat2D.values(1, 2, 2, 4, 0, 0)) "
       "return tostring(ok) .. ' ' .. m2(r) end)()",
       "false 1 0 0 1 0 0"},
      {"(function() local r = Mat2D.identity() Mat2D.invert(r, Mat2D.withScale(4)) return m2(r) end)()",
       "0.25 -0 -0 0.25 0 0"},
      {"Mat2D.identity():isIdentity()", "true"},
      {"Mat2D.withTranslation(0, 1e-9):isIdentity()", "false"},
      {"Mat2D.values(1, 2, 3, 4, 5, 6) == Mat2D.values(1, 2, 3, 4, 5, 6)", "true"},
      {"Mat2D.values(0/0, 0, 0, 1, 0, 0) == Mat2D.values(0/0, 0, 0, 1, 0, 0)", "false"},
      {"Mat2D.values(1, 2, 3, 4, 5, 6)[6]", "6"},
      {"(function() local m = Mat2D.identity() m.tx = 7 m[2] = 3 return m2(m) end)()", "1 3 0 1 7 0"},
      {"Mat2D.identity().tz", "'tz' is not a valid index of Mat2D"},
      {"Mat2D.identity()[7]", "'7' is not a valid index of Mat2D"},
      {"(function() local m = Mat2D.identity() m.zz = 1 end)()", "'zz' is not a valid index of Mat2D"},
      {"(function() local m = Mat2D.identity() m[12] = 1 end)()", "'12' is not a valid index of Mat2D"},
      {"(function() local m = Mat2D.identity() m.xx = 'a' end)()", "invalid argument #3 (number expected, got string)"},
      {"Mat2D.identity():spin()", "spin is not a valid method of Mat2D"},
      {"Mat2D.identity() * 2", "invalid argument #2 (Mat2D expected, got number)"},
      {"Vector.xy(1, 2) * Mat2D.identity()", "invalid argument #1 (Mat2D expected, got vector)"},
      {"Mat2D.invert(Mat2D.identity(), 5)", "invalid argument #2 to 'invert' (Mat2D expected, got number)"},
      {"(function() getmetatable(Mat2D.identity()).__index = nil end)()", "attempt to modify a readonly table"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// Elements are numbered column by column from 1, and in a name such as m24 the row comes first, so
// its index is 4*(4 - 1) + 2 = 14. That is why m41 reads element 4 and m14 element 13, and why a
// translation sits in elements 13 to 15 until transpose moves it to 4, 8 and 12.
TEST(Mat4Library, FunctionsFieldsAndProducts) {
  // The output of multiply may also be an operand, so no element may be overwritten while the
  // product still needs it. The inverse round trips use scales 2, 4 and 8, whose reciprocals are
  // exact in binary, so the identity prints exactly. transformPoint divides by the resulting
  // fourth component, (2, 4, 6) over 2 giving (1, 2, 3), but skips the division when it is 0.
  const PrintCase cases[] = {
      {"m4(Mat4.identity())", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
      {"m4(Mat4.fromTranslation(1, 2, 3))", "1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1"},
      {"m4(Mat4.fromScale(2, 3))", "2 0 0 0 0 3 0 0 0 0 2 0 0 0 0 1"},
      {"m4(Mat4.fromRotationZ(0))", "1 0 0 0 -0 1 0 0 0 0 1 0 0 0 0 1"},
      {"(function() local p = Mat4.fromRotationX(math.pi / 2):transformPoint(0, 1, 0) return string.format('%.3f %.3f "
       "%.3f', p.x, p.y, p.z) end)()",
       "0.000 -0.000 1.000"},
      {"Mat4.values(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16).m41", "4"},
      {"Mat4.values(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16).m14", "13"},
      {"Mat4.values(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)[16]", "16"},
      {"Mat4.values(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)[1]", "1"},
      {"Mat4.values(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)[' 3']", "3"},
      {"Mat4.identity()[0]", "'0' is not a valid index of Mat4"},
      {"Mat4.identity()[17]", "'17' is not a valid index of Mat4"},
      {"Mat4.identity().m51", "'m51' is not a valid index of Mat4"},
      {"(function() local m = Mat4.identity() m.m24 = 5 return m[14] end)()", "5"},
      {"(function() local m = Mat4.identity() m.q = 'x' end)()", "invalid argument #3 (number expected, got string)"},
      {"m4(Mat4.fromTranslation(1, 2, 3) * Mat4.fromScale(2))", "2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1"},
      {"(function() local a = Mat4.fromTranslation(1, 0, 0) Mat4.multiply(a, a, Mat4.fromScale(3)) return m4(a) end)()",
       "3 0 0 0 0 3 0 0 0 0 3 0 1 0 0 1"},
      {"m4(Mat4.multiplyAffine(Mat4.identity(), Mat4.fromScale(2), Mat4.fromTranslation(1, 1, 1)))",
       "2 0 0 0 0 2 0 0 0 0 2 0 2 2 2 1"},
      {"(function() local m = Mat4.fromTranslation(1, 2, 3) * Mat4.fromScale(2, 4, 8) return m4(m * m:invert()) end)()",
       "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
      {"(function() local m = Mat4.fromTranslation(1, 2, 3) * Mat4.fromScale(2, 4, 8) return m4(m:invertAffine() * m) "
       "end)()",
       "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
      {"Mat4.values(0,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1):invert()", "nil"},
      {"(function() local r = Mat4.fromScale(7) return tostring(Mat4.invert(r, Mat4.fromScale(0))) .. ' ' .. r[1] "
       "end)()",
       "false 7"},
      {"m4(Mat4.fromTranslation(1, 2, 3):transpose())", "1 0 0 1 0 1 0 2 0 0 1 3 0 0 0 1"},
      {"v(Mat4.fromTranslation(1, 2, 3):transformPoint(1, 1, 1))", "2 3 4"},
      {"v(Mat4.values(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,0):transformPoint(2, 4, 6))", "2 4 6"},
      {"v(Mat4.values(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,2):transformPoint(2, 4, 6))", "1 2 3"},
      {"select('#', Mat4.identity():transformVec4(1, 2, 3, 4))", "4"},
      {"select(4, Mat4.fromTranslation(1, 2, 3):transformVec4(0, 0, 0, 2))", "2"},
      {"Mat4.perspective(1, 1, 2, 2)[11]", "inf"},
      {"Mat4.perspectiveReverseZ(math.pi / 2, 2, 0.5)[15]", "0.5"},
      {"m4(Mat4.ortho(0, 2, 0, 2, 0, 1))", "1 0 0 0 0 1 0 0 0 0 -1 0 -1 -1 -0 1"},
      {"v(Mat4.lookAt(Vector.xyz(0, 0, 5), Vector.origin(), Vector.xyz(0, 1, 0)):transformPoint(0, 0, 0))", "0 0 -5"},
      {"(function() local b = buffer.create(64) Mat4.fromTranslation(1, 2, 3):writeToBuffer(b, 0) "
       "return buffer.readf32(b, 52) end)()",
       "2"},
      {"Mat4.identity():writeToBuffer(buffer.create(64), 1)", "Mat4:writeToBuffer offset out of range"},
      {"Mat4.multiply(Mat4.identity(), 1, Mat4.identity())",
       "invalid argument #2 to 'multiply' (Mat4 expected, got number)"},
      {"Mat4.identity() * Mat2D.identity()", "invalid argument #2 (Mat4 expected, got userdata)"},
      {"Mat4.identity():spin()", "spin is not a valid method of Mat4"},
  };
  // Depth runs from 0 to 1: ortho with planes 0 and 1 puts -1/(1 - 0) = -1 in element 11, so a
  // point at z = -1 lands on depth 1. lookAt faces down negative z, which puts the origin at -5
  // when seen from 5 units away. Equal planes in perspective yield infinity, not an error.
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// A colour is one unsigned number with alpha in the top byte, then red, green and blue, so opaque
// red is 0xFFFF0000, or 4294901760. Integer channels wrap to their low 8 bits rather than clamp:
// 256 becomes 0 and 300 becomes 300 - 256 = 44, hex 2C. A nil channel value means read, not write.
TEST(ColorLibrary, ChannelsBlendsAndOpacity) {
  // Opacity is clamped where the integer channels wrap: 2 acts as 1, -1 as 0, and NaN ends up
  // opaque. Halves round up, 0.5 * 255 = 127.5 giving 128, hex 80, which is also what a halfway
  // lerp gives for rising and falling channels alike. A lerp factor of 2 stops at the second
  // colour.
  const PrintCase cases[] = {
      {"Color.rgb(255, 0, 0)", "4294901760"},
      {"hex(Color.rgb(256, 0, 0))", "FF000000"},
      {"hex(Color.rgb(300, 1, 2))", "FF2C0102"},
      {"hex(Color.rgba(1, 2, 3, 4))", "04010203"},
      {"hex(Color.alpha(0xFF102030, 128))", "80102030"},
      {"Color.alpha(-1)", "255"},
      {"hex(Color.red(0xFF000000, '12'))", "FF0C0000"},
      {"Color.red(0xFF0C0000, nil)", "12"},
      {"Color.green(0x00123456)", "52"},
      {"Color.blue(0x00123456)", "86"},
      {"hex(Color.opacity(0xFF102030, 2))", "FF102030"},
      {"hex(Color.opacity(0xFF102030, -1))", "00102030"},
      {"hex(Color.opacity(0xFF102030, 0.5))", "80102030"},
      {"hex(Color.opacity(0xFF102030, 0/0))", "FF102030"},
      {"Color.opacity(0x80000000) == 128 / 255", "false"},  // single precision, widened
      {"math.abs(Color.opacity(0x80000000) - 128 / 255) < 1e-7", "true"},
      {"hex(Color.lerp(0xFF000000, 0x00FFFFFF, 1))", "00FFFFFF"},
      {"hex(Color.lerp(0xFF000000, 0x00FFFFFF, 0.5))", "80808080"},
      {"hex(Color.lerp(0x80808080, 0xFF0000FF, 2))", "FF0000FF"},
      {"table.concat(Color.toFloat(0xFF00FF33), ',')", "0,1,0.2,1"},
      {"Color.rgb('a', 0, 0)", "invalid argument #1 to 'rgb' (number expected, got string)"},
      {"Color.lerp(0, 0)", "missing argument #3 to 'lerp' (number expected)"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}
}  // namespace
}  // namespace rive::test
