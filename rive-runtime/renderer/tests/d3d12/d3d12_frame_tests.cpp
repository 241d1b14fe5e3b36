// Whole frames through the Direct3D 12 backend: a first frame whose pixels a
// reader can check, every hand-built scene (and feathers) byte for byte equal
// to the Direct3D 11 backend's frame in both interlock modes (the shaders are
// the same), and the backend's probes, pools and command lists.
#include "../d3d11/scene_test_support.hpp"
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "rive/renderer/render_canvas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

void fillRect(RenderContext* factory, rive::Renderer& r, rive::AABB box, rive::ColorInt color) {
  rive::RawPath raw;
  raw.addRect(box);
  auto path = factory->makeRenderPath(raw, rive::FillRule::nonZero);
  auto paint = factory->makeRenderPaint();
  paint->color(color);
  r.drawPath(path.get(), paint.get());
}

class D3D12Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

// A pixel-aligned opaque square: its colour inside (BGRA bytes), nothing
// outside, in both interlock modes.
TEST_F(D3D12Test, TheFirstFrameFillsASquareWithItsColour) {
  D3D12FrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  for (bool atomics : {false, true}) {
    SCOPED_TRACE(atomics ? "atomics" : "raster ordering");
    std::vector<uint8_t> pixels = gpu.drawFrame(
        32, 32,
        [&](rive::Renderer& r) {
          fillRect(gpu.context(), r, {8, 8, 24, 24}, 0xFF3366CC);
        },
        0, atomics);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    auto at = [&](int x, int y) {
      const uint8_t* p = &pixels[(size_t(y) * 32 + x) * 4];
      return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    for (auto [x, y] : {std::pair{8, 8}, {23, 23}, {16, 12}})
      EXPECT_EQ(at(x, y), (std::vector<int>{0xCC, 0x66, 0x33, 0xFF})) << x << "," << y;
    for (auto [x, y] : {std::pair{7, 8}, {24, 23}, {16, 24}, {0, 0}, {31, 31}})
      EXPECT_EQ(at(x, y), (std::vector<int>{0, 0, 0, 0})) << x << "," << y;
    EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  }
}

// A second frame over the first keeps what the first drew.
TEST_F(D3D12Test, APreservingFrameDrawsOverTheLastOne) {
  D3D12FrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  gpu.drawFrame(16, 16, [&](rive::Renderer& r) { fillRect(gpu.context(), r, {0, 0, 8, 16}, 0xFFFF0000); });
  ASSERT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  std::vector<uint8_t> pixels = gpu.drawFrame(
      16, 16,
      [&](rive::Renderer& r) {
        fillRect(gpu.context(), r, {8, 0, 16, 16}, 0xFF0000FF);
      },
      0, false, LoadAction::preserveRenderTarget);
  EXPECT_EQ(pixels[(4 * 16 + 2) * 4 + 2], 0xFF);   // red stays on the left
  EXPECT_EQ(pixels[(4 * 16 + 12) * 4 + 0], 0xFF);  // blue on the right
}

// Atomics with a colour-burn square over an opaque one, into targets with and
// without unordered access (the colour then lives offscreen, and the resolve
// writes it to the target): where they overlap, the exact burn of the two
// colours, (204, 255, 153) under (153, 51, 153) giving (170, 255, 85); each
// square's own colour elsewhere.
TEST_F(D3D12Test, AColourBurnInAtomicsTakesTheColourUnderItWithOrWithoutUnorderedAccess) {
  for (bool unorderedAccess : {false, true}) {
    SCOPED_TRACE(unorderedAccess ? "target with unordered access" : "target without unordered access");
    D3D12FrameRenderer gpu(synchronousOptions(), unorderedAccess);
    ASSERT_NE(gpu.context(), nullptr);
    const std::vector<uint8_t> pixels = gpu.drawFrame(
        32, 32,
        [&](rive::Renderer& r) {
          auto square = [&](rive::AABB box, rive::ColorInt color, rive::BlendMode mode) {
            rive::RawPath raw;
            raw.addRect(box);
            auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
            r.drawPath(path.get(), rivescenes::makeFill(*gpu.context(), color, mode).get());
          };
          square({4, 4, 20, 20}, 0xFFCCFF99, rive::BlendMode::srcOver);
          square({12, 12, 28, 28}, 0xFF993399, rive::BlendMode::colorBurn);
        },
        0, true);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    const struct {
      int x, y;
      int bgra[4];
    } expected[] = {{16, 16, {85, 255, 170, 255}},
                    {8, 8, {153, 255, 204, 255}},
                    {24, 24, {153, 51, 153, 255}},
                    {2, 30, {0, 0, 0, 0}}};
    for (const auto& e : expected)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(pixels[(size_t(e.y) * 32 + e.x) * 4 + c], e.bgra[c], 1) << e.x << "," << e.y << " channel " << c;
    EXPECT_FALSE(gpu.target()->targetIsUAV() && !unorderedAccess);
    EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  }
}

// Every blend scene in atomics into a target without unordered access equals
// the Direct3D 11 frame.
TEST_F(D3D12Test, BlendScenesInAtomicsWithoutUnorderedAccessMatchTheDirect3D11Frames) {
  GpuFrameRenderer d3d11(synchronousOptions(), false);
  D3D12FrameRenderer d3d12(synchronousOptions(), false);
  int scenes = 0;
  for (const rivescenes::TestScene* scene : allScenes()) {
    if (scene->name.rfind("blend_", 0) != 0) continue;
    ++scenes;
    const std::vector<uint8_t> a = d3d11.drawFrame(
        scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, 0, true);
    const std::vector<uint8_t> b = d3d12.drawFrame(
        scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d12.context(), r); }, 0, true);
    EXPECT_EQ(byteDifference(a, b, scene->width), "") << scene->name;
  }
  EXPECT_GE(scenes, 16);
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

using ModeScene = std::tuple<const rivescenes::TestScene*, bool>;

class D3D12MatchesD3D11 : public ::testing::TestWithParam<ModeScene> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

TEST_P(D3D12MatchesD3D11, ByteForByte) {
  const auto [scene, atomics] = GetParam();
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(d3d12.context(), nullptr);
  std::vector<uint8_t> a = d3d11.drawFrame(
      scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, 0, atomics);
  std::vector<uint8_t> b = d3d12.drawFrame(
      scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d12.context(), r); }, 0, atomics);
  EXPECT_EQ(byteDifference(a, b, scene->width), "");
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D12MatchesD3D11,
                         ::testing::Combine(::testing::ValuesIn(allScenes()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ModeScene>& info) {
                           return std::get<0>(info.param)->name + (std::get<1>(info.param) ? "_atomics" : "");
                         });

// Feathers through the atlas (the disk narrower than its feather blurred
// there) and straight into the target.
TEST_F(D3D12Test, FeathersMatchTheDirect3D11Frame) {
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  for (bool atomics : {false, true}) {
    std::vector<uint8_t> a = d3d11.drawFrame(
        96, 96, [&](rive::Renderer& r) { drawTestFeathers(*d3d11.context(), r); }, 0, atomics);
    std::vector<uint8_t> b = d3d12.drawFrame(
        96, 96, [&](rive::Renderer& r) { drawTestFeathers(*d3d12.context(), r); }, 0, atomics);
    EXPECT_EQ(byteDifference(a, b, 96), "") << (atomics ? "atomics" : "raster ordering");
    EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
  }
}

// Without typed unordered-access loads and stores (an option here, as on a
// device without them) the shaders write packed words into an RGBA offscreen
// plane, which no copy command moves into (or loads from) a BGRA8 target: its
// copies are draws, and the atomics resolve reads that plane. Every scene,
// cleared and then drawn again over itself moved, in both interlock modes,
// is the frame with typed access but for the packed words' rounding (one
// step, as on Direct3D 11), the cleared atomics frame is Direct3D 11's, and
// every frame's list runs and passes its fence.
TEST_F(D3D12Test, FramesWithoutTypedUAVsEqualTheFramesWithThem) {
  D3DBackendOptions untyped = synchronousOptions();
  untyped.disableTypedUAVLoadStore = true;
  D3D12FrameRenderer typed(synchronousOptions());
  D3D12FrameRenderer packed(untyped);
  GpuFrameRenderer d3d11(untyped);
  ASSERT_NE(typed.context(), nullptr);
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(packed.context(), nullptr);
  ASSERT_FALSE(packed.impl()->capabilities().typedUAVLoadStore);
  for (const rivescenes::TestScene* scene : allScenes())
    for (bool atomics : {false, true}) {
      SCOPED_TRACE(scene->name + (atomics ? " atomics" : " raster ordering"));
      const std::vector<uint8_t> d3d11Frame = d3d11.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, 0, atomics);
      auto frames = [&](D3D12FrameRenderer& gpu) {
        auto draw = [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); };
        std::vector<uint8_t> both = gpu.drawFrame(scene->width, scene->height, draw, 0, atomics);
        std::vector<uint8_t> over = gpu.drawFrame(
            scene->width, scene->height,
            [&](rive::Renderer& r) {
              r.translate(scene->width / 3.0f, scene->height / 4.0f);
              draw(r);
            },
            0, atomics, LoadAction::preserveRenderTarget);
        both.insert(both.end(), over.begin(), over.end());
        return both;
      };
      const uint64_t fence = packed.impl()->lastFenceValue();
      const std::vector<uint8_t> expected = frames(typed);
      const std::vector<uint8_t> got = frames(packed);
      const int h = scene->height;
      EXPECT_LE(comparePacked(got, expected, scene->width, 2 * h).maxError, 1);
      if (atomics) {
        EXPECT_EQ(
            byteDifference(std::vector<uint8_t>(got.begin(), got.begin() + got.size() / 2), d3d11Frame, scene->width),
            "");
      }
      EXPECT_EQ(packed.impl()->lastFenceValue(), fence + 2);
      EXPECT_EQ(packed.impl()->fence()->GetCompletedValue(), fence + 2);
      EXPECT_EQ(packed.debugMessages(), std::vector<std::string>{});
      EXPECT_EQ(typed.debugMessages(), std::vector<std::string>{});
    }
}

// A list that a refused call left failing to close runs nothing and is
// reported as a Direct3D error; its fence value passes all the same, so the
// entry and the frame's pools come back, and the next frame draws.
TEST_F(D3D12Test, AListThatFailsToCloseIsReportedAndItsFencePasses) {
  D3D12FrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  auto square = [&](rive::Renderer& r) { fillRect(gpu.context(), r, {0, 0, 8, 8}, 0xFF3366CC); };
  const std::vector<uint8_t> drawn = gpu.drawFrame(16, 16, square);
  ASSERT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  auto* entry = static_cast<CommandListEntry*>(gpu.impl()->acquireCommandList(gpu.target()));
  ASSERT_NE(entry, nullptr);
  // A copy from the BGRA8 target into its R32_UINT coverage plane: refused.
  D3D12_TEXTURE_COPY_LOCATION dst{
      gpu.target()->coverageTexture()->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  D3D12_TEXTURE_COPY_LOCATION src{
      gpu.target()->targetTexture()->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  entry->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  EXPECT_NE(gpu.debugMessages(), std::vector<std::string>{});
  const uint64_t fence = gpu.impl()->lastFenceValue();
  ::testing::internal::CaptureStderr();
  gpu.impl()->submitCommandList(entry);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("D3D error"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Close()"), std::string::npos) << printed;
  EXPECT_EQ(gpu.impl()->lastFenceValue(), fence + 1);
  D3D12FrameRenderer::waitFor(gpu.impl()->fence(), fence + 1);
  EXPECT_EQ(gpu.impl()->acquireCommandList(gpu.target()), entry);
  gpu.impl()->submitCommandList(entry);
  EXPECT_EQ(byteDifference(gpu.drawFrame(16, 16, square), drawn, 16), "");
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

// The probes read the device's options and formats; the options take away.
TEST_F(D3D12Test, CapabilitiesFollowTheDeviceAndTheOptions) {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  struct Case {
    D3DBackendOptions options;
    bool rasterOrdering, typed, rgba16Float, aliasing;
  };
  const Case cases[] = {
      {{}, true, true, true, false},
      {{.avoidRasterOrdering = true}, false, true, true, false},
      {{.disableRasterOrdering = true}, false, true, true, false},
      {{.disableTypedUAVLoadStore = true}, true, false, false, false},
      {{.aliasingBarrierAfterTessellation = true}, true, true, true, true},
  };
  for (const Case& c : cases) {
    const D3DBackendCapabilities caps = RenderContextD3D12Impl::probeCapabilities(device.Get(), c.options);
    EXPECT_EQ(caps.rasterOrdering, c.rasterOrdering);
    EXPECT_EQ(caps.typedUAVLoadStore, c.typed);
    EXPECT_EQ(caps.rgba16FloatTypedUAV, c.rgba16Float);
    EXPECT_EQ(caps.rgba16UnormTypedUAV, c.rgba16Float);
    EXPECT_EQ(caps.aliasingBarrierAfterTessellation, c.aliasing);
    EXPECT_TRUE(caps.isDirect3D12);
  }
}

// Sizes below a pool's minimum keep the minimum; a resize reaches the next
// frame's buffers.
TEST_F(D3D12Test, PerFlushBuffersKeepTheirMinimumsAndTakeResizesAtTheNextFrame) {
  D3D12FrameRenderer gpu(synchronousOptions());
  RenderContextD3D12Impl* impl = gpu.impl();
  impl->resizePathBuffer(0, StorageBufferStructure::uint32x4);
  impl->resizeImageRectBuffer(0);
  EXPECT_EQ(impl->bufferPool(RenderContextD3D12Impl::kPaths)->targetSize(), 1u);
  EXPECT_EQ(impl->bufferPool(RenderContextD3D12Impl::kImageRects)->targetSize(), 128u);
  impl->prepareToFlush(0, 0);
  impl->resizePathBuffer(4096, StorageBufferStructure::uint32x4);
  EXPECT_EQ(impl->currentBuffer(RenderContextD3D12Impl::kPaths)->uploadBuffer()->sizeInBytes(), 1u);
  EXPECT_EQ(impl->gpuHeapOffset(), 0u);
  EXPECT_EQ(impl->samplerHeapOffset(), 4u);
  impl->postFlush({});
  impl->prepareToFlush(0, 0);
  EXPECT_EQ(impl->currentBuffer(RenderContextD3D12Impl::kPaths)->uploadBuffer()->sizeInBytes(), 4096u);
  impl->postFlush({});
}

// Entries are reused once their fence has passed; an open one is not.
TEST_F(D3D12Test, CommandListsComeFromAPoolBehindTheFence) {
  D3D12FrameRenderer gpu(synchronousOptions());
  RenderContextD3D12Impl* impl = gpu.impl();
  void* first = impl->acquireCommandList(nullptr);
  ASSERT_NE(first, nullptr);
  void* second = impl->acquireCommandList(nullptr);  // the first is still open
  EXPECT_NE(second, first);
  impl->submitCommandList(first);
  impl->submitCommandList(second);
  D3D12FrameRenderer::waitFor(impl->fence(), impl->lastFenceValue());
  EXPECT_EQ(impl->acquireCommandList(nullptr), first);
  impl->submitCommandList(first);
  impl->submitCommandList(nullptr);  // nothing
  EXPECT_EQ(impl->commandListCount(), 2u);
  EXPECT_EQ(impl->lastFenceValue(), 3u);

  impl->setCommandQueue(nullptr);
  EXPECT_EQ(impl->acquireCommandList(nullptr), nullptr);
}

// A context made on a lost device has no descriptor heaps. A flush that
// reaches it anyway, into a target and an open list the host made before the
// loss, records nothing; without a hook the losses are printed.
TEST_F(D3D12Test, AFlushWithoutDescriptorHeapsRecordsNothing) {
  D3D12FrameRenderer gpu(synchronousOptions());
  ASSERT_NE(gpu.context(), nullptr);
  gpu.drawFrame(16, 16, [&](rive::Renderer& r) { fillRect(gpu.context(), r, {0, 0, 8, 8}, 0xFF3366CC); });
  auto* entry = static_cast<CommandListEntry*>(gpu.impl()->acquireCommandList(gpu.target()));
  ASSERT_NE(entry, nullptr);
  Microsoft::WRL::ComPtr<ID3D12Device5> device5;
  ASSERT_EQ(gpu.device()->QueryInterface(IID_PPV_ARGS(&device5)), S_OK);
  device5->RemoveDevice();
  ::testing::internal::CaptureStderr();
  std::unique_ptr<RenderContext> lost =
      RenderContextD3D12Impl::makeContextOnDevice(gpu.device(), entry->commandList, synchronousOptions());
  auto* impl = static_cast<RenderContextD3D12Impl*>(lost->impl());
  for (uint64_t frame : {2, 3}) {
    impl->prepareToFlush(frame, frame - 1);
    D3D12ExternalCommandBuffer external{nullptr, entry->commandList};
    FlushDescriptor desc{};
    desc.renderTarget = gpu.target();
    desc.externalCommandList = &external;
    desc.colorLoadAction = LoadAction::clear;
    impl->flush(desc);
    impl->postFlush({});
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("CreateDescriptorHeap"), std::string::npos);
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

// The table of 18 samplers: wrap X + 3 wrap Y + 9 filter.
TEST_F(D3D12Test, SamplersFollowTheirKey) {
  D3D12FrameRenderer gpu(synchronousOptions());
  const D3D12_SAMPLER_DESC& nearestMirrorRepeat = gpu.impl()->samplerDesc(2 + 3 * 1 + 9);
  EXPECT_EQ(nearestMirrorRepeat.Filter, D3D12_FILTER_MIN_MAG_MIP_POINT);
  EXPECT_EQ(nearestMirrorRepeat.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR);
  EXPECT_EQ(nearestMirrorRepeat.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  const D3D12_SAMPLER_DESC& linearClamp = gpu.impl()->samplerDesc(0);
  EXPECT_EQ(linearClamp.Filter, D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT);
  EXPECT_EQ(linearClamp.AddressW, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(linearClamp.MaxAnisotropy, 1u);
}

// Wrapped caller textures, canvases and the GPU resource interface.
TEST_F(D3D12Test, FactorySlotsRefuseWhatTheyCannotMake) {
  D3D12FrameRenderer gpu(synchronousOptions());
  RenderContextD3D12Impl* impl = gpu.impl();
  gpu.drawFrame(6, 4, [](rive::Renderer&) {});
  ID3D12Resource* resource = gpu.target()->targetTexture()->resource();
  EXPECT_EQ(impl->makeTextureFromResource(nullptr, 4, 4, DXGI_FORMAT_UNKNOWN), nullptr);
  EXPECT_EQ(impl->makeTextureFromResource(resource, 0, 4, DXGI_FORMAT_UNKNOWN), nullptr);
  rive::rcp<Texture> wrapped = impl->makeTextureFromResource(resource, 6, 4, DXGI_FORMAT_UNKNOWN);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->width(), 6u);
  EXPECT_EQ(static_cast<TextureD3D12Impl*>(wrapped.get())->texture()->lastState(),
            D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_TRUE(impl->supportsCanvasFormat(0, 1, 1));
  EXPECT_TRUE(impl->supportsCanvasFormat(1, 1, 1));
  EXPECT_TRUE(impl->supportsCanvasFormat(2, 1, 1));  // the stand-in has RGBA16 float typed UAVs
  std::unique_ptr<rive::ore::Context> ore = impl->makeOreContext();
  ASSERT_NE(ore, nullptr);
  EXPECT_EQ(ore->backendType(), 3);

  rive::rcp<RenderCanvas> canvas = makeUnbackedRenderCanvas(impl, 8, 4, 1);
  ASSERT_NE(canvas, nullptr);
  impl->backRenderCanvas(canvas.get());
  ASSERT_NE(canvas->backing(), nullptr);
  RenderTarget* backing = canvas->backing();
  EXPECT_EQ(static_cast<RenderTargetD3D12*>(backing)->targetFormat(), DXGI_FORMAT_R16G16B16A16_UNORM);
  impl->backRenderCanvas(canvas.get());
  EXPECT_EQ(canvas->backing(), backing);
}
