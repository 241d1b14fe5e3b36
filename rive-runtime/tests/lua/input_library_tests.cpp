// The input library's event records as scripts make and read them.
#include <gtest/gtest.h>

#include "script_support.hpp"

namespace rive::test {
namespace {
// Prints all three components, so a vector made by Vector.xy(1, 2) reads as 1,2,0.
constexpr const char* kPrelude = R"(
local function pt(v) return string.format('%g,%g,%g', v.x, v.y, v.z) end
)";

TEST(InputLibrary, PointerAndScrollEvents) {
  // Each entry pairs an expression with its expected print; several values come out separated by
  // tabs, and cases that need statements wrap them in a function called on the spot. The id wraps
  // at 256, so 300 becomes 300 - 256 = 44. Constructors are called with a dot, so the id is
  // argument 1, whereas indexing an event counts the event itself as argument 1 and the key as 2.
  // Scroll events built without the optional arguments read as phase update, not precise, time 0.
  const PrintCase cases[] = {
      {"PointerEvent.new(300, Vector.xy(1, 2)).id", "44"},
      {"(function() local e = PointerEvent.new(1, Vector.xy(1, 2)) "
       "return e.type, pt(e.position), pt(e.previousPosition), e.timeStamp end)()",
       "pointerEnter\t1,2,0\t0,0,0\t0"},
      {"PointerEvent.new(1, Vector.xy(0, 0)).pressure", "pressure is not a valid field of PointerEvent"},
      {"PointerEvent.new(1, Vector.xy(0, 0))[1]", "invalid argument #2 (string expected, got number)"},
      {"(function() local e = PointerEvent.new(1, Vector.xy(0, 0)) e.position = Vector.xy(1, 1) end)()",
       "attempt to index userdata with 'position'"},
      {"PointerEvent.new(1, Vector.xy(0, 0)):spin()", "spin is not a valid method of PointerEvent"},
      {"PointerEvent.new('x', Vector.xy(0, 0))", "invalid argument #1 to 'new' (number expected, got string)"},
      {"PointerEvent.new(1, 2)", "invalid argument #2 to 'new' (vector expected, got number)"},
      {"(function() local e = ScrollEvent.new(3, Vector.xy(1, 2), Vector.xy(0, -5)) "
       "return e.id, pt(e.delta), e.phase, e.precise, e.timeStamp end)()",
       "3\t0,-5,0\tupdate\tfalse\t0"},
      {"(function() local e = ScrollEvent.new(3, Vector.xy(1, 2), Vector.xy(0, 0), 'momentum', true, 1.5) "
       "return e.phase, e.precise, e.timeStamp end)()",
       "momentum\ttrue\t1.5"},
      {"ScrollEvent.new(3, Vector.xy(1, 2), Vector.xy(0, 0), 'sideways')",
       "invalid argument #4 to 'new' (invalid option 'sideways')"},
      {"ScrollEvent.new(3, Vector.xy(1, 2), Vector.xy(0, 0)).phasee", "phasee is not a valid field of ScrollEvent"},
      {"ScrollEvent.new(3, Vector.xy(1, 2), Vector.xy(0, 0)):spin()", "spin is not a valid method of ScrollEvent"},
  };
  // The prelude goes in with the cases because several of them call pt.
  expectPrinted(kPrelude, std::begin(cases), std::end(cases));
}
}  // namespace
}  // namespace rive::test
