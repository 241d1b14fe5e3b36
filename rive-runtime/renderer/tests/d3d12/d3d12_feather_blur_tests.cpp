// The feather atlas blur on the Direct3D 12 backend: fills that their feather
// reaches across come out as the Direct3D 11 context draws them, byte for
// byte, through each fill rule, on 1, 3 and 16 soft-GPU threads, and within a
// level of the Gaussian blur computed by the test; the option that turns the
// blur off gives the edge-by-edge feathers, as on Direct3D 11.
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "../d3d11/row_shape_oracle.hpp"
#include "pixel_compare/pixel_compare.hpp"
#include "rive_test_scenes/test_scenes.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

constexpr int kSize = kRowShapeFrameSize;

// The ellipse of 20 x 10 under a feather of 40, which edge-by-edge feathers
// miss by up to 201 levels.
const RowShape kEllipse{"ellipse_20x10_feather_40", 40, 118, 123, 138, 133, 0, true, 1};

// The ellipse, wound `windings` times, white under its feather.
void drawEllipse(RenderContext* context, rive::Renderer& r, rive::FillRule rule, int windings) {
  rive::RawPath raw;
  for (int i = 0; i < windings; ++i) raw.addPath(rowShapePath(kEllipse));
  auto path = context->makeRenderPath(raw, rule);
  auto paint = context->makeRenderPaint();
  paint->color(0xFFFFFFFF);
  paint->feather(kEllipse.feather);
  r.drawPath(path.get(), paint.get());
}

class D3D12FeatherBlur : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

// The blur pass takes the fill rule from its uniforms: the ellipse once under
// nonzero, within a level of the blur, and twice under each rule (even-odd
// then leaves nothing but the drawn coverage's narrow feather).
TEST_F(D3D12FeatherBlur, ANarrowEllipseEqualsTheDirect3D11FrameAndTheGaussianBlur) {
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(d3d12.context(), nullptr);
  ASSERT_TRUE(d3d12.impl()->platformFeatures().atlasBlur);
  const std::vector<uint8_t> expected = expectedRowShapeFrame(kEllipse);
  const struct {
    const char* name;
    rive::FillRule rule;
    int windings;
  } cases[] = {{"nonzero once", rive::FillRule::nonZero, 1},
               {"nonzero twice", rive::FillRule::nonZero, 2},
               {"even-odd twice", rive::FillRule::evenOdd, 2}};
  for (bool atomics : {false, true}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + (atomics ? ", atomics" : ", raster ordering");
      const std::vector<uint8_t> a = d3d11.drawFrame(
          kSize, kSize, [&](rive::Renderer& r) { drawEllipse(d3d11.context(), r, c.rule, c.windings); }, 0, atomics);
      const std::vector<uint8_t> b = d3d12.drawFrame(
          kSize, kSize, [&](rive::Renderer& r) { drawEllipse(d3d12.context(), r, c.rule, c.windings); }, 0, atomics);
      EXPECT_EQ(byteDifference(a, b, kSize), "") << what;
      EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{}) << what;
      if (c.windings == 1) {
        const ulvotest::PixelDifference d =
            ulvotest::comparePixels(ulvotest::PixelView::packed(b.data(), kSize, kSize),
                                    ulvotest::PixelView::packed(expected.data(), kSize, kSize));
        EXPECT_LE(d.maxError, kEllipse.maxError) << what << ": " << d.report();
      }
    }
  }
  // The scratch plane is made and resized with the atlas.
  D3D12Texture* atlas = d3d12.impl()->atlasTexture();
  D3D12Texture* scratch = d3d12.impl()->atlasBlurTexture();
  ASSERT_TRUE(atlas && scratch && scratch->resource());
  EXPECT_EQ(scratch->desc().Width, atlas->desc().Width);
  EXPECT_EQ(scratch->desc().Height, atlas->desc().Height);
  EXPECT_EQ(scratch->desc().Format, DXGI_FORMAT_R16_FLOAT);
}

// The scratch plane's view is kept for the frame: images drawn after the blur
// in the same flush take views of their own, which the GPU reads later.
TEST_F(D3D12FeatherBlur, ImagesDrawnInTheSameFlushLeaveTheBlurItsView) {
  const rivescenes::TestScene* images = rivescenes::findScene("image_blend_opacity");
  ASSERT_NE(images, nullptr);
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  auto draw = [&](RenderContext* context, rive::Renderer& r) {
    drawEllipse(context, r, rive::FillRule::nonZero, 1);
    images->draw(*context, r);
  };
  const std::vector<uint8_t> a = d3d11.drawFrame(kSize, kSize, [&](rive::Renderer& r) { draw(d3d11.context(), r); });
  const std::vector<uint8_t> b = d3d12.drawFrame(kSize, kSize, [&](rive::Renderer& r) { draw(d3d12.context(), r); });
  EXPECT_EQ(byteDifference(a, b, kSize), "");
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

// Off, the ellipse is feathered edge by edge on both backends alike, far from
// the blur.
TEST_F(D3D12FeatherBlur, TheOptionOffFeathersEdgeByEdgeAsDirect3D11Does) {
  D3DBackendOptions edgeByEdge = synchronousOptions();
  edgeByEdge.featherBlur = false;
  GpuFrameRenderer d3d11(edgeByEdge);
  D3D12FrameRenderer d3d12(edgeByEdge);
  ASSERT_FALSE(d3d12.impl()->platformFeatures().atlasBlur);
  const std::vector<uint8_t> a = d3d11.drawFrame(
      kSize, kSize, [&](rive::Renderer& r) { drawEllipse(d3d11.context(), r, rive::FillRule::nonZero, 1); });
  const std::vector<uint8_t> b = d3d12.drawFrame(
      kSize, kSize, [&](rive::Renderer& r) { drawEllipse(d3d12.context(), r, rive::FillRule::nonZero, 1); });
  EXPECT_EQ(byteDifference(a, b, kSize), "");
  const ulvotest::PixelDifference d =
      ulvotest::comparePixels(ulvotest::PixelView::packed(b.data(), kSize, kSize),
                              ulvotest::PixelView::packed(expectedRowShapeFrame(kEllipse).data(), kSize, kSize));
  EXPECT_GT(d.maxError, 100) << d.report();
  EXPECT_EQ(d3d12.impl()->atlasBlurTexture(), nullptr);
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

// On each soft-GPU thread count (each in a process of its own), the ellipse
// and the shared feathers on Direct3D 12 are the Direct3D 11 frames.
TEST_F(D3D12FeatherBlur, EqualsTheDirect3D11FrameOnOneThreeAndSixteenSoftGpuThreads) {
  auto frames = [](auto& gpu) {
    std::vector<uint8_t> all;
    for (bool atomics : {false, true}) {
      std::vector<uint8_t> ellipse = gpu.drawFrame(
          kSize, kSize, [&](rive::Renderer& r) { drawEllipse(gpu.context(), r, rive::FillRule::nonZero, 1); }, 0,
          atomics);
      std::vector<uint8_t> feathers = gpu.drawFrame(
          96, 96, [&](rive::Renderer& r) { drawTestFeathers(*gpu.context(), r); }, 0, atomics);
      all.insert(all.end(), ellipse.begin(), ellipse.end());
      all.insert(all.end(), feathers.begin(), feathers.end());
    }
    return all;
  };
  expectD3D12FramesOnThreadsEqualD3D11("RIVE_D3D12_BLUR_THREADS_DIR", frames);
}
