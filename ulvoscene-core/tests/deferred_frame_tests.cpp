// Scenes drawn through the deferred recording: each frame recorded, planned
// and replayed into the engine's sink reaches the same pixels as the same
// scene drawn directly, on Direct3D 11 and on Direct3D 12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../rive-runtime/tests/blur_shader_bundle.hpp"
#include "../../rive-runtime/tests/fill_shader_bundle.hpp"
#include "d3d11_softgpu.h"
#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

// `backend` names the host backend ("d3d11" or "d3d12").
std::vector<uint8_t> renderFrame(const std::vector<uint8_t>& bytes, bool deferred, uint32_t width, uint32_t height,
                                 const char* backend = "d3d11") {
  if (deferred)
    setenv("ULVOSCENE_FORCE_ORE", "1", 1);
  else
    unsetenv("ULVOSCENE_FORCE_ORE");
  setenv("ULVO_HOST_BACKEND", backend, 1);
  Engine engine;
  unsetenv("ULVO_HOST_BACKEND");
  EXPECT_NE(UlvoScene_GetSharedTextureHandle(engine, width, height), nullptr);
  EXPECT_EQ(engine.load(bytes), 0);
  unsetenv("ULVOSCENE_FORCE_ORE");
  EXPECT_EQ(UlvoScene_GetBackend(engine), std::string(backend) == "d3d12" ? 12 : 11);
  EXPECT_EQ(engine->deferredSession != nullptr, deferred);
  // Two frames: the second replays onto objects the first one made.
  UlvoScene_Render(engine);
  UlvoScene_Render(engine);
  EXPECT_EQ(engine->droppedDraws, 0u);
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
  return pixels;
}

TEST(DeferredFrame, TestSceneReplaysToItsKnownPixels) {
  const std::vector<uint8_t> pixels = renderFrame(scene(), true, 64, 64);
  // The red 16 x 16 rectangle covers [8, 24) x [8, 24): BGRA red inside, clear outside.
  auto at = [&](uint32_t x, uint32_t y) {
    return std::vector<uint8_t>(&pixels[(y * 64 + x) * 4], &pixels[(y * 64 + x) * 4 + 4]);
  };
  EXPECT_EQ(at(16, 16), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(at(4, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(30, 30), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The 13 bytes "ulvo3d_engine" anywhere in the file (here an animation's
// name) import it once, straight through a session; ULVO_NO_SINGLE_IMPORT
// keeps the plain import for a file without scripted drawables.
TEST(DeferredFrame, MarkedFileIsImportedThroughASession) {
  SceneSpec spec;
  spec.timelines[0].name = "ulvo3d_engine";
  const std::vector<uint8_t> bytes = scene(spec);
  {
    Engine engine;
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 64), nullptr);
    ASSERT_EQ(engine.load(bytes), 0);
    EXPECT_NE(engine->deferredSession, nullptr);
    UlvoScene_Render(engine);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    ASSERT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
    EXPECT_EQ(std::vector<uint8_t>(&pixels[(16 * 64 + 16) * 4], &pixels[(16 * 64 + 16) * 4 + 4]),
              (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
    // A plain file loaded next draws directly again.
    ASSERT_EQ(engine.load(scene()), 0);
    EXPECT_EQ(engine->deferredSession, nullptr);
    EXPECT_EQ(engine->replayState, nullptr);
  }
  setenv("ULVO_NO_SINGLE_IMPORT", "1", 1);
  Engine engine;
  EXPECT_EQ(engine.load(bytes), 0);
  unsetenv("ULVO_NO_SINGLE_IMPORT");
  EXPECT_EQ(engine->deferredSession, nullptr);
}

// Loads, on a 64 x 64 target, the spec's scene with a scripted drawable at
// (32, 32) that runs `source`; the file goes through a session.
void loadDrawable(Engine& engine, const char* source, SceneSpec spec) {
  const uint32_t size = UlvoScene_CompileScript(source, 0, nullptr, 0, nullptr, 0);
  std::string bytecode(size, '\0');
  ASSERT_EQ(UlvoScene_CompileScript(source, 0, bytecode.data(), size, nullptr, 0), size);
  spec.scripts = {{"gpu", bytecode}};
  spec.drawableScript = 0;
  spec.drawableX = spec.drawableY = 32;
  UlvoScene_SetRunUnsignedScripts(engine, 1);
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 64), nullptr);
  ASSERT_EQ(engine.load(scene(spec)), 0);
  ASSERT_NE(engine->deferredSession, nullptr);
}

// A scripted drawable at (32, 32) whose draw clears a 16 x 16 GPU canvas in a
// render pass, to a colour of its own for each frame, and draws the canvas's
// image. The file goes through a session (it holds a scripted drawable); each
// frame's pass is recorded and replayed before the screen samples the canvas,
// which the first frame's replay made and later frames reuse.
TEST(DeferredFrame, AScriptsGpuPassReachesEachFrame) {
  const char* source = R"(
return function(context)
  local canvas = context:gpuCanvas({width = 16, height = 16})
  local sampler = ImageSampler('clamp', 'clamp', 'nearest')
  local colors = {{0.2, 0.4, 0.6, 1}, {0.6, 0.2, 0.4, 1}, {1, 1, 0, 1}}
  local frame = 0
  return {
    draw = function(self, renderer)
      frame = frame % 3 + 1
      local pass = canvas:beginRenderPass({color = {{storeOp = 'store', clearColor = colors[frame]}}})
      pass:finish()
      renderer:drawImage(canvas.image, sampler, 'srcOver', 1)
    end,
  }
end)";
  Engine engine;
  ASSERT_NO_FATAL_FAILURE(loadDrawable(engine, source, {}));
  // BGRA bytes of each frame's clear: 0.2, 0.4 and 0.6 are 51, 102 and 153 of 255.
  const std::vector<uint8_t> expected[] = {{153, 102, 51, 255}, {102, 51, 153, 255}, {0, 255, 255, 255}};
  std::vector<uint8_t> pixels(64 * 64 * 4);
  auto at = [&](uint32_t x, uint32_t y) {
    return std::vector<uint8_t>(&pixels[(y * 64 + x) * 4], &pixels[(y * 64 + x) * 4 + 4]);
  };
  for (int frame = 0; frame < 4; ++frame) {
    UlvoScene_Render(engine);
    ASSERT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
    // The image covers [32, 48) x [32, 48); the box stays red behind nothing.
    for (uint32_t y : {32u, 40u, 47u})
      for (uint32_t x : {32u, 40u, 47u}) EXPECT_EQ(at(x, y), expected[frame % 3]) << frame << " at " << x << "," << y;
    EXPECT_EQ(at(50, 40), (std::vector<uint8_t>{0, 0, 0, 0})) << frame;
    EXPECT_EQ(at(16, 16), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF})) << frame;
  }
  EXPECT_EQ(engine->droppedDraws, 0u);
}

// A scripted drawable whose draw runs a pipeline of the file's shader asset
// in a render pass on its GPU canvas and draws the canvas's image: the
// shader's modules, the pipeline, its bind group and the pass are recorded
// and replayed on the device, and the triangle that covers the canvas reaches
// the frame in the colour each frame writes into the uniform buffer, in the
// same pixels on Direct3D 11 and on Direct3D 12.
TEST(DeferredFrame, AScriptsPipelineReachesTheFrame) {
  const char* source = R"(
return function(context)
  local canvas = context:gpuCanvas({width = 16, height = 16})
  local sampler = ImageSampler('clamp', 'clamp', 'nearest')
  local shader = context:shader('fill')
  local fill = GPUBuffer.new({size = 16, usage = 'uniform'})
  local colors = {{0, 1, 0, 1}, {1, 0, 0, 1}}
  local pipeline, group = nil, nil
  local frame = 0
  return {
    draw = function(self, renderer)
      if pipeline == nil then
        pipeline = GPUPipeline.new({vertex = shader, vertexLayout = {}, colorTargets = {{format = canvas.format}}})
        group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0), ubos = {{slot = 0, buffer = fill}}})
      end
      frame = frame % 2 + 1
      local color = buffer.create(16)
      for i = 1, 4 do buffer.writef32(color, (i - 1) * 4, colors[frame][i]) end
      fill:write(color)
      local pass = canvas:beginRenderPass({color = {{storeOp = 'store', clearColor = {0, 0, 1, 1}}}})
      pass:setPipeline(pipeline)
      pass:setBindGroup(0, group)
      pass:draw(3)
      pass:finish()
      renderer:drawImage(canvas.image, sampler, 'srcOver', 1)
    end,
  }
end)";
  SceneSpec spec;
  spec.shaders = {{"fill", rivetest::fillShaderBundle()}};
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  // The frames of each backend, kept to compare Direct3D 12 with Direct3D 11.
  std::vector<std::vector<uint8_t>> frames[2];
  for (int b = 0; b < 2; ++b) {
    const char* backend = b ? "d3d12" : "d3d11";
    SCOPED_TRACE(backend);
    setenv("ULVO_HOST_BACKEND", backend, 1);
    Engine engine;
    unsetenv("ULVO_HOST_BACKEND");
    ASSERT_NO_FATAL_FAILURE(loadDrawable(engine, source, spec));
    ASSERT_EQ(UlvoScene_GetBackend(engine), b ? 12 : 11);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    auto at = [&](uint32_t x, uint32_t y) {
      return std::vector<uint8_t>(&pixels[(y * 64 + x) * 4], &pixels[(y * 64 + x) * 4 + 4]);
    };
    // BGRA of each frame's colour.
    const std::vector<uint8_t> expected[] = {{0, 255, 0, 255}, {0, 0, 255, 255}};
    for (int frame = 0; frame < 3; ++frame) {
      UlvoScene_Render(engine);
      ASSERT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
      // The canvas covers [32, 48) x [32, 48).
      for (uint32_t y : {32u, 40u, 47u})
        for (uint32_t x : {32u, 40u, 47u}) EXPECT_EQ(at(x, y), expected[frame % 2]) << frame << " at " << x << "," << y;
      EXPECT_EQ(at(50, 40), (std::vector<uint8_t>{0, 0, 0, 0})) << frame;
      frames[b].push_back(pixels);
    }
    EXPECT_EQ(engine->droppedDraws, 0u);
  }
  unsetenv("ULVO_ORE_SHADER_CACHE");
  EXPECT_TRUE(frames[0] == frames[1]) << "Direct3D 12 draws other pixels than Direct3D 11";
}

// The 16 x 16 region at (32, 32) of a frame, 4 bytes a pixel.
std::vector<uint8_t> drawableRegion(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> region;
  for (uint32_t y = 32; y < 48; ++y)
    region.insert(region.end(), &pixels[(y * 64 + 32) * 4], &pixels[(y * 64 + 48) * 4]);
  return region;
}

// The blur effect's frames on a 16 x 16 canvas (rivetest::blurEffectSource):
// the drawable's region of the second frame.
std::vector<uint8_t> effectRegion(const char* backend, bool blurred) {
  const std::string source = rivetest::blurEffectSource(16, 16, blurred);
  SceneSpec spec;
  spec.shaders = {{"blur", rivetest::blurShaderBundle(16, 16)},
                  {"blurCompute", rivetest::computeBlurShaderBundle(16, 16)},
                  {"blurredWords", rivetest::blurredWordsShaderBundle(16)}};
  setenv("ULVO_HOST_BACKEND", backend, 1);
  Engine engine;
  unsetenv("ULVO_HOST_BACKEND");
  loadDrawable(engine, source.c_str(), spec);
  EXPECT_EQ(UlvoScene_GetBackend(engine), std::string(backend) == "d3d12" ? 12 : 11);
  std::vector<uint8_t> pixels(64 * 64 * 4);
  UlvoScene_Render(engine);
  UlvoScene_Render(engine);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
  EXPECT_EQ(engine->droppedDraws, 0u);
  return drawableRegion(pixels);
}

// The blur of the Canvas drawn back through the GPUCanvas, in a render pass
// on Direct3D 11 (which has no compute) and in a compute pass on Direct3D
// 12: the same pixels on both, and within one step of a blur on the CPU of
// the Canvas's own pixels.
TEST(DeferredFrame, AScriptedBlurDrawsTheSamePixelsOnBothBackendsAndOnTheCpu) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  const std::vector<uint8_t> plain = effectRegion("d3d11", false);
  // BGRA: blue outside the box, green inside.
  ASSERT_EQ(std::vector<uint8_t>(&plain[0], &plain[4]), (std::vector<uint8_t>{255, 0, 0, 255}));
  ASSERT_EQ(std::vector<uint8_t>(&plain[(6 * 16 + 6) * 4], &plain[(6 * 16 + 6) * 4 + 4]),
            (std::vector<uint8_t>{0, 255, 0, 255}));
  const std::vector<uint8_t> expected = rivetest::blurOnCpu(plain, 16, 16);
  std::vector<uint8_t> blurred[2];
  for (int b = 0; b < 2; ++b) {
    const char* backend = b ? "d3d12" : "d3d11";
    SCOPED_TRACE(backend);
    blurred[b] = effectRegion(backend, true);
    ASSERT_EQ(blurred[b].size(), expected.size());
    size_t far = 0;
    for (size_t i = 0; i < expected.size(); ++i) far += std::abs(int(blurred[b][i]) - int(expected[i])) > 1;
    EXPECT_EQ(far, 0u) << "texels more than one step from the CPU's blur";
    // The box's corner texel (4, 4) mixes green and blue.
    EXPECT_NE(blurred[b][(4 * 16 + 4) * 4 + 1], plain[(4 * 16 + 4) * 4 + 1]);
  }
  unsetenv("ULVO_ORE_SHADER_CACHE");
  EXPECT_TRUE(blurred[0] == blurred[1]) << "Direct3D 12 blurs to other pixels than Direct3D 11";
}

// A scripted drawable whose pass on its GPU canvas runs, on the second frame
// only, a fragment shader that never ends: the soft GPU's hang budget stops
// it and removes the device. A lost Direct3D 11 device is the engine's end
// (the host makes a new engine, which draws the next frame); a lost Direct3D
// 12 device makes the engine reload on Direct3D 11 and draw the next frame.
TEST(DeferredFrame, ADeviceLostInAScriptedPassIsRecoveredAndTheNextFrameDrawn) {
  const char* source = R"(
return function(context)
  local canvas = context:gpuCanvas({width = 16, height = 16})
  local sampler = ImageSampler('clamp', 'clamp', 'nearest')
  local fill = GPUBuffer.new({size = 32, usage = 'uniform'})
  local pipeline, group = nil, nil
  local frame = 0
  return {
    draw = function(self, renderer)
      if pipeline == nil then
        pipeline = GPUPipeline.new({vertex = context:shader('spin'), vertexLayout = {},
                                    colorTargets = {{format = canvas.format}}})
        group = GPUBindGroup.new({layout = pipeline:getBindGroupLayout(0), ubos = {{slot = 0, buffer = fill}}})
      end
      frame = frame + 1
      local data = buffer.create(32)
      buffer.writef32(data, 4, 1)
      buffer.writeu32(data, 16, frame == 2 and 0 or 1)
      fill:write(data)
      local pass = canvas:beginRenderPass({color = {{storeOp = 'store', clearColor = {0, 0, 1, 1}}}})
      pass:setPipeline(pipeline)
      pass:setBindGroup(0, group)
      pass:draw(3)
      pass:finish()
      renderer:drawImage(canvas.image, sampler, 'srcOver', 1)
    end,
  }
end)";
  // The loop steps by `step`: 0 never ends. Four steps of 1 make alpha 1.
  const char* spin =
      "cbuffer Fill : register(b0) { float4 color; uint step; };"
      " float4 fs_main(float4 p : SV_Position) : SV_Target {"
      " float alpha = 0; for (uint i = 0; i < 4; i += step) alpha += 0.25;"
      " return float4(color.rgb, alpha); }";
  SceneSpec spec;
  spec.shaders = {{"spin", rivetest::fillShaderBundle(spin, 32)}};
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  // A small budget keeps the hang short; the default comes back however the test ends.
  struct SmallShaderBudget {
    SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(100000); }
    ~SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(0); }
  } budget;
  const std::vector<uint8_t> green = {0, 255, 0, 255};
  std::vector<uint8_t> pixels(64 * 64 * 4);
  auto centre = [&](Engine& engine) {
    std::fill(pixels.begin(), pixels.end(), 0);
    UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr);
    return std::vector<uint8_t>(&pixels[(40 * 64 + 40) * 4], &pixels[(40 * 64 + 40) * 4 + 4]);
  };
  for (const char* backend : {"d3d11", "d3d12"}) {
    SCOPED_TRACE(backend);
    const bool d3d12 = std::string(backend) == "d3d12";
    setenv("ULVO_HOST_BACKEND", backend, 1);
    Engine engine;
    unsetenv("ULVO_HOST_BACKEND");
    ASSERT_NO_FATAL_FAILURE(loadDrawable(engine, source, spec));
    ASSERT_EQ(UlvoScene_GetBackend(engine), d3d12 ? 12 : 11);
    UlvoScene_Render(engine);
    EXPECT_EQ(centre(engine), green);
    testing::internal::CaptureStderr();
    UlvoScene_Render(engine);
    const std::string said = testing::internal::GetCapturedStderr();
    if (!d3d12) {
      EXPECT_NE(said.find("the D3D11 device was lost"), std::string::npos) << said;
      EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 11);
      EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(engine), 2);
      // The host makes a new engine on a new device; the scene draws again.
      Engine again;
      ASSERT_NO_FATAL_FAILURE(loadDrawable(again, source, spec));
      UlvoScene_Render(again);
      EXPECT_EQ(centre(again), green);
      EXPECT_EQ(UlvoScene_GetDeviceLostState(again), 0);
      continue;
    }
    // The next frame finds the Direct3D 12 device lost, reloads on Direct3D 11 and draws.
    testing::internal::CaptureStderr();
    UlvoScene_Render(engine);
    const std::string fellBack = testing::internal::GetCapturedStderr();
    EXPECT_NE(fellBack.find("the D3D12 device was lost"), std::string::npos) << fellBack;
    EXPECT_EQ(fellBack.find("D3D11 device was lost"), std::string::npos) << fellBack;
    EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 12);
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(engine), 1);
    EXPECT_EQ(UlvoScene_GetBackend(engine), 11);
    EXPECT_EQ(centre(engine), green);
  }
  unsetenv("ULVO_ORE_SHADER_CACHE");
}

class DeferredSample : public testing::TestWithParam<const char*> {};

TEST_P(DeferredSample, ReplaysToTheSamePixelsAsDrawnDirectly) {
  const std::vector<uint8_t> bytes = sample(GetParam());
  ASSERT_FALSE(bytes.empty());
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  for (const char* backend : {"d3d11", "d3d12"}) {
    SCOPED_TRACE(backend);
    const std::vector<uint8_t> direct = renderFrame(bytes, false, 96, 96, backend);
    const std::vector<uint8_t> replayed = renderFrame(bytes, true, 96, 96, backend);
    ASSERT_EQ(direct.size(), replayed.size());
    size_t differing = 0;
    for (size_t i = 0; i < direct.size(); ++i) differing += direct[i] != replayed[i];
    EXPECT_EQ(differing, 0u);
  }
  unsetenv("ULVO_ORE_SHADER_CACHE");
}

// Gradients, images and image meshes, feathers, blend modes and clips.
INSTANTIATE_TEST_SUITE_P(Samples, DeferredSample,
                         testing::Values("avatar_image_mesh_2026.riv", "bird_images_2022.riv", "cat_blend_2023.riv",
                                         "lines_feather_2025.riv", "navbutton_2024.riv", "dash_bones_2022_notoc.riv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('_'));
                         });

}  // namespace
}  // namespace ulvo
