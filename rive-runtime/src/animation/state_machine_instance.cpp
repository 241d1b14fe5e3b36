// The running state machine: inputs, layers with their states and
// transitions, listeners and the reports of events and entered states.
#include "rive/animation/state_machine_instance.hpp"
#include "rive/constraints/viewport_draggable_proxy.hpp"
#include "rive/scripted/scripted_drawable.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/audio_event.hpp"
#include "rive/animation/blend_animation.hpp"
#include "rive/animation/blend_state.hpp"
#include "rive/animation/keyed_object.hpp"
#include "rive/animation/keyed_property.hpp"
#include "rive/animation/keyframe.hpp"
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_input.hpp"
#include "rive/text/text_style_artboard.hpp"
#include "rive/text/text_value_run.hpp"
#include "rive/interfaces/focusable.hpp"
#include "rive/animation/listener_action.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_fire_event.hpp"
#include "rive/animation/state_machine_input.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/animation/state_machine_listener.hpp"
#include "rive/animation/state_transition.hpp"
#include "rive/animation/transition_condition.hpp"
#include "rive/animation/bindable_property.hpp"
#include "rive/animation/transition_comparator.hpp"
#include "rive/animation/transition_view_model_condition.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/artboard.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/shapes/shape.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "work_queue.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

namespace rive {
namespace {
// Bits of a transition's flags.
constexpr uint32_t transitionDisabled = 1 << 0;
// The duration is then a percentage of the first animation that the left state plays, otherwise
// milliseconds.
constexpr uint32_t durationIsPercentage = 1 << 1;
// Without this bit exitTimeReached() holds nothing back.
constexpr uint32_t enableExitTime = 1 << 2;
// The exit time is then a percentage of the measured animation's length, otherwise milliseconds.
constexpr uint32_t exitTimeIsPercentage = 1 << 3;
// The state being left stops advancing while the transition mixes, but it is still applied, so its
// last pose stays underneath.
constexpr uint32_t pauseOnExit = 1 << 4;

// Comparison operators of value conditions.
bool compare(uint32_t op, float a, float b) {
  // An operator outside 0 to 5 matches no case and gives false, which keeps the condition from
  // holding. Equality is exact, without a tolerance.
  switch (op) {
    case 0:
      return a == b;
    case 1:
      return a != b;
    case 2:
      return a <= b;
    case 3:
      return a >= b;
    case 4:
      return a < b;
    case 5:
      return a > b;
  }
  return false;
}

const LinearAnimation* animationAt(const ArtboardInstance* artboard, uint32_t index) {
  return artboard->animation(index);
}
}  // namespace

const std::string& SMIInput::name() const { return m_input->name(); }
uint16_t SMIInput::inputCoreType() const { return m_input->typeKey(); }
// Transitions are looked for in advance(), so a changed input has no effect on the layers until
// the machine is advanced again.
void SMIInput::changed() { m_machine->markNeedsAdvance(); }

SMIBool::SMIBool(const StateMachineInput* input, StateMachineInstance* machine)
    : SMIInput(input, machine), m_value(static_cast<const StateMachineBool*>(input)->value()) {}
void SMIBool::value(bool value) {
  // Writing the same value again does not mark the machine, so a caller may set an input every
  // frame without keeping it awake.
  if (m_value == value) return;
  m_value = value;
  changed();
}

SMINumber::SMINumber(const StateMachineInput* input, StateMachineInstance* machine)
    : SMIInput(input, machine), m_value(static_cast<const StateMachineNumber*>(input)->value()) {}
void SMINumber::value(float value) {
  if (m_value == value) return;
  m_value = value;
  changed();
}

void SMITrigger::fire() {
  // The flag is not a counter: firing twice before an advance counts once. Testing it in a
  // condition does not clear it, so several layers can react to the same firing.
  m_fired = true;
  changed();
}

// One animation that a state plays, with the weight it is applied with.
// A blend animation whose animation is missing keeps its place, unplayed.
struct PlayedAnimation {
  // Null where a blend animation names an animation that the artboard does not have. The slot
  // stays so that an index here matches the index in the blend state's animations().
  std::unique_ptr<LinearAnimationInstance> instance;
  // Stays 1 for a plain animation state; updateMixes() rewrites it for the 1D and direct blend
  // states.
  float mix = 1.0f;
};

// The running form of one state: the animations it plays.
class StateInstance {
 public:
  // States that are neither animation nor blend states, such as entry and any, get no animations,
  // and their elapsed time and duration read as 0.
  StateInstance(const LayerState* state, ArtboardInstance* artboard) : m_state(state) {
    auto add = [&](uint32_t id, float speed) {
      const LinearAnimation* a = animationAt(artboard, id);
      m_animations.push_back(
          {a != nullptr ? std::make_unique<LinearAnimationInstance>(a, artboard, speed) : nullptr, 1.0f});
    };
    if (state->is<AnimationState>()) {
      const auto* s = static_cast<const AnimationState*>(state);
      // Unlike a blend, a plain state with an unknown animation gets no slot at all, since nothing
      // looks it up by index.
      if (animationAt(artboard, s->animationId()) != nullptr) add(s->animationId(), s->speed());
    } else if (state->is<BlendState>()) {
      for (const BlendAnimation* b : static_cast<const BlendState*>(state)->animations()) add(b->animationId(), 1.0f);
    }
  }
  const LayerState* state() const { return m_state; }

  // Advances every animation; reports keyed events crossed on the way.
  bool advance(float seconds, StateMachineInstance& machine) {
    bool keepGoing = false;
    for (PlayedAnimation& p : m_animations) {
      if (!p.instance) continue;
      // The time is read before the step because reportKeyedEvents() needs both ends of the
      // stretch that was played.
      const float before = p.instance->time();
      keepGoing |= p.instance->advance(seconds);
      reportKeyedEvents(*p.instance, before, seconds, machine);
    }
    return keepGoing;
  }
  // Turns the current input values into weights. The layer calls this after its transitions are
  // settled and before apply(), because a fresh slot starts at weight 1 and a blend just entered
  // would otherwise play everything in full.
  void updateMixes(const StateMachineInstance& machine) {
    if (m_state->is<BlendState1D>()) {
      const auto* blend = static_cast<const BlendState1D*>(m_state);
      const SMIInput* input = machine.input(blend->inputId());
      // An input that is absent or not a number counts as 0 here.
      const float value = input != nullptr && input->input()->is<StateMachineNumber>()
                              ? static_cast<const SMINumber*>(input)->value()
                              : 0.0f;
      const auto& anims = blend->animations();
      // The neighbours below and above the value share the weight.
      int below = -1, above = -1;
      // The animations need not be sorted: the scan keeps the highest value not above the input
      // and the lowest not below it. With values 0, 50 and 100 and an input of 25, below is the
      // one at 0 and above the one at 50. Among equal values the first one wins.
      for (size_t i = 0; i < anims.size(); i++) {
        if (!anims[i]->is<BlendAnimation1D>()) continue;
        const float v = static_cast<const BlendAnimation1D*>(anims[i])->value();
        if (v <= value && (below < 0 || v > static_cast<const BlendAnimation1D*>(anims[below])->value()))
          below = static_cast<int>(i);
        if (v >= value && (above < 0 || v < static_cast<const BlendAnimation1D*>(anims[above])->value()))
          above = static_cast<int>(i);
      }
      // Clearing first leaves everything but the two neighbours silent.
      for (PlayedAnimation& p : m_animations) p.mix = 0.0f;
      // Outside the range one side finds nothing and takes the other's index. With a highest value
      // of 100 and an input of 120, both point at the animation at 100, which then plays alone.
      if (below < 0) below = above;
      if (above < 0) above = below;
      // Both are still -1 when the blend has no 1D animation; all weights then stay 0.
      if (below < 0 || static_cast<size_t>(below) >= m_animations.size()) return;
      const float lo = static_cast<const BlendAnimation1D*>(anims[below])->value();
      const float hi = static_cast<const BlendAnimation1D*>(anims[above])->value();
      // An input of 25 between 0 and 50 gives 0.5 and so equal weights. When both neighbours have
      // the same value the guard avoids a division by zero.
      const float t = hi > lo ? (value - lo) / (hi - lo) : 0.0f;
      m_animations[below].mix = 1.0f - t;
      // Added rather than assigned: when both indices are the same slot, t is 0 and the slot must
      // keep the 1 it was just given.
      m_animations[above].mix += t;
    } else if (m_state->is<BlendStateDirect>()) {
      const auto& anims = static_cast<const BlendState*>(m_state)->animations();
      for (size_t i = 0; i < anims.size() && i < m_animations.size(); i++) {
        // An entry that is not a direct blend animation keeps this 0 and stays silent.
        float value = 0.0f;
        if (anims[i]->is<BlendAnimationDirect>()) {
          const auto* d = static_cast<const BlendAnimationDirect*>(anims[i]);
          const SMIInput* input = machine.input(d->inputId());
          // The input is read for source 0 when it exists and is a number; every other case uses
          // the fixed mix value of the animation.
          if (d->blendSource() == 0 && input != nullptr && input->input()->is<StateMachineNumber>())
            value = static_cast<const SMINumber*>(input)->value();
          else
            value = d->mixValue();
        }
        // Values are percentages: 75 becomes 0.75, 150 is held at 1 and -20 at 0. The weights of a
        // direct blend are independent and need not add up to 1.
        m_animations[i].mix = std::clamp(value / 100.0f, 0.0f, 1.0f);
      }
    }
  }
  // The layer's mix scales each animation's own weight, so a blend slot at 0.5 in a transition at
  // 0.5 is applied at 0.25. Slots whose weight comes to 0 are skipped and write nothing.
  void apply(float mix) {
    for (PlayedAnimation& p : m_animations)
      if (p.instance && p.mix * mix > 0.0f) p.instance->apply(p.mix * mix);
  }
  // Seconds played, and the length of the animation exit time measures.
  float elapsed() const {
    // The first slot that has an animation stands for the whole state; duration() picks the same
    // one, so the two can be compared.
    for (const PlayedAnimation& p : m_animations)
      if (p.instance) return p.instance->totalTime();
    return 0.0f;
  }
  float duration() const {
    for (const PlayedAnimation& p : m_animations)
      if (p.instance) return p.instance->animation()->durationSeconds();
    return 0.0f;
  }
  // An index past the end, such as the 0xFFFFFFFF that exitTimeReached() starts from, or an empty
  // slot falls back to the first animation that is there. durationOf() falls back in the same way.
  float elapsedOf(uint32_t blendIndex) const {
    return blendIndex < m_animations.size() && m_animations[blendIndex].instance
               ? m_animations[blendIndex].instance->totalTime()
               : elapsed();
  }
  float durationOf(uint32_t blendIndex) const {
    return blendIndex < m_animations.size() && m_animations[blendIndex].instance
               ? m_animations[blendIndex].instance->animation()->durationSeconds()
               : duration();
  }

 private:
  static void reportKeyedEvents(const LinearAnimationInstance& p, float before, float seconds,
                                StateMachineInstance& machine) {
    const LinearAnimation* a = p.animation();
    const float after = p.time();
    // A loop can land on the very time it started from, so equal times mean that nothing was
    // played only if there was no loop.
    if (before == after && !p.didLoop()) return;
    const float fps = a->framesPerSecond();
    const bool forward = after > before;
    for (const KeyedObject* object : a->keyedObjects()) {
      for (const KeyedProperty* property : object->keyedProperties()) {
        const uint16_t key = property->propertyKey();
        // Of all keyed properties, these two are callbacks that must be run when passed.
        if (key != EventBase::triggerPropertyKey && key != NestedTriggerBase::firePropertyKey) continue;
        // Resolving through the machine's artboard gives the object of this instance rather than
        // the shared definition.
        Core* target = machine.artboard()->resolve(object->objectId());
        if (target == nullptr || !(target->is<Event>() || target->is<NestedTrigger>())) continue;
        for (const KeyFrame* frame : property->keyFrames()) {
          // Frames become seconds: frame 30 at 60 frames per second lies at 0.5.
          const float at = static_cast<float>(frame->frame()) / fps;
          bool crossed;
          // Without a loop the start is left out and the end included, so a key on the border of
          // two steps is reported once: a step from 0.4 to 0.5 reports a key at 0.5, the next one
          // from 0.5 does not. After a loop, going from 0.9 to 0.1 is read as playing forward and
          // covers keys after 0.9 and those up to 0.1.
          if (!p.didLoop()) {
            crossed = forward ? (at > before && at <= after) : (at < before && at >= after);
          } else {
            // Wrapped: the part to the end and the part from the start.
            crossed = after < before ? (at > before || at <= after) : (at < before || at >= after);
          }
          if (!crossed) continue;
          // A nested trigger is fired directly and does not appear among the reported events.
          if (target->is<NestedTrigger>()) {
            static_cast<NestedTrigger*>(target)->fire();
            continue;
          }
          // How long before the end of the step the key was passed. A step from 0.4 to 0.5 that
          // passes a key at 0.45 reports 0.05. After a loop the plain difference can exceed the
          // step, hence the cap at the step's length.
          const float delay = std::fabs(after - at);
          machine.reportEvent(static_cast<Event*>(target), std::min(delay, std::fabs(seconds)));
        }
      }
    }
  }

  const LayerState* m_state;
  std::vector<PlayedAnimation> m_animations;
};

// One layer as it runs. advance() plays the current state, and the state being left while a
// transition mixes, then looks for transitions to take; apply() writes the result. m_from and
// m_transition are set together and cleared together, and code here relies on that.
class LayerInstance {
 public:
  LayerInstance(const StateMachineLayer* layer, StateMachineInstance& machine) : m_layer(layer), m_machine(machine) {
    // The first any state and the first entry state are used; further ones and empty places in the
    // list are ignored.
    for (const LayerState* state : layer->states()) {
      if (state == nullptr) continue;
      if (state->is<AnyState>() && m_any == nullptr) m_any = state;
      if (state->is<EntryState>() && m_entry == nullptr) m_entry = state;
    }
    // A layer without an entry state never gets a current state, so advance() and apply() return
    // at once.
    if (m_entry != nullptr) m_current = std::make_unique<StateInstance>(m_entry, machine.artboard());
  }
  const StateMachineLayer* layer() const { return m_layer; }
  const LayerState* current() const { return m_current ? m_current->state() : nullptr; }

  // Plays the layer by `seconds`; true while it still changes.
  bool advance(float seconds) {
    if (!m_current) return false;
    bool keepGoing = false;
    const bool paused = m_transition != nullptr && (m_transition->flags() & pauseOnExit) != 0;
    if (m_from && !paused) keepGoing |= m_from->advance(seconds, m_machine);
    keepGoing |= m_current->advance(seconds, m_machine);
    // The transition's clock moves before new transitions are looked for, so one that ends in this
    // step makes room for the next within the same step.
    if (m_transition != nullptr) {
      m_transitionTime += seconds;
      if (m_transitionTime >= m_transitionDuration)
        finishTransition();
      else
        keepGoing = true;
    }
    // Zero-length transitions can chain; a state entered twice in one
    // advance ends the chain, so cycles and self-transitions end.
    std::unordered_set<const LayerState*> entered{m_current->state()};
    // A transition that is still mixing does not stop the search, since changeState() ends it
    // first. The count bounds the work of one advance however many states the layer has.
    for (int changes = 0; changes < 64; changes++) {
      const StateTransition* taken = findTransition();
      if (taken == nullptr) break;
      const LayerState* to = stateAt(taken->stateToId());
      if (!entered.insert(to).second) break;
      changeState(taken, to);
      keepGoing = true;
      // The new transition has a length and must be shown mixing, so the chain ends here until the
      // next advance.
      if (m_transition != nullptr) break;
    }
    // Done after the loop, so that the states that will be applied are the ones whose weights are
    // computed.
    if (m_from) m_from->updateMixes(m_machine);
    m_current->updateMixes(m_machine);
    return keepGoing;
  }

  void apply() {
    if (!m_current) return;
    if (m_from != nullptr && m_transition != nullptr) {
      // The order matters: the left state is written in full and the current one is then mixed
      // over it, so a mix of 0.25 moves the values a quarter of the way to the current state.
      m_from->apply(1.0f);
      m_current->apply(transitionMix());
    } else {
      m_current->apply(1.0f);
    }
  }

 private:
  // Gives null for an index out of range and for an empty place in the list; allowed() turns such
  // transitions down.
  const LayerState* stateAt(uint32_t index) const {
    const auto& states = m_layer->states();
    return index < states.size() ? states[index] : nullptr;
  }

  // All conditions must hold. An empty list passes, which leaves the transition to its exit time
  // alone.
  bool conditionsPass(const StateTransition* transition) const {
    for (const TransitionCondition* condition : transition->conditions()) {
      if (condition == nullptr) continue;
      // The id is looked up for every kind of condition, and the result may be null; the branches
      // that depend on an input check it first.
      const SMIInput* input = m_machine.input(condition->inputId());
      if (condition->is<TransitionTriggerCondition>()) {
        if (input == nullptr || !input->input()->is<StateMachineTrigger>() ||
            !static_cast<const SMITrigger*>(input)->didFire())
          return false;
      } else if (condition->is<TransitionNumberCondition>()) {
        const auto* c = static_cast<const TransitionNumberCondition*>(condition);
        // The input is the left operand: operator 5 with an input of 7 and a condition value of 3
        // passes.
        if (input == nullptr || !input->input()->is<StateMachineNumber>() ||
            !compare(c->opValue(), static_cast<const SMINumber*>(input)->value(), c->value()))
          return false;
      } else if (condition->is<TransitionBoolCondition>()) {
        const auto* c = static_cast<const TransitionBoolCondition*>(condition);
        if (input == nullptr || !input->input()->is<StateMachineBool>()) return false;
        // Equal asks for true, not-equal for false.
        const bool value = static_cast<const SMIBool*>(input)->value();
        // With operator 0 a true input passes, since the comparison gives true and equals the
        // value. With any other operator a false input passes.
        if ((c->opValue() == 0) != value) return false;
      } else if (condition->is<TransitionFocusCondition>()) {
        // A focus condition compares a component's focus, named by a
        // component comparator; the format has no such comparator (nor the
        // focus data it would read), so no focus condition can hold. Its
        // view-model comparands are not its own.
        return false;
      } else if (condition->is<TransitionViewModelCondition>()) {
        // The machine decides, because it owns the bindable property copies and the trigger counts
        // that the answer depends on.
        if (!m_machine.viewModelConditionPasses(static_cast<const TransitionViewModelCondition*>(condition)))
          return false;
      } else if (condition->is<ScriptedTransitionCondition>()) {
        if (!m_machine.scriptedConditionPasses(static_cast<const ScriptedTransitionCondition*>(condition)))
          return false;
      } else {
        // Conditions this runtime does not evaluate keep the
        // transition closed rather than opening it by surprise.
        return false;
      }
    }
    return true;
  }

  bool exitTimeReached(const StateTransition* transition) const {
    if ((transition->flags() & enableExitTime) == 0) return true;
    // This stays out of range for an ordinary transition, so the first animation of the state is
    // measured. A blend state's transition names the animation to measure.
    uint32_t blendIndex = 0xFFFFFFFF;
    if (transition->is<BlendStateTransition>())
      blendIndex = static_cast<const BlendStateTransition*>(transition)->exitBlendAnimationId();
    const float duration = m_current->durationOf(blendIndex);
    const float elapsed = m_current->elapsedOf(blendIndex);
    // An exit time of 50 percent in a 2 second animation is 1 second; 1500 without the percentage
    // bit is 1.5 seconds.
    const float exit = (transition->flags() & exitTimeIsPercentage) != 0
                           ? duration * static_cast<float>(transition->exitTime()) / 100.0f
                           : static_cast<float>(transition->exitTime()) / 1000.0f;
    // A state that plays nothing has both times at 0: a percentage is then reached at once, while
    // a positive time in milliseconds keeps the transition closed.
    return elapsed >= exit;
  }

  // Checks the cheap reasons for refusal first and the conditions last. For a transition from the
  // any state, the exit time is measured on the state that is playing, not on the any state.
  bool allowed(const StateTransition* transition, bool fromAny) const {
    if (transition == nullptr || (transition->flags() & transitionDisabled) != 0) return false;
    const LayerState* to = stateAt(transition->stateToId());
    if (to == nullptr) return false;
    // From the any state, the state already playing is not restarted.
    if (fromAny && to == current()) return false;
    // Leaving the entry state does not wait for an exit time.
    if (m_current->state()->is<EntryState>() == false && !exitTimeReached(transition)) return false;
    return conditionsPass(transition);
  }

  const StateTransition* findTransition() const {
    // Transitions of the any state come before those of the current state, and within a list the
    // first allowed one wins, so the order in the file is the priority.
    if (m_any != nullptr)
      for (const StateTransition* t : m_any->transitions())
        if (allowed(t, true)) return t;
    for (const StateTransition* t : m_current->state()->transitions())
      if (allowed(t, false)) return t;
    return nullptr;
  }

  // The value 0 asks for events at the start, on entering a state or beginning a transition, and 1
  // for events at the end, as the calls in changeState() and finishTransition() show.
  void fireEvents(const StateMachineLayerComponent* component, uint32_t occurs) {
    for (const StateMachineFireEvent* fire : component->fireEvents()) {
      if (fire->occursValue() != occurs) continue;
      Core* event = m_machine.artboard()->resolve(fire->eventId());
      if (event != nullptr && event->is<Event>()) m_machine.reportEvent(static_cast<Event*>(event));
    }
  }

  void changeState(const StateTransition* transition, const LayerState* to) {
    // Ending the running transition first puts its end events before those of the new change, and
    // it frees m_from for the state that is left now.
    if (m_transition != nullptr) finishTransition();
    // The reports follow a fixed order: leaving the old state, beginning the transition, entering
    // the new state, and last the end of the transition, which may come many advances later.
    fireEvents(m_current->state(), 1);
    fireEvents(transition, 0);
    // Must be read before m_current is moved away below.
    const float fromDuration = m_current->duration();
    auto next = std::make_unique<StateInstance>(to, m_machine.artboard());
    fireEvents(to, 0);
    m_machine.stateEntered(to);
    // At 50 percent, leaving a 2 second animation takes 1 second; 250 without the percentage bit
    // takes 0.25 seconds.
    float duration = (transition->flags() & durationIsPercentage) != 0
                         ? fromDuration * static_cast<float>(transition->duration()) / 100.0f
                         : static_cast<float>(transition->duration()) / 1000.0f;
    // Written as a negated comparison so that NaN also counts as no duration. The change is then
    // complete at once, its end events fire here, and m_transition stays null, which lets
    // advance() chain on.
    if (!(duration > 0.0f) || !std::isfinite(duration)) {
      m_from.reset();
      m_current = std::move(next);
      m_transition = nullptr;
      fireEvents(transition, 1);
      return;
    }
    // The playing instance is moved rather than rebuilt, so the left state goes on from the time
    // it had reached. It has to move out before the new one takes its place.
    m_from = std::move(m_current);
    m_current = std::move(next);
    m_transition = transition;
    m_transitionTime = 0.0f;
    m_transitionDuration = duration;
  }

  void finishTransition() {
    // The pointer is kept aside because the fields are cleared before the end events are reported.
    const StateTransition* done = m_transition;
    m_transition = nullptr;
    m_from.reset();
    if (done != nullptr) fireEvents(done, 1);
  }

  // Needs a running transition. changeState() starts one with a finite duration above 0 only, so
  // the division is defined.
  float transitionMix() const {
    const float t = std::clamp(m_transitionTime / m_transitionDuration, 0.0f, 1.0f);
    switch (m_transition->interpolationType()) {
      // Holds the left state for the whole duration and switches at its end.
      case 0:
        return t >= 1.0f ? 1.0f : 0.0f;
      // The curve comes from the interpolator; if the id leads to none, the mix is linear as in
      // the default case.
      case 2: {
        const KeyFrameInterpolator* interpolator = m_machine.transitionInterpolator(m_transition);
        return interpolator != nullptr ? interpolator->transform(t) : t;
      }
      default:
        return t;
    }
  }

  const StateMachineLayer* m_layer;
  StateMachineInstance& m_machine;
  const LayerState* m_any = nullptr;
  const LayerState* m_entry = nullptr;
  // m_from is the state being left and exists while a transition mixes.
  std::unique_ptr<StateInstance> m_current, m_from;
  const StateTransition* m_transition = nullptr;
  float m_transitionTime = 0.0f, m_transitionDuration = 0.0f;
};

StateMachineInstance::StateMachineInstance(const StateMachine* machine, ArtboardInstance* artboard)
    : m_machine(machine), m_artboard(artboard) {
  // Every input gets exactly one entry, in the machine's order, because conditions and actions
  // name inputs by their index.
  for (const StateMachineInput* input : machine->inputs()) {
    if (input->is<StateMachineBool>())
      m_inputs.push_back(std::make_unique<SMIBool>(input, this));
    else if (input->is<StateMachineNumber>())
      m_inputs.push_back(std::make_unique<SMINumber>(input, this));
    else if (input->is<StateMachineTrigger>())
      m_inputs.push_back(std::make_unique<SMITrigger>(input, this));
    // An input of an unknown kind keeps its index as a trigger nobody fires.
    else
      m_inputs.push_back(std::make_unique<SMITrigger>(input, this));
  }
  for (const StateMachineLayer* layer : machine->layers())
    m_layers.push_back(std::make_unique<LayerInstance>(layer, *this));
  for (const StateMachineListener* listener : machine->listeners()) {
    ListenerState state{listener, {}, {}};
    // A target that does not resolve leaves the listener without shapes or runs. Pointer listeners
    // in that position can later be tied to a text by tieListenersTo().
    if (Core* target = artboard->resolve(listener->targetId()); target != nullptr && target->is<Component>()) {
      // The listener hears the shapes at and below its target.
      std::vector<Component*> walk{static_cast<Component*>(target)};
      while (!walk.empty()) {
        Component* c = walk.back();
        walk.pop_back();
        if (c->is<Shape>()) state.shapes.push_back(static_cast<Shape*>(c));
        if (c->is<TextValueRun>()) {
          auto* run = static_cast<TextValueRun*>(c);
          run->setIsHitTarget(true);
          state.runs.push_back(run);
        }
        // Leaving out the target itself ends a hierarchy that leads straight back to it.
        if (c->is<ContainerComponent>())
          for (Component* child : static_cast<ContainerComponent*>(c)->children())
            if (child != nullptr && child != target) walk.push_back(child);
        // A proper tree cannot have more components waiting than the artboard has objects. A
        // longer list means that children repeat, and the walk is given up.
        if (walk.size() > artboard->objectCount()) break;
      }
    }
    // Listeners with nothing to hit are kept too, since those for events are found in the same
    // list.
    m_listeners.push_back(std::move(state));
  }
  // Serves the scroll constraints; pointer and scroll events reach it through
  // scrollConstraintsHear() and scrollConstraintsScroll().
  m_scrollInput = std::make_unique<ScrollInputRouter>(artboard);
  for (Core* object : artboard->objects())
    if (object != nullptr && object->is<TextInput>())
      m_textInputs.push_back({static_cast<TextInput*>(object), 0, {}, 0});
    else if (object != nullptr && object->is<Text>())
      m_texts.push_back(static_cast<Text*>(object));
  // The definition is shared between instances, so bound values are written to clones. m_bindables
  // owns them and m_bindableOf leads from the shared property to its clone.
  for (const Core* property : machine->bindableProperties()) {
    Core* copy = property->clone();
    if (copy == nullptr) continue;
    m_bindables.emplace_back(copy);
    m_bindableOf.emplace_back(property, copy);
  }
  // Has to follow the cloning above, because bindableProperty() finds a bind's target through
  // m_bindableOf.
  for (const DataBind* bind : machine->dataBinds()) {
    // Only binds that feed a bindable property have something of the
    // instance's own to write.
    Core* target = bindableProperty(bind->target());
    if (target == nullptr) continue;
    std::unique_ptr<DataBind> copy(bind->cloneBind());
    if (copy == nullptr) continue;
    // The copy is pointed at this instance's property before it is bound to it; otherwise it would
    // still name the shared one.
    copy->target(target);
    copy->bindToTarget();
    m_dataBinds.push_back(std::move(copy));
  }
  // One copy per scripted interpolator, however many transitions share it.
  // A damaged file can leave holes in the layers, states and transitions.
  for (const StateMachineLayer* layer : machine->layers()) {
    if (layer == nullptr) continue;
    for (const LayerState* state : layer->states()) {
      if (state == nullptr) continue;
      for (const StateTransition* transition : state->transitions()) {
        // Type 2 is the one for which transitionMix() asks an interpolator.
        if (transition == nullptr || transition->interpolationType() != 2) continue;
        Core* object = artboard->resolve(transition->interpolatorId());
        if (object == nullptr || !object->is<ScriptedInterpolator>()) continue;
        const bool known = std::any_of(m_interpolators.begin(), m_interpolators.end(),
                                       [&](const auto& entry) { return entry.first == object; });
        if (!known)
          m_interpolators.emplace_back(object, static_cast<ScriptedInterpolator*>(object)->cloneForInstance(artboard));
      }
    }
  }
}

// Scripted interpolators are answered with this machine's own copy, since a script carries state;
// others are returned shared. Null tells transitionMix() to mix linearly.
const KeyFrameInterpolator* StateMachineInstance::transitionInterpolator(const StateTransition* transition) const {
  Core* object = m_artboard->resolve(transition->interpolatorId());
  if (object == nullptr || !object->is<KeyFrameInterpolator>()) return nullptr;
  for (const auto& [shared, copy] : m_interpolators)
    if (shared == object) return copy.get();
  return static_cast<const KeyFrameInterpolator*>(object);
}

StateMachineInstance::~StateMachineInstance() {
  // The binds go before the copies they target.
  m_dataBinds.clear();
}

// Maps a property of the shared definition to this instance's clone, or to null if it was not
// cloned.
Core* StateMachineInstance::bindableProperty(const Core* source) const {
  for (const auto& [from, copy] : m_bindableOf)
    if (from == source) return copy;
  return nullptr;
}

void StateMachineInstance::bindViewModelInstance(rcp<ViewModelInstance> instance) {
  // The artboard takes the instance first, because the context read on the next line is the
  // artboard's.
  m_artboard->bindViewModelInstance(std::move(instance));
  dataContext(m_artboard->dataContext());
}

void StateMachineInstance::dataContext(const DataContext* context) {
  m_dataContext = context;
  // The copies for transitions get the context too, including a null one that takes it away.
  for (auto& entry : m_interpolators) entry.second->dataContext(context);
  for (auto& bind : m_dataBinds) {
    if (context != nullptr)
      bind->bind(context);
    else
      bind->unbind();
  }
  // Running the binds for 0 seconds puts the bound values in place now, without letting time pass
  // for them.
  updateDataBinds(0.0f);
  // Binding a trigger never counts as firing it.
  rememberTriggers();
  markNeedsAdvance();
}

void StateMachineInstance::updateDataBinds(float seconds) {
  if (m_dataBinds.empty()) return;
  auto update = [&] {
    // One bind can change what another reads, so the passes repeat until none reports a change.
    // The limit ends binds that keep changing each other.
    for (int pass = 0; pass < Artboard::maxDataBindPasses; pass++) {
      bool moved = false;
      for (auto& bind : m_dataBinds) moved |= bind->update();
      if (!moved) break;
    }
  };
  // Updating before and after the time step lets advance(seconds) start from current values and
  // brings what it changes to the targets within the same call.
  update();
  for (auto& bind : m_dataBinds) bind->advance(seconds);
  update();
}

void StateMachineInstance::rememberTriggers() {
  // Takes a fresh record of every trigger count. viewModelConditionPasses() sees a trigger as
  // fired while its count differs from this record, so calling this is what ends a firing.
  m_triggerSeen.clear();
  for (const auto& copy : m_bindables)
    if (copy->is<BindablePropertyTrigger>())
      m_triggerSeen.emplace_back(copy.get(), static_cast<const BindablePropertyTrigger*>(copy.get())->propertyValue());
}

bool StateMachineInstance::viewModelConditionPasses(const TransitionViewModelCondition* condition) const {
  const Core* left = condition->leftComparator();
  // The left side has to be a bound property; any other comparator leaves the condition unmet.
  if (left == nullptr || !left->is<TransitionPropertyViewModelComparator>()) return false;
  const Core* bound =
      bindableProperty(static_cast<const TransitionPropertyViewModelComparator*>(left)->bindableProperty());
  if (bound == nullptr) return false;
  const uint32_t op = condition->opValue();
  // For a trigger, the operator and the right side play no part. With 3 on record and a count of 4
  // the condition passes until rememberTriggers() records the 4.
  if (bound->is<BindablePropertyTrigger>()) {
    const uint32_t count = static_cast<const BindablePropertyTrigger*>(bound)->propertyValue();
    for (const auto& [copy, seen] : m_triggerSeen)
      if (copy == bound) return count != seen;
    return false;
  }
  // The right side is either a constant or another bound property. It must have the same type as
  // the left one, otherwise the condition fails.
  const Core* right = condition->rightComparator();
  const Core* rightBound = nullptr;
  if (right != nullptr && right->is<TransitionPropertyViewModelComparator>())
    rightBound = bindableProperty(static_cast<const TransitionPropertyViewModelComparator*>(right)->bindableProperty());
  if (bound->is<BindablePropertyBoolean>()) {
    const bool a = static_cast<const BindablePropertyBoolean*>(bound)->propertyValue();
    bool b;
    if (right != nullptr && right->is<TransitionValueBooleanComparator>())
      b = static_cast<const TransitionValueBooleanComparator*>(right)->value();
    else if (rightBound != nullptr && rightBound->is<BindablePropertyBoolean>())
      b = static_cast<const BindablePropertyBoolean*>(rightBound)->propertyValue();
    else
      return false;
    // Booleans know equality and inequality; the ordering operators do not hold.
    if (op == 0) return a == b;
    if (op == 1) return a != b;
    return false;
  }
  if (bound->is<BindablePropertyNumber>()) {
    const float a = static_cast<const BindablePropertyNumber*>(bound)->propertyValue();
    float b;
    if (right != nullptr && right->is<TransitionValueNumberComparator>())
      b = static_cast<const TransitionValueNumberComparator*>(right)->value();
    else if (rightBound != nullptr && rightBound->is<BindablePropertyNumber>())
      b = static_cast<const BindablePropertyNumber*>(rightBound)->propertyValue();
    else
      return false;
    return compare(op, a, b);
  }
  // Bound properties of other types keep the transition closed.
  return false;
}

size_t StateMachineInstance::layerCount() const { return m_layers.size(); }

// Null for an index out of range and also for a layer that has no entry state.
const LayerState* StateMachineInstance::currentState(size_t layer) const {
  return layer < m_layers.size() ? m_layers[layer]->current() : nullptr;
}

template <typename T>
static T* findInput(const std::vector<std::unique_ptr<SMIInput>>& inputs, const std::string& name, uint16_t typeKey) {
  // Type and name must both match, so inputs of different types may share a name. The constructor
  // chose the class by the input's type, which is what makes the cast right. An input of an
  // unknown kind, although stored as a trigger, is not found by getTrigger(), as its type key
  // differs.
  for (const auto& input : inputs)
    if (input->input()->typeKey() == typeKey && input->name() == name) return static_cast<T*>(input.get());
  return nullptr;
}

SMIBool* StateMachineInstance::getBool(const std::string& name) const {
  return findInput<SMIBool>(m_inputs, name, StateMachineBool::TypeKey);
}
SMINumber* StateMachineInstance::getNumber(const std::string& name) const {
  return findInput<SMINumber>(m_inputs, name, StateMachineNumber::TypeKey);
}
SMITrigger* StateMachineInstance::getTrigger(const std::string& name) const {
  return findInput<SMITrigger>(m_inputs, name, StateMachineTrigger::TypeKey);
}

void StateMachineInstance::reportEvent(Event* event, float secondsDelay) {
  // Past the limit an event is dropped entirely, so an audio event does not sound either. The
  // limit also ends listeners whose actions keep reporting events that they hear themselves.
  if (event == nullptr || m_reportedEvents.size() >= maxReportsPerAdvance) return;
  // An audio event sounds as it fires, on the engine of its own artboard.
  if (event->is<AudioEvent>()) static_cast<AudioEvent*>(event)->play(event->artboard());
  m_reportedEvents.push_back({event, secondsDelay});
}

bool StateMachineInstance::advance(float seconds) {
  pumpWork(32);  // as the artboard's advance does: what finished work sets counts in this step
  // A step of NaN or infinity counts as 0, so it cannot spoil the animation times for good.
  if (!std::isfinite(seconds)) seconds = 0.0f;
  // Events reported since the last advance that no listener heard yet
  // (reported from outside the machine's own steps) are heard before they go.
  hearReportedEvents();
  // Both lists describe one advance and can be read until the next begins. The count of heard
  // events is an index into the first list and has to go back to 0 with it.
  m_reportedEvents.clear();
  m_changedStates.clear();
  m_eventsHeard = 0;
  bool keepGoing = false;
  // Bound values reach the conditions before the layers look at them.
  updateDataBinds(seconds);
  // All layers advance before any is applied. Applying in order then lets a later layer write over
  // what an earlier one set on the same property.
  for (auto& layer : m_layers) keepGoing |= layer->advance(seconds);
  for (auto& layer : m_layers) layer->apply();
  // Triggers last one advance.
  for (auto& input : m_inputs)
    if (input->input()->is<StateMachineTrigger>()) static_cast<SMITrigger*>(input.get())->reset();
  // The layers have seen the trigger counts by now, so a change is spent after this advance.
  // Changes that come later in this call count for the next one.
  rememberTriggers();
  // Runs after the layers have applied, so that the artboard updates from the values they wrote.
  keepGoing |= m_artboard->advance(seconds);
  hearReportedEvents();
  m_firstAdvance = false;
  m_needsAdvance = keepGoing;
  return keepGoing;
}

// Events that listeners of kind event hear; what their actions report is
// heard in turn, within the bound of reports.
void StateMachineInstance::hearReportedEvents() {
  // Goes by index and reads the size anew each time, because runActions() can append to the list,
  // which may move its elements. What is needed from the entry is copied out before the actions
  // run.
  for (; m_eventsHeard < m_reportedEvents.size(); m_eventsHeard++) {
    const Event* event = m_reportedEvents[m_eventsHeard].event;
    ListenerInvocation heard;
    heard.kind = ListenerInvocation::kReportedEvent;
    heard.delaySeconds = m_reportedEvents[m_eventsHeard].secondsDelay;
    for (const ListenerState& state : m_listeners) {
      const StateMachineListener* l = state.listener;
      if (l->listenerTypeValue() != static_cast<uint32_t>(ListenerType::event)) continue;
      // Both sides are objects of this artboard instance, so comparing pointers is enough.
      if (m_artboard->resolve(l->eventId()) == event) runActions(l, heard);
    }
  }
}

// Non-zero winding of a point against a path, with curves flattened.
static int winding(const RawPath& path, Vec2D p) {
  int wind = 0;
  // Adds 1 for an edge crossing the point's height towards larger y and takes 1 away for the other
  // direction, if the point lies on the counted side. Including one end of the edge and leaving
  // out the other counts a shared corner once. For the square (0,0), (10,0), (10,10), (0,10) and
  // the point (5,5), the edge at x 10 gives 50, above 0, and adds 1; the edge at x 0 fails its
  // test, so the total is 1.
  auto edge = [&](Vec2D a, Vec2D b) {
    if (a.y <= p.y) {
      if (b.y > p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) > 0) wind++;
    } else if (b.y <= p.y && (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) {
      wind--;
    }
  };
  Vec2D start, pen;
  bool open = false;
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    switch (verb) {
      case PathVerb::move:
        // A contour left open is closed with a straight edge before the next begins, because
        // winding is defined for closed outlines.
        if (open) edge(pen, start);
        start = pen = pts[0];
        open = true;
        break;
      case PathVerb::line:
        edge(pts[0], pts[1]);
        pen = pts[1];
        break;
      case PathVerb::quad:
      case PathVerb::cubic: {
        Vec2D prev = pts[0];
        // Sixteen straight pieces stand for the curve. The last one is at t = 1, which gives
        // pts[3] exactly, so the outline has no gap before the next verb.
        for (int i = 1; i <= 16; i++) {
          const float t = i / 16.0f, u = 1.0f - t;
          const Vec2D q(
              u * u * u * pts[0].x + 3 * u * u * t * pts[1].x + 3 * u * t * t * pts[2].x + t * t * t * pts[3].x,
              u * u * u * pts[0].y + 3 * u * u * t * pts[1].y + 3 * u * t * t * pts[2].y + t * t * t * pts[3].y);
          edge(prev, q);
          prev = q;
        }
        pen = pts[3];
        break;
      }
      case PathVerb::close:
        edge(pen, start);
        pen = start;
        // Marks the contour as done, so that neither the next move nor the end of the path closes
        // it again.
        open = false;
        break;
    }
  });
  if (open) edge(pen, start);
  return wind;
}

bool StateMachineInstance::hitTest(const ListenerState& state, Vec2D position) const {
  for (Shape* shape : state.shapes) {
    if (shape->isHidden()) continue;
    const RawPath& path = shape->worldPath();
    // The bounds are a cheap way to skip shapes before each edge is walked.
    if (path.empty() || !path.bounds().contains(position)) continue;
    // Either sign counts as inside, so the direction in which a shape is drawn does not matter.
    if (winding(path, position) != 0) return true;
  }
  for (const TextValueRun* run : state.runs)
    if (run->hitTest(position)) return true;
  // In a tied text only the runs that use the tied style count, so the text's other runs do not
  // set off this listener.
  if (state.tiedText != nullptr)
    for (const TextValueRun* run : state.tiedText->runs())
      if (run->styleReference() == state.tiedStyle && run->hitTest(position)) return true;
  return false;
}

void StateMachineInstance::tieListenersTo(const Text* text, const TextStyleReference* style) {
  for (ListenerState& state : m_listeners) {
    // Listeners that have a target in this artboard keep it and are not tied.
    if (!isPointerListener(state.listener->listenerTypeValue()) ||
        m_artboard->resolve(state.listener->targetId()) != nullptr)
      continue;
    state.tiedText = text;
    state.tiedStyle = style;
  }
}

HitResult StateMachineInstance::tiedPointerEvent(ListenerType kind, Vec2D position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return HitResult::none;
  bool hitAny = false;
  // Handles the tied listeners alone. pointerEvent() handles the untied ones, so no listener hears
  // an event through both.
  for (ListenerState& state : m_listeners)
    if (state.tiedText != nullptr) hitAny |= hear(state, kind, position);
  return hitAny ? HitResult::hit : HitResult::none;
}

// Performs the actions in list order and marks the machine. Events reported here are only queued;
// the caller goes on to hearReportedEvents() to have them heard.
void StateMachineInstance::runActions(const StateMachineListener* listener, const ListenerInvocation& invocation) {
  const Vec2D position(invocation.x, invocation.y);
  for (const ListenerAction* action : listener->actions()) {
    if (action == nullptr) continue;
    if (action->is<ScriptedListenerAction>()) {
      performScripted(static_cast<const ScriptedListenerAction*>(action), invocation);
    } else if (action->is<ListenerInputChange>()) {
      const auto* change = static_cast<const ListenerInputChange*>(action);
      // 0xFFFFFFFF means that no nested input is named. Otherwise the nested input is the one to
      // change, and the machine's own input is left alone even if the nested one does not resolve
      // or fit.
      if (change->nestedInputId() != 0xFFFFFFFF) {
        Core* nested = m_artboard->resolve(change->nestedInputId());
        if (nested == nullptr) continue;
        if (action->is<ListenerBoolChange>() && nested->is<NestedBool>()) {
          auto* b = static_cast<NestedBool*>(nested);
          const uint32_t v = static_cast<const ListenerBoolChange*>(action)->value();
          // 2 toggles, 1 sets true and any other value sets false.
          b->nestedValue(v == 2 ? !b->nestedValue() : v == 1);
        } else if (action->is<ListenerNumberChange>() && nested->is<NestedNumber>()) {
          static_cast<NestedNumber*>(nested)->nestedValue(static_cast<const ListenerNumberChange*>(action)->value());
        } else if (action->is<ListenerTriggerChange>() && nested->is<NestedTrigger>()) {
          static_cast<NestedTrigger*>(nested)->fire();
        }
        continue;
      }
      // The action's type must match the input's type; a mismatch does nothing.
      SMIInput* input = this->input(change->inputId());
      if (input == nullptr) continue;
      if (action->is<ListenerBoolChange>() && input->input()->is<StateMachineBool>()) {
        auto* b = static_cast<SMIBool*>(input);
        const uint32_t v = static_cast<const ListenerBoolChange*>(action)->value();
        b->value(v == 2 ? !b->value() : v == 1);
      } else if (action->is<ListenerNumberChange>() && input->input()->is<StateMachineNumber>()) {
        static_cast<SMINumber*>(input)->value(static_cast<const ListenerNumberChange*>(action)->value());
      } else if (action->is<ListenerTriggerChange>() && input->input()->is<StateMachineTrigger>()) {
        static_cast<SMITrigger*>(input)->fire();
      }
    } else if (action->is<FocusActionClear>()) {
      m_artboard->focusManager().clear();
    } else if (action->is<ListenerFireEvent>()) {
      Core* event = m_artboard->resolve(static_cast<const ListenerFireEvent*>(action)->eventId());
      if (event != nullptr && event->is<Event>()) reportEvent(static_cast<Event*>(event));
    } else if (action->is<ListenerAlignTarget>()) {
      Core* target = m_artboard->resolve(static_cast<const ListenerAlignTarget*>(action)->targetId());
      if (target == nullptr || !target->is<TransformComponent>()) continue;
      auto* node = static_cast<TransformComponent*>(target);
      // The pointer in the target's parent space.
      Mat2D parentWorld;
      // Without such a parent the matrix stays as constructed, and the position is used in the
      // artboard's space.
      if (node->parent() != nullptr && node->parent()->is<TransformComponent>() && node->parent() != m_artboard)
        parentWorld = static_cast<TransformComponent*>(node->parent())->worldTransform();
      Mat2D inverse;
      // A parent scaled to 0 cannot be inverted, so the target stays where it is.
      if (!parentWorld.invert(&inverse)) continue;
      // With the parent moved by (100, 0), a pointer at (130, 20) puts the node at (30, 20).
      const Vec2D local = inverse * position;
      if (node->is<Node>()) {
        static_cast<Node*>(node)->x(local.x);
        static_cast<Node*>(node)->y(local.y);
      }
    }
  }
  markNeedsAdvance();
}

bool StateMachineInstance::keyInput(int key, int modifiers, bool down, bool repeat) {
  const bool taken = m_artboard->focusManager().keyInput(key, modifiers, down, repeat);
  if (taken) markNeedsAdvance();
  return taken;
}

bool StateMachineInstance::textInput(std::string_view utf8) {
  const bool taken = m_artboard->focusManager().textInput(utf8);
  if (taken) markNeedsAdvance();
  return taken;
}

void StateMachineInstance::focus(Focusable* target) {
  m_artboard->focusManager().focus(target);
  markNeedsAdvance();
}

Focusable* StateMachineInstance::focused() const { return m_artboard->focusManager().focused(); }

bool StateMachineInstance::textInputsHear(ListenerType kind, Vec2D position) {
  // Moves matter while a press in a field is still held, and then they reach that field even if
  // the pointer has left it.
  if (kind == ListenerType::move) {
    if (m_dragInput == nullptr) return false;
    m_dragInput->pointerDrag(position);
    return true;
  }
  // Both end the drag, but an exit is not reported as a hit.
  if (kind == ListenerType::up || kind == ListenerType::exit) {
    if (m_dragInput == nullptr) return false;
    m_dragInput->pointerUp();
    m_dragInput = nullptr;
    return kind == ListenerType::up;
  }
  if (kind != ListenerType::down) return false;
  // The field drawn last is on top.
  for (auto it = m_textInputs.rbegin(); it != m_textInputs.rend(); ++it) {
    TextInputGroup& group = *it;
    if (!group.input->hitTestInput(position)) continue;
    // A clock set in m_clickClock has to count microseconds like the steady clock, as the limit
    // below is in that unit.
    const uint64_t now = m_clickClock ? m_clickClock()
                                      : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                                  .count());
    // Presses within half a second and 16 units of the last one add up. At the same spot, presses
    // at 0, 200000 and 400000 count 1, 2 and 3, and a fourth starts again at 1. Each press is
    // measured against the one before, not against the first.
    const bool again = group.clicks > 0 && now - group.lastPress <= 500000 &&
                       (position - group.lastPoint).length() <= 16 && group.clicks < 3;
    group.clicks = again ? group.clicks + 1 : 1;
    group.lastPress = now;
    group.lastPoint = position;
    // Pressing a field gives it the focus, so that key and text input go there next.
    m_artboard->focusManager().focus(group.input);
    group.input->pointerDown(position);
    if (group.clicks == 2) group.input->selectWordAt();
    if (group.clicks == 3) group.input->selectLineAt();
    // Kept until up or exit, so that the moves in between extend the drag in this field.
    m_dragInput = group.input;
    markNeedsAdvance();
    return true;
  }
  return false;
}

HitResult StateMachineInstance::pointerEvent(ListenerType kind, Vec2D position, int pointerId, float timeStamp,
                                             uint8_t button) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) return HitResult::none;
  // Brings the world transforms and paths up to date, because the hit tests below read them.
  m_artboard->updateComponents();
  bool hitAny = textInputsHear(kind, position);
  // A hit does not end the event: text fields, scroll constraints, listeners, scripted drawables
  // and nested machines are all offered it, and the results are merely joined.
  hitAny |= scrollConstraintsHear(kind, position, pointerId, timeStamp);
  for (ListenerState& state : m_listeners)
    if (state.tiedText == nullptr) hitAny |= hear(state, kind, position, button, pointerId, timeStamp);
  // The machines of the styles a text's runs show hear the pointer over
  // those runs.
  std::vector<StateMachineInstance*> styleMachines;
  for (Text* text : m_texts) {
    if (!text->stylesNeedPointerEvents()) continue;
    styleMachines.clear();
    text->styleListenerMachines(styleMachines);
    for (StateMachineInstance* machine : styleMachines)
      hitAny |= machine->tiedPointerEvent(kind, position) != HitResult::none;
  }
  for (ScriptedDrawable* scripted : scriptedDrawablesOnTop()) {
    if (!scripted->wantsPointer()) continue;
    // An exit hits nothing, yet the drawable still receives it and can end what it began.
    const bool hit = kind != ListenerType::exit && scripted->hitTest(position);
    if (scripted->pointerEvent(static_cast<int>(kind), position, hit, pointerId, timeStamp)) {
      hitAny = true;
      markNeedsAdvance();
    }
  }
  // The machines of nested artboards hear the event in their own space,
  // the artboard drawn last first.
  for (auto it = m_artboard->drawables().rbegin(); it != m_artboard->drawables().rend(); ++it) {
    if (*it == nullptr || !(*it)->is<NestedArtboard>()) continue;
    auto* nested = static_cast<NestedArtboard*>(*it);
    Vec2D local;
    // A position that cannot be mapped is of no use to a nested machine, except on exit: that has
    // to arrive so that hovered listeners there are released, and it tests no position against
    // shapes.
    if (!nested->worldToNested(position, local)) {
      if (kind != ListenerType::exit) continue;
      local = position;
    }
    for (StateMachineInstance* machine : nested->stateMachines())
      hitAny |= machine->pointerEvent(kind, local, pointerId, timeStamp, button) != HitResult::none;
  }
  return hitAny ? HitResult::hit : HitResult::none;
}

bool StateMachineInstance::hear(ListenerState& state, ListenerType kind, Vec2D position, uint8_t button, int pointerId,
                                float timeStamp) {
  const bool hit = kind != ListenerType::exit && hitTest(state, position);
  const StateMachineListener* listener = state.listener;
  // The listener type that the event fires, if the listener hears it.
  ListenerType fired = kind;
  bool run = false;
  // At most one type is run per event, so the order of the calls below is a priority: a listener
  // for both move and enter gets move when the pointer comes in, and enter only if it does not
  // hear move.
  auto fires = [&](ListenerType type, bool when) {
    if (run || !when || !listener->hearsPointer(static_cast<uint32_t>(type), button)) return;
    run = true;
    fired = type;
  };
  switch (kind) {
    case ListenerType::move:
      fires(ListenerType::move, hit);
      fires(ListenerType::enter, hit && !state.hovered);
      fires(ListenerType::exit, !hit && state.hovered);
      break;
    case ListenerType::down:
      fires(ListenerType::down, hit);
      // Remembered even if the listener does not hear down, because a click needs it later.
      if (hit) state.pressed = true;
      fires(ListenerType::enter, hit && !state.hovered);
      break;
    case ListenerType::up:
      fires(ListenerType::up, hit);
      // A click is an up that hits after a down that hit. Releasing outside fires nothing here and
      // forgets the press.
      fires(ListenerType::click, hit && state.pressed);
      state.pressed = false;
      break;
    case ListenerType::exit:
      fires(ListenerType::exit, state.hovered);
      state.pressed = false;
      break;
    default:
      break;
  }
  // Set after the switch, whose cases compare the new hit with the old state to find enter and
  // exit.
  state.hovered = hit;
  if (run) {
    ListenerInvocation pointer;
    pointer.kind = ListenerInvocation::kPointer;
    pointer.x = position.x;
    pointer.y = position.y;
    // The low 8 bits are passed on, so id 257 arrives as 1.
    pointer.pointerId = static_cast<uint8_t>(pointerId & 0xFF);
    pointer.timeStamp = timeStamp;
    pointer.listenerType = static_cast<int32_t>(fired);
    runActions(state.listener, pointer);
    // What the actions reported is heard at once, as in an advance.
    hearReportedEvents();
  }
  // Reports the hit itself, whether or not an action ran.
  return hit;
}

std::vector<ScriptedDrawable*> StateMachineInstance::scriptedDrawablesOnTop() const {
  std::vector<ScriptedDrawable*> out;
  // Goes backwards through the drawing order, which puts the topmost drawable first.
  for (auto it = m_artboard->drawables().rbegin(); it != m_artboard->drawables().rend(); ++it)
    if (*it != nullptr && (*it)->is<ScriptedDrawable>()) out.push_back(static_cast<ScriptedDrawable*>(*it));
  return out;
}

HitResult StateMachineInstance::pointerScroll(Vec2D position, const ScrollDetails& details, float timeStamp,
                                              int pointerId) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(details.deltaX) ||
      !std::isfinite(details.deltaY))
    return HitResult::none;
  m_artboard->updateComponents();
  const std::vector<ScriptedDrawable*> scripted = scriptedDrawablesOnTop();
  bool captured = false, handled = false;
  // Drawables that are capturing get the scroll wherever the pointer is, and all of them get it.
  for (ScriptedDrawable* drawable : scripted) {
    if (!drawable->scrollCapturing()) continue;
    captured = true;
    handled |= drawable->processScroll(position, details, timeStamp, pointerId);
  }
  // Without a capture the scroll goes from the top down to the first drawable that is hit and
  // takes it.
  for (auto it = scripted.begin(); !captured && !handled && it != scripted.end(); ++it)
    if ((*it)->scrollHitTest(position)) handled = (*it)->processScroll(position, details, timeStamp, pointerId);
  if (handled) {
    markNeedsAdvance();
    return HitResult::hitOpaque;
  }
  // A captured scroll that nobody used goes no further, so nothing below moves in the middle of a
  // gesture.
  if (captured) return HitResult::none;
  // This pass asks with heldOnly set, ahead of nested artboards. The pass without it comes after
  // them, so nested content is tried before the rest of this artboard's constraints.
  if (scrollConstraintsScroll(position, details, timeStamp, true)) return HitResult::hitOpaque;
  for (auto it = m_artboard->drawables().rbegin(); it != m_artboard->drawables().rend(); ++it) {
    if (*it == nullptr || !(*it)->is<NestedArtboard>()) continue;
    auto* nested = static_cast<NestedArtboard*>(*it);
    Vec2D local, moved;
    if (!nested->worldToNested(position, local) ||
        !nested->worldToNested(position + Vec2D(details.deltaX, details.deltaY), moved))
      continue;
    // The delta is mapped as the difference of two mapped points, which takes in scale and
    // rotation but not the offset. In an artboard shown at twice its size, a delta of 10 becomes
    // 5.
    ScrollDetails localDetails = details;
    localDetails.deltaX = moved.x - local.x;
    localDetails.deltaY = moved.y - local.y;
    for (StateMachineInstance* machine : nested->stateMachines()) {
      const HitResult result = machine->pointerScroll(local, localDetails, timeStamp, pointerId);
      // The first nested machine that answers ends the search, and its answer is returned
      // unchanged.
      if (result != HitResult::none) return result;
    }
  }
  if (scrollConstraintsScroll(position, details, timeStamp, false)) return HitResult::hitOpaque;
  return HitResult::none;
}

bool StateMachineInstance::scrollConstraintsHear(ListenerType kind, Vec2D position, int pointerId, float timeStamp) {
  if (m_scrollInput == nullptr || m_scrollInput->empty()) return false;
  bool taken = false;
  switch (kind) {
    case ListenerType::down:
      taken = m_scrollInput->pointerDown(position, pointerId);
      break;
    case ListenerType::move:
      taken = m_scrollInput->pointerMove(position, timeStamp, pointerId);
      break;
    case ListenerType::up:
    // An exit releases a held pointer just as an up does, so a drag cannot outlast the pointer.
    case ListenerType::exit:
      taken = m_scrollInput->pointerUp(pointerId);
      break;
    default:
      break;
  }
  if (taken) markNeedsAdvance();
  return taken;
}

bool StateMachineInstance::scrollConstraintsScroll(Vec2D position, const ScrollDetails& details, float timeStamp,
                                                   bool heldOnly) {
  if (m_scrollInput == nullptr || !m_scrollInput->scroll(position, details, timeStamp, heldOnly)) return false;
  markNeedsAdvance();
  return true;
}

// Down, up and exit carry no time of their own and pass 0; a move passes its time stamp on, which
// scrollConstraintsHear() gives to the scroll router.
HitResult StateMachineInstance::pointerDown(Vec2D position, int pointerId, uint8_t button) {
  return pointerEvent(ListenerType::down, position, pointerId, 0.0f, button);
}
HitResult StateMachineInstance::pointerMove(Vec2D position, float timeStamp, int pointerId) {
  return pointerEvent(ListenerType::move, position, pointerId, timeStamp);
}
HitResult StateMachineInstance::pointerUp(Vec2D position, int pointerId, uint8_t button) {
  return pointerEvent(ListenerType::up, position, pointerId, 0.0f, button);
}
HitResult StateMachineInstance::pointerExit(Vec2D position, int pointerId) {
  return pointerEvent(ListenerType::exit, position, pointerId, 0.0f);
}
}  // namespace rive
