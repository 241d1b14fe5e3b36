// Cost of an export's frame (by flag combination) and of pumping the work queue.
#include <benchmark/benchmark.h>

#include <memory>

#include "export_frame.h"
#include "scene_engine.h"
#include "work_queue.h"

namespace {

using ulvo::ExportId;
using ulvo::SceneEngine;

SceneEngine* benchEngine() {
  static UlvoSceneEngine* engine = UlvoScene_CreateEngine();
  return SceneEngine::fromHandle(engine);
}

// A frame around an empty body: owner scope only, then with the current
// engine and the catches, then with the device poll.
template <ExportId id>
void frameOf(benchmark::State& state) {
  UlvoSceneEngine* handle = benchEngine()->handle();
  for (auto _ : state) {
    int32_t answer = ulvo::exportFrame<id>(handle, [](SceneEngine* e) { return e ? 1 : 0; });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(frameOf<ExportId::IsPlaying>)->Name("frame/H (IsPlaying)");
BENCHMARK(frameOf<ExportId::Advance>)->Name("frame/HELU (Advance)");
BENCHMARK(frameOf<ExportId::VMSetString>)->Name("frame/HUA (VMSetString)");
BENCHMARK(frameOf<ExportId::ReadPixels>)->Name("frame/HP (ReadPixels, device polled)");

void frameOfNullHandle(benchmark::State& state) {
  for (auto _ : state) {
    int32_t answer = ulvo::exportFrame<ExportId::Advance>(nullptr, [](SceneEngine*) { return 1; });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(frameOfNullHandle)->Name("frame/null handle");

struct NoopTask : rive::WorkTask {
  bool run() override { return true; }
};

// Queue n tasks of one engine among as many of another, pump 32 as the advance does.
void pumpOwnerTasks(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  uint64_t mine = rive::newWorkOwner(), other = rive::newWorkOwner();
  rive::WorkQueue* queue = rive::WorkQueue::instance();
  uint64_t ran = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) {
      for (uint64_t owner : {other, mine}) {
        rive::WorkOwnerScope scope(owner);
        queue->enqueue(rive::WorkTaskRef::adopt(new NoopTask));
      }
    }
    state.ResumeTiming();
    while (uint32_t count = rive::pumpWorkAs(mine, 32)) ran += count;
    state.PauseTiming();
    rive::cancelOwnerWork(other);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(ran));
}
BENCHMARK(pumpOwnerTasks)->Name("pump/32 per call")->Arg(32)->Arg(256);

void pumpEmptyQueue(benchmark::State& state) {
  uint64_t mine = rive::newWorkOwner();
  rive::WorkQueue::instance();
  for (auto _ : state) benchmark::DoNotOptimize(rive::pumpWorkAs(mine, 32));
}
BENCHMARK(pumpEmptyQueue)->Name("pump/empty queue");

}  // namespace

BENCHMARK_MAIN();
