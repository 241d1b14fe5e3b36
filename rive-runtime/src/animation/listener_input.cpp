// Listener input types: their import under the listener being read, the
// pointer buttons they answer and the gamepad events that fire them.
#include "rive/animation/gamepad_input.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/importers/importers.hpp"
#include "rive/scripting/invocation.hpp"
#include <algorithm>

namespace rive {
namespace {
// What a gamepad input fires on (1021).
enum : uint32_t { firesOnButton = 0, firesOnAxis = 1, firesOnConnected = 2, firesOnDisconnected = 3 };
// Edges of a button input (1020): bit 0 press, bit 1 release.
constexpr uint32_t pressEdge = 1, releaseEdge = 2;
}  // namespace

// Attaches this to the listener currently being read, so the listener's importer must already be
// on the stack; without it the import fails with MissingObject.
StatusCode ListenerInputType::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineListenerImporter>(StackType::StateMachineListener);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addInputType(this);
  return StatusCode::Ok;
}

// Null and repeated inputs are ignored, so adding the same input twice leaves a single entry.
void ListenerInputTypeGamepad::addInput(GamepadInput* input) {
  if (input != nullptr && std::find(m_inputs.begin(), m_inputs.end(), input) == m_inputs.end())
    m_inputs.push_back(input);
}

StatusCode GamepadInput::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ListenerInputTypeImporter>(StackType::ListenerInputTypeGamepad);
  // The owner's type is checked because the cast below relies on it.
  if (importer == nullptr || importer->owner() == nullptr || !importer->owner()->is<ListenerInputTypeGamepad>())
    return StatusCode::MissingObject;
  static_cast<ListenerInputTypeGamepad*>(importer->owner())->addInput(this);
  return importStack.latest<ArtboardImporter>(StackType::Artboard) != nullptr ? StatusCode::Ok
                                                                              : StatusCode::MissingObject;
}

// Connection events are told apart by the event's kind alone; button and axis inputs also need the
// right kind of change and a matching index.
bool GamepadInput::fires(const GamepadInvocation& event) const {
  const bool change = event.kind == GamepadInvocation::kEvent;
  switch (firesOn()) {
    case firesOnButton: {
      if (!change || event.changeKind != 0) return false;
      // The index is compared either with the raw one or with the button intent, and the intent
      // only counts when the event says it has one.
      const bool matched = matchRawIndex() != 0 ? event.changeIndex == inputIndex()
                                                : event.hasButtonIntent != 0 && event.intentButton == inputIndex();
      if (!matched) return false;
      // A value of 0.5 or more is a press, anything lower a release. With buttonEdges 1, a value
      // of 0.7 fires and 0.2 does not; 3 fires on both and 0 on neither.
      return event.changeValue >= 0.5f ? (buttonEdges() & pressEdge) != 0 : (buttonEdges() & releaseEdge) != 0;
    }
    case firesOnAxis:
      if (!change || event.changeKind != 1) return false;
      // An axis fires on a matching change whatever its value; there is no threshold here.
      return matchRawIndex() != 0 ? event.changeIndex == inputIndex()
                                  : event.hasAxisIntent != 0 && event.intentAxis == inputIndex();
    case firesOnConnected:
      return event.kind == GamepadInvocation::kConnected;
    case firesOnDisconnected:
      return event.kind == GamepadInvocation::kDisconnected;
  }
  // A firesOn value outside the four known ones never fires.
  return false;
}

// One firing input is enough, across all the listener's gamepad input types; types of other kinds
// are passed over.
bool gamepadListenerMatches(const StateMachineListener* listener, const GamepadInvocation& event) {
  if (listener == nullptr) return false;
  for (const ListenerInputType* type : listener->inputTypes()) {
    if (type == nullptr || !type->is<ListenerInputTypeGamepad>()) continue;
    const auto& inputs = static_cast<const ListenerInputTypeGamepad*>(type)->inputs();
    // A gamepad input type with no inputs is unfiltered and answers every gamepad event.
    if (inputs.empty()) return true;
    for (const GamepadInput* input : inputs)
      if (input->fires(event)) return true;
  }
  return false;
}

bool StateMachineListener::hearsPointer(uint32_t kind, uint8_t button) const {
  // Without input types the listener's own type decides, and only for button 0. Once there are
  // input types, that value is no longer consulted: a single one of them must match both the kind
  // and the button.
  if (m_inputTypes.empty()) return listenerTypeValue() == kind && button == 0;
  for (const ListenerInputType* type : m_inputTypes)
    if (type != nullptr && type->listenerKind() == kind && type->pointerButton() == button) return true;
  return false;
}
}  // namespace rive
