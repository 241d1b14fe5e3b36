// The depth-stencil interlock mode with 4x MSAA (forced through the frame's
// sample count): every hand-built scene against Cairo with the pixel tests'
// tolerance, and the mode's own frame rules.
#include "gpu_scene_support.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace rive::gpu::testing;

namespace {

class MsaaScene : public SceneTest {
 protected:
  // The scene drawn in the depth-stencil mode with 4 samples.
  std::vector<uint8_t> msaaPixels(const rivescenes::TestScene& scene) {
    GpuFrameRenderer gpu;
    EXPECT_NE(gpu.context(), nullptr);
    if (!gpu.context()) return {};
    rive::gpu::InterlockMode mode = rive::gpu::InterlockMode::rasterOrdering;
    std::vector<uint8_t> pixels = gpu.drawFrame(
        scene.width, scene.height,
        [&](rive::Renderer& r) {
          mode = gpu.context()->frameInterlockMode();
          scene.draw(*gpu.context(), r);
        },
        4);
    EXPECT_EQ(mode, rive::gpu::InterlockMode::msaa);
    return pixels;
  }

  // Fails a listed scene that is within the tolerance, so that the list
  // holds only what still differs; skips one that is not.
  static void checkAgainst(const std::map<std::string, const char*>& known, const rivescenes::TestScene& scene,
                           const ulvotest::PixelDifference& difference, const char* what) {
    auto listed = known.find(scene.name);
    if (listed == known.end()) {
      EXPECT_TRUE(difference.withinTolerance()) << what << ": " << difference.report();
    } else if (difference.withinTolerance()) {
      ADD_FAILURE() << "listed (" << listed->second << ") but within the tolerance " << what
                    << " now: take it off the list";
    } else {
      GTEST_SKIP() << "not yet within the tolerance " << what << " (" << listed->second << "): " << difference.report();
    }
  }
};

}  // namespace

// Against Cairo's exact coverage: four samples put an edge pixel's coverage up
// to 75/255 off its area, so scenes with many edge pixels stay listed.
TEST_P(MsaaScene, MatchesCairo) {
  const rivescenes::TestScene& scene = *GetParam();
  std::string error;
  const std::vector<uint8_t> cairoPixels = cairoScenePixels(scene, &error);
  ASSERT_EQ(error, "");
  const std::vector<uint8_t> pixels = msaaPixels(scene);
  ASSERT_FALSE(pixels.empty());
  ulvotest::PixelDifference reference = comparePacked(pixels, cairoPixels, scene.width, scene.height);
  if (!reference.withinTolerance()) dumpScenePictures(scene, {{"msaa", &pixels}, {"cairo", &cairoPixels}});
  checkAgainst(kKnownMsaaCairoMismatches, scene, reference, "against Cairo");
}

// Against Cairo drawing each of the four samples as an aliased pixel: what
// the samples of the target must hold, edges included.
TEST_P(MsaaScene, MatchesCairoAtTheFourSamplePositions) {
  const rivescenes::TestScene& scene = *GetParam();
  std::string error;
  const std::vector<uint8_t> cairoPixels = rivecairo::drawAtFourSamples(
      scene.width, scene.height,
      [&](rivecairo::CairoRenderer& cairo) {
        rivecairo::CairoFactory factory;
        scene.draw(factory, cairo);
      },
      &error);
  ASSERT_EQ(error, "");
  const std::vector<uint8_t> pixels = msaaPixels(scene);
  ASSERT_FALSE(pixels.empty());
  ulvotest::PixelDifference reference = comparePacked(pixels, cairoPixels, scene.width, scene.height);
  if (!reference.withinTolerance()) dumpScenePictures(scene, {{"msaa", &pixels}, {"cairo4", &cairoPixels}});
  checkAgainst(kKnownMsaaSampledMismatches, scene, reference, "against Cairo's four samples");
}

INSTANTIATE_TEST_SUITE_P(Scenes, MsaaScene, ::testing::ValuesIn(allScenes()), sceneTestName);

namespace {

class MsaaFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }

  void fill(rive::Renderer& r, const rive::RawPath& raw, rive::ColorInt color, float strokeWidth = 0) {
    auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
    auto paint = gpu.context()->makeRenderPaint();
    paint->color(color);
    if (strokeWidth > 0) {
      paint->style(rive::RenderPaintStyle::stroke);
      paint->thickness(strokeWidth);
      paint->cap(rive::StrokeCap::butt);
    }
    r.drawPath(path.get(), paint.get());
  }
  static rive::RawPath oval(rive::AABB box) {
    rive::RawPath raw;
    raw.addOval(box);
    return raw;
  }
  static rive::RawPath rect(rive::AABB box) {
    rive::RawPath raw;
    raw.addRect(box);
    return raw;
  }
  std::array<int, 4> at(const std::vector<uint8_t>& pixels, int w, int x, int y) {
    const uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  GpuFrameRenderer gpu;
};

// The three interlock modes, for the frames that every mode must draw alike.
struct Mode {
  const char* name;
  int32_t samples;
  bool disableRasterOrdering;
};
constexpr Mode kModes[] = {{"raster ordering", 0, false}, {"atomics", 0, true}, {"msaa", 4, false}};

}  // namespace

// Two crossing lines of one translucent stroke: every sample takes the stroke
// once, so the crossing has the colour of the rest of the stroke.
TEST_F(MsaaFrame, AStrokeThatCrossesItselfBlendsOnce) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath cross;
  cross.moveTo(8, 32), cross.lineTo(56, 32);
  cross.moveTo(32, 8), cross.lineTo(32, 56);
  std::vector<uint8_t> pixels = gpu.drawFrame(
      64, 64, [&](rive::Renderer& r) { fill(r, cross, 0x80FF0000, 8); }, 4);
  EXPECT_EQ(at(pixels, 64, 32, 32), at(pixels, 64, 16, 32));
  EXPECT_EQ(at(pixels, 64, 16, 32), (std::array<int, 4>{0, 0, 0x80, 0x80}));
  EXPECT_EQ(at(pixels, 64, 4, 4), (std::array<int, 4>{0, 0, 0, 0}));
}

// With the frame's path flag (one sample asked for), strokes take their
// coverage at the pixel centre: a translucent stroke that crosses itself
// blends once, at the larger of its two coverages where one line's partial
// edge (a quarter of a pixel outside it) runs into the other line; a second
// stroke over it blends over it.
TEST_F(MsaaFrame, WithThePathFlagStrokesBlendTheirCoverageOnceEach) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath cross;
  cross.moveTo(8, 32.25f), cross.lineTo(56, 32.25f);
  cross.moveTo(32.25f, 8), cross.lineTo(32.25f, 56);
  rive::RawPath across;
  across.moveTo(48.25f, 20), across.lineTo(48.25f, 48);
  std::vector<uint8_t> pixels = gpu.drawFrame(
      64, 64,
      [&](rive::Renderer& r) {
        EXPECT_EQ(gpu.context()->frameInterlockMode(), rive::gpu::InterlockMode::msaa);
        fill(r, cross, 0x80FF0000, 8);
        fill(r, across, 0x800000FF, 6);
      },
      1, false, rive::gpu::LoadAction::clear, true);
  constexpr std::array<int, 4> kRed{0, 0, 0x80, 0x80}, kNone{0, 0, 0, 0};
  EXPECT_EQ(at(pixels, 64, 16, 32), kRed) << "inside one line";
  EXPECT_EQ(at(pixels, 64, 32, 32), kRed) << "where the lines cross";
  EXPECT_EQ(at(pixels, 64, 16, 28), (std::array<int, 4>{0, 0, 96, 96})) << "three quarters of a pixel";
  EXPECT_EQ(at(pixels, 64, 32, 28), kRed) << "that edge inside the other line";
  EXPECT_EQ(at(pixels, 64, 16, 27), kNone) << "past the edge";
  // Blue over red (premultiplied): alpha 128 + 128 * 127 / 255, red 128 * 127 / 255.
  const std::array<int, 4> over = at(pixels, 64, 48, 32), blue = at(pixels, 64, 48, 44);
  EXPECT_EQ(blue, (std::array<int, 4>{0x80, 0, 0, 0x80})) << "the second stroke alone";
  EXPECT_EQ(over[0], 0x80);
  EXPECT_NEAR(over[2], 64, 1);
  EXPECT_NEAR(over[3], 192, 1);
}

// A frame that asks for one sample draws the mode at one: an edge that
// leaves three of a pixel's four samples inside (x = 10.3 against samples at
// 10.125, 10.375, 10.625 and 10.875) colours it wholly, as its centre is
// inside. On one target, frames switch between the counts; at one sample a
// preserving frame loads the last one and a multiply blend reads it.
TEST_F(MsaaFrame, AFrameAskingForOneSampleDrawsAtOne) {
  ASSERT_NE(gpu.context(), nullptr);
  const rive::RawPath edge = rect({10.3f, 0, 30, 32});
  auto frame = [&](int32_t samples, rive::gpu::LoadAction load, auto&& draw) {
    return gpu.drawFrame(32, 32, draw, samples, false, load);
  };
  auto red = [&](rive::Renderer& r) { fill(r, edge, 0xFFFF0000); };
  constexpr auto kClear = rive::gpu::LoadAction::clear;
  EXPECT_EQ(at(frame(4, kClear, red), 32, 10, 16)[3], 191) << "three samples of four";
  EXPECT_EQ(at(frame(1, kClear, red), 32, 10, 16), (std::array<int, 4>{0, 0, 0xFF, 0xFF})) << "one sample";
  std::vector<uint8_t> pixels = frame(1, rive::gpu::LoadAction::preserveRenderTarget, [&](rive::Renderer& r) {
    auto path = gpu.context()->makeRenderPath(rect({20, 0, 32, 32}), rive::FillRule::nonZero);
    auto paint = gpu.context()->makeRenderPaint();
    paint->color(0xFF00FF00);
    paint->blendMode(rive::BlendMode::multiply);
    r.drawPath(path.get(), paint.get());
  });
  EXPECT_EQ(at(pixels, 32, 15, 16), (std::array<int, 4>{0, 0, 0xFF, 0xFF})) << "the last frame's red";
  EXPECT_EQ(at(pixels, 32, 25, 16), (std::array<int, 4>{0, 0, 0, 0xFF})) << "green times red";
  EXPECT_EQ(at(pixels, 32, 31, 16), (std::array<int, 4>{0, 0xFF, 0, 0xFF})) << "green over nothing";
  EXPECT_EQ(at(frame(4, kClear, red), 32, 10, 16)[3], 191) << "four samples again";
}

// Two lines crossing at 36 degrees in one path, each stroked 3 wide with butt
// ends: every pixel holds a quarter for each of its samples (Direct3D's
// standard positions) within 1.5 of a line, worked out here, which Cairo's
// aliased strokes miss at a few samples of the crossing's sharp corners.
// Samples within 0.01 of an edge could go either way and are not counted.
TEST_F(MsaaFrame, AStrokeCoversTheSamplesWithinItsRadius) {
  ASSERT_NE(gpu.context(), nullptr);
  const rive::Vec2D lines[2][2] = {{{7.3f, 24}, {47.3f, 53}}, {{16.7f, 53}, {32, 6}}};
  rive::RawPath cross;
  for (const auto& line : lines) cross.moveTo(line[0]), cross.lineTo(line[1]);
  std::vector<uint8_t> pixels = gpu.drawFrame(
      64, 64, [&](rive::Renderer& r) { fill(r, cross, 0xFFFFFFFF, 3); }, 4);
  // -1 on an edge, else whether the point is within the stroke.
  auto inside = [&](float x, float y) {
    int result = 0;
    for (const auto& line : lines) {
      const rive::Vec2D d = line[1] - line[0], v = rive::Vec2D(x, y) - line[0];
      const float length = d.length(), along = rive::Vec2D::dot(v, d) / length;
      const float across = std::abs(rive::Vec2D::cross(d, v) / length);
      if (std::abs(across - 1.5f) < 0.01f || std::abs(along) < 0.01f || std::abs(along - length) < 0.01f) return -1;
      if (along > 0 && along < length && across < 1.5f) result = 1;
    }
    return result;
  };
  constexpr int kSamples[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
  int checked = 0, partial = 0;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      int count = 0;
      bool marginal = false;
      for (const auto& s : kSamples) {
        const int in = inside(x + 0.5f + s[0] / 16.0f, y + 0.5f + s[1] / 16.0f);
        marginal |= in < 0;
        count += in > 0;
      }
      if (marginal) continue;
      ++checked, partial += count > 0 && count < 4;
      ASSERT_EQ(at(pixels, 64, x, y)[3], (count * 255 + 2) / 4) << "at (" << x << ", " << y << ")";
    }
  EXPECT_GT(checked, 4000);
  EXPECT_GT(partial, 100);
}

// Sixteen disks of radii 8 to 14 at sub-pixel centres: every sample inside
// one is covered, every one outside is not, down to those 1/150 pixel from
// its edge (the chords of a curve lie inside it, so a coarse tessellation
// leaves the samples just inside uncovered). A disk's four cubics lie up to
// 1/180 pixel outside its circle, so samples nearer the circle than 1/150 are
// not counted.
TEST_F(MsaaFrame, AFillCoversTheSamplesInsideItsCurves) {
  ASSERT_NE(gpu.context(), nullptr);
  struct Disk {
    float cx, cy, r;
  };
  std::vector<Disk> disks;
  for (int i = 0; i < 16; i++)
    disks.push_back({16.0f + 32 * (i % 4) + 0.37f * i, 16.0f + 32 * (i / 4) + 0.23f * i, 8.0f + 0.41f * i});
  std::vector<uint8_t> pixels = gpu.drawFrame(
      128, 128,
      [&](rive::Renderer& r) {
        for (const Disk& d : disks) fill(r, oval({d.cx - d.r, d.cy - d.r, d.cx + d.r, d.cy + d.r}), 0xFFFFFFFF);
      },
      4);
  constexpr int kSamples[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
  int checked = 0, near = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      int count = 0;
      bool marginal = false;
      for (const auto& s : kSamples) {
        bool inside = false;
        for (const Disk& d : disks) {
          const float distance = std::hypot(x + 0.5f + s[0] / 16.0f - d.cx, y + 0.5f + s[1] / 16.0f - d.cy) - d.r;
          marginal |= std::abs(distance) < 1.0f / 150;
          near += distance < 0 && distance > -1.0f / 64;
          inside |= distance < 0;
        }
        count += inside;
      }
      if (marginal) continue;
      ++checked;
      ASSERT_EQ(at(pixels, 128, x, y)[3], (count * 255 + 2) / 4) << "at (" << x << ", " << y << ")";
    }
  EXPECT_GT(checked, 16000);
  EXPECT_GT(near, 20);  // samples within a 64th of a pixel inside an edge
}

// A frame that preserves the target starts from the last frame's pixels.
TEST_F(MsaaFrame, APreservingFrameDrawsOverTheLastOne) {
  ASSERT_NE(gpu.context(), nullptr);
  gpu.drawFrame(
      64, 64,
      [&](rive::Renderer& r) {
        fill(r, rect({0, 0, 32, 64}), 0xFFFF0000);
      },
      4);
  std::vector<uint8_t> pixels = gpu.drawFrame(
      64, 64,
      [&](rive::Renderer& r) {
        fill(r, rect({32, 0, 64, 32}), 0xFF0000FF);
      },
      4, false, rive::gpu::LoadAction::preserveRenderTarget);
  EXPECT_EQ(at(pixels, 64, 31, 63), (std::array<int, 4>{0, 0, 0xFF, 0xFF})) << "the first frame's square";
  EXPECT_EQ(at(pixels, 64, 32, 0), (std::array<int, 4>{0xFF, 0, 0, 0xFF})) << "the second frame's";
  EXPECT_EQ(at(pixels, 64, 32, 32), (std::array<int, 4>{0, 0, 0, 0})) << "neither";
}

// Draws under one clip, then under a second, nested and overlapping one: the
// stencil's clip levels are reset between them and each draw keeps to its own.
TEST_F(MsaaFrame, ClipsAreResetBetweenDrawsAndNestedClipsIntersect) {
  ASSERT_NE(gpu.context(), nullptr);
  std::vector<uint8_t> pixels = gpu.drawFrame(
      96, 64,
      [&](rive::Renderer& r) {
        auto clipA = gpu.context()->makeRenderPath(oval({0, 0, 64, 64}), rive::FillRule::nonZero);
        auto clipB = gpu.context()->makeRenderPath(oval({32, 0, 96, 64}), rive::FillRule::nonZero);
        r.save();
        r.clipPath(clipA.get());
        fill(r, rect({0, 0, 96, 64}), 0xFFFF0000);
        r.clipPath(clipB.get());
        fill(r, rect({0, 0, 96, 64}), 0xFF00FF00);
        r.restore();
        r.save();
        r.clipPath(clipB.get());
        fill(r, rect({0, 48, 96, 64}), 0xFF0000FF);
        r.restore();
      },
      4);
  EXPECT_EQ(at(pixels, 96, 12, 32), (std::array<int, 4>{0, 0, 0xFF, 0xFF})) << "clip A only: red";
  EXPECT_EQ(at(pixels, 96, 48, 32), (std::array<int, 4>{0, 0xFF, 0, 0xFF})) << "A and B: green";
  EXPECT_EQ(at(pixels, 96, 84, 32), (std::array<int, 4>{0, 0, 0, 0})) << "B only: nothing yet";
  EXPECT_EQ(at(pixels, 96, 64, 58), (std::array<int, 4>{0xFF, 0, 0, 0xFF})) << "the last draw, clipped by B";
  EXPECT_EQ(at(pixels, 96, 20, 58), (std::array<int, 4>{0, 0, 0xFF, 0xFF})) << "outside B: red stays";
}

// The clockwise rule: a clockwise square is filled, a counter-clockwise one
// is not, and inside a clockwise square neither a counter-wound hole (winding
// 0) nor the overlap of two (winding -1) is. Non-zero fills all but the hole.
TEST_F(MsaaFrame, TheClockwiseRuleFillsOnlyPositiveWindings) {
  ASSERT_NE(gpu.context(), nullptr);
  auto reversedRect = [](rive::AABB b) {
    rive::RawPath raw;
    raw.moveTo(b.minX, b.minY), raw.lineTo(b.minX, b.maxY), raw.lineTo(b.maxX, b.maxY), raw.lineTo(b.maxX, b.minY);
    raw.close();
    return raw;
  };
  rive::RawPath raw = rect({4, 4, 28, 60});
  raw.addPath(reversedRect({36, 4, 60, 28}));
  rive::RawPath holed = rect({36, 32, 60, 60});
  holed.addPath(reversedRect({40, 36, 52, 56}));
  holed.addPath(reversedRect({46, 36, 56, 56}));
  raw.addPath(holed);
  constexpr std::array<int, 4> kBlue{0xFF, 0, 0, 0xFF}, kNone{0, 0, 0, 0};
  for (rive::FillRule rule : {rive::FillRule::clockwise, rive::FillRule::nonZero}) {
    const bool clockwise = rule == rive::FillRule::clockwise;
    SCOPED_TRACE(clockwise ? "clockwise" : "non-zero");
    std::vector<uint8_t> pixels = gpu.drawFrame(
        64, 64,
        [&](rive::Renderer& r) {
          auto path = gpu.context()->makeRenderPath(raw, rule);
          auto paint = gpu.context()->makeRenderPaint();
          paint->color(0xFF0000FF);
          r.drawPath(path.get(), paint.get());
        },
        4);
    EXPECT_EQ(at(pixels, 64, 16, 32), kBlue) << "clockwise square";
    EXPECT_EQ(at(pixels, 64, 48, 16), clockwise ? kNone : kBlue) << "counter-clockwise square";
    EXPECT_EQ(at(pixels, 64, 38, 46), kBlue) << "the holed square's rim";
    EXPECT_EQ(at(pixels, 64, 43, 46), kNone) << "one hole: winding 0";
    EXPECT_EQ(at(pixels, 64, 49, 46), clockwise ? kNone : kBlue) << "both holes: winding -1";
  }
}

// A clip with the clockwise rule nested in another clip, in every mode: its
// clockwise square lets the fill through, its counter-clockwise one (winding
// -1) does not, and outside the outer clip nothing is drawn.
TEST_F(MsaaFrame, ANestedClockwiseClipKeepsOnlyPositiveWindings) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath inner = rect({8, 8, 56, 28});
  rive::RawPath reversed;
  reversed.moveTo(8, 36), reversed.lineTo(8, 56), reversed.lineTo(56, 56), reversed.lineTo(56, 36);
  reversed.close();
  inner.addPath(reversed);
  constexpr std::array<int, 4> kBlue{0xFF, 0, 0, 0xFF}, kNone{0, 0, 0, 0};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<uint8_t> pixels = gpu.drawFrame(
        64, 64,
        [&](rive::Renderer& r) {
          auto outer = gpu.context()->makeRenderPath(oval({0, 0, 64, 64}), rive::FillRule::nonZero);
          auto nested = gpu.context()->makeRenderPath(inner, rive::FillRule::clockwise);
          r.save();
          r.clipPath(outer.get());
          r.clipPath(nested.get());
          fill(r, rect({0, 0, 64, 64}), 0xFF0000FF);
          r.restore();
        },
        mode.samples, mode.disableRasterOrdering);
    EXPECT_EQ(at(pixels, 64, 32, 18), kBlue) << "the clockwise square";
    EXPECT_EQ(at(pixels, 64, 32, 46), kNone) << "the counter-clockwise square";
    EXPECT_EQ(at(pixels, 64, 8, 8), kNone) << "outside the outer clip";
    EXPECT_EQ(at(pixels, 64, 32, 32), kNone) << "between the squares";
  }
}

// Nine nested clips, past the stencil's seven clip levels: after the eighth
// (the lower right disk) a draw keeps to the eighth, after the ninth (a small
// disk at the eighth's upper left) to the ninth and the eighth, and after both
// are restored to the first seven (larger than the target). The points
// outside a disk are inside its box, where its clip's draws may reach.
TEST_F(MsaaFrame, ClipsNestedPastSevenLevelsKeepToTheInnermost) {
  ASSERT_NE(gpu.context(), nullptr);
  constexpr std::array<int, 4> kRed{0, 0, 0xFF, 0xFF}, kBlue{0xFF, 0, 0, 0xFF}, kGreen{0, 0xFF, 0, 0xFF},
      kNone{0, 0, 0, 0};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<uint8_t> pixels = gpu.drawFrame(
        64, 64,
        [&](rive::Renderer& r) {
          auto wide = gpu.context()->makeRenderPath(oval({-16, -16, 80, 80}), rive::FillRule::nonZero);
          auto eighth = gpu.context()->makeRenderPath(oval({24, 24, 64, 64}), rive::FillRule::nonZero);
          auto ninth = gpu.context()->makeRenderPath(oval({24, 24, 44, 44}), rive::FillRule::nonZero);
          r.save();
          for (int i = 0; i < 7; ++i) r.clipPath(wide.get());
          r.save();
          r.clipPath(eighth.get());
          fill(r, rect({0, 0, 64, 64}), 0xFFFF0000);
          r.clipPath(ninth.get());
          fill(r, rect({0, 0, 64, 64}), 0xFF0000FF);
          r.restore();
          fill(r, rect({0, 0, 20, 20}), 0xFF00FF00);
          r.restore();
        },
        mode.samples, mode.disableRasterOrdering);
    EXPECT_EQ(at(pixels, 64, 10, 10), kGreen) << "in the first seven only";
    EXPECT_EQ(at(pixels, 64, 26, 60), kNone) << "in the first seven and the eighth's box";
    EXPECT_EQ(at(pixels, 64, 50, 50), kRed) << "in the eighth";
    EXPECT_EQ(at(pixels, 64, 42, 42), kRed) << "in the eighth and the ninth's box";
    EXPECT_EQ(at(pixels, 64, 25, 25), kNone) << "in the first seven and the ninth's box";
    EXPECT_EQ(at(pixels, 64, 34, 34), kBlue) << "in the ninth";
  }
}

// A clip of two overlapping squares wound the same way, top level and nested
// in a disk, in every mode: with the non-zero rule the fill covers their
// overlap too (a sample that two of the clip's triangles cover stays raised),
// with the even-odd rule not; after the clips, an unclipped ring keeps its
// hole over the overlap empty (no winding count is left behind).
TEST_F(MsaaFrame, AClipOfOverlappingContoursKeepsTheirOverlapByItsRule) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath squares = rect({4, 4, 40, 40});
  squares.addPath(rect({24, 24, 60, 60}));
  rive::RawPath ring = rect({30, 30, 46, 46});
  ring.moveTo(33, 33), ring.lineTo(33, 38), ring.lineTo(38, 38), ring.lineTo(38, 33), ring.close();
  constexpr std::array<int, 4> kBlue{0xFF, 0, 0, 0xFF}, kRed{0, 0, 0xFF, 0xFF}, kNone{0, 0, 0, 0};
  for (const Mode& mode : kModes)
    for (rive::FillRule rule : {rive::FillRule::nonZero, rive::FillRule::evenOdd})
      for (bool nested : {false, true}) {
        const bool evenOdd = rule == rive::FillRule::evenOdd;
        SCOPED_TRACE(std::string(mode.name) + (evenOdd ? ", even-odd" : ", non-zero") + (nested ? ", nested" : ""));
        std::vector<uint8_t> pixels = gpu.drawFrame(
            64, 64,
            [&](rive::Renderer& r) {
              auto outer = gpu.context()->makeRenderPath(oval({-8, -8, 72, 72}), rive::FillRule::nonZero);
              auto clip = gpu.context()->makeRenderPath(squares, rule);
              r.save();
              if (nested) r.clipPath(outer.get());
              r.clipPath(clip.get());
              fill(r, rect({0, 0, 64, 64}), 0xFF0000FF);
              r.restore();
              fill(r, ring, 0xFFFF0000);
            },
            mode.samples, mode.disableRasterOrdering);
        EXPECT_EQ(at(pixels, 64, 10, 10), kBlue) << "the first square alone";
        EXPECT_EQ(at(pixels, 64, 54, 54), kBlue) << "the second square alone";
        EXPECT_EQ(at(pixels, 64, 27, 27), evenOdd ? kNone : kBlue) << "the overlap, outside the ring";
        EXPECT_EQ(at(pixels, 64, 35, 35), evenOdd ? kNone : kBlue) << "the overlap, in the ring's hole";
        EXPECT_EQ(at(pixels, 64, 31, 35), kRed) << "the ring";
        EXPECT_EQ(at(pixels, 64, 54, 10), kNone) << "outside the clip";
      }
}

// A large clip (triangulated in the msaa mode) nested in a large disk, in
// every mode and by each fill rule: two squares wound the same way and one
// wound the other way. The overlap has winding 2 (kept by non-zero and
// clockwise), the counter-wound square -1 (kept by non-zero and even-odd);
// nothing outside the disk is drawn, and an unclipped strip afterwards is
// drawn everywhere (no clip level or counter is left behind).
TEST_F(MsaaFrame, ALargeNestedClipKeepsItsWindingsByItsRule) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath squares = rect({40, 40, 400, 400});
  squares.addPath(rect({240, 240, 600, 600}));
  squares.moveTo(440, 40), squares.lineTo(440, 200), squares.lineTo(600, 200), squares.lineTo(600, 40);
  squares.close();
  constexpr std::array<int, 4> kBlue{0xFF, 0, 0, 0xFF}, kRed{0, 0, 0xFF, 0xFF}, kNone{0, 0, 0, 0};
  for (const Mode& mode : kModes)
    for (rive::FillRule rule : {rive::FillRule::nonZero, rive::FillRule::evenOdd, rive::FillRule::clockwise}) {
      SCOPED_TRACE(std::string(mode.name) + ", rule " + std::to_string(static_cast<int>(rule)));
      std::vector<uint8_t> pixels = gpu.drawFrame(
          640, 640,
          [&](rive::Renderer& r) {
            auto disk = gpu.context()->makeRenderPath(oval({0, 0, 640, 640}), rive::FillRule::nonZero);
            auto clip = gpu.context()->makeRenderPath(squares, rule);
            r.save();
            r.clipPath(disk.get());
            r.clipPath(clip.get());
            fill(r, rect({0, 0, 640, 640}), 0xFF0000FF);
            r.restore();
            fill(r, rect({0, 0, 640, 30}), 0xFFFF0000);
          },
          mode.samples, mode.disableRasterOrdering);
      EXPECT_EQ(at(pixels, 640, 100, 100), kBlue) << "the first square";
      EXPECT_EQ(at(pixels, 640, 500, 500), kBlue) << "the second square";
      EXPECT_EQ(at(pixels, 640, 320, 320), rule == rive::FillRule::evenOdd ? kNone : kBlue) << "their overlap";
      EXPECT_EQ(at(pixels, 640, 520, 120), rule == rive::FillRule::clockwise ? kNone : kBlue)
          << "the counter-wound square";
      EXPECT_EQ(at(pixels, 640, 585, 585), kNone) << "the second square outside the disk";
      EXPECT_EQ(at(pixels, 640, 20, 320), kNone) << "outside the squares";
      EXPECT_EQ(at(pixels, 640, 320, 15), kRed) << "the strip";
      EXPECT_EQ(at(pixels, 640, 5, 5), kRed) << "the strip outside the disk";
    }
}

// A rectangle clip is taken at the samples, as every edge of the mode is: its
// right edge at x = 32.3 keeps one of pixel 32's four samples (at 32.125).
// Every pass of a fill under it is cut alike: the disk's winding passes leave
// no counts outside the clip, so the hole of a ring drawn after it stays
// empty there.
TEST_F(MsaaFrame, ARectangleClipCutsAtTheSamplesAndLeavesNoCountsBehind) {
  ASSERT_NE(gpu.context(), nullptr);
  rive::RawPath ring = rect({8, 8, 56, 56});
  ring.moveTo(20, 20), ring.lineTo(20, 44), ring.lineTo(44, 44), ring.lineTo(44, 20), ring.close();
  std::vector<uint8_t> pixels = gpu.drawFrame(
      64, 64,
      [&](rive::Renderer& r) {
        EXPECT_EQ(gpu.context()->frameInterlockMode(), rive::gpu::InterlockMode::msaa);
        auto clip = gpu.context()->makeRenderPath(rect({0, 0, 32.3f, 64}), rive::FillRule::nonZero);
        r.save();
        r.clipPath(clip.get());
        fill(r, oval({4, 4, 60, 60}), 0xFFFF0000);
        r.restore();
        fill(r, ring, 0xFF0000FF);
      },
      4);
  constexpr std::array<int, 4> kRed{0, 0, 0xFF, 0xFF}, kBlue{0xFF, 0, 0, 0xFF}, kNone{0, 0, 0, 0};
  EXPECT_EQ(at(pixels, 64, 26, 32), kRed) << "the disk through the hole, inside the clip";
  EXPECT_EQ(at(pixels, 64, 32, 32), (std::array<int, 4>{0, 0, 64, 64})) << "one sample inside the clip";
  EXPECT_EQ(at(pixels, 64, 33, 32), kNone) << "past the clip";
  EXPECT_EQ(at(pixels, 64, 40, 32), kNone) << "the hole, outside the clip";
  EXPECT_EQ(at(pixels, 64, 50, 32), kBlue) << "the ring";
}
