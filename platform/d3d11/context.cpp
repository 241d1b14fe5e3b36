// The immediate context: state binding, resource commands, queries, fences.
#include "context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace ulvo::d3d11 {
namespace {

// A CPU wait for held work (Map) that sees no fence reach its value for this
// long hangs the device, which is then removed with DXGI_ERROR_DEVICE_HUNG.
constexpr uint32_t kHeldTimeoutMs = 10000;

// Messages are cut to 255 characters plus the terminator, because snprintf never writes past the
// array. The values travel as C varargs, so each must match the pattern and be a plain type: pass
// a C string, not a std::string.
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Hands a bound object out the COM way: the caller gets its own reference and must release it. An
// empty slot writes null, and a null out pointer is ignored, so getters can pass optional outputs
// straight through.
template <class T>
void put(T** out, const ComPtr<T>& value) {
  if (out == nullptr) return;
  *out = value.Get();
  if (*out) (*out)->AddRef();
}

int stageIndex(Stage stage) { return static_cast<int>(stage); }

// Rounds up to a multiple of block, which must not be zero: with block 4, 5 becomes (5 + 3) / 4 *
// 4 = 8 and 8 stays 8. Block 1 changes nothing.
uint32_t roundUp(uint32_t value, uint32_t block) { return (value + block - 1) / block * block; }

// A region of a subresource in storage units: blocks for block-compressed
// formats, texels otherwise; bytes and one row for buffers.
struct Region {
  // With 4x4 blocks, a box of 8x8 texels at (4, 0) becomes x 1, y 0, 2 columns and 2 rows.
  uint32_t x, y, z, columns, rows, depth;
};

}  // namespace

// Fence callbacks registered by Wait can outlive the context. They take this same mutex and test
// alive before draining, so clearing alive under the lock keeps them from running commands that
// captured this object. Commands still held are dropped without running.
Context::~Context() {
  std::lock_guard lock(held_->mutex);
  held_->alive = false;
  held_->entries.clear();
  held_->held.store(false, std::memory_order_release);
}

// Runs the held commands that their fences allow and returns true when none are left. With wait
// false it never waits on a fence and may return false; with wait true it blocks on one entry
// after another.
bool Context::finishHeld(bool wait) {
  // The usual case, with nothing held, takes no lock. The acquire load pairs with the release
  // stores that change the flag.
  if (!held_->held.load(std::memory_order_acquire)) return true;
  std::unique_lock lock(held_->mutex);
  held_->drainLocked();
  while (wait && !held_->entries.empty()) {
    // Only a wait can stop the queue.
    std::shared_ptr<d3dcore::Fence> fence = held_->entries.front().fence;
    // Fence and value are copied because the front entry may be drained by a fence callback while
    // the lock is released below.
    uint64_t value = held_->entries.front().value;
    // The lock must not be kept during the wait: the fence callback needs the same mutex to drain
    // the queue, and would block on it.
    lock.unlock();
    bool reached = fence->waitFor(value, kHeldTimeoutMs);
    lock.lock();
    if (!reached) {
      device_->error(format("a held Wait for fence value %llu did not end within %u ms; the device hung",
                            static_cast<unsigned long long>(value), kHeldTimeoutMs));
      // After a timeout the device is removed and the held work is thrown away. The function still
      // returns true, as nothing is held any more, so a caller must test for removal afterwards,
      // as Map does.
      device_->remove(DXGI_ERROR_DEVICE_HUNG);
      held_->entries.clear();
      held_->held.store(false, std::memory_order_release);
      return true;
    }
    // The callback may have drained this entry already, so the loop looks at the queue afresh
    // instead of counting entries.
    held_->drainLocked();
  }
  return held_->entries.empty();
}

HRESULT STDMETHODCALLTYPE Context::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // These interfaces form one inheritance chain, so a single pointer serves them all. A new
  // interface outside that chain would need a cast of its own.
  if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) || riid == __uuidof(ID3D11DeviceContext) ||
      riid == __uuidof(ID3D11DeviceContext1) || riid == __uuidof(ID3D11DeviceContext2) ||
      riid == __uuidof(ID3D11DeviceContext3) || riid == __uuidof(ID3D11DeviceContext4)) {
    *object = static_cast<ID3D11DeviceContext4*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The caller receives a reference to the device and must release it.
void STDMETHODCALLTYPE Context::GetDevice(ID3D11Device** device) {
  if (device == nullptr) return;
  *device = static_cast<ID3D11Device5*>(device_);
  device_->AddRef();
}

// State.

bool Context::slotsValid(const char* call, UINT start, UINT count, UINT slots) {
  // Testing start first keeps slots - start from wrapping, and comparing count with the difference
  // avoids an overflow of start + count. With 14 slots, start 10 and count 4 pass, while count 5
  // fails. A start equal to the slot count fails even for count 0.
  if (start < slots && count <= slots - start) return true;
  device_->error(
      format("%s: slots %u..%u are outside the %u slots; the call is ignored", call, start, start + count, slots));
  return false;
}

// Only the given range changes. A null buffer array unbinds the range, a null first array means
// offset 0, and a null size array means the full constant buffer size, so the plain and the ranged
// form of the call can share this code.
void Context::setConstantBuffers(Stage stage, UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* first,
                                 const UINT* sizes) {
  if (!slotsValid("SetConstantBuffers", start, count, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT)) return;
  StageState& s = state_.stages[stageIndex(stage)];
  for (UINT i = 0; i < count; ++i) {
    s.constantBuffers[start + i] = buffers ? buffers[i] : nullptr;
    s.firstConstant[start + i] = first ? first[i] : 0;
    s.numConstants[start + i] = sizes ? sizes[i] : D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT;
  }
}

// A null array unbinds the whole range; slots outside it keep their views.
void Context::setShaderResources(Stage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  if (!slotsValid("SetShaderResources", start, count, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT)) return;
  StageState& s = state_.stages[stageIndex(stage)];
  for (UINT i = 0; i < count; ++i) s.shaderResources[start + i] = views ? views[i] : nullptr;
}

// Follows the same rule as the shader resources: a null array clears the range.
void Context::setSamplers(Stage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  if (!slotsValid("SetSamplers", start, count, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)) return;
  StageState& s = state_.stages[stageIndex(stage)];
  for (UINT i = 0; i < count; ++i) s.samplers[start + i] = samplers ? samplers[i] : nullptr;
}

void Context::setShader(Stage stage, ID3D11DeviceChild* shader) { state_.stages[stageIndex(stage)].shader = shader; }

// Each output array is optional. Buffers come back with a reference added, while offsets and sizes
// are the values stored by setConstantBuffers, defaults included.
void Context::getConstantBuffers(Stage stage, UINT start, UINT count, ID3D11Buffer** buffers, UINT* first,
                                 UINT* sizes) {
  if (!slotsValid("GetConstantBuffers", start, count, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT)) return;
  StageState& s = state_.stages[stageIndex(stage)];
  for (UINT i = 0; i < count; ++i) {
    if (buffers) put(&buffers[i], s.constantBuffers[start + i]);
    if (first) first[i] = s.firstConstant[start + i];
    if (sizes) sizes[i] = s.numConstants[start + i];
  }
}

void Context::getShaderResources(Stage stage, UINT start, UINT count, ID3D11ShaderResourceView** views) {
  if (views == nullptr || !slotsValid("GetShaderResources", start, count, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT))
    return;
  for (UINT i = 0; i < count; ++i) put(&views[i], state_.stages[stageIndex(stage)].shaderResources[start + i]);
}

void Context::getSamplers(Stage stage, UINT start, UINT count, ID3D11SamplerState** samplers) {
  if (samplers == nullptr || !slotsValid("GetSamplers", start, count, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)) return;
  for (UINT i = 0; i < count; ++i) put(&samplers[i], state_.stages[stageIndex(stage)].samplers[start + i]);
}

// Class instances are not stored, so the count is always 0. QueryInterface both adds the reference
// and yields the interface type the caller asked for; with no shader bound the output stays null.
void Context::getShader(Stage stage, REFIID riid, void** shader, UINT* instances) {
  if (instances) *instances = 0;
  if (shader == nullptr) return;
  *shader = nullptr;
  if (auto& bound = state_.stages[stageIndex(stage)].shader) bound->QueryInterface(riid, shader);
}

void STDMETHODCALLTYPE Context::IASetInputLayout(ID3D11InputLayout* layout) { state_.inputLayout = layout; }

// Each null array clears its part of the range: no buffer, stride 0 or offset 0.
void STDMETHODCALLTYPE Context::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers,
                                                   const UINT* strides, const UINT* offsets) {
  if (!slotsValid("IASetVertexBuffers", start, count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)) return;
  for (UINT i = 0; i < count; ++i) {
    state_.vertexBuffers[start + i] = buffers ? buffers[i] : nullptr;
    state_.vertexStrides[start + i] = strides ? strides[i] : 0;
    state_.vertexOffsets[start + i] = offsets ? offsets[i] : 0;
  }
}

void STDMETHODCALLTYPE Context::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT indexFormat, UINT offset) {
  // The format is checked only when there is a buffer, so unbinding with a null buffer works with
  // whatever format is passed.
  if (buffer && indexFormat != DXGI_FORMAT_R16_UINT && indexFormat != DXGI_FORMAT_R32_UINT) {
    device_->error("IASetIndexBuffer: the format must be R16_UINT or R32_UINT; the call is ignored");
    return;
  }
  state_.indexBuffer = buffer;
  state_.indexFormat = indexFormat;
  state_.indexOffset = offset;
}

void STDMETHODCALLTYPE Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  state_.topology = topology;
}

void STDMETHODCALLTYPE Context::IAGetInputLayout(ID3D11InputLayout** layout) { put(layout, state_.inputLayout); }

void STDMETHODCALLTYPE Context::IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides,
                                                   UINT* offsets) {
  if (!slotsValid("IAGetVertexBuffers", start, count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)) return;
  for (UINT i = 0; i < count; ++i) {
    if (buffers) put(&buffers[i], state_.vertexBuffers[start + i]);
    if (strides) strides[i] = state_.vertexStrides[start + i];
    if (offsets) offsets[i] = state_.vertexOffsets[start + i];
  }
}

void STDMETHODCALLTYPE Context::IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* indexFormat, UINT* offset) {
  put(buffer, state_.indexBuffer);
  if (indexFormat) *indexFormat = state_.indexFormat;
  if (offset) *offset = state_.indexOffset;
}

void STDMETHODCALLTYPE Context::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) {
  if (topology) *topology = state_.topology;
}

// Only stores the pair. It travels with the rest of the pipeline state into each draw or dispatch.
void STDMETHODCALLTYPE Context::SetPredication(ID3D11Predicate* predicate, BOOL value) {
  state_.predicate = predicate;
  state_.predicateValue = value;
}

void STDMETHODCALLTYPE Context::GetPredication(ID3D11Predicate** predicate, BOOL* value) {
  put(predicate, state_.predicate);
  if (value) *value = state_.predicateValue;
}

// Leaves the pixel-stage unordered access views alone by passing the keep value for their count.
void STDMETHODCALLTYPE Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                                   ID3D11DepthStencilView* depthStencil) {
  OMSetRenderTargetsAndUnorderedAccessViews(count, views, depthStencil, 0, D3D11_KEEP_UNORDERED_ACCESS_VIEWS, nullptr,
                                            nullptr);
}

// Render targets and unordered access views are two independent halves, and each has a special
// count that means leave this half unchanged.
void STDMETHODCALLTYPE Context::OMSetRenderTargetsAndUnorderedAccessViews(
    UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depthStencil, UINT uavStart,
    UINT uavCount, ID3D11UnorderedAccessView* const* uavs, const UINT* initialCounts) {
  if (count != D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL) {
    if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
      device_->error("OMSetRenderTargets: more than 8 render targets; the call is ignored");
      return;
    }
    // All eight slots are rewritten: setting 2 targets clears slots 2 to 7. A null view array
    // clears every slot, whatever the count.
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
      state_.renderTargets[i] = (views && i < count) ? views[i] : nullptr;
    state_.depthStencil = depthStencil;
  }
  if (uavCount != D3D11_KEEP_UNORDERED_ACCESS_VIEWS) {
    if (!slotsValid("OMSetRenderTargetsAndUnorderedAccessViews", uavStart, uavCount, D3D11_1_UAV_SLOT_COUNT)) return;
    // Binding UAVs unbinds the output-merger UAVs that are not given.
    for (auto& slot : state_.pixelUavs) slot = nullptr;
    for (UINT i = 0; i < uavCount; ++i) {
      state_.pixelUavs[uavStart + i] = uavs ? uavs[i] : nullptr;
      // An initial count of -1 keeps the view's hidden counter as it is; any other value resets
      // it. Null views and a null count array reset nothing.
      if (uavs && uavs[i] && initialCounts && initialCounts[i] != UINT(-1))
        device_->executor().setUnorderedAccessViewCounter(uavs[i], initialCounts[i]);
    }
  }
}

void STDMETHODCALLTYPE Context::OMSetBlendState(ID3D11BlendState* blend, const FLOAT factor[4], UINT mask) {
  state_.blendState = blend;
  // A null factor means 1.0 in all four channels.
  for (int i = 0; i < 4; ++i) state_.blendFactor[i] = factor ? factor[i] : 1.0f;
  state_.sampleMask = mask;
}

void STDMETHODCALLTYPE Context::OMSetDepthStencilState(ID3D11DepthStencilState* depthStencil, UINT stencilRef) {
  state_.depthStencilState = depthStencil;
  state_.stencilRef = stencilRef;
}

// All four slots are rewritten, so targets beyond count are unbound and their offsets return to 0.
// Passing count 0 unbinds everything.
void STDMETHODCALLTYPE Context::SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) {
  if (count > D3D11_SO_BUFFER_SLOT_COUNT) {
    device_->error("SOSetTargets: more than 4 targets; the call is ignored");
    return;
  }
  for (UINT i = 0; i < D3D11_SO_BUFFER_SLOT_COUNT; ++i) {
    state_.streamOutTargets[i] = (buffers && i < count) ? buffers[i] : nullptr;
    state_.streamOutOffsets[i] = (offsets && i < count) ? offsets[i] : 0;
  }
}

void STDMETHODCALLTYPE Context::RSSetState(ID3D11RasterizerState* rasterizer) { state_.rasterizerState = rasterizer; }

void STDMETHODCALLTYPE Context::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  // Count 0 with a null array is legal and leaves no viewport set.
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !viewports)) {
    device_->error("RSSetViewports: bad viewport count or array; the call is ignored");
    return;
  }
  // Entries beyond the new count keep old values in the array. The count alone tells which ones
  // are in use, so readers must respect it.
  state_.viewportCount = count;
  std::copy_n(viewports, count, state_.viewports);
}

// Works as RSSetViewports does, including the legal count of 0 with a null array.
void STDMETHODCALLTYPE Context::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !rects)) {
    device_->error("RSSetScissorRects: bad rectangle count or array; the call is ignored");
    return;
  }
  state_.scissorCount = count;
  std::copy_n(rects, count, state_.scissors);
}

// Unlike the output-merger call, this one changes only the given range; other compute slots keep
// their views.
void STDMETHODCALLTYPE Context::CSSetUnorderedAccessViews(UINT start, UINT count,
                                                          ID3D11UnorderedAccessView* const* uavs,
                                                          const UINT* initialCounts) {
  if (!slotsValid("CSSetUnorderedAccessViews", start, count, D3D11_1_UAV_SLOT_COUNT)) return;
  for (UINT i = 0; i < count; ++i) {
    state_.computeUavs[start + i] = uavs ? uavs[i] : nullptr;
    if (uavs && uavs[i] && initialCounts && initialCounts[i] != UINT(-1))
      device_->executor().setUnorderedAccessViewCounter(uavs[i], initialCounts[i]);
  }
}

// A view count of 0 skips the unordered access part of the shared getter.
void STDMETHODCALLTYPE Context::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views,
                                                   ID3D11DepthStencilView** depthStencil) {
  OMGetRenderTargetsAndUnorderedAccessViews(count, views, depthStencil, 0, 0, nullptr);
}

void STDMETHODCALLTYPE Context::OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views,
                                                                          ID3D11DepthStencilView** depthStencil,
                                                                          UINT uavStart, UINT uavCount,
                                                                          ID3D11UnorderedAccessView** uavs) {
  // A count above 8 is clamped, so later entries of the caller's array are not touched.
  if (views)
    for (UINT i = 0; i < std::min<UINT>(count, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT); ++i)
      put(&views[i], state_.renderTargets[i]);
  put(depthStencil, state_.depthStencil);
  // The slot test comes last on purpose: a caller that wants no views gets no error about its slot
  // range.
  if (uavs && uavCount &&
      slotsValid("OMGetRenderTargetsAndUnorderedAccessViews", uavStart, uavCount, D3D11_1_UAV_SLOT_COUNT))
    for (UINT i = 0; i < uavCount; ++i) put(&uavs[i], state_.pixelUavs[uavStart + i]);
}

void STDMETHODCALLTYPE Context::OMGetBlendState(ID3D11BlendState** blend, FLOAT factor[4], UINT* mask) {
  put(blend, state_.blendState);
  if (factor) std::copy_n(state_.blendFactor, 4, factor);
  if (mask) *mask = state_.sampleMask;
}

void STDMETHODCALLTYPE Context::OMGetDepthStencilState(ID3D11DepthStencilState** depthStencil, UINT* stencilRef) {
  put(depthStencil, state_.depthStencilState);
  if (stencilRef) *stencilRef = state_.stencilRef;
}

// Returns the buffers only, each with a reference added, and clamps the count to the four slots.
void STDMETHODCALLTYPE Context::SOGetTargets(UINT count, ID3D11Buffer** buffers) {
  if (buffers)
    for (UINT i = 0; i < std::min<UINT>(count, D3D11_SO_BUFFER_SLOT_COUNT); ++i)
      put(&buffers[i], state_.streamOutTargets[i]);
}

void STDMETHODCALLTYPE Context::RSGetState(ID3D11RasterizerState** rasterizer) {
  put(rasterizer, state_.rasterizerState);
}

// On entry the count is the room in the array, on return the number set. With room for 1 and 2
// set, one viewport is copied and the count becomes 2. The copy must come before the count is
// overwritten, and a null array asks for the number alone.
void STDMETHODCALLTYPE Context::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) {
  if (count == nullptr) return;
  if (viewports) std::copy_n(state_.viewports, std::min(*count, state_.viewportCount), viewports);
  *count = state_.viewportCount;
}

// Uses the count both ways, as RSGetViewports does.
void STDMETHODCALLTYPE Context::RSGetScissorRects(UINT* count, D3D11_RECT* rects) {
  if (count == nullptr) return;
  if (rects) std::copy_n(state_.scissors, std::min(*count, state_.scissorCount), rects);
  *count = state_.scissorCount;
}

void STDMETHODCALLTYPE Context::CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** uavs) {
  if (uavs == nullptr || !slotsValid("CSGetUnorderedAccessViews", start, count, D3D11_1_UAV_SLOT_COUNT)) return;
  for (UINT i = 0; i < count; ++i) put(&uavs[i], state_.computeUavs[start + i]);
}

// Assigning a fresh state restores the defaults and releases the references to bound objects. Held
// draws are not affected, as each keeps its own snapshot.
void STDMETHODCALLTYPE Context::ClearState() { state_ = PipelineState(); }

// Execution through the executor.

void Context::draw(const DrawCall& call) {
  // With nothing held the draw uses the state directly, which saves copying the whole pipeline
  // state for each draw.
  if (!held_->held.load(std::memory_order_acquire)) {
    if (live()) device_->executeDraw(state_, call);
    return;
  }
  // Held: the draw runs later with the state of now.
  submit([this, snapshot = std::make_shared<PipelineState>(state_), call,
          arguments = ComPtr<ID3D11Buffer>(call.arguments)] {
    // The call holds only a raw pointer to its argument buffer, so the captured reference is what
    // keeps that buffer alive until now. The snapshot does the same for the bound objects. The
    // live test is repeated here because the command may run long after it was recorded.
    if (live()) device_->executeDraw(*snapshot, call);
  });
}

// The initializer is positional: kind, count, instances, first vertex or index, base vertex, first
// instance, argument buffer and its offset. Keep that order in the calls below. A plain draw is
// one instance.
void STDMETHODCALLTYPE Context::Draw(UINT count, UINT start) {
  draw({DrawCall::Kind::draw, count, 1, start, 0, 0, nullptr, 0});
}
// The base is signed, since it may shift the indices down as well as up.
void STDMETHODCALLTYPE Context::DrawIndexed(UINT count, UINT start, INT base) {
  draw({DrawCall::Kind::drawIndexed, count, 1, start, base, 0, nullptr, 0});
}
void STDMETHODCALLTYPE Context::DrawInstanced(UINT count, UINT instances, UINT start, UINT startInstance) {
  draw({DrawCall::Kind::drawInstanced, count, instances, start, 0, startInstance, nullptr, 0});
}
void STDMETHODCALLTYPE Context::DrawIndexedInstanced(UINT count, UINT instances, UINT start, INT base,
                                                     UINT startInstance) {
  draw({DrawCall::Kind::drawIndexedInstanced, count, instances, start, base, startInstance, nullptr, 0});
}
// No vertex count is passed; the kind tells the executor to find it.
void STDMETHODCALLTYPE Context::DrawAuto() { draw({DrawCall::Kind::drawAuto, 0, 1, 0, 0, 0, nullptr, 0}); }
// The counts stay 0 here, because the real ones are in the argument buffer and may still be
// written by earlier commands.
void STDMETHODCALLTYPE Context::DrawInstancedIndirect(ID3D11Buffer* args, UINT offset) {
  draw({DrawCall::Kind::drawInstancedIndirect, 0, 0, 0, 0, 0, args, offset});
}
void STDMETHODCALLTYPE Context::DrawIndexedInstancedIndirect(ID3D11Buffer* args, UINT offset) {
  draw({DrawCall::Kind::drawIndexedInstancedIndirect, 0, 0, 0, 0, 0, args, offset});
}

// Splits like draw: run at once on the current state, or hold a snapshot so that later binding
// calls cannot change what this dispatch sees.
void STDMETHODCALLTYPE Context::Dispatch(UINT x, UINT y, UINT z) {
  if (!held_->held.load(std::memory_order_acquire)) {
    if (live()) device_->executor().dispatch(state_, {x, y, z, nullptr, 0});
    return;
  }
  submit([this, snapshot = std::make_shared<PipelineState>(state_), x, y, z] {
    if (live()) device_->executor().dispatch(*snapshot, {x, y, z, nullptr, 0});
  });
}
void STDMETHODCALLTYPE Context::DispatchIndirect(ID3D11Buffer* args, UINT offset) {
  if (!held_->held.load(std::memory_order_acquire)) {
    if (live()) device_->executor().dispatch(state_, {0, 0, 0, args, offset});
    return;
  }
  // The argument buffer is captured as a counted reference, since the caller may release it before
  // the held dispatch runs.
  submit([this, snapshot = std::make_shared<PipelineState>(state_), buffer = ComPtr<ID3D11Buffer>(args), offset] {
    if (live()) device_->executor().dispatch(*snapshot, {0, 0, 0, buffer.Get(), offset});
  });
}

// The colour is copied and the view referenced, because the command may run after the caller's
// array and reference are gone. The other clears follow the same pattern.
void STDMETHODCALLTYPE Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  if (!view || !color) return;
  submit([this, v = ComPtr<ID3D11RenderTargetView>(view),
          c = std::array<FLOAT, 4>{color[0], color[1], color[2], color[3]}] {
    if (live()) device_->executor().clearRenderTargetView(v.Get(), c.data());
  });
}
void STDMETHODCALLTYPE Context::ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]) {
  if (!view || !values) return;
  submit([this, v = ComPtr<ID3D11UnorderedAccessView>(view),
          c = std::array<UINT, 4>{values[0], values[1], values[2], values[3]}] {
    if (live()) device_->executor().clearUnorderedAccessViewUint(v.Get(), c.data());
  });
}
void STDMETHODCALLTYPE Context::ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]) {
  if (!view || !values) return;
  submit([this, v = ComPtr<ID3D11UnorderedAccessView>(view),
          c = std::array<FLOAT, 4>{values[0], values[1], values[2], values[3]}] {
    if (live()) device_->executor().clearUnorderedAccessViewFloat(v.Get(), c.data());
  });
}
void STDMETHODCALLTYPE Context::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                      UINT8 stencil) {
  if (!view) return;
  submit([this, v = ComPtr<ID3D11DepthStencilView>(view), flags, depth, stencil] {
    if (live()) device_->executor().clearDepthStencilView(v.Get(), flags, depth, stencil);
  });
}
// A rectangle count needs an array, but count 0 with a null array is fine.
void STDMETHODCALLTYPE Context::ClearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects, UINT count) {
  if (!view || !color || (count && !rects)) return;
  submit([this, v = ComPtr<ID3D11View>(view), c = std::array<FLOAT, 4>{color[0], color[1], color[2], color[3]},
          r = std::vector<D3D11_RECT>(rects, rects + count)] {
    // An empty list is passed on as null, so the executor sees no rectangles in one form only.
    if (live()) device_->executor().clearView(v.Get(), c.data(), r.empty() ? nullptr : r.data(), UINT(r.size()));
  });
}
void STDMETHODCALLTYPE Context::GenerateMips(ID3D11ShaderResourceView* view) {
  if (!view) return;
  submit([this, v = ComPtr<ID3D11ShaderResourceView>(view)] {
    if (live()) device_->executor().generateMips(v.Get());
  });
}
// Source and destination are both referenced until the command has run.
void STDMETHODCALLTYPE Context::CopyStructureCount(ID3D11Buffer* destination, UINT offset,
                                                   ID3D11UnorderedAccessView* source) {
  if (!destination || !source) return;
  submit([this, d = ComPtr<ID3D11Buffer>(destination), offset, v = ComPtr<ID3D11UnorderedAccessView>(source)] {
    if (live()) device_->executor().copyStructureCount(d.Get(), offset, v.Get());
  });
}
// A null resource is ignored.
void STDMETHODCALLTYPE Context::SetResourceMinLOD(ID3D11Resource* resource, FLOAT minLod) {
  if (resource) device_->executor().setResourceMinLod(resource, minLod);
}
// A null resource reads as 0, the value that restricts no mip level.
FLOAT STDMETHODCALLTYPE Context::GetResourceMinLOD(ID3D11Resource* resource) {
  return resource ? device_->executor().resourceMinLod(resource) : 0.0f;
}

// The arguments are checked at the call, so mistakes are reported there, and only the resolve
// itself goes through submit.
void STDMETHODCALLTYPE Context::ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                                   ID3D11Resource* source, UINT sourceSubresource,
                                                   DXGI_FORMAT resolveFormat) {
  if (!live()) return;
  ResourceObject* dst = resourceObject(destination);
  ResourceObject* src = resourceObject(source);
  // Range checks must come before the layouts are fetched below, since those are looked up by
  // subresource number.
  if (!dst || !src || destinationSubresource >= dst->memory().subresourceCount() ||
      sourceSubresource >= src->memory().subresourceCount()) {
    device_->error("ResolveSubresource: unknown resource or subresource out of range; nothing was resolved");
    return;
  }
  const auto& d = dst->memory().desc();
  const auto& s = src->memory().desc();
  const auto& dl = dst->memory().layout(destinationSubresource);
  const auto& sl = src->memory().layout(sourceSubresource);
  // A resolve neither scales nor converts: both mips must have one size, and both formats must
  // belong to the family of the resolve format.
  if (s.sampleCount < 2 || d.sampleCount != 1 || dl.width != sl.width || dl.height != sl.height ||
      !d3dcore::sameFormatFamily(d.format, resolveFormat) || !d3dcore::sameFormatFamily(s.format, resolveFormat)) {
    device_->error(
        "ResolveSubresource: the source must be multisampled, the destination not, of one size and of "
        "the resolve format's family; nothing was resolved");
    return;
  }
  // The captures d and s are new references to the resources and hide the descriptions of the same
  // names above.
  submit([this, d = ComPtr<ID3D11Resource>(destination), destinationSubresource, s = ComPtr<ID3D11Resource>(source),
          sourceSubresource, resolveFormat] {
    if (live())
      device_->executor().resolveSubresource(d.Get(), destinationSubresource, s.Get(), sourceSubresource,
                                             resolveFormat);
  });
}

// Copies and updates.

void Context::copyRegion(const char* call, ID3D11Resource* destination, UINT destinationSubresource, UINT x, UINT y,
                         UINT z, ID3D11Resource* source, UINT sourceSubresource, const D3D11_BOX* box) {
  // Runs as a submitted command, so all checks below see the resources as they are when the copy
  // happens, not when it was asked for.
  if (!live()) return;
  ResourceObject* dst = resourceObject(destination);
  ResourceObject* src = resourceObject(source);
  if (!dst || !src) {
    device_->error(format("%s: a resource is null or not made by this device; nothing was copied", call));
    return;
  }
  d3dcore::Resource& dm = dst->memory();
  d3dcore::Resource& sm = src->memory();
  if (destinationSubresource >= dm.subresourceCount() || sourceSubresource >= sm.subresourceCount()) {
    device_->error(format("%s: subresource %u or %u is out of range; nothing was copied", call, destinationSubresource,
                          sourceSubresource));
    return;
  }
  // A mapped subresource on either side stops the copy, because the CPU may be reading or writing
  // that memory through the pointer Map gave out.
  if (dst->usage() == D3D11_USAGE_IMMUTABLE || dst->mapped()[destinationSubresource] ||
      src->mapped()[sourceSubresource]) {
    device_->error(format("%s: the destination is immutable or a subresource is mapped; nothing was copied", call));
    return;
  }
  bool buffers = dm.desc().dimension == d3dcore::Dimension::buffer;
  // Buffers copy only to buffers. Formats are compared for textures alone, since buffers are
  // copied as bytes. Equal sample counts are needed because the samples of a texel are copied
  // together.
  if (buffers != (sm.desc().dimension == d3dcore::Dimension::buffer) ||
      (!buffers && !d3dcore::sameFormatFamily(dm.desc().format, sm.desc().format)) ||
      dm.desc().sampleCount != sm.desc().sampleCount) {
    device_->error(format("%s: the resources differ in kind, format family or sample count; nothing was copied", call));
    return;
  }
  const auto& sl = sm.layout(sourceSubresource);
  const auto& dl = dm.layout(destinationSubresource);
  // Buffers are handled as one row of one-byte units, so the same arithmetic serves them and
  // textures.
  uint32_t block = buffers ? 1 : sm.format()->blockSize;
  // Block-compressed mips are stored in whole blocks, and boxes may reach their edge.
  D3D11_BOX whole{0,       0, 0, buffers ? sl.width : roundUp(sl.width, block), buffers ? 1 : roundUp(sl.height, block),
                  sl.depth};
  D3D11_BOX b = box ? *box : whole;
  // An empty or inverted box is a silent no-op, not an error.
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) return;  // empty: nothing to do
  if (b.right > whole.right || b.bottom > whole.bottom || b.back > whole.back) {
    device_->error(format("%s: the source box lies outside the source subresource; nothing was copied", call));
    return;
  }
  // Ends may also sit on the mip's own edge inside its last block.
  auto aligned = [&](uint32_t value, uint32_t edge) { return value % block == 0 || value == edge; };
  // With 4x4 blocks and a mip 6 texels wide, a box may end at 4, 6 or 8 but not at 5. Starts and
  // the destination corner must lie on a block edge, as a part of a block cannot be copied. With
  // block 1 all of these tests pass.
  if (b.left % block || b.top % block || !aligned(b.right, sl.width) || !aligned(b.bottom, sl.height) || x % block ||
      y % block) {
    device_->error(format("%s: a block-compressed region must lie on 4x4 block edges; nothing was copied", call));
    return;
  }
  // Converts texels to blocks, with sizes rounded up: left 4 and right 6 give x 1 and (6 - 4 + 3)
  // / 4 = 1 column. Depth is not divided, as blocks are one slice deep.
  Region from{b.left / block,
              b.top / block,
              b.front,
              (b.right - b.left + block - 1) / block,
              (b.bottom - b.top + block - 1) / block,
              b.back - b.front};
  Region to{x / block, y / block, z, from.columns, from.rows, from.depth};
  // The destination is measured in storage units as well, so a mip 6 texels wide has 2 columns.
  uint32_t dstColumns = buffers ? dl.width : (dl.width + block - 1) / block;
  // The sums are made in 64 bits: x comes straight from the caller, and a value near 2^32 would
  // wrap in 32 bits and seem to fit.
  if (uint64_t(to.x) + to.columns > dstColumns || uint64_t(to.y) + to.rows > dl.rows ||
      uint64_t(to.z) + to.depth > dl.depth) {
    device_->error(format("%s: the region does not fit in the destination subresource; nothing was copied", call));
    return;
  }
  if (&dm == &sm && destinationSubresource == sourceSubresource) {
    // Two regions are apart when they are separated along at least one axis. The ends are
    // exclusive, so columns 0 to 3 and 4 to 7 only touch and may be copied. The sums cannot wrap,
    // as both regions were checked against the subresource first.
    bool apart = to.x + to.columns <= from.x || from.x + from.columns <= to.x || to.y + to.rows <= from.y ||
                 from.y + from.rows <= to.y || to.z + to.depth <= from.z || from.z + from.depth <= to.z;
    if (!apart) {
      device_->error(format("%s: source and destination regions overlap; nothing was copied", call));
      return;
    }
  }
  // The samples of a texel lie next to each other, so a 4-byte texel with 4 samples is a unit of
  // 16 bytes.
  uint32_t unit = buffers ? 1 : sm.format()->bytesPerBlock * sm.desc().sampleCount;
  size_t rowBytes = size_t(from.columns) * unit;
  // Rows are copied one by one, since source and destination may have different row and depth
  // pitches even when the regions match.
  std::byte* d = dm.subresourceData(destinationSubresource);
  const std::byte* s = sm.subresourceData(sourceSubresource);
  for (uint32_t slice = 0; slice < from.depth; ++slice)
    for (uint32_t row = 0; row < from.rows; ++row)
      std::memmove(
          d + size_t(to.z + slice) * dl.depthPitch + size_t(to.y + row) * dl.rowPitch + size_t(to.x) * unit,
          s + size_t(from.z + slice) * sl.depthPitch + size_t(from.y + row) * sl.rowPitch + size_t(from.x) * unit,
          rowBytes);
}

void STDMETHODCALLTYPE Context::CopySubresourceRegion(ID3D11Resource* destination, UINT destinationSubresource, UINT x,
                                                      UINT y, UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                                      const D3D11_BOX* box) {
  CopySubresourceRegion1(destination, destinationSubresource, x, y, z, source, sourceSubresource, box, 0);
}

// The copy flags are ignored.
void STDMETHODCALLTYPE Context::CopySubresourceRegion1(ID3D11Resource* destination, UINT destinationSubresource, UINT x,
                                                       UINT y, UINT z, ID3D11Resource* source, UINT sourceSubresource,
                                                       const D3D11_BOX* box, UINT) {
  // The box belongs to the caller and is lent only for the call, so it is copied. An absent box
  // stays absent and means the whole subresource.
  std::optional<D3D11_BOX> region;
  if (box) region = *box;
  submit([=, this, d = ComPtr<ID3D11Resource>(destination), s = ComPtr<ID3D11Resource>(source)] {
    copyRegion("CopySubresourceRegion", d.Get(), destinationSubresource, x, y, z, s.Get(), sourceSubresource,
               region ? &*region : nullptr);
  });
}

// Both resources are referenced here and checked later, in copyResource.
void STDMETHODCALLTYPE Context::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  submit([this, d = ComPtr<ID3D11Resource>(destination), s = ComPtr<ID3D11Resource>(source)] {
    copyResource(d.Get(), s.Get());
  });
}

void Context::copyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  if (!live()) return;
  ResourceObject* dst = resourceObject(destination);
  ResourceObject* src = resourceObject(source);
  // Copying a resource onto itself is refused too.
  if (!dst || !src || dst == src) {
    device_->error(
        "CopyResource: the resources must be two different resources made by this device; nothing "
        "was copied");
    return;
  }
  const auto& d = dst->memory().desc();
  const auto& s = src->memory().desc();
  // Everything that shapes the memory must match, because the copy below is one block of bytes
  // with no conversion per mip or row. Buffers have no format to compare.
  bool same = d.dimension == s.dimension && d.width == s.width && d.height == s.height && d.depth == s.depth &&
              d.arraySize == s.arraySize && d.mipLevels == s.mipLevels && d.sampleCount == s.sampleCount &&
              (d.dimension == d3dcore::Dimension::buffer || d3dcore::sameFormatFamily(d.format, s.format));
  if (!same) {
    device_->error(
        "CopyResource: the resources differ in kind, size, mips, array size, samples or format family; "
        "nothing was copied");
    return;
  }
  // The whole resource is touched, so one mapped subresource on either side is enough to refuse.
  if (dst->usage() == D3D11_USAGE_IMMUTABLE || dst->anyMapped() || src->anyMapped()) {
    device_->error("CopyResource: the destination is immutable or a resource is mapped; nothing was copied");
    return;
  }
  // Equal descriptions of one family give equal layouts.
  std::memcpy(dst->memory().data(), src->memory().data(), src->memory().size());
}

// Checks everything at the call and prepares a write that can run now or later. The later path
// needs a copy of the data, which is why the write takes its source and pitches as arguments.
void Context::update(const char* call, ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                     const void* data, UINT rowPitch, UINT depthPitch) {
  if (!live()) return;
  ResourceObject* dst = resourceObject(destination);
  if (!dst || !data) {
    device_->error(format("%s: null or unknown resource, or no data; nothing was written", call));
    return;
  }
  d3dcore::Resource& m = dst->memory();
  if (subresource >= m.subresourceCount()) {
    device_->error(format("%s: subresource %u is out of range (%u subresources); nothing was written", call,
                          subresource, m.subresourceCount()));
    return;
  }
  // Dynamic resources take CPU data through Map instead. The mapped test covers only the
  // subresource to be written.
  if (dst->usage() == D3D11_USAGE_IMMUTABLE || dst->usage() == D3D11_USAGE_DYNAMIC ||
      (dst->bindFlags() & D3D11_BIND_DEPTH_STENCIL) || m.desc().sampleCount > 1 || dst->mapped()[subresource]) {
    device_->error(
        format("%s: the destination is immutable, dynamic, depth-stencil, multisampled or mapped; "
               "nothing was written",
               call));
    return;
  }
  bool buffer = m.desc().dimension == d3dcore::Dimension::buffer;
  const auto& l = m.layout(subresource);
  uint32_t block = buffer ? 1 : m.format()->blockSize;
  uint32_t unit = buffer ? 1 : m.format()->bytesPerBlock;
  // Compressed sizes are rounded up to whole blocks, so a 6x6 mip accepts a box up to 8x8.
  D3D11_BOX whole{0, 0, 0, buffer ? l.width : roundUp(l.width, block), buffer ? 1 : roundUp(l.height, block), l.depth};
  D3D11_BOX b = box ? *box : whole;
  // As in copyRegion, an empty or inverted box does nothing and reports nothing.
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) return;
  if (b.right > whole.right || b.bottom > whole.bottom || b.back > whole.back) {
    device_->error(format("%s: the box lies outside the subresource; nothing was written", call));
    return;
  }
  // Only the start is tested. An end inside a block is rounded up below, so the source must supply
  // that last block in full.
  if (b.left % block || b.top % block) {
    device_->error(format("%s: a block-compressed box must start on a block edge; nothing was written", call));
    return;
  }
  // A box of 8x8 texels with 4x4 blocks of 8 bytes gives 2 columns, 2 rows and 16 bytes per row.
  // The caller's row pitch therefore steps over rows of blocks, not of texels.
  uint32_t columns = (b.right - b.left + block - 1) / block;
  uint32_t rows = (b.bottom - b.top + block - 1) / block;
  uint32_t slices = b.back - b.front;
  size_t rowBytes = size_t(columns) * unit;
  // The captured reference keeps the resource, and with it the raw object pointer, alive until the
  // write has run. The memory and layout are looked up again at that point.
  auto write = [this, resource = ComPtr<ID3D11Resource>(destination), object = dst, subresource, b, block, unit, rows,
                slices, rowBytes](const std::byte* source, size_t rowPitch, size_t depthPitch) {
    if (!live()) return;
    d3dcore::Resource& memory = object->memory();
    const auto& layout = memory.layout(subresource);
    std::byte* target = memory.subresourceData(subresource);
    for (uint32_t slice = 0; slice < slices; ++slice)
      for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(target + size_t(b.front + slice) * layout.depthPitch +
                        size_t(b.top / block + row) * layout.rowPitch + size_t(b.left / block) * unit,
                    source + slice * depthPitch + row * rowPitch, rowBytes);
  };
  auto* source = static_cast<const std::byte*>(data);
  // With nothing held the caller's memory is still valid, so it is read in place with the caller's
  // own pitches.
  if (!held_->held.load(std::memory_order_acquire)) return write(source, rowPitch, depthPitch);
  // Held: keep a packed copy, since the caller's memory is only lent for the call.
  std::vector<std::byte> copy(size_t(slices) * rows * rowBytes);
  // Packs the rows without gaps. With 2 rows of 16 bytes, row 1 of slice 1 starts at byte (1 * 2 +
  // 1) * 16 = 48.
  for (uint32_t slice = 0; slice < slices; ++slice)
    for (uint32_t row = 0; row < rows; ++row)
      std::memcpy(copy.data() + (size_t(slice) * rows + row) * rowBytes,
                  source + size_t(slice) * depthPitch + size_t(row) * rowPitch, rowBytes);
  // The packed copy has its own pitches: 16 bytes per row and 2 rows give a depth pitch of 32. The
  // caller's pitches would read the wrong bytes here.
  submit([write, copy = std::move(copy), rowBytes, rows] { write(copy.data(), rowBytes, rowBytes * rows); });
}

void STDMETHODCALLTYPE Context::UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                                  const void* data, UINT rowPitch, UINT depthPitch) {
  update("UpdateSubresource", destination, subresource, box, data, rowPitch, depthPitch);
}

// The copy flags are ignored, so this acts as UpdateSubresource does, apart from the name in
// messages.
void STDMETHODCALLTYPE Context::UpdateSubresource1(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                                   const void* data, UINT rowPitch, UINT depthPitch, UINT) {
  update("UpdateSubresource1", destination, subresource, box, data, rowPitch, depthPitch);
}

// Maps.

HRESULT STDMETHODCALLTYPE Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                       D3D11_MAPPED_SUBRESOURCE* mapped) {
  // Clearing the output first means that a failed map leaves a null pointer and not stale values.
  if (mapped) *mapped = {};
  // Held work must finish first: a map sees the results of every earlier command.
  if (!finishHeld(!(flags & D3D11_MAP_FLAG_DO_NOT_WAIT))) return DXGI_ERROR_WAS_STILL_DRAWING;
  // Tested after the wait, because a fence that never arrives removes the device inside finishHeld
  // and still reports the queue as empty.
  if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  ResourceObject* object = resourceObject(resource);
  if (!object || !mapped) {
    device_->error("Map: null or unknown resource, or no output; nothing was mapped");
    return E_INVALIDARG;
  }
  if (subresource >= object->memory().subresourceCount()) {
    device_->error(format("Map: subresource %u is out of range (%u subresources)", subresource,
                          object->memory().subresourceCount()));
    return E_INVALIDARG;
  }
  // Do-not-wait is the only flag known; any other bit is refused.
  if (flags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT)) {
    device_->error("Map: unknown map flags");
    return E_INVALIDARG;
  }
  bool buffer = object->memory().desc().dimension == d3dcore::Dimension::buffer;
  UINT cpu = object->cpuAccess();
  bool allowed = false;
  // Staging resources follow their CPU access flags, and reading with writing needs both. Dynamic
  // resources can only be written: discard works for all of them, no-overwrite for buffers alone.
  // Any other usage cannot be mapped.
  switch (object->usage()) {
    case D3D11_USAGE_STAGING:
      allowed = (type == D3D11_MAP_READ && (cpu & D3D11_CPU_ACCESS_READ)) ||
                (type == D3D11_MAP_WRITE && (cpu & D3D11_CPU_ACCESS_WRITE)) ||
                (type == D3D11_MAP_READ_WRITE && (cpu & D3D11_CPU_ACCESS_READ) && (cpu & D3D11_CPU_ACCESS_WRITE));
      break;
    case D3D11_USAGE_DYNAMIC:
      allowed = type == D3D11_MAP_WRITE_DISCARD || (type == D3D11_MAP_WRITE_NO_OVERWRITE && buffer);
      break;
    default:
      break;
  }
  if (!allowed) {
    device_->error(
        format("Map: map type %d is not allowed for this resource's usage and CPU access (usage %d, "
               "CPU access 0x%x)",
               int(type), int(object->usage()), cpu));
    return E_INVALIDARG;
  }
  // A subresource can be mapped once at a time, while other subresources of the resource may be
  // mapped alongside it.
  if (object->mapped()[subresource]) {
    device_->error(format("Map: subresource %u is already mapped", subresource));
    return E_INVALIDARG;
  }
  // Set only after the last check, so a refused map never leaves the subresource marked. Copies
  // and updates test this flag.
  object->mapped()[subresource] = true;
  const auto& l = object->memory().layout(subresource);
  // The pointer leads straight into the resource's memory, for discard as well: the map type plays
  // no part from here on, so old contents are not cleared.
  mapped->pData = object->memory().subresourceData(subresource);
  mapped->RowPitch = l.rowPitch;
  mapped->DepthPitch = l.depthPitch;
  return S_OK;
}

void STDMETHODCALLTYPE Context::Unmap(ID3D11Resource* resource, UINT subresource) {
  ResourceObject* object = resourceObject(resource);
  if (!object || subresource >= object->memory().subresourceCount() || !object->mapped()[subresource]) {
    device_->error(format("Unmap: subresource %u is not mapped", subresource));
    return;
  }
  // Clearing the flag is all there is to do. The CPU wrote into the resource itself, so nothing
  // has to be copied back.
  object->mapped()[subresource] = false;
}

// Queries.

void STDMETHODCALLTYPE Context::Begin(ID3D11Asynchronous* query) {
  QueryControl* control = queryControl(query);
  if (!control) return device_->error("Begin: null or unknown query");
  // The control is a raw pointer, so a reference to the query travels with the command to keep it
  // valid until it runs.
  submit([control, keep = ComPtr<ID3D11Asynchronous>(query)] { control->begin(); });
}

void STDMETHODCALLTYPE Context::End(ID3D11Asynchronous* query) {
  QueryControl* control = queryControl(query);
  if (!control) return device_->error("End: null or unknown query");
  // With work held, the query is told at once that its end is still to come; the real end runs in
  // order with the other commands. This must precede submit, so that a GetData right after this
  // call already finds it noted.
  if (held_->held.load(std::memory_order_acquire)) control->endHeld();
  submit([control, keep = ComPtr<ID3D11Asynchronous>(query)] { control->end(); });
}

// Does not wait on fences. Callers poll, and each poll gives held work a chance to move on.
HRESULT STDMETHODCALLTYPE Context::GetData(ID3D11Asynchronous* query, void* data, UINT size, UINT flags) {
  if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  QueryControl* control = queryControl(query);
  if (!control || (flags & ~UINT(D3D11_ASYNC_GETDATA_DONOTFLUSH))) {
    device_->error("GetData: null or unknown query, or unknown flags");
    return E_INVALIDARG;
  }
  // Runs whatever its fences now allow, so that a query whose end was held can finish. The result
  // is not needed, as the control itself knows whether it has data.
  finishHeld(false);
  return control->getData(data, size);
}

// Fences and flushes.

void STDMETHODCALLTYPE Context::Flush1(D3D11_CONTEXT_TYPE, HANDLE event) {
  // Starts the commands that may run already but does not wait for the rest.
  finishHeld(false);
  if (!event) return;
  HANDLE own = nullptr;
  // The event is duplicated because the caller may close its handle before the command runs. The
  // command owns the duplicate and closes it after setting the event.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
  // Set once everything submitted so far has run.
  submit([own] {
    SetEvent(own);
    CloseHandle(own);
  });
}

// Success means that the signal was accepted in order, not that the fence has reached the value
// yet.
HRESULT STDMETHODCALLTYPE Context::Signal(ID3D11Fence* fence, UINT64 value) {
  if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  std::shared_ptr<d3dcore::Fence> core = coreFence(fence);
  if (!core) {
    device_->error("Signal: null or unknown fence");
    return E_INVALIDARG;
  }
  // The command shares ownership of the fence core, so the caller may release its fence straight
  // away.
  submit([this, core, value] {
    if (live()) core->signal(value);
  });
  return S_OK;
}

// Does not block the calling thread. It opens a new entry in the held queue, and the commands that
// follow are kept until the fence reaches the value.
HRESULT STDMETHODCALLTYPE Context::Wait(ID3D11Fence* fence, UINT64 value) {
  if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  std::shared_ptr<d3dcore::Fence> core = coreFence(fence);
  if (!core) {
    device_->error("Wait: null or unknown fence");
    return E_INVALIDARG;
  }
  // Held through to the end, so that a fence callback cannot drain the queue between the test, the
  // new entry and the flag.
  std::lock_guard lock(held_->mutex);
  held_->drainLocked();
  // With an empty queue and the fence at 5, waiting for 5 returns at once and waiting for 6 adds
  // an entry. If an earlier entry is still held, this wait is queued behind it even when its own
  // value is reached, which keeps the order.
  if (held_->entries.empty() && core->completedValue() >= value) return S_OK;
  held_->entries.push_back({core, value, {}});
  // Set after the entry is in place. From here on draws, dispatches and updates take their held
  // path.
  held_->held.store(true, std::memory_order_release);
  // The callback keeps only a weak pointer, as it may fire after the context is gone. If the queue
  // object still exists, alive tells whether its commands may still run.
  core->onCompletion(value, [weak = std::weak_ptr<HeldCommands>(held_)] {
    if (auto held = weak.lock()) {
      std::lock_guard inner(held->mutex);
      if (held->alive) held->drainLocked();
    }
  });
  return S_OK;
}

// What this stand-in does not offer.

void STDMETHODCALLTYPE Context::ExecuteCommandList(ID3D11CommandList*, BOOL) {
  // The call returns nothing, so the device's error message is the only sign that no commands ran.
  device_->error("ExecuteCommandList: deferred contexts are not available");
}

HRESULT STDMETHODCALLTYPE Context::FinishCommandList(BOOL, ID3D11CommandList** list) {
  // The output is cleared, so a caller that ignores the result does not use a stale pointer.
  if (list) *list = nullptr;
  return DXGI_ERROR_INVALID_CALL;  // only deferred contexts finish command lists
}

void STDMETHODCALLTYPE Context::SwapDeviceContextState(ID3DDeviceContextState*, ID3DDeviceContextState** previous) {
  // No earlier state is handed back, and the current pipeline state stays as it is.
  if (previous) *previous = nullptr;
  device_->error("SwapDeviceContextState: device context states are not available");
}

HRESULT STDMETHODCALLTYPE Context::UpdateTileMappings(ID3D11Resource*, UINT, const D3D11_TILED_RESOURCE_COORDINATE*,
                                                      const D3D11_TILE_REGION_SIZE*, ID3D11Buffer*, UINT, const UINT*,
                                                      const UINT*, const UINT*, UINT) {
  return E_INVALIDARG;  // no tiled resources (TiledResourcesTier is NOT_SUPPORTED)
}
HRESULT STDMETHODCALLTYPE Context::CopyTileMappings(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                                    ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                                    const D3D11_TILE_REGION_SIZE*, UINT) {
  // Refused without a message, like the mapping update above; the result code tells the caller.
  return E_INVALIDARG;
}
void STDMETHODCALLTYPE Context::CopyTiles(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                          const D3D11_TILE_REGION_SIZE*, ID3D11Buffer*, UINT64, UINT) {
  // The copy has no result code, so it reports through the device's messages instead.
  device_->error("CopyTiles: tiled resources are not available");
}
void STDMETHODCALLTYPE Context::UpdateTiles(ID3D11Resource*, const D3D11_TILED_RESOURCE_COORDINATE*,
                                            const D3D11_TILE_REGION_SIZE*, const void*, UINT) {
  device_->error("UpdateTiles: tiled resources are not available");
}
// There are no tile pools to resize, so every call is refused.
HRESULT STDMETHODCALLTYPE Context::ResizeTilePool(ID3D11Buffer*, UINT64) { return E_INVALIDARG; }

}  // namespace ulvo::d3d11
