// Script paths from Luau: building, reading commands, adding with transforms,
// and the paths that the host hands to scripts to read.
#include <gtest/gtest.h>

#include "../../src/lua/lua_path.hpp"
#include "lua.h"
#include "script_support.hpp"

namespace rive::test {
namespace {
// This square has only three corners before its close, so it holds 4 commands; the measuring tests
// below define their own with a fourth corner to get a perimeter of 40. pt turns nil into text,
// which lets a case show that a command has no further point.
constexpr const char* kPrelude = R"(
local function square()
    local p = Path.new()
    p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(10, 0)) p:lineTo(Vector.xy(10, 10)) p:close()
    return p
end
local function pt(v) return v and string.format('%g,%g', v.x, v.y) or 'nil' end
)";

// Two open contours of lengths 10 and 20, and a path's commands as text.
constexpr const char* kMeasurePrelude = R"(
local function square()
    local p = Path.new()
    p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(10, 0)) p:lineTo(Vector.xy(10, 10)) p:lineTo(Vector.xy(0, 10))
    p:close()
    return p
end
local function twoLines()
    local p = Path.new()
    p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(10, 0)) p:moveTo(Vector.xy(0, 10)) p:lineTo(Vector.xy(20, 10))
    return p
end
local function pt(v) return v and string.format('%g,%g', v.x, v.y) or 'nil' end
local function at(m, d) local p, t = m:positionAndTangent(d) return pt(p) .. ' ' .. pt(t) end
local function cmds(p)
    local out = {}
    for i = 1, #p do
        local s = p[i].type
        for j = 1, #p[i] do s = s .. ' ' .. pt(p[i][j]) end
        out[#out + 1] = s
    end
    return table.concat(out, '; ')
end
local function extracted(m, a, b, flag)
    local d = Path.new() d:moveTo(Vector.xy(-1, -1))
    m:extract(a, b, d, flag)
    return cmds(d)
end
)";

// A drawing command on an empty path first gets a moveTo, so a lone cubicTo is command 2, whereas
// close on an empty path adds nothing. The quadratic's first cubic control point lies two thirds
// of the way to its own control point: 2/3 of (3, 3) is (2, 2). Indices 0 and 5 of a four-command
// path give type none, not nil.
TEST(PathLibrary, CommandsOfABuiltPath) {
  // Adding a path to itself must stop at the commands it had at the start, giving 8. After two
  // additions, command 7 is the third of the second copy, moved from 10,10 to 15,15. With an extra
  // argument after the matrix the matrix is not applied, so the point stays 10,0.
  const PrintCase cases[] = {
      {"#square()", "4"},
      {"square()[1].type, #square()[1], pt(square()[1][1])", "moveTo\t1\t0,0"},
      {"square()[3].type, pt(square()[3][1]), pt(square()[3][2])", "lineTo\t10,10\tnil"},
      {"square()[4].type, #square()[4]", "close\t0"},
      {"square()[0].type, #square()[0], square()[5].type, #square()[5]", "none\t0\tnone\t0"},
      {"square().anything", "nil"},
      {"(function() local p = Path.new() p:cubicTo(Vector.xy(1, 1), Vector.xy(2, 2), Vector.xy(3, 0)) "
       "return p[2].type .. ' ' .. #p[2] .. ' ' .. pt(p[2][3]) end)()",
       "cubicTo 3 3,0"},
      // A quadratic is kept as the cubic it equals; the commands after it keep their points.
      {"(function() local p = Path.new() p:moveTo(Vector.xy(0, 0)) p:quadTo(Vector.xy(3, 3), Vector.xy(6, 0)) "
       "p:lineTo(Vector.xy(9, 9)) return p[2].type, pt(p[2][1]), pt(p[2][3]), p[3].type, pt(p[3][1]) end)()",
       "cubicTo\t2,2\t6,0\tlineTo\t9,9"},
      {"(function() local p = square() p:reset() return #p end)()", "0"},
      {"(function() local p = square() p:reset() p:close() p:lineTo(Vector.xy(1, 1)) return #p .. p[1].type end)()",
       "2moveTo"},
      {"(function() local p = Path.new() p:add(square()) p:add(square(), Mat2D.withTranslation(5, 5)) "
       "return #p .. ' ' .. pt(p[7][1]) end)()",
       "8 15,15"},
      {"(function() local p = square() p:add(p) return #p end)()", "8"},
      {"(function() local p = Path.new() p:add(square(), Mat2D.withScale(2), 'ignored') return pt(p[2][1]) end)()",
       "10,0"},
      {"Path.new():add(square(), 5)", "invalid argument #3 (Mat2D expected, got number)"},
      {"Path.new():add(5)", "invalid argument #2 (Path expected, got number)"},
      {"Path.new():lineTo(5)", "invalid argument #2 (vector expected, got number)"},
      {"Path.new():spin()", "spin is not a valid method of Path"},
      {"square()[1].foo", "'foo' is not a valid index of PathCommand"},
      {"square()[1]:spin()", "spin is not a valid method of PathCommand"},
      {"square()[{}]", "invalid argument #2 (number expected, got table)"},
  };
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}

// A whole-path measure lays the contours end to end. Distance 10 still belongs to the first line,
// and 10.5 is 0.5 into the second. Below zero it clamps to the start, past the end it gives zeros.
// Reading next on a contour moves a shared position forward, so a second read gives nil and a
// script must keep the first result in a local.
TEST(PathLibrary, MeasuresContoursAndWholePaths) {
  // A false flag on extract leaves out the first moveTo, so the piece continues from the
  // destination's last point; later contours still begin with their own. warp takes a distance
  // along the path and an offset along the normal: 15 on the square is (10, 5) heading (0, 1),
  // whose normal is (-1, 0), so an offset of 2 gives (8, 5).
  const PrintCase cases[] = {
      {"Path.new():contours()", "nil"},
      {"Path.new():measure().length, Path.new():measure().isClosed, at(Path.new():measure(), 3)", "0\tfalse\t0,0 0,0"},
      {"extracted(Path.new():measure(), 0, 10)", "moveTo -1,-1"},
      {"twoLines():measure().length, at(twoLines():measure(), 10), at(twoLines():measure(), 10.5)",
       "30\t10,0 1,0\t0.5,10 1,0"},
      {"at(twoLines():measure(), 31), at(twoLines():measure(), -2)", "0,0 0,0\t0,0 1,0"},
      {"extracted(twoLines():measure(), 5, 15, false)", "moveTo -1,-1; lineTo 10,0; moveTo 0,10; lineTo 5,10"},
      {"extracted(twoLines():measure(), 5, 15)", "moveTo -1,-1; moveTo 5,0; lineTo 10,0; moveTo 0,10; lineTo 5,10"},
      {"extracted(twoLines():measure(), -5, 99, 'yes')",
       "moveTo -1,-1; moveTo 0,0; lineTo 10,0; moveTo 0,10; lineTo 20,10"},
      {"extracted(twoLines():measure(), 15, 15), extracted(twoLines():measure(), 20, 5)", "moveTo -1,-1\tmoveTo -1,-1"},
      {"square():contours().isClosed, square():measure().isClosed, square():measure().length", "true\ttrue\t40"},
      {"(function() local p = square() p:add(twoLines()) return p:measure().isClosed, p:contours().isClosed end)()",
       "false\ttrue"},
      {"(function() local c = twoLines():contours() return c.length, c.isClosed, c.next.length, c.next end)()",
       "10\tfalse\t20\tnil"},
      {"(function() local c = twoLines():contours() local n = c.next return n.next, c.next end)()", "nil\tnil"},
      {"at(square():contours(), 15), pt(square():contours():warp(Vector.xy(15, 2)))", "10,5 0,1\t8,5"},
      {"pt(twoLines():measure():warp(Vector.xy(14, -3))), pt(twoLines():measure():warp(Vector.xy(50, 1)))", "4,7\t0,0"},
      {"extracted(square():contours(), 5, 15)", "moveTo -1,-1; moveTo 5,0; lineTo 10,0; lineTo 10,5"},
      {"(function() local p = square() local m, c = p:measure(), p:contours() p:lineTo(Vector.xy(99, 99)) p:reset() "
       "return m.length, c.length end)()",
       "40\t40"},
      {"square():measure().anything, square():contours().anything", "nil\tnil"},
      {"square():measure()[1]", "invalid argument #2 (string expected, got number)"},
      {"square():contours()[1]", "invalid argument #2 (string expected, got number)"},
      {"square():measure():spin()", "spin is not a valid method of PathMeasure"},
      {"square():contours():spin()", "spin is not a valid method of ContourMeasure"},
      {"square():measure():extract(0, 1, 5)", "invalid argument #4 (Path expected, got number)"},
      {"square():contours():extract(0, 1)", "missing argument #4 (Path expected)"},
      {"square():measure():positionAndTangent('x')", "invalid argument #2 (number expected, got string)"},
      {"square():contours():warp(5)", "invalid argument #2 (vector expected, got number)"},
  };
  expectPrinted(kMeasurePrelude, std::begin(cases), std::end(cases));
}

// A path the host hands over can be read and added, never edited.
TEST(PathLibrary, PathDataIsReadOnly) {
  ScriptHost host;
  const std::string chunk = compileLuau(R"(
        return {
            read = function(data)
                local copy = Path.new()
                copy:add(data)
                print(#data, data[2].type, #copy, data:measure().length, data:contours().length,
                      pcall(function() data:lineTo(Vector.xy(1, 1)) end))
            end,
        })");
  // evaluateModule leaves the table returned by the chunk on top of the stack, which the field
  // lookup at -1 relies on. The function and then the path data are pushed, matching the single
  // argument passed to callScript.
  lua_State* L = host.vm().state();
  ASSERT_TRUE(host.vm().evaluateModule("reader", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}));
  lua_getfield(L, -1, "read");
  RawPath geometry;
  geometry.moveTo(1, 2);
  geometry.lineTo(4, 6);
  lua::pushPathData(L, geometry);
  ASSERT_EQ(host.context().callScript(L, nullptr, 1, 0), LUA_OK);
  lua_settop(L, 0);
  ASSERT_EQ(host.prints().size(), 1u);
  // The line runs from (1, 2) to (4, 6), so its length is sqrt(9 + 16) = 5 for both measures. The
  // false and the message are pcall's two results. The 7 is the line of the pcall inside the
  // chunk, counting the empty first line of the raw string, so adding a line above it changes this
  // text.
  EXPECT_EQ(host.prints()[0], "2\tlineTo\t2\t5\t5\tfalse\treader:7: invalid argument #1 (Path expected, got userdata)");
}
}  // namespace
}  // namespace rive::test
