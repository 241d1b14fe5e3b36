// Tests of ulvove_graphics over the fake engine, whose pictures tell at which
// step they were drawn and whose scene and failures the test describes.
#include "fake_engine.h"
#include "support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace ulvove_test;
using ::testing::ElementsAre;

namespace {

// The tests describe a scene, open a graphic on it, render frames and then check statuses,
// messages, the engine's call log and the records decoded from the pixels. The scene has to be
// described before the open, because the engine copies it on load; faults are consulted as calls
// come, so they can also be armed later. The log stays empty unless its option is on. Steps count
// from 0 and a step's advance comes before its picture, so progressive frame n shows n + 1
// advances.
constexpr uint32_t kRemoved = 0x887A0005u;
constexpr uint32_t kHung = 0x887A0006u;

// Gives a test the default scene: one artboard with a single 2 second animation, no machine and no
// properties. Tests that loop over cases and change the scene call ulvofake::reset() again
// themselves, or clear what they added.
class Fake : public ::testing::Test {
 protected:
  void SetUp() override {
    ulvofake::reset();
    // ulvofake::reset() covers only the fake engine, so the library's own setting is put back
    // separately.
    ulvove_set_pool_cap(8);
  }
  ulvofake::Scene& scene() { return ulvofake::scene(); }
  ulvofake::Options& options() { return ulvofake::options(); }
  // The reference belongs to the current scene; fetch it again after ulvofake::reset(), which
  // replaces the artboards.
  ulvofake::Artboard& artboard() { return ulvofake::scene().artboards[0]; }
  void addProperty(const char* path, uint32_t kind) {
    ulvofake::Property p;
    p.path = path;
    p.kind = kind;
    // Reaches only engines that load afterwards. The first property of kind 1 is also the number
    // that pictures carry, so the order of additions matters.
    scene().properties.push_back(p);
  }
};

ulvofake::Picture at(const Frame& f, uint32_t x, uint32_t y) {
  // x must lie a multiple of 4 columns from the placed picture's left edge, with four pixels left
  // in the row, or the decoded fields come out shifted.
  return ulvofake::decode(&f.pixels[(size_t(y) * f.info.width + x) * 4]);
}

// Calls of the engine whose log line begins with the prefix.
std::vector<std::string> calls(const UlvoSceneEngine* e, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : e->log) {
    // A plain prefix match: "VMSet" finds numbers and strings alike, and "Advance" would also find
    // "AdvanceHeld". A line shorter than the prefix does not match.
    if (line.compare(0, prefix.size(), prefix) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

UlvoveValue number(const char* path, double v) {
  UlvoveValue value{};
  value.type = ULVOVE_VALUE_NUMBER;
  // Keeps the pointer, not a copy, so the path must outlive the value; the tests pass literals.
  value.path = path;
  value.number = v;
  return value;
}

UlvoveValue typed(uint32_t type, const char* path) {
  UlvoveValue value{};
  value.type = type;
  value.path = path;
  return value;
}

UlvoveTimelineItem item(int64_t step, const UlvoveValue& v) { return UlvoveTimelineItem{step, v}; }

TEST_F(Fake, PlacementContainsAndCentres) {
  struct Case {
    float designW, designH;
    uint32_t width, height;
    uint32_t placedW, placedH, x, y;
    float scale;
  };
  // The smaller of the two ratios is the scale. For 1920x1080 in 720x576 that is 720 / 1920 =
  // 0.375, giving 405 rows with (576 - 405) / 2 = 85 rows above. For 1080x1920 in 1920x1080 it is
  // 0.5625: 607.5 columns round to 608, and (1920 - 608) / 2 = 656 columns stay empty on the left.
  const Case cases[] = {
      {1920, 1080, 720, 576, 720, 405, 0, 85, 0.375f},
      {1920, 1080, 1920, 1080, 1920, 1080, 0, 0, 1.0f},
      {1080, 1920, 1920, 1080, 608, 1080, 656, 0, 0.5625f},
      {100, 100, 7, 5, 5, 5, 1, 0, 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.designW << "x" << c.designH << " in " << c.width << "x" << c.height);
    Graphic g;
    open(g, openArgs(format(c.width, c.height, 25, 1, 1, c.designW, c.designH)));
    ASSERT_EQ(g.status, 0) << g.message;
    const UlvoSceneEngine* e = ulvofake::lastEngine();
    // The engine's texture has the size of the placed picture, not of the whole frame; the bars
    // around it are added outside the engine.
    EXPECT_EQ(e->texWidth, c.placedW);
    EXPECT_EQ(e->texHeight, c.placedH);
    EXPECT_FLOAT_EQ(e->renderScale, c.scale);
    Frame f = render(g.g, 0);
    ASSERT_EQ(f.status, 0) << f.message;
    size_t inside = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint8_t* px = &f.pixels[(size_t(y) * c.width + x) * 4];
        bool placed = x >= c.x && x < c.x + c.placedW && y >= c.y && y < c.y + c.placedH;
        uint32_t word;
        std::memcpy(&word, px, 4);
        if (!placed) {
          ASSERT_EQ(word, 0u) << "outside the placed picture at " << x << "," << y;
        } else if ((x - c.x) % 4 == 0) {
          ASSERT_EQ(word, 1u) << "the picture after one advance at " << x << "," << y;
          ++inside;
        }
      }
    }
    // Proves that the loop really met the picture. Columns 0, 4, 8 and so on count, rounded up: a
    // 5x5 picture has (5 + 3) / 4 = 2 such columns in 5 rows, 10 pixels.
    EXPECT_EQ(inside, size_t((c.placedW + 3) / 4) * c.placedH);
  }
}

// With two fields a frame covers two steps: frame 3 needs steps 6 and 7, so 8 advances from the
// start. Even rows carry the earlier step when the top field comes first, and the later step
// otherwise.
TEST_F(Fake, InterlacedFramesWeaveTheirTwoStepsByRowParity) {
  for (uint32_t topFieldFirst : {1u, 0u}) {
    SCOPED_TRACE(::testing::Message() << "top_field_first " << topFieldFirst);
    OpenArgs args = openArgs(format(64, 36, 30000, 1001, 2));
    args.format.top_field_first = topFieldFirst;
    Graphic g;
    open(g, args);
    ASSERT_EQ(g.status, 0) << g.message;
    Frame f = render(g.g, 3);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(f.info.steps_advanced, 8);
    EXPECT_EQ(f.info.step, 8);
    // The picture after the advance at step 6 has seen 7 advances, after step 7 eight.
    const uint32_t even = topFieldFirst ? 7 : 8;
    const uint32_t odd = topFieldFirst ? 8 : 7;
    for (uint32_t y = 0; y < 36; ++y) {
      ASSERT_EQ(at(f, 0, y).advances, y % 2 == 0 ? even : odd) << "row " << y;
    }
    // The step length is rounded to a float before it is multiplied, to match the precision in
    // which the steps are expected to be taken. The row checked next is one of the later field,
    // hence 8 steps.
    const double step = static_cast<float>(1001.0 / 60000.0);
    EXPECT_NEAR(at(f, 0, topFieldFirst ? 1 : 0).time, 8 * step, 1e-6);
  }
}

// A hold of frame 10 for 5 frames makes frames 11 to 15 repeat the timeline time of frame 10,
// while the engine's advance count goes on rising.
TEST_F(Fake, HoldKeepsTheTimelineTimeOfItsFrame) {
  options().log = true;
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  char err[256] = "";
  ASSERT_EQ(ulvove_set_hold(g.g, 10, 5, err, sizeof err), 0) << err;
  std::vector<float> timeline;
  for (int64_t n = 9; n <= 16; ++n) {
    Frame f = render(g.g, n);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(at(f, 0, 0).advances, uint32_t(n + 1)) << "every step advances, held or not";
    timeline.push_back(at(f, 0, 0).timeline);
  }
  // The list starts at frame 9, so index 1 is frame 10 and indexes 2 to 6 are the held frames 11
  // to 15. Index 7 is frame 16, where the timeline moves again.
  for (size_t k = 2; k <= 6; ++k) {
    EXPECT_EQ(timeline[k], timeline[1]) << "frame " << 9 + k << " shows frame 10's time";
  }
  EXPECT_LT(timeline[0], timeline[1]);
  EXPECT_GT(timeline[7], timeline[6]);
  EXPECT_EQ(calls(ulvofake::lastEngine(), "AdvanceHeld").size(), 5u);
  // A seek of -1 tells the engine to leave the timeline where it is; 0.04 s is one step at 25
  // frames per second.
  EXPECT_THAT(calls(ulvofake::lastEngine(), "AdvanceHeld")[0], "AdvanceHeld -1 0.04");
}

// The held frame itself is reached by an ordinary advance. Only the frames after it are held, so a
// hold of (0, 1) touches step 1 and neither step 0 nor step 2.
TEST_F(Fake, HoldOfFrameZeroForOneFrameHoldsStepOneOnly) {
  options().log = true;
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  ASSERT_EQ(ulvove_set_hold(g.g, 0, 1, nullptr, 0), 0);
  Frame f = render(g.g, 2);
  ASSERT_EQ(f.status, 0) << f.message;
  std::vector<std::string> advances;
  for (const std::string& line : ulvofake::lastEngine()->log) {
    // The prefix takes in AdvanceHeld as well, which is wanted here. Advances by 0 are left out
    // because they do not move the picture.
    if (line.rfind("Advance", 0) == 0 && line != "Advance 0") {
      advances.push_back(line);
    }
  }
  EXPECT_THAT(advances, ElementsAre("Advance 0.04", "AdvanceHeld -1 0.04", "Advance 0.04"));
}

// A hold is counted against the seek ceiling as frame + frames + 1 steps, and a refused one leaves
// the earlier hold in force. Re-priming is expected only when a call really changes the hold.
TEST_F(Fake, HoldRefusalsAndWhenAHoldReprimes) {
  options().log = true;
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  ASSERT_EQ(ulvove_set_seek_ceiling(g.g, 10), 10);
  ASSERT_EQ(ulvove_set_hold(g.g, 1, 2, nullptr, 0), 0);
  char err[256] = "";
  EXPECT_EQ(ulvove_set_hold(nullptr, 1, 1, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic");
  struct Case {
    int64_t frame, frames;
  };
  // The last case is the nearest miss: 5 + 5 + 1 = 11 steps against a ceiling of 10. The others
  // have a negative frame, a negative length and a frame far past the ceiling.
  for (Case c : {Case{-1, 2}, Case{0, -1}, Case{360001, 1}, Case{5, 5}}) {
    EXPECT_EQ(ulvove_set_hold(g.g, c.frame, c.frames, err, sizeof err), 1);
    EXPECT_EQ(std::string(err), (::testing::Message() << "a hold of frame " << c.frame << " for " << c.frames
                                                      << " frames is outside this graphic's seek ceiling (10 steps)")
                                    .GetString());
  }
  // With the hold of (1, 2) still set, steps 2 and 3 of the five are the held ones.
  ASSERT_EQ(render(g.g, 4).status, 0);
  EXPECT_EQ(calls(ulvofake::lastEngine(), "AdvanceHeld").size(), 2u) << "refused holds keep the hold of (1, 2)";
  EXPECT_EQ(ulvove_set_hold(g.g, 5, 4, err, sizeof err), 0) << "(5 + 4 + 1) steps reach the ceiling exactly";
  EXPECT_EQ(ulvove_set_hold(g.g, 0, 0, nullptr, 0), 0);

  // The frames asked for below rise from 0 to 4 one at a time. From frame 1 on, a re-prime can
  // therefore come only from the hold and not from going back.
  auto reprimes = [&](int64_t frame) { return render(g.g, frame).info.reprimed; };
  EXPECT_EQ(reprimes(0), 1u) << "the hold of (5, 4) was set and cleared";
  EXPECT_EQ(ulvove_set_hold(g.g, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(reprimes(1), 0u) << "clearing a hold that was not set";
  EXPECT_EQ(ulvove_set_hold(g.g, 3, 2, nullptr, 0), 0);
  EXPECT_EQ(reprimes(2), 1u) << "setting a hold";
  EXPECT_EQ(ulvove_set_hold(g.g, 3, 2, nullptr, 0), 0);
  EXPECT_EQ(reprimes(3), 0u) << "setting the same hold again";
  EXPECT_EQ(ulvove_set_hold(g.g, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(reprimes(4), 1u) << "clearing a set hold";
}

// A bound machine refuses a hold with status 11, but a length of 0 means clearing and is accepted
// whatever frame comes with it.
TEST_F(Fake, HoldOnAMachineIsRefusedButClearingWorks) {
  artboard().machines = 1;
  artboard().defaultMachine = 0;
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  char err[256] = "";
  EXPECT_EQ(ulvove_set_hold(g.g, 3, 2, err, sizeof err), 11);
  EXPECT_STREQ(err, "state machine 0 is bound: a machine template is held by its triggers, not by a hold");
  EXPECT_EQ(ulvove_set_hold(g.g, 3, 0, err, sizeof err), 0);
}

// Without animations the fake refuses AdvanceHeld, yet setting the hold succeeds, so the failure
// shows only while rendering. Step 0 is an ordinary advance and step 1 is the first held one.
TEST_F(Fake, HeldStepRefusedByTheEngineFailsAndReprimes) {
  artboard().animations.clear();
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  ASSERT_EQ(ulvove_set_hold(g.g, 0, 2, nullptr, 0), 0);
  Frame f = render(g.g, 4);
  EXPECT_EQ(f.status, 11);
  EXPECT_EQ(f.message,
            "frame 4: the timeline could not be held at step 1 (ulvoscene_core refused the held tick: a "
            "machine bound, or no timeline)");
  Frame again = render(g.g, 4);
  EXPECT_EQ(again.status, 11);
  // A run that broke off midway is not continued: the same frame starts over and fails at the same
  // step.
  EXPECT_EQ(again.info.reprimed, 1u);
}

TEST_F(Fake, TimelineItemsApplyInStepOrderBeforeTheirAdvance) {
  options().log = true;
  addProperty("a", 1);
  addProperty("b", 1);
  addProperty("c", 1);
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  // Given out of order on purpose. The items must run by step, and the two on step 10 must keep
  // their given order, b before c.
  const UlvoveTimelineItem items[] = {item(50, number("a", 1)), item(10, number("b", 2)), item(10, number("c", 3))};
  char err[256] = "";
  ASSERT_EQ(ulvove_set_timeline(g.g, items, 3, err, sizeof err), 0) << err;
  Frame f = render(g.g, 60);
  ASSERT_EQ(f.status, 0) << f.message;
  EXPECT_EQ(f.info.reprimed, 1u) << "new items make the next frame start again";
  // Pictures carry the first number property in the scene, which is 'a' because it was added
  // first.
  EXPECT_EQ(at(f, 0, 0).number, 1.0f) << "the picture shows the value of 'a' set at step 50";
  EXPECT_THAT(calls(ulvofake::lastEngine(), "VMSet"),
              ElementsAre("VMSetNumber b 2", "VMSetNumber c 3", "VMSetNumber a 1"));
  // Item of step s lands after s advances since the re-prime's ResetArtboard.
  const std::vector<std::string>& log = ulvofake::lastEngine()->log;
  // base() of the reverse match is the position just after the last ResetArtboard, so only the run
  // that drew frame 60 is counted.
  auto reset = std::find(log.rbegin(), log.rend(), "ResetArtboard").base();
  auto b = std::find(reset, log.end(), "VMSetNumber b 2");
  auto a = std::find(reset, log.end(), "VMSetNumber a 1");
  // Steps 0 to 9 come before the item of step 10, so exactly 10 advances precede it. The exact
  // text leaves out advances by 0.
  EXPECT_EQ(std::count(reset, b, "Advance 0.04"), 10);
  EXPECT_EQ(std::count(reset, a, "Advance 0.04"), 50);
}

// A list is taken as a whole or not at all: one bad item refuses the good one next to it, and the
// items set before stay in force.
TEST_F(Fake, TimelineItemRefusalsKeepTheOldItems) {
  options().log = true;
  addProperty("count", 1);
  addProperty("title", 2);
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  const UlvoveTimelineItem good = item(2, number("count", 7));
  ASSERT_EQ(ulvove_set_timeline(g.g, &good, 1, nullptr, 0), 0);
  struct Case {
    const char* name;
    UlvoveTimelineItem item;
    int32_t status;
    const char* message;
  };
  UlvoveValue badType = typed(9, "count");
  // Status 6 means that the path exists with another type, 5 that it does not exist, and 1 that
  // the item itself is malformed.
  const Case cases[] = {
      {"due before the clip", item(-3, number("count", 1)), 1, "item 0 is due before the clip starts (step -3)"},
      {"unknown value type", item(1, badType), 1, "value type 9 is not one this renderer knows"},
      {"no path", item(1, typed(1, nullptr)), 1, "a value of type 1 has no path"},
      {"wrong kind", item(1, number("title", 1)), 6, "'title' is a string field, not a number"},
      {"no such field", item(1, typed(ULVOVE_VALUE_BOOL, "missing")), 5, "the template has no bool field 'missing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UlvoveTimelineItem both[] = {good, c.item};
    char err[256] = "";
    EXPECT_EQ(ulvove_set_timeline(g.g, both, 2, err, sizeof err), c.status);
    std::string expected = c.message;
    // The bad item stands second in the list, so the message has to name index 1 rather than the 0
    // written in the table.
    if (c.status == 1 && expected.rfind("item ", 0) == 0) {
      expected = "item 1 is due before the clip starts (step -3)";
    }
    EXPECT_EQ(err, expected);
  }
  char err[256] = "";
  EXPECT_EQ(ulvove_set_timeline(nullptr, &good, 1, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or no items");
  EXPECT_EQ(ulvove_set_timeline(g.g, nullptr, 1, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or no items");

  Frame f = render(g.g, 3);
  ASSERT_EQ(f.status, 0) << f.message;
  // Rendering frame 3 passes step 2, so the single logged set shows that the first list was
  // applied once and that nothing of the refused ones reached the engine.
  EXPECT_THAT(calls(ulvofake::lastEngine(), "VMSet"), ElementsAre("VMSetNumber count 7"));
  // A null list is fine only together with a count of 0; the same pointer with a count of 1 was
  // refused above.
  ASSERT_EQ(ulvove_set_timeline(g.g, nullptr, 0, nullptr, 0), 0) << "a count of 0 clears";
  EXPECT_EQ(render(g.g, 4).info.reprimed, 1u);
  // The count covers the engine's whole log, so it stays at 1 only if the new run no longer
  // applies the cleared item.
  EXPECT_EQ(calls(ulvofake::lastEngine(), "VMSet").size(), 1u);
}

// The scene has no 'logo' field. An image item is accepted unchecked, so the error appears on the
// step where it falls due, and the message names that step.
TEST_F(Fake, ItemFailingOnItsStepNamesTheStepAndReprimesNext) {
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  static const uint8_t pixels[4] = {1, 2, 3, 4};
  UlvoveValue image = typed(ULVOVE_VALUE_IMAGE, "logo");
  image.pixels = pixels;
  image.image_width = 1;
  image.image_height = 1;
  image.image_stride = 4;
  const UlvoveTimelineItem it = item(3, image);
  ASSERT_EQ(ulvove_set_timeline(g.g, &it, 1, nullptr, 0), 0) << "images are not checked until they are due";
  Frame f = render(g.g, 5);
  EXPECT_EQ(f.status, 5);
  EXPECT_EQ(f.message, "the template has no image field 'logo' (or it has no placeholder to fill) (due on step 3)");

  // A buffer without room for more keeps the message cut and terminated.
  std::vector<uint8_t> buffer(16 * 8 * 4);
  UlvoveFrameInfo info = frameInfo();
  // Room for 19 characters and the terminator, exactly the length of "the template has no".
  char small[20];
  EXPECT_EQ(ulvove_render_frame(g.g, 5, buffer.data(), 512, &info, small, sizeof small), 5);
  EXPECT_STREQ(small, "the template has no");
  EXPECT_EQ(info.reprimed, 1u);
}

TEST_F(Fake, InitialValuesReachTheEngineOrFailTheOpen) {
  options().log = true;
  addProperty("title", 2);
  addProperty("logo", 7);
  addProperty("fire", 6);
  artboard().machines = 1;
  artboard().defaultMachine = 0;
  // State-machine inputs are fired only on a bound machine, which is why the scene also gets a
  // default machine.
  artboard().machineTriggers = {"go"};
  // Two rows of 12 bytes: 2 pixels x 4 bytes and 4 bytes of padding, so the stride is wider than
  // the row.
  static const uint8_t pixels[2 * 12] = {};
  UlvoveValue image = typed(ULVOVE_VALUE_IMAGE, "logo");
  image.pixels = pixels;
  image.image_width = 2;
  image.image_height = 2;
  image.image_stride = 12;
  UlvoveValue text = typed(ULVOVE_VALUE_STRING, "title");
  text.text = nullptr;
  struct Case {
    const char* name;
    UlvoveValue value;
    int32_t status;
    const char* message;
    const char* call;
  };
  // The null text has to arrive as an empty string, hence the expected log line that ends in a
  // space. A null call means that no engine call is looked for, as with an unset value or an open
  // that fails.
  const Case cases[] = {
      {"string, null text", text, 0, "", "VMSetString title "},
      {"image with a wide stride", image, 0, "", "VMSetImagePixels logo 2x2"},
      {"view-model trigger", typed(ULVOVE_VALUE_TRIGGER, "fire"), 0, "", "VMFireTrigger fire"},
      {"state-machine input", typed(ULVOVE_VALUE_TRIGGER, "go"), 0, "", "SMFireTrigger go"},
      {"unset", typed(ULVOVE_VALUE_UNSET, nullptr), 0, "", nullptr},
      {"no trigger", typed(ULVOVE_VALUE_TRIGGER, "nothing"), 7,
       "no view-model trigger or state-machine input is named 'nothing'", nullptr},
      {"wrong kind", number("title", 2), 6, "'title' is a string field, not a number", nullptr},
      {"no such field", typed(ULVOVE_VALUE_COLOR, "tint"), 5, "the template has no colour field 'tint'", nullptr},
      {"no image field",
       [&] {
         UlvoveValue v = image;
         v.path = "title";
         return v;
       }(),
       5, "the template has no image field 'title' (or it has no placeholder to fill)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenArgs args = openArgs(format(16, 8));
    args.values = {c.value};
    Graphic g;
    open(g, args);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.message, c.message);
    if (c.call) {
      ASSERT_NE(ulvofake::lastEngine(), nullptr);
      // Exactly one call: setting up the graphic must not apply an initial value twice, which
      // would matter for a trigger because it counts its fires.
      EXPECT_EQ(calls(ulvofake::lastEngine(), c.call).size(), 1u);
    }
  }
  // The graphics of the loop are out of scope here, so this also shows that failed opens gave back
  // their engine and their place in the pool.
  EXPECT_EQ(ulvove_pool_open(), 0u);
  EXPECT_EQ(ulvofake::liveEngines(), 0);
}

TEST_F(Fake, FailedPrimingLeavesTheGraphicToStartAgain) {
  addProperty("count", 1);
  OpenArgs args = openArgs(format(16, 8));
  args.values = {number("count", 3)};
  Graphic g;
  open(g, args);
  ASSERT_EQ(g.status, 0) << g.message;
  ASSERT_EQ(render(g.g, 5).status, 0);
  // The engine's file loses the field, so going back to step 0 cannot apply it.
  UlvoSceneEngine* e = ulvofake::lastEngine();
  std::vector<ulvofake::Property> kept = e->file.properties;
  // Edits the engine's own file copy, because a reset takes its values from there; changing
  // scene() would not reach an engine that has already loaded.
  e->file.properties.clear();
  // Frame 2 lies behind frame 5, so the graphic starts again, and the initial value no longer
  // finds its field.
  Frame failed = render(g.g, 2);
  EXPECT_EQ(failed.status, 5);
  EXPECT_EQ(failed.message, "the template has no number field 'count'");
  e->file.properties = kept;
  // Frame 8 lies ahead of the frames drawn so far and could wrongly be reached by stepping on. The
  // 9 steps, 0 to 8, show that the run starts from the beginning.
  Frame f = render(g.g, 8);
  ASSERT_EQ(f.status, 0) << f.message;
  EXPECT_EQ(f.info.reprimed, 1u) << "the reset engine is not stepped on from the old step";
  EXPECT_EQ(f.info.steps_advanced, 9);
  EXPECT_EQ(at(f, 0, 0).advances, 9u);
  EXPECT_EQ(at(f, 0, 0).number, 3.0f);
}

// Asking for machine -1 means the file's default, which may be none. Any other index must exist on
// the chosen artboard, and -2 shows up in the message as its unsigned value, 4294967294.
TEST_F(Fake, ArtboardAndMachineSelection) {
  struct Case {
    const char* name;
    uint32_t machines;
    int32_t defaultMachine;
    uint32_t artboardAsked;
    int32_t machineAsked;
    int32_t status;
    const char* message;
    int32_t inUse;
  };
  const Case cases[] = {
      {"timeline only", 0, -1, 0, -1, 0, "", -1},
      {"the default machine", 2, 1, 0, -1, 0, "", 1},
      {"a machine by index", 2, 1, 0, 0, 0, "", 0},
      {"no default", 2, -1, 0, -1, 0, "", -1},
      {"none to ask for", 0, -1, 0, 0, 3, "state machine 0 asked for; artboard 0 has none (it plays its timeline)", -1},
      {"past the machines", 2, 1, 0, 5, 3, "state machine 5 asked for; artboard 0 has 2", -1},
      {"negative index", 2, 1, 0, -2, 3, "state machine 4294967294 asked for; artboard 0 has 2", -1},
      {"a default past the machines", 2, 4, 0, -1, 3,
       "ulvoscene_core named machine 4 as artboard 0's default, but it has 2", -1},
      {"past the artboards", 0, -1, 3, -1, 3, "artboard 3 asked for; the file has 1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The artboard is described anew for each case, so machines left over from the case before
    // cannot satisfy this one.
    ulvofake::reset();
    artboard().machines = c.machines;
    artboard().defaultMachine = c.defaultMachine;
    OpenArgs args = openArgs(format(16, 8));
    args.artboard = c.artboardAsked;
    args.machine = c.machineAsked;
    args.instance = 2;
    Graphic g;
    open(g, args);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.message, c.message);
    if (c.status == 0) {
      EXPECT_EQ(ulvofake::lastEngine()->machine, c.inUse);
      EXPECT_EQ(ulvofake::lastEngine()->viewModelInstance, 2u);
      UlvoveTimeline t{};
      t.size = sizeof t;
      // A bound machine makes the timeline query answer 11; without one it succeeds. This checks
      // the library's view of the selection as well as the engine's.
      EXPECT_EQ(ulvove_timeline(g.g, &t, nullptr, 0), c.inUse >= 0 ? 11 : 0);
    }
  }
}

TEST_F(Fake, LoadResultsAndEngineFailures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    void (*arrange)();
    int32_t status;
    const char* message;
  };
  // Three bytes are too short for the fake's "RIVE" check, so it answers 2. A load answered with
  // -1 is reported like a malformed file. A missing engine and a missing texture both give status
  // 13 with different messages.
  const Case cases[] = {
      {"unsupported version",
       {'O', 'L', 'D', '!'},
       [] {},
       2,
       "the file did not load: made by a newer or older runtime than this one (unsupported version)"},
      {"malformed", {'R', 'I', 'V'}, [] {}, 2, "the file did not load: malformed"},
      {"lost on load", loadableScene(), [] { ulvofake::faults().loadResults = {-1}; }, 2,
       "the file did not load: malformed"},
      {"no engine", loadableScene(), [] { ulvofake::faults().createFailures = 1; }, 13,
       "ulvoscene_core could not create a host"},
      {"no render target", loadableScene(), [] { ulvofake::faults().noTexture = true; }, 13,
       "no Direct3D 11 device or render target (16x8): is there a GPU?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ulvofake::reset();
    // Must follow the reset, which clears the faults that this arms.
    c.arrange();
    OpenArgs args = openArgs(format(16, 8));
    args.bytes = c.bytes;
    Graphic g;
    open(g, args);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.message, c.message);
    EXPECT_EQ(g.g, nullptr);
    EXPECT_EQ(ulvove_pool_open(), 0u);
    EXPECT_EQ(ulvofake::liveEngines(), 0) << "a failed build drops its engine";
  }
}

// The fake reports settled only while a machine is bound, so the scene gets one. has_scripts is a
// flag and stays 1 for two scripts, while dropped_draws passes the count on.
TEST_F(Fake, SqueezeMarksAndRenderFacts) {
  artboard().machines = 1;
  artboard().defaultMachine = 0;
  scene().settled = true;
  scene().droppedDraws = 3;
  scene().scripts = 2;
  OpenArgs args = openArgs(format(16, 8));
  args.marks = {{"title", 0.5f, 0}, {"lower/third", 1.0f, 0}};
  Graphic g;
  open(g, args);
  ASSERT_EQ(g.status, 0) << g.message;
  using Mark = std::pair<std::string, float>;
  EXPECT_THAT(ulvofake::lastEngine()->squeezes, ElementsAre(Mark{"title", 0.5f}, Mark{"lower/third", 1.0f}));
  Frame f = render(g.g, 0);
  ASSERT_EQ(f.status, 0) << f.message;
  EXPECT_EQ(f.info.settled, 1u);
  EXPECT_EQ(f.info.dropped_draws, 3u);
  EXPECT_EQ(f.info.has_scripts, 1u);
  EXPECT_EQ(f.info.backend, 11);
}

// The field's presence is enough: its value stays 0 here, and still the file is loaded a second
// time with tracing wanted, which moves the engine to Direct3D 12.
TEST_F(Fake, RayTracingLoadsTheFileAgain) {
  options().log = true;
  scene().traceable = true;
  for (const char* name : {"ulvoRayTracing", "ulvoGI"}) {
    SCOPED_TRACE(name);
    // Leaves one name in the scene at a time, so each must bring about the second load on its own.
    scene().properties.clear();
    addProperty(name, 3);
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    const UlvoSceneEngine* e = ulvofake::lastEngine();
    EXPECT_EQ(e->loads, 2u);
    EXPECT_THAT(calls(e, "SetTracingWanted"), ElementsAre("SetTracingWanted 0", "SetTracingWanted 1"));
    Frame f = render(g.g, 0);
    EXPECT_EQ(f.info.backend, 12);
    EXPECT_EQ(f.info.tracing_off, 0u);
  }
  // The first load succeeds and the second is refused. The scene still holds the field from the
  // last pass of the loop, so a second load is attempted.
  ulvofake::faults().loadResults = {0, 2};
  Graphic g;
  open(g, openArgs(format(16, 8)));
  EXPECT_EQ(g.status, 2);
  EXPECT_EQ(g.message, "the file loaded on Direct3D 11 but not again for ray tracing (result 2)");
}

TEST_F(Fake, TimeBudgetStopsEvery256StepsOnceSpent) {
  ulvofake::options().nsPerAdvance = 1000000;  // each advance takes 1 ms of the fake clock
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  // Frame 1000 needs 1001 steps. The 50 ms are spent after 50 of them, but the stop comes at step
  // 256, which leaves 1001 - 256 = 745.
  ASSERT_EQ(ulvove_set_time_budget(g.g, 50), 50u);
  Frame f = render(g.g, 1000);
  EXPECT_EQ(f.status, 14);
  EXPECT_EQ(f.info.step, 256);
  EXPECT_EQ(f.info.steps_to_go, 745);
  EXPECT_EQ(f.message, "frame 1000: at step 256, 745 steps to go (stopped at the time budget); call again");
  // The fake clock stands still from here on, so the second call cannot run out of budget. It must
  // carry on from step 256 rather than start again.
  ulvofake::options().nsPerAdvance = 0;
  Frame rest = render(g.g, 1000);
  EXPECT_EQ(rest.status, 0) << rest.message;
  EXPECT_EQ(rest.info.steps_advanced, 745);
  EXPECT_EQ(rest.info.reprimed, 0u);
}

TEST_F(Fake, ReprimingResetsReloadsOrRebuilds) {
  // The tests here that call ulvove_debug_ functions keep such an object alive for as long as they
  // use them.
  HooksEnv hooks("1");
  auto counts = [](UlvoveGraphic* g) {
    // The order is resets, reloads, rebuilds. Starting from -1 makes a count that was not written
    // stand out from a real 0.
    int64_t c[3] = {-1, -1, -1};
    EXPECT_EQ(ulvove_debug_rewind_counts(g, &c[0], &c[1], &c[2]), 1);
    return std::vector<int64_t>(c, c + 3);
  };
  {
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    render(g.g, 0);
    // Asking for the same frame again means going back, since its step has already been taken, so
    // the graphic starts over.
    EXPECT_EQ(render(g.g, 0).info.reprimed, 1u);
    EXPECT_THAT(counts(g.g), ElementsAre(1, 0, 0)) << "without scripts the artboard is reset";
  }
  scene().scripts = 1;
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  // The number of engines made runs over the whole process, so the check below works on the
  // difference.
  const int created = ulvofake::createdEngines();
  render(g.g, 0);
  Frame reloaded = render(g.g, 0);
  EXPECT_EQ(reloaded.status, 0) << reloaded.message;
  EXPECT_THAT(counts(g.g), ElementsAre(0, 1, 0)) << "with scripts the file is loaded again";
  ASSERT_EQ(ulvove_debug_fail_next_reload(), 1);
  Frame rebuilt = render(g.g, 0);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.message;
  EXPECT_THAT(counts(g.g), ElementsAre(0, 1, 1));
  EXPECT_EQ(ulvofake::createdEngines(), created + 1);
  // The reload uses up this single fault, so the load of the rebuilt engine finds the queue empty
  // and succeeds. The failed reload does not count as a reload.
  ulvofake::faults().loadResults = {2};
  Frame afterFailedLoad = render(g.g, 0);
  EXPECT_EQ(afterFailedLoad.status, 0) << afterFailedLoad.message;
  EXPECT_THAT(counts(g.g), ElementsAre(0, 1, 2)) << "a reload that fails rebuilds";
  // However the graphic gets back to its start, frame 0 must come out identical to the byte.
  EXPECT_EQ(reloaded.pixels, rebuilt.pixels);
  EXPECT_EQ(reloaded.pixels, afterFailedLoad.pixels);
}

TEST_F(Fake, TimelineFacts) {
  ulvofake::Animation a;
  a.duration = 2.0f;
  a.fps = 60.0f;
  a.loop = 1;
  // The middle span is the longest, 0.6 s against 0.3 s and 0.2 s, so it is the one reported.
  a.stillSpans = {{0.2f, 0.5f}, {1.0f, 1.6f}, {1.8f, 2.0f}};
  artboard().animations = {a};
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  UlvoveTimeline t{};
  t.size = sizeof t;
  ASSERT_EQ(ulvove_timeline(g.g, &t, nullptr, 0), 0);
  EXPECT_EQ(t.duration, 2.0f);
  EXPECT_EQ(t.duration_frames, 50);
  EXPECT_EQ(t.loop, 1u);
  EXPECT_EQ(t.has_still, 1u);
  EXPECT_EQ(t.still_start, 1.0f);
  EXPECT_EQ(t.still_end, 1.6f);
  // 1 s is 25 frames; frame 24 shows 1.0 s, before the end at 1.6 s.
  EXPECT_EQ(t.hold_frame, 24);
}

TEST_F(Fake, StillSpanChoiceAndHoldFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> spans;
    uint32_t hasStill;
    float start;
    int64_t hold;
  };
  // Frame 24 shows the picture at 1.0 s. A span that ends 0.005 s later leaves nothing to hold,
  // while one that ends 0.01 s later still gives frame 24. A hold of -1 means that no frame fits,
  // and -2 marks a case whose hold frame is not compared.
  const Case cases[] = {
      {"none", {}, 0, 0.0f, -1},
      {"equal lengths: the first wins", {{0.0f, 0.5f}, {1.0f, 1.5f}}, 1, 0.0f, 0},
      {"ends on the frame's own time", {{1.0f, 1.005f}}, 1, 1.0f, -1},
      {"ends just after", {{1.0f, 1.01f}}, 1, 1.0f, 24},
      {"empty spans do not count", {{0.5f, 0.5f}, {0.7f, 0.6f}}, 0, 0.0f, -1},
      // Times no file should carry: the frame arithmetic saturates (checked
      // under the sanitizers) and holds nothing past the clip's reach.
      {"far past any clip", {{1.0e30f, 3.0e38f}}, 1, 1.0e30f, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ulvofake::reset();
    // Keeps the default 2 second animation and changes only its spans.
    artboard().animations[0].stillSpans = c.spans;
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    UlvoveTimeline t{};
    t.size = sizeof t;
    ASSERT_EQ(ulvove_timeline(g.g, &t, nullptr, 0), 0);
    EXPECT_EQ(t.has_still, c.hasStill);
    EXPECT_EQ(t.still_start, c.start);
    if (c.hold != -2) {
      EXPECT_EQ(t.hold_frame, c.hold);
    }
  }
}

TEST_F(Fake, TimelineRefusals) {
  struct Case {
    const char* name;
    void (*arrange)(ulvofake::Artboard&);
    int32_t status;
    const char* message;
  };
  // Status 11 means that there is no timeline to speak of; 13 means that the engine's answers
  // cannot be used. The last case is one span past the limit of 4096.
  const Case cases[] = {
      {"no timeline", [](ulvofake::Artboard& a) { a.animations.clear(); }, 11,
       "the artboard has no timeline: it plays by itself (scripts, nested artboards), with no In or Out to hold "
       "between"},
      {"machine bound",
       [](ulvofake::Artboard& a) {
         a.machines = 1;
         a.defaultMachine = 0;
       },
       11, "state machine 0 is bound: a machine template's In and Out are placed by its triggers, not by a timeline"},
      {"unreadable", [](ulvofake::Artboard& a) { a.animations[0].unreadable = true; }, 13,
       "ulvoscene_core could not read timeline 0"},
      {"loop mode", [](ulvofake::Artboard& a) { a.animations[0].loop = 9; }, 13,
       "ulvoscene_core could not read timeline 0's loop mode (9)"},
      {"too many spans",
       [](ulvofake::Artboard& a) {
         a.animations[0].stillSpans.assign(4097, {0.0f, 0.1f});
       },
       13, "timeline 0 reports 4097 still spans; more than 4096 is not a timeline to trust"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ulvofake::reset();
    c.arrange(artboard());
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    UlvoveTimeline t;
    // Filled with a non-zero pattern so that a field the call leaves alone cannot pass for a
    // cleared one. The size is set afterwards because the call checks it.
    std::memset(&t, 0x5A, sizeof t);
    t.size = sizeof t;
    char err[256] = "";
    EXPECT_EQ(ulvove_timeline(g.g, &t, err, sizeof err), c.status);
    EXPECT_STREQ(err, c.message);
    if (c.status == 13) {
      EXPECT_EQ(t.hold_frame, -1) << "left zeroed with no hold";
      EXPECT_EQ(t.has_still, 0u);
    }
  }
  Graphic g;
  open(g, openArgs(format(16, 8)));
  char err[256] = "";
  UlvoveTimeline t{};
  // The scene is still that of the last case with too many spans, yet the struct size is what gets
  // refused, so it is checked first.
  t.size = 40;
  EXPECT_EQ(ulvove_timeline(g.g, &t, err, sizeof err), 1);
  EXPECT_STREQ(err, "the timeline struct says it is 40 bytes; this library's is 48 (ABI 3)");
  EXPECT_EQ(ulvove_timeline(g.g, nullptr, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or nowhere to put the timeline");
}

TEST_F(Fake, AnimationFactsAndDurationInFrames) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    float duration, fps;
    int64_t num, den;
    int64_t frames;
  };
  // With a usable rate the length is counted in the animation's own frames first: 2 s at 60 is
  // 120, and 120 x 25 / 60 = 50. Without one, seconds are multiplied directly, and part of a frame
  // counts as a whole one. Zero, negative and NaN lengths give 0.
  const Case cases[] = {
      {2.0f, 60.0f, 25, 1, 50},
      {2.001f, 0.0f, 25, 1, 51},  // no usable rate: 50.025 rounds up
      {2.001f, 2000.0f, 25, 1, 51},
      {2.0f, 0.0f, 25, 1, 50},
      {1.0f, 24.0f, 30000, 1001, 30},  // (24 x 30000 + 24 x 1001 - 1) / (24 x 1001)
      {1.0f, 29.97f, 30000, 1001, 30},
      {0.0f, 60.0f, 25, 1, 0},
      {-1.0f, 60.0f, 25, 1, 0},
      {std::nanf(""), 60.0f, 25, 1, 0},
      // Durations no file should carry saturate rather than overflow.
      {3.0e38f, 0.0f, 1000000, 1, kMax},
      {INFINITY, 0.0f, 25, 1, kMax},
      {INFINITY, 60.0f, 25, 1, 3843071682022823253},  // (kMax x 25 + 59) / 60
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.duration << " s at " << c.fps << " fps, video " << c.num << "/" << c.den);
    ulvofake::reset();
    ulvofake::Animation a;
    a.duration = c.duration;
    a.fps = c.fps;
    artboard().animations = {a};
    Graphic g;
    // The video rate is part of the case, because the result is in frames of the video and not of
    // the animation.
    open(g, openArgs(format(16, 8, c.num, c.den)));
    ASSERT_EQ(g.status, 0) << g.message;
    UlvoveAnimation info{};
    info.size = sizeof info;
    ASSERT_EQ(ulvove_animation_info(g.g, 0, &info, nullptr, 0), 0);
    EXPECT_EQ(info.duration_frames, c.frames);
  }
}

TEST_F(Fake, AnimationInfo) {
  ulvofake::Animation worked;
  worked.duration = 3.0f;
  worked.fps = 30.0f;
  worked.workArea = true;
  worked.workStart = 0.5f;
  worked.workEnd = 1.5f;
  worked.loop = 2;
  ulvofake::Animation broken;
  broken.unreadable = true;
  ulvofake::Animation badLoop;
  badLoop.loop = 7;
  artboard().animations = {worked, broken, badLoop};
  Graphic g;
  open(g, openArgs(format(16, 8)));
  ASSERT_EQ(g.status, 0) << g.message;
  EXPECT_EQ(ulvove_animation_count(g.g), 3u);
  UlvoveAnimation info{};
  info.size = sizeof info;
  ASSERT_EQ(ulvove_animation_info(g.g, 0, &info, nullptr, 0), 0);
  EXPECT_EQ(info.duration, 3.0f);
  EXPECT_EQ(info.fps, 30.0f);
  EXPECT_EQ(info.work_start, 0.5f);
  EXPECT_EQ(info.work_end, 1.5f);
  EXPECT_EQ(info.has_work_area, 1u);
  EXPECT_EQ(info.loop, 2u);
  // 3 s at 30 is 90 animation frames, and 90 x 25 / 30 = 75. The whole length counts, not the work
  // area, whose 1 s would give 25.
  EXPECT_EQ(info.duration_frames, 75);

  struct Case {
    uint32_t index;
    uint32_t size;
    int32_t status;
    const char* message;
  };
  // An unreadable animation gives info -1 and loop 255. One with an unknown loop mode has good
  // info but is refused all the same. The last row fails on the struct size although index 0 is
  // valid.
  const Case cases[] = {
      {1, 40, 13, "ulvoscene_core could not read timeline 1 (info -1, loop 255)"},
      {2, 40, 13, "ulvoscene_core could not read timeline 2 (info 0, loop 7)"},
      {3, 40, 1, "timeline 3 asked for; the artboard has 3"},
      {0, 32, 1, "the animation struct says it is 32 bytes; this library's is 40 (ABI 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    UlvoveAnimation out;
    std::memset(&out, 0x5A, sizeof out);
    out.size = c.size;
    char err[256] = "";
    EXPECT_EQ(ulvove_animation_info(g.g, c.index, &out, err, sizeof err), c.status);
    EXPECT_STREQ(err, c.message);
  }
  char err[256] = "";
  EXPECT_EQ(ulvove_animation_info(nullptr, 0, &info, err, sizeof err), 1);
  EXPECT_STREQ(err, "no open graphic, or nowhere to put the timeline's facts");
}

// Device losses change process-wide state (the lost-device count, the
// Direct3D 12 loss reason), so each of these runs in a child process.
class FakeLoss : public Fake {};

// The graphic gets a new engine within the same render call, so the caller sees status 0 and the
// right picture, with the loss reported only in the frame's info.
TEST_F(FakeLoss, D3D11LossIsSurvivedByARebuild) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    Frame clean = render(g.g, 4);
    ASSERT_EQ(ulvove_debug_inject_d3d11_loss(g.g, 1), 1);
    // The same frame again, so the graphic has to start over before it reaches the engine call
    // that meets the loss.
    Frame f = render(g.g, 4);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(f.info.device_lost, 1u);
    EXPECT_EQ(f.info.lost_reason, kRemoved);
    EXPECT_EQ(f.info.reprimed, 1u) << "going back to frame 4 re-primed before the loss";
    EXPECT_EQ(f.info.lost_devices, 1u);
    EXPECT_EQ(ulvove_lost_devices(), 1u);
    EXPECT_EQ(ulvofake::leakedEngines(), 1) << "the lost engine is left to the engine, not torn down";
    EXPECT_EQ(f.pixels.size(), clean.pixels.size());
    // The rebuilt engine must have been stepped through the same 5 advances as before the loss.
    EXPECT_EQ(at(f, 0, 0).advances, at(clean, 0, 0).advances);
    EXPECT_EQ(at(f, 0, 0).timeline, at(clean, 0, 0).timeline);

    ASSERT_EQ(ulvove_debug_remove_d3d11(g.g), 1);
    Frame removed = render(g.g, 5);
    EXPECT_EQ(removed.status, 0) << removed.message;
    EXPECT_EQ(removed.info.device_lost, 1u);
    // The count belongs to the process, so it adds up over both losses of this one graphic.
    EXPECT_EQ(ulvove_lost_devices(), 2u);
  });
}

TEST_F(FakeLoss, TwoLossesInOneCallAnswerDevice) {
  inChildProcess([&] {
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    // Two failures spoil the first read-back and also the one after the rebuild. A single render
    // call recovers once and then gives up.
    ulvofake::faults().readFailures = 2;
    Frame f = render(g.g, 2);
    EXPECT_EQ(f.status, 9);
    EXPECT_EQ(f.message, "the GPU was lost twice drawing frame 2; nothing was returned");
    EXPECT_EQ(f.info.device_lost, 1u);
    EXPECT_EQ(f.info.steps_advanced, 6) << "three steps, then three again after the first rebuild";
  });
}

// A read-back that fails or has the wrong size is treated as a lost device and rebuilt, but it
// does not add to the count of lost Direct3D 11 devices.
TEST_F(FakeLoss, FailedReadBacksRebuildWithTheirReason) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    ASSERT_EQ(ulvove_debug_fail_next_readback(0x887A0007), 1);
    int created = ulvofake::createdEngines();
    Frame f = render(g.g, 1);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(f.info.device_lost, 1u);
    EXPECT_EQ(f.info.lost_reason, 0x887A0007u);
    EXPECT_EQ(ulvofake::createdEngines(), created + 1);
    EXPECT_EQ(at(f, 0, 0).advances, 2u);

    // The picture comes back one pixel too wide. The engine itself reports no loss, so the reason
    // stays 0.
    ulvofake::faults().wrongSizeReads = 1;
    Frame wrong = render(g.g, 2);
    ASSERT_EQ(wrong.status, 0) << wrong.message;
    EXPECT_EQ(wrong.info.device_lost, 1u);
    EXPECT_EQ(wrong.info.lost_reason, 0u);
    EXPECT_EQ(at(wrong, 0, 0).advances, 3u);
    EXPECT_EQ(ulvove_lost_devices(), 0u) << "no Direct3D 11 device was lost";
  });
}

TEST_F(FakeLoss, FailedRebuildLeavesTheGraphicWithoutAnEngine) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    ASSERT_EQ(ulvove_debug_inject_d3d11_loss(g.g, 2), 1);
    // Armed after the open, so it is the rebuild that finds no engine. The reason in the message
    // is device-removed even for code 2, since the fake gives both codes the same reason.
    ulvofake::faults().createFailures = 1;
    Frame f = render(g.g, 0);
    EXPECT_EQ(f.status, 9);
    EXPECT_EQ(f.message,
              "the Direct3D 11 device was lost (reason 0x887A0005), and the host did not rebuild: "
              "ulvoscene_core could not create a host");
    // The handle is still there but has no engine behind it, so calls answer as they do for no
    // graphic. Closing it is still needed to free its place in the pool.
    Frame after = render(g.g, 0);
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.message, "no open graphic, or nowhere to put the frame's info");
    EXPECT_EQ(ulvove_set_hold(g.g, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(ulvove_animation_count(g.g), 0u);
    EXPECT_EQ(ulvove_set_step_budget(g.g, 10), 0);
    EXPECT_EQ(ulvove_debug_hang_gpu(g.g), 0);
    EXPECT_EQ(ulvove_pool_open(), 1u) << "its pool place is held until it is closed";
  });
}

TEST_F(FakeLoss, FourthLostDeviceStopsEveryOpen) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    // A new graphic for each loss shows that the ceiling is counted for the process. Losses 1 to 3
    // are rebuilt; on the 4th the rebuild itself is refused.
    for (uint32_t k = 1; k <= 4; ++k) {
      SCOPED_TRACE(::testing::Message() << "loss " << k);
      Graphic g;
      open(g, openArgs(format(16, 8)));
      ASSERT_EQ(g.status, 0) << g.message;
      ASSERT_EQ(ulvove_debug_inject_d3d11_loss(g.g, 1), 1);
      Frame f = render(g.g, 0);
      EXPECT_EQ(f.info.lost_devices, k);
      if (k < 4) {
        EXPECT_EQ(f.status, 0) << f.message;
      } else {
        EXPECT_EQ(f.status, 9);
        EXPECT_EQ(f.message,
                  "the Direct3D 11 device was lost (reason 0x887A0005), and the host did not rebuild: the graphics "
                  "card was lost 4 times this session (the ceiling is 3); nothing more is drawn until the editor "
                  "restarts: restart the editor");
      }
    }
    // Tried twice to show that a refused open neither clears the state nor takes a place in the
    // pool.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Graphic g;
      open(g, openArgs(format(16, 8)));
      EXPECT_EQ(g.status, 9);
      EXPECT_EQ(g.message,
                "the graphics card was lost 4 times this session (the ceiling is 3); nothing more is "
                "drawn until the editor restarts: restart the editor");
    }
    EXPECT_EQ(ulvove_pool_open(), 0u);
  });
}

// A Direct3D 12 loss keeps the engine but puts it back to its start on Direct3D 11. Tracing then
// stays off for graphics opened later in the same process.
TEST_F(FakeLoss, D3D12LossTurnsTracingOffForTheProcess) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    options().log = true;
    scene().traceable = true;
    addProperty("ulvoRayTracing", 3);
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    ASSERT_EQ(render(g.g, 0).info.backend, 12);
    // Armed only after frame 0 was drawn on Direct3D 12; the next Render meets it.
    ulvofake::loseD3D12(ulvofake::lastEngine());
    Frame f = render(g.g, 3);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(f.info.device_lost, 1u);
    EXPECT_EQ(f.info.lost_reason, kRemoved);
    EXPECT_EQ(f.info.reprimed, 1u) << "the engine reloaded on Direct3D 11, so stepping starts again";
    // Steps 1 to 3 run first, then the loss resets the engine and steps 0 to 3 run again: 3 + 4 =
    // 7. The picture shows only the last 4 advances.
    EXPECT_EQ(f.info.steps_advanced, 7);
    EXPECT_EQ(f.info.tracing_off, 1u);
    EXPECT_EQ(f.info.backend, 11);
    EXPECT_EQ(at(f, 0, 0).advances, 4u);
    EXPECT_EQ(ulvove_lost_devices(), 0u);

    Graphic later;
    // The scene is still traceable and still has the field, so only the earlier loss can account
    // for the single load.
    open(later, openArgs(format(16, 8)));
    ASSERT_EQ(later.status, 0) << later.message;
    EXPECT_EQ(ulvofake::lastEngine()->loads, 1u) << "no second load for ray tracing";
    EXPECT_EQ(render(later.g, 0).info.tracing_off, 1u);
  });
}

TEST_F(FakeLoss, HungGpuIsAD3D12Loss) {
  inChildProcess([&] {
    HooksEnv hooks("1");
    scene().traceable = true;
    // With scripts the way back to the start is a reload instead of a reset, which is what the
    // reload count below checks.
    scene().scripts = 1;
    addProperty("ulvoGI", 1);
    Graphic g;
    open(g, openArgs(format(16, 8)));
    ASSERT_EQ(g.status, 0) << g.message;
    ASSERT_EQ(ulvove_debug_hang_gpu(g.g), 1);
    Frame f = render(g.g, 0);
    ASSERT_EQ(f.status, 0) << f.message;
    EXPECT_EQ(f.info.device_lost, 1u);
    // A held fence gives the hung reason, unlike the removed one of an armed Direct3D 12 loss.
    EXPECT_EQ(f.info.lost_reason, kHung);
    EXPECT_EQ(f.info.tracing_off, 1u);
    int64_t resets = 0, reloads = 0, rebuilds = 0;
    ASSERT_EQ(ulvove_debug_rewind_counts(g.g, &resets, &reloads, &rebuilds), 1);
    EXPECT_EQ(reloads, 1) << "a scripted graphic already off tracing reloads";
  });
}

}  // namespace

namespace {

// Arguments drawn at random (fixed seed) around the edges of every range:
// each call answers a status of the interface and leaves nothing open.
TEST_F(Fake, RandomArgumentsAnswerAStatusAndNeverCrash) {
  addProperty("count", 1);
  addProperty("title", 2);
  // Must not be 0: the shifts and exclusive ors below would then give 0 for good. The fixed value
  // makes a failing round repeatable.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Returns either limit, the value just outside either limit, a raw 64 bit number or a value
  // within the range, at equal odds. The narrowing casts at the callers may fold large values back
  // into range.
  auto edgy = [&](int64_t lo, int64_t hi) -> int64_t {
    switch (next() % 6) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return lo - 1;
      case 3:
        return hi + 1;
      case 4:
        return static_cast<int64_t>(next());
      default:
        return lo + static_cast<int64_t>(next() % uint64_t(hi - lo + 1));
    }
  };
  // Status 10 is not among the answers expected here.
  auto inInterface = [](int32_t s) { return s >= 0 && s <= 14 && s != 10; };
  const float designs[] = {0.0f, -1.0f, 1.0f, 1920.0f, 8192.0f, 8193.0f, std::nanf(""), INFINITY};
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    // Most rounds open a good graphic; the others put one field at an edge.
    const uint64_t edge = next() % 24;
    int field = 0;
    // Fields are numbered by the order of the calls, 0 to 12, and the one whose number equals edge
    // gets an edge value. As edge runs up to 23, 11 of its 24 values leave the fields within their
    // ranges. A field added in between shifts the numbers after it.
    auto pick = [&](int64_t lo, int64_t hi) {
      return field++ == int(edge) ? edgy(lo, hi) : lo + static_cast<int64_t>(next() % uint64_t(hi - lo + 1));
    };
    UlvoveFormat f = format(16, 8);
    f.size = static_cast<uint32_t>(pick(56, 64));
    f.rate_num = pick(1, 1000000);
    f.rate_den = pick(1, 1000000);
    f.fields = static_cast<int32_t>(pick(1, 2));
    f.top_field_first = static_cast<uint32_t>(next() % 2);
    f.width = static_cast<uint32_t>(pick(1, 64));
    f.height = static_cast<uint32_t>(pick(1, 32)) * 2;
    // Counts as a field like the others but picks from a table, because zero, NaN and infinity
    // matter here and pick deals in integers only.
    f.design_width = field++ == int(edge) ? designs[next() % 8] : float(1 + next() % 4000);
    f.design_height = field++ == int(edge) ? designs[next() % 8] : float(1 + next() % 4000);
    f.fit = static_cast<uint32_t>(field++ == int(edge) ? edgy(0, 1) : 0);
    f.take_path = static_cast<uint32_t>(pick(0, 1));
    if (f.width > 64 || f.height > 64) {
      f.width = 64;  // keep the frames small; the edges are covered by the format table
    }
    OpenArgs args = openArgs(f);
    args.machine = static_cast<int32_t>(pick(-1, -1));
    args.artboard = static_cast<uint32_t>(pick(0, 0));
    // A number sent to "title" is refused for its kind even when nothing is at an edge, so some
    // refusals come from an ordinary mismatch.
    UlvoveValue v = typed(static_cast<uint32_t>(pick(0, 1)), next() % 2 ? "count" : "title");
    v.number = 1.5;
    args.values = {v};
    Graphic g;
    open(g, args);
    ASSERT_TRUE(inInterface(g.status)) << g.status;
    // A graphic is handed out exactly when the status is 0, never along with an error.
    ASSERT_EQ(g.g != nullptr, g.status == 0);
    if (!g.g) {
      ++refused;
      continue;
    }
    for (int call = 0; call < 6; ++call) {
      // Shorter than many of the messages, so cutting them to the buffer is exercised too.
      char err[64];
      UlvoveTimelineItem it{edgy(0, 40), typed(static_cast<uint32_t>(edgy(0, 7)), "count")};
      ASSERT_TRUE(inInterface(ulvove_set_timeline(g.g, &it, 1, err, sizeof err)));
      ASSERT_TRUE(inInterface(ulvove_set_hold(g.g, edgy(0, 20), edgy(0, 5), err, sizeof err)));
      // These two do not answer a status, so their result is not checked; they only vary the
      // limits under which the next render runs.
      ulvove_set_step_budget(g.g, edgy(1, 50));
      ulvove_set_seek_ceiling(g.g, edgy(1, 200));
      Frame frame = render(g.g, edgy(0, 40));
      ASSERT_TRUE(inInterface(frame.status)) << frame.message;
      ASSERT_LE(frame.message.size(), 511u);
    }
  }
  // Of 400 rounds more than 40 must be refused and more than 40 must get through, so a change to
  // the ranges cannot quietly make the test one-sided.
  EXPECT_GT(refused, 40);
  EXPECT_LT(refused, 360) << "most rounds should reach the frame loop";
  EXPECT_EQ(ulvove_pool_open(), 0u);
  EXPECT_EQ(ulvofake::liveEngines(), 0);
}

}  // namespace
