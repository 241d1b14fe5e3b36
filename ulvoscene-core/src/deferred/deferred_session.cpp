// The deferred session: recording makers, canvas content, routing and
// segments, and the frame reset.
#include "deferred_session.h"

namespace rive::cmd {

// Canvas backings.

void CanvasReleaseOwner::give(rcp<gpu::RenderTarget> target, rcp<gpu::Texture> texture) {
  // While the owner is open the pair is only queued, so a backing is not released wherever its
  // canvas happens to die but by whoever calls take() or close().
  std::unique_lock lock(m_mutex);
  if (m_closed) {
    lock.unlock();
    return;  // released here, by the pair going out of scope
  }
  m_queued.emplace_back(std::move(target), std::move(texture));
}

// The move leaves the queue empty, and the caller releases the backings when it drops the result,
// outside the mutex.
CanvasBackings CanvasReleaseOwner::take() {
  std::lock_guard lock(m_mutex);
  return std::move(m_queued);
}

// The local list is declared before the lock and so destroyed after it: the queued backings are
// released with the mutex already free. From here on give() queues nothing.
void CanvasReleaseOwner::close() {
  CanvasBackings released;
  std::lock_guard lock(m_mutex);
  m_closed = true;
  released.swap(m_queued);
}

DeferredRenderCanvasImage::~DeferredRenderCanvasImage() {
  // The extra reference carries the texture past this destructor; without it the image's own
  // reference could be the last one and release the texture here.
  if (texture()) m_owner->give(nullptr, ref_rcp(const_cast<gpu::Texture*>(texture())));
}

// The base is initialised before the members, so the image gets its copy of the owner before the
// parameter is moved from.
DeferredRenderCanvas::DeferredRenderCanvas(uint32_t width, uint32_t height, std::shared_ptr<CanvasReleaseOwner> owner)
    : RenderCanvas(make_rcp<DeferredRenderCanvasImage>(width, height, owner), width, height, 0),
      m_owner(std::move(owner)) {}

DeferredRenderCanvas::~DeferredRenderCanvas() {
  if (backing()) m_owner->give(ref_rcp(backing()), nullptr);
}

// The factory part.

DeferredFactory::DeferredFactory() : m_stream(std::make_shared<DeferredCommandBuffer>()) {
  registerCommandStream(m_stream.get());
}

// Unregistering comes first, so resources that outlive the factory can no longer post; the drain
// then takes what was posted until that moment.
DeferredFactory::~DeferredFactory() {
  unregisterCommandStream(m_stream.get());
  m_stream->drainReleases();
}

namespace {
// The 8 bytes that open the payload of every make command in this class.
void writeId(DeferredCommandBuffer& s, const DeferredResourceBase& r) {
  s.u32(r.id.index);
  s.u32(r.id.generation);
}
}  // namespace

rcp<RenderBuffer> DeferredFactory::makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags, size_t size) {
  auto buffer = make_rcp<DeferredRenderBuffer>(m_stream, type, flags, size);
  m_stream->op(Op::makeRenderBuffer);
  writeId(*m_stream, *buffer);
  m_stream->u8(static_cast<uint8_t>(type));
  m_stream->u8(static_cast<uint8_t>(flags));
  // Two bytes of padding bring the payload to the 16 bytes that kPayloadSize gives for this
  // opcode.
  m_stream->u16(0);
  m_stream->u32(static_cast<uint32_t>(size));
  return buffer;
}

rcp<ImageMeshInstances> DeferredFactory::makeImageMeshInstances(uint64_t count) {
  auto instances = make_rcp<DeferredImageMeshInstances>(m_stream, static_cast<size_t>(count));
  m_stream->op(Op::makeImageMeshInstances);
  writeId(*m_stream, *instances);
  m_stream->u32(static_cast<uint32_t>(count));
  return instances;
}

// Writes the blobs and the start of the command, opcode and id. The caller must append the rest of
// the payload straight away, in its own field order, because the replay steps by fixed sizes and
// anything written in between would shift the commands after it.
DeferredFactory::Gradient DeferredFactory::beginGradient(Op op, const ColorInt colors[], const float stops[],
                                                         size_t count) {
  Gradient made{make_rcp<DeferredRenderShader>(m_stream, ResourceKind::shader), 0, 0};
  made.colorsAt = m_stream->appendBlob(colors, count * 4);
  made.stopsAt = m_stream->appendBlob(stops, count * 4);
  m_stream->op(op);
  writeId(*m_stream, *made.shader);
  return made;
}

rcp<RenderShader> DeferredFactory::makeLinearGradient(float sx, float sy, float ex, float ey, const ColorInt colors[],
                                                      const float stops[], size_t count) {
  Gradient made = beginGradient(Op::makeLinearGradient, colors, stops, count);
  for (float v : {sx, sy, ex, ey}) m_stream->f32(v);
  m_stream->u64(made.colorsAt);
  m_stream->u64(made.stopsAt);
  // The count takes 8 bytes here but 4 in the other two gradients, which gives 8 + 16 + 24 = 48
  // bytes of payload.
  m_stream->u64(count);
  return made.shader;
}

rcp<RenderShader> DeferredFactory::makeRadialGradient(float cx, float cy, float radius, const ColorInt colors[],
                                                      const float stops[], size_t count) {
  Gradient made = beginGradient(Op::makeRadialGradient, colors, stops, count);
  for (float v : {cx, cy, radius}) m_stream->f32(v);
  m_stream->u32(static_cast<uint32_t>(count));
  m_stream->u64(made.colorsAt);
  m_stream->u64(made.stopsAt);
  return made.shader;
}

rcp<RenderShader> DeferredFactory::makeAngularGradient(const ColorInt colors[], const float stops[], size_t count) {
  Gradient made = beginGradient(Op::makeAngularGradient, colors, stops, count);
  // A filler field: 8 for the id, 4 + 4 and two offsets of 8 make the 32 bytes this opcode has.
  m_stream->u32(0);
  m_stream->u32(static_cast<uint32_t>(count));
  m_stream->u64(made.colorsAt);
  m_stream->u64(made.stopsAt);
  return made.shader;
}

rcp<RenderPath> DeferredFactory::makeRenderPath(const RawPath& raw, FillRule fillRule) {
  auto path = make_rcp<DeferredRenderPath>(m_stream, true, fillRule);
  const uint64_t verbs = m_stream->appendBlob(raw.verbs().data(), raw.verbs().size());
  const uint64_t points = m_stream->appendBlob(raw.points().data(), raw.points().size() * sizeof(Vec2D));
  m_stream->op(Op::makeRenderPath);
  writeId(*m_stream, *path);
  m_stream->u64(verbs);
  m_stream->u64(points);
  m_stream->u32(static_cast<uint32_t>(raw.verbs().size()));
  m_stream->u32(static_cast<uint32_t>(raw.points().size()));
  m_stream->u64(static_cast<uint64_t>(fillRule));
  return path;
}

rcp<RenderPath> DeferredFactory::makeEmptyRenderPath() {
  auto path = make_rcp<DeferredRenderPath>(m_stream, false, FillRule::nonZero);
  m_stream->op(Op::makeEmptyRenderPath);
  writeId(*m_stream, *path);
  return path;
}

rcp<RenderPaint> DeferredFactory::makeRenderPaint() {
  auto paint = make_rcp<DeferredRenderPaint>(m_stream);
  m_stream->op(Op::makeRenderPaint);
  writeId(*m_stream, *paint);
  return paint;
}

namespace {
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | le16(p); }
}  // namespace

// Reads the pixel size from the header of a PNG, GIF, WebP or JPEG without decoding it. Each
// branch checks the length before it reads at fixed offsets. On false the outputs are untouched;
// on true they can still be 0, which the caller has to test.
bool readImageHeaderSize(Span<const uint8_t> bytes, uint32_t* width, uint32_t* height) {
  const uint8_t* b = bytes.data();
  const size_t n = bytes.size();
  if (n >= 24 && b[0] == 137 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
    *width = be32(b + 16), *height = be32(b + 20);
    return true;
  }
  if (n >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') {
    *width = le16(b + 6), *height = le16(b + 8);
    return true;
  }
  if (n >= 30 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0 &&
      std::memcmp(b + 12, "VP8", 3) == 0) {
    // Lossy WebP keeps 14 bits of size in each 16-bit field; the two bits above are a scaling hint
    // and are masked off.
    if (b[15] == ' ') {
      *width = le16(b + 26) & 0x3FFF, *height = le16(b + 28) & 0x3FFF;
      return true;
    }
    if (b[15] == 'L') {
      // Lossless WebP packs both sides minus one into one word: 640 x 480 is stored as 639 in bits
      // 0 to 13 and 479 in bits 14 to 27.
      const uint32_t v = le16(b + 21) | uint32_t(le16(b + 23)) << 16;
      *width = (v & 0x3FFF) + 1, *height = ((v >> 14) & 0x3FFF) + 1;
      return true;
    }
    // The extended form stores each side minus one in 24 bits.
    if (b[15] == 'X') {
      *width = le24(b + 24) + 1, *height = le24(b + 27) + 1;
      return true;
    }
    return false;
  }
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    size_t at = 2;
    // The test on n keeps n - 9 from wrapping, and the bound keeps the furthest byte read, at + 8,
    // inside the data.
    while (n >= 9 && at < n - 9) {
      if (b[at] != 0xFF) {
        ++at;
        continue;
      }
      const uint8_t marker = b[at + 1];
      // Markers C0 to CF start a frame and hold its size, height first, except C4, C8 and CC,
      // which serve other purposes.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        *height = be16(b + at + 5), *width = be16(b + at + 7);
        return true;
      }
      // A segment's length includes its own two bytes but not the marker: an APP0 of length 16 at
      // offset 2 leads to offset 20.
      at += 2 + be16(b + at + 2);
    }
  }
  return false;
}

rcp<RenderImage> DeferredFactory::decodeImage(Span<const uint8_t> encoded) {
  uint32_t width = 0, height = 0;
  // The header is tried first because it is far cheaper than a decode. An unknown format or a zero
  // side falls back to the installed decoder, and if that is missing or fails the image is still
  // recorded, as 0 x 0.
  if (!readImageHeaderSize(encoded, &width, &height) || width == 0 || height == 0) {
    width = height = 0;
    gpu::DecodedBitmap bitmap;
    const gpu::ImageDecoder decoder = gpu::RenderContext::installedImageDecoder();
    if (decoder && decoder(encoded, &bitmap)) width = bitmap.width, height = bitmap.height;
  }
  auto image = make_rcp<DeferredRenderImage>(m_stream, static_cast<int>(width), static_cast<int>(height));
  const uint64_t at = m_stream->appendBlob(encoded.data(), encoded.size());
  m_stream->op(Op::decodeImage);
  writeId(*m_stream, *image);
  m_stream->u64(at);
  m_stream->u32(static_cast<uint32_t>(encoded.size()));
  m_stream->u32(width);
  m_stream->u64(height);
  return image;
}

// The session.

DeferredSession::DeferredSession(const ore::cmd::ReplayCaps& caps) : m_ore(caps) {
  // Both callbacks capture this, so the ore recorder takes its canvas and image ids from the same
  // stream as the 2D commands.
  m_ore.canvasIdOf = [this](gpu::RenderCanvas* canvas) { return canvasId(canvas); };
  m_ore.imageIdOf = [this](RenderImage* image) { return recordedImageId(m_stream, image); };
}

DeferredSession::~DeferredSession() {
  // Closing first makes canvases that die below, or after the session, release their backings at
  // once instead of queueing them where nobody would take them.
  m_releaseOwner->close();
  m_canvasRenderers.clear();
  m_canvases.clear();
}

bool DeferredSession::currentFrameFlag(uint32_t a, uint32_t b, uint32_t c) {
  // Without a render context the answer is true, so supportsCapability then reports every
  // capability as present.
  return m_renderContext ? m_renderContext->currentFrameFlag(a, b, c) : true;
}

bool DeferredSession::supportsCapability(uint32_t capability) { return currentFrameFlag(capability, 0, 0); }

rcp<gpu::RenderCanvas> DeferredSession::makeRenderCanvas(uint32_t width, uint32_t height) {
  if (!m_renderContext) return nullptr;
  return make_rcp<DeferredRenderCanvas>(width, height, m_releaseOwner);
}

rcp<RenderImage> DeferredSession::canvasImage(gpu::RenderCanvas* canvas) {
  return canvas ? ref_rcp<RenderImage>(canvas->image()) : nullptr;
}

// A canvas is known by its image's position among the frame's external images, with the external
// bit removed. The map holds a reference so the canvas lives until resetFrame, after which the
// same canvas may get another id.
uint32_t DeferredSession::canvasId(gpu::RenderCanvas* canvas) {
  const uint32_t id = m_stream->externalId(canvas->image()) & ~kExternalBit;
  m_canvases.try_emplace(id, ref_rcp(canvas));
  return id;
}

Renderer* DeferredSession::beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clearColor) {
  if (!canvas) return nullptr;
  const uint32_t id = canvasId(canvas);
  m_clearColors[id] = clearColor;
  std::unique_ptr<DeferredRenderer>& renderer = m_canvasRenderers[id];
  if (!renderer)
    renderer = std::make_unique<DeferredRenderer>(m_stream, this, id);
  else
    renderer->resetStack();
  renderer->setEnabled(true);
  m_openCanvases.push_back(id);
  // If this canvas is already the open target, route() would return early and no new clear would
  // be recorded. Closing the segment first forces a fresh begin command with the new colour.
  if (m_open.open && m_open.target == id) closeOpenSegment();
  route(id);
  // Set after route(), which opens each segment with 0. Only this first segment is marked; when a
  // nested canvas B interrupts A, the segments are A with 1, B with 1, then A again with 0.
  m_open.beginsContent = 1;
  return renderer.get();
}

void DeferredSession::endCanvasContent(gpu::RenderCanvas* canvas) {
  if (!canvas) return;
  const uint32_t id = canvasId(canvas);
  // Saves left open are unwound while the renderer is still enabled, and only then is it switched
  // off.
  auto found = m_canvasRenderers.find(id);
  if (found != m_canvasRenderers.end()) {
    while (found->second->saveDepth() > 0) found->second->restore();
    found->second->setEnabled(false);
  }
  // The innermost entry goes without being compared with id, so contents have to end in the
  // reverse order of their begins. Recording then returns to the enclosing canvas, else to the
  // screen if one was routed this frame, else to no target.
  if (!m_openCanvases.empty()) m_openCanvases.pop_back();
  if (!m_openCanvases.empty())
    route(m_openCanvases.back());
  else if (m_screenRouted)
    route(m_screenId | kScreenBit);
  else
    closeOpenSegment();
}

// Makes targetId the destination of the commands that follow; routing to the open target costs
// nothing. Bit 63 marks a screen, other values are canvas ids.
void DeferredSession::route(uint64_t targetId) {
  if (m_open.open && m_open.target == targetId) return;
  closeOpenSegment();
  // The start is taken before the begin command is written, so a canvas segment includes its own
  // begin and end commands.
  m_open = {true, targetId, static_cast<uint32_t>(m_stream->commands.size()), 0};
  if (targetId & kScreenBit) {
    m_screenId = targetId & ~kScreenBit;
    m_screenRouted = true;
    return;
  }
  const uint32_t id = static_cast<uint32_t>(targetId) & ~kExternalBit;
  auto colour = m_clearColors.find(id);
  m_stream->op(Op::canvasContentBegin);
  m_stream->u32(id | kExternalBit);
  m_stream->u32(colour == m_clearColors.end() ? 0 : colour->second);
}

void DeferredSession::closeOpenSegment() {
  if (!m_open.open) return;
  m_open.open = false;
  const uint32_t length = static_cast<uint32_t>(m_stream->commands.size());
  if (m_open.target & kScreenBit) {
    // A screen segment has no commands of its own, so one in which nothing was recorded is left
    // out.
    if (m_open.begin < length) m_segments.push_back({1, m_open.target & ~kScreenBit, m_open.begin, length, 0});
    return;
  }
  const uint32_t id = static_cast<uint32_t>(m_open.target) & ~kExternalBit;
  m_stream->op(Op::canvasContentEnd);
  m_stream->u32(id | kExternalBit);
  m_segments.push_back({0, id, m_open.begin, static_cast<uint32_t>(m_stream->commands.size()), m_open.beginsContent});
}

std::unique_ptr<DeferredRenderer> DeferredSession::makeScreenRenderer(uint64_t screenId) {
  return std::make_unique<DeferredRenderer>(m_stream, this, screenId | kScreenBit);
}

// Starts the next frame; the recorded commands and segments are gone afterwards, so they must have
// been consumed. An open segment is dropped without an end command.
void DeferredSession::resetFrame() {
  m_stream->resetFrame();
  // This has to follow the stream's reset, which would otherwise erase the release commands; they
  // now lead the new frame's commands.
  m_stream->drainReleases();
  m_ore.resetFrame();
  // These backings are released when the function returns. Canvases that die in the clears below
  // queue theirs after this take, so those wait for the next reset.
  CanvasBackings released = m_releaseOwner->take();
  m_canvases.clear();
  m_canvasRenderers.clear();
  m_clearColors.clear();
  m_openCanvases.clear();
  m_segments.clear();
  m_open = {};
  m_screenRouted = false;
  m_screenId = 0;
  m_frameLayer = {};
}

}  // namespace rive::cmd
