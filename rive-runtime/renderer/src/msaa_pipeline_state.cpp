#include "rive/renderer/msaa_pipeline_state.hpp"
#include <algorithm>

namespace rive::gpu {

namespace {
enum class Pass { winding, zeroNegative, cover, zeroCounters, none, stroke, paint, clipReset };

Pass passOf(DrawType type) {
  switch (type) {
    case DrawType::msaaMidpointFanPass0:
    case DrawType::msaaOuterCurvePass0:
    case DrawType::msaaMidpointFanTwoPass0:
    case DrawType::msaaOuterCurveTwoPass0:
      return Pass::winding;
    case DrawType::msaaMidpointFanPass1:
    case DrawType::msaaOuterCurvePass1:
    case DrawType::msaaMidpointFanTwoPass1:
    case DrawType::msaaOuterCurveTwoPass1:
      return Pass::cover;
    // Each cover pass leaves the counters at zero, so the third has nothing to do.
    case DrawType::msaaMidpointFanPass2:
    case DrawType::msaaOuterCurvePass2:
      return Pass::none;
    case DrawType::msaaStrokes:
    case DrawType::msaaStrokesPathFlag:
    case DrawType::msaaStrokesAlt:
      return Pass::stroke;
    case DrawType::clipReset:
      return Pass::clipReset;
    default:
      return Pass::paint;
  }
}

StencilFaceOps ops(StencilCompare compare, StencilOp pass, StencilOp fail = StencilOp::keep) {
  return {fail, fail, pass, compare};
}

// Only samples of the clip level `level` (none when it is 0) take the draw.
void testClipLevel(MSAAPipelineState& s, uint32_t level) {
  if (level == 0) return;
  s.stencilTest = true;
  s.stencilReadMask = kStencilClipLevelMask;
  s.stencilWriteMask = 0;
  s.stencilReference = uint8_t(level << kStencilClipLevelShift);
  s.front = s.back = ops(StencilCompare::equal, StencilOp::keep);
}
}  // namespace

MSAAPipelineState msaaPipelineState(DrawType type, InterlockMode mode, uint32_t miscFlags, uint16_t contents,
                                    bool fixedFunctionColorOutput, uint8_t blendMode) {
  MSAAPipelineState s;
  s.blendEquation = fixedFunctionColorOutput ? 3 : blendMode;
  if (mode != InterlockMode::msaa) return s;
  if (type == DrawType::interiorTriangulation && msaaSubpass(miscFlags) != 0)
    type = DrawType(uint8_t(DrawType::msaaOuterCurvePass0) + msaaSubpass(miscFlags) - 1);
  const bool clipUpdate = contents & DrawContents::clipUpdate;
  const uint32_t level = msaaClipLevel(miscFlags);
  const uint8_t windingMask = (contents & DrawContents::evenOddFill) ? 0x01 : kStencilWindingMask;
  // The clockwise rule fills only positive windings: its second sub-pass
  // zeroes the negative counters (their sign bit, while the winding stays
  // within +-15), and the third is the cover.
  Pass pass = passOf(type);
  if ((contents & DrawContents::fillRuleMask) == DrawContents::clockwiseFill) {
    if (type == DrawType::msaaMidpointFanPass1 || type == DrawType::msaaOuterCurvePass1) pass = Pass::zeroNegative;
    if (type == DrawType::msaaMidpointFanPass2 || type == DrawType::msaaOuterCurvePass2) pass = Pass::cover;
  }
  // An even-odd clip update's cover keeps the samples that fail it (below),
  // so its third sub-pass zeroes the even counters they hold.
  if (pass == Pass::none && clipUpdate && (contents & DrawContents::evenOddFill)) pass = Pass::zeroCounters;
  switch (pass) {
    case Pass::winding:
      s.colorWrite = false;
      s.stencilTest = true;
      s.twoSidedStencil = true;
      s.stencilWriteMask = kStencilWindingMask;
      // Windings count only inside the clip; a clip update counts inside
      // the clip it is nested in (level 0 when it is not nested).
      if (clipUpdate || level != 0) {
        s.stencilReadMask = kStencilClipLevelMask;
        s.stencilReference = uint8_t(level << kStencilClipLevelShift);
        s.front = ops(StencilCompare::equal, StencilOp::incrWrap);
        s.back = ops(StencilCompare::equal, StencilOp::decrWrap);
      } else {
        s.front = ops(StencilCompare::always, StencilOp::incrWrap);
        s.back = ops(StencilCompare::always, StencilOp::decrWrap);
      }
      break;
    case Pass::zeroNegative:
      s.colorWrite = false;
      s.stencilTest = true;
      s.stencilReadMask = kStencilWindingSignBit;
      s.stencilWriteMask = kStencilWindingMask;
      s.stencilReference = 0;
      s.front = s.back = ops(StencilCompare::notEqual, StencilOp::zero);
      break;
    case Pass::cover:
      // The reference's winding bits are zero: the test passes where the
      // counter is non-zero (odd for even-odd); failing samples of an
      // even-odd fill have their counter zeroed too.
      s.stencilTest = true;
      s.twoSidedStencil = false;
      s.stencilReadMask = windingMask;
      if (clipUpdate) {
        // A failing sample keeps its stencil: it may be one that another of
        // the clip's triangles raised already (zeroing the whole byte lost
        // it where two of them overlap).
        s.colorWrite = false;
        s.stencilWriteMask = 0xFF;
        s.stencilReference = uint8_t(nextMsaaClipLevel(level) << kStencilClipLevelShift);
        s.front = s.back = ops(StencilCompare::notEqual, StencilOp::replace, StencilOp::keep);
      } else {
        s.stencilWriteMask = kStencilWindingMask;
        s.front = s.back = ops(StencilCompare::notEqual, StencilOp::zero, StencilOp::zero);
      }
      break;
    case Pass::zeroCounters:
      s.colorWrite = false;
      s.stencilTest = true;
      s.stencilWriteMask = kStencilWindingMask;
      s.front = s.back = ops(StencilCompare::always, StencilOp::zero);
      break;
    case Pass::none:
      s.colorWrite = false;
      break;
    case Pass::stroke:
      s.depthTest = s.depthWrite = true;
      testClipLevel(s, level);
      break;
    case Pass::clipReset:
      // Every sample, or those of one clip level.
      s.colorWrite = false;
      s.stencilTest = true;
      s.stencilWriteMask = 0xFF;
      s.front = s.back = ops(StencilCompare::always, StencilOp::zero);
      if (level != 0) {
        s.stencilReadMask = kStencilClipLevelMask;
        s.stencilReference = uint8_t(level << kStencilClipLevelShift);
        s.front = s.back = ops(StencilCompare::equal, StencilOp::zero);
      }
      break;
    case Pass::paint:
      testClipLevel(s, level);
      break;
  }
  return s;
}

}  // namespace rive::gpu
