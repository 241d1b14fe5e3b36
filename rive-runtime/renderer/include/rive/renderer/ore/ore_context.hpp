// rive::ore::Context: the WebGPU-shaped GPU interface that a render backend
// offers scripts, with its render and compute passes. One context per render
// context (made by the backend's makeOreContext); the Direct3D contexts and the
// deferred layer's recording context implement it. A refused call returns null
// or false and leaves "operation: reason" in the context's last error.
#pragma once

#include "rive/renderer/ore/ore_resources.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace rive {
class RenderImage;
namespace gpu {
class RenderCanvas;
class RenderTarget;
class Texture;
}  // namespace gpu
}  // namespace rive

namespace rive::ore {

class Context;
namespace cmd {
class OreCommandBuffer;
}

class RenderPass : public Resource {
 public:
  virtual void setPipeline(Pipeline* pipeline) = 0;
  virtual void setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) = 0;
  virtual void setIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) = 0;
  virtual void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) = 0;
  virtual void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) = 0;
  virtual void setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0;
  virtual void setStencilReference(uint32_t value) = 0;
  virtual void setRayScene(RayScene*) {}
  virtual void setBlendColor(float r, float g, float b, float a) = 0;
  virtual void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) = 0;
  virtual void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                           uint32_t firstInstance) = 0;
  virtual void finish() = 0;

  // The pipeline fits the pass's attachments; else false with the last error
  // set. A null pipeline passes.
  bool checkPipeline(const Pipeline* pipeline);
  bool finished() const { return m_finished; }
  Context* context() const { return m_context; }
  // The context goes first: the pass is finished and forgets it.
  void detachContext() {
    m_finished = true;
    m_context = nullptr;
  }

 protected:
  RenderPass(rcp<gpu::GPUResourceManager> manager, Context* context, const RenderPassDesc& desc);
  ~RenderPass() override = default;

  bool m_finished = false;
  TextureFormat m_colorFormats[kMaxColorAttachments] = {};
  uint32_t m_colorCount = 0;
  TextureFormat m_depthFormat = TextureFormat::rgba8unorm;
  bool m_hasDepth = false;
  uint32_t m_sampleCount = 1;
  Context* m_context;
};

class ComputePass : public Resource {
 public:
  virtual void setPipeline(Pipeline* pipeline) = 0;
  virtual void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) = 0;
  virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
  virtual void finish() = 0;

 protected:
  explicit ComputePass(rcp<gpu::GPUResourceManager> manager) : Resource(std::move(manager), 0) {}
};

class Context {
 public:
  virtual ~Context();

  virtual rcp<Buffer> makeBuffer(const BufferDesc& desc) = 0;
  virtual rcp<Texture> makeTexture(const TextureDesc& desc) = 0;
  virtual rcp<Sampler> makeSampler(const SamplerDesc& desc) = 0;
  virtual rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& desc) = 0;
  virtual rcp<BindGroupLayout> makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries,
                                                   uint32_t count, const char* label) = 0;
  virtual rcp<Pipeline> makePipeline(const PipelineDesc& desc, std::string* error) = 0;
  virtual rcp<BindGroup> makeBindGroup(const BindGroupDesc& desc) = 0;
  virtual rcp<RenderPass> beginRenderPass(const RenderPassDesc& desc) = 0;

 protected:
  // The backend's part of makeTextureView, given a descriptor whose ranges are complete.
  virtual rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& desc) = 0;

 public:
  virtual bool rayQueriesSupported() const { return false; }
  virtual void enableRayQueries(bool) {}
  virtual bool rayQueriesEnabled() const { return false; }
  virtual rcp<RayMesh> makeRayMesh(const RayMeshDesc&) { return nullptr; }
  virtual rcp<RayScene> makeRayScene(const RaySceneDesc&) { return nullptr; }
  virtual rcp<Pipeline> makeComputePipeline(const ComputePipelineDesc& desc, std::string* error);
  virtual rcp<ComputePass> beginComputePass(std::string* error);
  virtual void beginFrame(const ExternalFrame* frame) = 0;
  virtual void endFrame() = 0;
  virtual void reservedHook() {}
  virtual rcp<TextureView> wrapCanvasTexture(gpu::RenderCanvas* canvas) = 0;
  virtual rcp<TextureView> wrapTarget(gpu::RenderTarget*) { return nullptr; }
  virtual rcp<TextureView> recordTargetView() { return nullptr; }
  virtual bool supportsTargetView() const { return false; }
  virtual uint32_t interfaceVersion() const { return 2; }
  virtual bool isDeferred() const { return false; }
  virtual rcp<TextureView> recordCanvasImageView(gpu::RenderCanvas*) { return nullptr; }
  virtual rcp<TextureView> recordImageViewById(uint32_t) { return nullptr; }
  virtual rcp<TextureView> recordImageView(RenderImage*) { return nullptr; }
  virtual rcp<TextureView> wrapCanvasImage(gpu::RenderCanvas* canvas);
  virtual rcp<TextureView> wrapRiveTexture(const gpu::Texture* texture, uint32_t width, uint32_t height) = 0;
  // The kind of shader code the device takes (3: HLSL for Direct3D).
  virtual uint8_t backendType() const = 0;
  virtual bool featuresKnown() const { return true; }
  virtual bool supportsRecordedPasses() const { return false; }

  // Checks and completes the ranges, then asks the backend.
  rcp<TextureView> makeTextureView(const TextureViewDesc& desc);

  void setLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& lastError() const { return m_lastError; }
  void clearLastError() { m_lastError.clear(); }

  const Features& features() const { return m_features; }
  gpu::GPUResourceManager* resourceManager() const { return m_resourceManager.get(); }

  // The automatic-layout cache: layouts by the 64-bit hash of their entries.
  BindGroupLayout* cachedLayout(uint64_t key) const;
  void cacheLayout(uint64_t key, rcp<BindGroupLayout> layout) { m_layoutCache[key] = std::move(layout); }

  // Render passes begun and not finished, oldest first. A recorded pass also
  // names its stream and the stream's length before its begin command.
  struct OpenPass {
    uint64_t sequence = 0;
    RenderPass* pass = nullptr;
    cmd::OreCommandBuffer* stream = nullptr;
    size_t offset = 0;
  };
  // Enters the pass with the next sequence number, which it returns.
  uint64_t addOpenPass(RenderPass* pass, cmd::OreCommandBuffer* stream = nullptr, size_t offset = 0) {
    m_openPasses.push_back({m_passSequence, pass, stream, offset});
    return m_passSequence++;
  }
  void removeOpenPass(RenderPass* pass);
  std::vector<OpenPass>& openPasses() { return m_openPasses; }
  // The sequence number the next pass gets.
  uint64_t passSequence() const { return m_passSequence; }

  bool deferralRequested() const { return m_deferral; }
  bool gpuProfiling() const { return m_gpuProfiling; }

 protected:
  explicit Context(rcp<gpu::GPUResourceManager> manager);
  // The layout entry that a bind-group entry names, when it `fits` its kind; else
  // null with the last error set (for an undeclared binding only where the
  // device does not ignore such entries).
  const BindGroupLayoutEntry* bindGroupLayoutEntry(const BindGroupLayout* layout, uint32_t binding,
                                                   bool (*fits)(BindingKind));

  Features m_features;

 private:
  std::vector<OpenPass> m_openPasses;
  uint64_t m_passSequence = 1;
  std::string m_lastError;
  bool m_deferral = false;
  bool m_gpuProfiling = false;
  std::unordered_map<uint64_t, rcp<BindGroupLayout>> m_layoutCache;
  rcp<gpu::GPUResourceManager> m_resourceManager;
};

}  // namespace rive::ore
