// The fixed-function state of the depth-stencil (msaa) mode's draws, shared by
// the backends that draw in it.
//
// Each sample's stencil holds a clip level in its top three bits and a winding
// counter (mod 32) in the low five. A fill adds its triangles' windings (front
// faces up, back faces down), then its cover pass colours the samples whose
// winding counts under the fill rule and zeroes the counter again. A clip
// update does the same but, instead of colour, raises the samples it covers
// from the level of the clip it is nested in to its own level; the draws it
// clips test for that level. A clip reset zeroes the stencil over the clip's
// bounds before the next clip is built. Strokes cover their samples once per
// draw through the depth test: every draw writes its depth order and tests for
// a larger one.
#pragma once
#include "rive/renderer/gpu.hpp"

namespace rive::gpu {

enum class StencilOp : uint8_t { keep = 0, replace = 1, zero = 2, decrClamp = 3, incrWrap = 4, decrWrap = 5 };
// The stencil test passes when (reference & read mask) compares so with
// (stencil & read mask).
enum class StencilCompare : uint8_t { less = 0, equal = 1, lessEqual = 2, notEqual = 3, always = 4 };
enum class CullFace : uint8_t { none = 0, front = 1, back = 2 };

struct StencilFaceOps {
  StencilOp failOp = StencilOp::keep;
  StencilOp depthFailOp = StencilOp::keep;
  StencilOp passOp = StencilOp::keep;
  StencilCompare compare = StencilCompare::always;
};

struct MSAAPipelineState {
  bool depthTest = false;  // passes when the draw's depth is greater
  bool depthWrite = false;
  bool stencilTest = false;
  uint8_t stencilReadMask = 0xFF;
  uint8_t stencilWriteMask = 0;
  uint8_t stencilReference = 0;
  StencilFaceOps front, back;
  bool twoSidedStencil = false;
  CullFace cullFace = CullFace::none;
  uint8_t blendEquation = 0;  // the blend mode; source-over in fixed function
  bool colorWrite = true;

  // Neither colour nor depth nor stencil changes: the pass can be left out.
  bool drawsNothing() const { return !colorWrite && !depthWrite && (!stencilTest || stencilWriteMask == 0); }
};

constexpr uint8_t kStencilWindingMask = 0x1F;
constexpr uint8_t kStencilWindingSignBit = 0x10;  // set on the wrapped counter of a negative winding
constexpr uint8_t kStencilClipLevelShift = 5;
constexpr uint8_t kStencilClipLevelMask = 0xE0;
constexpr uint32_t kMaxStencilClipLevel = 7;

// The level a clip nested in a clip of `level` writes. Past the last level
// the clips alternate between the last two; before each such clip the samples
// left at the level it writes (from two clips out) are dropped, as no clip
// update touches the samples outside its own path.
constexpr uint32_t nextMsaaClipLevel(uint32_t level) {
  return level < kMaxStencilClipLevel ? level + 1 : kMaxStencilClipLevel - 1;
}

// The clip level a batch tests, carried in its misc flags (it never changes a
// shader, so backends leave it out of their pipeline requests).
constexpr uint32_t kMsaaClipLevelMiscShift = 12;
constexpr uint32_t kMsaaClipLevelMiscMask = 0x7000;
constexpr uint32_t msaaClipLevel(uint32_t miscFlags) {
  return (miscFlags & kMsaaClipLevelMiscMask) >> kMsaaClipLevelMiscShift;
}

// The stencil sub-pass (1 to 3, as the outer curves' 11 to 13) that an
// interior triangulation batch takes part in, carried in its misc flags; 0
// for none. A triangulated fill's windings, negative-winding zeroing and
// cover each run over both its outer curves and its interior triangles.
constexpr uint32_t kMsaaSubpassMiscShift = 15;
constexpr uint32_t kMsaaSubpassMiscMask = 0x18000;
constexpr uint32_t msaaSubpass(uint32_t miscFlags) {
  return (miscFlags & kMsaaSubpassMiscMask) >> kMsaaSubpassMiscShift;
}

// The misc flags that only choose fixed-function state.
constexpr uint32_t kMsaaStateMiscMask = kMsaaClipLevelMiscMask | kMsaaSubpassMiscMask;

// The state of one pass: draw types 10 and 14 are drawn as their three
// sub-passes 7, 8, 9 (11, 12, 13), each asked for separately.
MSAAPipelineState msaaPipelineState(DrawType, InterlockMode, uint32_t shaderMiscFlags, uint16_t drawContents,
                                    bool fixedFunctionColorOutput, uint8_t blendMode);

}  // namespace rive::gpu
