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

#include <algorithm>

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

// The samples a target draws the mode with: one when the frame asks for one
// (as the path flag needs), else four, the count the soft GPU offers.
constexpr uint32_t msaaTargetSampleCount(int32_t frameSampleCount) { return frameSampleCount == 1 ? 1 : 4; }

// The base word that types 20 and 21 draw with first, before their second pass.
constexpr uint32_t kMsaaFirstPassBaseFlag = 0x50000000;

// The msaa-mode patch draws of a batch go without instancing, in chunks of as
// many patches as the patch index range holds copies of the patch (4,096,
// 2,048 or 1,024 by the type's shift); types 20 and 21 draw every chunk twice.
// `draw(baseWord, indexCount)` is called per chunk; `extraBits` (the no-colour
// flag of a sub-pass) is ORed into every base word.
template <class Draw>
void forEachMsaaPatchChunk(const DrawBatch& batch, uint32_t extraBits, Draw&& draw) {
  const uint32_t type = uint32_t(batch.drawType);
  const uint32_t shift = kDrawTypePatchConstants[type < kDrawTypeCount ? type : 0].baseShift;
  const uint32_t chunk = 0x10000u >> shift;
  const bool twoPasses = type == 20 || type == 21;
  for (int pass = twoPasses ? 0 : 1; pass < 2; ++pass) {
    const uint32_t passBits = pass == 0 ? kMsaaFirstPassBaseFlag : 0u;
    for (uint32_t done = 0; done < batch.elementCount;) {
      const uint32_t n = std::min(chunk, batch.elementCount - done);
      draw((batch.baseElement | passBits | extraBits) + (done << shift), n * batch.patchIndexCount);
      done += n;
    }
  }
}

// One draw of a batch in the mode: the type whose pipeline and state it takes
// and the flag ORed into its patch base words.
struct MsaaPass {
  DrawType type;
  MSAAPipelineState state;
  uint32_t baseBits;
};

// The passes that a batch draws: types 10 and 14 as their three sub-passes
// (7, 8, 9; 11, 12, 13), those that write no colour with the no-colour flag;
// the other patch types, interior triangles and atlas blits as themselves;
// all of these without the passes whose state changes nothing. Image meshes
// and clip resets always draw; the other types draw nothing here.
template <class Fn>
void forEachMsaaPass(const DrawBatch& batch, bool fixedFunctionColorOutput, Fn&& fn) {
  auto stateFor = [&](DrawType type) {
    return msaaPipelineState(type, InterlockMode::msaa, batch.shaderMiscFlags, batch.drawContents,
                             fixedFunctionColorOutput, batch.blendMode);
  };
  const uint8_t type = uint8_t(batch.drawType);
  if (type == 10 || type == 14) {
    for (uint8_t k = 0; k < 3; ++k) {
      const DrawType sub = DrawType(uint8_t(type - 3 + k));
      const MSAAPipelineState s = stateFor(sub);
      if (!s.drawsNothing()) fn(MsaaPass{sub, s, s.colorWrite ? 0 : kMsaaNoColorBaseFlag});
    }
  } else if ((type >= 7 && type <= 21) || type == 3 || type == 4) {
    const MSAAPipelineState s = stateFor(batch.drawType);
    if (!s.drawsNothing()) fn(MsaaPass{batch.drawType, s, 0});
  } else if (type == 6 || type == 22) {
    fn(MsaaPass{batch.drawType, stateFor(batch.drawType), 0});
  }
}

}  // namespace rive::gpu
