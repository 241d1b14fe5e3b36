// The CPU side of the GPU renderer: beginFrame, RiveRenderer drawing and the
// flush (layout, sizing, mapping, writing, batching) into the recording
// backend, which keeps nothing. Reports time per frame, time per 1,000 paths
// and heap allocations per frame once the frame repeats (steady state), counted
// by the replaced operator new of ulvo_heap_count.
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "heap_count/heap_count.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace {
using namespace rive;
using namespace rive::gpu;

const char* const kLargestSamples[] = {"nekodoro_databinding_2025.riv", "avatar_image_mesh_2026.riv",
                                       "timer_audio_events_2024.riv"};

std::string sharedDir() {
  if (const char* env = std::getenv("ULVO_SHARED_DIR")) return env;
  return ULVO_SHARED_DIR;
}

// Frames of one scene, repeated at a fixed time so that every frame is the same.
void runFrames(benchmark::State& state, rivetest::RecordingContext& rc, uint32_t width, uint32_t height,
               const std::function<void(Renderer*)>& draw) {
  rc.backend->keepRecords = false;
  // A renderer per frame, as the engine makes them.
  auto frame = [&]() {
    rc.begin(width, height, {.clearColor = 0xFFFFFFFF});
    RiveRenderer renderer(rc.context.get());
    draw(&renderer);
    rc.flush();
  };
  for (int i = 0; i < 3; i++) frame();  // warm up: sizes, capacities, arenas
  uint64_t paths = 0;
  const uint64_t before = ulvotest::heapAllocations();
  for (auto _ : state) {
    frame();
  }
  const uint64_t allocations = ulvotest::heapAllocations() - before;
  // The paths of one frame, counted outside the timing.
  rc.backend->keepRecords = true;
  frame();
  for (const auto& f : rc.backend->flushes) paths += f.desc.pathCount - 1;
  rc.backend->flushes.clear();
  rc.backend->calls.clear();
  state.counters["paths"] = static_cast<double>(paths);
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["per_1000_paths"] = benchmark::Counter(
      static_cast<double>(paths) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `fullHD`: the artboard scaled to fit 1920 x 1080, where its large shapes
// are filled by interior triangulation.
void sampleFrame(benchmark::State& state, const char* name, bool fullHD) {
  std::ifstream in(sharedDir() + "/rive-format/samples/" + name, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rivetest::RecordingContext rc(rivetest::d3d11Features());
  auto file = File::import(Span<const uint8_t>(bytes.data(), bytes.size()), rc.context.get());
  if (!file || file->artboardCount() == 0) {
    state.SkipWithError("sample did not import");
    return;
  }
  auto artboard = file->artboardAt(0);
  if (artboard->animationCount() > 0) {
    LinearAnimationInstance animation(artboard->animation(0), artboard.get());
    animation.advanceAndApply(0.5f);
  } else {
    artboard->advance(0.5f);
  }
  const float w = std::clamp(artboard->width(), 1.0f, 4096.0f), h = std::clamp(artboard->height(), 1.0f, 4096.0f);
  if (!fullHD) {
    runFrames(state, rc, static_cast<uint32_t>(w), static_cast<uint32_t>(h), [&](Renderer* r) { artboard->draw(r); });
    return;
  }
  const float scale = std::min(1920.0f / w, 1080.0f / h);
  runFrames(state, rc, 1920, 1080, [&](Renderer* r) {
    r->save();
    r->scale(scale, scale);
    artboard->draw(r);
    r->restore();
  });
}

// N overlapping rectangles in four colours: cost against draw count.
void rects(benchmark::State& state) {
  rivetest::RecordingContext rc(rivetest::d3d11Features());
  const int count = static_cast<int>(state.range(0));
  std::vector<rcp<RenderPath>> paths;
  for (int i = 0; i < 64; i++) {
    RawPath raw;
    const float x = static_cast<float>(i % 8) * 100, y = static_cast<float>(i / 8) * 100;
    raw.addOval(AABB(x, y, x + 150, y + 120));
    paths.push_back(rc.context->makeRenderPath(raw, FillRule::nonZero));
  }
  std::vector<rcp<RenderPaint>> paints;
  for (ColorInt c : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80808080u}) {
    auto paint = rc.context->makeRenderPaint();
    paint->color(c);
    paints.push_back(paint);
  }
  runFrames(state, rc, 1920, 1080, [&](Renderer* r) {
    for (int i = 0; i < count; i++) r->drawPath(paths[i % 64].get(), paints[i % 4].get());
  });
}
}  // namespace

BENCHMARK_CAPTURE(sampleFrame, nekodoro, kLargestSamples[0], false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleFrame, avatar_image_mesh, kLargestSamples[1], false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleFrame, timer_audio_events, kLargestSamples[2], false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleFrame, nekodoro_1080p, kLargestSamples[0], true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleFrame, avatar_image_mesh_1080p, kLargestSamples[1], true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleFrame, timer_audio_events_1080p, kLargestSamples[2], true)->Unit(benchmark::kMicrosecond);
BENCHMARK(rects)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
