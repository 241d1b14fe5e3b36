// The resources that a recording ore context hands to scripts: each derives
// from its ore class (so the shared checks read its fields) and carries its
// stream id and the stream it records into. Uploads, builds and refits append
// their commands; a dying resource posts its release to its stream through
// the registry of live streams, from whatever thread it dies on.
#pragma once

#include "rive/renderer/ore/cmd/ore_command_buffer.hpp"
#include "rive/renderer/ore/ore_resources.hpp"

#include <memory>

namespace rive::ore::cmd {

struct DeferredResource {
  DeferredResource(OreId id, std::shared_ptr<OreCommandBuffer> stream) : id(id), stream(std::move(stream)) {}
  ~DeferredResource();
  OreId id;
  // None for the textures behind wrapped views, which have no id of their own.
  std::shared_ptr<OreCommandBuffer> stream;
};

// The release guard: posts the id to the stream while it is registered.
void postOreResourceRelease(OreId id, OreCommandBuffer* stream);

// The recorded part of a resource whose tag is one of the recorded classes', else null.
const DeferredResource* recordedResource(const Resource* resource);
// The stream index of a resource argument: its recorded index when its tag is
// `tag`, else the stream's id for it (foreign).
uint32_t recordedIndex(Resource* resource, uint32_t tag, OreCommandBuffer& stream);

class DeferredBuffer final : public Buffer, public DeferredResource {
 public:
  DeferredBuffer(OreId id, std::shared_ptr<OreCommandBuffer> stream, const BufferDesc& desc);
  void update(const void* data, uint32_t length, uint32_t offset) override;
};

class DeferredTexture final : public Texture, public DeferredResource {
 public:
  DeferredTexture(OreId id, std::shared_ptr<OreCommandBuffer> stream, const TextureDesc& desc);
  void upload(const TextureUploadDesc& desc) override;
  bool renderTarget() const { return m_renderTarget; }

 private:
  bool m_renderTarget;
};

class DeferredTextureView final : public TextureView, public DeferredResource {
 public:
  DeferredTextureView(OreId id, std::shared_ptr<OreCommandBuffer> stream, const TextureViewDesc& desc);
};

class DeferredSampler final : public Sampler, public DeferredResource {
 public:
  DeferredSampler(OreId id, std::shared_ptr<OreCommandBuffer> stream, const SamplerDesc& desc);
};

class DeferredShaderModule final : public ShaderModule, public DeferredResource {
 public:
  DeferredShaderModule(OreId id, std::shared_ptr<OreCommandBuffer> stream, const ShaderModuleDesc& desc);
};

class DeferredBindGroupLayout final : public BindGroupLayout, public DeferredResource {
 public:
  DeferredBindGroupLayout(OreId id, std::shared_ptr<OreCommandBuffer> stream, uint32_t group,
                          const BindGroupLayoutEntry* entries, uint32_t count);
};

class DeferredPipeline final : public Pipeline, public DeferredResource {
 public:
  DeferredPipeline(OreId id, std::shared_ptr<OreCommandBuffer> stream, const PipelineDesc& desc);
};

class DeferredComputePipeline final : public Pipeline, public DeferredResource {
 public:
  DeferredComputePipeline(OreId id, std::shared_ptr<OreCommandBuffer> stream, const ComputePipelineDesc& desc);
};

class DeferredBindGroup final : public BindGroup, public DeferredResource {
 public:
  DeferredBindGroup(OreId id, std::shared_ptr<OreCommandBuffer> stream, const BindGroupDesc& desc);
  // Uniform-buffer entries whose binding the layout gives a dynamic offset.
  uint32_t dynamicUniformCount() const { return m_dynamicUniformCount; }

 private:
  uint32_t m_dynamicUniformCount = 0;
};

class DeferredRayMesh final : public RayMesh, public DeferredResource {
 public:
  DeferredRayMesh(OreId id, std::shared_ptr<OreCommandBuffer> stream, const RayMeshDesc& desc, bool indexed);
  bool refit() override;
};

class DeferredRayScene final : public RayScene, public DeferredResource {
 public:
  DeferredRayScene(OreId id, std::shared_ptr<OreCommandBuffer> stream, const RaySceneDesc& desc);
  // Keeps the instances whose mesh records into the same stream, up to the
  // scene's maximum, and records them.
  bool build(const RayInstance* instances, uint32_t count) override;
  uint32_t maxInstances() const { return m_maxInstances; }

 private:
  uint32_t m_maxInstances;
};

}  // namespace rive::ore::cmd
