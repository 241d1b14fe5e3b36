// The object model: kind tags, descriptor defaults, texture-view ranges, the
// pipeline-to-pass check, the last error and what a context leaves behind.
#include "ore_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace rive::ore::testing {
namespace {

// Exercises the backend-independent part of the object model through a fake context and fake
// pipelines, so no GPU device is involved. Refusals come back as a null or false result plus a
// message in the context's last error, and the table-driven tests check both, clearing the message
// before the call under test. The later tests turn to lifetime: a pass that outlives its context,
// a pipeline whose source descriptor is overwritten, and a live count that must return to its
// starting value.
TEST(OreModel, KindTagsAndForeignResources) {
  FakeContext context;
  TextureDesc td;
  auto texture = context.makeTexture(td);
  TextureViewDesc vd;
  vd.texture = texture.get();
  auto view = context.makeTextureView(vd);
  BindGroupLayout layout(nullptr, 0, nullptr, 0);
  PipelineDesc pd;
  FakePipeline pipeline(pd);
  EXPECT_EQ(texture->kindTag(), kind::texture);
  EXPECT_EQ(view->kindTag(), kind::textureView);
  EXPECT_EQ(layout.kindTag(), kind::bindGroupLayout);
  EXPECT_EQ(pipeline.kindTag(), kind::pipeline);
  // The tag decides here, not the C++ type: a texture carrying the plain tag comes back as null
  // when the Direct3D 11 tag is asked for.
  EXPECT_EQ(ownResource<Texture>(texture.get(), kind::textureD3D11), nullptr);
  EXPECT_EQ(ownResource<Texture>(texture.get(), kind::texture), texture.get());
  EXPECT_EQ(ownResource<Texture>(static_cast<Texture*>(nullptr), kind::texture), nullptr);
}

TEST(OreModel, DescriptorDefaults) {
  // Callers lean on these values. The mirrored gradient scene sets just the modules and the first
  // target's format, so its single target, triangle list and disabled culling come from here, and
  // a changed default would change what it draws.
  PipelineDesc d;
  EXPECT_STREQ(d.vertexEntry, "vs_main");
  EXPECT_STREQ(d.fragmentEntry, "fs_main");
  EXPECT_EQ(d.colorTargetCount, 1u);
  EXPECT_EQ(d.colorTargets[0].format, TextureFormat::bgra8unorm);
  EXPECT_EQ(d.colorTargets[0].writeMask, 15);
  EXPECT_FALSE(d.hasDepthStencil());
  EXPECT_EQ(d.topology, PrimitiveTopology::triangleList);
  EXPECT_EQ(d.cullMode, CullMode::none);
  EXPECT_EQ(d.winding, FaceWinding::ccw);
  EXPECT_EQ(d.sampleCount, 1u);
  EXPECT_EQ(d.stencilFront.compare, CompareFunction::always);
  EXPECT_EQ(d.stencilReadMask, 255);
  Features f;
  EXPECT_EQ(f.maxColorAttachments, 4u);
  EXPECT_EQ(f.minUniformBufferOffsetAlignment, 256u);
  EXPECT_FALSE(f.hasAllowances());
  EXPECT_TRUE(StageLimits::of(f).isWebGPU());
}

TEST(OreModel, TextureViewRanges) {
  FakeContext context;
  TextureDesc fiveLevels;
  fiveLevels.width = fiveLevels.height = 16;
  fiveLevels.mipLevelCount = 5;
  TextureDesc cubeDesc;
  cubeDesc.type = TextureType::cube;
  cubeDesc.depthOrArrayLayers = 1;
  TextureDesc arrayDesc;
  arrayDesc.type = TextureType::d2Array;
  arrayDesc.depthOrArrayLayers = 4;
  auto mips = context.makeTexture(fiveLevels);
  auto cube = context.makeTexture(cubeDesc);
  auto array = context.makeTexture(arrayDesc);
  struct Case {
    Texture* texture;
    std::function<void(TextureViewDesc&)> set;
    const char* expected;
    // Expected counts of a view that is made; refused cases leave them 0 and they are not read. A
    // count left unset runs to the end of the texture: from mip 2 of 5 that is 3 levels, from
    // layer 1 of 4 it is 3 layers, and one cube counts as 6 layers, so layer 5 leaves 1.
    uint32_t mipCount, layerCount;
  } cases[] = {
      {nullptr, [](auto&) {}, "makeTextureView: texture is null", 0, 0},
      {mips.get(), [](auto& v) { v.baseMipLevel = 2; }, "", 3, 1},
      {mips.get(), [](auto& v) { v.baseMipLevel = 5; }, "makeTextureView: baseMipLevel 5 exceeds 5 levels", 0, 0},
      {mips.get(), [](auto& v) { v.baseMipLevel = 1, v.mipLevelCount = 5; },
       "makeTextureView: mip range [1, 6) exceeds 5 levels", 0, 0},
      // A count that would wrap a 32-bit sum is still out of range.
      {mips.get(), [](auto& v) { v.baseMipLevel = 1, v.mipLevelCount = 0xFFFFFFFF; },
       "makeTextureView: mip range [1, 0) exceeds 5 levels", 0, 0},
      {cube.get(), [](auto& v) { v.baseArrayLayer = 5; }, "", 1, 1},
      {cube.get(), [](auto& v) { v.baseArrayLayer = 6; }, "makeTextureView: baseLayer 6 exceeds 6 layers", 0, 0},
      {array.get(), [](auto& v) { v.baseArrayLayer = 1; }, "", 1, 3},
      {array.get(), [](auto& v) { v.baseArrayLayer = 1, v.arrayLayerCount = 4; },
       "makeTextureView: layer range [1, 5) exceeds 4 layers", 0, 0},
      {mips.get(), [](auto& v) { v.baseArrayLayer = 1; }, "makeTextureView: baseLayer 1 exceeds 1 layers", 0, 0},
  };
  for (const Case& c : cases) {
    TextureViewDesc d;
    d.texture = c.texture;
    c.set(d);
    // The context outlives the loop, so without this a message from an earlier refusal could be
    // read as the result of a later case.
    context.clearLastError();
    rcp<TextureView> view = context.makeTextureView(d);
    EXPECT_EQ(context.lastError(), c.expected);
    EXPECT_EQ(view != nullptr, *c.expected == 0) << c.expected;
    if (view) {
      EXPECT_EQ(view->mipLevelCount(), c.mipCount);
      EXPECT_EQ(view->arrayLayerCount(), c.layerCount);
    }
  }
}

TEST(OreModel, PipelinesMustFitThePassAttachments) {
  FakeContext context;
  TextureDesc color;
  // This matches the default format of a pipeline's first color target, so an untouched
  // PipelineDesc fits the pass. The expected messages print formats as enum numbers (rgba8unorm 2,
  // bgra8unorm 4), so renumbering TextureFormat means updating them.
  color.format = TextureFormat::bgra8unorm;
  TextureDesc depth;
  depth.format = TextureFormat::depth32float;
  auto colorTexture = context.makeTexture(color);
  auto depthTexture = context.makeTexture(depth);
  TextureViewDesc vd;
  vd.texture = colorTexture.get();
  auto colorView = context.makeTextureView(vd);
  vd.texture = depthTexture.get();
  auto depthView = context.makeTextureView(vd);
  DepthAttachment depthAttachment;
  depthAttachment.view = depthView.get();

  struct Case {
    bool passDepth;
    std::function<void(PipelineDesc&)> set;
    const char* expected;
  } cases[] = {
      {false, [](auto&) {}, ""},
      {false, [](auto& d) { d.colorTargetCount = 2; },
       "setPipeline: pipeline has 2 color targets but render pass was begun with 1"},
      {false, [](auto& d) { d.colorTargets[0].format = TextureFormat::rgba8unorm; },
       "setPipeline: color target 0 format mismatch (pipeline=2, pass=4)"},
      {false, [](auto& d) { d.sampleCount = 4; }, "setPipeline: sample count mismatch (pipeline=4, pass=1)"},
      {false, [](auto& d) { d.depthStencilFormat = TextureFormat::depth32float; },
       "setPipeline: depth attachment pipeline expects depth but pass has none (pipeline=1, pass=0)"},
      {true, [](auto&) {},
       "setPipeline: depth attachment pipeline has no depth but pass provides it (pipeline=0, pass=1)"},
      {true, [](auto& d) { d.depthStencilFormat = TextureFormat::depth16unorm; },
       "setPipeline: depth format mismatch (pipeline=13, pass=15)"},
      {true, [](auto& d) { d.depthStencilFormat = TextureFormat::depth32float; }, ""},
  };
  for (const Case& c : cases) {
    RenderPassDesc pass;
    pass.colorAttachments[0].view = colorView.get();
    pass.colorAttachmentCount = 1;
    pass.depthAttachment = c.passDepth ? &depthAttachment : nullptr;
    auto renderPass = context.beginRenderPass(pass);
    PipelineDesc d;
    c.set(d);
    FakePipeline pipeline(d);
    context.clearLastError();
    EXPECT_EQ(renderPass->checkPipeline(&pipeline), *c.expected == 0);
    EXPECT_EQ(context.lastError(), c.expected);
    // A null pipeline passes the check, even in the cases where the real one was just refused.
    EXPECT_TRUE(renderPass->checkPipeline(nullptr));
  }
}

TEST(OreModel, LastErrorAndBaseRefusals) {
  FakeContext context;
  context.setLastError("makeBuffer: %s (%u)", "too large", 7u);
  EXPECT_EQ(context.lastError(), "makeBuffer: too large (7)");
  std::string long_(1000, 'x');
  context.setLastError("op: %s", long_.c_str());
  // The prefix "op: " is 4 characters, and 4 + 1000 = 1004, so a fixed-size format buffer below
  // that length would show here.
  EXPECT_EQ(context.lastError().size(), 1004u) << "the last error is not cut";
  std::string error;
  ComputePipelineDesc compute;
  EXPECT_EQ(context.makeComputePipeline(compute, &error), nullptr);
  EXPECT_EQ(error, "compute is not supported on this backend");
  // Emptied so that the next check cannot pass on the text left by makeComputePipeline.
  error.clear();
  EXPECT_EQ(context.beginComputePass(&error), nullptr);
  EXPECT_EQ(error, "compute is not supported on this backend");
  EXPECT_EQ(context.lastError().size(), 1004u) << "the compute refusal goes to the caller's string only";
  EXPECT_EQ(context.interfaceVersion(), 2u);
  EXPECT_FALSE(context.supportsRecordedPasses() || context.isDeferred() || context.supportsTargetView());
  EXPECT_FALSE(context.rayQueriesSupported());
}

TEST(OreModel, APassOutlivingItsContextIsFinishedAndForgetsIt) {
  rcp<RenderPass> pass;
  {
    FakeContext context;
    pass = context.beginRenderPass({});
    // Registering the pass is what lets the context reach it on destruction, at the closing brace,
    // while the outer reference keeps the pass itself alive.
    context.addOpenPass(pass.get());
  }
  EXPECT_TRUE(pass->finished());
  EXPECT_EQ(pass->context(), nullptr);
  PipelineDesc d;
  d.colorTargetCount = 3;
  FakePipeline pipeline(d);
  // A refusal normally leaves its message in the context. Here context() is null, so the check
  // must return false without going through that pointer.
  EXPECT_FALSE(pass->checkPipeline(&pipeline)) << "refuses without a context to tell";
}

TEST(OreModel, PipelinesKeepTheirOwnCopiesOfTheDescriptor) {
  std::vector<VertexAttribute> attributes = {{0, 0, VertexFormat::float32x2}, {8, 1, VertexFormat::unorm8x4}};
  std::vector<VertexLayout> layouts(2);
  layouts[0] = {12, 0, attributes.data(), 2};
  // The null pointer comes with a count of 5. The copy must end up with a count of 0, or a later
  // reader would walk five attributes from null.
  layouts[1] = {4, 1, nullptr, 5};  // no attributes: none are copied
  BindGroupLayout groupLayout(nullptr, 0, nullptr, 0);
  BindGroupLayout* groupLayouts[6] = {&groupLayout, &groupLayout, &groupLayout,
                                      &groupLayout, &groupLayout, &groupLayout};
  std::string vsName = "vertexMain";
  PipelineDesc d;
  d.vertexEntry = vsName.c_str();
  d.vertexLayouts = layouts.data();
  d.vertexLayoutCount = 2;
  d.bindGroupLayouts = groupLayouts;
  d.bindGroupLayoutCount = 6;
  FakePipeline pipeline(d);
  // Overwrites the sources after construction. Assigning the same number of elements keeps the
  // vectors' storage, so a pipeline that had merely kept the pointers would now read default
  // values and fail the comparisons below, instead of reading freed memory. The copy has to go two
  // levels deep: the layouts, and the attributes each one points to.
  attributes.assign(2, VertexAttribute{});
  layouts.assign(2, VertexLayout{});
  vsName = "changed";
  const PipelineDesc& copy = pipeline.desc();
  ASSERT_EQ(copy.vertexLayoutCount, 2u);
  EXPECT_EQ(copy.vertexLayouts[0].stride, 12u);
  ASSERT_EQ(copy.vertexLayouts[0].attributeCount, 2u);
  EXPECT_EQ(copy.vertexLayouts[0].attributes[1].format, VertexFormat::unorm8x4);
  EXPECT_EQ(copy.vertexLayouts[1].attributeCount, 0u);
  EXPECT_STREQ(copy.vertexEntry, "vertexMain");
  EXPECT_EQ(copy.bindGroupLayoutCount, 4u) << "at most four layouts are used";
  EXPECT_EQ(pipeline.layout(3), &groupLayout);
  // Six layouts were passed and four kept, so index 4 is the first one past the end and yields
  // null.
  EXPECT_EQ(pipeline.layout(4), nullptr);
  EXPECT_FALSE(pipeline.entryPointsFound()) << "no vertex module";
}

TEST(OreModel, AMillionResourcesMadeAndReleasedLeaveNothingAlive) {
  FakeContext context;
  // The count is static and shared with whatever else is alive in the process, so the test
  // compares it with this starting value, not with zero.
  const int64_t before = Resource::liveCount();
  TextureDesc td;
  SamplerDesc sd;
  for (int i = 0; i < 1000000; ++i) {
    switch (i % 3) {
      case 0:
        context.makeBuffer({BufferUsage::uniform, 256});
        break;
      case 1: {
        auto t = context.makeTexture(td);
        TextureViewDesc vd;
        vd.texture = t.get();
        // The returned view is dropped at the end of this statement, before t goes out of scope,
        // so view and texture are both released within the iteration.
        context.makeTextureView(vd);
        break;
      }
      default:
        context.makeSampler(sd);
        break;
    }
  }
  // Checked while the context still exists, so a resource that it held on to would show up as
  // alive.
  EXPECT_EQ(Resource::liveCount(), before);
}

}  // namespace
}  // namespace rive::ore::testing
