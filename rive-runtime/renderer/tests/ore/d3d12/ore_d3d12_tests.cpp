// The GPU resource interface on the Direct3D 12 stand-in: the context the
// render backend makes, its descriptor slots, buffer backings, a compute pass
// whose results a draw reads, and the same sampled draw on Direct3D 11 and 12
// giving the same bytes.
// The Direct3D 12 declarations go first: they define the interface ids.
#include "ore_d3d12_frames.hpp"

#include "../ore_mirrored_gradient.hpp"
#include "../../d3d11/d3d11_test_support.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace rive::ore::testing {
namespace {

using gpu::BackendCounter;
using Microsoft::WRL::ComPtr;

// Googletest builds a new fixture object per test, so every TEST_F starts with a fresh context,
// empty error text and unused descriptor slots. The exact slot counts and heap figures checked
// below depend on that.
class OreD3D12 : public ::testing::Test, public OreD3D12Frames {
 protected:
  // An ASSERT inside open() returns only from open(), so the wrapper makes SetUp() stop too; a
  // failed fatal assertion here keeps the test body from running on a null context.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }
  // TearDown() runs even when SetUp() failed, which is fine because resetting empty pointers does
  // nothing. close() drops the context before the renderer it was made from.
  void TearDown() override { close(); }
};

TEST_F(OreD3D12, TheBackendsContextOffersComputeAndHoldsTheNullDescriptors) {
  EXPECT_EQ(ore->backendType(), 3);
  EXPECT_TRUE(ore->features().computeShaders);
  EXPECT_TRUE(ore->features().storageBuffers);
  EXPECT_FALSE(ore->features().rayQueries) << "no DirectX shader compiler here";
  EXPECT_FALSE(ore->rayQueriesSupported());
  // The null shader resource view and the null sampler take the first slot of their heaps.
  EXPECT_EQ(ore->cpuHighWater(D3D12CpuSlotRecycler::srv), 1u);
  EXPECT_EQ(ore->cpuHighWater(D3D12CpuSlotRecycler::sampler), 1u);
  // Nothing in open() creates a render target view, and no null descriptor is kept in this heap,
  // so its mark stays at zero.
  EXPECT_EQ(ore->cpuHighWater(D3D12CpuSlotRecycler::rtv), 0u);
}

// Walks one ring of 16 slots through three frames. take() gets a slot count and a frame number and
// returns the first slot of a contiguous run, or kNone; held lists the runs that frames still own.
// No device is needed, hence TEST and not TEST_F.
TEST(OreD3D12SlotRing, TakesExtendsWrapsAndFrees) {
  D3D12GpuSlotRing ring;
  ring.capacity = 16;
  // A request for zero slots still succeeds and returns the cursor, so it must not be mistaken for
  // kNone.
  EXPECT_EQ(ring.take(0, 1), 0u);
  EXPECT_TRUE(ring.held.empty()) << "taking nothing holds nothing";
  EXPECT_EQ(ring.take(17, 1), D3D12CpuSlotRecycler::kNone) << "larger than the heap";
  EXPECT_EQ(ring.take(4, 1), 0u);
  EXPECT_EQ(ring.take(4, 1), 4u);
  ASSERT_EQ(ring.held.size(), 1u) << "two takes in a row of one frame are one range";
  EXPECT_EQ(ring.held[0].end, 8u);
  EXPECT_EQ(ring.take(8, 2), 8u);  // frame 2 fills the heap
  // The cursor stands at 16, so even one slot would have to wrap to slot 0, which frame 1 still
  // holds along with the rest of 0 to 7.
  EXPECT_EQ(ring.take(1, 3), D3D12CpuSlotRecycler::kNone) << "frames 1 and 2 are in flight";
  ring.release(1, 3);  // the GPU finished frame 1
  EXPECT_EQ(ring.take(6, 3), 0u) << "after one wrap, the slots of frame 1";
  // Frame 3 holds slots 0 to 5, so three more would cover 6 to 8, and slot 8 belongs to frame 2. A
  // run must be contiguous and may not overlap a held one.
  EXPECT_EQ(ring.take(3, 3), D3D12CpuSlotRecycler::kNone) << "two slots left before frame 2's range";
  // This drops the ranges of frames 2 and 3 together. An emptied ring puts its cursor back to 0,
  // so the whole capacity is again available as one run.
  ring.release(3, 4);
  EXPECT_TRUE(ring.held.empty());
  EXPECT_EQ(ring.cursor, 0u);
}

TEST_F(OreD3D12, HeapExhaustionAndFramesReportTheirTexts) {
  // One slot more than the heap has, so the request fails whatever is in flight; the text reports
  // 0 ranges because no frame has taken any yet.
  EXPECT_EQ(ore->d3d12AllocGpuSrvSlots(16385), D3D12CpuSlotRecycler::kNone);
  EXPECT_EQ(ore->lastError(),
            "d3d12AllocGpuSrvSlots: GPU SRV heap exhausted (need 16385 of 16384, 0 range(s) held by this frame and "
            "frames in flight)");
  EXPECT_EQ(ore->d3d12AllocGpuSamplerSlots(2049), D3D12CpuSlotRecycler::kNone);
  EXPECT_EQ(ore->lastError(),
            "d3d12AllocGpuSamplerSlots: GPU sampler heap exhausted (need 2049 of 2048, 0 range(s) held by this frame "
            "and frames in flight)");
  // A frame without a command list is refused and leaves no frame open, which is why both kinds of
  // pass are then rejected. beginFrame() reports through lastError(), while the pass calls fill
  // the string they are given.
  ExternalFrame none{nullptr, 0, 1};
  ore->beginFrame(&none);
  EXPECT_EQ(ore->lastError(), "Ore D3D12: beginFrame needs an external command list");
  std::string error;
  EXPECT_EQ(ore->beginRenderPass(RenderPassDesc{}, &error), nullptr);
  EXPECT_EQ(error, "Ore D3D12: beginRenderPass without an open frame");
  EXPECT_EQ(ore->beginComputePass(&error), nullptr);
  EXPECT_EQ(error, "beginComputePass: no frame is open");
  begin();
  // A pass without attachments is accepted, which is enough to occupy the context: one pass may be
  // open at a time, of either kind. The checks below try both orders, render then compute and
  // compute then render.
  rcp<RenderPass> open = ore->beginRenderPass(RenderPassDesc{});
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(ore->beginComputePass(&error), nullptr);
  EXPECT_EQ(error, "beginComputePass: a pass is already open");
  open->finish();
  rcp<ComputePass> compute = ore->beginComputePass(&error);
  ASSERT_NE(compute, nullptr) << error;
  // dispatch() takes no error string, so its refusal shows only in lastError(); the pass stays
  // open and still has to be finished.
  compute->dispatch(1, 1, 1);
  EXPECT_EQ(ore->lastError(), "ComputePass::dispatch: no pipeline");
  EXPECT_EQ(ore->beginRenderPass(RenderPassDesc{}, &error), nullptr);
  EXPECT_EQ(error, "beginRenderPass: a compute pass is open; finish it first");
  compute->finish();
  end();
}

TEST_F(OreD3D12, SamplerSlotsRunOutAndComeBack) {
  std::vector<rcp<Sampler>> samplers;
  // The heap has 256 slots and the null sampler holds one, which leaves 255. The descriptions are
  // all equal, so this also shows that samplers do not share slots.
  for (int i = 0; i < 255; ++i) samplers.push_back(ore->makeSampler({}));
  ASSERT_NE(samplers.back(), nullptr);
  EXPECT_EQ(ore->makeSampler({}), nullptr);
  EXPECT_EQ(ore->lastError(), "makeSampler: out of sampler descriptors (256)");
  samplers.pop_back();
  // pop_back() drops the last reference and with it the slot. The sampler made here is a temporary
  // that dies with the statement, so a slot is free again below and the NaN refusal cannot be
  // blamed on a full heap.
  EXPECT_NE(ore->makeSampler({}), nullptr) << "a destroyed sampler's slot is reusable at once";
  SamplerDesc nan;
  nan.minLod = std::nanf("");
  EXPECT_EQ(ore->makeSampler(nan), nullptr);
}

TEST_F(OreD3D12, AUniformBufferChangesBackingOnlyAfterTheGpuMayReadIt) {
  const uint8_t one = 7;
  // Constant buffer views in Direct3D 12 need sizes in multiples of 256 bytes, so a one-byte
  // buffer gets a 256-byte resource while size() keeps reporting 1.
  rcp<Buffer> made = ore->makeBuffer({BufferUsage::uniform, 1, &one});
  ASSERT_NE(made, nullptr);
  auto* buffer = static_cast<BufferD3D12*>(made.get());
  EXPECT_EQ(buffer->size(), 1u) << "the size asked for, not the 256 bytes allocated";
  EXPECT_EQ(buffer->native()->GetDesc().Width, 256u);
  begin();
  const uint32_t words[2] = {1, 2};
  rcp<Buffer> pair = ore->makeBuffer({BufferUsage::uniform, 8, words});
  auto* b = static_cast<BufferD3D12*>(pair.get());
  const D3D12_GPU_VIRTUAL_ADDRESS first = b->address();
  const uint32_t three = 3;
  // Overwrites word 0 in place, turning {1, 2} into {3, 2}. The address may stay because no
  // recorded draw depends on the old contents.
  b->update(&three, 4, 0);
  EXPECT_EQ(b->address(), first) << "no draw read it: the same backing";
  b->markUsed();  // a draw of this frame reads it
  // Writing in place now would change what the recorded draw reads when the list runs later. The
  // buffer moves to a new backing instead, carries over word 0, writes word 1 and retires the old
  // backing, giving {3, 3}.
  b->update(&three, 4, 4);
  EXPECT_NE(b->address(), first);
  EXPECT_EQ(b->retiredCount(), 1u);
  uint32_t* now = nullptr;
  ASSERT_EQ(b->native()->Map(0, nullptr, reinterpret_cast<void**>(&now)), S_OK);
  EXPECT_EQ(now[0], 3u) << "a partial update keeps the rest of the contents";
  EXPECT_EQ(now[1], 3u);
  end();
  // Once the GPU passed that frame the old backing comes back.
  begin();
  // end() waited for the fence, and begin() passes its completed value to the context, so the
  // retired backing is known to be free. Marking the buffer used forces another change of backing,
  // which picks up the first address instead of a new allocation.
  b->markUsed();
  b->update(&three, 4, 0);
  EXPECT_EQ(b->address(), first);
  end();
}

TEST_F(OreD3D12, AnUploadBeforeTheFirstFrameLandsAtItsBeginAndItsStagingIsNoBuffer) {
  // The test compares against values taken at the start, since the counters are not tied to this
  // context and may already be above zero.
  const uint64_t made = gpu::backendCounter(BackendCounter::oreBuffersMade);
  const uint64_t destroyed = gpu::backendCounter(BackendCounter::oreBuffersDestroyed);
  TextureDesc td;
  td.width = td.height = 2;
  td.format = TextureFormat::rgba8unorm;
  rcp<Texture> texture = ore->makeTexture(td);
  ASSERT_NE(texture, nullptr);
  std::vector<uint8_t> texels(16);
  // Gives the 16 bytes distinct values from 1 to 241, so swapped texels, channels or rows would
  // show in the comparison.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 16 + 1);
  TextureUploadDesc upload;
  upload.data = texels.data();
  upload.bytesPerRow = 8;
  upload.width = upload.height = 2;
  std::string error;
  // Despite its name the call also queues the upload: nothing else here hands the texels to the
  // texture. No command list is open yet, so the copy has to wait for begin().
  ASSERT_TRUE(texture->validateUpload(upload, &error)) << error;
  begin();
  // The upload is recorded at the frame's start and the readback copy at its end, both on one
  // list, so the copy sees the uploaded texels.
  EXPECT_EQ(end(texture.get()), texels);
  // Releases the texture before the counters are read, so that anything freed along with it would
  // show in the destroyed count.
  texture = nullptr;
  // Counters 0 and 2 count the buffers made by makeBuffer alone.
  EXPECT_EQ(gpu::backendCounter(BackendCounter::oreBuffersMade), made);
  EXPECT_EQ(gpu::backendCounter(BackendCounter::oreBuffersDestroyed), destroyed);
}

TEST_F(OreD3D12, ABlockCompressedLevelIsUploadedWhole) {
  TextureDesc td;
  td.width = td.height = 8;
  td.format = TextureFormat::bc1RgbaUnorm;
  rcp<Texture> texture = ore->makeTexture(td);
  ASSERT_NE(texture, nullptr);
  const std::vector<uint8_t> blocks(32, 0x5A);  // 2x2 blocks of 8 bytes
  TextureUploadDesc half;
  half.data = blocks.data();
  half.bytesPerRow = 8;
  // A 4x4 region is exactly one BC1 block and so well aligned, yet it is refused because it does
  // not cover the 8x8 level.
  half.width = half.height = 4;
  std::string error;
  EXPECT_FALSE(texture->validateUpload(half, &error));
  EXPECT_EQ(error, "upload: Direct3D 12 uploads a block-compressed level whole (x=0 y=0 w=4 h=4, mip 8x8)");
  TextureUploadDesc whole;
  whole.data = blocks.data();
  // Two blocks of 8 bytes make a row of 16. Width and height keep their defaults, which here
  // select the whole level.
  whole.bytesPerRow = 16;
  EXPECT_TRUE(texture->validateUpload(whole, &error)) << error;
  begin();
  // Running an empty frame is enough to carry out the queued upload; an error while recording it
  // would appear in lastError().
  end();
  EXPECT_EQ(ore->lastError(), "");
}

TEST_F(OreD3D12, ABindGroupEntryOfAnotherKindLeavesItsRegisterEmpty) {
  // This backend binds no storage textures: a view for one is refused, the group is still made.
  BindGroupLayoutEntry entry;
  entry.kind = BindingKind::storageTexture;
  entry.visibility = kStageFragment;
  entry.fragmentSlot = 0;
  rcp<BindGroupLayout> layout = ore->makeBindGroupLayout(0, &entry, 1, nullptr);
  ASSERT_NE(layout, nullptr) << ore->lastError();
  TextureDesc td;
  td.width = td.height = 4;
  rcp<Texture> texture = ore->makeTexture(td);
  TextureViewDesc vd;
  vd.texture = texture.get();
  rcp<TextureView> view = ore->makeTextureView(vd);
  const TextureBinding binding{0, view.get()};
  BindGroupDesc bg;
  bg.layout = layout.get();
  bg.textures = &binding;
  bg.textureCount = 1;
  rcp<BindGroup> group = ore->makeBindGroup(bg);
  ASSERT_NE(group, nullptr) << ore->lastError();
  // The mismatch is reported although the group is not null, so a caller cannot take a returned
  // group as proof that its entries were all bound. The empty mask below shows that register 0 got
  // no view.
  EXPECT_EQ(ore->lastError(), "makeBindGroup: (group=0, binding=0) layout kind mismatch");
  EXPECT_EQ(static_cast<BindGroupD3D12*>(group.get())->srvMask, 0u);
}

TEST_F(OreD3D12, ADepthAttachmentRestsAfterItsPassAsItsStoreOperationAsks) {
  TextureDesc td;
  td.width = td.height = 4;
  td.format = TextureFormat::depth24plusStencil8;
  rcp<Texture> texture = ore->makeTexture(td);
  ASSERT_NE(texture, nullptr) << ore->lastError();
  TextureViewDesc vd;
  vd.texture = texture.get();
  rcp<TextureView> view = ore->makeTextureView(vd);
  const struct {
    StoreOp store;
    D3D12_RESOURCE_STATES rest;
  } cases[] = {{StoreOp::store, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
               {StoreOp::discard, D3D12_RESOURCE_STATE_DEPTH_READ},
               {StoreOp::store, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE}};
  // The cases share one texture, so each pass starts from the state the previous one left. The
  // repeated store case therefore covers the way back from DEPTH_READ to DEPTH_WRITE and then to a
  // shader resource.
  for (const auto& c : cases) {
    begin();
    DepthAttachment depth;
    depth.view = view.get();
    depth.depthStoreOp = c.store;
    RenderPassDesc pass;
    pass.depthAttachment = &depth;
    rcp<RenderPass> open = ore->beginRenderPass(pass);
    ASSERT_NE(open, nullptr) << ore->lastError();
    EXPECT_EQ(static_cast<TextureD3D12*>(texture.get())->stateOf(0), D3D12_RESOURCE_STATE_DEPTH_WRITE);
    open->finish();
    // Checked before end(), because the state is tracked while commands are recorded: finish() has
    // already recorded the transition although the GPU has not run it.
    EXPECT_EQ(static_cast<TextureD3D12*>(texture.get())->stateOf(0), c.rest) << int(c.store);
    end();
  }
}

TEST_F(OreD3D12, ASampledDrawGivesTheBytesOfDirect3D11) {
  const uint64_t passes = gpu::backendCounter(BackendCounter::oreRenderPasses);
  begin();
  rcp<Texture> frame12 = drawMirroredGradient(ore.get(), modulesOf(ore.get()));
  ASSERT_NE(frame12, nullptr);
  const std::vector<uint8_t> pixels12 = end(frame12.get());
  EXPECT_EQ(gpu::backendCounter(BackendCounter::oreRenderPasses) - passes, 2u);

  // Checks the picture itself first, since two backends that agree on the same wrong bytes would
  // pass the comparison below.
  expectMirroredGradient(pixels12.data());

  // The same scene through Direct3D 11's context: the same shaders, the same bytes.
  ComPtr<ID3D11Device> device11;
  ComPtr<ID3D11DeviceContext> context11;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device11,
                              nullptr, &context11),
            S_OK);
  std::unique_ptr<ContextD3D11> ore11 = ContextD3D11::makeOnDevice(device11.Get(), context11.Get());
  rcp<Texture> frame11 = drawMirroredGradient(ore11.get(), modulesOf(ore11.get()));
  ASSERT_NE(frame11, nullptr);
  ComPtr<ID3D11Texture2D> texture11;
  ASSERT_EQ(static_cast<TextureD3D11*>(frame11.get())->native()->QueryInterface(IID_PPV_ARGS(&texture11)), S_OK);
  const auto texels11 = gpu::testing::readTexels(device11.Get(), context11.Get(), texture11.Get());
  // Each element of texels11 holds one four-byte texel. The sizes must match before memcmp(),
  // which reads pixels12.size() bytes from both buffers.
  ASSERT_EQ(texels11.size() * 4, pixels12.size());
  EXPECT_EQ(memcmp(texels11.data(), pixels12.data(), pixels12.size()), 0);
}

TEST_F(OreD3D12, AComputePassWritesWhatADrawThenReads) {
  // Thread i stores i x 16; the draw's pixel x shows word x as its red.
  ModuleBlobs computeBlobs{
      bindingTableBlob({{0, 0, 2, 4, 0xFFFF, 0xFFFF, 0}}), reflectionBlob({{3, "main", {key(0, 0)}, {}}}), {}, {}};
  // Sixteen threads store one 4-byte word each, which fills the 64-byte buffer exactly: thread 15
  // writes 240 at byte 60. The largest value stays below 256, so it survives the trip through an
  // 8-bit channel.
  rcp<ShaderModule> cs = module(ShaderStage::compute, R"(
RWByteAddressBuffer words : register(u0);
[numthreads(16, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { words.Store(id.x * 4, id.x * 16); })",
                                computeBlobs);
  ASSERT_NE(cs, nullptr) << ore->lastError();
  rcp<BindGroupLayout> computeLayout = makeLayoutFromShaderModule(ore.get(), cs.get(), 0, nullptr, 0);
  ASSERT_NE(computeLayout, nullptr) << ore->lastError();
  BindGroupLayout* computeLayouts[] = {computeLayout.get()};
  ComputePipelineDesc cd;
  cd.module = cs.get();
  cd.bindGroupLayouts = computeLayouts;
  cd.bindGroupLayoutCount = 1;
  std::string error;
  rcp<Pipeline> computePipeline = ore->makeComputePipeline(cd, &error);
  ASSERT_NE(computePipeline, nullptr) << error;
  // Starting from zeros means a dispatch that never ran leaves pixels 1 to 15 black instead of
  // showing leftover data.
  const std::vector<uint32_t> zeros(16, 0);
  rcp<Buffer> words = ore->makeBuffer({BufferUsage::storage, 64, zeros.data()});
  ASSERT_NE(words, nullptr) << ore->lastError();
  const BufferBinding rw{0, words.get(), 0, 0};
  BindGroupDesc cg;
  cg.layout = computeLayout.get();
  cg.storageBuffers = &rw;
  cg.storageBufferCount = 1;
  rcp<BindGroup> computeGroup = ore->makeBindGroup(cg);
  ASSERT_NE(computeGroup, nullptr) << ore->lastError();

  ModuleBlobs readBlobs{
      bindingTableBlob({{0, 0, 1, 2, 0xFFFF, 0, 0xFFFF}}), reflectionBlob({{1, "main", {key(0, 0)}, {}}}), {}, {}};
  rcp<ShaderModule> vs = module(ShaderStage::vertex, kFullScreenVS);
  rcp<ShaderModule> ps = module(ShaderStage::fragment, R"(
ByteAddressBuffer words : register(t0);
float4 main(float4 pos : SV_Position) : SV_Target { return float4(words.Load(uint(pos.x) * 4) / 255.0, 0, 0, 1); })",
                                readBlobs);
  rcp<BindGroupLayout> drawLayout = makeLayoutFromShaderModule(ore.get(), ps.get(), 0, nullptr, 0);
  ASSERT_NE(drawLayout, nullptr) << ore->lastError();
  BindGroupLayout* drawLayouts[] = {drawLayout.get()};
  PipelineDesc pd;
  pd.vertexModule = vs.get();
  pd.fragmentModule = ps.get();
  pd.colorTargets[0].format = TextureFormat::rgba8unorm;
  pd.bindGroupLayouts = drawLayouts;
  pd.bindGroupLayoutCount = 1;
  rcp<Pipeline> drawPipeline = ore->makePipeline(pd, &error);
  ASSERT_NE(drawPipeline, nullptr) << error;
  // Binds the same buffer a second time, now for reading at t0, where the compute group binds it
  // for writing at u0.
  const BufferBinding ro{0, words.get(), 0, 0};
  BindGroupDesc dg;
  dg.layout = drawLayout.get();
  dg.storageBuffers = &ro;
  dg.storageBufferCount = 1;
  rcp<BindGroup> drawGroup = ore->makeBindGroup(dg);
  ASSERT_NE(drawGroup, nullptr) << ore->lastError();
  TextureDesc td;
  // One column per word. SV_Position.x is the pixel centre, such as 3.5, and the shader's uint()
  // cuts it to 3, so column 3 loads the word at byte 12.
  td.width = 16;
  td.height = 4;
  td.renderable = true;
  rcp<Texture> frame = ore->makeTexture(td);
  TextureViewDesc vd;
  vd.texture = frame.get();
  rcp<TextureView> frameView = ore->makeTextureView(vd);

  begin();
  // Both passes go into one frame and one command list. The test places no barrier itself, so the
  // context has to turn the buffer from writable to readable between them.
  rcp<ComputePass> compute = ore->beginComputePass(&error);
  ASSERT_NE(compute, nullptr) << error;
  compute->setPipeline(computePipeline.get());
  compute->setBindGroup(0, computeGroup.get(), nullptr, 0);
  compute->dispatch(1, 1, 1);
  // Needed before the render pass, which is refused while a compute pass is open.
  compute->finish();
  RenderPassDesc pass;
  pass.colorAttachments[0].view = frameView.get();
  pass.colorAttachmentCount = 1;
  rcp<RenderPass> rp = ore->beginRenderPass(pass);
  ASSERT_NE(rp, nullptr) << ore->lastError();
  rp->setPipeline(drawPipeline.get());
  rp->setBindGroup(0, drawGroup.get(), nullptr, 0);
  rp->draw(3, 1, 0, 0);
  rp->finish();
  const std::vector<uint8_t> pixels = end(frame.get());
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint8_t* p = &pixels[(y * 16 + x) * 4];
      // The shader divides by 255 and the 8-bit target multiplies by it again, so the stored word
      // comes back unchanged: column 3 gives 48 in all four rows.
      EXPECT_EQ(p[0], x * 16) << x << "," << y;
      EXPECT_EQ(p[3], 255);
    }
  // Correct pixels alone do not prove that the resource states were right, so the device must not
  // have reported anything either.
  EXPECT_TRUE(renderer->debugMessages().empty());
}

}  // namespace
}  // namespace rive::ore::testing
