// Multisampled passes that resolve, and depth tests between draws, on the
// Direct3D 11 stand-in.
#include "ore_d3d11_test_support.hpp"

#include <gtest/gtest.h>

namespace rive::ore::testing {
namespace {

// Draws full-screen triangles through the ore context and compares what is read back from the
// fixture's target with one expected colour. SetUp wraps that target as `frame`; a test then
// compiles its shaders, builds pipelines, and records passes that write to `frame` directly or
// resolve into it. Pixels are read back after `finish`, so expectEverywhere comes last. `frame`
// comes from `ore`, so TearDown drops it before the base fixture resets the context.
class OreD3D11Passes : public OreD3D11Fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OreD3D11Fixture::SetUp());
    frame = ore->wrapTarget(target.get());
  }
  void TearDown() override {
    frame = nullptr;
    OreD3D11Fixture::TearDown();
  }

  rcp<TextureView> viewOf(const TextureDesc& d, rcp<Texture>* texture) {
    *texture = ore->makeTexture(d);
    TextureViewDesc v;
    v.texture = texture->get();
    return ore->makeTextureView(v);
  }
  // Every pixel of the frame is `want`.
  void expectEverywhere(gpu::testing::Rgba want) {
    const auto pixels = readBack();
    int wrong = 0;
    for (uint32_t i = 0; i < pixels.size(); ++i) {
      const auto p = pixels[i];
      // The count goes up just for a mismatch, because `&&` stops earlier otherwise, so a wholly
      // wrong frame gives four messages and not one per pixel.
      if ((p.r != want.r || p.g != want.g || p.b != want.b || p.a != want.a) && wrong++ < 4)
        ADD_FAILURE() << "pixel " << i % kWidth << "," << i / kWidth << " is " << int(p.r) << "," << int(p.g) << ","
                      << int(p.b) << "," << int(p.a);
    }
  }

  rcp<TextureView> frame;
};

// A full-screen triangle at the depth that the source names.
std::string fullScreenAt(const char* depth) {
  // Vertex ids 0, 1, 2 give p = (0,0), (2,0), (0,2), hence positions (-1,1), (3,1), (-1,-3): one
  // triangle that covers the whole clip square without a vertex buffer. `depth` is pasted in as
  // HLSL text, and with w = 1 it is the depth that gets tested.
  return std::string(R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), )") +
         depth + ", 1);\n}";
}
constexpr const char* kRedPS = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }";
constexpr const char* kGreenPS = "float4 main() : SV_Target { return float4(0, 1, 0, 1); }";
constexpr const char* kBluePS = "float4 main() : SV_Target { return float4(0, 0, 1, 1); }";

TEST_F(OreD3D11Passes, AMultisampledPassResolvesIntoTheFrame) {
  TextureDesc msaa;
  msaa.width = msaa.height = 64;
  msaa.renderable = true;
  msaa.sampleCount = 4;
  rcp<Texture> msaaTexture;
  rcp<TextureView> msaaView = viewOf(msaa, &msaaTexture);
  const std::string vsSource = fullScreenAt("0");
  rcp<ShaderModule> vs = module(ShaderStage::vertex, vsSource.c_str());
  // 0.2, 0.4, 0.6 are 51, 102, 153 of 255 exactly; every sample holds them, so the resolve keeps them.
  rcp<ShaderModule> ps =
      module(ShaderStage::fragment, "float4 main() : SV_Target { return float4(0.2, 0.4, 0.6, 1); }");
  PipelineDesc d;
  d.vertexModule = vs.get();
  d.fragmentModule = ps.get();
  d.colorTargets[0].format = TextureFormat::rgba8unorm;
  d.sampleCount = 4;
  std::string error;
  rcp<Pipeline> pipeline = ore->makePipeline(d, &error);
  ASSERT_NE(pipeline, nullptr) << error;
  RenderPassDesc pass;
  pass.colorAttachments[0].view = msaaView.get();
  // The draw goes to the four-sample view. The frame, which expectEverywhere reads, gets its
  // pixels through the resolve.
  pass.colorAttachments[0].resolveView = frame.get();
  pass.colorAttachmentCount = 1;
  rcp<RenderPass> rp = ore->beginRenderPass(pass);
  rp->setPipeline(pipeline.get());
  rp->draw(3, 1, 0, 0);
  rp->finish();
  expectEverywhere({51, 102, 153, 255});
}

TEST_F(OreD3D11Passes, DepthDecidesWhichDrawStays) {
  TextureDesc depth;
  depth.width = depth.height = 64;
  depth.format = TextureFormat::depth32float;
  rcp<Texture> depthTexture;
  rcp<TextureView> depthView = viewOf(depth, &depthTexture);
  struct Draw {
    const char* depth;
    const char* ps;
  } draws[] = {{"0.5", kRedPS}, {"0.7", kBluePS}, {"0.3", kGreenPS}};
  // Draw i puts its vertex module at 2*i and its fragment module at 2*i + 1, so modules[3] further
  // down is the blue pixel shader.
  std::vector<rcp<ShaderModule>> modules;
  std::vector<rcp<Pipeline>> pipelines;
  for (const Draw& draw : draws) {
    const std::string source = fullScreenAt(draw.depth);
    modules.push_back(module(ShaderStage::vertex, source.c_str()));
    modules.push_back(module(ShaderStage::fragment, draw.ps));
    PipelineDesc d;
    d.vertexModule = modules[modules.size() - 2].get();
    d.fragmentModule = modules.back().get();
    d.colorTargets[0].format = TextureFormat::rgba8unorm;
    d.depthStencilFormat = TextureFormat::depth32float;
    d.depthCompare = CompareFunction::less;
    // Without depth writes the order {0, 1} would end blue: 0.7 would be tested against the
    // cleared 1 and not against the 0.5 of the red draw.
    d.depthWrite = 1;
    std::string error;
    pipelines.push_back(ore->makePipeline(d, &error));
    ASSERT_NE(pipelines.back(), nullptr) << error;
  }
  DepthAttachment depthAttachment;
  depthAttachment.view = depthView.get();
  depthAttachment.depthClearValue = 1;
  RenderPassDesc pass;
  pass.colorAttachments[0].view = frame.get();
  pass.colorAttachmentCount = 1;
  pass.depthAttachment = &depthAttachment;
  // `order` holds indices into `pipelines`. In {1, 0}, 0.7 passes against the cleared 1 and 0.5
  // then passes against 0.7, so red wins whichever of the two is drawn first.
  struct Case {
    std::vector<int> order;
    gpu::testing::Rgba want;
  } cases[] = {
      {{0}, {255, 0, 0, 255}},
      {{0, 1}, {255, 0, 0, 255}},  // 0.7 is behind 0.5
      {{0, 1, 2}, {0, 255, 0, 255}},
      {{1, 0}, {255, 0, 0, 255}},
  };
  // The cases share one depth texture and rely on the clear at the start of each pass. Otherwise
  // the 0.3 left by the third case would reject both draws of the fourth.
  for (const Case& c : cases) {
    rcp<RenderPass> rp = ore->beginRenderPass(pass);
    for (int i : c.order) {
      rp->setPipeline(pipelines[i].get());
      rp->draw(3, 1, 0, 0);
    }
    rp->finish();
    expectEverywhere(c.want);
  }
  // A pipeline without depth does not fit a pass with depth: its draws are skipped.
  PipelineDesc flat;
  flat.vertexModule = modules[0].get();
  flat.fragmentModule = modules[3].get();
  flat.colorTargets[0].format = TextureFormat::rgba8unorm;
  rcp<Pipeline> flatPipeline = ore->makePipeline(flat, nullptr);
  rcp<RenderPass> rp = ore->beginRenderPass(pass);
  // A fitting pipeline goes first, so that a refused setPipeline that left it in place would show
  // as a red frame.
  rp->setPipeline(pipelines[0].get());
  rp->setPipeline(flatPipeline.get());
  rp->draw(3, 1, 0, 0);
  rp->finish();
  EXPECT_EQ(ore->lastError(),
            "setPipeline: depth attachment pipeline has no depth but pass provides it (pipeline=0, pass=1)");
  // The last case left the frame red, so zeros mean that the pass did clear it and that the draw
  // added nothing.
  expectEverywhere({0, 0, 0, 0});
}

}  // namespace
}  // namespace rive::ore::testing
