// Large fills that the triangulation budget sends through interior triangles
// and outer curves, against Cairo, in every interlock mode the Direct3D 11
// context can choose. The cases weigh the triangles' windings: regions of
// winding 2, contours that cancel, and curves that bend into the polygon.
#include "gpu_scene_support.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace rive::gpu::testing;

namespace {

// Wide enough for the budget's minimum area (512 x 512 pixels).
constexpr int kSize = 600;

// A circle of four cubics, clockwise on the y-down screen (winding +1) or
// against it.
void addCircle(rive::RawPath& p, float cx, float cy, float r, bool clockwise) {
  constexpr float k = 0.5522847f;
  const float s = clockwise ? 1.0f : -1.0f;
  p.moveTo(cx + r, cy);
  p.cubicTo(cx + r, cy + s * k * r, cx + k * r, cy + s * r, cx, cy + s * r);
  p.cubicTo(cx - k * r, cy + s * r, cx - r, cy + s * k * r, cx - r, cy);
  p.cubicTo(cx - r, cy - s * k * r, cx - k * r, cy - s * r, cx, cy - s * r);
  p.cubicTo(cx + k * r, cy - s * r, cx + r, cy - s * k * r, cx + r, cy);
  p.close();
}

// Five points joined across (a pentagram), its edges bowed alternately out
// of and into the polygon.
rive::RawPath curvedStar() {
  rive::RawPath p;
  std::vector<rive::Vec2D> points;
  for (int i = 0; i < 5; ++i) {
    const float a = -1.5707964f + float(i) * 2.5132742f;
    points.push_back({300 + 280 * std::cos(a), 310 + 280 * std::sin(a)});
  }
  p.moveTo(points[0]);
  for (int i = 0; i < 5; ++i) {
    const rive::Vec2D a = points[i], b = points[(i + 1) % 5];
    const rive::Vec2D d = b - a, n{-d.y, d.x};
    const float bow = i % 2 ? 0.2f : -0.15f;
    p.cubicTo(a + d * (1.0f / 3) + n * bow, a + d * (2.0f / 3) + n * bow, b);
  }
  p.close();
  return p;
}

struct TriangulatedCase {
  const char* name;
  rive::FillRule rule;
  rive::ColorInt color;
  rive::RawPath (*path)();
  bool clipped = false;  // drawn inside a clip (a disk and a rectangle)
};

rive::RawPath oneCircle() {
  rive::RawPath p;
  addCircle(p, 300, 300, 280, true);
  return p;
}
// Two circles the same way round: winding 2 where they overlap.
rive::RawPath overlappingCircles() {
  rive::RawPath p;
  addCircle(p, 250, 300, 240, true);
  addCircle(p, 350, 300, 240, true);
  return p;
}
// Two circles opposite ways round: +1, 0 where they overlap, -1.
rive::RawPath opposedCircles() {
  rive::RawPath p;
  addCircle(p, 250, 300, 240, true);
  addCircle(p, 350, 300, 240, false);
  return p;
}

const TriangulatedCase kCases[] = {
    {"circle", rive::FillRule::nonZero, 0xFF2060E0, oneCircle},
    {"overlapping_circles_non_zero", rive::FillRule::nonZero, 0x80E04020, overlappingCircles},
    {"overlapping_circles_even_odd", rive::FillRule::evenOdd, 0xC020C060, overlappingCircles},
    {"opposed_circles_non_zero", rive::FillRule::nonZero, 0xFF8030C0, opposedCircles},
    {"opposed_circles_clockwise", rive::FillRule::clockwise, 0xFF8030C0, opposedCircles},
    {"curved_star_non_zero", rive::FillRule::nonZero, 0xB0F0A020, curvedStar},
    {"curved_star_even_odd", rive::FillRule::evenOdd, 0xFF10A0A0, curvedStar},
    {"overlapping_circles_clipped", rive::FillRule::nonZero, 0xC0E04020, overlappingCircles, true},
};

void PrintTo(const TriangulatedCase& c, std::ostream* os) { *os << c.name; }

void drawCase(const TriangulatedCase& c, rive::Factory& factory, rive::Renderer& r) {
  r.save();
  rive::rcp<rive::RenderPath> clip;
  if (c.clipped) {
    rive::RawPath raw;
    addCircle(raw, 330, 290, 250, true);
    raw.addRect({12, 100, 300, 590});
    clip = factory.makeRenderPath(raw, rive::FillRule::nonZero);
    r.clipPath(clip.get());
  }
  auto path = factory.makeRenderPath(c.path(), c.rule);
  auto paint = factory.makeRenderPaint();
  paint->color(c.color);
  r.drawPath(path.get(), paint.get());
  r.restore();
}

class InteriorTriangulation : public ::testing::TestWithParam<std::tuple<TriangulatedCase, FrameMode>> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(InteriorTriangulation, MatchesCairo) {
  const auto& [c, mode] = GetParam();
  rivecairo::CairoFactory cairoFactory;
  rivecairo::CairoRenderer cairo(kSize, kSize);
  drawCase(c, cairoFactory, cairo);
  ASSERT_EQ(cairo.error(), "");

  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  rive::gpu::InterlockMode drawnIn{};
  uint64_t triangulated = 0;
  const std::vector<uint8_t> pixels = gpu.drawFrame(
      kSize, kSize,
      [&](rive::Renderer& r) {
        drawnIn = gpu.context()->frameInterlockMode();
        drawCase(c, *gpu.context(), r);
        triangulated = gpu.context()->triangulationBudget().freshCount;
      },
      mode.msaaSampleCount, mode.disableRasterOrdering);
  ASSERT_EQ(drawnIn, mode.expected);
  // The msaa mode triangulates the large clip too.
  const bool clipTriangulated = c.clipped && mode.expected == rive::gpu::InterlockMode::msaa;
  EXPECT_EQ(triangulated, clipTriangulated ? 2u : 1u) << "the fill took the patches alone";
  const ulvotest::PixelDifference d = comparePacked(pixels, cairo.pixels(), kSize, kSize);
  EXPECT_TRUE(d.withinTolerance()) << d.report();
}

INSTANTIATE_TEST_SUITE_P(Fills, InteriorTriangulation,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kFrameModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });
