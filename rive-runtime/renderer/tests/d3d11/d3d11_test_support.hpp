// A soft-GPU Direct3D 11 device with the backend, a render target and read-back,
// and helpers that write one flush's records by hand.
#pragma once

#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/gpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rive::gpu::testing {

using Microsoft::WRL::ComPtr;

// Four bytes without padding, in the memory order of DXGI_FORMAT_R8G8B8A8_UNORM, so whole rows can
// be copied into an array of these.
struct Rgba {
  uint8_t r, g, b, a;
};

// The texels of a single-level RGBA8 texture, through a staging copy, rows packed.
inline std::vector<Rgba> readTexels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // The description is taken from the source because CopyResource needs the same size, format and
  // mip count. Just the usage changes: a staging texture may have no bind flags, and misc flags
  // such as mip generation depend on bind flags it lacks.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map without the do-not-wait flag blocks until the copy queued above is finished, so no
  // separate flush or query is needed.
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  std::vector<Rgba> pixels(desc.Width * desc.Height);
  // The driver may pad rows, so the source advances by RowPitch and the destination by the width:
  // a row of 64 texels is 256 bytes here, whatever the pitch.
  for (uint32_t y = 0; y < desc.Height; ++y)
    memcpy(&pixels[y * desc.Width], static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch, desc.Width * 4);
  context->Unmap(staging.Get(), 0);
  return pixels;
}

// The bytes of a buffer, through a staging copy.
inline std::vector<uint8_t> readBufferBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer) {
  D3D11_BUFFER_DESC desc;
  buffer->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Buffer> staging;
  EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), buffer);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
  // The whole buffer is returned, ByteWidth bytes, including any part past the records a test
  // wrote.
  std::vector<uint8_t> out(bytes, bytes + desc.ByteWidth);
  context->Unmap(staging.Get(), 0);
  return out;
}

class D3D11Fixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 64, kHeight = 64;

  void SetUp() override {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    D3DBackendOptions options;
    // Shaders are compiled within the call that needs them, so a test's pixels do not depend on
    // when a background compile ends.
    options.shaderCompilationMode = uint32_t(ShaderCompilationMode::synchronous);
    impl = std::make_unique<RenderContextD3DImpl>(
        device, context, RenderContextD3DImpl::probeCapabilities(device.Get(), options), options);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    // Unordered access is asked for beside the render target binding because HandFlush selects
    // raster ordering, whose shaders write through unordered access views.
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &targetTexture), S_OK);
    target = make_rcp<RenderTargetD3D>(impl.get(), kWidth, kHeight);
    target->setTargetTexture(targetTexture);
  }

  // The texels of a single-level RGBA8 texture, the target by default, row by row.
  std::vector<Rgba> readBack(ID3D11Texture2D* texture = nullptr) {
    return readTexels(device.Get(), context.Get(), texture ? texture : targetTexture.Get());
  }

  // Members are destroyed in reverse order, so the target goes before the backend it was made
  // with, and the device goes last. Keep this order when adding members.
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  std::unique_ptr<RenderContextD3DImpl> impl;
  ComPtr<ID3D11Texture2D> targetTexture;
  rcp<RenderTargetD3D> target;
};

// One logical flush written by hand: paths (id 0 reserved), contours, spans.
struct HandFlush {
  struct Path {
    PathData data{};
    PaintData paint{};
    PaintAuxData aux{};
  };
  // Record 0 is a zeroed placeholder, so the first addPath returns 1.
  std::vector<Path> paths = std::vector<Path>(1);
  std::vector<ContourData> contours = std::vector<ContourData>(1);  // record 0 is reserved
  std::vector<TessVertexSpan> spans;
  std::vector<GradientSpan> gradSpans;
  // This stays a multiple of 8, as addContour pads each contour to whole patches; the first
  // contour therefore starts at patch 1.
  uint32_t nextVertex = 8;  // vertices [0, 8) are padding

  uint32_t addPath(const float matrix[6], float strokeRadius, uint32_t paintParams, uint32_t colorOrData) {
    Path p;
    memcpy(p.data.matrix, matrix, sizeof(p.data.matrix));
    p.data.strokeRadius = strokeRadius;
    p.paint.params = paintParams;
    p.paint.colorOrData = colorOrData;
    paths.push_back(p);
    return uint32_t(paths.size() - 1);
  }

  // A closed polygon (fills) or open polyline (strokes) of line spans, padded to whole patches.
  // Returns the first patch; `patches` receives the patch count.
  uint32_t addContour(uint32_t pathID, const std::vector<std::pair<float, float>>& points, bool closed, uint32_t flags,
                      uint32_t* patches, uint32_t joinSegments = 1) {
    const uint32_t first = nextVertex;
    std::vector<std::pair<float, float>> pts = points;
    // Repeating the first point makes the closing edge an ordinary segment: a triangle's 3 points
    // become 4, giving 3 segments. Neighbouring points must differ, since the tangent below is
    // divided by the segment's length.
    if (closed) pts.push_back(points[0]);
    const uint32_t segments = uint32_t(pts.size() - 1);
    // One parametric and one polar segment plus the join's, less one: 2 vertices a span for
    // joinSegments 1, and 6 for 5. This must agree with the counts packed into segmentCounts.
    const uint32_t perSpan = 1 + 1 + joinSegments - 1;
    const uint32_t vertices = segments * perSpan;
    // A triangle has 3 * 2 = 6 vertices and gets 2 of padding; the outer modulo turns a padding of
    // 8 into 0 when the count is already whole.
    const uint32_t padding = (8 - vertices % 8) % 8;
    float mx = 0, my = 0;
    for (auto& p : points) mx += p.first, my += p.second;
    // The midpoint is the average of the points as given, without the repeated closing one, which
    // would pull it towards the start.
    contours.push_back({mx / points.size(), my / points.size(), pathID, first});
    const uint32_t contourID = uint32_t(contours.size() - 1);
    uint32_t v = first;
    for (uint32_t s = 0; s < segments; ++s) {
      TessVertexSpan span{};
      auto [ax, ay] = pts[s];
      auto [bx, by] = pts[s + 1];
      // A line is written as a cubic whose control points lie on its ends.
      const float seg[8] = {ax, ay, ax, ay, bx, by, bx, by};
      memcpy(span.pts, seg, sizeof(seg));
      float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
      // Strokes turn to the next segment; fills keep their end tangent.
      if (joinSegments > 1 && s + 1 < segments) {
        auto [cx, cy] = pts[s + 2];
        dx = cx - bx, dy = cy - by, len = std::sqrt(dx * dx + dy * dy);
      }
      span.joinTangent[0] = dx / len;
      span.joinTangent[1] = dy / len;
      // The first span takes all the padding: a triangle's spans are 4, 2 and 2 vertices long and
      // fill [8, 16).
      const uint32_t n = perSpan + (s == 0 ? padding : 0);
      span.y = v / 2048;
      // The start column is in the low 16 bits and the end column in the high 16: vertex 8 with 4
      // vertices packs 8 and 12, in row 0 of the 2048-wide texture.
      span.x0x1 = (v % 2048) | ((v % 2048 + n) << 16);
      uint32_t nan = 0x7FC00000;
      memcpy(&span.reflectionY, &nan, 4);
      span.reflectionX0X1 = 0xFFFFFFFF;
      span.segmentCounts = 1 | 1 << kPolarSegmentShift | joinSegments << kJoinSegmentShift;
      span.contourIDWithFlags = contourID | flags | (joinSegments > 1 ? kJoinRound : 0);
      spans.push_back(span);
      v += n;
    }
    // For one triangle v ends at 16, so the patch count is 1 and the returned first patch is 1,
    // which are the values patchBatch takes.
    nextVertex = v;
    *patches = (v - first) / 8;
    return first / 8;
  }

  // Writes the records into the backend's rings and returns the descriptor.
  FlushDescriptor write(RenderContextD3DImpl* impl, RenderTarget* target, uint32_t clearColor) {
    const size_t n = paths.size();
    impl->resizeFlushUniformBuffer(sizeof(FlushUniforms));
    // The literal record sizes here and in the copies below must equal the structs' sizes, because
    // the loop steps by the struct while the buffers are sized by the literals.
    impl->resizePathBuffer(n * 64, StorageBufferStructure::uint32x4);
    impl->resizePaintBuffer(n * 8, StorageBufferStructure::uint32x2);
    impl->resizePaintAuxBuffer(n * 128, StorageBufferStructure::float32x4);
    impl->resizeContourBuffer(std::max<size_t>(contours.size(), 1) * 16, StorageBufferStructure::uint32x4);
    // A flush may have no spans or gradient spans, so room for at least one record is asked for
    // and no buffer is sized to 0.
    impl->resizeTessVertexSpanBuffer(std::max<size_t>(spans.size(), 1) * 64);
    impl->resizeGradSpanBuffer(std::max<size_t>(gradSpans.size(), 1) * 16);
    // Vertices up to 2047 need one row; a nextVertex of exactly 2048 gives two, the last one
    // spare. The texture, the uniforms and the descriptor must all use this same count.
    const uint32_t tessRows = nextVertex / 2048 + 1;
    impl->resizeTessellationTexture(2048, tessRows);
    impl->resizeGradientTexture(512, 1);
    auto* pathOut = static_cast<PathData*>(impl->mapPathBuffer(n * 64));
    auto* paintOut = static_cast<PaintData*>(impl->mapPaintBuffer(n * 8));
    auto* auxOut = static_cast<PaintAuxData*>(impl->mapPaintAuxBuffer(n * 128));
    for (size_t i = 0; i < n; ++i) pathOut[i] = paths[i].data, paintOut[i] = paths[i].paint, auxOut[i] = paths[i].aux;
    // An empty vector's data may be null, which memcpy may not take even for 0 bytes.
    auto copy = [](void* to, const void* from, size_t bytes) {
      if (bytes != 0) memcpy(to, from, bytes);
    };
    copy(impl->mapContourBuffer(0), contours.data(), contours.size() * 16);
    copy(impl->mapTessVertexSpanBuffer(0), spans.data(), spans.size() * 64);
    copy(impl->mapGradSpanBuffer(0), gradSpans.data(), gradSpans.size() * 16);
    FlushUniforms u{};
    u.gradInverseViewportY = 1.0f;
    u.tessInverseViewportY = 1.0f / float(tessRows);
    // A pixel position is scaled to a clip-space span of 2: at width 64 the factor is 0.03125. The
    // y factor is negative because pixel rows run down and clip space runs up.
    u.renderTargetInverseViewportX = 2.0f / float(target->width());
    u.renderTargetInverseViewportY = -2.0f / float(target->height());
    u.renderTargetWidth = target->width();
    u.renderTargetHeight = target->height();
    uint32_t nan = 0x7FC00000;
    memcpy(&u.vertexDiscardValue, &nan, 4);
    u.frameMode = 1;
    memcpy(impl->mapFlushUniformBuffer(256), &u, sizeof(u));
    // Direct3D 11 does not let a draw read a buffer that is still mapped, so all are unmapped
    // before the descriptor is handed out.
    impl->unmapPathBuffer(n * 64), impl->unmapPaintBuffer(n * 8), impl->unmapPaintAuxBuffer(n * 128);
    impl->unmapContourBuffer(contours.size() * 16), impl->unmapTessVertexSpanBuffer(spans.size() * 64);
    impl->unmapGradSpanBuffer(gradSpans.size() * 16), impl->unmapFlushUniformBuffer(256);

    FlushDescriptor d{};
    d.renderTarget = target;
    // Frame mode is set in the uniforms, in the descriptor and in the features of both batch
    // helpers; change them together.
    d.combinedShaderFeatures = ShaderFeatures::enableFrameMode;
    d.interlockMode = InterlockMode::rasterOrdering;
    d.colorLoadAction = LoadAction::clear;
    d.clearColor = clearColor;
    d.renderTargetUpdateBounds[2] = int32_t(target->width());
    d.renderTargetUpdateBounds[3] = int32_t(target->height());
    // The count includes the reserved record 0, so a flush with one added path has 2. The left and
    // top update bounds stay 0 from the initialiser, so the whole target is updated.
    d.pathCount = n;
    d.contourCount = contours.size();
    d.gradSpanCount = gradSpans.size();
    d.tessVertexSpanCount = uint32_t(spans.size());
    d.tessDataHeight = tessRows;
    d.gradDataHeight = 1;
    d.frameMode = 1;
    return d;
  }
};

// Takes addContour's results directly: its return value is firstPatch and its patches output is
// patchCount. The caller attaches the batch to the flush, as write sets none.
inline DrawBatch patchBatch(uint32_t firstPatch, uint32_t patchCount) {
  DrawBatch b{};
  b.drawType = DrawType::midpointFanPatches;
  b.elementCount = patchCount;
  b.baseElement = firstPatch;
  b.patchIndexCount = 72;
  b.firstPatchIndex = 0;
  b.blendMode = 3;
  b.shaderFeatures = ShaderFeatures::enableFrameMode;
  return b;
}

// A source-over batch of `count` elements of `type` from `base`, with the
// type's patch index range.
inline DrawBatch handBatch(DrawType type, uint32_t count, uint32_t base) {
  DrawBatch b{};
  b.drawType = type;
  b.elementCount = count;
  b.baseElement = base;
  // The index range comes from the table entry of the type, so unlike patchBatch this helper suits
  // draw types with other patch shapes.
  b.patchIndexCount = kDrawTypePatchConstants[uint8_t(type)].patchIndexCount;
  b.firstPatchIndex = kDrawTypePatchConstants[uint8_t(type)].firstPatchIndex;
  b.blendMode = 3;
  b.shaderFeatures = ShaderFeatures::enableFrameMode;
  return b;
}

constexpr float kIdentity[6] = {1, 0, 0, 1, 0, 0};
// The paint type sits in the low bits and blend mode 3 above them, the same mode both batch
// helpers set; pass it to addPath as paintParams.
constexpr uint32_t kSolidSrcOver = uint32_t(PaintType::solidColor) | 3u << kPaintBlendModeShift;

}  // namespace rive::gpu::testing
