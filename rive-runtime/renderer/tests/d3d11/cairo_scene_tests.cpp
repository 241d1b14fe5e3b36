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
  rivecairo::CairoFactory cairoFactory;
  rivecairo::CairoRenderer cairo(scene.width, scene.height);
  scene.draw(cairoFactory, cairo);
  ASSERT_EQ(cairo.error(), "");

  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  std::vector<uint8_t> pixels =
      gpu.drawFrame(scene.width, scene.height, [&](rive::Renderer& r) { scene.draw(*gpu.context(), r); });
  std::vector<uint8_t> reference = cairo.pixels();
  ulvotest::PixelDifference diff =
      ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), scene.width, scene.height),
                              ulvotest::PixelView::packed(reference.data(), scene.width, scene.height));
  if (auto known = kKnownCairoMismatches.find(scene.name);
      known != kKnownCairoMismatches.end() && !diff.withinTolerance())
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "): " << diff.report();
  EXPECT_TRUE(diff.withinTolerance()) << diff.report();
  // ULVO_PIXEL_DUMP=folder keeps both pictures of a failing scene for a look.
  if (const char* dump = getenv("ULVO_PIXEL_DUMP"); dump && !diff.withinTolerance()) {
    for (auto [suffix, image] : {std::pair{"gpu", &pixels}, std::pair{"cairo", &reference}}) {
      std::vector<uint8_t> png = rivescenes::encodePng(scene.width, scene.height, image->data());
      std::ofstream(std::string(dump) + "/" + scene.name + "_" + suffix + ".png", std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GpuScene, ::testing::ValuesIn(allScenes()), sceneTestName);
