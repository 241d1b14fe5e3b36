// Render passes on Direct3D 11: they record straight into the immediate
// context; vertex buffers are bound lazily at the next draw.
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"

#include <algorithm>
#include <cmath>

namespace rive::ore {

using Microsoft::WRL::ComPtr;

// The context is handed a bare pointer to the pass here, and the destructor withdraws it through
// removeOpenPass.
rcp<RenderPass> ContextD3D11::beginRenderPass(const RenderPassDesc& desc) {
  auto pass = make_rcp<RenderPassD3D11>(this, desc);
  addOpenPass(pass.get());
  gpu::addBackendCounter(gpu::BackendCounter::oreRenderPasses);
  return pass;
}

// Targets are bound, cleared and given a full-size viewport at once on the immediate context,
// while multisample resolves are only noted down here and carried out by finish(), once drawing is
// over.
RenderPassD3D11::RenderPassD3D11(ContextD3D11* context, const RenderPassDesc& desc)
    : RenderPass(nullptr, context, desc), m_immediate(context->immediate()), m_immediate1(context->immediate1()) {
  // The clamp keeps the loops below inside the fixed arrays, whatever count the descriptor
  // carries.
  const uint32_t colorCount = std::min(desc.colorAttachmentCount, kMaxColorAttachments);
  ID3D11RenderTargetView* rtvs[kMaxColorAttachments] = {};
  const TextureViewD3D11* views[kMaxColorAttachments] = {};
  // An attachment without a usable view leaves a null in its slot, so the attachments after it
  // keep their index and still match the shader's output numbers.
  for (uint32_t i = 0; i < colorCount; ++i) {
    views[i] = ownResource<TextureViewD3D11>(desc.colorAttachments[i].view, kind::textureViewD3D11);
    rtvs[i] = views[i] ? views[i]->rtv() : nullptr;
  }
  const DepthAttachment* depth = desc.depthAttachment;
  const TextureViewD3D11* depthView =
      depth ? ownResource<TextureViewD3D11>(depth->view, kind::textureViewD3D11) : nullptr;
  ID3D11DepthStencilView* dsv = depthView ? depthView->dsv() : nullptr;
  m_immediate->OMSetRenderTargets(colorCount, rtvs, dsv);

  for (uint32_t i = 0; i < colorCount; ++i)
    if (rtvs[i] && desc.colorAttachments[i].loadOp == LoadOp::clear)
      m_immediate->ClearRenderTargetView(rtvs[i], desc.colorAttachments[i].clearColor);
  if (dsv) {
    // Depth and stencil are cleared independently, so one can be loaded while the other is
    // cleared. If neither asks for a clear, flags stays 0 and the call is skipped.
    UINT flags = depth->depthLoadOp == LoadOp::clear ? D3D11_CLEAR_DEPTH : 0;
    if (hasStencil(depthView->texture()->format()) && depth->stencilLoadOp == LoadOp::clear)
      flags |= D3D11_CLEAR_STENCIL;
    if (flags) m_immediate->ClearDepthStencilView(dsv, flags, depth->depthClearValue, UINT8(depth->stencilClearValue));
  }

  // The first colour attachment decides the size of the drawing area; the depth view is used only
  // when the pass has no colour attachments.
  const TextureViewD3D11* sizing = colorCount > 0 ? views[0] : depthView;
  if (sizing && sizing->texture()) {
    const uint32_t mip = sizing->baseMipLevel();
    // The texture's size is halved once per mip and never falls below 1: a 1000x300 texture viewed
    // at mip 3 gives 125x37. A shift by 32 or more is undefined for a 32-bit value, hence the test
    // on mip first.
    const uint32_t width = mip >= 32 ? 1 : std::max(1u, sizing->texture()->width() >> mip);
    const uint32_t height = mip >= 32 ? 1 : std::max(1u, sizing->texture()->height() >> mip);
    const D3D11_VIEWPORT viewport{0, 0, float(width), float(height), 0, 1};
    const D3D11_RECT scissor{0, 0, LONG(width), LONG(height)};
    m_immediate->RSSetViewports(1, &viewport);
    m_immediate->RSSetScissorRects(1, &scissor);
  }

  for (uint32_t i = 0; i < colorCount; ++i) {
    const auto* resolve = ownResource<TextureViewD3D11>(desc.colorAttachments[i].resolveView, kind::textureViewD3D11);
    // An attachment without a resolve target is the usual case and simply adds no entry.
    if (!views[i] || !resolve || !views[i]->texture() || !resolve->texture()) continue;
    const auto* source = views[i]->textureD3D11();
    const auto* destination = resolve->textureD3D11();
    // A subresource index is mip + layer * mip count, so mip 1 of layer 2 in a texture with 4 mips
    // is 9. The format is the destination's.
    m_resolves.push_back(
        {destination->native(),
         D3D11CalcSubresource(resolve->baseMipLevel(), resolve->baseArrayLayer(), destination->mipLevelCount()),
         source->native(),
         D3D11CalcSubresource(views[i]->baseMipLevel(), views[i]->baseArrayLayer(), source->mipLevelCount()),
         dxgiFormatsOf(destination->format()).resource});
  }
}

// A pass dropped without finish() is finished here, so its resolves still run. The context pointer
// is tested because the pass may have been detached from its context by then.
RenderPassD3D11::~RenderPassD3D11() {
  if (!m_finished && m_immediate) finish();
  if (Context* c = context()) c->removeOpenPass(this);
}

// Binds all the state the pipeline carries, together with the stencil reference and blend colour
// the pass already holds, so those two may be set before or after the pipeline.
void RenderPassD3D11::setPipeline(Pipeline* p) {
  if (!m_immediate) return;
  auto* pipeline = ownResource<PipelineD3D11>(p, kind::pipelineD3D11);
  if (!pipeline || !checkPipeline(pipeline)) {
    m_pipeline = nullptr;  // draws are skipped until a pipeline fits
    return;
  }
  m_pipeline = ref_rcp(pipeline);
  m_immediate->VSSetShader(pipeline->vertexShader.Get(), nullptr, 0);
  m_immediate->PSSetShader(pipeline->pixelShader.Get(), nullptr, 0);
  m_immediate->IASetInputLayout(pipeline->inputLayout.Get());
  // The stride of a vertex buffer comes from the pipeline's layout, so a new pipeline marks all
  // eight slots for binding again at the next draw, even where the buffers stay the same.
  m_dirty = 0xFF;
  m_immediate->IASetPrimitiveTopology(pipeline->topology);
  m_immediate->RSSetState(pipeline->rasterizer.Get());
  m_immediate->OMSetDepthStencilState(pipeline->depthStencil.Get(), m_stencilReference);
  m_immediate->OMSetBlendState(pipeline->blend.Get(), m_blendColor, 0xFFFFFFFF);
}

// Only the buffer and offset are stored, since the stride is unknown until a pipeline is set. The
// reference keeps the buffer alive up to the draw that binds it.
void RenderPassD3D11::setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) {
  if (slot >= 8) return;
  m_vertexBuffers[slot] = ref_rcp(buffer);
  m_vertexOffsets[slot] = offset;
  m_dirty |= uint8_t(1u << slot);
}

void RenderPassD3D11::setIndexBuffer(Buffer* b, IndexFormat format, uint32_t offset) {
  auto* buffer = ownResource<BufferD3D11>(b, kind::bufferD3D11);
  if (!buffer || !m_immediate) return;
  m_immediate->IASetIndexBuffer(buffer->native(),
                                format == IndexFormat::uint32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT, offset);
}

// Resources go straight to the registers recorded in the group, per stage, so unlike vertex
// buffers they need no pipeline to be set first.
void RenderPassD3D11::setBindGroup(uint32_t index, BindGroup* g, const uint32_t* dynamicOffsets, uint32_t count) {
  auto* group = ownResource<BindGroupD3D11>(g, kind::bindGroupD3D11);
  // Four slots: a larger index that skipped the shared check binds nothing.
  if (!group || index >= kMaxBindGroups || !m_immediate) return;
  m_groups[index] = ref_rcp<BindGroup>(group);
  uint32_t nextDynamic = 0;
  for (const BindGroupD3D11::UniformEntry& e : group->uniforms) {
    uint32_t offset = e.offset;
    // Dynamic offsets are consumed in the order of the group's dynamic entries, and an entry that
    // no stage uses still consumes its own. Once the array runs out, the remaining entries keep
    // their static offset.
    if (e.dynamic && dynamicOffsets && nextDynamic < count) offset += dynamicOffsets[nextDynamic++];
    const bool vs = e.vertexRegister != BindGroupD3D11::kNoRegister;
    const bool ps = e.pixelRegister != BindGroupD3D11::kNoRegister;
    if (!vs && !ps) continue;
    ID3D11Buffer* buffer = e.buffer;
    // Binding a buffer from a point past its start takes the Direct3D 11.1 calls. An entry at
    // offset 0 goes through the plain calls, which work without m_immediate1.
    if (offset != 0 && e.size != 0) {
      if (!m_immediate1) {
        if (Context* c = context())
          c->setLastError("a uniform buffer offset needs Direct3D 11.1, which this device lacks");
        continue;
      }
      // The 11.1 calls count in constants of 16 bytes, so an offset of 512 becomes first constant
      // 32. Direct3D wants this to be a multiple of 16, which means byte offsets in steps of 256.
      const UINT first = offset / 16;
      // The size is rounded up to whole constants and then to a multiple of 16 of them, as the
      // call demands: 100 bytes are 7 constants and bind as 16, 300 bytes are 19 and bind as 32.
      const UINT constants = std::max(16u, ((e.size + 15) / 16 + 15) / 16 * 16);
      if (vs) m_immediate1->VSSetConstantBuffers1(e.vertexRegister, 1, &buffer, &first, &constants);
      if (ps) m_immediate1->PSSetConstantBuffers1(e.pixelRegister, 1, &buffer, &first, &constants);
    } else {
      if (vs) m_immediate->VSSetConstantBuffers(e.vertexRegister, 1, &buffer);
      if (ps) m_immediate->PSSetConstantBuffers(e.pixelRegister, 1, &buffer);
    }
  }
  for (const BindGroupD3D11::ViewEntry& e : group->views) {
    ID3D11ShaderResourceView* srv = e.srv;
    if (e.vertexRegister != BindGroupD3D11::kNoRegister) m_immediate->VSSetShaderResources(e.vertexRegister, 1, &srv);
    if (e.pixelRegister != BindGroupD3D11::kNoRegister) m_immediate->PSSetShaderResources(e.pixelRegister, 1, &srv);
  }
  for (const BindGroupD3D11::SamplerEntry& e : group->samplers) {
    ID3D11SamplerState* state = e.state;
    if (e.vertexRegister != BindGroupD3D11::kNoRegister) m_immediate->VSSetSamplers(e.vertexRegister, 1, &state);
    if (e.pixelRegister != BindGroupD3D11::kNoRegister) m_immediate->PSSetSamplers(e.pixelRegister, 1, &state);
  }
}

void RenderPassD3D11::setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) {
  if (!m_immediate) return;
  const D3D11_VIEWPORT viewport{x, y, width, height, minDepth, maxDepth};
  m_immediate->RSSetViewports(1, &viewport);
  // The scissor is reset to the viewport's rectangle, so a narrower scissor has to be set after
  // the viewport, not before it.
  const D3D11_RECT scissor{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
  m_immediate->RSSetScissorRects(1, &scissor);
}

void RenderPassD3D11::setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!m_immediate) return;
  const D3D11_RECT scissor{LONG(x), LONG(y), LONG(x + width), LONG(y + height)};
  m_immediate->RSSetScissorRects(1, &scissor);
}

// Direct3D 11 sets the reference together with the depth-stencil state, so without a pipeline the
// value is only kept, and setPipeline passes it on.
void RenderPassD3D11::setStencilReference(uint32_t value) {
  m_stencilReference = value;
  if (m_pipeline && m_immediate) m_immediate->OMSetDepthStencilState(m_pipeline->depthStencil.Get(), value);
}

void RenderPassD3D11::setBlendColor(float r, float g, float b, float a) {
  m_blendColor[0] = r, m_blendColor[1] = g, m_blendColor[2] = b, m_blendColor[3] = a;
  if (m_pipeline && m_immediate) m_immediate->OMSetBlendState(m_pipeline->blend.Get(), m_blendColor, 0xFFFFFFFF);
}

// Called by both draw methods after they have checked m_pipeline, which is dereferenced here
// without a test.
void RenderPassD3D11::bindDirtyVertexBuffers() {
  const PipelineDesc& d = m_pipeline->desc();
  for (uint32_t slot = 0; slot < 8; ++slot) {
    if (!(m_dirty & (1u << slot)) || slot >= d.vertexLayoutCount) continue;
    auto* buffer = ownResource<BufferD3D11>(m_vertexBuffers[slot].get(), kind::bufferD3D11);
    if (!buffer) continue;
    ID3D11Buffer* native = buffer->native();
    const UINT stride = d.vertexLayouts[slot].stride;
    const UINT offset = m_vertexOffsets[slot];
    m_immediate->IASetVertexBuffers(slot, 1, &native, &stride, &offset);
  }
  // Bits of slots that were passed over are cleared too. They are not lost for a later pipeline
  // with more layouts, because setPipeline marks all slots again.
  m_dirty = 0;
}

void RenderPassD3D11::draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) {
  if (!m_pipeline || !m_immediate) return;
  bindDirtyVertexBuffers();
  if (instanceCount < 2 && firstInstance == 0)
    m_immediate->Draw(vertexCount, firstVertex);
  else
    m_immediate->DrawInstanced(vertexCount, instanceCount, firstVertex, firstInstance);
}

void RenderPassD3D11::drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                  uint32_t firstInstance) {
  if (!m_pipeline || !m_immediate) return;
  bindDirtyVertexBuffers();
  if (instanceCount < 2 && baseVertex == 0 && firstInstance == 0)
    m_immediate->DrawIndexed(indexCount, firstIndex, 0);
  else
    m_immediate->DrawIndexedInstanced(indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

// Runs once; later calls return at the flag. The order matters: targets are unbound first, then
// the resolves read from them, and only then is the context let go.
void RenderPassD3D11::finish() {
  if (m_finished) return;
  m_finished = true;
  for (auto& g : m_groups) g = nullptr;
  for (auto& b : m_vertexBuffers) b = nullptr;
  m_dirty = 0;
  if (!m_immediate) return;
  m_immediate->OMSetRenderTargets(0, nullptr, nullptr);
  for (const Resolve& r : m_resolves)
    m_immediate->ResolveSubresource(r.destination.Get(), r.destinationSubresource, r.source.Get(), r.sourceSubresource,
                                    r.format);
  m_resolves.clear();
  // With the context pointers gone, later state and draw calls on this pass return early instead
  // of recording into whatever pass follows.
  m_immediate.Reset();
  m_immediate1.Reset();
}

}  // namespace rive::ore
