// The render context's frames over the recording backend: mode choice,
// sizing with slack, caps and trims, paddings, mapping and its failure,
// logical flushes, the limits of a flush, the triangulation budget and the
// frame arenas.
#include "logical_flush.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include <gtest/gtest.h>
#include <bit>
#include <cstring>

using namespace rive;
using namespace rive::gpu;
using rivetest::RecordingContext;

namespace {

rcp<RenderPath> rectPath(RenderContext& ctx, float l, float t, float r, float b) {
  RawPath raw;
  raw.addRect(AABB(l, t, r, b));
  return ctx.makeRenderPath(raw, FillRule::nonZero);
}

// Draws `count` small rectangles (one path each) in one frame.
void drawRects(RecordingContext& rc, int count, uint32_t size = 256) {
  rc.begin(size, size);
  RiveRenderer renderer(rc.context.get());
  auto paint = rc.context->makeRenderPaint();
  paint->color(0xFF336699);
  auto path = rectPath(*rc.context, 1, 1, 9, 9);
  // The same path object is drawn each time, yet each draw takes a path record of its own. With
  // the record a flush reserves, a frame of `count` rectangles needs count + 1 records before
  // padding, which the size expectations below build on.
  for (int i = 0; i < count; i++) renderer.drawPath(path.get(), paint.get());
  rc.flush();
}

PlatformFeatures features(bool rasterOrdering, bool atomics) {
  PlatformFeatures f;
  f.supportsRasterOrdering = rasterOrdering;
  f.supportsAtomics = atomics;
  return f;
}

// Returns the first argument of the latest call by that name. A call that never happened gives ~0
// instead of 0, so a missing resize cannot pass for a resize to zero.
uint64_t lastSize(const rivetest::RecordingBackend& b, const char* name) {
  auto calls = b.callsNamed(name);
  return calls.empty() ? ~0ull : calls.back().args[0];
}

}  // namespace

struct ModeCase {
  const char* name;
  PlatformFeatures features;
  int32_t msaa;
  bool disableRasterOrdering, clockwiseOverride;
  InterlockMode expected;
  int32_t expectedSamples;
};

TEST(RenderContextFrames, InterlockModeFollowsTheBackendAndTheFrame) {
  PlatformFeatures cw = features(true, true);
  cw.supportsClockwise = true;
  cw.supportsClockwiseAtomic = true;
  PlatformFeatures cwAtomicOnly = features(false, true);
  cwAtomicOnly.supportsClockwiseAtomic = true;
  // A forced sample count wins over raster ordering. Disabling raster ordering counts only where
  // another mode can take over: with atomics the frame goes to atomics, without them it stays in
  // raster ordering. The clockwise override is a wish too, and falls back to atomics when neither
  // clockwise form is supported.
  const ModeCase cases[] = {
      {"msaa forced", features(true, true), 2, false, false, InterlockMode::msaa, 2},
      {"raster ordering", features(true, true), 0, false, false, InterlockMode::rasterOrdering, 0},
      {"raster ordering disabled", features(true, true), 0, true, false, InterlockMode::atomics, 0},
      {"disabled without atomics", features(true, false), 0, true, false, InterlockMode::rasterOrdering, 0},
      {"atomics only", features(false, true), 0, false, false, InterlockMode::atomics, 0},
      {"clockwise", cw, 0, false, true, InterlockMode::clockwise, 0},
      {"clockwise but raster ordering off", cw, 0, true, true, InterlockMode::clockwiseAtomic, 0},
      {"clockwise atomic only", cwAtomicOnly, 0, false, true, InterlockMode::clockwiseAtomic, 0},
      {"clockwise unsupported", features(false, true), 0, true, true, InterlockMode::atomics, 0},
  };
  for (const ModeCase& c : cases) {
    RecordingContext rc(c.features);
    RenderContext::FrameDescriptor frame;
    frame.msaaSampleCount = c.msaa;
    frame.disableRasterOrdering = c.disableRasterOrdering;
    frame.clockwiseFillOverride = c.clockwiseOverride;
    // Only begin() is captured, because the mode is chosen there. None of these cases may print
    // the fallback message, since each has a mode the backend supports or asks for MSAA itself.
    testing::internal::CaptureStderr();
    rc.begin(64, 64, frame);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc.context->frameInterlockMode(), c.expected) << c.name;
    EXPECT_EQ(rc.context->frameDescriptor().msaaSampleCount, c.expectedSamples) << c.name;
    EXPECT_EQ(err, "") << c.name;
    // Each mode's shader features and frame flag (msaa: the backend's flag, clear here).
    const uint32_t masks[] = {0x3FF, 0x3AF, 0x3DF, 0x39F, 0x396};
    // The array is indexed by the enum's numeric value, so its order must follow InterlockMode:
    // raster ordering is first and msaa, with 0x396, is last.
    EXPECT_EQ(rc.context->frameShaderFeaturesMask(), masks[static_cast<int>(c.expected)]) << c.name;
    EXPECT_EQ(rc.context->frameFlag(), c.expected == InterlockMode::rasterOrdering) << c.name;
    rc.flush();
    EXPECT_EQ(rc.context->frameDescriptor().msaaSampleCount, 0) << c.name << ": the defaults between frames";
  }
}

TEST(RenderContextFrames, NoModeFallsBackToMsaaWithOneMessagePerProcess) {
  testing::internal::CaptureStderr();
  // Three separate contexts rather than three frames of one context, so the single message
  // expected below shows that the "already reported" state is not held by a context.
  for (int i = 0; i < 3; i++) {
    RecordingContext rc(features(false, false));
    rc.begin(64, 64);
    EXPECT_EQ(rc.context->frameInterlockMode(), InterlockMode::msaa);
    // The frame asked for 0 samples. The fallback has to raise that to 4, because the descriptor
    // is what later code reads the sample count from.
    EXPECT_EQ(rc.context->frameDescriptor().msaaSampleCount, 4);
    EXPECT_EQ(rc.context->frameShaderFeaturesMask(), 0x396u);
    rc.flush();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "rive: no interlock mode supports this frame, drawing it in depthStencil with 4x MSAA\n";
  EXPECT_EQ(err, line);  // each test runs in a process of its own under CTest
}

TEST(RenderContextFrames, MaxPathIDFollowsTheGranularity) {
  PlatformFeatures f;
  EXPECT_EQ(RecordingContext(f).context->maxPathID(), 30719u);
  f.pathIDGranularity = 2;
  // The limit does not simply halve with a granularity of 2: half of 30719 would be 15359, while
  // the expected limit is 14847.
  EXPECT_EQ(RecordingContext(f).context->maxPathID(), 14847u);
}

TEST(RenderContextSizing, ConstructionSizesEverythingToZero) {
  RecordingContext rc;
  auto& b = *rc.backend;
  EXPECT_EQ(lastSize(b, "resizePathBuffer"), 0u);
  EXPECT_EQ(lastSize(b, "resizeImageMeshBuffer"), 0u);
  ASSERT_EQ(b.callsNamed("resizeGradientTexture").size(), 1u);
  // The arguments are width, then height. The width stays at its fixed value, 512 here and 2048
  // for the tessellation texture, even when the height is zero.
  EXPECT_EQ(b.callsNamed("resizeGradientTexture")[0].args, (std::vector<uint64_t>{512, 0}));
  EXPECT_EQ(b.callsNamed("resizeTessellationTexture")[0].args, (std::vector<uint64_t>{2048, 0}));
}

TEST(RenderContextSizing, PathBufferGrowsWithAQuarterOfSlack) {
  RecordingContext rc(features(true, true));
  drawRects(rc, 63);  // 64 path records with the reserved one: 80 allocated
  // 63 draws and the reserved record make 64, and 64 * 5 / 4 = 80. Sizes reach the backend in
  // bytes, at 64 bytes a record.
  EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 80u * 64);
  drawRects(rc, 70);  // 72 fit in 80: no resize
  // The two calls are the zero size at construction and the first frame's growth. 70 draws need 71
  // records, padded to 72, so this frame adds no call.
  EXPECT_EQ(rc.backend->callsNamed("resizePathBuffer").size(), 2u);
  drawRects(rc, 99);  // 100 required with 80 allocated: 125 records
  // The slack is taken from what is required, not from the old allocation: 100 * 5 / 4 = 125
  // records, or 8000 bytes.
  EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 8000u);
}

TEST(RenderContextSizing, TrimShrinksOnlyWhatStayedUnderTwoThirds) {
  for (int recent : {59, 89}) {
    RecordingContext rc(features(true, true));
    drawRects(rc, 99);  // 125 allocated
    rc.backend->clock = 5.0;
    drawRects(rc, 99);  // the first trim: 100 stays, the maxima restart
    EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 125u * 64);
    // Two thirds of 125 is about 83. A recent need of 60 is under it, so the buffer shrinks to 60
    // * 5 / 4 = 75 records. A need of 90 is over it, so the 125 stay. Without the restart of the
    // maxima at the first trim, the earlier 100 would still count and neither run would shrink.
    rc.backend->clock = 10.0;
    drawRects(rc, recent);  // 60 or 90 records required
    if (recent == 59)
      EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 75u * 64);
    else
      EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 125u * 64);
  }
}

namespace {
// Draws `count` rectangles in one frame, each with a gradient of its own
// (three stops, so each takes a gradient row), and flushes.
void drawGradientRows(RecordingContext& rc, uint32_t count) {
  rc.begin(256, 256);
  RiveRenderer renderer(rc.context.get());
  auto path = rectPath(*rc.context, 0, 0, 10, 10);
  std::vector<rcp<RenderPaint>> paints;
  for (uint32_t i = 0; i < count; i++) {
    // The index in the low bits makes each gradient's first colour different, so no two gradients
    // can share a row. The alpha stays 0xFF.
    const ColorInt colors[3] = {0xFF000000u | i, 0xFFFFFFFF, 0xFF00FF00};
    const float stops[3] = {0, 0.5f, 1};
    auto paint = rc.context->makeRenderPaint();
    paint->shader(rc.context->makeLinearGradient(0, 0, 10, 0, colors, stops, 3));
    renderer.drawPath(path.get(), paint.get());
    paints.push_back(paint);
  }
  rc.flush();
}
}  // namespace

TEST(RenderContextSizing, GradientRowsAreCappedAt2048) {
  RecordingContext rc(features(true, true));
  drawGradientRows(rc, 1800);
  ASSERT_EQ(rc.backend->flushes.size(), 1u);
  // gradDataHeight counts the rows the flush uses, gradTextureHeight the rows allocated. 1800 rows
  // with a quarter of slack would be 2250, so the cap cuts the slack, not the data.
  EXPECT_EQ(rc.backend->flushes[0].desc.gradDataHeight, 1800u);
  EXPECT_EQ(rc.backend->callsNamed("resizeGradientTexture").back().args, (std::vector<uint64_t>{512, 2048}));
  EXPECT_EQ(rc.backend->flushes[0].desc.gradTextureHeight, 2048u);
}

// Past 2,048 gradient rows a draw is refused and the renderer opens a new
// logical flush for it; the texture stays at the cap.
TEST(RenderContextSizing, GradientsPast2048RowsGoToTheNextLogicalFlush) {
  RecordingContext rc(features(true, true));
  drawGradientRows(rc, 2100);
  ASSERT_EQ(rc.backend->flushes.size(), 2u);
  EXPECT_EQ(rc.backend->flushes[0].desc.gradDataHeight, 2048u);
  EXPECT_EQ(rc.backend->flushes[1].desc.gradDataHeight, 52u);
  // Each flush reserves a path record of its own, hence the 2 on top of the 2100 draws. The sum
  // shows that the refused draw was moved to the second flush and neither lost nor drawn twice.
  EXPECT_EQ(rc.backend->flushes[0].desc.pathCount + rc.backend->flushes[1].desc.pathCount, 2100u + 2);
  EXPECT_EQ(rc.backend->gradTextureHeight, 2048u);
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
}

// The per-pixel planes a frame needs follow its mode (and, in clockwise mode,
// what its draws do); the atomic coverage backing is the frame's in atomics only.
TEST(RenderContextSizing, PerPixelPlanesFollowTheMode) {
  PlatformFeatures cw = features(true, true);
  cw.supportsClockwise = true;
  cw.supportsClockwiseAtomic = true;
  PlatformFeatures cwAtomic = features(false, true);
  cwAtomic.supportsClockwiseAtomic = true;
  // `planes` is the expected number of planes. Clockwise mode starts at one and adds one for a
  // blend that reads the destination and one for a clip, so both together give 3. Raster ordering
  // takes its 3 whatever is drawn.
  struct Case {
    const char* name;
    PlatformFeatures features;
    RenderContext::FrameDescriptor frame;
    BlendMode blend;
    bool clipped;
    uint64_t planes;
    bool atomicBacking;
  } cases[] = {
      {"raster ordering", features(true, true), {}, BlendMode::srcOver, false, 3, false},
      {"atomics", features(false, true), {}, BlendMode::srcOver, false, 1, true},
      {"clockwise atomic", cwAtomic, {.clockwiseFillOverride = true}, BlendMode::srcOver, false, 1, false},
      {"msaa", features(true, true), {.msaaSampleCount = 4}, BlendMode::srcOver, false, 0, false},
      {"clockwise", cw, {.clockwiseFillOverride = true}, BlendMode::srcOver, false, 1, false},
      {"clockwise with a blend that reads", cw, {.clockwiseFillOverride = true}, BlendMode::multiply, false, 2, false},
      {"clockwise with a clip", cw, {.clockwiseFillOverride = true}, BlendMode::srcOver, true, 2, false},
      {"clockwise with both", cw, {.clockwiseFillOverride = true}, BlendMode::multiply, true, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext rc(c.features);
    rc.begin(100, 50, c.frame);
    RiveRenderer renderer(rc.context.get());
    RawPath triangle;
    // A triangle cannot be reduced to a clip rectangle, and the clipped cases count on a clip that
    // needs a plane.
    triangle.moveTo(0, 0), triangle.lineTo(90, 10), triangle.lineTo(10, 45);
    auto clip = rc.context->makeRenderPath(triangle, FillRule::nonZero);
    if (c.clipped) renderer.clipPath(clip.get());
    auto paint = rc.context->makeRenderPaint();
    paint->blendMode(c.blend);
    auto path = rectPath(*rc.context, 10, 10, 30, 30);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    // A frame without planes gives the backing up entirely: width and height go to zero along with
    // the count, instead of staying at the frame's size.
    const std::vector<uint64_t> planes =
        c.planes ? std::vector<uint64_t>{100, 50, c.planes} : std::vector<uint64_t>{0, 0, 0};
    EXPECT_EQ(rc.backend->callsNamed("resizePlaneBacking").back().args, planes);
    const std::vector<uint64_t> backing =
        c.atomicBacking ? std::vector<uint64_t>{100, 50} : std::vector<uint64_t>{0, 0};
    EXPECT_EQ(rc.backend->callsNamed("resizeAtomicCoverageBacking").back().args, backing);
  }
}

TEST(RenderContextSizing, FivePathsArePaddedToWholeBlocks) {
  RecordingContext rc(features(true, true));
  drawRects(rc, 5);
  // 6 records with the reserved path: padding 2 paths, 26 paints, 0 paint-aux records.
  EXPECT_EQ(lastSize(*rc.backend, "resizePathBuffer"), 8u * 5 / 4 * 64);
  // Indexed by buffer id and filled from the recorded map calls. A buffer that was never mapped
  // keeps its 0, which is how the image buffers are checked at the end.
  std::vector<uint64_t> mapped(10, 0);
  for (const auto& call : rc.backend->callsNamed("map")) mapped[call.args[0]] = call.args[1];
  // Records are padded to blocks of 256 bytes. Paths take 64 bytes, so 6 become 8; paints take 8
  // bytes, so 6 become 32; paint-aux records take 128 bytes, so 6 already fill three blocks. The
  // mapped size is the padded need without slack: 8 path records are mapped although 10 are
  // allocated.
  EXPECT_EQ(mapped[rivetest::kPathBuffer], 8u * 64);
  EXPECT_EQ(mapped[rivetest::kPaintBuffer], 32u * 8);
  EXPECT_EQ(mapped[rivetest::kPaintAuxBuffer], 6u * 128);
  // No image draws: neither image buffer is mapped.
  EXPECT_EQ(mapped[rivetest::kImageRectBuffer], 0u);
  EXPECT_EQ(mapped[rivetest::kImageMeshBuffer], 0u);
}

TEST(RenderContextSizing, EachMappedBufferIsUnmappedWithItsMappedSize) {
  RecordingContext rc(features(true, true));
  drawRects(rc, 3);
  auto maps = rc.backend->callsNamed("map");
  auto unmaps = rc.backend->callsNamed("unmap");
  // This must stop the test on a mismatch, because the loop below indexes both lists with the same
  // i. Comparing them pairwise also requires the buffers to be unmapped in the order they were
  // mapped.
  ASSERT_EQ(maps.size(), unmaps.size());
  for (size_t i = 0; i < maps.size(); i++) EXPECT_EQ(maps[i].args, unmaps[i].args);
}

TEST(RenderContextFrames, AFailedMapDropsTheFrameAndTheNextDraws) {
  RecordingContext rc(features(true, true));
  // The test does not clear this before the second frame, so that frame draws only because the
  // backend fails a single map and then works again.
  rc.backend->failMapOf = rivetest::kPaintBuffer;
  testing::internal::CaptureStderr();
  drawRects(rc, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Buffer mapping failed, cannot render.\n");
  EXPECT_TRUE(rc.backend->flushes.empty());
  // The uniform and path buffers mapped before the failure were unmapped.
  EXPECT_EQ(rc.backend->callsNamed("unmap").size(), 2u);
  // The sizes stay as the failed frame set them: the same frame resizes nothing.
  const size_t resizes = rc.backend->callsNamed("resizePathBuffer").size();
  drawRects(rc, 3);
  ASSERT_EQ(rc.backend->flushes.size(), 1u);
  // The three rectangles of the second frame and the reserved record. Nothing is left over from
  // the dropped frame.
  EXPECT_EQ(rc.backend->flushes[0].desc.pathCount, 4u);
  EXPECT_EQ(rc.backend->callsNamed("resizePathBuffer").size(), resizes);
}

TEST(RenderContextFrames, ASecondLogicalFlushPreservesTheTargetAndBoundsItsDraws) {
  RecordingContext rc(features(true, true));
  rc.begin(200, 100);
  RiveRenderer renderer(rc.context.get());
  auto paint = rc.context->makeRenderPaint();
  auto a = rectPath(*rc.context, 0, 0, 10, 10);
  auto b = rectPath(*rc.context, 50, 20, 60, 40);
  renderer.drawPath(a.get(), paint.get());
  // Closes the first logical flush inside the same frame. What is drawn afterwards gets its own
  // descriptor and must load what the first flush left in the target, so clearing again would
  // erase the first rectangle.
  rc.context->logicalFlush();
  renderer.drawPath(b.get(), paint.get());
  rc.flush();
  ASSERT_EQ(rc.backend->flushes.size(), 2u);
  const FlushDescriptor& first = rc.backend->flushes[0].desc;
  const FlushDescriptor& second = rc.backend->flushes[1].desc;
  EXPECT_EQ(first.colorLoadAction, LoadAction::clear);
  EXPECT_EQ(second.colorLoadAction, LoadAction::preserveRenderTarget);
  // The rectangle's pixels, outset by a pixel of antialiasing.
  EXPECT_EQ(second.renderTargetUpdateBounds[0], 49);
  // The bounds are left, top, right, bottom: the rectangle 50, 20, 60, 40 becomes 49, 19, 61, 41.
  EXPECT_EQ(second.renderTargetUpdateBounds[1], 19);
  EXPECT_EQ(second.renderTargetUpdateBounds[2], 61);
  EXPECT_EQ(second.renderTargetUpdateBounds[3], 41);
  EXPECT_EQ(first.flushUniformDataOffsetInBytes, 0u);
  EXPECT_EQ(second.flushUniformDataOffsetInBytes, 256u);
  // Every flush's records start on a 256-byte boundary.
  EXPECT_EQ(second.firstPath % 4, 0u);
  // The divisors are the records that fit in 256 bytes: 4 paths of 64 bytes, 32 paints of 8 and 2
  // paint-aux records of 128.
  EXPECT_EQ(second.firstPaint % 32, 0u);
  EXPECT_EQ(second.firstPaintAux % 2, 0u);
  // The first flush holds its reserved path and one rectangle. Those 2 records are padded to 4, so
  // the second flush starts at record 4.
  EXPECT_EQ(second.firstPath, 4u);
}

// Each logical flush writes its uniform block from its descriptor and the frame.
TEST(RenderContextFrames, EachFlushWritesItsUniformBlock) {
  PlatformFeatures f = features(true, true);
  f.pathIDGranularity = 2;
  RecordingContext rc(f);
  RenderContext::FrameDescriptor frame;
  frame.clearColor = 0x80FF0000;
  frame.frameValues[0] = 3;
  frame.frameValues[1] = -4;
  frame.wireframe = true;
  rc.begin(200, 100, frame);
  RiveRenderer renderer(rc.context.get());
  auto paint = rc.context->makeRenderPaint();
  const ColorInt colors[3] = {0xFF000000, 0xFFFFFFFF, 0xFF00FF00};
  const float stops[3] = {0, 0.5f, 1};
  // The three-stop gradient gives both flushes a gradient row, since each draws with this paint.
  // Without it gradDataHeight could be zero, and the reciprocal checked below would have no
  // meaning.
  paint->shader(rc.context->makeLinearGradient(0, 0, 10, 0, colors, stops, 3));
  auto a = rectPath(*rc.context, 0, 0, 10, 10), b = rectPath(*rc.context, 50, 20, 60, 40);
  renderer.drawPath(a.get(), paint.get());
  rc.context->logicalFlush();
  renderer.drawPath(b.get(), paint.get());
  rc.flush();
  ASSERT_EQ(rc.backend->flushes.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const FlushDescriptor& d = rc.backend->flushes[i].desc;
    // The frame's flushes share one uniform buffer, one block after the other, so the block of
    // flush i is element i of the buffer as it stood at that flush.
    const FlushUniforms& u = rc.backend->records<FlushUniforms>(i, rivetest::kUniformBuffer)[i];
    ASSERT_GT(d.tessDataHeight, 0u);
    EXPECT_FLOAT_EQ(u.gradInverseViewportY, 1.0f / d.gradDataHeight);
    EXPECT_FLOAT_EQ(u.tessInverseViewportY, 1.0f / d.tessDataHeight);
    EXPECT_FLOAT_EQ(u.renderTargetInverseViewportX, 2.0f / 200);
    // The negative sign flips y: pixel rows count downwards, while the viewport's y axis points
    // up.
    EXPECT_FLOAT_EQ(u.renderTargetInverseViewportY, -2.0f / 100);
    EXPECT_EQ(u.renderTargetWidth, 200u);
    EXPECT_EQ(u.renderTargetHeight, 100u);
    // The clear colour is given as ARGB 0x80FF0000. Premultiplying takes red from 0xFF to 0x80,
    // and the byte order then puts red lowest and alpha highest.
    EXPECT_EQ(u.colorClearValue, 0x80000080u);  // premultiplied, red lowest
    EXPECT_EQ(u.coverageClearValue, d.coverageClearValue);
    for (int k = 0; k < 4; k++) EXPECT_EQ(u.renderTargetUpdateBounds[k], d.renderTargetUpdateBounds[k]);
    EXPECT_EQ(u.frameValues[0], 3);
    EXPECT_EQ(u.frameValues[1], -4);
    EXPECT_EQ(u.pathIDGranularity, 2u);
    // These are the bits of a quiet NaN. NaN compares unequal to itself, so the check has to
    // compare bits, not floats.
    EXPECT_EQ(std::bit_cast<uint32_t>(u.vertexDiscardValue), 0x7FC00000u);
    EXPECT_EQ(u.interlockMode, 0u);
    EXPECT_EQ(u.frameMode, 1u);
    EXPECT_EQ(u.wireframe, 1u);
  }
  // The second flush draws within its draw's bounds, the first the whole target.
  EXPECT_EQ(rc.backend->records<FlushUniforms>(1, rivetest::kUniformBuffer)[1].renderTargetUpdateBounds[0], 49);
  EXPECT_EQ(rc.backend->records<FlushUniforms>(0, rivetest::kUniformBuffer)[0].renderTargetUpdateBounds[2], 200);
}

TEST(RenderContextFrames, AtomicsOpaqueClearIsDontCareWithTheWholeTarget) {
  // The two colours differ only in their alpha byte, so any difference between the runs comes from
  // the clear being opaque or not.
  for (ColorInt clear : {0xFF102030u, 0x80102030u}) {
    RecordingContext rc(features(false, true));
    RenderContext::FrameDescriptor frame;
    frame.clearColor = clear;
    rc.begin(100, 50, frame);
    RiveRenderer renderer(rc.context.get());
    auto paint = rc.context->makeRenderPaint();
    auto path = rectPath(*rc.context, 10, 10, 20, 20);
    renderer.drawPath(path.get(), paint.get());
    rc.flush();
    ASSERT_EQ(rc.backend->flushes.size(), 1u);
    const FlushDescriptor& d = rc.backend->flushes[0].desc;
    const bool opaque = clear >> 24 == 0xFF;
    EXPECT_EQ(d.colorLoadAction, opaque ? LoadAction::dontCare : LoadAction::clear);
    EXPECT_EQ(d.coverageClearValue, opaque ? 0x10800u : 0x10000u);
    // The rectangle covers only 10 to 20, but the bounds are the whole target: under either load
    // action the old pixels are gone, so those outside the draw have to be produced as well.
    EXPECT_EQ(d.renderTargetUpdateBounds[2], 100);
    EXPECT_EQ(d.renderTargetUpdateBounds[3], 50);
    // Every atomics flush ends with a resolve batch.
    ASSERT_FALSE(rc.backend->flushes[0].batches.empty());
    EXPECT_EQ(rc.backend->flushes[0].batches.back().drawType, DrawType::resolve);
    EXPECT_EQ(rc.backend->callsNamed("resizeAtomicCoverageBacking").back().args, (std::vector<uint64_t>{100, 50}));
  }
}

TEST(RenderContextFrames, AFlushBeforeAnyFrameCallsNoBackendFlush) {
  RecordingContext rc;
  rc.flush();
  EXPECT_TRUE(rc.backend->callsNamed("flush").empty());
  // The backend still counts a frame, although begin() was never called and no flush was issued.
  EXPECT_EQ(rc.backend->frameCount, 1u);
}

TEST(RenderContextFrames, OutsideTheFrameIsEmptyOrDisjoint) {
  RecordingContext rc;
  rc.begin(100, 50);
  // This one lies within the target but has no width, so it is outside because it is empty. The
  // next two have an area and only touch the target at x = 100 and at x = 0, which does not count
  // as overlap.
  EXPECT_TRUE(rc.context->isOutsideCurrentFrame({10, 10, 10, 20}));
  EXPECT_TRUE(rc.context->isOutsideCurrentFrame({100, 0, 120, 10}));
  EXPECT_TRUE(rc.context->isOutsideCurrentFrame({-20, 0, 0, 10}));
  // A single shared pixel at a corner is enough to be inside, even when the rest of the bounds is
  // negative or past the far edge.
  EXPECT_FALSE(rc.context->isOutsideCurrentFrame({-20, -20, 1, 1}));
  EXPECT_FALSE(rc.context->isOutsideCurrentFrame({99, 49, 200, 200}));
  rc.flush();
}

TEST(RenderContextFrames, ContoursBeyond65535AreRefusedEvenInAnEmptyFlush) {
  RecordingContext rc(features(true, true));
  rc.begin(256, 256);
  RawPath raw;
  // 65536 contours are one more than a flush can hold. Opening a new logical flush makes no room
  // for such a path, so the draw has to be dropped instead of retried.
  for (int i = 0; i < 65536; i++) {
    raw.moveTo(1, 1);
    raw.lineTo(5, 1);
    raw.lineTo(1, 5);
  }
  auto path = rc.context->makeRenderPath(raw, FillRule::nonZero);
  auto paint = rc.context->makeRenderPaint();
  RiveRenderer renderer(rc.context.get());
  renderer.drawPath(path.get(), paint.get());
  rc.flush();
  for (const auto& f : rc.backend->flushes) EXPECT_EQ(f.desc.contourCount, 1u);  // only the reserved one
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
}

TEST(TriangulationBudget, EachFrameTakesItsDescriptorsValuesAndStartsWithNoWorkDone) {
  RecordingContext rc;
  RenderContext::FrameDescriptor frame;
  frame.triangulationMinArea = 1000;
  frame.triangulationMaxPathSize = 32;
  frame.triangulationBudgetMs = 0.25f;
  rc.begin(64, 64, frame);
  // The reference is used across both frames: the budget is one object of the context, and begin()
  // loads its limits and restarts its counters.
  auto& budget = rc.context->triangulationBudget();
  EXPECT_EQ(budget.minArea, 1000);
  EXPECT_EQ(budget.maxPathSize, 32u);
  // The budget in milliseconds becomes a count of work units: 0.25 ms gives 10000, or 40000 units
  // per millisecond.
  EXPECT_EQ(budget.workBudget(), 10000u);
  budget.recordTriangulation(10000);
  // The area is far over the minimum of 1000 and the size is exactly the maximum of 32, so the
  // spent work is the one reason to refuse. The same call is accepted in the next frame, which
  // also shows that the size limit is inclusive.
  EXPECT_FALSE(budget.accept(1e6f, 32));
  rc.flush();
  rc.begin(64, 64, frame);
  EXPECT_EQ(budget.workThisFrame, 0u);
  EXPECT_EQ(budget.freshCount, 0u);
  EXPECT_TRUE(budget.accept(1e6f, 32));
  rc.flush();
}

namespace {

// A draw that only counts: its resources and sub-passes are what a case says.
class CountedDraw : public Draw {
 public:
  CountedDraw(const ResourceCounters& counts, uint32_t subpasses)
      : Draw(Type::imageRect, IAABB{0, 0, 10, 10}, Mat2D(), BlendMode::srcOver), m_subpasses(subpasses) {
    m_resourceCounts = counts;
  }
  // The sub-pass count is set here rather than in the constructor, so it takes effect only once
  // the draw has been prepared.
  void prepare(const PlatformFeatures&, InterlockMode) override {
    m_prepassCount = 0;
    m_subpassCount = m_subpasses;
  }
  // Writes no records, so a case can claim millions of vertices without any geometry behind them.
  void pushToRenderContext(LogicalFlush*, int) override {}

 private:
  uint32_t m_subpasses;
};

}  // namespace

// A group past a limit is refused without changing the flush's counts, so the
// group that then fits exactly is taken.
TEST(RenderContextFrames, GroupsPastTheFlushLimitsAreRefusedAndLeaveTheCountsAsTheyWere) {
  enum Field { paths, contours, outerVertices, subpasses };
  // `first` is taken, `refused` would pass the limit by exactly one, and `fitting` reaches it
  // exactly. For the paths, 30000 + 720 = 30720 is one too many and 30000 + 719 = 30719 fits. For
  // the sub-passes, 0x7000 + 0x1000 = 0x8000 is refused and 0x7FFF is taken. If a refusal left its
  // counts behind, the third group would fail.
  struct Case {
    const char* name;
    PlatformFeatures features;
    Field field;
    uint64_t first, refused, fitting;
  };
  PlatformFeatures scissorAware = features(true, true);
  scissorAware.scissorAwareBatching = true;
  const Case cases[] = {
      {"paths", features(true, true), paths, 30000, 720, 719},  // 30,719 at most
      {"contours", features(true, true), contours, 65000, 536, 535},
      {"tessellated vertices", features(true, true), outerVertices, 4000000, 194280, 194279},  // 4,194,279
      {"sub-passes in atomics", features(false, true), subpasses, 0x7000, 0x1000, 0xFFF},
      {"sub-passes in sorted raster ordering", scissorAware, subpasses, 0x7000, 0x1000, 0xFFF},
  };
  std::vector<void*> storage;
  auto group = [&](Field field, uint64_t n) {
    ResourceCounters counts;
    uint32_t subs = 1;
    if (field == paths) counts.pathCount = n;
    if (field == contours) counts.contourCount = n;
    if (field == outerVertices) counts.outerCubicTessVertexCount = n;
    if (field == subpasses) subs = static_cast<uint32_t>(n);
    // The memory is obtained apart from the object and released at the end of the test, so
    // DrawUniquePtr may only destroy the draw and must not free it.
    storage.push_back(::operator new(sizeof(CountedDraw)));
    return DrawUniquePtr(new (storage.back()) CountedDraw(counts, subs));
  };
  for (const Case& c : cases) {
    RecordingContext rc(c.features);
    rc.begin(64, 64);
    DrawUniquePtr a = group(c.field, c.first), b = group(c.field, c.refused), d = group(c.field, c.fitting);
    EXPECT_TRUE(rc.context->pushDraws(&a, 1)) << c.name;
    EXPECT_FALSE(rc.context->pushDraws(&b, 1)) << c.name;
    EXPECT_TRUE(b) << c.name;  // a refused draw stays with the caller
    EXPECT_TRUE(rc.context->pushDraws(&d, 1)) << c.name;
    b.reset();
    rc.flush();
    // A refusal does not open a new logical flush by itself. That is left to the caller, so both
    // accepted groups are in the same flush.
    ASSERT_EQ(rc.backend->flushes.size(), 1u) << c.name;
    const FlushDescriptor& desc = rc.backend->flushes[0].desc;
    if (c.field == paths) {
      // The reserved record comes on top of the limit: 30719 drawn paths give a pathCount of
      // 30720. The same holds for the contours below.
      EXPECT_EQ(desc.pathCount, 1 + c.first + c.fitting) << c.name;
    } else if (c.field == contours) {
      EXPECT_EQ(desc.contourCount, 1 + c.first + c.fitting) << c.name;
    } else if (c.field == outerVertices) {
      // 4,194,279 vertices at 2048 to a row come to just under 2048 rows, so the limit fills the
      // texture to its full height.
      EXPECT_EQ(desc.tessDataHeight, 2048u) << c.name;
    }
  }
  // Raster ordering without sorting has no sub-pass limit.
  RecordingContext rc(features(true, true));
  rc.begin(64, 64);
  // The same two groups add up to 0x8000 and were refused in the cases above.
  DrawUniquePtr a = group(subpasses, 0x7000), b = group(subpasses, 0x1000);
  EXPECT_TRUE(rc.context->pushDraws(&a, 1));
  EXPECT_TRUE(rc.context->pushDraws(&b, 1));
  rc.flush();
  // Released only after the last flush, because the accepted draws lived in this memory until
  // their frames ended.
  for (void* p : storage) ::operator delete(p);
}

// Allocations are 8-aligned; a full block adds one of a growing size (or of
// the request when larger); a reset keeps one block that holds the whole
// frame, so the same frame again adds none, and a shrink gives it back.
TEST(RenderContextArenas, BlocksGrowAndAResetKeepsRoomForTheWholeFrame) {
  TrivialArena arena(64);
  auto frame = [&] {
    auto* a = static_cast<uint8_t*>(arena.alloc(3));
    auto* b = static_cast<uint8_t*>(arena.alloc(8));
    // The 3-byte request uses up 8 bytes, so the second allocation starts exactly 8 further on.
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    arena.alloc(60);    // past the first block
    arena.alloc(1000);  // larger than any growth step: a block of its own size
    // The block made for the 1000 bytes has no room left, so this adds the fourth block. Filling
    // it checks that all 64 bytes can be written.
    std::memset(arena.alloc(64), 0xAB, 64);
  };
  frame();
  EXPECT_EQ(arena.blockCount(), 4u);
  arena.reset();
  EXPECT_EQ(arena.blockCount(), 1u);
  // Rounded to 8, the frame takes 8 + 8 + 64 + 1000 + 64 = 1144 bytes, which the one block kept by
  // the reset must hold.
  frame();
  EXPECT_EQ(arena.blockCount(), 1u);
  arena.shrink();
  EXPECT_EQ(arena.blockCount(), 1u);
  // The block count is 1 before and after the shrink, so the size has to be probed: 64 bytes fill
  // the original block and one more byte needs a second. In the large block both would have
  // fitted.
  arena.alloc(64);
  arena.alloc(1);
  EXPECT_EQ(arena.blockCount(), 2u);
}
