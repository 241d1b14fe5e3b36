// Text-style backgrounds: glyph rectangles merged into outlines with rounded
// corners, holes wound against their outer contour, drawn behind the glyphs.
#include "text_support.hpp"
#include "rive/text/text_style_background.hpp"
#include <algorithm>
#include <cmath>
#include <string>

namespace {
using namespace rivetest;

float signedArea(const std::vector<rive::Vec2D>& contour) {
  float area = 0;
  for (size_t i = 0; i < contour.size(); i++) {
    const rive::Vec2D& p = contour[i];
    const rive::Vec2D& q = contour[(i + 1) % contour.size()];
    area += p.x * q.y - q.x * p.y;
  }
  return area / 2;
}

// The signed areas of a path's closed polygons, each cubic by its end points.
std::vector<float> subpathAreas(const rive::RawPath& path) {
  std::vector<float> areas;
  std::vector<rive::Vec2D> points;
  size_t p = 0;
  for (rive::PathVerb verb : path.verbs()) {
    switch (verb) {
      case rive::PathVerb::move:
        points = {path.points()[p++]};
        break;
      case rive::PathVerb::line:
        points.push_back(path.points()[p++]);
        break;
      case rive::PathVerb::quad:
        p += 1, points.push_back(path.points()[p++]);
        break;
      case rive::PathVerb::cubic:
        p += 2, points.push_back(path.points()[p++]);
        break;
      case rive::PathVerb::close:
        areas.push_back(signedArea(points));
        break;
    }
  }
  return areas;
}

TEST(TextBackground, RectanglesMergeIntoOutlines) {
  struct Case {
    const char* name;
    std::vector<rive::AABB> rects;
    std::vector<size_t> points;  // per contour
  } cases[] = {
      {"one", {{0, 0, 10, 4}}, {4}},
      {"touching, same height", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {4}},
      {"touching, taller second", {{0, 0, 10, 10}, {10, 0, 20, 15}}, {6}},
      {"overlapping lines", {{0, 0, 30, 10}, {5, 10, 20, 20}}, {8}},
      {"apart", {{0, 0, 10, 10}, {20, 0, 30, 10}}, {4, 4}},
      {"corner to corner", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {4, 4}},
      {"empty and bad ones", {{0, 0, 0, 10}, {5, 5, 1, 1}, {0, 0, NAN, 3}}, {}},
  };
  for (const Case& c : cases) {
    const auto contours = rive::rectangleContours(c.rects);
    ASSERT_EQ(contours.size(), c.points.size()) << c.name;
    std::vector<size_t> sizes;
    for (const auto& contour : contours) sizes.push_back(contour.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.points) << c.name;
  }
}

TEST(TextBackground, ARingHasAnOuterContourAndAHoleWoundTheOtherWay) {
  // Eight 10-unit squares around an empty centre square.
  std::vector<rive::AABB> ring;
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++)
      if (x != 1 || y != 1) ring.push_back({10.0f * x, 10.0f * y, 10.0f * x + 10, 10.0f * y + 10});
  const auto contours = rive::rectangleContours(ring);
  ASSERT_EQ(contours.size(), 2u);
  // The hole's first point lies inside the outer contour, not the reverse.
  const bool firstIsHole = rive::pointInPolygon(contours[1], contours[0][0]);
  const auto& outer = contours[firstIsHole ? 1 : 0];
  const auto& hole = contours[firstIsHole ? 0 : 1];
  EXPECT_TRUE(rive::pointInPolygon(outer, hole[0] + rive::Vec2D(0.5f, 0.5f)));
  EXPECT_NEAR(std::fabs(signedArea(outer)), 900, 1e-3f);
  EXPECT_NEAR(std::fabs(signedArea(hole)), 100, 1e-3f);

  for (float radius : {0.0f, 3.0f}) {
    rive::RawPath path;
    addRoundedContour(outer, radius, path, true);
    addRoundedContour(hole, radius, path, false);
    const auto areas = subpathAreas(path);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_LT(areas[0] * areas[1], 0) << radius;  // opposite senses
  }
}

TEST(TextBackground, CornersRoundByTheRadiusUpToHalfTheShorterSide) {
  const std::vector<rive::Vec2D> rect{{0, 0}, {10, 0}, {10, 4}, {0, 4}};
  rive::RawPath square;
  addRoundedContour(rect, 0, square, true);
  EXPECT_EQ(square.bounds(), rive::AABB(0, 0, 10, 4));
  EXPECT_EQ(square.verbs().size(), 5u);  // move, three lines, close

  // A radius of 5 on a side of 4: half circles of radius 2 at the ends.
  rive::RawPath round;
  addRoundedContour(rect, 5, round, true);
  size_t cubics = 0;
  for (rive::PathVerb v : round.verbs()) cubics += v == rive::PathVerb::cubic;
  EXPECT_EQ(cubics, 4u);
  const rive::AABB b = round.bounds();
  EXPECT_NEAR(b.minX, 0, 1e-4f);
  EXPECT_NEAR(b.maxX, 10, 1e-4f);
  // It starts on the left side's middle, t = 2 from the corner, and the
  // first corner's controls sit 2 × (1 − 0.5523) from it: a quarter circle.
  expectNear(round.points()[0], {0, 2}, 1e-4f);
  expectNear(round.points()[1], {0, 2 * 0.4477f}, 2e-3f);
  expectNear(round.points()[2], {2 * 0.4477f, 0}, 2e-3f);
  expectNear(round.points()[3], {2, 0}, 1e-4f);
  bool touchesMiddle = false;
  for (const rive::Vec2D& p : round.points())
    touchesMiddle |= std::fabs(p.x - 10) < 1e-4f && std::fabs(p.y - 2) < 1e-4f;
  EXPECT_TRUE(touchesMiddle);
}

TEST(TextBackground, DrawsBehindTheGlyphsOfItsStyle) {
  TextFixture fixture;
  fixture.runs = {"Hi there"};
  rivwriter::Writer w = fixture.writer();
  // A background with a blue fill under the style (object 2): objects 6, 7, 8.
  w.object(1069).uintProp(kParent, 2).doubleProp(1071, 2).end();
  w.object(tFill).uintProp(kParent, 6).end();
  w.object(tSolidColor).uintProp(kParent, 7).colorProp(kColor, 0xFF0000FF).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0]->paint.color, 0xFF0000FFu);
  EXPECT_EQ(paths[1]->paint.color, 0xFF000000u);
  // One outline over the line: as wide as its glyphs' advances (the
  // trailing space included), as tall as the line.
  const rive::TextLine& line = text->lines()[0].lines[0];
  const rive::AABB highlight = paths[0]->path.bounds();
  EXPECT_NEAR(highlight.height(), line.bottom - line.top, 1e-3f);
  EXPECT_NEAR(highlight.minX, 0, 1e-3f);
  EXPECT_GE(highlight.width(), line.width - 1e-3f);
  EXPECT_EQ(subpathAreas(paths[0]->path).size(), 1u);

  // A new radius shows at the next layout.
  rive::TextStyleBackground* background = nullptr;
  for (rive::Core* object : drawn->artboard->objects())
    if (object != nullptr && object->is<rive::TextStyleBackground>())
      background = static_cast<rive::TextStyleBackground*>(object);
  ASSERT_NE(background, nullptr);
  auto cubics = [](const rive::RawPath& path) {
    size_t n = 0;
    for (rive::PathVerb v : path.verbs()) n += v == rive::PathVerb::cubic;
    return n;
  };
  EXPECT_EQ(cubics(paths[0]->path), 4u);
  background->cornerRadius(0);
  drawn->artboard->advance(0);
  RecordingRenderer square;
  drawn->artboard->draw(&square);
  ASSERT_EQ(square.paths().size(), 2u);
  EXPECT_EQ(cubics(square.paths()[0]->path), 0u);
}

TEST(TextBackground, TheLastBackgroundOfAStyleIsTheOneDrawn) {
  TextFixture fixture;
  rivwriter::Writer w = fixture.writer();
  for (uint32_t color : {0xFF0000FFu, 0xFF00FF00u}) {
    const uint32_t at = color == 0xFF0000FFu ? 6 : 9;
    w.object(1069).uintProp(kParent, 2).end();
    w.object(tFill).uintProp(kParent, at).end();
    w.object(tSolidColor).uintProp(kParent, at + 1).colorProp(kColor, color).end();
  }
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0]->paint.color, 0xFF00FF00u);
}

TEST(TextBackground, TextsPaintingWithOneStyleEachDrawTheirOwnHighlightAndGlyphs) {
  // A global style naming its own host falls back to the host source's
  // style paint (object 2, with the background 6): the texts "HH" (9) and
  // "HHHH" (12) both paint with it, after the text "A" (1) that holds it.
  TextFixture fixture;
  fixture.runs = {"A"};
  rivwriter::Writer w = fixture.writer();
  w.object(1069).uintProp(kParent, 2).end();
  w.object(tFill).uintProp(kParent, 6).end();
  w.object(tSolidColor).uintProp(kParent, 7).colorProp(kColor, 0xFF0000FF).end();
  for (const char* run : {"HH", "HHHH"}) {
    const uint32_t text = std::string(run) == "HH" ? 9 : 12;
    w.object(tText).uintProp(kParent, 0).end();
    w.object(1101).uintProp(kParent, text).uintProp(493, 0).end();
    w.object(tTextValueRun).uintProp(kParent, text).uintProp(kStyleId, text + 1).stringProp(kRunText, run).end();
  }
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  std::vector<float> highlights, glyphs;
  for (const auto* path : drawn->renderer.paths())
    (path->paint.color == 0xFF0000FFu ? highlights : glyphs).push_back(path->path.bounds().width());
  ASSERT_EQ(highlights.size(), 3u);
  ASSERT_EQ(glyphs.size(), 3u);
  std::sort(highlights.begin(), highlights.end());
  std::sort(glyphs.begin(), glyphs.end());
  // "A", "HH" and "HHHH": each text its own width, the highlights by the
  // advances (the last twice the middle), the glyphs by their ink.
  EXPECT_LT(highlights[0], highlights[1]);
  EXPECT_NEAR(highlights[2], 2 * highlights[1], 1e-3f);
  EXPECT_LT(glyphs[0], glyphs[1]);
  EXPECT_GT(glyphs[2], 1.5f * glyphs[1]);
}
}  // namespace
