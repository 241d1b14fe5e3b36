// The fixed tables and colour functions shared by the render context and the
// backends.
#include "rive/renderer/gpu.hpp"

#include <algorithm>
#include <atomic>

namespace rive::gpu {

const PatchConstants kDrawTypePatchConstants[kDrawTypeCount] = {
    {72, 0, 0},        // midpointFanPatches
    {120, 72, 0},      // midpointFanCenterAAPatches
    {249, 192, 0},     // outerCurvePatches
    {0, 0, 0},         // interiorTriangulation
    {0, 0, 0},         // atlasBlit
    {42, 0, 0},        // imageRect
    {0, 0, 0},         // imageMesh
    {24, 442, 4},      // msaaMidpointFanPass0
    {24, 442, 4},      // msaaMidpointFanPass1
    {24, 442, 4},      // msaaMidpointFanPass2
    {24, 442, 4},      // msaaMidpointFans
    {45, 98746, 5},    // msaaOuterCurvePass0
    {45, 98746, 5},    // msaaOuterCurvePass1
    {45, 98746, 5},    // msaaOuterCurvePass2
    {45, 98746, 5},    // msaaOuterCurves
    {24, 442, 4},      // msaaMidpointFanTwoPass0
    {24, 442, 4},      // msaaMidpointFanTwoPass1
    {45, 98746, 5},    // msaaOuterCurveTwoPass0
    {45, 98746, 5},    // msaaOuterCurveTwoPass1
    {48, 190906, 5},   // msaaStrokes
    {144, 289210, 6},  // msaaStrokesPathFlag
    {48, 190906, 5},   // msaaStrokesAlt
    {0, 0, 0},         // clipReset
    {0, 0, 0},         // initialize
    {0, 0, 0},         // resolve
};

// Inner corners 0-3 (clockwise from the origin), then two outer vertices per
// corner: the one pushed out along the edge that leaves the corner, then the
// one along the edge that arrives.
const ImageRectVertex kImageRectVertices[12] = {
    {0, 0, 0, 0},  {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1},
    {1, 0, 0, -1}, {1, 0, 1, 0}, {1, 1, 1, 0}, {1, 1, 0, 1}, {0, 1, 0, 1},  {0, 1, -1, 0},
};
const uint16_t kImageRectIndices[42] = {
    0, 1,  2, 0, 2, 3,                        // interior
    5, 6,  1, 5, 1, 0, 7,  8, 2, 7,  2,  1,   // top and right ribbons
    9, 10, 3, 9, 3, 2, 11, 4, 0, 11, 0,  3,   // bottom and left ribbons
    0, 4,  5, 1, 6, 7, 2,  8, 9, 3,  10, 11,  // corners
};

void unpackColorToRGBA32FPremul(ColorInt color, float out[4]) {
  const float a = static_cast<float>(color >> 24) / 255.0f;
  out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f * a;
  out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f * a;
  out[2] = static_cast<float>(color & 0xFF) / 255.0f * a;
  out[3] = a;
}

void batchScissor(const FlushDescriptor& desc, const DrawBatch& batch, uint16_t out[4]) {
  const int32_t* bounds = desc.renderTargetUpdateBounds;
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint16_t>(std::clamp(bounds[i], 0, 0xFFFF));
  if (!batch.hasScissor) return;
  out[0] = std::max(out[0], batch.scissor[0]);
  out[1] = std::max(out[1], batch.scissor[1]);
  out[2] = std::min(out[2], batch.scissor[2]);
  out[3] = std::min(out[3], batch.scissor[3]);
  if (out[0] >= out[2] || out[1] >= out[3]) out[0] = out[1] = out[2] = out[3] = 0;
}

uint32_t premultipliedRGBA8(ColorInt color) {
  const uint32_t a = color >> 24;
  auto premul = [a](uint32_t c) { return (c * a + 127) / 255; };
  return premul((color >> 16) & 0xFF) | (premul((color >> 8) & 0xFF) << 8) | (premul(color & 0xFF) << 16) | (a << 24);
}

namespace {
std::atomic<uint32_t> nextTextureID{1};
}

Texture::Texture(uint32_t width, uint32_t height) : m_width(width), m_height(height) {
  uint32_t id;
  do {
    id = nextTextureID.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  m_textureID = id;
}

}  // namespace rive::gpu
