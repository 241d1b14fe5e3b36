// Shader modules, bind-group layouts, bind groups and render pipelines on Direct3D 11.
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

#include "rive/renderer/ore/ore_dxgi.hpp"
#include "rive/renderer/ore/ore_hlsl.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

using Microsoft::WRL::ComPtr;

namespace {
constexpr uint32_t kMaxInputElements = 32;
}  // namespace

// Keeps its own copies of the source and entry point, because compilation waits until a pipeline
// first uses the module.
ShaderModuleD3D11::ShaderModuleD3D11(const ShaderModuleDesc& desc) : ShaderModule(nullptr), m_stage(desc.stage) {
  setKindTag(kind::shaderModuleD3D11);
  // A sourceSize of 0 means the source is zero-terminated and is measured with strlen.
  if (desc.source) m_source.assign(desc.source, desc.sourceSize ? desc.sourceSize : strlen(desc.source));
  if (desc.entryPoint) m_entry = desc.entryPoint;
  loadBindings(desc);
}

// Does not compile, so errors in the HLSL first appear in makePipeline.
rcp<ShaderModule> ContextD3D11::makeShaderModule(const ShaderModuleDesc& desc) {
  return make_rcp<ShaderModuleD3D11>(desc);
}

// Leaves the bytecode and the native shader in the module. A true result does not prove that a
// shader exists: an empty source, or a failure already reported to an earlier caller, also returns
// true, so callers must test vertexShader() or pixelShader() as well.
bool compileOreShaderD3D11(ShaderModuleD3D11* m, ID3D11Device* device, std::string* error) {
  // Only the call that compiles reports a failure; later ones find no native shader.
  bool failed = false;
  // Pipelines sharing a module may arrive on several threads; the later ones wait here for the
  // first. The lambda returns normally even when compilation fails, so the flag is set and the
  // module is not tried again.
  std::call_once(m->m_compiled, [&] {
    if (m->m_source.empty()) return;
    std::string source = m->m_source;
    // Works on a copy, so that CRLF and LF versions of a source become the same text and share one
    // cache key.
    std::erase(source, '\r');
    const char* entry = m->m_entry.empty() ? "main" : m->m_entry.c_str();
    const char* target = m->m_stage == ShaderStage::fragment ? "ps_5_0" : "vs_5_0";
    if (!compileOreHlsl(source, entry, target, &m->m_bytecode, error)) {
      failed = true;
      return;
    }
    const void* code = m->m_bytecode.data();
    const SIZE_T size = m->m_bytecode.size();
    if (m->m_stage == ShaderStage::fragment) {
      // The HRESULT is not looked at here; a failed create leaves the pointer null, and
      // makePipeline then refuses the module.
      device->CreatePixelShader(code, size, nullptr, &m->m_pixelShader);
    } else if (m->m_stage == ShaderStage::vertex) {
      device->CreateVertexShader(code, size, nullptr, &m->m_vertexShader);
    } else if (FAILED(device->CreateVertexShader(code, size, nullptr, &m->m_vertexShader))) {
      device->CreatePixelShader(code, size, nullptr, &m->m_pixelShader);
    }
  });
  return !failed;
}

rcp<BindGroupLayout> ContextD3D11::makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries,
                                                       uint32_t count, const char*) {
  if (groupIndex >= kMaxBindGroups) {
    setLastError("makeBindGroupLayout: groupIndex %u out of range [0, %u)", groupIndex, kMaxBindGroups);
    return nullptr;
  }
  // A null entries pointer gives an empty layout whatever count says.
  return make_rcp<BindGroupLayout>(nullptr, groupIndex, entries, entries ? count : 0);
}

// Resolves each binding to its native object and its vertex and fragment registers once, when the
// group is made. A null layout, a failed validation or a bad group index returns null, whereas a
// binding that resolve rejects is left out and the group is still returned.
rcp<BindGroup> ContextD3D11::makeBindGroup(const BindGroupDesc& in) {
  // Copied so that the layout can be replaced by the one ownResource returns, which validation and
  // the new group then see.
  BindGroupDesc desc = in;
  desc.layout = ownResource<BindGroupLayout>(in.layout, kind::bindGroupLayout);
  if (!desc.layout) {
    setLastError("makeBindGroup: BindGroupDesc::layout is null");
    return nullptr;
  }
  std::string error;
  if (!validateBindGroup(this, desc, &error)) {
    setLastError("makeBindGroup: %s", error.c_str());
    return nullptr;
  }
  const BindGroupLayout* layout = desc.layout;
  const uint32_t g = layout->groupIndex();
  if (g >= kMaxBindGroups) {
    setLastError("makeBindGroup: layout->groupIndex %u out of range", g);
    return nullptr;
  }
  auto group = make_rcp<BindGroupD3D11>(desc);

  // The layout entry of a binding and its registers; false (with the reason) to skip it.
  auto resolve = [&](uint32_t binding, bool (*kindFits)(BindingKind), uint16_t* vs, uint16_t* ps) {
    const BindGroupLayoutEntry* le = bindGroupLayoutEntry(layout, binding, kindFits);
    // Skipped without an error message: the layout has no entry of a fitting kind for this
    // binding.
    if (!le) return false;
    *vs =
        (le->visibility & kStageVertex) && le->vertexSlot >= 0 ? uint16_t(le->vertexSlot) : BindGroupD3D11::kNoRegister;
    *ps = (le->visibility & kStageFragment) && le->fragmentSlot >= 0 ? uint16_t(le->fragmentSlot)
                                                                     : BindGroupD3D11::kNoRegister;
    // One register is enough. An entry visible to both stages with vertexSlot 2 and fragmentSlot
    // -1 is kept as vs = 2 and ps = kNoRegister; the error is for visible entries with no register
    // in either stage.
    if ((le->visibility & (kStageVertex | kStageFragment)) && *vs == BindGroupD3D11::kNoRegister &&
        *ps == BindGroupD3D11::kNoRegister) {
      setLastError(
          "makeBindGroup: (group=%u, binding=%u) layout has no resolved native slot — call makeLayoutFromShader", g,
          binding);
      return false;
    }
    return true;
  };

  for (uint32_t i = 0; i < std::min(desc.uniformBufferCount, 8u); ++i) {
    const BufferBinding& b = desc.uniformBuffers[i];
    uint16_t vs, ps;
    if (!resolve(
            b.binding, [](BindingKind k) { return k == BindingKind::uniformBuffer; }, &vs, &ps))
      continue;
    auto* buffer = ownResource<BufferD3D11>(b.buffer, kind::bufferD3D11);
    // A size of 0 means the rest of the buffer: offset 64 in a 256-byte buffer gives 192. With no
    // buffer, or an offset at or past its end, it stays 0, which also keeps the unsigned
    // subtraction from wrapping.
    const uint32_t size = b.size ? b.size : buffer && b.offset < buffer->size() ? buffer->size() - b.offset : 0;
    const bool dynamic = layout->hasDynamicOffset(b.binding);
    group->uniforms.push_back({buffer ? buffer->native() : nullptr, b.binding, vs, ps, b.offset, size, dynamic});
  }
  // Puts the uniforms in ascending binding order whatever order the descriptor used; equal
  // bindings keep their relative order. Views and samplers are not sorted.
  std::stable_sort(group->uniforms.begin(), group->uniforms.end(),
                   [](const auto& a, const auto& b) { return a.binding < b.binding; });
  for (uint32_t i = 0; i < std::min(desc.textureCount, 8u); ++i) {
    const TextureBinding& t = desc.textures[i];
    uint16_t vs, ps;
    if (!resolve(
            t.binding, [](BindingKind k) { return k == BindingKind::sampledTexture; }, &vs, &ps))
      continue;
    auto* view = ownResource<TextureViewD3D11>(t.view, kind::textureViewD3D11);
    // A binding without a view is still recorded, with a null SRV, so its registers stay part of
    // the group.
    group->views.push_back({view ? view->srv() : nullptr, vs, ps});
  }
  for (uint32_t i = 0; i < std::min(desc.samplerCount, 8u); ++i) {
    const SamplerBinding& s = desc.samplers[i];
    uint16_t vs, ps;
    if (!resolve(
            s.binding, [](BindingKind k) { return k == BindingKind::sampler || k == BindingKind::comparisonSampler; },
            &vs, &ps))
      continue;
    auto* sampler = ownResource<SamplerD3D11>(s.sampler, kind::samplerD3D11);
    group->samplers.push_back({sampler ? sampler->native() : nullptr, vs, ps});
  }
  return group;
}

namespace {

// A format outside the shared table is read as four 32-bit floats.
DXGI_FORMAT vertexFormat(VertexFormat f) { return dxgiVertexFormat(f, DXGI_FORMAT_R32G32B32A32_FLOAT); }
D3D11_BLEND blendFactor(BlendFactor f) { return D3D11_BLEND(d3dBlendFactor(f)); }
D3D11_BLEND_OP blendOp(BlendOp op) { return D3D11_BLEND_OP(d3dBlendOp(op)); }
D3D11_STENCIL_OP stencilOp(StencilOp op) { return D3D11_STENCIL_OP(d3dStencilOp(op)); }
D3D11_PRIMITIVE_TOPOLOGY topologyOf(PrimitiveTopology t) { return D3D11_PRIMITIVE_TOPOLOGY(d3dTopology(t)); }

// Values 1 to 8 are passed straight through as D3D11_COMPARISON_NEVER to D3D11_COMPARISON_ALWAYS,
// so CompareFunction must keep that numbering. Anything else, such as 0 or 9, becomes NEVER.
D3D11_COMPARISON_FUNC comparison(CompareFunction f) {
  const uint8_t i = uint8_t(f);
  return i >= 1 && i <= 8 ? D3D11_COMPARISON_FUNC(i) : D3D11_COMPARISON_NEVER;
}

// Prints the HRESULT as a signed decimal, so E_INVALIDARG (0x80070057) reads -2147024809.
std::string nativeFailure(const char* call, HRESULT hr) {
  return std::string(call) + " failed (HRESULT " + std::to_string(int32_t(hr)) + ")";
}

}  // namespace

// Validates the description, compiles the modules, then creates the input layout and the
// rasterizer, depth-stencil and blend states. The first failure returns null, and dropping the
// unfinished pipeline releases whatever it already holds.
rcp<Pipeline> ContextD3D11::makePipeline(const PipelineDesc& desc, std::string* error) {
  // Made before validation because the validator reads the description and the binding table from
  // it.
  auto pipeline = make_rcp<PipelineD3D11>(desc);
  std::string reason;
  if (!validatePipelineDesc(pipeline->desc(), pipeline->bindingTable(), SlotNamespace::perStage, &reason,
                            StageLimits::of(m_features))) {
    if (error)
      *error = reason;
    else
      setLastError("makePipeline: %s", reason.c_str());
    return nullptr;
  }
  auto* vm = ownResource<ShaderModuleD3D11>(desc.vertexModule, kind::shaderModuleD3D11);
  auto* fm = ownResource<ShaderModuleD3D11>(desc.fragmentModule, kind::shaderModuleD3D11);
  // Sets the last error first and copies it into error, so both carry the same prefixed text. It
  // returns nullptr so that a caller can return its result directly.
  auto refuse = [&](const char* stage, const std::string& text) {
    setLastError("%s%s", stage, text.c_str());
    if (error) *error = lastError();
    return nullptr;
  };
  if (vm) {
    // The pipeline takes its own reference, so the module outlives the caller's handle.
    pipeline->vertexModule = ref_rcp<ShaderModule>(vm);
    if (!compileOreShaderD3D11(vm, m_device.Get(), &reason)) return refuse("Ore D3D11 VS: ", reason);
    if (fm) {
      pipeline->fragmentModule = ref_rcp<ShaderModule>(fm);
      if (!compileOreShaderD3D11(fm, m_device.Get(), &reason)) return refuse("Ore D3D11 PS: ", reason);
    }
  }
  // Also catches a module whose compilation failed for an earlier pipeline, since
  // compileOreShaderD3D11 reports that just once. The fragment module is optional, but when given
  // it must hold a pixel shader.
  if (!vm || !vm->vertexShader()) return refuse("Ore D3D11: ", "vertexModule was not created as a vertex shader");
  if (fm && !fm->pixelShader()) return refuse("Ore D3D11: ", "fragmentModule was not created as a pixel shader");
  pipeline->vertexShader = vm->vertexShader();
  if (fm) pipeline->pixelShader = fm->pixelShader();

  const PipelineDesc& d = pipeline->desc();
  // Without vertex layouts inputLayout stays null, which Direct3D 11 allows for a vertex shader
  // that takes no vertex-buffer input.
  if (d.vertexLayoutCount > 0) {
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    for (uint32_t i = 0; i < d.vertexLayoutCount; ++i) {
      const VertexLayout& l = d.vertexLayouts[i];
      for (uint32_t a = 0; a < l.attributeCount; ++a) {
        const bool instance = l.stepMode == 1;
        // Attributes are matched by semantic, not by name: shaderSlot 3 feeds the input declared
        // as TEXCOORD3. The layout's index i becomes the input slot its vertex buffer must be
        // bound to. Per-vertex data needs a step rate of 0; per-instance data advances once per
        // instance.
        elements.push_back(
            {"TEXCOORD", l.attributes[a].shaderSlot, vertexFormat(l.attributes[a].format), i, l.attributes[a].offset,
             instance ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA, instance ? 1u : 0u});
      }
    }
    // The input assembler takes 32 elements at most.
    if (elements.size() > kMaxInputElements) {
      setLastError("makePipeline: the vertex layouts give %zu attributes, and Direct3D 11 takes at most %u",
                   elements.size(), kMaxInputElements);
      if (error) *error = lastError();
      return nullptr;
    }
    // Direct3D checks the elements against the input signature in the vertex bytecode, so the
    // module must be compiled before this point and must still hold its bytecode.
    const HRESULT hr = m_device->CreateInputLayout(elements.data(), UINT(elements.size()), vm->bytecode().data(),
                                                   vm->bytecode().size(), &pipeline->inputLayout);
    if (FAILED(hr)) {
      if (error) *error = nativeFailure("CreateInputLayout", hr);
      return nullptr;
    }
  }

  D3D11_RASTERIZER_DESC r{};
  r.FillMode = D3D11_FILL_SOLID;
  r.CullMode = d.cullMode == CullMode::front  ? D3D11_CULL_FRONT
               : d.cullMode == CullMode::back ? D3D11_CULL_BACK
                                              : D3D11_CULL_NONE;
  r.FrontCounterClockwise = d.winding == FaceWinding::ccw;
  r.DepthBias = d.depthBias;
  r.DepthBiasClamp = d.depthBiasClamp;
  r.SlopeScaledDepthBias = d.depthBiasSlopeScale;
  // Set explicitly because the zeroed struct would turn depth clipping off.
  r.DepthClipEnable = TRUE;
  // Scissoring is on for every pipeline, so a scissor rectangle must be set before drawing;
  // Direct3D 11's default one is empty and would discard everything.
  r.ScissorEnable = TRUE;
  r.MultisampleEnable = d.sampleCount > 1;
  r.AntialiasedLineEnable = FALSE;
  HRESULT hr = m_device->CreateRasterizerState(&r, &pipeline->rasterizer);
  if (FAILED(hr)) {
    if (error) *error = nativeFailure("CreateRasterizerState", hr);
    return nullptr;
  }

  D3D11_DEPTH_STENCIL_DESC ds{};
  ds.DepthEnable = d.depthEnabled();
  // Takes effect only while DepthEnable is true, as Direct3D 11 writes no depth with the test off.
  ds.DepthWriteMask = d.depthWrite ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  ds.DepthFunc = comparison(d.depthCompare);
  ds.StencilEnable = d.stencilEnabled();
  ds.StencilReadMask = d.stencilReadMask;
  ds.StencilWriteMask = d.stencilWriteMask;
  // Filled by position: stencil fail, depth fail, pass, compare. The first three share a type, so
  // a swapped pair would still compile.
  auto face = [](const StencilFace& f) {
    return D3D11_DEPTH_STENCILOP_DESC{stencilOp(f.failOp), stencilOp(f.depthFailOp), stencilOp(f.passOp),
                                      comparison(f.compare)};
  };
  ds.FrontFace = face(d.stencilFront);
  ds.BackFace = face(d.stencilBack);
  hr = m_device->CreateDepthStencilState(&ds, &pipeline->depthStencil);
  if (FAILED(hr)) {
    if (error) *error = nativeFailure("CreateDepthStencilState", hr);
    return nullptr;
  }

  D3D11_BLEND_DESC b{};
  b.AlphaToCoverageEnable = FALSE;
  // When this is false Direct3D applies RenderTarget[0] to all targets, which is enough for one;
  // with two or more each needs its own entry.
  b.IndependentBlendEnable = d.colorTargetCount > 1;
  for (uint32_t i = 0; i < std::min(d.colorTargetCount, kMaxColorAttachments); ++i) {
    const ColorTarget& t = d.colorTargets[i];
    D3D11_RENDER_TARGET_BLEND_DESC& rt = b.RenderTarget[i];
    rt.BlendEnable = t.blendEnabled != 0;
    rt.SrcBlend = blendFactor(t.srcColor);
    rt.DestBlend = blendFactor(t.dstColor);
    rt.BlendOp = blendOp(t.colorOp);
    rt.SrcBlendAlpha = blendFactor(t.srcAlpha);
    rt.DestBlendAlpha = blendFactor(t.dstAlpha);
    rt.BlendOpAlpha = blendOp(t.alphaOp);
    // Keeps the four channel bits, so 0x1F becomes 0x0F.
    rt.RenderTargetWriteMask = t.writeMask & 15;
  }
  hr = m_device->CreateBlendState(&b, &pipeline->blend);
  if (FAILED(hr)) {
    if (error) *error = nativeFailure("CreateBlendState", hr);
    return nullptr;
  }
  // Topology belongs to no Direct3D 11 state object, so it is kept here to be set on the device
  // context when drawing.
  pipeline->topology = topologyOf(d.topology);
  return pipeline;
}

}  // namespace rive::ore
