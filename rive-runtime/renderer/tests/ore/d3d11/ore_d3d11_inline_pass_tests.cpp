// Inline render passes on the Direct3D 11 context: nothing reaches the device
// until a pass finishes (or dies unfinished); then it runs whole, with the
// pixels of the direct calls.
#include "ore_d3d11_test_support.hpp"

#include "../ore_mirrored_gradient.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/cmd/inline_deferred_render_pass.hpp"

#include <d3d11_standin.h>

namespace rive::ore::testing {
namespace {

using cmd::InlineDeferredRenderPass;
using gpu::BackendCounter;
using Microsoft::WRL::ComPtr;

class OreInlinePass : public OreD3D11Fixture {
 protected:
  static uint64_t passes() { return gpu::backendCounter(BackendCounter::oreRenderPasses); }

  rcp<RenderPass> inlinePass(const RenderPassDesc& desc) { return make_rcp<InlineDeferredRenderPass>(ore.get(), desc); }

  std::vector<gpu::testing::Rgba> pixelsOf(Texture* texture) {
    ComPtr<ID3D11Texture2D> native;
    EXPECT_EQ(static_cast<TextureD3D11*>(texture)->native()->QueryInterface(IID_PPV_ARGS(&native)), S_OK);
    return readBack(native.Get());
  }
};

TEST_F(OreInlinePass, TheMirroredGradientDrawnInlineGivesItsKnownPixels) {
  const uint64_t before = passes();
  // The second pass samples what the first drew: the first ran at its finish.
  rcp<Texture> frame =
      drawMirroredGradient(ore.get(), modulesOf(ore.get()), [&](const RenderPassDesc& d) { return inlinePass(d); });
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(passes() - before, 2u);
  const std::vector<gpu::testing::Rgba> pixels = pixelsOf(frame.get());
  ASSERT_EQ(pixels.size(), 32u * 32u);
  expectMirroredGradient(reinterpret_cast<const uint8_t*>(pixels.data()));
}

TEST_F(OreInlinePass, RunsAtFinishOrDeathAndANestedPassRunsFirst) {
  TextureDesc td;
  td.width = td.height = 4;
  td.format = TextureFormat::rgba8unorm;
  td.renderable = true;
  rcp<Texture> target = ore->makeTexture(td);
  TextureViewDesc vd;
  vd.texture = target.get();
  rcp<TextureView> view = ore->makeTextureView(vd);
  auto clearTo = [&](float r, float g, float b) {
    RenderPassDesc d;
    d.colorAttachmentCount = 1;
    d.colorAttachments[0].view = view.get();
    d.colorAttachments[0].loadOp = LoadOp::clear;
    const float color[4] = {r, g, b, 1};
    std::copy(color, color + 4, d.colorAttachments[0].clearColor);
    return d;
  };
  auto firstPixel = [&] {
    const gpu::testing::Rgba p = pixelsOf(target.get())[0];
    return std::vector<int>{p.r, p.g, p.b, p.a};
  };
  ore->beginRenderPass(clearTo(0, 0, 1))->finish();
  const uint64_t before = passes();

  rcp<RenderPass> red = inlinePass(clearTo(1, 0, 0));
  red->draw(3, 1, 0, 0);  // no pipeline: dropped at replay as on the device
  EXPECT_EQ(passes(), before) << "recorded, not run";
  EXPECT_EQ(firstPixel(), (std::vector<int>{0, 0, 255, 255}));
  red = nullptr;  // dies unfinished: runs
  EXPECT_EQ(passes() - before, 1u);
  EXPECT_EQ(firstPixel(), (std::vector<int>{255, 0, 0, 255}));

  // The outer pass's finish finishes the inner one first, so the inner pass
  // runs first and the outer's clear is what stays, as a recording orders them.
  rcp<RenderPass> outer = inlinePass(clearTo(0, 1, 0));
  rcp<RenderPass> inner = inlinePass(clearTo(0, 0, 1));
  outer->finish();
  EXPECT_TRUE(inner->finished());
  EXPECT_EQ(passes() - before, 3u);
  EXPECT_EQ(firstPixel(), (std::vector<int>{0, 255, 0, 255}));
  inner->finish();
  inner = nullptr;
  EXPECT_EQ(passes() - before, 3u) << "each pass runs once";
  EXPECT_TRUE(ore->openPasses().empty());
}

}  // namespace
}  // namespace rive::ore::testing
