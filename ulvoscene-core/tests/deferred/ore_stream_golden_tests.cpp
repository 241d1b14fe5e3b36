// The ore command stream, opcode by opcode: what the recording context and its
// passes write, against bytes worked out by hand from the stream's layouts;
// and every case read back by the replay onto a second recording context,
// which must write the same stream again.
#include <gtest/gtest.h>

#include <functional>

#include "ore_fakes.h"
#include "rive/renderer/render_canvas.hpp"

namespace deferred_testing {
namespace {

using namespace rive::ore::cmd;
using rive::make_rcp;
using rive::rcp;

// Fixes the byte layout of the ore command stream. Each entry of goldenCases has a set-up step, a
// recorded step and the command and blob bytes that the recorded step must append. One test
// compares these bytes; another replays the set-up and the step into a second DeferredOreContext
// and expects both streams again, so writer and reader are held to the same layout. Held keeps the
// objects of a case alive, because a released object adds a destroy command. The last tests check
// blob alignment and the reader's bounds directly.
ReplayCaps everything() {
  ReplayCaps caps;
  caps.featuresKnown = true;
  caps.backendType = 3;
  caps.features.computeShaders = caps.features.storageBuffers = caps.features.rayQueries = true;
  return caps;
}

// Objects a case makes in its set-up and keeps while it records.
struct Held {
  // Objects stay in the order they were handed over, set-up first, so keep[n] in the recorded step
  // is the set-up's object n. The set-ups hand over everything they make, which makes n the
  // object's stream index as well.
  std::vector<rcp<rive::ore::Resource>> keep;
  template <typename T>
  T* operator()(rcp<T> r) {
    // Taken before the move, which leaves r null. A failed make passes through as a null pointer,
    // so callers can assert on the result.
    T* raw = r.get();
    keep.push_back(std::move(r));
    return raw;
  }
};

struct GoldenCase {
  using Step = std::function<void(DeferredOreContext&, Held&)>;
  GoldenCase(const char* name, Step setup, Step act) : name(name), setup(std::move(setup)), act(std::move(act)) {}
  const char* name;
  std::function<void(DeferredOreContext&, Held&)> setup;
  std::function<void(DeferredOreContext&, Held&)> act;
  Bytes commands;       // from the end of the set-up's commands
  Bytes blobs;          // from the end of the set-up's blobs
  bool replays = true;  // the replay makes the same calls again
};

// Writes generation 0 and no label. The payload comes to 48 bytes: 8 for the id, 16 for the label
// reference, 20 for five words and 4 for the closing bytes.
Bytes makeTextureBytes(uint32_t index, uint32_t w, uint32_t h, uint32_t mips, uint8_t format, uint8_t rt) {
  Bytes b;
  b.u32(13).u32(index).u32(0).absent().u32(w).u32(h).u32(1).u32(mips).u32(1).u8(format).u8(0).u8(rt).zeros(1);
  return b;
}

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  auto none = [](DeferredOreContext&, Held&) {};

  {
    GoldenCase c{"makeBuffer", none, [](DeferredOreContext& ctx, Held& h) {
                   const uint8_t data[4] = {1, 2, 3, 4};
                   h(ctx.makeBuffer({BufferUsage::uniform, 4, data, true, "abc"}));
                 }};
    // The contents take blob bytes 0 to 3. The label starts at the next multiple of 8 and counts
    // its terminator, so "abc" is ref(8, 4).
    c.commands.u32(12).u32(0).u32(0).ref(0, 4).ref(8, 4).u32(4).u8(2).u8(1).zeros(2);
    // data is a local array that is gone when the streams are compared, so these bytes must have
    // been copied during the call.
    c.blobs.u8(1).u8(2).u8(3).u8(4).zeros(4).text("abc");
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeTexture", none, [](DeferredOreContext& ctx, Held& h) {
                   TextureDesc d;
                   d.width = 8;
                   d.height = 4;
                   d.mipLevelCount = 2;
                   d.format = TextureFormat::rgba16float;
                   d.renderable = true;
                   h(ctx.makeTexture(d));
                 }};
    c.commands = makeTextureBytes(0, 8, 4, 2, 5, 1);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeSampler", none, [](DeferredOreContext& ctx, Held& h) {
                   SamplerDesc d;
                   d.minFilter = Filter::linear;
                   d.mipmapFilter = Filter::linear;
                   d.wrapU = WrapMode::repeat;
                   d.wrapV = WrapMode::mirrorRepeat;
                   d.compare = CompareFunction::less;
                   d.minLod = 0.5f;
                   d.maxLod = 4;
                   d.maxAnisotropy = 8;
                   d.label = "s";
                   h(ctx.makeSampler(d));
                 }};
    c.commands.u32(14).u32(0).u32(0).ref(0, 2).f32(0.5f).f32(4).u32(8);
    // The seven bytes are the min, mag and mipmap filters, the wrap modes for u, v and w, and the
    // comparison. The case leaves mag and the third wrap alone, and their defaults appear as 0 and
    // 2.
    c.commands.u8(1).u8(0).u8(1).u8(0).u8(1).u8(2).u8(2).zeros(5);
    c.blobs.text("s");
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeShaderModule", none, [](DeferredOreContext& ctx, Held& h) {
                   const uint8_t table[3] = {9, 9, 9};
                   ShaderModuleDesc d;
                   d.stage = ShaderStage::fragment;
                   d.source = "x";
                   d.entryPoint = "main";
                   d.bindingTable = table;
                   d.bindingTableSize = 3;
                   h(ctx.makeShaderModule(d));
                 }};
    // code, label, source, entry, binding table, pairs, names, reflection.
    c.commands.u32(15).u32(0).u32(0).absent().absent().ref(0, 2).ref(8, 5).ref(16, 3).absent().absent().absent();
    c.commands.u32(0).u8(0).u8(2).zeros(2);
    // The two texts include their terminators, 2 bytes for "x" and 5 for "main". The binding table
    // is raw data and keeps its length of 3. Each blob starts at a multiple of 8: 0, 8 and 16.
    c.blobs.text("x").pad8().text("main").pad8().u8(9).u8(9).u8(9);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeBindGroupLayout", none, [](DeferredOreContext& ctx, Held& h) {
                   BindGroupLayoutEntry e;
                   e.binding = 3;
                   e.kind = BindingKind::sampledTexture;
                   e.visibility = kStageFragment;
                   e.fragmentSlot = 5;
                   h(ctx.makeBindGroupLayout(1, &e, 1, "L"));
                 }};
    c.commands.u32(16).u32(0).u32(0).ref(0, 28).ref(32, 2).u32(1).u32(1);
    // One entry is 28 bytes, so the label behind it moves from 28 to 32. Of the three slot words
    // only the fragment slot was set, to 5; the others keep 0xFFFFFFFF.
    c.blobs.u32(3).u8(3).u8(2).zeros(6).u32(0).u32(0xFFFFFFFF).u32(5).u32(0xFFFFFFFF).pad8().text("L");
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeTextureView",
                 [](DeferredOreContext& ctx, Held& h) {
                   TextureDesc d;
                   d.width = d.height = 4;
                   d.mipLevelCount = 2;
                   h(ctx.makeTexture(d));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   TextureViewDesc v;
                   v.texture = static_cast<Texture*>(h.keep[0].get());
                   v.baseMipLevel = 1;  // the count (0, the rest) is completed to 1
                   h(ctx.makeTextureView(v));
                 }};
    // The texture has two levels and the view starts at level 1, so the recorded count is 2 - 1 =
    // 1. The completion happens while recording, and the replay reads a count that is already
    // explicit.
    c.commands.u32(17).u32(1).u32(0).u32(0).u32(1).u32(1).u32(0).u32(1).u8(0).u8(0).zeros(2);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makePipeline",
                 [](DeferredOreContext& ctx, Held& h) {
                   h(ctx.makeShaderModule({}));
                   h(ctx.makeShaderModule({}));
                   h(ctx.makeBindGroupLayout(0, nullptr, 0, nullptr));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   static const VertexAttribute attribute{4, 1, VertexFormat::float32x2};
                   static const VertexLayout layout{8, 0, &attribute, 1};
                   BindGroupLayout* layouts[] = {static_cast<BindGroupLayout*>(h.keep[2].get())};
                   PipelineDesc d;
                   d.vertexModule = static_cast<ShaderModule*>(h.keep[0].get());
                   d.fragmentModule = static_cast<ShaderModule*>(h.keep[1].get());
                   d.vertexEntry = "vs";
                   d.fragmentEntry = "fs";
                   d.vertexLayouts = &layout;
                   d.vertexLayoutCount = 1;
                   d.colorTargets[0].format = TextureFormat::rgba8unorm;
                   d.colorTargets[0].blendEnabled = 1;
                   d.depthBias = -2;
                   d.depthBiasSlopeScale = 1.5f;
                   d.cullMode = CullMode::back;
                   d.bindGroupLayouts = layouts;
                   d.bindGroupLayoutCount = 1;
                   std::string error;
                   ASSERT_NE(h(ctx.makePipeline(d, &error)), nullptr) << error;
                 }};
    // Layouts are indexed first, then the pipeline's id (3), then fragment and vertex modules.
    c.commands.u32(18).u32(3).u32(0).ref(16, 3).ref(24, 3).ref(32, 32).ref(64, 4).absent();
    // The vertex module is index 0 and the fragment module index 1. The depth bias is signed but
    // travels as a 32-bit word, so -2 is written as 0xFFFFFFFE.
    c.commands.u32(0).u32(1).u32(1).u32(1).u32(1).u32(1).u8(2).u8(8).u8(0).u8(0).u32(uint32_t(-2)).f32(1.5f).f32(0);
    c.commands.u8(2).u8(1).u8(1).u8(0).u8(0).u8(1).u8(0).u8(0).u8(15);
    // A pipeline writes four colour targets of 9 bytes whether they are used or not. The three
    // unused ones carry the descriptor's defaults, not zeros.
    for (int i = 0; i < 3; ++i) c.commands.u8(4).u8(0).u8(1).u8(0).u8(0).u8(1).u8(0).u8(0).u8(15);
    c.commands.u8(8).zeros(3).u8(8).zeros(3).u8(3).u8(0).u8(2).u8(1).u8(255).u8(255).zeros(6);
    // The attributes are written before the vertex layout because the layout stores a reference to
    // them and needs their offset. They take bytes 0 to 11, and the two entry names follow at 16
    // and 24.
    c.blobs.u32(4).u32(1).u8(1).zeros(3).pad8().text("vs").pad8().text("fs").pad8();
    // The vertex layout at 32 is 32 bytes long: a reference to the attribute blob, stride 8, one
    // attribute and the step mode with padding. The bind group layout's index, 2, follows at 64.
    c.blobs.ref(0, 12).u32(8).u32(1).u8(0).zeros(7).u32(2);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"bindGroupStorageBuffers and makeBindGroup",
                 [](DeferredOreContext& ctx, Held& h) {
                   h(ctx.makeBuffer({BufferUsage::uniform, 256}));
                   h(ctx.makeBuffer({BufferUsage::storage, 64}));
                   BindGroupLayoutEntry e[2];
                   e[0].visibility = e[1].visibility = kStageFragment;
                   e[1].binding = 1;
                   e[1].kind = BindingKind::storageBufferRO;
                   h(ctx.makeBindGroupLayout(0, e, 2, nullptr));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   const BufferBinding uniform{0, static_cast<Buffer*>(h.keep[0].get()), 0, 16};
                   const BufferBinding storage{1, static_cast<Buffer*>(h.keep[1].get()), 0, 0};
                   BindGroupDesc d;
                   d.layout = static_cast<BindGroupLayout*>(h.keep[2].get());
                   d.uniformBuffers = &uniform;
                   d.uniformBufferCount = 1;
                   d.storageBuffers = &storage;
                   d.storageBufferCount = 1;
                   ASSERT_NE(h(ctx.makeBindGroup(d)), nullptr) << ctx.lastError();
                 }};
    // The storage entries name the group that follows, with no command between.
    c.commands.u32(30).ref(56, 16).u32(3).u32(1);
    c.commands.u32(19).u32(3).u32(0).ref(72, 16).absent().absent().absent().u32(2).u32(1).u32(0).u32(0);
    // Offsets count from the start of the whole blob area. The set-up's two layout entries fill 2
    // x 28 = 56 bytes, so the storage entry sits at 56 and the uniform entry at 72. Each holds
    // binding, buffer index, offset and size, and the storage size of 0 is recorded as given.
    c.blobs.u32(1).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(16);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"bufferUpdate",
                 [](DeferredOreContext& ctx, Held& h) {
                   h(ctx.makeBuffer({BufferUsage::vertex, 8}));
                 },
                 [](DeferredOreContext&, Held& h) {
                   const uint8_t bytes[2] = {5, 6};
                   auto* b = static_cast<Buffer*>(h.keep[0].get());
                   b->update(bytes, 2, 4);
                   b->update(nullptr, 0, 0);
                 }};
    c.commands.u32(20).u32(0).u32(4).u64(0).u32(2).u32(0);
    // A null source is recorded with the length 0xFFFFFFFF, the mark of an absent blob, which
    // keeps it apart from a blob that is present but empty.
    c.commands.u32(20).u32(0).u32(0).u64(0).u32(0xFFFFFFFF).u32(0);
    c.blobs.u8(5).u8(6);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"textureUpload",
                 [](DeferredOreContext& ctx, Held& h) {
                   TextureDesc d;
                   d.width = 64;
                   d.height = 4;
                   h(ctx.makeTexture(d));
                 },
                 [](DeferredOreContext&, Held& h) {
                   static std::vector<uint8_t> data(2000, 7);
                   TextureUploadDesc u;
                   u.data = data.data();
                   u.dataSize = 2000;  // longer than the region: 256 x 4 x 1 bytes are recorded
                   u.bytesPerRow = 256;
                   u.rowsPerImage = 4;
                   std::string error;
                   // On a recorded texture this call also writes the upload, so the command
                   // expected below comes from it.
                   EXPECT_TRUE(static_cast<Texture*>(h.keep[0].get())->validateUpload(u, &error)) << error;
                 }};
    // The case sets no region. The command carries the completed one, 64 x 4 x 1, taken from the
    // texture's size.
    c.commands.u32(21).u32(0).u32(256).u32(4).u32(0).u32(0).u32(0).u32(0).u32(0).u32(64).u32(4).u32(1).u32(0);
    c.commands.u64(0).u64(1024);
    c.blobs.b.assign(1024, 7);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"destroyResource", none, [](DeferredOreContext& ctx, Held&) {
                   // The returned reference is not kept, so the buffer is released at the end of
                   // this statement. The destroy command, opcode 22 with index 0 and generation 0,
                   // is written when the releases are drained.
                   ctx.makeBuffer({BufferUsage::vertex, 8});  // dies at once
                   ctx.drainReleases();
                 }};
    c.commands.u32(12).u32(0).u32(0).absent().absent().u32(8).u8(0).u8(0).zeros(2);
    c.commands.u32(22).u32(0).u32(0);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"wrapCanvasView", none, [](DeferredOreContext& ctx, Held& h) {
                   ctx.canvasIdOf = [](rive::gpu::RenderCanvas*) { return 7u; };
                   auto canvas =
                       make_rcp<rive::gpu::RenderCanvas>(make_rcp<rive::gpu::RenderCanvasImage>(16, 8), 16, 8, 1);
                   rcp<TextureView> target = ctx.wrapCanvasTexture(canvas.get());
                   EXPECT_EQ(target->texture()->format(), TextureFormat::rgba16unorm) << "format kind 1";
                   EXPECT_EQ(target->texture()->width(), 16u);
                   h(std::move(target));
                   // The size 4 x 2 given here does not appear in the stream; only the canvas id
                   // and the mode do.
                   h(ctx.recordCanvasImageView(canvas.get(), 4, 2));
                   rcp<TextureView> image = ctx.recordImageViewById(9, 16, 8);
                   EXPECT_EQ(image->texture()->format(), TextureFormat::rgba8unorm) << "the interface version, 2";
                   h(std::move(image));
                 }};
    // The last word is the mode: 0 for a canvas as a target, 1 for a canvas read as an image, 2
    // for an image named by id. The ids run 0, 1, 2, so the texture behind each view takes no
    // index of its own.
    c.commands.u32(23).u32(0).u32(0).u32(7).u32(0);
    c.commands.u32(23).u32(1).u32(0).u32(7).u32(1);
    c.commands.u32(23).u32(2).u32(0).u32(9).u32(2);
    c.replays = false;  // no canvases or images behind the ids
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"setRayMeshRestBuffer and makeRayMesh",
                 [](DeferredOreContext& ctx, Held& h) {
                   // Six vertices at a stride of 20 bytes need 120, the size of each buffer.
                   for (int i = 0; i < 3; ++i) h(ctx.makeBuffer({BufferUsage::storage, 120}));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   RayMeshDesc d;
                   d.vertexBuffer = static_cast<Buffer*>(h.keep[0].get());
                   d.indexBuffer = static_cast<Buffer*>(h.keep[1].get());
                   d.restBuffer = static_cast<Buffer*>(h.keep[2].get());
                   d.vertexStride = 20;
                   d.vertexCount = 6;
                   d.normalOffset = 12;
                   d.indexFormat = 1;
                   d.indexCount = 6;
                   d.deforming = true;
                   rcp<RayMesh> mesh = ctx.makeRayMesh(d);
                   ASSERT_NE(mesh, nullptr);
                   EXPECT_EQ(mesh->triangleCount(), 2u);
                   mesh->refit();
                   h(std::move(mesh));
                 }};
    // The rest buffer, index 2, travels in a command of its own that names mesh 3 before command
    // 24 makes it. The replay therefore has to hold on to it until the mesh arrives.
    c.commands.u32(34).u32(3).u32(2);
    c.commands.u32(24).u32(3).u32(0).absent().u32(0).u32(1).u32(20).u32(6).u32(0).u32(12).u32(0xFFFFFFFF);
    c.commands.u8(1).zeros(3).u32(6).u8(1).zeros(3);
    // The refit is recorded as opcode 28 with the mesh's id.
    c.commands.u32(28).u32(3).u32(0);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeRayScene and buildRayScene",
                 [](DeferredOreContext& ctx, Held& h) {
                   h(ctx.makeBuffer({BufferUsage::storage, 36}));
                   RayMeshDesc d;
                   d.vertexBuffer = static_cast<Buffer*>(h.keep[0].get());
                   d.vertexCount = 3;
                   h(ctx.makeRayMesh(d));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   rcp<RayScene> scene = ctx.makeRayScene({4});
                   // A mesh of another recording is left out of the build.
                   static DeferredOreContext other(everything());
                   // These objects are static and declared after their recording, so they outlast
                   // the call and are destroyed before the context that made them.
                   static rcp<Buffer> otherBuffer = other.makeBuffer({BufferUsage::storage, 36});
                   RayMeshDesc d;
                   d.vertexBuffer = otherBuffer.get();
                   d.vertexCount = 3;
                   static rcp<RayMesh> foreign = other.makeRayMesh(d);
                   RayInstance instances[2];
                   instances[0].mesh = static_cast<RayMesh*>(h.keep[1].get());
                   instances[0].instanceId = 7;
                   instances[1].mesh = foreign.get();
                   scene->build(instances, 2);
                   EXPECT_EQ(scene->instanceCount(), 1u);
                   h(std::move(scene));
                 }};
    c.commands.u32(25).u32(2).u32(0).absent().u32(4).u32(0);
    // Two instances went in, but the count is 1 and the blob is 64 bytes, one entry: the foreign
    // mesh's index would mean a different object in this stream.
    c.commands.u32(26).ref(0, 64).u32(2).u32(1);
    c.blobs.f32(1).f32(0).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(0).f32(1).f32(0);
    // After the twelve floats of the default transform come mesh index 1, instance id 7 and the
    // default values 255 and 0.
    c.blobs.u32(1).u32(7).u32(255).u32(0);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"makeComputePipeline and a compute pass",
                 [](DeferredOreContext& ctx, Held& h) {
                   h(ctx.makeShaderModule({}));
                   h(ctx.makeBindGroupLayout(0, nullptr, 0, nullptr));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   BindGroupLayout* layouts[] = {static_cast<BindGroupLayout*>(h.keep[1].get())};
                   ComputePipelineDesc d;
                   d.module = static_cast<ShaderModule*>(h.keep[0].get());
                   d.entryPoint = "cs";
                   d.bindGroupLayouts = layouts;
                   d.bindGroupLayoutCount = 1;
                   std::string error;
                   Pipeline* pipeline = h(ctx.makeComputePipeline(d, &error));
                   ASSERT_NE(pipeline, nullptr) << error;
                   BindGroupDesc g;
                   g.layout = layouts[0];
                   BindGroup* group = h(ctx.makeBindGroup(g));
                   rcp<ComputePass> pass = ctx.beginComputePass(&error);
                   pass->setPipeline(pipeline);
                   const uint32_t offset = 256;
                   pass->setBindGroup(1, group, &offset, 1);
                   pass->dispatch(4, 2, 1);
                   pass->finish();
                   // The second finish must add nothing: the expected commands end with a single
                   // 33.
                   pass->finish();
                 }};
    c.commands.u32(29).u32(2).u32(0).ref(0, 3).ref(8, 4).absent().u32(0).u32(1);
    c.commands.u32(19).u32(3).u32(0).absent().absent().absent().absent().u32(1).u32(0).u32(0).u32(0);
    // Opcode 31 begins the pass and has no payload. The pipeline and bind group calls use opcodes
    // 1 and 4, the same as in a render pass. The dynamic offset is not stored inline: u64(16)
    // points at the blob that holds 256.
    c.commands.u32(31).u32(1).u32(2).u32(4).u32(1).u32(3).u64(16).u32(1).u32(0).u32(32).u32(4).u32(2).u32(1).u32(33);
    // Blob offsets are 0 for the entry name, 8 for the list with layout index 1, and 16 for the
    // dynamic offset.
    c.blobs.text("cs").pad8().u32(1).pad8().u32(256);
    cases.push_back(std::move(c));
  }
  {
    GoldenCase c{"a render pass",
                 [](DeferredOreContext& ctx, Held& h) {
                   // The objects take indices in the order made: texture 0, view 1, vertex buffer
                   // 2, index buffer 3, module 4, pipeline 5, layout 6 and bind group 7. The
                   // expected commands below use these numbers.
                   TextureDesc t;
                   t.width = t.height = 8;
                   t.renderable = true;
                   TextureViewDesc v;
                   v.texture = h(ctx.makeTexture(t));
                   h(ctx.makeTextureView(v));
                   h(ctx.makeBuffer({BufferUsage::vertex, 64}));
                   h(ctx.makeBuffer({BufferUsage::index, 64}));
                   PipelineDesc p;
                   p.vertexModule = h(ctx.makeShaderModule({}));
                   p.colorTargets[0].format = TextureFormat::rgba8unorm;
                   std::string error;
                   ASSERT_NE(h(ctx.makePipeline(p, &error)), nullptr) << error;
                   BindGroupDesc g;
                   g.layout = h(ctx.makeBindGroupLayout(0, nullptr, 0, nullptr));
                   h(ctx.makeBindGroup(g));
                 },
                 [](DeferredOreContext& ctx, Held& h) {
                   RenderPassDesc d;
                   d.colorAttachments[0] = {static_cast<TextureView*>(h.keep[1].get()),
                                            nullptr,
                                            LoadOp::clear,
                                            StoreOp::store,
                                            {0.25f, 0.5f, 0.75f, 1}};
                   d.colorAttachmentCount = 1;
                   d.label = "p";
                   rcp<RenderPass> pass = ctx.beginRenderPass(d);
                   pass->setPipeline(static_cast<Pipeline*>(h.keep[5].get()));
                   pass->setVertexBuffer(0, static_cast<Buffer*>(h.keep[2].get()), 16);
                   pass->setIndexBuffer(static_cast<Buffer*>(h.keep[3].get()), IndexFormat::uint32, 4);
                   pass->setBindGroup(2, static_cast<BindGroup*>(h.keep[7].get()), nullptr, 0);
                   pass->setViewport(0, 0, 8, 8, 0, 1);
                   pass->setScissorRect(1, 2, 3, 4);
                   pass->setStencilReference(7);
                   pass->setBlendColor(1, 0, 0, 1);
                   pass->draw(3, 1, 0, 0);
                   pass->drawIndexed(6, 2, 1, -1, 0);
                   pass->setRayScene(nullptr);
                   pass->finish();
                 }};
    // The set-up has already written blobs, so the pass label starts at 16 and not at 0.
    c.commands.u32(0).ref(16, 2).u32(1).u32(1).u32(0xFFFFFFFF).f32(0.25f).f32(0.5f).f32(0.75f).f32(1).u8(0).u8(0);
    // The three unused colour attachments are 28 zero bytes each. The depth view is 0xFFFFFFFF for
    // none, and the depth clear keeps its default of 1.
    c.commands.zeros(2).zeros(3 * 28).u32(0xFFFFFFFF).f32(1).u32(0).u8(0).u8(0).u8(0).u8(0).u32(0);
    // setIndexBuffer takes the format before the offset, but the stream has them the other way
    // round: buffer 3, offset 4, format 2.
    c.commands.u32(1).u32(5).u32(2).u32(0).u32(2).u32(16).u32(3).u32(3).u32(4).u32(2);
    c.commands.u32(4).u32(2).u32(7).u64(0).u32(0).u32(0);
    c.commands.u32(5).f32(0).f32(0).f32(8).f32(8).f32(0).f32(1).u32(6).u32(1).u32(2).u32(3).u32(4);
    c.commands.u32(7).u32(7).u32(8).f32(1).f32(0).f32(0).f32(1).u32(9).u32(3).u32(1).u32(0).u32(0);
    // 0xFFFFFFFF stands here for two things: in the indexed draw it is the base vertex -1, after
    // opcode 27 it is the null ray scene.
    c.commands.u32(10).u32(6).u32(2).u32(1).u32(0xFFFFFFFF).u32(0).u32(27).u32(0xFFFFFFFF).u32(11);
    c.blobs.text("p");
    cases.push_back(std::move(c));
  }
  // Both cases load depth and differ only in their store operations, which shows that the four
  // operation bytes are not swapped.
  for (const bool discardDepth : {false, true}) {
    // Depth discarded with stencil kept, then the attachment's defaults: depth stored, stencil discarded.
    GoldenCase c{discardDepth ? "a depth-only pass that keeps stencil" : "a depth-only pass with default stores",
                 [](DeferredOreContext& ctx, Held& h) {
                   TextureDesc t;
                   t.width = t.height = 8;
                   t.format = TextureFormat::depth24plusStencil8;
                   TextureViewDesc v;
                   v.texture = h(ctx.makeTexture(t));
                   h(ctx.makeTextureView(v));
                 },
                 [discardDepth](DeferredOreContext& ctx, Held& h) {
                   DepthAttachment depth;
                   depth.view = static_cast<TextureView*>(h.keep[1].get());
                   depth.depthLoadOp = LoadOp::load;
                   depth.depthClearValue = 0.5f;
                   depth.stencilClearValue = 3;
                   if (discardDepth) {
                     depth.depthStoreOp = StoreOp::discard;
                     depth.stencilStoreOp = StoreOp::store;
                   }
                   RenderPassDesc d;
                   // The descriptor only points at depth, which has to stay in scope until
                   // beginRenderPass has read it.
                   d.depthAttachment = &depth;
                   ctx.beginRenderPass(d)->finish();
                 }};
    c.commands.u32(0).absent().u32(0).zeros(4 * 28).u32(1).f32(0.5f).u32(3).u8(1);
    // The operation bytes are depth load, depth store, stencil load and stencil store, with store
    // as 0 and discard as 1. They read 1, 0, 0, 1 with the defaults and 1, 1, 0, 0 when depth is
    // discarded.
    c.commands.u8(discardDepth ? 1 : 0).u8(0).u8(discardDepth ? 0 : 1).u32(0).u32(11);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<uint8_t> tail(const std::vector<uint8_t>& v, size_t from) {
  // The start is limited to the size because the caller rounds blob offsets up. With 3 blob bytes
  // and nothing appended, from is 8 and the tail must be empty.
  return std::vector<uint8_t>(v.begin() + std::min(from, v.size()), v.end());
}

TEST(OreStream, EveryOpcodeWritesItsLayout) {
  for (GoldenCase& c : goldenCases()) {
    SCOPED_TRACE(c.name);
    DeferredOreContext ctx(everything());
    Held held;
    c.setup(ctx, held);
    const size_t commands = ctx.stream().commands.size();
    // Blobs appended later start at the next multiple of 8.
    const size_t blobs = (ctx.stream().blobs.size() + 7) & ~size_t(7);
    c.act(ctx, held);
    // Catches a case added without expected commands, which would otherwise pass when its step
    // records nothing.
    ASSERT_FALSE(c.commands.b.empty());
    EXPECT_EQ(tail(ctx.stream().commands, commands), c.commands.b);
    EXPECT_EQ(tail(ctx.stream().blobs, blobs), c.blobs.b);
  }
}

TEST(OreStream, TheReplayReadsEveryFieldBack) {
  for (GoldenCase& c : goldenCases()) {
    if (!c.replays) continue;
    SCOPED_TRACE(c.name);
    DeferredOreContext recorded(everything());
    Held held;
    // The set-up is recorded into the same stream as the step, since the replay needs the commands
    // that make the objects the step refers to.
    c.setup(recorded, held);
    c.act(recorded, held);
    DeferredOreContext again(everything());
    // tables keeps the replayed objects alive through the comparison, so no destroy commands
    // appear beyond the recorded ones.
    rive::cmd::OreReplayTables tables;
    rive::cmd::replayOreCommands(&again, recorded.stream().commands, recorded.stream().blobs, tables, {});
    // Replaying a destroy releases the object in again, which writes its own destroy command only
    // when drained. Without this call the destroyResource case would end one command short.
    again.drainReleases();
    EXPECT_EQ(again.stream().commands, recorded.stream().commands);
    EXPECT_EQ(again.stream().blobs, recorded.stream().blobs);
  }
}

TEST(OreStream, BlobsAreAlignedAndTextsCarryTheirTerminator) {
  OreCommandBuffer s;
  EXPECT_EQ(s.appendBlob("abc", 3), 0u);
  EXPECT_EQ(s.appendBlob("defgh", 5), 8u);
  EXPECT_EQ(s.blobs, (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 'd', 'e', 'f', 'g', 'h'}));
  const BlobRef label = s.text("abc");
  // The blob area is 13 bytes long at this point, so the text starts at 16. Its length is three
  // letters and the terminator.
  EXPECT_EQ(label.offset, 16u);
  EXPECT_EQ(label.length, 4u);
  const BlobRef null = s.text(nullptr);
  EXPECT_EQ(null.offset, 0u);
  EXPECT_EQ(null.length, 0xFFFFFFFFu);
  EXPECT_EQ(s.appendBlob(nullptr, 0), 24u) << "zero bytes only pad";
}

TEST(OreStream, TheReaderResolvesBlobsInsideTheAreaOnly) {
  const std::vector<uint8_t> blobs(16, 1);
  OreStreamReader reader({}, blobs);
  // The area is 16 bytes: 8 + 8 ends exactly at its end, an empty blob may sit at offset 16, and 8
  // + 9 = 17 is one byte too far.
  EXPECT_TRUE(reader.blob({8, 8}).present);
  EXPECT_TRUE(reader.blob({16, 0}).present);
  EXPECT_FALSE(reader.blob({8, 9}).present);
  // In 64 bits this sum comes to 1, which a plain comparison of offset + length with the size
  // would accept.
  EXPECT_FALSE(reader.blob({~0ull, 2}).present) << "offset + length wraps";
  EXPECT_FALSE(reader.blob({0, 0xFFFFFFFF}).present);
  // All 16 bytes are 1, so no terminator lies within the four bytes of the blob and text() gives
  // null.
  EXPECT_EQ(reader.blob({0, 4}).text(), nullptr) << "a text ends with its NUL";
  // A payload cut short reads as zeros and leaves the cursor.
  const std::vector<uint8_t> commands = {12, 0, 0, 0, 5, 0};
  OreStreamReader cut(commands, {});
  EXPECT_EQ(cut.opcode(), 12u);
  const OrePayload p = cut.payload(48);
  EXPECT_TRUE(cut.overrun());
  EXPECT_EQ(p.u32(0), 0u);
  // The cursor stays just behind the 4-byte opcode; the two payload bytes that are there are not
  // consumed.
  EXPECT_EQ(cut.cursor(), 4u);
}

}  // namespace
}  // namespace deferred_testing
