/*
 * Puts pictures supplied by the host onto the image assets of the loaded file. Frames that change
 * often go through setAssetFrame, which keeps one texture per key and rewrites it in place. Still
 * images go through setAssetPixels, which can remember them by key so that bindAssetImage shows
 * them again without a new upload. The two kinds live in separate maps, and only the remembered
 * images count towards the byte total that eviction holds down. Each path ends in showOnAsset,
 * which hands the image to the asset.
 */
#include "asset_frames.h"

#include "rive/assets/image_asset.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "scene_engine.h"
#include "wic_image.h"

namespace ulvo {

// Gives null for an index past the end, an empty slot or an asset of another kind; the type check
// is what makes the downcast valid.
rive::ImageAsset* SceneEngine::imageAssetAt(uint32_t index) {
  if (!file || !activeRenderContext) return nullptr;
  const auto& assets = file->assets();
  if (index >= assets.size() || !assets[index] || !assets[index]->is<rive::ImageAsset>()) return nullptr;
  return static_cast<rive::ImageAsset*>(assets[index]);
}

void SceneEngine::showOnAsset(rive::ImageAsset* asset, rive::rcp<rive::RenderImage> image) {
  asset->renderImage(std::move(image));
  // Held and playing scenes are advanced by their host before the next frame.
  if (artboard && !playing && playbackMode != 1) artboard->advance(0.0f);
}

// Returns 1 when the pixels were taken, 0 otherwise. Allocation happens only for a new key, a new
// size or a missing texture on the current backend.
int32_t SceneEngine::setAssetFrame(int32_t assetIndex, uint64_t key, const uint8_t* bgra, uint32_t width,
                                   uint32_t height, uint32_t stride) {
  rive::ImageAsset* asset = assetIndex >= 0 ? imageAssetAt(static_cast<uint32_t>(assetIndex)) : nullptr;
  // The product is taken in 64 bits: a width of 2^30 times 4 would wrap to 0 in 32 bits and let
  // any stride pass.
  if (!asset || key == 0 || !bgra || width == 0 || height == 0 || uint64_t(stride) < uint64_t(width) * 4) return 0;
  AssetFrame& frame = assetFrames[key];
  const bool sameSize = frame.width == width && frame.height == height;
  if (onD3D12 && interop) {
    if (!(frame.texture12 && sameSize)) {
      // Submitted frames may still sample the old texture, so the GPU must be idle before it is
      // replaced.
      if (frame.texture12) interop->waitIdle();
      if (!interop->makeUploadTexture(width, height, frame.texture12)) return 0;
      rive::rcp<rive::gpu::Texture> texture = interop->wrapUploadTexture(frame.texture12.Get(), width, height);
      if (!texture) return 0;
      frame.texture11.Reset();
      frame.image = rive::make_rcp<rive::RiveRenderImage>(std::move(texture));
      frame.width = width, frame.height = height;
      ++frame.allocations;
    }
    interop->uploadPixels(frame.texture12.Get(), bgra, stride);
  } else {
    if (!(frame.texture11 && sameSize)) {
      const D3D11_TEXTURE2D_DESC desc =
          textureDesc(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
      ComPtr<ID3D11Texture2D> texture;
      rive::gpu::RenderContextD3DImpl* backend = d3d11Backend();
      if (!backend || FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) return 0;
      rive::rcp<rive::gpu::Texture> wrapped = backend->wrapD3D11Texture(texture, width, height, DXGI_FORMAT_UNKNOWN);
      if (!wrapped) return 0;
      // The record changes only after both creation and wrapping succeeded, so a failure leaves
      // the former picture in place.
      frame.texture11 = texture;
      frame.texture12.Reset();
      frame.image = rive::make_rcp<rive::RiveRenderImage>(std::move(wrapped));
      frame.width = width, frame.height = height;
      ++frame.allocations;
    }
    immediateContext->UpdateSubresource(frame.texture11.Get(), 0, nullptr, bgra, stride, 0);
  }
  ++frame.updates;
  // Rewriting the same texture keeps the same image object, so an asset already showing it needs
  // no new assignment.
  if (asset->renderImage() != frame.image.get()) showOnAsset(asset, frame.image);
  return 1;
}

int32_t SceneEngine::setAssetPixels(int32_t assetIndex, uint64_t key, const uint8_t* rgba, uint32_t width,
                                    uint32_t height) {
  rive::ImageAsset* asset = assetIndex >= 0 ? imageAssetAt(static_cast<uint32_t>(assetIndex)) : nullptr;
  if (!asset || !rgba || width == 0 || height == 0) return 0;
  // The backend builds the mip chain on the CPU.
  rive::rcp<rive::gpu::Texture> texture = activeRenderContext->impl()->makeImageTexture(
      width, height, rive::gpu::mipLevelCountFor(width, height), rive::gpu::ImageTextureLayout::rgba8, rgba, true, true,
      false, true);
  if (!texture) return 0;
  auto image = rive::make_rcp<rive::RiveRenderImage>(std::move(texture));
  if (key != 0) {
    HostImage& record = hostImages[key];
    // The replaced image's bytes leave the total before the new ones enter: going from 256 x 256
    // to 512 x 512 subtracts 262144 and adds 1048576.
    hostImageBytes -= record.bytes;
    record.image = image;
    record.width = width, record.height = height;
    record.bytes = uint64_t(width) * height * 4;
    // The newest stamp goes on before eviction runs, so the image just stored is the last
    // candidate to be dropped.
    record.stamp = ++useStamp;
    hostImageBytes += record.bytes;
    evictAssetFrames();
  }
  showOnAsset(asset, std::move(image));
  return 1;
}

// Returns 0 for a key that was not stored or has been evicted; the caller then has to send the
// pixels again. A hit renews the stamp, which delays its eviction.
int32_t SceneEngine::bindAssetImage(int32_t assetIndex, uint64_t key) {
  rive::ImageAsset* asset = assetIndex >= 0 ? imageAssetAt(static_cast<uint32_t>(assetIndex)) : nullptr;
  if (!asset || key == 0) return 0;
  auto found = hostImages.find(key);
  if (found == hostImages.end() || !found->second.image) return 0;
  found->second.stamp = ++useStamp;
  showOnAsset(asset, found->second.image);
  return 1;
}

void SceneEngine::releaseAssetFrame(uint64_t key) {
  // D3D12 does not keep a resource alive for queued work, so that work must finish before the
  // record's references go.
  if (onD3D12 && interop) interop->waitIdle();
  assetFrames.erase(key);
}

// Drops the least recently used images until the total fits; with stamps 5, 7 and 6, the one with
// 5 goes first. The last image stays even if it alone exceeds the limit.
void SceneEngine::evictAssetFrames(uint64_t limit) {
  // An image an asset still shows lives on through the asset's reference;
  // eviction only forgets it for UlvoScene_BindAssetImage.
  while (hostImageBytes > limit && hostImages.size() >= 2) {
    auto oldest = hostImages.begin();
    for (auto it = hostImages.begin(); it != hostImages.end(); ++it)
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    hostImageBytes -= oldest->second.bytes;
    hostImages.erase(oldest);
  }
}

// The total is reset together with the map, since eviction relies on it being the sum of the
// stored records.
void SceneEngine::clearHostPictures() {
  hostImages.clear();
  hostImageBytes = 0;
  assetFrames.clear();
}

}  // namespace ulvo
