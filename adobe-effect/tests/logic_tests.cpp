// Table tests of the plug-in's pure logic: SHA-256, documents, rates,
// clip plans, keys and cache, status texts, design size, pixels, colours.
#include "clip_plan.h"
#include "field_editor.h"
#include "field_match.h"
#include "formats.h"
#include "frame_cache.h"
#include "pipl.h"
#include "pixels.h"
#include "sha256.h"
#include "status_text.h"
#include "template_loader.h"
#include "video_rate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ulvo::adobe;

namespace {

// Checks whole messages against published digests, then feeds one message in pieces to show that
// the split does not matter.
TEST(Sha256, PublishedVectorsAndSplitUpdates) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes long: with the padding byte and the 8-byte length it needs 65, one more than a block,
  // so the padding spills into a second block.
  std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha256Hex(two), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Exactly 15,625 blocks of 64 bytes, so the padding gets a block to itself.
  std::string million(1000000, 'a');
  EXPECT_EQ(Sha256Hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Steps 1 and 7 build the message up over many updates. From 63 on, the step is longer than the
  // 56 bytes, so a single update takes it whole; substr stops at the end of the text.
  for (size_t step : {1, 7, 63, 64, 65, 1000}) {
    Sha256 sha;
    for (size_t i = 0; i < two.size(); i += step) sha.update(two.substr(i, step));
    EXPECT_EQ(sha.hex(), Sha256Hex(two)) << step;
  }
}

// An empty text is a valid reference with no path, while an empty object is refused for its
// missing format tag. The path is required, but a bad pickedAt is not an error.
TEST(Formats, TemplateReference) {
  TemplateRef ref;
  std::string error;
  EXPECT_TRUE(ReadTemplateFile("", ref, error));
  EXPECT_TRUE(ref.path.empty());
  EXPECT_FALSE(ReadTemplateFile("{}", ref, error));
  EXPECT_EQ(error, "not an ulvo-adobe-template/1 value");
  EXPECT_FALSE(ReadTemplateFile("{\"format\":\"ulvo-adobe-template/1\"}", ref, error));
  EXPECT_EQ(error, "\"path\" is a string");
  // A fraction, a string and a number too large for 64 bits all read as 0, and the rest of the
  // reference is kept.
  for (const char* picked : {"1.5", "\"7\"", "1e300"}) {
    ASSERT_TRUE(ReadTemplateFile(
        std::string("{\"format\":\"ulvo-adobe-template/1\",\"path\":\"p\",\"pickedAt\":") + picked + "}", ref, error));
    EXPECT_EQ(ref.pickedAt, 0) << picked;
  }
  // The time needs more than 32 bits and must come back to the last digit. Keys are written in
  // alphabetical order and backslashes are escaped, so the text can be compared as a whole.
  TemplateRef out{"D:\\g\\a.ulvoplay", "aa", "", 1700000000123};
  EXPECT_EQ(WriteTemplateFile(out),
            "{\"format\":\"ulvo-adobe-template/1\",\"path\":\"D:\\\\g\\\\a.ulvoplay\",\"pickedAt\":1700000000123,"
            "\"sha256\":\"aa\",\"sidecarSha256\":\"\"}");
  ASSERT_TRUE(ReadTemplateFile(WriteTemplateFile(out), ref, error));
  EXPECT_EQ(ref.pickedAt, out.pickedAt);
}

// Only a dot in the last part of the path starts an extension, and only the last such dot. The dot
// in the folder a.b is left alone, and name.final keeps its first one. Both kinds of slash
// separate folders.
TEST(Formats, SideFilePaths) {
  EXPECT_EQ(SideFilePath("D:\\a.b\\name"), "D:\\a.b\\name.bindings.json");
  EXPECT_EQ(SideFilePath("D:\\x\\name.final.ulvoplay"), "D:\\x\\name.final.bindings.json");
  EXPECT_EQ(SideFilePath("name"), "name.bindings.json");
  EXPECT_EQ(SideFilePath("/g/lower third.ulvoplay"), "/g/lower third.bindings.json");
}

// Uses EXPECT and not ASSERT because ASSERT can't be used in a function that returns a value.
// After a failed read the caller carries on with whatever was filled in.
TemplateBindings bindingsOf(const std::string& text) {
  TemplateBindings b;
  std::string error;
  EXPECT_TRUE(ReadBindings(text, b, error)) << error;
  return b;
}

// Mixes good and bad entries to show that a bad one is skipped and does not fail the file. The
// entry named 5 and the bare string are dropped and the trigger goes to its own list, which leaves
// pick, pick2, n and hidden.
TEST(Formats, SideFileReading) {
  TemplateBindings b = bindingsOf(R"({"format":"ulvoscene-bindings/1","bindings":[
      {"name":"go","type":"trigger"},{"name":5,"type":"number"},"junk",
      {"name":"pick","type":"enum","values":["a","b"],"options":["x"]},
      {"name":"pick2","type":"enum","values":3,"options":["x",2]},
      {"name":"n","type":"number","default":2.5},{"name":"hidden","type":"number"}],
      "operatorHidden":["hidden",4],"portraitArtboard":65535,"size":{"width":1920,"height":0},
      "textSqueeze":[{"text":"t","minScale":0.5},{"text":1}]})");
  EXPECT_EQ(b.triggers, std::vector<std::string>{"go"});
  ASSERT_EQ(b.fields.size(), 4u);
  // A list under "values" wins over "options".
  EXPECT_EQ(b.fields[0].options, (std::vector<std::string>{"a", "b"}));
  // Here "values" is a number and not a list, so "options" is used, and its number 2 becomes text.
  EXPECT_EQ(b.fields[1].options, (std::vector<std::string>{"x", "2"}));
  EXPECT_TRUE(b.fields[2].hasDefault);
  EXPECT_EQ(b.fields[2].defaultText, "2.5");
  // The field named in operatorHidden is left out here but still counts among the four fields. The
  // 4 in that list is ignored.
  EXPECT_EQ(ValueFieldNames(b), std::vector<std::string>{"n"});
  EXPECT_TRUE(b.hasPortraitArtboard);
  EXPECT_EQ(b.portraitArtboard, 65535);
  // A height of 0 makes the whole size unusable, so the width is not kept alone.
  EXPECT_FALSE(b.hasSize);
  // The second entry has a number where the text should be and is dropped.
  ASSERT_EQ(b.textSqueezes.size(), 1u);
  // 65535 above is the largest artboard accepted. One more, a fraction or a negative number leaves
  // the template without a portrait artboard, while the file itself still reads.
  for (const char* bad : {"65536", "2.5", "-2"})
    EXPECT_FALSE(bindingsOf(std::string(R"({"format":"ulvoscene-bindings/1","portraitArtboard":)") + bad + "}")
                     .hasPortraitArtboard)
        << bad;
  TemplateBindings out;
  std::string error;
  EXPECT_FALSE(ReadBindings(R"({"format":"other/1"})", out, error));
  EXPECT_EQ(error, "not an ulvoscene-bindings/1 sidecar");
}

// A trigger counts as In or Out when the last word of its name is "in" or "out" in any case. "Fly
// In " matches in spite of the trailing blank, "Intro" and "login" do not, and "pInOut" is only an
// Out. Two matches for the same role give an empty answer rather than a guess.
TEST(Formats, InAndOutTriggers) {
  struct Case {
    std::vector<std::string> triggers;
    std::string in, out;
  } cases[] = {
      {{"In", "Out"}, "In", "Out"},
      {{"playIn", "anim_out"}, "playIn", "anim_out"},
      {{"Fly In ", "Intro", "login"}, "Fly In ", ""},
      {{"in", "Fly In"}, "", ""},  // ambiguous
      // A capital starts a word only after a lower-case letter or digit of the
      // name itself: "flyOUT" is "fly" "out", "IN" is one word.
      {{"flyOUT"}, "", "flyOUT"},
      {{"IN", "OUT"}, "IN", "OUT"},
      {{"playIN", "go2Out"}, "playIN", "go2Out"},
      {{"PLAY IN", "LogIN"}, "", ""},  // both end in "in": ambiguous
      {{"pInOut"}, "", "pInOut"},
  };
  for (const Case& c : cases) {
    TemplateBindings b;
    b.triggers = c.triggers;
    EXPECT_EQ(InTrigger(b), c.in);
    EXPECT_EQ(OutTrigger(b), c.out);
  }
  TemplateBindings b = bindingsOf(R"({"format":"ulvoscene-bindings/1","bindings":[{"name":"go","type":"trigger"}],
      "stateMachines":[{"name":"other","inputs":[{"name":"x","type":"trigger"}]},
                       {"name":"main","default":true,"inputs":[{"name":"in","type":"trigger"},{"name":"go","type":"trigger"},
                        {"name":"level","type":"number"},{"name":"pop","type":"trigger"}]}]})");
  // Listed triggers come first, then those of the default state machine that are not there yet.
  // "go" therefore appears once, "x" of the other machine is left out, and so is "level", which is
  // not a trigger.
  std::vector<TriggerMenuItem> menu = TriggerMenuItems(b);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].name, "go");
  EXPECT_TRUE(menu[0].keyable);
  EXPECT_EQ(menu[1].name, "in");
  // "in" is the template's In trigger, so it can't be keyed by hand, but it keeps its place in the
  // menu.
  EXPECT_FALSE(menu[1].keyable);
  EXPECT_EQ(menu[2].name, "pop");
  EXPECT_TRUE(menu[2].keyable);
}

TEST(Formats, FieldValues) {
  FieldValues values;
  values["a/colour"] = {FieldColor, "", 0, false, 0xFF0000FF};
  values["n"] = {FieldNumber, "", 2.5, false, 0};
  values["s"] = {FieldString, "text", 0, false, 0};
  values["b"] = {FieldBoolean, "", 0, true, 0};
  values["unknown/path"] = {FieldImage, "/p.png", 0, false, 0};
  std::string text = WriteFieldValues(values), error;
  // Colours are written as unsigned numbers: 0xFF0000FF is 4278190335, which would be negative in
  // a signed 32-bit integer.
  EXPECT_NE(text.find("\"a/colour\":{\"type\":\"color\",\"value\":4278190335}"), std::string::npos);
  FieldValues back;
  ASSERT_TRUE(ReadFieldValues(text, back, error));
  // Comparing the written texts checks all members of all five values at once.
  EXPECT_EQ(WriteFieldValues(back), text);
  struct Case {
    std::string values, error;
  } cases[] = {
      {R"({"":{"type":"string","value":""}})", "a field path is empty"},
      {R"({"c":{"type":"color","value":-1}})", "field \"c\": a color value of the wrong kind"},
      {R"({"c":{"type":"color","value":1.5}})", "field \"c\": a color value of the wrong kind"},
      {R"({"n":{"type":"number","value":"3"}})", "field \"n\": a number value of the wrong kind"},
      {R"({"d":{"type":"date","value":1}})", "field \"d\": unknown type \"date\""},
      {R"({"x":{"type":"string"}})", "field \"x\" is {\"type\", \"value\"}"},
  };
  // Each case breaks one rule, and the message names the field where there is one. A number in
  // quotes is not converted, and a colour must be a whole number that is not negative.
  for (const Case& c : cases) {
    FieldValues kept = values;
    EXPECT_FALSE(ReadFieldValues(R"({"format":"ulvo-adobe-fields/1","values":)" + c.values + "}", kept, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(kept.size(), values.size());  // the caller's map is untouched
  }
  EXPECT_FALSE(ReadFieldValues(R"({"format":"ulvo-adobe-fields/1","values":[]})", back, error));
  EXPECT_EQ(error, "\"values\" is an object");
}

TEST(VideoRate, NormalizeAndConvert) {
  // The first argument is the length of a frame and the second the number of time units in a
  // second, so the rate is the second over the first: 1001 and 30000 give 30000/1001.
  auto rate = [](int64_t d, int64_t s, uint32_t fields = 1, bool snap = true) {
    return NormalizeRate(d, s, fields, 1, snap);
  };
  ASSERT_TRUE(rate(1001, 30000));
  EXPECT_EQ(rate(1001, 30000)->num, 30000);
  EXPECT_EQ(rate(1000, 29970)->den, 1001);  // 29.97 snaps to 30000/1001
  EXPECT_EQ(rate(1, 24)->num, 24);
  // 59/2 is 29.5 frames a second. The numerator is checked with snapping on, and the denominator
  // with snapping off.
  EXPECT_EQ(rate(2, 59)->num, 59);
  EXPECT_EQ(rate(2, 59, 1, false)->den, 2);
  // Three fields, a rate of 1,000,003 and a frame of no length all give an empty result.
  EXPECT_FALSE(rate(1001, 30000, 3));
  EXPECT_FALSE(rate(1, 1000003));
  EXPECT_FALSE(rate(0, 25));
  VideoRate ntsc{30000, 1001, 1, 1}, pal{25, 1, 1, 1};
  // Halves round away from zero. At 25 frames a second 500 ms is 12.5 frames and gives 13, -500 ms
  // gives -13, 20 ms is 0.5 and gives 1, and 19 ms is 0.475 and gives 0. At 30000/1001, 1001 ms is
  // exactly 30 frames.
  struct Case {
    int64_t ms;
    VideoRate r;
    int64_t frames;
  } cases[] = {{1001, ntsc, 30}, {500, pal, 13}, {-500, pal, -13}, {20, pal, 1}, {19, pal, 0}};
  for (const Case& c : cases) EXPECT_EQ(MillisecondsToFrames(c.ms, c.r), c.frames) << c.ms;
  // The same time of -1/25 second is refused here and converted to frame -1 by the function below.
  EXPECT_FALSE(NonNegativeTimeToFrames(-1, 25, pal));
  EXPECT_EQ(TimeToFrames(-1, 25, pal), -1);
  VideoRate fast{1000000, 1, 1, 1};
  // Times a million frames a second, neither value fits in 64 bits. The result is empty instead of
  // a wrapped number.
  EXPECT_FALSE(TimeToFrames(INT64_MAX - 5, 1, fast));
  EXPECT_FALSE(TimeToFrames(INT64_MIN, 1, fast));
}

// Without a state machine the clip is planned on the graphic's timeline.
TemplateBindings timelineTemplate() { return TemplateBindings(); }

// The order of the triggers matters: marks name a trigger by its position counted from 1, so 3 is
// "pop" and 4 is beyond the end.
TemplateBindings machineTemplate() {
  TemplateBindings b;
  b.triggers = {"in", "out", "pop"};
  b.stateMachines.push_back({"main", true, {}});
  TemplateField level;
  level.name = "level";
  level.type = "number";
  b.fields.push_back(level);
  return b;
}

// The clip is 100 frames at 25 a second throughout. A 60-frame graphic is 40 short, so its still
// at frame 20 is held for 40 frames.
TEST(ClipPlan, TimelineHolds) {
  VideoRate pal{25, 1, 1, 1};
  TimelineFacts facts;
  facts.durationFrames = 60;
  facts.holdFrame = 20;
  ClipTiming automatic = MakeClipTiming(0, 0, true, 0, true);
  ClipPlan p = BuildClipPlan(facts, automatic, 100, pal, timelineTemplate());
  EXPECT_EQ(p.holdFrame, 20);
  EXPECT_EQ(p.holdFrames, 40);
  EXPECT_TRUE(p.notes.empty());
  // Now the graphic is 20 frames longer than the clip: its end is cut by 20 and nothing is held,
  // which -1 stands for.
  facts.durationFrames = 120;
  p = BuildClipPlan(facts, automatic, 100, pal, timelineTemplate());
  EXPECT_TRUE(p.has(NoteOutCut));
  EXPECT_EQ(p.outCut, 20);
  EXPECT_EQ(p.holdFrame, -1);
  facts.durationFrames = 60;
  // The graphic is too short again but has no still of its own, so the plan says so and holds
  // nothing.
  facts.holdFrame = -1;
  p = BuildClipPlan(facts, automatic, 100, pal, timelineTemplate());
  EXPECT_TRUE(p.has(NoteNoStill));
  EXPECT_EQ(p.holdFrame, -1);
  // A hold point chosen by the user: 2 seconds at 25 frames is frame 50, and it works without a
  // still in the graphic.
  p = BuildClipPlan(facts, MakeClipTiming(1, 2.0, true, 0, true), 100, pal, timelineTemplate());
  EXPECT_EQ(p.holdFrame, 50);
  EXPECT_EQ(p.holdFrames, 40);
  // 5 seconds would be frame 125, so the hold moves to the last frame, 59.
  p = BuildClipPlan(facts, MakeClipTiming(1, 5.0, true, 0, true), 100, pal, timelineTemplate());
  EXPECT_EQ(p.holdFrame, 59);
  // Trigger marks have no effect without a state machine, so the plan must say so in a note.
  ClipTiming withMarks = automatic;
  withMarks.triggerMarks = {{3, 1}};
  EXPECT_TRUE(BuildClipPlan(facts, withMarks, 100, pal, timelineTemplate()).has(NoteTriggersNeedStateMachine));
}

TEST(ClipPlan, StateMachineTriggersAndValues) {
  TimelineFacts facts;
  facts.noTimeline = true;
  // Steps count fields and not frames. Out comes 1 second before the end, at frame 100 - 25 = 75,
  // which is step 75 with one field and 150 with two.
  for (uint32_t fields : {1u, 2u}) {
    VideoRate pal{25, 1, fields, 1};
    ClipPlan p = BuildClipPlan(facts, MakeClipTiming(0, 0, true, 1.0, true), 100, pal, machineTemplate());
    ASSERT_EQ(p.triggerItems.size(), 2u);
    EXPECT_EQ(p.triggerItems[0].path, "in");
    EXPECT_EQ(p.triggerItems[0].step, 0);
    EXPECT_EQ(p.triggerItems[1].path, "out");
    EXPECT_EQ(p.triggerItems[1].step, 75 * int64_t(fields));
  }
  VideoRate pal{25, 1, 1, 1};
  // A lead of 10 seconds is 250 frames, longer than the clip. Out is moved to step 1, so it still
  // comes after In at step 0.
  ClipPlan p = BuildClipPlan(facts, MakeClipTiming(0, 0, true, 10.0, true), 100, pal, machineTemplate());
  EXPECT_TRUE(p.has(NoteOutLeadTooLong));
  EXPECT_EQ(p.triggerItems.back().step, 1);
  p = BuildClipPlan(facts, MakeClipTiming(0, 0, true, 0.0, true), 100, pal, machineTemplate());
  EXPECT_EQ(p.triggerItems.size(), 1u);  // no Out: e equals c
  // With both switches off neither In nor Out is fired, which leaves only the marks set below.
  ClipTiming timing = MakeClipTiming(0, 0, false, 0, false);
  timing.triggerMarks = {{10, 3}, {20, 4}, {100, 1}};  // "pop"; beyond the menu; outside the clip
  // "level" loses its key at 5, which is not a number, and keeps those at 0 and 7. The tracks
  // without a matching field add no items, and the note about them appears once.
  timing.valueTracks = {{"level", {{0, 1.0}, {5, NAN}, {7, 2.0}}}, {"nope", {{0, 1}}}, {"nope2", {}}};
  p = BuildClipPlan(facts, timing, 100, pal, machineTemplate());
  ASSERT_EQ(p.triggerItems.size(), 1u);
  EXPECT_EQ(p.triggerItems[0].path, "pop");
  EXPECT_TRUE(p.has(NoteTriggerWithoutTrigger));
  ASSERT_EQ(p.valueItems.size(), 2u);
  EXPECT_EQ(p.valueItems[1].step, 7);
  EXPECT_EQ(std::count(p.notes.begin(), p.notes.end(), NoteValueWithoutNumber), 1);
}

TEST(FrameKeys, FormatAndStateKeys) {
  VideoFormat f;
  f.rate = {30000, 1001, 2, 1};
  f.width = 1920;
  f.height = 1080;
  f.designWidth = 1920;
  f.designHeight = 1080;
  // The design size is always written with three decimals, so equal sizes give equal keys.
  EXPECT_EQ(FormatKey(f), "30000/1001,2t,1920x1080,d1920.000x1080.000,armed,a0");
  ClipPlan plan;
  EXPECT_EQ(StateKey(plan), "h=-1,0");
  TimelineItem in;
  in.step = 0;
  in.path = "in";
  TimelineItem v;
  v.step = 50;
  v.path = "a/b";
  v.number = 0.5;
  plan.triggerItems = {in};
  plan.valueItems = {v};
  // Each name is preceded by its length: 2 for "in", 3 for "a/b".
  EXPECT_EQ(StateKey(plan), "h=-1,0;t0=2:in;v50:3:a/b=0.5");
  // Names holding the key's own separators cannot make two plans collide.
  ClipPlan a, b;
  // Without the lengths, both plans would read t0=x;t0=y at step 0. With them, one has a single
  // name of 6 characters and the other two names of 1.
  TimelineItem t1;
  t1.path = "x;t0=y";
  a.triggerItems = {t1};
  TimelineItem t2 = t1, t3 = t1;
  t2.path = "x";
  t3.path = "y";
  b.triggerItems = {t2, t3};
  EXPECT_NE(StateKey(a), StateKey(b));
  Template t;
  t.sha256 = "s";
  t.sidecarSha256 = "side";
  Template edited = t;
  edited.sidecarSha256 = "side2";
  EXPECT_NE(PoolKey(t, "d", "f"), PoolKey(edited, "d", "f"));  // the side file is part of the keys
  EXPECT_NE(FactsKey(t, f), FactsKey(edited, f));
}

// Only the pixel bytes matter to the cache tests, so the frame's other members keep their
// defaults.
std::shared_ptr<const Frame> frameOf(size_t bytes) {
  auto f = std::make_shared<Frame>();
  f->pixels.assign(bytes, 1);
  return f;
}

TEST(FrameCache, QuarterRuleAndLeastRecentlyUsedOut) {
  // A frame may take at most a quarter of the limit, here 16,777,216 bytes. The first frame is
  // 8,294,400 and fits; the second is 132,710,400 and does not.
  FrameCache cache(64ll << 20);
  cache.insert("hd", frameOf(1920 * 1080 * 4));
  EXPECT_TRUE(cache.find("hd"));
  cache.insert("hd", frameOf(7680 * 4320 * 4));  // too large: not stored, and the old entry is gone
  EXPECT_FALSE(cache.find("hd"));
  // A quarter of 400 is exactly 100, so a frame of just that size is still stored, and four of
  // them fill the cache.
  FrameCache quarters(400);
  for (const char* k : {"1", "2", "3", "4"}) quarters.insert(k, frameOf(100));
  EXPECT_EQ(quarters.size(), 4u);
  EXPECT_TRUE(quarters.find("1"));  // "2" is now the least recently used
  // A fifth frame would make 500 bytes, so one has to go. The lookup of "1" above counted as a use
  // and saved it.
  quarters.insert("5", frameOf(100));
  EXPECT_FALSE(quarters.find("2"));
  EXPECT_TRUE(quarters.find("1"));
  EXPECT_EQ(quarters.used(), 400);
}

// A known code without a sentence of its own shows its name, an unknown one shows UNKNOWN, and 100
// gives no text at all. The notes follow in a fixed order whatever order the members were filled
// in.
TEST(StatusText, HeadlinesAndNotes) {
  EXPECT_EQ(StatusText(10), "Ulvo graphic can't be drawn (ERR_READBACK)");
  EXPECT_EQ(StatusText(100), "");
  EXPECT_EQ(StatusText(6), "The template doesn't match its field file: re-export it from the Ulvo editor");
  EXPECT_EQ(StatusText(77), "Ulvo graphic can't be drawn (UNKNOWN)");
  FrameAnswer a;
  a.plan.notes = {NoteOutCut};
  a.plan.outCut = 12;
  a.match.extraPaths = {"x"};
  a.match.mismatchedPaths = {"a", "b", "c"};
  a.match.missingPictures = {"/pics/logo.png"};
  a.frameFacts.lostDevices = 2;
  a.frameFacts.lostDeviceCeiling = 3;
  // The rate turns frames into seconds: 12 / 25 is 0.48. One extra value and three mismatched ones
  // cover both the singular and the plural wording.
  std::vector<std::string> notes = FrameNotes(a, 25);
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "Out cut: the clip is 12 frames (0.48 s) shorter than the graphic");
  EXPECT_EQ(notes[1], "1 value isn't in this template");
  EXPECT_EQ(notes[2], "3 values don't fit this template's field (type or option changed)");
  EXPECT_EQ(notes[3], "Picture not found: logo.png");
  EXPECT_EQ(notes[4], "The graphics card was reset 2 of 3 times; restart Premiere soon");
}

TEST(DesignSize, PortraitRules) {
  TemplateBindings withPortrait;
  withPortrait.hasPortraitArtboard = true;
  withPortrait.portraitArtboard = 2;
  // The output is taller than wide and the template names a portrait artboard, so that one is
  // chosen. No portrait size is given, so the output's own size is used.
  DesignSizeResult r = DesignSize(1, 0, 0, withPortrait, 1080, 1920, false);
  EXPECT_EQ(r.artboard, 2u);
  EXPECT_TRUE(r.portrait);
  EXPECT_EQ(r.width, 1080);
  EXPECT_EQ(r.height, 1920);
  r = DesignSize(1, 0, 0, TemplateBindings(), 1080, 1920, false);
  EXPECT_EQ(r.artboard, 1u);
  EXPECT_EQ(r.width, 1080);
  // The last argument is the only change from the call before: the design goes back to artboard 0
  // and is 1920 wide, though the output is 1080.
  r = DesignSize(1, 0, 0, TemplateBindings(), 1080, 1920, true);
  EXPECT_EQ(r.artboard, 0u);
  EXPECT_EQ(r.width, 1920);
  // A custom size with a width of 0 is not usable, so the width falls back to that of the output.
  r = DesignSize(4, 0, 500, TemplateBindings(), 1920, 1080, false);
  EXPECT_EQ(r.width, 1920);
  withPortrait.hasPortraitSize = true;
  withPortrait.portraitWidth = 540;
  withPortrait.portraitHeight = 960;
  withPortrait.hasSize = true;
  withPortrait.width = 960;
  withPortrait.height = 540;
  r = DesignSize(1, 0, 0, withPortrait, 1080, 1920, false);  // scaled by min(1080/540, 1920/960) = 2
  EXPECT_EQ(r.width, 1080);
  EXPECT_EQ(r.height, 1920);
  // The landscape size is scaled by the same factor of 2, from 960 to 1920.
  EXPECT_EQ(r.baseWidth, 1920);
}

// Only a view of the vector's bytes, in ARGB order with rows of w * 4 bytes. The vector must
// outlive it and must not be resized meanwhile.
World worldOf(std::vector<uint8_t>& argb, int w, int h) { return World{argb.data(), w * 4, w, h}; }

TEST(Pixels, CompositeAndCopyVectors) {
  const uint8_t frame[] = {0, 0, 128, 128, 50, 60, 70, 0};  // BGRA: red 128 at alpha 128; then alpha 0 with colour
  std::vector<uint8_t> out = {255, 0, 0, 0, 255, 1, 2, 3};  // opaque black, then opaque (1,2,3)
  // Frames are premultiplied, so red 128 at alpha 128 is added to black as it is and gives 128.
  // The pixel with alpha 0 leaves the background untouched even though it carries colour.
  CompositeOver(frame, 2, 1, worldOf(out, 2, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 128, 0, 0, 255, 1, 2, 3}));
  // Replaces the old content and undoes the premultiplying: 128 x 255 / 128 is 255 red at alpha
  // 128. Alpha 0 leaves nothing to divide by, so that pixel becomes all zero.
  CopyUnpremultiplied(frame, 2, 1, worldOf(out, 2, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{128, 255, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ScaleWidthByAspect(960, 2, 1), 1920u);
  EXPECT_EQ(ScaleWidthByAspect(960, 1, 1), 960u);
  // 960 x 1000 would be 960,000.
  EXPECT_EQ(ScaleWidthByAspect(960, 1000, 1), 960u);  // beyond 65536 keeps the width
}

TEST(Pixels, StripGeometry) {
  Band b = StripBand(1920, 1080);
  EXPECT_EQ(b.x, 96);
  EXPECT_EQ(b.x + b.width - 1, 1823);
  EXPECT_EQ(b.y, 756);
  EXPECT_EQ(b.y + b.height - 1, 875);
  // Even in a picture only 10 rows high the strip keeps one row, so there is something to draw.
  b = StripBand(100, 10);
  EXPECT_EQ(b.x, 5);
  EXPECT_EQ(b.y, 7);
  EXPECT_EQ(b.width, 90);
  EXPECT_EQ(b.height, 1);
  std::vector<uint8_t> buffer(1920 * 1080 * 4, 0);
  DrawStripBand(buffer, 1920, 1080, b);
  // Finds a pixel in the BGRA buffer, so index 2 is red and index 3 is alpha.
  auto px = [&](int x, int y) { return buffer.data() + (size_t(y) * 1920 + x) * 4; };
  // One column left of the strip nothing may be drawn.
  EXPECT_EQ(px(95, 800)[3], 0);
  EXPECT_EQ(px(96, 756)[3], 153);
  // Stripes of 12: (x + y) / 12 even is dark (red 90), odd light (red 132).
  EXPECT_EQ(px(96, 756)[2], ((96 + 756) / 12) % 2 == 0 ? 90 : 132);
}

TEST(Pixels, ResampleNarrowsByBoxFilter) {
  std::vector<uint8_t> frame = {0, 0, 100, 255, 0, 0, 200, 255};  // two pixels
  // Two pixels share the one that is left, so red is the mean of 100 and 200.
  std::vector<uint8_t> out = ResampleRows(frame, 2, 1, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 150, 255}));
  // Widening one pixel to three repeats it: 3 x 4 bytes, and byte 8 is the start of the third
  // pixel.
  out = ResampleRows(std::vector<uint8_t>{10, 10, 10, 10}, 1, 1, 3);
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out[8], 10);
}

// Six digits get full alpha and eight carry their own in front; the # may be left out and blanks
// are ignored. The texts with a sign or 0x have six or eight characters, so a length check would
// let them through, and common number parsers would accept them. Each character must be a hex
// digit.
TEST(FieldEditor, ParseColour) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t colour;
  } cases[] = {{"#80ff0000", true, 0x80FF0000},
               {"00FF00", true, 0xFF00FF00},
               {" # 12 34 56 ", true, 0xFF123456},
               {"#12345", false, 0},
               {"+12345", false, 0},
               {"0x1234", false, 0},
               {"-0FFFFFF", false, 0},
               {"0x123456", false, 0}};
  for (const Case& c : cases) {
    uint32_t colour = 0;
    EXPECT_EQ(ParseColour(c.text, colour), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(colour, c.colour) << c.text;
    }
  }
}

TEST(Pipl, Bytes) {
  std::vector<uint8_t> b = PiplBytes();
  ASSERT_GE(b.size(), 10u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[6], 13);  // property count
  // First property: '8BIM' 'kind' 0 4 'eFKT', four-character codes little-endian.
  const uint8_t first[] = {'M', 'I', 'B', '8', 'd', 'n', 'i', 'k', 0, 0, 0, 0, 4, 0, 0, 0, 'T', 'K', 'F', 'e'};
  // The first property takes bytes 10 to 29: four words of header and one of data. The next one
  // therefore starts at 30.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.begin() + 30), std::vector<uint8_t>(first, first + 20));
  // 'name': a length byte 12 and "Ulvo Graphic", padded to 16 bytes.
  EXPECT_EQ(b[30 + 12], 16);
  // The name's data starts after its own four header words, at byte 46. The length byte and 12
  // letters make 13 bytes, and zeros fill up the rest.
  EXPECT_EQ(b[30 + 16], 12);
  EXPECT_EQ(std::string(b.begin() + 47, b.begin() + 59), "Ulvo Graphic");
  EXPECT_EQ(b[59], 0);
  // The header leaves a remainder of 2 when divided by 4, so any other remainder would mean a
  // property was not padded to whole words.
  EXPECT_EQ(b.size() % 4, 2u);  // a 10-byte header, then properties of whole words
}

}  // namespace
