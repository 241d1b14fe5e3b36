// The recording ore context: ids, the checks a device would make, the make
// commands, wrapped views and the release drain.
#include "rive/renderer/ore/cmd/deferred_ore_context.hpp"

#include "rive/renderer/ore/cmd/live_command_streams.hpp"
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer.hpp"

#include <cstdio>

namespace rive::ore::cmd {

// Records the creation of GPU resources as commands in an OreCommandBuffer and hands back Deferred
// objects that carry ids instead of device handles. A make method generally checks its descriptor
// against the replay device's features, takes an id, turns the resources it refers to into
// indices, stores variable-sized data as blobs, and then writes an op made of fixed-size fields.
// The stream is shared with the returned resources, whose destruction posts their ids back to it;
// drainReleases turns those into destroyResource commands and reusable indices. Resources not
// recorded in this stream get foreign ids, which last until resetFrame or destruction.
ReplayCaps ReplayCaps::fromContext(const Context& context) {
  ReplayCaps caps;
  caps.features = context.features();
  caps.featuresKnown = context.featuresKnown();
  caps.backendType = context.backendType();
  caps.interfaceVersion = static_cast<uint8_t>(context.interfaceVersion());
  return caps;
}

// The base gets no parent context, since nothing here talks to a device. When the caps do not know
// the features, m_features keeps the base class's defaults, and the make checks that read it judge
// by those.
DeferredOreContext::DeferredOreContext(const ReplayCaps& caps)
    : Context(nullptr), m_caps(caps), m_stream(std::make_shared<OreCommandBuffer>()) {
  // The shared checks judge as the replay device would.
  if (caps.featuresKnown) m_features = caps.features;
  // The lambda holds a raw this, while the stream can outlive the context through the resources
  // that share it. The destructor therefore has to clear it.
  m_stream->resolver = [this](Resource* resource) { return foreignId(resource); };
  rive::cmd::registerCommandStream(m_stream.get());
}

// Unregistering comes first, so the stream has left the live registry before its pending releases
// are drained for the last time. Dropping m_foreign gives up the references that foreignId took.
DeferredOreContext::~DeferredOreContext() {
  rive::cmd::unregisterCommandStream(m_stream.get());
  drainReleases();
  m_stream->resolver = nullptr;  // resources keep the stream, not this context
  m_foreign.clear();
  m_foreignIds.clear();
}

// Reuses the most recently freed index before growing the range. A fresh index starts at
// generation 0, and a freed one already carries the generation raised by drainReleases, so index 5
// released at generation 0 comes back as {5, 1}. Callers that can refuse a descriptor do so before
// this call, which keeps a refused make from using up an id.
OreId DeferredOreContext::allocate() {
  if (m_freeList.empty()) return {m_nextIndex++, 0};
  const OreId id = m_freeList.back();
  m_freeList.pop_back();
  return id;
}

// Gives a resource from outside the stream a number of its own: kForeignBit combined with its
// position in m_foreign. The first one gets position 0, the next distinct one position 1, and
// asking again for the same pointer returns the same value. Null maps to kNoIndex.
uint32_t DeferredOreContext::foreignId(Resource* resource) {
  if (!resource) return kNoIndex;
  // The candidate id is computed from the size before the push below, so it matches the slot the
  // resource is about to take. If the pointer is already known, try_emplace leaves the old entry
  // alone.
  auto [at, added] = m_foreignIds.try_emplace(resource, kForeignBit | static_cast<uint32_t>(m_foreign.size()));
  // The reference keeps the resource alive while its address is a key in the map. Without it, a
  // new resource at a reused address would be taken for the old one.
  if (added) m_foreign.push_back(ref_rcp(resource));
  return at->second;
}

// Gives the index that a command should use for a resource. The tag check must come first, because
// recordedResource returns null for kinds it does not know and the result is dereferenced here.
uint32_t DeferredOreContext::indexOf(Resource* resource, uint32_t tag) {
  if (resource && resource->kindTag() == tag) {
    const DeferredResource* recorded = recordedResource(resource);
    // An index means something only within the stream that allocated it. A deferred resource
    // recorded by another context therefore goes through the foreign table like a real device
    // resource.
    if (recorded->stream == m_stream) return recorded->id.index;
  }
  return foreignId(resource);
}

namespace {
void writeId(OreCommandBuffer& s, OreId id) {
  s.u32(id.index);
  s.u32(id.generation);
}
}  // namespace

// The pattern that the other make methods follow: blobs are stored before the op begins, so the
// op's fields hold finished references. The same id goes into the command and into the returned
// object, which ties later commands on the buffer to this one.
rcp<Buffer> DeferredOreContext::makeBuffer(const BufferDesc& desc) {
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  // Without initial data the blob length is passed as 0, so desc.size never leads to a read
  // through null. The full size is still recorded as a field of its own.
  const BlobRef contents = s.blob(desc.data, desc.data ? desc.size : 0);
  const BlobRef label = s.text(desc.label);
  s.op(OreOp::makeBuffer);
  writeId(s, id);
  s.ref(contents);
  s.ref(label);
  s.u32(desc.size);
  s.u8(static_cast<uint8_t>(desc.usage));
  s.u8(desc.immutable ? 1 : 0);
  s.zeros(2);
  return make_rcp<DeferredBuffer>(id, m_stream, desc);
}

rcp<Texture> DeferredOreContext::makeTexture(const TextureDesc& desc) {
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  const BlobRef label = s.text(desc.label);
  s.op(OreOp::makeTexture);
  writeId(s, id);
  s.ref(label);
  for (uint32_t v : {desc.width, desc.height, desc.depthOrArrayLayers, desc.mipLevelCount, desc.sampleCount}) s.u32(v);
  s.u8(static_cast<uint8_t>(desc.format));
  s.u8(static_cast<uint8_t>(desc.type));
  s.u8(desc.renderable ? 1 : 0);
  s.zeros(1);
  return make_rcp<DeferredTexture>(id, m_stream, desc);
}

rcp<Sampler> DeferredOreContext::makeSampler(const SamplerDesc& desc) {
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  const BlobRef label = s.text(desc.label);
  s.op(OreOp::makeSampler);
  writeId(s, id);
  s.ref(label);
  s.f32(desc.minLod);
  s.f32(desc.maxLod);
  s.u32(desc.maxAnisotropy);
  for (auto v : {uint8_t(desc.minFilter), uint8_t(desc.magFilter), uint8_t(desc.mipmapFilter), uint8_t(desc.wrapU),
                 uint8_t(desc.wrapV), uint8_t(desc.wrapW), uint8_t(desc.compare)})
    s.u8(v);
  // Seven state bytes and five zeros make twelve, which keeps the command a multiple of four bytes
  // long.
  s.zeros(5);
  return make_rcp<DeferredSampler>(id, m_stream, desc);
}

rcp<ShaderModule> DeferredOreContext::makeShaderModule(const ShaderModuleDesc& desc) {
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  BlobRef source;
  // A sourceSize of 0 means the text ends at its own NUL and strlen measures it; otherwise exactly
  // sourceSize bytes are taken and the input needs no terminator. A source of 3 bytes becomes a
  // blob of 4. With no source the reference stays default-constructed.
  if (desc.source) {
    // The source is kept as a text: its bytes and a NUL.
    std::string text(desc.source, desc.sourceSize ? desc.sourceSize : std::strlen(desc.source));
    source = s.blob(text.c_str(), text.size() + 1);
  }
  // A braced list is evaluated left to right, so the blobs enter the stream in this order, after
  // the source stored above. The loop below writes the references in the same order, and the
  // reader has to expect that order.
  const BlobRef refs[8] = {s.blob(desc.code, desc.codeSize),
                           s.text(desc.label),
                           source,
                           s.text(desc.entryPoint),
                           s.blob(desc.bindingTable, desc.bindingTableSize),
                           s.blob(desc.pairs, desc.pairsSize),
                           s.blob(desc.bindingNames, desc.bindingNamesSize),
                           s.blob(desc.reflection, desc.reflectionSize)};
  s.op(OreOp::makeShaderModule);
  writeId(s, id);
  for (const BlobRef& r : refs) s.ref(r);
  s.u32(0);  // the descriptor has no trailing field here
  s.u8(0);
  s.u8(static_cast<uint8_t>(desc.stage));
  s.zeros(2);
  return make_rcp<DeferredShaderModule>(id, m_stream, desc);
}

namespace {
// A layout entry as 28 bytes (the descriptor's own layout, written field by field).
void putLayoutEntry(std::vector<uint8_t>& out, const BindGroupLayoutEntry& e) {
  // Zeroed first, then filled at fixed offsets: the binding at 0, eight single-byte fields at 4 to
  // 11, and four 32-bit values at 12, 16, 20 and 24. The memcpy calls write the host's byte order.
  uint8_t b[28] = {};
  std::memcpy(b, &e.binding, 4);
  b[4] = uint8_t(e.kind);
  b[5] = e.visibility;
  b[6] = e.hasDynamicOffset;
  b[7] = uint8_t(e.viewDimension);
  b[8] = uint8_t(e.sampleType);
  b[9] = e.multisampled;
  b[10] = e.nonFiltering;
  b[11] = e.reserved;
  std::memcpy(b + 12, &e.minBindingSize, 4);
  std::memcpy(b + 16, &e.vertexSlot, 4);
  std::memcpy(b + 20, &e.fragmentSlot, 4);
  std::memcpy(b + 24, &e.computeSlot, 4);
  out.insert(out.end(), b, b + 28);
}
}  // namespace

// Returns null with the last error set when the entries clash on a device with a shared register
// space. That check runs before an id is taken or a byte is written, so a refusal leaves the
// stream as it was. A null entries pointer counts as an empty layout, whatever count says.
rcp<BindGroupLayout> DeferredOreContext::makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries,
                                                             uint32_t count, const char* label) {
  if (!entries) count = 0;
  if (m_features.sharedRegisterSpace) {
    // A temporary layout without a context, built only because the clash search is a method of
    // BindGroupLayout. It gets no id and is not recorded.
    BindGroupLayout probe(nullptr, groupIndex, entries, count);
    uint32_t computeBinding = 0, renderBinding = 0, reg = 0;
    if (probe.findComputeRenderClash(&computeBinding, &renderBinding, &reg)) {
      setLastError(
          "makeBindGroupLayout: @group(%u) @binding(%u) (compute only) and @binding(%u) (vertex/fragment) share "
          "register %u, one slot of the group's descriptor table on this device, so a draw could read the compute "
          "resource. Rebake the shader, or put compute and render bindings in separate groups",
          groupIndex, computeBinding, renderBinding, reg);
      return nullptr;
    }
  }
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < count; ++i) putLayoutEntry(bytes, entries[i]);
  // An empty layout writes a default reference instead of storing a blob of no bytes; the count of
  // 0 goes into the command as well.
  const BlobRef entryBlob = count ? s.blob(bytes.data(), bytes.size()) : BlobRef{};
  const BlobRef labelBlob = s.text(label);
  s.op(OreOp::makeBindGroupLayout);
  writeId(s, id);
  s.ref(entryBlob);
  s.ref(labelBlob);
  s.u32(groupIndex);
  s.u32(count);
  return make_rcp<DeferredBindGroupLayout>(id, m_stream, groupIndex, entries, count);
}

// The texture is named by index alone: a null one is recorded as kNoIndex, and one from another
// stream by its foreign id.
rcp<TextureView> DeferredOreContext::makeTextureViewBackend(const TextureViewDesc& desc) {
  const uint32_t texture = indexOf(desc.texture, kind::deferredTexture);
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  s.op(OreOp::makeTextureView);
  writeId(s, id);
  for (uint32_t v : {texture, desc.baseMipLevel, desc.mipLevelCount, desc.baseArrayLayer, desc.arrayLayerCount})
    s.u32(v);
  s.u8(static_cast<uint8_t>(desc.dimension));
  s.u8(static_cast<uint8_t>(desc.aspect));
  s.zeros(2);
  return make_rcp<DeferredTextureView>(id, m_stream, desc);
}

// The stage limits and the register clashes between groups are checked before anything is
// recorded, so a refused pipeline takes no id and leaves no blobs behind. After that, nested
// arrays are flattened from the inside out, because an outer record holds the blob offset of its
// inner array.
rcp<Pipeline> DeferredOreContext::makePipeline(const PipelineDesc& desc, std::string* error) {
  // Reports the same reason twice: with a prefix through the context's last error, and bare
  // through the optional error string.
  auto refuse = [&](const std::string& reason) -> rcp<Pipeline> {
    setLastError("makePipeline: %s", reason.c_str());
    if (error) *error = reason;
    return nullptr;
  };
  const uint32_t layoutCount = desc.bindGroupLayouts ? desc.bindGroupLayoutCount : 0;
  std::string reason;
  if (!checkStageLimits(desc.bindGroupLayouts, layoutCount, &reason, StageLimits::of(m_features)))
    return refuse(reason);
  CrossGroupClash clash;
  if (m_features.sharedRegisterSpace && findCrossGroupRegisterClash(desc.bindGroupLayouts, layoutCount, &clash))
    return refuse(describeCrossGroupRegisterClash(clash));

  OreCommandBuffer& s = *m_stream;
  std::vector<uint32_t> layouts;
  for (uint32_t i = 0; i < layoutCount; ++i)
    layouts.push_back(indexOf(desc.bindGroupLayouts[i], kind::deferredBindGroupLayout));
  const OreId id = allocate();
  // The fragment module is resolved before the vertex module. If both are foreign and new, the
  // fragment module gets the lower foreign id, although the command below lists the vertex module
  // first.
  const uint32_t fragment = indexOf(desc.fragmentModule, kind::deferredShaderModule);
  const uint32_t vertex = indexOf(desc.vertexModule, kind::deferredShaderModule);

  const uint32_t vertexLayoutCount = desc.vertexLayouts ? desc.vertexLayoutCount : 0;
  std::vector<uint8_t> vertexLayouts;
  // Each vertex layout becomes a 32-byte record that points to a separate blob of 12-byte
  // attributes. With two attributes, that blob is 24 bytes long and the record holds length 24 and
  // count 2. The attribute blob has to be stored first, since its offset goes into the record.
  for (uint32_t i = 0; i < vertexLayoutCount; ++i) {
    const VertexLayout& l = desc.vertexLayouts[i];
    const uint32_t attributeCount = l.attributes ? l.attributeCount : 0;
    std::vector<uint8_t> attributes;
    for (uint32_t a = 0; a < attributeCount; ++a) {
      // Offset at 0, shader slot at 4 and format at 8; the last three bytes stay zero.
      uint8_t b[12] = {};
      std::memcpy(b, &l.attributes[a].offset, 4);
      std::memcpy(b + 4, &l.attributes[a].shaderSlot, 4);
      b[8] = uint8_t(l.attributes[a].format);
      attributes.insert(attributes.end(), b, b + 12);
    }
    const BlobRef ref = attributeCount ? s.blob(attributes.data(), attributes.size()) : BlobRef{};
    // The blob offset takes bytes 0 to 7 and its length 8 to 11. Bytes 12 to 15 and 25 to 31 stay
    // zero, so the stride starts at 16, the attribute count at 20 and the step mode at 24.
    uint8_t b[32] = {};
    std::memcpy(b, &ref.offset, 8);
    std::memcpy(b + 8, &ref.length, 4);
    std::memcpy(b + 16, &l.stride, 4);
    std::memcpy(b + 20, &attributeCount, 4);
    b[24] = l.stepMode;
    vertexLayouts.insert(vertexLayouts.end(), b, b + 32);
  }
  const BlobRef vertexEntry = s.text(desc.vertexEntry);
  const BlobRef fragmentEntry = s.text(desc.fragmentEntry);
  const BlobRef layoutBlob = vertexLayoutCount ? s.blob(vertexLayouts.data(), vertexLayouts.size()) : BlobRef{};
  const BlobRef groupBlob = layoutCount ? s.blob(layouts.data(), layouts.size() * 4) : BlobRef{};
  const BlobRef label = s.text(desc.label);

  s.op(OreOp::makePipeline);
  writeId(s, id);
  for (const BlobRef& r : {vertexEntry, fragmentEntry, layoutBlob, groupBlob, label}) s.ref(r);
  for (uint32_t v : {vertex, fragment, vertexLayoutCount, desc.colorTargetCount, desc.sampleCount, layoutCount})
    s.u32(v);
  s.u8(uint8_t(desc.depthStencilFormat));
  s.u8(uint8_t(desc.depthCompare));
  s.u8(desc.depthWrite);
  s.u8(desc.reserved1);
  s.i32(desc.depthBias);
  s.f32(desc.depthBiasSlopeScale);
  s.f32(desc.depthBiasClamp);
  // Every element of colorTargets is written, not just the first colorTargetCount of them, at nine
  // bytes per target. A reader must step over the whole array to reach the stencil faces.
  for (const ColorTarget& t : desc.colorTargets)
    for (auto v : {uint8_t(t.format), t.blendEnabled, uint8_t(t.srcColor), uint8_t(t.dstColor), uint8_t(t.colorOp),
                   uint8_t(t.srcAlpha), uint8_t(t.dstAlpha), uint8_t(t.alphaOp), t.writeMask})
      s.u8(v);
  for (const StencilFace& f : {desc.stencilFront, desc.stencilBack})
    for (auto v : {uint8_t(f.compare), uint8_t(f.failOp), uint8_t(f.depthFailOp), uint8_t(f.passOp)}) s.u8(v);
  s.u8(uint8_t(desc.topology));
  s.u8(desc.reserved0);
  s.u8(uint8_t(desc.cullMode));
  s.u8(uint8_t(desc.winding));
  s.u8(desc.stencilReadMask);
  s.u8(desc.stencilWriteMask);
  s.zeros(6);
  return make_rcp<DeferredPipeline>(id, m_stream, desc);
}

// Validation comes first and reports through the last error, so an invalid group records nothing.
// Bindings are then flattened into lists of 32-bit values, and the counts in the command are
// recovered from the list lengths.
rcp<BindGroup> DeferredOreContext::makeBindGroup(const BindGroupDesc& desc) {
  std::string reason;
  if (!validateBindGroup(this, desc, &reason)) {
    setLastError("makeBindGroup: %s", reason.c_str());
    return nullptr;
  }
  // Adds four values per buffer: binding, index, offset and size. Two uniform buffers give 8
  // values, a 32-byte blob and a recorded count of 8 / 4 = 2. A null array gives an empty list
  // whatever its count. Textures and samplers use two values each, hence the division by 2 further
  // down.
  auto buffers = [&](const BufferBinding* b, uint32_t n) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; b && i < n; ++i)
      out.insert(out.end(), {b[i].binding, indexOf(b[i].buffer, kind::deferredBuffer), b[i].offset, b[i].size});
    return out;
  };
  const std::vector<uint32_t> uniforms = buffers(desc.uniformBuffers, desc.uniformBufferCount);
  std::vector<uint32_t> views, samplers;
  for (uint32_t i = 0; desc.textures && i < desc.textureCount; ++i)
    views.insert(views.end(), {desc.textures[i].binding, indexOf(desc.textures[i].view, kind::deferredTextureView)});
  for (uint32_t i = 0; desc.samplers && i < desc.samplerCount; ++i)
    samplers.insert(samplers.end(),
                    {desc.samplers[i].binding, indexOf(desc.samplers[i].sampler, kind::deferredSampler)});
  const OreId id = allocate();
  const std::vector<uint32_t> storage = buffers(desc.storageBuffers, desc.storageBufferCount);
  const uint32_t layout = indexOf(desc.layout, kind::deferredBindGroupLayout);

  OreCommandBuffer& s = *m_stream;
  auto list = [&](const std::vector<uint32_t>& v) { return v.empty() ? BlobRef{} : s.blob(v.data(), v.size() * 4); };
  // Storage buffers travel in an op of their own ahead of makeBindGroup, and only when there are
  // some. It names the group by index alone, so a reader meets these entries before the group
  // itself and has to match them to the makeBindGroup that follows.
  if (!storage.empty()) {
    const BlobRef entries = list(storage);
    s.op(OreOp::bindGroupStorageBuffers);
    s.ref(entries);
    s.u32(id.index);
    s.u32(static_cast<uint32_t>(storage.size() / 4));
  }
  const BlobRef refs[4] = {list(uniforms), list(views), list(samplers), s.text(desc.label)};
  s.op(OreOp::makeBindGroup);
  writeId(s, id);
  for (const BlobRef& r : refs) s.ref(r);
  for (uint32_t v : {layout, uint32_t(uniforms.size() / 4), uint32_t(views.size() / 2), uint32_t(samplers.size() / 2)})
    s.u32(v);
  return make_rcp<DeferredBindGroup>(id, m_stream, desc);
}

// No op is written here, unlike in beginComputePass; the recording object receives the context,
// the stream and the descriptor.
rcp<RenderPass> DeferredOreContext::beginRenderPass(const RenderPassDesc& desc) {
  return make_rcp<RenderPassRecording>(this, m_stream, desc);
}

rcp<RayMesh> DeferredOreContext::makeRayMesh(const RayMeshDesc& desc) {
  if (!m_caps.features.rayQueries || !desc.vertexBuffer) {
    setLastError("makeRayMesh: ray queries are not enabled");
    return nullptr;
  }
  // Both an index buffer and a non-zero format are needed. Otherwise the index buffer is recorded
  // as kNoIndex and the returned mesh counts its triangles from the vertices.
  const bool indexed = desc.indexBuffer && desc.indexFormat != 0;
  const OreId id = allocate();
  const uint32_t rest = indexOf(desc.restBuffer, kind::deferredBuffer);
  const uint32_t index = indexed ? indexOf(desc.indexBuffer, kind::deferredBuffer) : kNoIndex;
  const uint32_t vertex = indexOf(desc.vertexBuffer, kind::deferredBuffer);
  OreCommandBuffer& s = *m_stream;
  // Like a bind group's storage buffers, the rest buffer goes ahead of the op that creates its
  // owner and refers to it by index. A null rest buffer resolves to kNoIndex and the op is left
  // out.
  if (rest != kNoIndex) {
    s.op(OreOp::setRayMeshRestBuffer);
    s.u32(id.index);
    s.u32(rest);
  }
  s.op(OreOp::makeRayMesh);
  writeId(s, id);
  s.ref({});  // ray meshes carry no label
  for (uint32_t v : {vertex, index, desc.vertexStride, desc.vertexCount, desc.positionOffset}) s.u32(v);
  s.i32(desc.normalOffset);
  s.i32(desc.uvOffset);
  s.u8(desc.indexFormat);
  s.zeros(3);
  s.u32(desc.indexCount);
  s.u8(desc.deforming ? 1 : 0);
  s.zeros(3);
  return make_rcp<DeferredRayMesh>(id, m_stream, desc, indexed);
}

rcp<RayScene> DeferredOreContext::makeRayScene(const RaySceneDesc& desc) {
  if (!m_caps.features.rayQueries) {
    setLastError("makeRayScene: ray queries are not enabled");
    return nullptr;
  }
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  s.op(OreOp::makeRayScene);
  writeId(s, id);
  s.ref({});
  s.u32(desc.maxInstances);
  s.u32(0);
  // The returned scene keeps maxInstances too, because its build caps the recorded instances by
  // it.
  return make_rcp<DeferredRayScene>(id, m_stream, desc);
}

// A refusal is reported only through the optional error string; the last error stays unchanged.
rcp<Pipeline> DeferredOreContext::makeComputePipeline(const ComputePipelineDesc& desc, std::string* error) {
  if (!m_features.computeShaders) {
    if (error) *error = "compute is not supported on the replay device";
    return nullptr;
  }
  const uint32_t layoutCount = desc.bindGroupLayouts ? desc.bindGroupLayoutCount : 0;
  std::vector<uint32_t> layouts;
  for (uint32_t i = 0; i < layoutCount; ++i)
    layouts.push_back(indexOf(desc.bindGroupLayouts[i], kind::deferredBindGroupLayout));
  const OreId id = allocate();
  const uint32_t module = indexOf(desc.module, kind::deferredShaderModule);
  OreCommandBuffer& s = *m_stream;
  const BlobRef entry = s.text(desc.entryPoint);
  const BlobRef groups = layoutCount ? s.blob(layouts.data(), layouts.size() * 4) : BlobRef{};
  const BlobRef label = s.text(desc.label);
  s.op(OreOp::makeComputePipeline);
  writeId(s, id);
  for (const BlobRef& r : {entry, groups, label}) s.ref(r);
  s.u32(module);
  s.u32(layoutCount);
  return make_rcp<DeferredComputePipeline>(id, m_stream, desc);
}

rcp<ComputePass> DeferredOreContext::beginComputePass(std::string* error) {
  if (!m_features.computeShaders) {
    if (error) *error = "compute is not supported on the replay device";
    return nullptr;
  }
  // Written before the recording object exists, so whatever that object records follows the begin
  // in the stream.
  m_stream->op(OreOp::beginComputePass);
  return make_rcp<ComputePassRecording>(m_stream);
}

// Records a view of something that lives outside the stream. The mode tells the reader how to take
// the source: 0 and 1 come with canvas ids, 2 with image ids. Width, height and format do not
// enter the command; they only describe the texture that the returned view is built on.
rcp<TextureView> DeferredOreContext::wrapView(uint32_t source, uint32_t mode, uint32_t width, uint32_t height,
                                              TextureFormat format) {
  const OreId id = allocate();
  OreCommandBuffer& s = *m_stream;
  s.op(OreOp::wrapCanvasView);
  writeId(s, id);
  s.u32(source);
  s.u32(mode);
  // This texture exists so that the view has a size and a format to build on. Its stream is null,
  // which also keeps its destructor from posting a release for an id that was never allocated.
  TextureDesc td;
  td.width = width;
  td.height = height;
  td.format = format;
  td.renderable = true;
  // The texture behind the view has no id and records nothing.
  rcp<Texture> texture = make_rcp<DeferredTexture>(OreId{}, nullptr, td);
  TextureViewDesc vd;
  vd.texture = texture.get();
  vd.mipLevelCount = 1;
  vd.arrayLayerCount = 1;
  return make_rcp<DeferredTextureView>(id, m_stream, vd);
}

rcp<TextureView> DeferredOreContext::wrapCanvasTexture(gpu::RenderCanvas* canvas) {
  if (!canvas) return nullptr;
  // The id lookup is an optional callback. Without one the view is still recorded, with kNoIndex
  // as its source.
  const uint32_t source = canvasIdOf ? canvasIdOf(canvas) : kNoIndex;
  // Format kinds other than 1 and 2 take the interfaceVersion byte of the caps, which is used
  // directly as a TextureFormat value.
  const TextureFormat format = canvas->formatKind() == 1   ? TextureFormat::rgba16unorm
                               : canvas->formatKind() == 2 ? TextureFormat::rgba16float
                                                           : TextureFormat(m_caps.interfaceVersion);
  return wrapView(source, 0, canvas->width(), canvas->height(), format);
}

rcp<TextureView> DeferredOreContext::recordCanvasImageView(gpu::RenderCanvas* canvas, uint32_t width, uint32_t height) {
  if (!canvas) return nullptr;
  const uint32_t source = canvasIdOf ? canvasIdOf(canvas) : kNoIndex;
  return wrapView(source, 1, width, height, TextureFormat(m_caps.interfaceVersion));
}

rcp<TextureView> DeferredOreContext::recordCanvasImageView(gpu::RenderCanvas* canvas) {
  return canvas ? recordCanvasImageView(canvas, canvas->width(), canvas->height()) : nullptr;
}

rcp<TextureView> DeferredOreContext::recordImageView(RenderImage* image, uint32_t width, uint32_t height) {
  if (!image) return nullptr;
  const uint32_t source = imageIdOf ? imageIdOf(image) : kNoIndex;
  return wrapView(source, 2, width, height, TextureFormat(m_caps.interfaceVersion));
}

rcp<TextureView> DeferredOreContext::recordImageView(RenderImage* image) {
  return image ? recordImageView(image, uint32_t(image->width()), uint32_t(image->height())) : nullptr;
}

// The caller supplies the id, so neither the imageIdOf callback nor a null check is involved.
rcp<TextureView> DeferredOreContext::recordImageViewById(uint32_t imageId, uint32_t width, uint32_t height) {
  return wrapView(imageId, 2, width, height, TextureFormat(m_caps.interfaceVersion));
}

// With no image to ask, the view's texture is described as 1 by 1. The command is the same as with
// a real size, since wrapView does not record the size.
rcp<TextureView> DeferredOreContext::recordImageViewById(uint32_t imageId) {
  return recordImageViewById(imageId, 1, 1);
}

// Nothing can be recorded from a raw GPU texture, so the call leaves a message on stderr and
// returns null, which callers must handle.
rcp<TextureView> DeferredOreContext::wrapRiveTexture(const gpu::Texture*, uint32_t, uint32_t) {
  std::fputs(
      "rive deferred: TRIPWIRE wrapRiveTexture hit immediately during recording (a script GPU op is not deferred)\n",
      stderr);
  return nullptr;
}

// Each posted id is destroyed under its old generation and freed under the next one. Releasing {7,
// 0} writes a destroy for {7, 0} and makes {7, 1} available, so in the stream the destroy comes
// before any make that reuses index 7.
void DeferredOreContext::drainReleases() {
  for (const OreId& id : m_stream->takeReleases()) {
    m_stream->op(OreOp::destroyResource);
    m_stream->u32(id.index);
    m_stream->u32(id.generation);
    // An index whose generation reached the top is never handed out again.
    if (id.generation != 0xFFFFFFFF) m_freeList.push_back({id.index, id.generation + 1});
  }
}

// Discards the recorded frame and starts an empty one. Commands that are still needed must have
// been consumed before this call.
void DeferredOreContext::resetFrame() {
  // Passes are finished from the innermost outwards and before the clear, so anything that
  // finishing them writes is wiped with the rest.
  while (!openPasses().empty()) {
    RenderPass* pass = openPasses().back().pass;
    pass->finish();
    // finish may already have removed the pass from the list. It is popped here only if it is
    // still on top, which avoids removing its parent by mistake and keeps the loop from spinning
    // on a pass that stays.
    if (!openPasses().empty() && openPasses().back().pass == pass) openPasses().pop_back();
  }
  m_stream->clear();
  // Foreign numbering starts again at position 0, so a foreign id from before the reset must not
  // be used in commands recorded after it.
  m_foreign.clear();
  m_foreignIds.clear();
  // Draining has to follow the clear: the destroy commands then open the next frame instead of
  // being wiped with the old one.
  drainReleases();
}

}  // namespace rive::ore::cmd
