// Host pictures on the image assets of a loaded scene, kept under 64-bit keys
// the host chooses: asset frames (a texture per key updated in place, frame
// after frame, for video) and host images (an immutable texture made once from
// pixels, remembered so that it can be put on an asset again, evicted least
// recently used first once their pixels pass 512 MiB).
#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>

#include "rive/renderer.hpp"
#include "rive/renderer/rive_render_path.hpp"

namespace ulvo {

struct AssetFrame {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture11;
  Microsoft::WRL::ComPtr<IUnknown> texture12;  // the interop's upload texture, on Direct3D 12
  rive::rcp<rive::RenderImage> image;
  uint32_t width = 0, height = 0;
  uint64_t allocations = 0;  // textures made for the key
  uint64_t updates = 0;      // frames stored
};

struct HostImage {
  rive::rcp<rive::RenderImage> image;
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;
  uint64_t stamp = 0;  // last use
};

constexpr uint64_t kHostImageBytesLimit = 512ull << 20;

}  // namespace ulvo
