// The Direct3D half of the asynchronous pipeline manager: shaders are compiled
// from the assembled HLSL (through the shader cache) for the device's targets;
// the backend manager turns the blobs into its own shader and pipeline objects.
#pragma once

#include "rive/renderer/async_pipeline_manager.hpp"
#include "rive/renderer/d3d/d3d.hpp"
#include "rive/renderer/d3d/d3d_shader.hpp"

#include <wrl/client.h>

namespace rive::gpu {

// Builds Direct3D pipelines from requests: both shader stages come from the base's shader maps,
// compiled on first use, and the backend's linkPipeline joins them. A background request is only
// queued; the worker later calls createPipeline again with background false. The compile, make and
// link hooks can therefore run on the render thread and the worker at the same time, and must not
// rely on state that only one thread may touch.
template <typename Pipeline, typename Device, typename VertexShader, typename PixelShader, typename Key = uint32_t>
class D3DPipelineManager : public AsyncPipelineManager<Pipeline, VertexShader, PixelShader, Key> {
  using Base = AsyncPipelineManager<Pipeline, VertexShader, PixelShader, Key>;

 public:
  D3DPipelineManager(ShaderCompilationMode mode, Microsoft::WRL::ComPtr<Device> device,
                     const D3DBackendCapabilities& capabilities, const char* vertexTarget, const char* pixelTarget)
      : Base(mode),
        m_device(std::move(device)),
        m_capabilities(capabilities),
        m_vertexTarget(vertexTarget),
        m_pixelTarget(pixelTarget) {}

  Device* device() const { return m_device.Get(); }
  const D3DBackendCapabilities& capabilities() const { return m_capabilities; }

 protected:
  // Slots 7 to 9.
  virtual std::unique_ptr<PixelShader> makePixelShader(ID3DBlob* blob) = 0;
  virtual std::unique_ptr<VertexShader> makeVertexShader(uint8_t drawType, ID3DBlob* blob) = 0;
  virtual std::unique_ptr<Pipeline> linkPipeline(const PipelineRequest& request, const VertexShader& vertexShader,
                                                 const PixelShader& pixelShader,
                                                 const PlatformFeatures* platformFeatures) = 0;

  std::unique_ptr<VertexShader> compileVertexShader(uint8_t drawType, uint32_t shaderFeatures,
                                                    uint32_t interlockMode) override {
    Microsoft::WRL::ComPtr<ID3DBlob> blob;
    // The misc flags are passed as 0 because the vertex stage does not depend on them, which is
    // what lets its key leave them out.
    compileD3DShader(blob, drawType, shaderFeatures, interlockMode, 0, m_capabilities, m_vertexTarget);
    return makeVertexShader(drawType, blob.Get());
  }

  std::unique_ptr<PixelShader> compilePixelShader(uint8_t drawType, uint32_t shaderFeatures, uint32_t interlockMode,
                                                  uint32_t shaderMiscFlags) override {
    Microsoft::WRL::ComPtr<ID3DBlob> blob;
    compileD3DShader(blob, drawType, shaderFeatures, interlockMode, shaderMiscFlags, m_capabilities, m_pixelTarget);
    return makePixelShader(blob.Get());
  }

  std::unique_ptr<Pipeline> createPipeline(bool background, Key key, const PipelineRequest& request,
                                           const PlatformFeatures* platformFeatures) override {
    if (background) {
      // The job stores the platformFeatures pointer, not a copy, so the object must outlive the
      // job. The null returned next becomes the base's map entry for this key, marking it as
      // pending so that it is not queued twice.
      this->queueJob(key, request, platformFeatures);
      return nullptr;
    }
    // Masked exactly as the base masks the features it compiles with, so pipelines differing only
    // in higher bits share one vertex shader: features 0x21 and 0x41 both reduce to 0x01.
    const VertexShader* vs = this->getOrCreateVertexShader(
        shaderKey(request.drawType, request.shaderFeatures & kVertexShaderFeatureMask, request.interlockMode, 0),
        request);
    const PixelShader* ps = this->getOrCreatePixelShader(
        shaderKey(request.drawType, request.shaderFeatures, request.interlockMode, request.shaderMiscFlags), request);
    // The shader maps keep ownership; the references stay valid for the manager's life.
    return linkPipeline(request, *vs, *ps, platformFeatures);
  }

 private:
  Microsoft::WRL::ComPtr<Device> m_device;
  D3DBackendCapabilities m_capabilities;
  // Both target strings are kept as pointers and read at each compile, on the worker too, so they
  // must outlive the manager, as string literals do.
  const char* m_vertexTarget;
  const char* m_pixelTarget;
};

}  // namespace rive::gpu
