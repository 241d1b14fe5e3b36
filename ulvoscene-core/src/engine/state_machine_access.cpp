// The host's access to the active state machine: its inputs, the pointer,
// key, text and focus events it is given, and what it reported: events with
// a text of their custom properties, the states entered by its last advance
// and the state each layer is in.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "export_frame.h"
#include "rive/animation/layer_state.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/animation/state_machine_layer.hpp"
#include "rive/artboard.hpp"
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/focusable.hpp"
#include "ulvoscene_core.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace ulvo {
namespace {
// Upper bound of the events kept between two calls of the host. It is applied at each collection,
// so the lists stay bounded even when the host does not consume them.
constexpr size_t kKeptEvents = 64;

// A string value between double quotes, with the quote, the backslash and
// control characters escaped, so that a value cannot end the text early or
// pass for another property.
void appendQuoted(std::string& text, const std::string& value) {
  text += '"';
  // The bytes are read as unsigned, so those of a multi-byte UTF-8 character, 0x80 and above, pass
  // through unchanged instead of comparing as negative and being escaped as control characters.
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '"';
}

// A reported text into a caller's buffer, cut to it with a terminating NUL.
int32_t copyReportText(const std::string& text, char* buffer, uint32_t size) {
  // A result of 1 means that text was written, whole or cut; 0 means that there was no room for
  // even the NUL.
  if (buffer == nullptr || size == 0) return 0;
  copyCut(text.c_str(), buffer, size);
  return 1;
}

// The layer of the machine that holds `state` and its index there, or false.
bool placeOfState(const rive::StateMachineInstance& machine, const rive::LayerState* state, size_t& layer,
                  size_t& index) {
  // States are matched by address, not by name or type. The two outputs serve as the loop
  // counters, so after a false result they hold end positions and must not be used as a place.
  const auto& layers = machine.stateMachine()->layers();
  for (layer = 0; layer < layers.size(); layer++) {
    const auto& states = layers[layer]->states();
    for (index = 0; index < states.size(); index++)
      if (states[index] == state) return true;
  }
  return false;
}
}  // namespace

std::string describeEventProperties(const rive::Event* event) {
  std::string text;
  if (event == nullptr) return text;
  for (const rive::Component* child : event->children()) {
    if (child == nullptr || !child->is<rive::CustomProperty>()) continue;
    if (!text.empty()) text += "; ";
    text += child->name();
    if (child->is<rive::CustomPropertyNumber>()) {
      // %g keeps six significant digits, so 1234567 is written as 1.23457e+06.
      char number[64];
      std::snprintf(number, sizeof(number), "=%g",
                    static_cast<double>(static_cast<const rive::CustomPropertyNumber*>(child)->propertyValue()));
      text += number;
    } else if (child->is<rive::CustomPropertyString>()) {
      text += '=';
      appendQuoted(text, static_cast<const rive::CustomPropertyString*>(child)->propertyValue());
    } else if (child->is<rive::CustomPropertyBoolean>()) {
      text += static_cast<const rive::CustomPropertyBoolean*>(child)->propertyValue() ? "=true" : "=false";
    }
  }
  return text;
}

// Appends what the machine reports now to what earlier calls gathered. Names and properties are
// pushed in pairs, so one index addresses the same event in both lists; an event without
// properties still gets an empty text to keep them aligned.
void SceneEngine::collectStateMachineEvents() {
  if (!stateMachine) return;
  StateMachineReports& r = machineReports;
  for (size_t i = 0; i < stateMachine->reportedEventCount(); i++) {
    const rive::Event* event = stateMachine->reportedEventAt(i).event;
    if (event == nullptr) continue;
    r.eventNames.push_back(event->name());
    r.eventProperties.push_back(describeEventProperties(event));
  }
  // The oldest events go first: of 70 names the first 6 are erased, and the one at index 6 moves
  // to index 0. An index the host holds can therefore mean another event after a later collection.
  // The property list below is cut in the same way, which keeps the pairs together.
  if (r.eventNames.size() > kKeptEvents) {
    r.eventNames.erase(r.eventNames.begin(), r.eventNames.end() - kKeptEvents);
  }
  if (r.eventProperties.size() > kKeptEvents) {
    r.eventProperties.erase(r.eventProperties.begin(), r.eventProperties.end() - kKeptEvents);
  }
}

// Belongs after an advance, since it reads the changes the machine lists for it. It gathers the
// events as well, so a caller needs no separate event collection for that advance.
void SceneEngine::collectStateChanges() {
  if (!stateMachine) return;
  collectStateMachineEvents();
  // Only added entries get -1; existing ones keep their value. That matters because the loop below
  // sees changed layers only, and a layer that did not change must go on showing the state it
  // entered earlier.
  machineReports.currentStates.resize(stateMachine->stateMachine()->layers().size(), -1);
  for (size_t c = 0; c < stateMachine->stateChangedCount(); c++) {
    size_t layer = 0, index = 0;
    if (placeOfState(*stateMachine, stateMachine->stateChangedByIndex(c), layer, index))
      machineReports.currentStates[layer] = static_cast<int32_t>(index);
  }
}

// Needed when the reports must not carry over: collectStateChanges keeps existing layer entries,
// so without this the state indices of a former machine would survive for layers that have not
// changed yet.
void SceneEngine::resetMachineReports() { machineReports = StateMachineReports{}; }

// Lets the machine react to new input without moving time forward, then records the result. It
// dereferences stateMachine without a test, so the caller must have checked it.
void SceneEngine::settleMachine() {
  stateMachine->advanceAndApply(0.0f);
  collectStateChanges();
}

namespace {
// The layer and index of a changed state, or false.
bool changedStatePlace(SceneEngine* e, uint32_t index, int32_t* layer, int32_t* stateIndex) {
  // The machine must exist here; the caller tests it first. Either output may be null, and both
  // are left untouched when the result is false.
  const rive::LayerState* state = e->stateMachine->stateChangedByIndex(index);
  size_t l = 0, s = 0;
  if (state == nullptr || !placeOfState(*e->stateMachine, state, l, s)) return false;
  if (layer) *layer = static_cast<int32_t>(l);
  if (stateIndex) *stateIndex = static_cast<int32_t>(s);
  return true;
}

// After an input event: its reports, an advance by 0 and the new states.
void settleAfterInput(SceneEngine* e) {
  // Taken before the advance, so that what the input itself reported is listed ahead of what the
  // advance reports.
  e->collectStateMachineEvents();
  e->settleMachine();
}
}  // namespace

// Passes one pointer event on and settles the machine. Only down, move and up return the machine's
// hit result; kinds 3, 4 and 5 return 0. Each kind, including 3, which delivers nothing, still
// collects events and advances by 0.
int32_t SceneEngine::deliverPointer(int32_t kind, float x, float y, int32_t pointerId) {
  if (!stateMachine) return 0;
  const rive::Vec2D point(x, y);
  int32_t hit = 0;
  switch (kind) {
    case 0:
      hit = static_cast<int32_t>(stateMachine->pointerDown(point, pointerId));
      break;
    case 1:
      hit = static_cast<int32_t>(stateMachine->pointerMove(point, 0.0f, pointerId));
      break;
    // Holding a pointer for a listener group: no listener of this runtime
    // holds pointers, so there is nothing to run.
    case 3:
      break;
    case 4:
      // Delivered like an ordinary move, but its hit result is discarded and the host gets 0.
      stateMachine->pointerMove(point, 0.0f, pointerId);
      break;
    case 5:
      stateMachine->pointerExit(point, pointerId);
      break;
    // Kind 2 and every value not listed above count as a release, so an unknown kind ends a press
    // rather than being ignored.
    default:
      hit = static_cast<int32_t>(stateMachine->pointerUp(point, pointerId));
      break;
  }
  // Same order as settleAfterInput: the events of the pointer call are collected before the
  // advance adds its own.
  collectStateMachineEvents();
  injectedLossAt(6);
  settleMachine();
  return hit;
}
}  // namespace ulvo

extern "C" {

// Three results: 1 or 0 for the value, and -1 when there is no machine, no name or no such input,
// so that a missing input is not taken for false.
ULVOSCENE_API int32_t UlvoScene_SMGetBool(UlvoSceneEngine* engine, const char* name) {
  return ulvo::exportFrame<ExportId::SMGetBool>(engine, [&](SceneEngine* e) -> int32_t {
    rive::SMIBool* input = e->stateMachine && name ? e->stateMachine->getBool(name) : nullptr;
    return input ? (input->value() ? 1 : 0) : -1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMSetBool(UlvoSceneEngine* engine, const char* name, int32_t value) {
  return ulvo::exportFrame<ExportId::SMSetBool>(engine, [&](SceneEngine* e) -> int32_t {
    rive::SMIBool* input = e->stateMachine && name ? e->stateMachine->getBool(name) : nullptr;
    if (!input) return 0;
    // Only the input is set; unlike the pointer, key and text calls, nothing is settled or
    // collected here.
    input->value(value != 0);
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMGetNumber(UlvoSceneEngine* engine, const char* name, float* out) {
  return ulvo::exportFrame<ExportId::SMGetNumber>(engine, [&](SceneEngine* e) -> int32_t {
    rive::SMINumber* input = e->stateMachine && name ? e->stateMachine->getNumber(name) : nullptr;
    // The value travels through the pointer, leaving the result free to tell success. On 0 the
    // caller's float is unchanged.
    if (!input || !out) return 0;
    *out = input->value();
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMSetNumber(UlvoSceneEngine* engine, const char* name, float value) {
  return ulvo::exportFrame<ExportId::SMSetNumber>(engine, [&](SceneEngine* e) -> int32_t {
    rive::SMINumber* input = e->stateMachine && name ? e->stateMachine->getNumber(name) : nullptr;
    if (!input) return 0;
    input->value(value);
    return 1;
  });
}

// A result of 1 says that the trigger was found and fired, not that a state changed because of it.
// The machine is not settled here.
ULVOSCENE_API int32_t UlvoScene_SMFireTrigger(UlvoSceneEngine* engine, const char* name) {
  return ulvo::exportFrame<ExportId::SMFireTrigger>(engine, [&](SceneEngine* e) -> int32_t {
    rive::SMITrigger* input = e->stateMachine && name ? e->stateMachine->getTrigger(name) : nullptr;
    if (!input) return 0;
    input->fire();
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMPointerId(UlvoSceneEngine* engine, int32_t kind, float x, float y,
                                            int32_t pointerId) {
  return ulvo::exportFrame<ExportId::SMPointerId>(
      engine, [&](SceneEngine* e) { return e->deliverPointer(kind, x, y, pointerId); });
}

// Goes through the exported call with pointer 0, so the engine's export frame is entered once,
// there.
ULVOSCENE_API int32_t UlvoScene_SMPointer(UlvoSceneEngine* engine, int32_t kind, float x, float y) {
  return UlvoScene_SMPointerId(engine, kind, x, y, 0);
}

ULVOSCENE_API int32_t UlvoScene_SMKey(UlvoSceneEngine* engine, int32_t key, int32_t modifiers, int32_t down,
                                      int32_t repeat) {
  return ulvo::exportFrame<ExportId::SMKey>(engine, [&](SceneEngine* e) -> int32_t {
    if (!e->stateMachine) return 0;
    // Only the low 16 bits of the key and the low 8 of the modifiers are passed on: a key of
    // 0x10041 arrives as 0x41.
    const bool taken = e->stateMachine->keyInput(static_cast<int>(key & 0xFFFF), static_cast<int>(modifiers & 0xFF),
                                                 down != 0, repeat != 0);
    // Runs whether or not the key was taken, so a refused key also advances the machine by 0 and
    // renews its list of changes.
    ulvo::settleAfterInput(e);
    return taken ? 1 : 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMText(UlvoSceneEngine* engine, const char* text) {
  return ulvo::exportFrame<ExportId::SMText>(engine, [&](SceneEngine* e) -> int32_t {
    // Null text stops here, before std::string would be built from it. An empty text is still
    // delivered and settles the machine.
    if (!e->stateMachine || text == nullptr) return 0;
    const bool taken = e->stateMachine->textInput(std::string(text));
    ulvo::settleAfterInput(e);
    return taken ? 1 : 0;
  });
}

// A negative index becomes "no target" before the cast to unsigned, where -1 would turn into
// 4294967295.
ULVOSCENE_API void UlvoScene_SMFocus(UlvoSceneEngine* engine, int32_t objectIndex) {
  ulvo::exportFrame<ExportId::SMFocus>(engine, [&](SceneEngine* e) {
    if (!e->stateMachine || !e->artboard) return;
    // The object at that place of the artboard's list, when it can hold
    // focus; anything else clears it. The machine is not advanced.
    rive::Core* target = objectIndex >= 0 ? e->artboard->resolve(static_cast<uint32_t>(objectIndex)) : nullptr;
    e->stateMachine->focus(rive::asFocusable(target));
  });
}

ULVOSCENE_API uint32_t UlvoScene_SMEventCount(UlvoSceneEngine* engine) {
  // Counts the engine's own kept list, not the machine's current reports, so events of several
  // advances add up until they are consumed.
  return ulvo::exportFrame<ExportId::SMEventCount>(
      engine, [](SceneEngine* e) { return static_cast<uint32_t>(e->machineReports.eventNames.size()); });
}

ULVOSCENE_API int32_t UlvoScene_SMEventName(UlvoSceneEngine* engine, uint32_t index, char* text, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::SMEventName>(engine, [&](SceneEngine* e) -> int32_t {
    const auto& names = e->machineReports.eventNames;
    return index < names.size() ? ulvo::copyReportText(names[index], text, capacity) : 0;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMEventProperties(UlvoSceneEngine* engine, uint32_t index, char* text,
                                                  uint32_t capacity) {
  return ulvo::exportFrame<ExportId::SMEventProperties>(engine, [&](SceneEngine* e) -> int32_t {
    const auto& properties = e->machineReports.eventProperties;
    return index < properties.size() ? ulvo::copyReportText(properties[index], text, capacity) : 0;
  });
}

ULVOSCENE_API void UlvoScene_SMEventsConsume(UlvoSceneEngine* engine) {
  ulvo::exportFrame<ExportId::SMEventsConsume>(engine, [](SceneEngine* e) {
    // Both lists are cleared together, or their indices would no longer match. The current layer
    // states are kept.
    e->machineReports.eventNames.clear();
    e->machineReports.eventProperties.clear();
  });
}

// Reads the machine directly, not the kept reports. Input calls settle the machine with an advance
// of their own, so read the changes before sending further input.
ULVOSCENE_API uint32_t UlvoScene_SMChangeCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::SMChangeCount>(engine, [](SceneEngine* e) {
    return e->stateMachine ? static_cast<uint32_t>(e->stateMachine->stateChangedCount()) : 0u;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMChange(UlvoSceneEngine* engine, uint32_t changeIndex, int32_t* coreType,
                                         int32_t* animationIndex) {
  return ulvo::exportFrame<ExportId::SMChange>(engine, [&](SceneEngine* e) -> int32_t {
    const rive::LayerState* state = e->stateMachine ? e->stateMachine->stateChangedByIndex(changeIndex) : nullptr;
    if (state == nullptr) return 0;
    if (coreType) *coreType = static_cast<int32_t>(state->typeKey());
    if (animationIndex) {
      *animationIndex = -1;
      const rive::Artboard* board = e->sourceArtboard();
      // The type test guards the cast below: only an animation state has an animation id. For
      // other states the index stays -1.
      if (board != nullptr && state->isTypeOf(rive::AnimationState::TypeKey)) {
        const uint32_t played = static_cast<const rive::AnimationState*>(state)->animationId();
        // The id is handed out only if the source artboard has an animation at that place;
        // otherwise the host sees -1, not an index it cannot use.
        if (board->animation(played) != nullptr) *animationIndex = static_cast<int32_t>(played);
      }
    }
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMChangeLayer(UlvoSceneEngine* engine, uint32_t changeIndex, int32_t* layer,
                                              int32_t* stateIndex) {
  return ulvo::exportFrame<ExportId::SMChangeLayer>(engine, [&](SceneEngine* e) -> int32_t {
    // The machine is tested first because changedStatePlace dereferences it.
    return e->stateMachine && ulvo::changedStatePlace(e, changeIndex, layer, stateIndex) ? 1 : 0;
  });
}

ULVOSCENE_API uint32_t UlvoScene_SMLayerCount(UlvoSceneEngine* engine) {
  return ulvo::exportFrame<ExportId::SMLayerCount>(engine, [](SceneEngine* e) {
    return e->stateMachine ? static_cast<uint32_t>(e->stateMachine->stateMachine()->layers().size()) : 0u;
  });
}

ULVOSCENE_API int32_t UlvoScene_SMCurrentState(UlvoSceneEngine* engine, uint32_t layer) {
  return ulvo::exportFrame<ExportId::SMCurrentState>(engine, [&](SceneEngine* e) -> int32_t {
    // Reads what collectStateChanges recorded, so -1 can mean no machine, a layer out of range, or
    // a layer for which no entered state has been recorded yet.
    const auto& states = e->machineReports.currentStates;
    return e->stateMachine && layer < states.size() ? states[layer] : -1;
  });
}

}  // extern "C"
