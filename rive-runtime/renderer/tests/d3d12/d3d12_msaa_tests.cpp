// The depth-stencil (msaa) mode on the Direct3D 12 backend: every hand-built
// scene byte for byte equal to the Direct3D 11 backend's frame at the same
// sample count (four, and one with the path flag), over a preserved frame
// too; advanced blends that read the colour under them; the same pixels on
// 1, 3 and 16 soft-GPU threads.
#include "../d3d11/scene_test_support.hpp"
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/d3d11_test_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "recording_command_list.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

using MsaaScene = std::tuple<const rivescenes::TestScene*, FrameMode>;

class D3D12MsaaMatchesD3D11 : public ::testing::TestWithParam<MsaaScene> {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

}  // namespace

TEST_P(D3D12MsaaMatchesD3D11, ByteForByte) {
  const auto [scene, mode] = GetParam();
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  ASSERT_NE(d3d11.context(), nullptr);
  ASSERT_NE(d3d12.context(), nullptr);
  InterlockMode drawn = InterlockMode::rasterOrdering;
  std::vector<uint8_t> a = d3d11.drawFrame(
      scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, mode.msaaSampleCount,
      false, LoadAction::clear, mode.pathFlag);
  std::vector<uint8_t> b = d3d12.drawFrame(
      scene->width, scene->height,
      [&](rive::Renderer& r) {
        drawn = d3d12.context()->frameInterlockMode();
        scene->draw(*d3d12.context(), r);
      },
      mode.msaaSampleCount, false, LoadAction::clear, mode.pathFlag);
  EXPECT_EQ(drawn, InterlockMode::msaa);
  EXPECT_EQ(byteDifference(a, b, scene->width), "");
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scenes, D3D12MsaaMatchesD3D11,
                         ::testing::Combine(::testing::ValuesIn(allScenes()),
                                            ::testing::Values(kFrameModes[2], kCoverageStrokeMode)),
                         [](const ::testing::TestParamInfo<MsaaScene>& info) {
                           return std::get<0>(info.param)->name + "_" + std::get<1>(info.param).name;
                         });

namespace {

struct Drawn {
  uint32_t indexCount;  // or the vertex count of a non-indexed draw
  uint32_t baseWord;    // root 1[1] when the draw ran
  uint32_t stencilRef;
  bool operator==(const Drawn&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Drawn& d) {
  return out << "{" << d.indexCount << ", 0x" << std::hex << d.baseWord << ", 0x" << d.stencilRef << std::dec << "}";
}

DrawBatch msaaBatch(DrawType type, uint32_t count, uint32_t base, uint16_t contents = 0) {
  DrawBatch b = handBatch(type, count, base);
  b.shaderMiscFlags = ShaderMiscFlags::fixedFunctionColorOutput;
  b.drawContents = contents;
  return b;
}

// One hand-made msaa flush of `batches` into a 64 x 64 target, recorded
// through a noting command list and never run.
class D3D12MsaaFlush : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }

  std::vector<NotedCall> flush(std::vector<DrawBatch> batches, int32_t samples, bool fixedFunction = true,
                               LoadAction load = LoadAction::clear) {
    gpu.drawFrame(64, 64, [](rive::Renderer&) {});  // makes the target
    RenderContextD3D12Impl* impl = gpu.impl();
    auto* entry = static_cast<CommandListEntry*>(impl->acquireCommandList(gpu.target()));
    if (!entry) return {};
    RecordingCommandList recording(entry->commandList);
    D3D12ExternalCommandBuffer external{nullptr, &recording};
    impl->prepareToFlush(impl->lastFenceValue() + 1, impl->fence()->GetCompletedValue());
    FlushDescriptor d{};
    d.renderTarget = gpu.target();
    d.externalCommandList = &external;
    d.interlockMode = InterlockMode::msaa;
    d.msaaSampleCount = samples;
    d.fixedFunctionColorOutput = fixedFunction;
    d.colorLoadAction = load;
    d.renderTargetUpdateBounds[2] = d.renderTargetUpdateBounds[3] = 64;
    d.combinedShaderFeatures = ShaderFeatures::enableFrameMode;
    for (size_t i = 0; i + 1 < batches.size(); ++i) batches[i].next = &batches[i + 1];
    d.drawList = batches.empty() ? nullptr : &batches[0];
    impl->flush(d);
    impl->postFlush({});
    entry->commandList->Close();
    return recording.calls;
  }

  // The draws of `calls` with the base word and stencil reference they ran with.
  static std::vector<Drawn> draws(const std::vector<NotedCall>& calls) {
    std::vector<Drawn> out;
    uint32_t word = 0, ref = 0;
    for (const NotedCall& c : calls) {
      if (c.name == "SetGraphicsRoot32BitConstant" && c.a == 1 && c.c == 1) word = c.b;
      if (c.name == "OMSetStencilRef") ref = c.a;
      if (c.name == "DrawIndexedInstanced" || c.name == "DrawInstanced") out.push_back({c.a, word, ref});
    }
    return out;
  }

  static std::vector<std::string> names(const std::vector<NotedCall>& calls, std::initializer_list<const char*> keep) {
    std::vector<std::string> out;
    for (const NotedCall& c : calls)
      for (const char* k : keep)
        if (c.name == k) out.push_back(c.name + (c.name == "OMSetRenderTargets" && c.b ? " with depth" : ""));
    return out;
  }

  D3D12FrameRenderer gpu{synchronousOptions()};
};

constexpr uint32_t kNoColor = kMsaaNoColorBaseFlag;
constexpr uint32_t kFirst = kMsaaFirstPassBaseFlag;

}  // namespace

// Each msaa patch type's draws: single-instance indexed draws of at most
// 4,096, 2,048 or 1,024 patches, their base words advanced by the chunks; two
// passes for type 20; types 10 and 14 as their sub-passes.
TEST_F(D3D12MsaaFlush, PatchTypesDrawInChunksWithTheirBaseWords) {
  constexpr uint32_t B = 3 << 4;
  const uint32_t fan = 24, curve = 45, ribbon = 144;
  struct Case {
    const char* name;
    DrawBatch batch;
    std::vector<Drawn> expected;
  } cases[] = {
      {"type 7, 5,000 fans: 4,096 then 904, no colour",
       msaaBatch(DrawType::msaaMidpointFanPass0, 5000, B | kNoColor),
       {{4096 * fan, B | kNoColor, 0}, {904 * fan, (B | kNoColor) + (4096 << 4), 0}}},
      {"type 8, the cover: one chunk", msaaBatch(DrawType::msaaMidpointFanPass1, 10, B), {{10 * fan, B, 0}}},
      {"type 9 under nonzero changes nothing: no draw", msaaBatch(DrawType::msaaMidpointFanPass2, 10, B), {}},
      {"type 10, 5,000 fans: winding (no colour) then cover",
       msaaBatch(DrawType::msaaMidpointFans, 5000, B),
       {{4096 * fan, B | kNoColor, 0},
        {904 * fan, (B | kNoColor) + (4096 << 4), 0},
        {4096 * fan, B, 0},
        {904 * fan, B + (4096 << 4), 0}}},
      {"type 14 under the clockwise rule: winding, negatives zeroed, cover",
       msaaBatch(DrawType::msaaOuterCurves, 2049, B, DrawContents::clockwiseFill),
       {{2048 * curve, B | kNoColor, 0},
        {curve, (B | kNoColor) + (2048 << 5), 0},
        {2048 * curve, B | kNoColor, 0},
        {curve, (B | kNoColor) + (2048 << 5), 0},
        {2048 * curve, B, 0},
        {curve, B + (2048 << 5), 0}}},
      {"type 20, 2,500 ribbons: 1,024, 1,024, 452 for each pass",
       msaaBatch(DrawType::msaaStrokesPathFlag, 2500, B),
       {{1024 * ribbon, B | kFirst, 0},
        {1024 * ribbon, (B | kFirst) + (1024 << 6), 0},
        {452 * ribbon, (B | kFirst) + (2048 << 6), 0},
        {1024 * ribbon, B, 0},
        {1024 * ribbon, B + (1024 << 6), 0},
        {452 * ribbon, B + (2048 << 6), 0}}},
      {"no patches: no draw", msaaBatch(DrawType::msaaStrokes, 0, B), {}},
  };
  for (const Case& c : cases) {
    const std::vector<NotedCall> calls = flush({c.batch}, 4);
    EXPECT_EQ(draws(calls), c.expected) << c.name;
  }
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

// A clipped draw tests its clip level through the stencil reference; the
// sub-passes of a fill take pipelines of their own.
TEST_F(D3D12MsaaFlush, ClippedDrawsSetTheirLevelAsTheStencilReference) {
  DrawBatch stroke = msaaBatch(DrawType::msaaStrokes, 2, 16);
  stroke.shaderMiscFlags |= 2u << kMsaaClipLevelMiscShift;
  const std::vector<NotedCall> strokeCalls = flush({stroke}, 4);
  EXPECT_EQ(draws(strokeCalls), (std::vector<Drawn>{{2 * 48, 16, 2u << kStencilClipLevelShift}}));

  const std::vector<NotedCall> fill = flush({msaaBatch(DrawType::msaaMidpointFans, 2, 16)}, 4);
  std::vector<const void*> pipelines;
  for (const NotedCall& c : fill)
    if (c.name == "SetPipelineState" && c.object) pipelines.push_back(c.object);
  ASSERT_GE(pipelines.size(), 2u);
  EXPECT_NE(pipelines[pipelines.size() - 2], pipelines.back());
}

// The pass: colour and depth-stencil cleared, bound together, the draws, and
// at four samples the resolve into the target; a preserved target is loaded
// into the samples first. One sample draws into the target itself.
TEST_F(D3D12MsaaFlush, TheMainPassClearsBindsDrawsAndResolves) {
  const auto keep = {"ClearRenderTargetView", "ClearDepthStencilView", "OMSetRenderTargets",
                     "DrawIndexedInstanced",  "DrawInstanced",         "ResolveSubresource"};
  const DrawBatch b = msaaBatch(DrawType::msaaStrokes, 2, 16);
  using V = std::vector<std::string>;
  EXPECT_EQ(names(flush({b}, 4), keep),
            (V{"ClearRenderTargetView", "ClearDepthStencilView", "OMSetRenderTargets with depth",
               "DrawIndexedInstanced", "ResolveSubresource", "OMSetRenderTargets"}));
  EXPECT_EQ(names(flush({b}, 1), keep),
            (V{"ClearRenderTargetView", "ClearDepthStencilView", "OMSetRenderTargets with depth",
               "DrawIndexedInstanced", "OMSetRenderTargets"}));
  EXPECT_EQ(names(flush({b}, 4, true, LoadAction::preserveRenderTarget), keep),
            (V{"OMSetRenderTargets", "DrawInstanced", "ClearDepthStencilView", "OMSetRenderTargets with depth",
               "DrawIndexedInstanced", "ResolveSubresource", "OMSetRenderTargets"}));
  EXPECT_EQ(gpu.target()->depthStencilTexture()->desc().Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(gpu.target()->depthStencilTexture()->desc().SampleDesc.Count, 4u);
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

// A batch with an advanced blend first copies the colour drawn so far into
// the copy that the colour plane's view shows it: a resolve at four samples,
// a copy at one; source-over batches copy nothing.
TEST_F(D3D12MsaaFlush, AnAdvancedBlendReadsTheColourUnderItThroughAView) {
  DrawBatch blended = msaaBatch(DrawType::msaaStrokes, 2, 16);
  blended.shaderFeatures |= ShaderFeatures::enableAdvancedBlend;
  blended.shaderMiscFlags = 0;
  blended.blendMode = uint8_t(rive::BlendMode::multiply);
  const DrawBatch plain = msaaBatch(DrawType::msaaStrokes, 2, 16);
  const auto keep = {"ResolveSubresource", "CopyResource", "DrawIndexedInstanced"};
  using V = std::vector<std::string>;
  EXPECT_EQ(names(flush({plain, blended}, 4, false), keep),
            (V{"DrawIndexedInstanced", "ResolveSubresource", "DrawIndexedInstanced", "ResolveSubresource"}));
  EXPECT_EQ(names(flush({plain, blended}, 1, false), keep),
            (V{"DrawIndexedInstanced", "CopyResource", "DrawIndexedInstanced"}));
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

namespace {

class D3D12MsaaFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

float halfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  const float sign = h & 0x8000 ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

// An orange square under a multiplied grey-blue square, opaque, pixel-aligned.
void drawMultiplied(RenderContext* context, rive::Renderer& r) {
  auto square = [&](rive::AABB box, rive::ColorInt color, rive::BlendMode mode) {
    rive::RawPath raw;
    raw.addRect(box);
    auto path = context->makeRenderPath(raw, rive::FillRule::nonZero);
    r.drawPath(path.get(), rivescenes::makeFill(*context, color, mode).get());
  };
  square({4, 4, 20, 20}, 0xFFFF8000, rive::BlendMode::srcOver);
  square({12, 12, 28, 28}, 0xFF80FFFF, rive::BlendMode::multiply);
}

}  // namespace

// Where the squares overlap, the product of the two colours (BGRA bytes):
// (255, 128, 0) x (128, 255, 255) / 255 = (128, 128, 0); elsewhere each
// square's own colour. Only the colour read from under the blend gives it.
TEST_F(D3D12MsaaFrame, AMultiplyBlendTakesTheColourUnderIt) {
  D3D12FrameRenderer gpu(synchronousOptions());
  for (int samples : {4, 1}) {
    const std::vector<uint8_t> pixels = gpu.drawFrame(
        32, 32, [&](rive::Renderer& r) { drawMultiplied(gpu.context(), r); }, samples);
    ASSERT_EQ(pixels.size(), 32u * 32 * 4);
    auto at = [&](int x, int y) {
      const uint8_t* p = &pixels[(size_t(y) * 32 + x) * 4];
      return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(16, 16), (std::vector<int>{0, 128, 128, 255})) << samples;
    EXPECT_EQ(at(8, 8), (std::vector<int>{0, 128, 255, 255})) << samples;
    EXPECT_EQ(at(24, 24), (std::vector<int>{255, 255, 128, 255})) << samples;
    EXPECT_EQ(at(2, 30), (std::vector<int>{0, 0, 0, 0})) << samples;
  }
  EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
}

// A frame over a preserved one loads it into the samples first: the second
// frame equals the Direct3D 11 context's, and keeps the first frame's square.
TEST_F(D3D12MsaaFrame, APreservedFrameIsLoadedIntoTheSamples) {
  GpuFrameRenderer d3d11(synchronousOptions());
  D3D12FrameRenderer d3d12(synchronousOptions());
  const rivescenes::TestScene* first = rivescenes::findScene("fill_nonzero_star");
  const rivescenes::TestScene* second = rivescenes::findScene("blend_multiply");
  ASSERT_TRUE(first && second);
  const int w = first->width, h = first->height;
  std::vector<uint8_t> a, b;
  for (auto [scene, load] :
       {std::pair{first, LoadAction::clear}, std::pair{second, LoadAction::preserveRenderTarget}}) {
    a = d3d11.drawFrame(
        w, h, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, 4, false, load);
    b = d3d12.drawFrame(
        w, h, [&](rive::Renderer& r) { scene->draw(*d3d12.context(), r); }, 4, false, load);
    EXPECT_EQ(byteDifference(a, b, w), "");
  }
  const std::vector<uint8_t> alone = d3d12.drawFrame(
      w, h, [&](rive::Renderer& r) { second->draw(*d3d12.context(), r); }, 4);
  EXPECT_NE(byteDifference(alone, b, w), "");
  EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
}

// The soft GPU's thread count changes nothing: a stroked, clipped and blended
// set of scenes at four samples, on 1, 3 and 16 threads, each equal to the
// Direct3D 11 frames.
TEST_F(D3D12MsaaFrame, FramesAreTheSameOnOneThreeAndSixteenThreads) {
  const char* names[] = {"stroke_join_round", "clip_nested", "blend_hard_light", "fill_evenodd_nested"};
  auto frames = [&](auto& gpu) {
    std::vector<uint8_t> all;
    for (const char* name : names) {
      const rivescenes::TestScene* scene = rivescenes::findScene(name);
      if (!scene) return std::vector<uint8_t>{};
      const std::vector<uint8_t> pixels = gpu.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); }, 4);
      all.insert(all.end(), pixels.begin(), pixels.end());
    }
    return all;
  };
  expectD3D12FramesOnThreadsEqualD3D11("RIVE_D3D12_MSAA_THREADS_DIR", frames);
}

// A target without unordered access and one with it, and frames that change
// mode and sample count on one target: each frame equals the Direct3D 11
// context's (the msaa mode draws into the target itself or resolves into it,
// whether the target has unordered access or not).
TEST_F(D3D12MsaaFrame, TargetsWithAndWithoutUnorderedAccessAcrossModeChanges) {
  const rivescenes::TestScene* scene = rivescenes::findScene("blend_color_burn");
  ASSERT_NE(scene, nullptr);
  struct Frame {
    int32_t samples;
    bool disableRasterOrdering;
  };
  for (bool unorderedAccess : {false, true}) {
    SCOPED_TRACE(unorderedAccess ? "target with unordered access" : "target without unordered access");
    // Raster ordering into a BGRA target without unordered access is left
    // out: it copies its RGBA offscreen plane back, which Direct3D 12 refuses.
    // Atomics there blend onto the offscreen plane and resolve into the target.
    std::vector<Frame> frames = {{4, false}, {1, false}, {0, true}, {4, false}};
    if (unorderedAccess) frames.insert(frames.begin() + 2, Frame{0, false});
    GpuFrameRenderer d3d11(synchronousOptions(), unorderedAccess);
    D3D12FrameRenderer d3d12(synchronousOptions(), unorderedAccess);
    for (const Frame& f : frames) {
      const std::vector<uint8_t> a = d3d11.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d11.context(), r); }, f.samples,
          f.disableRasterOrdering);
      const std::vector<uint8_t> b = d3d12.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*d3d12.context(), r); }, f.samples,
          f.disableRasterOrdering);
      EXPECT_EQ(byteDifference(a, b, scene->width), "") << f.samples << " samples";
    }
    EXPECT_FALSE(d3d12.target()->targetIsUAV() && !unorderedAccess);
    EXPECT_EQ(d3d12.debugMessages(), std::vector<std::string>{});
  }
}

// Sixteen-bit targets (as canvases have) in the mode, at four samples and one:
// the multiplied squares' colours within a step of the exact products, as in
// the raster-ordering mode.
TEST_F(D3D12MsaaFrame, SixteenBitTargetsTakeTheMode) {
  for (DXGI_FORMAT format : {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT}) {
    SCOPED_TRACE(format == DXGI_FORMAT_R16G16B16A16_UNORM ? "RGBA16 unorm" : "RGBA16 float");
    D3D12FrameRenderer gpu(synchronousOptions(), true, format);
    for (int samples : {4, 1, 0}) {
      const std::vector<uint8_t> pixels = gpu.drawFrame(
          32, 32, [&](rive::Renderer& r) { drawMultiplied(gpu.context(), r); }, samples);
      ASSERT_EQ(pixels.size(), 32u * 32 * 8);
      auto at = [&](int x, int y) {
        std::array<float, 4> rgba;
        for (int c = 0; c < 4; ++c) {
          uint16_t v;
          memcpy(&v, &pixels[(size_t(y) * 32 + x) * 8 + c * 2], 2);
          rgba[c] = format == DXGI_FORMAT_R16G16B16A16_UNORM ? v / 65535.0f : halfToFloat(v);
        }
        return rgba;
      };
      const float half = 128 / 255.0f;
      const struct {
        int x, y;
        std::array<float, 4> rgba;
      } expected[] = {{16, 16, {half, half, 0, 1}}, {8, 8, {1, half, 0, 1}}, {24, 24, {half, 1, 1, 1}}, {2, 30, {}}};
      for (const auto& e : expected)
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(at(e.x, e.y)[c], e.rgba[c], 1.0 / 255) << samples << " samples at " << e.x << "," << e.y;
    }
    EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  }
}
