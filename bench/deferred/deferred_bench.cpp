// One frame of 1,000 drawing commands (250 times save, transform, drawPath,
// restore over 100 paths and 10 paints): drawn directly through a
// RiveRenderer, recorded through a deferred session (and planned), and a
// recorded frame replayed into a sink over the same render context.
#include <benchmark/benchmark.h>

#include "frame_plan.h"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"

namespace {
using namespace rive;

constexpr int kGroups = 250;  // four commands each
constexpr uint32_t kSize = 256;

gpu::PlatformFeatures features() {
  gpu::PlatformFeatures f;
  f.supportsRasterOrdering = true;
  f.supportsAtomics = true;
  f.maxTextureSize = 16384;
  return f;
}

struct Scene {
  std::vector<rcp<RenderPath>> paths;
  std::vector<rcp<RenderPaint>> paints;
  explicit Scene(Factory* factory) {
    for (int i = 0; i < 100; ++i) {
      RawPath raw;
      raw.addRect({float(i % 10) * 20, float(i / 10) * 20, float(i % 10) * 20 + 16, float(i / 10) * 20 + 16});
      paths.push_back(factory->makeRenderPath(raw, FillRule::nonZero));
    }
    for (int i = 0; i < 10; ++i) {
      paints.push_back(factory->makeRenderPaint());
      paints.back()->color(0xFF000000 | (i * 0x151515));
    }
  }
  void draw(Renderer* renderer) const {
    for (int i = 0; i < kGroups; ++i) {
      renderer->save();
      renderer->transform(Mat2D::fromTranslate(float(i % 7), float(i % 5)));
      renderer->drawPath(paths[i % 100].get(), paints[i % 10].get());
      renderer->restore();
    }
  }
};

class BenchSink final : public cmd::HostFrameSink {
 public:
  explicit BenchSink(rivetest::RecordingContext* rc) : HostFrameSink(0), m_rc(rc), m_context(rc->context.get()) {
    acceptAnyTarget = true;
  }
  gpu::RenderContext* renderContext() override { return m_context; }
  const FrameTarget* frameTarget() override { return nullptr; }
  void setTargetMatches(bool) override {}
  RenderImage* filterImage(RenderImage* image) override { return image; }
  rcp<RenderImage> decodeImage(Span<const uint8_t> bytes, uint32_t, uint32_t) override {
    return m_context->decodeImage(bytes);
  }
  Renderer* beginScreen(uint64_t, bool, ColorInt) override {
    m_rc->begin(kSize, kSize, {});
    m_screen = std::make_unique<RiveRenderer>(m_context);
    return m_screen.get();
  }
  OreFrameInfo oreFrameInfo() override { return {}; }
  gpu::RenderContext::FlushResources flushOptions() override { return {}; }
  CanvasFrameOptions canvasFrameOptions(gpu::RenderCanvas*) override { return {}; }
  void endScreen() { m_screen.reset(); }

 private:
  rivetest::RecordingContext* m_rc;
  gpu::RenderContext* m_context;
  std::unique_ptr<RiveRenderer> m_screen;
};

void perThousand(benchmark::State& state) {
  state.counters["per_1000_commands"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Direct(benchmark::State& state) {
  rivetest::RecordingContext rc(features());
  rc.backend->keepRecords = false;
  Scene scene(rc.context.get());
  for (auto _ : state) {
    rc.begin(kSize, kSize, {});
    {
      RiveRenderer renderer(rc.context.get());
      scene.draw(&renderer);
    }
    rc.flush();
  }
  perThousand(state);
}
BENCHMARK(BM_Direct);

void BM_Record(benchmark::State& state) {
  cmd::DeferredSession session;
  Scene scene(&session);
  cmd::DeferredFramePlan plan;
  for (auto _ : state) {
    std::unique_ptr<cmd::DeferredRenderer> recorder = session.makeScreenRenderer();
    scene.draw(recorder.get());
    cmd::planFrameReplay(plan, session);
    session.resetFrame();
    benchmark::DoNotOptimize(plan.commands.data());
  }
  state.counters["bytes_per_frame"] = double(plan.commands.size());
  perThousand(state);
}
BENCHMARK(BM_Record);

// The replay of a steady frame (draws only; the resources were made by the
// first frame's replay) into a render context, flushed as the direct frame is.
void BM_Replay(benchmark::State& state) {
  rivetest::RecordingContext rc(features());
  rc.backend->keepRecords = false;
  cmd::DeferredSession session;
  Scene scene(&session);
  cmd::DeferredReplayState replayState;
  cmd::DeferredFramePlan first, steady;
  auto record = [&](cmd::DeferredFramePlan& plan) {
    std::unique_ptr<cmd::DeferredRenderer> recorder = session.makeScreenRenderer();
    scene.draw(recorder.get());
    cmd::planFrameReplay(plan, session);
    session.resetFrame();
  };
  auto replay = [&](const cmd::DeferredFramePlan& plan) {
    BenchSink sink(&rc);
    cmd::replayFramePlan(replayState, plan, sink);
    sink.endScreen();
    rc.flush();
  };
  record(first);
  record(steady);
  replay(first);
  for (auto _ : state) replay(steady);
  perThousand(state);
}
BENCHMARK(BM_Replay);

}  // namespace

BENCHMARK_MAIN();
