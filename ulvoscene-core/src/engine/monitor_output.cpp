// The monitor output: the artboard drawn a second time, fitted and centred,
// into a target of the output's size after every render. Device outputs do
// not exist here (state 7); the test target drives it offscreen and the host
// reads it back. A device output would get each frame one frame late, through
// two staging textures taking turns.
#include <algorithm>

#include "device_loss.h"
#include "scene_engine.h"

namespace ulvo {

// Takes the smaller of the two ratios, so the whole artboard fits and only one axis is left with
// bars. A 1000 x 1000 artboard in a 1920 x 1080 target gives scale min(1.08, 1.92) = 1.08, x =
// (1920 - 1080) / 2 = 420 and y = 0. Both artboard sizes must be above zero, which
// renderMonitorFrame checks before it calls.
MonitorFit fitMonitor(float targetWidth, float targetHeight, float artboardWidth, float artboardHeight) {
  const float s = std::min(targetHeight / artboardHeight, targetWidth / artboardWidth);
  return {s, (targetWidth - s * artboardWidth) * 0.5f, (targetHeight - s * artboardHeight) * 0.5f};
}

// Keeps the textures when the size is unchanged, so their old contents survive a restart;
// otherwise it replaces all of them together. True means that monitor.target can be drawn into.
bool SceneEngine::ensureMonitorTarget(uint32_t width, uint32_t height) {
  if (monitor.texture && monitor.width == width && monitor.height == height) return monitor.target != nullptr;
  monitor.target = nullptr;
  monitor.texture.Reset();
  monitor.staging[0].Reset(), monitor.staging[1].Reset();
  monitor.picture.release();
  // The size stays zero until everything below has been made, so a failed attempt can't pass for a
  // finished target and the next call tries again.
  monitor.width = monitor.height = 0;
  rive::gpu::RenderContextD3DImpl* backend = d3d11Backend();
  if (!device || !backend) return false;
  const D3D11_TEXTURE2D_DESC desc = pictureDesc(width, height);
  D3D11_TEXTURE2D_DESC stagingDesc = textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0);
  stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &monitor.texture)) ||
      FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &monitor.staging[0])) ||
      FAILED(device->CreateTexture2D(&stagingDesc, nullptr, &monitor.staging[1]))) {
    monitor.texture.Reset();
    monitor.staging[0].Reset(), monitor.staging[1].Reset();
    return false;
  }
  monitor.target = rive::make_rcp<rive::gpu::RenderTargetD3D>(backend, width, height);
  monitor.target->setTargetTexture(monitor.texture);
  monitor.width = width, monitor.height = height;
  return true;
}

// Draws the artboard into the monitor target and, with a device output on, copies the result for
// the next call and pushes the copy made by the call before.
void SceneEngine::renderMonitorFrame() {
  // Only an output that is on draws (and passes its injected-loss site).
  if (!monitor.fill && !monitor.testTarget) return;
  injectedLossAt(3);
  if (!monitor.target) return;
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones.
  if (!artboard || !activeRenderContext || !(artboard->width() > 0) || !(artboard->height() > 0)) return;
  const float w = float(monitor.width), h = float(monitor.height);
  const MonitorFit fit = fitMonitor(w, h, artboard->width(), artboard->height());
  drawOffscreen(monitor.target.get(), monitor.picture, monitor.texture.Get(), monitor.width, monitor.height,
                [&](rive::Renderer& renderer) {
                  reapplyForDraw();
                  renderer.save();
                  // The offsets are in target pixels, so the translation comes before the scale;
                  // the other way round an offset of 420 at scale 1.08 would land at 453.6.
                  renderer.translate(fit.x, fit.y);
                  renderer.scale(fit.scale, fit.scale);
                  artboard->draw(&renderer);
                  renderer.restore();
                });

  // The test target ends here: its picture stays in monitor.texture until monitorReadPixels
  // fetches it.
  if (!monitor.fill) return;
  // Hand the previous frame over while this one is copied for the next call.
  const int i = monitor.next;
  // The index flips before anything below can return, so a skipped push doesn't upset the turns.
  // Starting from 0, the first call fills staging[0] and pushes nothing, the second fills
  // staging[1] and pushes staging[0].
  monitor.next = 1 - i;
  immediateContext->CopyResource(monitor.staging[i].Get(), monitor.texture.Get());
  monitor.staged[i] = true;
  if (!monitor.staged[1 - i]) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map waits for the GPU to finish with the texture, which is why the older copy is read and not
  // the one just queued. If it fails, this frame is neither pushed nor counted.
  if (FAILED(immediateContext->Map(monitor.staging[1 - i].Get(), 0, D3D11_MAP_READ, 0, &mapped))) return;
  // RowPitch can be larger than width * 4, so it travels with the pixels. The pointer is valid
  // only until the Unmap below.
  monitor.fill->pushFrame(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch);
  if (monitor.key) monitor.key->pushFrame(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch);
  immediateContext->Unmap(monitor.staging[1 - i].Get(), 0);
  ++monitor.framesPushed;
}

// Returns a LiveState as a number. The previous outputs go first, so a start that fails leaves no
// output running.
int32_t SceneEngine::startMonitor(int32_t deviceIndex, int32_t mode) {
  if (!device || !d3d11RenderContext) return int32_t(capture::LiveState::Failed);
  monitor.dropOutputs();
  auto fill = std::make_unique<capture::DeckLinkOutput>(deviceIndex, mode, false);
  const capture::LiveState state = fill->open();
  if (state != capture::LiveState::Running) return int32_t(state);
  if (!ensureMonitorTarget(fill->width(), fill->height())) return int32_t(capture::LiveState::Failed);
  monitor.testTarget = false;
  // A target of unchanged size keeps its staging textures; without this the first push would send
  // a picture from the earlier run.
  monitor.staged[0] = monitor.staged[1] = false;
  monitor.framesPushed = 0;
  monitor.fill = std::move(fill);
  renderMonitorFrame();
  return int32_t(state);
}

int32_t SceneEngine::startKeyedMonitor(int32_t fillDevice, int32_t mode, int32_t keyDevice, int32_t internalKeying) {
  using capture::LiveState;
  if (!device || !d3d11RenderContext) return int32_t(LiveState::Failed);
  // A separate key device and internal keying exclude each other, and one device can't serve as
  // both fill and key.
  if ((keyDevice >= 0 && internalKeying) || keyDevice == fillDevice) return int32_t(LiveState::Failed);
  monitor.dropOutputs();
  auto fill = std::make_unique<capture::DeckLinkOutput>(fillDevice, mode, keyDevice >= 0);
  LiveState state = fill->open();
  if (state != LiveState::Running) return int32_t(state);
  std::unique_ptr<capture::DeckLinkOutput> key;
  if (keyDevice >= 0) {
    key = std::make_unique<capture::DeckLinkOutput>(keyDevice, mode, true);
    state = key->open();
    // Fill and key are still locals here, so returning destroys both and the monitor keeps
    // neither.
    if (state != LiveState::Running) return int32_t(state);
  } else if (internalKeying) {
    return int32_t(LiveState::Failed);  // keyed output is not supported
  }
  if (!ensureMonitorTarget(fill->width(), fill->height())) return int32_t(LiveState::Failed);
  monitor.testTarget = false;
  monitor.staged[0] = monitor.staged[1] = false;
  monitor.framesPushed = 0;
  monitor.fill = std::move(fill);
  monitor.key = std::move(key);
  renderMonitorFrame();
  return int32_t(LiveState::Running);
}

int32_t SceneEngine::monitorTestTarget(uint32_t width, uint32_t height) {
  if (!device || !d3d11RenderContext || width == 0 || height == 0) return 0;
  monitor.dropOutputs();
  if (!ensureMonitorTarget(width, height)) return 0;
  monitor.testTarget = true;
  renderMonitorFrame();
  return 1;
}

// Returns the byte count of the picture, or 0 on failure. With no buffer or one too small it
// copies nothing and still returns the size needed, so the caller must compare that with its
// capacity: 1920 x 1080 needs 8294400 bytes.
uint32_t SceneEngine::monitorReadPixels(void* bgra, uint32_t capacity) {
  if (!monitor.texture || !monitor.staging[0]) return 0;
  const uint64_t size = uint64_t(monitor.width) * monitor.height * 4;
  if (size > UINT32_MAX) return 0;
  if (!bgra || capacity < size) return uint32_t(size);
  if (!readTexture(monitor.texture.Get(), monitor.width, monitor.height, bgra, monitor.staging[0].Get())) return 0;
  // The read used staging[0] as its scratch texture, so the frames waiting there are given up; a
  // device output pushes again from the second render after this.
  monitor.staged[0] = monitor.staged[1] = false;
  return uint32_t(size);
}

}  // namespace ulvo
