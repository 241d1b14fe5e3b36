/*
 * Packs the inputs that select a shader into one integer key, and works out the widest feature set
 * a pipeline may be built with. The feature set starts from a mask for the draw type, is narrowed
 * by the interlock mode, and is then adjusted by the misc flags.
 */
#include "rive/renderer/async_pipeline_manager.hpp"
#include "rive/renderer/gpu.hpp"

namespace rive::gpu {

uint32_t shaderKey(uint8_t drawType, uint32_t shaderFeatures, uint32_t interlockMode, uint32_t shaderMiscFlags) {
  // 5 + 10 + 3 + 12 bits: every field the shaders read, without collisions.
  return uint32_t(drawType & 0x1F) | (shaderFeatures & 0x3FF) << 5 | (interlockMode & 0x7) << 15 |
         (shaderMiscFlags & 0xFFF) << 18;
}

uint32_t fullShaderFeatures(const PipelineRequest& request, const PlatformFeatures* platformFeatures) {
  const auto mode = InterlockMode(request.interlockMode);
  const bool atomics = mode == InterlockMode::atomics;
  // For draw type 4 in msaa mode, 0x397 & 0x396 leaves 0x396, before the clip-rectangle and
  // misc-flag adjustments.
  uint32_t mask;
  switch (request.drawType) {
    case 4:
      mask = atomics ? 0x3FF : 0x397;
      break;
    case 5:
      mask = atomics ? 0x3FF : 0x387;
      break;
    case 6:
      mask = atomics ? 0x3FF : 0x187;
      break;
    case 22:
      mask = 0x100;
      break;
    case 23:
      mask = atomics ? 0x105 : mode == InterlockMode::msaa ? 0x100 : 0;
      break;
    case 24:
      mask = atomics ? 0x3FF : 0x100;
      break;
    default:
      mask = request.drawType <= 21 ? 0x3FF : 0;
      break;
  }
  switch (mode) {
    case InterlockMode::rasterOrdering:
      break;
    case InterlockMode::atomics:
      mask &= 0x3AF;
      // Only atomics keeps this feature tied to what the request itself asks for.
      if (!(request.shaderFeatures & ShaderFeatures::enableAdvancedBlend)) mask &= ~ShaderFeatures::enableAdvancedBlend;
      break;
    case InterlockMode::clockwise:
      mask &= 0x3DF;
      break;
    case InterlockMode::clockwiseAtomic:
      mask &= 0x39F;
      break;
    case InterlockMode::msaa:
      mask &= 0x396;
      if (!(platformFeatures && platformFeatures->msaaCanDrawAll)) mask &= ~ShaderFeatures::enableClipRect;
      break;
    default:
      mask = 0;
      break;
  }
  if (request.shaderMiscFlags & (ShaderMiscFlags::fixedFunctionColorOutput | ShaderMiscFlags::coveragePrepass))
    mask &= ~ShaderFeatures::enableAdvancedBlend;
  // Comes last, because it must put back a bit that the steps above may have removed.
  if (atomics && (request.shaderMiscFlags & ShaderMiscFlags::atomicResolveOffscreen))
    mask |= ShaderFeatures::enableAdvancedBlend;
  return mask;
}

}  // namespace rive::gpu
