// The logical flush: collection, resource allocation, layout, draw order,
// batches, and the writing of its records.
#include "logical_flush.hpp"
#include "rive/renderer/gaussian_integral.hpp"
#include "rive/renderer/rive_render_path.hpp"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace rive::gpu {

namespace {
// Collects the draws of one flush, places their data in buffers shared by the frame, sorts them
// and turns them into a linked list of batches. The steps run in a fixed order: rewind(),
// pushDraws(), layoutResources(), then writeResources(), which relies on the starts and cursors
// that the layout fixed. Draws call back into the flush, first to reserve gradients, clips, atlas
// space and coverage, later to push records and batches. Path, paint and auxiliary records are
// pushed in step, so one path ID indexes the three. The enum below numbers the context's buffer
// writers.
enum Writer : int {
  kUniforms = 0,
  kPaths = 1,
  kPaints = 2,
  kPaintAux = 3,
  kContours = 4,
  kGradSpans = 5,
  kTessSpans = 6,
  kTriangles = 7,
  kImageRects = 8,
  kImageMeshes = 9,
};

// The number of elements to add to reach the next multiple. The outer modulo turns a full step
// into none: 5 with multiple 4 gives 3, while 8 gives (4 - 0) % 4 = 0.
uint32_t padTo(uint64_t count, uint32_t multiple) {
  return static_cast<uint32_t>((multiple - count % multiple) % multiple);
}

// Both ranges are inclusive, and the HSL one is the top of the advanced one, so an HSL mode sets
// both shader features. The draw sort subtracts 13 from an advanced mode, which gives 1 to 15 and
// fits its four key bits.
bool isAdvancedBlend(uint32_t blend) { return blend >= 14 && blend <= 28; }
bool isHSLBlend(uint32_t blend) { return blend >= 25 && blend <= 28; }

uint16_t clampU16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// Rectangles that do not meet give an inverted result, with right below left or bottom below top,
// so a caller that needs a real area has to test for that.
IAABB intersect(const IAABB& a, const IAABB& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Works from an inverted start: rewind() sets the pixel bounds to INT_MAX and INT_MIN, so the
// first rectangle joined replaces them whole.
void joinInto(IAABB* into, const IAABB& r) {
  into->left = std::min(into->left, r.left);
  into->top = std::min(into->top, r.top);
  into->right = std::max(into->right, r.right);
  into->bottom = std::max(into->bottom, r.bottom);
}

void joinInto(uint16_t into[4], const uint16_t r[4]) {
  into[0] = std::min(into[0], r[0]);
  into[1] = std::min(into[1], r[1]);
  into[2] = std::max(into[2], r[2]);
  into[3] = std::max(into[3], r[3]);
}

uint64_t fnv1aU64(uint64_t v) { return fnv1a(&v, sizeof(v)); }

struct Fnv1aHash {
  size_t operator()(uint64_t v) const { return static_cast<size_t>(fnv1aU64(v)); }
};

void copyMatrix(float out[6], const Mat2D& m) {
  for (int i = 0; i < 6; i++) out[i] = m[i];
}

constexpr float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// pushDraws() sums into a copy with this, so a counter left out here would be missing from both
// the limit checks and the buffer sizes.
ResourceCounters& ResourceCounters::operator+=(const ResourceCounters& o) {
  midpointFanTessVertexCount += o.midpointFanTessVertexCount;
  outerCubicTessVertexCount += o.outerCubicTessVertexCount;
  pathCount += o.pathCount;
  contourCount += o.contourCount;
  tessSpanCount += o.tessSpanCount;
  triangleVertexCount += o.triangleVertexCount;
  imageRectCount += o.imageRectCount;
  imageMeshCount += o.imageMeshCount;
  return *this;
}

LogicalFlush::LogicalFlush(RenderContext* context) : m_ctx(context) { rewind(); }

// Makes the flush ready for reuse. Lists are emptied but keep their memory, which
// shrinkContainers() gives back. The scissor map is not cleared here but in orderAndPushDraws(),
// just before it is filled.
void LogicalFlush::rewind() {
  m_resourceCounts = {};
  m_subpassTotal = 0;
  m_simpleGradients.clear();
  m_simpleGradientList.clear();
  m_complexGradients.clear();
  m_complexGradientList.clear();
  m_gradSpanCount = 0;
  m_clips.clear();
  m_draws.clear();
  m_pixelBounds = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  m_combinedDrawContents = 0;
  m_pathPadding = m_paintPadding = m_paintAuxPadding = m_contourPadding = m_gradSpanPadding = 0;
  m_midpointFanEnd = m_outerCurveStart = m_outerCurveEnd = 0;
  m_outerCurveCursor = 0;
  // Positions 0 to 7 of the tessellation data belong to the leading padding, so midpoint fan
  // vertices start at 8.
  m_midpointFanCursor = 8;
  m_tessDataHeight = 0;
  m_simpleGradientRows = 0;
  m_flushFlags = 0;
  m_desc = FlushDescriptor{};
  m_firstBatch = m_lastBatch = nullptr;
  m_batchCount = 0;
  m_firstDstReadBatch = nullptr;
  // Points at the link to fill next: the list head now, and later the nextDstReadBatch of the last
  // batch linked. This appends in order without a test for an empty list.
  m_nextDstReadLink = &m_firstDstReadBatch;
  m_combinedShaderFeatures = 0;
  m_pathCounter = m_contourCounter = 0;
  m_atlasContentRight = m_atlasContentBottom = 0;
  if (m_atlasPacker) m_atlasPacker->reset();
  m_atlasDraws.clear();
  m_coverageLength = 0;
  m_pendingBarriers = 0;
  m_currentZIndex = 0;
  m_lastPushedBatch = nullptr;
}

// shrink_to_fit gives back only room beyond the present size, so this frees the most after
// rewind() has emptied the lists. The reserve calls then restore a working capacity, so that the
// next ordinary flush does not have to grow them step by step.
void LogicalFlush::shrinkContainers() {
  m_draws.shrink_to_fit();
  m_draws.reserve(2048);
  m_simpleGradients.shrink(1024);
  m_simpleGradientList.shrink_to_fit();
  m_simpleGradientList.reserve(512);
  m_complexGradients.shrink(2048);
  m_scissors.shrink(64);
  m_complexGradientList.shrink_to_fit();
  m_complexGradientList.reserve(1024);
  m_clips.shrink_to_fit();
}

// -- collecting ---------------------------------------------------------------

bool LogicalFlush::pushDraws(DrawUniquePtr draws[], size_t count) {
  // Totals are built in local copies and stored at the end, so a refused call leaves the counts as
  // they were. On false no draw has been moved, and the caller still owns them and can offer them
  // to another flush.
  ResourceCounters counts = m_resourceCounts;
  for (size_t i = 0; i < count; i++) counts += draws[i]->resourceCounts();
  // The vertex cap leaves room for padding: 8 vertices in front, up to 16 between fans and outer
  // curves, and 1 at the end. 4194279 + 25 = 4194304, which is 2048 rows of 2048 vertices.
  if (counts.pathCount > m_ctx->maxPathID() || counts.contourCount > 65535 ||
      counts.midpointFanTessVertexCount + counts.outerCubicTessVertexCount > 4194279)
    return false;

  const PlatformFeatures& features = platformFeatures();
  const InterlockMode mode = interlockMode();
  uint64_t subpasses = m_subpassTotal;
  for (size_t i = 0; i < count; i++) {
    draws[i]->prepare(features, mode);
    // Prepass k and subpass k of a draw share a sort group, so a draw takes as many groups as the
    // larger of its two counts. The sum is 64 bits wide, so it cannot wrap before the limit is
    // tested.
    subpasses += std::max(draws[i]->prepassCount(), draws[i]->subpassCount());
  }
  // Draw order goes through 15-bit groups whenever draws are sorted.
  if ((mode != InterlockMode::rasterOrdering || features.scissorAwareBatching) && subpasses > 0x7FFF) return false;

  // Runs after the count limits have passed, because this step takes space from the flush. Nothing
  // here gives back what earlier draws of the call took if a later one fails; that space is free
  // again after rewind().
  for (size_t i = 0; i < count; i++)
    if (!draws[i]->allocateResources(this)) return false;

  for (size_t i = 0; i < count; i++) {
    m_combinedDrawContents |= draws[i]->drawContents();
    m_draws.push_back(std::move(draws[i]));
  }
  m_subpassTotal = static_cast<uint32_t>(subpasses);
  m_resourceCounts = counts;
  return true;
}

// Finds or makes a place in the gradient texture. A ramp between two end colours takes two
// neighbouring texels, 256 ramps to a row; other gradients take a row each. Both kinds are looked
// up first, so that repeats cost nothing. False means the 2048 rows are used up.
bool LogicalFlush::allocateGradient(const Gradient* gradient, GradTextureLocation* location) {
  const bool simple =
      gradient->kind() != GradientKind::angular && !platformFeatures().gradientRowsOnly && gradient->isTwoTexelRamp();
  if (simple) {
    const ColorInt c0 = gradient->colors()[0];
    const ColorInt c1 = gradient->colors()[gradient->count() - 1];
    // The two end colours are the whole identity of a simple ramp. Its coordinates play no part,
    // so a linear and a radial gradient with the same colours share texels. A one-stop gradient
    // puts its colour in both halves.
    const uint64_t key = static_cast<uint64_t>(c0) | (static_cast<uint64_t>(c1) << 32);
    uint32_t index;
    if (const uint32_t* found = m_simpleGradients.find(key)) {
      index = *found;
    } else {
      const uint64_t simpleCount = m_simpleGradientList.size();
      // The rows needed after adding one more ramp: 255 existing ramps give 511 / 256 = 1 row, 256
      // give 2.
      if ((simpleCount + 256) / 256 + m_complexGradientList.size() > 2048) return false;
      index = static_cast<uint32_t>(simpleCount * 2);
      m_simpleGradients.insert(key, index);
      m_simpleGradientList.push_back(key);
      m_gradSpanCount++;
    }
    // Two texels a ramp: ramp 300 has index 600, so row 1, column 88.
    location->row = index / 512;
    location->column = index % 512;
    return true;
  }
  if (const uint16_t* found = m_complexGradients.find(gradient)) {
    location->row = *found;
    location->column = kComplexGradientColumn;
    return true;
  }
  const uint64_t simpleCount = m_simpleGradientList.size();
  // One more complex row on top of the rows the simple ramps already fill, rounded up.
  if ((simpleCount + 255) / 256 + m_complexGradientList.size() + 1 > 2048) return false;
  const uint16_t row = static_cast<uint16_t>(m_complexGradientList.size());
  // The map is keyed by the gradient's pointer, and the reference held in this list keeps that
  // pointer valid until rewind().
  m_complexGradientList.push_back(ref_rcp(gradient));
  m_complexGradients.insert(gradient, row);
  // A one-stop ramp of its own row still writes one span.
  m_gradSpanCount += std::max<size_t>(gradient->count() - 1, 1);
  // This row counts from 0 among the complex gradients. Simple ramps may still be added, so
  // pushPathRecords() adds the number of simple rows once the layout has fixed it.
  location->row = row;
  location->column = kComplexGradientColumn;
  return true;
}

// Hands out a run of coverage elements and returns its first index, or -1 when the platform's
// limit would be passed. The sum is made in 64 bits, so a large length cannot wrap past the test,
// and -1 cannot be mistaken for an offset.
int64_t LogicalFlush::allocateCoverage(uint32_t length) {
  if (static_cast<uint64_t>(m_coverageLength) + length > platformFeatures().maxCoverageBufferLength) return -1;
  const int64_t first = m_coverageLength;
  m_coverageLength += length;
  return first;
}

// Reserves a padded rectangle in the atlas. `x` and `y` receive where the content goes, and
// `padded` the whole reserved area. False means that it does not fit in this flush.
bool LogicalFlush::allocateAtlas(PathDraw* draw, uint32_t width, uint32_t height, uint32_t padding, uint32_t* x,
                                 uint32_t* y, uint16_t padded[4]) {
  (void)draw;
  if (!m_atlasPacker) {
    const RenderContext::FrameDescriptor& frame = m_ctx->frameDescriptor();
    // The atlas may grow past 4096 to the render target's size, so that a draw as large as the
    // target can still be placed.
    const uint32_t side = std::min<uint32_t>(platformFeatures().maxTextureSize, 4096);
    m_atlasPacker = std::make_unique<SkylinePacker>(std::max(side, frame.renderTargetWidth),
                                                    std::max(side, frame.renderTargetHeight));
  }
  SkylinePacker& packer = *m_atlasPacker;
  // Padding gives way when the rectangle would be wider or taller than the packer. The content is
  // then centred in what was reserved: a width of 100 with padding 2 reserves 104 and starts 2 in,
  // but in a packer 102 wide it starts 1 in.
  const uint32_t w = std::min<uint64_t>(packer.width(), uint64_t(width) + 2 * padding);
  const uint32_t h = std::min<uint64_t>(packer.height(), uint64_t(height) + 2 * padding);
  uint32_t left, top;
  if (!packer.addRect(w, h, &left, &top)) {
    // A fresh logical flush makes its own packer.
    m_atlasPacker.reset();
    return false;
  }
  *x = left + (w - std::min(w, width)) / 2;
  *y = top + (h - std::min(h, height)) / 2;
  padded[0] = clampU16(left);
  padded[1] = clampU16(top);
  padded[2] = clampU16(int64_t(left) + w);
  padded[3] = clampU16(int64_t(top) + h);
  // The far corner of what has been placed so far. It sets the atlas size to allocate and the area
  // that the shared atlas batches are scissored to.
  m_atlasContentRight = std::max(m_atlasContentRight, left + w);
  m_atlasContentBottom = std::max(m_atlasContentBottom, top + h);
  return true;
}

// IDs are the index plus one, which leaves 0 to mean both "no clip" and a refusal here. The count
// is held to maxPathID, like that of the paths.
uint32_t LogicalFlush::allocateClipID(uint32_t outerClipID, const float bounds[4], const uint16_t scissor[4]) {
  if (m_clips.size() >= m_ctx->maxPathID()) return 0;
  RenderContext::ClipRecord record;
  record.outerClipID = outerClipID;
  std::memcpy(record.bounds, bounds, sizeof(record.bounds));
  std::memcpy(record.scissor, scissor, sizeof(record.scissor));
  m_clips.push_back(record);
  return static_cast<uint32_t>(m_clips.size());
}

// Gives null for ID 0 and for IDs not handed out. The pointer goes into a growing vector, so it
// must not be kept across a call to allocateClipID().
RenderContext::ClipRecord* LogicalFlush::clipRecord(uint32_t clipID) {
  if (clipID == 0 || clipID > m_clips.size()) return nullptr;
  return &m_clips[clipID - 1];
}

// -- layout -------------------------------------------------------------------

void LogicalFlush::layoutResources(const RenderContext::FlushResources& resources, size_t flushIndex,
                                   FrameLayoutTotals* totals) {
  // Fixes where this flush's data starts and adds its needs to the frame totals. Flushes must come
  // through here in frame order, since each one starts where the totals of those before it end.
  const RenderContext::FrameDescriptor& frame = m_ctx->frameDescriptor();
  const InterlockMode mode = interlockMode();
  const PlatformFeatures& features = platformFeatures();

  const uint64_t pathCount = m_resourceCounts.pathCount + 1;  // path 0 is the clear colour
  // Each buffer is padded by its own rule so that the next flush starts on a multiple of 4 paths,
  // 32 paints or 2 auxiliary records. With 5 paths that adds 3, 27 and 1, which is why the three
  // starts differ although the counts are the same.
  m_pathPadding = padTo(pathCount, 4);
  m_paintPadding = padTo(pathCount, 32);
  m_paintAuxPadding = padTo(pathCount, 2);
  const uint64_t contourCount = m_resourceCounts.contourCount + 1;  // contour 0 is reserved
  m_contourPadding = padTo(contourCount, 16);
  m_gradSpanPadding = padTo(m_gradSpanCount, 16);

  const uint64_t fanVertices = m_resourceCounts.midpointFanTessVertexCount;
  const uint64_t outerVertices = m_resourceCounts.outerCubicTessVertexCount;
  uint64_t tessSpans = m_resourceCounts.tessSpanCount;
  if (fanVertices || outerVertices) {
    // Padding, fans, a gap up to a multiple of 17, outer curves, then one last padding vertex.
    // With 100 fan and 34 outer vertices, the fans end at 108, the curves run from 119 to 153, and
    // the 154 vertices fit in one row of 2048.
    m_midpointFanEnd = static_cast<uint32_t>(8 + fanVertices);
    m_outerCurveStart = (m_midpointFanEnd + 16) / 17 * 17;
    m_outerCurveEnd = static_cast<uint32_t>(m_outerCurveStart + outerVertices);
    m_tessDataHeight = (m_outerCurveEnd + 1 + 2047) / 2048;
    // The row term leaves room for spans that writeRows() splits at row ends, forwards and
    // backwards. The 6 covers three padding spans and up to three slots skipped to align the first
    // span.
    if (tessSpans > 0) tessSpans += 2 * m_tessDataHeight + 6;
  } else {
    m_midpointFanEnd = m_outerCurveStart = m_outerCurveEnd = 0;
    m_tessDataHeight = 0;
  }
  m_midpointFanCursor = 8;
  // The cursors start at the regions just laid out, so draws may take vertices only after this
  // point.
  m_outerCurveCursor = m_outerCurveStart;
  m_simpleGradientRows = static_cast<uint32_t>((m_simpleGradientList.size() + 255) / 256);

  FlushDescriptor& d = m_desc;
  d.renderTarget = resources.renderTarget;
  d.interlockMode = mode;
  d.msaaSampleCount = frame.msaaSampleCount;
  d.clearColor = frame.clearColor;
  d.coverageClearValue = mode == InterlockMode::atomics ? 0x10000 : 0;
  // Only the first flush follows the frame's load action. Later ones must keep what the earlier
  // ones drew.
  d.colorLoadAction = flushIndex == 0 ? frame.loadAction : LoadAction::preserveRenderTarget;
  bool atomicOpaqueClear = false;
  // An opaque clear in atomics mode leaves the load action and goes through a different coverage
  // clear value. The flag remembers that the frame is still being cleared, so that the update
  // bounds below cover the whole target.
  if (d.colorLoadAction == LoadAction::clear && mode == InterlockMode::atomics && (frame.clearColor >> 24) == 0xFF) {
    d.colorLoadAction = LoadAction::dontCare;
    d.coverageClearValue = 0x10800;
    atomicOpaqueClear = true;
  }
  d.depthClearValue = 0;
  d.stencilClearValue = 0;

  // The flush's pixel bounds, and the clips' scissors narrowed to the
  // draws that use them (later draws first, so a clip update sees them).
  for (size_t i = m_draws.size(); i-- > 0;) {
    const Draw* draw = m_draws[i].get();
    IAABB bounds = draw->pixelBounds();
    if (features.scissorAwareBatching && draw->clip().hasClipRect)
      bounds = intersect(bounds, draw->clip().clipRectPixelBounds);
    joinInto(&m_pixelBounds, bounds);
    const uint16_t contents = draw->drawContents();
    RenderContext::ClipRecord* record = clipRecord(draw->clip().clipID);
    if (!record) continue;
    // Going backwards, the draws inside this clip have already been joined into its content
    // bounds. A clip that spans 0 to 200 whose content spans 50 to 120 is narrowed to 50 to 120.
    if (contents & DrawContents::clipUpdate) {
      const uint16_t* content = record->contentBounds;
      record->scissor[0] = std::max(record->scissor[0], content[0]);
      record->scissor[1] = std::max(record->scissor[1], content[1]);
      record->scissor[2] = std::min(record->scissor[2], content[2]);
      record->scissor[3] = std::min(record->scissor[3], content[3]);
      // No overlap leaves the scissor inverted; pulling the far side back to the near one makes it
      // empty instead.
      if (record->scissor[2] < record->scissor[0]) record->scissor[2] = record->scissor[0];
      if (record->scissor[3] < record->scissor[1]) record->scissor[3] = record->scissor[1];
      // A nested clip is itself content of the clip around it. The outer clip's update comes
      // earlier in draw order and so later in this loop, in time to see the area joined here.
      if (contents & DrawContents::activeClip) {
        if (RenderContext::ClipRecord* outer = clipRecord(record->outerClipID))
          joinInto(outer->contentBounds, record->scissor);
      }
    } else if (contents & DrawContents::activeClip) {
      const uint16_t own[4] = {clampU16(bounds.left), clampU16(bounds.top), clampU16(bounds.right),
                               clampU16(bounds.bottom)};
      joinInto(record->contentBounds, own);
    }
  }

  const IAABB target{0, 0, static_cast<int32_t>(frame.renderTargetWidth),
                     static_cast<int32_t>(frame.renderTargetHeight)};
  IAABB update;
  // A clear touches every pixel of the target, while a preserving flush touches no more than its
  // draws' bounds. Bounds that miss the target become zero, so no inverted rectangle reaches the
  // backend.
  if (d.colorLoadAction == LoadAction::clear || atomicOpaqueClear) {
    update = target;
  } else {
    update = intersect(m_pixelBounds, target);
    if (update.empty()) update = {0, 0, 0, 0};
  }
  d.renderTargetUpdateBounds[0] = update.left;
  d.renderTargetUpdateBounds[1] = update.top;
  d.renderTargetUpdateBounds[2] = update.right;
  d.renderTargetUpdateBounds[3] = update.bottom;
  d.frameValues[0] = frame.frameValues[0];
  d.frameValues[1] = frame.frameValues[1];
  // Asked once the update bounds and the draws' combined contents are known. The answer is used
  // twice: it rules out fixed-function colour in msaa mode below, and it makes writeResources()
  // end the list with a resolve batch.
  d.backendPrepared =
      m_ctx->impl()->prepareLogicalFlush(mode, resources.renderTarget, d.renderTargetUpdateBounds, frame.frameValues,
                                         m_combinedDrawContents, frame.msaaSampleCount);

  // One advanced blend among the draws decides for the whole flush, because such a blend needs the
  // destination colour in the shader and fixed-function output cannot supply it.
  const bool advanced = (m_combinedDrawContents & DrawContents::advancedBlend) != 0;
  switch (mode) {
    case InterlockMode::rasterOrdering:
      d.fixedFunctionColorOutput = false;
      break;
    case InterlockMode::atomics:
    case InterlockMode::clockwiseAtomic:
      d.fixedFunctionColorOutput = !advanced;
      break;
    case InterlockMode::clockwise:
      d.fixedFunctionColorOutput = features.clockwiseFixedFunctionColor && !advanced;
      break;
    case InterlockMode::msaa:
      d.fixedFunctionColorOutput = !d.backendPrepared && !advanced;
      break;
  }
  // pushBatch() adds this to the flags of each batch it handles, so the choice must be settled
  // before a batch is pushed.
  m_flushFlags = d.fixedFunctionColorOutput ? 1 : 0;

  d.atlasContentWidth = static_cast<uint16_t>(m_atlasContentRight);
  d.atlasContentHeight = static_cast<uint16_t>(m_atlasContentBottom);
  d.flushUniformDataOffsetInBytes = flushIndex * sizeof(FlushUniforms);
  d.pathCount = pathCount;
  // The starts are read from the totals before this flush is added to them below; the other way
  // round, each flush would begin past its own records.
  d.firstPath = totals->paths + totals->pathPadding;
  d.firstPaint = totals->paths + totals->paintPadding;
  d.firstPaintAux = totals->paths + totals->paintAuxPadding;
  d.contourCount = contourCount;
  d.firstContour = totals->contours + totals->contourPadding;
  d.gradSpanCount = m_gradSpanCount;
  d.firstGradSpan = totals->gradSpans + totals->gradSpanPadding;
  d.gradDataHeight = static_cast<uint32_t>(m_simpleGradientRows + m_complexGradientList.size());
  d.tessDataHeight = m_tessDataHeight;
  d.clockwiseFillOverride = frame.clockwiseFillOverride;
  d.wireframe = frame.wireframe;
  d.frameMode = frame.frameMode;
  d.externalCommandList = resources.externalCommandList;

  totals->flushCount++;
  totals->paths += pathCount;
  totals->pathPadding += m_pathPadding;
  totals->paintPadding += m_paintPadding;
  totals->paintAuxPadding += m_paintAuxPadding;
  totals->contours += contourCount;
  totals->contourPadding += m_contourPadding;
  totals->gradSpans += m_gradSpanCount;
  totals->gradSpanPadding += m_gradSpanPadding;
  totals->tessSpans += tessSpans;
  totals->triangleVertices += m_resourceCounts.triangleVertexCount;
  totals->anyTriangleVertices |= m_resourceCounts.triangleVertexCount > 0;
  totals->imageRects += m_resourceCounts.imageRectCount;
  totals->imageMeshes += m_resourceCounts.imageMeshCount;
  // Buffer counts are summed over the frame, but texture sizes, planes and coverage length take
  // the largest need of a single flush.
  totals->maxGradRows = std::max<uint64_t>(totals->maxGradRows, d.gradDataHeight);
  totals->maxTessRows = std::max<uint64_t>(totals->maxTessRows, m_tessDataHeight);
  totals->maxAtlasWidth = std::max<uint64_t>(totals->maxAtlasWidth, m_atlasContentRight);
  totals->maxAtlasHeight = std::max<uint64_t>(totals->maxAtlasHeight, m_atlasContentBottom);
  uint64_t planes = 0;
  switch (mode) {
    case InterlockMode::rasterOrdering:
      planes = 3;
      break;
    case InterlockMode::atomics:
    case InterlockMode::clockwiseAtomic:
      planes = 1;
      break;
    case InterlockMode::msaa:
      planes = 0;
      break;
    case InterlockMode::clockwise:
      // One plane, one more when an advanced blend occurs, and one more when clips are written or
      // used: 1 to 3.
      planes = 1 + (advanced ? 1 : 0) +
               ((m_combinedDrawContents & (DrawContents::clipUpdate | DrawContents::activeClip)) ? 1 : 0);
      break;
  }
  totals->maxPlaneCount = std::max(totals->maxPlaneCount, planes);
  totals->maxCoverageLength = std::max<uint64_t>(totals->maxCoverageLength, m_coverageLength);
}

// -- writing ------------------------------------------------------------------

void LogicalFlush::writeResources() {
  // Writes the records, batches and uniforms of the flush. The buffers must be mapped and the
  // allocation made by now, since the texture sizes read here are the allocated ones, which can
  // exceed what this flush uses.
  const GpuAllocationCounts& allocation = m_ctx->currentAllocation();
  FlushDescriptor& d = m_desc;
  d.atlasTextureWidth = static_cast<uint16_t>(allocation[GpuAllocationCounts::atlasWidth]);
  d.atlasTextureHeight = static_cast<uint16_t>(allocation[GpuAllocationCounts::atlasHeight]);
  d.gradTextureHeight = static_cast<uint32_t>(allocation[GpuAllocationCounts::gradTextureHeight]);

  // The storage records start where the layout put them, whatever an
  // earlier flush wrote.
  auto seek = [&](int index, uint64_t element) {
    // Stopping at the end of the buffer keeps the position inside the mapping even when the start
    // lies past it.
    RenderContext::BufferWriter& w = writer(index);
    if (w) w.pos = std::min(w.begin + element * kBufferElementSizes[index], w.end);
  };
  seek(kPaths, d.firstPath);
  seek(kPaints, d.firstPaint);
  seek(kPaintAux, d.firstPaintAux);
  seek(kContours, d.firstContour);
  seek(kGradSpans, d.firstGradSpan);

  RenderContext::BufferWriter& triangles = writer(kTriangles);
  // Fills with empty vertices up to a multiple of 4, and gives up when the buffer is full, as the
  // failed push would otherwise repeat for ever.
  if (triangles && m_resourceCounts.triangleVertexCount > 0)
    while (triangles.index(sizeof(TriangleVertex)) % 4 != 0 && m_ctx->push<TriangleVertex>(kTriangles)) {
    }
  m_firstTriangleVertex = triangles ? triangles.index(sizeof(TriangleVertex)) : 0;

  RenderContext::BufferWriter& tess = writer(kTessSpans);
  if (tess && m_resourceCounts.tessSpanCount > 0) {
    // The first span goes to an index that is a multiple of 4: after 5 written spans, it goes to
    // 8. The skipped slots are left as they are, and the layout has counted up to three of them.
    const size_t index = tess.index(sizeof(TessVertexSpan));
    const size_t aligned = (index + 3) / 4 * 4;
    tess.pos = std::min(tess.begin + aligned * sizeof(TessVertexSpan), tess.end);
  }
  m_firstTessSpan = tess ? tess.index(sizeof(TessVertexSpan)) : 0;

  writeGradientSpans();

  // Path 0: the clear colour.
  m_ctx->push<PathData>(kPaths);
  // Written before the draws, so that it takes slot 0. pushPathRecords() counts from 1, which
  // keeps IDs and slots in line.
  if (PaintData* paint = m_ctx->push<PaintData>(kPaints)) {
    paint->params = static_cast<uint32_t>(PaintType::solidColor) | (3u << kPaintBlendModeShift);
    paint->colorOrData = straightRGBA8(d.clearColor);
  }
  m_ctx->push<PaintAuxData>(kPaintAux);
  // Contour 0: ids index the contours directly, and 0 marks the padding vertices.
  m_ctx->push<ContourData>(kContours);

  if (m_tessDataHeight > 0) writeTessPadding();

  // The draws' records, vertices and batches are written in here. What follows depends on it: the
  // resolve batch must close the list, and writeAtlasBatches() reads the entries that the draws
  // leave behind.
  orderAndPushDraws();

  const InterlockMode mode = interlockMode();
  if (mode == InterlockMode::atomics || d.backendPrepared) {
    const bool atomics = mode == InterlockMode::atomics;
    DrawBatch& resolve = pushBatch(DrawType::resolve, atomics ? 0 : 1, 0, PaintType::clipUpdate, 1, 0, nullptr);
    resolve.blendMode = 3;
    resolve.barriers |= atomics ? BarrierFlags::atomicResolve : BarrierFlags::preparedResolve;
  }
  writeAtlasBatches();

  // Fills the rest of each range the layout reserved, so that the slots before the next flush's
  // start hold default records.
  for (uint32_t i = 0; i < m_pathPadding; i++) m_ctx->push<PathData>(kPaths);
  for (uint32_t i = 0; i < m_paintPadding; i++) m_ctx->push<PaintData>(kPaints);
  for (uint32_t i = 0; i < m_paintAuxPadding; i++) m_ctx->push<PaintAuxData>(kPaintAux);
  for (uint32_t i = 0; i < m_contourPadding; i++) m_ctx->push<ContourData>(kContours);
  for (uint32_t i = 0; i < m_gradSpanPadding; i++) m_ctx->push<GradientSpan>(kGradSpans);

  d.combinedShaderFeatures = m_combinedShaderFeatures;
  d.needsCoverageClear = false;
  if (m_coverageLength > 0) {
    // Coverage counts as this flush's only under its prefix. A fresh buffer
    // holds none, and once the prefix wraps, old values may carry it again:
    // both need a clear.
    const uint32_t before = m_ctx->m_coverageBufferPrefix;
    // The prefix counts in the top 12 bits, in steps of 0x100000. From 0xFFF00000 the next step
    // wraps to 0, a value kept for a buffer not yet used, so counting starts again at 0x100000.
    uint32_t prefix = before + 0x100000;
    const bool wrapped = prefix == 0;
    if (wrapped) prefix = 0x100000;
    m_ctx->m_coverageBufferPrefix = prefix;
    d.needsCoverageClear = before == 0 || wrapped;
  }
  d.coverageBufferPrefix = m_ctx->m_coverageBufferPrefix;
  d.firstTessVertexSpan = static_cast<uint32_t>(m_firstTessSpan);
  d.tessVertexSpanCount = tess ? static_cast<uint32_t>(tess.index(sizeof(TessVertexSpan)) - m_firstTessSpan) : 0;
  d.hasTriangleVertices = triangles && triangles.index(sizeof(TriangleVertex)) > m_firstTriangleVertex;
  d.drawList = m_firstBatch;
  d.firstDstReadBatch = m_firstDstReadBatch;
  // Barriers asked for after the last batch have no batch left to carry them, so they go into the
  // descriptor.
  d.trailingBarriers = m_pendingBarriers;

  // Comes last because it copies values settled above, such as the coverage prefix.
  if (FlushUniforms* u = m_ctx->push<FlushUniforms>(kUniforms)) {
    const RenderContext::FrameDescriptor& frame = m_ctx->frameDescriptor();
    u->gradInverseViewportY = d.gradDataHeight ? 1.0f / static_cast<float>(d.gradDataHeight) : 0.0f;
    u->tessInverseViewportY = d.tessDataHeight ? 1.0f / static_cast<float>(d.tessDataHeight) : 0.0f;
    // Scales pixels to a range 2 wide, with y turned over: for a width of 800 the factor is
    // 0.0025, and pixel 800 minus 1 lands on 1. An empty size gives 0 rather than a division by
    // zero.
    u->renderTargetInverseViewportX = frame.renderTargetWidth ? 2.0f / frame.renderTargetWidth : 0.0f;
    u->renderTargetInverseViewportY = frame.renderTargetHeight ? -2.0f / frame.renderTargetHeight : 0.0f;
    u->renderTargetWidth = frame.renderTargetWidth;
    u->renderTargetHeight = frame.renderTargetHeight;
    u->colorClearValue = premultipliedRGBA8(d.clearColor);
    u->coverageClearValue = d.coverageClearValue;
    std::memcpy(u->renderTargetUpdateBounds, d.renderTargetUpdateBounds, sizeof(u->renderTargetUpdateBounds));
    u->atlasContentInverseViewport[0] = d.atlasContentWidth ? 2.0f / d.atlasContentWidth : 0.0f;
    u->atlasContentInverseViewport[1] = d.atlasContentHeight ? -2.0f / d.atlasContentHeight : 0.0f;
    u->coverageBufferPrefix = d.coverageBufferPrefix;
    u->pathIDGranularity = platformFeatures().pathIDGranularity;
    u->vertexDiscardValue = kQuietNaN;
    u->interlockMode = static_cast<uint32_t>(d.interlockMode);
    u->frameMode = static_cast<uint32_t>(d.frameMode);
    u->frameValues[0] = d.frameValues[0];
    u->frameValues[1] = d.frameValues[1];
    u->wireframe = d.wireframe ? 1 : 0;
  }
}

// Turns the gradients into spans, simple ramps first and then the complex rows, the order in which
// allocateGradient() numbered them. A full buffer ends the writing early.
void LogicalFlush::writeGradientSpans() {
  for (size_t i = 0; i < m_simpleGradientList.size(); i++) {
    GradientSpan* span = m_ctx->push<GradientSpan>(kGradSpans);
    if (!span) return;
    // x runs over 65536 units for 512 texels, 128 to a texel. Ramp 3 gives 896, the border between
    // its texels 6 and 7. With both ends there, the span has no length, and its first and last
    // flags leave one colour to each side.
    const uint16_t x = static_cast<uint16_t>(256 * (i % 256) + 128);
    span->x0 = span->x1 = x;
    span->yWithFlags = static_cast<uint32_t>(i / 256) | kGradSpanFirst | kGradSpanLast;
    span->color0 = straightRGBA8(static_cast<ColorInt>(m_simpleGradientList[i]));
    span->color1 = straightRGBA8(static_cast<ColorInt>(m_simpleGradientList[i] >> 32));
  }
  for (size_t g = 0; g < m_complexGradientList.size(); g++) {
    const Gradient* gradient = m_complexGradientList[g].get();
    const uint32_t row = static_cast<uint32_t>(m_simpleGradientRows + g);
    const size_t count = gradient->count();
    const size_t pairs = std::max<size_t>(count - 1, 1);
    for (size_t k = 1; k <= pairs; k++) {
      GradientSpan* span = m_ctx->push<GradientSpan>(kGradSpans);
      if (!span) return;
      // A one-stop gradient has one pair, and both its indices are held to 0, so the row gets the
      // same colour at both ends.
      const size_t a = std::min(k - 1, count - 1), b = std::min(k, count - 1);
      // Stops run between the centres of the first and last texel: 0 maps to 64, half a texel in,
      // and 1 to 65472, half a texel from the end. pushPathRecords() samples over the same range.
      span->x0 = static_cast<uint16_t>(gradient->stops()[a] * 65408.0f + 64.0f);
      span->x1 = static_cast<uint16_t>(gradient->stops()[b] * 65408.0f + 64.0f);
      span->yWithFlags = row | kGradSpanComplex | (k == 1 ? kGradSpanFirst : 0) | (k == pairs ? kGradSpanLast : 0);
      span->color0 = straightRGBA8(gradient->colors()[a]);
      span->color1 = straightRGBA8(gradient->colors()[b]);
    }
  }
}

// Fills the three stretches that no draw owns: the 8 vertices in front, the gap before the outer
// curves and the one vertex behind them. These spans have contour ID 0.
void LogicalFlush::writeTessPadding() {
  RenderContext::TessellationWriter padding(this, 0, RenderContext::TessellationWriter::Direction::forward, 0, 0);
  const Vec2D zero[4];
  padding.pushPadding(0, 8);
  if (m_outerCurveStart > m_midpointFanEnd) padding.pushPadding(m_midpointFanEnd, m_outerCurveStart - m_midpointFanEnd);
  padding.pushPadding(m_outerCurveEnd, 1);
  (void)zero;
}

// Hands out positions in order without checking the end of the region. A draw must not take more
// than it reported in its resource counts, or its vertices would run into the gap and the outer
// curves.
uint32_t LogicalFlush::allocateMidpointFanVertices(uint32_t count) {
  const uint32_t first = m_midpointFanCursor;
  m_midpointFanCursor += count;
  return first;
}

uint32_t LogicalFlush::allocateOuterCurveVertices(uint32_t count) {
  const uint32_t first = m_outerCurveCursor;
  m_outerCurveCursor += count;
  return first;
}

// -- records ------------------------------------------------------------------

void LogicalFlush::writeClipRect(const DrawClip& clip, float inverseMatrix[6], float inverseFwidth[2]) const {
  // Without a clip rectangle the outputs keep what they held, so callers set their own defaults. A
  // zero gradient length gives 0 instead of infinity.
  if (!clip.hasClipRect) return;
  copyMatrix(inverseMatrix, clip.clipRectInverseMatrix);
  // Pixels per unit of each clip-rect coordinate across its edges: the
  // inverse of the coordinate's gradient length, so that a rotated clip
  // rectangle ramps over one pixel as an aligned one does (a shader's
  // fwidth, |du/dx| + |du/dy|, would widen the ramp by up to sqrt 2).
  const Mat2D& m = clip.clipRectInverseMatrix;
  const float fx = std::hypot(m[0], m[2]);
  const float fy = std::hypot(m[1], m[3]);
  inverseFwidth[0] = fx > 0 ? 1.0f / fx : 0.0f;
  inverseFwidth[1] = fy > 0 ? 1.0f / fy : 0.0f;
}

// Writes the path, paint and auxiliary records of one draw and returns the ID that its vertices or
// contours refer to. The three pushes must stay together: skipping one would shift the records of
// later paths in that buffer.
uint32_t LogicalFlush::pushPathRecords(const Draw* draw, const PathPaint& paint, FillRule fillRule,
                                       const GradTextureLocation& location) {
  const uint32_t pathID = ++m_pathCounter;
  const InterlockMode mode = interlockMode();
  if (PathData* path = m_ctx->push<PathData>(kPaths)) {
    copyMatrix(path->matrix, draw->matrix());
    path->strokeRadius = draw->strokeRadius();
    path->featherRadius = draw->featherRadius();
    // The depth that orderAndPushDraws() set for the group being pushed, so records must be
    // written during that draw's turn.
    path->zIndex = m_currentZIndex;
    path->coverageFlags = fillRule == FillRule::evenOdd ? kPathCoverageEvenOdd : 0;
    if (mode == InterlockMode::msaa && platformFeatures().msaaPathFlag)
      path->coverageFlags |= kPathCoverageMsaaPathFlag;
    // Only path draws have an atlas placement or a coverage region. The type test must precede the
    // cast, as clip resets come through here too.
    const AtlasPlacement* atlas =
        draw->type() == Draw::Type::path ? static_cast<const PathDraw*>(draw)->atlasPlacement() : nullptr;
    const PathDraw::CoverageRegion* region =
        draw->type() == Draw::Type::path ? static_cast<const PathDraw*>(draw)->coverageRegion() : nullptr;
    if (region) {
      // Element = offset + (y - top) * pitch + (x - left).
      path->coverageFlags |= kPathCoverageBuffer;
      // With left 40, top 20, right 100 and offset 500 the pitch is 60, and pixel (45, 22) lands
      // at 500 + 2 * 60 + 5 = 625.
      path->coverageX = -static_cast<float>(region->pixels.left);
      path->coverageY = -static_cast<float>(region->pixels.top);
      path->coverageScale = 1;
      path->coverageBufferOffset = region->offset;
      path->coverageBufferPitch = static_cast<uint32_t>(region->pixels.right - region->pixels.left);
    }
    if (atlas) {
      // A path that is blurred in the atlas is drawn there with a different feather, and
      // writeAtlasBatches() adds the blur that supplies the rest.
      if (atlas->blurSigma > 0) path->featherRadius = atlas->drawnFeather;
      path->coverageFlags |= kPathCoverageAtlas;
      path->coverageX = atlas->coverageX;
      path->coverageY = atlas->coverageY;
      path->coverageScale = atlas->scale;
    }
  }
  if (PaintData* data = m_ctx->push<PaintData>(kPaints)) {
    uint32_t params = static_cast<uint32_t>(paint.type);
    // Fills carry their fill rule, clip updates (always fills) too.
    if (draw->strokeRadius() == 0) {
      params |= fillRule == FillRule::evenOdd     ? kPaintFlagEvenOdd
                : fillRule == FillRule::clockwise ? kPaintFlagClockwise
                                                  : kPaintFlagNonZero;
    }
    const uint32_t blend = static_cast<uint32_t>(paint.blendMode);
    // Blend 3 needs no shader work, and msaa with the path flag blends without it whatever the
    // mode.
    const bool shaderBlend = !(blend == 3 || (mode == InterlockMode::msaa && platformFeatures().msaaPathFlag));
    if (shaderBlend) params |= kPaintFlagShaderBlend;
    params |= (blend & 0xFF) << kPaintBlendModeShift;
    params |= (draw->clip().clipID & 0xFFFF) << kPaintClipIDShift;
    data->params = params;
    // One 32-bit field serves three purposes, told apart by the paint type: a colour, the ID of
    // the enclosing clip, or the bits of the opacity as a float.
    switch (paint.type) {
      case PaintType::solidColor:
        data->colorOrData = straightRGBA8(paint.color);
        break;
      case PaintType::clipUpdate:
        data->colorOrData = paint.outerClipID;
        break;
      default:
        std::memcpy(&data->colorOrData, &paint.opacity, 4);
        break;
    }
  }
  if (PaintAuxData* aux = m_ctx->push<PaintAuxData>(kPaintAux)) {
    // An image paint fills the unit square its matrix places: pixel to uv.
    if (paint.type == PaintType::image) copyMatrix(aux->matrix, draw->matrix().invertOrIdentity());
    if (paint.gradient) {
      const Gradient* g = paint.gradient;
      // The gradient matrix applies first and the draw's second, so the inverse takes a pixel back
      // to gradient space. A matrix with no inverse gives the identity.
      Mat2D toGradient = (draw->matrix() * paint.gradientMatrix).invertOrIdentity();
      const float* c = g->coords();
      if (g->kind() == GradientKind::linear) {
        // From (10, 0) to (30, 0), len2 is 400 and sx is 0.05, so q.x = 20 gives 0.05 * 20 - 0.5 =
        // 0.5. When both ends coincide the scales are 0, and t is 0 everywhere.
        const float dx = c[2] - c[0], dy = c[3] - c[1];
        const float len2 = dx * dx + dy * dy;
        const float sx = len2 > 0 ? dx / len2 : 0.0f, sy = len2 > 0 ? dy / len2 : 0.0f;
        // t = dot(q - start, d) / |d|^2
        toGradient = Mat2D(sx, 0, sy, 0, -(c[0] * sx + c[1] * sy), 0) * toGradient;
      } else if (g->kind() == GradientKind::radial) {
        // Moves the centre to the origin and scales the radius to 1, so the distance from the
        // origin is t. A zero radius collapses the plane to one point. Angular gradients skip both
        // branches and keep plain gradient space.
        const float r = c[2] != 0 ? 1.0f / c[2] : 0.0f;
        toGradient = Mat2D(r, 0, 0, r, -c[0] * r, -c[1] * r) * toGradient;
      }
      copyMatrix(aux->matrix, toGradient);
      // Start and length along the row. A complex gradient runs from the first texel's centre over
      // 511 texels to the last one's; a simple ramp runs one texel, between the centres of its
      // pair.
      if (location.column == kComplexGradientColumn) {
        aux->gradTextureX[0] = 0.5f / 512.0f;
        aux->gradTextureX[1] = 511.0f / 512.0f;
        aux->gradTextureRow = static_cast<float>(m_simpleGradientRows + location.row);
      } else {
        aux->gradTextureX[0] = (static_cast<float>(location.column) + 0.5f) / 512.0f;
        aux->gradTextureX[1] = 1.0f / 512.0f;
        aux->gradTextureRow = static_cast<float>(location.row);
      }
    }
    writeClipRect(draw->clip(), aux->clipRectInverseMatrix, aux->clipRectInverseFwidth);
  }
  return pathID;
}

// -- batches ------------------------------------------------------------------

uint32_t LogicalFlush::shaderFeaturesOf(const Draw* draw, DrawType type, PaintType paintType,
                                        uint32_t miscFlags) const {
  // Collects the shader features a draw needs in a given batch type. pushBatch() ORs them over the
  // draws it merges, so a batch's shader covers what its members ask for.
  uint32_t f = 0;
  if (m_ctx->frameDescriptor().frameMode == 1) f |= ShaderFeatures::enableFrameMode;
  // Batches without a draw, such as initialize and resolve, can ask for the frame mode alone.
  if (!draw) return f & m_ctx->frameShaderFeaturesMask();
  const uint32_t blend = static_cast<uint32_t>(draw->blendMode());
  const bool paints = paintType != PaintType::clipUpdate;
  const bool isPath = draw->type() == Draw::Type::path;
  const uint16_t contents = draw->drawContents();
  if (draw->clip().clipID != 0) f |= ShaderFeatures::enableClipping;
  if (draw->clip().hasClipRect && paints) f |= ShaderFeatures::enableClipRect;
  // Clip updates and coverage prepasses write no colour, so they leave out the blend features even
  // if the draw has an advanced mode.
  if (paints && !(miscFlags & ShaderMiscFlags::coveragePrepass)) {
    if (isAdvancedBlend(blend)) f |= ShaderFeatures::enableAdvancedBlend;
    if (isHSLBlend(blend)) f |= ShaderFeatures::enableHSLBlendModes;
  }
  if (isPath && type != DrawType::interiorTriangulation && type != DrawType::atlasBlit && draw->featherRadius() != 0)
    f |= ShaderFeatures::enableFeather;
  if (draw->imageTexture() && interlockMode() != InterlockMode::atomics && type != DrawType::imageRect &&
      type != DrawType::imageMesh)
    f |= ShaderFeatures::enableImagePaint;
  if (isPath && (contents & DrawContents::evenOddFill)) f |= ShaderFeatures::enableEvenOdd;
  // Nested clipping needs both bits: the draw writes a clip while another clip is in force.
  if (isPath && (contents & (DrawContents::clipUpdate | DrawContents::activeClip)) ==
                    (DrawContents::clipUpdate | DrawContents::activeClip))
    f |= ShaderFeatures::enableNestedClipping;
  if (paintType == PaintType::angularGradient) f |= ShaderFeatures::enableAngularGradient;
  // The frame's mask drops features that are switched off for this frame.
  return f & m_ctx->frameShaderFeaturesMask();
}

uint32_t LogicalFlush::msaaClipLevelOf(const Draw* draw) {
  // A clip update tests the level of the clip it is nested in; a reset its
  // own; other draws the level of their clip.
  if (draw->type() == Draw::Type::clipReset) return static_cast<const ClipReset*>(draw)->level();
  uint32_t id = draw->clip().clipID;
  if (draw->paintType() == PaintType::clipUpdate) {
    if (draw->type() != Draw::Type::path) return 0;
    id = static_cast<const PathDraw*>(draw)->paint().outerClipID;
  }
  uint32_t level = 0;
  // Steps the level once for each clip on the way outwards. An outer clip is allocated before
  // those inside it and so has a smaller ID; the walk stops where that does not hold, which also
  // keeps it from going round in a circle.
  for (const RenderContext::ClipRecord* record = clipRecord(id); record;
       record = record->outerClipID < id ? clipRecord(id = record->outerClipID) : nullptr)
    level = nextMsaaClipLevel(level);
  return level;
}

// Adds elements to the batch list, joining them to the last batch when state and range allow, and
// otherwise linking a new one. The caller may go on to change the batch returned. Pending barriers
// are used up here in both cases.
DrawBatch& LogicalFlush::pushBatch(DrawType type, uint16_t contents, uint32_t miscFlags, PaintType paintType,
                                   uint32_t elementCount, uint32_t baseElement, const Draw* draw) {
  const InterlockMode mode = interlockMode();
  const uint32_t blend = draw ? static_cast<uint32_t>(draw->blendMode()) : 3;
  miscFlags |= m_flushFlags;
  switch (mode) {
    case InterlockMode::clockwise:
      if (contents & DrawContents::clipUpdate) miscFlags |= ShaderMiscFlags::clipUpdateOnly;
      break;
    case InterlockMode::clockwiseAtomic:
      // A prepass writes coverage but no blended colour, so it takes fixed-function output
      // whatever the draw's blend mode.
      if (miscFlags & ShaderMiscFlags::coveragePrepass) {
        miscFlags |= ShaderMiscFlags::fixedFunctionColorOutput;
      } else {
        if (contents & DrawContents::clipUpdate) miscFlags |= ShaderMiscFlags::clipUpdateOnly;
        if (contents & DrawContents::activeClip) miscFlags |= ShaderMiscFlags::clockwiseNestedClip;
        if (blend == 3) miscFlags |= ShaderMiscFlags::fixedFunctionColorOutput;
      }
      break;
    case InterlockMode::msaa:
      if (blend == 3) miscFlags |= ShaderMiscFlags::fixedFunctionColorOutput;
      if (draw && draw->paintOption()) miscFlags |= ShaderMiscFlags::paintOption;
      // The clip level is part of the flags, and flags must match to merge, so draws at different
      // levels stay in separate batches.
      if (draw) miscFlags |= msaaClipLevelOf(draw) << kMsaaClipLevelMiscShift;
      break;
    default:
      break;
  }

  const uint32_t t = static_cast<uint32_t>(type);
  const PatchConstants& constants = kDrawTypePatchConstants[t < kDrawTypeCount ? t : 0];
  const uint32_t shift = constants.baseShift;
  // These are the msaa types. Their base is shifted up to leave low bits free for the two flags
  // set below: patch 5 with shift 4 becomes 80. The other types have a shift of 0 in the table.
  if (t >= 7 && t <= 21) {
    baseElement <<= shift;
    if (t == 11 || t == 12 || t == 13 || t == 14 || t == 17 || t == 18 || t == 20)
      baseElement |= kMsaaOuterCurveBaseFlag;
    // First passes leave colour out. The last of three passes does so for clip updates and for
    // non-zero fills, and the remaining types for clip updates alone.
    bool noColor;
    if (t == 7 || t == 11 || t == 15 || t == 17)
      noColor = true;
    else if (t == 9 || t == 13)
      noColor = contents & (DrawContents::clipUpdate | DrawContents::nonZeroFill);
    else
      noColor = contents & DrawContents::clipUpdate;
    if (noColor) baseElement |= kMsaaNoColorBaseFlag;
  }

  const bool scissorAware = platformFeatures().scissorAwareBatching;
  const bool hasScissor = draw && draw->hasScissor;
  DrawBatch* batch = m_lastBatch;
  // Only the last batch is a candidate, since joining an earlier one would change the draw order.
  // Image rectangles, meshes, initialize and resolve each stand alone, and a pending break forces
  // a new batch.
  bool merge = batch && type != DrawType::imageRect && type != DrawType::imageMesh && type != DrawType::initialize &&
               type != DrawType::resolve && !(m_pendingBarriers & BarrierFlags::drawBatchBreak) &&
               batch->drawType == type;
  if (merge) {
    // A difference in the raster-ordered non-zero flag matters only when both sides hold fill-rule
    // bits. Otherwise they may join, and the flags are combined further down.
    const bool fillRuleBoth = (batch->drawContents & 0x38) && (contents & 0x38);
    const uint32_t ignore = fillRuleBoth ? 0 : ShaderMiscFlags::rasterOrderedNonZero;
    merge = ((batch->shaderMiscFlags ^ miscFlags) & ~ignore) == 0;
  }
  // Textures are compared only when both sides have one. A batch without a texture can take in a
  // textured draw and adopts its texture at the end of this method.
  if (merge && batch->imageTexture && draw && draw->imageTexture())
    merge = batch->imageTexture == draw->imageTexture() && batch->imageSampler == draw->imageSampler();
  if (merge && scissorAware) {
    merge = batch->hasScissor == hasScissor &&
            (!hasScissor || std::memcmp(batch->scissor, draw->scissor, sizeof(batch->scissor)) == 0);
  }
  if (merge) {
    // The ranges must touch, in units that include the shift. A batch at base 80 with 3 elements
    // and shift 4 ends at 128, so patch 8 continues it. A range ending at 80 also fits and moves
    // the base down.
    const uint64_t lastEnd = batch->baseElement + (static_cast<uint64_t>(batch->elementCount) << shift);
    const uint64_t newEnd = baseElement + (static_cast<uint64_t>(elementCount) << shift);
    if (baseElement == lastEnd) {
    } else if (newEnd == batch->baseElement) {
      batch->baseElement = baseElement;
    } else {
      merge = false;
    }
  }
  if (merge) {
    batch->elementCount += elementCount;
    batch->shaderMiscFlags |= miscFlags;
    batch->drawContents |= contents;
    batch->barriers |= m_pendingBarriers;
  } else {
    // Batches live in the per-frame arena, so the list's plain pointers stay valid without an
    // owner.
    batch = m_ctx->perFrameArena(0).make<DrawBatch>();
    *batch = DrawBatch{};
    batch->drawType = type;
    batch->shaderMiscFlags = miscFlags;
    batch->drawContents = contents;
    batch->elementCount = elementCount;
    batch->baseElement = baseElement;
    batch->patchIndexCount = constants.patchIndexCount;
    batch->firstPatchIndex = constants.firstPatchIndex;
    batch->blendMode = static_cast<uint8_t>(blend);
    batch->barriers = m_pendingBarriers;
    if (hasScissor) {
      std::memcpy(batch->scissor, draw->scissor, sizeof(batch->scissor));
      batch->hasScissor = true;
    }
    if (m_lastBatch)
      m_lastBatch->next = batch;
    else
      m_firstBatch = batch;
    m_lastBatch = batch;
    m_batchCount++;
  }
  m_pendingBarriers = 0;
  const uint32_t features = shaderFeaturesOf(draw, type, paintType, miscFlags);
  batch->shaderFeatures |= features;
  m_combinedShaderFeatures |= features;
  if (!batch->imageTexture && draw && draw->imageTexture()) {
    batch->imageTexture = draw->imageTexture();
    batch->imageSampler = draw->imageSampler();
  }
  // Tells orderAndPushDraws(), which clears it before each draw, whether the draw pushed a batch
  // and which one.
  m_lastPushedBatch = batch;
  return *batch;
}

DrawBatch& LogicalFlush::pushPathDraw(const PathDraw* draw, DrawType type, uint32_t miscFlags, uint32_t elementCount,
                                      uint32_t baseElement) {
  const uint16_t contents = draw->drawContents();
  if (interlockMode() == InterlockMode::rasterOrdering && (contents & DrawContents::nonZeroFill))
    miscFlags |= ShaderMiscFlags::rasterOrderedNonZero;
  return pushBatch(type, contents, miscFlags, draw->paintType(), elementCount, baseElement, draw);
}

DrawBatch& LogicalFlush::pushInteriorTriangulation(const PathDraw* draw, const TriangleVertex* vertices, uint32_t count,
                                                   uint32_t pathID, uint32_t firstWritten, uint32_t miscFlags) {
  // No vertices passed means that they are already in the buffer, starting at firstWritten, and
  // just the batch is needed.
  if (!vertices) return pushPathDraw(draw, DrawType::interiorTriangulation, miscFlags, count, firstWritten);
  const size_t first = writer(kTriangles).index(sizeof(TriangleVertex));
  for (uint32_t i = 0; i < count; i++) {
    TriangleVertex* v = m_ctx->push<TriangleVertex>(kTriangles);
    if (!v) break;
    *v = vertices[i];
    // The upper half holds the winding weight from the triangulation and stays; the lower half
    // takes the ID given to the path in this flush.
    v->pathIDWithWeight = (v->pathIDWithWeight & 0xFFFF0000u) | (pathID & 0xFFFF);
  }
  return pushPathDraw(draw, DrawType::interiorTriangulation, miscFlags, count, static_cast<uint32_t>(first));
}

// Two triangles over `b`, each vertex carrying `pathIDWithWeight`; returns the first's index.
uint32_t LogicalFlush::pushRectangleVertices(const IAABB& b, uint32_t pathIDWithWeight) {
  // Taken before the pushes, as the index moves with them. Both triangles run clockwise on a
  // y-down screen.
  const uint32_t first = nextTriangleVertex();
  const float l = static_cast<float>(b.left), t = static_cast<float>(b.top), r = static_cast<float>(b.right),
              bt = static_cast<float>(b.bottom);
  const float corners[6][2] = {{l, t}, {r, t}, {r, bt}, {l, t}, {r, bt}, {l, bt}};
  for (const auto& c : corners)
    if (TriangleVertex* v = m_ctx->push<TriangleVertex>(kTriangles)) *v = {c[0], c[1], pathIDWithWeight};
  return first;
}

uint32_t LogicalFlush::nextTriangleVertex() {
  return static_cast<uint32_t>(writer(kTriangles).index(sizeof(TriangleVertex)));
}

DrawBatch& LogicalFlush::pushImageRect(const ImageRectDraw* draw) {
  // The record's index, read before the push, becomes the batch's base element. It counts from the
  // start of the buffer and not from this flush.
  const size_t index = writer(kImageRects).index(sizeof(ImageRectData));
  if (ImageRectData* r = m_ctx->push<ImageRectData>(kImageRects)) {
    const Mat2D& m = draw->matrix();
    copyMatrix(r->matrix, m);
    copyMatrix(r->textureMatrix, Mat2D());
    r->opacity = draw->opacity();
    r->trailingValue = draw->trailingValue();
    float fwidth[2] = {0, 0};
    writeClipRect(draw->clip(), r->clipRectInverseMatrix, fwidth);
    std::memcpy(r->clipRectInverseFwidth, fwidth, sizeof(fwidth));
    r->clipIDAndBlend = (draw->clip().clipID & 0xFFFF) | (static_cast<uint32_t>(draw->blendMode()) << 16);
    r->zIndex = m_currentZIndex;
    // The lengths of the matrix's two axes are the rectangle's size in pixels, and their inverses
    // are one pixel in its own units: 200 pixels wide gives 0.005. A collapsed axis gives 0.
    const float sx = Vec2D(m[0], m[1]).length(), sy = Vec2D(m[2], m[3]).length();
    r->aaInverseScale[0] = sx > 0 ? 1.0f / sx : 0.0f;
    r->aaInverseScale[1] = sy > 0 ? 1.0f / sy : 0.0f;
  }
  return pushBatch(DrawType::imageRect, draw->drawContents(), 0, PaintType::solidColor, 1, static_cast<uint32_t>(index),
                   draw);
}

namespace {
// Shared by single and instanced meshes, so that both write the same record layout. The clip
// matrix is left alone when there is no clip rectangle.
void fillImageMeshRecord(ImageMeshData* r, const ImageMeshDraw* draw, const Mat2D& matrix, float opacity,
                         float secondFactor, const float extra[4], uint32_t zIndex) {
  copyMatrix(r->matrix, matrix);
  r->opacity = opacity;
  r->secondFactor = secondFactor;
  std::memcpy(r->extra, extra, sizeof(r->extra));
  if (draw->clip().hasClipRect) copyMatrix(r->clipRectInverseMatrix, draw->clip().clipRectInverseMatrix);
  r->clipIDAndBlend = (draw->clip().clipID & 0xFFFF) | (static_cast<uint32_t>(draw->blendMode()) << 16);
  r->zIndex = zIndex;
}

// The mesh's own buffers, which the backend binds for the batch.
DrawBatch& withMeshBuffers(DrawBatch& batch, const ImageMeshDraw* draw) {
  // Replaces the index count that pushBatch() took from the table, which is 0 for meshes. Changing
  // the batch is sound because mesh batches are not merged.
  batch.vertexBuffer = draw->vertexBuffer();
  batch.uvBuffer = draw->uvBuffer();
  batch.indexBuffer = draw->indexBuffer();
  batch.patchIndexCount = draw->indexCount();
  return batch;
}
}  // namespace

DrawBatch& LogicalFlush::pushImageMesh(const ImageMeshDraw* draw) {
  const size_t index = writer(kImageMeshes).index(sizeof(ImageMeshData));
  if (ImageMeshData* r = m_ctx->push<ImageMeshData>(kImageMeshes))
    fillImageMeshRecord(r, draw, draw->matrix(), draw->opacity(), draw->secondFactor(), draw->extra(), m_currentZIndex);
  return withMeshBuffers(pushBatch(DrawType::imageMesh, draw->drawContents(), 0, PaintType::solidColor, 1,
                                   static_cast<uint32_t>(index), draw),
                         draw);
}

DrawBatch& LogicalFlush::pushImageMeshInstanced(const ImageMeshInstancedDraw* draw) {
  const size_t first = writer(kImageMeshes).index(sizeof(ImageMeshData));
  const ImageMeshInstances* instances = draw->instances();
  // A missing instance list counts as empty.
  const size_t count = instances ? instances->count() : 0;
  for (size_t i = 0; i < count; i++) {
    const ImageMeshInstances::Instance& in = instances->data()[i];
    ImageMeshData* r = m_ctx->push<ImageMeshData>(kImageMeshes);
    if (!r) break;
    // The instance's matrix applies first, then the draw's, so instances are placed in the draw's
    // own space. Opacities multiply.
    const Mat2D instanceMatrix(in.matrix[0], in.matrix[1], in.matrix[2], in.matrix[3], in.matrix[4], in.matrix[5]);
    const float extra[4] = {in.extra0[0], in.extra0[1], in.extra1[0], in.extra1[1]};
    // NaN is handled first because clamp would pass it through.
    const float second = std::isnan(in.secondFactor) ? 0.0f : std::clamp(in.secondFactor, 0.0f, 1.0f);
    fillImageMeshRecord(r, draw, draw->matrix() * instanceMatrix, draw->opacity() * in.opacity, second, extra,
                        m_currentZIndex);
  }
  return withMeshBuffers(pushBatch(DrawType::imageMesh, draw->drawContents(), 0, PaintType::solidColor,
                                   static_cast<uint32_t>(count), static_cast<uint32_t>(first), draw),
                         draw);
}

DrawBatch& LogicalFlush::pushClipReset(const ClipReset* draw) {
  // A reset gets a path record of its own, because its six vertices carry a path ID.
  PathPaint paint;
  paint.type = PaintType::clipUpdate;
  const uint32_t pathID = pushPathRecords(draw, paint, FillRule::nonZero, GradTextureLocation{});
  const uint32_t first = pushRectangleVertices(draw->pixelBounds(), pathID);
  return pushBatch(DrawType::clipReset, draw->drawContents(), 0, PaintType::clipUpdate, 6, static_cast<uint32_t>(first),
                   draw);
}

DrawBatch& LogicalFlush::pushAtlasDraw(const PathDraw* draw, uint32_t pathID, uint32_t firstPatch,
                                       uint32_t patchCount) {
  // The draw happens in two steps: this entry lets writeAtlasBatches() render the patches into the
  // atlas later, and the rectangle here copies the result to the target. Adding 0x10000 puts a
  // weight of 1 in the upper half of the vertex word.
  m_atlasDraws.push_back({draw, firstPatch, patchCount});
  const uint32_t first = pushRectangleVertices(draw->atlasPlacement()->blit, pathID + 0x10000);
  return pushPathDraw(draw, DrawType::atlasBlit, 0, 6, first);
}

// The atlas passes' batches: fills (zero stroke radius), then strokes. Draws
// that need no scissor of their own share an entry while their patches are
// contiguous, scissored to the whole atlas content.
void LogicalFlush::writeAtlasBatches() {
  FlushDescriptor& d = m_desc;
  const uint16_t whole[4] = {0, 0, clampU16(m_atlasContentRight), clampU16(m_atlasContentBottom)};
  auto list = [&](bool strokes, uint64_t* count) -> const AtlasBatch* {
    // Counts the matching entries first to size the array. Joined or empty entries make the final
    // count smaller, and when none is left the result is null.
    size_t n = 0;
    for (const AtlasDrawEntry& e : m_atlasDraws) n += (e.draw->strokeRadius() > 0) == strokes;
    *count = 0;
    if (n == 0) return nullptr;
    AtlasBatch* batches = m_ctx->perFrameArena(0).makeArray<AtlasBatch>(n);
    AtlasBatch* last = nullptr;
    bool lastShared = false;
    for (const AtlasDrawEntry& e : m_atlasDraws) {
      if ((e.draw->strokeRadius() > 0) != strokes || e.patchCount == 0) continue;
      const AtlasPlacement& atlas = *e.draw->atlasPlacement();
      // The test needs the previous entry to be shared as well, because its scissor would
      // otherwise cut this draw. Patches 0 to 9 followed by 10 to 14 become one entry of 15.
      if (!atlas.ownScissor && last && lastShared && last->basePatch + last->patchCount == e.firstPatch) {
        last->patchCount += e.patchCount;
        continue;
      }
      last = &batches[(*count)++];
      std::memcpy(last->scissor, atlas.ownScissor ? atlas.padded : whole, sizeof(last->scissor));
      last->patchCount = e.patchCount;
      last->basePatch = e.firstPatch;
      lastShared = !atlas.ownScissor;
    }
    return *count ? batches : nullptr;
  };
  d.atlasFillBatches = list(false, &d.atlasFillBatchCount);
  d.atlasStrokeBatches = list(true, &d.atlasStrokeBatchCount);

  size_t blurs = 0;
  for (const AtlasDrawEntry& e : m_atlasDraws) blurs += e.draw->atlasPlacement()->blurSigma > 0;
  d.atlasBlurs = nullptr;
  d.atlasBlurCount = 0;
  if (blurs == 0) return;
  AtlasBlur* out = m_ctx->perFrameArena(0).makeArray<AtlasBlur>(blurs);
  for (const AtlasDrawEntry& e : m_atlasDraws) {
    const AtlasPlacement& atlas = *e.draw->atlasPlacement();
    GaussianBlurKernel kernel;
    // A sigma that is zero or negative, or that yields no kernel, is skipped. The final count can
    // therefore be below the size reserved.
    if (!(atlas.blurSigma > 0) || !gaussianBlurKernel(atlas.blurSigma, &kernel)) continue;
    AtlasBlur& b = out[d.atlasBlurCount++];
    b = AtlasBlur{};
    for (int i = 0; i < 4; ++i) b.region[i] = atlas.padded[i];
    b.radius = kernel.radius;
    // A stroke's coverage is already its shape's (the maximum of its parts).
    const FillRule rule = e.draw->fillRule();
    b.fillRule = e.draw->strokeRadius() > 0    ? 0u
                 : rule == FillRule::evenOdd   ? 2u
                 : rule == FillRule::clockwise ? 3u
                                               : 1u;
    std::copy(std::begin(kernel.weights), std::end(kernel.weights), b.weights);
  }
  if (d.atlasBlurCount) d.atlasBlurs = out;
}

void LogicalFlush::pushBarrier(uint8_t barriers) {
  // On platforms that take this barrier as a batch, it becomes an entry of the list and its bit is
  // removed. Remaining bits wait in m_pendingBarriers for the next pushBatch().
  if (platformFeatures().barrierAsBatch && (barriers & BarrierFlags::clockwiseCoverage)) {
    DrawBatch* batch = m_ctx->perFrameArena(0).make<DrawBatch>();
    *batch = DrawBatch{};
    batch->drawType = DrawType::initialize;
    batch->elementCount = 1;
    batch->shaderMiscFlags = m_flushFlags;
    batch->blendMode = 15;
    batch->barriers = (m_combinedDrawContents & DrawContents::advancedBlend) ? 0x19 : 0x09;
    if (m_lastBatch)
      m_lastBatch->next = batch;
    else
      m_firstBatch = batch;
    m_lastBatch = batch;
    m_batchCount++;
    barriers &= ~BarrierFlags::clockwiseCoverage;
  }
  m_pendingBarriers |= barriers;
}

// -- draw order ---------------------------------------------------------------

void LogicalFlush::orderAndPushDraws() {
  const PlatformFeatures& features = platformFeatures();
  const InterlockMode mode = interlockMode();
  // Raster ordering needs no grouping, so the draws go out in push order, one subpass after
  // another. Prepasses are not pushed on this path, and the depth stays 0.
  if (!features.scissorAwareBatching && mode == InterlockMode::rasterOrdering) {
    for (auto& draw : m_draws) {
      for (uint32_t k = 0; k < draw->subpassCount(); k++) draw->pushToRenderContext(this, static_cast<int>(k));
    }
    return;
  }

  const RenderContext::FrameDescriptor& frame = m_ctx->frameDescriptor();
  const int32_t width = static_cast<int32_t>(frame.renderTargetWidth);
  const int32_t height = static_cast<int32_t>(frame.renderTargetHeight);
  if (!m_ctx->m_intersectionBoard) m_ctx->m_intersectionBoard = std::make_unique<IntersectionBoard>();
  IntersectionBoard& board = *m_ctx->m_intersectionBoard;
  board.resizeAndReset(frame.renderTargetWidth, frame.renderTargetHeight);
  m_scissors.clear();
  auto& keys = m_ctx->m_sortKeys;
  keys.clear();

  // Here each draw gets its own group, so advanced blends see the draws before them in strict
  // order.
  const bool coarse =
      mode == InterlockMode::msaa && !features.msaaPathFlag && (m_combinedDrawContents & DrawContents::advancedBlend);
  int64_t largestGroup = 0;
  for (size_t i = 0; i < m_draws.size(); i++) {
    Draw* draw = m_draws[i].get();
    IAABB r = draw->pixelBounds();
    draw->hasScissor = false;
    uint32_t scissorIndex = 0;
    if (features.scissorAwareBatching) {
      const DrawClip& clip = draw->clip();
      bool hasCandidate = false;
      IAABB candidate{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
      if (clip.hasClipRect) {
        candidate = clip.clipRectPixelBounds;
        hasCandidate = true;
      }
      if (const RenderContext::ClipRecord* record = clipRecord(clip.clipID)) {
        candidate =
            intersect(candidate, IAABB{record->scissor[0], record->scissor[1], record->scissor[2], record->scissor[3]});
        hasCandidate = true;
      }
      // A scissor is kept only if it cuts into the visible part of the draw. A draw from 10 to 50
      // inside a candidate from 0 to 100 goes without, and can then merge with other unscissored
      // draws.
      if (hasCandidate &&
          (candidate.left > std::max(r.left, 0) || candidate.top > std::max(r.top, 0) ||
           candidate.right < std::min(width, r.right) || candidate.bottom < std::min(height, r.bottom))) {
        const uint16_t s[4] = {clampU16(candidate.left), clampU16(candidate.top), clampU16(candidate.right),
                               clampU16(candidate.bottom)};
        std::memcpy(draw->scissor, s, sizeof(s));
        draw->hasScissor = true;
        const uint64_t key = static_cast<uint64_t>(s[0]) | static_cast<uint64_t>(s[1]) << 16 |
                             static_cast<uint64_t>(s[2]) << 32 | static_cast<uint64_t>(s[3]) << 48;
        const uint16_t* found = m_scissors.find(key);
        // Equal scissors get the same number, counted from 1, since 0 in the sort key means none.
        // Sorting then brings them together for merging.
        const uint16_t index = found ? *found : static_cast<uint16_t>(m_scissors.size() + 1);
        if (!found) m_scissors.insert(key, index);
        scissorIndex = index & 0x7FFF;
        r = candidate;
      }
    }
    // Grows the bounds by one pixel so that draws which only touch count as overlapping and keep
    // their order. The tests avoid overflow at the integer limits.
    if (r.left != INT_MIN) r.left--;
    if (r.top != INT_MIN) r.top--;
    if (r.right != INT_MAX) r.right++;
    if (r.bottom != INT_MAX) r.bottom++;
    // Treats a clip update as covering the target, so no draw can share its groups or be sorted
    // across it.
    if (mode == InterlockMode::clockwiseAtomic && (draw->drawContents() & DrawContents::clipUpdate))
      r = {0, 0, width, height};
    const uint32_t layers = std::max(draw->prepassCount(), draw->subpassCount());
    // Coarse grouping: one group per draw, in push order.
    const int64_t group =
        coarse ? static_cast<int64_t>(i) : board.addRectangle(IntRect{r.left, r.top, r.right, r.bottom}, layers);

    const uint32_t blend = static_cast<uint32_t>(draw->blendMode());
    const uint64_t blendIndex = isAdvancedBlend(blend) ? blend - 13 : 0;
    // Fourteen bits of the ID are enough for sorting. Textures that share them merely sort side by
    // side, and pushBatch() still compares the pointers.
    const uint64_t textureID = draw->imageTexture() ? (draw->imageTexture()->textureID() & 0x3FFF) : 0;
    for (uint32_t k = 0; k < layers; k++) {
      // If the draws below reach up to 3 and this draw has two layers, these go to groups 3 and 4,
      // and whatever overlaps it later starts at 5.
      const int64_t g = coarse ? group : group + static_cast<int64_t>(k);
      largestGroup = std::max(largestGroup, g);
      // From the low end: layer 3 bits, contents 9, blend 4, scissor 15, texture 14, sort class 3,
      // group 15. The group on top keeps overlapping draws in order; the fields below it bring
      // similar draws together. The sign bit stays free for prepasses.
      const uint64_t key = static_cast<uint64_t>(k & 7) | static_cast<uint64_t>(draw->drawContents() & 0x1FF) << 3 |
                           blendIndex << 12 | static_cast<uint64_t>(scissorIndex) << 16 | textureID << 31 |
                           static_cast<uint64_t>(draw->sortClass() & 7) << 45 | static_cast<uint64_t>(g & 0x7FFF) << 48;
      // Negated keys sort ahead of the subpasses, highest group first. The index is stored as -i -
      // 1 so that draw 0 can be told from its subpass: 0 becomes -1 and 4 becomes -5.
      if (k < draw->prepassCount()) keys.push_back({-static_cast<int64_t>(key), -static_cast<int32_t>(i) - 1});
      if (k < draw->subpassCount()) keys.push_back({static_cast<int64_t>(key), static_cast<int32_t>(i)});
    }
  }
  // Equal keys fall back to the draw index, which makes the order the same on each run, although
  // std::sort is not stable.
  std::sort(keys.begin(), keys.end(), [](const RenderContext::SortKey& a, const RenderContext::SortKey& b) {
    return a.key != b.key ? a.key < b.key : a.drawIndex < b.drawIndex;
  });

  if (mode == InterlockMode::atomics && features.atomicInitializeBatch) {
    DrawBatch& init = pushBatch(DrawType::initialize, 0, 0, PaintType::clipUpdate, 1, 0, nullptr);
    init.blendMode = 3;
  }
  if (mode == InterlockMode::msaa && m_desc.colorLoadAction == LoadAction::preserveRenderTarget &&
      features.msaaPreserveInitializeBatch && frame.msaaSampleCount > 1) {
    DrawBatch& init = pushBatch(DrawType::initialize, 1, 0, PaintType::clipUpdate, 1, 0, nullptr);
    // This batch reads the preserved target, so it heads the list of batches that need the
    // destination, ahead of the draws. The barrier below separates it from them.
    init.barriers |= BarrierFlags::dstBlend;
    *m_nextDstReadLink = &init;
    m_nextDstReadLink = &init.nextDstReadBatch;
    pushBarrier(BarrierFlags::msaaPostInit);
  }

  // Spreads the groups over 15 bits of depth. With a largest group of 5, which needs 3 bits, the
  // shift is 12 and group 5 gets depth 20480.
  const int shift =
      largestGroup > 0 ? 15 - (static_cast<int>(std::floor(std::log2(static_cast<double>(largestGroup)))) + 1) : 15;
  uint64_t lastKey = 0;
  bool first = true;
  int64_t lastGroup = -1;
  DrawBatch* groupBatch = nullptr;
  bool groupHadClipUpdate = false, clockwiseNestedPending = true;
  for (const RenderContext::SortKey& entry : keys) {
    const bool prepass = entry.drawIndex < 0;
    const size_t index = prepass ? static_cast<size_t>(-(entry.drawIndex + 1)) : static_cast<size_t>(entry.drawIndex);
    const uint64_t key = static_cast<uint64_t>(prepass ? -entry.key : entry.key);
    // The signed form is kept for comparing neighbours, because its top bit changes where the
    // prepasses end; the positive form above is for reading the fields.
    const uint64_t raw = static_cast<uint64_t>(entry.key);
    switch (mode) {
      case InterlockMode::atomics:
        // Draws within one group do not overlap, so a barrier is needed only where the group
        // changes, and once before the first draw.
        if (first || ((raw ^ lastKey) & 0x7FFF000000000000ull))
          pushBarrier(BarrierFlags::rasterOrder | BarrierFlags::drawBatchBreak);
        break;
      case InterlockMode::clockwiseAtomic:
        if (first) {
          if (!prepass) pushBarrier(BarrierFlags::clockwiseCoverage);
        } else {
          if ((raw ^ lastKey) & 0x8000000000000000ull) pushBarrier(0x48);
          if ((raw ^ lastKey) & 0x7FFF000000000000ull) pushBarrier(BarrierFlags::drawBatchBreak);
        }
        break;
      case InterlockMode::msaa: {
        // Both masks break at a new group or new contents. With the path flag, the blend mode
        // breaks the batch too.
        const uint64_t mask = features.msaaPathFlag ? 0x7FFF00000000FFF8ull : 0x7FFF000000000FF8ull;
        if (!first && ((raw ^ lastKey) & mask)) pushBarrier(BarrierFlags::drawBatchBreak);
        break;
      }
      default:
        break;
    }
    first = false;
    lastKey = raw;
    const int64_t group = static_cast<int64_t>((key >> 48) & 0x7FFF);
    m_currentZIndex = static_cast<uint32_t>(group << shift) & 0x7FFF;
    const uint32_t k = static_cast<uint32_t>(key & 7);
    // Prepass 0 becomes layer -1 and prepass 1 becomes -2, so the sign alone tells the draw which
    // kind it is asked for.
    const int layer = prepass ? -1 - static_cast<int>(k) : static_cast<int>(k);
    Draw* draw = m_draws[index].get();
    m_lastPushedBatch = nullptr;
    draw->pushToRenderContext(this, layer);
    if ((mode == InterlockMode::clockwiseAtomic || mode == InterlockMode::msaa) && layer == 0 && m_lastPushedBatch) {
      // Remembers the group's first batch. Draws of one group do not overlap, so a single barrier
      // in front of that batch serves them together.
      if (group != lastGroup) {
        groupBatch = m_lastPushedBatch;
        lastGroup = group;
        if (mode == InterlockMode::clockwiseAtomic && groupHadClipUpdate) clockwiseNestedPending = true;
        groupHadClipUpdate = false;
      }
      const uint16_t contents = draw->drawContents();
      if ((contents & DrawContents::advancedBlend) && !(mode == InterlockMode::msaa && features.msaaNoDstReadList)) {
        // Puts the draw at the head of the batch's list of draws that read the destination.
        draw->nextDstRead = groupBatch->firstDstReadDraw;
        groupBatch->firstDstReadDraw = draw;
        // The flag doubles as a mark that the batch is already linked, so a second such draw in
        // the group does not link it twice.
        if (!(groupBatch->barriers & BarrierFlags::dstBlend)) {
          groupBatch->barriers |= BarrierFlags::dstBlend;
          *m_nextDstReadLink = groupBatch;
          m_nextDstReadLink = &groupBatch->nextDstReadBatch;
        }
      }
      if (mode == InterlockMode::clockwiseAtomic) {
        // The first clipped draw after clip updates has to wait for them. One barrier is enough
        // until another group with clip updates has passed.
        if ((contents & DrawContents::activeClip) && clockwiseNestedPending) {
          groupBatch->barriers |= BarrierFlags::rasterOrder;
          clockwiseNestedPending = false;
        }
        if (contents & DrawContents::clipUpdate) groupHadClipUpdate = true;
      }
    }
  }
}

// -- tessellation writer ------------------------------------------------------

RenderContext::TessellationWriter::TessellationWriter(LogicalFlush* flush, uint32_t pathID, Direction direction,
                                                      uint32_t forwardPosition, uint32_t backwardPosition)
    : m_flush(flush),
      m_pathID(pathID),
      m_direction(direction),
      m_forward(forwardPosition),
      m_backward(backwardPosition) {}

// Writes a run of vertices as spans on rows of 2048. A run that crosses a row end is written again
// on the next row with x moved by 2048, so each row draws its own part. 100 vertices from 2000
// give 2000 to 2100 on row 0 and -48 to 52 on row 1.
void RenderContext::TessellationWriter::writeRows(const TessVertexSpan& curve, int64_t first, int64_t count,
                                                  bool backward) {
  RenderContext* ctx = m_flush->context();
  auto pack = [](int64_t x0, int64_t x1) {
    return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(x0))) |
           static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(x1))) << 16;
  };
  if (!backward) {
    int64_t y = first / 2048, x0 = first % 2048, x1 = x0 + count;
    for (;;) {
      TessVertexSpan* span = ctx->push<TessVertexSpan>(kTessSpans);
      if (!span) return;
      *span = curve;
      span->y = static_cast<uint32_t>(y);
      span->x0x1 = pack(x0, x1);
      if (x1 <= 2048) return;
      y++;
      x0 -= 2048;
      x1 -= 2048;
    }
  }
  // Backward: `first` is the position just past the first vertex written.
  int64_t y = (first - 1) / 2048, x0 = (first - 1) % 2048 + 1, x1 = x0 - count;
  // From 2058, 20 vertices give 10 to -10 on row 1, then 2058 to 2038 on row 0. An x0 above x1
  // marks the backward direction.
  for (;;) {
    TessVertexSpan* span = ctx->push<TessVertexSpan>(kTessSpans);
    if (!span) return;
    *span = curve;
    span->y = static_cast<uint32_t>(y);
    span->x0x1 = pack(x0, x1);
    if (x1 >= 0 || y == 0) return;
    y--;
    x0 += 2048;
    x1 += 2048;
  }
}

int32_t RenderContext::TessellationWriter::pushSpan(const Vec2D pts[4], Vec2D joinTangent, uint32_t segmentCounts,
                                                    uint32_t contourIDWithFlags) {
  const uint32_t p = segmentCounts & kSegmentCountMask;
  const uint32_t q = (segmentCounts >> kPolarSegmentShift) & kSegmentCountMask;
  const uint32_t j = segmentCounts >> kJoinSegmentShift;
  // Neighbouring parts share a vertex, so the sum is one less: 16 + 1 + 1 segments give 17
  // vertices.
  const int64_t curveVertices = static_cast<int64_t>(p) + q + j - 1;
  // The padding left by pushContour() is added to the first span of the contour and then cleared,
  // so later spans do not repeat it.
  const int64_t n = std::max<int64_t>(curveVertices, 0) + m_pendingVertices;
  m_pendingVertices = 0;
  TessVertexSpan curve{};
  for (int i = 0; i < 4; i++) {
    curve.pts[i * 2] = pts[i].x;
    curve.pts[i * 2 + 1] = pts[i].y;
  }
  curve.joinTangent[0] = joinTangent.x;
  curve.joinTangent[1] = joinTangent.y;
  curve.reflectionY = kQuietNaN;
  curve.reflectionX0X1 = 0xFFFFFFFF;
  curve.segmentCounts = segmentCounts;
  curve.contourIDWithFlags = contourIDWithFlags;
  int32_t firstColumn = 0;
  // A mirrored writer passes through both branches and writes the curve twice. The mirror flag is
  // set after the forward copy, so only the second one carries it. The column returned is that of
  // the forward copy.
  if (m_direction != Direction::backward) {
    firstColumn = static_cast<int32_t>(m_forward % 2048);
    writeRows(curve, m_forward, n, false);
    m_forward += static_cast<uint32_t>(n);
  }
  if (m_direction != Direction::forward) {
    // A backward position is one past its vertex, so columns run from 1 to 2048. Position 2048 is
    // the end of row 0 and not the start of row 1.
    if (m_direction == Direction::backward) firstColumn = static_cast<int32_t>((m_backward - 1) % 2048 + 1);
    curve.contourIDWithFlags |= m_direction == Direction::mirrored ? kContourFlagMirrored : 0;
    writeRows(curve, m_backward, n, true);
    // Held at 0 so that the unsigned position cannot wrap.
    m_backward -= static_cast<uint32_t>(std::min<int64_t>(n, m_backward));
  }
  return firstColumn;
}

int32_t RenderContext::TessellationWriter::pushPointList(const Vec2D* points, uint32_t count,
                                                         uint32_t contourIDWithFlags) {
  Vec2D p[5];
  // Four points travel in the curve and the fifth in the join tangent. Short lists repeat their
  // last point, and an empty list gives zeros.
  for (uint32_t i = 0; i < 5; i++) p[i] = count ? points[std::min(i, count - 1)] : Vec2D();
  return pushSpan(p, p[4], 16 | (1u << kPolarSegmentShift) | (1u << kJoinSegmentShift),
                  contourIDWithFlags | kContourFlagPointList);
}

uint32_t RenderContext::TessellationWriter::pushContour(Vec2D midpoint, uint32_t paddingVertexCount) {
  const uint32_t id = m_flush->nextContourID();
  if (ContourData* c = m_flush->context()->push<ContourData>(kContours)) {
    c->midpointX = midpoint.x;
    c->midpointY = midpoint.y;
    c->pathID = m_pathID;
    // The contour's first vertex. Going backwards that is one below the position, for the same
    // reason as in pushSpan().
    c->vertexIndex0 = m_direction == Direction::backward ? m_backward - 1 : m_forward;
  }
  m_pendingVertices = paddingVertexCount;
  return id;
}

// Writes straight to the given position and leaves both of the writer's cursors where they were.
void RenderContext::TessellationWriter::pushPadding(uint32_t firstVertex, uint32_t count) {
  TessVertexSpan pad{};
  pad.reflectionY = kQuietNaN;
  pad.reflectionX0X1 = 0xFFFFFFFF;
  pad.segmentCounts = 1u << kJoinSegmentShift;
  writeRows(pad, firstVertex, count, false);
}

}  // namespace rive::gpu
