// Pointer drags and wheel gestures that a state machine hands to scroll
// constraints: the drag threshold, capture of the pressed pointer, the drag
// factor, the clamp without physics and the overscroll with it, wheel and
// trackpad phases, and the wheel's idle end with its settle.
#include "draw_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/constraints/scroll_physics.hpp"
#include "rive/scripting/script_backend.hpp"

#include <cmath>

namespace {
using namespace rivetest;

enum GestureKey : uint16_t {
  kStyle = 494,
  kFlexDirection = 598,
  kHeightSizing = 656,
  kWidthSizing = 655,
  kGapH = 498,
  kGapV = 499,
  kGapHUnit = 625,
  kGapVUnit = 626,
  kClipKey = 196,
  kDirection = 722,
  kSnap = 724,
  kPhysicsIndex = 726,
  kInteractive = 891,
  kDragThreshold = 894,
  kDragFactor = 1029,
  kWheelFlags = 466,
};

struct Settings {
  uint32_t direction = 1;
  float threshold = 0;
  float factor = 1;
  bool interactive = true;
  uint32_t wheelFlags = 1;
  bool physics = false;
  bool snap = false;
};

struct Scene {
  ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::ScrollConstraint* scroll = nullptr;
  rive::Vec2D offset() const { return {scroll->scrollOffsetX(), scroll->scrollOffsetY()}; }
};

// A 200 x 200 artboard whose top-left 100 x 100 layout is the viewport over
// five items of 100 along the list axis, 10 apart (content 540 long, offsets
// from 0 to -440), and a state machine without layers.
std::unique_ptr<Scene> gestureScene(const Settings& s) {
  const bool vertical = s.direction != 0;
  rivwriter::Writer w;
  w.object(23).end().object(523).end();
  w.object(1)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, 200)
      .doubleProp(kHeight, 200)
      .uintProp(kStyle, 1)
      .boolProp(kClipKey, false)
      .end();
  w.object(420).uintProp(kParent, 0).uintProp(kFlexDirection, 0).end();                                           // 1
  w.object(409).uintProp(kParent, 0).uintProp(kStyle, 3).doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();  // 2
  w.object(420).uintProp(kParent, 2).uintProp(kFlexDirection, vertical ? 0 : 2).end();                            // 3
  w.object(409).uintProp(kParent, 2).uintProp(kStyle, 5).doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();  // 4
  w.object(420)
      .uintProp(kParent, 4)
      .uintProp(kFlexDirection, vertical ? 0 : 2)
      .uintProp(vertical ? kHeightSizing : kWidthSizing, 2)
      .doubleProp(vertical ? kGapV : kGapH, 10)
      .uintProp(vertical ? kGapVUnit : kGapHUnit, 1)
      .end();  // 5
  for (uint32_t i = 0; i < 5; ++i) {
    w.object(409)
        .uintProp(kParent, 4)
        .uintProp(kStyle, 7 + 2 * i)
        .doubleProp(kWidth, 100)
        .doubleProp(kHeight, 100)
        .end();
    w.object(420).uintProp(kParent, 6 + 2 * i).end();
  }
  w.object(521)
      .uintProp(kParent, 4)
      .uintProp(kDirection, s.direction)
      .boolProp(kSnap, s.snap)
      .uintProp(kPhysicsIndex, s.physics ? 0 : 0xFFFFFFFF)
      .doubleProp(kDragThreshold, s.threshold)
      .doubleProp(kDragFactor, s.factor)
      .boolProp(kInteractive, s.interactive)
      .uintProp(kWheelFlags, s.wheelFlags)
      .end();  // 16
  w.object(53).stringProp(kAnimName, "machine").end();
  static NullFactory factory;
  auto scene = std::make_unique<Scene>();
  scene->outcome = importBytes(w.bytes(), &factory);
  if (!scene->outcome.file) return scene;
  scene->artboard = scene->outcome.file->artboardDefault();
  if (!scene->artboard || scene->artboard->stateMachineCount() == 0) return scene;
  scene->scroll = static_cast<rive::ScrollConstraint*>(scene->artboard->objects()[16]);
  scene->machine =
      std::make_unique<rive::StateMachineInstance>(scene->artboard->stateMachine(0), scene->artboard.get());
  scene->machine->advance(0);
  return scene;
}

enum Kind { kDown, kMove, kUp, kExit };
struct Event {
  Kind kind;
  float x, y;
};

rive::HitResult send(rive::StateMachineInstance& machine, const Event& e, float time) {
  switch (e.kind) {
    case kDown:
      return machine.pointerDown({e.x, e.y});
    case kMove:
      return machine.pointerMove({e.x, e.y}, time);
    case kUp:
      return machine.pointerUp({e.x, e.y});
    case kExit:
      return machine.pointerExit({e.x, e.y});
  }
  return rive::HitResult::none;
}

TEST(ScrollGestures, PointerDragsMoveTheContentPastTheirThresholdByTheirFactor) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<Event> events;
    rive::Vec2D want;
  } cases[] = {
      {"plain drag", {}, {{kDown, 50, 50}, {kMove, 50, 40}, {kMove, 50, 20}, {kUp, 50, 20}}, {0, -30}},
      // Travel of 5 and of exactly 10 moves nothing; at 15 the drag engages
      // with the 5 since the previous move.
      {"threshold", {1, 10}, {{kDown, 50, 50}, {kMove, 50, 45}, {kMove, 50, 40}, {kMove, 50, 35}}, {0, -5}},
      {"threshold and factor", {1, 10, 2}, {{kDown, 50, 50}, {kMove, 50, 35}, {kMove, 50, 20}}, {0, -60}},
      // Back past the press once engaged: the drag follows the pointer.
      {"engaged stays", {1, 10}, {{kDown, 50, 50}, {kMove, 50, 30}, {kMove, 50, 45}}, {0, -5}},
      // A horizontal list measures travel along x alone.
      {"x travel only", {0, 10}, {{kDown, 50, 50}, {kMove, 48, 20}, {kMove, 35, 0}}, {-13, 0}},
      // Travel 8.5, then 11.3 along the diagonal; x has no range here.
      {"both axes by length", {2, 10}, {{kDown, 50, 50}, {kMove, 44, 44}, {kMove, 42, 42}}, {0, -2}},
      {"without physics the end stops it", {}, {{kDown, 50, 90}, {kMove, 50, -500}}, {0, -440}},
      {"a press outside the viewport", {}, {{kDown, 150, 150}, {kMove, 150, 50}}, {0, 0}},
      {"not interactive", {1, 0, 1, false}, {{kDown, 50, 50}, {kMove, 50, 10}}, {0, 0}},
      // After the release, moves of the same pointer drag nothing.
      {"released", {}, {{kDown, 50, 50}, {kMove, 50, 40}, {kUp, 50, 40}, {kMove, 50, 10}}, {0, -10}},
      {"exit releases", {}, {{kDown, 50, 50}, {kMove, 50, 40}, {kExit, 50, 40}, {kMove, 50, 10}}, {0, -10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = gestureScene(c.settings);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    float time = 0;
    for (const Event& e : c.events) send(*s->machine, e, time += 0.01f);
    s->machine->advance(0);
    expectNear(s->offset(), c.want, 1e-4f);
    // A press in the viewport drags until its release or exit.
    bool held = false;
    for (const Event& e : c.events)
      held = e.kind == kDown ? c.settings.interactive && e.x < 100 && e.y < 100 : held && e.kind == kMove;
    EXPECT_EQ(s->scroll->dragging(), held);
    // The items move with the offset.
    const auto* first = static_cast<rive::TransformComponent*>(s->artboard->objects()[6]);
    expectNear(first->worldTransform().translation(), c.want, 1e-3f);
  }
}

TEST(ScrollGestures, AnEngagedDragIsAHitAndEndsInAReleaseThatSettles) {
  auto s = gestureScene({1, 0, 1, true, 1, true});
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  ASSERT_NE(s->scroll->physics(), nullptr);
  EXPECT_EQ(s->machine->pointerDown({50, 90}), rive::HitResult::hit) << "a press in the viewport";
  EXPECT_EQ(s->machine->pointerDown({150, 150}, 1), rive::HitResult::none) << "another pointer, outside";
  EXPECT_TRUE(s->scroll->dragging());
  // With a physics the offset follows the pointer past the end.
  float time = 0;
  for (float y = 80; y >= -460; y -= 20) s->machine->pointerMove({50, y}, time += 0.01f);
  EXPECT_NEAR(s->scroll->scrollOffsetY(), -550, 1e-3f);  // from 90 to -460
  EXPECT_EQ(s->machine->pointerUp({50, -460}), rive::HitResult::hit);
  EXPECT_FALSE(s->scroll->dragging());
  EXPECT_TRUE(s->scroll->scrolling()) << "the physics brings it back";
  for (int i = 0; i < 600 && s->scroll->scrolling(); ++i) s->machine->advance(1.0f / 60);
  EXPECT_FALSE(s->scroll->scrolling());
  EXPECT_NEAR(s->scroll->scrollOffsetY(), -440, 0.02f);
}

rive::ScrollDetails wheel(float dy, uint8_t phase = 1, bool precise = false) {
  rive::ScrollDetails d;
  d.deltaY = dy;
  d.phase = phase;
  d.precise = precise;
  return d;
}

TEST(ScrollGestures, WheelStepsScrollUntilTheEndAndEndAfterATenthOfASecond) {
  auto s = gestureScene({});
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  struct Step {
    float x, y, dy;
    rive::HitResult want;
    float offsetAfter;
  } steps[] = {
      {50, 50, 30, rive::HitResult::hitOpaque, -30},  // towards the user: the content moves up
      {50, 50, 400, rive::HitResult::hitOpaque, -430},
      {50, 50, 400, rive::HitResult::hitOpaque, -440},  // the active gesture takes it; clamped
      {50, 50, -40, rive::HitResult::hitOpaque, -400},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(s->machine->pointerScroll({step.x, step.y}, wheel(step.dy)), step.want) << step.dy;
    EXPECT_EQ(s->scroll->scrollOffsetY(), step.offsetAfter) << step.dy;
  }
  EXPECT_TRUE(s->scroll->wheelActive());
  s->machine->advance(0.06f);
  EXPECT_TRUE(s->scroll->wheelActive());
  s->machine->advance(0.05f);
  EXPECT_FALSE(s->scroll->wheelActive()) << "0.1 s without wheel events ends the gesture";
  // A new gesture: outside the viewport, or with nothing left to scroll, it
  // is not taken and passes on.
  EXPECT_EQ(s->machine->pointerScroll({150, 150}, wheel(10)), rive::HitResult::none);
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(-1000)), rive::HitResult::hitOpaque);
  EXPECT_EQ(s->scroll->scrollOffsetY(), 0);
  s->machine->advance(0.2f);
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(-10)), rive::HitResult::none) << "already at the start";
  // Non-finite deltas are refused before anything moves.
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(NAN)), rive::HitResult::none);
  EXPECT_EQ(s->scroll->scrollOffsetY(), 0);
}

TEST(ScrollGestures, WheelGesturesNeedTheWheelEnabledAndAnInteractiveConstraint) {
  struct Case {
    Settings settings;
    bool taken;
  } cases[] = {
      {{1, 0, 1, true, 1}, true},   {{1, 0, 1, true, 0}, false},
      {{1, 0, 1, true, 2}, false},  // bit 0 alone enables the wheel
      {{1, 0, 1, false, 1}, false}, {{1, 0, 3, true, 1}, true},
  };
  for (const Case& c : cases) {
    auto s = gestureScene(c.settings);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    const rive::HitResult got = s->machine->pointerScroll({50, 50}, wheel(20));
    EXPECT_EQ(got, c.taken ? rive::HitResult::hitOpaque : rive::HitResult::none) << c.settings.wheelFlags;
    EXPECT_EQ(s->scroll->scrollOffsetY(), c.taken ? -20 * c.settings.factor : 0);
  }
}

TEST(ScrollGestures, AWheelGestureWithSnapSettlesOnAnItemOnceIdle) {
  auto s = gestureScene({1, 0, 1, true, 1, true, true});
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->machine->pointerScroll({50, 50}, wheel(130));
  EXPECT_EQ(s->scroll->scrollOffsetY(), -130);
  s->machine->advance(0.1f);
  EXPECT_FALSE(s->scroll->wheelActive());
  EXPECT_TRUE(s->scroll->scrolling()) << "the physics runs to a snap point";
  for (int i = 0; i < 600 && s->scroll->scrolling(); ++i) s->machine->advance(1.0f / 60);
  EXPECT_NEAR(s->scroll->scrollOffsetY(), -110, 0.02f);
}

TEST(ScrollGestures, TrackpadPhasesTrackVelocityAndFlingAtTheEnd) {
  auto s = gestureScene({1, 0, 1, true, 1, true});
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(0, 0, true), 0), rive::HitResult::hitOpaque);
  EXPECT_TRUE(s->scroll->wheelActive());
  float time = 0;
  for (int i = 0; i < 8; ++i) s->machine->pointerScroll({50, 50}, wheel(5, 1, true), time += 0.01f);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -40);
  EXPECT_NEAR(s->scroll->physics()->velocity().y, -500, 1);
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(0, 2, true), time), rive::HitResult::hitOpaque);
  EXPECT_FALSE(s->scroll->wheelActive());
  ASSERT_TRUE(s->scroll->scrolling());
  // The system's momentum events are swallowed while the physics flings.
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(4, 3, true), time), rive::HitResult::hitOpaque);
  s->machine->advance(0.5f);
  const float flung = s->scroll->scrollOffsetY();
  EXPECT_LT(flung, -40);
  // A touch on the trackpad stops the fling where it is.
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(0, 4, true), time), rive::HitResult::hitOpaque);
  EXPECT_FALSE(s->scroll->scrolling());
  s->machine->advance(0.5f);
  EXPECT_EQ(s->scroll->scrollOffsetY(), flung);
  EXPECT_EQ(s->machine->pointerScroll({50, 50}, wheel(0, 4, true), time), rive::HitResult::none) << "nothing to stop";
}
}  // namespace
