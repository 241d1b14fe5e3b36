// rive::StateMachineInstance: one state machine running on one artboard
// instance. It holds the machine's inputs, plays each layer's states and
// transitions, runs the listeners on pointer events and reports the events
// fired and the states entered by its last advance.
#pragma once
#include "rive/math/vec2d.hpp"
#include "rive/refcnt.hpp"
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace rive {
class ArtboardInstance;
class Event;
class KeyFrameInterpolator;
class ScriptedInterpolator;
class LayerState;
class StateMachine;
class StateMachineInput;
class StateMachineInstance;
class StateMachineLayer;
class StateMachineListener;
class StateTransition;
class ViewModelInstance;
class Shape;
class Text;
class TextStyleReference;
class TextValueRun;
class TextInput;
class Focusable;
class Component;
class Core;
class DataBind;
class DataContext;
class TransitionViewModelCondition;
class ScriptedListenerAction;
class ScriptedTransitionCondition;
struct ListenerInvocation;

// The running value of one input of the machine.
class SMIInput {
 public:
  virtual ~SMIInput() = default;
  const StateMachineInput* input() const { return m_input; }
  const std::string& name() const;
  uint16_t inputCoreType() const;

 protected:
  SMIInput(const StateMachineInput* input, StateMachineInstance* machine) : m_input(input), m_machine(machine) {}
  void changed();

 private:
  const StateMachineInput* m_input;
  StateMachineInstance* m_machine;
};

class SMIBool : public SMIInput {
 public:
  SMIBool(const StateMachineInput* input, StateMachineInstance* machine);
  bool value() const { return m_value; }
  void value(bool value);

 private:
  bool m_value;
};

class SMINumber : public SMIInput {
 public:
  SMINumber(const StateMachineInput* input, StateMachineInstance* machine);
  float value() const { return m_value; }
  void value(float value);

 private:
  float m_value;
};

// A trigger stays fired until the end of the next advance, however often it
// is fired before then.
class SMITrigger : public SMIInput {
 public:
  SMITrigger(const StateMachineInput* input, StateMachineInstance* machine) : SMIInput(input, machine) {}
  void fire();
  bool didFire() const { return m_fired; }
  void reset() { m_fired = false; }

 private:
  bool m_fired = false;
};

// An event fired during an advance, with the seconds between its moment and
// the end of that advance.
struct EventReport {
  Event* event = nullptr;
  float secondsDelay = 0.0f;
};

enum class HitResult : int { none = 0, hit = 1, hitOpaque = 2 };

// Listener kinds as the file stores them.
enum class ListenerType : uint32_t {
  enter = 0,
  exit = 1,
  down = 2,
  up = 3,
  move = 4,
  event = 5,
  click = 6,
};

class LayerInstance;
class ScriptedDrawable;
struct GamepadInvocation;
class ScrollInputRouter;
struct ScrollDetails;
class NestedAnimationPlayer;

class StateMachineInstance {
 public:
  StateMachineInstance(const StateMachine* machine, ArtboardInstance* artboard);
  ~StateMachineInstance();
  StateMachineInstance(const StateMachineInstance&) = delete;
  StateMachineInstance& operator=(const StateMachineInstance&) = delete;

  const StateMachine* stateMachine() const { return m_machine; }
  ArtboardInstance* artboard() const { return m_artboard; }

  // Plays the layers by `seconds`, applies them to the artboard and
  // advances the artboard. False once nothing can change without input.
  bool advance(float seconds);
  bool advanceAndApply(float seconds) { return advance(seconds); }
  // Whether the last advance left something still moving.
  bool needsAdvance() const { return m_needsAdvance; }

  size_t inputCount() const { return m_inputs.size(); }
  SMIInput* input(size_t index) const { return index < m_inputs.size() ? m_inputs[index].get() : nullptr; }
  SMIBool* getBool(const std::string& name) const;
  SMINumber* getNumber(const std::string& name) const;
  SMITrigger* getTrigger(const std::string& name) const;

  // Pointer events at a point in the artboard's space. A press or release
  // names its pointer button; a listener hears buttons other than 0 only
  // through a pointer-button input type.
  HitResult pointerDown(Vec2D position, int pointerId = 0, uint8_t button = 0);
  HitResult pointerMove(Vec2D position, float timeStamp = 0.0f, int pointerId = 0);
  HitResult pointerUp(Vec2D position, int pointerId = 0, uint8_t button = 0);
  HitResult pointerExit(Vec2D position, int pointerId = 0);
  // A scroll (wheel or trackpad) at `position`: scripted drawables that hold
  // a scroll gesture take it, else the topmost one that takes scrolls there,
  // else the machines of nested artboards. Handled scrolls are opaque hits.
  HitResult pointerScroll(Vec2D position, const ScrollDetails& details, float timeStamp = 0.0f, int pointerId = 0);

  // A style artboard's machine: its pointer listeners whose targets lie
  // outside its artboard hear the runs of `text` (a host's, which outlives
  // the machine) that use `style`.
  void tieListenersTo(const Text* text, const TextStyleReference* style);
  // A pointer event at a point in the host text's artboard space, heard by
  // the tied listeners only.
  HitResult tiedPointerEvent(ListenerType kind, Vec2D position);

  // A gamepad event that a script hands to this machine's artboard: the
  // focus path first, then the broadcast; answers the broadcast's result.
  HitResult gamepadEvent(const GamepadInvocation& event);
  // The broadcast: the machines of nested artboards and of component lists'
  // items hear it, then every scripted drawable of the artboard with a
  // handler for the event's kind but `served`. hitOpaque when a list's item
  // asked to stop.
  HitResult dispatchGamepad(const GamepadInvocation& event, const ScriptedDrawable* served = nullptr);

  // Keys and typed text go along the focus chain of the root artboard;
  // true when an entry took them.
  bool keyInput(int key, int modifiers, bool down, bool repeat);
  bool textInput(std::string_view utf8);
  // Moves the root artboard's focus (null clears it).
  void focus(Focusable* target);
  Focusable* focused() const;
  // Microseconds of the clock that counts a text input's clicks; the
  // process's steady clock unless a caller sets another.
  void clickClock(std::function<uint64_t()> clock) { m_clickClock = std::move(clock); }

  // Events reported since the start of the last advance (pointer events
  // between advances add theirs).
  size_t reportedEventCount() const { return m_reportedEvents.size(); }
  const EventReport& reportedEventAt(size_t index) const { return m_reportedEvents[index]; }
  // Reports an event of the artboard (listeners of kind event hear it).
  void reportEvent(Event* event, float secondsDelay = 0.0f);

  // The states entered by the last advance, in the order entered.
  size_t stateChangedCount() const { return m_changedStates.size(); }
  const LayerState* stateChangedByIndex(size_t index) const {
    return index < m_changedStates.size() ? m_changedStates[index] : nullptr;
  }
  size_t layerCount() const;
  // The state a layer is in now (the entry state before it first moves).
  const LayerState* currentState(size_t layer) const;

  // Binds the artboard and then the machine to a view-model instance; null
  // unbinds.
  void bindViewModelInstance(rcp<ViewModelInstance> instance);
  // Binds the machine's own binds to a context that the caller keeps alive
  // (its artboard's, or a nested artboard's); null unbinds.
  void dataContext(const DataContext* context);
  const DataContext* dataContext() const { return m_dataContext; }
  // This instance's copy of one of the machine's bindable properties.
  Core* bindableProperty(const Core* source) const;
  // Whether a view-model condition holds now.
  bool viewModelConditionPasses(const TransitionViewModelCondition* condition) const;
  // Whether a scripted condition holds now, asked of this instance's own
  // copy of it (made on first need, with its own script instance).
  bool scriptedConditionPasses(const ScriptedTransitionCondition* condition) const;
  // What a transition eases with: this instance's own copy of a scripted
  // interpolator (made with the instance), else the artboard's interpolator.
  const KeyFrameInterpolator* transitionInterpolator(const StateTransition* transition) const;

  // Called by inputs when they change.
  void markNeedsAdvance() { m_needsAdvance = true; }
  // Records an entered state (the layers call it).
  void stateEntered(const LayerState* state) { m_changedStates.push_back(state); }

  // An event is reported only this many times per advance; a file that
  // fires more gets the first ones.
  static constexpr size_t maxReportsPerAdvance = 4096;

 private:
  struct ListenerState {
    const StateMachineListener* listener;
    std::vector<Shape*> shapes;
    std::vector<TextValueRun*> runs;  // hit by their glyphs' outlines
    // Tied to a host text: its runs that use the style.
    const Text* tiedText = nullptr;
    const TextStyleReference* tiedStyle = nullptr;
    bool hovered = false;
    bool pressed = false;
  };
  // A text input hears presses on it: one focuses it and places the caret,
  // two in quick succession select a word, three a line.
  struct TextInputGroup {
    TextInput* input;
    uint64_t lastPress = 0;
    Vec2D lastPoint;
    int clicks = 0;
  };
  bool textInputsHear(ListenerType kind, Vec2D position);
  // Pointer drags and wheel gestures that scroll constraints take.
  bool scrollConstraintsHear(ListenerType kind, Vec2D position, int pointerId, float timeStamp);
  bool scrollConstraintsScroll(Vec2D position, const ScrollDetails& details, float timeStamp, bool heldOnly);
  HitResult pointerEvent(ListenerType kind, Vec2D position, int pointerId, float timeStamp, uint8_t button = 0);
  // Runs a listener's actions when the event means it; true when it was hit.
  bool hear(ListenerState& state, ListenerType kind, Vec2D position, uint8_t button = 0, int pointerId = 0,
            float timeStamp = 0.0f);
  // The artboard's scripted drawables, the one drawn last first.
  std::vector<ScriptedDrawable*> scriptedDrawablesOnTop() const;
  bool hitTest(const ListenerState& state, Vec2D position) const;
  // The invocation is the event that fired the listener.
  void runActions(const StateMachineListener* listener, const ListenerInvocation& invocation);
  void hearReportedEvents();
  // Performs a scripted action with this instance's own copy of it.
  void performScripted(const ScriptedListenerAction* action, const ListenerInvocation& invocation);

  const StateMachine* m_machine;
  ArtboardInstance* m_artboard;
  std::vector<std::unique_ptr<SMIInput>> m_inputs;
  std::vector<std::unique_ptr<LayerInstance>> m_layers;
  std::vector<ListenerState> m_listeners;
  std::vector<TextInputGroup> m_textInputs;
  // Texts of the artboard, whose styles' machines hear the pointer over
  // their runs.
  std::vector<Text*> m_texts;
  // The artboard's scripted drawables in object order, made at the first
  // gamepad event: the ones that may take gamepad events.
  std::vector<ScriptedDrawable*> m_gamepadDrawables;
  bool m_gamepadDrawablesMade = false;
  TextInput* m_dragInput = nullptr;
  std::unique_ptr<ScrollInputRouter> m_scrollInput;
  std::function<uint64_t()> m_clickClock;
  std::vector<EventReport> m_reportedEvents;
  std::vector<const LayerState*> m_changedStates;
  // Events handed to event listeners but not yet run.
  size_t m_eventsHeard = 0;
  bool m_needsAdvance = true;
  bool m_firstAdvance = true;

  // Copies of the machine's bindable properties and of the binds that feed
  // them, and the count of each bound trigger when the machine last looked.
  std::vector<std::unique_ptr<Core>> m_bindables;
  std::vector<std::pair<const Core*, Core*>> m_bindableOf;
  std::vector<std::unique_ptr<DataBind>> m_dataBinds;
  std::vector<std::pair<const Core*, uint32_t>> m_triggerSeen;
  const DataContext* m_dataContext = nullptr;
  // Copies of the scripted interpolators the transitions use, by the
  // artboard's interpolator.
  std::vector<std::pair<const Core*, std::unique_ptr<ScriptedInterpolator>>> m_interpolators;
  void updateDataBinds(float seconds);
  void rememberTriggers();
  // Copies of the scripted listener actions and transition conditions, by
  // the machine's object: conditions are asked through const lookups.
  mutable std::vector<std::pair<const Core*, std::unique_ptr<Core>>> m_scriptedParts;
};
}  // namespace rive
