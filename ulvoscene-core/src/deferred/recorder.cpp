// What the recorder classes write, and when.
#include "recorder.h"

#include <atomic>
#include <cstdio>

namespace rive::cmd {

// Turns calls on paths, paints, buffers, instances and a renderer into ops on a shared
// DeferredCommandBuffer. Each resource keeps its current state in memory and writes edits under
// its stream index; renderer calls write ops that name those resources by index and, where edits
// matter, by version. A path collects verbs in memory until a draw, a clip or an add flushes them,
// so a draw must flush, then stamp, then read the version. An edit to a resource already used in
// the frame opens a new version first, through bumpVersion. Indices mean something only within one
// stream, hence the stream checks on incoming objects.
void reportForeignResource(const char* operation) {
  static std::atomic<uint32_t> printed{0};
  // fetch_add returns the count before the addition, so values 0 to 15 print: 16 messages in all,
  // shared by every operation. Relaxed order is enough because no other data depends on the
  // counter.
  if (printed.fetch_add(1, std::memory_order_relaxed) < 16)
    std::fprintf(stderr,
                 "rive deferred: %s with a foreign resource (made by a different factory), draw will be dropped\n",
                 operation);
}

// The id is allocated through the member stream, since the parameter is empty after the move.
// Members initialise in declaration order, so stream has to stay declared ahead of id.
DeferredResourceBase::DeferredResourceBase(std::shared_ptr<DeferredCommandBuffer> stream_, ResourceKind kind_)
    : stream(std::move(stream_)), kind(kind_), id(stream->allocate(kind_)) {}

// The destructor body runs before the members are destroyed, so the shared stream is still held
// while the release is posted.
DeferredResourceBase::~DeferredResourceBase() { postDeferredResourceRelease(stream.get(), kind, id); }

// Keeps draws already recorded this frame tied to the state they saw. Say version 3 was used in
// the current epoch: the first edit writes newVersion with 4 and clears lastUse, and a second edit
// returns at once, so both land in version 4. Callers run this before writing their own op, so
// that the edit follows the newVersion record.
void VersionedDeferredResource::bumpVersion() {
  if (lastUse != stream->frameEpoch) return;
  ++version;
  lastUse = kNoId;
  stream->op(Op::newVersion);
  stream->u8(static_cast<uint8_t>(kind));
  stream->zeros(3);
  stream->u32(id.index);
  stream->u32(version);
}

// Paths.

DeferredRenderPath::DeferredRenderPath(std::shared_ptr<DeferredCommandBuffer> stream, bool fillRuleRecorded,
                                       FillRule rule)
    : VersionedDeferredResource(std::move(stream), ResourceKind::path),
      m_fillRule(static_cast<uint32_t>(rule)),
      m_fillRuleRecorded(fillRuleRecorded) {}

// The blobs go in first because the op carries their offsets. The verb count doubles as a byte
// size, which relies on PathVerb taking one byte. A move, a line and a close give 3 verbs and 2
// points: blobs of 3 and 16 bytes.
void DeferredRenderPath::writeVerbsAndPoints(const PathVerb* verbs, size_t verbCount, const Vec2D* points,
                                             size_t pointCount) {
  const uint64_t verbsAt = stream->appendBlob(verbs, verbCount);
  const uint64_t pointsAt = stream->appendBlob(points, pointCount * sizeof(Vec2D));
  stream->op(Op::addRawPath);
  stream->u64(verbsAt);
  stream->u64(pointsAt);
  stream->u32(id.index);
  stream->u32(static_cast<uint32_t>(verbCount));
  stream->u32(static_cast<uint32_t>(pointCount));
  stream->u32(0);
}

// m_full holds the path's known geometry, and the two written counters mark how much of it the
// stream already has. Only the part past them is pending. Comparing verbs is enough, since no
// point is added without a verb.
void DeferredRenderPath::flushPending() {
  const std::vector<PathVerb>& verbs = m_full.verbs();
  const std::vector<Vec2D>& points = m_full.points();
  if (verbs.size() == m_writtenVerbs) return;
  bumpVersion();
  // A tail that opens with a move stands alone and can be appended as it is. After move, line,
  // draw, line, the pending tail opens with a line and continues a contour the stream already
  // holds, so it needs one of the branches below.
  const bool startsContour = m_writtenVerbs == 0 || verbs[m_writtenVerbs] == PathVerb::move;
  if (startsContour) {
    writeVerbsAndPoints(verbs.data() + m_writtenVerbs, verbs.size() - m_writtenVerbs, points.data() + m_writtenPoints,
                        points.size() - m_writtenPoints);
  } else if (m_exact) {
    // With m_exact set, m_full is the complete path, so clearing the recorded one and writing
    // everything again joins the new segments to their contour.
    stream->op(Op::rewind);
    stream->u32(id.index);
    writeVerbsAndPoints(verbs.data(), verbs.size(), points.data(), points.size());
  } else {
    // The best that can be done: a new contour from the last written point.
    RawPath tail;
    tail.moveTo(points[m_writtenPoints - 1]);
    // Walks the points in step with the verbs: move and line take one, quad two, cubic three,
    // close none. With 2 points written, a pending line reads point 2 and a following cubic reads
    // 3 to 5.
    size_t point = m_writtenPoints;
    for (size_t i = m_writtenVerbs; i < verbs.size(); ++i) {
      switch (verbs[i]) {
        case PathVerb::move:
          tail.moveTo(points[point++]);
          break;
        case PathVerb::line:
          tail.lineTo(points[point++]);
          break;
        case PathVerb::quad:
          tail.quadTo(points[point], points[point + 1]), point += 2;
          break;
        case PathVerb::cubic:
          tail.cubicTo(points[point], points[point + 1], points[point + 2]), point += 3;
          break;
        case PathVerb::close:
          tail.close();
          break;
      }
    }
    writeVerbsAndPoints(tail.verbs().data(), tail.verbs().size(), tail.points().data(), tail.points().size());
  }
  // The counters index m_full, so they take its sizes even when the tail branch wrote an extra
  // move.
  m_writtenVerbs = verbs.size();
  m_writtenPoints = points.size();
}

// Exact comparison, with no tolerance. An empty path answers false, so a first segment is not
// dropped.
bool DeferredRenderPath::atLastPoint(float x, float y) const {
  if (m_full.points().empty()) return false;
  const Vec2D last = m_full.points().back();
  return last.x == x && last.y == y;
}

// Verbs still pending are discarded without reaching the stream. The emptied m_full matches the
// recorded path again, so m_exact can return to true.
void DeferredRenderPath::rewind() {
  bumpVersion();
  m_full = RawPath();
  m_writtenVerbs = m_writtenPoints = 0;
  m_exact = true;
  stream->op(Op::rewind);
  stream->u32(id.index);
}

void DeferredRenderPath::fillRule(FillRule value) {
  const uint32_t rule = static_cast<uint32_t>(value);
  // Until a rule has been recorded, even a value equal to m_fillRule is written.
  if (m_fillRuleRecorded && rule == m_fillRule) return;
  bumpVersion();
  m_fillRule = rule;
  m_fillRuleRecorded = true;
  stream->op(Op::fillRule);
  stream->u32(id.index);
  stream->u8(static_cast<uint8_t>(rule));
  stream->zeros(3);
}

void DeferredRenderPath::addRawPath(const RawPath& path) {
  // Pending segments must precede the added path in the stream, as they do in m_full.
  flushPending();
  // Needed for the case where the flush had nothing to write and returned before bumping; after a
  // flush that did bump, this does nothing.
  bumpVersion();
  writeVerbsAndPoints(path.verbs().data(), path.verbs().size(), path.points().data(), path.points().size());
  m_full.addPath(path);
  // The added verbs are already in the stream, so the counters move past them; otherwise the next
  // flush would write them twice.
  m_writtenVerbs = m_full.verbs().size();
  m_writtenPoints = m_full.points().size();
}

void DeferredRenderPath::addRenderPath(RenderPath* path, const Mat2D& transform) {
  auto* source = dynamic_cast<DeferredRenderPath*>(path);
  if (source && source->stream != stream) source = nullptr;
  // The op names the source by index only, so the source's pending verbs must be in the stream
  // before it. When a path is added to itself, the second flush finds nothing left.
  if (source) source->flushPending();
  flushPending();
  bumpVersion();
  stream->op(Op::addRenderPath);
  stream->u32(id.index);
  stream->u32(source ? source->id.index : kNoId);
  stream->mat(transform);
  if (source && source->m_exact) {
    const RawPath added = source->m_full;  // a path may be added to itself
    m_full.addPath(added, &transform);
  } else {
    // The added geometry is not fully known here, so m_full no longer matches the recorded path.
    // From now until rewind, flushPending must not clear and rewrite it, or the added part would
    // be lost.
    m_exact = false;
  }
  m_writtenVerbs = m_full.verbs().size();
  m_writtenPoints = m_full.points().size();
}

// Touches only m_full, as do lineTo, cubicTo and close; the version bump and the op wait for the
// flush, so a run of segments becomes one addRawPath.
void DeferredRenderPath::moveTo(float x, float y) { m_full.moveTo(x, y); }

void DeferredRenderPath::lineTo(float x, float y) {
  if (!atLastPoint(x, y)) m_full.lineTo(x, y);
}

void DeferredRenderPath::cubicTo(float ox, float oy, float ix, float iy, float x, float y) {
  // Dropped only when both control points and the end coincide with the last point; a loop that
  // merely ends where it began is kept.
  if (atLastPoint(ox, oy) && atLastPoint(ix, iy) && atLastPoint(x, y)) return;
  m_full.cubicTo(ox, oy, ix, iy, x, y);
}

void DeferredRenderPath::close() { m_full.close(); }

// Paints: a setting is written only when it changes, so a fresh paint at
// replay, which starts from the same defaults, ends with the same values.

void DeferredRenderPaint::byteSetting(Op op, uint8_t& current, uint8_t value) {
  if (current == value) return;
  bumpVersion();
  current = value;
  stream->op(op);
  stream->u32(id.index);
  stream->u8(value);
  stream->zeros(3);
}

void DeferredRenderPaint::floatSetting(Op op, float& current, float value) {
  // A NaN never equals itself, so setting NaN writes an op each time.
  if (current == value) return;
  bumpVersion();
  current = value;
  stream->op(op);
  stream->u32(id.index);
  stream->f32(value);
}

void DeferredRenderPaint::style(RenderPaintStyle value) {
  byteSetting(Op::style, m_style, static_cast<uint8_t>(value));
}
void DeferredRenderPaint::join(StrokeJoin value) { byteSetting(Op::join, m_join, static_cast<uint8_t>(value)); }
void DeferredRenderPaint::cap(StrokeCap value) { byteSetting(Op::cap, m_cap, static_cast<uint8_t>(value)); }
void DeferredRenderPaint::strokeAlignment(uint8_t value) { byteSetting(Op::strokeAlignment, m_strokeAlignment, value); }
void DeferredRenderPaint::blendMode(BlendMode value) {
  byteSetting(Op::blendMode, m_blendMode, static_cast<uint8_t>(value));
}
void DeferredRenderPaint::thickness(float value) { floatSetting(Op::thickness, m_thickness, value); }
void DeferredRenderPaint::feather(float value) { floatSetting(Op::feather, m_feather, value); }
void DeferredRenderPaint::paintAmount(float value) { floatSetting(Op::paintAmount, m_paintAmount, value); }

void DeferredRenderPaint::color(ColorInt value) {
  // After a shader change the colour is written again: the live paint's
  // colour and shader replace each other.
  if (value == m_color && !m_colorForced) return;
  bumpVersion();
  m_color = value;
  // One write per shader change is enough. For red, shader, red, the second red is written
  // although m_color already equals it; a third red is skipped.
  m_colorForced = false;
  stream->op(Op::color);
  stream->u32(id.index);
  stream->u32(value);
}

void DeferredRenderPaint::shader(rcp<RenderShader> shader) {
  if (shader.get() == m_shader.get()) return;
  bumpVersion();
  // The cast has to come before the move, which leaves the parameter empty.
  auto* recorded = dynamic_cast<DeferredRenderShader*>(shader.get());
  m_shader = std::move(shader);
  m_colorForced = true;
  stream->op(Op::shader);
  stream->u32(id.index);
  // A null shader and one from another stream are both written as kNoId.
  stream->u32(recorded && recorded->stream == stream ? recorded->id.index : kNoId);
}

void DeferredRenderPaint::setGradientTransform(const Mat2D& transform) {
  // Compares bits, not values: 0 and -0 count as a change, while an identical NaN does not.
  if (std::memcmp(&transform, &m_shaderTransform, sizeof(Mat2D)) == 0) return;
  bumpVersion();
  m_shaderTransform = transform;
  stream->op(Op::shaderTransform);
  stream->u32(id.index);
  stream->mat(transform);
}

void DeferredRenderPaint::image(rcp<RenderImage> image, ImageSampler sampler, const Mat2D& matrix) {
  uint32_t imageId = kNoId;
  bool external = false;
  if (auto* own = dynamic_cast<DeferredRenderImage*>(image.get()); own && own->stream == stream) {
    imageId = own->id.index;
  } else if (image) {
    imageId = stream->externalId(image.get());
    external = true;
  }
  const uint8_t bytes[3] = {static_cast<uint8_t>(sampler.wrapX), static_cast<uint8_t>(sampler.wrapY),
                            static_cast<uint8_t>(sampler.filter)};
  // External images skip this shortcut and are written on each call, even with nothing changed.
  // m_imageRecorded makes the first call write whatever its values.
  if (!external && m_imageRecorded && imageId == m_imageId && std::memcmp(bytes, m_sampler, 3) == 0 &&
      std::memcmp(&matrix, &m_imageMatrix, sizeof(Mat2D)) == 0)
    return;
  bumpVersion();
  m_imageRecorded = true;
  m_imageId = imageId;
  std::memcpy(m_sampler, bytes, 3);
  m_imageMatrix = matrix;
  m_image = std::move(image);
  stream->op(Op::image);
  stream->u32(id.index);
  stream->u32(imageId);
  stream->u8(bytes[0]);
  stream->u8(bytes[1]);
  stream->u8(bytes[2]);
  stream->u8(0);
  stream->mat(matrix);
}

void DeferredRenderPaint::invalidateStroke() {
  if (m_invalidateRecorded) return;
  bumpVersion();
  m_invalidateRecorded = true;
  stream->op(Op::invalidateStroke);
  stream->u32(id.index);
}

// Buffers and instances: their whole contents after each edit.

void* DeferredRenderBuffer::map() {
  // Resizing to the same size keeps the earlier bytes, so a caller may edit a part and unmap still
  // records the whole buffer.
  m_contents.resize(sizeInBytes());
  return m_contents.data();
}

void DeferredRenderBuffer::unmap() {
  bumpVersion();
  const uint64_t offset = stream->appendBlob(m_contents.data(), m_contents.size());
  stream->op(Op::bufferContents);
  stream->u64(offset);
  stream->u32(id.index);
  stream->u32(static_cast<uint32_t>(m_contents.size()));
}

void DeferredImageMeshInstances::touched() {
  bumpVersion();
  const uint64_t offset = stream->appendBlob(data(), count() * sizeof(Instance));
  stream->op(Op::instancesContents);
  stream->u64(offset);
  stream->u32(id.index);
  // Records the number of instances, whereas bufferContents records bytes; the blob itself is
  // count times sizeof(Instance).
  stream->u32(static_cast<uint32_t>(count()));
}

// The renderer.

bool DeferredRenderer::begin() {
  // Each renderer op is preceded by this call, which points the router at m_target. On false the
  // caller must write nothing.
  if (m_disabled) return false;
  if (m_router) m_router->route(m_target);
  return true;
}

// Null for a null path, another class or another stream, so callers need a single check.
DeferredRenderPath* DeferredRenderer::ownPath(RenderPath* path) const {
  auto* own = dynamic_cast<DeferredRenderPath*>(path);
  return own && own->stream == m_stream ? own : nullptr;
}

DeferredRenderBuffer* DeferredRenderer::ownBuffer(RenderBuffer* buffer) const {
  auto* own = dynamic_cast<DeferredRenderBuffer*>(buffer);
  return own && own->stream == m_stream ? own : nullptr;
}

// Null gives kNoId, an image of this stream its own index, and any other image an external id, so
// foreign images are still recorded, unlike foreign paths and buffers.
uint32_t recordedImageId(const std::shared_ptr<DeferredCommandBuffer>& stream, const RenderImage* image) {
  if (!image) return kNoId;
  if (auto* own = dynamic_cast<const DeferredRenderImage*>(image); own && own->stream == stream) return own->id.index;
  return stream->externalId(image);
}

uint32_t DeferredRenderer::imageId(const RenderImage* image) const { return recordedImageId(m_stream, image); }

void DeferredRenderer::save() {
  if (!begin()) return;
  m_stack.push_back(m_stack.back());
  m_stream->op(Op::save);
}

void DeferredRenderer::restore() {
  // The bottom entry is never popped, so a restore without a matching save writes nothing and
  // m_stack.back() stays valid. After one save, a second restore is ignored.
  if (m_stack.size() <= 1 || !begin()) return;
  m_stack.pop_back();
  m_stream->op(Op::restore);
}

void DeferredRenderer::transform(const Mat2D& m) {
  if (!begin()) return;
  // Multiplying on the right applies m to points before the transforms already in place.
  m_stack.back() = m_stack.back() * m;
  m_stream->op(Op::transform);
  m_stream->mat(m);
}

void DeferredRenderer::drawPath(RenderPath* renderPath, RenderPaint* renderPaint) {
  DeferredRenderPath* path = ownPath(renderPath);
  auto* paint = dynamic_cast<DeferredRenderPaint*>(renderPaint);
  if (paint && paint->stream != m_stream) paint = nullptr;
  if (!path || !paint) return reportForeignResource("drawPath");
  // The flush may raise the version, so it precedes both the stamp and the version written below.
  // All this happens before begin, so a disabled renderer still flushes and stamps.
  path->flushPending();
  path->stamp();
  paint->stamp();
  paint->drawn();
  if (!begin()) return;
  m_stream->op(Op::drawPath);
  m_stream->u32(path->id.index);
  m_stream->u32(paint->id.index);
  m_stream->u32(path->version);
  m_stream->u32(paint->version);
  const uint32_t image = paint->imagePaintId();
  // Off the screen target, a paint with an external image adds a second op naming that image.
  // kNoId is ruled out before the bit test, as it is a marker and not an id.
  if (!(m_target & kScreenBit) && image != kNoId && (image & kExternalBit)) {
    m_stream->op(Op::sampledCanvas);
    m_stream->u32(image);
  }
}

void DeferredRenderer::clipPath(RenderPath* renderPath) {
  DeferredRenderPath* path = ownPath(renderPath);
  if (path) path->flushPending(), path->stamp();
  if (!begin()) return;
  m_stream->op(Op::clipPath);
  // Unlike drawPath, a null or foreign path does not drop the call: the clip is recorded with
  // kNoId and version 0.
  m_stream->u32(path ? path->id.index : kNoId);
  m_stream->u32(path ? path->version : 0);
}

void DeferredRenderer::clipPathWithOptions(RenderPath* renderPath, const ClipStrokeOptions& options) {
  DeferredRenderPath* path = ownPath(renderPath);
  if (path) path->flushPending(), path->stamp();
  if (!begin()) return;
  m_stream->op(Op::clipPathWithOptions);
  m_stream->u32(path ? path->id.index : kNoId);
  m_stream->u32(path ? path->version : 0);
  m_stream->f32(options.thickness);
  m_stream->u8(static_cast<uint8_t>(options.join));
  m_stream->u8(static_cast<uint8_t>(options.cap));
  m_stream->u8(static_cast<uint8_t>(options.strokeAlignment));
  m_stream->u8(0);
}

void DeferredRenderer::drawImage(const RenderImage* image, ImageSampler sampler, BlendMode blendMode, float opacity,
                                 uint32_t drawAmount) {
  if (!begin()) return;
  m_stream->op(Op::drawImage);
  m_stream->u32(imageId(image));
  m_stream->u8(static_cast<uint8_t>(sampler.wrapX));
  m_stream->u8(static_cast<uint8_t>(sampler.wrapY));
  m_stream->u8(static_cast<uint8_t>(sampler.filter));
  m_stream->u8(static_cast<uint8_t>(blendMode));
  m_stream->f32(opacity);
  m_stream->u32(drawAmount);
}

void DeferredRenderer::drawImageMesh(const RenderImage* image, ImageSampler sampler, rcp<RenderBuffer> vertices,
                                     rcp<RenderBuffer> uvCoords, rcp<RenderBuffer> indices, uint32_t vertexCount,
                                     uint32_t indexCount, BlendMode blendMode, float opacity, uint32_t drawAmount) {
  DeferredRenderBuffer* v = ownBuffer(vertices.get());
  DeferredRenderBuffer* uv = ownBuffer(uvCoords.get());
  DeferredRenderBuffer* ix = ownBuffer(indices.get());
  // All three buffers must belong to this stream, or the draw is dropped before anything is
  // stamped or written. The image has no such condition.
  if (!v || !uv || !ix) return reportForeignResource("drawImageMesh");
  v->stamp(), uv->stamp(), ix->stamp();
  if (!begin()) return;
  m_stream->op(Op::drawImageMesh);
  m_stream->u32(imageId(image));
  // Three indices, then three versions, both in the order vertices, uvs, indices; a reader has to
  // follow the same layout.
  for (DeferredRenderBuffer* buffer : {v, uv, ix}) m_stream->u32(buffer->id.index);
  for (DeferredRenderBuffer* buffer : {v, uv, ix}) m_stream->u32(buffer->version);
  m_stream->u32(vertexCount);
  m_stream->u32(indexCount);
  m_stream->u8(static_cast<uint8_t>(sampler.wrapX));
  m_stream->u8(static_cast<uint8_t>(sampler.wrapY));
  m_stream->u8(static_cast<uint8_t>(sampler.filter));
  m_stream->u8(static_cast<uint8_t>(blendMode));
  m_stream->f32(opacity);
  m_stream->u32(drawAmount);
}

void DeferredRenderer::drawImageMeshInstanced(const RenderImage* image, ImageSampler sampler,
                                              rcp<RenderBuffer> vertices, rcp<RenderBuffer> uvCoords,
                                              rcp<RenderBuffer> indices, uint32_t vertexCount, uint32_t indexCount,
                                              rcp<ImageMeshInstances> instances) {
  // No instances means nothing to draw, so this returns without a report.
  if (!instances || instances->count() == 0) return;
  DeferredRenderBuffer* v = ownBuffer(vertices.get());
  DeferredRenderBuffer* uv = ownBuffer(uvCoords.get());
  DeferredRenderBuffer* ix = ownBuffer(indices.get());
  auto* in = dynamic_cast<DeferredImageMeshInstances*>(instances.get());
  if (in && in->stream != m_stream) in = nullptr;
  if (!v || !uv || !ix || !in) return reportForeignResource("drawImageMeshInstanced");
  v->stamp(), uv->stamp(), ix->stamp(), in->stamp();
  if (!begin()) return;
  m_stream->op(Op::drawImageMeshInstanced);
  m_stream->u32(imageId(image));
  for (DeferredRenderBuffer* buffer : {v, uv, ix}) m_stream->u32(buffer->id.index);
  for (DeferredRenderBuffer* buffer : {v, uv, ix}) m_stream->u32(buffer->version);
  m_stream->u32(vertexCount);
  m_stream->u32(indexCount);
  m_stream->u32(in->id.index);
  m_stream->u32(in->version);
  m_stream->u8(static_cast<uint8_t>(sampler.wrapX));
  m_stream->u8(static_cast<uint8_t>(sampler.wrapY));
  m_stream->u8(static_cast<uint8_t>(sampler.filter));
  // Fills the fourth byte, where drawImageMesh carries its blend mode; this op has neither blend
  // mode nor opacity.
  m_stream->u8(0);
}

void DeferredRenderer::modulateOpacity(float opacity) {
  if (!begin()) return;
  m_stream->op(Op::modulateOpacity);
  m_stream->f32(opacity);
}

void DeferredRenderer::modulateColor(ColorInt color, bool replace) {
  if (!begin()) return;
  m_stream->op(Op::modulateColor);
  m_stream->u32(color);
  m_stream->u32(replace ? 1 : 0);
}

void DeferredRenderer::applyLayerMask(const RenderImage* image, const uint8_t sampler[3], uint8_t mode) {
  // Only a null image is refused; one from elsewhere gets an external id through imageId.
  if (!image) return reportForeignResource("applyLayerMask");
  if (!begin()) return;
  m_stream->op(Op::applyLayerMask);
  m_stream->u32(imageId(image));
  m_stream->u8(sampler[0]);
  m_stream->u8(sampler[1]);
  m_stream->u8(sampler[2]);
  m_stream->u8(mode);
}

}  // namespace rive::cmd
