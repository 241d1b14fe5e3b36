// Text modifier groups: which code points their ranges cover and by how much
// (units, percent and index positions, ramps, curves, modes, runs), and what
// covered glyphs become (moved, scaled, turned, faded into paths of their own
// opacity drawn with pooled paints).
#include "text_support.hpp"
#include "rive/text/text_modifier_group.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>

namespace {
using namespace rivetest;

enum ModifierKey : uint16_t {
  kUnits = 316,
  kFalloffFrom = 317,
  kFalloffTo = 318,
  kOffset = 319,
  kGroupX = 322,
  kGroupY = 323,
  kGroupOpacity = 324,
  kType = 325,
  kMode = 326,
  kModifyFrom = 327,
  kGroupOriginX = 328,
  kGroupOriginY = 329,
  kGroupScaleX = 330,
  kGroupScaleY = 331,
  kGroupRotation = 332,
  kClamp = 333,
  kStrength = 334,
  kModifierFlags = 335,
  kModifyTo = 336,
  kRunId = 378,
  kCurveX1 = 337,
  kCurveY1 = 338,
  kCurveX2 = 339,
  kCurveY2 = 340,
};
enum ModifierType : uint16_t { tRange = 158, tGroup = 159, tCurve = 163 };

struct Range {
  uint32_t units = 0, type = 0, mode = 0;
  float from = 0, to = 1, falloffFrom = 0, falloffTo = 1, offset = 0, strength = 1;
  bool clamp = false;
  int run = -1;  // index of the fixture's run it is limited to
  bool curve = false;
};

struct Group {
  uint32_t flags = 0;
  float x = 0, y = 0, opacity = 1, originX = 0, originY = 0, scaleX = 1, scaleY = 1, rotation = 0;
  std::vector<Range> ranges = {};
};

// The text fixture with modifier groups after its runs.
rivwriter::Writer modifiedText(TextFixture fixture, const std::vector<Group>& groups) {
  rivwriter::Writer w = fixture.writer();
  uint64_t next = 5 + fixture.runs.size();
  for (const Group& g : groups) {
    const uint64_t group = next++;
    w.object(tGroup)
        .uintProp(kParent, 1)
        .uintProp(kModifierFlags, g.flags)
        .doubleProp(kGroupX, g.x)
        .doubleProp(kGroupY, g.y)
        .doubleProp(kGroupOpacity, g.opacity)
        .doubleProp(kGroupOriginX, g.originX)
        .doubleProp(kGroupOriginY, g.originY)
        .doubleProp(kGroupScaleX, g.scaleX)
        .doubleProp(kGroupScaleY, g.scaleY)
        .doubleProp(kGroupRotation, g.rotation)
        .end();
    for (const Range& r : g.ranges) {
      const uint64_t range = next++;
      w.object(tRange)
          .uintProp(kParent, group)
          .uintProp(kUnits, r.units)
          .uintProp(kType, r.type)
          .uintProp(kMode, r.mode)
          .doubleProp(kModifyFrom, r.from)
          .doubleProp(kModifyTo, r.to)
          .doubleProp(kFalloffFrom, r.falloffFrom)
          .doubleProp(kFalloffTo, r.falloffTo)
          .doubleProp(kOffset, r.offset)
          .doubleProp(kStrength, r.strength)
          .boolProp(kClamp, r.clamp);
      if (r.run >= 0) w.uintProp(kRunId, 5 + r.run);
      w.end();
      if (r.curve) {
        next++;
        w.object(tCurve)
            .uintProp(kParent, range)
            .doubleProp(kCurveX1, 0.42f)
            .doubleProp(kCurveY1, 0)
            .doubleProp(kCurveX2, 0.58f)
            .doubleProp(kCurveY2, 1)
            .end();
      }
    }
  }
  return w;
}

TextFixture textOf(std::vector<std::string> runs) {
  TextFixture fixture;
  fixture.runs = std::move(runs);
  return fixture;
}

// The first group's coverage of each code point.
std::vector<float> coverageOf(const TextFixture& fixture, const std::vector<Range>& ranges) {
  Group group;
  group.ranges = ranges;
  auto drawn = importAndDraw(modifiedText(fixture, {group}));
  EXPECT_TRUE(drawn->artboard) << drawn->outcome.errors;
  if (!drawn->artboard) return {};
  rive::Text* text = firstText(drawn->artboard.get());
  EXPECT_EQ(text->modifierGroups().size(), 1u);
  return text->modifierCoverage().empty() ? std::vector<float>{} : text->modifierCoverage()[0];
}

void expectCoverage(const std::vector<float>& actual, const std::vector<float>& expected, const char* name) {
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (size_t i = 0; i < expected.size(); i++) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << name << " at " << i;
}

TEST(TextModifierRanges, CoverUnitsByPositionWithRamps) {
  // Four characters in percent: each spans a quarter. A ramp over the
  // first half rises as 2u, whose mean over [0, 1/4] is 1/4 and over
  // [1/4, 1/2] is 3/4.
  struct Case {
    const char* name;
    std::string text;
    Range range;
    std::vector<float> expected;
  } cases[] = {
      {"everything by default", "abcd", Range{}, {1, 1, 1, 1}},
      {"a ramp up over the first half", "abcd", Range{.falloffFrom = 0.5f}, {0.25f, 0.75f, 1, 1}},
      {"the ramp moved by the offset", "abcd", Range{.falloffFrom = 0.5f, .offset = 0.25f}, {0, 0.25f, 0.75f, 1}},
      {"a ramp down over the last half", "abcd", Range{.falloffTo = 0.5f}, {1, 1, 0.75f, 0.25f}},
      {"half strength", "abcd", Range{.strength = 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"units 1 and 2 by index", "abcd", Range{.type = 1, .from = 1, .to = 3}, {0, 1, 1, 0}},
      {"half a unit by index", "abcd", Range{.type = 1, .from = 1.5f, .to = 2}, {0, 0.5f, 0, 0}},
      {"an empty range", "abcd", Range{.from = 0.5f, .to = 0.5f}, {0, 0, 0, 0}},
      {"an inverted range", "abcd", Range{.from = 1, .to = 0}, {0, 0, 0, 0}},
      {"a NaN end", "abcd", Range{.to = NAN}, {0, 0, 0, 0}},
      // Units: spaces belong to no word and, when excluded, to no character.
      {"the second word", "ab cd ef", Range{.units = 2, .type = 1, .from = 1, .to = 2}, {0, 0, 0, 1, 1, 0, 0, 0}},
      {"the third character, spaces left out",
       "ab cd",
       Range{.units = 1, .type = 1, .from = 2, .to = 3},
       {0, 0, 0, 1, 0}},
      {"the third character, spaces counted", "ab cd", Range{.type = 1, .from = 2, .to = 3}, {0, 0, 1, 0, 0}},
      {"the second line", "ab\ncd", Range{.units = 3, .type = 1, .from = 1, .to = 2}, {0, 0, 0, 1, 1}},
      // A combining mark is part of its character: "e" + U+0301 is one unit.
      {"a character with its mark", "e\u0301x", Range{.type = 1, .from = 0, .to = 1}, {1, 1, 0}},
  };
  for (const Case& c : cases) expectCoverage(coverageOf(textOf({c.text}), {c.range}), c.expected, c.name);
}

TEST(TextModifierRanges, CombineByModeInOrder) {
  // The first range covers units 0 and 1, the second units 1 and 2 at half
  // strength; the group starts from 0 coverage.
  const Range first{.type = 1, .from = 0, .to = 2};
  struct Case {
    uint32_t mode;
    bool clamp;
    std::vector<float> expected;
  } cases[] = {
      {0, false, {1, 1.5f, 0.5f, 0}}, {1, false, {1, 0.5f, -0.5f, 0}}, {1, true, {1, 0.5f, 0, 0}},
      {2, false, {0, 0.5f, 0, 0}},    {3, false, {0, 0.5f, 0, 0}},     {4, false, {1, 1, 0.5f, 0}},
      {5, false, {1, 0.5f, 0.5f, 0}}, {0, true, {1, 1, 0.5f, 0}},
  };
  for (const Case& c : cases) {
    const Range second{.type = 1, .mode = c.mode, .from = 1, .to = 3, .strength = 0.5f, .clamp = c.clamp};
    const std::string name = "mode " + std::to_string(c.mode) + (c.clamp ? " clamped" : "");
    expectCoverage(coverageOf(textOf({"abcd"}), {first, second}), c.expected, name.c_str());
  }
}

TEST(TextModifierRanges, ARangeOfOneRunCountsThatRunAlone) {
  // Percent over the second run's two characters: its first half is "c".
  expectCoverage(coverageOf(textOf({"ab", "cd"}), {Range{.to = 0.5f, .run = 1}}), {0, 0, 1, 0}, "second run");
  // A range with no ranges at all covers every code point.
  expectCoverage(coverageOf(textOf({"ab", "cd"}), {}), {1, 1, 1, 1}, "no ranges");
}

TEST(TextModifierRanges, ACurveShapesTheRamp) {
  // The curve (0.42, 0), (0.58, 1) is symmetric: 0.5 at the middle of the
  // ramp, below the straight line before it and above after it.
  auto drawn =
      importAndDraw(modifiedText(textOf({"abcd"}), {Group{.ranges = {Range{.falloffFrom = 1, .curve = true}}}}));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::TextModifierRange* range = firstText(drawn->artboard.get())->modifierGroups()[0]->ranges()[0];
  EXPECT_NEAR(range->shapeAt(0.5f), 0.5f, 1e-4f);
  EXPECT_LT(range->shapeAt(0.25f), 0.2f);
  EXPECT_GT(range->shapeAt(0.75f), 0.8f);
  EXPECT_EQ(range->shapeAt(0), 0.0f);
  EXPECT_EQ(range->shapeAt(1), 1.0f);
  EXPECT_EQ(range->shapeAt(1.01f), 0.0f);
  // By symmetry the mean over the whole ramp is one half.
  EXPECT_NEAR(range->meanOver(0, 1), 0.5f, 1e-3f);
}

// The bounds of the glyphs drawn at `opacity`, or an empty box.
rive::AABB boundsAt(rive::Text* text, float opacity) {
  for (const auto& p : text->stylePaths())
    if (std::fabs(p.opacity - opacity) < 1e-6f) return p.path.bounds();
  return rive::AABB();
}

TEST(TextModifierGroups, MoveScaleAndTurnTheGlyphsTheyCover) {
  // "AB" with the second character covered; opacity 0.5 puts it in a path
  // of its own (opacity 128/255), which is compared with the same glyph
  // unmoved.
  const float half = 128.0f / 255.0f;
  const Range second{.type = 1, .from = 1, .to = 2};
  const uint32_t fade = rive::modifyOpacity;
  auto place = [&](Group group) {
    group.flags |= fade;
    group.opacity = 0.5f;
    group.ranges = {second};
    auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {group}));
    EXPECT_TRUE(drawn->artboard) << drawn->outcome.errors;
    rive::Text* text = firstText(drawn->artboard.get());
    return std::pair{boundsAt(text, 1.0f), boundsAt(text, half)};
  };
  const auto [a, b] = place(Group{});
  ASSERT_GT(b.width(), 5.0f);
  EXPECT_LT(a.maxX, b.minX + 1);  // A before B
  {
    const auto [a2, b2] = place(Group{.flags = rive::modifyTranslation, .x = 10, .y = -5});
    EXPECT_EQ(a2, a);
    expectNear({b2.minX, b2.minY}, {b.minX + 10, b.minY - 5});
    expectNear({b2.maxX, b2.maxY}, {b.maxX + 10, b.maxY - 5});
  }
  // Scale 2 about the glyph box's centre (no origin): the glyph doubles in
  // size around a point that stays, so the bounds' centre moves away from
  // the box centre by as much again.
  {
    const auto [a2, b2] = place(Group{.flags = rive::modifyScale, .scaleX = 2, .scaleY = 2});
    EXPECT_EQ(a2, a);
    EXPECT_NEAR(b2.width(), 2 * b.width(), 1e-3f);
    EXPECT_NEAR(b2.height(), 2 * b.height(), 1e-3f);
  }
  // The origin (0, 0) is the top left of the glyph's box: scaling by 2
  // from there doubles every distance to that point.
  {
    auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {}));
    rive::Text* text = firstText(drawn->artboard.get());
    const rive::TextLine& line = text->lines()[0].lines[0];
    const rive::Vec2D corner = text->placement() * rive::Vec2D(line.x + line.glyphs[1].x, line.top);
    const auto [a2, b2] = place(Group{.flags = rive::modifyScale | rive::modifyOrigin, .scaleX = 2, .scaleY = 2});
    expectNear({b2.minX, b2.minY}, {corner.x + 2 * (b.minX - corner.x), corner.y + 2 * (b.minY - corner.y)});
    expectNear({b2.maxX, b2.maxY}, {corner.x + 2 * (b.maxX - corner.x), corner.y + 2 * (b.maxY - corner.y)});
  }
  // A half turn about the box's centre maps the bounds onto themselves
  // mirrored through that centre.
  {
    auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {}));
    rive::Text* text = firstText(drawn->artboard.get());
    const rive::TextLine& line = text->lines()[0].lines[0];
    const float advance = line.glyphs[1].run->advances[line.glyphs[1].index];
    const rive::Vec2D centre =
        text->placement() * rive::Vec2D(line.x + line.glyphs[1].x + advance / 2, (line.top + line.bottom) / 2);
    const auto [a2, b2] = place(Group{.flags = rive::modifyRotation, .rotation = float(M_PI)});
    expectNear({b2.minX, b2.minY}, {2 * centre.x - b.maxX, 2 * centre.y - b.maxY}, 1e-2f);
    expectNear({b2.maxX, b2.maxY}, {2 * centre.x - b.minX, 2 * centre.y - b.minY}, 1e-2f);
  }
}

TEST(TextModifierGroups, FadedGlyphsDrawWithPooledPaintsAtTheirOpacity) {
  struct Case {
    const char* name;
    Group group;
    std::vector<uint32_t> alphas;  // of the drawn paths, in drawing order
  } cases[] = {
      {"no flags change nothing", Group{.opacity = 0.5f, .ranges = {Range{.type = 1, .from = 1, .to = 2}}}, {255}},
      {"the covered glyph at half",
       Group{.flags = rive::modifyOpacity, .opacity = 0.5f, .ranges = {Range{.type = 1, .from = 1, .to = 2}}},
       {255, 128}},
      {"inverted: the others at half",
       Group{.flags = rive::modifyOpacity | rive::invertOpacity,
             .opacity = 0.5f,
             .ranges = {Range{.type = 1, .from = 1, .to = 2}}},
       {128, 255}},
      {"hidden glyphs draw nothing",
       Group{.flags = rive::modifyOpacity, .opacity = 0, .ranges = {Range{.type = 1, .from = 0, .to = 2}}},
       {}},
  };
  for (const Case& c : cases) {
    auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {c.group}));
    ASSERT_TRUE(drawn->artboard) << c.name << drawn->outcome.errors;
    std::vector<uint32_t> alphas;
    for (const DrawCommand* p : drawn->renderer.paths()) alphas.push_back(p->paint.color >> 24);
    EXPECT_EQ(alphas, c.alphas) << c.name;
    EXPECT_EQ(drawn->renderer.balance(), 0) << c.name;
  }
  // Drawn again, the faded glyphs reuse their pooled paint and path.
  Group group{.flags = rive::modifyOpacity, .opacity = 0.5f, .ranges = {Range{.type = 1, .from = 1, .to = 2}}};
  auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {group}));
  RecordingRenderer again;
  drawn->artboard->draw(&again);
  ASSERT_EQ(again.paths().size(), 2u);
  EXPECT_EQ(again.paths()[1]->paint.color >> 24, 128u);
  EXPECT_EQ(again.paths()[1]->path, drawn->renderer.paths()[1]->path);
}

TEST(TextModifierGroups, ChangesPlaceGlyphsAgainWithoutShaping) {
  Group group{.flags = rive::modifyTranslation, .ranges = {Range{.type = 1, .from = 0, .to = 1}}};
  auto drawn = importAndDraw(modifiedText(textOf({"AB"}), {group}));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  const rive::AABB before = text->stylePaths()[0].path.bounds();
  rive::TextModifierGroup* modifier = text->modifierGroups()[0];
  modifier->y(30);
  drawn->artboard->advance(0.0f);
  EXPECT_NEAR(text->stylePaths()[0].path.bounds().maxY, before.maxY + 30, 1e-3f);
  // Moving the range onto the second glyph brings the first one back.
  modifier->ranges()[0]->offset(1);
  drawn->artboard->advance(0.0f);
  expectCoverage(text->modifierCoverage()[0], {0, 1}, "moved range");
  EXPECT_EQ(text->shapeCount(), 1u);
}

TEST(TextModifierGroups, BadValuesPlaceFiniteGlyphs) {
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f};
  for (float v : bad) {
    Group group{.flags = 0x3F,
                .x = v,
                .y = v,
                .opacity = v,
                .originX = v,
                .originY = v,
                .scaleX = v,
                .scaleY = v,
                .rotation = v,
                .ranges = {Range{.from = v, .to = 1, .falloffFrom = v, .falloffTo = v, .offset = v, .strength = v}}};
    auto drawn = importAndDraw(modifiedText(textOf({"Hello world"}), {group}));
    ASSERT_TRUE(drawn->artboard) << v << drawn->outcome.errors;
    EXPECT_EQ(drawn->renderer.balance(), 0) << v;
    for (const DrawCommand* p : drawn->renderer.paths()) EXPECT_TRUE(p->path.isFinite()) << v;
  }
}
// A variation modifier moves the covered glyphs' fonts along its axis: fully
// covered, a text shapes as in a style at the axis value; half covered it
// lies between; an unchanged text is not shaped again.
TEST(TextModifiers, AVariationModifierMovesTheCoveredGlyphsAlongItsAxis) {
  constexpr uint32_t kWght = 0x77676874;  // 'wght'
  constexpr uint16_t tVariation = 162, kAxisTag = 320, kAxisValue = 321;
  TextFixture fixture;
  fixture.font = readFile("/usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  ASSERT_FALSE(fixture.font.empty());
  fixture.runs = {"Hamburgefonstiv"};
  auto widthOf = [](const rivwriter::Writer& w, uint64_t* shapes = nullptr) {
    auto drawn = importAndDraw(w);
    rive::Text* text = drawn->artboard ? firstText(drawn->artboard.get()) : nullptr;
    if (text == nullptr || text->lines().empty() || text->lines()[0].lines.empty()) return -1.0f;
    if (shapes != nullptr) *shapes = text->shapeCount();
    return text->lines()[0].lines[0].width;
  };
  const float regular = widthOf(fixture.writer());
  fixture.axes = {{kWght, 900}};
  const float black = widthOf(fixture.writer());
  fixture.axes = {};
  ASSERT_GT(black, regular * 1.05f);

  // The group is object 6 (after the one run); no ranges cover everything.
  auto varied = [&](std::vector<Range> ranges, float value) {
    Group group;
    group.ranges = std::move(ranges);
    rivwriter::Writer w = modifiedText(fixture, {group});
    w.object(tVariation).uintProp(kParent, 6).uintProp(kAxisTag, kWght).doubleProp(kAxisValue, value).end();
    return w;
  };
  EXPECT_NEAR(widthOf(varied({}, 900)), black, 1e-3f);
  EXPECT_NEAR(widthOf(varied({}, 400)), regular, 1e-3f);
  // The first eight characters, by index.
  Range firstEight;
  firstEight.type = 1;
  firstEight.to = 8;
  const float half = widthOf(varied({firstEight}, 900));
  EXPECT_GT(half, regular + 1.0f);
  EXPECT_LT(half, black - 1.0f);

  auto drawn = importAndDraw(varied({}, 900));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  const uint64_t shapes = text->shapeCount();
  drawn->artboard->advance(0);
  EXPECT_EQ(text->shapeCount(), shapes);
  auto* modifier = static_cast<rive::TextVariationModifier*>(drawn->artboard->objects()[7]);
  ASSERT_EQ(modifier->typeKey(), tVariation);
  modifier->axisValue(400);
  drawn->artboard->advance(0);
  EXPECT_GT(text->shapeCount(), shapes);
  EXPECT_NEAR(text->lines()[0].lines[0].width, regular, 1e-3f);
}
}  // namespace
