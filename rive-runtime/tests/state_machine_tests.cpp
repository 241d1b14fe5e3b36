// State machines built with rivwriter, one per feature: the state reached and
// the values applied at given times, the events and entered states reported,
// and the inputs that no file can make hang.
#include "draw_support.hpp"
#include "rive/animation/gamepad_input.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/generated/all_types.hpp"
#include "work_queue.h"
#include <functional>
#include <map>

namespace {
using namespace rivetest;

enum SM : uint16_t {
  tStateMachine = 53,
  tNumberInput = 56,
  tLayer = 57,
  tTriggerInput = 58,
  tBoolInput = 59,
  tAnimationState = 61,
  tAnyState = 62,
  tEntryState = 63,
  tExitState = 64,
  tTransition = 65,
  tTriggerCondition = 68,
  tNumberCondition = 70,
  tBoolCondition = 71,
  tBlendAnimation1D = 75,
  tBlendState1D = 76,
  tListener = 114,
  tBoolChange = 117,
  tNumberChange = 118,
  tEvent = 128,
  tCustomNumber = 127,
  tCustomString = 130,
  tCustomBool = 129,
  tFireEvent = 169,
  tListenerFireEvent = 168,
  tPointerButtonInput = 155,
  tGamepadInputType = 973,
  tGamepadInput = 974,
  kSmName = 138,
  kNumberValue = 140,
  kBoolValue = 141,
  kAnimationId = 149,
  kStateTo = 151,
  kFlags = 152,
  kInputId = 155,
  kOp = 156,
  kCondValue = 157,
  kTransDuration = 158,
  kExitTime = 160,
  kBlendAnimId = 165,
  kBlendValue = 166,
  kBlendInput = 167,
  kTargetId = 224,
  kListenerType = 225,
  kActionInput = 227,
  kBoolChangeValue = 228,
  kNumberChangeValue = 229,
  kCustomNumberValue = 243,
  kCustomBoolValue = 245,
  kCustomStringValue = 246,
  kEventIdAction = 389,
  kFireEventId = 392,
  kListenerEventId = 399,
  kOccurs = 393,
  kPointerButton = 468,
  kInputKind = 965,
  kMatchRaw = 1018,
  kGamepadIndex = 1019,
  kEdges = 1020,
  kFiresOn = 1021,
};

// Objects of the fixture artboard, by index.
constexpr uint32_t nodeIndex = 1, buttonIndex = 2, eventIndex = 4;
// States of the one layer, by index.
constexpr uint32_t entry = 0, any = 1, exitState = 2, stateA = 3, stateB = 4;

struct Fixture {
  // Writes the transitions (and their conditions) that leave a state.
  std::function<void(rivwriter::Writer&, uint32_t state)> transitions;
  // Replaces state B (an animation state of "moveY") when set.
  std::function<void(rivwriter::Writer&)> stateBWriter;
  std::function<void(rivwriter::Writer&)> listeners;
  // Fire events written under state B.
  bool eventOnB = false;
};

// A node "n" (x keyed 0 to 100 over one second by "moveX", y by "moveY"), a
// 20 x 20 button at (50, 50), an event "ping" with custom properties, and a
// machine with inputs go (trigger), level (number), on (bool).
std::unique_ptr<Drawn> build(const Fixture& f) {
  auto w = artboardWriter(100, 100);
  w.object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "n")
      .end()
      .object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, "button")
      .doubleProp(kNodeX, 50)
      .doubleProp(kNodeY, 50)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 2)
      .doubleProp(kPathWidth, 20)
      .doubleProp(kPathHeight, 20)
      .end()
      .object(tEvent)
      .uintProp(kParent, 0)
      .stringProp(kName, "ping")
      .end()
      .object(tCustomNumber)
      .uintProp(kParent, 4)
      .stringProp(kName, "speed")
      .doubleProp(kCustomNumberValue, 1.5f)
      .end()
      .object(tCustomString)
      .uintProp(kParent, 4)
      .stringProp(kName, "label")
      .stringProp(kCustomStringValue, "hi")
      .end();
  for (uint16_t key : {kNodeX, kNodeY}) {
    w.object(tLinearAnimation)
        .stringProp(kAnimName, key == kNodeX ? "moveX" : "moveY")
        .uintProp(kFps, 60)
        .uintProp(kDuration, 60)
        .end()
        .object(tKeyedObject)
        .uintProp(kObjectId, nodeIndex)
        .end()
        .object(tKeyedProperty)
        .uintProp(kPropertyKey, key)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, 0)
        .uintProp(kInterpolation, 1)
        .doubleProp(kDoubleValue, 0)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, 60)
        .doubleProp(kDoubleValue, 100)
        .end();
  }
  w.object(tStateMachine)
      .stringProp(kAnimName, "machine")
      .end()
      .object(tTriggerInput)
      .stringProp(kSmName, "go")
      .end()
      .object(tNumberInput)
      .stringProp(kSmName, "level")
      .end()
      .object(tBoolInput)
      .stringProp(kSmName, "on")
      .end()
      .object(tLayer)
      .stringProp(kSmName, "layer")
      .end();
  auto leave = [&](uint32_t state) {
    if (f.transitions) f.transitions(w, state);
  };
  w.object(tEntryState).end();
  if (f.transitions)
    leave(entry);
  else
    w.object(tTransition).uintProp(kStateTo, stateA).end();
  w.object(tAnyState).end();
  leave(any);
  w.object(tExitState).end();
  leave(exitState);
  w.object(tAnimationState).uintProp(kAnimationId, 0).end();
  leave(stateA);
  if (f.stateBWriter)
    f.stateBWriter(w);
  else
    w.object(tAnimationState).uintProp(kAnimationId, 1).end();
  if (f.eventOnB) w.object(tFireEvent).uintProp(kFireEventId, eventIndex).uintProp(kOccurs, 0).end();
  leave(stateB);
  if (f.listeners) f.listeners(w);
  return importAndDraw(w);
}

// The default leave: entry goes to A; A goes to B by `condition`.
Fixture aToB(std::function<void(rivwriter::Writer&)> condition,
             std::function<void(rivwriter::Writer&)> transition = {}) {
  Fixture f;
  f.transitions = [=](rivwriter::Writer& w, uint32_t state) {
    if (state == entry) w.object(tTransition).uintProp(kStateTo, stateA).end();
    if (state != stateA) return;
    if (transition)
      transition(w);
    else
      w.object(tTransition).uintProp(kStateTo, stateB).end();
    if (condition) condition(w);
  };
  return f;
}

struct MachineRun {
  std::unique_ptr<Drawn> drawn;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::Node* node() const { return drawn->artboard->find<rive::Node>("n"); }
  const rive::LayerState* current() const { return machine->currentState(0); }
  const rive::LayerState* state(uint32_t i) const { return machine->stateMachine()->layers()[0]->states()[i]; }
  void step(float seconds, int times = 1) {
    for (int i = 0; i < times; i++) machine->advance(seconds);
  }
};

MachineRun start(const Fixture& f) {
  MachineRun run{build(f), nullptr};
  EXPECT_TRUE(run.drawn->artboard) << run.drawn->outcome.errors;
  if (!run.drawn->artboard) return run;
  run.machine =
      std::make_unique<rive::StateMachineInstance>(run.drawn->artboard->stateMachine(0), run.drawn->artboard.get());
  return run;
}

TEST(StateMachine, EntryLeadsToTheFirstStateWhichPlaysItsAnimation) {
  MachineRun run = start(Fixture{});
  ASSERT_TRUE(run.machine);
  EXPECT_EQ(run.current(), run.state(entry));
  run.step(0.0f);
  EXPECT_EQ(run.current(), run.state(stateA));
  ASSERT_EQ(run.machine->stateChangedCount(), 1u);
  EXPECT_EQ(run.machine->stateChangedByIndex(0), run.state(stateA));
  run.step(0.25f);
  EXPECT_NEAR(run.node()->x(), 25.0f, 1e-3f);
  EXPECT_EQ(run.machine->stateChangedCount(), 0u);
}

struct CallTask : rive::WorkTask {
  std::function<void()> call;
  explicit CallTask(std::function<void()> f) : call(std::move(f)) {}
  bool run() override {
    call();
    return true;
  }
};

void queueFor(uint64_t owner, std::function<void()> call) {
  rive::WorkOwnerScope scope(owner);
  rive::WorkQueue::instance()->enqueue(rive::WorkTaskRef::adopt(new CallTask(std::move(call))));
}

// As the artboard and animation advances do, the machine's advance runs the
// current owner's work first: an input it sets counts in that same advance.
TEST(StateMachine, AdvanceRunsTheCurrentOwnersWorkBeforeTheLayers) {
  MachineRun run =
      start(aToB([](rivwriter::Writer& w) { w.object(tBoolCondition).uintProp(kInputId, 2).uintProp(kOp, 0).end(); }));
  ASSERT_TRUE(run.machine);
  const uint64_t mine = rive::newWorkOwner(), other = rive::newWorkOwner();
  bool otherRan = false;
  queueFor(mine, [&] { run.machine->getBool("on")->value(true); });
  queueFor(other, [&] { otherRan = true; });
  {
    rive::WorkOwnerScope scope(mine);
    run.step(0.0f);
  }
  EXPECT_EQ(run.current(), run.state(stateB));
  EXPECT_FALSE(otherRan);
  rive::cancelOwnerWork(other);
}

TEST(StateMachine, ConditionsOpenTheTransitionOnlyWhenTheyHold) {
  struct Case {
    const char* name;
    std::function<void(rivwriter::Writer&)> condition;
    std::function<void(rive::StateMachineInstance&)> set;
    bool moves;
  };
  auto number = [](uint32_t op, float value) {
    return [=](rivwriter::Writer& w) {
      w.object(tNumberCondition).uintProp(kInputId, 1).uintProp(kOp, op).doubleProp(kCondValue, value).end();
    };
  };
  auto level = [](float v) { return [=](rive::StateMachineInstance& m) { m.getNumber("level")->value(v); }; };
  auto on = [](bool v) { return [=](rive::StateMachineInstance& m) { m.getBool("on")->value(v); }; };
  auto boolCond = [](uint32_t op) {
    return [=](rivwriter::Writer& w) { w.object(tBoolCondition).uintProp(kInputId, 2).uintProp(kOp, op).end(); };
  };
  const Case cases[] = {
      {"trigger fired", [](rivwriter::Writer& w) { w.object(tTriggerCondition).uintProp(kInputId, 0).end(); },
       [](rive::StateMachineInstance& m) { m.getTrigger("go")->fire(); }, true},
      {"trigger not fired", [](rivwriter::Writer& w) { w.object(tTriggerCondition).uintProp(kInputId, 0).end(); },
       [](rive::StateMachineInstance&) {}, false},
      {"number == 2 at 2", number(0, 2), level(2), true},
      {"number == 2 at 3", number(0, 2), level(3), false},
      {"number != 2 at 3", number(1, 2), level(3), true},
      {"number <= 2 at 2", number(2, 2), level(2), true},
      {"number >= 2 at 1", number(3, 2), level(1), false},
      {"number < 2 at 2", number(4, 2), level(2), false},
      {"number > 2 at 2.5", number(5, 2), level(2.5f), true},
      {"bool equal (true) at true", boolCond(0), on(true), true},
      {"bool equal (true) at false", boolCond(0), on(false), false},
      {"bool not equal (false) at false", boolCond(1), on(false), true},
      {"a condition on an input of another kind",
       [](rivwriter::Writer& w) {
         w.object(tNumberCondition).uintProp(kInputId, 2).uintProp(kOp, 1).doubleProp(kCondValue, 5).end();
       },
       on(true), false},
      {"a condition on a missing input",
       [](rivwriter::Writer& w) { w.object(tTriggerCondition).uintProp(kInputId, 9).end(); },
       [](rive::StateMachineInstance&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineRun run = start(aToB(c.condition));
    ASSERT_TRUE(run.machine);
    c.set(*run.machine);
    run.step(0.0f);
    run.step(0.1f);
    EXPECT_EQ(run.current(), run.state(c.moves ? stateB : stateA));
  }
}

TEST(StateMachine, TriggersLastOneAdvanceHoweverOftenTheyAreFired) {
  Fixture f;
  // A goes to B on go, B back to A on go: one advance moves one step.
  f.transitions = [](rivwriter::Writer& w, uint32_t state) {
    if (state == entry) w.object(tTransition).uintProp(kStateTo, stateA).end();
    if (state == stateA) w.object(tTransition).uintProp(kStateTo, stateB).end();
    if (state == stateB) w.object(tTransition).uintProp(kStateTo, stateA).end();
    if (state == stateA || state == stateB) w.object(tTriggerCondition).uintProp(kInputId, 0).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  run.step(0.0f);
  for (int i = 0; i < 1000; i++) run.machine->getTrigger("go")->fire();
  run.step(0.1f);
  // The chain A -> B -> A stops at the state already entered.
  EXPECT_EQ(run.current(), run.state(stateB));
  run.step(0.1f);
  EXPECT_EQ(run.current(), run.state(stateB));
  EXPECT_FALSE(run.machine->getTrigger("go")->didFire());
}

TEST(StateMachine, ZeroDurationSelfAndCycleTransitionsEndWithinOneAdvance) {
  Fixture f;
  f.transitions = [](rivwriter::Writer& w, uint32_t state) {
    if (state == entry) w.object(tTransition).uintProp(kStateTo, stateA).end();
    // A to itself, A to B and B to A, all open and instant.
    if (state == stateA) w.object(tTransition).uintProp(kStateTo, stateA).end();
    if (state == stateA) w.object(tTransition).uintProp(kStateTo, stateB).end();
    if (state == stateB) w.object(tTransition).uintProp(kStateTo, stateA).end();
    // The any state to A, which the any state never restarts.
    if (state == any) w.object(tTransition).uintProp(kStateTo, stateA).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  for (int i = 0; i < 10; i++) {
    run.step(1.0f / 60.0f);
    EXPECT_LE(run.machine->stateChangedCount(), 3u);
  }
}

TEST(StateMachine, TransitionDurationMixesTheStatesAndExitTimeHoldsIt) {
  // A to B over 500 ms, linear: x stays on A's track and y blends in.
  MachineRun run = start(aToB({}, [](rivwriter::Writer& w) {
    w.object(tTransition).uintProp(kStateTo, stateB).uintProp(kTransDuration, 500).end();
  }));
  ASSERT_TRUE(run.machine);
  run.step(0.0f);
  EXPECT_EQ(run.current(), run.state(stateB));
  // During the transition A still plays (x) and B comes in by half (y).
  run.node()->y(0);
  run.step(0.25f);
  EXPECT_NEAR(run.node()->x(), 25.0f, 1e-3f);
  EXPECT_NEAR(run.node()->y(), 0.5f * 25.0f, 1e-3f);
  // Once it ends only B applies.
  run.step(0.3f);
  EXPECT_NEAR(run.node()->x(), 25.0f, 1e-3f);
  EXPECT_NEAR(run.node()->y(), 55.0f, 1e-3f);

  // Exit time of 75% of A's one second: the transition waits for it.
  MachineRun timed = start(aToB({}, [](rivwriter::Writer& w) {
    w.object(tTransition).uintProp(kStateTo, stateB).uintProp(kFlags, 4 | 8).uintProp(kExitTime, 75).end();
  }));
  ASSERT_TRUE(timed.machine);
  timed.step(0.0f);
  timed.step(0.5f);
  EXPECT_EQ(timed.current(), timed.state(stateA));
  timed.step(0.3f);
  EXPECT_EQ(timed.current(), timed.state(stateB));
  // A disabled transition never opens.
  MachineRun disabled = start(aToB(
      {}, [](rivwriter::Writer& w) { w.object(tTransition).uintProp(kStateTo, stateB).uintProp(kFlags, 1).end(); }));
  disabled.step(0.0f);
  disabled.step(0.1f);
  EXPECT_EQ(disabled.current(), disabled.state(stateA));
}

TEST(StateMachine, BlendOneDimensionWeighsTheNeighboursOfTheInput) {
  Fixture f = aToB({});
  // B blends "moveX" at 0 and "moveY" at 100 by level.
  f.stateBWriter = [](rivwriter::Writer& w) {
    w.object(tBlendState1D)
        .uintProp(kBlendInput, 1)
        .end()
        .object(tBlendAnimation1D)
        .uintProp(kBlendAnimId, 0)
        .doubleProp(kBlendValue, 0)
        .end()
        .object(tBlendAnimation1D)
        .uintProp(kBlendAnimId, 1)
        .doubleProp(kBlendValue, 100)
        .end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  run.machine->getNumber("level")->value(25);
  run.step(0.0f);
  run.step(0.0f);
  ASSERT_EQ(run.current(), run.state(stateB));
  run.node()->x(0);
  run.node()->y(0);
  run.step(0.5f);
  // x is 50 at weight 0.75 (from 0), y 50 at weight 0.25.
  EXPECT_NEAR(run.node()->x(), 37.5f, 1e-3f);
  EXPECT_NEAR(run.node()->y(), 12.5f, 1e-3f);
}

TEST(StateMachine, StatesFireEventsWithTheirCustomPropertiesAndEveryFrameStaysBounded) {
  Fixture f = aToB({});
  f.eventOnB = true;
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  run.step(0.0f);
  ASSERT_EQ(run.current(), run.state(stateB));
  ASSERT_EQ(run.machine->reportedEventCount(), 1u);
  const rive::Event* event = run.machine->reportedEventAt(0).event;
  EXPECT_EQ(event->name(), "ping");
  EXPECT_EQ(event->children().size(), 2u);
  run.step(0.1f);
  EXPECT_EQ(run.machine->reportedEventCount(), 0u);
}

TEST(StateMachine, ListenersHitTheirTargetsShapesAndRunTheirActions) {
  Fixture f = aToB([](rivwriter::Writer& w) { w.object(tBoolCondition).uintProp(kInputId, 2).uintProp(kOp, 0).end(); });
  f.listeners = [](rivwriter::Writer& w) {
    // Down on the button toggles on; entering it fires ping.
    w.object(tListener)
        .uintProp(kTargetId, buttonIndex)
        .uintProp(kListenerType, 2)
        .end()
        .object(tBoolChange)
        .uintProp(kActionInput, 2)
        .uintProp(kBoolChangeValue, 2)
        .end()
        .object(tListener)
        .uintProp(kTargetId, buttonIndex)
        .uintProp(kListenerType, 0)
        .end()
        .object(tListenerFireEvent)
        .uintProp(kEventIdAction, eventIndex)
        .end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  run.step(0.0f);
  // The rectangle is centred on its shape: 40..60 on both axes.
  EXPECT_EQ(run.machine->pointerDown(rive::Vec2D(20, 20)), rive::HitResult::none);
  EXPECT_FALSE(run.machine->getBool("on")->value());
  EXPECT_EQ(run.machine->pointerMove(rive::Vec2D(55, 45)), rive::HitResult::hit);
  EXPECT_EQ(run.machine->reportedEventCount(), 1u);
  EXPECT_EQ(run.machine->pointerDown(rive::Vec2D(55, 45)), rive::HitResult::hit);
  EXPECT_TRUE(run.machine->getBool("on")->value());
  run.step(0.1f);
  EXPECT_EQ(run.current(), run.state(stateB));
  // Bad coordinates hit nothing.
  EXPECT_EQ(run.machine->pointerDown(rive::Vec2D(NAN, 50)), rive::HitResult::none);
}

// Input types answer for their listener: a press of button 1 reaches only
// the listener whose pointer-button input names it, a listener without input
// types hears button 0 only, and one with input types hears by them.
TEST(StateMachine, PointerButtonInputTypesChooseTheButtonsAListenerHears) {
  Fixture f = aToB({});
  f.listeners = [](rivwriter::Writer& w) {
    // Button 1 toggles on.
    w.object(tListener).uintProp(kTargetId, buttonIndex).uintProp(kListenerType, 0).end();
    w.object(tPointerButtonInput).uintProp(kInputKind, 2).uintProp(kPointerButton, 0x101).end();
    w.object(tBoolChange).uintProp(kActionInput, 2).uintProp(kBoolChangeValue, 2).end();
    // Its own kind (down) and no input types: level 1.
    w.object(tListener).uintProp(kTargetId, buttonIndex).uintProp(kListenerType, 2).end();
    w.object(tNumberChange).uintProp(kActionInput, 1).doubleProp(kNumberChangeValue, 1).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  ASSERT_EQ(run.machine->stateMachine()->listeners()[0]->inputTypes().size(), 1u);
  run.step(0.0f);
  const rive::Vec2D on(55, 45);
  // Entering the button (the first listener's own kind) runs nothing: its
  // input types decide.
  run.machine->pointerMove(on);
  EXPECT_FALSE(run.machine->getBool("on")->value());
  run.machine->pointerDown(on, 0, 1);
  EXPECT_TRUE(run.machine->getBool("on")->value());
  EXPECT_EQ(run.machine->getNumber("level")->value(), 0.0f);
  run.machine->pointerDown(on, 0, 0);
  EXPECT_TRUE(run.machine->getBool("on")->value());
  EXPECT_EQ(run.machine->getNumber("level")->value(), 1.0f);
}

struct PadCase {
  uint32_t firesOn, matchRaw, index, edges;
  rive::GamepadInvocation event;
  bool fires;
};

rive::GamepadInvocation padChange(uint8_t kind, uint8_t raw, float value, int buttonIntent, int axisIntent) {
  rive::GamepadInvocation e;
  e.kind = rive::GamepadInvocation::kEvent;
  e.changeKind = kind;
  e.changeIndex = raw;
  e.changeValue = value;
  e.hasButtonIntent = buttonIntent >= 0;
  e.intentButton = static_cast<uint8_t>(buttonIntent < 0 ? 0 : buttonIntent);
  e.hasAxisIntent = axisIntent >= 0;
  e.intentAxis = static_cast<uint8_t>(axisIntent < 0 ? 0 : axisIntent);
  return e;
}

rive::GamepadInvocation padKind(uint8_t kind) {
  rive::GamepadInvocation e;
  e.kind = kind;
  return e;
}

// Gamepad inputs are read into their gamepad input type under the listener
// and decide which gamepad events fire it.
TEST(StateMachine, GamepadInputsMatchButtonsAxesAndConnections) {
  constexpr uint8_t button = 0, axis = 1;
  const rive::GamepadInvocation connected = padKind(rive::GamepadInvocation::kConnected);
  const rive::GamepadInvocation disconnected = padKind(rive::GamepadInvocation::kDisconnected);
  const PadCase cases[] = {
      // South (standard 0) pressed fires a press input, not a release one.
      {0, 0, 0, 1, padChange(button, 9, 1.0f, 0, -1), true},
      {0, 0, 0, 1, padChange(button, 9, 0.2f, 0, -1), false},
      {0, 0, 0, 2, padChange(button, 9, 0.2f, 0, -1), true},
      {0, 0, 0, 2, padChange(button, 9, 1.0f, 0, -1), false},
      {0, 0, 0, 3, padChange(button, 9, 0.2f, 0, -1), true},
      {0, 0, 0, 0, padChange(button, 9, 1.0f, 0, -1), false},
      // By raw index, whatever the intent; no intent never matches by intent.
      {0, 1, 5, 1, padChange(button, 5, 1.0f, 3, -1), true},
      {0, 1, 5, 1, padChange(button, 4, 1.0f, 5, -1), false},
      {0, 0, 5, 1, padChange(button, 5, 1.0f, -1, -1), false},
      // An axis fires on any value of its axis; a button input not on an axis.
      {1, 0, 2, 0, padChange(axis, 7, 0.0f, -1, 2), true},
      {1, 0, 2, 0, padChange(axis, 7, 0.0f, -1, 3), false},
      {1, 1, 7, 0, padChange(axis, 7, -0.3f, -1, -1), true},
      {0, 0, 2, 3, padChange(axis, 2, 1.0f, 2, 2), false},
      // Connections fire only their own kind.
      {2, 0, 0, 1, connected, true},
      {2, 0, 0, 1, disconnected, false},
      {3, 0, 0, 1, disconnected, true},
      {0, 0, 0, 3, connected, false},
      {4, 0, 0, 3, padChange(button, 0, 1.0f, 0, 0), false},
  };
  for (const PadCase& c : cases) {
    Fixture f = aToB({});
    f.listeners = [&](rivwriter::Writer& w) {
      w.object(tListener).uintProp(kTargetId, nodeIndex).uintProp(kListenerType, 17).end();
      w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
      w.object(tGamepadInput)
          .uintProp(kFiresOn, c.firesOn)
          .uintProp(kMatchRaw, c.matchRaw)
          .uintProp(kGamepadIndex, c.index)
          .uintProp(kEdges, c.edges)
          .end();
      // Without inputs a type takes every event; it sits under its own listener.
      w.object(tListener).uintProp(kTargetId, nodeIndex).uintProp(kListenerType, 17).end();
      w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
    };
    MachineRun run = start(f);
    ASSERT_TRUE(run.machine);
    const auto& listeners = run.machine->stateMachine()->listeners();
    ASSERT_EQ(listeners.size(), 2u);
    ASSERT_EQ(listeners[0]->inputTypes().size(), 1u);
    EXPECT_EQ(rive::gamepadListenerMatches(listeners[0], c.event), c.fires)
        << "fires on " << c.firesOn << " raw " << c.matchRaw << " index " << c.index << " edges " << c.edges;
    EXPECT_TRUE(rive::gamepadListenerMatches(listeners[1], c.event));
    EXPECT_FALSE(rive::gamepadListenerMatches(nullptr, c.event));
  }
}

// A gamepad input outside a gamepad input type, or an input type outside a
// listener, fails its own import and loses nothing else.
TEST(StateMachine, GamepadInputsOutsideTheirOwnersFailAlone) {
  Fixture f = aToB({});
  f.listeners = [](rivwriter::Writer& w) {
    w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
    w.object(tListener).uintProp(kTargetId, nodeIndex).uintProp(kListenerType, 17).end();
    w.object(tGamepadInput).uintProp(kFiresOn, 2).end();
    w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
    w.object(tGamepadInput).uintProp(kFiresOn, 2).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  EXPECT_NE(run.drawn->outcome.errors.find("Failed to import object of type 973"), std::string::npos)
      << run.drawn->outcome.errors;
  EXPECT_NE(run.drawn->outcome.errors.find("Failed to import object of type 974"), std::string::npos)
      << run.drawn->outcome.errors;
  const auto& types = run.machine->stateMachine()->listeners()[0]->inputTypes();
  ASSERT_EQ(types.size(), 1u);
  ASSERT_TRUE(types[0]->is<rive::ListenerInputTypeGamepad>());
  EXPECT_EQ(static_cast<const rive::ListenerInputTypeGamepad*>(types[0])->inputs().size(), 1u);
  EXPECT_FALSE(rive::gamepadListenerMatches(run.machine->stateMachine()->listeners()[0], padKind(9)));
  EXPECT_TRUE(rive::gamepadListenerMatches(run.machine->stateMachine()->listeners()[0], padKind(7)));
  EXPECT_EQ(run.machine->stateMachine()->listeners().size(), 1u);
}

// A gamepad input belongs to the gamepad input type of the listener being
// read: after a later listener without one it fails its import, and the
// earlier listener's type keeps only its own inputs.
TEST(StateMachine, AGamepadInputAfterALaterListenerJoinsNoEarlierType) {
  Fixture f = aToB({});
  f.listeners = [](rivwriter::Writer& w) {
    w.object(tListener).uintProp(kTargetId, nodeIndex).uintProp(kListenerType, 17).end();
    w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
    w.object(tGamepadInput).uintProp(kFiresOn, 2).end();
    w.object(tListener).uintProp(kTargetId, nodeIndex).uintProp(kListenerType, 17).end();
    w.object(tGamepadInput).uintProp(kFiresOn, 3).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  EXPECT_NE(run.drawn->outcome.errors.find("Failed to import object of type 974"), std::string::npos)
      << run.drawn->outcome.errors;
  const auto& listeners = run.machine->stateMachine()->listeners();
  ASSERT_EQ(listeners.size(), 2u);
  const auto& types = listeners[0]->inputTypes();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(static_cast<const rive::ListenerInputTypeGamepad*>(types[0])->inputs().size(), 1u);
  EXPECT_FALSE(rive::gamepadListenerMatches(listeners[0], padKind(rive::GamepadInvocation::kDisconnected)));
  EXPECT_TRUE(listeners[1]->inputTypes().empty());
}
}  // namespace

// A listener's parts belong to a listener of the machine being read: after a
// new machine without listeners an input type fails its import, an action
// stays unattached, and the earlier machine's listener keeps its own.
TEST(StateMachine, ListenerPartsAfterANewMachineJoinNoEarlierListener) {
  Fixture f = aToB({});
  f.listeners = [](rivwriter::Writer& w) {
    w.object(tListener).uintProp(kTargetId, buttonIndex).uintProp(kListenerType, 2).end();
    w.object(tStateMachine).stringProp(kAnimName, "second").end();
    w.object(tGamepadInputType).uintProp(kInputKind, 17).end();
    w.object(tGamepadInput).uintProp(kFiresOn, 3).end();
    w.object(tBoolChange).uintProp(kActionInput, 2).uintProp(kBoolChangeValue, 1).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  EXPECT_NE(run.drawn->outcome.errors.find("Failed to import object of type 973"), std::string::npos)
      << run.drawn->outcome.errors;
  EXPECT_NE(run.drawn->outcome.errors.find("Failed to import object of type 974"), std::string::npos)
      << run.drawn->outcome.errors;
  const auto& listeners = run.machine->stateMachine()->listeners();
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_TRUE(listeners[0]->inputTypes().empty());
  EXPECT_TRUE(listeners[0]->actions().empty());
  ASSERT_EQ(run.drawn->artboard->stateMachineCount(), 2u);
  EXPECT_TRUE(run.drawn->artboard->stateMachine(1)->listeners().empty());
  // The stray action does not run on the earlier listener's press.
  run.step(0.0f);
  EXPECT_EQ(run.machine->pointerDown(rive::Vec2D(50, 50)), rive::HitResult::hit);
  EXPECT_FALSE(run.machine->getBool("on")->value());
}

// An event that a pointer listener's action fires is heard by the event
// listeners at once: it was dropped at the next advance before any heard it.
TEST(StateMachine, EventListenersHearTheEventsThatPointerListenersFire) {
  Fixture f = aToB({});
  f.listeners = [](rivwriter::Writer& w) {
    w.object(tListener).uintProp(kTargetId, buttonIndex).uintProp(kListenerType, 2).end();
    w.object(tListenerFireEvent).uintProp(kEventIdAction, eventIndex).end();
    w.object(tListener).uintProp(kListenerType, 5).uintProp(kListenerEventId, eventIndex).end();
    w.object(tBoolChange).uintProp(kActionInput, 2).uintProp(kBoolChangeValue, 1).end();
  };
  MachineRun run = start(f);
  ASSERT_TRUE(run.machine);
  run.step(0.0f);
  EXPECT_EQ(run.machine->pointerDown(rive::Vec2D(55, 45)), rive::HitResult::hit);
  EXPECT_EQ(run.machine->reportedEventCount(), 1u);
  EXPECT_TRUE(run.machine->getBool("on")->value());
  run.step(0.1f);
  EXPECT_EQ(run.machine->reportedEventCount(), 0u);
}

// A machine's states, transitions and conditions belong to its own layers,
// states and transitions: after a new machine without a layer a state fails
// its import, and so do the transition and condition after it; after a new
// layer without states a transition does. The earlier layer keeps its own.
TEST(StateMachine, LayerPartsAfterANewOwnerJoinNoEarlierOne) {
  struct Case {
    const char* name;
    bool newMachine;
    std::vector<const char*> failed;
  };
  for (const Case& c : std::vector<Case>{{"machine", true, {"61", "65", "71"}}, {"layer", false, {"65", "71"}}}) {
    Fixture f = aToB({});
    f.listeners = [&](rivwriter::Writer& w) {
      if (c.newMachine) {
        w.object(tStateMachine).stringProp(kAnimName, "second").end();
        w.object(tAnimationState).uintProp(kAnimationId, 0).end();
      } else {
        w.object(tLayer).stringProp(kSmName, "second").end();
      }
      w.object(tTransition).uintProp(kStateTo, stateA).end();
      w.object(tBoolCondition).uintProp(kInputId, 2).uintProp(kOp, 0).end();
    };
    MachineRun run = start(f);
    ASSERT_TRUE(run.machine) << c.name;
    for (const char* type : c.failed)
      EXPECT_NE(run.drawn->outcome.errors.find(std::string("Failed to import object of type ") + type),
                std::string::npos)
          << c.name << " " << type << run.drawn->outcome.errors;
    const auto& states = run.machine->stateMachine()->layers()[0]->states();
    ASSERT_EQ(states.size(), 5u) << c.name;
    EXPECT_EQ(states[stateB]->transitions().size(), 0u) << c.name;
    ASSERT_EQ(run.drawn->artboard->stateMachineCount(), c.newMachine ? 2u : 1u) << c.name;
    if (c.newMachine) {
      EXPECT_TRUE(run.drawn->artboard->stateMachine(1)->layers().empty());
    }
  }
}
