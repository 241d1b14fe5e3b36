// The Direct3D 12 context: its six descriptor heaps, the CPU slot recycler,
// the shader-visible slot rings and the frame bracket.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"
#include "rive/renderer/ore/d3d12/ore_ray_d3d12.hpp"

#include "rive/renderer/d3d12/d3d12_pipeline_manager.hpp"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

namespace rive::ore {

using Microsoft::WRL::ComPtr;

// Released slots are reused first, latest first, and only then does the counter move on. The
// counter belongs to the caller but is changed under this lock, so it stays consistent between
// threads. A full heap gives kNone.
uint32_t D3D12CpuSlotRecycler::allocate(Kind kind, uint32_t* counter, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint32_t>& free = m_free[kind];
  if (!free.empty()) {
    const uint32_t slot = free.back();
    free.pop_back();
    return slot;
  }
  if (*counter < capacity) return (*counter)++;
  return kNone;
}

// Accepts kNone, so an owner can release a slot it never got. Nothing here checks for a second
// release of the same slot, which would hand it to two owners.
void D3D12CpuSlotRecycler::release(Kind kind, uint32_t slot) {
  if (slot == kNone) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_free[kind].push_back(slot);
}

// Finds n contiguous slots that no held range covers, searching from the cursor to the end and
// then once more from 0. The range is held under fenceValue until release() drops it. Taking zero
// slots holds nothing and returns the cursor.
uint32_t D3D12GpuSlotRing::take(uint32_t n, uint64_t fenceValue) {
  if (n == 0) return cursor;
  if (n > capacity) return D3D12CpuSlotRecycler::kNone;
  const uint32_t start = cursor;
  uint32_t candidate = cursor;
  bool wrapped = false;
  for (;;) {
    // A block must not straddle the end, as a descriptor table needs consecutive slots. With
    // capacity 10 and the cursor at 8, a request for 3 leaves slots 8 and 9 unused and tries 0 to
    // 2. Reaching the end a second time means there is no room.
    if (uint64_t(candidate) + n > capacity) {
      if (wrapped) return D3D12CpuSlotRecycler::kNone;
      candidate = 0;
      wrapped = true;
    }
    const Range* overlap = nullptr;
    for (const Range& r : held)
      if (r.first < candidate + n && candidate < r.end) {
        overlap = &r;
        break;
      }
    if (!overlap) {
      // Back-to-back requests in one frame grow the last range instead of adding one: 5 and then 3
      // slots from 0 become a single range 0 to 8. This keeps the list that each search walks
      // short.
      if (!held.empty() && held.back().fenceValue == fenceValue && held.back().end == candidate)
        held.back().end = candidate + n;
      else
        held.push_back({fenceValue, candidate, candidate + n});
      cursor = candidate + n;
      return candidate;
    }
    // Wrapped and met the start again: every range in between is held.
    if (wrapped && overlap->end >= start && candidate < start) return D3D12CpuSlotRecycler::kNone;
    // No block that fits can start before this range ends, so the search jumps there rather than
    // moving slot by slot.
    candidate = overlap->end;
  }
}

// A range goes only if the GPU has completed its fence and it is older than the frame now opening.
// With completed 5 and frame 7, ranges of 4 and 5 are dropped and those of 6 and 7 stay.
void D3D12GpuSlotRing::release(uint64_t completedFenceValue, uint64_t frameFenceValue) {
  std::erase_if(held,
                [&](const Range& r) { return r.fenceValue <= completedFenceValue && r.fenceValue < frameFenceValue; });
  // With nothing held the cursor can return to 0, which gives the next requests the whole heap in
  // one piece.
  if (held.empty()) cursor = 0;
}

namespace {

const char* heapTypeName(D3D12_DESCRIPTOR_HEAP_TYPE type) {
  switch (type) {
    case D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV:
      return "CBV_SRV_UAV";
    case D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER:
      return "SAMPLER";
    case D3D12_DESCRIPTOR_HEAP_TYPE_RTV:
      return "RTV";
    default:
      return "DSV";
  }
}

// The order of both arrays has to match D3D12CpuSlotRecycler::Kind, because a kind is used
// directly as the index into the heaps, increments, counters and capacities.
constexpr D3D12_DESCRIPTOR_HEAP_TYPE kHeapTypes[4] = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                                                      D3D12_DESCRIPTOR_HEAP_TYPE_RTV, D3D12_DESCRIPTOR_HEAP_TYPE_DSV,
                                                      D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER};
constexpr uint32_t kCpuCapacities[4] = {ContextD3D12::kCpuSrvCapacity, ContextD3D12::kCpuRtvCapacity,
                                        ContextD3D12::kCpuDsvCapacity, ContextD3D12::kCpuSamplerCapacity};

}  // namespace

ContextD3D12::ContextD3D12(rcp<gpu::GPUResourceManager> manager, ID3D12Device* device)
    : Context(std::move(manager)), m_device(device) {}

// Returns null if any heap could not be made, with the reason in error when the caller passed one.
// Everything after the heap check relies on all six heaps being there.
std::unique_ptr<ContextD3D12> ContextD3D12::makeOnDevice(rcp<gpu::GPUResourceManager> manager, ID3D12Device* device,
                                                         std::string* error) {
  std::unique_ptr<ContextD3D12> c(new ContextD3D12(std::move(manager), device));
  for (uint32_t k = 0; k < 4; ++k) c->m_increments[k] = device->GetDescriptorHandleIncrementSize(kHeapTypes[k]);

  // Every heap is attempted; the first failure's text is the one kept.
  std::string failure;
  auto makeHeap = [&](D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t size, bool shaderVisible,
                      ComPtr<ID3D12DescriptorHeap>* heap) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{
        type, size, shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    const HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap->ReleaseAndGetAddressOf()));
    if ((FAILED(hr) || !*heap) && failure.empty()) {
      char text[160];
      snprintf(text, sizeof text, "CreateDescriptorHeap(%s, %s, %u) failed: 0x%08X", heapTypeName(type),
               shaderVisible ? "shader-visible" : "CPU", size, unsigned(hr));
      failure = text;
    }
  };
  for (uint32_t k = 0; k < 4; ++k) makeHeap(kHeapTypes[k], kCpuCapacities[k], false, &c->m_cpuHeaps[k]);
  // The ring capacities have to equal the sizes of the two shader-visible heaps made next, since
  // the rings hand out plain indices into them.
  c->m_srvRing.capacity = kGpuSrvCapacity;
  c->m_samplerRing.capacity = kGpuSamplerCapacity;
  makeHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kGpuSrvCapacity, true, &c->m_gpuSrvHeap);
  makeHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kGpuSamplerCapacity, true, &c->m_gpuSamplerHeap);
  if (!failure.empty()) {
    if (error) *error = failure;
    return nullptr;
  }
  c->m_recycler = std::make_shared<D3D12CpuSlotRecycler>();
  c->probeRayQuerySupport();

  // The descriptors that fill every table entry a bind group leaves empty.
  const uint32_t srvSlot = c->allocateCpuSlot(D3D12CpuSlotRecycler::srv);
  c->m_nullSrv = c->cpuHandle(D3D12CpuSlotRecycler::srv, srvSlot);
  D3D12_SHADER_RESOURCE_VIEW_DESC nullView{};
  // With no resource behind the view, Direct3D 12 cannot deduce a format or dimension, so both
  // have to be spelled out.
  nullView.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  nullView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  nullView.Texture2D.MipLevels = 1;
  device->CreateShaderResourceView(nullptr, &nullView, c->m_nullSrv);
  const uint32_t samplerSlot = c->allocateCpuSlot(D3D12CpuSlotRecycler::sampler);
  c->m_nullSampler = c->cpuHandle(D3D12CpuSlotRecycler::sampler, samplerSlot);
  D3D12_SAMPLER_DESC nullSampler{};
  nullSampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  nullSampler.AddressU = nullSampler.AddressV = nullSampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  nullSampler.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  nullSampler.MaxLOD = FLT_MAX;
  device->CreateSampler(&nullSampler, c->m_nullSampler);

  Features& f = c->m_features;
  f.colorBufferFloat = f.perTargetBlend = f.perTargetWriteMask = f.reservedCapability = f.drawBaseInstance = true;
  f.depthBiasClamp = f.anisotropicFiltering = f.texture3D = f.textureArrays = true;
  f.computeShaders = f.storageBuffers = f.bc = true;
  f.etc2 = f.astc = f.rayQueries = false;
  f.maxColorAttachments = 8;
  f.maxTextureSize2D = f.maxTextureSizeCube = 16384;
  f.maxTextureSize3D = 2048;
  f.maxUniformBufferSize = 65536;
  f.maxVertexAttributes = f.maxSamplers = 16;
  f.maxUniformBuffersPerStage = 14;
  f.maxStorageBuffersPerStage = f.maxSampledTexturesPerStage = f.maxStorageTexturesPerStage = 32;
  f.maxSamplersPerStage = 16;
  f.maxReadOnlyResourcesPerStage = f.maxWritableResourcesPerStage = 32;
  f.maxDynamicUniformBuffersPerPipeline = 14;
  f.sharedRegisterSpace = true;
  // One flag covers all three 32-bit float formats, so a single format that cannot be sampled with
  // a filter, or a failed query, turns it off.
  bool filterable = true;
  for (DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32_FLOAT}) {
    D3D12_FEATURE_DATA_FORMAT_SUPPORT support{format, D3D12_FORMAT_SUPPORT1_NONE, D3D12_FORMAT_SUPPORT2_NONE};
    filterable = filterable &&
                 SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof support)) &&
                 (support.Support1 & D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE);
  }
  f.float32Filterable = filterable;
  f.depthSamplerFiltering = f.emptyEntriesAllowed = f.undeclaredEntriesIgnored = true;
  f.shortUniformBindingsAllowed = f.equivalentLayoutsAccepted = true;
  f.emptyStorageEntriesAllowed = false;
  f.colorBufferHalfFloatOffered = true;
  return c;
}

// Clears the pointer that m_rayOwner refers to, then prints heap use if the environment variable
// starts with 1. The counters only ever grow, as freed slots go to the recycler's lists, so they
// show the peak and not the current use.
ContextD3D12::~ContextD3D12() {
  *m_rayOwner = nullptr;
  const char* report = getenv("ULVO_ORE_HEAP_REPORT");
  if (report && report[0] == '1')
    fprintf(stderr, "ore d3d12 heaps at peak: SRV %u/1024, RTV %u/%u, DSV %u/%u, samplers %u/256\n", m_counters[0],
            m_counters[1], kCpuRtvCapacity, m_counters[2], kCpuDsvCapacity, m_counters[3]);
  // A pass left open records nothing more (the base forgets it): its list is the caller's.
}

uint32_t ContextD3D12::allocateCpuSlot(D3D12CpuSlotRecycler::Kind kind) {
  return m_recycler->allocate(kind, &m_counters[kind], kCpuCapacities[kind]);
}

// A handle is the heap's start plus slot times the descriptor size, which varies by device and
// heap type and is therefore queried when the context is made.
D3D12_CPU_DESCRIPTOR_HANDLE ContextD3D12::cpuHandle(D3D12CpuSlotRecycler::Kind kind, uint32_t slot) const {
  D3D12_CPU_DESCRIPTOR_HANDLE h = m_cpuHeaps[kind]->GetCPUDescriptorHandleForHeapStart();
  h.ptr += SIZE_T(slot) * m_increments[kind];
  return h;
}

// Slots are held under the current frame's fence, so they come free only after a later beginFrame
// sees that fence completed. On kNone the error is already set and callers just give up.
uint32_t ContextD3D12::d3d12AllocGpuSrvSlots(uint32_t n) {
  const uint32_t slot = m_srvRing.take(n, m_frameFence);
  if (slot == D3D12CpuSlotRecycler::kNone)
    setLastError(
        "d3d12AllocGpuSrvSlots: GPU SRV heap exhausted (need %u of %u, %zu range(s) held by this frame and frames in "
        "flight)",
        n, m_srvRing.capacity, m_srvRing.held.size());
  return slot;
}

uint32_t ContextD3D12::d3d12AllocGpuSamplerSlots(uint32_t n) {
  const uint32_t slot = m_samplerRing.take(n, m_frameFence);
  if (slot == D3D12CpuSlotRecycler::kNone)
    setLastError(
        "d3d12AllocGpuSamplerSlots: GPU sampler heap exhausted (need %u of %u, %zu range(s) held by this frame and "
        "frames in flight)",
        n, m_samplerRing.capacity, m_samplerRing.held.size());
  return slot;
}

// The same slot has two addresses: this one is for writing the descriptor from the CPU, while
// gpuSrvHandle gives the one a root table is pointed at.
D3D12_CPU_DESCRIPTOR_HANDLE ContextD3D12::gpuSrvCpuHandle(uint32_t slot) const {
  D3D12_CPU_DESCRIPTOR_HANDLE h = m_gpuSrvHeap->GetCPUDescriptorHandleForHeapStart();
  h.ptr += SIZE_T(slot) * m_increments[D3D12CpuSlotRecycler::srv];
  return h;
}

D3D12_GPU_DESCRIPTOR_HANDLE ContextD3D12::gpuSrvHandle(uint32_t slot) const {
  D3D12_GPU_DESCRIPTOR_HANDLE h = m_gpuSrvHeap->GetGPUDescriptorHandleForHeapStart();
  h.ptr += UINT64(slot) * m_increments[D3D12CpuSlotRecycler::srv];
  return h;
}

D3D12_CPU_DESCRIPTOR_HANDLE ContextD3D12::gpuSamplerCpuHandle(uint32_t slot) const {
  D3D12_CPU_DESCRIPTOR_HANDLE h = m_gpuSamplerHeap->GetCPUDescriptorHandleForHeapStart();
  h.ptr += SIZE_T(slot) * m_increments[D3D12CpuSlotRecycler::sampler];
  return h;
}

D3D12_GPU_DESCRIPTOR_HANDLE ContextD3D12::gpuSamplerHandle(uint32_t slot) const {
  D3D12_GPU_DESCRIPTOR_HANDLE h = m_gpuSamplerHeap->GetGPUDescriptorHandleForHeapStart();
  h.ptr += UINT64(slot) * m_increments[D3D12CpuSlotRecycler::sampler];
  return h;
}

// Must come before any pass, as beginRenderPass and beginComputePass refuse to work without
// m_list. A missing frame or list leaves m_list null and reports an error, so a previous frame's
// list is never reused by accident.
void ContextD3D12::beginFrame(const ExternalFrame* frame) {
  m_frameFence = frame ? frame->frameFenceValue : 0;
  m_completedFence = frame ? frame->completedFenceValue : 0;
  m_list = frame ? static_cast<ID3D12GraphicsCommandList*>(frame->commandList) : nullptr;
  if (!m_list) {
    setLastError("Ore D3D12: beginFrame needs an external command list");
    return;
  }
  // Slots and retired resources of completed frames are let go before anything new is recorded, so
  // this frame can already use the room.
  m_srvRing.release(m_completedFence, m_frameFence);
  m_samplerRing.release(m_completedFence, m_frameFence);
  std::erase_if(m_retired, [&](const Retired& r) { return finished(r.fenceValue); });
  ID3D12DescriptorHeap* heaps[] = {m_gpuSrvHeap.Get(), m_gpuSamplerHeap.Get()};
  // The heaps must be set on the list before any descriptor table that points into them. Only one
  // heap of each type can be set at a time, so a caller that sets its own heaps on this list
  // breaks later bindings.
  m_list->SetDescriptorHeaps(2, heaps);
  recordPendingTextureUploads();
  recordPendingBufferCopies();
}

// Keeps a resource alive under the current frame's fence; beginFrame drops it once that fence has
// finished, because the GPU may still be reading it until then.
void ContextD3D12::retire(ComPtr<ID3D12Resource> resource) { m_retired.push_back({m_frameFence, std::move(resource)}); }

ulvo::PipelineLibrary* ContextD3D12::pipelineLibrary() {
  if (!m_pipelineLibrary) m_pipelineLibrary = ulvo::PipelineLibrary::forDevice(m_device.Get());
  return m_pipelineLibrary.get();
}

}  // namespace rive::ore
