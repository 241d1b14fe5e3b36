// The engine's frame sink.
#include "deferred_sink.h"

#include <cstdio>
#include <cstdlib>

#include "scene_engine.h"

namespace ulvo {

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

rive::rcp<rive::RenderImage> UlvoDeferredSink::decodeImage(rive::Span<const uint8_t> bytes, uint32_t, uint32_t) {
  rive::Factory* live = factory();
  return live ? live->decodeImage(bytes) : nullptr;
}

rive::Renderer* UlvoDeferredSink::beginScreen(uint64_t target, bool clear, rive::ColorInt color) {
  if (m_logOre)
    std::fprintf(stderr, "ore: beginScreen target=%llu clear=%d color=%08x\n", static_cast<unsigned long long>(target),
                 clear ? 1 : 0, color);
  rive::gpu::RenderContext* context = renderContext();
  if (!context) return nullptr;
  if (m_engine->onD3D12 && m_engine->interop) m_engine->interop->beginFrame();
  m_screen.reset();
  context->beginFrame(m_frame);
  m_screen = std::make_unique<rive::RiveRenderer>(context);
  return m_screen.get();
}

rive::Renderer* UlvoDeferredSink::beginCanvasContent(rive::gpu::RenderCanvas* canvas, rive::ColorInt clearColor) {
  if (m_logOre)
    std::fprintf(stderr, "ore: beginCanvasContent %ux%u clear=%08x\n", canvas ? canvas->width() : 0,
                 canvas ? canvas->height() : 0, clearColor);
  return beginSinkFrame(canvas, clearColor);
}

void UlvoDeferredSink::endCanvasContent() {
  if (m_logOre) std::fputs("ore: endCanvasContent\n", stderr);
  flushSinkFrame();
}

void UlvoDeferredSink::beginOreFrame() {
  if (m_logOre) std::fputs("ore: beginOreFrame\n", stderr);
}
void UlvoDeferredSink::endOreFrame() {
  if (m_logOre) std::fputs("ore: endOreFrame\n", stderr);
}
void UlvoDeferredSink::afterOreFrame() {
  if (m_logOre) std::fputs("ore: afterOreFrame\n", stderr);
}

}  // namespace ulvo
