// The 2D replay interpreter. Each payload is copied into a zeroed local
// record first (all zeros when the span cuts it), so that nothing is ever
// read past the span.
#include "replay.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace rive::cmd {

// The slots stay dense: with 3 entries, index 3 appends, index 1 overwrites and index 4 is refused
// with false. Callers that keep arrays beside the table grow them only after a true result. An
// appended slot needs no dropOlder, because newVersion parks objects only for indices that already
// have an entry.
template <typename T>
bool HandleTable<T>::store(uint32_t index, uint32_t generation, rcp<T> object) {
  if (index > entries.size()) return false;
  if (index == entries.size()) {
    entries.push_back({std::move(object), generation, 0});
    return true;
  }
  // The version starts again at 0, as it does in a newly recorded resource. Keys in older hold the
  // index and version but no generation, so objects left by the slot's former holder would answer
  // to the new holder's version numbers unless they were dropped here.
  entries[index] = {std::move(object), generation, 0};
  dropOlder(index);
  return true;
}

// A key holds the index in its upper 32 bits and the version in its lower 32: index 5, version 2
// is 0x500000002. Shifting right by 32 therefore matches the parked versions of one slot whatever
// their numbers.
template <typename T>
void HandleTable<T>::dropOlder(uint32_t index) {
  if (older.empty()) return;
  std::erase_if(older, [index](const auto& item) { return uint32_t(item.first >> 32) == index; });
}

// Lets go of the superseded objects but leaves the current entries alone. Call it after the draws
// that name earlier versions have been replayed, since those draws find their objects through
// these maps.
void DeferredReplayState::clearOlderVersions() {
  paths.older.clear();
  paints.older.clear();
  shaders.older.clear();
  images.older.clear();
  buffers.older.clear();
  instances.older.clear();
}

std::unique_ptr<DeferredReplayState> makeDeferredReplayState() { return std::make_unique<DeferredReplayState>(); }
// The new state begins with empty tables, so handles made before the reset no longer resolve and
// the stream has to make its resources again from index 0.
void resetDeferredReplayState(std::unique_ptr<DeferredReplayState>& state) { state = makeDeferredReplayState(); }
void destroyDeferredReplayState(std::unique_ptr<DeferredReplayState>& state) { state.reset(); }

namespace {

// One command's payload, zero-filled past what the span holds.
struct Payload {
  // Must be at least as large as the largest entry of kPayloadSize, because the replay loop copies
  // that many bytes into it. The furthest reads here end exactly at 48, such as the linear
  // gradient's 8-byte count at 40 and the plain mesh draw's last word at 44.
  uint8_t bytes[48] = {};
  uint8_t u8(size_t at) const { return bytes[at]; }
  uint32_t u32(size_t at) const { return readField<uint32_t>(bytes + at); }
  uint64_t u64(size_t at) const { return readField<uint64_t>(bytes + at); }
  float f32(size_t at) const { return readField<float>(bytes + at); }
  // Takes 24 bytes, six floats in a row: mat(12) covers bytes 12 to 35.
  Mat2D mat(size_t at) const {
    Mat2D m;
    for (int i = 0; i < 6; ++i) m[i] = f32(at + 4 * i);
    return m;
  }
};

// Stream values become enumerators only within their ranges.
RenderPaintStyle styleOf(uint8_t v) { return v == 0 ? RenderPaintStyle::stroke : RenderPaintStyle::fill; }
// Values above 2 fall back to a default, so no enumerator outside the handled range reaches a
// renderer. Paint records keep the raw byte and pass through the same mapping again when a paint
// is rebuilt.
StrokeJoin joinOf(uint8_t v) { return v <= 2 ? static_cast<StrokeJoin>(v) : StrokeJoin::miter; }
StrokeCap capOf(uint8_t v) { return v <= 2 ? static_cast<StrokeCap>(v) : StrokeCap::butt; }
// Takes 64 bits because makeRenderPath carries its rule in an 8-byte field. Comparing before
// narrowing makes 0x100000001 fall back to nonZero instead of passing as 1.
FillRule fillRuleOf(uint64_t v) { return v <= 2 ? static_cast<FillRule>(v) : FillRule::nonZero; }
ImageSampler samplerOf(uint8_t wrapX, uint8_t wrapY, uint8_t filter) {
  auto wrap = [](uint8_t v) { return v <= 2 ? static_cast<ImageWrap>(v) : ImageWrap::clamp; };
  return {wrap(wrapX), wrap(wrapY), filter == 1 ? ImageFilter::nearest : ImageFilter::bilinear};
}

// The counter is shared by the whole process and fetch_add returns the value before the addition,
// so the 1st, 121st and 241st calls print. Relaxed order is enough, as no other data depends on
// the count.
void reportDroppedDraw(uint8_t op, uint32_t first, uint32_t second) {
  static std::atomic<uint64_t> reports{0};
  if (reports.fetch_add(1, std::memory_order_relaxed) % 120 == 0)
    std::fprintf(stderr, "rive replay: dropped draw opcode=%u handles=%u,%u (unresolved at replay)\n", op, first,
                 second);
}

// Runs the commands of one replay call, one at a time. Resources live in the DeferredReplayState
// and outlast it; what it holds itself is the renderer that draws currently go to and, unless the
// caller supplies a map, the save depths. It keeps references to the state and the options, so
// both must outlive it.
class Interpreter {
 public:
  Interpreter(Factory* factory, Renderer* renderer, Span<const uint8_t> blobs, DeferredReplayState& state,
              const ReplayOptions& options)
      : m_factory(factory),
        m_renderer(renderer),
        m_current(renderer),
        m_blobs(blobs),
        m_state(state),
        m_options(options),
        m_saveDepths(options.saveDepths ? *options.saveDepths : m_ownDepths) {}

  void execute(uint8_t op, const Payload& p);

 private:
  // The blob range, or an empty span when it does not lie wholly inside.
  Span<const uint8_t> blob(uint64_t offset, uint64_t length) const {
    // The length is compared with what remains after the offset, because offset + length could
    // wrap around. With 100 bytes, offset 90 and length 20, 20 exceeds the remaining 10 and the
    // result is empty.
    if (offset > m_blobs.size() || length > m_blobs.size() - offset) return {};
    return Span<const uint8_t>(m_blobs.data() + offset, static_cast<size_t>(length));
  }
  // count elements of `size` bytes each, without overflow.
  Span<const uint8_t> blobArray(uint64_t offset, uint64_t count, uint64_t size) const {
    // Dividing first keeps count * size from overflowing. With 100 bytes and 8-byte elements, 12
    // pass and 13 are refused. It also bounds a count by the blob's real size, so callers can
    // allocate for it after checking the span.
    if (count > m_blobs.size() / size) return {};
    return blob(offset, count * size);
  }
  RawPath rawPath(const Payload& p, size_t verbsAt, size_t pointsAt, size_t verbCountAt, size_t pointCountAt) const;
  RenderImage* imageById(uint32_t id) const;
  void applyImagePaint(uint32_t index, RenderPaint* paint, uint32_t imageId, const uint8_t sampler[3],
                       const Mat2D& matrix);
  // Drops are counted and reported only when the caller supplied a counter; otherwise the draw is
  // left out silently.
  void dropped(uint8_t op, uint32_t first, uint32_t second) {
    if (!m_options.droppedDraws) return;
    ++*m_options.droppedDraws;
    reportDroppedDraw(op, first, second);
  }
  // The pointer leads into a vector that makeRenderPaint may resize, so it must not be kept from
  // one command to the next.
  PaintRecord* record(uint32_t index) {
    return index < m_state.paintRecords.size() ? &m_state.paintRecords[index] : nullptr;
  }
  void release(uint8_t kind, uint32_t index, uint32_t generation);
  void newVersion(uint8_t kind, uint32_t index, uint32_t version);

  Factory* m_factory;
  Renderer* m_renderer;
  // Null while a canvas's content has no renderer to go to; execute then skips the commands that
  // would use it, until canvasContentEnd sets it back to m_renderer.
  Renderer* m_current;
  Span<const uint8_t> m_blobs;
  DeferredReplayState& m_state;
  const ReplayOptions& m_options;
  // Used when the caller gives no map, so the depths end with this replay. A caller's own map
  // carries them over to its next call. It is declared before m_saveDepths, which may be bound to
  // it.
  std::unordered_map<Renderer*, int> m_ownDepths;
  std::unordered_map<Renderer*, int>& m_saveDepths;
};

// Rebuilds a path from one byte per verb and one Vec2D per point. The offsets are parameters
// because makeRenderPath and addRawPath lay out their payloads differently. An array that does not
// fit the blob comes back empty, and reading stops at the first verb that lacks its points,
// keeping what was built before it.
RawPath Interpreter::rawPath(const Payload& p, size_t verbsAt, size_t pointsAt, size_t verbCountAt,
                             size_t pointCountAt) const {
  const Span<const uint8_t> verbs = blobArray(p.u64(verbsAt), p.u32(verbCountAt), 1);
  const Span<const uint8_t> points = blobArray(p.u64(pointsAt), p.u32(pointCountAt), sizeof(Vec2D));
  const size_t pointCount = points.size() / sizeof(Vec2D);
  // Copied bytewise because a blob offset need not be aligned for Vec2D.
  auto point = [&](size_t i) {
    Vec2D v;
    std::memcpy(&v, points.data() + i * sizeof(Vec2D), sizeof(Vec2D));
    return v;
  };
  RawPath raw;
  size_t next = 0;
  for (size_t i = 0; i < verbs.size(); ++i) {
    const uint8_t verb = verbs.data()[i];
    // Verbs 0, 1, 2 and 4 take 1, 1, 2 and 3 points, and 5 closes without any. The verbs 0, 1, 4,
    // 5 thus use five points; with only four, the cubic finds 2 + 3 > 4 and the path ends after
    // its line.
    const size_t needs = verb == 0 || verb == 1 ? 1 : verb == 2 ? 2 : verb == 4 ? 3 : 0;
    if (verb != 5 && needs == 0) break;  // not a verb
    // Stops instead of skipping the verb, since later verbs would otherwise take points that
    // belong to this one.
    if (next + needs > pointCount) break;
    switch (verb) {
      case 0:
        raw.moveTo(point(next));
        break;
      case 1:
        raw.lineTo(point(next));
        break;
      case 2:
        raw.quadTo(point(next), point(next + 1));
        break;
      case 4:
        raw.cubicTo(point(next), point(next + 1), point(next + 2));
        break;
      case 5:
        raw.close();
        break;
    }
    next += needs;
  }
  return raw;
}

// An id with bit 31 set is external: 0x80000005 asks the resolver for 5, while plain 5 reads slot
// 5 of the images table. kNoId is checked first so that it is never taken for either. Null means
// that the image cannot be resolved now.
RenderImage* Interpreter::imageById(uint32_t id) const {
  if (id == kNoId) return nullptr;
  if (id & kExternalBit)
    return m_options.resolveExternalImage ? m_options.resolveExternalImage(id & ~kExternalBit) : nullptr;
  return m_state.images.current(id);
}

// Sets the paint's image after the caller's filter, which may return another image or null. On
// null the paint is given no image for now and its index joins waitingImagePaints, from which
// retryPendingImagePaints tries again. External images bypass the filter and leave the list alone.
void Interpreter::applyImagePaint(uint32_t index, RenderPaint* paint, uint32_t imageId, const uint8_t sampler[3],
                                  const Mat2D& matrix) {
  RenderImage* image = imageById(imageId);
  if (image && !(imageId & kExternalBit) && m_options.filterImage) {
    image = m_options.filterImage(image);
    std::vector<uint32_t>& waiting = m_state.waitingImagePaints;
    // The list is kept sorted and free of duplicates: with 2 and 7 waiting, 5 goes between them,
    // and a second 5 is not added. lower_bound relies on that order.
    auto at = std::lower_bound(waiting.begin(), waiting.end(), index);
    const bool listed = at != waiting.end() && *at == index;
    if (!image && !listed) waiting.insert(at, index);
    if (image && listed) waiting.erase(at);
  }
  paint->image(ref_rcp(image), samplerOf(sampler[0], sampler[1], sampler[2]), matrix);
}

// Takes effect only if the generation still matches. If slot 4 has been made again with generation
// 2, a release naming generation 1 must not destroy its new object.
void Interpreter::release(uint8_t kind, uint32_t index, uint32_t generation) {
  auto releaseIn = [&](auto& table) {
    if (index >= table.entries.size() || table.entries[index].generation != generation) return false;
    // The entry itself stays, because the other indices are positions in this vector and store
    // accepts no gaps.
    table.entries[index].object.reset();
    table.dropOlder(index);
    return true;
  };
  switch (kind) {
    case 0:
      releaseIn(m_state.paths);
      break;
    case 1:
      // Erased only after a matching release, so that a stale one cannot take the slot's present
      // paint off the waiting list.
      if (releaseIn(m_state.paints)) std::erase(m_state.waitingImagePaints, index);
      break;
    case 2:
      releaseIn(m_state.shaders);
      break;
    case 3:
      releaseIn(m_state.images);
      break;
    case 4:
      releaseIn(m_state.buffers);
      break;
    case 5:
      releaseIn(m_state.instances);
      break;
    default:
      break;
  }
}

// Puts a fresh object in the slot and parks the former one under its old version, where draws
// recorded before the edit still find it. Paths and paints start with the former state, buffers
// with the same description and instances empty. Shaders and images have no case, as the recorder
// gives them no versions.
void Interpreter::newVersion(uint8_t kind, uint32_t index, uint32_t version) {
  auto replace = [&](auto& table, auto made) {
    if (index >= table.entries.size()) return;
    auto& entry = table.entries[index];
    // Must run before entry.version is overwritten, since the key needs the outgoing version. A
    // slot whose object is null has nothing to park.
    if (entry.object) table.older[uint64_t(index) << 32 | entry.version] = std::move(entry.object);
    entry.object = std::move(made);
    entry.version = version;
  };
  switch (kind) {
    case 0: {
      if (index >= m_state.paths.entries.size()) return;
      rcp<RenderPath> path = m_factory->makeEmptyRenderPath();
      // The copy has to be made before replace moves the current path away. Later edits may only
      // append, so the new version needs the geometry so far; the fill rule is set separately from
      // the value kept in fillRules.
      if (RenderPath* current = m_state.paths.current(index); current && path) {
        path->addRenderPath(current, Mat2D());
        path->fillRule(fillRuleOf(index < m_state.fillRules.size() ? m_state.fillRules[index] : 0));
      }
      replace(m_state.paths, std::move(path));
      break;
    }
    case 1: {
      if (index >= m_state.paints.entries.size()) return;
      rcp<RenderPaint> paint = m_factory->makeRenderPaint();
      // The paint is rebuilt from the last values stored for its slot, so a new paint setting must
      // also be kept in PaintRecord and applied here, or it would be lost at the next version.
      if (const PaintRecord* r = record(index); r && paint) {
        paint->style(styleOf(r->style));
        paint->color(r->color);
        paint->thickness(r->thickness);
        paint->join(joinOf(r->join));
        paint->cap(capOf(r->cap));
        paint->strokeAlignment(r->strokeAlignment);
        paint->feather(r->feather);
        paint->paintAmount(r->paintAmount);
        paint->blendMode(blendModeFromValue(r->blendMode));
        paint->setGradientTransform(r->shaderTransform);
        if (r->shader != kNoId) paint->shader(ref_rcp(m_state.shaders.current(r->shader)));
        // Goes through the filter again, so an image that is still not ready puts or keeps this
        // slot on the waiting list for the new paint.
        if (r->image != kNoId) applyImagePaint(index, paint.get(), r->image, r->sampler, r->imageMatrix);
      }
      replace(m_state.paints, std::move(paint));
      break;
    }
    case 4: {
      if (index >= m_state.buffers.entries.size()) return;
      const BufferDescription d =
          index < m_state.bufferDescriptions.size() ? m_state.bufferDescriptions[index] : BufferDescription{};
      // The old bytes are not copied: the new buffer is filled by a following bufferContents
      // command, which carries the buffer's full size.
      replace(m_state.buffers, m_factory->makeRenderBuffer(static_cast<RenderBufferType>(d.type & 1),
                                                           static_cast<RenderBufferFlags>(d.flags & 1), d.size));
      break;
    }
    case 5:
      replace(m_state.instances, m_factory->makeImageMeshInstances(0));
      break;
    default:
      break;
  }
}

// Instances made empty above this count; their contents command sizes them.
constexpr uint32_t kMaxMadeInstances = 1 << 16;

void Interpreter::execute(uint8_t op, const Payload& p) {
  // This range has to cover the cases below that go through m_current, as they do not test it
  // themselves. canvasContentEnd must stay outside it, or a null m_current could never be
  // replaced.
  if (op >= 29 && op <= 40 && !m_current) return;
  DeferredReplayState& s = m_state;
  switch (static_cast<Op>(op)) {
    case Op::makeRenderPath: {
      const uint64_t rule = p.u64(32);
      if (s.paths.store(p.u32(0), p.u32(4), m_factory->makeRenderPath(rawPath(p, 8, 16, 24, 28), fillRuleOf(rule)))) {
        // Keeps fillRules as long as the paths table, which lets the fillRule case index it
        // unchecked once a path has been found.
        s.fillRules.resize(s.paths.entries.size());
        s.fillRules[p.u32(0)] = static_cast<uint8_t>(fillRuleOf(rule));
      }
      break;
    }
    case Op::makeEmptyRenderPath:
      if (s.paths.store(p.u32(0), p.u32(4), m_factory->makeEmptyRenderPath())) {
        s.fillRules.resize(s.paths.entries.size());
        s.fillRules[p.u32(0)] = 0;
      }
      break;
    case Op::makeRenderPaint:
      if (s.paints.store(p.u32(0), p.u32(4), m_factory->makeRenderPaint())) {
        s.paintRecords.resize(s.paints.entries.size());
        // The slot may have belonged to another paint, whose settings and place on the waiting
        // list must not pass to this one.
        s.paintRecords[p.u32(0)] = PaintRecord{};
        std::erase(s.waitingImagePaints, p.u32(0));
      }
      break;
    case Op::makeLinearGradient:
    case Op::makeRadialGradient:
    case Op::makeAngularGradient: {
      const bool linear = op == uint8_t(Op::makeLinearGradient), radial = op == uint8_t(Op::makeRadialGradient);
      // The count and array offsets move with the number of floats in front. Linear has four
      // floats from 8, offsets at 24 and 32 and a 64-bit count at 40; radial has three floats,
      // then its count at 20 and offsets at 24 and 32; angular has its count at 12 and offsets at
      // 16 and 24.
      const uint64_t count = linear ? p.u64(40) : p.u32(radial ? 20 : 12);
      const size_t colorsAt = linear || radial ? 24 : 16;
      const Span<const uint8_t> colors = blobArray(p.u64(colorsAt), count, 4);
      const Span<const uint8_t> stops = blobArray(p.u64(colorsAt + 8), count, 4);
      // Checked before the vectors are sized, so a count that the blob cannot back allocates
      // nothing.
      if (count && (!colors.data() || !stops.data())) break;
      std::vector<ColorInt> c(count);
      std::vector<float> st(count);
      if (count) std::memcpy(c.data(), colors.data(), count * 4), std::memcpy(st.data(), stops.data(), count * 4);
      rcp<RenderShader> shader =
          linear ? m_factory->makeLinearGradient(p.f32(8), p.f32(12), p.f32(16), p.f32(20), c.data(), st.data(), count)
          : radial ? m_factory->makeRadialGradient(p.f32(8), p.f32(12), p.f32(16), c.data(), st.data(), count)
                   : m_factory->makeAngularGradient(c.data(), st.data(), count);
      s.shaders.store(p.u32(0), p.u32(4), std::move(shader));
      break;
    }
    case Op::decodeImage: {
      const Span<const uint8_t> bytes = blob(p.u64(8), p.u32(16));
      rcp<RenderImage> image = m_options.decodeImage
                                   ? m_options.decodeImage(bytes, p.u32(20), static_cast<uint32_t>(p.u64(24)))
                                   : m_factory->decodeImage(bytes);
      // A null image is stored as well: the slot then exists, and the next image's index is not
      // refused as a gap.
      s.images.store(p.u32(0), p.u32(4), std::move(image));
      break;
    }
    case Op::makeRenderBuffer: {
      const BufferDescription d{static_cast<uint8_t>(p.u8(8) & 1), static_cast<uint8_t>(p.u8(9) & 1), p.u32(12)};
      if (s.buffers.store(p.u32(0), p.u32(4),
                          m_factory->makeRenderBuffer(static_cast<RenderBufferType>(d.type),
                                                      static_cast<RenderBufferFlags>(d.flags), d.size))) {
        // newVersion makes the replacement buffer from this description, so it must follow each
        // successful store.
        s.bufferDescriptions.resize(s.buffers.entries.size());
        s.bufferDescriptions[p.u32(0)] = d;
      }
      break;
    }
    case Op::bufferContents: {
      RenderBuffer* buffer = s.buffers.current(p.u32(8));
      const Span<const uint8_t> bytes = blob(p.u64(0), p.u32(12));
      // An empty span is an error only when bytes were announced; a count of zero is valid.
      if (!buffer || (p.u32(12) && !bytes.data())) break;
      // The recorder writes the buffer's size; a longer count is cut to it.
      const size_t length = std::min(bytes.size(), buffer->sizeInBytes());
      if (void* mapped = buffer->map()) {
        if (length) std::memcpy(mapped, bytes.data(), length);
      }
      buffer->unmap();
      break;
    }
    case Op::makeImageMeshInstances:
      s.instances.store(p.u32(0), p.u32(4),
                        m_factory->makeImageMeshInstances(p.u32(8) <= kMaxMadeInstances ? p.u32(8) : 0));
      break;
    case Op::instancesContents: {
      ImageMeshInstances* instances = s.instances.current(p.u32(8));
      const uint32_t count = p.u32(12);
      const Span<const uint8_t> records = blobArray(p.u64(0), count, sizeof(ImageMeshInstances::Instance));
      if (!instances || (count && !records.data())) break;
      // Resizing comes before data() is taken, so that there is room for count records. The check
      // above has already tied count to the bytes present, and touched() follows the copy to
      // announce the finished contents.
      instances->resize(count);
      if (count) std::memcpy(static_cast<void*>(instances->data()), records.data(), records.size());
      instances->touched();
      break;
    }
    case Op::releaseResource:
      release(p.u8(0), p.u32(4), p.u32(8));
      break;
    case Op::rewind:
      if (RenderPath* path = s.paths.current(p.u32(0))) path->rewind();
      break;
    case Op::fillRule:
      if (RenderPath* path = s.paths.current(p.u32(0))) {
        path->fillRule(fillRuleOf(p.u8(4)));
        // A path found at this index proves that the index lies within fillRules. The stored rule
        // is what newVersion gives the path's next version.
        s.fillRules[p.u32(0)] = static_cast<uint8_t>(fillRuleOf(p.u8(4)));
      }
      break;
    case Op::addRawPath:
      if (RenderPath* path = s.paths.current(p.u32(16))) path->addRawPath(rawPath(p, 0, 8, 20, 24));
      break;
    case Op::addRenderPath: {
      RenderPath* path = s.paths.current(p.u32(0));
      RenderPath* source = p.u32(4) == kNoId ? nullptr : s.paths.current(p.u32(4));
      if (!path || !source) break;
      if (source == path) {
        // A path added to itself: copy it first, the live path appends to what it reads.
        rcp<RenderPath> copy = m_factory->makeEmptyRenderPath();
        if (!copy) break;
        // Copied with the identity matrix, so that the recorded matrix is applied just once, in
        // the second call.
        copy->addRenderPath(source, Mat2D());
        path->addRenderPath(copy.get(), p.mat(8));
      } else {
        path->addRenderPath(source, p.mat(8));
      }
      break;
    }
    case Op::style:
    case Op::color:
    case Op::thickness:
    case Op::join:
    case Op::cap:
    case Op::strokeAlignment:
    case Op::feather:
    case Op::paintAmount:
    case Op::blendMode:
    case Op::shader:
    case Op::shaderTransform:
    case Op::image:
    case Op::invalidateStroke: {
      const uint32_t index = p.u32(0);
      RenderPaint* paint = s.paints.current(index);
      PaintRecord* r = record(index);
      // Settings for a released or never made paint are skipped, and the record stays unchanged
      // too.
      if (!paint || !r) break;
      // Both read the same place in the payload, as a byte and as a float; the opcode decides
      // which one has meaning.
      const uint8_t b = p.u8(4);
      const float f = p.f32(4);
      switch (static_cast<Op>(op)) {
        case Op::style:
          // The assignment inside the call stores the raw value for newVersion, while the paint
          // gets the range-checked one. The cases below follow the same pattern.
          paint->style(styleOf(r->style = b));
          break;
        case Op::color:
          paint->color(r->color = p.u32(4));
          break;
        case Op::thickness:
          paint->thickness(r->thickness = f);
          break;
        case Op::join:
          paint->join(joinOf(r->join = b));
          break;
        case Op::cap:
          paint->cap(capOf(r->cap = b));
          break;
        case Op::strokeAlignment:
          paint->strokeAlignment(r->strokeAlignment = b);
          break;
        case Op::feather:
          paint->feather(r->feather = f);
          break;
        case Op::paintAmount:
          paint->paintAmount(r->paintAmount = f);
          break;
        case Op::blendMode:
          paint->blendMode(blendModeFromValue(r->blendMode = b));
          break;
        case Op::shader:
          r->shader = p.u32(4);
          paint->shader(ref_rcp(r->shader == kNoId ? nullptr : s.shaders.current(r->shader)));
          break;
        case Op::shaderTransform:
          paint->setGradientTransform(r->shaderTransform = p.mat(4));
          break;
        case Op::image: {
          r->image = p.u32(4);
          // The three sampler bytes sit at 8 to 10, and the matrix starts at the next 4-byte
          // boundary, 12.
          std::memcpy(r->sampler, p.bytes + 8, 3);
          r->imageMatrix = p.mat(12);
          applyImagePaint(index, paint, r->image, r->sampler, r->imageMatrix);
          break;
        }
        default:
          // Nothing is recorded, because this is a one-time notice and not a setting that a new
          // version would have to repeat.
          paint->invalidateStroke();
          break;
      }
      break;
    }
    case Op::save:
      m_current->save();
      ++m_saveDepths[m_current];
      break;
    case Op::restore: {
      // A renderer seen for the first time starts at 0. After save, restore, restore, the second
      // restore finds depth 0 and is ignored, so the stream cannot pop states that were saved
      // outside it.
      int& depth = m_saveDepths[m_current];
      if (depth > 0) --depth, m_current->restore();
      break;
    }
    case Op::transform:
      m_current->transform(p.mat(0));
      break;
    case Op::drawPath: {
      // Draws look up an index together with a version, whereas edits use the current object. If
      // path 3 is drawn, edited and drawn again, the first draw names version 0 and finds it among
      // the older ones even though the slot already holds version 1.
      RenderPath* path = s.paths.find(p.u32(0), p.u32(8));
      RenderPaint* paint = s.paints.find(p.u32(4), p.u32(12));
      if (path && paint)
        m_current->drawPath(path, paint);
      else
        dropped(op, p.u32(0), p.u32(4));
      break;
    }
    case Op::clipPath:
      if (RenderPath* path = s.paths.find(p.u32(0), p.u32(4))) m_current->clipPath(path);
      break;
    case Op::clipPathWithOptions:
      if (RenderPath* path = s.paths.find(p.u32(0), p.u32(4)))
        m_current->clipPathWithOptions(path, {p.f32(8), p.u8(12), p.u8(13), p.u8(14)});
      break;
    case Op::drawImage:
      if (RenderImage* image = imageById(p.u32(0)))
        m_current->drawImage(image, samplerOf(p.u8(4), p.u8(5), p.u8(6)), blendModeFromValue(p.u8(7)), p.f32(8),
                             p.u32(12));
      else
        dropped(op, p.u32(0), 0);
      break;
    case Op::drawImageMesh:
    case Op::drawImageMeshInstanced: {
      // Both layouts agree up to byte 35. The instanced one then has the instances' index at 36,
      // their version at 40 and the sampler at 44; the plain one has the sampler at 36, blend mode
      // at 39, opacity at 40 and draw amount at 44.
      const bool instanced = op == uint8_t(Op::drawImageMeshInstanced);
      RenderImage* image = imageById(p.u32(0));
      RenderBuffer* vertices = s.buffers.find(p.u32(4), p.u32(16));
      RenderBuffer* uvs = s.buffers.find(p.u32(8), p.u32(20));
      RenderBuffer* indices = s.buffers.find(p.u32(12), p.u32(24));
      ImageMeshInstances* in = instanced ? s.instances.find(p.u32(36), p.u32(40)) : nullptr;
      // Widened to 64 bits so that the size products below cannot wrap: 0x20000000 vertices times
      // 8 bytes would be 0 in 32 bits and fit any buffer.
      const uint64_t vertexCount = p.u32(28), indexCount = p.u32(32);
      // Counts past the buffers' ends are unresolved too: the live renderer
      // reads that many vertices and indices.
      const bool fits = vertices && uvs && indices && vertices->sizeInBytes() >= vertexCount * 8 &&
                        uvs->sizeInBytes() >= vertexCount * 8 && indices->sizeInBytes() >= indexCount * 2;
      if (!image || !fits || (instanced && !in)) {
        dropped(op, p.u32(0), 0);
        break;
      }
      const size_t o = instanced ? 44 : 36;
      const ImageSampler sampler = samplerOf(p.u8(o), p.u8(o + 1), p.u8(o + 2));
      if (instanced)
        m_current->drawImageMeshInstanced(image, sampler, ref_rcp(vertices), ref_rcp(uvs), ref_rcp(indices), p.u32(28),
                                          p.u32(32), ref_rcp(in));
      else
        m_current->drawImageMesh(image, sampler, ref_rcp(vertices), ref_rcp(uvs), ref_rcp(indices), p.u32(28),
                                 p.u32(32), blendModeFromValue(p.u8(39)), p.f32(40), p.u32(44));
      break;
    }
    case Op::modulateOpacity:
      m_current->modulateOpacity(p.f32(0));
      break;
    case Op::modulateColor:
      m_current->modulateColor(p.u32(0), p.u32(4) != 0);
      break;
    case Op::applyLayerMask:
      if (RenderImage* image = imageById(p.u32(0)))
        m_current->applyLayerMask(image, p.bytes + 4, p.u8(7));
      else
        dropped(op, p.u32(0), 0);
      break;
    case Op::canvasContentBegin:
      // Without a callback, or when it returns null, the canvas's draws are skipped up to
      // canvasContentEnd, while commands that make or edit resources still run.
      m_current =
          m_options.beginCanvasContent ? m_options.beginCanvasContent(p.u32(0) & ~kExternalBit, p.u32(4)) : nullptr;
      break;
    case Op::canvasContentEnd:
      // Returns straight to the main renderer, as no outer canvas is remembered; canvas contents
      // therefore do not nest.
      m_current = m_renderer;
      break;
    case Op::newVersion:
      newVersion(p.u8(0), p.u32(4), p.u32(8));
      break;
    case Op::sampledCanvas:
      break;
  }
}

}  // namespace

// Walks the stream of one-byte opcodes with fixed-size payloads and runs those of the chosen pass,
// or all when passKind is 0. Separate passes over one stream must share the same state, since
// draws resolve what the edits left there. False means that the walk stopped early; commands
// already run keep their effect.
bool replayDeferredCommands(Factory* factory, Renderer* renderer, Span<const uint8_t> commands,
                            Span<const uint8_t> blobs, DeferredReplayState& state, const ReplayOptions& options) {
  Interpreter interpreter(factory, renderer, blobs, state, options);
  const uint8_t* bytes = commands.data();
  const size_t length = commands.size();
  uint8_t lastOp = 255;
  size_t lastAt = 0;
  size_t p = 0;
  while (p < length) {
    const uint8_t op = bytes[p];
    // The stream carries no payload lengths, so an unknown opcode cannot be stepped over. The
    // check also keeps op within kPayloadSize.
    if (op > kLastOp) {
      std::fprintf(stderr, "rive replay ABORT: opcode %u at byte %zu of %zu, last good opcode %u at byte %zu\n", op, p,
                   length, lastOp, lastAt);
      return false;
    }
    lastOp = op, lastAt = p;
    const size_t size = kPayloadSize[op];
    // The loop condition p < length keeps the subtraction from wrapping. With length 10 and the
    // opcode at 6, three payload bytes remain.
    const size_t available = std::min(size, length - p - 1);
    const bool runs = options.passKind == 0 || commandClass(op) == options.passKind;
    if (runs) {
      Payload payload;  // a cut payload reads as all zeros
      if (available == size && size) std::memcpy(payload.bytes, bytes + p + 1, size);
      interpreter.execute(op, payload);
    }
    if (available < size) {
      std::fprintf(stderr, "rive replay ABORT: payload overrun at byte %zu of %zu\n", p + 1, length);
      return false;
    }
    // Commands outside the pass are stepped over too: an opcode at 0 with a 12-byte payload puts
    // the next opcode at 13.
    p += 1 + size;
  }
  return true;
}

// Offers the waiting paints' images to the filter again. It reads the present record, so a paint
// whose image was changed while it waited gets the newer one, and only the slot's current version
// is updated. Those still refused stay listed, in the same sorted order.
void retryPendingImagePaints(DeferredReplayState& state, const ReplayOptions& options) {
  std::vector<uint32_t> still;
  for (uint32_t index : state.waitingImagePaints) {
    RenderPaint* paint = state.paints.current(index);
    const PaintRecord* r = index < state.paintRecords.size() ? &state.paintRecords[index] : nullptr;
    // Ids from kExternalBit upward are not in the images table and never wait for the filter.
    RenderImage* image = r && r->image < kExternalBit ? state.images.current(r->image) : nullptr;
    // Such an entry leaves the list for good; a later image command puts the paint back if its
    // image is refused again.
    if (!paint || !image) continue;
    RenderImage* filtered = options.filterImage ? options.filterImage(image) : image;
    if (!filtered) {
      still.push_back(index);
      continue;
    }
    paint->image(ref_rcp(filtered), samplerOf(r->sampler[0], r->sampler[1], r->sampler[2]), r->imageMatrix);
  }
  // Replaced after the loop, because the loop iterates over the old list.
  state.waitingImagePaints = std::move(still);
}

}  // namespace rive::cmd
