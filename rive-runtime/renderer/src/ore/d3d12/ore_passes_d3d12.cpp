// Render and compute passes on Direct3D 12, recorded into the open frame's
// command list, and bind groups: made once with their CPU descriptors, copied
// into fresh shader-visible slots at each application.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/ore_dxgi.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

#include <algorithm>
#include <cstdlib>

namespace rive::ore {

namespace {

// Covers all shader stages, as the pixel stage has a state of its own in Direct3D 12.
constexpr D3D12_RESOURCE_STATES kSampledState =
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

// Read once per process: skipping is on unless the variable starts with 0, so changing it while
// running has no effect.
bool bindSkipEnabled() {
  static const bool enabled = [] {
    const char* v = getenv("ULVO_ORE_BIND_SKIP");
    return !(v && v[0] == '0');
  }();
  return enabled;
}

// The binding's native register: the first of its stage registers that is set.
int32_t nativeRegister(const BindGroupLayoutEntry& e) {
  // The order is vertex, fragment, compute, with -1 meaning unset. If none is set the result is -1
  // as well, which makeBindGroup reports as an unresolved layout.
  return e.vertexSlot != -1 ? e.vertexSlot : e.fragmentSlot != -1 ? e.fragmentSlot : e.computeSlot;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bind groups.

BindGroupD3D12::BindGroupD3D12(const BindGroupDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> r)
    : BindGroup(nullptr, desc), recycler(std::move(r)) {
  setKindTag(kind::bindGroupD3D12);
}

// The slots go back at once, without waiting for the GPU: applyBindGroup copies descriptors into
// the shader-visible heap, so the GPU does not read these. The shared recycler lets a group
// outlive its context.
BindGroupD3D12::~BindGroupD3D12() {
  for (uint32_t slot : storageSlots) recycler->release(D3D12CpuSlotRecycler::srv, slot);
}

// A missing layout, a failed validation or a group index out of range gives null. After that, a
// binding that does not fit is left out and the group is still returned, so a non-null result does
// not mean that everything was bound.
rcp<BindGroup> ContextD3D12::makeBindGroup(const BindGroupDesc& in) {
  BindGroupDesc desc = in;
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
  auto group = make_rcp<BindGroupD3D12>(desc, m_recycler);

  // The register of a binding whose layout entry fits; -1 (with the reason) to skip it.
  auto resolve = [&](uint32_t binding, bool (*fits)(BindingKind), const BindGroupLayoutEntry** entry) -> int32_t {
    const BindGroupLayoutEntry* le = bindGroupLayoutEntry(layout, binding, fits);
    if (!le) return -1;
    const int32_t reg = nativeRegister(*le);
    if (reg < 0) {
      setLastError(
          "makeBindGroup: (group=%u, binding=%u) layout has no resolved native slot — call makeLayoutFromShader", g,
          binding);
      return -1;
    }
    if (reg >= int32_t(BindGroupD3D12::kRegisters)) {
      setLastError("makeBindGroup: native slot %u is past the backend's %u slots", unsigned(reg),
                   BindGroupD3D12::kRegisters);
      return -1;
    }
    *entry = le;
    return reg;
  };

  const BindGroupLayoutEntry* le = nullptr;
  for (uint32_t i = 0; i < desc.uniformBufferCount; ++i) {
    const BufferBinding& b = desc.uniformBuffers[i];
    const int32_t reg = resolve(
        b.binding, [](BindingKind k) { return k == BindingKind::uniformBuffer; }, &le);
    auto* buffer = ownResource<BufferD3D12>(b.buffer, kind::bufferD3D12);
    if (reg < 0 || !buffer) continue;
    // A size of 0 means the rest of the buffer: 1024 bytes with offset 256 give 768. An offset at
    // or past the end gives 0 instead of wrapping below zero.
    const uint32_t size = b.size ? b.size : b.offset < buffer->size() ? buffer->size() - b.offset : 0;
    group->uniforms[reg] = {buffer, b.offset, size};
    group->uniformMask |= 1u << reg;
    if (le->hasDynamicOffset) group->dynamicMask |= 1u << reg;
    // The arrays store bare pointers, so this list is what keeps the bound resources alive as long
    // as the group.
    group->held.push_back(ref_rcp<Resource>(buffer));
  }
  for (uint32_t i = 0; i < desc.textureCount; ++i) {
    const TextureBinding& t = desc.textures[i];
    const int32_t reg = resolve(
        t.binding, [](BindingKind k) { return k == BindingKind::sampledTexture; }, &le);
    auto* view = ownResource<TextureViewD3D12>(t.view, kind::textureViewD3D12);
    if (reg < 0 || !view) continue;
    group->srvs[reg] = view->srv;
    const bool cube = view->dimension() == ViewDimension::cube || view->dimension() == ViewDimension::cubeArray;
    // Kept beside the descriptor because applyBindGroup has to move exactly these mips and layers
    // into the sampled state before the shader reads them. Cube views record 0 for both layer
    // fields.
    group->textures[reg] = {view->textureD3D12(), view->baseMipLevel(), view->mipLevelCount(),
                            cube ? 0 : view->baseArrayLayer(), cube ? 0 : view->arrayLayerCount()};
    group->srvMask |= 1u << reg;
    group->held.push_back(ref_rcp<Resource>(view));
  }
  for (uint32_t i = 0; i < desc.storageBufferCount; ++i) {
    const BufferBinding& b = desc.storageBuffers[i];
    auto* buffer = ownResource<BufferD3D12>(b.buffer, kind::bufferD3D12);
    if (!buffer || !buffer->isStorage()) {
      setLastError("makeBindGroup: storage slot %u is not a storage buffer (BufferUsage::storage)", b.binding);
      continue;
    }
    const int32_t reg = resolve(
        b.binding, [](BindingKind k) { return k == BindingKind::storageBufferRW || k == BindingKind::storageBufferRO; },
        &le);
    if (reg < 0) continue;
    // The slot is taken only after the register is known to be good, so a rejected binding costs
    // no descriptor. Writable and read-only buffers both use the srv heap, since that heap type
    // holds either kind of view.
    const uint32_t slot = allocateCpuSlot(D3D12CpuSlotRecycler::srv);
    if (slot == D3D12CpuSlotRecycler::kNone) {
      setLastError("makeBindGroup: out of SRV descriptors (1024)");
      continue;
    }
    group->storageSlots.push_back(slot);
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = cpuHandle(D3D12CpuSlotRecycler::srv, slot);
    const uint32_t size = b.size ? b.size : b.offset < buffer->size() ? buffer->size() - b.offset : 0;
    if (le->kind == BindingKind::storageBufferRW) {
      D3D12_UNORDERED_ACCESS_VIEW_DESC u{};
      u.Format = DXGI_FORMAT_R32_TYPELESS;
      u.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
      // Raw views count in elements of 4 bytes: offset 256 and size 1024 become first element 64
      // and 256 elements.
      u.Buffer.FirstElement = b.offset / 4;
      u.Buffer.NumElements = size / 4;
      u.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
      m_device->CreateUnorderedAccessView(buffer->native(), nullptr, &u, handle);
      group->uavBuffers[reg] = buffer;
      group->uavs[reg] = handle;
      group->uavMask |= 1u << reg;
    } else {
      D3D12_SHADER_RESOURCE_VIEW_DESC s{};
      s.Format = DXGI_FORMAT_R32_TYPELESS;
      s.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
      s.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      s.Buffer.FirstElement = b.offset / 4;
      s.Buffer.NumElements = size / 4;
      s.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
      m_device->CreateShaderResourceView(buffer->native(), &s, handle);
      // Read-only buffers share the srv registers with textures. Their entry in textures stays
      // empty, which is how applyBindGroup tells them apart; readOnlyMask is there so that the
      // passes can change the buffer's state themselves.
      group->srvs[reg] = handle;
      group->srvMask |= 1u << reg;
      group->readOnlyBuffers[reg] = buffer;
      group->readOnlyMask |= 1u << reg;
    }
    group->held.push_back(ref_rcp<Resource>(buffer));
  }
  for (uint32_t i = 0; i < desc.samplerCount; ++i) {
    const SamplerBinding& s = desc.samplers[i];
    const int32_t reg = resolve(
        s.binding, [](BindingKind k) { return k == BindingKind::sampler || k == BindingKind::comparisonSampler; }, &le);
    auto* sampler = ownResource<SamplerD3D12>(s.sampler, kind::samplerD3D12);
    if (reg < 0 || !sampler) continue;
    group->samplers[reg] = sampler->handle();
    group->samplerMask |= 1u << reg;
    group->held.push_back(ref_rcp<Resource>(sampler));
  }
  return group;
}

// Copies the group's descriptors into fresh shader-visible slots and points the root tables at
// them. Fresh slots are needed on each call because earlier draws, in this frame or one still
// running, may not have read theirs yet. Without a usable pipeline there is no map of tables, so
// nothing is bound.
void ContextD3D12::applyBindGroup(ID3D12GraphicsCommandList* list, PipelineD3D12* pipeline, uint32_t g,
                                  BindGroupD3D12* group, const uint32_t* dynamicOffsets, uint32_t count, bool compute,
                                  RenderPassD3D12* pass) {
  if (!pipeline || !pipeline->rootSignature) {
    setLastError("setBindGroup: no pipeline with a binding map; the group is skipped");
    return;
  }
  const GroupBindingMapD3D12& m = pipeline->map[g];
  auto bindTable = [&](uint32_t index, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
    if (compute)
      list->SetComputeRootDescriptorTable(index, handle);
    else
      list->SetGraphicsRootDescriptorTable(index, handle);
  };
  if (m.resourceTable != GroupBindingMapD3D12::kNoTable) {
    const uint32_t u = m.counts[kClassCbv], s = m.counts[kClassSrv], a = m.counts[kClassUav];
    // One block holds the whole resource table in the order constant buffers, shader resources,
    // unordered access. The loops below advance the same slot variable, so their order has to
    // match the ranges in the root signature.
    const uint32_t first = d3d12AllocGpuSrvSlots(u + s + a);
    if (first == D3D12CpuSlotRecycler::kNone) return;
    uint32_t slot = first;
    uint32_t nextDynamic = 0;
    for (uint32_t j = 0; j < u; ++j, ++slot) {
      // The map gives a base register per class. A table starting at register 2 with three buffers
      // covers 2, 3 and 4, and each is looked up in the group's mask by that number.
      const uint32_t reg = m.bases[kClassCbv] + j;
      D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{};
      if (reg < BindGroupD3D12::kRegisters && (group->uniformMask & (1u << reg))) {
        const BindGroupD3D12::Uniform& ub = group->uniforms[reg];
        uint64_t offset = ub.offset;
        // Dynamic offsets are handed out in register order, and only to registers that this
        // pipeline's table covers and the group marks as dynamic.
        if ((group->dynamicMask & (1u << reg)) && dynamicOffsets && nextDynamic < count)
          offset += dynamicOffsets[nextDynamic++];
        ub.buffer->markUsed();
        cbv.BufferLocation = ub.buffer->address() + offset;
        // Constant buffer views must be a multiple of 256 bytes, so 100 becomes 256 and 300
        // becomes 512.
        cbv.SizeInBytes = (ub.size + 255) & ~255u;
      }
      // For a register the group does not fill, the description is still all zero, which makes a
      // null view rather than leaving an old descriptor in the slot.
      m_device->CreateConstantBufferView(&cbv, gpuSrvCpuHandle(slot));
    }
    for (uint32_t j = 0; j < s; ++j) {
      const uint32_t reg = m.bases[kClassSrv] + j;
      if (reg >= BindGroupD3D12::kRegisters || !(group->srvMask & (1u << reg))) continue;
      const BindGroupD3D12::SampledTexture& t = group->textures[reg];
      if (!t.texture) continue;
      // A texture can be drawn to and sampled in the same pass through different mips or layers.
      // The attached ones are excluded here, since moving them to the sampled state would take
      // away the render target state that the pass relies on.
      std::vector<TextureD3D12::Exclusion> exclusions;
      if (pass) {
        for (uint32_t c = 0; c < pass->colorAttachmentCount(); ++c) {
          const RenderPassD3D12::Attachment& at = pass->colorAttachments()[c];
          if (at.texture == t.texture) exclusions.push_back({at.mip, at.firstLayer, at.layerCount});
        }
        if (pass->depthTexture() == t.texture) exclusions.push_back({0, 0, 1});
      }
      t.texture->transitionSubresources(list, t.baseMip, t.mipCount, t.baseLayer, t.layerCount, kSampledState,
                                        exclusions);
    }
    for (uint32_t j = 0; j < s; ++j, ++slot) {
      const uint32_t reg = m.bases[kClassSrv] + j;
      const bool held = reg < BindGroupD3D12::kRegisters && (group->srvMask & (1u << reg));
      // Copying from the CPU heap is allowed because that heap is not shader-visible; Direct3D 12
      // does not permit a shader-visible heap as a copy source.
      m_device->CopyDescriptorsSimple(1, gpuSrvCpuHandle(slot), held ? group->srvs[reg] : m_nullSrv,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    for (uint32_t j = 0; j < a; ++j, ++slot) {
      const uint32_t reg = m.bases[kClassUav] + j;
      const bool held = reg < BindGroupD3D12::kRegisters && (group->uavMask & (1u << reg));
      m_device->CopyDescriptorsSimple(1, gpuSrvCpuHandle(slot), held ? group->uavs[reg] : m_nullSrv,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    }
    bindTable(m.resourceTable, gpuSrvHandle(first));
  }
  // Samplers live in a heap type of their own and so need a second table. If its slots run out,
  // the resource table above has already been set.
  if (m.samplerTable != GroupBindingMapD3D12::kNoTable) {
    const uint32_t n = m.counts[kClassSampler];
    const uint32_t first = d3d12AllocGpuSamplerSlots(n);
    if (first == D3D12CpuSlotRecycler::kNone) return;
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t reg = m.bases[kClassSampler] + j;
      const bool held = reg < BindGroupD3D12::kRegisters && (group->samplerMask & (1u << reg));
      m_device->CopyDescriptorsSimple(1, gpuSamplerCpuHandle(first + j), held ? group->samplers[reg] : m_nullSampler,
                                      D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    }
    bindTable(m.samplerTable, gpuSamplerHandle(first));
  }
}

// ---------------------------------------------------------------------------
// Render passes.

rcp<RenderPass> ContextD3D12::beginRenderPass(const RenderPassDesc& desc) { return beginRenderPass(desc, nullptr); }

// On refusal the return is null and error gets the text, taken from lastError() where no separate
// text is given. Descriptor slots for the attachments are made here, before the pass exists, so
// that running out can be reported.
rcp<RenderPass> ContextD3D12::beginRenderPass(const RenderPassDesc& desc, std::string* error) {
  auto refuse = [&](const char* callerText) {
    if (error) *error = callerText ? callerText : lastError();
    return nullptr;
  };
  if (!m_list) {
    setLastError("Ore D3D12: beginRenderPass without an open frame");
    return refuse(nullptr);
  }
  // Waiting uploads, copies and ray work go into the list before the pass binds its targets, so
  // that the pass's draws see their results.
  recordPendingTextureUploads();
  recordPendingBufferCopies();
  recordPendingRayWork();
  if (m_computePassOpen) {
    setLastError("beginRenderPass: a compute pass is open; finish it first");
    return refuse(nullptr);
  }
  const uint32_t colorCount = std::min(desc.colorAttachmentCount, kMaxColorAttachments);
  for (uint32_t i = 0; i < colorCount; ++i) {
    auto* view = ownResource<TextureViewD3D12>(desc.colorAttachments[i].view, kind::textureViewD3D12);
    // A view gets its target descriptor on first use and keeps it, so later passes on the same
    // view skip this. If no slot is free, rtvSlot stays kNone and the next pass tries again.
    if (!view || !view->hasRtvDesc || view->rtvSlot != D3D12CpuSlotRecycler::kNone) continue;
    view->rtvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::rtv);
    if (view->rtvSlot == D3D12CpuSlotRecycler::kNone) {
      setLastError("beginRenderPass: out of RTV descriptors (%u)", kCpuRtvCapacity);
      return refuse("beginRenderPass: out of RTV descriptors");
    }
    view->rtv = cpuHandle(D3D12CpuSlotRecycler::rtv, view->rtvSlot);
    m_device->CreateRenderTargetView(view->textureD3D12()->native(), &view->rtvDesc, view->rtv);
  }
  auto* depthView = desc.depthAttachment
                        ? ownResource<TextureViewD3D12>(desc.depthAttachment->view, kind::textureViewD3D12)
                        : nullptr;
  if (depthView && depthView->hasDsvDesc && depthView->dsvSlot == D3D12CpuSlotRecycler::kNone) {
    depthView->dsvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::dsv);
    if (depthView->dsvSlot == D3D12CpuSlotRecycler::kNone) {
      setLastError("beginRenderPass: out of DSV descriptors (%u)", kCpuDsvCapacity);
      return refuse("beginRenderPass: out of DSV descriptors");
    }
    depthView->dsv = cpuHandle(D3D12CpuSlotRecycler::dsv, depthView->dsvSlot);
    m_device->CreateDepthStencilView(depthView->textureD3D12()->native(), &depthView->dsvDesc, depthView->dsv);
  }
  m_renderPassOpen = true;
  auto pass = make_rcp<RenderPassD3D12>(this, desc, m_list);
  addOpenPass(pass.get());
  gpu::addBackendCounter(gpu::BackendCounter::oreRenderPasses);
  return pass;
}

// Moves each attachment into its writable state, notes the state it has to return to, and then
// binds and clears. The transitions must come first, as Direct3D 12 clears a target only in the
// render target or depth write state.
RenderPassD3D12::RenderPassD3D12(ContextD3D12* context, const RenderPassDesc& desc, ID3D12GraphicsCommandList* list)
    : RenderPass(nullptr, context, desc), m_list(list), m_owner(context) {
  const uint32_t colorCount = std::min(desc.colorAttachmentCount, kMaxColorAttachments);
  D3D12_CPU_DESCRIPTOR_HANDLE rtvs[kMaxColorAttachments] = {};
  const TextureViewD3D12* views[kMaxColorAttachments] = {};
  UINT rtvCount = 0;
  for (uint32_t i = 0; i < colorCount; ++i) {
    const auto* view = ownResource<TextureViewD3D12>(desc.colorAttachments[i].view, kind::textureViewD3D12);
    views[i] = view;
    if (!view) continue;
    TextureD3D12* texture = view->textureD3D12();
    const bool is3d = texture->type() == TextureType::d3;
    // The depth slices of a 3D texture are not separate subresources, so the state is tracked for
    // layer 0 alone, whichever slice the view starts at.
    const uint32_t layers = is3d ? 1 : std::max(1u, view->arrayLayerCount());
    texture->transitionSubresources(list, view->baseMipLevel(), 1, is3d ? 0 : view->baseArrayLayer(), layers,
                                    D3D12_RESOURCE_STATE_RENDER_TARGET);
    // The third state field is where finish() puts the attachment: external textures return to the
    // state they declare, the rest become readable by pixel shaders.
    m_colors[m_attachedColors++] = {
        texture, texture->external() ? texture->restState() : D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE,
        view->baseMipLevel(), is3d ? 0 : view->baseArrayLayer(), layers};
    // m_colors, m_resolves and m_depth hold bare pointers, and these references keep the textures
    // alive until the pass is destroyed.
    m_attachmentRefs.push_back(ref_rcp<Texture>(texture));
    rtvs[rtvCount++] = view->rtv;
    const auto* resolve = ownResource<TextureViewD3D12>(desc.colorAttachments[i].resolveView, kind::textureViewD3D12);
    if (resolve && resolve->textureD3D12()) {
      TextureD3D12* destination = resolve->textureD3D12();
      // The index is mip count * layer + mip: with 4 mips, layer 2 and mip 1 give 9. finish()
      // takes it apart again with % and /.
      const uint32_t dstSub = destination->mipLevelCount() * resolve->baseArrayLayer() + resolve->baseMipLevel();
      m_resolves.push_back(
          {texture, destination, texture->mipLevelCount() * view->baseArrayLayer() + view->baseMipLevel(), dstSub,
           dxgiFormatsOf(destination->format()).resource,
           destination->external() ? destination->restState() : D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE});
      m_attachmentRefs.push_back(ref_rcp<Texture>(destination));
    }
  }
  const DepthAttachment* depth = desc.depthAttachment;
  const auto* depthView = depth ? ownResource<TextureViewD3D12>(depth->view, kind::textureViewD3D12) : nullptr;
  if (depthView) {
    TextureD3D12* texture = depthView->textureD3D12();
    // The depth texture changes state as a whole, not by subresource, and finish() returns it the
    // same way.
    texture->transitionAll(list, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // Stored depth may be sampled after the pass; discarded depth only rests read-only.
    m_depth = {texture,
               depth->depthStoreOp == StoreOp::discard ? D3D12_RESOURCE_STATE_DEPTH_READ
                                                       : D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE,
               0, 0, 1};
    m_attachmentRefs.push_back(ref_rcp<Texture>(texture));
  }
  list->OMSetRenderTargets(rtvCount, rtvs, FALSE, depthView && depthView->hasDsvDesc ? &depthView->dsv : nullptr);
  for (uint32_t i = 0; i < colorCount; ++i)
    if (views[i] && desc.colorAttachments[i].loadOp == LoadOp::clear)
      list->ClearRenderTargetView(views[i]->rtv, desc.colorAttachments[i].clearColor, 0, nullptr);
  const TextureViewD3D12* sizing = colorCount > 0 ? views[0] : depthView;
  if (sizing) {
    // The drawing area follows the mip being drawn to: 1000x300 at mip 3 is 125x37, with 1 as the
    // lower limit. The test against 32 avoids an undefined shift.
    const uint32_t mip = sizing->baseMipLevel();
    const uint32_t width = mip >= 32 ? 1 : std::max(1u, sizing->texture()->width() >> mip);
    const uint32_t height = mip >= 32 ? 1 : std::max(1u, sizing->texture()->height() >> mip);
    const D3D12_VIEWPORT viewport{0, 0, float(width), float(height), 0, 1};
    const D3D12_RECT scissor{0, 0, LONG(width), LONG(height)};
    list->RSSetViewports(1, &viewport);
    // The scissor test is always on in Direct3D 12, so without a rectangle nothing would be drawn
    // until the caller set one.
    list->RSSetScissorRects(1, &scissor);
  }
  if (depthView && depthView->hasDsvDesc) {
    UINT flags = depth->depthLoadOp == LoadOp::clear ? D3D12_CLEAR_FLAG_DEPTH : 0;
    if (hasStencil(depthView->texture()->format()) && depth->stencilLoadOp == LoadOp::clear)
      flags |= D3D12_CLEAR_FLAG_STENCIL;
    if (flags)
      list->ClearDepthStencilView(depthView->dsv, D3D12_CLEAR_FLAGS(flags), depth->depthClearValue,
                                  UINT8(depth->stencilClearValue), 0, nullptr);
  }
}

// An unfinished pass still has to resolve and to return its textures to their resting states, so
// dropping it does the same work as finish(), provided it still has its list.
RenderPassD3D12::~RenderPassD3D12() {
  if (!m_finished && m_list) finish();
  if (Context* c = context()) c->removeOpenPass(this);
}

// A refused pipeline clears m_pipeline, which makes later draws and setBindGroup calls report an
// error instead of running with the previous one.
void RenderPassD3D12::setPipeline(Pipeline* p) {
  if (!m_list) return;
  auto* pipeline = ownResource<PipelineD3D12>(p, kind::pipelineD3D12);
  if (pipeline && pipeline->isCompute()) {
    m_owner->setLastError("RenderPass::setPipeline: a compute pipeline; use a compute pass");
    m_pipeline = nullptr;
    return;
  }
  if (!pipeline || !checkPipeline(pipeline)) {
    m_pipeline = nullptr;  // draws are skipped until a pipeline fits
    return;
  }
  m_pipeline = ref_rcp(pipeline);
  m_list->SetPipelineState(pipeline->state.Get());
  m_list->IASetPrimitiveTopology(pipeline->topology);
  // Strides belong to the pipeline, so all vertex buffer views have to be built again.
  m_dirty = 0xFF;
  // Setting a different root signature invalidates all root arguments on the list. Clearing
  // m_groupRootSignature keeps setBindGroup from skipping groups whose tables are no longer set,
  // and the caller has to bind them again. Pipelines that share a signature keep their groups.
  if (pipeline->rootSignature.Get() != m_rootSignature) {
    m_rootSignature = pipeline->rootSignature.Get();
    m_list->SetGraphicsRootSignature(m_rootSignature);
    for (auto& r : m_groupRootSignature) r = nullptr;
  }
  m_list->OMSetStencilRef(m_stencilReference);
  m_list->OMSetBlendFactor(m_blendColor);
}

// Nothing is recorded yet: applyVertexBuffers builds the view at the next draw, when the
// pipeline's stride is known.
void RenderPassD3D12::setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) {
  if (slot >= kMaxVertexLayouts) return;
  m_vertexBuffers[slot] = ref_rcp(buffer);
  m_vertexOffsets[slot] = offset;
  m_dirty |= uint8_t(1u << slot);
}

void RenderPassD3D12::setIndexBuffer(Buffer* b, IndexFormat format, uint32_t offset) {
  auto* buffer = ownResource<BufferD3D12>(b, kind::bufferD3D12);
  // An offset equal to the size passes and gives an empty view; a larger one would make the
  // unsigned size below wrap around.
  if (!buffer || !m_list || offset > buffer->size()) return;
  buffer->markUsed();
  const D3D12_INDEX_BUFFER_VIEW view{buffer->address() + offset, buffer->size() - offset,
                                     format == IndexFormat::uint32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT};
  m_list->IASetIndexBuffer(&view);
}

// Needs a pipeline first, unlike the Direct3D 11 pass, because the pipeline's map decides which
// root tables the group fills.
void RenderPassD3D12::setBindGroup(uint32_t index, BindGroup* g, const uint32_t* dynamicOffsets, uint32_t count) {
  auto* group = ownResource<BindGroupD3D12>(g, kind::bindGroupD3D12);
  if (!group || !m_pipeline || index >= kMaxBindGroups || !m_list) {
    m_owner->setLastError("RenderPass::setBindGroup: no pipeline set (a refused setPipeline?); the group is skipped");
    return;
  }
  // The hash mixes the register and current address of each uniform buffer, so a buffer that now
  // reports another address is noticed even when the group object is the same.
  uint64_t hash = 0;
  for (uint32_t i = 0; i < BindGroupD3D12::kRegisters; ++i)
    if (group->uniformMask & (1u << i)) hash = (i + group->uniforms[i].buffer->address()) ^ (hash * 0x100000001B3ull);
  // Binding can be skipped only if the group, the root signature and the buffer addresses are
  // unchanged. Calls with dynamic offsets are always applied, as the offsets are not part of the
  // hash.
  if (bindSkipEnabled() && count == 0 && m_groups[index].get() == group &&
      m_groupRootSignature[index] == m_rootSignature && m_groupHash[index] == hash) {
    // The coming draws still read these buffers, so they are marked as used even though nothing is
    // bound.
    for (uint32_t i = 0; i < BindGroupD3D12::kRegisters; ++i)
      if (group->uniformMask & (1u << i)) group->uniforms[i].buffer->markUsed();
    return;
  }
  m_groups[index] = ref_rcp<BindGroup>(group);
  // applyBindGroup changes the state of textures only, so read-only storage buffers are moved to
  // the readable state here, ahead of the draw.
  for (uint32_t i = 0; i < BindGroupD3D12::kRegisters; ++i)
    if (group->readOnlyMask & (1u << i)) group->readOnlyBuffers[i]->transition(m_list, kSampledState);
  m_owner->applyBindGroup(m_list, m_pipeline.get(), index, group, dynamicOffsets, count, false, this);
  m_groupRootSignature[index] = m_rootSignature;
  m_groupHash[index] = hash;
}

void RenderPassD3D12::setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) {
  if (!m_list) return;
  const D3D12_VIEWPORT viewport{x, y, width, height, minDepth, maxDepth};
  m_list->RSSetViewports(1, &viewport);
  // As on Direct3D 11, this replaces the scissor, so a custom rectangle has to be set after the
  // viewport.
  const D3D12_RECT scissor{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
  m_list->RSSetScissorRects(1, &scissor);
}

void RenderPassD3D12::setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!m_list) return;
  const D3D12_RECT scissor{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
  m_list->RSSetScissorRects(1, &scissor);
}

// The value is stored as well as recorded, because setPipeline sends it again with each pipeline.
void RenderPassD3D12::setStencilReference(uint32_t value) {
  m_stencilReference = value;
  if (m_list) m_list->OMSetStencilRef(value);
}

void RenderPassD3D12::setBlendColor(float r, float g, float b, float a) {
  m_blendColor[0] = r, m_blendColor[1] = g, m_blendColor[2] = b, m_blendColor[3] = a;
  if (m_list) m_list->OMSetBlendFactor(m_blendColor);
}

// Builds the views for slots that changed since the last draw, then binds the ray resources. False
// means that the draw must be dropped. Both draw methods check m_pipeline first, as it is used
// here untested.
bool RenderPassD3D12::applyVertexBuffers() {
  for (uint32_t slot = 0; slot < kMaxVertexLayouts; ++slot) {
    if (!(m_dirty & (1u << slot))) continue;
    // The bit is cleared even if the slot is passed over below; setting a new buffer or pipeline
    // marks it again.
    m_dirty &= uint8_t(~(1u << slot));
    auto* buffer = ownResource<BufferD3D12>(m_vertexBuffers[slot].get(), kind::bufferD3D12);
    if (!buffer || slot >= m_pipeline->desc().vertexLayoutCount || m_vertexOffsets[slot] > buffer->size()) continue;
    buffer->markUsed();
    buffer->transition(m_list, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    // The view runs from the offset to the end of the buffer: 1000 bytes with offset 200 leave
    // 800.
    const D3D12_VERTEX_BUFFER_VIEW view{buffer->address() + m_vertexOffsets[slot],
                                        buffer->size() - m_vertexOffsets[slot], m_pipeline->strides[slot]};
    m_list->IASetVertexBuffers(slot, 1, &view);
  }
  return bindRayResources();
}

// Fills four consecutive root parameters: the acceleration structure, the geometry, the scene's
// records and the posed normals. This runs for each draw without a dirty flag, so a scene that
// changes between draws is picked up.
bool RenderPassD3D12::bindRayResources() {
  const uint32_t r = m_pipeline->rayParameter;
  // UINT32_MAX marks a pipeline that traces no rays and has no such parameters.
  if (r == UINT32_MAX) return true;
  auto* scene = ownResource<RaySceneD3D12>(m_rayScene.get(), kind::raySceneD3D12);
  if (scene && scene->built && m_owner->rayGeometryBuffer()) {
    ID3D12Resource* posed = m_owner->posedNormalBuffer();
    // A root buffer view needs a real address, so the empty buffer stands in when nothing is
    // posed.
    if (!posed) posed = m_owner->emptyRayBuffer();
    if (!posed) {
      m_owner->setLastError("draw: no memory for the posed buffer");
      return false;
    }
    const RaySceneD3D12::Slot& slot = scene->current();
    m_list->SetGraphicsRootShaderResourceView(r, slot.structure->GetGPUVirtualAddress());
    m_list->SetGraphicsRootShaderResourceView(r + 1, m_owner->rayGeometryBuffer()->GetGPUVirtualAddress());
    m_list->SetGraphicsRootShaderResourceView(r + 2, slot.records->GetGPUVirtualAddress());
    m_list->SetGraphicsRootShaderResourceView(r + 3, posed->GetGPUVirtualAddress());
    return true;
  }
  ID3D12Resource* empty = m_owner->emptyRayBuffer();
  if (!empty) {
    m_owner->setLastError("draw: no memory for an empty ray scene");
    return false;
  }
  // Drawing without a scene is allowed but easily overlooked, so it is reported, and
  // firstRaylessDraw decides whether this draw is one to report.
  if (m_owner->firstRaylessDraw(m_pipeline.get()))
    m_owner->setLastError(
        "ray: a traced pipeline drew with %s: every ray misses (a pass whose shader defines the intrinsics must "
        "setRayScene, or bind one that is built)",
        m_rayScene ? "a ray scene not built yet" : "no ray scene bound");
  // Address 0 is a null acceleration structure, which Direct3D defines as one that each ray
  // misses. The three buffers get the empty buffer instead.
  m_list->SetGraphicsRootShaderResourceView(r, 0);
  for (uint32_t i = 1; i <= 3; ++i) m_list->SetGraphicsRootShaderResourceView(r + i, empty->GetGPUVirtualAddress());
  return true;
}

void RenderPassD3D12::draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) {
  if (!m_list) return;
  if (!m_pipeline) {
    m_owner->setLastError("RenderPass::draw: no pipeline set; skipped");
    return;
  }
  // A false result means that a ray parameter could not be set, and drawing with an unset root
  // argument is undefined, so the draw is left out.
  if (!applyVertexBuffers()) return;
  m_list->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
}

void RenderPassD3D12::drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                  uint32_t firstInstance) {
  if (!m_list) return;
  if (!m_pipeline) {
    m_owner->setLastError("RenderPass::drawIndexed: no pipeline set; skipped");
    return;
  }
  if (!applyVertexBuffers()) return;
  m_list->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

// Ends the pass by resolving and then returning each attachment to its resting state, in that
// order, because a resolve needs states of its own. Runs once, and afterwards m_list is null, so
// later calls record nothing.
void RenderPassD3D12::finish() {
  if (m_finished) return;
  m_finished = true;
  for (auto& g : m_groups) g = nullptr;
  for (auto& b : m_vertexBuffers) b = nullptr;
  m_dirty = 0;
  // The context is told only if the pass is still attached to it, because m_owner is a bare
  // pointer.
  if (m_context) m_owner->setRenderPassOpen(false);
  if (!m_list) return;
  // All resolves get their states first, then all copies run, then the destinations go back. The
  // index is split into mip and layer: 9 with 4 mips is mip 1 of layer 2. The lower limit of 1
  // prevents a division by zero.
  for (const Resolve& r : m_resolves) {
    const uint32_t sourceMips = std::max(1u, r.source->mipLevelCount());
    const uint32_t destinationMips = std::max(1u, r.destination->mipLevelCount());
    r.source->transitionSubresources(m_list, r.sourceSubresource % sourceMips, 1, r.sourceSubresource / sourceMips, 1,
                                     D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
    r.destination->transitionSubresources(m_list, r.destinationSubresource % destinationMips, 1,
                                          r.destinationSubresource / destinationMips, 1,
                                          D3D12_RESOURCE_STATE_RESOLVE_DEST);
  }
  for (const Resolve& r : m_resolves)
    m_list->ResolveSubresource(r.destination->native(), r.destinationSubresource, r.source->native(),
                               r.sourceSubresource, r.format);
  for (const Resolve& r : m_resolves) {
    const uint32_t mips = std::max(1u, r.destination->mipLevelCount());
    r.destination->transitionSubresources(m_list, r.destinationSubresource % mips, 1, r.destinationSubresource / mips,
                                          1, r.destinationRest);
  }
  // Resolve sources are colour attachments too, so this loop also takes them out of the resolve
  // source state.
  for (uint32_t i = 0; i < m_attachedColors; ++i) {
    const Attachment& a = m_colors[i];
    a.texture->transitionSubresources(m_list, a.mip, 1, a.firstLayer, a.layerCount, a.rest);
  }
  if (m_depth.texture) m_depth.texture->transitionAll(m_list, m_depth.rest);
  m_resolves.clear();
  m_list = nullptr;
}

// ---------------------------------------------------------------------------
// Compute passes.

rcp<ComputePass> ContextD3D12::beginComputePass(std::string* error) {
  // The text is passed as an argument to "%s", not as the format, and also reaches the caller's
  // string if there is one.
  auto refuse = [&](const char* text) {
    setLastError("%s", text);
    if (error) *error = text;
    return nullptr;
  };
  if (!m_list) return refuse("beginComputePass: no frame is open");
  // Only one pass may be open at a time, since both kinds record into the same list. The flag set
  // below is cleared by ComputePassD3D12::finish().
  if (m_computePassOpen || m_renderPassOpen) return refuse("beginComputePass: a pass is already open");
  recordPendingTextureUploads();
  recordPendingBufferCopies();
  recordPendingRayWork();
  m_computePassOpen = true;
  return make_rcp<ComputePassD3D12>(this, m_list);
}

ComputePassD3D12::ComputePassD3D12(ContextD3D12* context, ID3D12GraphicsCommandList* list)
    : ComputePass(nullptr), m_owner(context), m_list(list) {}

// A pass dropped without finish() would leave the context's open flag set, and all later passes
// would be refused.
ComputePassD3D12::~ComputePassD3D12() {
  if (!m_finished) finish();
}

void ComputePassD3D12::setPipeline(Pipeline* p) {
  auto* pipeline = ownResource<PipelineD3D12>(p, kind::pipelineD3D12);
  if (!pipeline || !pipeline->isCompute()) {
    m_owner->setLastError("ComputePass::setPipeline: not a compute pipeline");
    m_pipeline = nullptr;
    return;
  }
  m_pipeline = ref_rcp(pipeline);
  m_list->SetPipelineState(pipeline->state.Get());
  // Compute has its own root signature on the list, separate from the graphics one, and it is set
  // again only when it differs from the last.
  if (pipeline->rootSignature.Get() != m_rootSignature) {
    m_rootSignature = pipeline->rootSignature.Get();
    m_list->SetComputeRootSignature(m_rootSignature);
  }
}

void ComputePassD3D12::setBindGroup(uint32_t index, BindGroup* g, const uint32_t* dynamicOffsets, uint32_t count) {
  auto* group = ownResource<BindGroupD3D12>(g, kind::bindGroupD3D12);
  if (!group || !m_pipeline || index >= kMaxBindGroups || m_finished) {
    m_owner->setLastError("ComputePass::setBindGroup: no pipeline, or a bad group");
    return;
  }
  // Buffers reach the state the shader needs before the tables are set: writable ones for
  // unordered access, read-only ones for non-pixel shaders, as the pixel stage plays no part here.
  for (uint32_t i = 0; i < BindGroupD3D12::kRegisters; ++i) {
    if (BufferD3D12* b = (group->uavMask & (1u << i)) ? group->uavBuffers[i] : nullptr) {
      b->transition(m_list, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
      // A buffer bound through several registers or groups is listed once, so finish() issues a
      // single barrier for it. The reference keeps it alive until then.
      if (std::none_of(m_written.begin(), m_written.end(), [&](const rcp<BufferD3D12>& w) { return w.get() == b; }))
        m_written.push_back(ref_rcp(b));
    }
    if (BufferD3D12* b = (group->readOnlyMask & (1u << i)) ? group->readOnlyBuffers[i] : nullptr)
      b->transition(m_list, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  }
  // No render pass is handed over, so there are no attachments to leave out and sampled textures
  // are moved over their full recorded range.
  m_owner->applyBindGroup(m_list, m_pipeline.get(), index, group, dynamicOffsets, count, true, nullptr);
}

void ComputePassD3D12::dispatch(uint32_t x, uint32_t y, uint32_t z) {
  if (!m_pipeline || m_finished) {
    m_owner->setLastError("ComputePass::dispatch: no pipeline");
    return;
  }
  m_list->Dispatch(x, y, z);
}

// Each buffer bound for writing gets a barrier, so that commands recorded after the pass wait for
// its writes. Clearing the open flag at the end lets the context begin another pass.
void ComputePassD3D12::finish() {
  if (m_finished) return;
  m_finished = true;
  for (const rcp<BufferD3D12>& b : m_written) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = b->native();
    m_list->ResourceBarrier(1, &barrier);
  }
  m_written.clear();
  m_owner->setComputePassOpen(false);
}

}  // namespace rive::ore
