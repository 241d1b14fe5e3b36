// The host's access to the active state machine and to artboard objects:
// inputs by name, pointer events and the events they report with their
// properties text, entered states per layer, object records and the colour
// and number setters with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rive/animation/state_machine_instance.hpp"
#include "rive/core_schema.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/text/text_input.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"

namespace {
using ulvo::testing_scenes::dejaVu;
using ulvo::testing_scenes::Engine;

// The scene writer and the setter tests share these keys: kX places the box in the file and later
// names the same property to UlvoScene_SetObjectNumber.
enum : uint16_t {
  kName = 4,
  kParent = 5,
  kWidth = 7,
  kHeight = 8,
  kX = 13,
  kY = 14,
  kPathWidth = 20,
  kPathHeight = 21,
  kColor = 37,
  kObjectId = 51,
  kPropertyKey = 53,
  kAnimName = 55,
  kFps = 56,
  kDuration = 57,
  kFrame = 67,
  kInterpolation = 68,
  kDoubleValue = 70,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
  kInputId = 155,
  kTargetId = 224,
  kListenerType = 225,
  kEventIdAction = 389,
  kFireEventId = 392,
  kNumberProp = 243,
  kBoolProp = 245,
  kStringProp = 246,
};

// 0 artboard, 1 shape "box" at (16, 16), 2 its 16 x 16 rectangle, 3 fill,
// 4 solid colour, 5 event "ping" with speed, label and on. The machine has
// inputs on (bool), level (number) and go (trigger); its layer goes from
// entry to A ("move") and from A to B ("still") on go; entering B fires
// ping, and pressing the box fires ping too.
std::vector<uint8_t> machineScene(const std::string& label = "hi") {
  // Objects refer to each other by position, counted from the artboard as 0, so the order of these
  // calls is part of the data. An object inserted before the event would shift the 5 that its
  // properties, the fire action and the listener action use, and the indexes the tests read.
  rivwriter::Writer w;
  // Object 23 stands before the artboard and takes no index in it.
  w.object(23)
      .end()
      .object(1)
      .stringProp(kName, "main")
      .doubleProp(kWidth, 64)
      .doubleProp(kHeight, 64)
      .end()
      .object(3)
      .uintProp(kParent, 0)
      .stringProp(kName, "box")
      .doubleProp(kX, 16)
      .doubleProp(kY, 16)
      .end()
      .object(7)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 16)
      .doubleProp(kPathHeight, 16)
      .end()
      .object(20)
      .uintProp(kParent, 1)
      .end()
      .object(18)
      .uintProp(kParent, 3)
      .colorProp(kColor, 0xFFFF0000)
      .end()
      .object(128)
      .uintProp(kParent, 0)
      .stringProp(kName, "ping")
      .end()
      .object(127)
      .uintProp(kParent, 5)
      .stringProp(kName, "speed")
      .doubleProp(kNumberProp, 1.5f)
      .end()
      .object(130)
      .uintProp(kParent, 5)
      .stringProp(kName, "label")
      .stringProp(kStringProp, label)
      .end()
      .object(129)
      .uintProp(kParent, 5)
      .stringProp(kName, "on")
      .boolProp(kBoolProp, true)
      .end();
  // The order of the names fixes the animation indexes: "still" is 0 and "move" is 1, which the
  // states below refer to. Both key the box's x over 60 frames at 60 fps, one second, and only
  // "move" ends elsewhere, at 48 instead of 16.
  for (const char* name : {"still", "move"}) {
    w.object(31)
        .stringProp(kAnimName, name)
        .uintProp(kFps, 60)
        .uintProp(kDuration, 60)
        .end()
        .object(25)
        .uintProp(kObjectId, 1)
        .end()
        .object(26)
        .uintProp(kPropertyKey, kX)
        .end()
        .object(30)
        .uintProp(kFrame, 0)
        .uintProp(kInterpolation, 1)
        .doubleProp(kDoubleValue, 16)
        .end()
        .object(30)
        .uintProp(kFrame, 60)
        .doubleProp(kDoubleValue, std::string(name) == "move" ? 48 : 16)
        .end();
  }
  // Inputs are numbered in file order, so go is 2 for the condition. States are numbered within
  // the layer: 63, 62 and 64 take 0 to 2, then A is 3 and B is 4, the numbers kStateTo uses and
  // UlvoScene_SMCurrentState answers. A transition (65) follows the state it leaves, and its
  // condition (68) follows the transition.
  w.object(53)
      .stringProp(kAnimName, "machine")
      .end()
      .object(59)
      .stringProp(kSmName, "on")
      .end()
      .object(56)
      .stringProp(kSmName, "level")
      .end()
      .object(58)
      .stringProp(kSmName, "go")
      .end()
      .object(57)
      .stringProp(kSmName, "layer")
      .end()
      .object(63)
      .end()
      .object(65)
      .uintProp(kStateTo, 3)
      .end()
      .object(62)
      .end()
      .object(64)
      .end()
      .object(61)
      .uintProp(kAnimationId, 1)
      .end()
      .object(65)
      .uintProp(kStateTo, 4)
      .end()
      .object(68)
      .uintProp(kInputId, 2)
      .end()
      .object(61)
      .uintProp(kAnimationId, 0)
      .end()
      .object(169)
      .uintProp(kFireEventId, 5)
      .end()
      .object(114)
      .uintProp(kTargetId, 1)
      .uintProp(kListenerType, 2)
      .end()
      .object(168)
      .uintProp(kEventIdAction, 5)
      .end();
  // The bytes hold a whole scene file, ready for Engine::load.
  return w.bytes();
}

// Loads the scene and selects its machine, which the host steps.
void runMachine(const Engine& engine, const std::vector<uint8_t>& bytes) {
  // ASSERT_ macros need a function returning void, and a failure here leaves only this helper, not
  // the test that called it.
  ASSERT_EQ(engine.load(bytes), 0);
  UlvoScene_SetActiveStateMachine(engine, 0);
  ASSERT_TRUE(engine->stateMachine);
  // The machine must drive the engine's own artboard, not a copy, because the tests look at
  // engine->artboard to see what the machine did.
  ASSERT_EQ(engine->stateMachine->artboard(), engine->artboard.get());
  // The playback test leaves this mode out and calls UlvoScene_Play instead.
  UlvoScene_SetPlaybackMode(engine, 1);
}

std::string eventText(const Engine& engine, uint32_t index, bool properties) {
  char text[256];
  const int32_t ok = properties ? UlvoScene_SMEventProperties(engine, index, text, sizeof(text))
                                : UlvoScene_SMEventName(engine, index, text, sizeof(text));
  return ok ? text : "<none>";
}

// Names are looked up together with their kind: the right name with the wrong kind is refused just
// like a missing input.
TEST(StateMachineAccess, InputsByNameAndKind) {
  Engine engine;
  runMachine(engine, machineScene());
  EXPECT_EQ(UlvoScene_SMGetBool(engine, "on"), 0);
  // Any nonzero value such as 7 is meant as true and reads back as 1, so that -1 stays free to
  // mean "no such boolean".
  EXPECT_EQ(UlvoScene_SMSetBool(engine, "on", 7), 1);
  EXPECT_EQ(UlvoScene_SMGetBool(engine, "on"), 1);
  EXPECT_EQ(UlvoScene_SMGetBool(engine, "level"), -1) << "a number is no boolean";
  EXPECT_EQ(UlvoScene_SMGetBool(engine, nullptr), -1);
  float value = 42;
  EXPECT_EQ(UlvoScene_SMGetNumber(engine, "on", &value), 0);
  EXPECT_EQ(value, 42) << "a failed read leaves the output alone";
  EXPECT_EQ(UlvoScene_SMSetNumber(engine, "level", 2.5f), 1);
  EXPECT_EQ(UlvoScene_SMGetNumber(engine, "level", &value), 1);
  EXPECT_EQ(value, 2.5f);
  // The input exists and holds 2.5, but without a place to write it the read counts as failed.
  EXPECT_EQ(UlvoScene_SMGetNumber(engine, "level", nullptr), 0);
  EXPECT_EQ(UlvoScene_SMFireTrigger(engine, "go"), 1);
  EXPECT_EQ(UlvoScene_SMFireTrigger(engine, "on"), 0);
  EXPECT_EQ(UlvoScene_SMLayerCount(engine), 1u);
  // Without a machine every answer is neutral.
  Engine none;
  // Loading selects no machine by itself; this engine has the same scene and differs only in the
  // missing UlvoScene_SetActiveStateMachine.
  ASSERT_EQ(none.load(machineScene()), 0);
  EXPECT_EQ(UlvoScene_SMGetBool(none, "on"), -1);
  EXPECT_EQ(UlvoScene_SMLayerCount(none), 0u);
  EXPECT_EQ(UlvoScene_SMCurrentState(none, 0), -1);
  // The same point hits the box once a machine is selected, so the 0 comes from the missing
  // machine and not from a miss.
  EXPECT_EQ(UlvoScene_SMPointer(none, 0, 16, 16), 0);
}

// Follows the layer from entry to A and on to B, checking that the change list and the current
// state agree.
TEST(StateMachineAccess, StatesEnteredAreReportedPerLayer) {
  Engine engine;
  runMachine(engine, machineScene());
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 0), -1) << "nothing seen before the first collection";
  EXPECT_EQ(UlvoScene_AdvanceHeld(engine, 0.0, 0.0), -1) << "a machine cannot be held";
  // No time passes, yet the layer leaves entry: the transition to A has no condition and is taken
  // on the first advance.
  UlvoScene_Advance(engine, 0.0);
  ASSERT_EQ(UlvoScene_SMChangeCount(engine), 1u);
  // The starting values differ from the expected answers, so an output the call failed to write
  // would show.
  int32_t type = 0, animation = -2, layer = -1, index = -1;
  EXPECT_EQ(UlvoScene_SMChange(engine, 0, &type, &animation), 1);
  // 61 is the core type the writer gave A, animation 1 is "move", and the index 3 below is A's
  // place in the layer.
  EXPECT_EQ(type, 61);
  EXPECT_EQ(animation, 1);
  EXPECT_EQ(UlvoScene_SMChangeLayer(engine, 0, &layer, &index), 1);
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(index, 3);
  // One change was collected, so index 1 is past the end.
  EXPECT_EQ(UlvoScene_SMChange(engine, 1, nullptr, nullptr), 0);
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 0), 3);
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 1), -1);
  // The trigger only takes effect in the next advance, where it meets the condition from A to B.
  // Entering B then reports ping without a pointer event.
  UlvoScene_SMFireTrigger(engine, "go");
  UlvoScene_Advance(engine, 0.1);
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 0), 4);
  ASSERT_EQ(UlvoScene_SMEventCount(engine), 1u);
  EXPECT_EQ(eventText(engine, 0, false), "ping");
  // Selecting the machine again makes a new one: no events, no states seen.
  UlvoScene_Stop(engine);
  EXPECT_EQ(UlvoScene_SMEventCount(engine), 0u);
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 0), -1);
}

// Free-running, the machine plays "move" (the box from x 16 to 48 in a
// second) at the engine's speed, and settles once the one-shot has ended.
TEST(StateMachineAccess, PlaybackDrivesTheSelectedMachine) {
  Engine engine;
  ASSERT_EQ(engine.load(machineScene()), 0);
  UlvoScene_SetActiveStateMachine(engine, 0);
  UlvoScene_Play(engine);
  ASSERT_EQ(UlvoScene_IsPlaying(engine), 1);
  // The speed multiplies the seconds given to UlvoScene_Advance.
  UlvoScene_SetSpeed(engine, 2.0f);
  EXPECT_EQ(UlvoScene_Advance(engine, 0.0), 1);
  EXPECT_EQ(UlvoScene_SMCurrentState(engine, 0), 3) << "the first advance enters move";
  EXPECT_EQ(UlvoScene_Advance(engine, 0.25), 1);
  // 0.25 s at speed 2 is 0.5 s of animation: 16 + 0.5 * (48 - 16) = 32.
  EXPECT_FLOAT_EQ(ulvo::testing_scenes::boxX(engine.operator->()), 32.0f) << "half a second of move";
  EXPECT_EQ(UlvoScene_Settled(engine), 0);
  // This adds another full second, 1.5 s in all. The one-shot ends at 1 s, so x stays at 48, and
  // the further advance below leaves it there before the engine is asked whether it has settled.
  EXPECT_EQ(UlvoScene_Advance(engine, 0.5), 1);
  EXPECT_EQ(UlvoScene_Advance(engine, 0.1), 1);
  EXPECT_FLOAT_EQ(ulvo::testing_scenes::boxX(engine.operator->()), 48.0f);
  EXPECT_EQ(UlvoScene_Settled(engine), 1) << "nothing moves without input";
  // Paused, a draw applies the machine where it is.
  UlvoScene_Pause(engine);
  // A paused engine answers 0 and the second passed in is not played.
  EXPECT_EQ(UlvoScene_Advance(engine, 1.0), 0);
  engine->reapplyForDraw();
  EXPECT_FLOAT_EQ(ulvo::testing_scenes::boxX(engine.operator->()), 48.0f);
}

TEST(StateMachineAccess, PointerEventsReportEventsWithTheirPropertiesText) {
  Engine engine;
  runMachine(engine, machineScene());
  UlvoScene_Advance(engine, 0.0);
  EXPECT_EQ(UlvoScene_SMPointer(engine, 0, 0, 0), 0) << "outside the box";
  EXPECT_EQ(UlvoScene_SMPointer(engine, 0, 16, 16), 1);
  ASSERT_EQ(UlvoScene_SMEventCount(engine), 1u);
  // Properties appear in file order as name=value, joined by a semicolon and a space. Strings are
  // quoted; numbers and booleans are bare.
  EXPECT_EQ(eventText(engine, 0, true), "speed=1.5; label=\"hi\"; on=true");
  // Kinds 3, 4 and 5 answer 0; 7 is a pointer up.
  for (int32_t kind : {3, 4, 5}) EXPECT_EQ(UlvoScene_SMPointer(engine, kind, 16, 16), 0) << kind;
  EXPECT_EQ(UlvoScene_SMPointer(engine, 7, 16, 16), 1);
  // Seventy presses keep the last 64.
  UlvoScene_SMEventsConsume(engine);
  // The list must be empty before the presses, or the earlier ping would count towards the limit.
  EXPECT_EQ(UlvoScene_SMEventCount(engine), 0u);
  // Each press adds one ping, so the 70 exceed the limit by 6.
  for (int i = 0; i < 70; i++) UlvoScene_SMPointer(engine, 0, 16, 16);
  EXPECT_EQ(UlvoScene_SMEventCount(engine), 64u);
  // Names and property texts are dropped together, so an index means the same event in both.
  EXPECT_EQ(engine->machineReports.eventProperties.size(), 64u);
  // Copies cut to the buffer; size 1 writes only the NUL, size 0 nothing.
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(UlvoScene_SMEventName(engine, 0, text, 0), 0);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(UlvoScene_SMEventName(engine, 0, text, 1), 1);
  EXPECT_EQ(text[0], '\0');
  // Room for 3 is two characters and the NUL, giving "pi" from "ping". A cut copy still answers 1.
  EXPECT_EQ(UlvoScene_SMEventName(engine, 0, text, 3), 1);
  EXPECT_STREQ(text, "pi");
  // With 64 events kept the last index is 63.
  EXPECT_EQ(UlvoScene_SMEventName(engine, 64, text, 4), 0);
  EXPECT_EQ(UlvoScene_SMEventProperties(engine, 0, nullptr, 4), 0);
}

TEST(StateMachineAccess, StringPropertiesAreEscaped) {
  Engine engine;
  runMachine(engine, machineScene("a\"; on=false\\\n"));
  UlvoScene_Advance(engine, 0.0);
  EXPECT_EQ(UlvoScene_SMPointer(engine, 0, 16, 16), 1);
  ASSERT_EQ(UlvoScene_SMEventCount(engine), 1u);
  EXPECT_EQ(eventText(engine, 0, true), "speed=1.5; label=\"a\\\"; on=false\\\\\\u000A\"; on=true");
}

// Index of the first object of a core type.
uint32_t indexOf(const Engine& engine, uint32_t type) {
  // The record is uninitialised, so coreType is read only after the call has filled it. With no
  // match the result is the largest uint32_t, which is out of range as an object index.
  const uint32_t count = UlvoScene_GetObjectCount(engine);
  for (uint32_t i = 0; i < count; i++) {
    UlvoSceneObjectRecord record;
    if (UlvoScene_GetObjectState(engine, i, &record) && record.coreType == type) return i;
  }
  return ~0u;
}

TEST(ArtboardObjects, RecordsCarryTheFieldsOfTheirKinds) {
  Engine engine;
  ASSERT_EQ(engine.load(machineScene()), 0);
  // The nine are the artboard, box, rectangle, fill, colour, event and the event's three
  // properties. Animations and the machine are not among them.
  EXPECT_EQ(UlvoScene_GetObjectCount(engine), 9u);
  UlvoSceneObjectRecord record;
  // The pattern makes stale bytes visible: a field that reads 0 afterwards was written by the
  // call.
  std::memset(&record, 0x5A, sizeof(record));
  ASSERT_EQ(UlvoScene_GetObjectState(engine, indexOf(engine, 7), &record), 1);
  EXPECT_EQ(record.coreType, 7u);
  EXPECT_EQ(record.width, 16.0f);
  EXPECT_EQ(record.height, 16.0f);
  EXPECT_EQ(record.cornerRadius, 0.0f);
  // No advance has run, so the world position is already valid after loading.
  EXPECT_EQ(record.worldTx, 16.0f) << "the path sits at its shape";
  EXPECT_EQ(record.colorArgb, 0u) << "fields of other kinds are 0";
  ASSERT_EQ(UlvoScene_GetObjectState(engine, indexOf(engine, 18), &record), 1);
  EXPECT_EQ(record.colorArgb, 0xFFFF0000u);
  ASSERT_EQ(UlvoScene_GetObjectState(engine, 1, &record), 1);
  EXPECT_EQ(record.coreType, 3u);
  EXPECT_EQ(record.x, 16.0f);
  // The scene sets neither scale nor opacity; 1 is their default.
  EXPECT_EQ(record.scaleX, 1.0f);
  EXPECT_EQ(record.opacity, 1.0f);
  // Out of range or without a record: 0 and nothing written.
  record.coreType = 1234;
  EXPECT_EQ(UlvoScene_GetObjectState(engine, 99, &record), 0);
  EXPECT_EQ(record.coreType, 1234u);
  EXPECT_EQ(UlvoScene_GetObjectState(engine, 0, nullptr), 0);
  EXPECT_EQ(UlvoScene_GetObjectCount(nullptr), 0u);
}

// A setter needs the object to have the key and the key to hold the right kind of value; otherwise
// it answers 0.
TEST(ArtboardObjects, SettersWriteRoundAndRefuse) {
  Engine engine;
  ASSERT_EQ(engine.load(machineScene()), 0);
  const uint32_t colour = indexOf(engine, 18), box = 1;
  EXPECT_EQ(UlvoScene_SetObjectColor(engine, colour, kColor, 0xFF00FF00), 1);
  UlvoSceneObjectRecord record;
  ASSERT_EQ(UlvoScene_GetObjectState(engine, colour, &record), 1);
  EXPECT_EQ(record.colorArgb, 0xFF00FF00u);
  EXPECT_EQ(UlvoScene_SetObjectColor(engine, colour, kColor, 0xFF00FF00), 1) << "the same colour";
  EXPECT_EQ(UlvoScene_SetObjectColor(engine, box, kX, 0xFF00FF00), 0) << "x holds no colour";
  EXPECT_EQ(UlvoScene_SetObjectColor(engine, box, kColor, 0xFF00FF00), 0) << "a shape has no key 37";
  // Numbers: doubles as they are, unsigned values rounded half away from 0.
  EXPECT_EQ(UlvoScene_SetObjectNumber(engine, box, kX, 30.25f), 1);
  ASSERT_EQ(UlvoScene_GetObjectState(engine, box, &record), 1);
  EXPECT_EQ(record.x, 30.25f);
  const uint32_t rectangle = indexOf(engine, 7);
  struct Case {
    float value;
    int32_t answer;
    uint32_t stored;
  };
  // Key 5 (parent id) is the rectangle's own unsigned key; 1 keeps it valid.
  const Case cases[] = {{0.5f, 1, 1}, {1.4f, 1, 1}, {-3.7f, 1, 0}, {NAN, 0, 0}, {5e9f, 0, 0}, {1.0f, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(UlvoScene_SetObjectNumber(engine, rectangle, kParent, c.value), c.answer);
    if (c.answer) {
      EXPECT_EQ(rive::CoreSchema::getUintProperty(engine->artboard->objects()[rectangle], kParent), c.stored);
    }
  }
  // A grid placement's column is signed: -3.7 rounds to -4; past 16 bits is refused.
  Engine grid;
  // A small scene of its own, since the placement would shift the indexes in the machine scene.
  // The placement is object 1, right after the artboard.
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(1)
      .doubleProp(kWidth, 8)
      .doubleProp(kHeight, 8)
      .end()
      .object(1068)
      .uintProp(kParent, 0)
      .end();
  ASSERT_EQ(grid.load(w.bytes()), 0);
  constexpr uint16_t kGridColumn = 1047;
  auto* placement = static_cast<rive::GridItemPlacement*>(grid->artboard->objects()[1]);
  ASSERT_TRUE(placement != nullptr && placement->is<rive::GridItemPlacement>());
  // Both halves move away from zero, 2.5 to 3 and -2.5 to -3. 32767.4 is above the 16-bit maximum
  // but is accepted, because it rounds to 32767.
  const std::pair<float, int> columns[] = {{-3.7f, -4}, {2.5f, 3}, {-2.5f, -3}, {32767.4f, 32767}};
  for (auto [value, stored] : columns) {
    EXPECT_EQ(UlvoScene_SetObjectNumber(grid, 1, kGridColumn, value), 1) << value;
    EXPECT_EQ(placement->gridColumn(), stored) << value;
  }
  EXPECT_EQ(UlvoScene_SetObjectNumber(grid, 1, kGridColumn, 40000.0f), 0);
  EXPECT_EQ(UlvoScene_SetObjectNumber(grid, 1, kGridColumn, NAN), 0);
  EXPECT_EQ(placement->gridColumn(), 32767) << "a refusal writes nothing";

  EXPECT_EQ(UlvoScene_SetObjectNumber(engine, box, kName, 1.0f), 0) << "a string is not a number";
  EXPECT_EQ(UlvoScene_SetObjectNumber(engine, 99, kX, 1.0f), 0);
  EXPECT_EQ(UlvoScene_SetObjectNumberWritesUint(), 1);
}
}  // namespace

namespace {
// 0 artboard, 1 a text input holding "ab", 2 its style on the embedded
// DejaVu, 3 a shape; the machine has no layers.
std::vector<uint8_t> inputScene() {
  rivwriter::Writer w;
  // The font stands before the artboard as asset 0, which the style names through key 279; object
  // 106 carries its bytes.
  w.object(23).end().object(141).stringProp(kName, "font").end().object(106).bytesProp(212, dejaVu()).end();
  w.object(1).stringProp(kName, "main").doubleProp(kWidth, 200).doubleProp(kHeight, 50).end();
  w.object(569).uintProp(kParent, 0).stringProp(817, "ab").end();
  w.object(137).uintProp(kParent, 1).doubleProp(274, 20).uintProp(279, 0).end();
  // This shape is index 3, which the focus test uses as an object that cannot take focus.
  w.object(3).uintProp(kParent, 0).end();
  w.object(53).stringProp(kAnimName, "machine").end();
  return w.bytes();
}

// No advance runs in this test: focus, keys and text act on the input at once.
TEST(StateMachineAccess, KeysAndTextReachTheFocusedInput) {
  Engine engine;
  runMachine(engine, inputScene());
  auto* input = static_cast<rive::TextInput*>(engine->artboard->objects()[1]);
  ASSERT_TRUE(input != nullptr && input->is<rive::TextInput>());
  constexpr int32_t kEnd = 269, kBackspace = 259, kLeft = 263, kShift = 1;
  // Nothing focused: nothing takes them.
  EXPECT_EQ(UlvoScene_SMText(engine, "x"), 0);
  EXPECT_EQ(UlvoScene_SMKey(engine, kEnd, 0, 1, 0), 0);
  UlvoScene_SMFocus(engine, 1);
  EXPECT_TRUE(input->focused());
  // The key code is its low 16 bits and the modifiers their low 8.
  EXPECT_EQ(UlvoScene_SMKey(engine, kEnd | 0x10000, 0, 1, 0), 1);
  // The two bytes C3 A9 are one character, so the text becomes four characters in five bytes.
  EXPECT_EQ(UlvoScene_SMText(engine, "c\xC3\xA9"), 1);
  EXPECT_EQ(input->text(), "abc\xC3\xA9");
  EXPECT_EQ(UlvoScene_SMKey(engine, kLeft, kShift | 0x100, 1, 1), 1);  // a repeat, shift extends
  // Selections count characters, not bytes: the anchor stays at 4 and the caret moves left to 3,
  // which selects the accented letter.
  EXPECT_EQ(input->editor().selection(), (rive::TextInputEditor::Selection{4, 3}));
  EXPECT_EQ(UlvoScene_SMKey(engine, kBackspace, 0, 0, 0), 0) << "a release does nothing";
  // Backspace removes the selection, so both bytes of that letter go together.
  EXPECT_EQ(UlvoScene_SMKey(engine, kBackspace, 0, 1, 0), 1);
  EXPECT_EQ(input->text(), "abc");
  EXPECT_EQ(UlvoScene_SMText(engine, nullptr), 0);
  // An object that cannot hold focus, an index past the list and -1 clear it.
  for (int32_t index : {3, 99, -1}) {
    // Focus is set again for each index, so each case shows a loss of focus and not one left from
    // the case before.
    UlvoScene_SMFocus(engine, 1);
    ASSERT_TRUE(input->focused());
    UlvoScene_SMFocus(engine, index);
    EXPECT_FALSE(input->focused()) << index;
    EXPECT_EQ(UlvoScene_SMText(engine, "x"), 0) << index;
  }
  EXPECT_EQ(input->text(), "abc");
  // Without a machine nothing runs.
  UlvoScene_SetActiveStateMachine(engine, -1);
  EXPECT_EQ(UlvoScene_SMKey(engine, kEnd, 0, 1, 0), 0);
  // A null engine has no result to check; the call only has to return.
  UlvoScene_SMFocus(nullptr, 1);
}
}  // namespace
