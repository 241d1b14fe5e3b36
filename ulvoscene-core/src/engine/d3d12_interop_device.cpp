// The Direct3D 12 interop device: a Direct3D 12 device on the adapter of the
// engine's Direct3D 11 device, a direct queue with three allocators and one
// command list, a fence shared with Direct3D 11, timestamps, the 5-second hang
// watch, shared pictures and upload textures, and the Direct3D 12 render
// context that draws each frame into the open command list.
#include <d3d12_standin.h>
#include <d3d11_4.h>
#include <dxgi1_6.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "d3d12_interop.h"
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d12/render_context_d3d12_impl.hpp"
#include "rive/renderer/render_context.hpp"

namespace ulvo {
namespace {

using Microsoft::WRL::ComPtr;
using rive::gpu::BackendCounter;

constexpr uint32_t kHangMilliseconds = 5000;
constexpr uint32_t kAllocators = 3;

struct UploadTexture final : IUnknown {
  // The texture and its ring of upload buffers, kept behind IUnknown for the engine.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (!left) delete this;
    return left;
  }
  std::atomic<ULONG> references{1};
  ComPtr<ID3D12Resource> texture;
  ComPtr<ID3D12Resource> uploads[3];
  // The fence value of the frame that last copied from each buffer; 0 means unused, which
  // waitFrameFence lets through at once.
  uint64_t fenceValues[3] = {};
  uint32_t next = 0, width = 0, height = 0, rowPitch = 0;
};

// Tracks GPU progress with one rising fence value per submitted frame: openList starts recording,
// uploadPixels and flushRenderContext add to the list, and submitFrame executes it and signals the
// next value. Allocators, upload buffers and the render context's resources become reusable once
// the fence has reached the value they were last used under. The class takes no lock, so calls on
// one interop must not overlap.
class D3D12InteropDevice final : public D3D12Interop {
 public:
  ~D3D12InteropDevice() override {
    // init can fail at any step and still end up here, so the wait runs only when queue and fence
    // exist. It keeps the members from being released while the GPU still uses them.
    if (m_queue && m_fence) waitIdle();
    // The picture's target and the render context go while the device lives.
    m_pictureTarget.reset();
    m_renderContext.reset();
    if (m_fenceEvent) CloseHandle(m_fenceEvent);
  }

  bool init(ID3D11Device* device, bool withoutRenderContext, std::string* reason) {
    auto fail = [&](const char* why) {
      if (reason) *reason = why;
      return false;
    };
    if (!device) return fail("no D3D11 device to pair with");
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(&m_device11))))
      return fail("the D3D11 device has no shared fences (ID3D11Device5)");
    ComPtr<IDXGIDevice> dxgi;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc;
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(&dxgi))) || FAILED(dxgi->GetAdapter(&adapter)) ||
        FAILED(adapter->GetDesc(&desc)))
      return fail("the D3D11 device's adapter could not be read");
    // Looking the adapter up by LUID puts both devices on the same GPU, which the shared fence and
    // shared textures depend on.
    ComPtr<IDXGIFactory4> factory;
    ComPtr<IDXGIAdapter1> adapter12;
    if (FAILED(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory))) ||
        FAILED(factory->EnumAdapterByLuid(desc.AdapterLuid, IID_PPV_ARGS(&adapter12))))
      return fail("the D3D11 adapter is not a D3D12 adapter");
    const bool debug = getenv("ULVOSCENE_D3D_DEBUG") != nullptr;
    // The debug layer and the removal data settings take effect only for devices created
    // afterwards, so this comes before D3D12CreateDevice.
    if (debug) {
      ComPtr<ID3D12Debug> layer;
      if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&layer)))) layer->EnableDebugLayer();
      // Breadcrumbs and page faults for the device-removed report; failures are ignored.
      ComPtr<ID3D12DeviceRemovedExtendedDataSettings> dred;
      if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&dred)))) {
        dred->SetAutoBreadcrumbsEnablement(D3D12_DRED_ENABLEMENT_FORCED_ON);
        dred->SetPageFaultEnablement(D3D12_DRED_ENABLEMENT_FORCED_ON);
      }
    }
    if (FAILED(D3D12CreateDevice(adapter12.Get(), D3D_FEATURE_LEVEL_11_1, IID_PPV_ARGS(&m_device))))
      return fail("D3D12CreateDevice failed on the D3D11 adapter");
    if (debug) m_device.As(&m_infoQueue);
    D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                               D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    if (FAILED(m_device->CreateCommandQueue(&q, IID_PPV_ARGS(&m_queue)))) return fail("no command queue");
    for (auto& a : m_allocators)
      if (FAILED(m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&a))))
        return fail("no command allocator");
    if (FAILED(m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, m_allocators[0].Get(), nullptr,
                                           IID_PPV_ARGS(&m_list))))
      return fail("no command list");
    // A command list is created already recording, here on allocator 0, so the first frame never
    // passes through openList and carries no timestamps.
    m_listOpen = true;
    if (FAILED(m_device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&m_fence))))
      return fail("no shared fence");
    HANDLE handle = nullptr;
    if (FAILED(m_device->CreateSharedHandle(m_fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle)))
      return fail("the fence could not be shared");
    const HRESULT opened = m_device11->OpenSharedFence(handle, IID_PPV_ARGS(&m_fence11));
    CloseHandle(handle);
    if (FAILED(opened)) return fail("D3D11 could not open the shared fence");
    m_fenceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!withoutRenderContext) {
      // Its fixed resources are uploaded by the first submit, waited for here.
      m_renderContext = rive::gpu::RenderContextD3D12Impl::makeContextOnDevice(m_device, m_list.Get());
      if (!m_renderContext) return fail("the runtime's D3D12 context could not be made");
      backend()->setCommandQueue(m_queue.Get());
    }
    // Submits the list open since creation under fence value 1. Waiting for it shows that the
    // queue, the list and the fence work before the interop is handed out.
    submitFrame(nullptr);
    if (!waitIdle()) return fail("the D3D12 device did not finish its first frame");
    return true;
  }

  bool rayQueries() const override { return false; }
  rive::gpu::RenderContext* renderContext() override { return m_renderContext.get(); }

  // Gives the list being recorded and starts a frame if none is open, so any recording method can
  // come first in a frame. Allocators rotate: init submits value 1 on allocator 0, the next two
  // frames use allocators 1 and 2 with values 2 and 3, and the one after returns to allocator 0
  // and waits for value 1.
  ID3D12GraphicsCommandList* openList() {
    if (m_listOpen) return m_list.Get();
    m_allocatorIndex = (m_allocatorIndex + 1) % kAllocators;
    waitFrameFence(m_allocatorFence[m_allocatorIndex]);
    m_allocators[m_allocatorIndex]->Reset();
    m_list->Reset(m_allocators[m_allocatorIndex].Get(), nullptr);
    m_listOpen = true;
    if (!m_timestampHeap) makeTimestampResources();
    m_timestampActive = false;
    if (m_timestampData) {
      timestampRing[m_timestampSlot].pending = false;
      m_list->EndQuery(m_timestampHeap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * m_timestampSlot);
      m_timestampActive = true;
    }
    return m_list.Get();
  }

  void beginFrame() override { openList(); }

  rive::ore::ExternalFrame oreFrame() override {
    // Braces evaluate left to right, so the list is opened first. Opening may wait for an older
    // frame, and the completed value read after that is the fresher one.
    rive::ore::ExternalFrame frame{openList(), m_fence->GetCompletedValue(), m_nextFenceValue};
    if (m_renderContext)
      backend()->resourceManager()->advanceFrameNumber(frame.frameFenceValue, frame.completedFenceValue);
    return frame;
  }

  // Advances the resource manager's frame numbers without moving them backwards. With next value 8
  // and the manager at frame 9 it only counts d3d12RetirementsAhead and returns. With the manager
  // at frame 8, its safe number 6 and the fence at 5, completed is raised to 6 and
  // d3d12RetirementsRaised is counted.
  void retireCompletedResources() override {
    if (!m_renderContext) return;
    rive::gpu::D3D12ResourceManager* manager = backend()->resourceManager();
    uint64_t completed = m_fence->GetCompletedValue();
    if (m_nextFenceValue < manager->currentFrameNumber()) {
      rive::gpu::addBackendCounter(BackendCounter::d3d12RetirementsAhead);
      return;
    }
    if (completed < manager->safeFrameNumber()) {
      completed = manager->safeFrameNumber();
      rive::gpu::addBackendCounter(BackendCounter::d3d12RetirementsRaised);
    }
    // The cap matters on a removed device, whose fence reports UINT64_MAX as completed.
    manager->advanceFrameNumber(m_nextFenceValue, std::min(completed, m_nextFenceValue));
  }

  void flushRenderContext(SharedPicture* picture) override {
    ID3D12GraphicsCommandList* list = openList();
    if (!m_renderContext) return;
    ComPtr<ID3D12Resource> resource;
    if (picture && picture->resource12) picture->resource12.As(&resource);
    // The render target wrapper is kept between frames and made again only when the picture's
    // resource differs from the one it wraps.
    if (resource && (!m_pictureTarget || m_pictureTarget->targetTexture()->resource() != resource.Get())) {
      m_pictureTarget = rive::make_rcp<rive::gpu::RenderTargetD3D12>(backend(), picture->width, picture->height);
      m_pictureTarget->setTargetResource(resource.Get());
    }
    rive::gpu::D3D12ExternalCommandBuffer lists{nullptr, list};
    rive::gpu::RenderContext::FlushResources resources;
    // Without a picture the frame's draws are dropped with the flush.
    resources.renderTarget = resource ? m_pictureTarget.get() : nullptr;
    resources.externalCommandList = &lists;
    resources.currentFrameNumber = m_nextFenceValue;  // the value this frame's submit signals
    resources.safeFrameNumber = m_fence->GetCompletedValue();
    m_renderContext->flush(resources);
  }

  // Closes and executes the open list, then signals the next fence value; without an open list
  // nothing happens. The picture is not used here, since flushRenderContext has already recorded
  // the drawing.
  void submitFrame(SharedPicture*) override {
    if (!m_listOpen) return;
    if (m_timestampActive) {
      // Slot n owns queries 2n and 2n + 1 and 16 bytes of readback, 8 per tick count. Slot 5 ends
      // at query 11, and queries 10 and 11 resolve to byte 80.
      m_list->EndQuery(m_timestampHeap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * m_timestampSlot + 1);
      m_list->ResolveQueryData(m_timestampHeap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * m_timestampSlot, 2,
                               m_timestampReadback.Get(), 16 * m_timestampSlot);
    }
    // Cleared before Close, so that after a failed close the next openList resets the list instead
    // of going on recording into it.
    m_listOpen = false;
    const HRESULT closed = m_list->Close();
    // A dropped frame uses up no fence value: m_lastSubmitted stays as it was, so waitIdle does
    // not wait for a signal that was never queued.
    if (FAILED(closed)) {
      fprintf(stderr, "[d3d12] a frame's command list did not close (0x%08lx); dropped\n", (unsigned long)closed);
    } else {
      ID3D12CommandList* lists[] = {m_list.Get()};
      m_queue->ExecuteCommandLists(1, lists);
      // The allocator, the timestamp slot and m_lastSubmitted all record the value signalled
      // behind this list; reaching it means the GPU is done with the frame. The value advances
      // even with holdFence set, so a wait for it then lasts until a later signal or the timeout.
      const uint64_t v = m_nextFenceValue++;
      if (!holdFence) m_queue->Signal(m_fence.Get(), v);
      m_allocatorFence[m_allocatorIndex] = v;
      m_lastSubmitted = v;
      if (m_timestampActive) {
        TimestampSlot& slot = timestampRing[m_timestampSlot];
        slot.fenceValue = v, slot.frameTag = frameTag, slot.pending = true;
        m_timestampSlot = (m_timestampSlot + 1) % kTimestampSlots;
        m_timestampActive = false;
      }
    }
    printDebugMessages();
  }

  void queueD3D11Wait(ID3D11DeviceContext* context) override {
    // The wait is queued on the D3D11 context, so the GPU waits and the CPU goes on. Before the
    // first submit there is nothing to wait for.
    if (m_lastSubmitted == 0 || !context) return;
    ComPtr<ID3D11DeviceContext4> context4;
    if (SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(&context4)))) context4->Wait(m_fence11.Get(), m_lastSubmitted);
  }

  bool waitFrameFence(uint64_t value) override {
    // The first timeout sets m_hung for good, and each later call fails at once instead of
    // blocking again for the full time.
    if (m_hung) return false;
    // Value 0 marks something never submitted. A removed device's fence reports UINT64_MAX, so
    // this returns true for one too; waitIdle therefore checks the removal reason as well.
    if (value == 0 || m_fence->GetCompletedValue() >= value) return true;
    const auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    if (SUCCEEDED(m_fence->SetEventOnCompletion(value, m_fenceEvent)))
      signalled = WaitForSingleObject(m_fenceEvent, kHangMilliseconds) == WAIT_OBJECT_0;
    rive::gpu::addBackendCounter(BackendCounter::d3d12BlockingFenceWaits);
    rive::gpu::addBackendCounter(
        BackendCounter::d3d12FenceWaitMicroseconds,
        uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
    // Read again because the frame may have finished between the timeout and this line.
    const uint64_t completed = m_fence->GetCompletedValue();
    if (signalled || completed >= value) return true;
    m_hung = true;
    rive::gpu::addBackendCounter(BackendCounter::d3d12Hangs);
    fprintf(stderr,
            "[d3d12] the GPU did not finish a frame within %lu ms (fence %llu of %llu): treated as hung, device "
            "removed\n",
            (unsigned long)kHangMilliseconds, (unsigned long long)completed, (unsigned long long)value);
    // Releases every Direct3D 11 wait queued on lower values.
    m_fence->Signal(m_nextFenceValue);
    ComPtr<ID3D12Device5> device5;
    if (SUCCEEDED(m_device.As(&device5))) device5->RemoveDevice();
    return false;
  }

  bool waitIdle() override {
    if (m_listOpen) submitFrame(nullptr);
    if (!waitFrameFence(m_lastSubmitted)) return false;
    // Everything the render context's frames released is free once the GPU is idle.
    if (m_renderContext)
      backend()->resourceManager()->advanceFrameNumber(m_nextFenceValue, m_fence->GetCompletedValue());
    return !m_hung && SUCCEEDED(m_device->GetDeviceRemovedReason());
  }

  uint64_t lastSubmitted() const override { return m_lastSubmitted; }
  uint64_t completedFenceValue() const override { return m_fence->GetCompletedValue(); }

  bool isDeviceRemoved() override {
    // A hang counts as removal even where the device itself could not be removed, as without
    // ID3D12Device5.
    if (m_hung) return true;
    return m_device && FAILED(m_device->GetDeviceRemovedReason());
  }
  HRESULT deviceRemovedReason() override {
    if (m_hung) return DXGI_ERROR_DEVICE_HUNG;
    return m_device ? m_device->GetDeviceRemovedReason() : S_OK;
  }

  bool makeSharedPicture(uint32_t width, uint32_t height, SharedPicture& picture) override {
    // Emptied first and filled only when every step has worked, so after a failure made() is
    // false.
    picture.release();
    D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1,
                               1};
    D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                             0,
                             width,
                             height,
                             1,
                             1,
                             DXGI_FORMAT_B8G8R8A8_UNORM,
                             {1, 0},
                             D3D12_TEXTURE_LAYOUT_UNKNOWN,
                             D3D12_RESOURCE_FLAGS(0x25)};
    ComPtr<ID3D12Resource> texture;
    if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                                 nullptr, IID_PPV_ARGS(&texture))))
      return false;
    HANDLE handle = nullptr;
    if (FAILED(m_device->CreateSharedHandle(texture.Get(), nullptr, GENERIC_ALL, nullptr, &handle))) return false;
    ComPtr<ID3D11Texture2D> opened;
    const HRESULT hr = m_device11->OpenSharedResource1(handle, IID_PPV_ARGS(&opened));
    CloseHandle(handle);
    if (FAILED(hr)) return false;
    picture.resource12 = texture;
    picture.texture11 = opened;
    picture.width = width, picture.height = height;
    return true;
  }

  bool makeUploadTexture(uint32_t width, uint32_t height, ComPtr<IUnknown>& out) override {
    ComPtr<UploadTexture> upload;
    // Attach takes over the reference the object is born with; plain assignment would add a second
    // and leak it.
    upload.Attach(new UploadTexture());
    D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1,
                               1};
    D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                             0,
                             width,
                             height,
                             1,
                             1,
                             DXGI_FORMAT_B8G8R8A8_UNORM,
                             {1, 0},
                             D3D12_TEXTURE_LAYOUT_UNKNOWN,
                             D3D12_RESOURCE_FLAG_NONE};
    // Created in the pixel shader state, which uploadPixels expects on entry and restores after
    // each copy.
    if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                 D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr,
                                                 IID_PPV_ARGS(&upload->texture))))
      return false;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
    UINT64 total = 0;
    // Texture copies need rows on 256-byte boundaries, so the pitch can exceed the pixels: 100
    // pixels are 400 bytes but take a pitch of 512. The last row is not padded in the total, so
    // uploadPixels writes only the pixel bytes of each row.
    m_device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
    upload->rowPitch = footprint.Footprint.RowPitch;
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    D3D12_RESOURCE_DESC buffer{
        D3D12_RESOURCE_DIMENSION_BUFFER, 0, total, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
        D3D12_RESOURCE_FLAG_NONE};
    for (auto& u : upload->uploads)
      if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer,
                                                   D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&u))))
        return false;
    upload->width = width, upload->height = height;
    out = upload;
    return true;
  }

  // Writes the pixels to the next ring buffer and records its copy into the texture in the open
  // frame, so draws recorded later in the frame see them. The texture must come from
  // makeUploadTexture, as the cast is unchecked, and each of the `height` source rows must hold
  // width * 4 bytes.
  void uploadPixels(IUnknown* texture, const uint8_t* bgra, uint32_t stride) override {
    auto* upload = static_cast<UploadTexture*>(texture);
    if (!upload || !bgra) return;
    ID3D12GraphicsCommandList* list = openList();
    const uint32_t i = upload->next;
    upload->next = (i + 1) % 3;
    // The frame that last used this buffer may still be reading it; overwriting it sooner would
    // mix two pictures.
    waitFrameFence(upload->fenceValues[i]);
    D3D12_RANGE none{0, 0};
    uint8_t* mapped = nullptr;
    if (FAILED(upload->uploads[i]->Map(0, &none, reinterpret_cast<void**>(&mapped)))) return;
    // Rows go one by one because the host's stride and the buffer's pitch may differ: 100 pixels
    // wide at stride 400, rows are read at 0, 400, 800 and written at 0, 512, 1024.
    for (uint32_t row = 0; row < upload->height; ++row)
      memcpy(mapped + size_t(row) * upload->rowPitch, bgra + size_t(row) * stride, size_t(upload->width) * 4);
    upload->uploads[i]->Unmap(0, nullptr);
    auto barrier = [&](D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
      D3D12_RESOURCE_BARRIER b{};
      b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
      b.Transition = {upload->texture.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
      list->ResourceBarrier(1, &b);
    };
    barrier(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{upload->texture.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{upload->uploads[i].Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
    src.PlacedFootprint = {0, {DXGI_FORMAT_B8G8R8A8_UNORM, upload->width, upload->height, 1, upload->rowPitch}};
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    barrier(D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    // The open frame signals this value when it is submitted; once the fence reaches it the buffer
    // is free again.
    upload->fenceValues[i] = m_nextFenceValue;
  }

  rive::rcp<rive::gpu::Texture> wrapUploadTexture(IUnknown* texture, uint32_t width, uint32_t height) override {
    auto* upload = static_cast<UploadTexture*>(texture);
    if (!upload || !m_renderContext) return nullptr;
    return backend()->makeTextureFromResource(upload->texture.Get(), width, height, DXGI_FORMAT_UNKNOWN);
  }

  void debugLoseDevice() override {
    // Leaves m_hung alone, so isDeviceRemoved finds the loss through the device's own removal
    // reason.
    ComPtr<ID3D12Device5> device5;
    if (SUCCEEDED(m_device.As(&device5))) device5->RemoveDevice();
  }

  // The allocator of the open or last frame.
  uint32_t allocatorIndex() const { return m_allocatorIndex; }

 private:
  // Valid only while m_renderContext is set, so callers test it first. The cast holds because init
  // makes the context with RenderContextD3D12Impl.
  rive::gpu::RenderContextD3D12Impl* backend() const {
    return static_cast<rive::gpu::RenderContextD3D12Impl*>(m_renderContext->impl());
  }

  void makeTimestampResources() {
    // 64 queries are two for each of the 32 slots, and at 8 bytes each they fill the 512-byte
    // buffer below. A failure after the heap is made is not tried again, since openList looks at
    // the heap; m_timestampData then stays null and frames go without timestamps.
    D3D12_QUERY_HEAP_DESC q{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 64, 0};
    if (FAILED(m_device->CreateQueryHeap(&q, IID_PPV_ARGS(&m_timestampHeap)))) return;
    D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1,
                               1};
    D3D12_RESOURCE_DESC buffer{
        D3D12_RESOURCE_DIMENSION_BUFFER, 0, 512, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
        D3D12_RESOURCE_FLAG_NONE};
    void* data = nullptr;
    if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                                 nullptr, IID_PPV_ARGS(&m_timestampReadback))) ||
        FAILED(m_timestampReadback->Map(0, nullptr, &data)))
      return;
    // Stays mapped for the interop's life; openList takes timestamps only when this is set.
    m_timestampData = static_cast<uint8_t*>(data);
    UINT64 frequency = 0;
    timestampFrequency = SUCCEEDED(m_queue->GetTimestampFrequency(&frequency)) ? frequency : 0;
  }

  void printDebugMessages() {
    if (!m_infoQueue) return;
    for (const std::string& message : rive::gpu::takeDebugMessages(m_infoQueue.Get()))
      fprintf(stderr, "[d3d12] %s\n", message.c_str());
    const HRESULT removed = m_device->GetDeviceRemovedReason();
    if (FAILED(removed)) fprintf(stderr, "[d3d12] DEVICE REMOVED: 0x%08lx\n", (unsigned long)removed);
  }

  ComPtr<ID3D12Device> m_device;
  ComPtr<ID3D11Device5> m_device11;
  ComPtr<ID3D12CommandQueue> m_queue;
  ComPtr<ID3D12CommandAllocator> m_allocators[kAllocators];
  uint64_t m_allocatorFence[kAllocators] = {};
  uint32_t m_allocatorIndex = 0;
  ComPtr<ID3D12GraphicsCommandList> m_list;
  bool m_listOpen = false;
  ComPtr<ID3D12Fence> m_fence;
  ComPtr<ID3D11Fence> m_fence11;
  HANDLE m_fenceEvent = nullptr;
  // Starts at 1 because the fence is created at 0, which stands for nothing submitted.
  uint64_t m_nextFenceValue = 1;
  uint64_t m_lastSubmitted = 0;
  bool m_hung = false;
  ComPtr<ID3D12QueryHeap> m_timestampHeap;
  ComPtr<ID3D12Resource> m_timestampReadback;
  uint8_t* m_timestampData = nullptr;
  uint32_t m_timestampSlot = 0;
  bool m_timestampActive = false;
  ComPtr<ID3D12InfoQueue> m_infoQueue;
  std::unique_ptr<rive::gpu::RenderContext> m_renderContext;
  rive::rcp<rive::gpu::RenderTargetD3D12> m_pictureTarget;
};

}  // namespace

namespace {

// The DirectX shader compiler beside the engine library is found first when
// the GPU resource interface loads it by plain name. Tried once per process.
void loadDxcLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE module = nullptr;
    // The address of this function finds the library holding this code, not the host's executable.
    // The reference count is unchanged, so there is nothing to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&loadDxcLibraries), &module))
      return;
    wchar_t name[260];
    const DWORD length = GetModuleFileNameW(module, name, 260);
    // A path too long for the buffer is cut and returns the full 260, so that counts as failure
    // too.
    if (length == 0 || length >= 260) return;
    std::wstring folder(name, length);
    const size_t slash = folder.find_last_of(L"\\/");
    // Keeps the trailing slash, so the file names can be appended directly. A path without one
    // gives an empty folder and a search by plain name.
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    // Missing libraries leave ray queries unavailable.
    LoadLibraryW((folder + L"dxil.dll").c_str());
    // Neither handle is kept or freed, so the libraries stay loaded and a later load by plain name
    // finds them.
    LoadLibraryW((folder + L"dxcompiler.dll").c_str());
  });
}

}  // namespace

std::unique_ptr<D3D12Interop> makeD3D12InteropDevice(ID3D11Device* device, std::string* reason,
                                                     bool withoutRenderContext) {
  loadDxcLibraries();
  auto interop = std::make_unique<D3D12InteropDevice>();
  // The device built so far is destroyed on this return, which is why its destructor must cope
  // with missing parts.
  if (!interop->init(device, withoutRenderContext, reason)) return nullptr;
  return interop;
}

uint32_t d3d12InteropAllocatorIndex(D3D12Interop& interop) {
  // The cast is unchecked, so an interop from an installed test maker must not be passed.
  return static_cast<D3D12InteropDevice&>(interop).allocatorIndex();
}

}  // namespace ulvo
