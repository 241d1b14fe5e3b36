// The Direct3D 11 pipeline manager: draw pipelines (input layout, vertex and
// pixel shader) from the assembled HLSL, and the fixed shaders of the
// backend's own passes (gradient ramps, tessellation, feather atlas), which are
// compiled at build time and embedded.
#pragma once

#include "rive/renderer/d3d/d3d_pipeline_manager.hpp"

#include <d3d11.h>
#include <vector>

namespace rive::gpu {

struct D3D11VertexShader {
  Microsoft::WRL::ComPtr<ID3D11InputLayout> layout;  // absent for draw types without vertex input
  Microsoft::WRL::ComPtr<ID3D11VertexShader> shader;
};

struct D3D11PixelShader {
  Microsoft::WRL::ComPtr<ID3D11PixelShader> shader;
};

struct D3D11DrawPipeline {
  Microsoft::WRL::ComPtr<ID3D11InputLayout> layout;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> vertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> pixelShader;
};

// The input elements of a draw type's vertex shader (none for 7 to 21 and 23 up).
std::vector<D3D11_INPUT_ELEMENT_DESC> drawInputLayout(uint8_t drawType);
// The DXGI format of an instance attribute's format kind.
DXGI_FORMAT instanceAttributeFormat(uint8_t formatKind);

class D3D11PipelineManager final
    : public D3DPipelineManager<D3D11DrawPipeline, ID3D11Device, D3D11VertexShader, D3D11PixelShader> {
 public:
  D3D11PipelineManager(Microsoft::WRL::ComPtr<ID3D11DeviceContext> context, Microsoft::WRL::ComPtr<ID3D11Device> device,
                       const D3DBackendCapabilities& capabilities, uint32_t shaderCompilationMode);
  ~D3D11PipelineManager() override;

  ID3D11DeviceContext* context() const { return m_context.Get(); }

  Microsoft::WRL::ComPtr<ID3D11InputLayout> m_colorRampLayout;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> m_colorRampVertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_colorRampPixelShader;
  Microsoft::WRL::ComPtr<ID3D11InputLayout> m_tessellateLayout;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> m_tessellateVertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_tessellatePixelShader;
  Microsoft::WRL::ComPtr<ID3D11InputLayout> m_featherAtlasLayout;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> m_featherAtlasVertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_featherAtlasFillPixelShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_featherAtlasStrokePixelShader;

 protected:
  PipelineStatus pipelineStatus(const D3D11DrawPipeline& pipeline) const override {
    return pipeline.vertexShader && pipeline.pixelShader ? PipelineStatus::ready : PipelineStatus::failed;
  }
  std::unique_ptr<D3D11PixelShader> makePixelShader(ID3DBlob* blob) override;
  std::unique_ptr<D3D11VertexShader> makeVertexShader(uint8_t drawType, ID3DBlob* blob) override;
  std::unique_ptr<D3D11DrawPipeline> linkPipeline(const PipelineRequest&, const D3D11VertexShader&,
                                                  const D3D11PixelShader&, const PlatformFeatures*) override;

 private:
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
};

}  // namespace rive::gpu
