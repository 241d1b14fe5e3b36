// RiveRenderer over the recording backend: what each drawing call writes
// (records, spans, batches), the merge rules of batches, gradients, clips,
// images and instanced meshes, and bad input that must draw nothing or
// something sane.
#include "logical_flush.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <gtest/gtest.h>

using namespace rive;
using namespace rive::gpu;
using rivetest::RecordingContext;

namespace {

PlatformFeatures rasterOrdered() {
  PlatformFeatures f;
  f.supportsRasterOrdering = true;
  f.supportsAtomics = true;
  return f;
}

PlatformFeatures d3d11Like() {
  PlatformFeatures f = rasterOrdered();
  f.scissorAwareBatching = true;
  f.maxTextureSize = 16384;
  return f;
}

PlatformFeatures atomicsOnly() {
  PlatformFeatures f;
  f.supportsAtomics = true;
  return f;
}

rcp<RenderPath> rect(RenderContext& ctx, float l, float t, float r, float b, FillRule rule = FillRule::nonZero) {
  RawPath raw;
  raw.addRect(AABB(l, t, r, b));
  return ctx.makeRenderPath(raw, rule);
}

// A triangle over most of a 100 x 100 target.
RawPath triangle() {
  RawPath raw;
  raw.moveTo(0, 0);
  raw.lineTo(90, 10);
  raw.lineTo(10, 90);
  return raw;
}

rcp<RenderPaint> solid(RenderContext& ctx, ColorInt color) {
  auto paint = ctx.makeRenderPaint();
  paint->color(color);
  return paint;
}

// Every record a flush's batches reach lies inside what was written.
void expectBatchesInBounds(const rivetest::RecordingBackend& b, size_t flush) {
  const auto& f = b.flushes[flush];
  const uint64_t tessVertices = uint64_t(f.desc.tessDataHeight) * 2048;
  for (const DrawBatch& batch : f.batches) {
    switch (batch.drawType) {
      case DrawType::midpointFanPatches:
      case DrawType::midpointFanCenterAAPatches:
        EXPECT_LE((uint64_t(batch.baseElement) + batch.elementCount + 1) * 8, tessVertices + 8);
        break;
      case DrawType::imageRect:
        EXPECT_LT(batch.baseElement, b.recordCount<ImageRectData>(flush, rivetest::kImageRectBuffer));
        break;
      case DrawType::imageMesh:
        EXPECT_LE(uint64_t(batch.baseElement) + batch.elementCount,
                  b.recordCount<ImageMeshData>(flush, rivetest::kImageMeshBuffer));
        break;
      default:
        break;
    }
  }
}

}  // namespace

TEST(RiveRendererPaths, ARectangleFillWritesItsRecordsSpansAndOnePatchBatch) {
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100, {.clearColor = 0xFF000000});
  RiveRenderer renderer(rc.context.get());
  auto path = rect(*rc.context, 10, 20, 30, 40);
  auto paint = solid(*rc.context, 0x80FF0000);
  renderer.modulateOpacity(0.5f);
  renderer.drawPath(path.get(), paint.get());
  rc.flush();
  const auto& b = *rc.backend;
  ASSERT_EQ(b.flushes.size(), 1u);
  const auto& f = b.flushes[0];
  EXPECT_EQ(f.desc.pathCount, 2u);
  EXPECT_EQ(f.desc.contourCount, 2u);  // with the reserved contour 0
  // Paint 0 is the clear colour; paint 1 the rectangle's, its alpha halved.
  const PaintData* paints = b.records<PaintData>(0, rivetest::kPaintBuffer);
  EXPECT_EQ(paints[0].colorOrData, 0xFF000000u);
  EXPECT_EQ(paints[1].params & 0xF, static_cast<uint32_t>(PaintType::solidColor));
  EXPECT_EQ(paints[1].params & kPaintFlagNonZero, kPaintFlagNonZero);
  EXPECT_EQ((paints[1].params >> kPaintBlendModeShift) & 0xFF, 3u);
  EXPECT_EQ(paints[1].colorOrData, 0x400000FFu);
  // Four lines of two vertices each: exactly one patch, no padding.
  const ContourData* contour = b.records<ContourData>(0, rivetest::kContourBuffer, 1);
  EXPECT_EQ(contour->pathID, 1u);
  EXPECT_EQ(contour->vertexIndex0, 8u);
  EXPECT_FLOAT_EQ(contour->midpointX, 20.0f);
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].drawType, DrawType::midpointFanPatches);
  EXPECT_EQ(f.batches[0].elementCount, 1u);
  EXPECT_EQ(f.batches[0].baseElement, 1u);
  EXPECT_EQ(f.batches[0].patchIndexCount, 72u);
  // Three padding spans and the four lines.
  EXPECT_EQ(f.desc.tessVertexSpanCount, 7u);
  EXPECT_EQ(f.desc.tessDataHeight, 1u);
  const TessVertexSpan* spans = b.records<TessVertexSpan>(0, rivetest::kTessSpanBuffer, f.desc.firstTessVertexSpan);
  EXPECT_EQ(spans[0].x0x1, 0u | (8u << 16));
  EXPECT_EQ(spans[0].segmentCounts, 1u << kJoinSegmentShift);
  EXPECT_EQ(std::bit_cast<uint32_t>(spans[0].reflectionY), 0x7FC00000u);
  EXPECT_EQ(b.recordCount<FlushUniforms>(0, rivetest::kUniformBuffer), 1u);
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
}

TEST(RiveRendererPaths, FillRulesReachThePaintAndTheShaderFeatures) {
  for (FillRule rule : {FillRule::nonZero, FillRule::evenOdd}) {
    RecordingContext rc(rasterOrdered());
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto path = rect(*rc.context, 10, 10, 30, 30, rule);
    auto paint = solid(*rc.context, 0xFF00FF00);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    const PaintData* paints = rc.backend->records<PaintData>(0, rivetest::kPaintBuffer);
    const bool evenOdd = rule == FillRule::evenOdd;
    EXPECT_EQ((paints[1].params & kPaintFlagEvenOdd) != 0, evenOdd);
    EXPECT_EQ((f.batches[0].shaderFeatures & ShaderFeatures::enableEvenOdd) != 0, evenOdd);
    EXPECT_EQ((f.batches[0].drawContents & DrawContents::evenOddFill) != 0, evenOdd);
  }
}

TEST(RiveRendererPaths, StrokesCarryJoinsAndCaps) {
  struct Case {
    StrokeJoin join;
    StrokeCap cap;
    uint32_t expectedJoinKind;
    uint32_t expectedCapKind;
  };
  // Butt caps too carry a span at each end: their end edge is antialiased.
  const Case cases[] = {
      {StrokeJoin::miter, StrokeCap::butt, kJoinMiter, kJoinBevel},
      {StrokeJoin::bevel, StrokeCap::square, kJoinBevel, kJoinSquareCap},
      {StrokeJoin::round, StrokeCap::round, kJoinRound, kJoinRound},
  };
  for (const Case& c : cases) {
    RecordingContext rc(rasterOrdered());
    rc.begin(200, 200);
    RiveRenderer renderer(rc.context.get());
    RawPath raw;  // an open right angle
    raw.moveTo(20, 20);
    raw.lineTo(120, 20);
    raw.lineTo(120, 120);
    auto path = rc.context->makeRenderPath(raw, FillRule::nonZero);
    auto paint = solid(*rc.context, 0xFF0000FF);
    paint->style(RenderPaintStyle::stroke);
    paint->thickness(10);
    paint->join(c.join);
    paint->cap(c.cap);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    const PathData* paths = rc.backend->records<PathData>(0, rivetest::kPathBuffer);
    EXPECT_FLOAT_EQ(paths[1].strokeRadius, 5.0f);
    ASSERT_EQ(f.desc.tessVertexSpanCount, 3 + 2 + 2u);
    const TessVertexSpan* spans =
        rc.backend->records<TessVertexSpan>(0, rivetest::kTessSpanBuffer, f.desc.firstTessVertexSpan);
    // The span that ends at the corner joins to the second line's direction.
    const TessVertexSpan& corner = spans[4];
    EXPECT_EQ(corner.contourIDWithFlags & kJoinTypeMask, c.expectedJoinKind);
    EXPECT_FLOAT_EQ(corner.joinTangent[0], 0.0f);
    EXPECT_FLOAT_EQ(corner.joinTangent[1], 1.0f);
    EXPECT_NE(corner.contourIDWithFlags & kContourFlagStroke, 0u);
    const TessVertexSpan& startCap = spans[3];
    const TessVertexSpan& endCap = spans[f.desc.tessVertexSpanCount - 1];
    for (const TessVertexSpan* cap : {&startCap, &endCap}) {
      EXPECT_NE(cap->contourIDWithFlags & kContourFlagCap, 0u);
      EXPECT_EQ(cap->contourIDWithFlags & kJoinTypeMask, c.expectedCapKind);
    }
    EXPECT_NE(startCap.contourIDWithFlags & kContourFlagCapStart, 0u);
    EXPECT_EQ(endCap.contourIDWithFlags & kContourFlagCapStart, 0u);
    EXPECT_NE(f.batches[0].drawContents & DrawContents::stroke, 0u);
  }
}

TEST(RiveRendererPaths, FeatheredFillsUseTheirOwnPatchesAndFeature) {
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto path = rect(*rc.context, 10, 10, 30, 30);
  auto paint = solid(*rc.context, 0xFF0000FF);
  paint->feather(6);
  renderer.drawPath(path.get(), paint.get());
  rc.flush();
  const auto& batch = rc.backend->flushes.at(0).batches.at(0);
  EXPECT_EQ(batch.drawType, DrawType::midpointFanCenterAAPatches);
  EXPECT_EQ(batch.patchIndexCount, 120u);
  EXPECT_EQ(batch.firstPatchIndex, 72u);
  EXPECT_NE(batch.shaderFeatures & ShaderFeatures::enableFeather, 0u);
  EXPECT_FLOAT_EQ(rc.backend->records<PathData>(0, rivetest::kPathBuffer)[1].featherRadius, 6.0f);
}

rcp<RenderPath> oval(RenderContext& ctx, float l, float t, float r, float b) {
  RawPath raw;
  raw.addOval(AABB(l, t, r, b));
  return ctx.makeRenderPath(raw, FillRule::nonZero);
}

// Feathers wider than 32 pixels, and every feather in msaa mode, draw their
// coverage into the feather atlas (at 32 / feather of their size) and blit it.
TEST(RiveRendererAtlas, WideFeathersGoThroughTheAtlas) {
  struct Case {
    const char* name;
    int32_t msaa;
    float feather, scale;  // scale 0: drawn straight into the target
  } cases[] = {
      {"a narrow feather", 0, 20, 0},
      {"exactly 32 pixels", 0, 32, 0},
      {"a wide feather", 0, 40, 0.8f},
      {"msaa, a narrow feather", 4, 8, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext rc(d3d11Like());
    RenderContext::FrameDescriptor frame;
    frame.msaaSampleCount = c.msaa;
    rc.begin(300, 200, frame);
    RiveRenderer renderer(rc.context.get());
    auto path = oval(*rc.context, 120, 70, 180, 130);
    auto paint = solid(*rc.context, 0xFF0000FF);
    paint->feather(c.feather);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    const PathData& record = rc.backend->records<PathData>(0, rivetest::kPathBuffer)[1];
    if (c.scale == 0) {
      EXPECT_TRUE(f.atlasFills.empty());
      EXPECT_EQ(record.coverageFlags & kPathCoverageAtlas, 0u);
      EXPECT_EQ(f.desc.atlasContentWidth, 0u);
      continue;
    }
    EXPECT_NE(record.coverageFlags & kPathCoverageAtlas, 0u);
    EXPECT_FLOAT_EQ(record.coverageScale, c.scale);
    ASSERT_EQ(f.batches.size(), 1u);
    EXPECT_EQ(f.batches[0].drawType, DrawType::atlasBlit);
    EXPECT_EQ(f.batches[0].elementCount, 6u);
    EXPECT_EQ(f.batches[0].shaderFeatures & ShaderFeatures::enableFeather, 0u);
    // The blit rectangle is the draw's bounds (the oval outset by 1.5
    // feathers and a pixel, cut to the target), carrying path id 1 with weight 1.
    const TriangleVertex* v =
        rc.backend->records<TriangleVertex>(0, rivetest::kTriangleBuffer, f.batches[0].baseElement);
    const float outset = 1.5f * c.feather + 1;
    EXPECT_FLOAT_EQ(v[0].x, std::max(0.0f, std::floor(120 - outset)));
    EXPECT_FLOAT_EQ(v[2].y, std::min(200.0f, std::ceil(130 + outset)));
    EXPECT_EQ(v[0].pathIDWithWeight, 0x10001u);
    // One fill entry over the draw's patches, scissored to the content
    // when the region holds the whole draw; no strokes.
    ASSERT_EQ(f.atlasFills.size(), 1u);
    EXPECT_TRUE(f.atlasStrokes.empty());
    EXPECT_GT(f.atlasFills[0].patchCount, 0u);
    const bool cut = 120 - outset < 0 || 70 - outset < 0 || 180 + outset > 300 || 130 + outset > 200;
    if (!cut) {
      EXPECT_EQ(f.atlasFills[0].scissor[0], 0u);
      EXPECT_EQ(f.atlasFills[0].scissor[2], f.desc.atlasContentWidth);
    }
    // The region fits the draw at its scale with two texels each side; the
    // record maps pixel (left, top) of the region to its first texel.
    const float w = float(v[2].x - v[0].x), h = float(v[2].y - v[0].y);
    EXPECT_EQ(f.desc.atlasContentWidth, uint32_t(std::ceil(w * c.scale)) + 4);
    EXPECT_EQ(f.desc.atlasContentHeight, uint32_t(std::ceil(h * c.scale)) + 4);
    EXPECT_FLOAT_EQ((v[0].x + record.coverageX) * record.coverageScale, 2.0f);
    EXPECT_FLOAT_EQ((v[0].y + record.coverageY) * record.coverageScale, 2.0f);
    EXPECT_GE(rc.backend->atlasWidth, f.desc.atlasContentWidth);
    EXPECT_GE(rc.backend->atlasHeight, f.desc.atlasContentHeight);
  }
}

// The triangle buffer's bytes past the frame's last vertex are zero when it is
// unmapped, also where an earlier, larger frame left its vertices.
TEST(RiveRendererAtlas, TheTriangleBufferTailIsZeroedBeforeItIsUnmapped) {
  RecordingContext rc(d3d11Like());
  auto paint = solid(*rc.context, 0xFF0000FF);
  paint->feather(40);
  auto a = oval(*rc.context, 20, 20, 80, 80), b = oval(*rc.context, 180, 20, 240, 80);
  std::vector<uint8_t> bytes;
  for (int blits : {2, 1}) {
    rc.begin(300, 100);
    RiveRenderer renderer(rc.context.get());
    renderer.drawPath(a.get(), paint.get());
    if (blits == 2) renderer.drawPath(b.get(), paint.get());
    rc.flush();
    bytes = rc.backend->flushes.at(0).buffers[rivetest::kTriangleBuffer];
    rc.backend->flushes.clear();
  }
  EXPECT_EQ(rc.backend->callsNamed("resizeTriangleVertexBuffer").size(), 2u);  // at construction and once
  const size_t written = 6 * sizeof(TriangleVertex);
  ASSERT_EQ(bytes.size(), 2 * written);  // mapped: the vertices and 3 x (flushes + 1) more
  EXPECT_NE(std::count(bytes.begin(), bytes.begin() + written, 0), ptrdiff_t(written));
  EXPECT_EQ(std::count(bytes.begin() + written, bytes.end(), 0), ptrdiff_t(bytes.size() - written));
}

// A feathered stroke cut by the target gets an entry of its own, scissored to
// its padded region; the fill next to it shares the whole-content entry.
TEST(RiveRendererAtlas, CutRegionsAreScissoredAndStrokesHaveTheirOwnPass) {
  RecordingContext rc(d3d11Like());
  rc.begin(300, 200);
  RiveRenderer renderer(rc.context.get());
  auto fillPath = oval(*rc.context, 120, 70, 180, 130);
  auto fill = solid(*rc.context, 0xFF00FF00);
  fill->feather(40);
  auto strokePath = oval(*rc.context, -50, -50, 100, 100);
  auto stroke = solid(*rc.context, 0xFFFF0000);
  stroke->style(RenderPaintStyle::stroke);
  stroke->thickness(10);
  stroke->feather(64);
  renderer.drawPath(fillPath.get(), fill.get());
  renderer.drawPath(strokePath.get(), stroke.get());
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  ASSERT_EQ(f.atlasFills.size(), 1u);
  ASSERT_EQ(f.atlasStrokes.size(), 1u);
  const PathData* records = rc.backend->records<PathData>(0, rivetest::kPathBuffer);
  EXPECT_FLOAT_EQ(records[2].coverageScale, 0.5f);
  const AtlasBatch& s = f.atlasStrokes[0];
  // The stroke's region starts at the target's corner: pixel 0 maps to the
  // region's first texel, two texels into its padded rectangle.
  EXPECT_FLOAT_EQ(records[2].coverageX * 0.5f, float(s.scissor[0] + 2));
  EXPECT_FLOAT_EQ(records[2].coverageY * 0.5f, float(s.scissor[1] + 2));
  EXPECT_GT(s.scissor[2], s.scissor[0]);
  EXPECT_LE(s.scissor[2], f.desc.atlasContentWidth);
  EXPECT_LE(s.scissor[3], f.desc.atlasContentHeight);
  // The fill and the stroke's regions do not overlap.
  const uint16_t* a = s.scissor;
  const float fx = (135.0f + records[1].coverageX) * records[1].coverageScale;
  const float fy = (100.0f + records[1].coverageY) * records[1].coverageScale;
  EXPECT_FALSE(fx >= a[0] && fx < a[2] && fy >= a[1] && fy < a[3]);
}

// Draws whose regions do not fit the atlas together go to the next logical
// flush, which makes a packer of its own.
TEST(RiveRendererAtlas, AFullAtlasOpensALogicalFlush) {
  PlatformFeatures features = d3d11Like();
  features.maxTextureSize = 1024;
  RecordingContext rc(features);
  rc.begin(1024, 1024);
  RiveRenderer renderer(rc.context.get());
  auto paint = solid(*rc.context, 0xFF0000FF);
  paint->feather(33);  // scale 32 / 33: the region of a full-target draw nearly fills the atlas
  auto path = rect(*rc.context, 0, 0, 1024, 1024);
  renderer.drawPath(path.get(), paint.get());
  renderer.drawPath(path.get(), paint.get());
  rc.flush();
  ASSERT_EQ(rc.backend->flushes.size(), 2u);
  for (const auto& f : rc.backend->flushes) {
    EXPECT_EQ(f.atlasFills.size(), 1u);
    EXPECT_LE(f.desc.atlasContentWidth, 1024u);
  }
  EXPECT_EQ(rc.backend->flushes[1].desc.colorLoadAction, LoadAction::preserveRenderTarget);
}

// The atlas may be as wide as the frame when the frame is wider than 4,096,
// whatever the backend's texture limit.
TEST(RiveRendererAtlas, AFrameWiderThan4096WidensTheAtlasToTheFrame) {
  for (uint32_t maxTextureSize : {16384u, 2048u}) {
    SCOPED_TRACE(maxTextureSize);
    PlatformFeatures features = d3d11Like();
    features.maxTextureSize = maxTextureSize;
    RecordingContext rc(features);
    rc.begin(5000, 100);
    RiveRenderer renderer(rc.context.get());
    auto paint = solid(*rc.context, 0xFF0000FF);
    paint->feather(33);  // scale 32 / 33
    auto path = rect(*rc.context, 0, 0, 5000, 100);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    ASSERT_EQ(rc.backend->flushes.size(), 1u);
    const FlushDescriptor& d = rc.backend->flushes[0].desc;
    EXPECT_GT(d.atlasContentWidth, 4096u);
    EXPECT_EQ(rc.backend->atlasWidth, 5000u);  // content x 5 / 4, cut to the frame
  }
}

TEST(RiveRendererBatches, ContiguousFillsMergeAndABarrierBreaksThem) {
  // Raster ordering without scissors pushes in order: one batch for both.
  // Atomics orders by group with a 0x41 barrier between groups: no merge.
  for (bool atomics : {false, true}) {
    RecordingContext rc(atomics ? atomicsOnly() : rasterOrdered());
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto a = rect(*rc.context, 10, 10, 30, 30);
    auto b = rect(*rc.context, 20, 20, 40, 40);
    auto paint = solid(*rc.context, 0xFF123456);
    renderer.drawPath(a.get(), paint.get());
    renderer.drawPath(b.get(), paint.get());
    rc.flush();
    const auto& batches = rc.backend->flushes.at(0).batches;
    if (!atomics) {
      ASSERT_EQ(batches.size(), 1u);
      EXPECT_EQ(batches[0].elementCount, 2u);
    } else {
      ASSERT_EQ(batches.size(), 3u);
      EXPECT_EQ(batches[0].barriers, BarrierFlags::rasterOrder | BarrierFlags::drawBatchBreak);
      EXPECT_EQ(batches[1].barriers, BarrierFlags::rasterOrder | BarrierFlags::drawBatchBreak);
      EXPECT_EQ(batches[2].drawType, DrawType::resolve);
    }
  }
}

// The backend's flags and its preparation answer add steps, barriers and
// resolves to the draw list and choose fixed-function colour.
TEST(RiveRendererBatches, BackendFlagsAddStepsBarriersAndResolves) {
  using Batches = std::vector<DrawBatch>;
  auto has = [](const Batches& batches, auto test) { return std::any_of(batches.begin(), batches.end(), test); };
  auto anyBarrier = [&](const Batches& b, uint8_t bits) {
    return has(b, [&](const DrawBatch& x) { return (x.barriers & bits) != 0; });
  };
  auto isStep = [](const DrawBatch& b) { return b.drawType == DrawType::initialize; };
  PlatformFeatures cwAtomic = atomicsOnly();
  cwAtomic.supportsClockwiseAtomic = true;
  PlatformFeatures cw = cwAtomic;
  cw.supportsRasterOrdering = true;
  cw.supportsClockwise = true;
  struct Case {
    const char* name;
    PlatformFeatures features;
    void (*set)(PlatformFeatures&);
    RenderContext::FrameDescriptor frame;
    BlendMode blend;
    bool prepared;
    std::function<void(const FlushDescriptor&, const Batches&)> expect;
  } cases[] = {
      {"atomics: an initialize step first",
       atomicsOnly(),
       [](PlatformFeatures& f) { f.atomicInitializeBatch = true; },
       {},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) {
         ASSERT_TRUE(isStep(b.front()));
         EXPECT_EQ(b.front().elementCount, 1u);
         EXPECT_EQ(b.front().blendMode, 3);
         EXPECT_EQ(b.back().drawType, DrawType::resolve);
       }},
      {"atomics without the flag",
       atomicsOnly(),
       [](PlatformFeatures&) {},
       {},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) { EXPECT_FALSE(has(b, isStep)); }},
      {"msaa preserving four samples: an initialize step that reads the destination",
       d3d11Like(),
       [](PlatformFeatures& f) { f.msaaPreserveInitializeBatch = true; },
       {.loadAction = LoadAction::preserveRenderTarget, .msaaSampleCount = 4},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) {
         ASSERT_GE(b.size(), 2u);
         ASSERT_TRUE(isStep(b[0]));
         EXPECT_EQ(b[0].drawContents, 1u);
         EXPECT_NE(b[0].barriers & BarrierFlags::dstBlend, 0u);
         EXPECT_NE(b[1].barriers & BarrierFlags::msaaPostInit, 0u);
       }},
      {"msaa preserving one sample: no step",
       d3d11Like(),
       [](PlatformFeatures& f) { f.msaaPreserveInitializeBatch = true; },
       {.loadAction = LoadAction::preserveRenderTarget, .msaaSampleCount = 1},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) { EXPECT_FALSE(has(b, isStep)); }},
      {"msaa: a blend that reads the destination joins the list",
       d3d11Like(),
       [](PlatformFeatures&) {},
       {.msaaSampleCount = 4},
       BlendMode::multiply,
       false,
       [&](const FlushDescriptor& d, const Batches& b) {
         EXPECT_TRUE(anyBarrier(b, BarrierFlags::dstBlend));
         EXPECT_FALSE(d.fixedFunctionColorOutput);
       }},
      {"msaa without the destination-read list",
       d3d11Like(),
       [](PlatformFeatures& f) { f.msaaNoDstReadList = true; },
       {.msaaSampleCount = 4},
       BlendMode::multiply,
       false,
       [&](const FlushDescriptor&, const Batches& b) { EXPECT_FALSE(anyBarrier(b, BarrierFlags::dstBlend)); }},
      {"msaa: a prepared flush ends with a resolve",
       d3d11Like(),
       [](PlatformFeatures&) {},
       {.msaaSampleCount = 4},
       BlendMode::srcOver,
       true,
       [&](const FlushDescriptor& d, const Batches& b) {
         EXPECT_TRUE(d.backendPrepared);
         EXPECT_FALSE(d.fixedFunctionColorOutput);
         ASSERT_EQ(b.back().drawType, DrawType::resolve);
         EXPECT_EQ(b.back().drawContents, 1u);
         EXPECT_NE(b.back().barriers & BarrierFlags::preparedResolve, 0u);
       }},
      {"msaa unprepared",
       d3d11Like(),
       [](PlatformFeatures&) {},
       {.msaaSampleCount = 4},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor& d, const Batches& b) {
         EXPECT_TRUE(d.fixedFunctionColorOutput);
         EXPECT_NE(b.back().drawType, DrawType::resolve);
       }},
      {"clockwise atomic: the coverage barrier becomes a step",
       cwAtomic,
       [](PlatformFeatures& f) { f.barrierAsBatch = true; },
       {.clockwiseFillOverride = true},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) {
         EXPECT_TRUE(has(b, [](const DrawBatch& x) {
           return x.drawType == DrawType::initialize && x.blendMode == 15 && x.barriers == 0x09;
         }));
         EXPECT_FALSE(has(b, [](const DrawBatch& x) {
           return x.drawType != DrawType::initialize && (x.barriers & BarrierFlags::clockwiseCoverage);
         }));
       }},
      {"clockwise atomic: the coverage barrier as a barrier",
       cwAtomic,
       [](PlatformFeatures&) {},
       {.clockwiseFillOverride = true},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor&, const Batches& b) {
         EXPECT_FALSE(has(b, isStep));
         EXPECT_TRUE(anyBarrier(b, BarrierFlags::clockwiseCoverage));
       }},
      {"clockwise with fixed-function colour",
       cw,
       [](PlatformFeatures& f) { f.clockwiseFixedFunctionColor = true; },
       {.clockwiseFillOverride = true},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor& d, const Batches&) { EXPECT_TRUE(d.fixedFunctionColorOutput); }},
      {"clockwise with fixed-function colour and a blend that reads",
       cw,
       [](PlatformFeatures& f) { f.clockwiseFixedFunctionColor = true; },
       {.clockwiseFillOverride = true},
       BlendMode::multiply,
       false,
       [&](const FlushDescriptor& d, const Batches&) { EXPECT_FALSE(d.fixedFunctionColorOutput); }},
      {"clockwise without it",
       cw,
       [](PlatformFeatures&) {},
       {.clockwiseFillOverride = true},
       BlendMode::srcOver,
       false,
       [&](const FlushDescriptor& d, const Batches&) { EXPECT_FALSE(d.fixedFunctionColorOutput); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(c.features);
    RecordingContext rc(c.features);
    rc.backend->prepareAnswer = c.prepared;
    rc.begin(100, 100, c.frame);
    RiveRenderer renderer(rc.context.get());
    auto path = rect(*rc.context, 10, 10, 30, 30);
    auto paint = solid(*rc.context, 0xFF336699);
    paint->blendMode(c.blend);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    ASSERT_EQ(rc.backend->flushes.size(), 1u);
    ASSERT_FALSE(rc.backend->flushes[0].batches.empty());
    c.expect(rc.backend->flushes[0].desc, rc.backend->flushes[0].batches);
  }
}

// In msaa mode a blend that reads the destination (without the backend's path
// flag) orders draws coarsely: one group per draw in push order, whatever
// overlaps; their depth indices spread the groups over 15 bits.
TEST(RiveRendererBatches, MsaaAdvancedBlendsGroupEachDrawOnItsOwn) {
  struct Case {
    const char* name;
    bool pathFlagFeature;
    BlendMode middle;
    std::vector<uint32_t> zIndices;  // of the three draws, in push order
  } cases[] = {
      {"coarse", false, BlendMode::multiply, {0, 8192, 16384}},  // groups 0, 1, 2: shifted by 15 - 2
      {"disjoint draws share group 0", false, BlendMode::srcOver, {0, 0, 0}},
      {"the path flag keeps the board's groups", true, BlendMode::multiply, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformFeatures f = d3d11Like();
    f.msaaPathFlag = c.pathFlagFeature;
    RecordingContext rc(f);
    rc.begin(100, 100, {.msaaSampleCount = 4});
    RiveRenderer renderer(rc.context.get());
    const float lefts[3] = {0, 40, 80};
    for (int i = 0; i < 3; i++) {
      auto path = rect(*rc.context, lefts[i], 10, lefts[i] + 10, 20);
      auto paint = solid(*rc.context, 0xFF000000u | (0x10u << i));
      if (i == 1) paint->blendMode(c.middle);
      renderer.drawPath(path.get(), paint.get());
    }
    rc.flush();
    const PathData* paths = rc.backend->records<PathData>(0, rivetest::kPathBuffer);
    const PaintData* paints = rc.backend->records<PaintData>(0, rivetest::kPaintBuffer);
    std::vector<uint32_t> z(3);
    for (int i = 1; i <= 3; i++) {
      const uint32_t draw = std::countr_zero((paints[i].colorOrData >> 16) & 0xFF) - 4;  // blue 0x10 << draw
      ASSERT_LT(draw, 3u);
      z[draw] = paths[i].zIndex;
    }
    EXPECT_EQ(z, c.zIndices);
  }
}

// The misc flags each mode adds to a path draw's batch.
TEST(RiveRendererBatches, EachModeAddsItsMiscFlags) {
  PlatformFeatures cw = d3d11Like();
  cw.supportsClockwise = true;
  PlatformFeatures cwAtomic = atomicsOnly();
  cwAtomic.supportsClockwiseAtomic = true;
  struct Case {
    const char* name;
    PlatformFeatures features;
    RenderContext::FrameDescriptor frame;
    FillRule rule;
    BlendMode blend;
    bool option, clipped;
    uint16_t contents;  // the batch looked at has these draw contents (0: any path batch)
    uint32_t misc;
  } cases[] = {
      {"raster ordering, non-zero", rasterOrdered(), {}, FillRule::nonZero, BlendMode::srcOver, false, false, 0, 0x2},
      {"raster ordering, even-odd", rasterOrdered(), {}, FillRule::evenOdd, BlendMode::srcOver, false, false, 0, 0},
      {"atomics: the flush's fixed-function colour",
       atomicsOnly(),
       {},
       FillRule::nonZero,
       BlendMode::srcOver,
       false,
       false,
       0,
       0x1},
      {"msaa, src-over",
       d3d11Like(),
       {.msaaSampleCount = 4},
       FillRule::nonZero,
       BlendMode::srcOver,
       false,
       false,
       0,
       0x1},
      {"msaa, the paint's option",
       d3d11Like(),
       {.msaaSampleCount = 4},
       FillRule::nonZero,
       BlendMode::srcOver,
       true,
       false,
       0,
       0x401},
      {"msaa, multiply",
       d3d11Like(),
       {.msaaSampleCount = 4},
       FillRule::nonZero,
       BlendMode::multiply,
       false,
       false,
       0,
       0},
      {"clockwise, a clip update",
       cw,
       {.clockwiseFillOverride = true},
       FillRule::nonZero,
       BlendMode::srcOver,
       false,
       true,
       DrawContents::clipUpdate,
       0x4},
      {"clockwise atomic, a clipped draw",
       cwAtomic,
       {.clockwiseFillOverride = true},
       FillRule::nonZero,
       BlendMode::srcOver,
       false,
       true,
       DrawContents::activeClip,
       0x9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext rc(c.features);
    rc.begin(100, 100, c.frame);
    RiveRenderer renderer(rc.context.get());
    auto clip = rc.context->makeRenderPath(triangle(), FillRule::nonZero);
    if (c.clipped) renderer.clipPath(clip.get());
    auto path = rect(*rc.context, 10, 10, 30, 30, c.rule);
    auto paint = solid(*rc.context, 0xFF336699);
    paint->blendMode(c.blend);
    static_cast<RiveRenderPaint*>(paint.get())->setOption(c.option);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    const DrawBatch* found = nullptr;
    for (const DrawBatch& b : rc.backend->flushes.at(0).batches) {
      if (b.drawType == DrawType::initialize || b.drawType == DrawType::resolve) continue;
      if (b.shaderMiscFlags & ShaderMiscFlags::coveragePrepass) continue;
      if (c.contents ? (b.drawContents & c.contents) == c.contents : !(b.drawContents & DrawContents::clipUpdate)) {
        found = &b;
        break;
      }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->shaderMiscFlags, c.misc);
  }
}

// Consecutive contiguous patch draws merge unless their misc flags differ (the
// raster-ordered non-zero flag counts only between two fills) or, on a
// scissor-aware backend, their scissors do.
TEST(RiveRendererBatches, MergesFollowTheFillRuleFlagAndTheScissor) {
  enum Second { sameFill, evenOddFill, stroke, sameClipRect, otherClipRect };
  struct Case {
    const char* name;
    PlatformFeatures features;
    Second second;
    size_t batches;
  } cases[] = {
      {"two non-zero fills", rasterOrdered(), sameFill, 1},
      {"a non-zero and an even-odd fill", rasterOrdered(), evenOddFill, 2},
      {"a non-zero fill and a stroke", rasterOrdered(), stroke, 1},
      {"the same clip rectangle", d3d11Like(), sameClipRect, 1},
      {"another clip rectangle", d3d11Like(), otherClipRect, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext rc(c.features);
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto fill = solid(*rc.context, 0xFF336699);
    auto strokePaint = solid(*rc.context, 0xFF336699);
    strokePaint->style(RenderPaintStyle::stroke);
    strokePaint->thickness(2);
    auto a = rect(*rc.context, 10, 10, 50, 50);
    auto b = rect(*rc.context, 20, 20, 60, 60, c.second == evenOddFill ? FillRule::evenOdd : FillRule::nonZero);
    auto clipA = rect(*rc.context, 0, 0, 40, 40), clipB = rect(*rc.context, 5, 5, 45, 45);
    const bool clips = c.second == sameClipRect || c.second == otherClipRect;
    renderer.save();
    if (clips) renderer.clipPath(clipA.get());
    renderer.drawPath(a.get(), fill.get());
    renderer.restore();
    renderer.save();
    if (clips) renderer.clipPath(c.second == sameClipRect ? clipA.get() : clipB.get());
    renderer.drawPath(b.get(), c.second == stroke ? strokePaint.get() : fill.get());
    renderer.restore();
    rc.flush();
    const auto& batches = rc.backend->flushes.at(0).batches;
    EXPECT_EQ(batches.size(), c.batches);
    if (clips) {
      for (const DrawBatch& batch : batches) EXPECT_TRUE(batch.hasScissor);
    }
  }
}

TEST(RiveRendererBatches, ImageRectsNeverMerge) {
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto image = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(8, 8, 1));
  renderer.drawImage(image.get(), ImageSampler{}, BlendMode::srcOver, 1.0f);
  renderer.drawImage(image.get(), ImageSampler{}, BlendMode::srcOver, 0.5f);
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  ASSERT_EQ(f.batches.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(f.batches[i].drawType, DrawType::imageRect);
    EXPECT_EQ(f.batches[i].elementCount, 1u);
    EXPECT_EQ(f.batches[i].baseElement, i);
    EXPECT_EQ(f.batches[i].imageTexture, image->texture());
  }
  const ImageRectData* records = rc.backend->records<ImageRectData>(0, rivetest::kImageRectBuffer);
  EXPECT_FLOAT_EQ(records[1].opacity, 0.5f);
  EXPECT_FLOAT_EQ(records[0].matrix[0], 8.0f);  // the image size folded into the unit square
  expectBatchesInBounds(*rc.backend, 0);
}

TEST(RiveRendererBatches, DisjointDrawsShareAGroupAndOverlapsOrder) {
  // Through the intersection board: the two disjoint red rectangles go
  // first (group 0), the blue one that overlaps the first after them.
  RecordingContext rc(d3d11Like());
  rc.begin(200, 100);
  RiveRenderer renderer(rc.context.get());
  auto left = rect(*rc.context, 10, 10, 40, 40);
  auto right = rect(*rc.context, 110, 10, 140, 40);
  auto over = rect(*rc.context, 20, 20, 30, 30);
  auto red = solid(*rc.context, 0xFFFF0000), blue = solid(*rc.context, 0xFF0000FF);
  renderer.drawPath(left.get(), red.get());
  renderer.drawPath(over.get(), blue.get());
  renderer.drawPath(right.get(), red.get());
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  ASSERT_EQ(f.batches.size(), 1u);  // contiguous patches of one type still merge
  EXPECT_EQ(f.batches[0].elementCount, 3u);
  const PaintData* paints = rc.backend->records<PaintData>(0, rivetest::kPaintBuffer);
  EXPECT_EQ(paints[2].colorOrData, straightRGBA8(0xFFFF0000));
  EXPECT_EQ(paints[3].colorOrData, straightRGBA8(0xFF0000FF));  // the overlap was written last
}

TEST(RiveRendererGradients, StopsGiveTexelPositionsAndSimpleRampsFillRows) {
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto path = rect(*rc.context, 0, 0, 10, 10);
  const ColorInt three[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  const float stops[3] = {0, 0.5f, 1};
  auto complexPaint = rc.context->makeRenderPaint();
  complexPaint->shader(rc.context->makeLinearGradient(0, 0, 10, 0, three, stops, 3));
  renderer.drawPath(path.get(), complexPaint.get());
  std::vector<rcp<RenderPaint>> paints;
  for (uint32_t i = 0; i < 257; i++) {
    const ColorInt two[2] = {0xFF000000 | i, 0xFFFFFFFF};
    const float ends[2] = {0, 1};
    auto paint = rc.context->makeRenderPaint();
    paint->shader(rc.context->makeRadialGradient(5, 5, 5, two, ends, 2));
    renderer.drawPath(path.get(), paint.get());
    paints.push_back(paint);
  }
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  // 257 simple ramps take two rows; the complex ramp the row after them.
  EXPECT_EQ(f.desc.gradDataHeight, 3u);
  EXPECT_EQ(f.desc.gradSpanCount, 257u + 2);
  const GradientSpan* spans = rc.backend->records<GradientSpan>(0, rivetest::kGradSpanBuffer, f.desc.firstGradSpan);
  EXPECT_EQ(spans[0].x0, 128);
  EXPECT_EQ(spans[255].x0, 256 * 255 + 128);
  EXPECT_EQ(spans[256].yWithFlags & kGradSpanRowMask, 1u);  // the 257th starts row 1 ...
  EXPECT_EQ(spans[256].x0, 128);                            // ... at column 0
  const GradientSpan& a = spans[257];
  const GradientSpan& b = spans[258];
  EXPECT_EQ(a.x0, 64);
  EXPECT_EQ(a.x1, 32768);
  EXPECT_EQ(b.x0, 32768);
  EXPECT_EQ(b.x1, 65472);
  EXPECT_EQ(a.yWithFlags, 2u | kGradSpanComplex | kGradSpanFirst);
  EXPECT_EQ(b.yWithFlags, 2u | kGradSpanComplex | kGradSpanLast);
  // The 257th simple ramp's paint-aux record samples texels 0 and 1 of row 1.
  const PaintAuxData* aux = rc.backend->records<PaintAuxData>(0, rivetest::kPaintAuxBuffer);
  EXPECT_FLOAT_EQ(aux[258].gradTextureX[0], 0.5f / 512);
  EXPECT_EQ(aux[258].gradTextureRow, 1.0f);
  EXPECT_EQ(aux[1].gradTextureRow, 2.0f);
}

TEST(RiveRendererGradients, EqualRampsShareAndRowsOnlyBackendsGiveEveryRampARow) {
  for (bool rowsOnly : {false, true}) {
    PlatformFeatures f = rasterOrdered();
    f.gradientRowsOnly = rowsOnly;
    RecordingContext rc(f);
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto path = rect(*rc.context, 0, 0, 10, 10);
    const ColorInt two[2] = {0xFF000000, 0xFFFFFFFF};
    const float ends[2] = {0, 1};
    auto p1 = rc.context->makeRenderPaint(), p2 = rc.context->makeRenderPaint();
    p1->shader(rc.context->makeLinearGradient(0, 0, 10, 0, two, ends, 2));
    p2->shader(rc.context->makeLinearGradient(0, 0, 0, 10, two, ends, 2));
    renderer.drawPath(path.get(), p1.get());
    renderer.drawPath(path.get(), p2.get());
    rc.flush();
    EXPECT_EQ(rc.backend->flushes.at(0).desc.gradSpanCount, 1u);
    EXPECT_EQ(rc.backend->flushes.at(0).desc.gradDataHeight, 1u);
    const GradientSpan* span = rc.backend->records<GradientSpan>(0, rivetest::kGradSpanBuffer);
    EXPECT_EQ((span->yWithFlags & kGradSpanComplex) != 0, rowsOnly);
  }
}

TEST(RiveRendererGradients, BadStopsAreRefused) {
  RecordingContext rc;
  const ColorInt colors[3] = {0xFF000000, 0xFF808080, 0xFFFFFFFF};
  const float ok[3] = {0, 0.5f, 1}, outside[3] = {-0.1f, 0.5f, 1}, above[3] = {0, 0.5f, 1.5f},
              unordered[3] = {0, 0.7f, 0.5f}, nan[3] = {0, std::nanf(""), 1};
  EXPECT_TRUE(rc.context->makeLinearGradient(0, 0, 1, 0, colors, ok, 3));
  EXPECT_FALSE(rc.context->makeLinearGradient(0, 0, 1, 0, colors, outside, 3));
  EXPECT_FALSE(rc.context->makeRadialGradient(0, 0, 1, colors, above, 3));
  EXPECT_FALSE(rc.context->makeAngularGradient(colors, unordered, 3));
  EXPECT_FALSE(rc.context->makeLinearGradient(0, 0, 1, 0, colors, nan, 3));
  EXPECT_FALSE(rc.context->makeLinearGradient(0, 0, 1, 0, colors, ok, 0));
}

TEST(RiveRendererClips, ClipPathsGetIdsNestAndAreReusedWhileUnchanged) {
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto outer = rc.context->makeRenderPath(triangle(), FillRule::nonZero);
  auto inner = rc.context->makeRenderPath(triangle().transform(Mat2D::fromTranslate(5, 5)), FillRule::evenOdd);
  auto shape = rect(*rc.context, 0, 0, 100, 100);
  auto paint = solid(*rc.context, 0xFFFFFFFF);
  renderer.save();
  renderer.clipPath(outer.get());
  renderer.drawPath(shape.get(), paint.get());  // clip 1, then the draw
  renderer.drawPath(shape.get(), paint.get());  // clip 1 again, not rewritten
  renderer.save();
  renderer.clipPath(inner.get());
  renderer.drawPath(shape.get(), paint.get());  // clips 2 (in 1... rewritten from the bottom) and 3
  renderer.restore();
  renderer.restore();
  renderer.drawPath(shape.get(), paint.get());  // unclipped
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  const PaintData* paints = rc.backend->records<PaintData>(0, rivetest::kPaintBuffer);
  // Paths: clip 1, draw, draw, clip 2 (outer again), clip 3 (nested in 2), draw, draw.
  ASSERT_EQ(f.desc.pathCount, 8u);
  auto typeOf = [&](int i) { return static_cast<PaintType>(paints[i].params & 0xF); };
  auto clipOf = [&](int i) { return paints[i].params >> kPaintClipIDShift; };
  EXPECT_EQ(typeOf(1), PaintType::clipUpdate);
  EXPECT_EQ(clipOf(1), 1u);
  EXPECT_EQ(clipOf(2), 1u);
  EXPECT_EQ(clipOf(3), 1u);
  EXPECT_EQ(typeOf(4), PaintType::clipUpdate);
  EXPECT_EQ(clipOf(4), 2u);
  EXPECT_EQ(typeOf(5), PaintType::clipUpdate);
  EXPECT_EQ(clipOf(5), 3u);
  EXPECT_EQ(paints[5].colorOrData, 2u);  // nested in clip 2
  EXPECT_NE(paints[5].params & kPaintFlagEvenOdd, 0u);
  EXPECT_EQ(clipOf(6), 3u);
  EXPECT_EQ(clipOf(7), 0u);
  bool nestedFeature = false;
  for (const auto& batch : f.batches)
    nestedFeature |= (batch.shaderFeatures & ShaderFeatures::enableNestedClipping) != 0;
  EXPECT_TRUE(nestedFeature);
}

// A clip is written again in every logical flush that draws under it, whether
// the renderer or a full flush opened it: every clipped draw's id names a clip
// update of its own flush.
TEST(RiveRendererClips, EachLogicalFlushWritesTheClipsItsDrawsUse) {
  PlatformFeatures f = rasterOrdered();
  f.pathIDGranularity = 30;  // 34 paths a flush
  RecordingContext rc(f);
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto clip = rc.context->makeRenderPath(triangle(), FillRule::nonZero);
  auto shape = rect(*rc.context, 0, 0, 50, 50);
  auto paint = solid(*rc.context, 0xFFFFFFFF);
  renderer.clipPath(clip.get());
  renderer.drawPath(shape.get(), paint.get());
  rc.context->logicalFlush();
  for (int i = 0; i < 50; i++) renderer.drawPath(shape.get(), paint.get());
  rc.flush();
  ASSERT_EQ(rc.backend->flushes.size(), 3u);
  uint64_t draws = 0;
  for (size_t i = 0; i < rc.backend->flushes.size(); i++) {
    SCOPED_TRACE(i);
    const PaintData* paints =
        rc.backend->records<PaintData>(i, rivetest::kPaintBuffer, rc.backend->flushes[i].desc.firstPaint);
    std::set<uint32_t> written;
    for (uint64_t p = 1; p < rc.backend->flushes[i].desc.pathCount; p++) {
      const uint32_t id = paints[p].params >> kPaintClipIDShift;
      if (static_cast<PaintType>(paints[p].params & 0xF) == PaintType::clipUpdate) {
        written.insert(id);
      } else {
        EXPECT_TRUE(written.count(id)) << "path " << p << " uses clip " << id;
        draws++;
      }
    }
    EXPECT_EQ(written.size(), 1u);
  }
  EXPECT_EQ(draws, 51u);
}

TEST(RiveRendererClips, RectangleClipsBecomeClipRectsAndCutOffDraws) {
  RecordingContext rc(d3d11Like());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto clip = rect(*rc.context, 20, 20, 60, 60);
  auto shape = rect(*rc.context, 0, 0, 100, 100);
  auto outside = rect(*rc.context, 70, 70, 90, 90);
  auto paint = solid(*rc.context, 0xFFFFFFFF);
  renderer.clipPath(clip.get());
  renderer.drawPath(shape.get(), paint.get());
  renderer.drawPath(outside.get(), paint.get());  // wholly outside the clip: dropped
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  EXPECT_EQ(f.desc.pathCount, 2u);  // no clip update, one draw
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_NE(f.batches[0].shaderFeatures & ShaderFeatures::enableClipRect, 0u);
  EXPECT_TRUE(f.batches[0].hasScissor);
  EXPECT_EQ(f.batches[0].scissor[0], 20);
  EXPECT_EQ(f.batches[0].scissor[2], 60);
  const PaintAuxData* aux = rc.backend->records<PaintAuxData>(0, rivetest::kPaintAuxBuffer);
  // Pixel (40, 40), the rectangle's centre, maps to (0, 0); (60, 20) to (1, -1).
  const Mat2D m(aux[1].clipRectInverseMatrix[0], aux[1].clipRectInverseMatrix[1], aux[1].clipRectInverseMatrix[2],
                aux[1].clipRectInverseMatrix[3], aux[1].clipRectInverseMatrix[4], aux[1].clipRectInverseMatrix[5]);
  EXPECT_NEAR((m * Vec2D(40, 40)).x, 0, 1e-5);
  EXPECT_NEAR((m * Vec2D(60, 20)).x, 1, 1e-5);
  EXPECT_NEAR((m * Vec2D(60, 20)).y, -1, 1e-5);
}

TEST(RiveRendererClips, StacksDeeperThanTheFlushHoldsAreDroppedNotCrashed) {
  PlatformFeatures f = rasterOrdered();
  f.pathIDGranularity = 30;  // 0x7BFF / 30 - 0x400 = 34 paths and clips per flush
  for (int depth : {10, 40}) {
    RecordingContext rc(f);
    ASSERT_EQ(rc.context->maxPathID(), 34u);
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto clip = rc.context->makeRenderPath(triangle(), FillRule::nonZero);
    auto shape = rect(*rc.context, 0, 0, 100, 100);
    auto paint = solid(*rc.context, 0xFFFFFFFF);
    for (int i = 0; i < depth; i++) renderer.clipPath(clip.get());
    renderer.drawPath(shape.get(), paint.get());
    rc.flush();
    uint64_t paths = 0;
    for (const auto& flush : rc.backend->flushes) paths += flush.desc.pathCount - 1;
    EXPECT_EQ(paths, depth == 10 ? 11u : 0u);
    EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
  }
}

TEST(RiveRendererImages, MeshesAndInstances) {
  for (bool atomics : {false, true}) {
    RecordingContext rc(atomics ? atomicsOnly() : rasterOrdered());
    rc.begin(100, 100);
    RiveRenderer renderer(rc.context.get());
    auto image = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(4, 4, 1));
    auto vertices = rc.context->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 24);
    auto uvs = rc.context->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 24);
    auto indices = rc.context->makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none, 6);
    auto instances = rc.context->makeImageMeshInstances(3);
    instances->data()[1].matrix[4] = 10;
    instances->data()[2].opacity = 0.25f;
    instances->data()[2].secondFactor = 7;  // clamped to 1 when expanded
    renderer.drawImageMeshInstanced(image.get(), ImageSampler{}, vertices, uvs, indices, 3, 3, instances);
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    std::vector<DrawBatch> meshes;
    for (const auto& b : f.batches)
      if (b.drawType == DrawType::imageMesh) meshes.push_back(b);
    ASSERT_EQ(meshes.size(), atomics ? 3u : 1u);
    const ImageMeshData* records = rc.backend->records<ImageMeshData>(0, rivetest::kImageMeshBuffer);
    EXPECT_FLOAT_EQ(records[1].matrix[4], 10);
    EXPECT_FLOAT_EQ(records[2].opacity, 0.25f);
    if (!atomics) {
      EXPECT_EQ(meshes[0].elementCount, 3u);
      EXPECT_EQ(meshes[0].patchIndexCount, 3u);
      EXPECT_EQ(meshes[0].vertexBuffer, vertices.get());
      EXPECT_FLOAT_EQ(records[2].secondFactor, 1.0f);
    }
    expectBatchesInBounds(*rc.backend, 0);
  }
}

TEST(RiveRendererImages, ImagesThatAreNotOursOrEmptyDrawNothing) {
  class ForeignImage : public RenderImage {};
  RecordingContext rc(rasterOrdered());
  rc.begin(100, 100);
  RiveRenderer renderer(rc.context.get());
  auto foreign = make_rcp<ForeignImage>();
  auto untextured = make_rcp<RiveRenderImage>(4, 4);
  auto empty = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(0, 0, 0));
  auto huge = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(16384, 16384, 15));
  auto instances = rc.context->makeImageMeshInstances(0);
  auto buffer = rc.context->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 24);
  renderer.drawImage(foreign.get(), ImageSampler{}, BlendMode::srcOver, 1);
  renderer.drawImage(untextured.get(), ImageSampler{}, BlendMode::srcOver, 1);
  renderer.drawImage(empty.get(), ImageSampler{}, BlendMode::srcOver, 1);
  renderer.drawImageMeshInstanced(huge.get(), ImageSampler{}, buffer, buffer, buffer, 3, 3, instances);
  renderer.drawImage(huge.get(), ImageSampler{}, BlendMode::srcOver, 1);  // the one that draws
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  ASSERT_EQ(f.batches.size(), 1u);
  EXPECT_EQ(f.batches[0].drawType, DrawType::imageRect);
  EXPECT_EQ(instances->debugging_refcnt(), 1);
}

// A clip that leaves nothing (two disjoint clip rectangles, a clip outside the
// frame) drops image draws, instanced or not, and still lets every reference go.
TEST(RiveRendererImages, AClippedOutStateDrawsNoImageAndReleasesEveryReference) {
  for (bool atomics : {false, true}) {
    for (AABB clip : {AABB(60, 60, 90, 90), AABB(200, 200, 300, 300)}) {
      SCOPED_TRACE(testing::Message() << (atomics ? "atomics" : "raster ordering") << ", clip " << clip.minX);
      RecordingContext rc(atomics ? atomicsOnly() : d3d11Like());
      rc.begin(100, 100);
      auto image = make_rcp<RiveRenderImage>(make_rcp<rivetest::RecordingTexture>(4, 4, 1));
      auto vertices = rc.context->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 24);
      auto uvs = rc.context->makeRenderBuffer(RenderBufferType::vertex, RenderBufferFlags::none, 24);
      auto indices = rc.context->makeRenderBuffer(RenderBufferType::index, RenderBufferFlags::none, 6);
      auto instances = rc.context->makeImageMeshInstances(2);
      {
        RiveRenderer renderer(rc.context.get());
        RawPath raw;
        raw.addRect(clip);
        auto clipPath = rc.context->makeRenderPath(raw, FillRule::nonZero);
        auto first = rect(*rc.context, 10, 10, 40, 40);
        renderer.save();
        renderer.clipPath(first.get());
        renderer.clipPath(clipPath.get());
        renderer.drawImageMeshInstanced(image.get(), ImageSampler{}, vertices, uvs, indices, 3, 3, instances);
        renderer.drawImageMesh(image.get(), ImageSampler{}, vertices, uvs, indices, 3, 3, BlendMode::srcOver, 1);
        renderer.drawImage(image.get(), ImageSampler{}, BlendMode::srcOver, 1);
        renderer.restore();
        rc.flush();
      }
      for (const auto& f : rc.backend->flushes)
        for (const auto& b : f.batches) EXPECT_EQ(b.drawType, DrawType::resolve);
      EXPECT_EQ(instances->debugging_refcnt(), 1);
      EXPECT_EQ(vertices->debugging_refcnt(), 1);
      EXPECT_EQ(uvs->debugging_refcnt(), 1);
      EXPECT_EQ(indices->debugging_refcnt(), 1);
    }
  }
}

TEST(RiveRendererBadInput, NonFiniteHugeAndDegeneratePathsNeitherCrashNorCorrupt) {
  RecordingContext rc(d3d11Like());
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  for (int frame = 0; frame < 2; frame++) {
    rc.begin(128, 128);
    RiveRenderer renderer(rc.context.get());
    auto paint = solid(*rc.context, 0xFFFFFFFF);
    auto stroke = solid(*rc.context, 0xFFFFFFFF);
    stroke->style(RenderPaintStyle::stroke);
    stroke->thickness(4);
    stroke->cap(StrokeCap::round);
    std::vector<RawPath> paths(8);
    paths[0].moveTo(nan, 0), paths[0].lineTo(10, 10), paths[0].lineTo(0, 10);
    paths[1].moveTo(0, 0), paths[1].lineTo(inf, 10), paths[1].lineTo(0, 10);
    paths[2].moveTo(-1e30f, -1e30f), paths[2].cubicTo(1e30f, -1e30f, 1e30f, 1e30f, -1e30f, 1e30f);
    paths[3].moveTo(5, 5);                         // a lone move
    paths[4].moveTo(5, 5), paths[4].lineTo(5, 5);  // zero length: a dot when stroked with round caps
    paths[5].moveTo(0, 0), paths[5].lineTo(50, 50), paths[5].lineTo(100, 100);  // collinear, zero area
    paths[6].moveTo(0, 0), paths[6].cubicTo(1e9f, 0, -1e9f, 100, 100, 100);
    for (const RawPath& raw : paths) {
      auto path = rc.context->makeRenderPath(raw, FillRule::evenOdd);
      renderer.drawPath(path.get(), paint.get());
      renderer.drawPath(path.get(), stroke.get());
      renderer.clipPath(path.get());
    }
    renderer.transform(Mat2D(nan, 0, 0, 1, 0, 0));
    auto ok = rect(*rc.context, 1, 1, 5, 5);
    renderer.drawPath(ok.get(), paint.get());
    rc.flush();
  }
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
  for (size_t i = 0; i < rc.backend->flushes.size(); i++) {
    const auto& f = rc.backend->flushes[i];
    EXPECT_LE(f.desc.tessDataHeight, 2048u);
    for (const auto& b : f.batches) EXPECT_LT(static_cast<uint32_t>(b.drawType), kDrawTypeCount);
    expectBatchesInBounds(*rc.backend, i);
  }
  // The second frame wrote exactly what the first did.
  ASSERT_EQ(rc.backend->flushes.size() % 2, 0u);
  const size_t half = rc.backend->flushes.size() / 2;
  EXPECT_EQ(rc.backend->flushes[0].buffers[rivetest::kTessSpanBuffer],
            rc.backend->flushes[half].buffers[rivetest::kTessSpanBuffer]);
}

TEST(RiveRendererBadInput, ManyPathsSplitTheFrameIntoLogicalFlushes) {
  RecordingContext rc(d3d11Like());
  rc.begin(256, 256);
  RiveRenderer renderer(rc.context.get());
  auto path = rect(*rc.context, 1, 1, 3, 3);
  auto paint = solid(*rc.context, 0xFF000000);
  const int count = 1000000;
  rc.backend->keepBuffers = false;  // each flush would copy the whole frame's
  for (int i = 0; i < count; i++) renderer.drawPath(path.get(), paint.get());
  rc.flush();
  uint64_t drawn = 0;
  for (const auto& f : rc.backend->flushes) {
    EXPECT_LE(f.desc.pathCount, rc.context->maxPathID() + 1);
    drawn += f.desc.pathCount - 1;
  }
  EXPECT_EQ(drawn, static_cast<uint64_t>(count));
  EXPECT_EQ(rc.backend->flushes.size(), (count + rc.context->maxPathID() - 1) / rc.context->maxPathID());
  EXPECT_EQ(rc.backend->flushes[1].desc.colorLoadAction, LoadAction::preserveRenderTarget);
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
  // The next frames start over with one logical flush, and once the large
  // frame is more than one trim period back its memory is given back.
  for (double clock : {10.0, 20.0}) {
    rc.backend->flushes.clear();
    rc.backend->clock = clock;
    rc.begin(256, 256);
    RiveRenderer next(rc.context.get());
    next.drawPath(path.get(), paint.get());
    rc.flush();
    ASSERT_EQ(rc.backend->flushes.size(), 1u);
    EXPECT_EQ(rc.backend->flushes[0].desc.pathCount, 2u);
  }
  EXPECT_EQ(rc.backend->bufferSizes[rivetest::kPathBuffer], 5u * sizeof(PathData));  // 4 records and a quarter
}

TEST(RiveRendererBase, TheDefaultInstancedDrawGoesThroughDrawImageMeshPerInstance) {
  struct Counting : Renderer {
    int saves = 0, restores = 0, meshes = 0;
    std::vector<float> opacities;
    std::vector<uint32_t> trailing;
    void save() override { saves++; }
    void restore() override { restores++; }
    void transform(const Mat2D&) override {}
    void drawPath(RenderPath*, RenderPaint*) override {}
    void clipPath(RenderPath*) override {}
    using Renderer::drawImage;
    using Renderer::drawImageMesh;
    void drawImage(const RenderImage*, ImageSampler, BlendMode, float) override {}
    void drawImageMesh(const RenderImage*, ImageSampler, rcp<RenderBuffer>, rcp<RenderBuffer>, rcp<RenderBuffer>,
                       uint32_t, uint32_t, BlendMode, float opacity) override {
      meshes++;
      opacities.push_back(opacity);
    }
  };
  Counting renderer;
  Factory factory;
  auto instances = factory.makeImageMeshInstances(3);
  instances->data()[2].opacity = 0.5f;
  renderer.drawImageMeshInstanced(nullptr, ImageSampler{}, nullptr, nullptr, nullptr, 0, 0, instances);
  EXPECT_EQ(renderer.meshes, 3);
  EXPECT_EQ(renderer.saves, 3);
  EXPECT_EQ(renderer.restores, 3);
  EXPECT_EQ(renderer.opacities, (std::vector<float>{1, 1, 0.5f}));
  renderer.drawImageMeshInstanced(nullptr, ImageSampler{}, nullptr, nullptr, nullptr, 0, 0,
                                  factory.makeImageMeshInstances(0));
  EXPECT_EQ(renderer.meshes, 3);
}

TEST(RenderContextFactory, MipLevelsCanvasesAndTheFrameFlag) {
  EXPECT_EQ(mipLevelCountFor(0, 0), 0u);
  EXPECT_EQ(mipLevelCountFor(1, 1), 1u);
  EXPECT_EQ(mipLevelCountFor(256, 1), 9u);
  EXPECT_EQ(mipLevelCountFor(300, 200), 9u);

  RecordingContext rc(rasterOrdered());
  rc.backend->canvasFormatKind2 = false;
  auto canvas = rc.context->makeRenderCanvas(64, 32, 2);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->formatKind(), 0);  // the unsupported kind falls back
  EXPECT_TRUE(canvas->backing());
  EXPECT_EQ(canvas->image()->width(), 64);
  EXPECT_TRUE(canvas->image()->texture());
  auto deferred = rc.context->makeDeferredRenderCanvas(16, 8, 2);
  EXPECT_EQ(deferred->formatKind(), 2);
  EXPECT_FALSE(deferred->backing());
  EXPECT_FALSE(deferred->image()->texture());
  EXPECT_EQ(deferred->image()->height(), 8);
  rc.backend->backRenderCanvas(deferred.get());
  const Texture* first = deferred->image()->texture();
  rc.backend->backRenderCanvas(deferred.get());
  EXPECT_EQ(deferred->image()->texture(), first);  // backed once
  EXPECT_FALSE(rc.context->makeRenderCanvas(0, 0));

  EXPECT_EQ(rc.context->oreContext(), nullptr);
  EXPECT_EQ(rc.context->renderContext(), rc.context.get());
  rc.begin(10, 10);
  EXPECT_TRUE(rc.context->currentFrameFlag(0, 0, 0));
  rc.flush();
  rc.begin(10, 10, {.msaaSampleCount = 4});
  EXPECT_FALSE(rc.context->currentFrameFlag(0, 0, 0));
  rc.flush();
}

#if defined(__GNUC__)
// A virtual function's slot in its class's table under the Itanium C++ ABI
// (a member pointer holds 1 + the entry's byte offset), counting the two
// destructor entries as the one slot 0 that the table gives.
template <typename MemberFunction>
size_t factorySlot(MemberFunction f) {
  static_assert(sizeof(f) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  memcpy(words, &f, sizeof(words));
  return (words[0] - 1) / sizeof(void*) - 1;
}

namespace {
// "Encoded" test images: bytes per pixel (0: undecodable), width, height, then the pixels.
bool decodeTestImage(Span<const uint8_t> encoded, DecodedBitmap* out) {
  if (encoded.size() < 3 || encoded[0] == 0) return false;
  out->bytesPerPixel = encoded[0];
  out->width = encoded[1];
  out->height = encoded[2];
  out->pixels.assign(encoded.begin() + 3, encoded.end());
  return true;
}
}  // namespace

// Images decode through the installed decoder into one RGBA8 texture with its
// full mip chain; RGB pixels are widened first; what cannot be decoded, or
// claims more pixels than it holds, gives no image.
TEST(RenderContextFactory, DecodedImagesBecomeRGBATexturesWithTheirMipChain) {
  RecordingContext rc;
  const std::vector<uint8_t> rgb = {3, 2, 1, 10, 20, 30, 40, 50, 60};
  EXPECT_FALSE(rc.context->decodeImage(Span<const uint8_t>(rgb.data(), rgb.size())));  // no decoder yet
  RenderContext::setImageDecoder(decodeTestImage);
  struct Case {
    std::vector<uint8_t> encoded;
    bool decoded;
    uint64_t width = 0, height = 0, levels = 0;
    std::vector<uint8_t> pixels = {};
  } cases[] = {
      {rgb, true, 2, 1, 2, {10, 20, 30, 255, 40, 50, 60, 255}},
      {{4, 1, 1, 1, 2, 3, 4}, true, 1, 1, 1, {1, 2, 3, 4}},
      {{0, 1, 1, 1, 2, 3, 4}, false},                     // the decoder refuses
      {{4, 4, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},  // 16 pixels claimed, 2.5 given
      {{3, 200, 200, 1, 2, 3}, false},
      {{2, 1, 1, 1, 2}, false},  // two bytes a pixel: not a layout the textures take
  };
  for (const Case& c : cases) {
    rc.backend->calls.clear();
    rc.backend->lastImagePixels.clear();
    auto image = rc.context->decodeImage(Span<const uint8_t>(c.encoded.data(), c.encoded.size()));
    ASSERT_EQ(image != nullptr, c.decoded) << int(c.encoded[0]) << " " << int(c.encoded[1]);
    if (!c.decoded) {
      EXPECT_TRUE(rc.backend->callsNamed("makeImageTexture").empty());
      continue;
    }
    EXPECT_EQ(image->width(), int(c.width));
    EXPECT_EQ(image->height(), int(c.height));
    EXPECT_EQ(rc.backend->callsNamed("makeImageTexture").at(0).args,
              (std::vector<uint64_t>{c.width, c.height, c.levels}));
    EXPECT_EQ(rc.backend->lastImagePixels, c.pixels);
  }
  RenderContext::setImageDecoder(nullptr);
}

// The backend is asked for its ore context until it gives one.
TEST(RenderContextFactory, AMissingOreContextIsAskedForAgain) {
  RecordingContext rc;
  EXPECT_EQ(rc.context->oreContext(), nullptr);
  EXPECT_EQ(rc.context->oreContext(), nullptr);
  EXPECT_EQ(rc.backend->callsNamed("makeOreContext").size(), 2u);
}

TEST(RenderContextFactory, SlotsFollowTheTableWithTheSecondCanvasHostFormAt13) {
  using ConstHost = CanvasHost* (Factory::*)() const;
  using Host = CanvasHost* (Factory::*)();
  const struct {
    size_t slot, expected;
  } slots[] = {
      {factorySlot(&Factory::makeRenderBuffer), 1},
      {factorySlot(&Factory::makeImageMeshInstances), 2},
      {factorySlot(&Factory::makeLinearGradient), 3},
      {factorySlot(&Factory::makeRadialGradient), 4},
      {factorySlot(&Factory::makeAngularGradient), 5},
      {factorySlot(&Factory::makeRenderPath), 6},
      {factorySlot(&Factory::makeEmptyRenderPath), 7},
      {factorySlot(&Factory::makeRenderPaint), 8},
      {factorySlot(&Factory::decodeImage), 9},
      {factorySlot(&Factory::oreContext), 10},
      {factorySlot(&Factory::renderContext), 11},
      {factorySlot(Host(&Factory::canvasHost)), 12},
      {factorySlot(ConstHost(&Factory::canvasHost)), 13},
      {factorySlot(&Factory::currentFrameFlag), 14},
  };
  for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected);

  RecordingContext rc;
  const Factory& constFactory = *rc.context;
  EXPECT_EQ(rc.context->canvasHost(), nullptr);
  EXPECT_EQ(constFactory.canvasHost(), nullptr);
}
#endif

TEST(TessellationWriter, AForwardSpanWrapsIntoTheNextRow) {
  RecordingContext rc;
  LogicalFlush flush(rc.context.get());
  std::vector<TessVertexSpan> storage(8);
  auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
  flush.writer(6) = RenderContext::BufferWriter{bytes, bytes, bytes + storage.size() * sizeof(TessVertexSpan)};
  RenderContext::TessellationWriter writer(&flush, 1, RenderContext::TessellationWriter::Direction::forward, 2000,
                                           2100);
  const Vec2D pts[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  // 99 parametric, 1 polar, 1 join segment: 100 vertices.
  EXPECT_EQ(writer.pushSpan(pts, Vec2D(1, 0), 99 | 1 << 10 | 1 << 20, 1), 2000);
  flush.writer(6) = RenderContext::BufferWriter{};
  EXPECT_EQ(writer.forwardPosition(), 2100u);
  EXPECT_EQ(storage[0].y, 0u);
  EXPECT_EQ(static_cast<int16_t>(storage[0].x0x1), 2000);
  EXPECT_EQ(static_cast<int16_t>(storage[0].x0x1 >> 16), 2100);
  EXPECT_EQ(storage[1].y, 1u);
  EXPECT_EQ(static_cast<int16_t>(storage[1].x0x1), -48);
  EXPECT_EQ(static_cast<int16_t>(storage[1].x0x1 >> 16), 52);
  EXPECT_EQ(storage[2].y, 0u);  // nothing more
  EXPECT_EQ(storage[2].x0x1, 0u);
}

// Backward spans count down from their end and wrap into the row before;
// a contour's padding vertices join its first span; padding spans carry no
// curve; a point list is one span of 17 vertices with the point-list flag.
TEST(TessellationWriter, SpansOfEachKindTakeTheirRowsAndColumns) {
  using Direction = RenderContext::TessellationWriter::Direction;
  struct Row {
    uint32_t y;
    int16_t x0, x1;
  };
  enum Kind { span, paddedSpan, padding, pointList };
  struct Case {
    const char* name;
    Kind kind;
    Direction direction;
    uint32_t forward, backward;
    uint32_t segments;  // of a span: parametric | polar << 10 | join << 20
    int32_t firstColumn;
    std::vector<Row> rows;
    uint32_t forwardAfter, backwardAfter;
  } cases[] = {
      {"backward across a row",
       span,
       Direction::backward,
       0,
       2100,
       99 | 1 << 10 | 1 << 20,
       52,
       {{1, 52, -48}, {0, 2100, 2000}},
       0,
       2000},
      {"backward to a row's start",
       span,
       Direction::backward,
       0,
       2048,
       47 | 1 << 10 | 1 << 20,
       2048,
       {{0, 2048, 2000}},
       0,
       2000},
      {"three padding vertices join the first span",
       paddedSpan,
       Direction::forward,
       8,
       100,
       3 | 1 << 10 | 2 << 20,
       8,
       {{0, 8, 16}},
       16,
       100},
      {"padding over two rows", padding, Direction::forward, 0, 0, 0, 0, {{0, 8, 4008}, {1, -2040, 1960}}, 0, 0},
      {"a point list", pointList, Direction::forward, 4090, 5000, 0, 2042, {{1, 2042, 2059}, {2, -6, 11}}, 4107, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext rc;
    LogicalFlush flush(rc.context.get());
    std::vector<TessVertexSpan> storage(4);
    auto* bytes = reinterpret_cast<uint8_t*>(storage.data());
    flush.writer(6) = RenderContext::BufferWriter{bytes, bytes, bytes + storage.size() * sizeof(TessVertexSpan)};
    RenderContext::TessellationWriter writer(&flush, 1, c.direction, c.forward, c.backward);
    const Vec2D pts[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    switch (c.kind) {
      case paddedSpan:
        writer.pushContour(Vec2D(0, 0), 3);
        [[fallthrough]];
      case span:
        EXPECT_EQ(writer.pushSpan(pts, Vec2D(1, 0), c.segments, 5), c.firstColumn);
        break;
      case padding:
        writer.pushPadding(8, 4000);
        break;
      case pointList:
        EXPECT_EQ(writer.pushPointList(pts, 3, 5), c.firstColumn);
        break;
    }
    flush.writer(6) = RenderContext::BufferWriter{};
    for (size_t i = 0; i < storage.size(); i++) {
      if (i >= c.rows.size()) {
        EXPECT_EQ(storage[i].x0x1, 0u) << "no record " << i;
        continue;
      }
      EXPECT_EQ(storage[i].y, c.rows[i].y) << i;
      EXPECT_EQ(static_cast<int16_t>(storage[i].x0x1), c.rows[i].x0) << i;
      EXPECT_EQ(static_cast<int16_t>(storage[i].x0x1 >> 16), c.rows[i].x1) << i;
      EXPECT_EQ(storage[i].reflectionX0X1, 0xFFFFFFFFu);
      EXPECT_TRUE(std::isnan(storage[i].reflectionY));
      if (c.kind == padding) {
        EXPECT_EQ(storage[i].segmentCounts, 0x100000u);
        EXPECT_EQ(storage[i].pts[6], 0.0f);
        EXPECT_EQ(storage[i].contourIDWithFlags, 0u);
      } else if (c.kind == pointList) {
        EXPECT_EQ(storage[i].segmentCounts, 16u | 1u << 10 | 1u << 20);
        EXPECT_EQ(storage[i].contourIDWithFlags, 5u | kContourFlagPointList);
        EXPECT_EQ(storage[i].pts[6], 5.0f);  // the fourth point past the list's end is its last
        EXPECT_EQ(storage[i].joinTangent[0], 5.0f);
      } else {
        EXPECT_EQ(storage[i].contourIDWithFlags, 5u);
        EXPECT_EQ(storage[i].pts[7], 8.0f);
      }
    }
    EXPECT_EQ(writer.forwardPosition(), c.forwardAfter);
    EXPECT_EQ(writer.backwardPosition(), c.backwardAfter);
  }
}

TEST(RiveRendererPaths, LargeFillsWithinTheBudgetDrawInteriorTrianglesAndOuterCurves) {
  for (float budgetMs : {2.0f, 0.0f}) {
    RecordingContext rc(d3d11Like());
    RenderContext::FrameDescriptor frame;
    frame.triangulationBudgetMs = budgetMs;
    rc.begin(1024, 1024, frame);
    RiveRenderer renderer(rc.context.get());
    RawPath oval;  // four cubics, 600 x 600 pixels: well above the minimum area
    oval.addOval(AABB(100, 100, 700, 700));
    auto path = rc.context->makeRenderPath(oval, FillRule::nonZero);
    auto paint = solid(*rc.context, 0xFF00AA00);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    if (budgetMs == 0) {  // no budget: the midpoint fan
      ASSERT_EQ(f.batches.size(), 1u);
      EXPECT_EQ(f.batches[0].drawType, DrawType::midpointFanPatches);
      EXPECT_FALSE(f.desc.hasTriangleVertices);
      continue;
    }
    ASSERT_EQ(f.batches.size(), 2u);
    const DrawBatch& curves = f.batches[0];
    const DrawBatch& triangles = f.batches[1];
    EXPECT_EQ(curves.drawType, DrawType::outerCurvePatches);
    // A quarter of the radius-300 circle needs 82 segments at a sixty-fourth
    // of a pixel (Wang's formula: sqrt(3/4 x 137.9 x 64) = 81.4), so each
    // cubic is cut into six pieces of at most 16, one patch of 17 vertices each.
    EXPECT_EQ(curves.elementCount, 24u);
    EXPECT_EQ(curves.patchIndexCount, 249u);
    EXPECT_EQ(curves.baseElement * 17, 17u);  // the section starts at vertex 8 rounded up to 17
    EXPECT_EQ(triangles.drawType, DrawType::interiorTriangulation);
    EXPECT_GT(triangles.elementCount, 0u);
    EXPECT_EQ(triangles.elementCount % 3, 0u);
    EXPECT_TRUE(f.desc.hasTriangleVertices);
    const TriangleVertex* v = rc.backend->records<TriangleVertex>(0, rivetest::kTriangleBuffer, triangles.baseElement);
    for (uint32_t i = 0; i < triangles.elementCount; i++) {
      EXPECT_EQ(v[i].pathIDWithWeight & 0xFFFF, 1u);
      // Path space (here pixel space): inside the oval's box.
      EXPECT_GE(v[i].x, 99.0f);
      EXPECT_LE(v[i].x, 701.0f);
    }
    // Every piece's end points are corners of the interior triangles, which
    // meet the patches' fans on the pieces' chords.
    const TessVertexSpan* spans = rc.backend->records<TessVertexSpan>(0, rivetest::kTessSpanBuffer, 0);
    uint32_t pieces = 0;
    for (uint32_t s = 0; s < f.desc.firstTessVertexSpan + f.desc.tessVertexSpanCount; ++s) {
      if ((spans[s].segmentCounts & 0x3FF) != 16) continue;
      ++pieces;
      for (int end : {0, 6}) {
        bool corner = false;
        for (uint32_t i = 0; i < triangles.elementCount; i++)
          corner |= v[i].x == spans[s].pts[end] && v[i].y == spans[s].pts[end + 1];
        EXPECT_TRUE(corner) << "piece " << pieces << " at " << spans[s].pts[end] << ", " << spans[s].pts[end + 1];
      }
    }
    EXPECT_EQ(pieces, 24u);
    const ContourData* contour = rc.backend->records<ContourData>(0, rivetest::kContourBuffer, 1);
    EXPECT_EQ(contour->vertexIndex0, 17u);
    EXPECT_GT(rc.context->triangulationBudget().freshCount, 0u);
    EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
  }
}

TEST(RiveRendererPaths, ATriangulationIsReusedWhileThePathAndItsTransformStay) {
  RecordingContext rc(d3d11Like());
  RawPath oval;
  oval.addOval(AABB(100, 100, 700, 700));
  auto path = rc.context->makeRenderPath(oval, FillRule::nonZero);
  auto paint = solid(*rc.context, 0xFF00AA00);
  struct Step {
    float dx;
    bool mutate;
    uint64_t fresh, reused;
  };
  // Same twice, then moved (new matrix), then the path changed.
  const Step steps[] = {{0, false, 1, 0}, {0, false, 0, 1}, {5, false, 1, 0}, {5, true, 1, 0}, {5, false, 0, 1}};
  std::vector<uint8_t> first;
  for (const Step& step : steps) {
    if (step.mutate) path->lineTo(400, 400);
    rc.backend->flushes.clear();
    rc.begin(1024, 1024);
    RiveRenderer renderer(rc.context.get());
    renderer.translate(step.dx, 0);
    renderer.drawPath(path.get(), paint.get());
    const TriangulationBudget& budget = rc.context->triangulationBudget();
    EXPECT_EQ(budget.freshCount, step.fresh);
    EXPECT_EQ(budget.reusedCount, step.reused);
    rc.flush();
    ASSERT_EQ(rc.backend->flushes.at(0).batches.size(), 2u);
    if (first.empty()) {
      first = rc.backend->flushes[0].buffers[rivetest::kTriangleBuffer];
    } else if (step.dx == 0) {
      EXPECT_EQ(rc.backend->flushes[0].buffers[rivetest::kTriangleBuffer], first);
    }
  }
}

// Six large stars that cross themselves: a frame's budget triangulates the
// first few in draw order and leaves the rest to patches. What it chooses must
// not depend on the clock, nor on the frames drawn before, nor on the paths'
// caches.
namespace {
RawPath crossingStar(float turn) {
  RawPath star;
  const int n = 64, step = n / 2 - 1;
  for (int i = 0; i < n; ++i) {
    const double a = turn + 2 * M_PI * ((i * step) % n) / n;
    const Vec2D p{512 + 500 * float(std::cos(a)), 512 + 500 * float(std::sin(a))};
    if (i == 0)
      star.moveTo(p);
    else
      star.lineTo(p);
  }
  star.close();
  return star;
}

struct StarFrame {
  std::vector<std::vector<uint8_t>> buffers;
  size_t batches = 0;
  uint64_t fresh = 0, reused = 0;
};

StarFrame drawStars(RecordingContext& rc, const std::vector<rcp<RenderPath>>& stars, bool reversed = false) {
  rc.backend->flushes.clear();
  rc.begin(1024, 1024);
  RiveRenderer renderer(rc.context.get());
  auto paint = solid(*rc.context, 0xFF2040C0);
  for (size_t i = 0; i < stars.size(); ++i)
    renderer.drawPath(stars[reversed ? stars.size() - 1 - i : i].get(), paint.get());
  StarFrame frame;
  frame.fresh = rc.context->triangulationBudget().freshCount;
  frame.reused = rc.context->triangulationBudget().reusedCount;
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  frame.buffers.assign(f.buffers.begin(), f.buffers.end());
  // The span buffer's slack past the spans written is left as it was.
  frame.buffers[rivetest::kTessSpanBuffer].resize((f.desc.firstTessVertexSpan + f.desc.tessVertexSpanCount) *
                                                  sizeof(TessVertexSpan));
  frame.batches = f.batches.size();
  return frame;
}

std::vector<rcp<RenderPath>> makeStars(RenderContext& context) {
  std::vector<rcp<RenderPath>> stars;
  for (int i = 0; i < 6; ++i) stars.push_back(context.makeRenderPath(crossingStar(0.01f * i), FillRule::nonZero));
  return stars;
}
}  // namespace

TEST(RiveRendererPaths, AFramesTriangulationsDependOnlyOnItsDraws) {
  // The work of one star, and so how many of six the 2 ms default takes.
  const GrInnerFanTriangulator one(crossingStar(0), Mat2D(), FillRule::nonZero);
  const uint64_t work = one.vertexCount() + one.edgeCount() + one.crossingCount();
  const uint64_t budget = TriangulationBudget().workBudget();
  const uint64_t taken = (budget + work - 1) / work;
  ASSERT_GT(taken, 1u);
  ASSERT_LT(taken, 6u);

  RecordingContext reference(d3d11Like());
  const StarFrame expected = drawStars(reference, makeStars(*reference.context));
  EXPECT_EQ(expected.fresh, taken);
  EXPECT_EQ(expected.reused, 0u);

  // A clock that reads 50 ms later at every look.
  RecordingContext slow(d3d11Like());
  slow.backend->clockStep = 0.05;
  auto slowStars = makeStars(*slow.context);
  const StarFrame slowFrame = drawStars(slow, slowStars);
  EXPECT_EQ(slowFrame.fresh, taken);
  EXPECT_TRUE(slowFrame.buffers == expected.buffers);
  EXPECT_EQ(slowFrame.batches, expected.batches);

  // The same frame again: every taken star comes from its cache, at the
  // same cost, so the same stars are taken.
  const StarFrame cached = drawStars(slow, slowStars);
  EXPECT_EQ(cached.fresh, 0u);
  EXPECT_EQ(cached.reused, taken);
  EXPECT_TRUE(cached.buffers == expected.buffers);

  // After a frame that took the other end's stars (now cached), then a heavy
  // one that the old, time-adapted threshold would have carried over.
  drawStars(slow, slowStars, /*reversed=*/true);
  {
    slow.backend->flushes.clear();
    slow.begin(1024, 1024);
    RiveRenderer renderer(slow.context.get());
    auto paint = solid(*slow.context, 0xFF000000);
    for (int i = 0; i < 40; ++i) {
      auto star = slow.context->makeRenderPath(crossingStar(0.5f + 0.01f * i), FillRule::nonZero);
      renderer.drawPath(star.get(), paint.get());
    }
    slow.flush();
  }
  const StarFrame after = drawStars(slow, slowStars);
  EXPECT_EQ(after.fresh + after.reused, taken);
  EXPECT_TRUE(after.buffers == expected.buffers);
  EXPECT_EQ(after.batches, expected.batches);
}

// clockwiseAtomic: each path first gathers its coverage into its own region
// of the coverage buffer (prepasses, all before any colour), then draws its
// colour from it; the records and tessellation are written once.
namespace {
RecordingContext clockwiseAtomicContext(uint64_t maxCoverage = 0x2000000) {
  PlatformFeatures f = d3d11Like();
  f.supportsClockwiseAtomic = true;
  f.maxCoverageBufferLength = maxCoverage;
  return RecordingContext(f);
}
void beginClockwise(RecordingContext& rc, uint32_t w, uint32_t h) {
  RenderContext::FrameDescriptor frame;
  frame.clockwiseFillOverride = true;
  rc.begin(w, h, frame);
  ASSERT_EQ(rc.context->frameInterlockMode(), InterlockMode::clockwiseAtomic);
}
}  // namespace

TEST(RiveRendererClockwiseAtomic, PrepassesGatherCoverageBeforeAnyColour) {
  RecordingContext rc = clockwiseAtomicContext();
  beginClockwise(rc, 100, 100);
  RiveRenderer renderer(rc.context.get());
  auto a = rect(*rc.context, 10, 10, 30, 30);
  auto b = rect(*rc.context, 50, 40, 90, 60);
  auto paint = solid(*rc.context, 0xFF0000FF);
  renderer.drawPath(a.get(), paint.get());
  renderer.drawPath(b.get(), paint.get());
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  // The two prepasses merge into one batch, and so do the two colour passes,
  // over the same patches; the colour waits for all coverage (0x48).
  ASSERT_EQ(f.batches.size(), 2u);
  EXPECT_NE(f.batches[0].shaderMiscFlags & ShaderMiscFlags::coveragePrepass, 0u);
  EXPECT_EQ(f.batches[1].shaderMiscFlags & ShaderMiscFlags::coveragePrepass, 0u);
  for (const auto& batch : f.batches) EXPECT_EQ(batch.drawType, DrawType::midpointFanPatches);
  EXPECT_EQ(f.batches[0].baseElement, f.batches[1].baseElement);
  EXPECT_EQ(f.batches[0].elementCount, f.batches[1].elementCount);
  EXPECT_EQ(f.batches[0].barriers & BarrierFlags::clockwiseCoverage, 0u);
  EXPECT_EQ(f.batches[1].barriers & 0x48, 0x48);
  // Two paths (and the reserved one), each with its own region of its
  // pixel bounds (the rectangle and a pixel around it), allocated in the
  // order drawn (the path ids follow the sorted order).
  EXPECT_EQ(f.desc.pathCount, 3u);
  const PathData* paths = rc.backend->records<PathData>(0, rivetest::kPathBuffer);
  for (int p = 1; p <= 2; p++) {
    SCOPED_TRACE(p);
    EXPECT_NE(paths[p].coverageFlags & kPathCoverageBuffer, 0u);
    const bool first = -paths[p].coverageX == 9.0f;
    EXPECT_EQ(-paths[p].coverageY, first ? 9.0f : 39.0f);
    EXPECT_EQ(paths[p].coverageBufferOffset, first ? 0u : 22u * 22u);
    EXPECT_EQ(paths[p].coverageBufferPitch, first ? 22u : 42u);
  }
  const uint32_t next = 22 * 22 + 42 * 22;
  EXPECT_EQ(f.desc.coverageBufferPrefix, 0x100000u);
  EXPECT_TRUE(f.desc.needsCoverageClear);
  EXPECT_EQ(rc.backend->callsNamed("resizeCoverageBuffer").back().args.at(0), uint64_t(next * 5 / 4 * 4));
}

TEST(RiveRendererClockwiseAtomic, AFullCoverageBufferOpensALogicalFlush) {
  RecordingContext rc = clockwiseAtomicContext(1000);
  beginClockwise(rc, 100, 100);
  RiveRenderer renderer(rc.context.get());
  auto a = rect(*rc.context, 10, 10, 30, 30);  // 22 x 22 = 484 elements
  auto paint = solid(*rc.context, 0xFF0000FF);
  renderer.drawPath(a.get(), paint.get());
  renderer.drawPath(a.get(), paint.get());
  renderer.drawPath(a.get(), paint.get());
  rc.flush();
  ASSERT_EQ(rc.backend->flushes.size(), 2u);
  EXPECT_EQ(rc.backend->flushes[0].desc.pathCount, 3u);
  EXPECT_EQ(rc.backend->flushes[1].desc.pathCount, 2u);
  // The second flush's prefix moves on, so it needs no clear of its own.
  EXPECT_EQ(rc.backend->flushes[1].desc.coverageBufferPrefix, 0x200000u);
  EXPECT_FALSE(rc.backend->flushes[1].desc.needsCoverageClear);
}

// Each coverage flush moves the prefix on; a flush after a resize of the
// coverage buffer, or whose prefix wraps past 0, clears the buffer, since old
// values could carry its prefix.
TEST(RiveRendererClockwiseAtomic, TheCoveragePrefixClearsAfterAResizeAndAtItsWrap) {
  RecordingContext rc = clockwiseAtomicContext();
  auto small = rect(*rc.context, 10, 10, 30, 30), large = rect(*rc.context, 10, 10, 90, 90);
  auto paint = solid(*rc.context, 0xFF0000FF);
  auto frame = [&](RenderPath* path) {
    rc.backend->flushes.clear();
    beginClockwise(rc, 100, 100);
    RiveRenderer renderer(rc.context.get());
    renderer.drawPath(path, paint.get());
    rc.flush();
    const FlushDescriptor& d = rc.backend->flushes.at(0).desc;
    return std::make_pair(d.coverageBufferPrefix, d.needsCoverageClear);
  };
  EXPECT_EQ(frame(small.get()), std::make_pair(0x100000u, true));
  EXPECT_EQ(frame(small.get()), std::make_pair(0x200000u, false));
  EXPECT_EQ(frame(large.get()), std::make_pair(0x100000u, true));  // the buffer grew
  rc.backend->keepBuffers = false;
  for (uint32_t k = 2; k < 4096; k++) {
    ASSERT_EQ(frame(large.get()), std::make_pair(k << 20, false)) << k;
  }
  EXPECT_EQ(frame(large.get()), std::make_pair(0x100000u, true));  // 0xFFF00000 wraps past 0
  EXPECT_EQ(frame(large.get()), std::make_pair(0x200000u, false));
}

TEST(RiveRendererClockwiseAtomic, TriangulatedFillsWriteTheirTrianglesOnce) {
  RecordingContext rc = clockwiseAtomicContext();
  beginClockwise(rc, 640, 640);
  RiveRenderer renderer(rc.context.get());
  RawPath raw;
  raw.moveTo(20, 20);
  raw.lineTo(620, 40);
  raw.lineTo(600, 600);
  raw.lineTo(40, 620);
  auto path = rc.context->makeRenderPath(raw, FillRule::nonZero);
  auto paint = solid(*rc.context, 0xFF00FF00);
  renderer.drawPath(path.get(), paint.get());
  rc.flush();
  const auto& f = rc.backend->flushes.at(0);
  std::vector<const DrawBatch*> triangles;
  for (const auto& b : f.batches)
    if (b.drawType == DrawType::interiorTriangulation) triangles.push_back(&b);
  ASSERT_EQ(triangles.size(), 2u) << "the fill was not triangulated";
  EXPECT_NE(triangles[0]->shaderMiscFlags & ShaderMiscFlags::coveragePrepass, 0u);
  EXPECT_EQ(triangles[1]->shaderMiscFlags & ShaderMiscFlags::coveragePrepass, 0u);
  EXPECT_EQ(triangles[0]->baseElement, triangles[1]->baseElement);
  EXPECT_EQ(triangles[0]->elementCount, triangles[1]->elementCount);
}

// A large clip nested in another, in the msaa mode: its interior is
// triangulated and it takes the two-pass form (17, then 18), each sub-pass
// over the outer curves and then over the one set of triangles. The
// clockwise rule zeroes the negative windings between them, the even-odd
// rule the even counters after. A top-level clip is one batch of type 14 over
// its outer curves, between its triangles' windings and their cover.
TEST(RiveRendererMsaa, LargeNestedClipUpdatesTakeTheTriangulatedTwoPassForm) {
  struct Case {
    FillRule rule;
    std::vector<std::pair<DrawType, uint32_t>> expected;  // the nested clip's batches, with their sub-pass
  };
  const auto t3 = DrawType::interiorTriangulation;
  const Case cases[] = {
      {FillRule::nonZero,
       {{DrawType::msaaOuterCurveTwoPass0, 0}, {t3, 1}, {DrawType::msaaOuterCurveTwoPass1, 0}, {t3, 2}}},
      {FillRule::clockwise,
       {{DrawType::msaaOuterCurveTwoPass0, 0},
        {t3, 1},
        {DrawType::msaaOuterCurvePass1, 0},
        {t3, 2},
        {DrawType::msaaOuterCurveTwoPass1, 0},
        {t3, 3}}},
      {FillRule::evenOdd,
       {{DrawType::msaaOuterCurveTwoPass0, 0},
        {t3, 1},
        {DrawType::msaaOuterCurveTwoPass1, 0},
        {t3, 2},
        {DrawType::msaaOuterCurvePass2, 0},
        {t3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    PlatformFeatures features = d3d11Like();
    features.msaaCanDrawAll = true;  // as the Direct3D 11 backend: clips are drawn in the msaa mode
    RecordingContext rc(features);
    RenderContext::FrameDescriptor frame;
    frame.msaaSampleCount = 4;
    rc.begin(640, 640, frame);
    ASSERT_EQ(rc.context->frameInterlockMode(), InterlockMode::msaa);
    RiveRenderer renderer(rc.context.get());
    RawPath outer, inner;
    outer.addOval(AABB(0, 0, 640, 640));
    inner.addOval(AABB(40, 40, 600, 600));
    auto outerPath = rc.context->makeRenderPath(outer, FillRule::nonZero);
    auto innerPath = rc.context->makeRenderPath(inner, c.rule);
    auto paint = solid(*rc.context, 0xFF0000FF);
    RawPath square;
    square.addRect(AABB(0, 0, 640, 640));
    auto squarePath = rc.context->makeRenderPath(square, FillRule::nonZero);
    renderer.save();
    renderer.clipPath(outerPath.get());
    renderer.clipPath(innerPath.get());
    renderer.drawPath(squarePath.get(), paint.get());
    renderer.restore();
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    std::vector<const DrawBatch*> nested, topLevel;
    for (const DrawBatch& b : f.batches) {
      const uint8_t type = static_cast<uint8_t>(b.drawType);
      const bool clip = b.drawContents & DrawContents::clipUpdate;
      if (!clip || (type != 3 && (type < 7 || type > 21))) continue;
      (b.drawContents & DrawContents::activeClip ? nested : topLevel).push_back(&b);
    }
    ASSERT_EQ(nested.size(), c.expected.size());
    for (size_t i = 0; i < nested.size(); i++) {
      EXPECT_EQ(nested[i]->drawType, c.expected[i].first) << i;
      EXPECT_EQ(msaaSubpass(nested[i]->shaderMiscFlags), c.expected[i].second) << i;
      // Every triangle batch draws the triangles that the first wrote.
      if (nested[i]->drawType == t3) {
        EXPECT_EQ(nested[i]->baseElement, nested[1]->baseElement) << i;
        EXPECT_EQ(nested[i]->elementCount, nested[1]->elementCount) << i;
        EXPECT_GT(nested[i]->elementCount, 0u);
      }
    }
    // The outer clip is a top-level one with the non-zero rule.
    ASSERT_EQ(topLevel.size(), 3u);
    EXPECT_EQ(topLevel[0]->drawType, t3);
    EXPECT_EQ(msaaSubpass(topLevel[0]->shaderMiscFlags), 1u);
    EXPECT_EQ(topLevel[1]->drawType, DrawType::msaaOuterCurves);
    EXPECT_EQ(topLevel[1]->baseElement & 0xF0000000u, 0x30000000u) << "outer curves that write no colour";
    EXPECT_EQ(topLevel[2]->drawType, t3);
    EXPECT_EQ(msaaSubpass(topLevel[2]->shaderMiscFlags), 2u);
    EXPECT_EQ(topLevel[2]->baseElement, topLevel[0]->baseElement);
    EXPECT_EQ(topLevel[2]->elementCount, topLevel[0]->elementCount);
    EXPECT_TRUE(f.desc.hasTriangleVertices);
  }
}

// A large fill or top-level clip in the msaa mode: its triangles' windings,
// one batch of type 14 over its outer curves (drawn by the backend as its
// three stencil sub-passes), then the triangles' further sub-passes over the
// same vertices: the cover, and a third where the rule needs one (the
// clockwise rule zeroes negative windings before its cover; an even-odd clip
// zeroes the even counters after its cover).
TEST(RiveRendererMsaa, TriangulatedFillsDrawTheirOuterCurvesInOneBatch) {
  struct Case {
    FillRule rule;
    bool clip;
    std::vector<uint32_t> triangleSubpasses;  // after the type 14 batch
  } cases[] = {
      {FillRule::nonZero, false, {2}}, {FillRule::evenOdd, false, {2}},   {FillRule::clockwise, false, {2, 3}},
      {FillRule::nonZero, true, {2}},  {FillRule::evenOdd, true, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << int(c.rule) << (c.clip ? ", a clip" : ", a fill"));
    PlatformFeatures features = d3d11Like();
    features.msaaCanDrawAll = true;
    RecordingContext rc(features);
    rc.begin(640, 640, {.msaaSampleCount = 4});
    RiveRenderer renderer(rc.context.get());
    RawPath raw;
    raw.addOval(AABB(20, 20, 620, 620));
    auto path = rc.context->makeRenderPath(raw, c.rule);
    auto paint = solid(*rc.context, 0x800000FF);
    renderer.save();
    if (c.clip) renderer.clipPath(path.get());
    renderer.drawPath(c.clip ? rect(*rc.context, 0, 0, 300, 300).get() : path.get(), paint.get());
    renderer.restore();
    rc.flush();
    const auto& f = rc.backend->flushes.at(0);
    std::vector<const DrawBatch*> batches;
    for (const DrawBatch& b : f.batches)
      if (c.clip == bool(b.drawContents & DrawContents::clipUpdate) && b.drawType != DrawType::clipReset)
        batches.push_back(&b);
    ASSERT_EQ(batches.size(), 2 + c.triangleSubpasses.size());
    EXPECT_EQ(batches[0]->drawType, DrawType::interiorTriangulation);
    EXPECT_EQ(msaaSubpass(batches[0]->shaderMiscFlags), 1u);
    EXPECT_GT(batches[0]->elementCount, 0u);
    EXPECT_EQ(batches[1]->drawType, DrawType::msaaOuterCurves);
    EXPECT_EQ(batches[1]->patchIndexCount, 45u);
    EXPECT_EQ(batches[1]->firstPatchIndex, 98746u);
    EXPECT_EQ(batches[1]->baseElement & 0xF0000000u, c.clip ? 0x30000000u : 0x20000000u);
    for (size_t i = 0; i < c.triangleSubpasses.size(); ++i) {
      const DrawBatch& t = *batches[2 + i];
      EXPECT_EQ(t.drawType, DrawType::interiorTriangulation) << i;
      EXPECT_EQ(msaaSubpass(t.shaderMiscFlags), c.triangleSubpasses[i]) << i;
      EXPECT_EQ(t.baseElement, batches[0]->baseElement) << i;
      EXPECT_EQ(t.elementCount, batches[0]->elementCount) << i;
    }
  }
}

// Strokes in the msaa mode take type 20 when the frame keeps its path flag
// (only with one sample) and 19 otherwise; fills keep their own type. Two
// strokes of equal squares apart from each other merge into one batch, over
// their four-row ribbons' index range with the base shifted by 6 and flagged
// 0x20000000.
TEST(RiveRendererMsaa, StrokesTakeTypeTwentyWithThePathFlag) {
  struct Case {
    int32_t samples;
    bool pathFlag;
    DrawType stroke;
  } cases[] = {
      {1, true, DrawType::msaaStrokesPathFlag},
      {1, false, DrawType::msaaStrokes},
      {4, true, DrawType::msaaStrokes},  // the flag is cleared at beginFrame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, flag " << c.pathFlag);
    // The stroked squares' batch; a fill follows them.
    auto strokeBatch = [&](int squares) {
      RecordingContext rc(d3d11Like());
      rc.begin(100, 100, {.msaaSampleCount = c.samples, .pathFlag = c.pathFlag});
      EXPECT_EQ(rc.context->frameInterlockMode(), InterlockMode::msaa);
      RiveRenderer renderer(rc.context.get());
      auto stroke = solid(*rc.context, 0x80FF0000);
      stroke->style(RenderPaintStyle::stroke);
      stroke->thickness(4);
      auto left = rect(*rc.context, 10, 10, 30, 30), right = rect(*rc.context, 60, 60, 80, 80);
      renderer.drawPath(left.get(), stroke.get());
      if (squares == 2) renderer.drawPath(right.get(), stroke.get());
      auto fill = rect(*rc.context, 40, 10, 50, 20);
      renderer.drawPath(fill.get(), solid(*rc.context, 0xFF00FF00).get());
      rc.flush();
      const auto& f = rc.backend->flushes.at(0);
      std::vector<DrawBatch> strokes;
      for (const DrawBatch& b : f.batches) {
        if (b.drawContents & DrawContents::stroke)
          strokes.push_back(b);
        else
          EXPECT_EQ(b.drawType, DrawType::msaaMidpointFans);
      }
      expectBatchesInBounds(*rc.backend, 0);
      EXPECT_EQ(strokes.size(), 1u);
      return strokes.empty() ? DrawBatch{} : strokes[0];
    };
    const DrawBatch one = strokeBatch(1), b = strokeBatch(2);
    EXPECT_EQ(b.drawType, c.stroke);
    const bool flagged = c.stroke == DrawType::msaaStrokesPathFlag;
    EXPECT_EQ(b.patchIndexCount, flagged ? 144u : 48u);
    EXPECT_EQ(b.firstPatchIndex, flagged ? 289210u : 190906u);
    EXPECT_EQ(b.baseElement & 0xF0000000u, flagged ? 0x20000000u : 0u) << "a colour draw: no 0x10000000";
    const uint32_t shift = flagged ? 6 : 5;
    EXPECT_EQ(b.baseElement & ((1u << shift) - 1), 0u);
    EXPECT_EQ(b.baseElement, one.baseElement);
    EXPECT_GT(one.elementCount, 0u);
    EXPECT_EQ(b.elementCount, 2 * one.elementCount);
  }
}
