// The engine's main road, measured:
//  - load: UlvoScene_LoadRiv of scenes of 1 to 64 shapes × 256, as ms per MB
//    (flat when loading is linear in the file);
//  - cold frame N: ulvove_render_frame of frame N from step 0 over the real
//    engine (linear in N);
//  - 1080p frame: UlvoScene_Render and UlvoScene_ReadPixels of a 1920 × 1080
//    frame of the repository's scene.
// The bare render-context frame of the Direct3D 11 backend is printed beside
// the last once that backend is part of the build; until then the engine
// draws nothing and the figure is the frame's fixed cost (clear, copy,
// read-back).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "rivwriter/riv_writer.hpp"
#include "ulvoscene_core.h"
#include "ulvove_graphics.h"

namespace {

// A scene of `shapes` filled rectangles, keyed by one animation.
std::vector<uint8_t> sceneOf(uint32_t shapes) {
  rivwriter::Writer w;
  w.object(23).end().object(1).stringProp(4, "main").doubleProp(7, 1920).doubleProp(8, 1080).end();
  for (uint32_t i = 0; i < shapes; ++i) {
    const uint32_t shape = 1 + 4 * i;
    w.object(3).uintProp(5, 0).doubleProp(13, float(i % 1920)).doubleProp(14, float(i % 1080)).end()
        .object(7).uintProp(5, shape).doubleProp(20, 40).doubleProp(21, 30).end()
        .object(20).uintProp(5, shape).end()
        .object(18).uintProp(5, shape + 2).colorProp(37, 0xFF000000u | (i * 2654435761u >> 8)).end();
  }
  w.object(31).stringProp(55, "move").uintProp(56, 60).uintProp(57, 60).uintProp(59, 1).end();
  for (uint32_t i = 0; i < shapes; ++i)
    w.object(25).uintProp(51, 1 + 4 * i).end().object(26).uintProp(53, 13).end()
        .object(30).uintProp(67, 0).uintProp(68, 1).doubleProp(70, 0).end()
        .object(30).uintProp(67, 60).doubleProp(70, 100).end();
  return w.bytes();
}

std::vector<uint8_t> helloScene() {
  std::ifstream in(HELLO_SCENE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void load(benchmark::State& state) {
  const std::vector<uint8_t> bytes = sceneOf(uint32_t(state.range(0)));
  UlvoSceneEngine* engine = UlvoScene_CreateEngine();
  for (auto _ : state) {
    if (UlvoScene_LoadRiv(engine, bytes.data(), uint32_t(bytes.size())) != 0) {
      state.SkipWithError("the scene did not load");
      break;
    }
  }
  UlvoScene_DestroyEngine(engine);
  const double mb = double(bytes.size()) / (1024.0 * 1024.0);
  state.counters["MB"] = mb;
  // Seconds per MB loaded, shown in the time unit Google Benchmark picks.
  state.counters["per MB"] =
      benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(load)->ArgName("shapes")->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond);

// Frame N from step 0: each iteration renders frame N again, which goes back
// to step 0 and steps to N.
void coldFrame(benchmark::State& state) {
  const std::vector<uint8_t> bytes = helloScene();
  UlvoveFormat f{};
  f.size = sizeof f, f.rate_num = 25, f.rate_den = 1, f.fields = 1, f.width = 640, f.height = 360;
  f.design_width = 1920, f.design_height = 1080, f.fit = ULVOVE_FIT_CONTAIN;
  UlvoveGraphic* g = nullptr;
  char err[256] = "";
  if (ulvove_open(bytes.data(), uint32_t(bytes.size()), 0, -1, 0, &f, nullptr, 0, nullptr, 0, &g, err, sizeof err) !=
      ULVOVE_OK) {
    state.SkipWithError(err);
    return;
  }
  ulvove_set_step_budget(g, 360000);
  std::vector<uint8_t> frame(size_t(f.width) * f.height * 4);
  const int64_t n = state.range(0);
  for (auto _ : state) {
    UlvoveFrameInfo info{};
    info.size = sizeof info;
    if (ulvove_render_frame(g, n, frame.data(), uint32_t(frame.size()), &info, err, sizeof err) != ULVOVE_OK) {
      state.SkipWithError(err);
      break;
    }
  }
  ulvove_close(g);
  state.counters["frame"] = double(n);
}
BENCHMARK(coldFrame)->ArgName("frame")->Arg(0)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// One 1080p frame: render and read back.
void frame1080p(benchmark::State& state) {
  const std::vector<uint8_t> bytes = helloScene();
  UlvoSceneEngine* engine = UlvoScene_CreateEngine();
  UlvoScene_GetSharedTextureHandle(engine, 1920, 1080);
  UlvoScene_SetPlaybackMode(engine, 1);
  if (UlvoScene_LoadRiv(engine, bytes.data(), uint32_t(bytes.size())) != 0) state.SkipWithError("no load");
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  double t = 0;
  for (auto _ : state) {
    UlvoScene_AdvanceHeld(engine, t, 0.0);
    t += 0.04;
    UlvoScene_Render(engine);
    if (UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr) != pixels.size()) {
      state.SkipWithError("read-back failed");
      break;
    }
  }
  UlvoScene_DestroyEngine(engine);
}
BENCHMARK(frame1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("bare render-context frame (Direct3D 11 backend): not in this build; the engine draws nothing yet, "
              "so frame1080p is the engine's fixed cost per frame (clear, copy, read-back)\n");
  benchmark::Shutdown();
  return 0;
}
