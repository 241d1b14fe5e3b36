// The Direct3D 12 pipeline manager over the stand-in, whose pipeline creation
// checks every shader register against the root signature: the built-in root
// signature and its tag, the fixed pipelines from the embedded shaders, the
// draw types' input layouts, the draw-pipeline descriptions, and a draw
// pipeline compiled from the shader library.
#include "rive/renderer/d3d/shader_cache.hpp"
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>

using Microsoft::WRL::ComPtr;
using namespace rive::gpu;

namespace {

// Each test gets its own device, manager and scratch folder, and reads the manager's members
// directly to see what it built. SetUp points the process-wide pipeline library at the folder
// before the manager exists, so whatever the library saves lands there; TearDown undoes this in
// reverse. Some tests only ask for descriptions and inspect their fields, while others have
// pipelines made and then check the library's names or compare the returned pointers, which stand
// for cache identity.
class D3D12PipelineManagerTest : public ::testing::Test {
 protected:
  // Compiled shaders stay in memory: the test writes no cache files of the user's.
  static void SetUpTestSuite() { setenv("ULVO_ORE_SHADER_CACHE", "0", 1); }
  void SetUp() override {
    // The process id keeps concurrent runs apart, and the test name keeps tests within one run
    // apart.
    folder = std::filesystem::temp_directory_path() / ("ulvo-d3d12-manager-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left behind by an earlier run could otherwise feed its
    // saved pipelines into this one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    rive::ulvo::PipelineLibrary::resetProcessStateForTesting(&folder);
    // A fatal failure here skips the test body but still runs TearDown, which copes with a manager
    // that was never made.
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
    D3DBackendCapabilities caps;
    caps.isDirect3D12 = true;
    caps.rasterOrdering = true;
    manager = std::make_unique<D3D12PipelineManager>(device, caps, 1);  // synchronous compiles
  }
  void TearDown() override {
    // The manager goes first because the library saves when its last user goes: the folder and the
    // library's pointer to it must still be there. Deleting the folder earlier would lose the save
    // or leave files behind.
    manager.reset();
    rive::ulvo::PipelineLibrary::resetProcessStateForTesting(nullptr);
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  ComPtr<ID3D12Device> device;
  std::unique_ptr<D3D12PipelineManager> manager;
};

TEST_F(D3D12PipelineManagerTest, RootSignatureIsTheBuiltIn668BytesTaggedByItsContent) {
  const std::vector<uint8_t>& blob = d3d12RootSignatureBlob();
  ASSERT_EQ(blob.size(), 668u);
  // Recomputing the hash here pins both the seed and the hash function, so a change to either
  // shows up even when the blob stays the same.
  EXPECT_EQ(d3d12RootSignatureTag(), splitMixHash(blob.data(), blob.size(), 0x071E1257D6C96F23ull));
  ASSERT_TRUE(manager->m_rootSignature);
  uint64_t tag = 0;
  // GetPrivateData reads size as the room in the buffer and overwrites it with the bytes stored,
  // so it must start at 8 and is checked again afterwards.
  UINT size = sizeof tag;
  ASSERT_EQ(manager->m_rootSignature->GetPrivateData(rive::ulvo::kRootSignatureTagGuid, &size, &tag), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(tag, d3d12RootSignatureTag());
}

TEST_F(D3D12PipelineManagerTest, FixedPipelinesAreMadeThroughTheLibrary) {
  manager->makeGradientPipeline(DXGI_FORMAT_R8G8B8A8_UNORM);
  manager->makeTessellationPipeline();
  // This one call makes two pipelines, stroke and fill, so the library ends with 1 gradient + 1
  // tessellation + 2 atlas = 4 names.
  manager->makeFeatherAtlasPipelines();
  EXPECT_TRUE(manager->m_gradientPipeline);
  EXPECT_TRUE(manager->m_tesselationPipeline);
  EXPECT_TRUE(manager->m_featherAtlasStrokePipeline);
  EXPECT_TRUE(manager->m_featherAtlasFillPipeline);
  EXPECT_EQ(manager->pipelineLibrary()->names().size(), 4u);
  manager.reset();  // the library saves when its last user goes
  EXPECT_TRUE(std::filesystem::exists(folder / "d3d12-pipelines.bin"));
}

// The blur's uniforms are 44 root constants at b2 and its source a one-view
// table at t0, on a root signature tagged by its own content; its pipeline
// (which the stand-in checks against that root signature) goes through the
// library beside the fixed ones.
TEST_F(D3D12PipelineManagerTest, TheAtlasBlurPipelineHasItsOwnTaggedRootSignature) {
  const std::vector<uint8_t>& blob = d3d12AtlasBlurRootSignatureBlob();
  ComPtr<ID3D12VersionedRootSignatureDeserializer> reader;
  ASSERT_EQ(D3D12CreateVersionedRootSignatureDeserializer(blob.data(), blob.size(), IID_PPV_ARGS(&reader)), S_OK);
  // The description belongs to the deserializer, so desc and the references taken from it below
  // hold only while reader lives.
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc = nullptr;
  ASSERT_EQ(reader->GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION_1_1, &desc), S_OK);
  // Fatal, because the lines below index the parameter array.
  ASSERT_EQ(desc->Desc_1_1.NumParameters, 2u);
  const D3D12_ROOT_PARAMETER1& constants = desc->Desc_1_1.pParameters[kAtlasBlurRootConstants];
  EXPECT_EQ(constants.ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
  EXPECT_EQ(constants.Constants.ShaderRegister, 2u);
  // Root constants are counted in 32-bit values, hence the division by 4: 44 constants are a
  // 176-byte struct. With one more value for the table, the signature uses 45 of the 64 that
  // Direct3D 12 allows, which bounds how far the struct can grow.
  EXPECT_EQ(constants.Constants.Num32BitValues, sizeof(AtlasBlur) / 4);
  const D3D12_ROOT_PARAMETER1& source = desc->Desc_1_1.pParameters[kAtlasBlurRootSource];
  // Constants and DescriptorTable share a union, so the type must be settled before the table's
  // fields mean anything.
  ASSERT_EQ(source.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
  ASSERT_EQ(source.DescriptorTable.NumDescriptorRanges, 1u);
  EXPECT_EQ(source.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
  EXPECT_EQ(source.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 0u);

  manager->makeFeatherAtlasPipelines();
  manager->makeAtlasBlurPipeline();
  ASSERT_TRUE(manager->m_atlasBlurPipeline);
  ASSERT_TRUE(manager->m_atlasBlurRootSignature);
  uint64_t tag = 0;
  UINT size = sizeof tag;
  ASSERT_EQ(manager->m_atlasBlurRootSignature->GetPrivateData(rive::ulvo::kRootSignatureTagGuid, &size, &tag), S_OK);
  EXPECT_EQ(tag, splitMixHash(blob.data(), blob.size(), 0x071E1257D6C96F23ull));
  // The tags must differ, since they are what tells the two root signatures apart.
  EXPECT_NE(tag, d3d12RootSignatureTag());
  // Two atlas pipelines and the blur make 3 names.
  EXPECT_EQ(manager->pipelineLibrary()->names().size(), 3u);
}

TEST_F(D3D12PipelineManagerTest, DrawTypesHaveTheirInputLayouts) {
  struct Case {
    uint8_t drawType;
    uint32_t elements;
  };
  // A count of 0 means the draw type reads no vertex buffers at all. The type is printed as an int
  // because a uint8_t would come out as a character.
  for (Case c : {Case{0, 2}, Case{3, 1}, Case{5, 12}, Case{6, 10}, Case{7, 0}, Case{22, 1}, Case{24, 0}})
    EXPECT_EQ(d3d12DrawInputLayout(c.drawType).size(), c.elements) << int(c.drawType);
  const auto mesh = d3d12DrawInputLayout(6);
  EXPECT_STREQ(mesh[2].SemanticName, "AC");
  EXPECT_EQ(mesh[2].InputSlot, 5u);
  EXPECT_EQ(mesh[2].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
}

TEST_F(D3D12PipelineManagerTest, DrawPipelineDescriptionsFollowTheirProps) {
  // Empty shaders are enough: the descriptions are only inspected, and no pipeline is created from
  // them.
  D3D12VertexShader vs;
  D3D12PixelShader ps;
  struct Case {
    DrawPipelineProps props;
    D3D12_FILL_MODE fill;
    D3D12_CULL_MODE cull;
    DXGI_FORMAT format;
    BOOL blend;
    UINT8 writeMask;
  };
  // The cases go in contrasting pairs. Wireframe is honoured for type 3 but ignored for type 24. A
  // 16-bit target is UNORM with flag 0x1 but FLOAT with 0x800. Flag 0x1 blends and writes all
  // channels, 0x200 writes them without blending, and the remaining cases write no colour.
  const Case cases[] = {
      {{.drawType = 24, .wireframe = true},
       D3D12_FILL_MODE_SOLID,
       D3D12_CULL_MODE_NONE,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       FALSE,
       0},
      {{.drawType = 3, .wireframe = true},
       D3D12_FILL_MODE_WIREFRAME,
       D3D12_CULL_MODE_NONE,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       FALSE,
       0},
      {{.drawType = 0, .shaderMiscFlags = 0x800, .unorm16Target = true},
       D3D12_FILL_MODE_SOLID,
       D3D12_CULL_MODE_NONE,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       FALSE,
       0},
      {{.drawType = 5, .shaderMiscFlags = 0x1, .unorm16Target = true},
       D3D12_FILL_MODE_SOLID,
       D3D12_CULL_MODE_NONE,
       DXGI_FORMAT_R16G16B16A16_UNORM,
       TRUE,
       0xF},
      {{.drawType = 6, .shaderMiscFlags = 0x200},
       D3D12_FILL_MODE_SOLID,
       D3D12_CULL_MODE_NONE,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       FALSE,
       0xF},
      {{.drawType = 22}, D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, DXGI_FORMAT_R8G8B8A8_UNORM, FALSE, 0},
  };
  for (const Case& c : cases) {
    D3D12_GRAPHICS_PIPELINE_STATE_DESC d = manager->describeDrawPipeline(c.props, vs, ps);
    SCOPED_TRACE(int(c.props.drawType));
    EXPECT_EQ(d.RasterizerState.FillMode, c.fill);
    EXPECT_EQ(d.RasterizerState.CullMode, c.cull);
    EXPECT_EQ(d.RTVFormats[0], c.format);
    EXPECT_EQ(d.BlendState.RenderTarget[0].BlendEnable, c.blend);
    EXPECT_EQ(d.BlendState.RenderTarget[0].RenderTargetWriteMask, c.writeMask);
    // The blend factor is the same in every case, even where blending is off.
    EXPECT_EQ(d.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
    EXPECT_TRUE(d.RasterizerState.DepthClipEnable);
    // No depth plane is described here; the msaa test below gets one from describeMsaaState.
    EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_UNKNOWN);
    // The description holds a plain pointer without a reference of its own, so it must not outlive
    // the manager's root signature.
    EXPECT_EQ(d.pRootSignature, manager->m_rootSignature.Get());
  }
}

// In msaa mode the draw state fixes depth, stencil and colour writes: a
// fill's winding sub-pass counts both facings apart and writes no colour; its
// cover tests one face's settings on both; strokes test and write depth; a
// clip level takes its mask. The depth-stencil plane is D24S8 at the
// request's sample count.
TEST_F(D3D12PipelineManagerTest, MsaaPipelinesTakeTheirDrawState) {
  D3D12VertexShader vs;
  D3D12PixelShader ps;
  const DrawPipelineProps winding{.drawType = 7, .interlockMode = 4, .shaderMiscFlags = 0x1, .sampleCount = 4};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d = manager->describeDrawPipeline(winding, vs, ps);
  // The second call works on the description made by the first and overrides parts of it, so the
  // order matters: flag 0x1 gave type 5 above a write mask of 0xF, yet this winding pass ends with
  // 0.
  manager->describeMsaaState(winding, d);
  EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(d.SampleDesc.Count, 4u);
  EXPECT_EQ(d.DepthStencilState.DepthEnable, FALSE);
  EXPECT_EQ(d.DepthStencilState.StencilEnable, TRUE);
  // INCR and DECR wrap rather than saturate, so triangles may arrive in any order: a back face on
  // 0 gives 255, and a front face then brings it back to 0. Saturating operations would stop at 0
  // and end at 1.
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_INCR);
  EXPECT_EQ(d.DepthStencilState.BackFace.StencilPassOp, D3D12_STENCIL_OP_DECR);
  EXPECT_EQ(d.BlendState.RenderTarget[0].RenderTargetWriteMask, 0);
  // Culling either facing would drop half of the count.
  EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);

  const DrawPipelineProps cover{.drawType = 8, .interlockMode = 4, .shaderMiscFlags = 0x1, .sampleCount = 1};
  d = manager->describeDrawPipeline(cover, vs, ps);
  manager->describeMsaaState(cover, d);
  EXPECT_EQ(d.SampleDesc.Count, 1u);
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_NOT_EQUAL);
  // The cover clears the stencil as it passes, so the winding counts don't leak into a later fill.
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_ZERO);
  // A bytewise comparison works because the struct is four enums of equal size, with no padding
  // between them.
  EXPECT_EQ(memcmp(&d.DepthStencilState.FrontFace, &d.DepthStencilState.BackFace, sizeof(D3D12_DEPTH_STENCILOP_DESC)),
            0);
  EXPECT_EQ(d.BlendState.RenderTarget[0].RenderTargetWriteMask, 0xF);
  EXPECT_EQ(d.BlendState.RenderTarget[0].BlendEnable, TRUE);

  // 3u << 12 is 0x3000, a clip level of 3 held from bit 12 up; it is what turns the stencil test
  // on for this stroke.
  const DrawPipelineProps stroke{
      .drawType = 19, .interlockMode = 4, .shaderMiscFlags = 0x1, .msaaStateMiscFlags = 3u << 12, .sampleCount = 4};
  d = manager->describeDrawPipeline(stroke, vs, ps);
  manager->describeMsaaState(stroke, d);
  EXPECT_EQ(d.DepthStencilState.DepthEnable, TRUE);
  EXPECT_EQ(d.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
  // GREATER rejects equal depth, so together with the depth write a second fragment of the same
  // depth fails where the first one landed.
  EXPECT_EQ(d.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER);
  EXPECT_EQ(d.DepthStencilState.StencilEnable, TRUE);
  // 0xE0 keeps the top three stencil bits (128 + 64 + 32), so the comparison ignores whatever the
  // lower five hold.
  EXPECT_EQ(d.DepthStencilState.StencilReadMask, 0xE0);
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
}

// Pipelines that differ only in what chooses their fixed-function state are
// different pipelines; outside msaa mode those fields change nothing.
TEST_F(D3D12PipelineManagerTest, MsaaStateTakesPartInThePipelineKey) {
  const DrawPipelineProps base{.drawType = 19, .interlockMode = 4, .shaderMiscFlags = 0x1, .sampleCount = 4};
  const D3D12Pipeline* first = manager->getPipeline(base, nullptr);
  ASSERT_TRUE(first);
  // Each copy changes exactly one field, so a failure names the field that is absent from the key.
  DrawPipelineProps clipped = base, oneSample = base, clipUpdate = base;
  clipped.msaaStateMiscFlags = 1u << 12;
  oneSample.sampleCount = 1;
  clipUpdate.drawContents = 0x100;
  for (const DrawPipelineProps& p : {clipped, oneSample, clipUpdate}) {
    const D3D12Pipeline* other = manager->getPipeline(p, nullptr);
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
  }
  // Asking again after three other pipelines were added must return the same object: earlier
  // pointers stay valid as the cache grows.
  EXPECT_EQ(manager->getPipeline(base, nullptr), first);
  // Here interlockMode keeps its default, so the sample count and state flags set below must not
  // split the key, or identical pipelines would be compiled twice.
  DrawPipelineProps raster{.drawType = 0}, rasterWithState = raster;
  rasterWithState.sampleCount = 4;
  rasterWithState.msaaStateMiscFlags = 1u << 12;
  EXPECT_EQ(manager->getPipeline(raster, nullptr), manager->getPipeline(rasterWithState, nullptr));
}

TEST_F(D3D12PipelineManagerTest, DrawPipelinesCompileFromTheShaderLibraryAndFitTheRootSignature) {
  PipelineRequest request;
  request.drawType = 0;       // midpoint-fan patches
  request.interlockMode = 0;  // raster ordering
  request.shaderMiscFlags = 0;
  const D3D12Pipeline* pipeline = manager->getPipeline(request, nullptr);
  ASSERT_TRUE(pipeline);
  EXPECT_TRUE(pipeline->m_d3dPipelineState);
}

}  // namespace
