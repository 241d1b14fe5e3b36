/*
 * Tests the triangulator against a second, simpler account of the same polygon. Helpers build a
 * path from contours, and checkTriangulation compares random points in the triangles with the
 * winding counted directly from the edges, while weightedArea is matched with the shoelace sum.
 * The contours handed to those references must already be in the space of the vertices, so tests
 * with a matrix map them first and replace curves by their end points. Other tests cover refused
 * input, garbage, output size and writing through an inverse matrix. The random generators have
 * fixed seeds.
 */
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace rive;
using rive::gpu::TriangleVertex;
using Status = GrInnerFanTriangulator::Status;
using Mode = GrInnerFanTriangulator::CurveMode;
using Weights = GrInnerFanTriangulator::Weights;

namespace {
using Contour = std::vector<Vec2D>;

// Closes each contour, so a two-point one runs there and back; empty contours add nothing, and a
// single point becomes a move and a close.
RawPath polygonPath(const std::vector<Contour>& contours) {
  RawPath path;
  for (const Contour& c : contours) {
    if (c.empty()) continue;
    path.moveTo(c[0]);
    for (size_t i = 1; i < c.size(); ++i) path.lineTo(c[i]);
    path.close();
  }
  return path;
}

// Winding of p by the polygon's edges left of it, the triangulator's
// convention (a clockwise contour on a y-down screen winds +1).
int winding(const std::vector<Contour>& contours, Vec2D p) {
  int w = 0;
  for (const Contour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      const Vec2D a = c[i], b = c[(i + 1) % c.size()];
      // One end of each edge counts and the other does not, so a row through a shared vertex is
      // crossed once: at y = 10, of edges 0 to 10 and 10 to 20 only the second matches. Horizontal
      // edges match neither test.
      const bool down = a.y <= p.y && p.y < b.y, up = b.y <= p.y && p.y < a.y;
      if (!down && !up) continue;
      const double x = a.x + (double(b.x) - a.x) * ((double(p.y) - a.y) / (double(b.y) - a.y));
      // Rising edges add and falling ones subtract: the square (0,0), (100,0), (100,100), (0,100)
      // has its left edge running up, so a point inside gets +1.
      if (x < p.x) w += down ? -1 : 1;
    }
  return w;
}

double distanceToEdges(const std::vector<Contour>& contours, Vec2D p) {
  double best = INFINITY;
  for (const Contour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      const Vec2D a = c[i], b = c[(i + 1) % c.size()];
      const double abx = double(b.x) - a.x, aby = double(b.y) - a.y, len2 = abx * abx + aby * aby;
      // Projects p onto the edge and clamps to its ends; an edge of no length takes t = 0 rather
      // than dividing by zero, so its distance is that to the point.
      double t = len2 > 0 ? ((p.x - a.x) * abx + (p.y - a.y) * aby) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(a.x + abx * t - p.x, a.y + aby * t - p.y));
    }
  return best;
}

// Twice the signed area, worked out in doubles to limit rounding of the float corners; positive
// for a clockwise triangle with y down, as (0,0), (1,0), (1,1) gives 1.
double cross(const TriangleVertex& a, const TriangleVertex& b, const TriangleVertex& c) {
  return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// A winding of -1 is filled by nonZero and by evenOdd, since -1 & 1 is 1, but not by clockwise; 2
// is filled by nonZero and clockwise but not evenOdd.
bool filledBy(FillRule rule, int w) {
  return rule == FillRule::evenOdd ? (w & 1) != 0 : rule == FillRule::clockwise ? w > 0 : w != 0;
}

struct Triangulated {
  std::vector<TriangleVertex> vertices;
};

// Every property the triangulation must have, checked on `samples` points:
// the triangles are clockwise and carry the path id; no point lies in two
// triangles; a point's triangle has the weight its winding calls for, and a
// point outside every triangle has nothing to fill.
void checkTriangulation(const std::vector<Contour>& chords, const GrInnerFanTriangulator& tri, FillRule rule,
                        int samples, uint32_t seed) {
  // A failed ASSERT leaves this helper but not the calling test, which goes on to its next check.
  ASSERT_EQ(tri.status(), Status::ok);
  std::vector<TriangleVertex> v(tri.vertexCount() + 1, TriangleVertex{-1, -1, 0xDEADBEEF});
  ASSERT_EQ(tri.writeVertices(v.data(), 77), tri.vertexCount());
  EXPECT_EQ(v.back().pathIDWithWeight, 0xDEADBEEFu);  // nothing past the count
  v.pop_back();
  ASSERT_EQ(v.size() % 3, 0u);
  for (size_t i = 0; i < v.size(); i += 3) {
    // Zero is allowed: rounding vertices to float can flatten a sliver.
    ASSERT_GE(cross(v[i], v[i + 1], v[i + 2]), 0.0) << "triangle " << i / 3;
    for (int j = 0; j < 3; ++j) {
      ASSERT_TRUE(std::isfinite(v[i + j].x) && std::isfinite(v[i + j].y));
      // The low 16 bits hold the path id and the high 16 the signed weight; the weight is one per
      // triangle, so its corners have to agree.
      ASSERT_EQ(v[i + j].pathIDWithWeight & 0xFFFF, 77u);
      ASSERT_EQ(v[i + j].pathIDWithWeight, v[i].pathIDWithWeight);
    }
  }
  AABB box = AABB::forExpansion();
  for (const Contour& c : chords)
    for (Vec2D p : c) box.expand(p);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> ux(box.minX - 1, box.maxX + 1), uy(box.minY - 1, box.maxY + 1);
  // Rounded vertices may shift an edge slightly, so points within a thousandth of the larger side
  // are skipped: 0.1 for a box 100 wide, and never less than 0.001.
  const double margin = 1e-3 * std::max(1.0f, std::max(box.width(), box.height()));
  for (int s = 0; s < samples; ++s) {
    const Vec2D p{ux(rng), uy(rng)};
    if (distanceToEdges(chords, p) < margin) continue;
    const TriangleVertex pv{p.x, p.y, 0};
    int hits = 0, weight = 0;
    for (size_t i = 0; i < v.size(); i += 3)
      if (cross(v[i], v[i + 1], pv) > 0 && cross(v[i + 1], v[i + 2], pv) > 0 && cross(v[i + 2], v[i], pv) > 0) {
        ++hits;
        weight = int16_t(v[i].pathIDWithWeight >> 16);
      }
    ASSERT_LE(hits, 1) << "overlap at " << p.x << "," << p.y;
    const int w = winding(chords, p);
    // By winding the rule plays no part: where the winding is 2 under evenOdd, fillRule weights
    // expect 0 but winding weights expect 2.
    int expected = tri.weights() == Weights::fillRule ? (filledBy(rule, w) ? 1 : 0) : w;
    ASSERT_EQ(hits ? weight : 0, expected) << "at " << p.x << "," << p.y << " winding " << w;
  }
}

// Sums the area of each triangle times its weight, so a region wound twice counts twice and one
// wound backwards counts negative; that is what makes it comparable with shoelace.
double weightedArea(const GrInnerFanTriangulator& tri) {
  std::vector<TriangleVertex> v(tri.vertexCount());
  tri.writeVertices(v.data(), 0);
  double area = 0;
  for (size_t i = 0; i < v.size(); i += 3)
    area += 0.5 * cross(v[i], v[i + 1], v[i + 2]) * int16_t(v[i].pathIDWithWeight >> 16);
  return area;
}

// Half the sum of the edges' cross products: positive for clockwise contours with y down, with
// overlaps and holes adding up by their winding.
double shoelace(const std::vector<Contour>& contours) {
  double a = 0;
  for (const Contour& c : contours)
    for (size_t i = 0; i < c.size(); ++i) {
      const Vec2D p = c[i], q = c[(i + 1) % c.size()];
      a += double(p.x) * q.y - double(q.x) * p.y;
    }
  return 0.5 * a;
}

// Joins every step-th point of a circle. When step and points share a factor the contour retraces
// a smaller polygon: 9 points by 3 run round one triangle three times, giving winding 3 and edges
// exactly on top of each other. Reverse turns the direction, and so the sign.
Contour star(int points, int step, float radius, Vec2D centre, bool reverse = false) {
  Contour c;
  for (int i = 0; i < points; ++i) {
    const double a = 2 * M_PI * ((i * step) % points) / points * (reverse ? -1 : 1);
    c.push_back({centre.x + radius * float(std::cos(a)), centre.y + radius * float(std::sin(a))});
  }
  return c;
}

const FillRule kRules[] = {FillRule::nonZero, FillRule::evenOdd, FillRule::clockwise};
const Weights kWeights[] = {Weights::winding, Weights::fillRule};
}  // namespace

TEST(GrInnerFanTriangulator, SimplePolygonsAndHoles) {
  const Contour square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // Counterclockwise, so inside it the winding is 1 - 1 = 0 and nonZero leaves a hole; innerCW
  // gives 1 + 1 = 2, which nonZero fills and evenOdd does not.
  const Contour holeCCW = {{25, 25}, {25, 75}, {75, 75}, {75, 25}};
  const Contour innerCW = {{25, 25}, {75, 25}, {75, 75}, {25, 75}};
  struct Case {
    std::vector<Contour> contours;
    FillRule rule;
    double area;
  } cases[] = {
      {{square}, FillRule::nonZero, 10000},
      {{square}, FillRule::clockwise, 10000},
      {{{square.rbegin(), square.rend()}}, FillRule::clockwise, 0},  // counterclockwise
      {{{square.rbegin(), square.rend()}}, FillRule::nonZero, 10000},
      {{square, holeCCW}, FillRule::nonZero, 7500},
      {{square, innerCW}, FillRule::nonZero, 10000},
      {{square, innerCW}, FillRule::evenOdd, 7500},
      {{square, holeCCW}, FillRule::evenOdd, 7500},
  };
  for (const Case& c : cases) {
    GrInnerFanTriangulator filled(polygonPath(c.contours), Mat2D(), c.rule, Mode::innerFan, Weights::fillRule);
    EXPECT_EQ(filled.weights(), Weights::fillRule);
    EXPECT_NEAR(weightedArea(filled), c.area, 1e-3);
    checkTriangulation(c.contours, filled, c.rule, 400, 1);
    // By winding, the weighted area is the signed area whatever the rule.
    GrInnerFanTriangulator wound(polygonPath(c.contours), Mat2D(), c.rule);
    EXPECT_EQ(wound.weights(), Weights::winding);
    // For the square with innerCW this is 10000 + 2500 = 12500 under either rule, the inner square
    // counting twice.
    EXPECT_NEAR(weightedArea(wound), shoelace(c.contours), 1e-3);
    checkTriangulation(c.contours, wound, c.rule, 400, 1);
  }
  // A square is one trapezoid: two triangles.
  GrInnerFanTriangulator tri(polygonPath({square}), Mat2D(), FillRule::nonZero);
  EXPECT_EQ(tri.vertexCount(), 6u);
  EXPECT_EQ(tri.edgeCount(), 2u);  // the horizontal edges bound nothing
}

TEST(GrInnerFanTriangulator, SelfIntersectingStarsUnderEveryRule) {
  for (FillRule rule : kRules) {
    for (int n : {5, 7, 9, 16, 31}) {
      // For n = 16, step runs from 2 to 8; at 8 the contour jumps between two opposite points and
      // encloses nothing, leaving the reversed polygon alone.
      for (int step = 2; step < n / 2 + 1; ++step) {
        const std::vector<Contour> contours = {star(n, step, 100, {0, 0}), star(n + 2, 1, 60, {30, 10}, true)};
        SCOPED_TRACE(testing::Message() << "n " << n << " step " << step << " rule " << int(rule));
        for (Weights weights : kWeights) {
          GrInnerFanTriangulator tri(polygonPath(contours), Mat2D(), rule, Mode::innerFan, weights);
          checkTriangulation(contours, tri, rule, 300, uint32_t(n * 100 + step));
        }
      }
    }
  }
}

TEST(GrInnerFanTriangulator, CollinearDuplicateAndDegenerateInput) {
  const std::vector<std::vector<Contour>> cases = {
      // Collinear runs and duplicated points along the edges.
      {{{0, 0}, {10, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 20}, {20, 20}, {10, 20}, {0, 20}, {0, 10}, {0, 10}}},
      // A contour that doubles back on itself: no area at all.
      {{{0, 0}, {50, 50}, {100, 100}, {50, 50}}},
      // A single point, a single segment, and a real square beside them.
      {{{5, 5}}, {{1, 1}, {9, 30}}, {{40, 0}, {60, 0}, {60, 20}, {40, 20}}},
      // Two squares sharing an edge, and one exactly on top of another.
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {{10, 0}, {20, 0}, {20, 10}, {10, 10}},
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      // A bow tie crossing at a vertex of another contour.
      {{{0, 0}, {20, 20}, {20, 0}, {0, 20}}, {{10, 10}, {30, 5}, {30, 15}}},
      // Spikes and a vertical edge through a crossing.
      {{{0, 0}, {100, 50}, {0, 100}, {50, 50}}, {{50, -10}, {50.5f, -10}, {50.5f, 110}, {50, 110}}},
  };
  int k = 0;
  for (const auto& contours : cases) {
    for (FillRule rule : kRules) {
      SCOPED_TRACE(testing::Message() << "case " << k << " rule " << int(rule));
      for (Weights weights : kWeights) {
        GrInnerFanTriangulator tri(polygonPath(contours), Mat2D(), rule, Mode::innerFan, weights);
        checkTriangulation(contours, tri, rule, 500, uint32_t(k));
      }
    }
    ++k;
  }
  GrInnerFanTriangulator line(polygonPath({{{0, 0}, {50, 50}, {100, 100}, {50, 50}}}), Mat2D(), FillRule::nonZero);
  EXPECT_FALSE(line.hasPolygons());
  EXPECT_EQ(line.vertexCount(), 0u);
  // An empty path is not an error: the status is ok with nothing to draw.
  GrInnerFanTriangulator empty(RawPath(), Mat2D(), FillRule::nonZero);
  EXPECT_EQ(empty.status(), Status::ok);
  EXPECT_FALSE(empty.hasPolygons());
}

TEST(GrInnerFanTriangulator, RandomPolygonsMatchTheWindingEverywhere) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 60; ++round) {
    std::vector<Contour> contours(1 + rng() % 3);
    const bool grid = round % 3 == 0;  // snapped points: many collinear and shared ones
    for (Contour& c : contours) {
      const int n = 3 + int(rng() % 25);
      for (int i = 0; i < n; ++i) {
        float x = float(rng() % 20000) / 100.0f, y = float(rng() % 20000) / 100.0f;
        // Coordinates fall on six values, 0 to 200 in steps of 40, so up to 27 points share 36
        // places and repeats, overlapping edges and crossings at vertices are common.
        if (grid) x = std::round(x / 40) * 40, y = std::round(y / 40) * 40;
        c.push_back({x, y});
      }
    }
    const FillRule rule = kRules[round % 3];
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (Weights weights : kWeights) {
      GrInnerFanTriangulator tri(polygonPath(contours), Mat2D(), rule, Mode::innerFan, weights);
      checkTriangulation(contours, tri, rule, 400, uint32_t(round));
      if (weights == Weights::winding) {
        EXPECT_NEAR(weightedArea(tri), shoelace(contours), 1e-2);
      }
    }
  }
}

TEST(GrInnerFanTriangulator, CurvesKeepTheirWindingForTheOuterPatches) {
  // Curves become chords; every region of non-zero winding is emitted with
  // its winding, so the weighted area is the chord polygon's signed area.
  RawPath path;
  path.addOval(AABB(0, 0, 100, 100));
  path.addOval(AABB(20, 20, 80, 80));  // same direction: winding 2 inside
  path.moveTo(200, 0);
  path.lineTo(300, 0);
  path.cubicTo(300, 60, 200, 60, 200, 100);  // an S curve back across
  path.close();
  const Mat2D m(1.5f, 0.2f, -0.1f, 1.25f, 10, 20);
  for (FillRule rule : kRules) {
    GrInnerFanTriangulator tri(path, m, rule);
    // Four cubics for each oval and one for the S curve; the straight sides leave none.
    EXPECT_EQ(tri.outerCurves().size(), 9u);
    EXPECT_EQ(tri.outerCurves().front().contourIndex, 0u);
    EXPECT_EQ(tri.outerCurves().back().contourIndex, 2u);
    std::vector<Contour> chords(3);
    size_t c = 0;
    // For a line or cubic pts[0] is where the previous verb ended, so the new chord corner is the
    // last point, pts[1] or pts[3].
    path.forEach([&](PathVerb verb, const Vec2D* pts) {
      if (verb == PathVerb::move)
        chords[c++].push_back(m * pts[0]);
      else if (verb == PathVerb::line)
        chords[c - 1].push_back(m * pts[1]);
      else if (verb == PathVerb::cubic)
        chords[c - 1].push_back(m * pts[3]);
    });
    EXPECT_NEAR(weightedArea(tri), shoelace(chords), 1e-2);
    checkTriangulation(chords, tri, rule, 500, 9);
    // The outer curves are the mapped cubics.
    EXPECT_EQ(tri.outerCurves()[0].pts[0], chords[0][0]);
  }
  // Flattened, the circle's area comes out within the tolerance.
  RawPath circle;
  circle.addOval(AABB(-50, -50, 50, 50));
  GrInnerFanTriangulator flat(circle, Mat2D(), FillRule::nonZero, Mode::flatten, Weights::fillRule, 0.1f);
  EXPECT_TRUE(flat.outerCurves().empty());
  // A boundary at most 0.1 from the circle can change the area by about the circumference times
  // 0.1, some 31 in 7854.
  EXPECT_NEAR(weightedArea(flat), M_PI * 2500, 2 * M_PI * 50 * 0.1);
  // A flat curve is a line and leaves no outer curve.
  RawPath nearlyLine;
  nearlyLine.moveTo(0, 0);
  nearlyLine.cubicTo(30, 0.01f, 60, -0.01f, 90, 0);
  nearlyLine.lineTo(45, 50);
  GrInnerFanTriangulator t2(nearlyLine, Mat2D(), FillRule::nonZero);
  EXPECT_TRUE(t2.outerCurves().empty());
}

TEST(GrInnerFanTriangulator, RefusesBadInputCleanly) {
  struct Case {
    Vec2D bad;
    Mat2D m;
    Status status;
  } cases[] = {
      {{NAN, 0}, Mat2D(), Status::nonFinite},
      {{0, INFINITY}, Mat2D(), Status::nonFinite},
      {{1e8f, 0}, Mat2D(), Status::tooLarge},
      {{10, 10}, Mat2D(1e38f, 0, 0, 1e38f, 0, 0), Status::nonFinite},  // overflows when mapped
      {{10, 10}, Mat2D(1e7f, 0, 0, 1, 0, 0), Status::tooLarge},
      {{10, 10}, Mat2D(NAN, 0, 0, 1, 0, 0), Status::nonFinite},
  };
  for (const Case& c : cases) {
    RawPath path;
    path.moveTo(0, 0);
    // Sound verbs come before and after the bad point, so the refusal must discard what they would
    // have produced. In the matrix rows (10, 10) is ordinary and the mapping spoils it: 10 x 1e7 =
    // 1e8 is too large, 10 x 1e38 overflows a float.
    path.lineTo(c.bad);
    path.cubicTo(5, 5, 6, 6, 0, 9);
    path.lineTo(0, 5);
    GrInnerFanTriangulator tri(path, c.m, FillRule::nonZero);
    EXPECT_EQ(tri.status(), c.status);
    EXPECT_EQ(tri.vertexCount(), 0u);
    EXPECT_FALSE(tri.hasPolygons());
    EXPECT_TRUE(tri.outerCurves().empty());
  }
  // Far too many crossings: refused rather than ground through.
  std::mt19937 rng(1);
  Contour scribble;
  for (int i = 0; i < 2000; ++i) scribble.push_back({float(rng() % 100000) / 10, float(rng() % 100000) / 10});
  GrInnerFanTriangulator tri(polygonPath({scribble}), Mat2D(), FillRule::nonZero);
  EXPECT_EQ(tri.status(), Status::tooComplex);
  EXPECT_EQ(tri.vertexCount(), 0u);
}

TEST(GrInnerFanTriangulator, NearlyParallelTinyAndHugeInput) {
  std::mt19937 rng(99);
  struct Case {
    float scale, offset;
  } cases[] = {{1e-4f, 0}, {1, 0}, {5e3f, 0}, {1, 5e6f}, {40, -1e6f}};
  for (const Case& c : cases) {
    // Spokes from one point that are nearly parallel, crossed by a zigzag.
    Contour spokes = {{0, 0}};
    for (int i = 0; i < 12; ++i) spokes.push_back({1000, float(i) * 0.01f + (i % 2) * 0.003f});
    Contour zigzag;
    for (int i = 0; i < 10; ++i) zigzag.push_back({float(100 * i), (i % 2) ? 0.2f : -0.1f});
    zigzag.push_back({900, 50});
    std::vector<Contour> contours = {spokes, zigzag};
    // With an offset of 5e6 neighbouring floats are 0.5 apart, so the steps of a hundredth in y
    // vanish and many points become one.
    for (Contour& k : contours)
      for (Vec2D& p : k) p = {p.x * c.scale + c.offset, p.y * c.scale * (c.scale < 1 ? 1 : 0.5f) + c.offset};
    for (FillRule rule : kRules) {
      GrInnerFanTriangulator tri(polygonPath(contours), Mat2D(), rule);
      SCOPED_TRACE(testing::Message() << "scale " << c.scale << " offset " << c.offset);
      ASSERT_EQ(tri.status(), Status::ok);
      std::vector<TriangleVertex> v(tri.vertexCount());
      tri.writeVertices(v.data(), 1);
      for (const TriangleVertex& t : v) ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y));
      if (c.offset == 0 && c.scale == 1) checkTriangulation(contours, tri, rule, 2000, 5);
    }
  }
  // Random polygons far from the origin keep their area within rounding.
  for (int round = 0; round < 20; ++round) {
    Contour c;
    for (int i = 0; i < 30; ++i) c.push_back({float(rng() % 1000) + 4e6f, float(rng() % 1000) - 3e6f});
    GrInnerFanTriangulator nz(polygonPath({c}), Mat2D(), FillRule::nonZero, Mode::innerFan, Weights::fillRule);
    ASSERT_EQ(nz.status(), Status::ok);
    // Whole numbers this size are still exact as floats, so rounding enters at the crossings
    // alone. The points span at most 999 x 999 = 998001, and weights of 1 count no place twice,
    // which bounds the area.
    EXPECT_GT(weightedArea(nz), 0.0);
    EXPECT_LT(weightedArea(nz), 1.01e6);
  }
}

TEST(GrInnerFanTriangulator, OutputGrowsWithEdgesAndCrossingsOnly) {
  for (int n : {64, 128, 256}) {
    // With n a power of two, n / 2 - 1 is odd, so the star is a single contour through all n
    // points, with n (n / 2 - 2) self-crossings: 1920 for 64, of which the check asks for more
    // than half.
    const std::vector<Contour> contours = {star(n, n / 2 - 1, 500, {0, 0})};
    GrInnerFanTriangulator tri(polygonPath(contours), Mat2D(), FillRule::evenOdd);
    ASSERT_EQ(tri.status(), Status::ok);
    EXPECT_GT(tri.crossingCount(), size_t(n * (n / 2 - 2) / 2));
    // Bounds the output by the edges and crossings together; a sweep that split every open
    // trapezoid at each event would outgrow it.
    EXPECT_LE(tri.trapezoids().size(), 3 * (tri.edgeCount() + tri.crossingCount())) << n;
    if (n == 64) checkTriangulation(contours, tri, FillRule::evenOdd, 3000, 8);
  }
}

TEST(GrInnerFanTriangulator, GarbagePathsNeverCrashOrLeakNonFiniteVertices) {
  // Random verbs over coordinates that mix ordinary values with NaN,
  // infinities, huge and denormal numbers and repeats.
  std::mt19937 rng(4242);
  const float specials[] = {NAN, INFINITY, -INFINITY, 3e38f, -1e9f, 1e-40f, 0.0f, -0.0f, 1e7f, 9.99e6f};
  auto coord = [&]() {
    // Of 16 draws two give a special value and two a multiple of ten from 0 to 70; the rest lie
    // between -1000 and 1000 in hundredths.
    const uint32_t r = rng() % 16;
    if (r < 2) return specials[rng() % std::size(specials)];
    if (r < 4) return float(rng() % 8) * 10.0f;  // repeats and collinear runs
    return float(int32_t(rng() % 200000) - 100000) / 100.0f;
  };
  for (int round = 0; round < 500; ++round) {
    RawPath path;
    const int verbs = 1 + int(rng() % 40);
    for (int i = 0; i < verbs; ++i) {
      switch (rng() % 5) {
        case 0:
          path.moveTo(coord(), coord());
          break;
        case 1:
        case 2:
          path.lineTo(coord(), coord());
          break;
        case 3:
          path.cubicTo(coord(), coord(), coord(), coord(), coord(), coord());
          break;
        default:
          path.close();
          break;
      }
    }
    // Every seventh round draws the matrix from the same values, so mapping can overflow or
    // collapse the path.
    const Mat2D m = round % 7 == 0 ? Mat2D(coord(), coord(), coord(), coord(), coord(), coord()) : Mat2D();
    for (Mode mode : {Mode::innerFan, Mode::flatten}) {
      GrInnerFanTriangulator tri(path, m, kRules[round % 3], mode, kWeights[round % 2]);
      if (tri.status() != Status::ok) {
        EXPECT_EQ(tri.vertexCount(), 0u);
        continue;
      }
      std::vector<TriangleVertex> v(tri.vertexCount());
      ASSERT_EQ(tri.writeVertices(v.data(), 3), v.size());
      for (const TriangleVertex& t : v) ASSERT_TRUE(std::isfinite(t.x) && std::isfinite(t.y)) << round;
    }
  }
}

TEST(GrInnerFanTriangulator, PathSpaceOutputStaysClockwiseOnScreenUnderAMirror) {
  const std::vector<Contour> contours = {star(7, 3, 50, {0, 0}), {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}};
  const Mat2D view(-2.0f, 0.3f, 0.1f, 1.5f, 400, 300);  // mirrors x
  Mat2D inverse;
  ASSERT_TRUE(view.invert(&inverse));
  GrInnerFanTriangulator tri(polygonPath(contours), view, FillRule::nonZero);
  // The same triangles are written twice: as they stand, in pixels, and through the inverse, in
  // path space. Corresponding vertices share an index, which the loop below relies on.
  std::vector<TriangleVertex> pixels(tri.vertexCount()), local(tri.vertexCount());
  tri.writeVertices(pixels.data(), 5);
  ASSERT_EQ(tri.writeVertices(local.data(), 5, inverse), local.size());
  for (size_t i = 0; i < local.size(); ++i) {
    const Vec2D back = view * Vec2D(local[i].x, local[i].y);
    EXPECT_NEAR(back.x, pixels[i].x, 1e-3f);
    EXPECT_NEAR(back.y, pixels[i].y, 1e-3f);
    EXPECT_EQ(local[i].pathIDWithWeight, pixels[i].pathIDWithWeight);
  }
  // In path space the triangles face the other way; the view turns them back.
  for (size_t i = 0; i + 2 < local.size(); i += 3) EXPECT_LE(cross(local[i], local[i + 1], local[i + 2]), 0.0);
  std::vector<Contour> mapped = contours;
  for (Contour& c : mapped)
    for (Vec2D& p : c) p = view * p;
  checkTriangulation(mapped, tri, FillRule::nonZero, 1000, 3);
}

TEST(GrInnerFanTriangulator, ManyEdgesThroughOnePointAndOneRow) {
  // A pinwheel: triangles that all share the centre, so thousands of edges
  // start or end at one vertex; and a comb whose teeth all start on one row.
  for (int n : {40, 1500}) {
    Contour pinwheel;
    for (int i = 0; i < n; ++i) {
      // Each triangle takes half of its slice, leaving a gap before the next, so with 1500 of them
      // 3000 edges meet at the centre.
      const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 0.5) / n;
      pinwheel.push_back({0, 0});
      pinwheel.push_back({float(100 * std::cos(a0)), float(100 * std::sin(a0))});
      pinwheel.push_back({float(100 * std::cos(a1)), float(100 * std::sin(a1))});
    }
    // Every corner lies on y = 0 or y = 100, so the whole comb starts and ends on two rows.
    Contour comb = {{0, 0}};
    for (int i = 0; i < n; ++i) {
      comb.push_back({float(2 * i), 100});
      comb.push_back({float(2 * i + 1), 100});
      comb.push_back({float(2 * i + 1), 0});
    }
    for (const Contour& c : {pinwheel, comb}) {
      GrInnerFanTriangulator tri(polygonPath({c}), Mat2D(), FillRule::nonZero);
      ASSERT_EQ(tri.status(), Status::ok) << n;
      EXPECT_GT(tri.vertexCount(), 0u);
      // The comb runs counterclockwise and its area is negative, hence the absolute value: a
      // tolerance below zero could not be met.
      EXPECT_NEAR(weightedArea(tri), shoelace({c}), 1e-3 * std::abs(shoelace({c})));
      if (n == 40) checkTriangulation({c}, tri, FillRule::nonZero, 2000, 12);
    }
  }
}

TEST(GrInnerFanTriangulator, RandomCurvedPathsKeepTheirChordPolygonsWinding) {
  // Whatever the curves do, the triangles follow the polygon of the curves'
  // end points, and the curves that are not flat come back as outer curves.
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    RawPath path;
    std::vector<Contour> chords;
    size_t curves = 0;
    // Odd rounds flip y and with it the sign of each winding; the chords go through the same
    // matrix, so the reference flips along.
    const Mat2D m(1.0f + float(rng() % 3), float(rng() % 3) * 0.1f, 0, round % 2 ? -1.0f : 1.0f, 5, 600);
    // The limit is drawn again at each pass, here and in the inner loop, giving one to three
    // contours of 3 to 12 drawn segments. Moving the draw out of the condition changes the random
    // paths that follow.
    for (int c = 0; c < 1 + int(rng() % 3); ++c) {
      chords.emplace_back();
      Vec2D p{float(rng() % 300), float(rng() % 300)};
      // No contour is closed explicitly; the area still has to match polygons that join the last
      // point to the first.
      path.moveTo(p);
      chords.back().push_back(m * p);
      for (int i = 0; i < 3 + int(rng() % 10); ++i) {
        const Vec2D q{float(rng() % 300), float(rng() % 300)};
        if (rng() % 2) {
          path.lineTo(q);
        } else {
          path.cubicTo({float(rng() % 300), float(rng() % 300)}, {float(rng() % 300), float(rng() % 300)}, q);
          ++curves;
        }
        chords.back().push_back(m * q);
      }
    }
    const FillRule rule = kRules[round % 3];
    GrInnerFanTriangulator tri(path, m, rule);
    SCOPED_TRACE(testing::Message() << "round " << round);
    // At most, not exactly: a curve that turns out flat is treated as a line.
    EXPECT_LE(tri.outerCurves().size(), curves);
    // The vertices are floats: their rounding shows in the sixth digit.
    EXPECT_NEAR(weightedArea(tri), shoelace(chords), 1e-2 + 1e-6 * std::abs(shoelace(chords)));
    checkTriangulation(chords, tri, rule, 400, uint32_t(round));
  }
}
