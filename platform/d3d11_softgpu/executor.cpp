// The execution half of the Direct3D 11 stand-in over the soft GPU: shader,
// state and view creation, draws, dispatches, clears and resolves, and the
// capabilities the soft GPU has. Registered for every device at load time.
#include "objects.h"
#include "d3d11_softgpu.h"

#include <d3d11_standin.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ulvo::d3d11::soft {
namespace {

// Creation failures are filed under the execution category too, together with those of draws and
// dispatches, so a message filter by category sees both kinds alike.
void message(ID3D11Device* device, D3D11_MESSAGE_SEVERITY severity, const std::string& text) {
  recordMessage(device, D3D11_MESSAGE_CATEGORY_EXECUTION, severity, text.c_str());
}

// HLSL semantics ignore case, but the comparisons with the shader's inputs are exact, so
// createInputLayout folds "texcoord" to "TEXCOORD" before storing it. A null name becomes an empty
// string. The cast to uint8_t keeps toupper defined for characters that are negative as plain
// char.
std::string upper(const char* s) {
  std::string r = s ? s : "";
  for (char& c : r) c = char(toupper(uint8_t(c)));
  return r;
}

}  // namespace

// Zero selects the default budget, so a caller can undo an earlier setting without knowing its
// value. The lock starts out owning nothing and is handed to sharedGpu; it is declared before that
// call so that it stays alive until the setting is made. A shader that exceeds the budget ends in
// SoftExecutor::hang.
void setShaderBudget(uint64_t backEdges) {
  std::unique_lock<std::mutex> lock;
  sharedGpu(lock).setBackEdgeBudget(backEdges ? backEdges : softgpu::kDefaultBackEdgeBudget);
}

// ---- states -------------------------------------------------------------------------

BlendState::BlendState(ID3D11Device* device, const D3D11_BLEND_DESC1& desc)
    : DeviceChild(device), state(blendState(desc)), desc_(desc) {}

// Copies field by field because the two layouts differ: the newer per-target description has the
// logic op fields among the others, and the older one has no room for them. They are dropped here,
// so this older form cannot show whether a logic op was set.
void BlendState::GetDesc(D3D11_BLEND_DESC* desc) {
  if (!desc) return;
  desc->AlphaToCoverageEnable = desc_.AlphaToCoverageEnable;
  desc->IndependentBlendEnable = desc_.IndependentBlendEnable;
  for (int i = 0; i < 8; ++i) {
    const auto& s = desc_.RenderTarget[i];
    desc->RenderTarget[i] = {s.BlendEnable,   s.SrcBlend,       s.DestBlend,    s.BlendOp,
                             s.SrcBlendAlpha, s.DestBlendAlpha, s.BlendOpAlpha, s.RenderTargetWriteMask};
  }
}

// As with the other state objects, the description is translated once, at creation, and draw()
// only copies the finished state into its draw call. Both members are built from the parameter
// rather than from each other, so their order of declaration does not matter.
DepthStencilState::DepthStencilState(ID3D11Device* device, const D3D11_DEPTH_STENCIL_DESC& desc)
    : DeviceChild(device), state(depthStencilState(desc)), desc_(desc) {}

// desc_ keeps the newest form of the description, and the two older getters below cut it down. A
// field added to the state must therefore be read from D3D11_RASTERIZER_DESC2.
RasterizerState::RasterizerState(ID3D11Device* device, const D3D11_RASTERIZER_DESC2& desc)
    : DeviceChild(device), state(rasterizerState(desc)), desc_(desc) {}

// The initializer relies on the field order of D3D11_RASTERIZER_DESC. ForcedSampleCount and
// ConservativeRaster do not exist in this form and are left out; a null pointer is ignored.
void RasterizerState::GetDesc(D3D11_RASTERIZER_DESC* d) {
  if (!d) return;
  *d = {desc_.FillMode,
        desc_.CullMode,
        desc_.FrontCounterClockwise,
        desc_.DepthBias,
        desc_.DepthBiasClamp,
        desc_.SlopeScaledDepthBias,
        desc_.DepthClipEnable,
        desc_.ScissorEnable,
        desc_.MultisampleEnable,
        desc_.AntialiasedLineEnable};
}

// Same order as GetDesc with ForcedSampleCount added at the end. ConservativeRaster is the one
// field of the stored description that this form cannot carry.
void RasterizerState::GetDesc1(D3D11_RASTERIZER_DESC1* d) {
  if (!d) return;
  *d = {desc_.FillMode,
        desc_.CullMode,
        desc_.FrontCounterClockwise,
        desc_.DepthBias,
        desc_.DepthBiasClamp,
        desc_.SlopeScaledDepthBias,
        desc_.DepthClipEnable,
        desc_.ScissorEnable,
        desc_.MultisampleEnable,
        desc_.AntialiasedLineEnable,
        desc_.ForcedSampleCount};
}

// Unlike the other states, the translated sampler is not copied into a draw: bindStage stores a
// pointer to this object's state. The sampler has to stay alive and in place until the soft GPU
// has finished the call.
SamplerState::SamplerState(ID3D11Device* device, const D3D11_SAMPLER_DESC& desc)
    : DeviceChild(device), state(samplerState(desc)), desc_(desc) {}

namespace {

// ---- views ----------------------------------------------------------------------------

struct ResourceFacts {
  d3dcore::Resource* core = nullptr;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  // Stays 0 for textures. For buffers it is the element size of a view whose format is
  // DXGI_FORMAT_UNKNOWN, that is, a structured view.
  uint32_t structureStride = 0;
};

// Gathers what the view creators need from a resource. It fails for null and for a resource that
// coreResource does not resolve, and the creators must test the result before touching f.core,
// which is null in both cases.
bool facts(ID3D11Resource* resource, ResourceFacts& f) {
  if (!resource) return false;
  f.core = coreResource(resource);
  if (!f.core) return false;
  resource->GetType(&f.dimension);
  if (f.dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    // QueryInterface adds a reference, which the ComPtr gives back at the end of the block. If the
    // query fails, the stride stays 0 and the function still succeeds.
    ComPtr<ID3D11Buffer> b;
    if (SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Buffer), reinterpret_cast<void**>(b.GetAddressOf())))) {
      D3D11_BUFFER_DESC d;
      b->GetDesc(&d);
      f.structureStride = d.StructureByteStride;
    }
  }
  return true;
}

// The view format: typed formats stand; a null description takes the resource's.
DXGI_FORMAT viewFormat(DXGI_FORMAT requested, const d3dcore::Resource& r) {
  // The resource's own format may be typeless, and it is then returned as it is. Callers that need
  // a typed format have to deal with that themselves, as rawFormat and the depth format test do.
  return requested != DXGI_FORMAT_UNKNOWN ? requested : r.desc().format;
}

// Used for unordered access views only, where a 32-bit typeless texture is accessed as unsigned
// integers. Other formats, typeless ones included, pass through unchanged.
DXGI_FORMAT rawFormat(DXGI_FORMAT f) { return f == DXGI_FORMAT_R32_TYPELESS ? DXGI_FORMAT_R32_UINT : f; }

// Creators check their input, report what is wrong and return S_FALSE when the out pointer is
// null, which is how Direct3D 11 lets a caller validate without creating. Objects carry their soft
// GPU form, and draw() and dispatch() find it again by dynamic_cast, so an object of a foreign
// class is treated like an empty binding. Keep the allocation last in a creator, so that no
// failure path has an object to release.
class SoftExecutor final : public Executor {
 public:
  using Executor::Executor;

  // One path for the three shader kinds: the blob is split into reflection and SPIR-V words, the
  // stage is compared, and the words are decoded into a program that draws share. The new shader
  // takes over all three results. Errors found by the reader or the decoder arrive in why and are
  // passed on in the message.
  template <class T>
  HRESULT makeShader(const char* call, softgpu::Stage stage, const void* bytecode, SIZE_T length, T** out) {
    softgpu::Reflection refl;
    std::vector<uint32_t> spirv;
    std::string why;
    if (!bytecode || !softgpu::readShaderBlob(bytecode, length, refl, spirv, &why)) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, std::string(call) + ": " + why);
      return E_INVALIDARG;
    }
    // Without this test a pixel shader blob passed to CreateVertexShader would decode well and
    // only go wrong when drawn.
    if (refl.stage != stage) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, std::string(call) + ": the shader is for another stage");
      return E_INVALIDARG;
    }
    auto program = softgpu::decodeProgram(spirv.data(), spirv.size(), 16, &why);
    if (!program) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, std::string(call) + ": " + why);
      return E_INVALIDARG;
    }
    // Tested after decoding on purpose: S_FALSE then means that the bytecode passed the same
    // checks as a real creation.
    if (!out) return S_FALSE;
    *out = new Shader<T>(device(), std::move(program), std::move(refl), std::move(spirv));
    return S_OK;
  }

  HRESULT createVertexShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11VertexShader** s) override {
    return makeShader("CreateVertexShader", softgpu::Stage::Vertex, b, n, s);
  }
  HRESULT createPixelShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11PixelShader** s) override {
    return makeShader("CreatePixelShader", softgpu::Stage::Pixel, b, n, s);
  }
  HRESULT createComputeShader(const void* b, SIZE_T n, ID3D11ClassLinkage*, ID3D11ComputeShader** s) override {
    return makeShader("CreateComputeShader", softgpu::Stage::Compute, b, n, s);
  }

  // Works in two passes. The first turns the descriptions into LayoutElements with final byte
  // offsets; the second checks that the vertex shader's own inputs are all covered. Elements the
  // shader does not read are accepted, since the same layout may serve other shaders.
  HRESULT createInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode, SIZE_T length,
                            ID3D11InputLayout** out) override {
    softgpu::Reflection refl;
    std::vector<uint32_t> spirv;
    std::string why;
    if (!bytecode || !softgpu::readShaderBlob(bytecode, length, refl, spirv, &why) ||
        refl.stage != softgpu::Stage::Vertex) {
      // why is empty when the pointer is null or when the blob is readable but belongs to another
      // stage, so the colon and the reason are added only if there is one.
      message(
          device(), D3D11_MESSAGE_SEVERITY_ERROR,
          "CreateInputLayout: the bytecode is not a vertex shader of this device" + (why.empty() ? "" : ": " + why));
      return E_INVALIDARG;
    }
    // Zero elements with a null array is valid, for shaders that build their vertices from the
    // vertex index alone. A null array with a nonzero count is not.
    if (count > D3D11_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT || (count && !elements)) return E_INVALIDARG;
    std::vector<LayoutElement> list;
    // Next free byte offset in each input slot. Slots are counted apart because each one is a
    // vertex buffer with its own stride.
    uint32_t next[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    for (UINT i = 0; i < count; ++i) {
      const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
      uint32_t bytes = softgpu::formatBytes(e.Format);
      // The slot is tested here because it indexes next below. A size of 0 marks a format the soft
      // GPU has no size for, and block-compressed formats have no per-vertex size to fetch.
      if (e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || !bytes ||
          softgpu::formatIsBlockCompressed(e.Format)) {
        message(device(), D3D11_MESSAGE_SEVERITY_ERROR,
                "CreateInputLayout: element " + std::to_string(i) + " has a bad slot or format");
        return E_INVALIDARG;
      }
      // With both elements in slot 0 and set to append, R32G32B32_FLOAT gets offset 0 and moves
      // next to 12, then R32G32_FLOAT gets 12 and moves it to 20. An explicit offset moves the
      // counter as well, so an appended element follows the element described before it.
      uint32_t offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
      next[e.InputSlot] = offset + bytes;
      list.push_back({upper(e.SemanticName), e.SemanticIndex, e.Format, e.InputSlot, offset,
                      e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA, e.InstanceDataStepRate});
    }
    for (const auto& in : refl.inputs) {
      // Built-in inputs, such as the vertex index, are produced by the pipeline and not fetched
      // from a buffer, so the layout need not name them.
      if (in.builtin != softgpu::kNoBuiltin) continue;
      bool found = false;
      // Name and index must both match: TEXCOORD0 in the layout does not satisfy TEXCOORD1 in the
      // shader.
      for (const auto& e : list) found |= e.semantic == in.semantic && e.index == in.index;
      if (!found) {
        message(device(), D3D11_MESSAGE_SEVERITY_ERROR,
                "CreateInputLayout: the vertex shader input " + in.semantic + std::to_string(in.index) +
                    " is missing from the layout");
        return E_INVALIDARG;
      }
    }
    if (!out) return S_FALSE;
    *out = new InputLayout(device(), std::move(list));
    return S_OK;
  }

  // The four state creators do not refuse a description. A null out pointer gives S_FALSE, and
  // otherwise every call makes a new object, even for a description that was used before.
  HRESULT createBlendState(const D3D11_BLEND_DESC1& desc, ID3D11BlendState1** out) override {
    if (!out) return S_FALSE;
    *out = new BlendState(device(), desc);
    return S_OK;
  }
  HRESULT createDepthStencilState(const D3D11_DEPTH_STENCIL_DESC& desc, ID3D11DepthStencilState** out) override {
    if (!out) return S_FALSE;
    *out = new DepthStencilState(device(), desc);
    return S_OK;
  }
  HRESULT createRasterizerState(const D3D11_RASTERIZER_DESC2& desc, ID3D11RasterizerState2** out) override {
    if (!out) return S_FALSE;
    *out = new RasterizerState(device(), desc);
    return S_OK;
  }
  HRESULT createSamplerState(const D3D11_SAMPLER_DESC& desc, ID3D11SamplerState** out) override {
    if (!out) return S_FALSE;
    *out = new SamplerState(device(), desc);
    return S_OK;
  }

  // Completes the description first, then reduces it to ViewData through bufferView or
  // textureView, which judge whether the range fits the resource. The completed description d goes
  // into the view object, so a view made from a null description still carries explicit values.
  HRESULT createShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                                   ID3D11ShaderResourceView1** out) override {
    ResourceFacts f;
    if (!facts(resource, f)) return E_INVALIDARG;
    d3dcore::Resource& r = *f.core;
    D3D11_SHADER_RESOURCE_VIEW_DESC1 d{};
    if (desc) {
      d = *desc;
    } else {
      d.Format = r.desc().format;
      switch (r.desc().dimension) {
        case d3dcore::Dimension::buffer:
          return E_INVALIDARG;  // buffers need a description
        case d3dcore::Dimension::texture1D:
          d.ViewDimension = r.desc().arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY : D3D11_SRV_DIMENSION_TEXTURE1D;
          // Filling the array member serves both cases, because the union's plain Texture1D starts
          // with the same two fields, first mip and mip count. With 10 mips and one slice,
          // Texture1D reads {0, 10} and ignores the rest.
          d.Texture1DArray = {0, r.desc().mipLevels, 0, r.desc().arraySize};
          break;
        case d3dcore::Dimension::texture2D:
          if (r.desc().sampleCount > 1) {
            d.ViewDimension =
                r.desc().arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DMS;
            // The plain multisample member has no meaningful fields, so writing the array form is
            // harmless when there is only one slice.
            d.Texture2DMSArray = {0, r.desc().arraySize};
          } else {
            d.ViewDimension =
                r.desc().arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY : D3D11_SRV_DIMENSION_TEXTURE2D;
            // The third value is the first slice in the array form and the plane slice in the
            // plain form; 0 is right for both, so one initializer covers the two dimensions. The
            // last 0 is the plane slice of the array form.
            d.Texture2DArray = {0, r.desc().mipLevels, 0, r.desc().arraySize, 0};
          }
          break;
        case d3dcore::Dimension::texture3D:
          d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
          d.Texture3D = {0, r.desc().mipLevels};
          break;
      }
    }
    ViewData v;
    v.resource = resource;
    // Only the texture cases use this resolved format. The buffer cases look at d.Format itself,
    // because DXGI_FORMAT_UNKNOWN has a meaning there: the view is structured and its element size
    // is the buffer's stride.
    DXGI_FORMAT format = viewFormat(d.Format, r);
    // Stands as the answer for a view dimension that no case below handles.
    HRESULT hr = E_INVALIDARG;
    using K = softgpu::ImageKind;
    switch (d.ViewDimension) {
      case D3D11_SRV_DIMENSION_BUFFER:
        hr = bufferView(r, d.Buffer.FirstElement, d.Buffer.NumElements,
                        d.Format == DXGI_FORMAT_UNKNOWN ? f.structureStride : softgpu::formatBytes(d.Format), d.Format,
                        v);
        break;
      case D3D11_SRV_DIMENSION_BUFFEREX: {
        // A raw view counts in 32-bit words whatever format it names, so the element size is 4 and
        // the format is passed on as unknown. FirstElement 8 thus means byte 32. The raw test has
        // to come before the structured one.
        bool raw = d.BufferEx.Flags & D3D11_BUFFEREX_SRV_FLAG_RAW;
        hr = bufferView(r, d.BufferEx.FirstElement, d.BufferEx.NumElements,
                        raw                               ? 4
                        : d.Format == DXGI_FORMAT_UNKNOWN ? f.structureStride
                                                          : softgpu::formatBytes(d.Format),
                        raw ? DXGI_FORMAT_UNKNOWN : d.Format, v);
        break;
      }
      case D3D11_SRV_DIMENSION_TEXTURE1D:
        hr = textureView(r, K::Tex1D, format, d.Texture1D.MostDetailedMip, d.Texture1D.MipLevels, 0, 1, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
        hr = textureView(r, K::Tex1D, format, d.Texture1DArray.MostDetailedMip, d.Texture1DArray.MipLevels,
                         d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE2D:
        hr = textureView(r, K::Tex2D, format, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels, 0, 1, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
        hr = textureView(r, K::Tex2D, format, d.Texture2DArray.MostDetailedMip, d.Texture2DArray.MipLevels,
                         d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE2DMS:
        // Multisampled textures have a single mip level, so the mip range is fixed at level 0,
        // count 1, and is not taken from the description.
        hr = textureView(r, K::Tex2D, format, 0, 1, 0, 1, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
        hr =
            textureView(r, K::Tex2D, format, 0, 1, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURE3D:
        hr = textureView(r, K::Tex3D, format, d.Texture3D.MostDetailedMip, d.Texture3D.MipLevels, 0, 1, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURECUBE:
        // A cube is six consecutive slices of a 2D array, here the first six.
        hr = textureView(r, K::Cube, format, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels, 0, 6, v);
        break;
      case D3D11_SRV_DIMENSION_TEXTURECUBEARRAY:
        // Cubes are counted in the description but slices in textureView: NumCubes 2 with
        // First2DArrayFace 6 covers slices 6 to 17.
        hr = textureView(r, K::Cube, format, d.TextureCubeArray.MostDetailedMip, d.TextureCubeArray.MipLevels,
                         d.TextureCubeArray.First2DArrayFace, d.TextureCubeArray.NumCubes * 6, v);
        break;
      default:
        break;
    }
    if (FAILED(hr)) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "CreateShaderResourceView: the view is outside its resource");
      return hr;
    }
    if (!out) return S_FALSE;
    *out = new ShaderResourceView(device(), d, std::move(v));
    return S_OK;
  }

  // Follows the same steps as createShaderResourceView, with two differences: an unordered access
  // view covers exactly one mip level, and a 32-bit typeless format is turned into a typed one by
  // rawFormat.
  HRESULT createUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC1* desc,
                                    ID3D11UnorderedAccessView1** out) override {
    ResourceFacts f;
    if (!facts(resource, f)) return E_INVALIDARG;
    d3dcore::Resource& r = *f.core;
    D3D11_UNORDERED_ACCESS_VIEW_DESC1 d{};
    if (desc) {
      d = *desc;
    } else {
      d.Format = r.desc().format;
      switch (r.desc().dimension) {
        case d3dcore::Dimension::buffer:
          return E_INVALIDARG;
        case d3dcore::Dimension::texture1D:
          d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE1D;
          break;
        case d3dcore::Dimension::texture2D:
          d.ViewDimension = r.desc().arraySize > 1 ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY : D3D11_UAV_DIMENSION_TEXTURE2D;
          // As with shader resource views, the array member also serves the plain dimension: both
          // start with the mip slice, and the plain form's plane slice falls on the first array
          // slice, which is 0 too.
          d.Texture2DArray = {0, 0, r.desc().arraySize, 0};
          break;
        case d3dcore::Dimension::texture3D:
          d.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE3D;
          // The default covers the full depth of the volume at mip 0: first depth slice 0, count
          // equal to the depth.
          d.Texture3D = {0, 0, r.desc().depth};
          break;
      }
    }
    ViewData v;
    v.resource = resource;
    DXGI_FORMAT format = rawFormat(viewFormat(d.Format, r));
    HRESULT hr = E_INVALIDARG;
    using K = softgpu::ImageKind;
    switch (d.ViewDimension) {
      case D3D11_UAV_DIMENSION_BUFFER: {
        bool raw = d.Buffer.Flags & D3D11_BUFFER_UAV_FLAG_RAW;
        hr = bufferView(r, d.Buffer.FirstElement, d.Buffer.NumElements,
                        raw                               ? 4
                        : d.Format == DXGI_FORMAT_UNKNOWN ? f.structureStride
                                                          : softgpu::formatBytes(d.Format),
                        raw ? DXGI_FORMAT_UNKNOWN : d.Format, v);
        break;
      }
      case D3D11_UAV_DIMENSION_TEXTURE1D:
        hr = textureView(r, K::Tex1D, format, d.Texture1D.MipSlice, 1, 0, 1, v);
        break;
      case D3D11_UAV_DIMENSION_TEXTURE1DARRAY:
        hr = textureView(r, K::Tex1D, format, d.Texture1DArray.MipSlice, 1, d.Texture1DArray.FirstArraySlice,
                         d.Texture1DArray.ArraySize, v);
        break;
      case D3D11_UAV_DIMENSION_TEXTURE2D:
        hr = textureView(r, K::Tex2D, format, d.Texture2D.MipSlice, 1, 0, 1, v);
        break;
      case D3D11_UAV_DIMENSION_TEXTURE2DARRAY:
        hr = textureView(r, K::Tex2D, format, d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                         d.Texture2DArray.ArraySize, v);
        break;
      case D3D11_UAV_DIMENSION_TEXTURE3D:
        hr = textureView(r, K::Tex3D, format, d.Texture3D.MipSlice, 1, 0, 1, v);
        break;
      default:
        break;
    }
    // Multisampled textures cannot have unordered access views in Direct3D 11. The test looks at
    // v.buffer because sample counts matter only to textures, and it runs after the switch because
    // bufferView is what marks a buffer view.
    if (FAILED(hr) || (!v.buffer && r.desc().sampleCount > 1)) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "CreateUnorderedAccessView: the view is outside its resource");
      return E_INVALIDARG;
    }
    if (!out) return S_FALSE;
    *out = new UnorderedAccessView(device(), d, std::move(v));
    return S_OK;
  }

  // Reduces the description to one mip and one slice, which targetView turns into the target that
  // draws and clears write to. The call of facts() must stay first in the condition below, since
  // f.core is null when it fails.
  HRESULT createRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC1* desc,
                                 ID3D11RenderTargetView1** out) override {
    ResourceFacts f;
    if (!facts(resource, f) || f.core->desc().dimension == d3dcore::Dimension::buffer) return E_INVALIDARG;
    d3dcore::Resource& r = *f.core;
    D3D11_RENDER_TARGET_VIEW_DESC1 d{};
    if (desc) {
      d = *desc;
    } else {
      d.Format = r.desc().format;
      // d was zero-initialized, so the mip and slice fields of the default view are already 0 and
      // only the format and dimension need setting.
      d.ViewDimension = r.desc().sampleCount > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    }
    uint32_t mip = 0, slice = 0;
    switch (d.ViewDimension) {
      case D3D11_RTV_DIMENSION_TEXTURE2D:
        mip = d.Texture2D.MipSlice;
        break;
      case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
        mip = d.Texture2DArray.MipSlice, slice = d.Texture2DArray.FirstArraySlice;
        break;
      case D3D11_RTV_DIMENSION_TEXTURE2DMS:
        break;
      case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY:
        slice = d.Texture2DMSArray.FirstArraySlice;
        break;
      case D3D11_RTV_DIMENSION_TEXTURE3D:
        // For a volume the slice is a depth slice, not an array slice; both travel to targetView
        // in the same argument.
        mip = d.Texture3D.MipSlice, slice = d.Texture3D.FirstWSlice;
        break;
      case D3D11_RTV_DIMENSION_TEXTURE1D:
        mip = d.Texture1D.MipSlice;
        break;
      default:
        return E_INVALIDARG;
    }
    ViewData v;
    v.resource = resource;
    DXGI_FORMAT format = viewFormat(d.Format, r);
    // Block-compressed formats are refused even when the range fits, because their smallest stored
    // unit is a block of pixels and a render target is written pixel by pixel.
    if (FAILED(targetView(r, format, mip, slice, v)) || softgpu::formatIsBlockCompressed(format)) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "CreateRenderTargetView: the view is outside its resource");
      return E_INVALIDARG;
    }
    if (!out) return S_FALSE;
    *out = new RenderTargetView(device(), d, std::move(v));
    return S_OK;
  }

  // Same scheme as createRenderTargetView, limited to 2D textures, with a format test in addition.
  HRESULT createDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                 ID3D11DepthStencilView** out) override {
    ResourceFacts f;
    if (!facts(resource, f) || f.core->desc().dimension != d3dcore::Dimension::texture2D) return E_INVALIDARG;
    d3dcore::Resource& r = *f.core;
    D3D11_DEPTH_STENCIL_VIEW_DESC d{};
    if (desc) {
      d = *desc;
    } else {
      d.Format = r.desc().format;
      d.ViewDimension = r.desc().sampleCount > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    }
    uint32_t mip = 0, slice = 0;
    switch (d.ViewDimension) {
      case D3D11_DSV_DIMENSION_TEXTURE2D:
        mip = d.Texture2D.MipSlice;
        break;
      case D3D11_DSV_DIMENSION_TEXTURE2DARRAY:
        mip = d.Texture2DArray.MipSlice, slice = d.Texture2DArray.FirstArraySlice;
        break;
      case D3D11_DSV_DIMENSION_TEXTURE2DMS:
        break;
      case D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY:
        slice = d.Texture2DMSArray.FirstArraySlice;
        break;
      default:
        return E_INVALIDARG;
    }
    DXGI_FORMAT format = viewFormat(d.Format, r);
    ViewData v;
    v.resource = resource;
    // The resolved format must be one of these four. A texture created as R24G8_TYPELESS therefore
    // needs a description that names D24_UNORM_S8_UINT; with a null description the typeless
    // format is inherited and refused here.
    bool depthFormat = format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D32_FLOAT ||
                       format == DXGI_FORMAT_D16_UNORM || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    if (!depthFormat || FAILED(targetView(r, format, mip, slice, v))) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR,
              "CreateDepthStencilView: bad format or view outside its resource");
      return E_INVALIDARG;
    }
    if (!out) return S_FALSE;
    *out = new DepthStencilView(device(), d, std::move(v));
    return S_OK;
  }

  // ---- capabilities ------------------------------------------------------------------
  HRESULT checkFormatSupport(DXGI_FORMAT format, UINT* support) override {
    // The base class answers first and fills *support, and the soft GPU's bits are added to that
    // answer at the end. The order matters: on failure nothing is added, and the final |= needs a
    // value already in place.
    HRESULT hr = Executor::checkFormatSupport(format, support);
    if (FAILED(hr)) return hr;
    const uint32_t bytes = softgpu::formatBytes(format);
    // A format without a size in the soft GPU keeps the base class's answer and still succeeds.
    if (!bytes) return S_OK;
    UINT bits = D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                D3D11_FORMAT_SUPPORT_SHADER_GATHER | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON;
    if (!softgpu::formatIsBlockCompressed(format)) {
      bits |= D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW |
              D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
      const bool depth = format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D32_FLOAT ||
                         format == DXGI_FORMAT_D16_UNORM || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
      // The depth branch assigns where the other one adds, so a depth format loses the load,
      // sample and vertex buffer bits collected above. D32_FLOAT contributes just the
      // depth-stencil and multisample target bits.
      if (depth)
        bits = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
      else
        bits |= D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE |
                D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
    }
    // These two are the index formats draw() can read: 4 bytes per index for R32_UINT, 2 bytes
    // otherwise.
    if (format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R32_UINT) bits |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
    *support |= bits;
    return S_OK;
  }

  // Each case handled here demands the exact size of its structure before writing to data, so a
  // caller that passes the wrong structure gets E_INVALIDARG and its memory is left alone.
  HRESULT checkFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override {
    switch (feature) {
      case D3D11_FEATURE_D3D11_OPTIONS2: {
        if (size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS2)) return E_INVALIDARG;
        auto* o = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS2*>(data);
        // Cleared first, so that each option not set below is reported as unsupported.
        memset(o, 0, size);
        o->ROVsSupported = TRUE;
        o->TypedUAVLoadAdditionalFormats = TRUE;
        o->UnifiedMemoryArchitecture = TRUE;
        return S_OK;
      }
      case D3D11_FEATURE_FORMAT_SUPPORT2: {
        if (size != sizeof(D3D11_FEATURE_DATA_FORMAT_SUPPORT2)) return E_INVALIDARG;
        auto* q = static_cast<D3D11_FEATURE_DATA_FORMAT_SUPPORT2*>(data);
        // Written before the format is looked up, so the caller reads no support even when E_FAIL
        // is returned.
        q->OutFormatSupport2 = 0;
        if (!d3dcore::formatInfo(q->InFormat)) return E_FAIL;
        const uint32_t bytes = softgpu::formatBytes(q->InFormat);
        if (bytes && !softgpu::formatIsBlockCompressed(q->InFormat))
          q->OutFormatSupport2 = D3D11_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D11_FORMAT_SUPPORT2_UAV_TYPED_STORE;
        // Added to the load and store bits set above: for R32_UINT the result is 0x40 | 0x80 |
        // 0x3F = 0xFF.
        if (q->InFormat == DXGI_FORMAT_R32_UINT || q->InFormat == DXGI_FORMAT_R32_SINT)
          q->OutFormatSupport2 |= 0x3F;  // every UAV atomic
        return S_OK;
      }
      case D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS: {
        if (size != sizeof(D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS)) return E_INVALIDARG;
        static_cast<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS*>(data)
            ->ComputeShaders_Plus_RawAndStructuredBuffers_Via_Shader_4_x = TRUE;
        return S_OK;
      }
      case D3D11_FEATURE_D3D11_OPTIONS: {
        if (size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS)) return E_INVALIDARG;
        auto* o = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS*>(data);
        memset(o, 0, size);
        // bindStage is what honours this option: it applies the first constant and the constant
        // count of each bound buffer.
        o->ConstantBufferOffsetting = TRUE;
        o->ConstantBufferPartialUpdate = TRUE;
        o->MapNoOverwriteOnDynamicConstantBuffer = TRUE;
        o->MapNoOverwriteOnDynamicBufferSRV = TRUE;
        o->UAVOnlyRenderingForcedSampleCount = TRUE;
        return S_OK;
      }
      default:
        // Minimum precision: glslang compiles min16 types at 32 bits, so none is reported.
        return Executor::checkFeatureSupport(feature, data, size);
    }
  }

  // An unsupported combination is not an error: the call succeeds with 0 quality levels, as
  // Direct3D 11 callers expect when they probe sample counts. Supported ones have a single level,
  // so 0 is the only valid quality index.
  HRESULT checkMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT, UINT* levels) override {
    if (!levels) return E_INVALIDARG;
    *levels =
        (samples == 1 || samples == 4) && softgpu::formatBytes(format) && !softgpu::formatIsBlockCompressed(format) ? 1
                                                                                                                    : 0;
    return S_OK;
  }

  // ---- execution ---------------------------------------------------------------------
  void draw(const PipelineState& state, const DrawCall& call) override;
  void dispatch(const PipelineState& state, const DispatchCall& call) override;
  void clearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
  void clearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]) override;
  void clearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) override;
  void clearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) override;
  void resolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                          UINT sourceSubresource, DXGI_FORMAT format) override;
  // The counter lives in the view object, not in the buffer, so two views of one buffer count
  // separately. Shaders change the same word through the pointer bindStage hands out.
  void setUnorderedAccessViewCounter(ID3D11UnorderedAccessView* view, UINT count) override {
    if (auto* v = dynamic_cast<UnorderedAccessView*>(view)) v->counter = count;
  }
  // Writes the view's hidden counter into the buffer as one 32-bit word. In a 16-byte buffer
  // offset 12 is the last one accepted, since 12 + 4 = 16. The sum is made in 64 bits because
  // offset 0xFFFFFFFC plus 4 would wrap to 0 in 32 bits and pass the test.
  void copyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* source) override {
    auto* v = dynamic_cast<UnorderedAccessView*>(source);
    d3dcore::Resource* core = coreResource(destination);
    if (!v || !core) return;
    // Direct3D requires a 4-byte aligned offset inside the buffer; others are dropped.
    if (offset % 4 || uint64_t(offset) + 4 > core->desc().width) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "CopyStructureCount: the offset is outside the buffer");
      return;
    }
    memcpy(core->data() + offset, &v->counter, 4);
  }

 private:
  void hang(const char* call);
};

// Translates Direct3D registers into the flat slots a program was decoded with. Whatever is
// missing, of a foreign class or of the wrong kind is skipped, and its slot stays as reset() left
// it. Buffers, images and samplers are passed as pointers into the bound objects, so those must
// outlive the use of b.
void bindStage(const softgpu::Program& p, const StageState& s, ComPtr<ID3D11UnorderedAccessView> const* uavs,
               StageBindings& b) {
  b.reset(p);
  for (const softgpu::ResourceUse& r : p.resources) {
    if (r.space != 0) continue;  // only space 0 exists on Direct3D 11
    for (uint32_t k = 0; k < r.count; ++k) {
      // An array declared at t3 with two elements and first slot 5 takes register t3 to slot 5 and
      // t4 to slot 6. The breaks in the switch leave only the switch, so one empty element does
      // not stop the following ones from being bound.
      const uint32_t reg = r.reg + k, slot = r.firstSlot + k;
      switch (r.cls) {
        case softgpu::RegisterClass::B: {
          if (reg >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT || !s.constantBuffers[reg]) break;
          d3dcore::Resource* core = coreResource(s.constantBuffers[reg].Get());
          if (!core) break;
          // Offset and count are in constants of 16 bytes. First constant 16 and count 16 give
          // bytes 256 to 511; in a 400-byte buffer the size is cut to min(256, 144) = 144. A
          // window that starts at or past the end binds nothing.
          uint64_t first = uint64_t(s.firstConstant[reg]) * 16, size = uint64_t(s.numConstants[reg]) * 16;
          uint64_t total = core->desc().width;
          if (first >= total) break;
          b.buffers[slot] = {reinterpret_cast<uint8_t*>(core->data()) + first, uint32_t(std::min(size, total - first))};
          break;
        }
        case softgpu::RegisterClass::T: {
          if (reg >= D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) break;
          auto* v = dynamic_cast<ShaderResourceView*>(s.shaderResources[reg].Get());
          if (!v) break;
          // The kind the shader declares must agree with the kind of the view. If a shader expects
          // a buffer and a texture view is bound, neither line applies and the slot stays empty.
          if (r.slotKind == softgpu::SlotKind::Buffer && v->data.buffer) b.buffers[slot] = v->data.bytes;
          if (r.slotKind == softgpu::SlotKind::Image && !v->data.subs.empty()) b.images[slot] = &v->data.image;
          break;
        }
        case softgpu::RegisterClass::S: {
          if (reg >= D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT) break;
          auto* smp = dynamic_cast<SamplerState*>(s.samplers[reg].Get());
          if (smp) b.samplers[slot] = &smp->state;
          break;
        }
        case softgpu::RegisterClass::U: {
          // uavs is null for the vertex stage, since draw() passes unordered access views to the
          // pixel stage only. It has to be tested before it is indexed.
          if (!uavs || reg >= D3D11_1_UAV_SLOT_COUNT) break;
          auto* v = dynamic_cast<UnorderedAccessView*>(uavs[reg].Get());
          if (!v) break;
          if (r.slotKind == softgpu::SlotKind::Buffer && v->data.buffer) b.buffers[slot] = v->data.bytes;
          if (r.slotKind == softgpu::SlotKind::Image && !v->data.subs.empty()) b.images[slot] = &v->data.image;
          break;
        }
        case softgpu::RegisterClass::UCounter: {
          // The view's hidden counter, one 32-bit word the shader's atomics change.
          if (!uavs || reg >= D3D11_1_UAV_SLOT_COUNT || r.slotKind != softgpu::SlotKind::Buffer) break;
          auto* v = dynamic_cast<UnorderedAccessView*>(uavs[reg].Get());
          // The shader gets the address of the counter itself, not a copy, so its increments are
          // what copyStructureCount later reads.
          if (v && v->data.buffer) b.buffers[slot] = {reinterpret_cast<uint8_t*>(&v->counter), 4};
          break;
        }
      }
    }
  }
}

// Checks the call, gathers the pipeline state into one softgpu::DrawCall, binds the stages, and
// only then asks for the shared GPU. An early return has therefore drawn nothing. Missing pieces
// that make a draw pointless give a warning, unsupported features an error.
void SoftExecutor::draw(const PipelineState& state, const DrawCall& call) {
  if (call.kind == DrawCall::Kind::drawAuto || call.kind == DrawCall::Kind::drawInstancedIndirect ||
      call.kind == DrawCall::Kind::drawIndexedInstancedIndirect) {
    message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "Draw: indirect and auto draws are not supported by the soft GPU");
    return;
  }
  auto* vs = dynamic_cast<VertexShader*>(state.stages[int(Stage::vertex)].shader.Get());
  if (!vs) {
    message(device(), D3D11_MESSAGE_SEVERITY_WARNING, "Draw: no vertex shader is bound; nothing is drawn");
    return;
  }
  for (Stage s : {Stage::hull, Stage::domain, Stage::geometry})
    if (state.stages[int(s)].shader) {
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "Draw: hull, domain and geometry shaders are not supported");
      return;
    }
  softgpu::DrawCall d;
  d.vs = vs->program;
  // A missing pixel shader is allowed, as in depth-only passes; d.ps then stays unset and the
  // pixel stage is not bound.
  auto* ps = dynamic_cast<PixelShader*>(state.stages[int(Stage::pixel)].shader.Get());
  if (ps) d.ps = ps->program;
  switch (state.topology) {
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
      d.topology = softgpu::Topology::TriangleList;
      break;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
      d.topology = softgpu::Topology::TriangleStrip;
      break;
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
      d.topology = softgpu::Topology::PointList;
      break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
      d.topology = softgpu::Topology::LineList;
      break;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
      d.topology = softgpu::Topology::LineStrip;
      break;
    // Reached by an undefined topology and by adjacency and patch lists, which serve the geometry
    // and hull stages refused above.
    default:
      message(device(), D3D11_MESSAGE_SEVERITY_ERROR,
              "Draw: only point, line and triangle lists and strips are drawn by the soft GPU");
      return;
  }
  // Input assembler.
  if (auto* layout = dynamic_cast<InputLayout*>(state.inputLayout.Get())) {
    const auto& inputs = vs->program->inputs;
    // Matching is repeated at draw time because the layout may have been created with another
    // vertex shader than the one now bound. The fetch records i, the input's position in this
    // program. Elements without a matching input cause no fetch.
    for (const LayoutElement& e : layout->elements) {
      for (uint32_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].builtin == softgpu::kNoBuiltin && inputs[i].semantic == e.semantic &&
            inputs[i].semanticIndex == e.index)
          d.fetches.push_back({i, e.format, e.slot, e.offset, e.perInstance, e.stepRate});
    }
  }
  for (uint32_t i = 0; i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
    d3dcore::Resource* core = state.vertexBuffers[i] ? coreResource(state.vertexBuffers[i].Get()) : nullptr;
    // The offset test also guards the subtraction below: past the end, width minus offset would
    // wrap to a huge size. With a width of 1024 and an offset of 256, the soft GPU sees 768 bytes.
    if (!core || state.vertexOffsets[i] >= core->desc().width) continue;
    d.vertexBuffers[i] = {reinterpret_cast<const uint8_t*>(core->data()) + state.vertexOffsets[i],
                          uint32_t(core->desc().width - state.vertexOffsets[i]), state.vertexStrides[i]};
  }
  const bool indexed = call.kind == DrawCall::Kind::drawIndexed || call.kind == DrawCall::Kind::drawIndexedInstanced;
  if (indexed) {
    d3dcore::Resource* core = state.indexBuffer ? coreResource(state.indexBuffer.Get()) : nullptr;
    d.indexBytes = state.indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2;
    // Without a usable index buffer the index pointer and size keep their defaults, while
    // indexBytes is already set. The size is the number of bytes left after the offset, not a
    // count of indices.
    if (core && state.indexOffset < core->desc().width) {
      d.indexData = reinterpret_cast<const uint8_t*>(core->data()) + state.indexOffset;
      d.indexSize = uint32_t(core->desc().width - state.indexOffset);
    }
  }
  d.count = call.count;
  d.instanceCount = call.instanceCount;
  d.first = call.start;
  d.baseVertex = call.baseVertex;
  d.firstInstance = call.startInstance;
  // Rasterizer and output merger.
  if (state.viewportCount == 0) {
    message(device(), D3D11_MESSAGE_SEVERITY_WARNING, "Draw: no viewport is set; nothing is drawn");
    return;
  }
  // Viewport 0 and scissor 0 are the ones used; with no geometry shader to choose another index,
  // primitives go to the first.
  const D3D11_VIEWPORT& vp = state.viewports[0];
  d.viewport = {vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height, vp.MinDepth, vp.MaxDepth};
  if (state.scissorCount) {
    const D3D11_RECT& r = state.scissors[0];
    d.scissor = {r.left, r.top, r.right, r.bottom};
  }
  // Where no state object is bound, the member keeps the default that softgpu::DrawCall starts
  // with.
  if (auto* rs = dynamic_cast<RasterizerState*>(state.rasterizerState.Get())) d.raster = rs->state;
  if (auto* bs = dynamic_cast<BlendState*>(state.blendState.Get())) d.blend = bs->state;
  if (auto* ds = dynamic_cast<DepthStencilState*>(state.depthStencilState.Get())) d.depthStencil = ds->state;
  memcpy(d.blendFactor, state.blendFactor, sizeof d.blendFactor);
  d.sampleMask = state.sampleMask;
  d.stencilRef = state.stencilRef;
  for (int i = 0; i < 8; ++i)
    if (auto* rtv = dynamic_cast<RenderTargetView*>(state.renderTargets[i].Get())) d.targets[i] = rtv->data.target;
  if (auto* dsv = dynamic_cast<DepthStencilView*>(state.depthStencil.Get())) d.depth = dsv->data.target;
  // Both are declared outside the if so that they live until the soft GPU has finished the draw,
  // including the pixel bindings that are filled only when there is a pixel shader.
  StageBindings vb, pb;
  bindStage(*vs->program, state.stages[int(Stage::vertex)], nullptr, vb);
  d.vsBindings = vb.bindings();
  if (ps) {
    bindStage(*ps->program, state.stages[int(Stage::pixel)], state.pixelUavs, pb);
    d.psBindings = pb.bindings();
  }
  // Taken last, so that threads do not wait for each other while they gather state. hang() runs
  // with the lock still in scope, so the code it calls must not ask for the shared GPU again:
  // std::mutex is not recursive.
  std::unique_lock<std::mutex> lock;
  if (sharedGpu(lock).draw(d).hung) hang("Draw");
}

// The compute counterpart of draw(): same order of checks, binding and lock, with the compute
// stage's own unordered access views.
void SoftExecutor::dispatch(const PipelineState& state, const DispatchCall& call) {
  if (call.arguments) {
    message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "DispatchIndirect: not supported by the soft GPU");
    return;
  }
  auto* cs = dynamic_cast<ComputeShader*>(state.stages[int(Stage::compute)].shader.Get());
  if (!cs) {
    message(device(), D3D11_MESSAGE_SEVERITY_WARNING, "Dispatch: no compute shader is bound; nothing runs");
    return;
  }
  // Direct3D 11 allows 65535 groups per dimension, so 65536 in any one of them drops the whole
  // dispatch and not just the excess.
  if (call.groupsX > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION ||
      call.groupsY > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION ||
      call.groupsZ > D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION) {
    message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "Dispatch: too many thread groups; nothing runs");
    return;
  }
  StageBindings b;
  bindStage(*cs->program, state.stages[int(Stage::compute)], state.computeUavs, b);
  std::unique_lock<std::mutex> lock;
  // The result reads the other way round from draw(): here false means that the shader ran out of
  // budget.
  if (!sharedGpu(lock).dispatch(cs->program, b.bindings(), call.groupsX, call.groupsY, call.groupsZ)) hang("Dispatch");
}

// A shader that runs past its budget is what a GPU timeout detects: the device
// is removed as hung, through the device core, so GetDeviceRemovedReason answers
// DXGI_ERROR_DEVICE_HUNG and later calls DXGI_ERROR_DEVICE_REMOVED.
void SoftExecutor::hang(const char* call) {
  // Recorded before the device is removed, so the cause is already on file when later calls begin
  // to fail.
  message(device(), D3D11_MESSAGE_SEVERITY_CORRUPTION,
          std::string(call) + ": a shader ran past its execution budget (it does not end); the device is removed");
  UlvoD3D11RemoveDevice(device(), DXGI_ERROR_DEVICE_HUNG);
}

// In this and the following clears a null view, or one of another class, makes the dynamic_cast
// fail and the call does nothing.
void SoftExecutor::clearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  if (auto* v = dynamic_cast<RenderTargetView*>(view)) clearTarget(v->data.target, color);
}

// Depth and stencil are chosen separately: flags of D3D11_CLEAR_STENCIL alone pass 0 for depth,
// which leaves the depth values out of the clear.
void SoftExecutor::clearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
  if (auto* v = dynamic_cast<DepthStencilView*>(view))
    clearDepthStencil(v->data.target, flags & D3D11_CLEAR_DEPTH, flags & D3D11_CLEAR_STENCIL, depth, stencil);
}

void SoftExecutor::clearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]) {
  if (auto* v = dynamic_cast<UnorderedAccessView*>(view)) clearUavUint(v->data, values);
}

void SoftExecutor::clearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) {
  if (auto* v = dynamic_cast<UnorderedAccessView*>(view)) clearUavFloat(v->data, values);
}

void SoftExecutor::resolveSubresource(ID3D11Resource* destination, UINT dstSub, ID3D11Resource* source, UINT srcSub,
                                      DXGI_FORMAT format) {
  d3dcore::Resource* dst = coreResource(destination);
  d3dcore::Resource* src = coreResource(source);
  // Both indices are checked before subresource() uses them. Bad resources or indices end the call
  // without a message; only a format that cannot be resolved is reported.
  if (!dst || !src || dstSub >= dst->subresourceCount() || srcSub >= src->subresourceCount()) return;
  // The sample count is set for the source alone, since the destination of a resolve holds one
  // sample per pixel and keeps the default of Target.
  softgpu::Target s, d;
  s.sub = subresource(*src, srcSub);
  s.samples = src->desc().sampleCount;
  d.sub = subresource(*dst, dstSub);
  if (!softgpu::resolveTarget(s, d, format))
    message(device(), D3D11_MESSAGE_SEVERITY_ERROR, "ResolveSubresource: the format cannot be resolved");
}

class Factory final : public ExecutorFactory {
 public:
  // Gives each device an executor of its own; what they share is the soft GPU behind sharedGpu,
  // which is why draws and dispatches lock.
  std::unique_ptr<Executor> makeExecutor(ID3D11Device* device) override {
    return std::make_unique<SoftExecutor>(device);
  }
};

// Registered when the library is loaded (it is linked whole, see CMakeLists.txt).
const bool gRegistered = [] {
  // Static, so that the pointer handed to setExecutorFactory stays valid after the lambda returns.
  // The lambda runs once, during static initialization, and its return value only gives
  // gRegistered something to be initialized with.
  static Factory factory;
  setExecutorFactory(&factory);
  return true;
}();

}  // namespace
}  // namespace ulvo::d3d11::soft
