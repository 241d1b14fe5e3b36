// Whole frames through the GPU renderer: steady frames make no Direct3D
// objects, pixels depend neither on the frames drawn before (by the context or
// by other contexts of the process) nor on the clock that trims the context's
// textures, nor on the soft GPU's thread count,
// device loss in a flush reaches the hook, oversized textures are refused,
// failed creations are printed and the context goes on, damaged shader cache
// files are compiled again, and draws under a clip that covers nothing are
// not issued.
#include "gpu_scene_support.hpp"
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive/renderer/d3d/d3d_shader.hpp"
#include "rive/renderer/d3d/shader_cache.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive_test_scenes/test_scenes.hpp"
#include "soft_gpu_threads.hpp"

#include <d3d11_executor.h>
#include <d3d11_standin.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

// Scenes that make no GPU resources of their own while they draw (image scenes
// decode their image at every draw).
const char* const kScenes[] = {"fill_evenodd_nested", "stroke_join_round", "gradient_linear_stops",
                               "clip_evenodd",        "blend_hue",         "opacity_modulated"};

void drawFeathers(GpuFrameRenderer& gpu, rive::Renderer& r) { drawTestFeathers(*gpu.context(), r); }

// The scenes and the feathers, each on one 96 x 96 target (so that the target
// itself stays), in the mode the device chooses and in the depth-stencil mode.
std::vector<uint8_t> drawScenes(GpuFrameRenderer& gpu) {
  std::vector<uint8_t> all;
  for (int32_t msaaSampleCount : {0, 4}) {
    for (const char* name : kScenes) {
      const rivescenes::TestScene* scene = rivescenes::findScene(name);
      if (!scene) continue;
      auto pixels = gpu.drawFrame(
          96, 96, [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); }, msaaSampleCount);
      all.insert(all.end(), pixels.begin(), pixels.end());
    }
    auto feathers = gpu.drawFrame(
        96, 96, [&](rive::Renderer& r) { drawFeathers(gpu, r); }, msaaSampleCount);
    all.insert(all.end(), feathers.begin(), feathers.end());
  }
  return all;
}

class GpuFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

int g_losses = 0;
void countLoss(int32_t) { ++g_losses; }

void fillRect(rive::Factory& factory, rive::Renderer& r, rive::AABB box, rive::rcp<rive::RenderShader> shader) {
  rive::RawPath raw;
  raw.addRect(box);
  auto path = factory.makeRenderPath(raw, rive::FillRule::nonZero);
  auto paint = factory.makeRenderPaint();
  paint->shader(std::move(shader));
  r.drawPath(path.get(), paint.get());
}

// A 96 x 96 frame of a simple and a complex ramp and of feathers, one through
// the atlas (at a scale, so its taps blend texels).
void drawRampsAndFeathers(rive::Factory& factory, rive::Renderer& r) {
  const rive::ColorInt two[2] = {0xFFFF2000, 0xFF0040FF};
  const rive::ColorInt three[3] = {0xFF10E0A0, 0x80F0F000, 0xFF8000C0};
  const float ends[2] = {0, 1}, stops[3] = {0, 0.3f, 1};
  fillRect(factory, r, {0, 0, 96, 40}, factory.makeLinearGradient(0, 0, 96, 0, two, ends, 2));
  fillRect(factory, r, {0, 40, 96, 96}, factory.makeRadialGradient(48, 68, 40, three, stops, 3));
  drawTestFeathers(factory, r);
}

// 320 x 240 pixels of 600 distinct complex ramps, a gradient texture of 600
// rows, under a feather whose atlas region is most of the frame.
void drawManyRampsAndAWideFeather(rive::Factory& factory, rive::Renderer& r) {
  for (uint32_t i = 0; i < 600; ++i) {
    const rive::ColorInt colors[3] = {0xFF000000 | i, 0xFFFFFFFF, 0xFF000000 | (i << 8)};
    const float stops[3] = {0, 0.5f, 1};
    const float x = float(i % 30) * 10, y = float(i / 30) * 12;
    fillRect(factory, r, {x, y, x + 10, y + 12}, factory.makeLinearGradient(x, y, x + 10, y, colors, stops, 3));
  }
  rive::RawPath raw;
  raw.addOval({10, 10, 310, 230});
  auto path = factory.makeRenderPath(raw, rive::FillRule::nonZero);
  auto paint = factory.makeRenderPaint();
  paint->color(0x8030C060);
  paint->feather(34);
  r.drawPath(path.get(), paint.get());
}

}  // namespace

// The context sizes its gradient and atlas textures by the frames it drew
// (with slack) and trims them by its clock; none of that reaches the pixels.
TEST_F(GpuFrame, AFrameEqualsTheSameFrameOfAFreshContextAfterLargerFramesAndClockJumps) {
  for (bool atomics : {false, true}) {
    GpuFrameRenderer fresh(synchronousOptions());
    const std::vector<uint8_t> expected = fresh.drawFrame(
        96, 96, [&](rive::Renderer& r) { drawRampsAndFeathers(*fresh.context(), r); }, 0, atomics);
    GpuFrameRenderer gpu(synchronousOptions());
    auto frame = [&]() {
      return gpu.drawFrame(
          96, 96, [&](rive::Renderer& r) { drawRampsAndFeathers(*gpu.context(), r); }, 0, atomics);
    };
    auto heavy = [&]() {
      gpu.drawFrame(
          320, 240, [&](rive::Renderer& r) { drawManyRampsAndAWideFeather(*gpu.context(), r); }, 0, atomics);
    };
    const auto& allocation = gpu.context()->currentAllocation();
    heavy();
    EXPECT_GT(allocation[GpuAllocationCounts::gradTextureHeight], 600u);
    EXPECT_GT(allocation[GpuAllocationCounts::atlasWidth], 200u);
    EXPECT_EQ(byteDifference(frame(), expected, 96), "") << "after the larger frame";
    gpu.jumpClock(6);  // trims to what the last frames needed
    EXPECT_EQ(byteDifference(frame(), expected, 96), "") << "at the first trim";
    heavy();
    frame();
    gpu.jumpClock(6);
    EXPECT_EQ(byteDifference(frame(), expected, 96), "") << "at the second trim";
    gpu.jumpClock(6);
    EXPECT_EQ(byteDifference(frame(), expected, 96), "") << "trimmed to this frame's own needs";
    EXPECT_LT(allocation[GpuAllocationCounts::gradTextureHeight], 600u);
  }
}

// What a fresh context draws does not depend on what other contexts of the
// process drew before: every hand-built scene (images, gradients, clips,
// blends, feathers), each in one of the modes, lies between two draws of the
// same frames.
TEST_F(GpuFrame, AFreshContextDrawsTheSameBytesWhateverOtherContextsDrewBefore) {
  auto freshFrames = [] {
    GpuFrameRenderer gpu(synchronousOptions());
    return drawScenes(gpu);
  };
  const std::vector<uint8_t> first = freshFrames();
  ASSERT_FALSE(first.empty());
  size_t i = 0;
  for (const rivescenes::TestScene& scene : rivescenes::testScenes()) {
    const FrameMode& mode = kFrameModes[i++ % std::size(kFrameModes)];
    GpuFrameRenderer other(synchronousOptions());
    other.drawFrame(
        scene.width, scene.height, [&](rive::Renderer& r) { scene.draw(*other.context(), r); }, mode.msaaSampleCount,
        mode.disableRasterOrdering);
  }
  EXPECT_EQ(byteDifference(freshFrames(), first, 96), "");
}

// A clip rectangle of no width or no height, however transformed, covers no
// pixel: the draws under it (and the clip itself) are not issued, and the
// frame is the frame without them, in every mode.
TEST_F(GpuFrame, DrawsUnderAClipOfNoWidthOrHeightAreNotIssued) {
  struct Case {
    const char* name;
    rive::AABB clip;
    float rotation;
  } cases[] = {
      {"no width", {40, 10, 40, 80}, 0},
      {"no height", {10, 50, 80, 50}, 0},
      {"no width, rotated", {40, 10, 40, 80}, 0.5f},
  };
  GpuFrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  size_t draws = 0;
  ulvo::d3d11::setDrawObserver(gpu.device(),
                               [&](const ulvo::d3d11::PipelineState&, const ulvo::d3d11::DrawCall&) { ++draws; });
  auto fill = [&](rive::Renderer& r, rive::AABB box, rive::ColorInt color) {
    rive::RawPath raw;
    raw.addRect(box);
    auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
    auto paint = gpu.context()->makeRenderPaint();
    paint->color(color);
    r.drawPath(path.get(), paint.get());
  };
  for (const FrameMode& mode : kFrameModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << mode.name << ", " << c.name);
      auto frame = [&](bool clipped) {
        draws = 0;
        return gpu.drawFrame(
            96, 96,
            [&](rive::Renderer& r) {
              fill(r, {8, 8, 60, 60}, 0xFF2060E0);
              if (clipped) {
                r.save();
                r.transform(rive::Mat2D::fromRotation(c.rotation));
                rive::RawPath raw;
                raw.addRect(c.clip);
                auto clip = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
                r.clipPath(clip.get());
                fill(r, {0, 0, 96, 96}, 0xFFE03010);
                fill(r, {20, 20, 70, 70}, 0x8010E030);
                r.restore();
              }
              fill(r, {40, 40, 88, 88}, 0xC0F0C000);
            },
            mode.msaaSampleCount, mode.disableRasterOrdering);
      };
      const std::vector<uint8_t> expected = frame(false);
      const size_t expectedDraws = draws;
      EXPECT_EQ(byteDifference(frame(true), expected, 96), "");
      EXPECT_EQ(draws, expectedDraws);
    }
  }
  ulvo::d3d11::setDrawObserver(gpu.device(), nullptr);
}

TEST_F(GpuFrame, SteadyFramesMakeNoDirect3DObjects) {
  GpuFrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  drawScenes(gpu);
  drawScenes(gpu);
  const UINT64 made = UlvoD3D11DeviceChildrenMade(gpu.device());
  ASSERT_GT(made, 0u);
  std::vector<uint8_t> second = drawScenes(gpu);
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(gpu.device()), made);
  EXPECT_EQ(drawScenes(gpu), second);
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(gpu.device()), made);
}

TEST_F(GpuFrame, PixelsAreIdenticalForOneThreeAndSixteenSoftGpuThreads) {
  const std::vector<std::vector<uint8_t>> frames =
      framesOnSoftGpuThreads("RIVE_THREADS_TEST_DIR", {"1", "3", "16"}, [] {
        GpuFrameRenderer gpu(synchronousOptions());
        return drawScenes(gpu);
      });
  ASSERT_FALSE(frames[0].empty());
  EXPECT_TRUE(frames[1] == frames[0]);
  EXPECT_TRUE(frames[2] == frames[0]);
}

TEST_F(GpuFrame, ADeviceLostDuringAFlushReachesTheHookAndTheFrameGoesOn) {
  GpuFrameRenderer gpu(synchronousOptions());
  drawScenes(gpu);
  ulvo::deviceLostHook.store(countLoss);
  ASSERT_EQ(UlvoD3D11RemoveDevice(gpu.device(), DXGI_ERROR_DEVICE_REMOVED), S_OK);
  // A frame of a new size makes a new target, textures and planes in its flush.
  const rivescenes::TestScene* scene = rivescenes::findScene("clip_nested");
  ASSERT_NE(scene, nullptr);
  gpu.drawFrame(scene->width + 7, scene->height + 5, [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); });
  EXPECT_GT(g_losses, 0);
  ulvo::deviceLostHook.store(nullptr);
}

TEST_F(GpuFrame, TexturesPastTheLimitAreRefused) {
  GpuFrameRenderer gpu(synchronousOptions());
  auto* impl = static_cast<RenderContextD3DImpl*>(gpu.context()->impl());
  EXPECT_EQ(impl->platformFeatures().maxTextureSize, 16384u);
  std::vector<uint8_t> row(16385 * 4, 255);
  EXPECT_EQ(impl->makeImageTexture(16385, 1, 1, ImageTextureLayout::rgba8, row.data(), true, true, false, false),
            nullptr);
  EXPECT_EQ(impl->makeImageTexture(1, 16385, 1, ImageTextureLayout::rgba8, row.data(), true, true, false, false),
            nullptr);
  EXPECT_NE(impl->makeImageTexture(16384, 1, 1, ImageTextureLayout::rgba8, row.data(), true, true, false, false),
            nullptr);
}

// Sizes from scene files and scripts reach the backend's creations: past the
// device's limit they fail, which is printed, and the frame goes on without
// what they would have made; the context draws the next frame as ever.
TEST_F(GpuFrame, CreationsPastTheDeviceLimitArePrintedAndTheContextGoesOn) {
  GpuFrameRenderer gpu(synchronousOptions());
  RenderContext* context = gpu.context();
  ::testing::internal::CaptureStderr();
  auto wide = rive::make_rcp<RenderTargetD3D>(gpu.impl(), 16385, 8);
  for (int32_t msaaSampleCount : {0, 4}) {
    context->beginFrame(testFrame(16385, 8, msaaSampleCount, false, LoadAction::clear));
    {
      rive::RiveRenderer r(context);
      drawTestFeathers(*context, r);
    }
    RenderContext::FlushResources resources;
    resources.renderTarget = wide.get();
    context->flush(resources);
  }
  gpu.impl()->resizeAtlasTexture(16385, 16);
  rive::rcp<RenderCanvas> canvas = makeUnbackedRenderCanvas(gpu.impl(), 16385, 8, 0);
  gpu.impl()->backRenderCanvas(canvas.get());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::HasSubstr("render_context_d3d_impl.cpp"));
  EXPECT_THAT(printed, ::testing::HasSubstr(": D3D error The parameter is incorrect.: "
                                            "gpu->CreateTexture2D(&desc, NULL, tex.ReleaseAndGetAddressOf())\n"));
  EXPECT_THAT(printed, ::testing::HasSubstr("m_gpu->CreateTexture2D(&texDesc, NULL, "
                                            "m_depthStencilTexture.ReleaseAndGetAddressOf())"));
  ASSERT_NE(canvas->backing(), nullptr);
  EXPECT_EQ(static_cast<RenderTargetD3D*>(canvas->backing())->targetTexture(), nullptr);

  GpuFrameRenderer fresh(synchronousOptions());
  auto draw = [](GpuFrameRenderer& g) {
    return g.drawFrame(96, 96, [&](rive::Renderer& r) { drawRampsAndFeathers(*g.context(), r); });
  };
  EXPECT_EQ(byteDifference(draw(gpu), draw(fresh), 96), "");
}

TEST(ShaderCacheFiles, ADamagedFileIsCompiledAgainNotTrusted) {
  const auto dir = std::filesystem::temp_directory_path() / ("rive-damaged-cache-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  setenv("ULVO_ORE_SHADER_CACHE", dir.c_str(), 1);
  D3DBackendCapabilities caps;
  caps.rasterOrdering = caps.typedUAVLoadStore = true;
  const std::string source = assembleShaderSource(3, 0x100, 0, 0, caps, "DB");
  const ShaderCacheKey key = makeShaderCacheKey(source.data(), source.size(), "main", "ps_5_0", 2048);
  OreShaderCache(/* same folder */).folder();
  std::vector<uint8_t> damaged(64, 0xAB);
  memcpy(damaged.data(), "DXBC", 4);  // a container head, but a size field that lies
  std::ofstream(OreShaderCache().filePath(key), std::ios::binary)
      .write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));

  const uint64_t compiles = backendCounter(BackendCounter::shaderCompiles);
  Microsoft::WRL::ComPtr<ID3DBlob> blob;
  compileD3DShader(blob, 3, 0x100, 0, 0, caps, "ps_5_0");
  EXPECT_EQ(backendCounter(BackendCounter::shaderCompiles), compiles + 1);
  EXPECT_NE(blob->GetBufferSize(), damaged.size());
  GpuFrameRenderer gpu(synchronousOptions());
  Microsoft::WRL::ComPtr<ID3D11PixelShader> shader;
  EXPECT_EQ(gpu.device()->CreatePixelShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &shader), S_OK);
  std::filesystem::remove_all(dir);
}

TEST_F(GpuFrame, CanvasesAreBackedOnceWithATextureOfTheirFormat) {
  GpuFrameRenderer gpu(synchronousOptions());
  RenderContextD3DImpl* impl = gpu.impl();
  struct Case {
    uint8_t kind;
    DXGI_FORMAT format;
  } cases[] = {
      {0, DXGI_FORMAT_R8G8B8A8_UNORM}, {1, DXGI_FORMAT_R16G16B16A16_UNORM}, {2, DXGI_FORMAT_R16G16B16A16_FLOAT}};
  for (const Case& c : cases) {
    rive::rcp<RenderCanvas> canvas = makeUnbackedRenderCanvas(impl, 40, 30, c.kind);
    ASSERT_NE(canvas, nullptr);
    impl->backRenderCanvas(canvas.get());
    auto* target = static_cast<RenderTargetD3D*>(canvas->backing());
    ASSERT_NE(target, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    target->targetTexture()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Width, 40u);
    EXPECT_TRUE(target->targetIsDirectUAV());
    impl->backRenderCanvas(canvas.get());  // backed already: unchanged
    EXPECT_EQ(canvas->backing(), target);
  }
}
