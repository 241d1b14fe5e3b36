// What the Direct3D stand-ins share of their soft GPU execution: the one soft
// GPU of the process, views over device-core memory in the soft GPU's terms,
// clears, and the soft GPU's form of the fixed-function state descriptions.
// The state makers are templates because Direct3D 11 and Direct3D 12 name
// their description fields alike and give them the same numbers.
#pragma once

#include <d3d11_4.h>

#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "d3dcore.h"
#include "pipeline.h"

namespace ulvo::d3d11::soft {

// One soft GPU for the process; draws of several devices take turns under the lock.
softgpu::Gpu& sharedGpu(std::unique_lock<std::mutex>& lock);

// One element of an input layout.
struct LayoutElement {
  std::string semantic;  // upper case
  uint32_t index;
  DXGI_FORMAT format;
  uint32_t slot, offset;
  bool perInstance;
  uint32_t stepRate;
};

// What a view points at, in the soft GPU's terms.
struct ViewMemory {
  bool buffer = false;
  softgpu::BufferBinding bytes;  // buffer views (raw, structured, typed)
  std::vector<softgpu::Subresource> subs;
  softgpu::ImageView image;  // texture and typed-buffer views; `image.subs` is set by the owner
  softgpu::Target target;    // render-target and depth-stencil views
  uint32_t elementBytes = 0;
};

softgpu::Subresource subresource(d3dcore::Resource& r, uint32_t index);
// A buffer view of elements [first, first + count) of elementBytes each.
HRESULT bufferView(d3dcore::Resource& r, uint64_t first, uint32_t count, uint32_t elementBytes, DXGI_FORMAT format,
                   ViewMemory& v);
// Mips and slices of 0xFFFFFFFF mean "all from the first".
HRESULT textureView(d3dcore::Resource& r, softgpu::ImageKind kind, DXGI_FORMAT format, uint32_t firstMip, uint32_t mips,
                    uint32_t firstSlice, uint32_t slices, ViewMemory& v);
HRESULT targetView(d3dcore::Resource& r, DXGI_FORMAT format, uint32_t mip, uint32_t slice, ViewMemory& v);

void clearTarget(const softgpu::Target& t, const FLOAT color[4]);
void clearDepthStencil(const softgpu::Target& t, bool depth, bool stencil, FLOAT depthValue, UINT8 stencilValue);
void clearUavUint(const ViewMemory& v, const UINT values[4]);
void clearUavFloat(const ViewMemory& v, const FLOAT values[4]);

// Per-stage binding arrays for a program's slots.
struct StageBindings {
  std::vector<softgpu::BufferBinding> buffers;
  std::vector<const softgpu::ImageView*> images;
  std::vector<const softgpu::SamplerState*> samplers;
  void reset(const softgpu::Program& p) {
    buffers.assign(p.slots[0], {});
    images.assign(p.slots[1], nullptr);
    samplers.assign(p.slots[2], nullptr);
  }
  softgpu::Bindings bindings() const { return {buffers.data(), images.data(), samplers.data()}; }
};

template <class Desc>
softgpu::BlendState blendState(const Desc& desc) {
  softgpu::BlendState state;
  state.alphaToCoverage = desc.AlphaToCoverageEnable;
  state.independent = desc.IndependentBlendEnable;
  for (int i = 0; i < 8; ++i) {
    const auto& rt = desc.RenderTarget[i];
    state.targets[i] = {bool(rt.BlendEnable),      uint8_t(rt.SrcBlend),
                        uint8_t(rt.DestBlend),     uint8_t(rt.BlendOp),
                        uint8_t(rt.SrcBlendAlpha), uint8_t(rt.DestBlendAlpha),
                        uint8_t(rt.BlendOpAlpha),  uint8_t(rt.RenderTargetWriteMask & 0xF)};
  }
  return state;
}

template <class Desc>
softgpu::DepthStencilState depthStencilState(const Desc& desc) {
  softgpu::DepthStencilState state;
  state.depthEnable = desc.DepthEnable;
  state.depthWrite = desc.DepthWriteMask == 1;  // ALL
  state.depthFunc = uint8_t(desc.DepthFunc);
  state.stencilEnable = desc.StencilEnable;
  state.readMask = desc.StencilReadMask;
  state.writeMask = desc.StencilWriteMask;
  auto face = [](const auto& f) {
    return softgpu::StencilFace{uint8_t(f.StencilFailOp), uint8_t(f.StencilDepthFailOp), uint8_t(f.StencilPassOp),
                                uint8_t(f.StencilFunc)};
  };
  state.front = face(desc.FrontFace);
  state.back = face(desc.BackFace);
  return state;
}

// Direct3D 12 has no scissor switch: its scissor test is always on.
template <class Desc>
softgpu::RasterizerState rasterizerState(const Desc& desc) {
  softgpu::RasterizerState state;
  state.fillMode = uint8_t(desc.FillMode);
  state.cullMode = uint8_t(desc.CullMode);
  state.frontCounterClockwise = desc.FrontCounterClockwise;
  state.depthBias = desc.DepthBias;
  state.depthBiasClamp = desc.DepthBiasClamp;
  state.slopeScaledDepthBias = desc.SlopeScaledDepthBias;
  state.depthClipEnable = desc.DepthClipEnable;
  if constexpr (requires { desc.ScissorEnable; })
    state.scissorEnable = desc.ScissorEnable;
  else
    state.scissorEnable = true;
  return state;
}

template <class Desc>
softgpu::SamplerState samplerState(const Desc& desc) {
  softgpu::SamplerState state;
  const uint32_t f = uint32_t(desc.Filter);
  const bool anisotropic = (f & 0x40) != 0;  // anisotropic filters are sampled trilinear here
  state.mipLinear = anisotropic || (f & 0x1);
  state.magLinear = anisotropic || (f & 0x4);
  state.minLinear = anisotropic || (f & 0x10);
  state.comparison = (f & 0x180) == 0x80;
  state.address[0] = uint8_t(desc.AddressU);
  state.address[1] = uint8_t(desc.AddressV);
  state.address[2] = uint8_t(desc.AddressW);
  state.compareFunc = uint8_t(desc.ComparisonFunc);
  state.mipLodBias = desc.MipLODBias;
  state.minLod = desc.MinLOD;
  state.maxLod = desc.MaxLOD;
  for (int i = 0; i < 4; ++i) state.border[i] = desc.BorderColor[i];
  return state;
}

}  // namespace ulvo::d3d11::soft
