// One recorded frame taken out of a deferred session (DeferredFramePlan), the
// receiver it is replayed into (DeferredFrameSink, with HostFrameSink over a
// live render context), and the frame replay: resources first, then every
// canvas in sample order, then the screen, releases last.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "deferred_session.h"
#include "replay.h"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"

namespace rive::cmd {

struct DeferredFramePlan {
  std::vector<uint8_t> commands, blobs;
  std::vector<uint8_t> oreCommands, oreBlobs;
  std::vector<rcp<RenderImage>> externalImages;
  // The ore resources the scripts passed in that the recording did not make.
  std::vector<rcp<ore::Resource>> foreignResources;
  ore::cmd::ReplayCaps caps;
  std::map<uint32_t, rcp<gpu::RenderCanvas>> canvases;
  // Released with the plan, after the replay.
  CanvasBackings canvasBackings;
  std::vector<DeferredSegment> segments;
};

// Closes the open segment and copies the recorded frame; resetFrame follows.
void planFrameReplay(DeferredFramePlan& plan, DeferredSession& session);

class DeferredFrameSink {
 public:
  virtual ~DeferredFrameSink() = default;
  virtual Factory* factory() = 0;
  virtual ore::Context* oreContext() = 0;
  virtual gpu::RenderContext* renderContext() = 0;
  // The renderer for a screen target, or null to drop its draws.
  virtual Renderer* acceptFrameTarget(uint64_t target) = 0;
  virtual uint64_t target() = 0;
  virtual void beginOreFrame() = 0;
  virtual void endOreFrame() = 0;
  virtual void afterOreFrame() = 0;
  struct FrameTarget {
    uint32_t width = 0, height = 0;
  };
  virtual const FrameTarget* frameTarget() = 0;
  virtual void setTargetMatches(bool matches) = 0;
  virtual Renderer* beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clearColor) = 0;
  virtual void endCanvasContent() = 0;
  virtual RenderImage* filterImage(RenderImage* image) = 0;
  virtual rcp<RenderImage> decodeImage(Span<const uint8_t> bytes, uint32_t width, uint32_t height) = 0;
  virtual Renderer* beginScreen(uint64_t target, bool clear, ColorInt color) = 0;
  struct OreFrameInfo {
    void* commandList = nullptr;
    uint64_t completedFence = 0, frameFence = 0;
  };
  virtual OreFrameInfo oreFrameInfo() = 0;
  virtual gpu::RenderContext::FlushResources flushOptions() = 0;
  struct CanvasFrameOptions {
    uint32_t sampleCount = 0;
    uint8_t first = 1, second = 0;
  };
  virtual CanvasFrameOptions canvasFrameOptions(gpu::RenderCanvas* canvas) = 0;
};

// A sink over a host's render context: canvases are backed, begun as
// render-context frames of their own and flushed into their targets.
class HostFrameSink : public DeferredFrameSink {
 public:
  explicit HostFrameSink(uint64_t targetId) : m_targetId(targetId) {}
  ~HostFrameSink() override;

  Factory* factory() override { return renderContext(); }
  ore::Context* oreContext() override;
  Renderer* acceptFrameTarget(uint64_t target) override;
  uint64_t target() override { return m_targetId; }
  void beginOreFrame() override {}
  void endOreFrame() override {}
  void afterOreFrame() override {}
  Renderer* beginCanvasContent(gpu::RenderCanvas* canvas, ColorInt clearColor) override {
    return beginSinkFrame(canvas, clearColor);
  }
  void endCanvasContent() override { flushSinkFrame(); }

  bool clear = false;
  bool skipClear = false;
  ColorInt clearColor = 0;
  bool ore = false;
  bool acceptAnyTarget = false;
  bool externalCommandList = false;

 protected:
  Renderer* beginSinkFrame(gpu::RenderCanvas* canvas, ColorInt clearColor);
  void flushSinkFrame();

  uint64_t m_targetId;
  gpu::RenderCanvas* m_canvas = nullptr;
  Renderer* m_screenRenderer = nullptr;
  std::unique_ptr<RiveRenderer> m_canvasRenderer;
};

// Backs the canvas through the render context's backend; false when it has
// none (the canvas's content is then dropped).
bool ensureCanvasBacking(gpu::RenderContext* context, gpu::RenderCanvas* canvas, uint32_t canvasId);

// Replays the plan into the sink; the state keeps the live objects.
void replayFramePlan(DeferredReplayState& state, const DeferredFramePlan& plan, DeferredFrameSink& sink);

struct CanvasSampleOrder {
  std::vector<uint32_t> canvases;  // canvas ids, to be drawn in this order
  bool cycle = false;
};
CanvasSampleOrder buildCanvasSampleOrder(Span<const uint8_t> commands, const std::vector<DeferredSegment>& segments);

}  // namespace rive::cmd
