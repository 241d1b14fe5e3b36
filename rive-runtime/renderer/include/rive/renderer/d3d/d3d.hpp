// Creation options and probed capabilities shared by both Direct3D backends.
// The engine makes its render contexts with all options zero.
#pragma once

#include <cstdint>

namespace rive::gpu {

struct D3DBackendOptions {
  uint32_t shaderCompilationMode = 0;
  bool disableRasterOrdering = false;
  bool disableTypedUAVLoadStore = false;
  bool aliasingBarrierAfterTessellation = false;
  bool avoidRasterOrdering = false;
  bool gradientRowsOnly = false;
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

}  // namespace rive::gpu
