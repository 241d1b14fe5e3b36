// The Direct3D 12 stand-in's objects: device, queues, allocators, graphics
// command lists, descriptor heaps, root signatures, pipeline states and
// libraries, committed resources, fences, query heaps and the info queue.
// Resource memory and fences are the device core's (d3dcore.h), so the
// Direct3D 11 stand-in opens the same memory and fences through shared handles;
// draws and dispatches run on the soft GPU when a queue executes a list.
//
// Handles and addresses:
//  - A descriptor handle (CPU or GPU) is the address of a Descriptor in its
//    heap; the increment of every heap type is sizeof(Descriptor). Handles are
//    checked against the live heaps before they are followed.
//  - A buffer's GPU virtual address is the address of its memory; addresses
//    are looked up among the live buffers before they are read.
#pragma once

#include <d3d12_standin.h>
#include <d3d11_4.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3d11_child.h"
#include "d3dcore.h"
#include "pipeline.h"
#include "views.h"

// The platform's results for a pipeline library made elsewhere (winerror.h).
#ifndef D3D12_ERROR_ADAPTER_NOT_FOUND
#define D3D12_ERROR_ADAPTER_NOT_FOUND HRESULT(0x887E0001L)
#define D3D12_ERROR_DRIVER_VERSION_MISMATCH HRESULT(0x887E0002L)
#endif

namespace ulvo::d3d12 {

using Microsoft::WRL::ComPtr;

class Device;

// Messages a device recorded; a device made after the debug layer was enabled
// exposes them through ID3D12InfoQueue.
struct MessageLog {
  struct Message {
    D3D12_MESSAGE_CATEGORY category;
    D3D12_MESSAGE_SEVERITY severity;
    D3D12_MESSAGE_ID id;
    std::string text;
  };
  std::mutex mutex;
  std::vector<Message> messages;
  uint64_t limit = 1024;
  uint64_t discarded = 0;
  bool muted = false;
  bool breakOnSeverity[5] = {};
};

// Reference counting, QueryInterface along one interface chain, the device
// and private data. A child keeps its device alive, as on the platform.
template <class Top, class... Bases>
class Child : public Top {
 public:
  explicit Child(Device* device);
  virtual ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == __uuidof(Top) || ((riid == __uuidof(Bases)) || ...) || riid == __uuidof(ID3D12Object) ||
        riid == __uuidof(IUnknown)) {
      *object = static_cast<Top*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return privateData_.get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return privateData_.set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return privateData_.setInterface(guid, object);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;

  Device* device() const { return device_; }

 private:
  std::atomic<ULONG> references_{1};
  Device* device_;
  d3d11::PrivateData privateData_;
};

// ---- resources --------------------------------------------------------------------

class Resource final : public Child<ID3D12Resource, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  Resource(Device* device, std::shared_ptr<d3dcore::Resource> core, const D3D12_RESOURCE_DESC& desc,
           const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags, D3D12_RESOURCE_STATES state);
  ~Resource() override;

  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
  void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override;
  HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override;
  HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override;
  HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) override;

  const std::shared_ptr<d3dcore::Resource>& core() const { return core_; }
  const D3D12_RESOURCE_DESC& desc() const { return desc_; }
  bool isBuffer() const { return desc_.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  bool shared() const { return heapFlags_ & D3D12_HEAP_FLAG_SHARED; }

  // The state each subresource is in as the queue's work reaches it. Barriers
  // move it; misuse is reported by the debug layer (Device::message).
  std::mutex stateMutex;
  std::vector<D3D12_RESOURCE_STATES> states;

 private:
  std::shared_ptr<d3dcore::Resource> core_;
  D3D12_RESOURCE_DESC desc_;
  D3D12_HEAP_PROPERTIES heap_;
  D3D12_HEAP_FLAGS heapFlags_;
};

Resource* resourceOf(ID3D12Resource* resource);

// A live buffer's memory that holds `address`: the resource and the bytes from
// the address to the buffer's end (null when no live buffer holds it).
struct AddressRange {
  std::shared_ptr<d3dcore::Resource> resource;
  uint8_t* data = nullptr;
  uint64_t size = 0;
};
AddressRange lookUpAddress(D3D12_GPU_VIRTUAL_ADDRESS address);

// ---- descriptors --------------------------------------------------------------------

struct Descriptor {
  enum class Kind : uint8_t { empty, cbv, srv, uav, rtv, dsv, sampler };
  Kind kind = Kind::empty;
  softgpu::ImageKind imageKind = softgpu::ImageKind::Tex2D;
  bool buffer = false;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t firstMip = 0, mips = 1, firstSlice = 0, slices = 1;
  uint64_t firstElement = 0;                    // buffers; byte offset for constant buffers
  uint32_t elements = 0, elementBytes = 0;      // buffers; size in bytes for constant buffers
  std::shared_ptr<d3dcore::Resource> resource;  // null for a null descriptor
  softgpu::SamplerState sampler;
};

// A view's memory made from a descriptor, for one draw or clear; false for a
// null or empty descriptor.
bool viewMemory(const Descriptor& d, d3d11::soft::ViewMemory& v);

class DescriptorHeap final : public Child<ID3D12DescriptorHeap, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);
  ~DescriptorHeap() override;
  D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override;
  D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override;
  const D3D12_DESCRIPTOR_HEAP_DESC& desc() const { return desc_; }

 private:
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  std::vector<Descriptor> slots_;
};

// The descriptor at a handle, with its heap's type and shader visibility, or
// null when the handle is in no live heap. `count` descriptors from it must
// lie in the same heap.
struct HeapSlot {
  Descriptor* descriptor = nullptr;
  D3D12_DESCRIPTOR_HEAP_TYPE type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  bool shaderVisible = false;
};
HeapSlot lookUpDescriptor(uint64_t handle, uint32_t count = 1);

// ---- root signatures ------------------------------------------------------------------

// A root signature in the 1.1 form, owned (the versioned description points into it).
struct RootLayout {
  std::vector<D3D12_ROOT_PARAMETER1> parameters;
  std::vector<std::vector<D3D12_DESCRIPTOR_RANGE1>> ranges;  // per parameter
  std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
  D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
};

// The RTS0 part in the documented binary form, version 1.0 or 1.1.
std::vector<uint8_t> writeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc);
// Reads an RTS0 part or a container holding one; false (with a reason) for
// anything else. `version` gets the form it was written in.
bool readRootSignature(const void* data, size_t size, RootLayout& layout, D3D_ROOT_SIGNATURE_VERSION& version,
                       std::string* error);
// What a description holds that a root signature may not (empty text: valid).
std::string checkRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc);

class RootSignature final : public Child<ID3D12RootSignature, ID3D12DeviceChild> {
 public:
  RootSignature(Device* device, RootLayout layout) : Child(device), layout(std::move(layout)) {}
  RootLayout layout;
};

// ---- pipelines ---------------------------------------------------------------------

using d3d11::soft::LayoutElement;

class PipelineState final : public Child<ID3D12PipelineState, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  using Child::Child;
  HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob** blob) override;

  bool compute = false;
  std::shared_ptr<const softgpu::Program> vs, ps, cs;
  std::vector<LayoutElement> layout;
  softgpu::BlendState blend;
  softgpu::RasterizerState raster;
  softgpu::DepthStencilState depthStencil;
  uint32_t sampleMask = 0xFFFFFFFFu;
  D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  // What the description held, for a pipeline library's check that a load
  // asks for the pipeline that was stored.
  uint64_t key = 0;
};

// The content key of a description (shaders, states, layout, formats).
uint64_t graphicsKey(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);
uint64_t computeKey(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc);

class PipelineLibrary final : public Child<ID3D12PipelineLibrary1, ID3D12PipelineLibrary, ID3D12DeviceChild> {
 public:
  using Child::Child;
  // Reads a serialized library; E_INVALIDARG for damaged bytes and
  // D3D12_ERROR_DRIVER_VERSION_MISMATCH or D3D12_ERROR_ADAPTER_NOT_FOUND for
  // another driver's or adapter's.
  HRESULT load(const void* blob, size_t size);

  HRESULT STDMETHODCALLTYPE StorePipeline(LPCWSTR name, ID3D12PipelineState* pipeline) override;
  HRESULT STDMETHODCALLTYPE LoadGraphicsPipeline(LPCWSTR name, const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                 REFIID riid, void** pipeline) override;
  HRESULT STDMETHODCALLTYPE LoadComputePipeline(LPCWSTR name, const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                REFIID riid, void** pipeline) override;
  SIZE_T STDMETHODCALLTYPE GetSerializedSize() override;
  HRESULT STDMETHODCALLTYPE Serialize(void* data, SIZE_T size) override;
  HRESULT STDMETHODCALLTYPE LoadPipeline(LPCWSTR, const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID, void**) override;

 private:
  struct Entry {
    bool compute;
    uint64_t key;
  };
  std::vector<uint8_t> serialized();
  template <class Desc>
  HRESULT loadPipeline(const char* call, LPCWSTR name, const Desc* desc, REFIID riid, void** out);
  std::mutex mutex_;
  std::map<std::u16string, Entry> entries_;
};

// ---- synchronisation and queries --------------------------------------------------------

class Fence final : public Child<ID3D12Fence1, ID3D12Fence, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  Fence(Device* device, std::shared_ptr<d3dcore::Fence> core, D3D12_FENCE_FLAGS flags)
      : Child(device), core(std::move(core)), flags(flags) {}
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;
  D3D12_FENCE_FLAGS STDMETHODCALLTYPE GetCreationFlags() override { return flags; }
  std::shared_ptr<d3dcore::Fence> core;
  D3D12_FENCE_FLAGS flags;
};

class QueryHeap final : public Child<ID3D12QueryHeap, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc)
      : Child(device), desc(desc), values(std::make_shared<std::vector<uint64_t>>(desc.Count)) {}
  D3D12_QUERY_HEAP_DESC desc;
  std::shared_ptr<std::vector<uint64_t>> values;
};

// GPU timestamps: nanoseconds of the steady clock.
uint64_t timestampNow();
inline constexpr uint64_t kTimestampFrequency = 1000000000;

// ---- command lists ------------------------------------------------------------------

class CommandAllocator final : public Child<ID3D12CommandAllocator, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : Child(device), type(type) {}
  HRESULT STDMETHODCALLTYPE Reset() override;
  D3D12_COMMAND_LIST_TYPE type;
  std::atomic<int> openLists{0};  // lists recording into it
};

// The state a list's commands see as they run on the queue.
struct ExecutionState;
using Command = std::function<void(ExecutionState&)>;

// A closed list's commands, kept alive by the queue while they wait to run.
struct Recording {
  std::vector<Command> commands;
};

class CommandList;
class CommandQueue final : public Child<ID3D12CommandQueue, ID3D12Pageable, ID3D12DeviceChild> {
 public:
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
  ~CommandQueue() override;

  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                            const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                            const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                            D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, ID3D12Resource*,
                                          const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
                                          D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpu, UINT64* cpu) override;
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

 private:
  void submit(std::function<void()> run);
  D3D12_COMMAND_QUEUE_DESC desc_;
  std::shared_ptr<d3dcore::HeldCommands> held_;
};

class CommandList final
    : public Child<ID3D12GraphicsCommandList4, ID3D12GraphicsCommandList3, ID3D12GraphicsCommandList2,
                   ID3D12GraphicsCommandList1, ID3D12GraphicsCommandList, ID3D12CommandList, ID3D12DeviceChild> {
 public:
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type) : Child(device), type_(type) {}
  ~CommandList() override;
  // Opens the list on an allocator (creation and Reset).
  HRESULT open(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial);
  // The closed recording, or null while the list is open.
  std::shared_ptr<const Recording> closed() const { return open_ ? nullptr : recording_; }

  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) override;
  void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* pipeline) override;
  void STDMETHODCALLTYPE DrawInstanced(UINT vertices, UINT instances, UINT firstVertex, UINT firstInstance) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indices, UINT instances, UINT firstIndex, INT baseVertex,
                                              UINT firstInstance) override;
  void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
                                          UINT64 bytes) override;
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z,
                                           const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box) override;
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
  void STDMETHODCALLTYPE CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                   const D3D12_TILE_REGION_SIZE*, ID3D12Resource*, UINT64,
                                   D3D12_TILE_COPY_FLAGS) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* dst, UINT dstSub, ID3D12Resource* src, UINT srcSub,
                                            DXGI_FORMAT format) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT factor[4]) override;
  void STDMETHODCALLTYPE OMSetStencilRef(UINT ref) override;
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pipeline) override;
  void STDMETHODCALLTYPE ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
  void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList*) override;
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override;
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT index, UINT count, const void* values, UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* values,
                                                       UINT offset) override;
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override;
  void STDMETHODCALLTYPE SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL range,
                                            const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth,
                                               UINT8 stencil, UINT rectCount, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT rectCount,
                                               const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpu, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                      ID3D12Resource* resource, const UINT values[4], UINT rectCount,
                                                      const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpu, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                       ID3D12Resource* resource, const FLOAT values[4], UINT rectCount,
                                                       const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) override {}
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first, UINT count,
                                          ID3D12Resource* destination, UINT64 offset) override;
  void STDMETHODCALLTYPE SetPredication(ID3D12Resource*, UINT64, D3D12_PREDICATION_OP) override;
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64, ID3D12Resource*,
                                         UINT64) override;
  // ID3D12GraphicsCommandList1 to 3: only WriteBufferImmediate runs; the others
  // are not available (an error, and Close fails).
  void STDMETHODCALLTYPE AtomicCopyBufferUINT(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                              ID3D12Resource* const*, const D3D12_SUBRESOURCE_RANGE_UINT64*) override;
  void STDMETHODCALLTYPE AtomicCopyBufferUINT64(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                                ID3D12Resource* const*, const D3D12_SUBRESOURCE_RANGE_UINT64*) override;
  void STDMETHODCALLTYPE OMSetDepthBounds(FLOAT, FLOAT) override;
  void STDMETHODCALLTYPE SetSamplePositions(UINT, UINT, D3D12_SAMPLE_POSITION*) override;
  void STDMETHODCALLTYPE ResolveSubresourceRegion(ID3D12Resource*, UINT, UINT, UINT, ID3D12Resource*, UINT, D3D12_RECT*,
                                                  DXGI_FORMAT, D3D12_RESOLVE_MODE) override;
  void STDMETHODCALLTYPE SetViewInstanceMask(UINT mask) override;
  void STDMETHODCALLTYPE WriteBufferImmediate(UINT count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER* params,
                                              const D3D12_WRITEBUFFERIMMEDIATE_MODE* modes) override;
  void STDMETHODCALLTYPE SetProtectedResourceSession(ID3D12ProtectedResourceSession* session) override;
  // ID3D12GraphicsCommandList4: acceleration-structure builds and updates run
  // (raytracing.cpp); render passes, meta commands, state objects and the rest
  // of ray tracing are not available.
  void STDMETHODCALLTYPE BeginRenderPass(UINT, const D3D12_RENDER_PASS_RENDER_TARGET_DESC*,
                                         const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC*, D3D12_RENDER_PASS_FLAGS) override;
  void STDMETHODCALLTYPE EndRenderPass() override;
  void STDMETHODCALLTYPE InitializeMetaCommand(ID3D12MetaCommand*, const void*, SIZE_T) override;
  void STDMETHODCALLTYPE ExecuteMetaCommand(ID3D12MetaCommand*, const void*, SIZE_T) override;
  void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT postbuildCount,
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*) override;
  void STDMETHODCALLTYPE
  EmitRaytracingAccelerationStructurePostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*,
                                                   UINT, const D3D12_GPU_VIRTUAL_ADDRESS*) override;
  void STDMETHODCALLTYPE CopyRaytracingAccelerationStructure(
      D3D12_GPU_VIRTUAL_ADDRESS, D3D12_GPU_VIRTUAL_ADDRESS, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE) override;
  void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject*) override;
  void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC*) override;

 private:
  // Records a command; false (with a message) when the list is not open.
  bool record(const char* call, Command command);
  void error(const std::string& text);
  void setRoot(bool compute, UINT index, std::function<void(struct RootArgument&)> set);
  template <class T>
  void clearUav(const char* call, D3D12_GPU_DESCRIPTOR_HANDLE gpu, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                ID3D12Resource* resource, const T values[4]);
  D3D12_COMMAND_LIST_TYPE type_;
  bool open_ = false;
  bool failed_ = false;  // a recording error makes Close fail
  ComPtr<CommandAllocator> allocator_;
  std::shared_ptr<Recording> recording_;
};

// ---- the device --------------------------------------------------------------------

class Device final : public ID3D12Device5 {
 public:
  explicit Device(bool debug);
  ~Device();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID g, UINT* s, void* d) override { return private_.get(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID g, UINT s, const void* d) override { return private_.set(g, s, d); }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID g, const IUnknown* o) override {
    return private_.setInterface(g, o);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return S_OK; }

  // ID3D12Device
  UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC*, REFIID,
                                                        void**) override;
  HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC*, REFIID,
                                                       void**) override;
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE, ID3D12CommandAllocator*,
                                              ID3D12PipelineState*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE, void*, UINT) override;
  HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC*, REFIID, void**) override;
  UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) override;
  HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT, const void*, SIZE_T, REFIID, void**) override;
  void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC*,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource*, const D3D12_SHADER_RESOURCE_VIEW_DESC*,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource*, ID3D12Resource*,
                                                   const D3D12_UNORDERED_ACCESS_VIEW_DESC*,
                                                   D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource*, const D3D12_RENDER_TARGET_VIEW_DESC*,
                                                D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource*, const D3D12_DEPTH_STENCIL_VIEW_DESC*,
                                                D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC*, D3D12_CPU_DESCRIPTOR_HANDLE) override;
  void STDMETHODCALLTYPE CopyDescriptors(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, UINT,
                                         const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*,
                                         D3D12_DESCRIPTOR_HEAP_TYPE) override;
  void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT, D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                               D3D12_DESCRIPTOR_HEAP_TYPE) override;
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(UINT, UINT,
                                                                             const D3D12_RESOURCE_DESC*) override;
  D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                    const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                    const D3D12_CLEAR_VALUE*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap*, UINT64, const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                 const D3D12_CLEAR_VALUE*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                   const D3D12_CLEAR_VALUE*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild*, const SECURITY_ATTRIBUTES*, DWORD, LPCWSTR,
                                               HANDLE*) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR, DWORD, HANDLE*) override;
  HRESULT STDMETHODCALLTYPE MakeResident(UINT, ID3D12Pageable* const*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Evict(UINT, ID3D12Pageable* const*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64, D3D12_FENCE_FLAGS, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return health_.removedReason(); }
  void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC*, UINT, UINT, UINT64,
                                               D3D12_PLACED_SUBRESOURCE_FOOTPRINT*, UINT*, UINT64*, UINT64*) override;
  HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*, REFIID,
                                                   void**) override;
  void STDMETHODCALLTYPE GetResourceTiling(ID3D12Resource*, UINT*, D3D12_PACKED_MIP_INFO*, D3D12_TILE_SHAPE*, UINT*,
                                           UINT, D3D12_SUBRESOURCE_TILING*) override;
  LUID STDMETHODCALLTYPE GetAdapterLuid() override { return d3dcore::adapter().luid; }

  // ID3D12Device1
  HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void*, SIZE_T, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence* const*, const UINT64*, UINT,
                                                              D3D12_MULTIPLE_FENCE_WAIT_FLAGS, HANDLE) override;
  HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT, ID3D12Pageable* const*,
                                                 const D3D12_RESIDENCY_PRIORITY*) override {
    return S_OK;
  }
  // ID3D12Device2
  HRESULT STDMETHODCALLTYPE CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID, void**) override;
  // ID3D12Device3
  HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void*, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE EnqueueMakeResident(D3D12_RESIDENCY_FLAGS, UINT, ID3D12Pageable* const*, ID3D12Fence*,
                                                UINT64) override;
  // ID3D12Device4
  HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT, D3D12_COMMAND_LIST_TYPE, D3D12_COMMAND_LIST_FLAGS, REFIID,
                                               void**) override;
  HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const D3D12_PROTECTED_RESOURCE_SESSION_DESC*, REFIID,
                                                           void**) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const D3D12_HEAP_PROPERTIES*, D3D12_HEAP_FLAGS,
                                                     const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                     const D3D12_CLEAR_VALUE*, ID3D12ProtectedResourceSession*, REFIID,
                                                     void**) override;
  HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC*, ID3D12ProtectedResourceSession*, REFIID,
                                        void**) override;
  HRESULT STDMETHODCALLTYPE CreateReservedResource1(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                    const D3D12_CLEAR_VALUE*, ID3D12ProtectedResourceSession*, REFIID,
                                                    void**) override;
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE
  GetResourceAllocationInfo1(UINT, UINT, const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_ALLOCATION_INFO1*) override;
  // ID3D12Device5
  HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(ID3D12LifetimeOwner*, REFIID, void**) override;
  void STDMETHODCALLTYPE RemoveDevice() override { remove(DXGI_ERROR_DEVICE_REMOVED); }
  HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT*, D3D12_META_COMMAND_DESC*) override;
  HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(REFGUID, D3D12_META_COMMAND_PARAMETER_STAGE, UINT*, UINT*,
                                                           D3D12_META_COMMAND_PARAMETER_DESC*) override;
  HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID, UINT, const void*, SIZE_T, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC*, REFIID, void**) override;
  void STDMETHODCALLTYPE
  GetRaytracingAccelerationStructurePrebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS*,
                                                 D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO*) override;
  D3D12_DRIVER_MATCHING_IDENTIFIER_STATUS STDMETHODCALLTYPE CheckDriverMatchingIdentifier(
      D3D12_SERIALIZED_DATA_TYPE, const D3D12_SERIALIZED_DATA_DRIVER_MATCHING_IDENTIFIER*) override;

  D3D12_RAYTRACING_TIER raytracingTier() const { return raytracingTier_; }
  void setRaytracingTier(D3D12_RAYTRACING_TIER tier) { raytracingTier_ = tier; }

  bool removed() const { return health_.removed(); }
  // The first removal completes every fence the device made (UINT64_MAX), as
  // the platform does: waits on them elsewhere (another device's queue, a
  // Direct3D 11 context sharing the fence) end instead of hanging in turn.
  void remove(HRESULT reason);
  // A debug-layer message ("D3D12 <SEVERITY>: <text>" on the debug output of a debug device).
  void message(D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id, const std::string& text,
               D3D12_MESSAGE_CATEGORY category = D3D12_MESSAGE_CATEGORY_EXECUTION);
  void error(const std::string& text, D3D12_MESSAGE_ID id = D3D12_MESSAGE_ID_UNKNOWN) {
    message(D3D12_MESSAGE_SEVERITY_ERROR, id, text);
  }
  MessageLog& log() { return log_; }
  bool debug() const { return debug_; }
  // Objects handed out so far (made, opened or loaded); views written into heaps are not objects.
  void noteObjectMade() { objectsMade_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t objectsMade() const { return objectsMade_.load(std::memory_order_relaxed); }

  // Resources and pipelines, also made for pipeline libraries and shared handles.
  HRESULT makeResource(std::shared_ptr<d3dcore::Resource> core, const D3D12_RESOURCE_DESC& desc,
                       const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS flags, D3D12_RESOURCE_STATES state,
                       REFIID riid, void** out);
  HRESULT makeGraphicsPipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);
  HRESULT makeComputePipeline(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, REFIID riid, void** out);

 private:
  std::atomic<ULONG> references_{1};
  bool debug_;
  d3dcore::DeviceHealth health_;
  std::mutex fencesMutex_;
  std::vector<std::weak_ptr<d3dcore::Fence>> fences_;
  MessageLog log_;
  d3d11::PrivateData private_;
  D3D12_RAYTRACING_TIER raytracingTier_ = D3D12_RAYTRACING_TIER_NOT_SUPPORTED;
  std::atomic<uint64_t> objectsMade_{0};
};

// ---- acceleration structures (their format: d3d12_standin_calls.h) ------------------

// Build inputs with their geometry descriptions copied out of the caller's
// memory (a build reads them at recording, the GPU memory they name at execution).
struct StructureInputs {
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
  D3D12_ELEMENTS_LAYOUT layout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  D3D12_GPU_VIRTUAL_ADDRESS instances = 0;
  uint32_t instanceCount = 0;
  std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> geometries;
  uint32_t count = 0;  // triangles or instances
  uint64_t resultBytes = 0, scratchBytes = 0, updateScratchBytes = 0;
};
// The inputs copied and sized; false with the reason for inputs the stand-in cannot build.
bool planStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& in, StructureInputs& out,
                   std::string* why);
// Writes the structure into `destination` (resultBytes of it) as the GPU runs
// the build; an update starts from `source` (which may be the destination).
// Faults in the memory it reads are the device's messages.
void writeStructure(Device* device, const StructureInputs& in, uint8_t* destination, const uint8_t* source);

template <class Top, class... Bases>
Child<Top, Bases...>::Child(Device* device) : device_(device) {
  device_->AddRef();
}
template <class Top, class... Bases>
Child<Top, Bases...>::~Child() {
  device_->Release();
}
template <class Top, class... Bases>
HRESULT STDMETHODCALLTYPE Child<Top, Bases...>::GetDevice(REFIID riid, void** device) {
  return device_->QueryInterface(riid, device);
}

// Hands a new object (count 1) to the caller as `riid`, counted on its device,
// or only checks (S_FALSE) when there is no output.
template <class T>
HRESULT answer(T* object, REFIID riid, void** out) {
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  HRESULT hr = object->QueryInterface(riid, out);
  if (SUCCEEDED(hr)) object->device()->noteObjectMade();
  object->Release();
  return hr;
}

// Whether a parameter of this visibility is seen by a stage (compute sees all).
inline bool visibleTo(D3D12_SHADER_VISIBILITY v, softgpu::Stage s) {
  if (v == D3D12_SHADER_VISIBILITY_ALL || s == softgpu::Stage::Compute) return true;
  return (s == softgpu::Stage::Vertex && v == D3D12_SHADER_VISIBILITY_VERTEX) ||
         (s == softgpu::Stage::Pixel && v == D3D12_SHADER_VISIBILITY_PIXEL);
}

// The register class that a descriptor range binds.
inline softgpu::RegisterClass registerClass(D3D12_DESCRIPTOR_RANGE_TYPE t) {
  switch (t) {
    case D3D12_DESCRIPTOR_RANGE_TYPE_SRV:
      return softgpu::RegisterClass::T;
    case D3D12_DESCRIPTOR_RANGE_TYPE_UAV:
      return softgpu::RegisterClass::U;
    case D3D12_DESCRIPTOR_RANGE_TYPE_CBV:
      return softgpu::RegisterClass::B;
    default:
      return softgpu::RegisterClass::S;
  }
}

// The register class that a root descriptor binds.
inline softgpu::RegisterClass registerClass(D3D12_ROOT_PARAMETER_TYPE t) {
  switch (t) {
    case D3D12_ROOT_PARAMETER_TYPE_SRV:
      return softgpu::RegisterClass::T;
    case D3D12_ROOT_PARAMETER_TYPE_UAV:
      return softgpu::RegisterClass::U;
    default:
      return softgpu::RegisterClass::B;
  }
}

// Whether a root signature binds a register for a stage.
bool rootBinds(const RootLayout& root, softgpu::Stage stage, softgpu::RegisterClass cls, uint32_t reg, uint32_t space);

// "<format> ..." into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

HRESULT makeInfoQueue(Device* device, void** out);
// A blob holding `bytes`.
ID3DBlob* makeBlob(std::vector<uint8_t> bytes);

}  // namespace ulvo::d3d12
