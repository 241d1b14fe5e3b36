// Feathered fills and strokes against the Gaussian blur computed here, in
// every interlock mode the Direct3D 11 context can choose.
//
// A feather of radius f blurs the shape with an isotropic Gaussian of
// standard deviation f / 3 (the feather reaches three deviations). For a disk
// the blurred coverage at a point depends only on its distance from the
// centre, and one slice of the disk at a time is a difference of two normal
// distribution values, so the blur is one integral over x, done here by
// Simpson's rule. A stroked circle is an annulus: the difference of two disks.
// Shapes drawn over each other blend source-over, each at its own blurred
// coverage. The pixels are then held to the Cairo comparison's tolerance.
#include "gpu_scene_support.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "row_shape_oracle.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace rive::gpu::testing;

namespace {

constexpr int kSize = kRowShapeFrameSize;

// The Gaussian-blurred coverage of a disk of radius R, at distance rho from
// its centre.
double blurredDisk(double R, double sigma, double rho) {
  if (R <= 0) return 0.0;
  // x runs across the disk, x = rho + R cos(theta); the slice at x covers
  // |y| < R sin(theta), whose blur in y is erf(R sin(theta) / (sigma sqrt 2)),
  // and the slices are weighted by the Gaussian in x. In theta the integrand
  // is smooth; only the part within 8 deviations of the point is integrated.
  const double reach = 8.0 * sigma;
  const double t0 = std::acos(std::clamp((reach - rho) / R, -1.0, 1.0));
  const double t1 = std::acos(std::clamp((-reach - rho) / R, -1.0, 1.0));
  if (t0 >= t1) return 0.0;
  constexpr int n = 1000;
  const double step = (t1 - t0) / n;
  double sum = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double theta = t0 + i * step;
    const double x = rho + R * std::cos(theta), h = R * std::sin(theta);
    const double f = std::exp(-x * x / (2 * sigma * sigma)) * std::erf(h / (sigma * std::sqrt(2.0))) * h;
    sum += f * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
  }
  return sum * step / 3.0 / (sigma * std::sqrt(2.0 * M_PI));
}

// Each shape is drawn in its own colour (unpremultiplied ARGB) with the
// case's feather, or its own when that is not 0.
struct Circle {
  float cx, cy, radius;
  float thickness;  // 0: a fill
  uint32_t color = 0xFFFFFFFF;
  float feather = 0;
  int contours = 1;  // the circle this many times over in one path
  bool counterclockwise = false;
};

// A filled rectangle's blur is the product of two one-dimensional ones.
struct Rect {
  float left, top, right, bottom;
  uint32_t color = 0xFFFFFFFF;
  float feather = 0;
};

struct FeatherCase {
  const char* name;
  float feather;
  std::vector<Circle> circles;  // drawn first, in order
  std::vector<Rect> rects = {};
};

// The expected frame: each shape's colour at its blurred coverage, drawn over
// the ones before it (source over, premultiplied) from transparent black,
// sampled at pixel centres, as premultiplied BGRA8.
std::vector<uint8_t> expectedFrame(const FeatherCase& c) {
  std::vector<std::array<double, 4>> frame(size_t(kSize) * kSize);  // premultiplied b, g, r, a
  const auto over = [&](uint32_t color, const auto& coverageAt) {
    const double a = (color >> 24) / 255.0;
    const double src[4] = {(color & 0xFF) / 255.0 * a, ((color >> 8) & 0xFF) / 255.0 * a,
                           ((color >> 16) & 0xFF) / 255.0 * a, a};
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const double coverage = std::clamp(coverageAt(x + 0.5, y + 0.5), 0.0, 1.0);
        std::array<double, 4>& d = frame[size_t(y) * kSize + x];
        for (int k = 0; k < 4; ++k) d[k] = src[k] * coverage + d[k] * (1 - a * coverage);
      }
  };
  for (const Circle& circle : c.circles) {
    const double sigma = (circle.feather != 0 ? circle.feather : c.feather) / 3.0;
    // The blur is radial: tabulate it every 1/16 pixel and interpolate.
    constexpr double kStep = 1.0 / 16.0;
    const double outer = circle.thickness > 0 ? circle.radius + circle.thickness / 2 : circle.radius;
    const double inner = circle.thickness > 0 ? circle.radius - circle.thickness / 2 : 0.0;
    const double far = std::hypot(std::max<double>(std::abs(circle.cx), std::abs(circle.cx - kSize)),
                                  std::max<double>(std::abs(circle.cy), std::abs(circle.cy - kSize)));
    std::vector<double> table(size_t(far / kStep) + 2);
    for (size_t i = 0; i < table.size(); ++i)
      table[i] = blurredDisk(outer, sigma, i * kStep) - blurredDisk(inner, sigma, i * kStep);
    // A feathered fill blurs its winding number, clamped to 1 afterwards (a
    // disk wound twice has 1 on its edge, where the blur of its area has 0.5);
    // a stroke covers the union of its contours.
    const double windings = circle.thickness > 0 ? 1 : circle.contours;
    over(circle.color, [&](double x, double y) {
      const double rho = std::hypot(x - circle.cx, y - circle.cy) / kStep;
      const size_t i = std::min(size_t(rho), table.size() - 2);
      const double t = std::min(rho - double(i), 1.0);
      return windings * (table[i] * (1 - t) + table[i + 1] * t);
    });
  }
  for (const Rect& r : c.rects) {
    const double sigma = (r.feather != 0 ? r.feather : c.feather) / 3.0;
    const auto blur = [&](double p, double lo, double hi) {
      return 0.5 * (std::erf((hi - p) / (sigma * std::sqrt(2.0))) - std::erf((lo - p) / (sigma * std::sqrt(2.0))));
    };
    over(r.color, [&](double x, double y) { return blur(x, r.left, r.right) * blur(y, r.top, r.bottom); });
  }
  std::vector<uint8_t> pixels(frame.size() * 4);
  for (size_t i = 0; i < frame.size(); ++i)
    for (int k = 0; k < 4; ++k) pixels[i * 4 + k] = uint8_t(std::lround(std::clamp(frame[i][k], 0.0, 1.0) * 255));
  return pixels;
}

// Feathers up to 32 pixels draw straight into the target; wider ones go
// through the feather atlas at a reduced scale. The large circles run off the
// target, so that their atlas regions are cut to it; on the small ones the
// blur is a good part of the radius, so the curvature of the edge counts.
const FeatherCase kCases[] = {
    {"fill_small_feather", 12, {{128, 128, 70, 0}}},
    {"stroke_small_feather", 10, {{128, 128, 70, 24}}},
    {"stroke_thin_line_wide_feather", 24, {{128, 128, 80, 3}}},
    {"fill_atlas", 40, {{128, 420, 300, 0}}},
    {"fill_atlas_two_draws", 36, {{-200, 128, 260, 0}, {456, 128, 260, 0}}},
    {"stroke_atlas", 45, {{128, 400, 280, 24}}},
    {"fill_large_feather_on_a_small_circle", 60, {{128, 128, 70, 0}}},
    {"fill_rectangle_small_feather", 12, {}, {{48, 64, 208, 192}}},
    {"fill_rectangle_large_feather", 48, {}, {{48, 64, 208, 192}}},
    // Disks narrower than their feather, through the atlas (also wound the
    // other way) and straight into the target.
    {"fill_feather_wider_than_the_disk", 40, {{128, 128, 12, 0}}},
    {"fill_feather_wider_than_the_counterclockwise_disk", 40, {{128, 128, 12, 0, 0xFFFFFFFF, 0, 1, true}}},
    {"fill_direct_feather_wider_than_the_disk", 30, {{128, 128, 8, 0}}},
    // Rings whose feather reaches across them, through the atlas and
    // straight into the target.
    {"stroke_feather_wider_than_the_ring", 60, {{128, 128, 30, 20}}},
    {"stroke_direct_feather_wider_than_the_ring", 30, {{128, 128, 10, 12}}},
    {"stroke_large_feather_on_a_small_circle", 54, {{128, 128, 70, 30}}},
    // Feathers over feathers: each blends over what the ones before left,
    // straight into the target, through the atlas, or one of each.
    {"fills_overlap", 12, {{96, 128, 60, 0, 0xFFE02010}, {160, 128, 60, 0, 0xA01060F0}}},
    {"same_fill_twice", 16, {{128, 128, 72, 0, 0x90F08020}, {128, 128, 72, 0, 0x90F08020}}},
    {"atlas_fills_overlap", 45, {{100, 128, 80, 0, 0xFF2040E0}, {156, 128, 80, 0, 0xB0E0E020}}},
    {"atlas_stroke_over_direct_fill", 10, {{128, 128, 70, 0, 0xFFC02060}, {128, 150, 64, 24, 0xD020E0E0, 48}}},
    {"direct_fill_over_atlas_stroke", 48, {{128, 128, 72, 30, 0xFF3030C0}, {150, 120, 50, 0, 0xC0F0F0F0, 8}}},
    {"stroke_twice_around", 12, {{128, 128, 70, 24, 0xFFFFFFFF, 0, 2}}},
    {"atlas_stroke_twice_around", 40, {{128, 128, 70, 24, 0xFFFFFFFF, 0, 2}}},
    {"fill_twice_around", 12, {{128, 128, 70, 0, 0xFFFFFFFF, 0, 2}}},
    {"atlas_fill_twice_around", 40, {{128, 128, 90, 0, 0xFFFFFFFF, 0, 2}}},
};

// Cases whose pixels are not within the tolerance, with why; they are still
// drawn and compared, and the figures reported. A feather blurs each stretch
// of edge across its normal, corrected for the edge's curvature, which is the
// Gaussian blur while the edge bends slowly over a few deviations, and where
// the contour is a circle (of any size), that disk's or ring's blur.
const std::map<std::string, const char*> kKnownMismatches = {};

// Cases held to a wider tolerance (mean error per channel, share of far
// pixels), with why. A rectangle's blur near a corner is the product of its
// two edges' (a quarter at the corner point), but a feather blurs each edge
// across its normal alone: beside a corner only that edge's ribbon covers a
// pixel, so its coverage falls off with the distance from that edge and not
// from the other (at feather 48: mean error 2.15, 4.06 % of the pixels off by
// more than 16, largest 60, all beside the corners). That is the model of
// the feather itself, so the bound is its measured error with a margin.
const std::map<std::string, std::pair<double, double>> kWiderTolerances = {
    {"fill_rectangle_large_feather", {2.5, 0.045}},
};

class FeatherTest : public ::testing::TestWithParam<std::tuple<FeatherCase, FrameMode>> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(FeatherTest, MatchesTheGaussianBlur) {
  const auto& [c, mode] = GetParam();
  const std::vector<uint8_t> expected = expectedFrame(c);
  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  rive::gpu::InterlockMode drawnIn{};
  const std::vector<uint8_t> pixels = gpu.drawFrame(
      kSize, kSize,
      [&](rive::Renderer& r) {
        drawnIn = gpu.context()->frameInterlockMode();
        for (const Circle& circle : c.circles) {
          rive::RawPath raw;
          rive::RawPath oval;
          oval.addOval({circle.cx - circle.radius, circle.cy - circle.radius, circle.cx + circle.radius,
                        circle.cy + circle.radius});
          // Mirrored about its vertical axis, the same disk wound the other way.
          const rive::Mat2D mirror(-1, 0, 0, 1, 2 * circle.cx, 0);
          for (int k = 0; k < circle.contours; ++k) raw.addPath(oval, circle.counterclockwise ? &mirror : nullptr);
          auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
          auto paint = gpu.context()->makeRenderPaint();
          paint->color(circle.color);
          if (circle.thickness > 0) {
            paint->style(rive::RenderPaintStyle::stroke);
            paint->thickness(circle.thickness);
          }
          paint->feather(circle.feather != 0 ? circle.feather : c.feather);
          r.drawPath(path.get(), paint.get());
        }
        for (const Rect& rect : c.rects) {
          rive::RawPath raw;
          raw.addRect({rect.left, rect.top, rect.right, rect.bottom});
          auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
          auto paint = gpu.context()->makeRenderPaint();
          paint->color(rect.color);
          paint->feather(rect.feather != 0 ? rect.feather : c.feather);
          r.drawPath(path.get(), paint.get());
        }
      },
      mode.msaaSampleCount, mode.disableRasterOrdering);
  ASSERT_EQ(drawnIn, mode.expected);
  const ulvotest::PixelDifference d =
      ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), kSize, kSize),
                              ulvotest::PixelView::packed(expected.data(), kSize, kSize));
  if (auto known = kKnownMismatches.find(c.name); known != kKnownMismatches.end()) {
    if (d.withinTolerance())
      ADD_FAILURE() << "listed (" << known->second << ") but within the tolerance now: take it off the list";
    else
      GTEST_SKIP() << "not yet within the tolerance (" << known->second << "): " << d.report();
    return;
  }
  if (auto wider = kWiderTolerances.find(c.name); wider != kWiderTolerances.end()) {
    EXPECT_TRUE(d.withinTolerance(wider->second.first, wider->second.second)) << d.report();
    return;
  }
  EXPECT_TRUE(d.withinTolerance()) << d.report();
}

INSTANTIATE_TEST_SUITE_P(Feathers, FeatherTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kFrameModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The blur computed above is right where it can be checked by hand: a disk
// much larger than the blur is half covered on its edge, and a huge disk
// covers its centre fully.
TEST(FeatherOracle, HalfOnTheEdgeOfALargeDiskAndFullInside) {
  EXPECT_NEAR(blurredDisk(1000, 3, 1000), 0.5, 2e-3);
  EXPECT_NEAR(blurredDisk(1000, 3, 0), 1.0, 1e-6);
  // One deviation inside a straight edge: the normal distribution at 1.
  EXPECT_NEAR(blurredDisk(1e5, 3, 1e5 - 3), 0.841345, 1e-4);
}

namespace {

// Feathers up to 32 pixels draw straight into the target, wider ones through
// the atlas. A feather blurs each stretch of edge across its normal, which is
// the blur of the shape while the edge bends slowly over a few deviations.
// Where the feather reaches across the shape (the ellipses of 20 x 10 and
// 120 x 30, the bar of 120 x 8, also turned, where its pixel box of about
// 108 x 67 does not show it, the strokes 6 wide) or a corner is tighter than
// it, the coverage is drawn into the atlas (a stroke's as the draw passes
// cover it, caps and joins too) and blurred there, within a level of the blur
// in every mode. The edge model was up to 201 off for the 20 x 10 ellipse
// under 40, 122 for the bar's ends, 115 beside the corners of 4, 81 for the
// turned bar under 24, 73 at the outline's corners and 51 at the wave's
// crests. Strokes 30 wide under 14 are blurred there for their ends and
// corners, which the edge model blurs across the sides alone (117 off at a
// butt end, 18 at a round one, 181 at the outline's corners). The figure eight (windings +1 and -1, crossing at its
// centre) and the loops laid over each other (winding 2 where they overlap)
// keep within 2.
const RowShape kRowShapes[] = {
    {"ellipse_20x10_feather_40", 40, 118, 123, 138, 133, 0, true, 2},
    {"ellipse_20x10_feather_24", 24, 118, 123, 138, 133, 0, true, 2},
    {"ellipse_20x10_feather_40_off_the_left_edge", 40, -8, 123, 12, 133, 0, true, 2},
    {"ellipse_120x30_feather_40", 40, 68, 113, 188, 143, 0, true, 2},
    {"ellipse_160x100_feather_12", 12, 48, 78, 208, 178, 0, true, 2},
    {"round_rect_corner_4_feather_40", 40, 48, 68, 208, 188, 4, false, 2},
    {"round_rect_corner_4_feather_24", 24, 48, 68, 208, 188, 4, false, 2},
    {"round_rect_corner_40_feather_40", 40, 48, 68, 208, 188, 40, false, 2},
    {"bar_120x8_feather_40", 40, 68, 124, 188, 132, 0, false, 2},
    {"bar_120x8_feather_24", 24, 68, 124, 188, 132, 0, false, 2},
    {"bar_120x8_turned_feather_40", 40, 68, 124, 188, 132, 0, false, 2, Figure::turnedBar},
    {"bar_120x8_turned_feather_24", 24, 68, 124, 188, 132, 0, false, 2, Figure::turnedBar},
    {"figure_eight_feather_40", 40, 48, 98, 208, 158, 0, false, 3, Figure::figureEight},
    {"figure_eight_feather_12", 12, 48, 98, 208, 158, 0, false, 3, Figure::figureEight},
    {"overlapping_loops_feather_40", 40, 38, 88, 218, 168, 0, false, 2, Figure::overlappingLoops},
    {"wavy_line_6_feather_20", 20, 48, 88, 208, 168, 0, false, 2, Figure::wavyLine, 6},
    {"wavy_line_6_round_caps_feather_20", 20, 48, 88, 208, 168, 0, false, 2, Figure::wavyLine, 6,
     rive::StrokeCap::round},
    {"wavy_line_6_feather_40", 40, 48, 88, 208, 168, 0, false, 2, Figure::wavyLine, 6},
    {"outline_6_feather_20", 20, 68, 78, 188, 178, 0, false, 2, Figure::outline, 6},
    {"outline_6_feather_40", 40, 68, 78, 188, 178, 0, false, 2, Figure::outline, 6},
    // Wide strokes: their ends and corners.
    {"line_30_feather_14", 14, 48, 128, 208, 128, 0, false, 2, Figure::wavyLine, 30},
    {"line_30_square_caps_feather_14", 14, 48, 128, 208, 128, 0, false, 2, Figure::wavyLine, 30,
     rive::StrokeCap::square},
    {"line_30_round_caps_feather_14", 14, 48, 128, 208, 128, 0, false, 2, Figure::wavyLine, 30, rive::StrokeCap::round},
    {"outline_30_feather_14", 14, 68, 78, 188, 178, 0, false, 2, Figure::outline, 30},
    // Under small feathers too (79, 58 and 165 edge by edge); under 1.5 the
    // texel's ramp and taps weigh too much against the blur, and the edge
    // model stays.
    {"line_30_feather_3", 3, 48, 128, 208, 128, 0, false, 5, Figure::wavyLine, 30},
    {"line_30_feather_2", 2, 48, 128, 208, 128, 0, false, 10, Figure::wavyLine, 30},
    {"outline_30_feather_3", 3, 68, 78, 188, 178, 0, false, 6, Figure::outline, 30},
    {"line_30_feather_1_5", 1.5, 48, 128, 208, 128, 0, false, 42, Figure::wavyLine, 30},
    // Rings 6 wide filled between two contours, each wide: the feather is
    // judged per contour, so they keep the edge-by-edge blur, exact for the
    // circles and off at the rectangles' corners as a wide fill's corners are.
    {"outline_fill_6_feather_20", 20, 68, 78, 188, 178, 0, false, 58, Figure::outlineFill, 6},
    {"ring_fill_6_feather_20", 20, 68, 68, 188, 188, 0, false, 2, Figure::ringFill, 6},
};

class NarrowFeather : public ::testing::TestWithParam<std::tuple<RowShape, FrameMode>> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(NarrowFeather, StaysWithinItsMeasuredErrorOfTheGaussianBlur) {
  const auto& [s, mode] = GetParam();
  const std::vector<uint8_t> expected = expectedRowShapeFrame(s);
  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  const std::vector<uint8_t> pixels = gpu.drawFrame(
      kSize, kSize,
      [&](rive::Renderer& r) {
        auto path = gpu.context()->makeRenderPath(rowShapePath(s), rive::FillRule::nonZero);
        auto paint = gpu.context()->makeRenderPaint();
        paint->color(0xFFFFFFFF);
        paint->feather(s.feather);
        if (s.figure == Figure::wavyLine || s.figure == Figure::outline) {
          paint->style(rive::RenderPaintStyle::stroke);
          paint->thickness(s.thickness);
          paint->cap(s.cap);
          paint->join(rive::StrokeJoin::miter);
        }
        r.save();
        r.transform(rowShapeMatrix(s));
        r.drawPath(path.get(), paint.get());
        r.restore();
      },
      mode.msaaSampleCount, mode.disableRasterOrdering);
  const ulvotest::PixelDifference d =
      ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), kSize, kSize),
                              ulvotest::PixelView::packed(expected.data(), kSize, kSize));
  EXPECT_LE(d.maxError, s.maxError) << d.report();
  if (s.maxError <= ulvotest::PixelDifference::kFarError) {
    EXPECT_TRUE(d.withinTolerance()) << d.report();
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NarrowFeather,
                         ::testing::Combine(::testing::ValuesIn(kRowShapes), ::testing::ValuesIn(kFrameModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The fill rule takes the coverage before the blur: an ellipse wound twice
// blurs as the ellipse under the nonzero rule and is not there under the
// even-odd one (the blur of its windings would be twice the ellipse's, 33
// more at its centre). What is left is the drawn coverage's own narrow
// feather, whose windings pass 1 a little outside the edge: up to 9 levels.
TEST(NarrowFeatherRule, TheFillRuleComesBeforeTheBlur) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  const RowShape& s = kRowShapes[0];  // the ellipse of 20 x 10 under 40
  const std::vector<uint8_t> once = expectedRowShapeFrame(s);
  const std::vector<uint8_t> none(once.size(), 0);
  for (const FrameMode& mode : kFrameModes) {
    for (const rive::FillRule rule : {rive::FillRule::nonZero, rive::FillRule::evenOdd}) {
      GpuFrameRenderer gpu;
      ASSERT_NE(gpu.context(), nullptr);
      const std::vector<uint8_t> pixels = gpu.drawFrame(
          kSize, kSize,
          [&](rive::Renderer& r) {
            rive::RawPath twice = rowShapePath(s);
            twice.addPath(rowShapePath(s));
            auto path = gpu.context()->makeRenderPath(twice, rule);
            auto paint = gpu.context()->makeRenderPaint();
            paint->color(0xFFFFFFFF);
            paint->feather(s.feather);
            r.drawPath(path.get(), paint.get());
          },
          mode.msaaSampleCount, mode.disableRasterOrdering);
      const std::vector<uint8_t>& expected = rule == rive::FillRule::nonZero ? once : none;
      const ulvotest::PixelDifference d =
          ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), kSize, kSize),
                                  ulvotest::PixelView::packed(expected.data(), kSize, kSize));
      const std::string what = std::string(mode.name) + (rule == rive::FillRule::nonZero ? " nonzero" : " even-odd");
      EXPECT_LE(d.maxError, 10) << what << ": " << d.report();
      EXPECT_TRUE(d.withinTolerance()) << what << ": " << d.report();
    }
  }
}

// The row-by-row blur agrees with the product of two edges' blurs for a
// rectangle, and with the disk's blur for a circle.
TEST(FeatherOracle, TheRowBlurIsTheRectanglesAndTheDisks) {
  const RowShape rect{"rect", 24, 60, 70, 180, 150, 0, false, 0};
  const std::vector<uint8_t> rows = expectedRowShapeFrame(rect);
  const FeatherCase asRect{"rect", 24, {}, {{60, 70, 180, 150}}};
  const std::vector<uint8_t> product = expectedFrame(asRect);
  const RowShape circle{"circle", 30, 98, 98, 158, 158, 0, true, 0};
  const std::vector<uint8_t> circleRows = expectedRowShapeFrame(circle);
  const FeatherCase asDisk{"disk", 30, {{128, 128, 30, 0}}};
  const std::vector<uint8_t> disk = expectedFrame(asDisk);
  int worstRect = 0, worstDisk = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    worstRect = std::max(worstRect, std::abs(rows[i] - product[i]));
    worstDisk = std::max(worstDisk, std::abs(circleRows[i] - disk[i]));
  }
  EXPECT_LE(worstRect, 1);
  EXPECT_LE(worstDisk, 1);
}
