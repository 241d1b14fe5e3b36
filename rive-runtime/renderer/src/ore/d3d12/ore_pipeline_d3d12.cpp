// Shader modules, bind-group layouts, root signatures and pipelines on
// Direct3D 12. Every group of a pipeline numbers its registers in space 0;
// a group gets up to two descriptor tables, its resources (b, t, u) and its
// samplers, and the binding map says where they are.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"

#include "rive/renderer/d3d/shader_cache.hpp"
#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"
#include "rive/renderer/ore/d3d12/ore_dxc.hpp"
#include "rive/renderer/ore/ore_dxgi.hpp"
#include "rive/renderer/ore/ore_hlsl.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/renderer/ore/ray_query_expansion.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

using Microsoft::WRL::ComPtr;

namespace {

// Checked in makePipeline before the state is created, so that too many attributes are reported
// with their count.
constexpr uint32_t kMaxInputElements = 32;

// Values 2 to 8 are cast straight to the Direct3D 12 enum, so CompareFunction must number them
// alike there. 0 and 1 both become NEVER, and whatever lies above 8 becomes ALWAYS.
D3D12_COMPARISON_FUNC comparison(CompareFunction f) {
  const uint8_t i = uint8_t(f);
  return i <= 1 ? D3D12_COMPARISON_FUNC_NEVER : i <= 8 ? D3D12_COMPARISON_FUNC(i) : D3D12_COMPARISON_FUNC_ALWAYS;
}

// The pipeline state takes only the class of primitive, so a line list and a line strip give the
// same value here. The exact topology is kept apart in pipeline->topology. Both triangle forms,
// and values not listed, fall to the default.
D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::pointList:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case PrimitiveTopology::lineList:
    case PrimitiveTopology::lineStrip:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    default:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  }
}

}  // namespace

ShaderModuleD3D12::ShaderModuleD3D12(const ShaderModuleDesc& desc) : ShaderModule(nullptr) {
  setKindTag(kind::shaderModuleD3D12);
  loadBindings(desc);
}

// Compiles one stage to bytecode, or returns null with the last error set. A fragment shader that
// names a ray intrinsic is first tried through DXC while ray queries are on; if that fails, the
// same source takes the ordinary shader model 5 path.
rcp<ShaderModule> ContextD3D12::makeShaderModule(const ShaderModuleDesc& desc) {
  std::string source;
  // A sourceSize of 0 means the source is a NUL-terminated string. A null source leaves the text
  // empty.
  if (desc.source) source.assign(desc.source, desc.sourceSize ? desc.sourceSize : strlen(desc.source));
  std::erase(source, '\r');
  const char* target = desc.stage == ShaderStage::fragment  ? "ps_5_0"
                       : desc.stage == ShaderStage::compute ? "cs_5_0"
                                                            : "vs_5_0";
  const char* entry = desc.entryPoint && desc.entryPoint[0] ? desc.entryPoint : "main";
  auto module = make_rcp<ShaderModuleD3D12>(desc);
  if (rayQueriesEnabled() && desc.stage == ShaderStage::fragment &&
      (source.find("ulvoRayOccluded") != std::string::npos || source.find("ulvoRayHit") != std::string::npos)) {
    // The expansion edits a copy, so a failed attempt leaves source untouched for the fallback
    // compile below.
    std::string reason, traced = source;
    if (expandRayIntrinsics(traced, &reason) && compileWithDxc(traced, entry, L"ps_6_5", &module->code, &reason)) {
      module->traced = true;
      return module;
    }
    // This is not fatal: the call can still return a module after setting the last error, so
    // callers must test the returned pointer and not the error text.
    setLastError("Ore D3D12: the traced form of a shader failed, its fallback is used: %s", reason.c_str());
  }
  std::string failure;
  if (!compileOreHlsl(source, entry, target, &module->code, &failure)) {
    setLastError("Ore D3D12: %s", failure.c_str());
    return nullptr;
  }
  module->vertex = desc.stage == ShaderStage::vertex;
  module->compute = desc.stage == ShaderStage::compute;
  // A vertex module cannot know yet whether it will be paired with a traced fragment module, so it
  // keeps its text for makePipeline to recompile at shader model 6. entry points at the
  // descriptor's string or a literal, not into source, so it is still valid after the move.
  if (rayQueriesEnabled() && module->vertex) {
    module->keptSource = std::move(source);
    module->keptEntry = entry;
  }
  return module;
}

// Reduces the entries to one register run per class (b, t, u, s), held as a lowest register and a
// count. buildRootSignature turns each run into a single range, so the registers of a class within
// a group must be contiguous.
BindGroupLayoutD3D12::BindGroupLayoutD3D12(uint32_t groupIndex, const BindGroupLayoutEntry* entries, uint32_t count)
    : BindGroupLayout(nullptr, groupIndex, entries, count) {
  setKindTag(kind::bindGroupLayoutD3D12);
  for (const BindGroupLayoutEntry& e : this->entries()) {
    // The first slot that is set wins, in the order vertex, fragment, compute. An entry with no
    // slot in any stage stays at -1 and is skipped below.
    const int32_t reg = e.vertexSlot != -1 ? e.vertexSlot : e.fragmentSlot != -1 ? e.fragmentSlot : e.computeSlot;
    if (reg < 0 || uint8_t(e.kind) > 6) continue;
    uint32_t c = kClassSrv;
    if (e.kind == BindingKind::uniformBuffer)
      c = kClassCbv;
    else if (e.kind == BindingKind::storageBufferRW || e.kind == BindingKind::storageTexture)
      c = kClassUav;
    else if (e.kind == BindingKind::sampler || e.kind == BindingKind::comparisonSampler)
      c = kClassSampler;
    // The first entry of a class sets the base outright, because the minimum with an initial 0
    // would stay 0. Registers t3, t1, t2 give bases 3, 1, 1 and a final count of 3, which is the
    // run t1 to t3.
    bases[c] = counts[c] == 0 ? uint8_t(reg) : std::min(bases[c], uint8_t(reg));
    ++counts[c];
  }
}

rcp<BindGroupLayout> ContextD3D12::makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries,
                                                       uint32_t count, const char*) {
  if (groupIndex >= kMaxBindGroups) {
    setLastError("makeBindGroupLayout: groupIndex %u out of range [0, %u)", groupIndex, kMaxBindGroups);
    return nullptr;
  }
  // A null entries pointer makes an empty layout whatever count says. The clash test needs the
  // finished layout, since it works on the stored entries.
  auto layout = make_rcp<BindGroupLayoutD3D12>(groupIndex, entries, entries ? count : 0);
  uint32_t computeBinding, renderBinding, reg;
  if (layout->findComputeRenderClash(&computeBinding, &renderBinding, &reg)) {
    setLastError(
        "makeBindGroupLayout: @group(%u) @binding(%u) (compute only) and @binding(%u) (vertex/fragment) share "
        "register %u, one slot of the group's Direct3D 12 table, so a draw could read the compute resource. Rebake "
        "the shader, or put compute and render bindings in separate groups",
        groupIndex, computeBinding, renderBinding, reg);
    return nullptr;
  }
  return layout;
}

// Builds the signature and fills map with the parameter index of each group's tables. Parameters
// go group by group, resources before samplers, then the ray views. With b and s in group 0 and
// only t in group 1, the tables get indices 0, 1 and 2, and the ray views 3 to 6. The caller owns
// the returned reference; on failure it gets null, with result and failure written if they were
// passed.
ID3D12RootSignature* buildRootSignature(ID3D12Device* device, BindGroupLayout* const* layouts, uint32_t count,
                                        GroupBindingMapD3D12* map, HRESULT* result, std::string* failure,
                                        uint32_t* rayIndex, uint32_t raySpace, bool compute) {
  // params holds pointers into this array, so it has to live until the signature is serialized.
  // For each group, places 0 to 2 are for resource ranges and place 3 is for the sampler range.
  D3D12_DESCRIPTOR_RANGE ranges[kMaxBindGroups][4] = {};
  // Sized for the worst case: two tables for each group and the four ray views.
  D3D12_ROOT_PARAMETER params[2 * kMaxBindGroups + 4] = {};
  UINT paramCount = 0;
  // Indexed by the class constant, so the order here must match kClassCbv, kClassSrv and
  // kClassUav.
  static constexpr D3D12_DESCRIPTOR_RANGE_TYPE kRangeTypes[3] = {
      D3D12_DESCRIPTOR_RANGE_TYPE_CBV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_UAV};
  // Runs over all kMaxBindGroups and not just count, so that map entries of absent groups are
  // reset too. A group without a layout adds no parameter, and later groups move down to lower
  // indices.
  for (uint32_t g = 0; g < kMaxBindGroups; ++g) {
    GroupBindingMapD3D12& m = map[g];
    m = {};
    auto* layout = g < count ? ownResource<BindGroupLayoutD3D12>(layouts[g], kind::bindGroupLayoutD3D12) : nullptr;
    if (!layout) continue;
    memcpy(m.counts, layout->counts, 4);
    memcpy(m.bases, layout->bases, 4);
    UINT rangeCount = 0;
    // Appended ranges lie one after another in the table. Two b, three t and one u registers start
    // at descriptors 0, 2 and 5, and whoever fills the table has to use the same order.
    for (uint32_t c = kClassCbv; c <= kClassUav; ++c)
      if (m.counts[c])
        ranges[g][rangeCount++] = {kRangeTypes[c], m.counts[c], m.bases[c], 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
    if (rangeCount) {
      m.resourceTable = uint8_t(paramCount);
      D3D12_ROOT_PARAMETER& p = params[paramCount++];
      p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      p.DescriptorTable = {rangeCount, ranges[g]};
      p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    }
    // Samplers live in a descriptor heap of their own and may not share a table with the other
    // classes, hence the second table.
    if (m.counts[kClassSampler]) {
      ranges[g][3] = {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, m.counts[kClassSampler], m.bases[kClassSampler], 0, 0};
      m.samplerTable = uint8_t(paramCount);
      D3D12_ROOT_PARAMETER& p = params[paramCount++];
      p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
      p.DescriptorTable = {1, &ranges[g][3]};
      p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    }
  }
  if (rayIndex) {
    // The scene, the geometry, the instance records and the posed normals.
    *rayIndex = paramCount;
    // These are root descriptors, set by GPU address without a table. They use t0 to t3 in
    // raySpace, which must not be 0, because the groups number their registers there. Only the
    // pixel stage sees them.
    for (UINT reg = 0; reg < 4; ++reg) {
      D3D12_ROOT_PARAMETER& p = params[paramCount++];
      p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
      p.Descriptor = {reg, raySpace};
      p.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    }
  }
  // A graphics signature needs the input assembler flag for its pipeline to have an input layout.
  // Compute has no such stage.
  const D3D12_ROOT_SIGNATURE_DESC desc{
      paramCount, params, 0, nullptr,
      compute ? D3D12_ROOT_SIGNATURE_FLAG_NONE : D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  ComPtr<ID3DBlob> blob, errors;
  HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors);
  if (FAILED(hr)) {
    if (result) *result = hr;
    if (failure)
      *failure =
          errors && errors->GetBufferSize()
              ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                            strnlen(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()))
              : "D3D12SerializeRootSignature failed";
    return nullptr;
  }
  ID3D12RootSignature* signature = nullptr;
  hr = device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&signature));
  if (FAILED(hr)) {
    if (result) *result = hr;
    if (failure) *failure = "CreateRootSignature failed";
    return nullptr;
  }
  // The tag is computed from the serialized bytes, so it must be set while the blob is still
  // alive.
  tagRootSignature(signature, blob->GetBufferPointer(), blob->GetBufferSize());
  return signature;
}

// Attaches a 64-bit hash of the serialized signature to the object, so that it can be recognised
// by content and not by pointer.
void tagRootSignature(ID3D12RootSignature* signature, const void* blob, size_t bytes) {
  uint64_t seed = 0xCBF29CE484222325ull;
  const uint64_t size = bytes;
  // FNV-1a over the eight bytes of the size, low byte first, gives the seed, so the length counts
  // in the tag as well as the contents. A size of 300 feeds in 0x2C, 0x01 and six zero bytes.
  for (int i = 0; i < 8; ++i) seed = (seed ^ ((size >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  const uint64_t tag = gpu::splitMixHash(blob, bytes, seed);
  signature->SetPrivateData(ulvo::kRootSignatureTagGuid, sizeof tag, &tag);
}

// Validates the description, settles which bytecode the stages use, builds the root signature and
// then the state. Any failure returns null, and the partly built pipeline is released with its
// rcp.
rcp<Pipeline> ContextD3D12::makePipeline(const PipelineDesc& desc, std::string* error) {
  auto pipeline = make_rcp<PipelineD3D12>(desc);
  const PipelineDesc& d = pipeline->desc();
  pipeline->topology = D3D_PRIMITIVE_TOPOLOGY(d3dTopology(d.topology));
  std::string reason;
  // Validation failures go to error if the caller passed one, and to the last error otherwise. The
  // refuse lambda further down writes both.
  auto refuseCheck = [&] {
    if (error)
      *error = reason;
    else
      setLastError("makePipeline: %s", reason.c_str());
    return nullptr;
  };
  if (!validatePipelineDesc(d, pipeline->bindingTable(), SlotNamespace::perClass, &reason, StageLimits::of(m_features)))
    return refuseCheck();
  if (!checkSharedSlotNamespace(d.vertexModule != d.fragmentModule, d.bindGroupLayouts, d.bindGroupLayoutCount,
                                SlotNamespace::perClass, &reason))
    return refuseCheck();
  auto* vm = ownResource<ShaderModuleD3D12>(d.vertexModule, kind::shaderModuleD3D12);
  auto* fm = ownResource<ShaderModuleD3D12>(d.fragmentModule, kind::shaderModuleD3D12);
  auto refuse = [&](const char* text) {
    setLastError("makePipeline: %s", text);
    if (error) *error = lastError();
    return nullptr;
  };
  if (!vm || !vm->vertex || vm->code.empty()) return refuse("vertexModule was not created as a vertex shader");
  // A traced fragment stage is DXIL, so the vertex stage must be too.
  const bool traced = fm && fm->traced;
  if (traced && vm->vertexDxil.empty()) {
    // A non-empty why marks failure. The initial text stands if there is no kept source, the
    // compiler may replace it, and only success clears it. The DXIL is stored in the module, so
    // later traced pipelines with the same vertex module skip this compile.
    std::string why = "its source was not kept";
    if (!vm->keptSource.empty() &&
        compileWithDxc(vm->keptSource, vm->keptEntry.c_str(), L"vs_6_5", &vm->vertexDxil, &why))
      why.clear();
    if (!why.empty()) {
      setLastError("makePipeline: the vertex shader of a traced pipeline did not compile at shader model 6: %s",
                   why.c_str());
      if (error) *error = lastError();
      return nullptr;
    }
  }

  HRESULT hr = S_OK;
  std::string failure;
  // Attach takes over the reference that buildRootSignature returns without adding one.
  // rayParameter is written only for a traced pipeline.
  pipeline->rootSignature.Attach(
      buildRootSignature(m_device.Get(), d.bindGroupLayouts, d.bindGroupLayoutCount, pipeline->map, &hr, &failure,
                         traced ? &pipeline->rayParameter : nullptr, kRayRegisterSpace, false));
  if (!pipeline->rootSignature) {
    setLastError(
        "makePipeline: D3D12 root signature build failed (label=%s, hr=0x%08lX, msg=%s, deviceRemovedReason=0x%08lX)",
        d.label ? d.label : "(none)", (unsigned long)hr, failure.empty() ? "(none)" : failure.c_str(),
        (unsigned long)m_device->GetDeviceRemovedReason());
    if (error) *error = lastError();
    return nullptr;
  }
  // Direct3D 12 takes the stride with the vertex buffer view and not from the pipeline state, so
  // it is kept here for binding.
  for (uint32_t i = 0; i < std::min(d.vertexLayoutCount, kMaxVertexLayouts); ++i)
    pipeline->strides[i] = d.vertexLayouts[i].stride;

  std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
  for (uint32_t i = 0; i < d.vertexLayoutCount; ++i) {
    const VertexLayout& l = d.vertexLayouts[i];
    const bool instance = l.stepMode == 1;
    // Attributes are matched by semantic, so shader slot 3 must be declared as TEXCOORD3 in the
    // vertex shader. The layout's index is the input slot, and the step rate has to be 0 for
    // per-vertex data.
    for (uint32_t a = 0; a < l.attributeCount; ++a)
      elements.push_back(
          {"TEXCOORD", l.attributes[a].shaderSlot, dxgiVertexFormat(l.attributes[a].format, DXGI_FORMAT_UNKNOWN), i,
           l.attributes[a].offset,
           instance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA,
           instance ? 1u : 0u});
  }
  // The input assembler takes 32 elements at most.
  if (elements.size() > kMaxInputElements) {
    setLastError("makePipeline: the vertex layouts give %zu attributes, and Direct3D 12 takes at most %u",
                 elements.size(), kMaxInputElements);
    if (error) *error = lastError();
    return nullptr;
  }

  D3D12_GRAPHICS_PIPELINE_STATE_DESC ps{};
  ps.pRootSignature = pipeline->rootSignature.Get();
  // The state description only points at the bytecode and at elements, so both must stay unchanged
  // until the library call below returns.
  const std::vector<uint8_t>& vertexCode = traced ? vm->vertexDxil : vm->code;
  ps.VS = {vertexCode.data(), vertexCode.size()};
  if (fm) ps.PS = {fm->code.data(), fm->code.size()};
  // With this off, Direct3D 12 applies the blend settings of target 0 to every target.
  ps.BlendState.IndependentBlendEnable = d.colorTargetCount > 1;
  for (uint32_t i = 0; i < std::min(d.colorTargetCount, kMaxColorAttachments); ++i) {
    const ColorTarget& t = d.colorTargets[i];
    D3D12_RENDER_TARGET_BLEND_DESC& rt = ps.BlendState.RenderTarget[i];
    rt.BlendEnable = t.blendEnabled != 0;
    rt.LogicOp = D3D12_LOGIC_OP_NOOP;
    rt.SrcBlend = D3D12_BLEND(d3dBlendFactor(t.srcColor));
    rt.DestBlend = D3D12_BLEND(d3dBlendFactor(t.dstColor));
    rt.BlendOp = D3D12_BLEND_OP(d3dBlendOp(t.colorOp));
    rt.SrcBlendAlpha = D3D12_BLEND(d3dBlendFactor(t.srcAlpha));
    rt.DestBlendAlpha = D3D12_BLEND(d3dBlendFactor(t.dstAlpha));
    rt.BlendOpAlpha = D3D12_BLEND_OP(d3dBlendOp(t.alphaOp));
    rt.RenderTargetWriteMask = t.writeMask & 15;
    ps.RTVFormats[i] = dxgiFormatsOf(t.format).renderTarget;
  }
  ps.NumRenderTargets = std::min(d.colorTargetCount, kMaxColorAttachments);
  // The zeroed structure would mask out every sample, and nothing would be drawn.
  ps.SampleMask = 0xFFFFFFFF;
  D3D12_RASTERIZER_DESC& r = ps.RasterizerState;
  r.FillMode = D3D12_FILL_MODE_SOLID;
  r.CullMode = d.cullMode == CullMode::none    ? D3D12_CULL_MODE_NONE
               : d.cullMode == CullMode::front ? D3D12_CULL_MODE_FRONT
                                               : D3D12_CULL_MODE_BACK;
  r.FrontCounterClockwise = d.winding == FaceWinding::ccw;
  r.DepthBias = d.depthBias;
  r.DepthBiasClamp = d.depthBiasClamp;
  r.SlopeScaledDepthBias = d.depthBiasSlopeScale;
  // Also off in a zeroed structure, which would let geometry outside the near and far planes
  // through.
  r.DepthClipEnable = TRUE;
  r.MultisampleEnable = d.sampleCount > 1;
  D3D12_DEPTH_STENCIL_DESC& ds = ps.DepthStencilState;
  ds.DepthEnable = d.depthEnabled();
  ds.DepthWriteMask = d.depthWrite ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  ds.DepthFunc = comparison(d.depthCompare);
  ds.StencilEnable = d.stencilEnabled();
  ds.StencilReadMask = d.stencilReadMask;
  ds.StencilWriteMask = d.stencilWriteMask;
  auto face = [](const StencilFace& f) {
    return D3D12_DEPTH_STENCILOP_DESC{D3D12_STENCIL_OP(d3dStencilOp(f.failOp)),
                                      D3D12_STENCIL_OP(d3dStencilOp(f.depthFailOp)),
                                      D3D12_STENCIL_OP(d3dStencilOp(f.passOp)), comparison(f.compare)};
  };
  ds.FrontFace = face(d.stencilFront);
  ds.BackFace = face(d.stencilBack);
  // Must come after the enable flags are set. A depth format is declared only if the depth or
  // stencil test is in use.
  ps.DSVFormat = d.hasDepthStencil() && (ds.DepthEnable || ds.StencilEnable) ? dxgiFormatsOf(d.depthStencilFormat).depth
                                                                             : DXGI_FORMAT_UNKNOWN;
  ps.InputLayout = {elements.data(), UINT(elements.size())};
  ps.PrimitiveTopologyType = topologyType(d.topology);
  // A sample count of 0 is taken as 1, the lowest count Direct3D 12 accepts.
  ps.SampleDesc = {std::max(1u, d.sampleCount), 0};
  hr = pipelineLibrary()->graphics(ps, IID_PPV_ARGS(&pipeline->state));
  if (FAILED(hr) || !pipeline->state) {
    if (error) *error = "CreateGraphicsPipelineState failed";
    return nullptr;
  }
  return pipeline;
}

// The compute counterpart needs no input layout or fixed-function state. Each refusal writes
// error, if given, and the last error.
rcp<Pipeline> ContextD3D12::makeComputePipeline(const ComputePipelineDesc& desc, std::string* error) {
  auto refuse = [&](const std::string& reason) {
    if (error) *error = reason;
    setLastError("makeComputePipeline: %s", reason.c_str());
    return nullptr;
  };
  auto* module = ownResource<ShaderModuleD3D12>(desc.module, kind::shaderModuleD3D12);
  if (!module) return refuse("no compute module");
  if (!module->compute) return refuse("the module is not a compute shader");
  if (module->code.empty()) return refuse("the compute module did not compile");
  auto pipeline = make_rcp<PipelineD3D12>(desc);
  HRESULT hr = S_OK;
  std::string failure;
  // The null ray index leaves out the ray views, so the register space passed here has no effect.
  pipeline->rootSignature.Attach(buildRootSignature(m_device.Get(), desc.bindGroupLayouts, desc.bindGroupLayoutCount,
                                                    pipeline->map, &hr, &failure, nullptr, kRayRegisterSpace, true));
  if (!pipeline->rootSignature) return refuse(failure.empty() ? "root signature build failed" : failure);
  D3D12_COMPUTE_PIPELINE_STATE_DESC ps{};
  ps.pRootSignature = pipeline->rootSignature.Get();
  ps.CS = {module->code.data(), module->code.size()};
  hr = pipelineLibrary()->compute(ps, IID_PPV_ARGS(&pipeline->state));
  if (FAILED(hr) || !pipeline->state) return refuse("CreateComputePipelineState failed");
  return pipeline;
}

}  // namespace rive::ore
