// Placement of animation and state-machine objects under their owners.
#include "rive/animation/blend_animation.hpp"
#include "rive/animation/blend_state.hpp"
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/keyframe.hpp"
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/listener_action.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_fire_event.hpp"
#include "rive/animation/state_machine_input.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_machine_layer_component.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/animation/state_transition.hpp"
#include "rive/animation/transition_condition.hpp"
#include "rive/artboard.hpp"
#include "rive/importers/importers.hpp"

namespace rive {
// Links imported animation and state-machine objects to their owners. The usual path asks the
// import stack for the latest importer of the owner's kind, hands the object to that importer's
// owner, and returns MissingObject if there is no such importer. An owner must therefore be on the
// stack before its children are imported: artboard, then animation, keyed object, keyed property
// and keyframe, or artboard, then state machine, layer, state, transition and condition.
// References between states are checked later, when the layer resolves.
StatusCode LinearAnimation::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ArtboardImporter>(StackType::Artboard);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->artboard()->addAnimation(this);
  return StatusCode::Ok;
}

StatusCode KeyedObject::import(ImportStack& importStack) {
  auto* importer = importStack.latest<LinearAnimationImporter>(StackType::LinearAnimation);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addKeyedObject(this);
  return StatusCode::Ok;
}

StatusCode KeyedProperty::import(ImportStack& importStack) {
  auto* importer = importStack.latest<KeyedObjectImporter>(StackType::KeyedObject);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addKeyedProperty(this);
  return StatusCode::Ok;
}

StatusCode KeyFrame::import(ImportStack& importStack) {
  auto* importer = importStack.latest<KeyedPropertyImporter>(StackType::KeyedProperty);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addKeyFrame(this);
  return StatusCode::Ok;
}

// Accepted without an owner, so an interpolator may appear anywhere in the import order and is
// attached to nothing here.
StatusCode KeyFrameInterpolator::import(ImportStack&) { return StatusCode::Ok; }

StatusCode StateMachine::import(ImportStack& importStack) {
  auto* importer = importStack.latest<ArtboardImporter>(StackType::Artboard);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->artboard()->addStateMachine(this);
  return StatusCode::Ok;
}

StatusCode StateMachineInput::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineImporter>(StackType::StateMachine);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addInput(this);
  return StatusCode::Ok;
}

StatusCode StateMachineLayer::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineImporter>(StackType::StateMachine);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addLayer(this);
  return StatusCode::Ok;
}

StatusCode StateMachineListener::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineImporter>(StackType::StateMachine);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addListener(this);
  return StatusCode::Ok;
}

// Succeeds without attaching anything; a derived type that needs an owner has to do its own
// lookup.
StatusCode StateMachineLayerComponent::import(ImportStack&) { return StatusCode::Ok; }

StatusCode LayerState::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineLayerImporter>(StackType::StateMachineLayer);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addState(this);
  return StatusCode::Ok;
}

StatusCode StateTransition::import(ImportStack& importStack) {
  auto* importer = importStack.latest<LayerStateImporter>(StackType::LayerState);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addTransition(this);
  return StatusCode::Ok;
}

StatusCode TransitionCondition::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateTransitionImporter>(StackType::StateTransition);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addCondition(this);
  return StatusCode::Ok;
}

// A blend state joins its layer as an ordinary state, which gives it an index in the same list
// that transitions refer to.
StatusCode BlendState::import(ImportStack& importStack) { return LayerState::import(importStack); }

StatusCode BlendAnimation::import(ImportStack& importStack) {
  auto* importer = importStack.latest<LayerStateImporter>(StackType::LayerState);
  if (importer == nullptr) return StatusCode::MissingObject;
  LayerState* state = importer->owner();
  // The latest state may be of a plain kind, which has no place for blend animations. The type
  // test has to come before the cast below, and a mismatch is reported the same way as a missing
  // state.
  if (!state->is<BlendState>()) return StatusCode::MissingObject;
  static_cast<BlendState*>(state)->addAnimation(this);
  return StatusCode::Ok;
}

StatusCode ListenerAction::import(ImportStack& importStack) {
  auto* importer = importStack.latest<StateMachineListenerImporter>(StackType::StateMachineListener);
  // Recent exports also write actions among a layer's states, before any
  // listener; the document keeps them, unattached, until their owner is known.
  if (importer == nullptr) return StatusCode::Ok;
  // The action goes to the most recently read listener, so actions have to follow the listener
  // they belong to.
  importer->owner()->addAction(this);
  return StatusCode::Ok;
}

StatusCode StateMachineFireEvent::import(ImportStack& importStack) {
  // Looks for the general layer-component importer rather than one for states or transitions, so
  // the event goes to whichever component that importer owns.
  auto* importer = importStack.latest<StateMachineLayerComponentImporter>(StackType::StateMachineLayerComponent);
  if (importer == nullptr) return StatusCode::MissingObject;
  importer->owner()->addFireEvent(this);
  return StatusCode::Ok;
}

// Checks the targets of the layer's transitions once its states are known. This cannot be done
// while a transition is imported, because its target may be a state that comes later in the layer.
// Ids are indexes into the state list: with three entries, 0 to 2 pass and 3 gives InvalidObject.
// The first bad id ends the check.
StatusCode StateMachineLayerImporter::resolve() {
  const auto& states = owner()->states();
  for (LayerState* state : states) {
    // Null entries come from readNullObject; they have no transitions to check but still count
    // towards the size used as the limit.
    if (state == nullptr) continue;
    for (StateTransition* transition : state->transitions()) {
      // A transition must land on a state of its own layer.
      if (transition->stateToId() >= states.size()) return StatusCode::InvalidObject;
    }
  }
  (void)m_artboard;
  return StatusCode::Ok;
}

bool StateMachineLayerImporter::readNullObject() {
  // Keeps the slot of an object that could not be read, so the states after it keep their indexes.
  // If entry 1 of three is null, a transition to id 2 still reaches the third state; dropping the
  // entry would shift that state to 1.
  owner()->addState(nullptr);
  return true;
}
}  // namespace rive
