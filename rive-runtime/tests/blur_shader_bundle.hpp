// Direct3D shader bundles for blur tests and benchmarks: the blur of the
// texture at @group(0) @binding(0) (register t0) with the 3 x 3 kernel
// [1 2 1] x [1 2 1] / 16, edge texels repeated, in a fragment stage over a
// covering triangle or in a compute stage. Texel loads, so no sampler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fill_shader_bundle.hpp"

namespace rivetest {

// HLSL of `float4 blurAt(int2 c)`, the blur at texel `c` of `source`, a
// Texture2D<float4> of `width` x `height` texels.
inline std::string blurFunction(uint32_t width, uint32_t height) {
  return "float4 blurAt(int2 c) { float4 sum = float4(0, 0, 0, 0);"
         " for (int dy = -1; dy <= 1; ++dy) { for (int dx = -1; dx <= 1; ++dx) {"
         " int2 q = clamp(c + int2(dx, dy), int2(0, 0), int2(" +
         std::to_string(width - 1) + ", " + std::to_string(height - 1) +
         "));"
         " float w = (dx == 0 ? 2.0 : 1.0) * (dy == 0 ? 2.0 : 1.0);"
         " sum += w * source.Load(int3(q, 0)); } }"
         " return sum / 16.0; }";
}

// The blur in a fragment stage, for a source of `width` x `height` texels.
inline std::vector<uint8_t> blurShaderBundle(uint32_t width, uint32_t height) {
  const std::string fs = "Texture2D<float4> source : register(t0); " + blurFunction(width, height) +
                         " float4 fs_main(float4 p : SV_Position) : SV_Target { return blurAt(int2(p.xy)); }";
  return coveringShaderBundle(
      fs, {0, 0, uint8_t(rive::ore::BindingKind::sampledTexture), rive::ore::kStageFragment, 0xFFFF, 0, 0xFFFF, 2, 1});
}

// The blur in a compute stage `cs_main` (8 x 8 threads a group) that writes
// each texel, rounded to 8 bits a channel, as one word (red in the low byte)
// of the storage buffer at @binding(1) (register u0), row after row.
inline std::vector<uint8_t> computeBlurShaderBundle(uint32_t width, uint32_t height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  const std::string cs = "Texture2D<float4> source : register(t0); RWStructuredBuffer<uint> blurred : register(u0); " +
                         blurFunction(width, height) +
                         " [numthreads(8, 8, 1)] void cs_main(uint3 id : SV_DispatchThreadID) {"
                         " if (id.x >= " +
                         w + " || id.y >= " + h +
                         ") return;"
                         " uint4 b = uint4(floor(saturate(blurAt(int2(id.xy))) * 255.0 + 0.5));"
                         " blurred[id.y * " +
                         w + " + id.x] = b.x | (b.y << 8) | (b.z << 16) | (b.w << 24); }";
  using rive::ore::BindingKind;
  return shaderBundle(EntryTable(1).entry(2, "cs", "cs_main").code(cs),
                      {{0, 0, uint8_t(BindingKind::sampledTexture), rive::ore::kStageCompute, 0xFFFF, 0xFFFF, 0, 2, 1},
                       {0, 1, uint8_t(BindingKind::storageBufferRW), rive::ore::kStageCompute, 0xFFFF, 0xFFFF, 0}});
}

// A covering fragment stage that shows the words of a compute blur's buffer
// (register t0) as the texels of a `width`-texel-wide target.
inline std::vector<uint8_t> blurredWordsShaderBundle(uint32_t width) {
  const std::string fs =
      "StructuredBuffer<uint> blurred : register(t0);"
      " float4 fs_main(float4 p : SV_Position) : SV_Target {"
      " uint v = blurred[uint(p.y) * " +
      std::to_string(width) +
      " + uint(p.x)];"
      " return float4(v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24) / 255.0; }";
  return coveringShaderBundle(
      fs, {0, 0, uint8_t(rive::ore::BindingKind::storageBufferRO), rive::ore::kStageFragment, 0xFFFF, 0, 0xFFFF});
}

// A scripted drawable's Luau source for the blur effect over a canvas of
// `width` x `height`: each frame it draws a rectangle of green on blue into
// a Canvas, blurs the canvas's image into a GPUCanvas and draws that image.
// The blur runs in a compute pass (shader assets "blurCompute" and
// "blurredWords") where the device offers compute, else in a render pass
// (shader asset "blur"); with `blurred` false the Canvas's image is drawn.
inline std::string blurEffectSource(uint32_t width, uint32_t height, bool blurred) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "local width, height, blurred = " + w + ", " + h + ", " + (blurred ? "true" : "false") + R"(
return function(context)
  local picture = context:canvas({width = width, height = height})
  local blur = context:gpuCanvas({width = width, height = height})
  local sampler = ImageSampler('clamp', 'clamp', 'nearest')
  local box = Path.new()
  box:moveTo(Vector.xy(width / 4, height / 4)) box:lineTo(Vector.xy(width * 3 / 4, height / 4))
  box:lineTo(Vector.xy(width * 3 / 4, height * 5 / 8)) box:lineTo(Vector.xy(width / 4, height * 5 / 8)) box:close()
  local green = Paint.with({color = 0xFF00FF00})
  local compute, computeGroup, pipeline, group = nil, nil, nil, nil
  local function make()
    if context:features().computeShaders then
      local words = GPUBuffer.new({size = width * height * 4, usage = 'storage'})
      compute = GPUComputePipeline.new({compute = context:shader('blurCompute')})
      computeGroup = GPUBindGroup.new({layout = compute:getBindGroupLayout(0),
                                       textures = {{slot = 0, view = picture.image:view()}},
                                       storages = {{slot = 1, buffer = words}}})
      pipeline = GPUPipeline.new({vertex = context:shader('blurredWords'), vertexLayout = {},
                                  colorTargets = {{format = blur.format}}})
      group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0), storages = {{slot = 0, buffer = words}}})
    else
      pipeline = GPUPipeline.new({vertex = context:shader('blur'), vertexLayout = {},
                                  colorTargets = {{format = blur.format}}})
      group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0),
                                textures = {{slot = 0, view = picture.image:view()}}})
    end
  end
  return {
    draw = function(self, renderer)
      local r = picture:beginFrame({clearColor = 0xFF0000FF})
      r:drawPath(box, green)
      picture:endFrame()
      if not blurred then
        renderer:drawImage(picture.image, sampler, 'srcOver', 1)
        return
      end
      if pipeline == nil then make() end
      if compute ~= nil then
        local pass = GPUComputePass.new()
        pass:setPipeline(compute)
        pass:setBindGroup(0, computeGroup)
        pass:dispatch((width + 7) // 8, (height + 7) // 8)
        pass:finish()
      end
      local pass = blur:beginRenderPass({color = {{storeOp = 'store', clearColor = {0, 0, 0, 0}}}})
      pass:setPipeline(pipeline)
      pass:setBindGroup(0, group)
      pass:draw(3)
      pass:finish()
      renderer:drawImage(blur.image, sampler, 'srcOver', 1)
    end,
  }
end)";
}

// The same blur on the CPU over 8-bit channels: `pixels` holds `width` x
// `height` texels of 4 bytes, row after row; the result rounds to nearest.
inline std::vector<uint8_t> blurOnCpu(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(pixels.size());
  for (int y = 0; y < int(height); ++y)
    for (int x = 0; x < int(width); ++x)
      for (int channel = 0; channel < 4; ++channel) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = std::clamp(x + dx, 0, int(width) - 1), qy = std::clamp(y + dy, 0, int(height) - 1);
            sum += (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1) * pixels[(size_t(qy) * width + qx) * 4 + channel];
          }
        out[(size_t(y) * width + x) * 4 + channel] = uint8_t((sum + 8) / 16);
      }
  return out;
}

}  // namespace rivetest
