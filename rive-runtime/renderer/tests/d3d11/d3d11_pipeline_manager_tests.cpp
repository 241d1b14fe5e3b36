/*
 * Checks how the Direct3D 11 backend makes and picks its shaders, from the fixed objects built
 * with the manager to the draw pipelines made on request. The fixture makes a new device for each
 * of its tests, and each of those builds its own manager, so pipelines made in one test are not
 * found by the next. The loss test depends on its order: full-feature pipeline, hook, device
 * removal, then the requests that fail. The input layout tables are checked without a device.
 */
#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive/renderer/d3d11/d3d11_pipeline_manager.hpp"
#include "rive/renderer/gpu.hpp"

#include <d3d11_standin.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace rive::gpu;
using Microsoft::WRL::ComPtr;

namespace {

class D3D11PipelineManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &m_device,
                                nullptr, &m_context),
              S_OK);
    // The capabilities are set by hand, not probed, so the requests below do not vary with what
    // the device reports.
    m_caps.rasterOrdering = true;
    m_caps.typedUAVLoadStore = true;
  }
  ComPtr<ID3D11Device> m_device;
  ComPtr<ID3D11DeviceContext> m_context;
  D3DBackendCapabilities m_caps;
};

}  // namespace

TEST_F(D3D11PipelineManagerTest, MakesTheTenFixedObjectsFromTheEmbeddedShaders) {
  D3D11PipelineManager manager(m_context, m_device, m_caps, 0);
  EXPECT_TRUE(manager.m_colorRampLayout && manager.m_colorRampVertexShader && manager.m_colorRampPixelShader);
  EXPECT_TRUE(manager.m_tessellateLayout && manager.m_tessellateVertexShader && manager.m_tessellatePixelShader);
  EXPECT_TRUE(manager.m_featherAtlasLayout && manager.m_featherAtlasVertexShader);
  EXPECT_TRUE(manager.m_featherAtlasFillPixelShader && manager.m_featherAtlasStrokePixelShader);
}

TEST_F(D3D11PipelineManagerTest, DrawPipelinesHaveTheirDrawTypesInputLayouts) {
  D3D11PipelineManager manager(m_context, m_device, m_caps, uint32_t(ShaderCompilationMode::synchronous));
  for (uint8_t drawType : {0, 3, 4, 6}) {
    const D3D11DrawPipeline* p = manager.getPipeline({drawType, 0x100, 0, 0}, nullptr);
    ASSERT_NE(p, nullptr) << int(drawType);
    EXPECT_TRUE(p->layout && p->vertexShader && p->pixelShader) << int(drawType);
  }
}

namespace {
int g_pipelineLosses = 0;
void countPipelineLoss(int32_t) { ++g_pipelineLosses; }
}  // namespace

// A device lost while a pipeline's shaders are made: the loss reaches the
// hook, the pipeline is failed and the draw takes the full-feature pipeline
// made before; a draw type with no pipeline at all gets none (it is skipped).
TEST_F(D3D11PipelineManagerTest, ALossWhileAPipelineIsMadeFallsBackToTheFullFeatureOne) {
  D3D11PipelineManager manager(m_context, m_device, m_caps, uint32_t(ShaderCompilationMode::synchronous));
  PipelineRequest full{0, 0, 0, 0};
  // The feature set is worked out from the request with its features still 0, then stored in it;
  // this request is the one to fall back to.
  full.shaderFeatures = fullShaderFeatures(full, nullptr);
  const D3D11DrawPipeline* fullPipeline = manager.getPipeline(full, nullptr);
  ASSERT_NE(fullPipeline, nullptr);
  g_pipelineLosses = 0;
  ulvo::deviceLostHook.store(countPipelineLoss);
  ASSERT_EQ(UlvoD3D11RemoveDevice(m_device.Get(), DXGI_ERROR_DEVICE_REMOVED), S_OK);
  PipelineRequest specialised = full;
  specialised.shaderFeatures = 0x100 & full.shaderFeatures;
  // With equal features the second request would find the finished pipeline, and the test would
  // pass without making a shader on the lost device.
  ASSERT_NE(specialised.shaderFeatures, full.shaderFeatures);
  EXPECT_EQ(manager.getPipeline(specialised, nullptr), fullPipeline);
  EXPECT_GT(g_pipelineLosses, 0);
  // Draw type 3 was not requested from this manager before the loss, so it has no full-feature
  // pipeline to fall back to.
  EXPECT_EQ(manager.getPipeline({3, 0, 0, 0}, nullptr), nullptr);
  // The hook is shared by the whole process, so it is cleared to keep later tests from calling the
  // counter.
  ulvo::deviceLostHook.store(nullptr);
}

TEST(D3D11InputLayouts, ElementsPerDrawType) {
  EXPECT_EQ(drawInputLayout(0).size(), 2u);
  EXPECT_EQ(drawInputLayout(3).size(), 1u);
  auto rect = drawInputLayout(5);
  ASSERT_EQ(rect.size(), 12u);
  EXPECT_EQ(rect[11].InputSlot, 5u);
  EXPECT_STREQ(rect[11].SemanticName, "WC");
  EXPECT_EQ(rect[11].InputSlotClass, D3D11_INPUT_PER_INSTANCE_DATA);
  auto mesh = drawInputLayout(6);
  ASSERT_EQ(mesh.size(), 10u);
  EXPECT_EQ(mesh[1].InputSlot, 4u);
  EXPECT_EQ(mesh[5].Format, DXGI_FORMAT_R32_UINT);
  for (uint8_t t = 7; t <= 21; ++t) EXPECT_TRUE(drawInputLayout(t).empty()) << int(t);
  EXPECT_EQ(instanceAttributeFormat(9), DXGI_FORMAT_R16G16_SINT);
  EXPECT_EQ(instanceAttributeFormat(17), DXGI_FORMAT_UNKNOWN);
}
