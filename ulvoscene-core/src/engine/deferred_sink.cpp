// The engine's frame sink.
#include "deferred_sink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "scene_engine.h"

namespace ulvo {

// The descriptor is copied into m_frame and used later by beginScreen. The environment is read
// once per sink, so the m_log tests in the methods cost only a bool.
UlvoDeferredSink::UlvoDeferredSink(SceneEngine* engine, const rive::gpu::RenderContext::FrameDescriptor& frame)
    : HostFrameSink(0), m_engine(engine), m_frame(frame), m_logOre(std::getenv("ULVOSCENE_LOG_ORE") != nullptr) {
  ore = true;
  acceptAnyTarget = true;
  externalCommandList = engine->onD3D12;
}

UlvoDeferredSink::~UlvoDeferredSink() {
  m_screen.reset();
  m_canvasRenderer.reset();
}

rive::gpu::RenderContext* UlvoDeferredSink::renderContext() { return m_engine->activeRenderContext; }

// The two size arguments are ignored; the live factory decodes from the bytes alone. With no
// factory the result is a null image.
rive::rcp<rive::RenderImage> UlvoDeferredSink::decodeImage(rive::Span<const uint8_t> bytes, uint32_t, uint32_t) {
  rive::Factory* live = factory();
  return live ? live->decodeImage(bytes) : nullptr;
}

// target, clear and color are only logged here: how the frame starts is set by the descriptor
// given to the constructor. The returned renderer belongs to the sink and dies at endScreen, the
// next beginScreen or the sink's destruction.
rive::Renderer* UlvoDeferredSink::beginScreen(uint64_t target, bool clear, rive::ColorInt color) {
  if (m_logOre)
    std::fprintf(stderr, "ore: beginScreen target=%llu clear=%d color=%08x\n", static_cast<unsigned long long>(target),
                 clear ? 1 : 0, color);
  rive::gpu::RenderContext* context = renderContext();
  // Leaving before anything is begun keeps screenBegun false on a fresh sink.
  if (!context) return nullptr;
  if (m_engine->onD3D12 && m_engine->interop) m_engine->interop->beginFrame();
  // Any earlier renderer goes before the context starts a new frame, and the new one is made only
  // once that frame is open.
  m_screen.reset();
  context->beginFrame(m_frame);
  m_screen = std::make_unique<rive::RiveRenderer>(context);
  return m_screen.get();
}

rive::Renderer* UlvoDeferredSink::beginCanvasContent(rive::gpu::RenderCanvas* canvas, rive::ColorInt clearColor) {
  if (m_logOre)
    std::fprintf(stderr, "ore: beginCanvasContent %ux%u clear=%08x\n", canvas ? canvas->width() : 0,
                 canvas ? canvas->height() : 0, clearColor);
  if (m_engine->onD3D12 && m_engine->interop) m_engine->interop->retireCompletedResources();
  return beginSinkFrame(canvas, clearColor);
}

void UlvoDeferredSink::endCanvasContent() {
  if (m_logOre) std::fputs("ore: endCanvasContent\n", stderr);
  if (!m_engine->onD3D12) {
    flushSinkFrame();
    return;
  }
  // Only Direct3D 12 canvases are timed. The span is CPU wall time around the flush, cut to whole
  // microseconds: 1.9 adds 1.
  const auto start = std::chrono::steady_clock::now();
  flushSinkFrame();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  rive::gpu::addBackendCounter(rive::gpu::BackendCounter::d3d12CanvasContents);
  rive::gpu::addBackendCounter(rive::gpu::BackendCounter::d3d12CanvasContentMicroseconds, uint64_t(micros));
}

void UlvoDeferredSink::beginOreFrame() {
  if (m_logOre) std::fputs("ore: beginOreFrame\n", stderr);
  rive::ore::Context* ore = oreContext();
  if (!ore) return;
  // On Direct3D 12 the context records into the interop's open list.
  rive::ore::ExternalFrame frame{};
  // Without an interop the frame stays value-initialized, but beginFrame still gets a non-null
  // pointer to it.
  if (m_engine->onD3D12 && m_engine->interop) frame = m_engine->interop->oreFrame();
  ore->beginFrame(&frame);
}
void UlvoDeferredSink::endOreFrame() {
  if (m_logOre) std::fputs("ore: endOreFrame\n", stderr);
  if (rive::ore::Context* ore = oreContext()) ore->endFrame();
}
void UlvoDeferredSink::afterOreFrame() {
  if (m_logOre) std::fputs("ore: afterOreFrame\n", stderr);
}

}  // namespace ulvo
