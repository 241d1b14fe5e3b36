// The Direct3D 12 backend's GPU objects, pools and descriptor writers.
#include "rive/renderer/d3d12/d3d12_utils.hpp"

#include "rive/renderer/d3d/d3d_check.hpp"

namespace rive::gpu {

using Microsoft::WRL::ComPtr;

namespace {

// Wraps Direct3D 12 resources and descriptor heaps in reference-counted objects that a resource
// manager creates and owns through deferred release. A resource remembers the last state recorded
// for it, and the barrier code reads that state as "before" and then overwrites it. Creation
// errors do not produce a null wrapper: the inner pointer stays null, so callers test it. Volatile
// buffers pair a CPU-written upload buffer with a GPU copy. The descriptor heap methods write one
// view into a numbered slot, and the pools hand idle heaps and buffers back out, remaking or
// resizing those that no longer fit.
template <class T>
rcp<T> downcast(rcp<GPUResource> r) {
  return rcp<T>(static_cast<T*>(r.release()));
}

// Direct3D 12 fixes nearly all of these values for buffers: height, depth and mip count of 1, an
// unknown format, one sample and row-major layout. Only the width carries information, as the size
// in bytes.
D3D12_RESOURCE_DESC bufferDesc(uint32_t sizeInBytes) {
  D3D12_RESOURCE_DESC d{};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = sizeInBytes;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = DXGI_FORMAT_UNKNOWN;
  d.SampleDesc = {1, 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  d.Flags = D3D12_RESOURCE_FLAG_NONE;
  return d;
}

}  // namespace

// For the built-in heap types the page property and memory pool must both be UNKNOWN. The two
// trailing ones are the creation and visibility node masks, which select the first GPU node.
D3D12_HEAP_PROPERTIES defaultHeapProperties() {
  return {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
}

// Memory the CPU writes and the GPU reads. Direct3D requires resources on this heap type to be
// created in GENERIC_READ and to stay there, so upload buffers get no transitions.
D3D12_HEAP_PROPERTIES uploadHeapProperties() {
  return {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
}

// Drains the debug layer's queue and returns the text of the messages that matter. Messages vary
// in length, so they are read with two calls: one for the size, one for the contents.
std::vector<std::string> takeDebugMessages(ID3D12InfoQueue* queue) {
  std::vector<std::string> out;
  for (UINT64 i = 0; i < queue->GetNumStoredMessages(); ++i) {
    SIZE_T size = 0;
    if (FAILED(queue->GetMessage(i, nullptr, &size))) continue;
    // The message header and its text share this one block, and pDescription points into it. The
    // text is therefore copied into a string before the block goes out of scope.
    std::vector<uint8_t> bytes(size);
    auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
    // Lower severity values are worse: corruption is 0, error 1 and warning 2, so info (3) and
    // plain messages (4) are dropped.
    if (SUCCEEDED(queue->GetMessage(i, m, &size)) && m->Severity <= D3D12_MESSAGE_SEVERITY_WARNING)
      out.emplace_back(m->pDescription);
  }
  // Clearing waits until the loop is over because the loop indexes the stored messages. It also
  // keeps the next call from returning the same ones.
  queue->ClearStoredMessages();
  return out;
}

// ---- resources ----------------------------------------------------------------------

D3D12Resource::D3D12Resource(rcp<D3D12ResourceManager> manager, const D3D12_RESOURCE_DESC& desc,
                             D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags,
                             const D3D12_CLEAR_VALUE* clearValue)
    : GPUResource(manager),
      m_lastState(initialState),
      m_desc(desc),
      m_heapPropeties(defaultHeapProperties()),
      m_heapFlags(heapFlags) {
  // Runs in the body because create() reads the description, heap properties and state from the
  // members, which must be initialised first.
  create(manager->device(), heapFlags, clearValue);
}

D3D12Resource::D3D12Resource(rcp<D3D12ResourceManager> manager, const D3D12_HEAP_PROPERTIES& heap,
                             const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initialState,
                             D3D12_HEAP_FLAGS heapFlags)
    : GPUResource(manager), m_lastState(initialState), m_desc(desc), m_heapPropeties(heap), m_heapFlags(heapFlags) {
  // Buffers come through here, and Direct3D accepts no optimised clear value for a buffer.
  create(manager->device(), heapFlags, nullptr);
}

// Adopts a resource made elsewhere and creates nothing. currentState has to be the state the
// resource is really in, since the first transition uses it as its "before" state. The heap
// properties are only filled in with defaults, not read from the resource.
D3D12Resource::D3D12Resource(rcp<D3D12ResourceManager> manager, ID3D12Resource* resource,
                             D3D12_RESOURCE_STATES currentState)
    : GPUResource(std::move(manager)),
      m_resource(resource),
      m_lastState(currentState),
      m_desc(resource->GetDesc()),
      m_heapPropeties(defaultHeapProperties()),
      m_heapFlags(D3D12_HEAP_FLAG_NONE) {}

// m_lastState serves as the creation state here and as the tracked state from then on. If creation
// fails, m_resource stays null and resource() returns null.
void D3D12Resource::create(ID3D12Device* device, D3D12_HEAP_FLAGS heapFlags, const D3D12_CLEAR_VALUE* clearValue) {
  checkD3D(device->CreateCommittedResource(&m_heapPropeties, heapFlags, &m_desc, m_lastState, clearValue,
                                           IID_PPV_ARGS(&m_resource)));
}

D3D12Buffer::D3D12Buffer(rcp<D3D12ResourceManager> manager, const D3D12_HEAP_PROPERTIES& heap, uint32_t sizeInBytes,
                         D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags)
    : D3D12Resource(std::move(manager), heap, bufferDesc(sizeInBytes), initialState, heapFlags),
      m_sizeInBytes(sizeInBytes) {}

// Returns null both when the buffer was never created and when Map fails, so callers need a single
// check. The memory must be on a CPU-visible heap, as it is for buffers from makeUploadBuffer.
void* D3D12Buffer::map() {
  void* data = nullptr;
  if (!m_resource) return nullptr;
  checkD3D(m_resource->Map(0, nullptr, &data));
  return data;
}

void D3D12Buffer::unmap() {
  if (m_resource) m_resource->Unmap(0, nullptr);
}

// ---- the factory ------------------------------------------------------------------------

rcp<D3D12Texture> D3D12ResourceManager::makeTexture(uint32_t width, uint32_t height, uint16_t mipCount,
                                                    DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags,
                                                    D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags,
                                                    const D3D12_CLEAR_VALUE* clearValue, uint32_t sampleCount) {
  // The unknown layout lets the driver arrange the texels, which is why pixel data has to arrive
  // through a copy with footprints. An alignment of 0 asks for the default.
  D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0,    width, height, 1, mipCount, format, {sampleCount, 0},
                        D3D12_TEXTURE_LAYOUT_UNKNOWN,       flags};
  // The wrapper comes back non-null even if the GPU resource could not be created; test resource()
  // on it.
  return make_rcp<D3D12Texture>(ref_rcp(this), d, initialState, heapFlags, clearValue);
}

rcp<D3D12TextureArray> D3D12ResourceManager::makeTextureArray(uint32_t width, uint16_t arraySize, uint16_t mipCount,
                                                              DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags,
                                                              D3D12_RESOURCE_STATES initialState,
                                                              D3D12_HEAP_FLAGS heapFlags) {
  // The array consists of one-dimensional textures, so the height is 1 and arraySize goes where a
  // volume texture would have its depth.
  D3D12_RESOURCE_DESC d{D3D12_RESOURCE_DIMENSION_TEXTURE1D, 0,    width, 1, arraySize, mipCount, format, {1, 0},
                        D3D12_TEXTURE_LAYOUT_UNKNOWN,       flags};
  return make_rcp<D3D12TextureArray>(ref_rcp(this), d, initialState, heapFlags, nullptr);
}

rcp<D3D12Buffer> D3D12ResourceManager::makeBuffer(uint32_t sizeInBytes, D3D12_RESOURCE_STATES initialState,
                                                  D3D12_HEAP_FLAGS heapFlags) {
  return make_rcp<D3D12Buffer>(ref_rcp(this), defaultHeapProperties(), sizeInBytes, initialState, heapFlags);
}

rcp<D3D12Buffer> D3D12ResourceManager::makeUploadBuffer(uint32_t sizeInBytes, D3D12_RESOURCE_STATES initialState,
                                                        D3D12_HEAP_FLAGS heapFlags) {
  return make_rcp<D3D12Buffer>(ref_rcp(this), uploadHeapProperties(), sizeInBytes, initialState, heapFlags);
}

rcp<D3D12DescriptorHeap> D3D12ResourceManager::makeHeap(uint32_t numDescriptors, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                                        D3D12_DESCRIPTOR_HEAP_FLAGS flags) {
  return make_rcp<D3D12DescriptorHeap>(ref_rcp(this), numDescriptors, type, flags);
}

rcp<D3D12VolatileBuffer> D3D12ResourceManager::makeVolatileBuffer(uint32_t sizeInBytes, D3D12_HEAP_FLAGS gpuHeapFlags) {
  // The object starts with no buffers at all; resize() creates both, so it has to run before
  // anyone asks for the upload buffer.
  auto buffer = make_rcp<D3D12VolatileBuffer>(ref_rcp(this), gpuHeapFlags);
  buffer->resize(sizeInBytes);
  return buffer;
}

rcp<D3D12Texture> D3D12ResourceManager::makeExternalTexture(ID3D12Resource* resource,
                                                            D3D12_RESOURCE_STATES currentState) {
  return make_rcp<D3D12Texture>(ref_rcp(this), resource, currentState);
}

// Records a barrier from the remembered state to the new one. The memory is updated when the
// barrier is recorded, not when the GPU runs it, so command lists must execute in the order in
// which they were recorded.
void D3D12ResourceManager::transitionResource(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                              D3D12_RESOURCE_STATES state) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  // One state is kept for the whole resource, so mips and layers always move together here.
  b.Transition = {resource->resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, resource->m_lastState, state};
  list->ResourceBarrier(1, &b);
  resource->m_lastState = state;
}

namespace {

// Makes earlier unordered accesses to the resource finish before later ones start. The resource
// state does not change, so m_lastState is left alone.
void uavBarrier(ID3D12GraphicsCommandList* list, D3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.UAV.pResource = resource->resource();
  list->ResourceBarrier(1, &b);
}

}  // namespace

// Direct3D needs the same view twice: gpuHandle in the shader-visible heap bound to the list, and
// cpuHandle in a heap that is not shader-visible. Pass barriers as false only when the caller
// orders the surrounding accesses itself.
void D3D12ResourceManager::clearUnorderedAccessViewUint(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                                        D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle,
                                                        D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle, const UINT values[4],
                                                        bool barriers) {
  if (barriers) uavBarrier(list, resource);
  // Zero rectangles with a null pointer clears the entire view.
  list->ClearUnorderedAccessViewUint(gpuHandle, cpuHandle, resource->resource(), values, 0, nullptr);
  if (barriers) uavBarrier(list, resource);
}

void D3D12ResourceManager::clearUnorderedAccessViewFloat(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                                         D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle,
                                                         D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle, const float values[4],
                                                         bool barriers) {
  if (barriers) uavBarrier(list, resource);
  list->ClearUnorderedAccessViewFloat(gpuHandle, cpuHandle, resource->resource(), values, 0, nullptr);
  if (barriers) uavBarrier(list, resource);
}

// ---- volatile buffers ---------------------------------------------------------------

D3D12VolatileBuffer::D3D12VolatileBuffer(rcp<D3D12ResourceManager> manager, D3D12_HEAP_FLAGS gpuHeapFlags)
    : GPUResource(std::move(manager)), m_gpuHeapFlags(gpuHeapFlags) {}

// The previous pair goes to the manager's deferred release with its references.
void D3D12VolatileBuffer::resize(uint32_t sizeInBytes) {
  // Both buffers are always replaced together at one size, which lets syncToGpu copy the full
  // upload buffer without a bounds check.
  auto* m = static_cast<D3D12ResourceManager*>(manager());
  m_uploadBuffer = m->makeUploadBuffer(sizeInBytes, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_HEAP_FLAG_NONE);
  m_gpuBuffer = m->makeBuffer(sizeInBytes, D3D12_RESOURCE_STATE_COMMON, m_gpuHeapFlags);
}

// Records the copy from the upload buffer to the GPU buffer. The GPU buffer is in COMMON before
// and after, so a later sync starts from the same state. The CPU must have finished writing before
// the list executes.
void D3D12VolatileBuffer::syncToGpu(ID3D12GraphicsCommandList* list) {
  auto barrier = [&](D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {m_gpuBuffer->resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, m_gpuBuffer->m_lastState, after};
    list->ResourceBarrier(1, &b);
    m_gpuBuffer->m_lastState = after;
  };
  barrier(D3D12_RESOURCE_STATE_COPY_DEST);
  list->CopyBufferRegion(m_gpuBuffer->resource(), 0, m_uploadBuffer->resource(), 0, m_uploadBuffer->sizeInBytes());
  barrier(D3D12_RESOURCE_STATE_COMMON);
}

// ---- descriptor heaps ----------------------------------------------------------------

D3D12DescriptorHeap::D3D12DescriptorHeap(rcp<D3D12ResourceManager> manager, uint32_t numDescriptors,
                                         D3D12_DESCRIPTOR_HEAP_TYPE type, D3D12_DESCRIPTOR_HEAP_FLAGS flags)
    : GPUResource(manager) {
  // The base class was given a copy of manager rather than a moved one because the body still
  // needs it.
  ID3D12Device* device = manager->device();
  D3D12_DESCRIPTOR_HEAP_DESC desc{type, numDescriptors, flags, 0};
  checkD3D(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&m_heap)));
  // The distance between descriptors depends on the heap type and the GPU, so it is queried once
  // and kept for the handle arithmetic.
  m_descriptorSize = device->GetDescriptorHandleIncrementSize(type);
}

// Steps from the heap's start by whole descriptors: with an increment of 32 bytes, index 3 lies 96
// bytes in. The index must be below the count the heap was made with.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeap::cpuHandle(uint32_t index) const {
  D3D12_CPU_DESCRIPTOR_HANDLE h = m_heap->GetCPUDescriptorHandleForHeapStart();
  h.ptr += SIZE_T(index) * m_descriptorSize;
  return h;
}

// Meaningful only for a heap created with the shader-visible flag.
D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeap::gpuHandle(uint32_t index) const {
  D3D12_GPU_DESCRIPTOR_HANDLE h = m_heap->GetGPUDescriptorHandleForHeapStart();
  h.ptr += UINT64(index) * m_descriptorSize;
  return h;
}

// A render target view needs a concrete format, so typeless ones are given a UNORM reading;
// R8G8B8A8_TYPELESS becomes R8G8B8A8_UNORM. Other formats pass through unchanged.
DXGI_FORMAT renderTargetViewFormat(DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_R8G8B8A8_TYPELESS) return DXGI_FORMAT_R8G8B8A8_UNORM;
  if (format == DXGI_FORMAT_R16G16B16A16_TYPELESS) return DXGI_FORMAT_R16G16B16A16_UNORM;
  if (format == DXGI_FORMAT_B8G8R8A8_TYPELESS) return DXGI_FORMAT_B8G8R8A8_UNORM;
  return format;
}

void D3D12DescriptorHeap::writeRtv(ID3D12Device* device, uint32_t index, D3D12Texture* texture) {
  D3D12_RENDER_TARGET_VIEW_DESC d{};
  d.Format = renderTargetViewFormat(texture->desc().Format);
  d.ViewDimension =
      texture->desc().SampleDesc.Count > 1 ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
  // The multisampled view has no mip or plane to choose, so only the single-sampled case fills in
  // its part of the union.
  if (d.ViewDimension == D3D12_RTV_DIMENSION_TEXTURE2D) d.Texture2D = {0, 0};
  device->CreateRenderTargetView(texture->resource(), &d, cpuHandle(index));
}

void D3D12DescriptorHeap::writeDsv(ID3D12Device* device, uint32_t index, D3D12Texture* texture) {
  D3D12_DEPTH_STENCIL_VIEW_DESC d{};
  // No typeless mapping happens here: the texture itself has to be created with a depth format.
  d.Format = texture->desc().Format;
  d.ViewDimension =
      texture->desc().SampleDesc.Count > 1 ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
  d.Flags = D3D12_DSV_FLAG_NONE;
  if (d.ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2D) d.Texture2D = {0};
  device->CreateDepthStencilView(texture->resource(), &d, cpuHandle(index));
}

void D3D12DescriptorHeap::writeTextureSrv(ID3D12Device* device, uint32_t index, D3D12Texture* texture) {
  D3D12_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = texture->m_srvFormat;
  // A format set on the texture wins. Without one, the resource's own format is used, with
  // typeless formats replaced because a shader view cannot be typeless.
  if (d.Format == DXGI_FORMAT_UNKNOWN) {
    d.Format = texture->desc().Format;
    if (d.Format == DXGI_FORMAT_R16G16B16A16_TYPELESS) d.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    if (d.Format == DXGI_FORMAT_R8G8B8A8_TYPELESS) d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    if (d.Format == DXGI_FORMAT_B8G8R8A8_TYPELESS) d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  }
  d.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  d.Texture2D = {0, texture->desc().MipLevels, 0, 0.0f};
  device->CreateShaderResourceView(texture->resource(), &d, cpuHandle(index));
}

void D3D12DescriptorHeap::writeTextureArraySrv(ID3D12Device* device, uint32_t index, D3D12TextureArray* array) {
  D3D12_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = array->desc().Format;
  d.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
  d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  d.Texture1DArray = {0, array->desc().MipLevels, 0, array->desc().DepthOrArraySize, 0.0f};
  device->CreateShaderResourceView(array->resource(), &d, cpuHandle(index));
}

// Writes a view whose elements are structureStride bytes, while the caller counts in larger items.
// With 64-byte items and a stride of 16, k is 4, so firstItem 3 and itemCount 5 give first element
// 12 and 20 elements. The item size must be a non-zero multiple of the stride.
void D3D12DescriptorHeap::writeStructuredBufferSrv(ID3D12Device* device, uint32_t index, D3D12Buffer* buffer,
                                                   uint32_t itemCount, uint32_t itemSizeInBytes,
                                                   uint32_t structureStride, uint32_t firstItem) {
  const uint32_t k = itemSizeInBytes / structureStride;
  D3D12_SHADER_RESOURCE_VIEW_DESC d{};
  // Buffers carry the unknown format, which is what Direct3D demands for a structured view; the
  // stride describes the element instead.
  d.Format = buffer->desc().Format;
  d.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  d.Buffer = {uint64_t(k) * firstItem, k * itemCount, structureStride, D3D12_BUFFER_SRV_FLAG_NONE};
  device->CreateShaderResourceView(buffer->resource(), &d, cpuHandle(index));
}

// With no resource to inspect, the description alone tells Direct3D the kind of view. Such a null
// descriptor keeps a slot valid when there is nothing to bind.
void D3D12DescriptorHeap::writeNullBufferSrv(ID3D12Device* device, uint32_t index, uint32_t structureStride) {
  D3D12_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = DXGI_FORMAT_UNKNOWN;
  d.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  d.Buffer = {0, 0, structureStride, D3D12_BUFFER_SRV_FLAG_NONE};
  device->CreateShaderResourceView(nullptr, &d, cpuHandle(index));
}

void D3D12DescriptorHeap::writeNullTexture2DSrv(ID3D12Device* device, uint32_t index, DXGI_FORMAT format) {
  D3D12_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = format;
  d.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  d.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  d.Texture2D = {0, 1, 0, 0.0f};
  device->CreateShaderResourceView(nullptr, &d, cpuHandle(index));
}

// The format is a parameter because it may differ from the resource's own, as when a typeless
// colour plane is viewed as R32_UINT.
void D3D12DescriptorHeap::writeTexture2DUav(ID3D12Device* device, uint32_t index, D3D12Resource* resource,
                                            DXGI_FORMAT format) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC d{};
  d.Format = format;
  d.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  d.Texture2D = {0, 0};
  device->CreateUnorderedAccessView(resource->resource(), nullptr, &d, cpuHandle(index));
}

void D3D12DescriptorHeap::writeSampler(ID3D12Device* device, uint32_t index, const D3D12_SAMPLER_DESC& desc) {
  device->CreateSampler(&desc, cpuHandle(index));
}

// ---- pools --------------------------------------------------------------------------

rcp<D3D12DescriptorHeap> D3D12DescriptorHeapPool::acquire() {
  // A heap whose creation failed is not handed out again: a new one is tried.
  if (rcp<GPUResource> idle = GPUResourcePool::acquire()) {
    // The pool stores the base type. The cast holds because heaps of this pool are what gets
    // recycled into it.
    rcp<D3D12DescriptorHeap> heap = downcast<D3D12DescriptorHeap>(std::move(idle));
    if (heap->heap()) return heap;
  }
  return static_cast<D3D12ResourceManager*>(manager())->makeHeap(m_numDescriptors, m_type, m_flags);
}

rcp<D3D12VolatileBuffer> D3D12VolatileBufferPool::acquire() {
  rcp<D3D12VolatileBuffer> buffer;
  if (rcp<GPUResource> idle = GPUResourcePool::acquire()) buffer = downcast<D3D12VolatileBuffer>(std::move(idle));
  if (!buffer)
    return static_cast<D3D12ResourceManager*>(manager())->makeVolatileBuffer(m_targetSizeInBytes, D3D12_HEAP_FLAG_NONE);
  // A recycled pair may date from before the target size changed. It is remade on any difference,
  // so buffers shrink as well as grow.
  if (buffer->uploadBuffer()->sizeInBytes() != m_targetSizeInBytes) buffer->resize(m_targetSizeInBytes);
  return buffer;
}

}  // namespace rive::gpu
