// Gamepad events in a state machine: the focus path and the broadcast to
// nested artboards' machines, component lists' items and scripted drawables.
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/artboard_component_list.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/scripted/scripted_drawable.hpp"
#include "rive/scripting/invocation.hpp"

namespace rive {
HitResult StateMachineInstance::gamepadEvent(const GamepadInvocation& event) {
  // The focus path hands an event to the gamepad listener groups of the
  // focused node and its focus ancestors. A group belongs to a node's focus
  // data, which no scene file can carry, so no focusable here has one and
  // the path names no drawable that took it.
  return dispatchGamepad(event, nullptr);
}

HitResult StateMachineInstance::dispatchGamepad(const GamepadInvocation& event, const ScriptedDrawable* served) {
  bool handled = false, stop = false;
  for (Core* object : m_artboard->objects()) {
    if (object == nullptr) continue;
    // A nested artboard passes the event on to its machines and counts as
    // not having handled it, whatever they did.
    if (object->is<NestedArtboard>()) {
      for (StateMachineInstance* machine : static_cast<NestedArtboard*>(object)->stateMachines())
        machine->dispatchGamepad(event, nullptr);
    } else if (object->is<ArtboardComponentList>()) {
      const HitResult answer = static_cast<ArtboardComponentList*>(object)->dispatchGamepad(event);
      handled |= answer != HitResult::none;
      stop |= answer == HitResult::hitOpaque;
    }
  }
  if (!m_gamepadDrawablesMade) {
    m_gamepadDrawablesMade = true;
    for (Core* object : m_artboard->objects())
      if (object != nullptr && object->is<ScriptedDrawable>())
        m_gamepadDrawables.push_back(static_cast<ScriptedDrawable*>(object));
  }
  for (ScriptedDrawable* drawable : m_gamepadDrawables) {
    if (drawable == served || !drawable->hearsGamepad(event.kind)) continue;
    handled |= drawable->dispatchGamepad(event);
  }
  if (!handled) return HitResult::none;
  markNeedsAdvance();
  return stop ? HitResult::hitOpaque : HitResult::hit;
}
}  // namespace rive
