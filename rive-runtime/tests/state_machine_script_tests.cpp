// Scripted listener actions and transition conditions through a state
// machine: an action's script hears the event that fired its listener, a
// condition's script opens its transition, each machine instance runs its own
// script instance, and a failing script is reported once per call.
#include <gtest/gtest.h>

#include "draw_support.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/animation/state_machine_scripts.hpp"
#include "rive/animation/state_transition.hpp"
#include "rive/assets/script_asset.hpp"
#include "rive/file.hpp"
#include "rive/scripting/module_details.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "signing_support.hpp"

namespace rivetest {
namespace {
using Bytes = std::vector<uint8_t>;

enum : uint16_t {
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tAnyState = 62,
  tEntryState = 63,
  tExitState = 64,
  tTransition = 65,
  tListener = 114,
  tEvent = 128,
  tListenerFireEvent = 168,
  tScriptedAction = 646,
  tScriptedCondition = 647,
  tScriptInputNumber = 611,
  kInputNumber = 243,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
  kTargetId = 224,
  kListenerType = 225,
  kFireEventId = 389,
  kListenerEventId = 399,
  tViewModel = 435,
  tPNumber = 431,
  tBind = 447,
  kVmName = 557,
  kBindKey = 586,
  kBindPath = 588,
};
constexpr uint32_t buttonIndex = 1, eventIndex = 3, stateA = 3, stateB = 4;

// The action records what fired it in `heard`, which every instance the
// script makes shares; the condition holds once an action heard a pointer
// press whose position it can read.
constexpr const char* kLogic = R"(
local heard = {}
return function(context)
    return {
        performAction = function(self, invocation)
            local pointer = invocation:asPointerEvent()
            table.insert(heard, {
                pointer = invocation:isPointerEvent(),
                keyboard = invocation:isKeyboardEvent(),
                x = pointer and pointer.position.x or -1,
                y = pointer and pointer.position.y or -1,
                type = pointer and pointer.type or '',
            })
            self.performed = (self.performed or 0) + 1
        end,
        evaluate = function(self)
            local last = heard[#heard]
            return last ~= nil and last.pointer and not last.keyboard
                and last.x == 55 and last.y == 45 and last.type == 'pointerDown'
        end,
        count = function(self) return self.performed or 0 end,
    }
end
)";

class StateMachineScripts : public ::testing::Test {
 protected:
  // A signed script asset, an artboard with a 20 x 20 button at (50, 50),
  // and a machine whose entry goes to A and A to B under a scripted
  // condition; a press on the button performs a scripted action. With
  // `withEvent` the press also fires the event "ping", whose listener
  // performs a second scripted action.
  // With `boundInput` the input is bound to the number "size" of a view
  // model "main".
  std::unique_ptr<Drawn> open(const std::string& source, bool withEvent = false, bool withInput = false,
                              bool boundInput = false) {
    const std::string chunk = rive::compileLuau(source);
    const Bytes body(chunk.begin(), chunk.end());
    rivwriter::Writer w;
    w.object(23).end();
    w.object(529).stringProp(203, "logic").end();
    w.object(106).bytesProp(212, rivwriter::AssetSigner::contents(body)).bytesProp(911, signer.sign(body)).end();
    if (boundInput) {
      w.object(tViewModel).stringProp(kVmName, "main").end();
      w.object(tPNumber).stringProp(kVmName, "size").end();
    }
    w.object(tArtboard).stringProp(kName, "artboard").doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    w.object(tShape).uintProp(kParent, 0).doubleProp(kNodeX, 50).doubleProp(kNodeY, 50).end();
    w.object(tRectangle).uintProp(kParent, buttonIndex).doubleProp(kPathWidth, 20).doubleProp(kPathHeight, 20).end();
    w.object(tEvent).uintProp(kParent, 0).stringProp(kName, "ping").end();
    for (const char* name : {"a", "b"})
      w.object(tLinearAnimation).stringProp(kAnimName, name).uintProp(kFps, 60).uintProp(kDuration, 60).end();
    w.object(tStateMachine).stringProp(kAnimName, "machine").end();
    w.object(tLayer).stringProp(kSmName, "layer").end();
    w.object(tEntryState).end();
    w.object(tTransition).uintProp(kStateTo, stateA).end();
    w.object(tAnyState).end();
    w.object(tExitState).end();
    w.object(tAnimationState).uintProp(kAnimationId, 0).end();
    w.object(tTransition).uintProp(kStateTo, stateB).end();
    w.object(tScriptedCondition).end();
    w.object(tAnimationState).uintProp(kAnimationId, 1).end();
    w.object(tListener).uintProp(kTargetId, buttonIndex).uintProp(kListenerType, 2).end();
    w.object(tScriptedAction).end();
    if (withInput || boundInput)
      w.object(tScriptInputNumber).uintProp(kParent, 0).stringProp(kName, "size").doubleProp(kInputNumber, 4).end();
    if (boundInput) w.object(tBind).uintProp(kBindKey, kInputNumber).bytesProp(kBindPath, {0, 0}).end();
    if (withEvent) {
      w.object(tListenerFireEvent).uintProp(kFireEventId, eventIndex).end();
      w.object(tListener).uintProp(kListenerType, 5).uintProp(kListenerEventId, eventIndex).end();
      w.object(tScriptedAction).end();
    }
    return importAndDraw(w);
  }

  // The file names no script for its scripted parts; the host gives them
  // the file's script asset.
  static void giveScripts(const Drawn& drawn) {
    auto* script = static_cast<rive::ScriptAsset*>(drawn.outcome.file->assets().at(0));
    const rive::StateMachine* machine = drawn.artboard->stateMachine(0);
    for (const rive::StateMachineListener* listener : machine->listeners())
      for (const rive::ListenerAction* action : listener->actions())
        if (action->is<rive::ScriptedListenerAction>())
          const_cast<rive::ScriptedListenerAction*>(static_cast<const rive::ScriptedListenerAction*>(action))
              ->scriptAsset(script);
    condition(machine)->scriptAsset(script);
  }
  static rive::ScriptedListenerAction* action(const rive::StateMachine* machine) {
    return const_cast<rive::ScriptedListenerAction*>(
        static_cast<const rive::ScriptedListenerAction*>(machine->listeners().at(0)->actions().at(0)));
  }
  static rive::ScriptedTransitionCondition* condition(const rive::StateMachine* machine) {
    const rive::StateTransition* t = machine->layers()[0]->states()[stateA]->transitions().at(0);
    return const_cast<rive::ScriptedTransitionCondition*>(
        static_cast<const rive::ScriptedTransitionCondition*>(t->conditions().at(0)));
  }

  rivwriter::AssetSigner signer{5};
  SignerKeyScope keyScope{signer};
};

TEST_F(StateMachineScripts, APressPerformsTheActionWhoseRecordOpensTheCondition) {
  auto drawn = open(kLogic);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  ASSERT_TRUE(source->listeners().at(0)->actions().at(0)->is<rive::ScriptedListenerAction>());
  giveScripts(*drawn);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  auto current = [&] { return machine.currentState(0); };
  const auto& states = source->layers()[0]->states();
  machine.advance(0.0f);
  machine.advance(0.1f);
  EXPECT_EQ(current(), states[stateA]) << "nothing performed: the condition does not hold";
  // A press beside the button fires nothing.
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(20, 20)), rive::HitResult::none);
  machine.advance(0.1f);
  EXPECT_EQ(current(), states[stateA]);
  // A press elsewhere on the button performs, but the condition wants (55, 45).
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(45, 55)), rive::HitResult::hit);
  machine.advance(0.1f);
  EXPECT_EQ(current(), states[stateA]);
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(55, 45)), rive::HitResult::hit);
  machine.advance(0.1f);
  EXPECT_EQ(current(), states[stateB]);
  // The machine's own objects were not bound: its instance ran copies.
  EXPECT_EQ(action(source)->backend, nullptr);
  EXPECT_EQ(condition(source)->backend, nullptr);
}

// The pointer event an action gets carries the press's pointer id.
TEST_F(StateMachineScripts, AnActionsPointerEventCarriesThePointersId) {
  auto drawn = open(R"(
local ids = {}
return function(context)
    return {
        performAction = function(self, invocation) table.insert(ids, invocation:asPointerEvent().id) end,
        evaluate = function(self) return #ids == 2 and ids[1] == 0 and ids[2] == 3 end,
    }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  giveScripts(*drawn);
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  machine.advance(0.0f);
  machine.pointerDown(rive::Vec2D(55, 45));
  machine.pointerDown(rive::Vec2D(55, 45), 3);
  machine.advance(0.1f);
  EXPECT_EQ(machine.currentState(0), source->layers()[0]->states()[stateB]);
}

// A reported event reaches the action of its listener as a reported-event
// invocation, right after the press that fired it.
TEST_F(StateMachineScripts, AnEventListenersActionHearsTheReportedEvent) {
  auto drawn = open(R"(
local heard = {}
return function(context)
    return {
        performAction = function(self, invocation)
            local event = invocation:asReportedEvent()
            table.insert(heard, event and event.delaySeconds or (invocation:isPointerEvent() and 'pointer'))
        end,
        evaluate = function(self) return #heard == 2 and heard[1] == 'pointer' and heard[2] == 0 end,
    }
end
)",
                    true);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  giveScripts(*drawn);
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  machine.advance(0.0f);
  machine.pointerDown(rive::Vec2D(55, 45));
  ASSERT_EQ(machine.reportedEventCount(), 1u);
  machine.advance(0.1f);
  EXPECT_EQ(machine.currentState(0), source->layers()[0]->states()[stateB]);
}

// Each machine instance performs with a script instance of its own: the
// condition holds once two distinct action instances performed.
TEST_F(StateMachineScripts, EachMachineInstancePerformsWithItsOwnScriptInstance) {
  auto drawn = open(R"(
local performers, count = {}, 0
return function(context)
    return {
        performAction = function(self, invocation)
            if not performers[self] then performers[self] = true count = count + 1 end
        end,
        evaluate = function(self) return count >= 2 end,
    }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  giveScripts(*drawn);
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::StateMachineInstance first(source, drawn->artboard.get()), second(source, drawn->artboard.get());
  const rive::LayerState* a = source->layers()[0]->states()[stateA];
  first.advance(0.0f);
  second.advance(0.0f);
  first.pointerDown(rive::Vec2D(55, 45));
  first.pointerDown(rive::Vec2D(55, 45));
  first.advance(0.1f);
  EXPECT_EQ(first.currentState(0), a) << "one instance performed twice";
  second.pointerDown(rive::Vec2D(55, 45));
  first.advance(0.1f);
  second.advance(0.1f);
  EXPECT_NE(first.currentState(0), a);
  EXPECT_NE(second.currentState(0), a);
}

// The action's script inputs reach each copy's script.
TEST_F(StateMachineScripts, TheCopiesScriptsSeeTheActionsInputs) {
  auto drawn = open(R"(
local sizes = {}
return function(context)
    return {
        performAction = function(self, invocation) table.insert(sizes, self.size) end,
        evaluate = function(self) return #sizes == 2 and sizes[1] == 4 and sizes[2] == 4 end,
    }
end
)",
                    false, true);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  ASSERT_EQ(action(source)->scriptInputs().size(), 1u) << drawn->outcome.errors;
  giveScripts(*drawn);
  rive::StateMachineInstance first(source, drawn->artboard.get()), second(source, drawn->artboard.get());
  first.advance(0.0f);
  second.advance(0.0f);
  first.pointerDown(rive::Vec2D(55, 45));
  second.pointerDown(rive::Vec2D(55, 45));
  first.advance(0.1f);
  EXPECT_EQ(first.currentState(0), source->layers()[0]->states()[stateB]);
}

// A bind onto the action's input follows the machine instance's data
// context into its copy: the script sees the bound value and its changes.
TEST_F(StateMachineScripts, ABoundInputReachesTheCopysScript) {
  auto drawn = open(R"(
local sizes = {}
return function(context)
    return {
        performAction = function(self, invocation) table.insert(sizes, self.size) end,
        evaluate = function(self) return #sizes == 2 and sizes[1] == 9 and sizes[2] == 12 end,
    }
end
)",
                    false, false, true);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  giveScripts(*drawn);
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::rcp<rive::ViewModelInstance> vm =
      drawn->outcome.file->createViewModelInstance(drawn->outcome.file->viewModelAt(0));
  ASSERT_TRUE(vm);
  auto* size = static_cast<rive::ViewModelInstanceNumber*>(vm->propertyValue("size"));
  size->propertyValue(9);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  machine.bindViewModelInstance(vm);
  machine.advance(0.0f);
  machine.pointerDown(rive::Vec2D(55, 45));
  size->propertyValue(12);
  machine.pointerDown(rive::Vec2D(55, 45));
  machine.advance(0.1f);
  EXPECT_EQ(machine.currentState(0), source->layers()[0]->states()[stateB]);
}

TEST_F(StateMachineScripts, WithoutAScriptTheActionDoesNothingAndTheConditionHoldsNot) {
  auto drawn = open(kLogic);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  machine.advance(0.0f);
  EXPECT_EQ(machine.pointerDown(rive::Vec2D(55, 45)), rive::HitResult::hit);
  machine.advance(0.1f);
  EXPECT_EQ(machine.currentState(0), source->layers()[0]->states()[stateA]);
}

// Each failing call is reported once: a press runs the failing action once,
// and an advance asks the failing condition once.
TEST_F(StateMachineScripts, AFailingScriptIsReportedOncePerCall) {
  auto drawn = open(R"(
return function(context)
    return {
        performAction = function(self, invocation) error('action broke', 0) end,
        evaluate = function(self) error('condition broke', 0) end,
    }
end
)");
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  giveScripts(*drawn);
  const rive::StateMachine* source = drawn->artboard->stateMachine(0);
  rive::StateMachineInstance machine(source, drawn->artboard.get());
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  // Entering A tests its transition: one report.
  testing::internal::CaptureStderr();
  machine.advance(0.0f);
  EXPECT_EQ(count(testing::internal::GetCapturedStderr(), "condition broke"), 1u);
  testing::internal::CaptureStderr();
  machine.pointerDown(rive::Vec2D(55, 45));
  std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(reported, "action broke"), 1u) << reported;
  EXPECT_EQ(count(reported, "condition broke"), 0u) << reported;
  testing::internal::CaptureStderr();
  machine.advance(0.1f);
  reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(reported, "condition broke"), 1u) << reported;
  EXPECT_EQ(machine.currentState(0), source->layers()[0]->states()[stateA]) << "a failed condition does not hold";
}
}  // namespace
}  // namespace rivetest
