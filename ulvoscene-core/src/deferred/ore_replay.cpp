// The ore replay: the command loop, the resource commands with their skip and
// register rules, and the frame's ore bracket on the sink.
#include "ore_replay.h"

#include <atomic>
#include <cstdio>

#include "frame_plan.h"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace rive::cmd {

using namespace ore;
using namespace ore::cmd;

namespace {

// Replays a recorded GPU command stream on a live context, turning recorded indices into resources
// kept in tables that outlast the frame. replayOreStream checks the context and brackets the frame
// on the sink, and replayOreCommands reads opcodes in a loop, offering each to the resource
// commands first and then to the pass commands. A make command resolves what it depends on, calls
// the context and stores the result at its index; when something is missing it stores an empty
// entry with a reason. Two commands only park data in the tables for a make that follows them, so
// the stream order matters. The counters here pace the messages and are shared by all replays.
std::atomic<uint64_t> g_skips{0}, g_failedMakes{0}, g_failedCompute{0}, g_noContext{0};

// NAME 'label' (two quotes without a label).
std::string describe(const char* name, const BlobView& label) {
  std::string text = name;
  text += " '";
  if (const char* t = label.text()) text += t;
  text += "'";
  return text;
}

// Lets a make command that comes again for a living resource do nothing. An entry left empty by a
// failure or a skip does not count as live, so the same make is tried again when it is replayed.
// Another generation at the same index is another resource and gets made.
bool alreadyLive(const OreReplayTables& t, uint32_t index, uint32_t generation) {
  return index < t.entries.size() && t.entries[index].resource && t.entries[index].generation == generation;
}

// A result takes the index's place: appended at the table's end, replacing
// inside it; beyond the end it is dropped (ids grow one at a time).
void registerResult(OreReplayTables& t, uint32_t index, uint32_t generation, OreKind kind, rcp<Resource> made) {
  // The old reason goes first, so a resource made anew is not blamed for an earlier failure. With
  // 3 entries, index 3 is appended, index 1 is replaced and index 5 is dropped.
  t.reasons.erase(index);
  if (index == t.entries.size()) {
    t.entries.push_back({std::move(made), generation, kind});
  } else if (index < t.entries.size()) {
    t.entries[index] = {std::move(made), generation, kind};
  }
}

// The skipped resource still takes its place as an empty entry. With 3 entries and index 3
// skipped, index 4 can still be appended; without the empty entry it would lie beyond the end and
// be dropped as well.
void skipMake(OreReplayTables& t, const char* name, const BlobView& label, uint32_t index, uint32_t generation,
              OreKind kind) {
  const std::string what = describe(name, label);
  if (reportDue(g_skips))
    std::fprintf(stderr, "rive ore replay: skip make %s id=%u gen=%u (unresolved dep, churn)\n", what.c_str(), index,
                 generation);
  registerResult(t, index, generation, kind, nullptr);
  // Tested after the registration, so an index just appended gets its reason and one that was
  // dropped does not.
  if (index < t.entries.size()) t.reasons[index] = what + " skipped, unresolved dependency";
}

void registerAs(OreReplayTables& t, const char* name, const BlobView& label, uint32_t index, uint32_t generation,
                OreKind kind, rcp<Resource> made, const std::string& reason) {
  // Read before the move below, which leaves made empty whether the make worked or not.
  const bool failed = made == nullptr;
  registerResult(t, index, generation, kind, std::move(made));
  if (!failed) return;
  const std::string what = describe(name, label);
  if (reportDue(g_failedMakes))
    std::fprintf(stderr, "rive ore replay: make %s id=%u gen=%u failed: %s\n", what.c_str(), index, generation,
                 reason.c_str());
  if (index < t.entries.size()) t.reasons[index] = what + " failed: " + reason;
}

// A blob of `count` records of `size` bytes, or absent when it does not hold them.
BlobView records(const OreStreamReader& reader, BlobRef ref, uint32_t count, size_t size) {
  // Dividing the size avoids the overflow that count * size could have with a count from the
  // stream: 100 bytes at 32 each hold 3 records, so a count of 4 is refused. A count of 0 can
  // still give an absent view, so callers test the count along with it.
  const BlobView blob = reader.blob(ref);
  if (!blob.present || blob.size / size < count) return {};
  return blob;
}

// Copied byte by byte because a record in the blobs need not start at an aligned address.
uint32_t u32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A record is 28 bytes: a word at 0, eight single bytes at 4 to 11, and four words from 12 on. The
// slots are signed, so a stored 0xFFFFFFFF reads as -1.
BindGroupLayoutEntry readLayoutEntry(const uint8_t* b) {
  BindGroupLayoutEntry e;
  e.binding = u32At(b);
  e.kind = BindingKind(b[4]);
  e.visibility = b[5];
  e.hasDynamicOffset = b[6] != 0;
  e.viewDimension = ViewDimension(b[7]);
  e.sampleType = SampleType(b[8]);
  e.multisampled = b[9] != 0;
  e.nonFiltering = b[10] != 0;
  e.reserved = b[11];
  e.minBindingSize = u32At(b + 12);
  e.vertexSlot = int32_t(u32At(b + 16));
  e.fragmentSlot = int32_t(u32At(b + 20));
  e.computeSlot = int32_t(u32At(b + 24));
  return e;
}

// The layouts a pipeline names: false when the blob does not hold them or one does not resolve.
bool resolveLayouts(const OreStreamReader& reader, BlobRef ref, uint32_t count, const OreDependencyResolver& resolve,
                    std::vector<BindGroupLayout*>& out) {
  // No layouts is a valid answer and the blob is not looked at. After a false, out may hold the
  // layouts found before the miss, so the caller must not use it.
  if (count == 0) return true;
  const BlobView blob = records(reader, ref, count, 4);
  if (!blob.present) return false;
  for (uint32_t i = 0; i < count; ++i) {
    auto* layout = static_cast<BindGroupLayout*>(resolve(u32At(blob.data + 4 * i), OreKind::bindGroupLayout));
    if (!layout) return false;
    out.push_back(layout);
  }
  return true;
}

// Works in two stages: first everything the pipeline names is resolved and unpacked, and only when
// all of it is there is the descriptor filled and the context called. The result says that the
// command was handled, not that a pipeline exists, so it is true for skips and failures too.
bool replayMakePipeline(Context* context, OreReplayTables& t, const OrePayload& p, const OreStreamReader& reader,
                        const OreDependencyResolver& resolve) {
  const uint32_t index = p.u32(0), generation = p.u32(4);
  if (alreadyLive(t, index, generation)) return true;
  const BlobView label = reader.blob(p.ref(72));
  PipelineDesc d;
  d.vertexModule = static_cast<ShaderModule*>(resolve(p.u32(88), OreKind::shaderModule));
  const uint32_t fragmentIndex = p.u32(92);
  d.fragmentModule = static_cast<ShaderModule*>(resolve(fragmentIndex, OreKind::shaderModule));
  // A vertex module is required. The fragment module may be left out, but only by kNoIndex; an
  // index that fails to resolve makes the pipeline unresolved.
  bool resolved = d.vertexModule && (d.fragmentModule || fragmentIndex == kNoIndex);

  std::vector<BindGroupLayout*> layouts;
  const uint32_t layoutCount = p.u32(108);
  resolved = resolved && resolveLayouts(reader, p.ref(56), layoutCount, resolve, layouts);

  const uint32_t vertexLayoutCount = p.u32(96);
  std::vector<VertexLayout> vertexLayouts;
  std::vector<std::vector<VertexAttribute>> attributes;
  const BlobView layoutBlob = records(reader, p.ref(40), vertexLayoutCount, 32);
  if (vertexLayoutCount && !layoutBlob.present) resolved = false;
  // A layout record is 32 bytes: the attribute blob's offset at 0 and length at 8, the stride at
  // 16, the attribute count at 20 and the step mode at 24. Attributes take 12 bytes each, so a
  // count of 3 needs a blob of at least 36.
  for (uint32_t i = 0; resolved && i < vertexLayoutCount; ++i) {
    const uint8_t* b = layoutBlob.data + 32 * i;
    uint64_t at;
    std::memcpy(&at, b, 8);
    const uint32_t count = u32At(b + 20);
    const BlobView attributeBlob = records(reader, {at, u32At(b + 8)}, count, 12);
    if (count && !attributeBlob.present) {
      resolved = false;
      break;
    }
    std::vector<VertexAttribute>& list = attributes.emplace_back();
    for (uint32_t a = 0; a < count; ++a) {
      const uint8_t* e = attributeBlob.data + 12 * a;
      list.push_back({u32At(e), u32At(e + 4), VertexFormat(e[8])});
    }
    VertexLayout layout;
    layout.stride = u32At(b + 16);
    layout.stepMode = b[24];
    vertexLayouts.push_back(layout);
  }
  if (!resolved) {
    skipMake(t, "pipeline", label, index, generation, OreKind::pipeline);
    return true;
  }
  // The attribute addresses are taken only now, when the lists have stopped growing, since a
  // growing vector can move its storage. The lists and vertexLayouts must live until makePipeline
  // returns.
  for (size_t i = 0; i < vertexLayouts.size(); ++i) {
    vertexLayouts[i].attributes = attributes[i].empty() ? nullptr : attributes[i].data();
    vertexLayouts[i].attributeCount = static_cast<uint32_t>(attributes[i].size());
  }
  d.vertexEntry = reader.blob(p.ref(8)).text();
  d.fragmentEntry = reader.blob(p.ref(24)).text();
  d.vertexLayouts = vertexLayouts.empty() ? nullptr : vertexLayouts.data();
  d.vertexLayoutCount = static_cast<uint32_t>(vertexLayouts.size());
  d.colorTargetCount = p.u32(100);
  d.sampleCount = p.u32(104);
  d.bindGroupLayouts = layouts.empty() ? nullptr : layouts.data();
  d.bindGroupLayoutCount = static_cast<uint32_t>(layouts.size());
  d.depthStencilFormat = TextureFormat(p.u8(112));
  d.depthCompare = CompareFunction(p.u8(113));
  d.depthWrite = p.u8(114);
  d.reserved1 = p.u8(115);
  d.depthBias = p.i32(116);
  d.depthBiasSlopeScale = p.f32(120);
  d.depthBiasClamp = p.f32(124);
  for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
    // Nine bytes per colour target: target 2 starts at 128 + 9 * 2 = 146. Room for four ends at
    // 164, where the stencil faces begin.
    const size_t at = 128 + 9 * i;
    ColorTarget& c = d.colorTargets[i];
    c.format = TextureFormat(p.u8(at));
    c.blendEnabled = p.u8(at + 1);
    c.srcColor = BlendFactor(p.u8(at + 2));
    c.dstColor = BlendFactor(p.u8(at + 3));
    c.colorOp = BlendOp(p.u8(at + 4));
    c.srcAlpha = BlendFactor(p.u8(at + 5));
    c.dstAlpha = BlendFactor(p.u8(at + 6));
    c.alphaOp = BlendOp(p.u8(at + 7));
    c.writeMask = p.u8(at + 8);
  }
  for (int f = 0; f < 2; ++f) {
    StencilFace& s = f == 0 ? d.stencilFront : d.stencilBack;
    // The front face takes bytes 164 to 167 and the back face 168 to 171, right before the
    // topology at 172.
    const size_t at = 164 + 4 * f;
    s = {CompareFunction(p.u8(at)), StencilOp(p.u8(at + 1)), StencilOp(p.u8(at + 2)), StencilOp(p.u8(at + 3))};
  }
  d.topology = PrimitiveTopology(p.u8(172));
  d.reserved0 = p.u8(173);
  d.cullMode = CullMode(p.u8(174));
  d.winding = FaceWinding(p.u8(175));
  d.stencilReadMask = p.u8(176);
  d.stencilWriteMask = p.u8(177);
  d.label = label.text();
  std::string error;
  rcp<Pipeline> made = context->makePipeline(d, &error);
  registerAs(t, "pipeline", label, index, generation, OreKind::pipeline, std::move(made), error);
  return true;
}

// Collects uniforms, views and samplers from the payload's blobs and storage buffers from the list
// parked by an earlier bindGroupStorageBuffers. One entry that names a resource but does not
// resolve skips the whole group, so the context is not given a group with a hole that was not
// recorded.
bool replayMakeBindGroup(Context* context, OreReplayTables& t, const OrePayload& p, const OreStreamReader& reader,
                         const OreDependencyResolver& resolve) {
  const uint32_t index = p.u32(0), generation = p.u32(4);
  if (alreadyLive(t, index, generation)) return true;
  const BlobView label = reader.blob(p.ref(56));
  BindGroupDesc d;
  d.layout = static_cast<BindGroupLayout*>(resolve(p.u32(72), OreKind::bindGroupLayout));
  bool resolved = d.layout || p.u32(72) == kNoIndex;
  // An entry of index 0xFFFFFFFF is empty on purpose; any other must resolve.
  auto entry = [&](uint32_t i, OreKind kind) {
    Resource* r = resolve(i, kind);
    if (!r && i != kNoIndex) resolved = false;
    return r;
  };
  const uint32_t uniformCount = p.u32(76), viewCount = p.u32(80), samplerCount = p.u32(84);
  const BlobView uniformBlob = records(reader, p.ref(8), uniformCount, 16);
  const BlobView viewBlob = records(reader, p.ref(24), viewCount, 8);
  const BlobView samplerBlob = records(reader, p.ref(40), samplerCount, 8);
  // A count whose records do not fit its blob is treated like a missing dependency. It also keeps
  // the loops below from reading through an absent view.
  if ((uniformCount && !uniformBlob.present) || (viewCount && !viewBlob.present) ||
      (samplerCount && !samplerBlob.present))
    resolved = false;
  std::vector<BufferBinding> uniforms, storage;
  std::vector<TextureBinding> views;
  std::vector<SamplerBinding> samplers;
  // Each loop stops at the first miss, so after it the vectors may be incomplete; the skip below
  // returns before they are used. A record is four words: binding, buffer index, offset and size.
  for (uint32_t i = 0; resolved && i < uniformCount; ++i) {
    const uint8_t* e = uniformBlob.data + 16 * i;
    uniforms.push_back(
        {u32At(e), static_cast<Buffer*>(entry(u32At(e + 4), OreKind::buffer)), u32At(e + 8), u32At(e + 12)});
  }
  for (uint32_t i = 0; resolved && i < viewCount; ++i) {
    const uint8_t* e = viewBlob.data + 8 * i;
    views.push_back({u32At(e), static_cast<TextureView*>(entry(u32At(e + 4), OreKind::textureView))});
  }
  for (uint32_t i = 0; resolved && i < samplerCount; ++i) {
    const uint8_t* e = samplerBlob.data + 8 * i;
    samplers.push_back({u32At(e), static_cast<Sampler*>(entry(u32At(e + 4), OreKind::sampler))});
  }
  std::vector<OreReplayTables::StorageEntry> pending;
  // The parked list is used only by the group it was recorded for, and it is taken before the skip
  // below, so a skipped group leaves nothing behind. The local pending holds the references while
  // storage carries bare pointers, and so must live past makeBindGroup.
  if (t.pendingStorageGroup == index) {
    pending = std::move(t.pendingStorage);
    t.pendingStorage.clear();
    t.pendingStorageGroup = kNoIndex;
    for (const auto& s : pending) storage.push_back({s.binding, s.buffer.get(), s.offset, s.size});
  }
  if (!resolved) {
    skipMake(t, "bindGroup", label, index, generation, OreKind::bindGroup);
    return true;
  }
  d.uniformBuffers = uniforms.empty() ? nullptr : uniforms.data();
  d.uniformBufferCount = static_cast<uint32_t>(uniforms.size());
  d.textures = views.empty() ? nullptr : views.data();
  d.textureCount = static_cast<uint32_t>(views.size());
  d.samplers = samplers.empty() ? nullptr : samplers.data();
  d.samplerCount = static_cast<uint32_t>(samplers.size());
  d.storageBuffers = storage.empty() ? nullptr : storage.data();
  d.storageBufferCount = static_cast<uint32_t>(storage.size());
  d.label = label.text();
  // Cleared so that the reason registered below belongs to this make and not to an earlier call on
  // the context.
  context->clearLastError();
  rcp<BindGroup> made = context->makeBindGroup(d);
  registerAs(t, "bind group", label, index, generation, OreKind::bindGroup, std::move(made), context->lastError());
  return true;
}

}  // namespace

// Runs one resource command. False for an opcode that is no resource command leaves the payload
// unread, so that the pass commands can take it. True means the command is used up, even if
// nothing was made.
bool replayOreResourceCommand(Context* context, OreReplayTables& t, uint32_t op, OreStreamReader& reader,
                              const OreDependencyResolver& resolve, const OreResolvers& resolvers) {
  if (!isOreResourceOp(op)) return false;
  // The whole payload is taken before the switch, so the early returns below leave the reader at
  // the next opcode.
  const OrePayload p = reader.payload(kOrePayloadSize[op]);
  if (reader.overrun()) return true;  // a cut command is not run; the loop ends after it
  const uint32_t index = p.u32(0), generation = p.u32(4);
  switch (static_cast<OreOp>(op)) {
    case OreOp::makeBuffer: {
      if (alreadyLive(t, index, generation)) return true;
      BufferDesc d;
      d.size = p.u32(40);
      d.usage = BufferUsage(p.u8(44));
      d.immutable = p.u8(45) != 0;
      // Initial contents shorter than the buffer would be read past their end: none then.
      const BlobView contents = reader.blob(p.ref(8));
      d.data = contents.present && contents.size >= d.size ? contents.data : nullptr;
      d.label = reader.blob(p.ref(24)).text();
      // Registered without a label or reason: if the context returns null, the index gets an empty
      // entry and whatever depends on it is skipped later.
      registerResult(t, index, generation, OreKind::buffer, context->makeBuffer(d));
      return true;
    }
    case OreOp::makeTexture: {
      if (alreadyLive(t, index, generation)) return true;
      TextureDesc d;
      d.label = reader.blob(p.ref(8)).text();
      d.width = p.u32(24);
      d.height = p.u32(28);
      d.depthOrArrayLayers = p.u32(32);
      d.mipLevelCount = p.u32(36);
      d.sampleCount = p.u32(40);
      d.format = TextureFormat(p.u8(44));
      d.type = TextureType(p.u8(45));
      d.renderable = p.u8(46) != 0;
      registerResult(t, index, generation, OreKind::texture, context->makeTexture(d));
      return true;
    }
    case OreOp::makeSampler: {
      if (alreadyLive(t, index, generation)) return true;
      SamplerDesc d;
      d.label = reader.blob(p.ref(8)).text();
      d.minLod = p.f32(24);
      d.maxLod = p.f32(28);
      d.maxAnisotropy = p.u32(32);
      d.minFilter = Filter(p.u8(36));
      d.magFilter = Filter(p.u8(37));
      d.mipmapFilter = Filter(p.u8(38));
      d.wrapU = WrapMode(p.u8(39));
      d.wrapV = WrapMode(p.u8(40));
      d.wrapW = WrapMode(p.u8(41));
      d.compare = CompareFunction(p.u8(42));
      registerResult(t, index, generation, OreKind::sampler, context->makeSampler(d));
      return true;
    }
    case OreOp::makeShaderModule: {
      if (alreadyLive(t, index, generation)) return true;
      ShaderModuleDesc d;
      // An absent block becomes a null pointer with size 0, so the two fields agree.
      auto bytes = [&](size_t at, const uint8_t** data, uint32_t* size) {
        const BlobView b = reader.blob(p.ref(at));
        *data = b.present ? b.data : nullptr;
        *size = b.present ? static_cast<uint32_t>(b.size) : 0;
      };
      bytes(8, &d.code, &d.codeSize);
      const BlobView label = reader.blob(p.ref(24));
      d.label = label.text();
      const BlobView source = reader.blob(p.ref(40));
      if (const char* text = source.text()) {
        d.source = text;
        // The blob's last byte, the text's end, is not counted: a blob of 101 bytes gives a source
        // size of 100.
        d.sourceSize = static_cast<uint32_t>(source.size - 1);
      }
      d.entryPoint = reader.blob(p.ref(56)).text();
      bytes(72, &d.bindingTable, &d.bindingTableSize);
      bytes(88, &d.pairs, &d.pairsSize);
      bytes(104, &d.bindingNames, &d.bindingNamesSize);
      bytes(120, &d.reflection, &d.reflectionSize);
      const uint8_t stage = p.u8(141);
      // 2 is fragment and 3 is compute; any other value is taken as vertex.
      d.stage = stage == 2 ? ShaderStage::fragment : stage == 3 ? ShaderStage::compute : ShaderStage::vertex;
      context->clearLastError();
      rcp<ShaderModule> made = context->makeShaderModule(d);
      registerAs(t, "shader module", label, index, generation, OreKind::shaderModule, std::move(made),
                 context->lastError());
      return true;
    }
    case OreOp::makeBindGroupLayout: {
      if (alreadyLive(t, index, generation)) return true;
      const uint32_t count = p.u32(44);
      const BlobView blob = records(reader, p.ref(8), count, 28);
      std::vector<BindGroupLayoutEntry> entries;
      for (uint32_t i = 0; blob.present && i < count; ++i) entries.push_back(readLayoutEntry(blob.data + 28 * i));
      rcp<BindGroupLayout> made =
          context->makeBindGroupLayout(p.u32(40), entries.empty() ? nullptr : entries.data(),
                                       static_cast<uint32_t>(entries.size()), reader.blob(p.ref(24)).text());
      registerResult(t, index, generation, OreKind::bindGroupLayout, std::move(made));
      return true;
    }
    case OreOp::makeTextureView: {
      if (alreadyLive(t, index, generation)) return true;
      auto* texture = static_cast<Texture*>(resolve(p.u32(8), OreKind::texture));
      // A view cannot exist without its texture, so a texture that was skipped or failed earlier
      // makes its views skip here, and the bind groups that name them after that.
      if (!texture) {
        skipMake(t, "textureView", {}, index, generation, OreKind::textureView);
        return true;
      }
      TextureViewDesc d;
      d.texture = texture;
      d.baseMipLevel = p.u32(12);
      d.mipLevelCount = p.u32(16);
      d.baseArrayLayer = p.u32(20);
      d.arrayLayerCount = p.u32(24);
      d.dimension = ViewDimension(p.u8(28));
      d.aspect = TextureAspect(p.u8(29));
      registerResult(t, index, generation, OreKind::textureView, context->makeTextureView(d));
      return true;
    }
    case OreOp::makePipeline:
      return replayMakePipeline(context, t, p, reader, resolve);
    case OreOp::makeBindGroup:
      return replayMakeBindGroup(context, t, p, reader, resolve);
    // The word at 4 is an argument of the update here, not a generation, so whatever lives at the
    // index now is updated.
    case OreOp::bufferUpdate: {
      // Only a buffer takes an update (the index may name another kind in a damaged stream).
      auto* buffer = static_cast<Buffer*>(t.find(index, OreKind::buffer));
      if (!buffer) return true;
      const BlobView bytes = reader.blob({p.u64(8), p.u32(16)});
      buffer->update(bytes.present ? bytes.data : nullptr, bytes.present ? uint32_t(bytes.size) : 0, p.u32(4));
      return true;
    }
    case OreOp::textureUpload: {
      auto* texture = static_cast<Texture*>(t.find(index, OreKind::texture));
      if (!texture) return true;
      const uint64_t length = p.u64(56);
      // The 64-bit length is tested before it is narrowed: 4294967312 cast to 32 bits would pass
      // as 16. A length of 0 counts as no bytes.
      const BlobView bytes =
          length && length <= kAbsentLength - 1 ? reader.blob({p.u64(48), uint32_t(length)}) : BlobView{};
      TextureUploadDesc d;
      d.data = bytes.present ? bytes.data : nullptr;
      d.dataSize = bytes.present ? uint32_t(bytes.size) : 0;
      d.bytesPerRow = p.u32(4);
      d.rowsPerImage = p.u32(8);
      d.mipLevel = p.u32(12);
      d.layer = p.u32(16);
      d.x = p.u32(20);
      d.y = p.u32(24);
      d.z = p.u32(28);
      d.width = p.u32(32);
      d.height = p.u32(36);
      d.depth = p.u32(40);
      // Without bytes there is nothing to upload (the shared check would read none).
      if (d.data) texture->validateUpload(d, nullptr);
      return true;
    }
    case OreOp::destroyResource:
      // The generation must match: if the index already holds generation 2, a destroy for
      // generation 1 does nothing. The entry stays in the table, emptied, because later entries
      // are found by their position.
      if (index < t.entries.size() && t.entries[index].generation == generation) {
        t.entries[index].resource = nullptr;
        t.reasons.erase(index);
      }
      return true;
    case OreOp::wrapCanvasView: {
      if (alreadyLive(t, index, generation)) return true;
      const uint32_t source = p.u32(8), mode = p.u32(12);
      // Mode 2 wraps an image, mode 1 a canvas's image, and any other mode the canvas's texture.
      // The source word is an image id for mode 2 and a canvas id otherwise.
      if (mode == 2) {
        RenderImage* image = resolvers.image ? resolvers.image(source) : nullptr;
        // The type tag is checked before the cast, since an image of another class has no texture
        // to read here. Such an image counts as an unresolved dependency.
        const gpu::Texture* texture = image && image->liteTypeTag() == RiveRenderImage::kLiteTypeTag
                                          ? static_cast<RiveRenderImage*>(image)->texture()
                                          : nullptr;
        if (!texture) {
          skipMake(t, "wrapImageView", {}, index, generation, OreKind::textureView);
          return true;
        }
        registerResult(t, index, generation, OreKind::textureView,
                       context->wrapRiveTexture(texture, uint32_t(image->width()), uint32_t(image->height())));
        return true;
      }
      // The frame replay's resolver also backs the canvas, so null means that the canvas is not in
      // the plan or could not be backed.
      gpu::RenderCanvas* canvas = resolvers.canvas ? resolvers.canvas(source) : nullptr;
      if (!canvas) {
        registerAs(t, "wrapCanvasView", {}, index, generation, OreKind::textureView, nullptr,
                   "canvas unregistered or unbacked");
        return true;
      }
      rcp<TextureView> view = mode == 1 ? context->wrapCanvasImage(canvas) : context->wrapCanvasTexture(canvas);
      registerAs(t, "wrapCanvasView", {}, index, generation, OreKind::textureView, std::move(view),
                 "the backend could not wrap the canvas");
      return true;
    }
    case OreOp::makeRayMesh: {
      if (alreadyLive(t, index, generation)) return true;
      const BlobView label = reader.blob(p.ref(8));
      RayMeshDesc d;
      d.vertexBuffer = static_cast<Buffer*>(resolve(p.u32(24), OreKind::buffer));
      d.indexBuffer = static_cast<Buffer*>(resolve(p.u32(28), OreKind::buffer));
      // Takes over the buffer parked by setRayMeshRestBuffer if it was meant for this mesh. It
      // happens before the skip below, so a skipped mesh does not leave it parked, and rest keeps
      // the buffer alive while the descriptor points to it.
      rcp<Buffer> rest;
      if (t.pendingRestMesh == index) {
        rest = std::move(t.pendingRestBuffer);
        t.pendingRestMesh = kNoIndex;
      }
      // The vertex buffer is required; the index buffer may be absent, but only when recorded as
      // kNoIndex.
      if (!d.vertexBuffer || (!d.indexBuffer && p.u32(28) != kNoIndex)) {
        skipMake(t, "rayMesh", label, index, generation, OreKind::rayMesh);
        return true;
      }
      d.restBuffer = rest.get();
      d.vertexStride = p.u32(32);
      d.vertexCount = p.u32(36);
      d.positionOffset = p.u32(40);
      d.normalOffset = p.i32(44);
      d.uvOffset = p.i32(48);
      d.indexFormat = p.u8(52);
      d.indexCount = p.u32(56);
      d.deforming = p.u8(60) != 0;
      registerResult(t, index, generation, OreKind::rayMesh, context->makeRayMesh(d));
      return true;
    }
    case OreOp::makeRayScene:
      if (!alreadyLive(t, index, generation))
        registerResult(t, index, generation, OreKind::rayScene, context->makeRayScene({p.u32(24)}));
      return true;
    // The payload starts with the blob reference and the scene's index is at 16, so the index and
    // generation read above have no meaning in this case.
    case OreOp::buildRayScene: {
      auto* scene = static_cast<RayScene*>(t.find(p.u32(16), OreKind::rayScene));
      const uint32_t count = p.u32(20);
      const BlobView blob = records(reader, p.ref(0), count, 64);
      if (!scene || (count && !blob.present)) return true;
      std::vector<RayInstance> instances;
      for (uint32_t i = 0; i < count; ++i) {
        // A record is 64 bytes: 48 of transform, then mesh index, instance id and mask; the last
        // four bytes are not read.
        const uint8_t* r = blob.data + 64 * i;
        RayInstance instance;
        std::memcpy(instance.transform, r, 48);
        instance.mesh = static_cast<RayMesh*>(t.find(u32At(r + 48), OreKind::rayMesh));
        instance.instanceId = u32At(r + 52);
        instance.mask = u32At(r + 56);
        // An instance whose mesh is missing is left out and the rest are built: 5 records with one
        // missing mesh give a scene of 4. With none left the scene is still built, empty, so it
        // does not keep its earlier instances.
        if (instance.mesh) instances.push_back(instance);
      }
      scene->build(instances.empty() ? nullptr : instances.data(), static_cast<uint32_t>(instances.size()));
      return true;
    }
    case OreOp::refitRayMesh:
      if (auto* mesh = static_cast<RayMesh*>(t.find(index, OreKind::rayMesh))) mesh->refit();
      return true;
    case OreOp::makeComputePipeline: {
      if (alreadyLive(t, index, generation)) return true;
      const BlobView label = reader.blob(p.ref(40));
      ComputePipelineDesc d;
      d.module = static_cast<ShaderModule*>(resolve(p.u32(56), OreKind::shaderModule));
      std::vector<BindGroupLayout*> layouts;
      // The layouts are resolved first, but a missing module leads to the same skip. The result is
      // registered under the same kind as a render pipeline.
      if (!resolveLayouts(reader, p.ref(24), p.u32(60), resolve, layouts) || !d.module) {
        skipMake(t, "computePipeline", label, index, generation, OreKind::pipeline);
        return true;
      }
      d.entryPoint = reader.blob(p.ref(8)).text();
      d.bindGroupLayouts = layouts.empty() ? nullptr : layouts.data();
      d.bindGroupLayoutCount = static_cast<uint32_t>(layouts.size());
      d.label = label.text();
      std::string error;
      rcp<Pipeline> made = context->makeComputePipeline(d, &error);
      if (!made && reportDue(g_failedCompute))
        std::fprintf(stderr, "rive ore replay: makeComputePipeline id=%u gen=%u failed: %s\n", index, generation,
                     error.c_str());
      registerResult(t, index, generation, OreKind::pipeline, std::move(made));
      return true;
    }
    case OreOp::bindGroupStorageBuffers: {
      const uint32_t count = p.u32(20);
      const BlobView blob = records(reader, p.ref(0), count, 16);
      // A new list replaces one that no group picked up, so entries of two groups are never mixed.
      t.pendingStorage.clear();
      for (uint32_t i = 0; blob.present && i < count; ++i) {
        const uint8_t* e = blob.data + 16 * i;
        // The entry holds a reference, so the buffer outlives a destroy command that comes between
        // this list and its group.
        t.pendingStorage.push_back({u32At(e), ref_rcp(static_cast<Buffer*>(resolve(u32At(e + 4), OreKind::buffer))),
                                    u32At(e + 8), u32At(e + 12)});
      }
      t.pendingStorageGroup = p.u32(16);
      return true;
    }
    case OreOp::setRayMeshRestBuffer:
      // Parked until the makeRayMesh with the same index comes. There is one such place, so a
      // second command before that make replaces the first.
      t.pendingRestBuffer = ref_rcp(static_cast<Buffer*>(resolve(p.u32(4), OreKind::buffer)));
      t.pendingRestMesh = p.u32(0);
      return true;
    default:
      return false;
  }
}

void replayOreCommands(Context* context, Span<const uint8_t> commands, Span<const uint8_t> blobs,
                       OreReplayTables& tables, const OreResolvers& resolvers) {
  OreStreamReader reader(commands, blobs);
  const OreDependencyResolver resolve = [&](uint32_t index, OreKind kind) -> Resource* {
    if (index == kNoIndex) return nullptr;
    // The foreign bit selects the plan's list instead of the tables: kForeignBit | 2 is its third
    // entry. The kind has to be checked because the callers cast the result without looking.
    if (index & kForeignBit) {
      const uint32_t at = index & ~kForeignBit;
      Resource* foreign =
          resolvers.foreign && at < resolvers.foreign->size() ? (*resolvers.foreign)[at].get() : nullptr;
      // A foreign resource comes from the live device, of any backend.
      return isResourceOfKind(foreign, kind) ? foreign : nullptr;
    }
    return tables.find(index, kind);
  };
  // Tells the pass commands why an entry is empty, in the words left by skipMake or registerAs.
  // Foreign resources have no such record.
  const OreReasonResolver reasons = [&](uint32_t index) -> const std::string* {
    if (index & kForeignBit) return nullptr;
    auto found = tables.reasons.find(index);
    return found == tables.reasons.end() ? nullptr : &found->second;
  };
  // These three live outside the loop because a pass spans several commands: one opens it and
  // later ones draw into it or end it.
  bool dropped = false;
  rcp<RenderPass> renderPass;
  rcp<ComputePass> computePass;
  // An opcode takes four bytes, so a shorter rest cannot be a command and is left unread.
  while (!reader.overrun() && reader.remaining() >= 4) {
    const uint32_t op = reader.opcode();
    if (replayOreResourceCommand(context, tables, op, reader, resolve, resolvers)) continue;
    // An opcode that neither side knows ends the replay, since without its payload size the next
    // command cannot be found.
    if (!replayOrePassCommand(context, &renderPass, &dropped, op, reader, resolve, &reasons, &computePass)) break;
  }
  // Passes left open go without their finish.
  computePass = nullptr;
  renderPass = nullptr;
}

void replayOreStream(const DeferredFramePlan& plan, DeferredFrameSink& sink, DeferredReplayState& state,
                     const std::function<gpu::RenderCanvas*(uint32_t)>& canvasOf) {
  // Comes before the context is asked for, so a frame without GPU work prints no message and does
  // not open the sink's bracket.
  if (plan.oreCommands.empty()) return;
  Context* context = sink.oreContext();
  if (!context) {
    if (reportDue(g_noContext))
      std::fprintf(stderr,
                   "rive deferred: no ore context, dropping %zu ore command bytes (canvas content will be lost)\n",
                   plan.oreCommands.size());
    return;
  }
  // A mismatch is reported but does not stop the replay.
  if (plan.caps.featuresKnown && !plan.caps.matches(*context))
    std::fputs("rive deferred: TRIPWIRE replay device disagrees with the declared ReplayCaps\n", stderr);
  OreResolvers resolvers;
  resolvers.foreign = &plan.foreignResources;
  resolvers.canvas = canvasOf;
  resolvers.image = [&](uint32_t id) -> RenderImage* {
    // The external bit picks an image the plan carries, passed through the sink's filter. Other
    // ids name images made by the 2D replay, whose resource pass must therefore have run before
    // this.
    if (id & kExternalBit) {
      const uint32_t at = id & ~kExternalBit;
      return at < plan.externalImages.size() ? sink.filterImage(plan.externalImages[at].get()) : nullptr;
    }
    return state.images.current(id);
  };
  sink.beginOreFrame();
  // The tables belong to the replay state and not to the plan, so a resource made in one frame can
  // be used by the next frame's commands.
  replayOreCommands(context, plan.oreCommands, plan.oreBlobs, state.ore, resolvers);
  sink.endOreFrame();
  sink.afterOreFrame();
}

}  // namespace rive::cmd
