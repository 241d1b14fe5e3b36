// The Direct3D 12 backend's GPU objects: committed resources, buffers, textures,
// one-dimensional texture arrays, descriptor heaps and volatile buffers, made
// by one factory (the resource manager) and released only after the GPU has
// passed the frame that last used them (frame numbers are fence values). Also
// the two recycling pools, the descriptor writers, state transitions and
// unordered-access clears.
#pragma once

#include <d3d12_standin.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "rive/renderer/gpu_resource.hpp"

namespace rive::gpu {

class D3D12Resource;
class D3D12Buffer;
class D3D12Texture;
class D3D12TextureArray;

// The typed format that render-target views (and resolves) of a texture of
// `format` take: typeless formats read as unorm.
DXGI_FORMAT renderTargetViewFormat(DXGI_FORMAT format);

class D3D12DescriptorHeap;
class D3D12VolatileBuffer;

class D3D12ResourceManager : public GPUResourceManager {
 public:
  explicit D3D12ResourceManager(Microsoft::WRL::ComPtr<ID3D12Device> device) : m_device(std::move(device)) {}
  ID3D12Device* device() const { return m_device.Get(); }

  rcp<D3D12Texture> makeTexture(uint32_t width, uint32_t height, uint16_t mipCount, DXGI_FORMAT format,
                                D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initialState,
                                D3D12_HEAP_FLAGS heapFlags, const D3D12_CLEAR_VALUE* clearValue = nullptr,
                                uint32_t sampleCount = 1);
  rcp<D3D12TextureArray> makeTextureArray(uint32_t width, uint16_t arraySize, uint16_t mipCount, DXGI_FORMAT format,
                                          D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initialState,
                                          D3D12_HEAP_FLAGS heapFlags);
  rcp<D3D12Buffer> makeBuffer(uint32_t sizeInBytes, D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags);
  rcp<D3D12Buffer> makeUploadBuffer(uint32_t sizeInBytes, D3D12_RESOURCE_STATES initialState,
                                    D3D12_HEAP_FLAGS heapFlags);
  rcp<D3D12DescriptorHeap> makeHeap(uint32_t numDescriptors, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                    D3D12_DESCRIPTOR_HEAP_FLAGS flags);
  rcp<D3D12VolatileBuffer> makeVolatileBuffer(uint32_t sizeInBytes, D3D12_HEAP_FLAGS gpuHeapFlags);
  rcp<D3D12Texture> makeExternalTexture(ID3D12Resource* resource, D3D12_RESOURCE_STATES currentState);

  // One transition barrier from the recorded state to `state` (recorded even
  // when the two are equal: callers transition only on a change).
  void transitionResource(ID3D12GraphicsCommandList* list, D3D12Resource* resource, D3D12_RESOURCE_STATES state);
  void clearUnorderedAccessViewUint(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                    D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
                                    const UINT values[4], bool barriers);
  void clearUnorderedAccessViewFloat(ID3D12GraphicsCommandList* list, D3D12Resource* resource,
                                     D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
                                     const float values[4], bool barriers);

 private:
  Microsoft::WRL::ComPtr<ID3D12Device> m_device;
};

// The default heap (node masks 1) and the upload heap.
D3D12_HEAP_PROPERTIES defaultHeapProperties();
D3D12_HEAP_PROPERTIES uploadHeapProperties();

// The debug layer's errors and warnings stored since the last call; the queue
// is left empty.
std::vector<std::string> takeDebugMessages(ID3D12InfoQueue* queue);

class D3D12Resource : public GPUResource {
 public:
  // In the default heap; in the given heap; or wrapping an existing resource.
  D3D12Resource(rcp<D3D12ResourceManager> manager, const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initialState,
                D3D12_HEAP_FLAGS heapFlags, const D3D12_CLEAR_VALUE* clearValue);
  D3D12Resource(rcp<D3D12ResourceManager> manager, const D3D12_HEAP_PROPERTIES& heap, const D3D12_RESOURCE_DESC& desc,
                D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags);
  D3D12Resource(rcp<D3D12ResourceManager> manager, ID3D12Resource* resource, D3D12_RESOURCE_STATES currentState);

  ID3D12Resource* resource() const { return m_resource.Get(); }
  D3D12_RESOURCE_STATES lastState() const { return m_lastState; }
  const D3D12_RESOURCE_DESC& desc() const { return m_desc; }

 protected:
  friend class D3D12ResourceManager;
  friend class D3D12VolatileBuffer;
  void create(ID3D12Device* device, D3D12_HEAP_FLAGS heapFlags, const D3D12_CLEAR_VALUE* clearValue);

  Microsoft::WRL::ComPtr<ID3D12Resource> m_resource;
  D3D12_RESOURCE_STATES m_lastState;
  D3D12_RESOURCE_DESC m_desc;
  D3D12_HEAP_PROPERTIES m_heapPropeties;
  D3D12_HEAP_FLAGS m_heapFlags;
};

class D3D12Buffer final : public D3D12Resource {
 public:
  D3D12Buffer(rcp<D3D12ResourceManager> manager, const D3D12_HEAP_PROPERTIES& heap, uint32_t sizeInBytes,
              D3D12_RESOURCE_STATES initialState, D3D12_HEAP_FLAGS heapFlags);
  // Null after an absorbed device loss: write nothing then.
  void* map();
  void unmap();
  uint32_t sizeInBytes() const { return m_sizeInBytes; }

 private:
  uint32_t m_sizeInBytes;
};

class D3D12Texture final : public D3D12Resource {
 public:
  using D3D12Resource::D3D12Resource;
  // The shader-resource view's format; UNKNOWN derives it from the resource's.
  DXGI_FORMAT m_srvFormat = DXGI_FORMAT_UNKNOWN;
  rcp<D3D12Buffer> pendingUpload;
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> pendingFootprints;
};

class D3D12TextureArray final : public D3D12Resource {
 public:
  using D3D12Resource::D3D12Resource;
};

class D3D12DescriptorHeap final : public GPUResource {
 public:
  D3D12DescriptorHeap(rcp<D3D12ResourceManager> manager, uint32_t numDescriptors, D3D12_DESCRIPTOR_HEAP_TYPE type,
                      D3D12_DESCRIPTOR_HEAP_FLAGS flags);
  ID3D12DescriptorHeap* heap() const { return m_heap.Get(); }
  D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle(uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle(uint32_t index) const;

  void writeRtv(ID3D12Device* device, uint32_t index, D3D12Texture* texture);
  void writeDsv(ID3D12Device* device, uint32_t index, D3D12Texture* texture);
  void writeTextureSrv(ID3D12Device* device, uint32_t index, D3D12Texture* texture);
  void writeTextureArraySrv(ID3D12Device* device, uint32_t index, D3D12TextureArray* array);
  void writeStructuredBufferSrv(ID3D12Device* device, uint32_t index, D3D12Buffer* buffer, uint32_t itemCount,
                                uint32_t itemSizeInBytes, uint32_t structureStride, uint32_t firstItem);
  void writeNullBufferSrv(ID3D12Device* device, uint32_t index, uint32_t structureStride);
  void writeNullTexture2DSrv(ID3D12Device* device, uint32_t index, DXGI_FORMAT format);
  void writeTexture2DUav(ID3D12Device* device, uint32_t index, D3D12Resource* resource, DXGI_FORMAT format);
  void writeSampler(ID3D12Device* device, uint32_t index, const D3D12_SAMPLER_DESC& desc);

 private:
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> m_heap;
  uint32_t m_descriptorSize = 0;
};

// Filled by the CPU each flush in an upload buffer, read by the GPU from a
// default-heap copy of the same size.
class D3D12VolatileBuffer final : public GPUResource {
 public:
  D3D12VolatileBuffer(rcp<D3D12ResourceManager> manager, D3D12_HEAP_FLAGS gpuHeapFlags);
  void resize(uint32_t sizeInBytes);
  void syncToGpu(ID3D12GraphicsCommandList* list);
  D3D12Buffer* uploadBuffer() const { return m_uploadBuffer.get(); }
  D3D12Buffer* gpuBuffer() const { return m_gpuBuffer.get(); }
  uint64_t m_mapSizeInBytes = 0;

 private:
  rcp<D3D12Buffer> m_uploadBuffer;
  rcp<D3D12Buffer> m_gpuBuffer;
  D3D12_HEAP_FLAGS m_gpuHeapFlags;
};

class D3D12DescriptorHeapPool final : public GPUResourcePool {
 public:
  D3D12DescriptorHeapPool(rcp<D3D12ResourceManager> manager, uint32_t numDescriptors, D3D12_DESCRIPTOR_HEAP_TYPE type,
                          D3D12_DESCRIPTOR_HEAP_FLAGS flags)
      : GPUResourcePool(std::move(manager), 8), m_numDescriptors(numDescriptors), m_type(type), m_flags(flags) {}
  rcp<D3D12DescriptorHeap> acquire();

 private:
  uint32_t m_numDescriptors;
  D3D12_DESCRIPTOR_HEAP_TYPE m_type;
  D3D12_DESCRIPTOR_HEAP_FLAGS m_flags;
};

class D3D12VolatileBufferPool final : public GPUResourcePool {
 public:
  // The target is never below the minimum.
  D3D12VolatileBufferPool(rcp<D3D12ResourceManager> manager, uint32_t minSizeInBytes, uint32_t initialSizeInBytes)
      : GPUResourcePool(std::move(manager), 8),
        m_minSizeInBytes(minSizeInBytes),
        m_targetSizeInBytes(std::max(minSizeInBytes, initialSizeInBytes)) {}
  void setTargetSize(uint32_t sizeInBytes) { m_targetSizeInBytes = std::max(sizeInBytes, m_minSizeInBytes); }
  uint32_t targetSize() const { return m_targetSizeInBytes; }
  rcp<D3D12VolatileBuffer> acquire();

 private:
  uint32_t m_minSizeInBytes;
  uint32_t m_targetSizeInBytes;
};

}  // namespace rive::gpu
