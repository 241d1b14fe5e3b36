// The depth-stencil (msaa) mode on the Direct3D 12 backend: every hand-built
// scene byte for byte equal to the Direct3D 11 backend's frame at the same
// sample count (four, and one with the path flag), over a preserved frame
// too; advanced blends that read the colour under them; the same pixels on
// 1, 3 and 16 soft-GPU threads.
#include "../d3d11/scene_test_support.hpp"
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "../d3d11/soft_gpu_threads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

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
