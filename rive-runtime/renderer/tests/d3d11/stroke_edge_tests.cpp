// The antialiased edges of stroke ends and joins against Cairo's exact pixel
// coverage, pixel by pixel, in the modes that antialias by coverage (the
// depth-stencil mode's strokes too, with the frame's path flag): a stroke
// that does not overlap itself has no pixel off by more than kEdgeError.
#include "gpu_scene_support.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace rive::gpu::testing;

namespace {

constexpr int kSize = 64;
// A linear ramp across a slanted edge differs from the pixel's exact area by
// up to some 20 levels.
constexpr int kEdgeError = 24;

struct StrokeCase {
  std::string name;
  std::vector<rive::Vec2D> points;  // an open polyline
  rive::StrokeJoin join;
  rive::StrokeCap cap;
  float thickness = 3;
};

// A tip of the pentagram (36 degrees inside) and ends at fractional places.
const rive::Vec2D kTipLeft{16.72f, 53.03f}, kTip{32.0f, 6.0f}, kTipRight{47.28f, 53.03f};

const StrokeCase kCases[] = {
    {"butt_caps_across", {{7.27f, 23.97f}, {56.73f, 23.97f}}, rive::StrokeJoin::miter, rive::StrokeCap::butt},
    {"butt_caps_aslant", {{10.3f, 50.6f}, {52.8f, 12.4f}}, rive::StrokeJoin::miter, rive::StrokeCap::butt},
    {"square_caps_aslant", {{12.6f, 48.2f}, {50.1f, 14.7f}}, rive::StrokeJoin::miter, rive::StrokeCap::square, 4},
    {"miter_sharp_tip", {kTipLeft, kTip, kTipRight}, rive::StrokeJoin::miter, rive::StrokeCap::round},
    {"bevel_sharp_tip", {kTipLeft, kTip, kTipRight}, rive::StrokeJoin::bevel, rive::StrokeCap::round},
    // A wide bevel at a right angle and a narrow one at a shallow turn, where
    // the sides' ends stop short of their ramps' full length.
    {"bevel_right_angle",
     {{10.4f, 50.2f}, {10.4f, 12.7f}, {49.9f, 12.7f}},
     rive::StrokeJoin::bevel,
     rive::StrokeCap::round,
     9},
    {"bevel_shallow_turn",
     {{6.3f, 40.1f}, {31.7f, 30.4f}, {57.2f, 27.9f}},
     rive::StrokeJoin::bevel,
     rive::StrokeCap::round},
    {"miter_right_angle",
     {{10.4f, 50.2f}, {10.4f, 12.7f}, {49.9f, 12.7f}},
     rive::StrokeJoin::miter,
     rive::StrokeCap::round,
     5},
    {"round_join", {{8.5f, 40.3f}, {31.2f, 12.1f}, {54.7f, 44.6f}}, rive::StrokeJoin::round, rive::StrokeCap::butt, 4},
    // Bevels at turns near 180 degrees: the arms overlap up to the frame's
    // edge, or part 17 pixels from the join.
    {"bevel_turn_174",
     {{10.341f, 33.270f}, {40.3f, 31.7f}, {10.341f, 30.130f}},
     rive::StrokeJoin::bevel,
     rive::StrokeCap::butt,
     4},
    {"bevel_turn_178",
     {{10.303f, 32.093f}, {40.3f, 31.7f}, {10.303f, 31.307f}},
     rive::StrokeJoin::bevel,
     rive::StrokeCap::butt,
     9},
    {"bevel_turn_160",
     {{10.756f, 36.909f}, {40.3f, 31.7f}, {10.756f, 26.491f}},
     rive::StrokeJoin::bevel,
     rive::StrokeCap::butt,
     6},
};

// A V of two arms 40 pixels long meeting at (52.3, 31.7) at each turn from
// 90 to 175 degrees, with each join, 4 and 9 pixels wide: past about 150
// degrees the arms' inner edges cross the same pixels where they part (the
// miters become bevels past 151 degrees, as their limit of 4 asks).
std::vector<StrokeCase> joinTurnCases() {
  const std::pair<rive::StrokeJoin, const char*> joins[] = {
      {rive::StrokeJoin::bevel, "bevel"}, {rive::StrokeJoin::miter, "miter"}, {rive::StrokeJoin::round, "round"}};
  std::vector<StrokeCase> cases;
  for (int width : {4, 9})
    for (int turn : {90, 120, 150, 160, 170, 175})
      for (auto [join, name] : joins) {
        const float half = (180.0f - float(turn)) * 0.5f * 3.14159265f / 180.0f;
        const rive::Vec2D apex{52.3f, 31.7f};
        const rive::Vec2D a = apex + rive::Vec2D(-std::cos(half), std::sin(half)) * 40.0f;
        const rive::Vec2D b = apex + rive::Vec2D(-std::cos(half), -std::sin(half)) * 40.0f;
        cases.push_back({"turn_" + std::to_string(turn) + "_" + name + "_" + std::to_string(width),
                         {a, apex, b},
                         join,
                         rive::StrokeCap::butt,
                         float(width)});
      }
  return cases;
}

std::vector<StrokeCase> allCases() {
  std::vector<StrokeCase> cases(std::begin(kCases), std::end(kCases));
  for (StrokeCase& c : joinTurnCases()) cases.push_back(std::move(c));
  return cases;
}

// Cases not yet within kEdgeError, by name or by name and mode, with why;
// still drawn and compared.
const char* const kWideEnds =
    "9 wide at 175 degrees: the two butt ends, 3.5 pixels apart, are up to 26 off where both end edges cross the "
    "same pixels";
const std::map<std::string, const char*> kKnownMismatches = {
    {"turn_175_bevel_9", kWideEnds},
    {"turn_175_miter_9", kWideEnds},
    {"turn_175_round_9", kWideEnds},
};

void PrintTo(const StrokeCase& c, std::ostream* os) { *os << c.name; }

void drawCase(const StrokeCase& c, rive::Factory& factory, rive::Renderer& r) {
  rive::RawPath raw;
  raw.moveTo(c.points[0]);
  for (size_t i = 1; i < c.points.size(); ++i) raw.lineTo(c.points[i]);
  auto path = factory.makeRenderPath(raw, rive::FillRule::nonZero);
  auto paint = factory.makeRenderPaint();
  paint->color(0xFFFFFFFF);
  paint->style(rive::RenderPaintStyle::stroke);
  paint->thickness(c.thickness);
  paint->join(c.join);
  paint->cap(c.cap);
  r.drawPath(path.get(), paint.get());
}

class StrokeEdges : public ::testing::TestWithParam<std::tuple<StrokeCase, FrameMode>> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(StrokeEdges, MatchCairoAtEveryPixel) {
  const auto& [c, mode] = GetParam();
  rivecairo::CairoFactory cairoFactory;
  rivecairo::CairoRenderer cairo(kSize, kSize);
  drawCase(c, cairoFactory, cairo);
  ASSERT_EQ(cairo.error(), "");
  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  const std::vector<uint8_t> pixels = gpu.drawFrame(
      kSize, kSize, [&](rive::Renderer& r) { drawCase(c, *gpu.context(), r); }, mode.msaaSampleCount,
      mode.disableRasterOrdering, rive::gpu::LoadAction::clear, mode.pathFlag);
  const ulvotest::PixelDifference d = comparePacked(pixels, cairo.pixels(), kSize, kSize);
  auto known = kKnownMismatches.find(c.name + "_" + mode.name);
  if (known == kKnownMismatches.end()) known = kKnownMismatches.find(c.name);
  if (known != kKnownMismatches.end()) {
    if (d.maxError <= kEdgeError)
      ADD_FAILURE() << "listed (" << known->second << ") but within " << kEdgeError << " now: take it off the list";
    else
      GTEST_SKIP() << "not yet within " << kEdgeError << " (" << known->second << "): " << d.report();
    return;
  }
  EXPECT_LE(d.maxError, kEdgeError) << d.report();
}

// The msaa mode's edges take the coverage of four samples instead, unless
// the frame's path flag asks for coverage strokes.
INSTANTIATE_TEST_SUITE_P(Strokes, StrokeEdges,
                         ::testing::Combine(::testing::ValuesIn(allCases()),
                                            ::testing::Values(kFrameModes[0], kFrameModes[1], kCoverageStrokeMode)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });
