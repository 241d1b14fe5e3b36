// Every sample of the shared folder through the engine and through the Cairo
// reference, posed alike (the default artboard, its first animation at the
// frame's time, fitted into 1920 × 1080 from the top-left, feathers off as
// Cairo has none), within the pixel tests' tolerance. The engine draws on a
// host device of feature level 11_1, whose rasterizer-ordered views the
// backend draws with.
#include <gtest/gtest.h>

#include "cairo_renderer/cairo_sample.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/sample_frame.hpp"
#include "test_devices.h"
#include "test_scenes.h"

namespace ulvo {
namespace {

using Microsoft::WRL::ComPtr;
using namespace testing_scenes;

constexpr int kWidth = 1920, kHeight = 1080;

// The index of the file's default artboard.
uint32_t defaultArtboardIndex(const rive::File& file) {
  std::unique_ptr<rive::ArtboardInstance> chosen = file.artboardDefault();
  for (uint32_t i = 0; chosen && i < file.artboardCount(); ++i)
    if (file.artboard(i) == chosen->source()) return i;
  return 0;
}

TEST(CairoSamples, FramesMatchTheCairoReference) {
  ComPtr<ID3D11Device> host = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_11_1);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (const std::string& name : rivescenes::sampleFiles(samplesFolder())) {
    const std::vector<uint8_t> bytes = sample(name);
    Engine engine(host.Get());
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, kWidth, kHeight), nullptr);
    testing::internal::CaptureStderr();
    ASSERT_EQ(engine.load(bytes), 0) << name;
    UlvoScene_SetActiveArtboard(engine, defaultArtboardIndex(*engine->file));
    for (int frame : {0, 12, 48}) {
      const float seconds = frame / 25.0f;
      SCOPED_TRACE(name + " at " + std::to_string(seconds) + " s");
      rivecairo::CairoFactory factory;
      rivescenes::SampleFrame reference(bytes, &factory);
      ASSERT_TRUE(reference.ok()) << reference.error();
      reference.pose(seconds);
      reference.removeFeathers();
      rivecairo::CairoRenderer cairo(kWidth, kHeight);
      reference.draw(cairo, rivescenes::fitScale(reference.width(), reference.height(), kWidth, kHeight));
      UlvoScene_ResetArtboard(engine);
      UlvoScene_SetRenderScale(
          engine, rivescenes::fitScale(engine->artboard->width(), engine->artboard->height(), kWidth, kHeight));
      UlvoScene_SetActiveAnimation(engine, 0);
      UlvoScene_Play(engine);
      UlvoScene_Advance(engine, seconds);
      UlvoScene_Pause(engine);
      rivescenes::removeFeathers(*engine->artboard);
      UlvoScene_Render(engine);
      ASSERT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
      const auto d = ulvotest::comparePixels(ulvotest::PixelView::packed(pixels.data(), kWidth, kHeight),
                                             ulvotest::PixelView::packed(cairo.pixels().data(), kWidth, kHeight));
      EXPECT_TRUE(d.withinTolerance()) << d.report();
    }
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace ulvo
