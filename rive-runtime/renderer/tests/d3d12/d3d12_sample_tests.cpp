// Every sample scene file on the Direct3D 12 and the Direct3D 11 backend, at
// each sample time, at its artboard size and at 1920 x 1080, feathers kept:
// the two frames must be equal byte for byte (the shaders are the same), but
// where minified images make the two backends' linear samplers differ: the
// Direct3D 12 one takes the nearest mip level, the Direct3D 11 one blends two.
// Those frames are compared with the pixel tests' tolerance, and drawn again
// from their images' first levels, which must give equal bytes. A few samples
// are drawn in the depth-stencil mode too, to equal bytes.
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "../d3d11/level_zero_images.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/sample_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// Samples whose images are drawn minified, through their mip chains.
const std::set<std::string> kMipmappedImages = {"bird_images_2022.riv", "mescat_image_layout_2025.riv",
                                                "qr_image_viewmodel_2026.riv"};

// Samples whose mip-chain frames differ beyond the tolerance, with what
// differs; those frames are still drawn, and their figures reported.
const std::map<std::string, const char*> kSamplerDifferences = {
    // The 1024-texel QR image is drawn at about a quarter of its size, near
    // level 2: the nearest level's module edges against a blend of two.
    {"qr_image_viewmodel_2026.riv", "the alpha of the QR modules' edges at the artboard size"},
};

class D3D12Sample : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(D3D12Sample, EqualsTheDirect3D11FrameAtEveryTimeAtItsSizeAndAt1080p) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + GetParam());
  ASSERT_FALSE(bytes.empty());
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(d3d12.context(), nullptr);
  rivescenes::SampleFrame frame11(bytes, d3d11.context());
  rivescenes::SampleFrame frame12(bytes, d3d12.context());
  ASSERT_TRUE(frame11.ok() && frame12.ok()) << frame11.error() << frame12.error();
  const bool minified = kMipmappedImages.count(GetParam()) != 0;
  // The same frames with the images' first levels alone.
  LevelZeroImageFactory levelZero11(d3d11.context()), levelZero12(d3d12.context());
  std::unique_ptr<rivescenes::SampleFrame> flat11, flat12;
  if (minified) {
    flat11 = std::make_unique<rivescenes::SampleFrame>(bytes, &levelZero11);
    flat12 = std::make_unique<rivescenes::SampleFrame>(bytes, &levelZero12);
  }
  const int w = std::clamp(static_cast<int>(std::ceil(frame11.width())), 1, 4096);
  const int h = std::clamp(static_cast<int>(std::ceil(frame11.height())), 1, 4096);
  std::string failures, samplerFailures;
  for (float t : rivescenes::kSampleTimes) {
    frame11.pose(t), frame12.pose(t);
    if (minified) flat11->pose(t), flat12->pose(t);
    for (auto [tw, th] : {std::pair{w, h}, std::pair{1920, 1080}}) {
      const float scale = rivescenes::fitScale(frame11.width(), frame11.height(), tw, th);
      std::vector<uint8_t> a = d3d11.drawFrame(tw, th, [&](rive::Renderer& r) { frame11.draw(r, scale); });
      std::vector<uint8_t> b = d3d12.drawFrame(tw, th, [&](rive::Renderer& r) { frame12.draw(r, scale); });
      const std::string where = "\n  at " + std::to_string(t) + " s, " + std::to_string(tw) + "x" + std::to_string(th);
      if (minified) {
        ulvotest::PixelDifference diff = ulvotest::comparePixels(ulvotest::PixelView::packed(a.data(), tw, th),
                                                                 ulvotest::PixelView::packed(b.data(), tw, th));
        if (!diff.withinTolerance()) samplerFailures += where + ": " + diff.report();
        a = d3d11.drawFrame(tw, th, [&](rive::Renderer& r) { flat11->draw(r, scale); });
        b = d3d12.drawFrame(tw, th, [&](rive::Renderer& r) { flat12->draw(r, scale); });
      }
      if (const std::string difference = byteDifference(a, b, tw); !difference.empty())
        failures += where + (minified ? " (first levels): " : ": ") + difference;
    }
  }
  EXPECT_TRUE(failures.empty()) << failures;
  if (auto known = kSamplerDifferences.find(GetParam()); known != kSamplerDifferences.end()) {
    if (!samplerFailures.empty())
      std::printf("mip-chain frames differ (%s):%s\n", known->second, samplerFailures.c_str());
  } else {
    EXPECT_TRUE(samplerFailures.empty()) << samplerFailures;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, D3D12Sample, ::testing::ValuesIn(rivescenes::sampleFiles(samplesDir())),
                         [](const auto& info) { return rivescenes::sampleTestName(info.param); });

// A few samples in the depth-stencil mode at four samples, at their artboard
// size and every sample time: blends, image meshes, feathered strokes and
// clips, byte for byte equal to the Direct3D 11 frames.
TEST(D3D12MsaaSample, AFewSamplesEqualTheDirect3D11FramesAtFourSamples) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(d3d12.context(), nullptr);
  for (const char* name : {"cat_blend_2023.riv", "avatar_image_mesh_2026.riv", "lines_feather_2025.riv",
                           "dialog_success_2022_notoc.riv"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplesDir() + "/" + name);
    ASSERT_FALSE(bytes.empty());
    rivescenes::SampleFrame frame11(bytes, d3d11.context());
    rivescenes::SampleFrame frame12(bytes, d3d12.context());
    ASSERT_TRUE(frame11.ok() && frame12.ok()) << frame11.error() << frame12.error();
    const int w = std::clamp(static_cast<int>(std::ceil(frame11.width())), 1, 4096);
    const int h = std::clamp(static_cast<int>(std::ceil(frame11.height())), 1, 4096);
    for (float t : rivescenes::kSampleTimes) {
      frame11.pose(t), frame12.pose(t);
      InterlockMode mode = InterlockMode::rasterOrdering;
      std::vector<uint8_t> a = d3d11.drawFrame(
          w, h, [&](rive::Renderer& r) { frame11.draw(r, 1); }, 4);
      std::vector<uint8_t> b = d3d12.drawFrame(
          w, h,
          [&](rive::Renderer& r) {
            mode = d3d12.context()->frameInterlockMode();
            frame12.draw(r, 1);
          },
          4);
      EXPECT_EQ(mode, InterlockMode::msaa);
      EXPECT_EQ(byteDifference(a, b, w), "") << "at " << t << " s";
    }
  }
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}
