// The engine's pointer export drags a scroll constraint: the press captures
// the pointer, the drag engages past its threshold and the release ends it.
#include <gtest/gtest.h>

#include "rive/constraints/scroll_constraint.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"

namespace {
using ulvo::testing_scenes::Engine;

// A 64 x 64 artboard is the viewport of a column of three 64-high items
// (offsets 0 to -128), scrolled by a constraint with a drag threshold of 4.
std::vector<uint8_t> scrollScene() {
  enum : uint16_t { kName = 4, kParent = 5, kWidth = 7, kHeight = 8, kAnimName = 55, kStyle = 494 };
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(kName, "main").doubleProp(kWidth, 64).doubleProp(kHeight, 64).uintProp(kStyle, 1).end();
  w.object(420).uintProp(kParent, 0).uintProp(598, 0).end();
  w.object(409).uintProp(kParent, 0).uintProp(kStyle, 3).doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
  w.object(420).uintProp(kParent, 2).uintProp(598, 0).uintProp(656, 2).end();  // a column that hugs
  for (uint32_t i = 0; i < 3; ++i) {
    w.object(409).uintProp(kParent, 2).uintProp(kStyle, 5 + 2 * i).doubleProp(kWidth, 64).doubleProp(kHeight, 64).end();
    w.object(420).uintProp(kParent, 4 + 2 * i).end();
  }
  w.object(521).uintProp(kParent, 2).uintProp(722, 1).doubleProp(894, 4).end();  // 10
  w.object(53).stringProp(kAnimName, "machine").end();
  return w.bytes();
}

TEST(ScrollInput, ThePointerExportDragsAScrollConstraint) {
  Engine engine;
  ASSERT_EQ(engine.load(scrollScene()), 0);
  UlvoScene_SetActiveStateMachine(engine, 0);
  ASSERT_TRUE(engine->stateMachine);
  UlvoScene_Advance(engine, 0.0);
  auto* scroll = static_cast<rive::ScrollConstraint*>(engine->artboard->objects()[10]);
  ASSERT_TRUE(scroll->is<rive::ScrollConstraint>());
  struct Step {
    int32_t kind;
    float y;
    int32_t hit;
    float offset;
  } steps[] = {
      {0, 40, 1, 0},                          // a press in the viewport
      {1, 37, 0, 0},                          // 3 of travel: not yet
      {1, 30, 1, -7},                         // engaged: the 7 since the last move
      {1, -200, 1, -128},                     // stopped at the end
      {1, -150, 1, -78},  {2, -150, 1, -78},  // released
      {1, -190, 0, -78},                      // a move after the release drags nothing
      {0, 40, 1, -78},    {5, 40, 0, -78},    // an exit ends the drag
      {1, 0, 0, -78},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(UlvoScene_SMPointer(engine, s.kind, 32, s.y), s.hit) << s.kind << " at " << s.y;
    EXPECT_EQ(scroll->scrollOffsetY(), s.offset) << s.kind << " at " << s.y;
  }
  EXPECT_FALSE(scroll->dragging());
}
}  // namespace
