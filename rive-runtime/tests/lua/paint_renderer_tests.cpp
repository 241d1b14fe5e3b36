// Paints from Luau: defaults, names, copies and their error messages.
#include <gtest/gtest.h>

#include "script_support.hpp"

namespace rive::test {
namespace {
// Unknown keys and unknown names are treated differently. A key that is no field, such as [1] in
// Paint.with or an assigned opacity, is dropped without an error, while an unknown enum name
// raises; case matters, so 'Fill' is refused. copy starts from the receiver's fields and lays the
// given table over them: b keeps thickness 4 and gets cap 'square', while a stays 'round'.
TEST(PaintLibrary, FieldsNamesCopiesAndErrors) {
  // A bad gradient stop is reported against the whole stop list, argument 3, whichever stop or
  // field is at fault: a missing colour reads as nil, and a second stop with position 'a' gives
  // the same argument number. An assignment counts the paint, the key and the value, so a value of
  // the wrong type is argument 3 there, while reading by a number fails on the key, argument 2.
  const PrintCase cases[] = {
      {"Paint.new().style, Paint.new().join, Paint.new().cap, Paint.new().blendMode", "fill\tmiter\tbutt\tsrcOver"},
      {"Paint.new().thickness, Paint.new().feather, Paint.new().color == 0xFF000000, Paint.new().gradient",
       "1\t0\ttrue\tnil"},
      {"(function() local p = Paint.with({ style = 'stroke', thickness = 3, join = 'bevel', [1] = 'x' }) "
       "return p.style, p.thickness, p.join end)()",
       "stroke\t3\tbevel"},
      {"(function() local p = Paint.new() p.blendMode = 'additive' local a = p.blendMode "
       "p.blendMode = 'multiply' return a, p.blendMode end)()",
       "additive\tmultiply"},
      {"(function() local p = Paint.new() p.opacity = 2 return p.opacity, p.style end)()", "nil\tfill"},
      {"(function() local a = Paint.with({ thickness = 4, cap = 'round', color = 0xFF112233 }) "
       "local b = a:copy({ cap = 'square' }) local c = a:copy() "
       "return b.thickness, b.cap, a.cap, c.cap, c.color == 0xFF112233 end)()",
       "4\tsquare\tround\tround\ttrue"},
      {"(function() local p = Paint.new() p.style = 'Fill' end)()", "'Fill' is not a valid PaintStyle"},
      {"(function() local p = Paint.new() p.join = 'sharp' end)()", "'sharp' is not a valid StrokeJoin"},
      {"(function() local p = Paint.new() p.cap = 'flat' end)()", "'flat' is not a valid StrokeCap"},
      {"(function() local p = Paint.new() p.blendMode = 'plus' end)()", "'plus' is not a valid BlendMode"},
      {"(function() local p = Paint.new() p.style = 5 end)()", "invalid argument #3 (string expected, got number)"},
      {"Paint.new()[5]", "invalid argument #2 (string expected, got number)"},
      {"Paint.new():copy(5)", "invalid argument #2 (table expected, got number)"},
      {"Paint.new():spin()", "spin is not a valid method of Paint"},
      // Without a factory a gradient holds no shader and a paint keeps none.
      {"(function() local p = Paint.new() p.gradient = Gradient.linear(Vector.xy(0, 0), Vector.xy(1, 0), {}) "
       "return p.gradient, type(Gradient.radial(Vector.xy(0, 0), 1, {})) end)()",
       "nil\tuserdata"},
      {"Gradient.linear(Vector.xy(0, 0), Vector.xy(1, 0), 5)",
       "invalid argument #3 to 'linear' (table expected, got number)"},
      {"Gradient.linear(Vector.xy(0, 0), 5, {})", "invalid argument #2 to 'linear' (vector expected, got number)"},
      {"Gradient.radial(Vector.xy(0, 0), 'r', {})", "invalid argument #2 to 'radial' (number expected, got string)"},
      {"Gradient.linear(Vector.xy(0, 0), Vector.xy(1, 0), { { position = 0 } })",
       "invalid argument #3 to 'linear' (number expected, got nil)"},
      {"Gradient.radial(Vector.xy(0, 0), 1, { { position = 0, color = 1 }, { position = 'a', color = 1 } })",
       "invalid argument #3 to 'radial' (number expected, got string)"},
  };
  expectPrinted("", std::begin(cases), std::end(cases));
}
}  // namespace
}  // namespace rive::test
