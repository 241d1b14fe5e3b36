// The recording ore context and its passes: nested passes reordered whole,
// held bind groups, refused pipelines, ids and their reuse after releases,
// foreign resources, capability refusals and the replay capabilities.
#include <gtest/gtest.h>

#include "deferred_session.h"
#include "ore_fakes.h"

namespace deferred_testing {
namespace {

using namespace rive::ore::cmd;

// The opcodes of a stream in order.
std::vector<uint32_t> opcodes(const OreCommandBuffer& s) {
  std::vector<uint32_t> ops;
  // Walks by command size; a tail of fewer than four bytes ends the walk unread.
  for (size_t at = 0; at + 4 <= s.commands.size();) {
    uint32_t op;
    std::memcpy(&op, s.commands.data() + at, 4);
    ops.push_back(op);
    // The size covers the opcode and its fields, so this lands on the next opcode. One wrong size
    // would make every later entry garbage.
    at += oreCommandSize(op);
  }
  return ops;
}

// Copies the bytes because offsets need not be aligned for a 32-bit read. The range isn't checked:
// four bytes must exist at the offset.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

class OreRecording : public ::testing::Test {
 protected:
  // The texture and then the view take the first two indices, 0 and 1, and live through the test;
  // tests that check indices count on from there.
  void SetUp() override {
    TextureDesc t;
    t.width = t.height = 4;
    t.renderable = true;
    texture = ore.makeTexture(t);
    TextureViewDesc v;
    v.texture = texture.get();
    view = ore.makeTextureView(v);
    ore.resetFrame();  // the streams below start empty
  }
  RenderPassDesc pass() {
    // The description borrows the view by plain pointer, which holds since the fixture keeps the
    // view until the test ends.
    RenderPassDesc d;
    d.colorAttachments[0].view = view.get();
    d.colorAttachmentCount = 1;
    return d;
  }

  // Declared before the texture and the view so that it is destroyed after them and their releases
  // still find a living context.
  DeferredOreContext ore;
  rcp<Texture> texture;
  rcp<TextureView> view;
};

// Opcode numbers of the recorded stream, written out here so that an accidental renumbering makes
// these tests fail.
constexpr uint32_t kBegin = 0, kViewport = 5, kDraw = 9, kFinish = 11, kMakeBuffer = 12, kDestroy = 22;

TEST_F(OreRecording, ANestedPassStandsWholeBeforeItsOuterPass) {
  rcp<RenderPass> p1 = ore.beginRenderPass(pass());
  p1->setViewport(0, 0, 4, 4, 0, 1);
  // Made while the outer pass is open, yet it must come first in the stream: resource commands are
  // written at once, a pass's commands when it finishes. So either pass could use the buffer on
  // replay.
  rcp<Buffer> b = ore.makeBuffer({BufferUsage::vertex, 16});
  rcp<RenderPass> p2 = ore.beginRenderPass(pass());
  p2->draw(3, 1, 0, 0);
  p2->finish();
  p1->draw(6, 1, 0, 0);
  p1->finish();
  EXPECT_EQ(opcodes(ore.stream()),
            (std::vector<uint32_t>{kMakeBuffer, kBegin, kDraw, kFinish, kBegin, kViewport, kDraw, kFinish}));
  EXPECT_TRUE(ore.openPasses().empty());
}

TEST_F(OreRecording, FinishingAnOuterPassFinishesTheInnerOneFirst) {
  rcp<RenderPass> p1 = ore.beginRenderPass(pass());
  rcp<RenderPass> p2 = ore.beginRenderPass(pass());
  p2->draw(3, 1, 0, 0);
  // The inner pass is still open here. It is finished first and so stands complete ahead of the
  // outer one, giving begin, draw, finish, begin, finish.
  p1->finish();
  EXPECT_TRUE(p2->finished());
  EXPECT_EQ(opcodes(ore.stream()), (std::vector<uint32_t>{kBegin, kDraw, kFinish, kBegin, kFinish}));
  p2->finish();
  EXPECT_EQ(opcodes(ore.stream()).size(), 5u) << "a finished pass records no second finish";
}

TEST_F(OreRecording, APassDestroyedUnfinishedRecordsItsFinish) {
  // The returned reference is dropped at the end of this statement, so the pass is destroyed with
  // no finish call; the stream must still hold a balanced begin and finish.
  ore.beginRenderPass(pass());
  EXPECT_EQ(opcodes(ore.stream()), (std::vector<uint32_t>{kBegin, kFinish}));
  EXPECT_TRUE(ore.openPasses().empty());
}

TEST_F(OreRecording, HeldBindGroupsLiveUntilTheFinish) {
  rcp<BindGroupLayout> layout = ore.makeBindGroupLayout(0, nullptr, 0, nullptr);
  BindGroupDesc d;
  d.layout = layout.get();
  rcp<RenderPass> p = ore.beginRenderPass(pass());
  rcp<BindGroup> held = ore.makeBindGroup(d), unheld = ore.makeBindGroup(d);
  // The indices are read now because both groups are let go below, before the comparison.
  const uint32_t heldIndex = recordedResource(held.get())->id.index;
  const uint32_t unheldIndex = recordedResource(unheld.get())->id.index;
  p->setBindGroup(2, held.get(), nullptr, 0);
  p->setBindGroup(5, unheld.get(), nullptr, 0);  // recorded, not held
  held = nullptr;
  unheld = nullptr;
  // takeReleases empties the list it returns, so a second call shows only releases that came after
  // the first.
  auto destroyed = [&] {
    std::vector<uint32_t> indices;
    for (const OreId& id : ore.stream().takeReleases()) indices.push_back(id.index);
    return indices;
  };
  // The group at index 5 is released as soon as the test lets go of it, while the one at index 2
  // is kept by the open pass.
  EXPECT_EQ(destroyed(), std::vector<uint32_t>{unheldIndex});
  p->finish();
  EXPECT_EQ(destroyed(), std::vector<uint32_t>{heldIndex});
  // Counts back from the end: 4 bytes of finish, 28 of the last setBindGroup, then 4 forward over
  // its opcode to the first field.
  EXPECT_EQ(u32At(ore.stream().commands, ore.stream().commands.size() - 4 - 28 + 4), 5u)
      << "the second setBindGroup names group index 5";
}

TEST_F(OreRecording, ARefusedPipelineIsNotRecorded) {
  PipelineDesc d;
  rcp<ShaderModule> vs = ore.makeShaderModule({});
  d.vertexModule = vs.get();
  // Making the pipeline succeeds, as the mismatch only exists against a particular pass; it is
  // found at setPipeline.
  d.colorTargetCount = 2;  // the pass has one
  std::string error;
  rcp<Pipeline> pipeline = ore.makePipeline(d, &error);
  ASSERT_NE(pipeline, nullptr) << error;
  rcp<RenderPass> p = ore.beginRenderPass(pass());
  p->setPipeline(pipeline.get());
  EXPECT_EQ(ore.lastError(), "setPipeline: pipeline has 2 color targets but render pass was begun with 1");
  p->finish();
  const std::vector<uint32_t> ops = opcodes(ore.stream());
  // Opcode 1 is setPipeline. None may be in the stream, or the replay would set a pipeline that
  // doesn't fit the pass.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 1u), 0);
}

TEST_F(OreRecording, IdsAreReusedWithAHigherGenerationAfterARelease) {
  rcp<Buffer> a = ore.makeBuffer({}), b = ore.makeBuffer({}), c = ore.makeBuffer({});
  for (uint32_t i = 0; i < 3; ++i) {
    const OreId id = recordedResource((i == 0 ? a : i == 1 ? b : c).get())->id;
    // The texture and view hold 0 and 1, so a, b and c get 2, 3 and 4.
    EXPECT_EQ(id.index, i + 2) << "after the fixture's texture and view";
    EXPECT_EQ(id.generation, 0u);
  }
  b = nullptr;
  // The release of b is carried into the new frame as its first command, with index 3 at byte 4
  // and generation 0 at byte 8.
  ore.resetFrame();
  EXPECT_EQ(opcodes(ore.stream()), std::vector<uint32_t>{kDestroy});
  EXPECT_EQ(u32At(ore.stream().commands, 4), 3u);
  EXPECT_EQ(u32At(ore.stream().commands, 8), 0u);
  rcp<Buffer> again = ore.makeBuffer({});
  // Index 3 comes back with generation 1, so a stale id {3, 0} can't be mistaken for the new
  // buffer.
  EXPECT_EQ(recordedResource(again.get())->id, (OreId{3, 1}));
}

// There is nothing to compare: the test passes if updating and releasing the buffer after its
// context is gone does no harm.
TEST(OreRecordingLife, AResourceOutlivingItsContextRecordsNothing) {
  rcp<Buffer> survivor;
  {
    DeferredOreContext ore;
    survivor = ore.makeBuffer({BufferUsage::vertex, 4});
    ore.beginRenderPass({});  // unfinished, forgotten at the context's end
  }
  const uint8_t bytes[4] = {};
  survivor->update(bytes, 4, 0);  // into the stream it shares, which nothing reads
  survivor = nullptr;             // its release finds no registered stream
}

TEST(OreRecordingLife, TheSessionResetFinishesOpenPassesAndHeadsTheNextFrameWithReleases) {
  rive::cmd::DeferredSession session;
  ASSERT_TRUE(session.oreContext()->isDeferred());
  auto& ore = session.recordingOreContext();
  rcp<Buffer> dying = ore.makeBuffer({});
  rcp<RenderPass> open = ore.beginRenderPass({});
  // The release happens while a pass is open and before the reset, so it must be carried over; the
  // unfinished pass must not. The new stream holds the one destroy command.
  dying = nullptr;
  session.resetFrame();
  EXPECT_TRUE(open->finished());
  EXPECT_EQ(opcodes(ore.stream()), std::vector<uint32_t>{kDestroy});
}

TEST(OreRecordingForeign, ALiveDevicesBufferGetsAForeignIdOnceAFrame) {
  // Two contexts stand side by side: a live one that owns the buffer and a recording one that has
  // to refer to something it did not make.
  OreLog log;
  LogOreContext live(&log);
  rcp<Buffer> liveBuffer = live.makeBuffer({BufferUsage::uniform, 256});
  DeferredOreContext ore;
  BindGroupLayoutEntry e;
  e.visibility = kStageFragment;
  rcp<BindGroupLayout> layout = ore.makeBindGroupLayout(0, &e, 1, nullptr);
  const BufferBinding uniform{0, liveBuffer.get(), 0, 0};
  BindGroupDesc d;
  d.layout = layout.get();
  d.uniformBuffers = &uniform;
  d.uniformBufferCount = 1;
  // Both groups use the same live buffer, so it must be listed once and share one foreign id.
  rcp<BindGroup> first = ore.makeBindGroup(d), second = ore.makeBindGroup(d);
  ASSERT_NE(first, nullptr) << ore.lastError();
  ASSERT_EQ(ore.foreignResources().size(), 1u);
  // Each group's uniform entry {binding, buffer, offset, size} names 0x80000000.
  const auto& blobs = ore.stream().blobs;
  size_t found = 0;
  // Steps by 8 over the blob bytes and looks for binding 0 followed by the foreign id, stopping
  // while a whole 16-byte entry still fits.
  for (size_t at = 0; at + 16 <= blobs.size(); at += 8)
    if (u32At(blobs, at) == 0 && u32At(blobs, at + 4) == 0x80000000u) ++found;
  EXPECT_EQ(found, 2u);
  ore.resetFrame();
  EXPECT_TRUE(ore.foreignResources().empty()) << "foreign ids are per frame";
}

TEST(OreRecordingRefusals, TheReplayDevicesAbsentCapabilitiesAreRefusedInTheirWords) {
  DeferredOreContext ore;  // unknown caps: no compute, no ray queries
  std::string error;
  EXPECT_EQ(ore.makeComputePipeline({}, &error), nullptr);
  EXPECT_EQ(error, "compute is not supported on the replay device");
  // Cleared so that the second message can't be the one left over from makeComputePipeline.
  error.clear();
  EXPECT_EQ(ore.beginComputePass(&error), nullptr);
  EXPECT_EQ(error, "compute is not supported on the replay device");
  EXPECT_EQ(ore.makeRayScene({4}), nullptr);
  EXPECT_EQ(ore.lastError(), "makeRayScene: ray queries are not enabled");
  // A real buffer is supplied so that the refusal is about ray queries and not about a missing
  // vertex buffer.
  rcp<Buffer> b = ore.makeBuffer({});
  RayMeshDesc mesh;
  mesh.vertexBuffer = b.get();
  EXPECT_EQ(ore.makeRayMesh(mesh), nullptr);
  EXPECT_EQ(ore.lastError(), "makeRayMesh: ray queries are not enabled");
  EXPECT_FALSE(ore.rayQueriesSupported());

  ReplayCaps shared;
  shared.featuresKnown = true;
  shared.features.sharedRegisterSpace = true;
  DeferredOreContext d3d12Like(shared);
  BindGroupLayoutEntry entries[2];
  entries[0].visibility = kStageCompute;
  // Bindings 0 and 1 differ but share vertex slot 0, one for compute and one for the vertex stage.
  // With sharedRegisterSpace on, that clash must be refused.
  entries[0].vertexSlot = entries[1].vertexSlot = 0;
  entries[1].binding = 1;
  entries[1].visibility = kStageVertex;
  EXPECT_EQ(d3d12Like.makeBindGroupLayout(2, entries, 2, nullptr), nullptr);
  EXPECT_EQ(
      d3d12Like.lastError(),
      "makeBindGroupLayout: @group(2) @binding(0) (compute only) and @binding(1) (vertex/fragment) share register "
      "0, one slot of the group's descriptor table on this device, so a draw could read the compute resource. "
      "Rebake the shader, or put compute and render bindings in separate groups");
  EXPECT_TRUE(d3d12Like.stream().commands.empty()) << "a refusal records nothing";
}

TEST(OreRecordingRays, ABuildKeepsTheRecordingsOwnMeshesUpToTheMaximum) {
  ReplayCaps caps;
  caps.featuresKnown = true;
  caps.features.rayQueries = true;
  DeferredOreContext ore(caps), other(caps);
  // The description holds a plain pointer to the vertex buffer, so the buffer is handed back
  // through keep to outlive the call. Its 36 bytes are three vertices of three floats.
  auto meshOf = [](DeferredOreContext& c, rcp<Buffer>& keep) {
    keep = c.makeBuffer({BufferUsage::storage, 36});
    RayMeshDesc d;
    d.vertexBuffer = keep.get();
    d.vertexCount = 3;
    return c.makeRayMesh(d);
  };
  rcp<Buffer> b1, b2;
  rcp<RayMesh> own = meshOf(ore, b1), foreign = meshOf(other, b2);
  RayInstance instances[5];
  // Instances 1 and 3 use the other context's mesh and must be skipped. That leaves 0, 2 and 4:
  // three under a maximum of 8, two under a maximum of 2.
  for (int i = 0; i < 5; ++i) instances[i].mesh = (i == 1 || i == 3) ? foreign.get() : own.get();
  for (auto [max, kept] : {std::pair{8u, 3u}, std::pair{2u, 2u}}) {
    rcp<RayScene> scene = ore.makeRayScene({max});
    scene->build(instances, 5);
    EXPECT_EQ(scene->instanceCount(), kept) << "max " << max;
    const auto& c = ore.stream().commands;
    // The last field of the build command is the number kept, not the 5 passed in, so the replay
    // reads no more instances than were recorded.
    EXPECT_EQ(u32At(c, c.size() - 4), kept);
  }
}

TEST(OreRecordingViews, WrapRiveTextureTripsEveryTime) {
  DeferredOreContext ore;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ore.wrapRiveTexture(nullptr, 1, 1), nullptr);
  // Called twice because the warning must not be limited to the first time: the captured text has
  // to be the line twice over.
  EXPECT_EQ(ore.wrapRiveTexture(nullptr, 1, 1), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "rive deferred: TRIPWIRE wrapRiveTexture hit immediately during recording (a script GPU op is not deferred)\n";
  EXPECT_EQ(err, line + line);
}

TEST(ReplayCaps, TheDefaultsAndACopyOfADevicesAnswers) {
  OreLog log;
  LogOreContext device(&log);  // backend type 3, interface 2
  const ReplayCaps defaults;
  EXPECT_FALSE(defaults.featuresKnown);
  EXPECT_EQ(defaults.backendType, 1);
  EXPECT_FALSE(defaults.matches(device)) << "the replay does not compare: featuresKnown is false";
  // Takes over the device's answers, after which matches() holds against that same device.
  const ReplayCaps copied = ReplayCaps::fromContext(device);
  EXPECT_TRUE(copied.featuresKnown);
  EXPECT_TRUE(copied.features.computeShaders);
  EXPECT_TRUE(copied.matches(device));
  // A recording made from the copy answers as the device would, with compute on and backend type
  // 3, although no device is attached to it.
  DeferredOreContext recording(copied);
  EXPECT_TRUE(recording.features().computeShaders) << "the shared checks judge as the device";
  EXPECT_EQ(recording.backendType(), 3);
}

}  // namespace
}  // namespace deferred_testing
