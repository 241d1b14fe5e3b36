// Scripted listener actions and transition conditions, and the copies of them
// that each state-machine instance runs.
#include "rive/animation/state_machine_scripts.hpp"

#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {
// Runs scripted listener actions and transition conditions through copies tied to one
// state-machine instance. A call enters through the instance, which finds or clones the part in
// m_scriptedParts, and the copy then calls the script backend. madeFor has to follow the clone,
// because a part without a machine never becomes ready. The accessors also read through that
// machine and give null without one.
const DataContext* StateMachineScriptedPart::dataContext() const {
  return m_machine != nullptr ? m_machine->dataContext() : nullptr;
}

File* StateMachineScriptedPart::file() const {
  return m_machine != nullptr && m_machine->artboard() != nullptr ? m_machine->artboard()->file() : nullptr;
}

AudioEngine* StateMachineScriptedPart::audioEngine() const {
  return m_machine != nullptr && m_machine->artboard() != nullptr ? m_machine->artboard()->audioEngine() : nullptr;
}

void StateMachineScriptedPart::madeFor(const StateMachineScriptedPart& source, const StateMachineInstance* machine) {
  m_script = source.m_script;
  m_machine = machine;
  copyScriptInputs(source, m_ownInputs);
}

bool StateMachineScriptedPart::ready() {
  if (m_machine == nullptr) return false;
  // Runs on each call, ahead of bindOnce, with the context the machine has at that moment.
  followInputBinds(m_machine->dataContext());
  return bindOnce(m_script);
}

std::unique_ptr<ScriptedListenerAction> ScriptedListenerAction::cloneForInstance(
    const StateMachineInstance* machine) const {
  std::unique_ptr<ScriptedListenerAction> copy(static_cast<ScriptedListenerAction*>(clone()));
  copy->madeFor(*this, machine);
  return copy;
}

void ScriptedListenerAction::perform(const ListenerInvocation& invocation) {
  if (ready()) backend->listenerPerform(this, instanceHandle, &invocation);
}

std::unique_ptr<ScriptedTransitionCondition> ScriptedTransitionCondition::cloneForInstance(
    const StateMachineInstance* machine) const {
  std::unique_ptr<ScriptedTransitionCondition> copy(static_cast<ScriptedTransitionCondition*>(clone()));
  copy->madeFor(*this, machine);
  return copy;
}

bool ScriptedTransitionCondition::evaluate() {
  // A condition that is not ready counts as false, and the short circuit keeps the backend from
  // being called for it.
  return ready() && backend->booleanMethod(this, instanceHandle, "evaluate");
}

namespace {
// The copy of `source` in `copies`, made on first need.
template <typename Part>
Part* copyOf(std::vector<std::pair<const Core*, std::unique_ptr<Core>>>& copies, const Part* source,
             const StateMachineInstance* machine) {
  // Matches by address, so two sources with equal contents get separate copies.
  for (auto& [from, copy] : copies)
    if (from == source) return static_cast<Part*>(copy.get());
  // The copy sits behind a unique_ptr, so the returned pointer stays valid when a later part makes
  // the vector grow.
  copies.emplace_back(source, source->cloneForInstance(machine));
  return static_cast<Part*>(copies.back().second.get());
}
}  // namespace

void StateMachineInstance::performScripted(const ScriptedListenerAction* action, const ListenerInvocation& invocation) {
  copyOf(m_scriptedParts, action, this)->perform(invocation);
}

bool StateMachineInstance::scriptedConditionPasses(const ScriptedTransitionCondition* condition) const {
  return copyOf(m_scriptedParts, condition, this)->evaluate();
}
}  // namespace rive
