// A BGRA8 target drawn through the RGBA offscreen plane (typed unordered
// access off, or a target that is no unordered-access view): the copies
// between the two, which a copy command refuses across format families, are
// draws, and the frames are those of the target written directly.
#include "gpu_scene_support.hpp"
#include "rive_test_scenes/test_scenes.hpp"
#include "scene_test_support.hpp"

#include <d3d11_executor.h>
#include <d3d11_standin.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

class OffscreenCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
};

D3DBackendOptions untypedOptions() {
  D3DBackendOptions options = synchronousOptions();
  options.disableTypedUAVLoadStore = true;
  return options;
}

// A scene cleared, then drawn again over itself moved (preserved): both
// frames' rows, one after the other.
std::vector<uint8_t> clearedAndPreserved(GpuFrameRenderer& gpu, const rivescenes::TestScene& scene, bool atomics) {
  auto draw = [&](rive::Renderer& r) { scene.draw(*gpu.context(), r); };
  std::vector<uint8_t> both = gpu.drawFrame(scene.width, scene.height, draw, 0, atomics);
  const std::vector<uint8_t> over = gpu.drawFrame(
      scene.width, scene.height,
      [&](rive::Renderer& r) {
        r.translate(scene.width / 3.0f, scene.height / 4.0f);
        draw(r);
      },
      0, atomics, LoadAction::preserveRenderTarget);
  both.insert(both.end(), over.begin(), over.end());
  return both;
}

}  // namespace

// Every hand-built scene in both interlock modes. Without typed access the
// shaders keep packed words, rounded where typed stores are not: one step.
// With typed access into an offscreen plane the pixels are those of the
// target's own view.
TEST_F(OffscreenCopy, FramesThroughTheOffscreenPlaneEqualTheFramesDrawnIntoTheTarget) {
  GpuFrameRenderer direct(synchronousOptions());
  struct {
    const char* name;
    GpuFrameRenderer gpu;
    int maxError;
  } cases[] = {
      {"typed access off", GpuFrameRenderer(untypedOptions()), 1},
      {"no unordered-access target", GpuFrameRenderer(synchronousOptions(), false), 0},
  };
  ASSERT_NE(direct.context(), nullptr);
  ASSERT_TRUE(direct.impl()->capabilities().typedUAVLoadStore);
  for (const auto& c : cases) ASSERT_NE(c.gpu.context(), nullptr) << c.name;
  ASSERT_FALSE(cases[0].gpu.impl()->capabilities().typedUAVLoadStore);
  for (const rivescenes::TestScene& scene : rivescenes::testScenes())
    for (bool atomics : {false, true}) {
      SCOPED_TRACE(scene.name + (atomics ? " atomics" : " raster ordering"));
      const std::vector<uint8_t> expected = clearedAndPreserved(direct, scene, atomics);
      for (auto& c : cases) {
        const std::vector<uint8_t> got = clearedAndPreserved(c.gpu, scene, atomics);
        const ulvotest::PixelDifference d = comparePacked(got, expected, scene.width, 2 * scene.height);
        EXPECT_LE(d.maxError, c.maxError) << c.name << ": " << d.report();
      }
    }
}

// The copies are draws of one triangle: the target's pixels into the offscreen
// plane's RGBA view where a frame is preserved, and in raster ordering the
// plane back into the target's BGRA view (the atomics resolve writes the
// target itself). A shader blend mode keeps the atomics colour offscreen.
// Steady frames make no Direct3D object.
TEST_F(OffscreenCopy, TheCopiesAreDrawsAndSteadyFramesMakeNoObjects) {
  GpuFrameRenderer gpu(untypedOptions());
  ASSERT_NE(gpu.context(), nullptr);
  const rivescenes::TestScene* scene = rivescenes::findScene("blend_hue");
  ASSERT_NE(scene, nullptr);
  std::vector<DXGI_FORMAT> copies;
  ulvo::d3d11::setDrawObserver(gpu.device(), [&](const ulvo::d3d11::PipelineState& s, const ulvo::d3d11::DrawCall& c) {
    if (c.kind != ulvo::d3d11::DrawCall::Kind::draw || c.count != 3 || !s.renderTargets[0]) return;
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    s.renderTargets[0]->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_R16_FLOAT) copies.push_back(desc.Format);  // not the atlas blur
  });
  const struct {
    bool atomics;
    LoadAction load;
    std::vector<DXGI_FORMAT> copies;
  } cases[] = {
      {false, LoadAction::clear, {DXGI_FORMAT_B8G8R8A8_UNORM}},
      {false, LoadAction::preserveRenderTarget, {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}},
      {true, LoadAction::clear, {}},
      {true, LoadAction::preserveRenderTarget, {DXGI_FORMAT_R8G8B8A8_UNORM}},
  };
  auto frames = [&] {
    std::vector<uint8_t> all;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (c.atomics ? "atomics" : "raster ordering") << ", "
                                        << (c.load == LoadAction::clear ? "cleared" : "preserved"));
      copies.clear();
      const std::vector<uint8_t> pixels = gpu.drawFrame(
          scene->width, scene->height, [&](rive::Renderer& r) { scene->draw(*gpu.context(), r); }, 0, c.atomics,
          c.load);
      EXPECT_EQ(copies, c.copies);
      all.insert(all.end(), pixels.begin(), pixels.end());
    }
    return all;
  };
  frames();
  const UINT64 made = UlvoD3D11DeviceChildrenMade(gpu.device());
  const std::vector<uint8_t> second = frames();
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(gpu.device()), made);
  EXPECT_EQ(byteDifference(frames(), second, scene->width), "");
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(gpu.device()), made);
  ulvo::d3d11::setDrawObserver(gpu.device(), nullptr);
}
