// The frame plan, the host sink and the frame replay with its canvas order.
#include "frame_plan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "rive/renderer/render_context_impl.hpp"

namespace rive::cmd {

// Copies a session's recording into a plan and replays such a plan into a sink. The replay walks
// the whole command stream for resources, then the canvas segments canvas by canvas in the order
// buildCanvasSampleOrder finds, then the scripts' GPU stream and the screen segments, and the
// whole stream once more at the end. HostFrameSink gives each canvas a render-context frame of its
// own, so one canvas must be flushed before the next is begun. Segments are byte ranges into the
// copied commands, which is why the open segment is closed before anything is copied.
void planFrameReplay(DeferredFramePlan& plan, DeferredSession& session) {
  session.closeOpenSegment();
  const DeferredCommandBuffer& stream = session.stream();
  plan.commands = stream.commands;
  plan.blobs = stream.blobs;
  plan.externalImages = stream.externalImages;
  plan.canvases = session.canvases();
  // Unlike the copies around it this moves the queue out, so a second plan taken from the same
  // frame would not hold these backings.
  plan.canvasBackings = session.takeCanvasBackings();
  plan.segments = session.segments();
  ore::cmd::DeferredOreContext& ore = session.recordingOreContext();
  plan.oreCommands = ore.stream().commands;
  plan.oreBlobs = ore.stream().blobs;
  plan.foreignResources = ore.foreignResources();
  plan.caps = ore.caps();
}

bool ensureCanvasBacking(gpu::RenderContext* context, gpu::RenderCanvas* canvas, uint32_t canvasId) {
  // An existing backing is kept, so this may be called each time a canvas is named in the replay.
  if (canvas->backing()) return true;
  if (!context) {
    static std::atomic<uint64_t> reports{0};
    // The counter is shared by all canvases: failures 1, 121, 241 and so on print.
    if (reports.fetch_add(1, std::memory_order_relaxed) % 120 == 0)
      std::fprintf(stderr,
                   "rive deferred: canvas %u has no backing and the sink returned no renderContext(); its content is "
                   "dropped\n",
                   canvasId);
    return false;
  }
  context->impl()->backRenderCanvas(canvas);
  // The backend call reports nothing here, so success is read from the canvas itself.
  return canvas->backing() != nullptr;
}

// The host sink.

HostFrameSink::~HostFrameSink() = default;

ore::Context* HostFrameSink::oreContext() {
  gpu::RenderContext* context = renderContext();
  return ore && context ? context->oreContext() : nullptr;
}

Renderer* HostFrameSink::acceptFrameTarget(uint64_t target) {
  if (target != m_targetId && !acceptAnyTarget) {
    static std::atomic<uint32_t> printed{0};
    if (printed.fetch_add(1, std::memory_order_relaxed) < 16)
      std::fprintf(stderr,
                   "rive deferred: frame carried target %llu into the sink for target %llu, dropping its draws\n",
                   static_cast<unsigned long long>(target), static_cast<unsigned long long>(m_targetId));
    return nullptr;
  }
  // The screen is begun on the first accepted target and its renderer reused, so the clear happens
  // once. With acceptAnyTarget, later targets draw into that same renderer. A null from
  // beginScreen is not remembered and the next call tries again.
  if (!m_screenRenderer) m_screenRenderer = beginScreen(target, clear && !skipClear, clearColor);
  return m_screenRenderer;
}

Renderer* HostFrameSink::beginSinkFrame(gpu::RenderCanvas* canvas, ColorInt color) {
  gpu::RenderContext* context = renderContext();
  m_canvas = canvas;
  m_canvasRenderer.reset();
  // On failure m_canvas goes back to null, which makes a later flushSinkFrame do nothing instead
  // of flushing a frame that was never begun. The id 0 serves only the message.
  if (!context || !ensureCanvasBacking(context, canvas, 0)) {
    m_canvas = nullptr;
    return nullptr;
  }
  gpu::RenderContext::FrameDescriptor frame;
  frame.renderTargetWidth = canvas->width();
  frame.renderTargetHeight = canvas->height();
  frame.loadAction = gpu::LoadAction::clear;
  frame.clearColor = color;
  frame.msaaSampleCount = static_cast<int32_t>(canvasFrameOptions(canvas).sampleCount);
  context->beginFrame(frame);
  m_canvasRenderer = std::make_unique<RiveRenderer>(context);
  return m_canvasRenderer.get();
}

void HostFrameSink::flushSinkFrame() {
  if (!m_canvas) return;
  gpu::RenderContext* context = renderContext();
  m_canvasRenderer.reset();  // its draws are in the context already
  gpu::RenderContext::FlushResources resources = flushOptions();
  resources.renderTarget = m_canvas->backing();
  void* taken = nullptr;
  // A list supplied by flushOptions is used as it is and not submitted here. One acquired here
  // must be submitted here, after the flush has recorded into it.
  if (!resources.externalCommandList && externalCommandList) {
    taken = context->impl()->acquireCommandList(resources.renderTarget);
    resources.externalCommandList = taken;
  }
  context->flush(resources);
  if (taken) context->impl()->submitCommandList(taken);
  m_canvas = nullptr;
}

// The canvas order.

CanvasSampleOrder buildCanvasSampleOrder(Span<const uint8_t> commands, const std::vector<DeferredSegment>& segments) {
  // One entry per canvas, in the order of first segments. firstBegin and lastBegin are the offsets
  // where its first and last segments start, and they show whether a sample falls between two of
  // its segments.
  struct Listed {
    uint32_t id;
    uint32_t firstBegin, lastBegin;
    std::vector<size_t> samples;  // listing positions drawn before this one
  };
  std::vector<Listed> listed;
  auto position = [&](uint32_t id) -> size_t {
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].id == id) return i;
    return SIZE_MAX;
  };
  // All canvases are listed before any command is read, so that a sample of a canvas first drawn
  // later in the stream is still found.
  for (const DeferredSegment& segment : segments) {
    if (segment.kind != 0) continue;
    const size_t at = position(static_cast<uint32_t>(segment.target));
    if (at == SIZE_MAX)
      listed.push_back({static_cast<uint32_t>(segment.target), segment.begin, segment.begin, {}});
    else
      listed[at].lastBegin = segment.begin;
  }

  CanvasSampleOrder order;
  bool interleaved = false;
  for (const DeferredSegment& segment : segments) {
    if (segment.kind != 0) continue;
    const size_t self = position(static_cast<uint32_t>(segment.target));
    const size_t end = std::min<size_t>(segment.end, commands.size());
    for (size_t p = segment.begin; p < end;) {
      const uint8_t op = commands.data()[p];
      // The payload size of an unknown opcode is not known, so the rest of this segment cannot be
      // walked.
      if (op > kLastOp) break;
      const Op o = static_cast<Op>(op);
      const bool samples = o == Op::drawImage || o == Op::drawImageMesh || o == Op::drawImageMeshInstanced ||
                           o == Op::applyLayerMask || o == Op::sampledCanvas;
      if (samples && p + 5 <= commands.size()) {
        const uint32_t image = readField<uint32_t>(commands.data() + p + 1);
        // A canvas id is the external index of its image, so clearing the external bit gives the
        // id to look up. Images that are no listed canvas yield SIZE_MAX and add no edge.
        const size_t sampled = image != kNoId && (image & kExternalBit) ? position(image & ~kExternalBit) : SIZE_MAX;
        if (sampled == self) {
          order.cycle = true;
        } else if (sampled != SIZE_MAX) {
          std::vector<size_t>& edges = listed[self].samples;
          if (std::find(edges.begin(), edges.end(), sampled) == edges.end()) edges.push_back(sampled);
          // With segments of canvas A starting at 0 and 200, a sample of A at offset 150 sees A
          // half drawn, as 0 < 150 < 200. Replay draws all segments of a canvas together, so no
          // order can reproduce this.
          if (p > listed[sampled].firstBegin && p < listed[sampled].lastBegin) interleaved = true;
        }
      }
      p += 1 + kPayloadSize[op];
    }
  }

  // The edges are ignored then, and the canvases keep the order of their first segments.
  if (interleaved) {
    for (const Listed& canvas : listed) order.canvases.push_back(canvas.id);
    return order;
  }
  // Each round places the first listed canvas whose samples are all placed. If 5 and 7 are listed
  // and 5 samples 7, round one passes over 5 and takes 7, round two takes 5, giving 7, 5. When
  // none is ready the first unplaced one is taken, so each round places one and the loop ends.
  std::vector<bool> placed(listed.size(), false);
  for (size_t count = 0; count < listed.size(); ++count) {
    size_t next = SIZE_MAX, firstUnplaced = SIZE_MAX;
    for (size_t i = 0; i < listed.size() && next == SIZE_MAX; ++i) {
      if (placed[i]) continue;
      if (firstUnplaced == SIZE_MAX) firstUnplaced = i;
      bool ready = true;
      for (size_t sampled : listed[i].samples) ready = ready && placed[sampled];
      if (ready) next = i;
    }
    if (next == SIZE_MAX) {
      order.cycle = true;  // the back edge samples the previous frame's content
      next = firstUnplaced;
    }
    placed[next] = true;
    order.canvases.push_back(listed[next].id);
  }
  return order;
}

// The frame replay.

void replayFramePlan(DeferredReplayState& state, const DeferredFramePlan& plan, DeferredFrameSink& sink) {
  state.droppedDraws = 0;
  sink.setTargetMatches(false);
  state.clearOlderVersions();

  std::unordered_map<Renderer*, int> saveDepths;
  uint32_t currentCanvas = kNoId;
  Renderer* canvasRenderer = nullptr;
  auto canvasOf = [&](uint32_t id) -> gpu::RenderCanvas* {
    auto found = plan.canvases.find(id);
    if (found == plan.canvases.end()) return nullptr;
    return ensureCanvasBacking(sink.renderContext(), found->second.get(), id) ? found->second.get() : nullptr;
  };
  // Content may begin only for the canvas whose segments are replayed: a
  // content command elsewhere (in a damaged stream) draws nothing, so that no
  // second render-context frame is begun inside another.
  uint32_t replayedCanvas = kNoId;
  ReplayOptions options;
  options.resolveExternalImage = [&](uint32_t index) -> RenderImage* {
    // Called for its effect: a canvas must have its backing before its image is drawn. The result
    // is not needed.
    canvasOf(index);
    return index < plan.externalImages.size() ? plan.externalImages[index].get() : nullptr;
  };
  options.beginCanvasContent = [&](uint32_t id, uint32_t clearColor) -> Renderer* {
    if (id != replayedCanvas) return nullptr;
    // Further segments of the same canvas go on in the open renderer, since a second begin would
    // clear what is already drawn.
    if (id == currentCanvas && canvasRenderer) return canvasRenderer;
    gpu::RenderCanvas* canvas = canvasOf(id);
    if (!canvas) return nullptr;
    currentCanvas = id;
    canvasRenderer = sink.beginCanvasContent(canvas, clearColor);
    return canvasRenderer;
  };
  options.filterImage = [&](RenderImage* image) { return sink.filterImage(image); };
  options.decodeImage = [&](Span<const uint8_t> bytes, uint32_t width, uint32_t height) {
    return sink.decodeImage(bytes, width, height);
  };
  options.droppedDraws = &state.droppedDraws;
  options.saveDepths = &saveDepths;

  retryPendingImagePaints(state, options);
  const Span<const uint8_t> commands(plan.commands), blobs(plan.blobs);
  options.passKind = 1;
  replayDeferredCommands(sink.factory(), nullptr, commands, blobs, state, options);

  options.passKind = 2;
  auto span = [&](const DeferredSegment& s) {
    const size_t end = std::min<size_t>(s.end, commands.size());
    // Clamping begin to the clamped end keeps the length from wrapping: a segment 400 to 500 in a
    // stream of 300 bytes becomes the empty range at 300.
    const size_t begin = std::min<size_t>(s.begin, end);
    return commands.subset(begin, end - begin);
  };
  const CanvasSampleOrder order = buildCanvasSampleOrder(commands, plan.segments);
  if (order.cycle) {
    static std::atomic<uint64_t> cycles{0};
    if (cycles.fetch_add(1, std::memory_order_relaxed) % 120 == 0)
      std::fputs("rive deferred: canvas sample cycle, the back edge samples the previous frame\n", stderr);
  }
  bool anyCanvasSegment = false;
  for (uint32_t id : order.canvases) {
    replayedCanvas = id;
    for (const DeferredSegment& segment : plan.segments)
      if (segment.kind == 0 && segment.target == id) {
        anyCanvasSegment = true;
        replayDeferredCommands(sink.factory(), nullptr, span(segment), blobs, state, options);
      }
    if (currentCanvas == id && canvasRenderer) {
      sink.endCanvasContent();
      // The sink may free this renderer, and a later one may get the same address and would
      // inherit its save depth.
      saveDepths.erase(canvasRenderer);
    }
    currentCanvas = kNoId;
    canvasRenderer = nullptr;
  }
  replayedCanvas = kNoId;

  // The scripts' GPU passes replay once, after the canvases they may sample
  // and before the first screen segment that has a renderer.
  bool oreReplayed = false;
  auto replayOre = [&] {
    if (oreReplayed) return;
    oreReplayed = true;
    replayOreStream(plan, sink, state, canvasOf);
  };
  std::map<uint64_t, Renderer*> screens;
  bool anyScreen = false;
  for (const DeferredSegment& segment : plan.segments) {
    if (segment.kind != 1) continue;
    anyScreen = true;
    auto [at, first] = screens.try_emplace(segment.target, nullptr);
    // A refusal is stored as null too, so the sink is asked once per target in a frame.
    if (first) at->second = sink.acceptFrameTarget(segment.target);
    if (!at->second) continue;
    replayOre();
    replayDeferredCommands(sink.factory(), at->second, span(segment), blobs, state, options);
  }
  // Without screen segments the sink is still asked for its own target, which lets HostFrameSink
  // begin and clear the screen, and the GPU passes get their one replay.
  if (!anyScreen && (anyCanvasSegment || !plan.oreCommands.empty()) && sink.acceptFrameTarget(sink.target()))
    replayOre();

  options.passKind = 3;
  replayDeferredCommands(sink.factory(), nullptr, commands, blobs, state, options);
}

}  // namespace rive::cmd
