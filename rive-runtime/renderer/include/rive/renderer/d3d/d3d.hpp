// Creation options and probed capabilities shared by both Direct3D backends.
// The engine makes its render contexts with all options zero.
#pragma once

#include <cstdint>

#include "rive/renderer/gpu.hpp"

namespace rive::gpu {

struct D3DBackendOptions {
  uint32_t shaderCompilationMode = 0;
  bool disableRasterOrdering = false;
  bool disableTypedUAVLoadStore = false;
  bool aliasingBarrierAfterTessellation = false;
  bool avoidRasterOrdering = false;
  bool gradientRowsOnly = false;
  // Fills that their feather reaches across are blurred in the feather atlas;
  // off, they are blurred edge by edge.
  bool featherBlur = true;
};

struct D3DBackendCapabilities {
  bool rasterOrdering = false;
  bool typedUAVLoadStore = false;  // typed UAV load and store on both RGBA8 and BGRA8
  bool min16Precision = false;
  bool rgba16UnormTypedUAV = false;
  bool rgba16FloatTypedUAV = false;
  bool aliasingBarrierAfterTessellation = false;
  bool isDirect3D12 = false;
};

// What both Direct3D backends offer the render context on probed `caps`.
inline PlatformFeatures d3dPlatformFeatures(const D3DBackendCapabilities& caps, bool gradientRowsOnly) {
  PlatformFeatures features;
  features.supportsRasterOrdering = caps.rasterOrdering;
  features.gradientRowsOnly = gradientRowsOnly;
  features.supportsAtomics = true;
  features.backendFlags10to14[0] = true;  // flag 10
  features.backendFlags10to14[3] = true;  // flag 13
  features.maxTextureSize = 16384;
  features.scissorAwareBatching = true;
  features.trailingFlags[0] = true;
  return features;
}

}  // namespace rive::gpu
