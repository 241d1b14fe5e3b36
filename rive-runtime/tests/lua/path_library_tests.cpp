// Script paths from Luau: building, reading commands, adding with transforms,
// and the paths that the host hands to scripts to read.
#include <gtest/gtest.h>

#include "../../src/lua/lua_path.hpp"
#include "lua.h"
#include "script_support.hpp"

namespace rive::test {
namespace {
constexpr const char* kPrelude = R"(
local function square()
    local p = Path.new()
    p:moveTo(Vector.xy(0, 0)) p:lineTo(Vector.xy(10, 0)) p:lineTo(Vector.xy(10, 10)) p:close()
    return p
end
local function pt(v) return v and string.format('%g,%g', v.x, v.y) or 'nil' end
)";

TEST(PathLibrary, CommandsOfABuiltPath) {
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

// A path the host hands over can be read and added, never edited.
TEST(PathLibrary, PathDataIsReadOnly) {
  ScriptHost host;
  const std::string chunk = compileLuau(R"(
        return {
            read = function(data)
                local copy = Path.new()
                copy:add(data)
                print(#data, data[2].type, #copy, pcall(function() data:lineTo(Vector.xy(1, 1)) end))
            end,
        })");
  lua_State* L = host.vm().state();
  ASSERT_TRUE(host.vm().evaluateModule("reader", {reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()}));
  lua_getfield(L, -1, "read");
  RawPath geometry;
  geometry.moveTo(1, 2);
  geometry.lineTo(3, 4);
  lua::pushPathData(L, geometry);
  ASSERT_EQ(host.context().callScript(L, nullptr, 1, 0), LUA_OK);
  lua_settop(L, 0);
  ASSERT_EQ(host.prints().size(), 1u);
  EXPECT_EQ(host.prints()[0], "2\tlineTo\t2\tfalse\treader:6: invalid argument #1 (Path expected, got userdata)");
}
}  // namespace
}  // namespace rive::test
