// The Cairo reference against values a reader can work out: exact pixels of
// pixel-aligned shapes, opacity and blend arithmetic from the compositing
// formulas, gradient colours at known positions, fill rules, clips, strokes,
// images with each sampler, and input that must draw nothing.
#include "cairo_renderer/cairo_renderer.hpp"
#include "rive_test_scenes/test_scenes.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace {
using namespace rive;
using rivecairo::CairoFactory;
using rivecairo::CairoImage;
using rivecairo::CairoRenderer;

struct Px {
  int b, g, r, a;
  friend bool operator==(const Px&, const Px&) = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}

Px at(const CairoRenderer& r, int x, int y) {
  const uint8_t* p = r.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

void expectNear(Px actual, Px expected, int tolerance, const std::string& what) {
  EXPECT_NEAR(actual.b, expected.b, tolerance) << what << ": " << actual << " vs " << expected;
  EXPECT_NEAR(actual.g, expected.g, tolerance) << what << ": " << actual << " vs " << expected;
  EXPECT_NEAR(actual.r, expected.r, tolerance) << what << ": " << actual << " vs " << expected;
  EXPECT_NEAR(actual.a, expected.a, tolerance) << what << ": " << actual << " vs " << expected;
}

RawPath polygon(std::initializer_list<Vec2D> points) {
  RawPath p;
  for (Vec2D v : points) {
    if (p.empty())
      p.moveTo(v);
    else
      p.lineTo(v);
  }
  p.close();
  return p;
}

struct CairoReference : testing::Test {
  CairoFactory factory;

  rcp<RenderPath> rect(float l, float t, float r, float b, FillRule rule = FillRule::nonZero) {
    RawPath p;
    p.addRect(AABB(l, t, r, b));
    return factory.makeRenderPath(p, rule);
  }
  rcp<RenderPaint> fill(ColorInt color, BlendMode mode = BlendMode::srcOver) {
    return rivescenes::makeFill(factory, color, mode);
  }
  rcp<RenderPaint> stroke(ColorInt color, float thickness, StrokeJoin join, StrokeCap cap) {
    return rivescenes::makeStroke(factory, color, thickness, join, cap);
  }
  // A fill whose colour is a two-stop linear gradient from (x0, y0) to (x1, y1).
  rcp<RenderPaint> linear(float x0, float y0, float x1, float y1, ColorInt from, ColorInt to) {
    const ColorInt colors[] = {from, to};
    const float stops[] = {0, 1};
    auto paint = fill(0xFF000000);
    paint->shader(factory.makeLinearGradient(x0, y0, x1, y1, colors, stops, 2));
    return paint;
  }
  void fillRect(CairoRenderer& r, float l, float t, float rt, float b, ColorInt color,
                BlendMode mode = BlendMode::srcOver) {
    r.drawPath(rect(l, t, rt, b).get(), fill(color, mode).get());
  }
  // Every pixel of the renderer against a function of its position.
  void expectEvery(const CairoRenderer& r, const std::function<Px(int, int)>& expected) {
    int wrong = 0;
    for (int y = 0; y < r.height(); y++)
      for (int x = 0; x < r.width(); x++)
        if (at(r, x, y) != expected(x, y) && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << at(r, x, y) << ", expected " << expected(x, y);
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(CairoReference, APixelAlignedRectangleCoversExactlyItsPixels) {
  CairoRenderer r(10, 12);
  fillRect(r, 2, 3, 7, 9, 0xFF336699);
  expectEvery(r, [](int x, int y) {
    return x >= 2 && x < 7 && y >= 3 && y < 9 ? Px{0x99, 0x66, 0x33, 0xFF} : Px{0, 0, 0, 0};
  });
  EXPECT_EQ(r.error(), "");
  // Packed rows are the surface's rows.
  const std::vector<uint8_t> px = r.pixels();
  ASSERT_EQ(px.size(), 10u * 12u * 4u);
  EXPECT_EQ(px[(4 * 10 + 3) * 4 + 2], 0x33);
  EXPECT_EQ(px[(4 * 10 + 3) * 4 + 3], 0xFF);
}

TEST_F(CairoReference, TransformsPlaceAndScaleAndSaveRestoreUndoesThem) {
  CairoRenderer r(16, 16);
  r.save();
  r.translate(4, 2);
  r.scale(2, 3);
  fillRect(r, 0, 0, 2, 2, 0xFF00FF00);  // pixels 4..7 x 2..7
  r.restore();
  fillRect(r, 0, 0, 1, 1, 0xFF0000FF);  // untransformed
  expectEvery(r, [](int x, int y) {
    if (x == 0 && y == 0) return Px{255, 0, 0, 255};
    return x >= 4 && x < 8 && y >= 2 && y < 8 ? Px{0, 255, 0, 255} : Px{0, 0, 0, 0};
  });
}

TEST_F(CairoReference, OpacityMultipliesPaintAlphaAndModulatedOpacity) {
  // Over white: result = src * alpha + 255 * (1 - alpha) in each channel.
  struct Case {
    ColorInt color;
    std::vector<float> modulations;
    float alpha;
  };
  const Case cases[] = {
      {0xFFFF0000, {0.5f}, 0.5f},        {0x80FF0000, {}, 128 / 255.0f}, {0x80FF0000, {0.5f}, 64 / 255.0f},
      {0xFFFF0000, {0.5f, 0.5f}, 0.25f}, {0xFFFF0000, {2.0f}, 1.0f},  // modulation clamps to 1
  };
  for (const Case& c : cases) {
    CairoRenderer r(4, 4);
    r.clear(0xFFFFFFFF);
    r.save();
    for (float m : c.modulations) {
      r.save();
      r.modulateOpacity(m);
    }
    fillRect(r, 0, 0, 2, 4, c.color);
    for (size_t i = 0; i < c.modulations.size(); i++) r.restore();
    r.restore();
    fillRect(r, 2, 0, 4, 4, 0x80FF0000);  // after the restores opacity is whole again
    const int other = static_cast<int>(std::lround(255 * (1 - c.alpha)));
    expectNear(at(r, 0, 1), Px{other, other, 255, 255}, 1, "modulated");
    expectNear(at(r, 3, 1), Px{127, 127, 255, 255}, 1, "after restore");
  }
}

TEST_F(CairoReference, FillRulesDecideTheHoleOfTwoContoursWoundTheSameWay) {
  for (FillRule rule : {FillRule::nonZero, FillRule::evenOdd, FillRule::clockwise}) {
    RawPath p;
    p.addRect(AABB(1, 1, 11, 11));
    p.addRect(AABB(4, 4, 8, 8));
    CairoRenderer r(12, 12);
    r.drawPath(factory.makeRenderPath(p, rule).get(), fill(0xFFFFFFFF).get());
    const bool hole = rule == FillRule::evenOdd;
    expectEvery(r, [hole](int x, int y) {
      const bool outer = x >= 1 && x < 11 && y >= 1 && y < 11, inner = x >= 4 && x < 8 && y >= 4 && y < 8;
      return outer && !(hole && inner) ? Px{255, 255, 255, 255} : Px{0, 0, 0, 0};
    });
  }
}

TEST_F(CairoReference, RectanglesOfBothWindingsFillWhereTheirWindingIsNotZero) {
  // Pixel-aligned rectangles, some wound the other way: each pixel is filled
  // exactly when the windings at its centre do not sum to zero.
  struct Box {
    float l, t, r, b;
    bool reversed;
  };
  const Box boxes[] = {{4, 10, 12, 15, false},
                       {13, 3, 15, 11, false},
                       {12, 4, 13, 12, false},
                       {0, 10, 2, 11, true},
                       {12, 8, 13, 14, true}};
  RawPath p;
  for (const Box& b : boxes) {
    if (b.reversed)
      p.addPath(polygon({{b.l, b.t}, {b.l, b.b}, {b.r, b.b}, {b.r, b.t}}));
    else
      p.addPath(polygon({{b.l, b.t}, {b.r, b.t}, {b.r, b.b}, {b.l, b.b}}));
  }
  CairoRenderer r(16, 16);
  r.drawPath(factory.makeRenderPath(p, FillRule::nonZero).get(), fill(0xFFFFFFFF).get());
  expectEvery(r, [&](int x, int y) {
    int winding = 0;
    for (const Box& b : boxes)
      if (x + 0.5f > b.l && x + 0.5f < b.r && y + 0.5f > b.t && y + 0.5f < b.b) winding += b.reversed ? -1 : 1;
    return winding != 0 ? Px{255, 255, 255, 255} : Px{0, 0, 0, 0};
  });
}

TEST_F(CairoReference, ClockwiseFillsWhereTheWindingIsAboveZero) {
  // A clockwise square with a counter-clockwise one across its right half and
  // past it, and a clockwise one inside: windings 1, 0, -1 and 2.
  RawPath p;
  p.addRect(AABB(1, 1, 9, 9));
  p.addPath(polygon({{5, 3}, {5, 7}, {13, 7}, {13, 3}}));
  p.addRect(AABB(2, 4, 4, 6));
  CairoRenderer r(14, 10);
  r.drawPath(factory.makeRenderPath(p, FillRule::clockwise).get(), fill(0xFFFFFFFF).get());
  expectEvery(r, [](int x, int y) {
    const float cx = x + 0.5f, cy = y + 0.5f;
    const int winding = (cx > 1 && cx < 9 && cy > 1 && cy < 9) - (cx > 5 && cx < 13 && cy > 3 && cy < 7) +
                        (cx > 2 && cx < 4 && cy > 4 && cy < 6);
    return winding > 0 ? Px{255, 255, 255, 255} : Px{0, 0, 0, 0};
  });
  // Half-covered edges keep their coverage through the mask.
  CairoRenderer half(4, 2);
  RawPath edge;
  edge.addRect(AABB(0, 0, 2.5f, 2));
  half.drawPath(factory.makeRenderPath(edge, FillRule::clockwise).get(), fill(0xFF000000).get());
  expectNear(at(half, 2, 0), Px{0, 0, 0, 128}, 1, "half");
}

TEST_F(CairoReference, HalfCoveredPixelsBlendByTheirArea) {
  // 2.5 wide: the third column is half covered.
  CairoRenderer r(4, 2);
  fillRect(r, 0, 0, 2.5f, 2, 0xFF000000);
  expectNear(at(r, 1, 0), Px{0, 0, 0, 255}, 0, "inside");
  expectNear(at(r, 2, 0), Px{0, 0, 0, 128}, 1, "half");
  expectNear(at(r, 3, 0), Px{0, 0, 0, 0}, 0, "outside");
}

// The samples of pixel (10, 2) lie at x = 10.125, 10.375, 10.625, 10.875 and
// y = 2.125, 2.375, 2.625, 2.875 (one of each): a pixel takes a quarter for
// each sample inside.
TEST_F(CairoReference, FourSamplesCountTheSamplesAnEdgeCovers) {
  struct Case {
    const char* what;
    AABB rect;
    int x, y, alpha;
  } cases[] = {
      {"right edge between the first and second samples", {0, 0, 10.3f, 8}, 10, 2, 64},
      {"right edge past three", {0, 0, 10.7f, 8}, 10, 2, 191},
      {"a pixel left of the edge", {0, 0, 10.3f, 8}, 9, 2, 255},
      {"a pixel right of it", {0, 0, 10.7f, 8}, 11, 2, 0},
      {"bottom edge past two rows", {0, 0, 16, 2.5f}, 3, 2, 128},
      {"a sliver between the samples", {10.4f, 0, 10.6f, 8}, 10, 3, 0},
  };
  for (const Case& c : cases) {
    std::string error = "unset";
    const std::vector<uint8_t> px = rivecairo::drawAtFourSamples(
        16, 8, [&](CairoRenderer& r) { fillRect(r, c.rect.minX, c.rect.minY, c.rect.maxX, c.rect.maxY, 0xFF000000); },
        &error);
    EXPECT_EQ(error, "") << c.what;
    ASSERT_EQ(px.size(), 16u * 8u * 4u);
    EXPECT_EQ(px[(c.y * 16 + c.x) * 4 + 3], c.alpha) << c.what;
  }
}

// A disk's edge 1/200 pixel beside a sample, inside and outside, at angles
// around it: each sample counts by its side of the curve, though the curve's
// chords at the target's own scale would lie 1/100 pixel inside it. Pixels
// with another sample within 1/1000 pixel of the edge are not counted.
TEST_F(CairoReference, FourSamplesTakeTheSideOfACurveTheyLieOn) {
  constexpr float kSamples[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
  constexpr float kRadius = 3.0f;
  int checked = 0;
  for (int step = 0; step < 24; step++)
    for (float margin : {1.0f / 200, -1.0f / 200}) {
      const float angle = static_cast<float>(step) * std::numbers::pi_v<float> / 12;
      // The edge passes `margin` outside the first sample of pixel (8, 8).
      const Vec2D sample(8.5f + kSamples[0][0] / 16, 8.5f + kSamples[0][1] / 16);
      const Vec2D direction(std::cos(angle), std::sin(angle));
      const Vec2D centre = sample - direction * (kRadius - margin);
      std::string error = "unset";
      const std::vector<uint8_t> px = rivecairo::drawAtFourSamples(
          16, 16,
          [&](CairoRenderer& r) {
            RawPath disk;
            disk.addOval(AABB(centre.x - kRadius, centre.y - kRadius, centre.x + kRadius, centre.y + kRadius));
            r.drawPath(factory.makeRenderPath(disk, FillRule::nonZero).get(), fill(0xFF000000).get());
          },
          &error);
      EXPECT_EQ(error, "");
      ASSERT_EQ(px.size(), 16u * 16u * 4u);
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          int inside = 0;
          bool marginal = false;
          for (const auto& s : kSamples) {
            const float d = (Vec2D(x + 0.5f + s[0] / 16, y + 0.5f + s[1] / 16) - centre).length() - kRadius;
            inside += d < 0;
            marginal |= std::abs(d) < 1e-3f;
          }
          if (marginal) continue;
          ++checked;
          EXPECT_EQ(px[(y * 16 + x) * 4 + 3], (inside * 255 + 2) / 4)
              << "pixel (" << x << ", " << y << ") of the disk at angle step " << step << ", margin " << margin;
        }
    }
  EXPECT_GT(checked, 48 * 250);
}

TEST_F(CairoReference, NestedClipsIntersectAndRestoreUndoesThem) {
  CairoRenderer r(12, 12);
  r.save();
  r.clipPath(rect(0, 0, 7, 12).get());
  r.save();
  r.clipPath(rect(4, 2, 12, 9).get());
  fillRect(r, 0, 0, 12, 12, 0xFFFF0000);
  r.restore();
  fillRect(r, 0, 10, 12, 12, 0xFF00FF00);  // only the first clip
  r.restore();
  fillRect(r, 11, 0, 12, 1, 0xFF0000FF);  // no clip
  expectEvery(r, [](int x, int y) {
    if (x >= 4 && x < 7 && y >= 2 && y < 9) return Px{0, 0, 255, 255};
    if (x < 7 && y >= 10) return Px{0, 255, 0, 255};
    if (x == 11 && y == 0) return Px{255, 0, 0, 255};
    return Px{0, 0, 0, 0};
  });
}

TEST_F(CairoReference, EvenOddClipCutsTheHole) {
  RawPath p;
  p.addRect(AABB(0, 0, 8, 8));
  p.addRect(AABB(2, 2, 6, 6));
  CairoRenderer r(8, 8);
  r.clipPath(factory.makeRenderPath(p, FillRule::evenOdd).get());
  fillRect(r, 0, 0, 8, 8, 0xFFFFFFFF);
  expectEvery(r, [](int x, int y) {
    return x >= 2 && x < 6 && y >= 2 && y < 6 ? Px{0, 0, 0, 0} : Px{255, 255, 255, 255};
  });
}

TEST_F(CairoReference, StrokeCapsExtendTheLineByTheirShape) {
  // A 2-wide horizontal line from x 4 to 12 on y 5: rows 4 and 5.
  for (StrokeCap cap : {StrokeCap::butt, StrokeCap::square, StrokeCap::round}) {
    RawPath line;
    line.moveTo(4, 5);
    line.lineTo(12, 5);
    CairoRenderer r(16, 10);
    r.drawPath(factory.makeRenderPath(line, FillRule::nonZero).get(),
               stroke(0xFFFFFFFF, 2, StrokeJoin::miter, cap).get());
    const int start = cap == StrokeCap::butt ? 4 : 3, end = cap == StrokeCap::butt ? 12 : 13;
    for (int x = 0; x < 16; x++) {
      const int a = at(r, x, 4).a;
      if (x >= 4 && x < 12) {
        EXPECT_EQ(a, 255) << "inside at " << x;
      } else if (x < start || x >= end) {
        EXPECT_EQ(a, 0) << "outside at " << x;
      } else if (cap == StrokeCap::square) {
        EXPECT_EQ(a, 255) << "square cap at " << x;
      } else {
        // A round cap of radius 1 covers the pixel beside the end by a quarter disc: pi / 4.
        EXPECT_NEAR(a, 200, 12) << "round cap at " << x;
      }
      EXPECT_EQ(at(r, x, 2).a, 0);
      EXPECT_EQ(at(r, x, 7).a, 0);
    }
  }
}

TEST_F(CairoReference, StrokeJoinsShapeTheOuterCorner) {
  // A right angle at (10, 10), 4 wide: the outer corner square [10, 12] x [8, 10] is
  // full for a miter, half cut for a bevel, the quarter disc of radius 2 for round.
  struct Case {
    StrokeJoin join;
    float coverage;  // of the outer corner square
  };
  const Case cases[] = {{StrokeJoin::miter, 1.0f},
                        {StrokeJoin::bevel, 0.5f},
                        {StrokeJoin::round, static_cast<float>(std::numbers::pi / 4)}};
  for (const Case& c : cases) {
    RawPath corner;
    corner.moveTo(2, 10);
    corner.lineTo(10, 10);
    corner.lineTo(10, 18);
    CairoRenderer r(20, 20);
    r.drawPath(factory.makeRenderPath(corner, FillRule::nonZero).get(),
               stroke(0xFFFFFFFF, 4, c.join, StrokeCap::butt).get());
    float sum = 0;
    for (int y = 8; y < 10; y++)
      for (int x = 10; x < 12; x++) sum += at(r, x, y).a / 255.0f;
    EXPECT_NEAR(sum / 4, c.coverage, 0.04f) << "join " << static_cast<int>(c.join);
    EXPECT_EQ(at(r, 5, 8).a, 255);   // along the first leg
    EXPECT_EQ(at(r, 9, 15).a, 255);  // along the second
  }
}

TEST_F(CairoReference, HairlineStrokeCoversItsWidthAndZeroThicknessDrawsNothing) {
  // Half a pixel wide centred in row 3: alpha half of 255 along the row.
  RawPath line;
  line.moveTo(0, 3.5f);
  line.lineTo(8, 3.5f);
  auto path = factory.makeRenderPath(line, FillRule::nonZero);
  CairoRenderer r(8, 8);
  r.drawPath(path.get(), stroke(0xFFFFFFFF, 0.5f, StrokeJoin::miter, StrokeCap::butt).get());
  expectNear(at(r, 4, 3), Px{128, 128, 128, 128}, 1, "hairline");
  EXPECT_EQ(at(r, 4, 2).a, 0);
  CairoRenderer none(8, 8);
  none.drawPath(path.get(), stroke(0xFFFFFFFF, 0.0f, StrokeJoin::miter, StrokeCap::butt).get());
  expectEvery(none, [](int, int) { return Px{0, 0, 0, 0}; });
}

TEST_F(CairoReference, LinearGradientIsLinearBetweenItsStops) {
  // Blue at x = 0 to red at x = 100: pixel centre x + 0.5 has red (x + 0.5) / 100.
  auto paint = linear(0, 0, 100, 0, 0xFF0000FF, 0xFFFF0000);
  CairoRenderer r(120, 2);
  r.drawPath(rect(0, 0, 120, 2).get(), paint.get());
  for (int x : {0, 25, 49, 50, 75, 99}) {
    const double t = (x + 0.5) / 100;
    const int red = static_cast<int>(std::lround(255 * t));
    expectNear(at(r, x, 0), Px{255 - red, 0, red, 255}, 1, "x " + std::to_string(x));
  }
  expectNear(at(r, 110, 0), Px{0, 0, 255, 255}, 0, "padded past the end");
}

TEST_F(CairoReference, GradientsInterpolateInStraightColourAndTakeOpacity) {
  // Transparent red to opaque blue, midway: straight (127.5, 0, 127.5) at alpha
  // one half, premultiplied about 64 red and 64 blue (not 0 red, as a
  // premultiplied interpolation would give).
  auto paint = linear(0, 0, 2, 0, 0x00FF0000, 0xFF0000FF);
  CairoRenderer r(2, 1);
  r.drawPath(rect(0, 0, 2, 1).get(), paint.get());
  // Pixel 0 at t 0.25, pixel 1 at 0.75: alpha t, straight red 1 - t, blue t.
  expectNear(at(r, 0, 0), Px{16, 0, 48, 64}, 2, "quarter");
  expectNear(at(r, 1, 0), Px{143, 0, 48, 191}, 2, "three quarters");
  CairoRenderer half(2, 1);
  half.modulateOpacity(0.5f);
  half.drawPath(rect(0, 0, 2, 1).get(), paint.get());
  expectNear(at(half, 1, 0), Px{72, 0, 24, 96}, 2, "at half opacity");
}

TEST_F(CairoReference, RadialGradientFollowsTheDistanceFromItsCentre) {
  // White at the centre (10, 10) to black at radius 10, padded beyond.
  const ColorInt colors[] = {0xFFFFFFFF, 0xFF000000};
  const float stops[] = {0, 1};
  auto paint = fill(0xFF000000);
  paint->shader(factory.makeRadialGradient(10, 10, 10, colors, stops, 2));
  CairoRenderer r(24, 24);
  r.drawPath(rect(0, 0, 24, 24).get(), paint.get());
  for (Vec2D p : {Vec2D(10, 10), Vec2D(15, 10), Vec2D(10, 3), Vec2D(16, 16), Vec2D(22, 22)}) {
    const float d = Vec2D::distance(p + Vec2D(0.5f, 0.5f), Vec2D(10, 10)) / 10;
    const int v = static_cast<int>(std::lround(255 * (1 - std::min(d, 1.0f))));
    expectNear(at(r, static_cast<int>(p.x), static_cast<int>(p.y)), Px{v, v, v, 255}, 1, "radial");
  }
}

TEST_F(CairoReference, GradientTransformPlacesTheGradientsSpace) {
  // A gradient from 0 to 1 across, scaled by 50 and moved by 10: red 0 at x 10, full at 60.
  auto paint = linear(0, 0, 1, 0, 0xFF000000, 0xFFFF0000);
  paint->setGradientTransform(Mat2D(50, 0, 0, 1, 10, 0));
  CairoRenderer r(70, 1);
  r.drawPath(rect(0, 0, 70, 1).get(), paint.get());
  for (int x : {5, 10, 34, 59, 65}) {
    const double t = std::clamp((x + 0.5 - 10) / 50, 0.0, 1.0);
    expectNear(at(r, x, 0), Px{0, 0, static_cast<int>(std::lround(255 * t)), 255}, 1, "x " + std::to_string(x));
  }
}

TEST_F(CairoReference, AngularGradientSweepsFromPlusXTowardsPlusY) {
  // Red at angle 0 to blue at a full turn, about (20, 20): every pixel centre
  // has blue t = atan2(dy, dx) / 2pi, wrapped to 0..1, up to its centre.
  const ColorInt colors[] = {0xFFFF0000, 0xFF0000FF};
  const float stops[] = {0, 1};
  auto paint = fill(0xFF000000);
  paint->shader(factory.makeAngularGradient(colors, stops, 2));
  paint->setGradientTransform(Mat2D::fromTranslate(20, 20));
  CairoRenderer r(40, 40);
  r.drawPath(rect(0, 0, 40, 40).get(), paint.get());
  int wrong = 0;
  for (int y = 0; y < 40; y++) {
    for (int x = 0; x < 40; x++) {
      double t = std::atan2(y + 0.5 - 20, x + 0.5 - 20) / (2 * std::numbers::pi);
      if (t < 0) t += 1;
      const int blue = static_cast<int>(std::lround(255 * t));
      const Px p = at(r, x, y);
      wrong += std::abs(p.b - blue) > 1 || std::abs(p.r - (255 - blue)) > 1 || p.g != 0 || p.a != 255;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Separable blend functions on 0..1 channels, and the non-separable ones,
// as the compositing formulas define them.
double blendChannel(BlendMode mode, double cb, double cs) {
  switch (mode) {
    case BlendMode::multiply:
      return cb * cs;
    case BlendMode::screen:
      return cb + cs - cb * cs;
    case BlendMode::overlay:
      return blendChannel(BlendMode::hardLight, cs, cb);
    case BlendMode::darken:
      return std::min(cb, cs);
    case BlendMode::lighten:
      return std::max(cb, cs);
    case BlendMode::colorDodge:
      return cb == 0 ? 0 : cs >= 1 ? 1 : std::min(1.0, cb / (1 - cs));
    case BlendMode::colorBurn:
      return cb >= 1 ? 1 : cs <= 0 ? 0 : 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::hardLight:
      return cs <= 0.5 ? cb * 2 * cs : blendChannel(BlendMode::screen, cb, 2 * cs - 1);
    case BlendMode::softLight: {
      const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cs <= 0.5 ? cb - (1 - 2 * cs) * cb * (1 - cb) : cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::difference:
      return std::abs(cb - cs);
    case BlendMode::exclusion:
      return cb + cs - 2 * cb * cs;
    default:
      return cs;
  }
}

struct Rgb {
  double r, g, b;
};
double lum(Rgb c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }
Rgb clipColor(Rgb c) {
  const double l = lum(c), n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  auto f = [&](double v) {
    if (n < 0) v = l + (v - l) * l / (l - n);
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
    return v;
  };
  return {f(c.r), f(c.g), f(c.b)};
}
Rgb setLum(Rgb c, double l) {
  const double d = l - lum(c);
  return clipColor({c.r + d, c.g + d, c.b + d});
}
double sat(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
Rgb setSat(Rgb c, double s) {
  double* v[3] = {&c.r, &c.g, &c.b};
  std::sort(v, v + 3, [](double* a, double* b) { return *a < *b; });
  if (*v[2] > *v[0]) {
    *v[1] = (*v[1] - *v[0]) * s / (*v[2] - *v[0]);
    *v[2] = s;
  } else {
    *v[1] = *v[2] = 0;
  }
  *v[0] = 0;
  return c;
}
Rgb blendColor(BlendMode mode, Rgb cb, Rgb cs) {
  switch (mode) {
    case BlendMode::hue:
      return setLum(setSat(cs, sat(cb)), lum(cb));
    case BlendMode::saturation:
      return setLum(setSat(cb, sat(cs)), lum(cb));
    case BlendMode::color:
      return setLum(cs, lum(cb));
    case BlendMode::luminosity:
      return setLum(cb, lum(cs));
    default:
      return {blendChannel(mode, cb.r, cs.r), blendChannel(mode, cb.g, cs.g), blendChannel(mode, cb.b, cs.b)};
  }
}

TEST_F(CairoReference, BlendModesFollowTheCompositingFormulas) {
  const BlendMode modes[] = {BlendMode::srcOver,   BlendMode::screen,     BlendMode::overlay,   BlendMode::darken,
                             BlendMode::lighten,   BlendMode::colorDodge, BlendMode::colorBurn, BlendMode::hardLight,
                             BlendMode::softLight, BlendMode::difference, BlendMode::exclusion, BlendMode::multiply,
                             BlendMode::hue,       BlendMode::saturation, BlendMode::color,     BlendMode::luminosity};
  // Opaque over opaque: the result is the blend function itself. The pairs
  // take each branch of the piecewise functions.
  const std::pair<ColorInt, ColorInt> pairs[] = {{0xFFCC6633, 0xFF3399CC}, {0xFF1A80E6, 0xFFF24D0D}};
  for (auto [backdrop, source] : pairs) {
    for (BlendMode mode : modes) {
      CairoRenderer r(2, 2);
      fillRect(r, 0, 0, 2, 2, backdrop);
      fillRect(r, 0, 0, 2, 2, source, mode);
      auto unitRgb = [](ColorInt c) { return Rgb{colorRed(c) / 255.0, colorGreen(c) / 255.0, colorBlue(c) / 255.0}; };
      const Rgb e = blendColor(mode, unitRgb(backdrop), unitRgb(source));
      auto byte = [](double v) { return static_cast<int>(std::lround(255 * std::clamp(v, 0.0, 1.0))); };
      expectNear(at(r, 1, 1), Px{byte(e.b), byte(e.g), byte(e.r), 255}, 2,
                 "blend mode " + std::to_string(static_cast<int>(mode)));
    }
  }
}

TEST_F(CairoReference, BlendModesWithTranslucentSourceMixByItsAlpha) {
  // Multiply at half alpha over opaque grey 0.8: 0.5 * (0.8 * 0.4) + 0.5 * 0.8.
  CairoRenderer r(2, 2);
  fillRect(r, 0, 0, 2, 2, 0xFFCCCCCC);
  fillRect(r, 0, 0, 2, 2, 0x80666666, BlendMode::multiply);
  const int v = static_cast<int>(std::lround(255 * (128 / 255.0 * 0.8 * 0.4 + (1 - 128 / 255.0) * 0.8)));
  expectNear(at(r, 0, 0), Px{v, v, v, 255}, 1, "multiply at half alpha");
}

// A 2 x 2 image: red, green on top, blue, white below.
rcp<CairoImage> quadImage() {
  const uint8_t px[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  return make_rcp<CairoImage>(2, 2, px);
}
const Px kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255}, kWhite{255, 255, 255, 255};

TEST_F(CairoReference, NearestSamplingScalesTexelsToBlocks) {
  auto image = quadImage();
  CairoRenderer r(8, 8);
  r.scale(4, 4);
  r.drawImage(image.get(), {ImageWrap::clamp, ImageWrap::clamp, ImageFilter::nearest}, BlendMode::srcOver, 1.0f);
  expectEvery(r, [](int x, int y) { return y < 4 ? (x < 4 ? kRed : kGreen) : (x < 4 ? kBlue : kWhite); });
}

TEST_F(CairoReference, BilinearSamplingMixesNeighbouringTexels) {
  auto image = quadImage();
  CairoRenderer r(8, 8);
  r.scale(4, 4);
  r.drawImage(image.get(), {}, BlendMode::srcOver, 1.0f);
  // Pixel (3, 3) has its centre at texel position (0.875, 0.875): weights
  // 0.625 / 0.375 per axis from texel centres 0.5 and 1.5.
  const double w0 = 0.625, w1 = 0.375;
  auto mix = [&](double tl, double tr, double bl, double br) {
    return static_cast<int>(std::lround(255 * (w0 * w0 * tl + w1 * w0 * tr + w0 * w1 * bl + w1 * w1 * br)));
  };
  expectNear(at(r, 3, 3), Px{mix(0, 0, 1, 1), mix(0, 1, 0, 1), mix(1, 0, 0, 1), 255}, 2, "bilinear");
  // Clamped: the corner pixel is its texel.
  expectNear(at(r, 0, 0), kRed, 0, "corner");
}

TEST_F(CairoReference, ImageOpacityAndBlendModeApply) {
  auto image = quadImage();
  CairoRenderer r(2, 2);
  r.clear(0xFF808080);
  r.drawImage(image.get(), {ImageWrap::clamp, ImageWrap::clamp, ImageFilter::nearest}, BlendMode::multiply, 0.5f);
  // Multiply red over grey 128 at half: red 0.5 * 128 + 0.5 * 128, others 0.5 * 0 + 0.5 * 128.
  expectNear(at(r, 0, 0), Px{64, 64, 128, 255}, 1, "multiplied red");
  expectNear(at(r, 1, 1), Px{128, 128, 128, 255}, 1, "multiplied white");
}

// A mesh of two triangles covering [0, 16] x [0, 16] with the given UV corners.
struct Mesh {
  rcp<RenderBuffer> xy, uv, index;
};
Mesh quadMesh(rive::Factory& f, float u0, float v0, float u1, float v1) {
  const float xy[] = {0, 0, 16, 0, 16, 16, 0, 16};
  const float uv[] = {u0, v0, u1, v0, u1, v1, u0, v1};
  const uint16_t index[] = {0, 1, 2, 0, 2, 3};
  Mesh m{f.makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, sizeof xy),
         f.makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, sizeof uv),
         f.makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none, sizeof index)};
  std::memcpy(m.xy->map(), xy, sizeof xy);
  std::memcpy(m.uv->map(), uv, sizeof uv);
  std::memcpy(m.index->map(), index, sizeof index);
  return m;
}

TEST_F(CairoReference, ImageMeshWrapsEachAxisAsItsSamplerSays) {
  // UVs 0..2 over 16 pixels: each texel is 4 pixels, and the image is met twice
  // across and down. Texel column of pixel x (and row of y, alike):
  // repeat 0 1 0 1, mirror 0 1 1 0, clamp 0 1 1 1.
  auto texel = [](ImageWrap wrap, int p) {
    const int i = p / 4;
    switch (wrap) {
      case ImageWrap::repeat:
        return i & 1;
      case ImageWrap::mirror:
        return i == 1 || i == 2 ? 1 : 0;
      default:
        return std::min(i, 1);
    }
  };
  auto image = quadImage();
  const Mesh mesh = quadMesh(factory, 0, 0, 2, 2);
  for (ImageWrap wx : {ImageWrap::clamp, ImageWrap::repeat, ImageWrap::mirror}) {
    for (ImageWrap wy : {ImageWrap::clamp, ImageWrap::repeat, ImageWrap::mirror}) {
      CairoRenderer r(16, 16);
      r.drawImageMesh(image.get(), {wx, wy, ImageFilter::nearest}, mesh.xy, mesh.uv, mesh.index, 4, 6,
                      BlendMode::srcOver, 1.0f);
      SCOPED_TRACE("wrap x " + std::to_string(static_cast<int>(wx)) + ", y " + std::to_string(static_cast<int>(wy)));
      const Px texels[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
      expectEvery(r, [&](int x, int y) { return texels[texel(wy, y)][texel(wx, x)]; });
    }
  }
}

TEST_F(CairoReference, ImageMeshTrianglesMeetWithoutASeam) {
  // The diagonal shared by the two triangles is covered once, fully.
  auto image = quadImage();
  const Mesh mesh = quadMesh(factory, 0, 0, 1, 1);
  CairoRenderer r(16, 16);
  r.drawImageMesh(image.get(), {ImageWrap::clamp, ImageWrap::clamp, ImageFilter::nearest}, mesh.xy, mesh.uv, mesh.index,
                  4, 6, BlendMode::srcOver, 0.5f);
  expectEvery(r, [](int x, int y) {
    const Px full = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kWhite);
    auto half = [](int v) { return (v * 128 + 127) / 255; };
    return Px{half(full.b), half(full.g), half(full.r), 128};
  });
}

TEST_F(CairoReference, DecodedImagesArePremultiplied) {
  // A PNG of Cairo's own writing: half-transparent white over a transparent background.
  CairoRenderer source(4, 4);
  fillRect(source, 0, 0, 4, 4, 0x80FFFFFF);
  const std::string path = testing::TempDir() + "cairo_decode_test.png";
  ASSERT_TRUE(source.writePng(path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = factory.decodeImage(Span<const uint8_t>(bytes.data(), bytes.size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 4);
  CairoRenderer r(4, 4);
  r.drawImage(image.get(), {}, BlendMode::srcOver, 1.0f);
  expectNear(at(r, 2, 2), Px{128, 128, 128, 128}, 1, "premultiplied");
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(factory.decodeImage(Span<const uint8_t>(junk, sizeof junk)));
  EXPECT_FALSE(factory.decodeImage(Span<const uint8_t>()));
}

TEST_F(CairoReference, FeatheredPaintsAreLeftUndrawnAndCounted) {
  auto paint = fill(0xFFFFFFFF);
  paint->feather(4);
  CairoRenderer r(8, 8);
  r.drawPath(rect(0, 0, 8, 8).get(), paint.get());
  EXPECT_EQ(r.skippedFeathers(), 1);
  expectEvery(r, [](int, int) { return Px{0, 0, 0, 0}; });
}

TEST_F(CairoReference, DegenerateInputDrawsNothingAndLeavesCairoWorking) {
  CairoRenderer r(8, 8);
  const float nan = std::nanf("");
  RawPath bad;
  bad.moveTo(0, 0);
  bad.lineTo(nan, 4);
  bad.lineTo(8, 8);
  r.drawPath(factory.makeRenderPath(bad, FillRule::nonZero).get(), fill(0xFFFFFFFF).get());
  r.drawPath(rect(0, 0, 8, 8).get(), nullptr);
  r.drawPath(nullptr, fill(0xFFFFFFFF).get());
  r.drawImage(nullptr, {}, BlendMode::srcOver, 1.0f);
  r.save();
  r.scale(0, 1);  // singular
  fillRect(r, 0, 0, 8, 8, 0xFFFFFFFF);
  r.drawImage(quadImage().get(), {}, BlendMode::srcOver, 1.0f);
  r.restore();
  r.save();
  r.transform(Mat2D(1, 0, 0, 1, nan, 0));
  fillRect(r, 0, 0, 8, 8, 0xFFFFFFFF);
  r.restore();
  // A mesh whose buffers are shorter than its counts say.
  const Mesh mesh = quadMesh(factory, 0, 0, 1, 1);
  r.drawImageMesh(quadImage().get(), {}, mesh.xy, mesh.uv, mesh.index, 400, 6, BlendMode::srcOver, 1.0f);
  r.drawImageMesh(quadImage().get(), {}, mesh.xy, mesh.uv, mesh.index, 4, 600, BlendMode::srcOver, 1.0f);
  r.restore();  // unbalanced: ignored
  expectEvery(r, [](int, int) { return Px{0, 0, 0, 0}; });
  EXPECT_EQ(r.error(), "");
  // A clip that is not a number clips everything away until restored.
  r.save();
  r.clipPath(factory.makeRenderPath(bad, FillRule::nonZero).get());
  fillRect(r, 0, 0, 8, 8, 0xFFFFFFFF);
  expectEvery(r, [](int, int) { return Px{0, 0, 0, 0}; });
  r.restore();
  fillRect(r, 0, 0, 8, 8, 0xFFFFFFFF);
  expectEvery(r, [](int, int) { return kWhite; });
  EXPECT_EQ(r.error(), "");
}
}  // namespace

// The four samples take a pixel's paint at its centre, as a GPU shades a
// multisampled pixel once: where a texel boundary or a hard gradient stop at
// x = 10.3 crosses pixel 10 between its samples (at 10.125, 10.375, 10.625
// and 10.875), all four take the colour right of it, where the centre is; at
// the image's left edge (x = 2.3) three samples take the centre's red.
TEST_F(CairoReference, FourSamplesShadeAPaintOnceAtThePixelCentre) {
  auto image = quadImage();
  std::string error = "unset";
  const std::vector<uint8_t> texels = rivecairo::drawAtFourSamples(
      24, 8,
      [&](CairoRenderer& r) {
        r.translate(2.3f, 0);
        r.scale(8, 8);
        r.drawImage(image.get(), {ImageWrap::clamp, ImageWrap::clamp, ImageFilter::nearest}, BlendMode::srcOver, 1.0f);
      },
      &error);
  EXPECT_EQ(error, "");
  auto pixel = [](const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[(y * 24 + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(texels, 10, 2), kGreen);
  EXPECT_EQ(pixel(texels, 9, 2), kRed);
  EXPECT_EQ(pixel(texels, 2, 2), (Px{0, 0, 191, 191}));

  const ColorInt colors[] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
  const float edge = 10.3f / 16, stops[] = {0, edge, edge, 1};
  const std::vector<uint8_t> ramp = rivecairo::drawAtFourSamples(
      24, 8,
      [&](CairoRenderer& r) {
        auto paint = fill(0xFF000000);
        paint->shader(factory.makeLinearGradient(0, 0, 16, 0, colors, stops, 4));
        r.drawPath(rect(0, 0, 16, 8).get(), paint.get());
      },
      &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(pixel(ramp, 10, 2), kBlue);
  EXPECT_EQ(pixel(ramp, 9, 2), kRed);
}
