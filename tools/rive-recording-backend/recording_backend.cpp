/*
 * Takes the place of a GPU under rive's RenderContext: calls are logged by name with integer
 * arguments, and buffers live in plain memory. Data passes through in a fixed order: the context
 * maps a buffer, fills it and unmaps it, which sets a copy of the bytes aside. A flush then
 * snapshots those copies with its descriptor and batches, and postFlush drops the copies and moves
 * on to the next frame number. RecordingContext ties a context, its backend and a render target
 * together, and its begin has to run before its flush because it makes the target.
 */
#include "rive_recording_backend/recording_backend.hpp"
#include "rive/renderer/render_canvas.hpp"

namespace rivetest {

using namespace rive::gpu;

RecordingBackend::RecordingBackend(const PlatformFeatures& features) { m_platformFeatures = features; }

std::vector<RecordingBackend::Call> RecordingBackend::callsNamed(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& call : calls)
    if (call.name == name) out.push_back(call);
  return out;
}

void RecordingBackend::note(const char* name, std::initializer_list<uint64_t> args) {
  // With keepRecords off only the log is skipped; sizes, texture heights and the frame number are
  // still kept up to date by the callers.
  if (keepRecords) calls.push_back(Call{name, std::vector<uint64_t>(args)});
}

void RecordingBackend::resize(int index, size_t size, const char* name) {
  note(name, {size});
  bufferSizes[index] = size;
  // Resizing may move the storage, so a pointer from an earlier map of this index must not be used
  // afterwards.
  m_storage[index].resize(size);
}

void* RecordingBackend::map(int index, size_t size) {
  note("map", {static_cast<uint64_t>(index), size});
  // The forced failure works once: with failMapOf at 3, the first map of buffer 3 is logged and
  // returns null, and the next one gets its storage.
  if (failMapOf == index) {
    failMapOf = -1;
    return nullptr;
  }
  if (size > m_storage[index].size()) return nullptr;  // the context never maps past the allocation
  return m_storage[index].data();
}

void RecordingBackend::unmap(int index, size_t size) {
  note("unmap", {static_cast<uint64_t>(index), size});
  // Only the first size bytes are copied, so a stale tail from a fuller earlier use stays out of
  // the record. A second unmap of the same buffer before a flush replaces the first copy.
  if (keepRecords && keepBuffers) m_unmapped[index].assign(m_storage[index].begin(), m_storage[index].begin() + size);
}

rive::rcp<rive::RenderBuffer> RecordingBackend::makeRenderBuffer(rive::RenderBufferType type,
                                                                 rive::RenderBufferFlags flags, size_t size) {
  return rive::make_rcp<RecordingRenderBuffer>(type, flags, size);
}

rive::rcp<Texture> RecordingBackend::makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount,
                                                      ImageTextureLayout layout, const uint8_t* pixels, bool, bool,
                                                      bool, bool) {
  note("makeImageTexture", {width, height, mipLevelCount});
  // Four bytes a pixel holds for rgba8 alone; with another layout, or no pixels, lastImagePixels
  // keeps the previous image.
  if (pixels && layout == ImageTextureLayout::rgba8)
    lastImagePixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  return rive::make_rcp<RecordingTexture>(width, height, mipLevelCount);
}

void RecordingBackend::backRenderCanvas(RenderCanvas* canvas) {
  note("backRenderCanvas", {canvas->width(), canvas->height(), canvas->formatKind()});
  // A canvas that already has a backing keeps it, and one with an empty or too large side gets
  // none: 16384 is accepted, 16385 is not. The call is logged in either case.
  if (canvas->backing() || canvas->width() == 0 || canvas->height() == 0 || canvas->width() > 16384 ||
      canvas->height() > 16384)
    return;
  canvas->setBacking(rive::make_rcp<RecordingRenderTarget>(canvas->width(), canvas->height()),
                     rive::make_rcp<RecordingTexture>(canvas->width(), canvas->height(), 1));
}

bool RecordingBackend::supportsCanvasFormat(uint8_t formatKind, uint32_t, uint32_t) {
  return formatKind == 0 || (formatKind == 1 && canvasFormatKind1) || (formatKind == 2 && canvasFormatKind2);
}

void RecordingBackend::resizeGradientTexture(uint32_t width, uint32_t height) {
  note("resizeGradientTexture", {width, height});
  gradTextureHeight = height;
}
void RecordingBackend::resizeTessellationTexture(uint32_t width, uint32_t height) {
  note("resizeTessellationTexture", {width, height});
  tessTextureHeight = height;
}
void RecordingBackend::resizeAtlasTexture(uint32_t width, uint32_t height) {
  note("resizeAtlasTexture", {width, height});
  atlasWidth = width;
  atlasHeight = height;
}
void RecordingBackend::resizePlaneBacking(uint32_t width, uint32_t height, uint32_t planes) {
  note("resizePlaneBacking", {width, height, planes});
}
void RecordingBackend::resizeAtomicCoverageBacking(uint32_t width, uint32_t height) {
  note("resizeAtomicCoverageBacking", {width, height});
}
void RecordingBackend::resizeCoverageBuffer(size_t size) { note("resizeCoverageBuffer", {size}); }
void RecordingBackend::prepareToFlush(uint64_t current, uint64_t safe) { note("prepareToFlush", {current, safe}); }

void RecordingBackend::flush(const FlushDescriptor& desc) {
  note("flush", {});
  if (!keepRecords) return;
  RecordedFlush recorded;
  recorded.desc = desc;
  // The batches form a linked list owned elsewhere, so each is copied by value. The links are
  // cleared because they would still point into that list and not at the copies.
  for (const DrawBatch* batch = desc.drawList; batch; batch = batch->next) {
    DrawBatch copy = *batch;
    copy.next = nullptr;
    copy.nextDstReadBatch = nullptr;
    copy.firstDstReadDraw = nullptr;
    recorded.batches.push_back(copy);
  }
  // The atlas arrays are copied out here, before the descriptor's pointers to them are cleared
  // below.
  recorded.atlasFills.assign(desc.atlasFillBatches, desc.atlasFillBatches + desc.atlasFillBatchCount);
  recorded.atlasStrokes.assign(desc.atlasStrokeBatches, desc.atlasStrokeBatches + desc.atlasStrokeBatchCount);
  // Copied, not moved, so a second flush before postFlush still sees the same buffer contents.
  recorded.buffers = m_unmapped;
  recorded.frame = frameCount;
  recorded.desc.drawList = nullptr;
  recorded.desc.firstDstReadBatch = nullptr;
  recorded.desc.atlasFillBatches = recorded.desc.atlasStrokeBatches = nullptr;
  flushes.push_back(std::move(recorded));
}

void RecordingBackend::postFlush(const RenderContext::FlushResources&) {
  note("postFlush", {});
  // This runs after the frame's flushes, so all of them carry the same number.
  frameCount++;
  if (keepRecords)
    for (auto& b : m_unmapped) b.clear();
}

RecordingContext::RecordingContext(const PlatformFeatures& features) {
  auto impl = std::make_unique<RecordingBackend>(features);
  // The pointer has to be taken before the move, which empties impl. The context owns the backend,
  // so it is valid only as long as the context lives.
  backend = impl.get();
  context = std::make_unique<RenderContext>(std::move(impl));
}

void RecordingContext::begin(uint32_t width, uint32_t height, RenderContext::FrameDescriptor frame) {
  // A target of the same size is kept from frame to frame. The size set in the descriptor below
  // replaces whatever the caller put there.
  if (!target || target->width() != width || target->height() != height)
    target = rive::make_rcp<RecordingRenderTarget>(width, height);
  frame.renderTargetWidth = width;
  frame.renderTargetHeight = height;
  context->beginFrame(frame);
}

void RecordingContext::flush() {
  RenderContext::FlushResources resources;
  resources.renderTarget = target.get();
  context->flush(resources);
}

}  // namespace rivetest
