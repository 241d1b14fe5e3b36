// The Direct3D 11 objects of the execution half: shaders, input layouts,
// states and views, each carrying the soft GPU's form of itself.
#pragma once

#include "d3d11_child.h"
#include "d3d11_executor.h"
#include "pipeline.h"
#include "views.h"

#include <string>
#include <vector>

namespace ulvo::d3d11::soft {

// Holds the objects an application creates and binds through Direct3D 11, each with public members
// that execution code reads without going through the API. A shader carries its decoded program
// and reflection, and an input layout its element list. State objects keep two forms side by side:
// the description they hand back through GetDesc, and the soft GPU state used for drawing. Views
// share ViewBase, which owns the memory description, a reference to the resource behind it and the
// newest form of the view description.
template <class Interface>
class Shader final : public DeviceChild<Interface> {
 public:
  Shader(ID3D11Device* device, std::shared_ptr<const softgpu::Program> program, softgpu::Reflection reflection,
         std::vector<uint32_t> spirv)
      : DeviceChild<Interface>(device),
        program(std::move(program)),
        reflection(std::move(reflection)),
        spirv(std::move(spirv)) {}
  // Shared ownership: whoever copies this pointer keeps the program usable after the shader object
  // itself has been released.
  std::shared_ptr<const softgpu::Program> program;
  softgpu::Reflection reflection;
  // The words the program was decoded from, for a benchmark that runs the same
  // draws on another Vulkan implementation.
  std::vector<uint32_t> spirv;
};
using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;
using ComputeShader = Shader<ID3D11ComputeShader>;

class InputLayout final : public DeviceChild<ID3D11InputLayout> {
 public:
  InputLayout(ID3D11Device* device, std::vector<LayoutElement> elements)
      : DeviceChild(device), elements(std::move(elements)) {}
  std::vector<LayoutElement> elements;
};

class BlendState final : public DeviceChild<ID3D11BlendState1, ID3D11BlendState> {
 public:
  BlendState(ID3D11Device* device, const D3D11_BLEND_DESC1& desc);
  // Defined out of line because the older form cannot be copied as a prefix:
  // D3D11_RENDER_TARGET_BLEND_DESC1 puts LogicOpEnable second, which shifts the fields after it.
  void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* desc) override;
  void STDMETHODCALLTYPE GetDesc1(D3D11_BLEND_DESC1* desc) override { *desc = desc_; }
  softgpu::BlendState state;

 private:
  D3D11_BLEND_DESC1 desc_;
};

class DepthStencilState final : public DeviceChild<ID3D11DepthStencilState> {
 public:
  DepthStencilState(ID3D11Device* device, const D3D11_DEPTH_STENCIL_DESC& desc);
  void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) override { *desc = desc_; }
  softgpu::DepthStencilState state;

 private:
  D3D11_DEPTH_STENCIL_DESC desc_;
};

class RasterizerState final
    : public DeviceChild<ID3D11RasterizerState2, ID3D11RasterizerState1, ID3D11RasterizerState> {
 public:
  RasterizerState(ID3D11Device* device, const D3D11_RASTERIZER_DESC2& desc);
  void STDMETHODCALLTYPE GetDesc(D3D11_RASTERIZER_DESC* desc) override;
  void STDMETHODCALLTYPE GetDesc1(D3D11_RASTERIZER_DESC1* desc) override;
  void STDMETHODCALLTYPE GetDesc2(D3D11_RASTERIZER_DESC2* desc) override { *desc = desc_; }
  softgpu::RasterizerState state;

 private:
  D3D11_RASTERIZER_DESC2 desc_;
};

class SamplerState final : public DeviceChild<ID3D11SamplerState> {
 public:
  SamplerState(ID3D11Device* device, const D3D11_SAMPLER_DESC& desc);
  void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* desc) override { *desc = desc_; }
  softgpu::SamplerState state;

 private:
  D3D11_SAMPLER_DESC desc_;
};

// A view's memory and the resource it keeps alive.
struct ViewData : ViewMemory {
  // The base struct holds raw pointers into this resource's memory, so they are valid only while
  // this reference is held.
  ComPtr<ID3D11Resource> resource;
};

// Views keep their description in the newest form; the older GetDesc narrows
// it (the newer descriptions only append fields to the older union members).
template <class Top, class Desc, class Desc1, class... Bases>
class ViewBase : public DeviceChild<Top, Bases..., ID3D11View> {
 public:
  ViewBase(ID3D11Device* device, const Desc1& desc, ViewData viewData)
      : DeviceChild<Top, Bases..., ID3D11View>(device), desc1(desc), data(std::move(viewData)) {
    // Set after the move, so that it points at the vector this object owns. Code that later grows
    // or replaces data.subs must set it again, since the old storage may be gone.
    data.image.subs = data.subs.data();
  }
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
    // A null out pointer is ignored. Otherwise the caller receives its own reference and must
    // release it; data.resource must be set, because AddRef is called on it directly.
    if (!resource) return;
    *resource = data.resource.Get();
    (*resource)->AddRef();
  }
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override {
    // Keeps the memcpy inside desc1. It checks sizes only; that the older description is a prefix
    // of the newer one rests on the Direct3D layouts.
    static_assert(sizeof(Desc) <= sizeof(Desc1));
    if (desc) memcpy(desc, &desc1, sizeof(Desc));
  }
  Desc1 desc1;
  ViewData data;
};

class ShaderResourceView final : public ViewBase<ID3D11ShaderResourceView1, D3D11_SHADER_RESOURCE_VIEW_DESC,
                                                 D3D11_SHADER_RESOURCE_VIEW_DESC1, ID3D11ShaderResourceView> {
 public:
  using ViewBase::ViewBase;
  void STDMETHODCALLTYPE GetDesc1(D3D11_SHADER_RESOURCE_VIEW_DESC1* desc) override {
    if (desc) *desc = desc1;
  }
};

class UnorderedAccessView final : public ViewBase<ID3D11UnorderedAccessView1, D3D11_UNORDERED_ACCESS_VIEW_DESC,
                                                  D3D11_UNORDERED_ACCESS_VIEW_DESC1, ID3D11UnorderedAccessView> {
 public:
  using ViewBase::ViewBase;
  void STDMETHODCALLTYPE GetDesc1(D3D11_UNORDERED_ACCESS_VIEW_DESC1* desc) override {
    if (desc) *desc = desc1;
  }
  uint32_t counter = 0;  // the hidden counter of append/counter buffers
};

class RenderTargetView final : public ViewBase<ID3D11RenderTargetView1, D3D11_RENDER_TARGET_VIEW_DESC,
                                               D3D11_RENDER_TARGET_VIEW_DESC1, ID3D11RenderTargetView> {
 public:
  using ViewBase::ViewBase;
  void STDMETHODCALLTYPE GetDesc1(D3D11_RENDER_TARGET_VIEW_DESC1* desc) override {
    if (desc) *desc = desc1;
  }
};

// Depth-stencil views have no newer description, so the same type stands for both forms and
// GetDesc copies all of it.
class DepthStencilView final
    : public ViewBase<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC, D3D11_DEPTH_STENCIL_VIEW_DESC> {
 public:
  using ViewBase::ViewBase;
};

}  // namespace ulvo::d3d11::soft
