// Geometry of shapes as drawn, against values worked out by hand: rounded
// rectangles, stars, trimmed and dashed strokes, composition and draw order.
#include "draw_support.hpp"
#include "rive/shapes/paint/dash_path.hpp"
#include "rive/shapes/paint/trim_path.hpp"
#include "rive/shapes/shape.hpp"
#include <cmath>

namespace {
using namespace rivetest;
using rive::PathVerb;
using rive::Vec2D;

// The quarter-circle control distance as a fraction of the radius.
constexpr float k = 0.5522847f;

// A shape at (50, 50) with a 100 x 50 rectangle centred on it and one fill.
std::unique_ptr<Drawn> roundedRect(float radius) {
  // Numbers in this fixture: artboard 0, shape 1, rectangle 2, fill 3, solid colour 4. So the
  // rectangle and the fill name parent 1, and the colour names the fill, 3.
  auto w = artboardWriter(200, 200);
  w.object(tShape)
      .uintProp(kParent, 0)
      .doubleProp(kNodeX, 50)
      .doubleProp(kNodeY, 50)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 100)
      .doubleProp(kPathHeight, 50)
      .doubleProp(kCornerTL, radius)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .colorProp(kColor, 0xFF336699)
      .end();
  return importAndDraw(w);
}

TEST(Geometry, RoundedRectangleCornersAreQuarterCircles) {
  auto drawn = roundedRect(10);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 1u);
  const rivetest::DrawCommand& c = *paths[0];
  EXPECT_EQ(c.paint.color, 0xFF336699u);
  // The shape's transform places it; the path is in its own space.
  EXPECT_EQ(c.transform, rive::Mat2D(1, 0, 0, 1, 50, 50));
  using V = PathVerb;
  // The ten verbs account for the 17 points checked below: one for the move, one for each of four
  // lines, three for each of four cubics, none for the close.
  EXPECT_EQ(c.path.verbs(), (std::vector<V>{V::move, V::line, V::cubic, V::line, V::cubic, V::line, V::cubic, V::line,
                                            V::cubic, V::close}));
  const auto& p = c.path.points();
  ASSERT_EQ(p.size(), 17u);
  // The box is [-50, 50] x [-25, 25]; each arc leaves an edge 10 from a corner.
  expectNear(p[0], {-40, -25});
  // Layout of the points: 0 is the move, 1 a line end, 2 to 4 a cubic, 5 a line end, and so on in
  // steps of four. A cubic's last point is where the next line starts.
  expectNear(p[1], {40, -25});
  // First control point: 40 + 5.5228 = 45.5228 along the top edge. The second is its mirror on the
  // right edge, at y = -15 - 5.5228 = -20.5228.
  expectNear(p[2], {50 - 10 + 10 * k, -25});
  expectNear(p[3], {50, -25 + 10 - 10 * k});
  expectNear(p[4], {50, -15});
  expectNear(p[5], {50, 15});
  expectNear(p[8], {40, 25});
  expectNear(p[9], {-40, 25});
  expectNear(p[12], {-50, 15});
  expectNear(p[13], {-50, -15});
  expectNear(p[14], {-50, -25 + 10 - 10 * k});
  // The last cubic ends on the starting point, so the close adds no edge of its own.
  expectNear(p[16], {-40, -25});
}

TEST(Geometry, CornerRadiusIsLimitedByHalfTheShorterEdge) {
  // 40 on a 50-high box: the short sides become half circles of radius 25.
  auto drawn = roundedRect(40);
  // If the import failed, nothing was recorded. The assertion then stops the test before the index
  // below reads past the end.
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  const auto& p = drawn->renderer.paths()[0]->path.points();
  // The limit is min(100, 50) / 2 = 25, so the top edge runs from -50 + 25 = -25 to 50 - 25 = 25.
  expectNear(p[0], {-25, -25});
  expectNear(p[1], {25, -25});
  // The upper arc ends at -25 + 25 = 0 and the lower one starts at 25 - 25 = 0. The line between
  // them has no length but is still in the path, so the point indices match those of the smaller
  // radius.
  expectNear(p[4], {50, 0});
  expectNear(p[5], {50, 0});
}

TEST(Geometry, StarAlternatesOuterAndInnerCorners) {
  // The shape has no position and the star is centred on its origin, so the expected corners are
  // plain polar coordinates around (0, 0).
  auto w = artboardWriter(200, 200);
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tStar)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 100)
      .doubleProp(kPathHeight, 100)
      .uintProp(kPoints, 5)
      .doubleProp(kInnerRadius, 0.5f)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  const rive::RawPath& path = drawn->renderer.paths()[0]->path;
  // Five points give ten corners, one outer and one inner for each. The start is not repeated at
  // the end; the close verb leads back to it.
  ASSERT_EQ(path.points().size(), 10u);
  EXPECT_EQ(path.verbs().front(), PathVerb::move);
  EXPECT_EQ(path.verbs().back(), PathVerb::close);
  // Corner i at angle -90 + 36 i degrees, radius 50 (even) or 25 (odd).
  for (int i = 0; i < 10; i++) {
    const float a = (-90.0f + 36.0f * static_cast<float>(i)) * 3.14159265f / 180.0f;
    // The inner radius is written as a fraction of the outer one: 0.5 x 50 = 25.
    const float r = i % 2 == 0 ? 50.0f : 25.0f;
    expectNear(path.points()[i], {r * std::cos(a), r * std::sin(a)});
  }
  // Corner 1 once more as plain numbers, so that the check does not rest on the loop's formula
  // alone: the angle is -54 degrees, 25 cos = 14.6946 and 25 sin = -20.2254.
  expectNear(path.points()[1], {14.6946f, -20.2254f});
}

// An open contour along the x axis, so that a distance along it equals the x coordinate. With a
// length of 100, fractions read as percentages.
rive::RawPath line(float length) {
  rive::RawPath p;
  p.moveTo(0, 0);
  p.lineTo(length, 0);
  return p;
}

// Each subpath of a path as its first and last point.
std::vector<std::pair<Vec2D, Vec2D>> pieces(const rive::RawPath& path) {
  // The path must begin each contour with a move, since out.back() needs an entry. A close is
  // ignored: the last point of a closed contour is the end of its last drawn segment, not its
  // start.
  std::vector<std::pair<Vec2D, Vec2D>> out;
  path.forEach([&](PathVerb verb, const Vec2D* pts) {
    // A move opens a piece whose two ends coincide. For lines and cubics pts[0] is the current
    // point, so the new end is pts[1] or pts[3].
    if (verb == PathVerb::move)
      out.push_back({pts[0], pts[0]});
    else if (verb == PathVerb::line)
      out.back().second = pts[1];
    else if (verb == PathVerb::cubic)
      out.back().second = pts[3];
  });
  return out;
}

TEST(Geometry, TrimKeepsTheRangeAndWrapsPastTheEnd) {
  struct Case {
    // The expected pairs are the start and end x of each piece, in the order the trim emits them;
    // y is 0 throughout.
    float start, end, offset;
    std::vector<std::pair<float, float>> expected;
  };
  const Case cases[] = {
      {0.25f, 0.75f, 0.0f, {{25, 75}}},
      {0.75f, 0.25f, 0.0f, {{25, 75}}},            // reversed ends trim the same range
      {0.25f, 0.75f, 0.5f, {{75, 100}, {0, 25}}},  // shifted past the end wraps to the start
      {0.0f, 1.0f, 0.3f, {{0, 100}}},              // the whole length stays whole
      {0.5f, 0.5f, 0.0f, {}},                      // nothing
  };
  for (const Case& c : cases) {
    // The wrapping case traced: 0.25 + 0.5 = 0.75 and 0.75 + 0.5 = 1.25, or 75 to 125 on this
    // line. The part up to 100 comes first, then the remaining 25 from the start, as two pieces.
    const auto got = pieces(rive::trimPath(line(100), c.start, c.end, c.offset, rive::TrimPathMode::sequential));
    // A wrong count leaves the whole test, because the loop below indexes both lists. The message
    // carries the case's numbers to tell which one it was.
    ASSERT_EQ(got.size(), c.expected.size()) << c.start << " " << c.end << " " << c.offset;
    for (size_t i = 0; i < got.size(); i++) {
      expectNear(got[i].first, {c.expected[i].first, 0});
      expectNear(got[i].second, {c.expected[i].second, 0});
    }
  }
}

TEST(Geometry, TrimOfASquareFollowsItsPerimeter) {
  rive::RawPath square;
  square.addRect(rive::AABB(0, 0, 100, 100));
  // Half of the 400 perimeter from the first corner ends at the opposite one.
  const rive::RawPath half = rive::trimPath(square, 0.0f, 0.5f, 0.0f, rive::TrimPathMode::sequential);
  // 200 of 400 units is two whole sides. The corner between them does not split the piece, and
  // either direction around the square would end at (100, 100).
  ASSERT_EQ(pieces(half).size(), 1u);
  expectNear(pieces(half)[0].first, {0, 0});
  expectNear(pieces(half)[0].second, {100, 100});
  // Synchronized trims each contour by its own length.
  rive::RawPath two = line(100);
  // The second move starts a separate contour of length 50, parallel to the first, so y tells the
  // two apart in the results.
  two.moveTo(0, 10);
  two.lineTo(50, 10);
  const auto sync = pieces(rive::trimPath(two, 0.0f, 0.5f, 0.0f, rive::TrimPathMode::synchronized));
  ASSERT_EQ(sync.size(), 2u);
  // Half of 100 is 50 on the first contour and half of 50 is 25 on the second, so both leave a
  // piece.
  expectNear(sync[0].second, {50, 0});
  expectNear(sync[1].second, {25, 10});
  // Sequential treats the two as one 150-long path: half is 75 along the first.
  const auto seq = pieces(rive::trimPath(two, 0.0f, 0.5f, 0.0f, rive::TrimPathMode::sequential));
  // The range ends at 75, before the first contour's 100, so the second contour leaves no piece.
  ASSERT_EQ(seq.size(), 1u);
  expectNear(seq[0].second, {75, 0});
}

TEST(Geometry, DashesRepeatAlongTheContourFromTheOffset) {
  // The flag says whether a length is a fraction of the contour; false means plain units.
  // Intervals alternate between drawn and skipped, starting with drawn.
  const std::vector<rive::DashInterval> pattern{{10, false}, {10, false}};
  auto plain = pieces(rive::dashPath(line(100), pattern, 0, false));
  // The pattern is 20 long and fits five times in 100, which gives dashes starting at 0, 20, 40,
  // 60 and 80.
  ASSERT_EQ(plain.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    expectNear(plain[i].first, {20.0f * static_cast<float>(i), 0});
    expectNear(plain[i].second, {20.0f * static_cast<float>(i) + 10, 0});
  }
  // An offset of 5 moves the pattern back: a half dash first, then [15, 25]...
  auto shifted = pieces(rive::dashPath(line(100), pattern, 5, false));
  // The six dashes are [0, 5], [15, 25], [35, 45], [55, 65], [75, 85] and [95, 100]. The first and
  // the last are halves cut by the ends of the line.
  ASSERT_EQ(shifted.size(), 6u);
  expectNear(shifted[0].first, {0, 0});
  expectNear(shifted[0].second, {5, 0});
  expectNear(shifted[1].first, {15, 0});
  expectNear(shifted[5].second, {100, 0});
  // An odd pattern alternates across repeats: 10 on, 10 off, 10 on...
  EXPECT_EQ(pieces(rive::dashPath(line(100), {{10, false}}, 0, false)).size(), 5u);
  // Fractions of the contour: 0.1 on, 0.1 off is the same as 10 and 10 here.
  auto fractions = pieces(rive::dashPath(line(100), {{0.1f, true}, {0.1f, true}}, 0, false));
  // 0.1 of the length of 100 is 10, so the count matches that of the plain pattern.
  EXPECT_EQ(fractions.size(), 5u);
}

TEST(Geometry, TrimmedAndDashedStrokesOfAFile) {
  // A 100-long open line stroked through a trim of its middle half.
  auto w = artboardWriter(200, 200);
  // Numbers here: shape 1, points path 2, vertices 3 and 4, stroke 5 with its colour 6 and trim 7,
  // then stroke 8 with its colour 9 and dash path 10, whose dashes are 11 and 12. Each effect
  // hangs under its own stroke, so neither changes the other.
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tPointsPath)
      .uintProp(kParent, 1)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kVertexX, 0)
      .end()
      .object(tStraightVertex)
      .uintProp(kParent, 2)
      .doubleProp(kVertexX, 100)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .doubleProp(kThickness, 4)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 5)
      .end()
      .object(tTrimPath)
      .uintProp(kParent, 5)
      .doubleProp(kTrimStart, 0.25f)
      .doubleProp(kTrimEnd, 0.75f)
      .end()
      .object(tStroke)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 8)
      .end()
      .object(tDashPath)
      .uintProp(kParent, 8)
      .end()
      .object(tDash)
      .uintProp(kParent, 10)
      .doubleProp(kDashLength, 30)
      .end()
      .object(tDash)
      .uintProp(kParent, 10)
      .doubleProp(kDashLength, 20)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto paths = drawn->renderer.paths();
  // One shape with two strokes draws the same outline twice, in the order the strokes were
  // written: the trimmed one, then the dashed one.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0]->paint.style, rive::RenderPaintStyle::stroke);
  EXPECT_EQ(paths[0]->paint.thickness, 4.0f);
  const auto trimmed = pieces(paths[0]->path);
  ASSERT_EQ(trimmed.size(), 1u);
  expectNear(trimmed[0].first, {25, 0});
  expectNear(trimmed[0].second, {75, 0});
  const auto dashed = pieces(paths[1]->path);
  // 30 drawn and 20 skipped give [0, 30] and [50, 80]. The second gap then runs from 80 to 100, so
  // no third dash starts.
  ASSERT_EQ(dashed.size(), 2u);
  expectNear(dashed[0].second, {30, 0});
  expectNear(dashed[1].first, {50, 0});
  expectNear(dashed[1].second, {80, 0});
}

TEST(Geometry, EllipseStartsAtTheTopAndCrossesEachAxis) {
  auto w = artboardWriter(100, 100);
  w.object(tShape)
      .uintProp(kParent, 0)
      .end()
      .object(tEllipse)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 40)
      .doubleProp(kPathHeight, 20)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  const auto& p = drawn->renderer.paths()[0]->path.points();
  // One move and four cubics of three points each: 1 + 4 x 3 = 13. Points 3, 6, 9 and 12 end the
  // quarters, and the last returns to the start.
  ASSERT_EQ(p.size(), 13u);
  expectNear(p[0], {0, -10});
  // The radii are half the size, 20 and 10, so the first control point lies 20 x 0.5523 = 11.05 to
  // the right of the top.
  expectNear(p[1], {20 * k, -10});
  expectNear(p[3], {20, 0});
  expectNear(p[6], {0, 10});
  expectNear(p[9], {-20, 0});
  expectNear(p[12], {0, -10});
}

TEST(Geometry, FirstDrawableOfTheFileDrawsOnTop) {
  auto w = artboardWriter(100, 100);
  // The first shape and its parts are 1 to 4 and the second's are 5 to 8, which is why the second
  // group names parents 5 and 7.
  w.object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, "top")
      .end()
      .object(tRectangle)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tFill)
      .uintProp(kParent, 1)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 3)
      .colorProp(kColor, 0xFF0000FF)
      .end()
      .object(tShape)
      .uintProp(kParent, 0)
      .stringProp(kName, "bottom")
      .end()
      .object(tRectangle)
      .uintProp(kParent, 5)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tFill)
      .uintProp(kParent, 5)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 7)
      .colorProp(kColor, 0xFFFF0000)
      .end();
  auto drawn = importAndDraw(w);
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 2u);
  // Later commands cover earlier ones, so the shape written first must be drawn last. The red one,
  // second in the file, is recorded first.
  EXPECT_EQ(paths[0]->paint.color, 0xFFFF0000u);
  EXPECT_EQ(paths[1]->paint.color, 0xFF0000FFu);
}

TEST(Geometry, OpacityOfAncestorsScalesPaintAlpha) {
  auto w = artboardWriter(100, 100);
  // The nesting is node 1, shape 2, fill 4, colour 5. Both the node and the shape carry 0.5, which
  // multiplies to 0.25 at the paint.
  w.object(tNode)
      .uintProp(kParent, 0)
      .doubleProp(kOpacity, 0.5f)
      .end()
      .object(tShape)
      .uintProp(kParent, 1)
      .doubleProp(kOpacity, 0.5f)
      .end()
      .object(tRectangle)
      .uintProp(kParent, 2)
      .doubleProp(kPathWidth, 10)
      .doubleProp(kPathHeight, 10)
      .end()
      .object(tFill)
      .uintProp(kParent, 2)
      .end()
      .object(tSolidColor)
      .uintProp(kParent, 4)
      .colorProp(kColor, 0xFF102030)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  // 255 x 0.25 = 63.75, rounded.
  EXPECT_EQ(drawn->renderer.paths()[0]->paint.color, 0x40102030u);
}
}  // namespace

namespace {
TEST(Geometry, MovingAShapeMovesItsTransformNotItsOutline) {
  auto drawn = roundedRect(10);
  const rive::RawPath before = drawn->renderer.paths()[0]->path;
  drawn->artboard->find<rive::Shape>("")->x(70);
  // The new x reaches the shape's transform in this update, so it has to come before the draw.
  drawn->artboard->advance(0);
  // A fresh renderer, so that its list holds the second draw alone and index 0 is not the earlier
  // command.
  rivetest::RecordingRenderer again;
  drawn->artboard->draw(&again);
  ASSERT_EQ(again.paths().size(), 1u);
  EXPECT_EQ(again.paths()[0]->transform, rive::Mat2D(1, 0, 0, 1, 70, 50));
  // The same outline, point for point: the move from 50 to 70 shows in the transform only. Code
  // that placed the points themselves would fail here.
  EXPECT_EQ(again.paths()[0]->path, before);
}
}  // namespace
