// Steps per second through ulvove_render_frame's loop, over the fake engine
// (whose advances cost next to nothing, so the figures are the library's own
// cost plus the read-back and placement of the frame).
#include "fake_engine.h"
#include "ulvove_graphics.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Open {
  UlvoveGraphic* g = nullptr;
  std::vector<uint8_t> frame;
  Open(uint32_t width, uint32_t height) {
    static const uint8_t bytes[] = {'R', 'I', 'V', 'E'};
    UlvoveFormat f{};
    f.size = sizeof f;
    f.rate_num = 25;
    f.rate_den = 1;
    f.fields = 1;
    f.width = width;
    f.height = height;
    f.design_width = float(width);
    f.design_height = float(height);
    ulvove_open(bytes, sizeof bytes, 0, -1, 0, &f, nullptr, 0, nullptr, 0, &g, nullptr, 0);
    frame.resize(size_t(width) * height * 4);
  }
  ~Open() { ulvove_close(g); }
  int32_t render(int64_t n, UlvoveFrameInfo& info) {
    info = UlvoveFrameInfo{};
    info.size = sizeof info;
    return ulvove_render_frame(g, n, frame.data(), uint32_t(frame.size()), &info, nullptr, 0);
  }
};

// Frame N from step 0: every iteration goes back and steps N + 1 times.
void coldFrame(benchmark::State& state) {
  ulvofake::reset();
  Open open(uint32_t(state.range(1)), uint32_t(state.range(2)));
  ulvove_set_step_budget(open.g, 360000);
  const int64_t n = state.range(0);
  UlvoveFrameInfo info;
  int64_t steps = 0;
  for (auto _ : state) {
    if (open.render(n, info) != ULVOVE_OK) {
      state.SkipWithError("render failed");
      break;
    }
    steps += info.steps_advanced;
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

// The next frame after the previous one: one step and one picture a call.
void nextFrame(benchmark::State& state) {
  ulvofake::reset();
  Open open(uint32_t(state.range(0)), uint32_t(state.range(1)));
  UlvoveFrameInfo info;
  int64_t n = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    if (n >= 360000) {
      state.PauseTiming();
      n = 0;
      open.render(0, info);
      state.ResumeTiming();
    }
    if (open.render(n++, info) != ULVOVE_OK) {
      state.SkipWithError("render failed");
      break;
    }
    steps += info.steps_advanced;
  }
  state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}

BENCHMARK(coldFrame)
    ->ArgNames({"frame", "w", "h"})
    ->Args({25, 64, 36})
    ->Args({250, 64, 36})
    ->Args({2500, 64, 36})
    ->Args({250, 1920, 1080})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(nextFrame)->ArgNames({"w", "h"})->Args({64, 36})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
