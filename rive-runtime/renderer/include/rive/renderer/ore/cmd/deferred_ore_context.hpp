// The recording ore context that a scripted scene's scripts hold while it is
// recorded (embedded in the deferred session). It touches no device: each
// make checks what the replay device would check, appends its command to the
// context's ore command stream and returns a recorded resource carrying its
// stream id. Capability questions are answered from the replay capabilities
// the session was given, so scripts see the device that will replay them.
#pragma once

#include "rive/renderer/ore/cmd/deferred_ore_resources.hpp"
#include "rive/renderer/ore/cmd/ore_pass_recording.hpp"
#include "rive/renderer/ore/ore_context.hpp"

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace rive::ore::cmd {

// What the replay device answers, taken before the recording begins.
struct ReplayCaps {
  Features features;
  bool featuresKnown = false;
  uint8_t backendType = 1;
  uint8_t interfaceVersion = 2;

  static ReplayCaps fromContext(const Context& context);
  // The device takes the recorded code and interface (features are not compared).
  bool matches(const Context& context) const {
    return backendType == context.backendType() && interfaceVersion == context.interfaceVersion();
  }
};

class DeferredOreContext final : public Context {
 public:
  explicit DeferredOreContext(const ReplayCaps& caps = {});
  ~DeferredOreContext() override;

  rcp<Buffer> makeBuffer(const BufferDesc& desc) override;
  rcp<Texture> makeTexture(const TextureDesc& desc) override;
  rcp<Sampler> makeSampler(const SamplerDesc& desc) override;
  rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& desc) override;
  rcp<BindGroupLayout> makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries, uint32_t count,
                                           const char* label) override;
  rcp<Pipeline> makePipeline(const PipelineDesc& desc, std::string* error) override;
  rcp<BindGroup> makeBindGroup(const BindGroupDesc& desc) override;
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& desc) override;
  bool rayQueriesSupported() const override { return m_caps.features.rayQueries; }
  void enableRayQueries(bool) override {}
  bool rayQueriesEnabled() const override { return m_caps.features.rayQueries; }
  rcp<RayMesh> makeRayMesh(const RayMeshDesc& desc) override;
  rcp<RayScene> makeRayScene(const RaySceneDesc& desc) override;
  rcp<Pipeline> makeComputePipeline(const ComputePipelineDesc& desc, std::string* error) override;
  rcp<ComputePass> beginComputePass(std::string* error) override;
  void beginFrame(const ExternalFrame*) override {}
  void endFrame() override {}
  void reservedHook() override {}
  rcp<TextureView> wrapCanvasTexture(gpu::RenderCanvas* canvas) override;
  rcp<TextureView> recordTargetView() override { return nullptr; }
  bool supportsTargetView() const override { return true; }
  uint32_t interfaceVersion() const override { return 2; }
  bool isDeferred() const override { return true; }
  rcp<TextureView> recordCanvasImageView(gpu::RenderCanvas* canvas) override;
  rcp<TextureView> recordImageViewById(uint32_t imageId) override;
  rcp<TextureView> recordImageView(RenderImage* image) override;
  rcp<TextureView> wrapRiveTexture(const gpu::Texture* texture, uint32_t width, uint32_t height) override;
  uint8_t backendType() const override { return m_caps.backendType; }
  bool featuresKnown() const override { return m_caps.featuresKnown; }
  bool supportsRecordedPasses() const override { return false; }

  // A sampled view of a canvas's image at the given size, and of a recorded 2D image.
  rcp<TextureView> recordCanvasImageView(gpu::RenderCanvas* canvas, uint32_t width, uint32_t height);
  rcp<TextureView> recordImageView(RenderImage* image, uint32_t width, uint32_t height);
  rcp<TextureView> recordImageViewById(uint32_t imageId, uint32_t width, uint32_t height);

  // Installed by the session: a canvas's id and a recorded 2D image's id in this frame.
  std::function<uint32_t(gpu::RenderCanvas*)> canvasIdOf;
  std::function<uint32_t(RenderImage*)> imageIdOf;

  const ReplayCaps& caps() const { return m_caps; }
  OreCommandBuffer& stream() { return *m_stream; }
  const std::vector<rcp<Resource>>& foreignResources() const { return m_foreign; }

  // Records destroyResource for every posted release and returns the ids
  // (a generation below 0xFFFFFFFF comes back one higher).
  void drainReleases();
  // Ends the recorded frame: open passes are finished, the stream and the
  // foreign resources emptied, then the releases drained into the next frame.
  void resetFrame();

 protected:
  rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& desc) override;

 private:
  OreId allocate();
  // The index of an argument: its own when this recording made it (its tag is
  // `tag` and it records here), else its foreign id.
  uint32_t indexOf(Resource* resource, uint32_t tag);
  uint32_t foreignId(Resource* resource);
  rcp<TextureView> wrapView(uint32_t source, uint32_t mode, uint32_t width, uint32_t height, TextureFormat format);

  ReplayCaps m_caps;
  std::shared_ptr<OreCommandBuffer> m_stream;
  std::vector<OreId> m_freeList;
  uint32_t m_nextIndex = 0;
  std::unordered_map<const Resource*, uint32_t> m_foreignIds;
  std::vector<rcp<Resource>> m_foreign;
};

}  // namespace rive::ore::cmd
