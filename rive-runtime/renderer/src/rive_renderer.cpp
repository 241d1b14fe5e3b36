// RiveRenderer: state stack, clip stack and the turning of drawing calls
// into draw groups for the render context.
#include "rive/renderer/rive_renderer.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace rive {

using namespace gpu;

namespace {
// Turns save, transform, clip and draw calls into groups of draws for the render context. A clip
// is kept as pixel bounds, at most one clip rectangle and a stack of path clips, which the saved
// states share by remembering a height in it. Drawing calls go through clipAndPush, which has
// buildClip add the clip updates the current logical flush still lacks, puts the draw after them
// and pushes the group whole, with one retry in a new flush. The storage is borrowed from the
// context and handed back by the destructor, so the context must outlive the renderer.
constexpr IAABB kUnbounded{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};

// Boxes that do not meet give an inverted box, with left beyond right or top beyond bottom, so
// callers test empty() before using the result.
IAABB intersect(const IAABB& a, const IAABB& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// A rectangle with axis-aligned edges: move, three or four lines, close.
bool asAxisAlignedRect(const RawPath& path, AABB* rect) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  size_t lines = 0;
  for (size_t i = 0; i < verbs.size(); i++) {
    const PathVerb v = verbs[i];
    // The first verb must be a move and the rest lines, with a close allowed as the last verb
    // alone. The close may be missing, since a clip covers the path's filled area either way.
    if (i == 0 ? v != PathVerb::move : (v == PathVerb::line ? false : !(v == PathVerb::close && i == verbs.size() - 1)))
      return false;
    lines += v == PathVerb::line;
  }
  // Three lines leave the fourth edge to be implied and give four points; four lines give five
  // points, the last of which must repeat the first.
  if (lines < 3 || lines > 4 || pts.size() != lines + 1) return false;
  if (lines == 4 && pts[4] != pts[0]) return false;
  for (size_t i = 0; i < 4; i++) {
    const Vec2D a = pts[i], b = pts[(i + 1) % 4];
    const bool horizontal = a.y == b.y, vertical = a.x == b.x;
    // The two flags are equal for a slanted edge (both false) and for an edge of no length (both
    // true), and neither belongs to a rectangle.
    if (horizontal == vertical) return false;
    // Edges 0 and 2 must run the way of the first edge and edges 1 and 3 across it. The points
    // (0,0), (4,0), (4,3), (0,3) pass, while (0,0), (4,0), (2,0) fails at edge 1 because it
    // doubles back horizontally.
    const bool expectHorizontal = (i % 2 == 0) == (pts[0].y == pts[1].y);
    if (horizontal != expectHorizontal) return false;
  }
  AABB box = AABB::forExpansion();
  for (size_t i = 0; i < 4; i++) box.expand(pts[i]);
  *rect = box;
  return box.width() > 0 && box.height() > 0;
}

// The second case is a quarter turn, which swaps the axes but keeps edges aligned. The zeros are
// compared exactly, so a rotation that leaves a tiny rounding residue counts as not aligned.
bool isAxisAligned(const Mat2D& m) { return (m[1] == 0 && m[2] == 0) || (m[0] == 0 && m[3] == 0); }

// Pixel space to [-1, 1]^2 of `rect` drawn under `matrix`.
bool clipRectInverse(const AABB& rect, const Mat2D& matrix, Mat2D* out) {
  Mat2D inverse;
  if (!matrix.invert(&inverse)) return false;
  // The inverse takes a pixel back to the rectangle's own space, then the scale and offset put its
  // centre at 0 and its edges at -1 and 1. For x from 10 to 30, hw is 10 and c.x is 20, so x = 30
  // becomes 3 - 2 = 1. The rectangle must have width and height, or this divides by zero.
  const float hw = rect.width() * 0.5f, hh = rect.height() * 0.5f;
  const Vec2D c = rect.center();
  *out = Mat2D(1 / hw, 0, 0, 1 / hh, -c.x / hw, -c.y / hh) * inverse;
  return true;
}

// NaN is tested first because std::clamp would hand it back unchanged.
float sanitizedOpacity(float opacity) { return std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f); }

ColorInt colorTimesOpacity(ColorInt color, float opacity) {
  // Just the alpha in the top byte is scaled; the colour channels stay as they are. Alpha 0xFF at
  // opacity 0.5 becomes 127.5, which rounds to 128, or 0x80.
  const float alpha = static_cast<float>(color >> 24) / 255.0f * opacity;
  const uint32_t a =
      static_cast<uint32_t>(std::lround(std::clamp(std::isnan(alpha) ? 0.0f : alpha, 0.0f, 1.0f) * 255.0f));
  return (color & 0x00FFFFFF) | a << 24;
}
}  // namespace

RiveRenderer::RiveRenderer(RenderContext* context)
    : m_context(context),
      m_storage(context->takeRendererStorage()),
      m_stack(m_storage->stack),
      m_clipStack(m_storage->clipStack),
      m_group(m_storage->group) {
  m_stack.clear();
  m_group.clear();
  State root;
  // Half the int range on each side keeps right minus left at exactly INT_MAX, so the width of an
  // unbounded box does not overflow.
  root.clipBounds = kUnbounded;
  m_stack.push_back(root);
  // Ids from a renderer that used this storage before mean nothing here.
  for (ClipElement& element : m_clipStack) element.generation = 0;
}

RiveRenderer::~RiveRenderer() {
  // The draws are released before the storage goes back, so the next renderer to borrow it does
  // not inherit them.
  m_group.clear();
  m_context->returnRendererStorage(std::move(m_storage));
}

void RiveRenderer::save() { m_stack.push_back(m_stack.back()); }

void RiveRenderer::restore() {
  // The root state is kept even when restores outnumber saves, because the other methods call
  // m_stack.back() without checking.
  if (m_stack.size() > 1) m_stack.pop_back();
  // Clips added since the save are dropped by lowering the count. Their slots stay in m_clipStack
  // for clipPath to overwrite.
  m_clipElementsUsed = m_stack.back().clipStackHeight;
}

// The new matrix goes on the right, so it applies to points first and the earlier transforms after
// it.
void RiveRenderer::transform(const Mat2D& matrix) { m_stack.back().matrix = m_stack.back().matrix * matrix; }

void RiveRenderer::modulateOpacity(float opacity) {
  // The product is clamped, not the factor: a factor of 2 on a state at 0.5 gives 1.
  m_stack.back().opacity = sanitizedOpacity(m_stack.back().opacity * opacity);
}

IAABB RiveRenderer::frameLimits() const {
  const RenderContext::FrameDescriptor& frame = m_context->frameDescriptor();
  const IAABB target{0, 0, static_cast<int32_t>(frame.renderTargetWidth),
                     static_cast<int32_t>(frame.renderTargetHeight)};
  // The result can be empty, when the clip lies wholly off the target.
  return intersect(target, m_stack.back().clipBounds);
}

// Narrows the current state's clip in the cheapest form that can hold the path: the clip rectangle
// if possible, otherwise an element on the clip stack. Once clipEmpty is set it stays set for this
// state and for states saved from it, until a restore brings back an earlier one.
void RiveRenderer::clipPath(RenderPath* renderPath) {
  State& state = m_stack.back();
  auto* path = dynamic_cast<RiveRenderPath*>(renderPath);
  if (!path || state.clipEmpty || !m_context->frameSupportsClipping()) return;
  const RawPath& raw = path->getRawPath();
  // A path with no geometry or with a non-finite point is taken to cover nothing, so it hides
  // later draws instead of leaving them unclipped.
  if (raw.empty() || !raw.isFinite()) {
    state.clipEmpty = true;
    return;
  }
  // A path of no width or no height (a rectangle of one, say) covers no pixel
  // under any fill rule or transform, though its outset pixel bounds are not
  // empty: nothing under it can show.
  const AABB local = raw.bounds();
  IAABB bounds;
  // The comparison is written as a negated "greater than" so that NaN sizes also count as empty.
  if (!(local.width() > 0 && local.height() > 0) || !pixelBoundsOf(local, state.matrix, 1.0f, &bounds)) {
    state.clipEmpty = true;
    return;
  }
  // These bounds shrink for rectangles and paths alike, and frameLimits uses them to confine later
  // draws.
  state.clipBounds = intersect(state.clipBounds, bounds);
  if (state.clipBounds.empty()) {
    state.clipEmpty = true;
    return;
  }

  AABB rect;
  // A clip rectangle needs no clip ID and no clip update draw, so rectangles are kept off the clip
  // stack where the frame allows it.
  if (m_context->frameSupportsClipRects() && asAxisAlignedRect(raw, &rect)) {
    const bool aligned = isAxisAligned(state.matrix);
    Mat2D inverse;
    // The first rectangle may be rotated or skewed, as long as its matrix can be inverted.
    if (!state.hasClipRect && clipRectInverse(rect, state.matrix, &inverse)) {
      state.hasClipRect = true;
      state.clipRectInverseMatrix = inverse;
      state.clipRectAxisAligned = aligned;
      pixelBoundsOf(rect, state.matrix, 0.0f, &state.clipRectPixelBounds);
      if (aligned) {
        AABB pixels = AABB::forExpansion();
        // Two opposite corners are enough under an aligned matrix, and expanding from an inverted
        // box puts them in order even if the matrix mirrors or turns the rectangle.
        pixels.expand(state.matrix * Vec2D(rect.minX, rect.minY));
        pixels.expand(state.matrix * Vec2D(rect.maxX, rect.maxY));
        state.clipRectPixels = pixels;
      }
      return;
    }
    // Two aligned rectangles meet in a third, so the clip rectangle can simply shrink: 0 to 10
    // with 5 to 20 leaves 5 to 10. If either is not aligned, the overlap may not be a rectangle,
    // and the new path goes on the clip stack instead.
    if (state.hasClipRect && state.clipRectAxisAligned && aligned) {
      AABB pixels = AABB::forExpansion();
      pixels.expand(state.matrix * Vec2D(rect.minX, rect.minY));
      pixels.expand(state.matrix * Vec2D(rect.maxX, rect.maxY));
      AABB both(std::max(pixels.minX, state.clipRectPixels.minX), std::max(pixels.minY, state.clipRectPixels.minY),
                std::min(pixels.maxX, state.clipRectPixels.maxX), std::min(pixels.maxY, state.clipRectPixels.maxY));
      if (!(both.width() > 0 && both.height() > 0)) {
        state.clipEmpty = true;
        return;
      }
      state.clipRectPixels = both;
      // The merged rectangle is already in pixels, hence the identity matrix here and in the
      // bounds below.
      clipRectInverse(both, Mat2D(), &state.clipRectInverseMatrix);
      pixelBoundsOf(both, Mat2D(), 0.0f, &state.clipRectPixelBounds);
      return;
    }
  }

  // Slots left behind by restore are reused, and the stack grows just when they run out.
  if (m_clipElementsUsed >= m_clipStack.size()) m_clipStack.emplace_back();
  ClipElement& element = m_clipStack[m_clipElementsUsed++];
  element.path = raw;
  element.matrix = state.matrix;
  element.fillRule = path->getFillRule();
  element.pixelBounds = bounds;
  // Zeroes mark the clip as not yet drawn. Without them buildClip could take the slot's former
  // clip for this one.
  element.clipID = 0;
  element.generation = 0;
  state.clipStackHeight = m_clipElementsUsed;
}

// Adds the clip updates the current state needs in the current logical flush
// to the group; `clipID` is the id the draw tests. False when the flush has
// no room for the clip ids; `*clippedOut` when the clip covers nothing.
bool RiveRenderer::buildClip(uint32_t* clipID, bool* clippedOut) {
  const State& state = m_stack.back();
  *clipID = 0;
  *clippedOut = false;
  if (state.clipStackHeight == 0) return true;
  uint32_t& word = m_context->rendererClipWord();
  if (word == 0) m_clipGeneration++;  // a logical flush began since the last clip
  const ClipElement& top = m_clipStack[state.clipStackHeight - 1];
  // The innermost clip can be reused when it was drawn in this generation and its ID is still the
  // context's current one. Otherwise another clip may have been drawn since, and the whole chain
  // is built again.
  if (top.generation == m_clipGeneration && top.clipID != 0 && top.clipID == word) {
    *clipID = word;
    return true;
  }
  TrivialArena& drawArena = m_context->perFrameArena(0);
  TrivialArena& geometryArena = m_context->perFrameArena(2);
  if (m_context->frameInterlockMode() == InterlockMode::msaa && word != 0) {
    // The stencil holds the levels of the whole chain of the last clip,
    // each inside its own bounds: the reset covers them all.
    IAABB bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    // The walk goes from the last clip outwards and follows an outer ID only if it is smaller than
    // the one before, which guarantees that it ends.
    uint32_t id = word;
    for (const RenderContext::ClipRecord* record = m_context->clipRecord(id); record;
         record = record->outerClipID < id ? m_context->clipRecord(id = record->outerClipID) : nullptr) {
      // Rounding outwards makes the reset include pixels that a clip covers only in part.
      bounds = {std::min(bounds.left, static_cast<int32_t>(std::floor(record->bounds[0]))),
                std::min(bounds.top, static_cast<int32_t>(std::floor(record->bounds[1]))),
                std::max(bounds.right, static_cast<int32_t>(std::ceil(record->bounds[2]))),
                std::max(bounds.bottom, static_cast<int32_t>(std::ceil(record->bounds[3])))};
    }
    if (!bounds.empty()) m_group.emplace_back(drawArena.make<ClipReset>(bounds));
  }
  const RenderContext::FrameDescriptor& frame = m_context->frameDescriptor();
  const IAABB target{0, 0, static_cast<int32_t>(frame.renderTargetWidth),
                     static_cast<int32_t>(frame.renderTargetHeight)};
  // The chain is rebuilt from the outermost clip inwards, each update naming the clip before it as
  // its outer one, so the last ID stands for the intersection of them all.
  uint32_t outer = 0, msaaLevel = 0;
  IAABB running = target;
  for (size_t i = 0; i < state.clipStackHeight; i++) {
    ClipElement& element = m_clipStack[i];
    // Clips that each cover something may still have no pixel in common, which shows here before
    // an ID is spent on the clip that empties the overlap.
    running = intersect(running, element.pixelBounds);
    if (running.empty()) {
      *clippedOut = true;
      return true;
    }
    msaaLevel = nextMsaaClipLevel(msaaLevel);
    // Past the stencil's levels, the clip two out wrote this level too: what
    // the clip between did not take of it is dropped first.
    if (i >= kMaxStencilClipLevel && m_context->frameInterlockMode() == InterlockMode::msaa) {
      // The index i - 2 relies on kMaxStencilClipLevel being at least 2.
      const IAABB stale = intersect(target, m_clipStack[i - 2].pixelBounds);
      if (!stale.empty()) m_group.emplace_back(drawArena.make<ClipReset>(stale, msaaLevel));
    }
    const float bounds[4] = {static_cast<float>(element.pixelBounds.left), static_cast<float>(element.pixelBounds.top),
                             static_cast<float>(element.pixelBounds.right),
                             static_cast<float>(element.pixelBounds.bottom)};
    // The bounds above are this clip's own box, while the scissor is the overlap of all clips so
    // far with the target. The clamp makes the values fit 16 bits; running never goes below zero
    // because it starts from the target.
    const uint16_t scissor[4] = {static_cast<uint16_t>(std::clamp(running.left, 0, 65535)),
                                 static_cast<uint16_t>(std::clamp(running.top, 0, 65535)),
                                 static_cast<uint16_t>(std::clamp(running.right, 0, 65535)),
                                 static_cast<uint16_t>(std::clamp(running.bottom, 0, 65535))};
    const uint32_t id = m_context->allocateClipID(outer, bounds, scissor);
    // No ID was left in this flush. The caller throws away the partly built group and tries again
    // after a logical flush.
    if (id == 0) return false;
    PathPaint paint;
    paint.type = PaintType::clipUpdate;
    paint.outerClipID = outer;
    // The context triangulates large clips in the msaa mode (PathDraw::make).
    PathDraw* draw = PathDraw::make(drawArena, geometryArena, element.path, element.matrix, element.fillRule, 0,
                                    StrokeJoin::miter, StrokeCap::butt, 0, paint, target, m_context);
    // No draw means the clip has nothing to cover, so whatever it clips is hidden too.
    if (!draw) {
      *clippedOut = true;
      return true;
    }
    draw->setClipID(id);
    m_group.emplace_back(draw);
    // Recorded before the group is pushed. If the first attempt fails, clipAndPush raises the
    // generation, so that these IDs are not mistaken for clips that were drawn.
    element.clipID = id;
    element.generation = m_clipGeneration;
    outer = id;
  }
  *clipID = outer;
  return true;
}

// Makes the draw once and offers it to the context at most twice, the second time in a fresh
// logical flush. The draw and its arena memory must therefore outlive logicalFlush. A draw that
// does not fit the second time either is dropped without notice to the caller.
template <typename MakeDraw>
void RiveRenderer::clipAndPush(MakeDraw&& makeDraw) {
  const State& state = m_stack.back();
  // Tested before makeDraw, so hidden draws take no arena memory.
  if (state.clipEmpty) return;
  const IAABB limits = frameLimits();
  if (m_context->isOutsideCurrentFrame(limits)) return;
  Draw* draw = makeDraw(limits);
  if (!draw) return;
  // Owned from here on, so that the early exits below release the draw.
  DrawUniquePtr owned(draw);
  for (int attempt = 0; attempt < 2; attempt++) {
    m_group.clear();
    uint32_t clipID = 0;
    bool clippedOut = false;
    if (buildClip(&clipID, &clippedOut)) {
      // A second attempt would find the same empty clip, so the draw is given up at once.
      if (clippedOut) break;
      DrawClip clip;
      clip.clipID = clipID;
      clip.hasClipRect = state.hasClipRect;
      clip.clipRectInverseMatrix = state.clipRectInverseMatrix;
      clip.clipRectPixelBounds = state.clipRectPixelBounds;
      owned->setClip(clip);
      // The clip updates are already in the group; the draw goes last so that its clip is written
      // before it is tested.
      m_group.push_back(std::move(owned));
      if (m_context->pushDraws(m_group.data(), m_group.size())) {
        m_context->rendererClipWord() = clipID;
        m_group.clear();
        return;
      }
      // The draw is taken back before the group is cleared, which would destroy it. This relies on
      // pushDraws leaving the group's entries in place when it fails.
      owned = std::move(m_group.back());
      m_group.pop_back();
    }
    if (attempt == 0) {
      // The updates carry IDs of the flush that is about to end, so they are discarded first.
      // Raising the generation afterwards forces buildClip to draw the whole chain again in the
      // new flush.
      m_group.clear();
      m_context->logicalFlush();
      m_clipGeneration++;
    }
  }
  m_group.clear();
}

void RiveRenderer::drawPath(RenderPath* renderPath, RenderPaint* renderPaint) {
  auto* path = dynamic_cast<RiveRenderPath*>(renderPath);
  auto* paint = dynamic_cast<RiveRenderPaint*>(renderPaint);
  if (!path || !paint) return;
  const State& state = m_stack.back();
  const bool stroked = paint->getIsStroked();
  // A stroke of zero, negative or NaN thickness draws nothing. It must stop here, because a
  // thickness of 0 passed to PathDraw::make below stands for a fill.
  if (stroked && !(paint->getThickness() > 0)) return;
  PathPaint pathPaint;
  pathPaint.blendMode = blendModeFromValue(static_cast<uint32_t>(paint->getBlendMode()));
  pathPaint.option = paint->option();
  if (const Gradient* gradient = paint->getGradient()) {
    pathPaint.gradient = gradient;
    pathPaint.type = gradient->kind() == GradientKind::linear   ? PaintType::linearGradient
                     : gradient->kind() == GradientKind::radial ? PaintType::radialGradient
                                                                : PaintType::angularGradient;
    pathPaint.gradientMatrix = paint->getGradientTransform();
    // A gradient carries the state's opacity beside it, whereas a solid colour has it multiplied
    // into its alpha below.
    pathPaint.opacity = state.opacity;
  } else {
    pathPaint.type = PaintType::solidColor;
    pathPaint.color = colorTimesOpacity(paint->getColor(), state.opacity);
  }
  clipAndPush([&](const IAABB& limits) -> Draw* {
    return PathDraw::make(m_context->perFrameArena(0), m_context->perFrameArena(2), path->getRawPath(), state.matrix,
                          path->getFillRule(), stroked ? paint->getThickness() : 0.0f, paint->getJoin(),
                          paint->getCap(), paint->getFeather(), pathPaint, limits, m_context, path);
  });
}

namespace {
const RiveRenderImage* asRiveImage(const RenderImage* image) {
  // The type tag is what makes the static_cast valid. An image without a texture, such as one
  // built from just a width and height, is treated like no image.
  if (!image || image->liteTypeTag() != RiveRenderImage::kLiteTypeTag) return nullptr;
  const auto* rive = static_cast<const RiveRenderImage*>(image);
  return rive->texture() ? rive : nullptr;
}

bool isFinite(const Mat2D& m) {
  for (int i = 0; i < 6; i++)
    if (!std::isfinite(m[i])) return false;
  return true;
}

bool hitsLimits(const IAABB& bounds, const IAABB& limits) { return !intersect(bounds, limits).empty(); }
}  // namespace

void RiveRenderer::drawImage(const RenderImage* renderImage, ImageSampler sampler, BlendMode blendMode, float opacity,
                             uint32_t trailingValue) {
  const RiveRenderImage* image = asRiveImage(renderImage);
  if (!image || image->width() <= 0 || image->height() <= 0) return;
  const State& state = m_stack.back();
  // The image is drawn as the unit square, so its size is scaled in first: for a 100 x 50 image
  // the corner (1,1) lands on (100,50) before the state's matrix applies.
  const Mat2D matrix =
      state.matrix * Mat2D::fromScale(static_cast<float>(image->width()), static_cast<float>(image->height()));
  // The caller's opacity is sanitized here; the state's was sanitized when it was modulated.
  const float alpha = sanitizedOpacity(opacity) * state.opacity;
  if (m_context->frameInterlockMode() == InterlockMode::msaa) {
    // The depth-stencil mode fills the image's rectangle with the image as
    // its paint, so that its edges are antialiased like a path's.
    static const RawPath unitSquare = [] {
      RawPath square;
      square.addRect(AABB(0, 0, 1, 1));
      return square;
    }();
    PathPaint paint;
    paint.type = PaintType::image;
    paint.image = image->texture();
    paint.imageSampler = sampler;
    paint.opacity = alpha;
    paint.blendMode = blendModeFromValue(static_cast<uint32_t>(blendMode));
    clipAndPush([&](const IAABB& limits) -> Draw* {
      return PathDraw::make(m_context->perFrameArena(0), m_context->perFrameArena(2), unitSquare, matrix,
                            FillRule::nonZero, 0, StrokeJoin::miter, StrokeCap::butt, 0, paint, limits);
    });
    return;
  }
  clipAndPush([&](const IAABB& limits) -> Draw* {
    IAABB bounds;
    // Returning null makes clipAndPush stop before it builds clips or causes a flush for an image
    // that misses the limits.
    if (!pixelBoundsOf(AABB(0, 0, 1, 1), matrix, 1.0f, &bounds) || !hitsLimits(bounds, limits)) return nullptr;
    return m_context->perFrameArena(0).make<ImageRectDraw>(bounds, matrix,
                                                           blendModeFromValue(static_cast<uint32_t>(blendMode)),
                                                           ref_rcp(image->texture()), sampler, alpha, trailingValue);
  });
}

void RiveRenderer::drawImageMesh(const RenderImage* renderImage, ImageSampler sampler, rcp<RenderBuffer> vertices,
                                 rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t, uint32_t indexCount,
                                 BlendMode blendMode, float opacity, uint32_t trailingValue) {
  const RiveRenderImage* image = asRiveImage(renderImage);
  if (!image || !vertices || !uvCoords || !indices || indexCount == 0) return;
  // Indices take two bytes each. The product is widened because 0x80000000 indices would wrap to 0
  // bytes in 32 bits and pass.
  if (static_cast<uint64_t>(indexCount) * 2 > indices->sizeInBytes()) return;
  const State& state = m_stack.back();
  if (!isFinite(state.matrix)) return;
  const float alpha = sanitizedOpacity(opacity) * state.opacity;
  const float extra[4] = {0, 0, 1, 1};
  // The 32 bits of trailingValue travel in a float parameter unchanged; bit_cast keeps the pattern
  // and does not convert the number.
  clipAndPush([&](const IAABB& limits) -> Draw* {
    // The mesh's extent is not known here: it may cover all it is allowed to.
    return m_context->perFrameArena(0).make<ImageMeshDraw>(
        limits, state.matrix, blendModeFromValue(static_cast<uint32_t>(blendMode)), ref_rcp(image->texture()), sampler,
        vertices, uvCoords, indices, indexCount, alpha, std::bit_cast<float>(trailingValue), extra);
  });
}

void RiveRenderer::drawImageMeshInstanced(const RenderImage* renderImage, ImageSampler sampler,
                                          rcp<RenderBuffer> vertices, rcp<RenderBuffer> uvCoords,
                                          rcp<RenderBuffer> indices, uint32_t, uint32_t indexCount,
                                          rcp<ImageMeshInstances> instances) {
  const RiveRenderImage* image = asRiveImage(renderImage);
  if (!image || !instances || instances->count() == 0) return;
  if (!vertices || !uvCoords || !indices || indexCount == 0) return;
  const State& state = m_stack.back();
  if (state.hasClipRect && state.clipRectPixelBounds.empty()) return;
  if (!isFinite(state.matrix)) return;
  // In this mode the instances become separate draws in their given order. Each passes through
  // clipAndPush by itself, so a logical flush may fall between two of them.
  if (m_context->frameInterlockMode() == InterlockMode::atomics) {
    for (size_t i = 0; i < instances->count(); i++) {
      const ImageMeshInstances::Instance& in = instances->data()[i];
      // The instance's matrix applies first and the state's after it, so instances are placed in
      // the renderer's current space.
      const Mat2D matrix =
          state.matrix * Mat2D(in.matrix[0], in.matrix[1], in.matrix[2], in.matrix[3], in.matrix[4], in.matrix[5]);
      // A NaN or negative opacity ends as 0, and the upper limit is applied when the draw is made:
      // an instance at 3 under a state at 0.5 gives 1.5, drawn as 1.
      const float alpha = std::max(0.0f, state.opacity * (std::isnan(in.opacity) ? 0.0f : in.opacity));
      const float extra[4] = {in.extra0[0], in.extra0[1], in.extra1[0], in.extra1[1]};
      // One instance with a non-finite matrix is skipped, and the rest are still drawn.
      if (!isFinite(matrix)) continue;
      clipAndPush([&](const IAABB& limits) -> Draw* {
        return m_context->perFrameArena(0).make<ImageMeshDraw>(
            limits, matrix, BlendMode::srcOver, ref_rcp(image->texture()), sampler, vertices, uvCoords, indices,
            indexCount, std::min(alpha, 1.0f), in.secondFactor, extra);
      });
    }
    return;
  }
  // White with its alpha scaled by the state's opacity, so 0.5 gives 0x80FFFFFF. The instances go
  // to a single draw here, with the state's matrix and opacity passed beside them instead of being
  // multiplied into each one.
  const ColorInt modulation = colorTimesOpacity(0xFFFFFFFF, state.opacity);
  clipAndPush([&](const IAABB& limits) -> Draw* {
    return m_context->perFrameArena(0).make<ImageMeshInstancedDraw>(limits, state.matrix, ref_rcp(image->texture()),
                                                                    sampler, vertices, uvCoords, indices, indexCount,
                                                                    instances, modulation, state.opacity);
  });
}

}  // namespace rive
