// State machines driven by view models: transitions whose conditions compare
// bound values (a boolean, a number, a trigger) through the machine's
// bindable properties, and a machine bound to the view model when made.
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"

namespace {
// Type keys and property keys for the file that build writes. The keys named kBindable...Value are
// not written as properties themselves: they are the value of kBindKey and tell a bind which
// property of the bindable object before it to fill.
enum : uint16_t {
  tBackboard = 23,
  tArtboard = 1,
  tNode = 2,
  tLinearAnimation = 31,
  tViewModel = 435,
  tPNumber = 431,
  tPBool = 448,
  tPTrigger = 502,
  tBind = 447,
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tAnyState = 62,
  tEntryState = 63,
  tExitState = 64,
  tTransition = 65,
  tVmCondition = 482,
  tBindableBool = 472,
  tBindableNumber = 473,
  tBindableTrigger = 503,
  tPropertyComparator = 479,
  tBoolComparator = 481,
  tNumberComparator = 484,
  tTriggerComparator = 505,
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kAnimName = 55,
  kFps = 56,
  kDuration = 57,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
  kVmName = 557,
  kBindKey = 586,
  kBindPath = 588,
  kOp = 650,
  kBoolCompare = 647,
  kNumberCompare = 652,
  kBindableBoolValue = 634,
  kBindableNumberValue = 636,
  kBindableTriggerValue = 686,
};
// View model 0: on (bool), level (number), go (trigger).
constexpr uint8_t pOn = 0, pLevel = 1, pGo = 2;
// States of the layer: entry, any, exit, then A, B and C.
constexpr uint32_t stateA = 3, stateB = 4, stateC = 5;

// Writes a condition and the objects it needs, in a fixed order: the bindable that holds the live
// value, the bind that fills it from the path {0, pOn}, the comparator for that bindable, and last
// the comparator with the constant. The type parameter swaps the condition alone and leaves its
// comparands as they are.
void boolCondition(rivwriter::Writer& w, uint32_t op, bool value, uint16_t type = tVmCondition) {
  w.object(type)
      .uintProp(kOp, op)
      .end()
      .object(tBindableBool)
      .end()
      .object(tBind)
      .uintProp(kBindKey, kBindableBoolValue)
      .bytesProp(kBindPath, {0, pOn})
      .end()
      .object(tPropertyComparator)
      .end()
      .object(tBoolComparator)
      .boolProp(kBoolCompare, value)
      .end();
}

// A: on == true leads to B; B: go fired leads back to A; any: level >= 5
// leads to C, and C: level < 5 back to A.
rivetest::ImportOutcome build(uint16_t aToBCondition = tVmCondition) {
  // The file is one flat run of objects, where transitions follow the state they leave and
  // conditions follow their transition. kStateTo counts the states of the layer in the order
  // written, so a state added or moved here changes stateA, stateB and stateC. The three animation
  // states share animation 0, as the tests look at which state is current and not at what it
  // plays.
  rivwriter::Writer w;
  w.object(tBackboard)
      .end()
      .object(tViewModel)
      .stringProp(kVmName, "main")
      .end()
      .object(tPBool)
      .stringProp(kVmName, "on")
      .end()
      .object(tPNumber)
      .stringProp(kVmName, "level")
      .end()
      .object(tPTrigger)
      .stringProp(kVmName, "go")
      .end()
      .object(tArtboard)
      .stringProp(kName, "board")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end()
      .object(tNode)
      .uintProp(kParent, 0)
      .stringProp(kName, "n")
      .end()
      .object(tLinearAnimation)
      .stringProp(kAnimName, "idle")
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .end()
      .object(tStateMachine)
      .stringProp(kAnimName, "machine")
      .end()
      .object(tLayer)
      .stringProp(kSmName, "layer")
      .end()
      .object(tEntryState)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, stateA)
      .end()
      .object(tAnyState)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, stateC)
      .end()
      .object(tVmCondition)
      .uintProp(kOp, 3)
      .end()
      .object(tBindableNumber)
      .end()
      .object(tBind)
      .uintProp(kBindKey, kBindableNumberValue)
      .bytesProp(kBindPath, {0, pLevel})
      .end()
      .object(tPropertyComparator)
      .end()
      .object(tNumberComparator)
      .doubleProp(kNumberCompare, 5.0f)
      .end()
      .object(tExitState)
      .end()
      .object(tAnimationState)
      .uintProp(kAnimationId, 0)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, stateB)
      .end();
  // Belongs to the transition from A to B that was written last, so nothing may come between the
  // two.
  boolCondition(w, 0, true, aToBCondition);
  // State B with its trigger condition, then state C with the number condition that leads back.
  // The transition into C tests level >= 5 and this one level < 5 against the same 5, so the two
  // are never open together.
  w.object(tAnimationState)
      .uintProp(kAnimationId, 0)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, stateA)
      .end()
      .object(tVmCondition)
      .uintProp(kOp, 1)
      .end()
      .object(tBindableTrigger)
      .end()
      .object(tBind)
      .uintProp(kBindKey, kBindableTriggerValue)
      .bytesProp(kBindPath, {0, pGo})
      .end()
      .object(tPropertyComparator)
      .end()
      .object(tTriggerComparator)
      .end()
      .object(tAnimationState)
      .uintProp(kAnimationId, 0)
      .end()
      .object(tTransition)
      .uintProp(kStateTo, stateA)
      .end()
      .object(tVmCondition)
      .uintProp(kOp, 4)
      .end()
      .object(tBindableNumber)
      .end()
      .object(tBind)
      .uintProp(kBindKey, kBindableNumberValue)
      .bytesProp(kBindPath, {0, pLevel})
      .end()
      .object(tPropertyComparator)
      .end()
      .object(tNumberComparator)
      .doubleProp(kNumberCompare, 5.0f)
      .end();
  return rivetest::importBytes(w.bytes());
}

// Holds an imported file with one artboard, one machine and one view model instance. Members are
// destroyed in reverse order, so the machine goes before the artboard it was made with, and both
// before the file. The instance is made but not bound; each test binds it when it needs to.
struct Machine {
  explicit Machine(uint16_t aToBCondition = tVmCondition) : outcome(build(aToBCondition)) { make(); }
  rivetest::ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  std::unique_ptr<rive::StateMachineInstance> machine;
  rive::rcp<rive::ViewModelInstance> vm;

  void make() {
    // A failed import leaves the other members null, so a test must assert outcome.file before it
    // calls any of the helpers below.
    if (!outcome.file) return;
    artboard = outcome.file->artboardDefault();
    machine = std::make_unique<rive::StateMachineInstance>(artboard->stateMachine(0), artboard.get());
    vm = outcome.file->createViewModelInstance(outcome.file->viewModelAt(0));
  }
  // The index of the layer's current state.
  uint32_t state() const {
    // The machine reports its current state as a pointer, which is looked up in the layer's list
    // to get an index that compares with stateA and its neighbours.
    const auto& states = artboard->stateMachine(0)->layers()[0]->states();
    for (uint32_t i = 0; i < states.size(); i++)
      if (states[i] == machine->currentState(0)) return i;
    // Equal to none of the state constants, so an unknown or missing current state fails a check
    // instead of passing for a real one.
    return ~0u;
  }
  // This helper and the two below cast without a check: the names and property types must match
  // what build writes.
  void on(bool v) { static_cast<rive::ViewModelInstanceBoolean*>(vm->propertyValue("on"))->propertyValue(v); }
  void level(float v) { static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("level"))->propertyValue(v); }
  rive::ViewModelInstanceTrigger* go() { return static_cast<rive::ViewModelInstanceTrigger*>(vm->propertyValue("go")); }
  void step() { machine->advance(1.0f / 60.0f); }
};

TEST(ViewModelConditions, ABoundBooleanOpensItsTransition) {
  Machine m;
  ASSERT_TRUE(m.outcome.file) << m.outcome.errors;
  m.machine->bindViewModelInstance(m.vm);
  // The transition out of the entry state has no condition, so the first step reaches A. The
  // second step shows that A holds while the boolean is not set.
  m.step();
  EXPECT_EQ(m.state(), stateA);
  m.step();
  EXPECT_EQ(m.state(), stateA);
  m.on(true);
  m.step();
  EXPECT_EQ(m.state(), stateB);
}

// Follows one trigger through three situations: fired before the bind, fired many times between
// two steps, and already used up by a transition.
TEST(ViewModelConditions, ATriggerFiresOnceHoweverOftenAndNeverByBinding) {
  Machine m;
  ASSERT_TRUE(m.outcome.file) << m.outcome.errors;
  // Fired before the bind: binding does not count as a fire.
  m.go()->fire();
  m.on(true);
  m.machine->bindViewModelInstance(m.vm);
  // The boolean is already true, so this single step goes from entry through A to B. The next one
  // stays in B, which it would leave if the early fire counted.
  m.step();
  EXPECT_EQ(m.state(), stateB);
  m.step();
  EXPECT_EQ(m.state(), stateB);
  // A thousand fires between two advances are one change back to A.
  m.on(false);
  for (int i = 0; i < 1000; i++) m.go()->fire();
  m.step();
  EXPECT_EQ(m.state(), stateA);
  // Back in B with no new fire. The step after that still finds B, so the thousand fires left
  // nothing behind. The boolean was false during the return, or the open transition could have led
  // from A to B again.
  m.on(true);
  m.step();
  EXPECT_EQ(m.state(), stateB);
  m.step();
  EXPECT_EQ(m.state(), stateB);
}

// Tests both sides of the constant and the constant itself: 4.9 stays in A, 5.0 is enough for C
// because the comparison includes equality, and 1.0 leads back to A.
TEST(ViewModelConditions, ABoundNumberComparesWithItsConstant) {
  Machine m;
  ASSERT_TRUE(m.outcome.file) << m.outcome.errors;
  m.machine->bindViewModelInstance(m.vm);
  m.step();
  EXPECT_EQ(m.state(), stateA);
  m.level(4.9f);
  m.step();
  EXPECT_EQ(m.state(), stateA);
  m.level(5.0f);
  m.step();
  EXPECT_EQ(m.state(), stateC);
  m.level(1.0f);
  m.step();
  EXPECT_EQ(m.state(), stateA);
}

TEST(ViewModelConditions, AnUnboundMachineKeepsItsViewModelTransitionsClosed) {
  Machine m;
  ASSERT_TRUE(m.outcome.file) << m.outcome.errors;
  // The entry transition needs no bound value and is still taken, so the machine rests in A and
  // not in the entry state.
  for (int i = 0; i < 10; i++) m.step();
  EXPECT_EQ(m.state(), stateA);
  // Unbinding after binding closes them again.
  m.machine->bindViewModelInstance(m.vm);
  m.machine->bindViewModelInstance(nullptr);
  // Set after the unbind: the instance changes, but the machine no longer follows it and the
  // transition to B stays closed.
  m.on(true);
  m.step();
  EXPECT_EQ(m.state(), stateA);
}

// A focus condition reads a component's focus, not the bound value its
// comparands name: the same comparands that open a view-model condition
// leave it closed.
TEST(ViewModelConditions, AFocusConditionIsNotAViewModelCondition) {
  constexpr uint16_t tFocusCondition = 1038;
  Machine m(tFocusCondition);
  ASSERT_TRUE(m.outcome.file) << m.outcome.errors;
  m.machine->bindViewModelInstance(m.vm);
  m.on(true);
  // With a view-model condition and the boolean already true, one step is enough to reach B, as
  // the trigger test shows, so three steps leave ample room for a wrong transition to appear.
  for (int i = 0; i < 3; i++) m.step();
  EXPECT_EQ(m.state(), stateA);
}
}  // namespace
