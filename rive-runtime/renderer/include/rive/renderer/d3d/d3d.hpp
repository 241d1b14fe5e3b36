// Creation options and probed capabilities shared by both Direct3D backends.
// The engine makes its render contexts with all options zero.
#pragma once

#include <cstdint>

#include "rive/renderer/gpu.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"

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
  // The depth-stencil mode clips through the stencil, so clipPath always works.
  features.msaaCanDrawAll = true;
  return features;
}

// The depth-stencil mode's stencil operations and comparisons as the numbers
// that Direct3D 11 and 12 give them alike (D3D11_STENCIL_OP, D3D12_STENCIL_OP;
// D3D11_COMPARISON_FUNC, D3D12_COMPARISON_FUNC); keep for a value outside the
// table, always for a comparison outside it.
constexpr uint32_t d3dStencilOpCode(StencilOp op) {
  switch (op) {
    case StencilOp::replace:
      return 3;
    case StencilOp::zero:
      return 2;
    case StencilOp::decrClamp:
      return 5;
    case StencilOp::incrWrap:
      return 7;
    case StencilOp::decrWrap:
      return 8;
    default:
      return 1;
  }
}

constexpr uint32_t d3dComparisonCode(StencilCompare compare) {
  switch (compare) {
    case StencilCompare::less:
      return 2;
    case StencilCompare::equal:
      return 3;
    case StencilCompare::lessEqual:
      return 4;
    case StencilCompare::notEqual:
      return 6;
    default:
      return 8;
  }
}

// The depth and stencil state of a draw in the depth-stencil mode, into a
// D3D11_DEPTH_STENCIL_DESC or a D3D12_DEPTH_STENCIL_DESC (the same fields and
// numbers): the depth test passes a greater depth; a state that is not
// two-sided takes its front face's settings on both faces.
template <class DepthStencilDesc>
void d3dDepthStencilDesc(const MSAAPipelineState& s, DepthStencilDesc& d) {
  using Op = decltype(d.FrontFace.StencilFailOp);
  using Func = decltype(d.DepthFunc);
  constexpr uint32_t kGreater = 5, kAlways = 8, kWriteAll = 1;
  d.DepthEnable = s.depthTest || s.depthWrite;
  d.DepthWriteMask = decltype(d.DepthWriteMask)(s.depthWrite ? kWriteAll : 0);
  d.DepthFunc = Func(s.depthTest ? kGreater : kAlways);
  d.StencilEnable = s.stencilTest;
  d.StencilReadMask = s.stencilReadMask;
  d.StencilWriteMask = s.stencilWriteMask;
  auto face = [](const StencilFaceOps& ops) {
    return decltype(d.FrontFace){Op(d3dStencilOpCode(ops.failOp)), Op(d3dStencilOpCode(ops.depthFailOp)),
                                 Op(d3dStencilOpCode(ops.passOp)), Func(d3dComparisonCode(ops.compare))};
  };
  d.FrontFace = face(s.front);
  d.BackFace = face(s.twoSidedStencil ? s.back : s.front);
}

}  // namespace rive::gpu
