// The atomics interlock mode (forced on a device that has raster ordering):
// every hand-built scene against Cairo and against the raster-ordering mode,
// with the pixel tests' tolerance.
#include "cairo_renderer/cairo_renderer.hpp"
#include "gpu_scene_support.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

using namespace rive::gpu::testing;

namespace {

class AtomicsScene : public SceneTest {};

}  // namespace

TEST_P(AtomicsScene, MatchesCairoAndTheRasterOrderingMode) {
  const rivescenes::TestScene& scene = *GetParam();
  rivecairo::CairoFactory cairoFactory;
  rivecairo::CairoRenderer cairo(scene.width, scene.height);
  scene.draw(cairoFactory, cairo);
  ASSERT_EQ(cairo.error(), "");

  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  std::vector<rive::gpu::InterlockMode> modesDrawn;
  auto draw = [&](rive::Renderer& r) {
    modesDrawn.push_back(gpu.context()->frameInterlockMode());
    scene.draw(*gpu.context(), r);
  };
  std::vector<uint8_t> atomics = gpu.drawFrame(scene.width, scene.height, draw, 0, true);
  std::vector<uint8_t> ordered = gpu.drawFrame(scene.width, scene.height, draw);
  ASSERT_EQ(modesDrawn, (std::vector{rive::gpu::InterlockMode::atomics, rive::gpu::InterlockMode::rasterOrdering}));

  const std::vector<uint8_t> cairoPixels = cairo.pixels();
  ulvotest::PixelDifference modes = comparePacked(atomics, ordered, scene.width, scene.height);
  ulvotest::PixelDifference reference = comparePacked(atomics, cairoPixels, scene.width, scene.height);
  // Where the raster-ordering mode is itself off Cairo's pixels and this one
  // is not, the two cannot agree; cairo_scene_tests reports that mode.
  const bool orderedMatchesCairo = comparePacked(ordered, cairoPixels, scene.width, scene.height).withinTolerance();
  if (orderedMatchesCairo || !reference.withinTolerance()) {
    EXPECT_TRUE(modes.withinTolerance()) << "against raster ordering: " << modes.report();
  }
  if (auto known = kKnownCairoMismatches.find(scene.name);
      known != kKnownCairoMismatches.end() && !reference.withinTolerance())
    GTEST_SKIP() << "not yet within Cairo's tolerance (" << known->second << "): " << reference.report();
  EXPECT_TRUE(reference.withinTolerance()) << "against Cairo: " << reference.report();
}

INSTANTIATE_TEST_SUITE_P(Scenes, AtomicsScene, ::testing::ValuesIn(allScenes()), sceneTestName);

// An opaque background over the whole target, then two shapes on it: the
// shapes' colours at their centres, the background's elsewhere (BGRA bytes).
TEST(AtomicsFrame, ShapesOverABackgroundKeepTheirColours) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  constexpr int kW = 320, kH = 180;
  auto fill = [&](rive::Renderer& r, rive::AABB box, rive::ColorInt color, bool oval) {
    rive::RawPath raw;
    if (oval)
      raw.addOval(box);
    else
      raw.addRect(box);
    auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
    auto paint = gpu.context()->makeRenderPaint();
    paint->color(color);
    r.drawPath(path.get(), paint.get());
  };
  for (bool atomics : {true, false}) {
    SCOPED_TRACE(atomics ? "atomics" : "raster ordering");
    std::vector<uint8_t> pixels = gpu.drawFrame(
        kW, kH,
        [&](rive::Renderer& r) {
          rive::RawPath artboard;
          artboard.addRect({0, 0, kW, kH});
          auto clip = gpu.context()->makeRenderPath(artboard, rive::FillRule::nonZero);
          r.save();
          r.clipPath(clip.get());
          fill(r, {0, 0, kW, kH}, 0xFF1B2A49, false);
          fill(r, {40, 80, 120, 160}, 0xFFFF8A00, true);
          fill(r, {200, 20, 260, 80}, 0xFF00B3A4, false);
          r.restore();
        },
        0, atomics);
    auto at = [&](int x, int y) {
      const uint8_t* p = &pixels[(size_t(y) * kW + x) * 4];
      return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(80, 120), (std::array<int, 4>{0x00, 0x8A, 0xFF, 0xFF})) << "the ball";
    EXPECT_EQ(at(230, 50), (std::array<int, 4>{0xA4, 0xB3, 0x00, 0xFF})) << "the square";
    EXPECT_EQ(at(160, 100), (std::array<int, 4>{0x49, 0x2A, 0x1B, 0xFF})) << "the background";
    EXPECT_EQ(at(2, 2), (std::array<int, 4>{0x49, 0x2A, 0x1B, 0xFF})) << "the background's corner";
  }
}

// A target without unordered access: the atomics mode keeps the colour in the
// offscreen texture, and its resolve blends the last paths there and writes
// the result into the target. Shader blend modes keep the colour out of the
// output merger, so every scene below takes that path; the pixels are those
// of the target written directly, and Cairo's.
TEST(AtomicsFrame, AnOffscreenColourResolvesIntoATargetWithoutUnorderedAccess) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  GpuFrameRenderer direct;
  GpuFrameRenderer offscreen({}, false);
  ASSERT_NE(direct.context(), nullptr);
  ASSERT_NE(offscreen.context(), nullptr);
  for (const char* name : {"blend_multiply", "blend_hue", "blend_difference"}) {
    SCOPED_TRACE(name);
    const rivescenes::TestScene* scene = rivescenes::findScene(name);
    ASSERT_NE(scene, nullptr);
    auto draw = [&](GpuFrameRenderer& gpu) {
      return gpu.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); }, 0, true);
    };
    const std::vector<uint8_t> pixels = draw(offscreen);
    EXPECT_EQ(pixels, draw(direct));
    std::string error;
    const std::vector<uint8_t> reference = cairoScenePixels(*scene, &error);
    ASSERT_EQ(error, "");
    if (kKnownCairoMismatches.count(name) == 0) {
      const ulvotest::PixelDifference d = comparePacked(pixels, reference, scene->width, scene->height);
      EXPECT_TRUE(d.withinTolerance()) << d.report();
    }
  }
}
