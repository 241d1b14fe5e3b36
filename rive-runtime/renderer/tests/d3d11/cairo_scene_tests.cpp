// Every hand-built scene through the GPU renderer and through Cairo, compared
// with the pixel tests' tolerance.
#include "cairo_renderer/cairo_renderer.hpp"
#include "gpu_scene_support.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "scene_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace rive::gpu::testing;

namespace {

class GpuScene : public SceneTest {};

}  // namespace

TEST_P(GpuScene, MatchesCairo) {
  const rivescenes::TestScene& scene = *GetParam();
  std::string error;
  const std::vector<uint8_t> reference = cairoScenePixels(scene, &error);
  // A failed Cairo drawing ends the test here, before a GPU frame is drawn, so its pixels are not
  // taken for a reference.
  ASSERT_EQ(error, "");

  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  const std::vector<uint8_t> pixels =
      gpu.drawFrame(scene.width, scene.height, [&](rive::Renderer& r) { scene.draw(*gpu.context(), r); });
  ulvotest::PixelDifference diff = comparePacked(pixels, reference, scene.width, scene.height);
  // The pictures are dumped before the known-mismatch check, because GTEST_SKIP returns from the
  // test and a listed scene would otherwise leave none.
  if (!diff.withinTolerance()) dumpScenePictures(scene, {{"gpu", &pixels}, {"cairo", &reference}});
  // A listed scene is skipped just while it differs too much; once it is within the tolerance it
  // falls through to the check below and passes.
  if (auto known = kKnownCairoMismatches.find(scene.name);
      known != kKnownCairoMismatches.end() && !diff.withinTolerance())
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "): " << diff.report();
  EXPECT_TRUE(diff.withinTolerance()) << diff.report();
}

INSTANTIATE_TEST_SUITE_P(Scenes, GpuScene, ::testing::ValuesIn(allScenes()), sceneTestName);
