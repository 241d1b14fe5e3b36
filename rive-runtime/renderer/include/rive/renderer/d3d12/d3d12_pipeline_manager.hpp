// The persistent Direct3D 12 pipeline library: one ID3D12PipelineLibrary per
// device, shared by every user of the device, carried from run to run in two
// files of the shader-cache folder: "d3d12-pipelines.bin" (the driver's
// serialised library) and "d3d12-pipelines.names" (the names stored in it, one
// a line, CR LF). A pipeline is named by a hash of its description and of its
// root signature's content tag, so a later run that asks for the same
// pipeline loads it instead of compiling it. Whatever goes wrong with the
// library falls back to creating the pipeline on the device.
#pragma once

#include <d3d12_standin.h>
#include <wrl/client.h>

#include "rive/renderer/d3d/d3d_pipeline_manager.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace rive::ulvo {

// The private-data id under which a root signature carries its 8-byte content tag.
inline constexpr GUID kRootSignatureTagGuid = {
    0x7A3C1E52, 0x4B1D, 0x4F3A, {0x9C, 0x2E, 0x5D, 0x8B, 0x6A, 0x0F, 0x1E, 0x27}};

// "g" or "c" and two 64-bit hash lanes in lower-case hexadecimal (33 characters).
// Descriptions must be zero-filled before they are set up: padding takes part.
std::wstring graphicsPipelineName(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, uint64_t tag);
std::wstring computePipelineName(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, uint64_t tag);

class PipelineLibrary {
 public:
  // The device's library, made (and, the first time in the process, the two
  // files read) when no live one exists.
  static std::shared_ptr<PipelineLibrary> forDevice(ID3D12Device* device);
  ~PipelineLibrary();
  PipelineLibrary(const PipelineLibrary&) = delete;
  PipelineLibrary& operator=(const PipelineLibrary&) = delete;

  // Like CreateGraphicsPipelineState / CreateComputePipelineState.
  HRESULT graphics(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);
  HRESULT compute(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);
  // Writes the library when it changed (also run by the destructor).
  void save();

  bool on() const { return m_library != nullptr; }
  bool dirty();
  std::unordered_set<std::string> names();

  // Forgets what the process read and the live libraries, and takes the files
  // from `folder` (none: the shader cache's folder) from now on; for tests.
  static void resetProcessStateForTesting(const std::filesystem::path* folder);

 private:
  explicit PipelineLibrary(ID3D12Device* device);
  template <class Desc>
  HRESULT request(const Desc& desc, REFIID riid, void** out);
  void store(const std::wstring& name, IUnknown* object);

  ID3D12Device* m_device;
  Microsoft::WRL::ComPtr<ID3D12PipelineLibrary1> m_library;
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
  std::filesystem::path m_path;
  std::mutex m_mutex;
  bool m_dirty = false;
  uint64_t m_refusedSize = 0;
  std::unordered_set<std::string> m_names;
};

}  // namespace rive::ulvo

namespace rive::gpu {

// The root signature of every renderer pipeline, serialised (668 bytes: eight
// parameters in version 1.1), and its content tag.
const std::vector<uint8_t>& d3d12RootSignatureBlob();
uint64_t d3d12RootSignatureTag();

// The feather atlas blur's own root signature: its uniforms as 44 root
// constants at b2 and its source plane in a one-view table at t0, both for the
// pixel stage, as the Direct3D 11 context binds them.
const std::vector<uint8_t>& d3d12AtlasBlurRootSignatureBlob();
inline constexpr unsigned kAtlasBlurRootConstants = 0, kAtlasBlurRootSource = 1;

struct D3D12Pipeline {
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_d3dPipelineState;
};

struct D3D12PixelShader {
  Microsoft::WRL::ComPtr<ID3DBlob> blob;
};

struct D3D12VertexShader {
  uint32_t elementCount = 0;
  D3D12_INPUT_ELEMENT_DESC elements[13] = {};
  Microsoft::WRL::ComPtr<ID3DBlob> blob;
};

// The input elements of a draw type's vertex shader, as on Direct3D 11.
std::vector<D3D12_INPUT_ELEMENT_DESC> d3d12DrawInputLayout(uint8_t drawType);

// What a draw pipeline is made from: the shaders' request with the state
// that the pipeline object fixes.
using DrawPipelineProps = PipelineRequest;

// Keyed by 64 bits: the shaders' key with the wireframe and target-format bits,
// which select pipeline state rather than shaders.
class D3D12PipelineManager final
    : public D3DPipelineManager<D3D12Pipeline, ID3D12Device, D3D12VertexShader, D3D12PixelShader, uint64_t> {
 public:
  // Makes and tags the root signature; the backend then makes the fixed pipelines.
  D3D12PipelineManager(Microsoft::WRL::ComPtr<ID3D12Device> device, const D3DBackendCapabilities& capabilities,
                       uint32_t shaderCompilationMode);
  ~D3D12PipelineManager() override;

  void makeGradientPipeline(DXGI_FORMAT format);
  void makeTessellationPipeline();
  void makeFeatherAtlasPipelines();
  // The blur pass: the whole-viewport triangle into an R16_FLOAT plane.
  void makeAtlasBlurPipeline();
  ulvo::PipelineLibrary* pipelineLibrary();

  // The description of a draw pipeline outside MSAA mode (whose depth and
  // stencil states come with the draw); zero-filled first, as the library's
  // names need.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC describeDrawPipeline(const DrawPipelineProps& props, const D3D12VertexShader& vs,
                                                          const D3D12PixelShader& ps) const;

  // The msaa mode's state over a description: depth, stencil, cull, blend,
  // the D24S8 depth-stencil format and the request's sample count.
  void describeMsaaState(const DrawPipelineProps& props, D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) const;
  // The msaa mode's load of a preserved target into a multisampled colour of
  // `format` (on the blur's root signature, its source at t0), made at first need.
  ID3D12PipelineState* msaaLoadPipeline(DXGI_FORMAT format, uint32_t sampleCount);

  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_tesselationPipeline;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_featherAtlasStrokePipeline;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_featherAtlasFillPipeline;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_gradientPipeline;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> m_rootSignature;
  Microsoft::WRL::ComPtr<ID3D12PipelineState> m_atlasBlurPipeline;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> m_atlasBlurRootSignature;

 protected:
  uint64_t pipelineKey(const PipelineRequest& request, const PlatformFeatures* platformFeatures) const override;
  PipelineStatus pipelineStatus(const D3D12Pipeline& pipeline) const override {
    return pipeline.m_d3dPipelineState ? PipelineStatus::ready : PipelineStatus::failed;
  }
  std::unique_ptr<D3D12PixelShader> makePixelShader(ID3DBlob* blob) override;
  std::unique_ptr<D3D12VertexShader> makeVertexShader(uint8_t drawType, ID3DBlob* blob) override;
  std::unique_ptr<D3D12Pipeline> linkPipeline(const PipelineRequest& request, const D3D12VertexShader& vs,
                                              const D3D12PixelShader& ps, const PlatformFeatures*) override;

 private:
  D3D12_GRAPHICS_PIPELINE_STATE_DESC fixedPipeline() const;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC fullScreenPipeline(D3D12_SHADER_BYTECODE ps, DXGI_FORMAT format);
  std::shared_ptr<ulvo::PipelineLibrary> m_pipelineLibrary;
  std::map<std::pair<DXGI_FORMAT, uint32_t>, Microsoft::WRL::ComPtr<ID3D12PipelineState>> m_msaaLoadPipelines;
};

}  // namespace rive::gpu
