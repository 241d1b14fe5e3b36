// Scripted parts of a state machine: a listener action that a script performs
// ("performAction" with the event's Invocation, or "perform" with its
// PointerEvent) and a transition condition that a script evaluates
// ("evaluate"). A script instance has state of its own, so each
// state-machine instance runs its own copy of the machine's object, with its
// own script instance under the instance's data context.
//
// The file format names no script asset for either, so a file's objects stay
// without a script until their host gives them one (scriptAsset); without it
// an action does nothing and a condition does not hold.
#pragma once
#include "rive/generated/scripted_listener_action_base.hpp"
#include "rive/generated/scripted_transition_condition_base.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <memory>
#include <vector>

namespace rive {
class ScriptAsset;
class StateMachineInstance;
struct ListenerInvocation;

// What the scripted parts share: the script they run and the machine
// instance whose copy they are.
class StateMachineScriptedPart : public ScriptedObject {
 public:
  ScriptAsset* scriptAsset() const { return m_script; }
  void scriptAsset(ScriptAsset* script) { m_script = script; }
  const DataContext* dataContext() const override;
  File* file() const override;
  AudioEngine* audioEngine() const override;
  // The machine's object keeps its inputs' binds; each copy follows them
  // with binds of its own onto its own inputs.
  bool takeInputBind(DataBind* bind) override { return keepInputBind(bind); }

 protected:
  // Brings the inputs' binds up to date under the machine instance's data
  // context, then binds to the script and starts it on first use; true
  // while the instance is there.
  bool ready();
  // Takes the source's script and copies of its script inputs and their
  // binds, which the copy's script sees from its init on.
  void madeFor(const StateMachineScriptedPart& source, const StateMachineInstance* machine);

 private:
  ScriptAsset* m_script = nullptr;
  const StateMachineInstance* m_machine = nullptr;
  std::vector<std::unique_ptr<Core>> m_ownInputs;
};

class ScriptedListenerAction : public ScriptedListenerActionBase, public StateMachineScriptedPart {
 public:
  // A copy for one machine instance, bound to its script when first
  // performed.
  std::unique_ptr<ScriptedListenerAction> cloneForInstance(const StateMachineInstance* machine) const;
  void perform(const ListenerInvocation& invocation);
};

class ScriptedTransitionCondition : public ScriptedTransitionConditionBase, public StateMachineScriptedPart {
 public:
  std::unique_ptr<ScriptedTransitionCondition> cloneForInstance(const StateMachineInstance* machine) const;
  // True only when the script answers the boolean true.
  bool evaluate();
};
}  // namespace rive
