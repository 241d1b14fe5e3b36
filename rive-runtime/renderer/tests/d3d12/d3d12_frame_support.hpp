// Draws through the whole GPU renderer on the Direct3D 12 backend (the
// stand-in over the soft GPU) into a BGRA8 target and reads the premultiplied
// pixels back: the frames come from the backend's own command-list pool and
// fence, as the deferred replay draws them.
#pragma once

#include "rive/renderer/d3d12/render_context_d3d12_impl.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "../d3d11/soft_gpu_threads.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rive::gpu::testing {

// The backend with a clock that only a test moves, as the Direct3D 11 test
// frames have: the render context's timed trims (which remake the per-flush
// buffers) happen where a test asks for them, not when a slow machine takes
// more than the trim period over a few frames.
class JumpingClockD3D12Impl final : public RenderContextD3D12Impl {
 public:
  using RenderContextD3D12Impl::RenderContextD3D12Impl;
  double secondsNow() const override { return jumped; }
  double jumped = 0;
};

class D3D12FrameRenderer {
 public:
  // With the debug layer on, so that misuse the layer sees is in debugMessages().
  // `targetUnorderedAccess` false makes a target that the shaders cannot write
  // directly.
  // `targetFormat` is BGRA8 or one of the RGBA16 formats (eight bytes a pixel).
  explicit D3D12FrameRenderer(const D3DBackendOptions& options = {}, bool targetUnorderedAccess = true,
                              DXGI_FORMAT targetFormat = DXGI_FORMAT_B8G8R8A8_UNORM)
      : m_targetUnorderedAccess(targetUnorderedAccess), m_targetFormat(targetFormat) {
    Microsoft::WRL::ComPtr<ID3D12Debug> debug;
    if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)))) debug->EnableDebugLayer();
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device)))) return;
    m_device.As(&m_infoQueue);
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    Microsoft::WRL::ComPtr<ID3D12CommandAllocator> allocator;
    Microsoft::WRL::ComPtr<ID3D12GraphicsCommandList> upload;
    if (FAILED(m_device->CreateCommandQueue(&q, IID_PPV_ARGS(&m_queue))) ||
        FAILED(m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))) ||
        FAILED(m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                           IID_PPV_ARGS(&upload))))
      return;
    const D3DBackendCapabilities caps = RenderContextD3D12Impl::probeCapabilities(m_device.Get(), options);
    m_renderContext = std::make_unique<RenderContext>(std::make_unique<JumpingClockD3D12Impl>(
        m_device, upload.Get(), caps, options.shaderCompilationMode, options.gradientRowsOnly, options.featherBlur));
    upload->Close();
    ID3D12CommandList* lists[] = {upload.Get()};
    m_queue->ExecuteCommandLists(1, lists);
    Microsoft::WRL::ComPtr<ID3D12Fence> fence;
    m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
    m_queue->Signal(fence.Get(), 1);
    waitFor(fence.Get(), 1);
    impl()->setCommandQueue(m_queue.Get());
  }

  ~D3D12FrameRenderer() {
    // The target's textures go before the backend that made them.
    m_target.reset();
  }

  RenderContext* context() const { return m_renderContext.get(); }
  RenderContextD3D12Impl* impl() const { return static_cast<RenderContextD3D12Impl*>(m_renderContext->impl()); }
  ID3D12Device* device() const { return m_device.Get(); }
  RenderTargetD3D12* target() const { return m_target.get(); }
  void jumpClock(double seconds) { static_cast<JumpingClockD3D12Impl*>(impl())->jumped += seconds; }

  // One frame of `width` x `height` from transparent black (or over the last
  // frame, with preserveRenderTarget); premultiplied rows of the target's format.
  std::vector<uint8_t> drawFrame(int width, int height, const std::function<void(Renderer&)>& draw,
                                 int32_t msaaSampleCount = 0, bool disableRasterOrdering = false,
                                 LoadAction loadAction = LoadAction::clear, bool pathFlag = false) {
    ensureTarget(width, height);
    m_renderContext->beginFrame(testFrame(width, height, msaaSampleCount, disableRasterOrdering, loadAction, pathFlag));
    {
      RiveRenderer renderer(m_renderContext.get());
      draw(renderer);
    }
    auto* entry = static_cast<CommandListEntry*>(impl()->acquireCommandList(m_target.get()));
    if (!entry) return {};
    RenderContext::FlushResources resources;
    resources.renderTarget = m_target.get();
    resources.externalCommandList = entry;
    resources.currentFrameNumber = impl()->lastFenceValue() + 1;
    resources.safeFrameNumber = impl()->fence()->GetCompletedValue();
    m_renderContext->flush(resources);
    // The flush leaves the target in the common state, which a copy may read.
    D3D12_TEXTURE_COPY_LOCATION dst{m_readback.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
    dst.PlacedFootprint = m_footprint;
    D3D12_TEXTURE_COPY_LOCATION src{m_texture.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
    entry->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    impl()->submitCommandList(entry);
    waitFor(impl()->fence(), impl()->lastFenceValue());
    const size_t rowBytes = size_t(width) * (m_targetFormat == DXGI_FORMAT_B8G8R8A8_UNORM ? 4 : 8);
    std::vector<uint8_t> pixels(rowBytes * height);
    void* mapped = nullptr;
    if (FAILED(m_readback->Map(0, nullptr, &mapped))) return pixels;
    for (int y = 0; y < height; ++y)
      memcpy(&pixels[size_t(y) * rowBytes], static_cast<uint8_t*>(mapped) + size_t(y) * m_footprint.Footprint.RowPitch,
             rowBytes);
    m_readback->Unmap(0, nullptr);
    return pixels;
  }

  // The debug layer's errors and warnings since the last call.
  std::vector<std::string> debugMessages() {
    if (!m_infoQueue) return {"no info queue"};
    return takeDebugMessages(m_infoQueue.Get());
  }

  static void waitFor(ID3D12Fence* fence, uint64_t value) {
    if (fence->GetCompletedValue() >= value) return;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    fence->SetEventOnCompletion(value, event);
    WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
  }

 private:
  void ensureTarget(int width, int height) {
    if (m_target && int(m_target->width()) == width && int(m_target->height()) == height) return;
    const D3D12_HEAP_PROPERTIES heap = defaultHeapProperties();
    const D3D12_RESOURCE_DESC desc{
        D3D12_RESOURCE_DIMENSION_TEXTURE2D,
        0,
        UINT64(width),
        UINT(height),
        1,
        1,
        m_targetFormat,
        {1, 0},
        D3D12_TEXTURE_LAYOUT_UNKNOWN,
        D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
            (m_targetUnorderedAccess ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE)};
    m_texture.Reset();
    m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                      IID_PPV_ARGS(&m_texture));
    UINT64 total = 0;
    m_device->GetCopyableFootprints(&desc, 0, 1, 0, &m_footprint, nullptr, nullptr, &total);
    D3D12_HEAP_PROPERTIES readback = defaultHeapProperties();
    readback.Type = D3D12_HEAP_TYPE_READBACK;
    const D3D12_RESOURCE_DESC buffer{
        D3D12_RESOURCE_DIMENSION_BUFFER, 0, total, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
        D3D12_RESOURCE_FLAG_NONE};
    m_readback.Reset();
    m_device->CreateCommittedResource(&readback, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                      IID_PPV_ARGS(&m_readback));
    m_target = make_rcp<RenderTargetD3D12>(impl(), uint32_t(width), uint32_t(height));
    m_target->setTargetResource(m_texture.Get());
  }

  Microsoft::WRL::ComPtr<ID3D12Device> m_device;
  Microsoft::WRL::ComPtr<ID3D12InfoQueue> m_infoQueue;
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> m_queue;
  std::unique_ptr<RenderContext> m_renderContext;
  Microsoft::WRL::ComPtr<ID3D12Resource> m_texture, m_readback;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT m_footprint{};
  rcp<RenderTargetD3D12> m_target;
  bool m_targetUnorderedAccess;
  DXGI_FORMAT m_targetFormat;
};

// That `frames(gpu)`, drawn on the Direct3D 12 backend on 1, 3 and 16 soft-GPU
// threads (each in a process of its own, which finds its folder in
// `folderVariable`), gives the Direct3D 11 backend's pixels each time, with
// nothing from the debug layer.
template <class Frames>
void expectD3D12FramesOnThreadsEqualD3D11(const char* folderVariable, Frames&& frames) {
  const std::vector<std::vector<uint8_t>> onThreads = framesOnSoftGpuThreads(folderVariable, {"1", "3", "16"}, [&] {
    D3D12FrameRenderer d3d12(synchronousOptions());
    std::vector<uint8_t> pixels = frames(d3d12);
    return d3d12.debugMessages().empty() ? pixels : std::vector<uint8_t>{};
  });
  GpuFrameRenderer d3d11(synchronousOptions());
  const std::vector<uint8_t> expected = frames(d3d11);
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0; i < onThreads.size(); ++i)
    EXPECT_TRUE(onThreads[i] == expected) << "run " << i << " of 1, 3 and 16 threads";
}

}  // namespace rive::gpu::testing
