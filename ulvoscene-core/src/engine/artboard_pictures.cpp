// Onion skins and artboard views: the private instances, their textures and
// the one offscreen draw both share with the monitor output.
#include <dxgi.h>

#include <cstring>

#include "rive/renderer/rive_renderer.hpp"
#include "scene_engine.h"

namespace ulvo {

// Clears and draws one picture of width by height into texture. The D3D11 path renders straight
// into target. The D3D12 path ignores target, renders into picture, which both devices can reach,
// and copies that into texture, so texture must have the same size and a matching format.
void SceneEngine::drawOffscreen(rive::gpu::RenderTargetD3D* target, SharedPicture& picture, ID3D11Texture2D* texture,
                                uint32_t width, uint32_t height, const std::function<void(rive::Renderer&)>& draw) {
  const bool d3d12 = onD3D12 && interop;
  // The shared picture is remade only when it is missing or its size differs. Earlier submitted
  // work may still use the old one, hence the wait for an idle GPU before it is released.
  if (d3d12 && !(picture.made() && picture.width == width && picture.height == height)) {
    interop->waitIdle();
    picture.release();
    interop->makeSharedPicture(width, height, picture);
  }
  rive::gpu::RenderContext::FrameDescriptor frame;
  frame.renderTargetWidth = width;
  frame.renderTargetHeight = height;
  frame.loadAction = rive::gpu::LoadAction::clear;
  frame.clearColor = 0;
  if (d3d12) interop->beginFrame();
  activeRenderContext->beginFrame(frame);
  {
    // The inner scope ends the renderer's life before the context is flushed below.
    rive::RiveRenderer renderer(activeRenderContext);
    draw(renderer);
  }
  // The order matters here: the drawing is flushed into the shared picture and submitted, then the
  // D3D11 context is told to wait for that work, and only then is the copy queued. Queuing the
  // copy before the wait could copy a half-drawn picture.
  if (d3d12) {
    if (picture.made()) {
      interop->flushRenderContext(&picture);
      interop->submitFrame(&picture);
      interop->queueD3D11Wait(immediateContext.Get());
      immediateContext->CopyResource(texture, picture.texture11.Get());
    } else {
      // Without a shared picture there is nothing to copy, but the frame begun above is still
      // flushed and submitted, so that each beginFrame is matched.
      interop->flushRenderContext(nullptr);
      interop->submitFrame(nullptr);
    }
  } else {
    rive::gpu::RenderContext::FlushResources resources;
    resources.renderTarget = target;
    activeRenderContext->flush(resources);
  }
  // D3D11 batches its commands, so this pushes the draw or copy to the GPU now instead of whenever
  // the batch fills. Another device that opened a shared texture depends on that.
  immediateContext->Flush();
}

// Copies texture into bgra as tightly packed rows, so bgra must hold width * height * 4 bytes. A
// staging texture passed in must match the texture's size and format, as CopyResource requires;
// with null, one is made for this call alone.
bool SceneEngine::readTexture(ID3D11Texture2D* texture, uint32_t width, uint32_t height, void* bgra,
                              ID3D11Texture2D* staging) {
  ComPtr<ID3D11Texture2D> made;
  if (!staging) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // The description is taken from the source so that size and format agree. A staging texture
    // may have no bind flags, and the shared flag that view textures carry is cleared too.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &made))) return false;
    staging = made.Get();
  }
  // On D3D12 the pixels come from the last submitted frame, so its fence must pass first; if the
  // wait fails, nothing is read.
  if (onD3D12 && interop && !interop->waitFrameFence(interop->lastSubmitted())) return false;
  immediateContext->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(immediateContext->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) return false;
  const size_t row = size_t(width) * 4;
  // Mapped rows can be padded, so source and destination step differently: at width 100 a packed
  // row is 400 bytes while RowPitch may be 512.
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(bgra) + row * y,
                static_cast<const uint8_t*>(mapped.pData) + size_t(mapped.RowPitch) * y, row);
  immediateContext->Unmap(staging, 0);
  return true;
}

// Onion skins.

bool SceneEngine::prepareOnion(int32_t animationIndex, uint32_t& width, uint32_t& height) {
  if (!device || !immediateContext || !activeRenderContext || !file) return false;
  OnionState& o = onion;
  // Another artboard or animation starts from a new instance, so that values set by the former
  // animation do not linger in the pose.
  if (o.artboard && (o.artboardIndex != int32_t(activeArtboardIndex) || o.animationIndex != animationIndex))
    o.dropInstances();
  if (!o.artboard) {
    if (activeArtboardIndex >= file->artboardCount()) return false;
    o.artboard = file->artboardAt(activeArtboardIndex);
    if (!o.artboard) return false;
    o.artboardIndex = int32_t(activeArtboardIndex);
    o.animationIndex = animationIndex;
    o.viewModel = file->createDefaultViewModelInstanceForArtboard(o.artboard.get());
    if (o.viewModel) o.artboard->bindViewModelInstance(o.viewModel);
    // An index outside the range, such as -1, is no error: the instance stays without an animation
    // and is drawn unposed.
    if (animationIndex >= 0 && size_t(animationIndex) < o.artboard->animationCount())
      o.animation = std::make_unique<rive::LinearAnimationInstance>(o.artboard->animation(size_t(animationIndex)),
                                                                    o.artboard.get());
  }
  const float w = o.artboard->width(), h = o.artboard->height();
  // Written as negated comparisons so that NaN fails too. Sizes are truncated below, so 8192.7
  // passes and becomes 8192, while 8193 is refused.
  if (!(w >= 1.0f) || !(h >= 1.0f) || w >= float(kMaxOnionSide + 1) || h >= float(kMaxOnionSide + 1)) return false;
  width = uint32_t(w), height = uint32_t(h);
  return true;
}

// Keeps one texture and target for as long as the size stays the same. On a change the target goes
// first, as it refers to the texture.
bool SceneEngine::ensureOnionTarget(uint32_t width, uint32_t height) {
  OnionState& o = onion;
  if (o.texture && (o.width != width || o.height != height)) {
    o.target = nullptr;
    o.texture.Reset();
  }
  if (!o.texture) {
    rive::gpu::RenderContextD3DImpl* backend = d3d11Backend();
    const D3D11_TEXTURE2D_DESC desc = pictureDesc(width, height, 0);
    if (!backend || FAILED(device->CreateTexture2D(&desc, nullptr, &o.texture))) {
      o.texture.Reset();
      return false;
    }
    o.target = rive::make_rcp<rive::gpu::RenderTargetD3D>(backend, width, height);
    o.target->setTargetTexture(o.texture);
    o.width = width, o.height = height;
  }
  return o.target != nullptr;
}

// Returns the byte count of the picture, or 0 on failure. A null or too small buffer gets the
// needed size and no pixels, so a caller can ask first and call again; width and height are filled
// in either way. Without composite only times[0] is used, or 0 when times is null.
uint32_t SceneEngine::readOnion(int32_t animationIndex, const double* times, const float* weights, int32_t count,
                                bool composite, void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  if (composite && (!times || count < 1)) return 0;
  uint32_t w = 0, h = 0;
  if (!prepareOnion(animationIndex, w, h)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  const uint64_t size = uint64_t(w) * h * 4;  // at most 8192^2 x 4 = 2^28
  if (!bgra || capacity < size) return uint32_t(size);
  if (!ensureOnionTarget(w, h)) return 0;
  OnionState& o = onion;
  auto pose = [&](double time) {
    if (!o.animation) return;
    o.animation->time(float(time));
    o.animation->apply(1.0f);
  };
  if (!composite) {
    pose(times ? times[0] : 0.0);
    o.artboard->advance(0.0f);
  }
  // All samples share one instance and one frame, so each is posed, given its opacity, advanced by
  // zero to settle those changes, and drawn before the next pose overwrites it.
  drawOffscreen(o.target.get(), o.picture, o.texture.Get(), w, h, [&](rive::Renderer& renderer) {
    if (!composite) {
      renderer.save();
      o.artboard->draw(&renderer);
      renderer.restore();
      return;
    }
    // The last sample first, so that sample 0 ends on top.
    for (int32_t i = count - 1; i >= 0; --i) {
      pose(times[i]);
      o.artboard->opacity(weights ? weights[i] : 1.0f);
      o.artboard->advance(0.0f);
      renderer.save();
      o.artboard->draw(&renderer);
      renderer.restore();
    }
  });
  // The instance is kept for later calls, and the single-picture path does not set the opacity, so
  // the last sample's weight must not stay on it.
  if (composite) {
    o.artboard->opacity(1.0f);
    o.artboard->advance(0.0f);
  }
  return readTexture(o.texture.Get(), w, h, bgra) ? uint32_t(size) : 0;
}

// Artboard views.

HANDLE SceneEngine::artboardTexture(uint32_t index, uint32_t width, uint32_t height) {
  // Returns the shared handle of the view's texture, creating it on first use. Asking again with
  // the same size gives the same handle; another size replaces the texture, so the caller must
  // fetch and open the new handle.
  if (!device || width == 0 || height == 0 || index == activeArtboardIndex) return nullptr;
  ArtboardView& view = artboardViews[index];
  if (view.texture) {
    if (view.width == width && view.height == height) return view.sharedHandle;
    view.target = nullptr;
    view.texture.Reset();
    view.sharedHandle = nullptr;
  }
  const D3D11_TEXTURE2D_DESC desc = pictureDesc(width, height, D3D11_RESOURCE_MISC_SHARED);
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &view.texture))) {
    view.texture.Reset();
    return nullptr;
  }
  ComPtr<IDXGIResource> resource;
  if (SUCCEEDED(view.texture.As(&resource))) resource->GetSharedHandle(&view.sharedHandle);
  if (rive::gpu::RenderContextD3DImpl* backend = d3d11Backend()) {
    view.target = rive::make_rcp<rive::gpu::RenderTargetD3D>(backend, width, height);
    view.target->setTargetTexture(view.texture);
  }
  view.width = width, view.height = height;
  // Clears the drawn mark along with the instances, so that drawArtboardViews fills the new, still
  // empty texture.
  view.dropInstances();
  return view.sharedHandle;
}

// Draws each view that has a target, once after its texture is made; later calls skip it until its
// instances are dropped.
void SceneEngine::drawArtboardViews() {
  if (!file || !activeRenderContext) return;
  for (auto& [index, view] : artboardViews) {
    if (!view.target || index == activeArtboardIndex || index >= file->artboardCount()) continue;
    if (view.artboard && view.drawn) continue;  // drawn once per instance
    if (!view.artboard) {
      view.artboard = file->artboardAt(index);
      if (!view.artboard) continue;
      view.drawn = false;
      view.viewModel = file->createDefaultViewModelInstanceForArtboard(view.artboard.get());
      if (view.viewModel) view.artboard->bindViewModelInstance(view.viewModel);
      const int machine = view.artboard->defaultStateMachineIndex();
      view.machine = machine >= 0 ? std::make_unique<rive::StateMachineInstance>(
                                        view.artboard->stateMachine(size_t(machine)), view.artboard.get())
                                  : nullptr;
      // The machine gets the same view model as the artboard before its first step, so the
      // zero-length advance already applies the bound values. An artboard without a default
      // machine is only advanced itself.
      if (view.machine) {
        if (view.viewModel) view.machine->bindViewModelInstance(view.viewModel);
        view.machine->advanceAndApply(0.0f);
      } else {
        view.artboard->advance(0.0f);
      }
    }
    drawOffscreen(view.target.get(), view.picture, view.texture.Get(), view.width, view.height,
                  [&](rive::Renderer& renderer) {
                    renderer.save();
                    view.artboard->draw(&renderer);
                    renderer.restore();
                  });
    view.drawn = true;
  }
}

// Follows readOnion's size convention. The lookup uses find, so asking for an unknown index does
// not create a view.
uint32_t SceneEngine::readViewPixels(uint32_t index, void* bgra, uint32_t capacity, uint32_t* width, uint32_t* height) {
  auto found = artboardViews.find(index);
  if (found == artboardViews.end() || !found->second.texture || !device) return 0;
  ArtboardView& view = found->second;
  if (width) *width = view.width;
  if (height) *height = view.height;
  const uint64_t size = uint64_t(view.width) * view.height * 4;
  // The size is returned in 32 bits: 32768 x 32768 x 4 is 2^32, one more than fits.
  if (size > UINT32_MAX) return 0;
  if (!bgra || capacity < size) return uint32_t(size);
  return readTexture(view.texture.Get(), view.width, view.height, bgra) ? uint32_t(size) : 0;
}

}  // namespace ulvo
