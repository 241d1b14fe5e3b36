// Recorded resources: their ids, their recorded uploads, builds and refits,
// and the release guard.
#include "rive/renderer/ore/cmd/deferred_ore_resources.hpp"

#include "rive/renderer/ore/cmd/live_command_streams.hpp"

namespace rive::ore::cmd {

// Implements the recorded resources, which pair a device-free base object with an id and a shared
// command stream. Their constructors set a kind tag, and recordedResource relies on it to get from
// a plain Resource back to the id. Buffer updates, texture uploads, mesh refits and scene builds
// do no device work; they append a command that names the resource by index. When a resource dies,
// its id is posted as a release through the registry of live streams, for the context to drain
// later. A resource without a stream posts nothing and ignores or refuses such calls.
void postOreResourceRelease(OreId id, OreCommandBuffer* stream) {
  if (stream) rive::cmd::postToLiveCommandStream(stream, [&] { stream->postRelease(id); });
}

DeferredResource::~DeferredResource() { postOreResourceRelease(id, stream.get()); }

// Resource and DeferredResource are separate bases of each recorded class, so a pointer cannot be
// cast from one to the other directly. The tag selects the concrete class, and the conversion on
// return adjusts the pointer. A new recorded class needs a case here, and a tag that does not
// match the object's real class would give a wrong pointer.
const DeferredResource* recordedResource(const Resource* r) {
  if (!r) return nullptr;
  switch (r->kindTag()) {
    case kind::deferredBuffer:
      return static_cast<const DeferredBuffer*>(r);
    case kind::deferredTexture:
      return static_cast<const DeferredTexture*>(r);
    case kind::deferredTextureView:
      return static_cast<const DeferredTextureView*>(r);
    case kind::deferredSampler:
      return static_cast<const DeferredSampler*>(r);
    case kind::deferredShaderModule:
      return static_cast<const DeferredShaderModule*>(r);
    case kind::deferredBindGroupLayout:
      return static_cast<const DeferredBindGroupLayout*>(r);
    case kind::deferredPipeline:
      return static_cast<const DeferredPipeline*>(r);
    case kind::deferredComputePipeline:
      return static_cast<const DeferredComputePipeline*>(r);
    case kind::deferredBindGroup:
      return static_cast<const DeferredBindGroup*>(r);
    case kind::deferredRayMesh:
      return static_cast<const DeferredRayMesh*>(r);
    case kind::deferredRayScene:
      return static_cast<const DeferredRayScene*>(r);
    default:
      return nullptr;
  }
}

// A matching tag is enough here: the streams are not compared as indexOf does, so a deferred
// resource passed in must belong to this stream. Null and other kinds are left to the stream's own
// lookup.
uint32_t recordedIndex(Resource* resource, uint32_t tag, OreCommandBuffer& stream) {
  if (resource && resource->kindTag() == tag) return recordedResource(resource)->id.index;
  return stream.resourceId(resource);
}

DeferredBuffer::DeferredBuffer(OreId id, std::shared_ptr<OreCommandBuffer> stream, const BufferDesc& desc)
    : Buffer(nullptr, desc.size, desc.usage), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredBuffer);
}

// The bytes are stored first so that the op can refer to them. The blob's offset is written with
// 64 bits and its length with 32, followed by a zero word that rounds the pair up to 16 bytes.
void DeferredBuffer::update(const void* data, uint32_t length, uint32_t offset) {
  if (!stream) return;
  OreCommandBuffer& s = *stream;
  const BlobRef bytes = s.blob(data, length);
  s.op(OreOp::bufferUpdate);
  s.u32(id.index);
  s.u32(offset);
  s.u64(bytes.offset);
  s.u32(bytes.length);
  s.u32(0);
}

DeferredTexture::DeferredTexture(OreId id, std::shared_ptr<OreCommandBuffer> stream, const TextureDesc& desc)
    : Texture(nullptr, desc), DeferredResource(id, std::move(stream)), m_renderTarget(desc.renderable) {
  setKindTag(kind::deferredTexture);
}

void DeferredTexture::upload(const TextureUploadDesc& d) {
  if (!stream) return;
  OreCommandBuffer& s = *stream;
  // The recorded length is what the region spans, whatever the caller said.
  const uint64_t length = uint64_t(d.bytesPerRow) * d.rowsPerImage * d.depth;
  // With 256 bytes per row, 64 rows and a depth of 1, 256 * 64 * 1 = 16384 bytes are taken from
  // d.data, so the caller must provide that many. Widening the first factor keeps the product from
  // wrapping at 32 bits. Null data or a zero factor means there is nothing to store.
  const bool recorded = d.data && length;
  const uint64_t at = recorded ? s.appendBlob(d.data, length) : 0;
  s.op(OreOp::textureUpload);
  // The closing 0 brings the list to twelve values, or 48 bytes, ahead of the two 64-bit fields.
  for (uint32_t v :
       {id.index, d.bytesPerRow, d.rowsPerImage, d.mipLevel, d.layer, d.x, d.y, d.z, d.width, d.height, d.depth, 0u})
    s.u32(v);
  s.u64(at);
  // Absence is marked by the length; the offset of 0 alone does not show it.
  s.u64(recorded ? length : uint64_t(kAbsentLength));
}

DeferredTextureView::DeferredTextureView(OreId id, std::shared_ptr<OreCommandBuffer> stream,
                                         const TextureViewDesc& desc)
    : TextureView(nullptr, desc), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredTextureView);
}

DeferredSampler::DeferredSampler(OreId id, std::shared_ptr<OreCommandBuffer> stream, const SamplerDesc& desc)
    : Sampler(nullptr), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredSampler);
  setState(desc);
}

DeferredShaderModule::DeferredShaderModule(OreId id, std::shared_ptr<OreCommandBuffer> stream,
                                           const ShaderModuleDesc& desc)
    : ShaderModule(nullptr), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredShaderModule);
  // The bindings are read while recording, and only if both the table and its size are given.
  if (desc.bindingTable && desc.bindingTableSize) loadBindings(desc);
}

DeferredBindGroupLayout::DeferredBindGroupLayout(OreId id, std::shared_ptr<OreCommandBuffer> stream, uint32_t group,
                                                 const BindGroupLayoutEntry* entries, uint32_t count)
    : BindGroupLayout(nullptr, group, entries, count), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredBindGroupLayout);
}

DeferredPipeline::DeferredPipeline(OreId id, std::shared_ptr<OreCommandBuffer> stream, const PipelineDesc& desc)
    : Pipeline(nullptr, desc), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredPipeline);
}

DeferredComputePipeline::DeferredComputePipeline(OreId id, std::shared_ptr<OreCommandBuffer> stream,
                                                 const ComputePipelineDesc& desc)
    : Pipeline(nullptr, desc), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredComputePipeline);
}

DeferredBindGroup::DeferredBindGroup(OreId id, std::shared_ptr<OreCommandBuffer> stream, const BindGroupDesc& desc)
    : BindGroup(nullptr, desc), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredBindGroup);
  // Adds 1 for each uniform buffer whose binding has a dynamic offset in the layout. Three
  // buffers, of which bindings 0 and 2 are dynamic, give 2. Without a layout nothing is added.
  if (desc.layout)
    for (uint32_t i = 0; i < desc.uniformBufferCount; ++i)
      m_dynamicUniformCount += desc.layout->hasDynamicOffset(desc.uniformBuffers[i].binding);
}

DeferredRayMesh::DeferredRayMesh(OreId id, std::shared_ptr<OreCommandBuffer> stream, const RayMeshDesc& desc,
                                 bool indexed)
    : RayMesh(nullptr), DeferredResource(id, std::move(stream)) {
  setKindTag(kind::deferredRayMesh);
  // Integer division drops an incomplete triangle: 36 indices give 12 triangles, and so do 37.
  m_triangleCount = (indexed ? desc.indexCount : desc.vertexCount) / 3;
}

// True means that the refit was recorded, not that a device has carried it out.
bool DeferredRayMesh::refit() {
  if (!stream) return false;
  stream->op(OreOp::refitRayMesh);
  stream->u32(id.index);
  stream->u32(0);
  return true;
}

DeferredRayScene::DeferredRayScene(OreId id, std::shared_ptr<OreCommandBuffer> stream, const RaySceneDesc& desc)
    : RayScene(nullptr), DeferredResource(id, std::move(stream)), m_maxInstances(desc.maxInstances) {
  setKindTag(kind::deferredRayScene);
}

// Packs the usable instances into 64-byte records and records a build, even when none remain. It
// fails only when the scene has no stream.
bool DeferredRayScene::build(const RayInstance* instances, uint32_t count) {
  if (!stream) return false;
  std::vector<uint8_t> records;
  uint32_t kept = 0;
  // The cap applies to kept instances, not to inspected ones. With a maximum of 2 and the list
  // bad, A, B, C, the bad one is skipped, A and B are kept, and the loop stops before C.
  for (uint32_t i = 0; i < count && kept < m_maxInstances; ++i) {
    const RayInstance& instance = instances[i];
    const DeferredResource* mesh =
        instance.mesh && instance.mesh->kindTag() == kind::deferredRayMesh ? recordedResource(instance.mesh) : nullptr;
    // A mesh is written as a bare index, which would point at something else if it came from
    // another stream, so such instances are left out.
    if (!mesh || mesh->stream != stream) continue;
    uint8_t record[64] = {};
    // The transform fills bytes 0 to 47; the mesh index, instance id, mask and a zero word fill
    // the last 16.
    std::memcpy(record, instance.transform, 48);
    const uint32_t tail[4] = {mesh->id.index, instance.instanceId, instance.mask, 0};
    std::memcpy(record + 48, tail, 16);
    records.insert(records.end(), record, record + 64);
    ++kept;
  }
  // Holds the number of instances recorded, which can be lower than the count passed in.
  m_instanceCount = kept;
  OreCommandBuffer& s = *stream;
  // With no instances the reference is present with length 0.
  const BlobRef blob{s.appendBlob(records.data(), records.size()), static_cast<uint32_t>(records.size())};
  s.op(OreOp::buildRayScene);
  s.ref(blob);
  s.u32(id.index);
  s.u32(kept);
  return true;
}

}  // namespace rive::ore::cmd
