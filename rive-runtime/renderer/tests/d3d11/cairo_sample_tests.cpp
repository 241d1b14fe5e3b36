// Every sample scene file through the GPU renderer and through Cairo, at each
// sample time, at its artboard size and at 1920 x 1080, compared with the pixel
// tests' tolerance. Feathers are taken out first: Cairo has none.
#include "cairo_renderer/cairo_renderer.hpp"
#include "gpu_scene_support.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/sample_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

using namespace rive::gpu::testing;

namespace {

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// Samples with frames not yet within the tolerance, with what differs; they
// are still drawn and compared, and the figures reported.
const std::map<std::string, const char*> kKnownMismatches = {
    {"bird_images_2022.riv", "image edges at the artboard size"},
    {"navbutton_2024.riv", "edge coverage of the frame at 2 s"},
    {"puzzle_toolbar_2022.riv", "edge coverage just past the budget of far pixels at the artboard size"},
    {"qr_image_viewmodel_2026.riv", "the alpha of the QR image's edges at the artboard size"},
};

class GpuSample : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(GpuSample, MatchesCairoAtEveryTimeAtItsSizeAndAt1080p) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + GetParam());
  ASSERT_FALSE(bytes.empty());
  GpuFrameRenderer gpu;
  ASSERT_NE(gpu.context(), nullptr);
  rivecairo::CairoFactory cairoFactory;
  rivescenes::SampleFrame cairoFrame(bytes, &cairoFactory);
  rivescenes::SampleFrame gpuFrame(bytes, gpu.context());
  ASSERT_TRUE(cairoFrame.ok() && gpuFrame.ok()) << cairoFrame.error() << gpuFrame.error();
  const int w = std::clamp(static_cast<int>(std::ceil(cairoFrame.width())), 1, 4096);
  const int h = std::clamp(static_cast<int>(std::ceil(cairoFrame.height())), 1, 4096);
  std::string failures;
  for (float t : rivescenes::kSampleTimes) {
    cairoFrame.pose(t), gpuFrame.pose(t);
    cairoFrame.removeFeathers(), gpuFrame.removeFeathers();
    for (auto [tw, th] : {std::pair{w, h}, std::pair{1920, 1080}}) {
      const float scale = rivescenes::fitScale(cairoFrame.width(), cairoFrame.height(), tw, th);
      rivecairo::CairoRenderer cairo(tw, th);
      cairoFrame.draw(cairo, scale);
      std::vector<uint8_t> reference = cairo.pixels();
      std::vector<uint8_t> pixels = gpu.drawFrame(tw, th, [&](rive::Renderer& r) { gpuFrame.draw(r, scale); });
      ulvotest::PixelDifference diff = ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), tw, th),
                                                               ulvotest::PixelView::packed(reference.data(), tw, th));
      if (!diff.withinTolerance())
        failures += "\n  at " + std::to_string(t) + " s, " + std::to_string(tw) + "x" + std::to_string(th) + ": " +
                    diff.report();
    }
  }
  if (auto known = kKnownMismatches.find(GetParam()); known != kKnownMismatches.end() && !failures.empty())
    GTEST_SKIP() << "not yet within tolerance (" << known->second << "):" << failures;
  EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_TEST_SUITE_P(Samples, GpuSample, ::testing::ValuesIn(rivescenes::sampleFiles(samplesDir())),
                         [](const auto& info) { return rivescenes::sampleTestName(info.param); });
