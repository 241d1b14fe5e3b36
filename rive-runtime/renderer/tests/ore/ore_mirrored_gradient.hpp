// A scene of two passes for pixel tests on any ore context: a full-screen
// triangle writes a gradient of pixel centres into a 32 x 32 texture, and a
// second pass samples it mirrored, with its blue from a uniform. Pixel (x, y)
// of the frame then holds red = gradientValue(y), green = gradientValue(31 - x),
// blue = 0.2 x 255 = 51, alpha 255.
#pragma once

#include "ore_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace rive::ore::testing {

// A full-screen triangle, a gradient of pixel centres and a pass that samples
// it mirrored with its blue from a uniform; drawn by both Direct3D contexts.
constexpr const char* kFullScreenVS = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
constexpr const char* kGradientPS = R"(
float4 main(float4 pos : SV_Position) : SV_Target { return float4(pos.x / 32.0, pos.y / 32.0, 0.25, 1.0); })";
constexpr const char* kMirrorPS = R"(
cbuffer Params : register(b0) { float4 params; };
Texture2D<float4> gradient : register(t0);
SamplerState pointSampler : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target {
  float2 uv = pos.xy / 32.0;
  if (params.x > 0.5) uv.x = 1.0 - uv.x;
  float4 s = gradient.Sample(pointSampler, uv);
  return float4(s.g, s.r, params.z, 1.0);
})";

inline ModuleBlobs mirrorBlobs() {
  return {bindingTableBlob({{0, 0, 0, 2, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 16},
                            {0, 1, 3, 2, 0xFFFF, 0, 0xFFFF, 2, 1},
                            {0, 2, 5, 2, 0xFFFF, 0, 0xFFFF}},
                           {{0, 0x5EED}}),
          reflectionBlob({{1, "main", {key(0, 0), key(0, 1), key(0, 2)}, {}}}),
          {0, 1, 0, 2},
          {}};
}

// The scene on any context (a Direct3D 12 one inside its frame); returns the
// mirrored frame. `beginPass` makes the passes (the context's own by default).
template <typename MakeModule>
rcp<Texture> drawMirroredGradient(Context* ore, MakeModule module,
                                  std::function<rcp<RenderPass>(const RenderPassDesc&)> beginPass = {}) {
  if (!beginPass) beginPass = [ore](const RenderPassDesc& d) { return ore->beginRenderPass(d); };
  TextureDesc td;
  td.width = td.height = 32;
  td.format = TextureFormat::rgba8unorm;
  td.renderable = true;
  rcp<Texture> gradient = ore->makeTexture(td);
  rcp<Texture> frame = ore->makeTexture(td);
  TextureViewDesc vd;
  vd.texture = gradient.get();
  rcp<TextureView> gradientView = ore->makeTextureView(vd);
  vd.texture = frame.get();
  rcp<TextureView> frameView = ore->makeTextureView(vd);
  rcp<ShaderModule> vs = module(ShaderStage::vertex, kFullScreenVS, ModuleBlobs{});
  rcp<ShaderModule> gradientPS = module(ShaderStage::fragment, kGradientPS, ModuleBlobs{});
  rcp<ShaderModule> mirrorPS = module(ShaderStage::fragment, kMirrorPS, mirrorBlobs());
  PipelineDesc p1;
  p1.vertexModule = vs.get();
  p1.fragmentModule = gradientPS.get();
  p1.colorTargets[0].format = TextureFormat::rgba8unorm;
  std::string error;
  rcp<Pipeline> gradientPipeline = ore->makePipeline(p1, &error);
  EXPECT_NE(gradientPipeline, nullptr) << error;
  rcp<BindGroupLayout> layout = makeLayoutFromShaderModule(ore, mirrorPS.get(), 0, nullptr, 0);
  EXPECT_NE(layout, nullptr) << ore->lastError();
  const float params[4] = {1, 0, 0.2f, 0};
  rcp<Buffer> uniforms = ore->makeBuffer({BufferUsage::uniform, 16, params});
  rcp<Sampler> point = ore->makeSampler({});
  const BufferBinding ubo{0, uniforms.get(), 0, 0};
  const TextureBinding texture{1, gradientView.get()};
  const SamplerBinding sampler{2, point.get()};
  BindGroupDesc bg;
  bg.layout = layout.get();
  bg.uniformBuffers = &ubo;
  bg.uniformBufferCount = 1;
  bg.textures = &texture;
  bg.textureCount = 1;
  bg.samplers = &sampler;
  bg.samplerCount = 1;
  rcp<BindGroup> group = ore->makeBindGroup(bg);
  EXPECT_NE(group, nullptr) << ore->lastError();
  BindGroupLayout* layouts[] = {layout.get()};
  PipelineDesc p2 = p1;
  p2.fragmentModule = mirrorPS.get();
  p2.bindGroupLayouts = layouts;
  p2.bindGroupLayoutCount = 1;
  rcp<Pipeline> mirrorPipeline = ore->makePipeline(p2, &error);
  EXPECT_NE(mirrorPipeline, nullptr) << error;
  if (!gradientPipeline || !mirrorPipeline || !group) return nullptr;
  RenderPassDesc pass;
  pass.colorAttachments[0].view = gradientView.get();
  pass.colorAttachmentCount = 1;
  rcp<RenderPass> rp = beginPass(pass);
  rp->setPipeline(gradientPipeline.get());
  rp->draw(3, 1, 0, 0);
  rp->finish();
  pass.colorAttachments[0].view = frameView.get();
  rp = beginPass(pass);
  rp->setPipeline(mirrorPipeline.get());
  rp->setBindGroup(0, group.get(), nullptr, 0);
  rp->draw(3, 1, 0, 0);
  rp->finish();
  return frame;
}

inline uint8_t gradientValue(uint32_t i) { return uint8_t(std::lround((i + 0.5) / 32.0 * 255.0)); }

// Shader modules made on `ore` from HLSL text, for drawMirroredGradient.
inline auto modulesOf(Context* ore) {
  return [ore](ShaderStage stage, const char* source, const ModuleBlobs& blobs) {
    ShaderModuleDesc d = blobs.desc(stage);
    d.source = source;
    return ore->makeShaderModule(d);
  };
}

// Every pixel of the frame's 32 x 32 RGBA8 bytes as worked out above: pixel
// (x, y) samples texel (31 - x, y).
inline void expectMirroredGradient(const uint8_t* pixels) {
  int wrong = 0;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* p = pixels + (y * 32 + x) * 4;
      const bool ok = std::abs(p[0] - gradientValue(y)) <= 1 && std::abs(p[1] - gradientValue(31 - x)) <= 1 &&
                      p[2] == 51 && p[3] == 255;
      if (!ok && wrong++ < 4)
        ADD_FAILURE() << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                      << int(p[3]);
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace rive::ore::testing
