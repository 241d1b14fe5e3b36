// The stand-in's own Direct3D 11 objects: device, immediate context,
// resources, queries, fences and the info queue. Internal to platform/d3d11;
// the soft GPU sees them only through d3d11_executor.h.
#pragma once

#include <d3d11_4.h>
#include <d3d11sdklayers.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3d11_child.h"
#include "d3d11_executor.h"
#include "d3dcore.h"

namespace ulvo::d3d11 {

// Messages a device recorded. Every device records; a debug device exposes
// them through ID3D11InfoQueue and sends them to the debug output.
class MessageLog {
 public:
  // The text is owned by the entry, so a recorded message stays valid after the caller's own
  // string is gone.
  struct Message {
    D3D11_MESSAGE_CATEGORY category;
    D3D11_MESSAGE_SEVERITY severity;
    std::string text;
  };
  void add(D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity, std::string text);

  // The fields below are public, so nothing in the class forces the lock. Code that reads or
  // changes them directly has to take this mutex itself.
  std::mutex mutex;
  std::vector<Message> messages;
  // The counters are 64 bits wide because ID3D11InfoQueue takes its limit and returns its
  // statistics as UINT64.
  uint64_t limit = D3D11_INFO_QUEUE_DEFAULT_MESSAGE_COUNT_LIMIT;
  uint64_t discarded = 0;
  uint64_t allowed = 0;
  uint64_t denied = 0;
  bool debugOutput = false;
  bool muted = false;
  // One slot for each D3D11_MESSAGE_SEVERITY, indexed by the enum value: corruption is 0, error 1,
  // warning 2, info 3 and message 4.
  bool breakOnSeverity[5] = {};
  std::vector<D3D11_MESSAGE_SEVERITY> deniedSeverities;
  std::vector<D3D11_MESSAGE_CATEGORY> deniedCategories;
  // Only a depth is kept for each filter stack. The denied lists above exist once for the whole
  // log, not once per level.
  UINT storageFilterDepth = 1;
  UINT retrievalFilterDepth = 1;
};

// Device holds its Context through a unique_ptr, so this forward declaration is enough here. The
// places that construct or destroy a Device need the full type.
class Context;

// The executor for a new device: the registered factory's, or the default one.
std::unique_ptr<Executor> makeExecutor(ID3D11Device* device);

// One COM object carries both the Direct3D and the DXGI device interfaces. IUnknown is therefore
// inherited twice, and code that needs an IUnknown pointer must first choose one of the two bases.
// The single set of overrides below serves both.
class Device final : public ID3D11Device5, public IDXGIDevice4 {
 public:
  Device(UINT flags, D3D_FEATURE_LEVEL level);
  // Must be defined where Context is a complete type, since destroying context_ deletes it.
  ~Device();
  void attachExecutor();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Relaxed order is enough for taking a reference, because the caller must already hold the
  // device alive by some other means. Only the dropping side has to order memory before
  // destruction.
  void addInternalRef() { internal_.fetch_add(1, std::memory_order_relaxed); }
  void releaseInternalRef();
  // Device children (resources, views, states, shaders, queries...) made so far.
  void noteChildMade() { childrenMade_.fetch_add(1, std::memory_order_relaxed); }
  // A running total: noteChildMade only adds, so releasing a child does not lower it. The relaxed
  // load gives a number to compare, not a signal that other threads' writes are visible.
  uint64_t childrenMade() const { return childrenMade_.load(std::memory_order_relaxed); }

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                         ID3D11Buffer**) override;
  // The texture creators, including the two "1" variants further down, check the pointer and the
  // device state themselves. They then pass everything else to the private createTexture template.
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture1D**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture2D**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture3D**) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                                     ID3D11ShaderResourceView**) override;
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*,
                                                      ID3D11UnorderedAccessView**) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*,
                                                   ID3D11RenderTargetView**) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*,
                                                   ID3D11DepthStencilView**) override;
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T,
                                              ID3D11InputLayout**) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                                                 ID3D11GeometryShader**) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*,
                                                                 UINT, const UINT*, UINT, UINT, ID3D11ClassLinkage*,
                                                                 ID3D11GeometryShader**) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override;
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader**) override;
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader**) override;
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                                                ID3D11ComputeShader**) override;
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage**) override;
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*,
                                                    ID3D11DepthStencilState**) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override;
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override;
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query**) override;
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC*, ID3D11Predicate**) override;
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter**) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext**) override;
  // Accepts legacy handles only. It and OpenSharedResource1 both go through openShared, which
  // refuses a handle of the other kind.
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT*) override;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override;
  void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO*) override;
  HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC*, D3D11_COUNTER_TYPE*, UINT*, LPSTR, UINT*, LPSTR,
                                         UINT*, LPSTR, UINT*) override;
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE, void*, UINT) override;
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override;
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override;
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  // Reads the same health_ that removed() tests, so the reason given here and the early failures
  // of the creation calls come from one state.
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return health_.removedReason(); }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext**) override;
  HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT) override;
  UINT STDMETHODCALLTYPE GetExceptionMode() override { return exceptionMode_; }

  // ID3D11Device1
  void STDMETHODCALLTYPE GetImmediateContext1(ID3D11DeviceContext1**) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext1(UINT, ID3D11DeviceContext1**) override;
  HRESULT STDMETHODCALLTYPE CreateBlendState1(const D3D11_BLEND_DESC1*, ID3D11BlendState1**) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState1(const D3D11_RASTERIZER_DESC1*, ID3D11RasterizerState1**) override;
  HRESULT STDMETHODCALLTYPE CreateDeviceContextState(UINT, const D3D_FEATURE_LEVEL*, UINT, UINT, REFIID,
                                                     D3D_FEATURE_LEVEL*, ID3DDeviceContextState**) override;
  HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE, REFIID, void**) override;
  // Named handles are not supported: it clears the output, records an error and fails whatever the
  // arguments are.
  HRESULT STDMETHODCALLTYPE OpenSharedResourceByName(LPCWSTR, DWORD, REFIID, void**) override;

  // ID3D11Device2
  void STDMETHODCALLTYPE GetImmediateContext2(ID3D11DeviceContext2**) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext2(UINT, ID3D11DeviceContext2**) override;
  void STDMETHODCALLTYPE GetResourceTiling(ID3D11Resource*, UINT*, D3D11_PACKED_MIP_DESC*, D3D11_TILE_SHAPE*, UINT*,
                                           UINT, D3D11_SUBRESOURCE_TILING*) override;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels1(DXGI_FORMAT, UINT, UINT, UINT*) override;

  // ID3D11Device3
  HRESULT STDMETHODCALLTYPE CreateTexture2D1(const D3D11_TEXTURE2D_DESC1*, const D3D11_SUBRESOURCE_DATA*,
                                             ID3D11Texture2D1**) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D1(const D3D11_TEXTURE3D_DESC1*, const D3D11_SUBRESOURCE_DATA*,
                                             ID3D11Texture3D1**) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState2(const D3D11_RASTERIZER_DESC2*, ID3D11RasterizerState2**) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView1(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC1*,
                                                      ID3D11ShaderResourceView1**) override;
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView1(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC1*,
                                                       ID3D11UnorderedAccessView1**) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView1(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC1*,
                                                    ID3D11RenderTargetView1**) override;
  HRESULT STDMETHODCALLTYPE CreateQuery1(const D3D11_QUERY_DESC1*, ID3D11Query1**) override;
  void STDMETHODCALLTYPE GetImmediateContext3(ID3D11DeviceContext3**) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext3(UINT, ID3D11DeviceContext3**) override;
  void STDMETHODCALLTYPE WriteToSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override;
  void STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, ID3D11Resource*, UINT, const D3D11_BOX*) override;

  // ID3D11Device4 and 5
  HRESULT STDMETHODCALLTYPE RegisterDeviceRemovedEvent(HANDLE, DWORD*) override;
  void STDMETHODCALLTYPE UnregisterDeviceRemoved(DWORD) override;
  HRESULT STDMETHODCALLTYPE OpenSharedFence(HANDLE, REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64, D3D11_FENCE_FLAG, REFIID, void**) override;

  // IDXGIObject and IDXGIDevice..4
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override;
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter**) override;
  HRESULT STDMETHODCALLTYPE CreateSurface(const DXGI_SURFACE_DESC*, UINT, DXGI_USAGE, const DXGI_SHARED_RESOURCE*,
                                          IDXGISurface**) override;
  HRESULT STDMETHODCALLTYPE QueryResourceResidency(IUnknown* const*, DXGI_RESIDENCY*, UINT) override;
  HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT) override;
  HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT*) override;
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT) override;
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT*) override;
  HRESULT STDMETHODCALLTYPE OfferResources(UINT, IDXGIResource* const*, DXGI_OFFER_RESOURCE_PRIORITY) override;
  HRESULT STDMETHODCALLTYPE ReclaimResources(UINT, IDXGIResource* const*, BOOL*) override;
  HRESULT STDMETHODCALLTYPE EnqueueSetEvent(HANDLE) override;
  // Trim is a request to give back memory and has no result to report, so doing nothing is a valid
  // answer.
  void STDMETHODCALLTYPE Trim() override {}
  HRESULT STDMETHODCALLTYPE OfferResources1(UINT, IDXGIResource* const*, DXGI_OFFER_RESOURCE_PRIORITY, UINT) override;
  HRESULT STDMETHODCALLTYPE ReclaimResources1(UINT, IDXGIResource* const*, DXGI_RECLAIM_RESOURCE_RESULTS*) override;

  // The stand-in's own.
  void message(D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity, std::string text);
  // Shorthand for the creation checks, which record why they failed before they return a bare
  // HRESULT. The category and severity are fixed; call message() for others.
  void error(std::string text) { message(D3D11_MESSAGE_CATEGORY_MISCELLANEOUS, D3D11_MESSAGE_SEVERITY_ERROR, text); }
  void remove(HRESULT reason);
  // The creation and opening calls in resources.cpp test this before they look at the description
  // or handle. A removed device therefore answers DXGI_ERROR_DEVICE_REMOVED even when the
  // arguments are bad too.
  bool removed() const { return health_.removed(); }
  // Dereferences executor_ without a check, so an executor must have been attached before the
  // first call. The same holds for executeDraw.
  Executor& executor() { return *executor_; }
  // A draw, shown to the test observer first (setDrawObserver).
  void executeDraw(const PipelineState& state, const DrawCall& call) {
    // The observer is optional, hence the test. It runs synchronously on the drawing thread and
    // sees the state before the executor has drawn anything, so a slow observer delays the draw.
    if (drawObserver_) drawObserver_(state, call);
    executor_->draw(state, call);
  }
  // Replaces the earlier observer without taking a lock, so it must not run while another thread
  // is inside executeDraw. An empty observer turns the hook off.
  void setDrawObserver(DrawObserver observer) { drawObserver_ = std::move(observer); }
  // Handed out as a shared_ptr so that a holder can copy it and keep the log alive longer than the
  // device.
  const std::shared_ptr<MessageLog>& log() const { return log_; }

 private:
  // Defined in resources.cpp, so it can be instantiated only there. `depthOrArray` is the depth
  // for a 3D texture and the array size for the other dimensions.
  template <class Desc>
  HRESULT createTexture(d3dcore::Dimension dimension, const Desc& desc, UINT depthOrArray, UINT height,
                        DXGI_SAMPLE_DESC samples, const D3D11_SUBRESOURCE_DATA* initial, REFIID riid, void** out);
  // `ntHandle` says which kind of handle the caller's API accepts. It also chooses the function
  // name used in error messages.
  HRESULT openShared(HANDLE handle, bool ntHandle, REFIID riid, void** out);
  HRESULT createdOrTest(HRESULT result, void** out);

  // Starts at 1, the reference that belongs to whoever creates the device. The internal count
  // starts at 0 and is kept apart from it.
  std::atomic<ULONG> external_{1};
  std::atomic<ULONG> internal_{0};
  std::atomic<uint64_t> childrenMade_{0};
  UINT flags_;
  D3D_FEATURE_LEVEL level_;
  UINT exceptionMode_ = 0;
  INT gpuThreadPriority_ = 0;
  // Three frames is the DXGI default latency.
  UINT maximumFrameLatency_ = 3;
  d3dcore::DeviceHealth health_;
  std::shared_ptr<MessageLog> log_;
  std::unique_ptr<Executor> executor_;
  DrawObserver drawObserver_;
  // Members are destroyed in reverse order, so the context goes before the executor, the log and
  // the health state declared above it. Keep it below them if its teardown is to find them alive.
  std::unique_ptr<Context> context_;
  PrivateData privateData_;
  std::mutex removedEventsMutex_;
  std::vector<std::pair<DWORD, HANDLE>> removedEvents_;
  DWORD nextCookie_ = 1;
};

// Both casts are unchecked. The pointer must come from a Device made here; with any other
// implementation of ID3D11Device the result is undefined behaviour, not null.
inline Device* fromInterface(ID3D11Device* device) { return static_cast<Device*>(static_cast<ID3D11Device5*>(device)); }

// A buffer or texture: the device's view of a core Resource.
class ResourceObject {
 public:
  // `memory` must not be null, because the last initializer asks it for the subresource count.
  // That initializer reads the member memory_, since the parameter has already been moved from,
  // and so memory_ has to stay declared before mapped_.
  ResourceObject(std::shared_ptr<d3dcore::Resource> memory, D3D11_USAGE usage, UINT bind, UINT cpu, UINT misc)
      : memory_(std::move(memory)),
        usage_(usage),
        bindFlags_(bind),
        cpuAccess_(cpu),
        miscFlags_(misc),
        mapped_(memory_->subresourceCount()) {}
  virtual ~ResourceObject() = default;

  // Borrowed access, valid while this object lives. Use sharedMemory() when something such as a
  // shared handle must hold the memory itself.
  d3dcore::Resource& memory() { return *memory_; }
  const std::shared_ptr<d3dcore::Resource>& sharedMemory() { return memory_; }
  D3D11_USAGE usage() const { return usage_; }
  UINT bindFlags() const { return bindFlags_; }
  UINT cpuAccess() const { return cpuAccess_; }
  UINT miscFlags() const { return miscFlags_; }
  // Map state per subresource; the immediate context is used by one thread at a time.
  std::vector<bool>& mapped() { return mapped_; }
  // Scans the flags of all subresources, so one mapped mip or slice is enough to make the whole
  // resource count as mapped.
  bool anyMapped() const;

 private:
  // Shared ownership because several objects can stand over the same memory: opening a shared
  // handle makes another ResourceObject on the opening device. The flags and map state below
  // belong to each object and are not shared with the others.
  std::shared_ptr<d3dcore::Resource> memory_;
  D3D11_USAGE usage_;
  UINT bindFlags_;
  UINT cpuAccess_;
  UINT miscFlags_;
  std::vector<bool> mapped_;
};

// The object behind an ID3D11Resource made here, or null.
ResourceObject* resourceObject(ID3D11Resource* resource);

// Makes the wrapper of a resource on `device` (creation and shared opening).
HRESULT makeResourceObject(Device* device, std::shared_ptr<d3dcore::Resource> memory, D3D11_USAGE usage, UINT bind,
                           UINT cpu, UINT misc, REFIID riid, void** out);

HRESULT makeQuery(Device* device, const D3D11_QUERY_DESC1& desc, bool predicate, REFIID riid, void** out);
HRESULT makeFence(Device* device, std::shared_ptr<d3dcore::Fence> fence, bool shared, REFIID riid, void** out);
std::shared_ptr<d3dcore::Fence> coreFence(ID3D11Fence* fence);
HRESULT makeInfoQueue(Device* device, void** out);

// The query side the context drives.
struct QueryControl {
  virtual ~QueryControl() = default;
  virtual void begin() = 0;
  // End was called but waits in the held queue: the data is not ready until end().
  virtual void endHeld() = 0;
  virtual void end() = 0;
  virtual HRESULT getData(void* data, UINT size) = 0;
};
QueryControl* queryControl(ID3D11Asynchronous* query);

}  // namespace ulvo::d3d11
