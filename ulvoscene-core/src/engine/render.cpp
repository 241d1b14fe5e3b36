// The output textures, the render step with its device checks and statistics,
// the drawing of a frame, and the pixel read-back.
#include <dxgi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_loss.h"
#include "rive/renderer/rive_renderer.hpp"
#include "scene_engine.h"
#include "census.h"
#include "deferred_sink.h"

namespace ulvo {

// Makes the textures a frame is drawn into and shown from, draws each frame and copies finished
// pixels back to memory. sharedTextureHandle has to succeed first, because drawFrame makes no
// screen picture and readPixels returns 0 without a shared texture. render wraps one frame in
// device checks and statistics. Inside it, drawFrame takes the direct or the deferred path,
// flushes through Direct3D 11 or the Direct3D 12 interop, and ends with the picture in the shared
// texture.
D3D11_TEXTURE2D_DESC textureDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind,
                                 UINT misc) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.MiscFlags = misc;
  return desc;
}

D3D11_TEXTURE2D_DESC pictureDesc(uint32_t width, uint32_t height, UINT misc) {
  // Bound for unordered access too: the Direct3D 11 backend draws into a
  // BGRA target through it.
  return textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                     D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, misc);
}

namespace {

D3D11_TEXTURE2D_DESC outputDesc(uint32_t width, uint32_t height, UINT misc) {
  return textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                     D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, misc);
}

}  // namespace

HANDLE SceneEngine::sharedTextureHandle(uint32_t width, uint32_t height) {
  if (!device) return nullptr;
  if (sharedTexture) {
    // An unchanged size gives back the existing handle, so repeated calls cost nothing. With
    // another size, everything tied to the old one is dropped first.
    if (width == outputWidth && height == outputHeight) return sharedHandle;
    if (onD3D12 && interop) {
      // The Direct3D 12 side may still be working on the picture, so it has to go idle before the
      // release.
      interop->waitIdle();
      d3d12Picture.release();
    }
    outputRenderTarget = nullptr;
    sharedTexture.Reset();
    renderTexture.Reset();
    sharedHandle = nullptr;
  }
  const D3D11_TEXTURE2D_DESC shared = outputDesc(width, height, D3D11_RESOURCE_MISC_SHARED);
  // The handle is null whenever this line is reached, so a failure answers null. The next call
  // tries again because sharedTexture is empty.
  if (FAILED(device->CreateTexture2D(&shared, nullptr, sharedTexture.ReleaseAndGetAddressOf()))) {
    sharedTexture.Reset();
    return sharedHandle;
  }
  ComPtr<IDXGIResource> resource;
  // GetSharedHandle gives a handle that is not closed by its user; it lives as long as the
  // texture. That is why a resize just sets it to null.
  if (SUCCEEDED(sharedTexture.As(&resource))) resource->GetSharedHandle(&sharedHandle);
  // The render texture is the engine's own: it is also bound for unordered
  // access, through which the Direct3D 11 backend draws into a BGRA target
  // (it cannot yet copy its offscreen RGBA colour plane into one). The shared
  // texture the host sees keeps its description.
  D3D11_TEXTURE2D_DESC plain = outputDesc(width, height, 0);
  plain.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
  // Without a render texture the backend draws straight into the shared one, and drawFrame skips
  // its last copy.
  if (FAILED(device->CreateTexture2D(&plain, nullptr, renderTexture.ReleaseAndGetAddressOf()))) renderTexture.Reset();
  if (rive::gpu::RenderContextD3DImpl* backend = d3d11Backend()) {
    outputRenderTarget = rive::make_rcp<rive::gpu::RenderTargetD3D>(backend, width, height);
    outputRenderTarget->setTargetTexture(renderTexture ? renderTexture : sharedTexture);
  }
  if (onD3D12 && interop) {
    interop->waitIdle();
    if (!interop->makeSharedPicture(width, height, d3d12Picture))
      std::fputs("[ulvoscene] D3D12: the shared picture could not be made\n", stderr);
  }
  outputWidth = width;
  outputHeight = height;
  return sharedHandle;
}

void SceneEngine::render() {
  if (device) {
    if (d3d11Lost || checkDeviceRemoved()) return;
  }
  // The switch to Direct3D 11 comes before the counters are read and the frame begins, so the new
  // frame starts on one backend.
  if (onD3D12 && interop && d3d12Unhealthy()) fallBackToD3D11();
  injectedLossAt(1);

  using Clock = std::chrono::steady_clock;
  const bool timed = artboard != nullptr;
  // The counters keep running across frames, so the values from before the frame are kept and
  // subtracted afterwards.
  const uint64_t compilesBefore = backendCounter(8);
  const uint64_t fenceWaitBefore = backendCounter(15);
  Clock::time_point start;
  if (timed) {
    frameStats.beginFrame(device.Get(), immediateContext.Get(), !onD3D12);
    if (onD3D12 && interop) interop->frameTag = frameStats.frameCounter();
    start = Clock::now();
  }
  updateLiveSources();
  drawFrame();
  renderMonitorFrame();
  if (timed) {
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double waited = double(backendCounter(15) - fenceWaitBefore) / 1000.0;
    // Time spent waiting on the fence is not counted as CPU work. If 12 ms passed and the wait
    // counter rose by 3500, waited is 3.5 and 8.5 ms are reported. A wait longer than the elapsed
    // time gives 0.
    const float cpuMs = static_cast<float>(elapsed - waited > 0.0 ? elapsed - waited : 0.0);
    frameStats.endFrame(immediateContext.Get(), cpuMs, outputWidth, outputHeight,
                        static_cast<uint32_t>(backendCounter(8) - compilesBefore), droppedDraws);
    if (onD3D12 && interop && interop->timestampFrequency) {
      const uint64_t reached = interop->completedFenceValue();
      for (TimestampSlot& slot : interop->timestampRing) {
        // A slot whose fence value is not reached yet stays pending for a later render, so a GPU
        // time can arrive some frames late. The slot's frameTag says which frame it belongs to.
        if (!slot.pending || slot.fenceValue > reached) continue;
        slot.pending = false;
        // The ticks are unsigned, so an end before its begin would wrap to a huge time; such a
        // slot is freed without a report. At 10,000,000 ticks a second, a difference of 50,000 is
        // 5 ms.
        if (slot.end >= slot.begin)
          frameStats.addGpuTime(slot.frameTag, static_cast<float>(double(slot.end - slot.begin) * 1000.0 /
                                                                  double(interop->timestampFrequency)));
      }
    }
  }
  // Catches a removal that happened during the drawing, unless the loss is already recorded.
  if (device && !d3d11Lost) checkDeviceRemoved();
}

void SceneEngine::drawFrame() {
  // Artboard views have their own targets, so they are drawn even when no shared texture exists
  // yet.
  if (immediateContext && activeRenderContext) drawArtboardViews();
  if (!immediateContext || !sharedTexture || !activeRenderContext) return;
  rive::gpu::RenderContext::FrameDescriptor frame;
  frame.renderTargetWidth = outputWidth;
  frame.renderTargetHeight = outputHeight;
  frame.loadAction = rive::gpu::LoadAction::clear;
  frame.clearColor = 0;
  if (deferredSession && replayState) {
    drawDeferredFrame(frame);
  } else {
    if (onD3D12 && interop) interop->beginFrame();
    activeRenderContext->beginFrame(frame);
    rive::RiveRenderer renderer(activeRenderContext);
    // Without an artboard the frame is still begun and flushed, which leaves a transparent picture
    // instead of the last one.
    if (artboard) {
      reapplyForDraw();
      renderer.save();
      if (renderScale != 1.0f) renderer.scale(renderScale, renderScale);
      artboard->draw(&renderer);
      renderer.restore();
    }
  }
  if (onD3D12 && interop) {
    // The direct and the deferred branch are both flushed here, so neither may flush the screen by
    // itself.
    interop->flushRenderContext(&d3d12Picture);
  } else {
    rive::gpu::RenderContext::FlushResources resources;
    resources.renderTarget = outputRenderTarget.get();
    activeRenderContext->flush(resources);
  }
  handOffD3D12Frame();
  // On Direct3D 12 the hand-off has just filled the render texture, so this copy must come after
  // it.
  if (renderTexture) immediateContext->CopyResource(sharedTexture.Get(), renderTexture.Get());
  // The shared texture has no keyed mutex. The flush submits the queued copy, without which a
  // reader on another device could keep seeing the old picture.
  immediateContext->Flush();
}

// The artboard is recorded through the session, the frame taken out and
// replayed into the engine's sink: canvases first, then the screen. A frame
// that began no screen still clears the target.
void SceneEngine::drawDeferredFrame(const rive::gpu::RenderContext::FrameDescriptor& frame) {
  {
    // The inner scope ends the recorder before the plan is taken from the session.
    std::unique_ptr<rive::cmd::DeferredRenderer> recorder = deferredSession->makeScreenRenderer(0);
    if (artboard) {
      reapplyForDraw();
      recorder->save();
      if (renderScale != 1.0f) recorder->scale(renderScale, renderScale);
      artboard->draw(recorder.get());
      recorder->restore();
    }
  }
  rive::cmd::DeferredFramePlan plan;
  rive::cmd::planFrameReplay(plan, *deferredSession);
  // The plan already holds the frame, so the session is emptied before the replay and the next
  // frame records from nothing.
  deferredSession->resetFrame();
  UlvoDeferredSink sink(this, frame);
  rive::cmd::replayFramePlan(*replayState, plan, sink);
  if (!sink.screenBegun()) sink.beginScreen(0, true, 0);
  sink.endScreen();
  droppedDraws = replayState->droppedDraws;
  if (std::getenv("ULVOSCENE_LOG_ORE")) {
    rive::cmd::LogRecorded2D(plan);
    rive::cmd::LogRecordedOre(plan);
  }
}

void SceneEngine::handOffD3D12Frame() {
  if (!onD3D12 || !interop || !d3d12Picture.made()) return;
  interop->submitFrame(&d3d12Picture);
  // The wait is queued on the Direct3D 11 context between the submission and the copy. Without it
  // the copy could read a picture that Direct3D 12 has not finished.
  interop->queueD3D11Wait(immediateContext.Get());
  // The picture goes into the render texture when there is one, because drawFrame then copies that
  // over the shared texture.
  ID3D11Texture2D* into = renderTexture ? renderTexture.Get() : sharedTexture.Get();
  immediateContext->CopyResource(into, d3d12Picture.texture11.Get());
}

uint32_t SceneEngine::readPixels(void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  if (!device || !immediateContext || !sharedTexture || checkDeviceRemoved()) return 0;
  if (width) *width = outputWidth;
  if (height) *height = outputHeight;
  // The product is formed in 64 bits. A 1920 × 1080 output needs 8,294,400 bytes.
  const uint64_t size = uint64_t(outputWidth) * outputHeight * 4;
  // 16384 × 16384 × 4 is exactly 2^30: every output size fits the result.
  if (!bgra || capacity < size) return static_cast<uint32_t>(size);
  if (!readTexture(sharedTexture.Get(), outputWidth, outputHeight, bgra)) return 0;
  return static_cast<uint32_t>(size);
}

}  // namespace ulvo
