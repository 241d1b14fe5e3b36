// 1920 x 1080 frames of the heaviest samples (rivescenes::kHeavySamples), each
// at the sample times, drawn by the Cairo reference as "cairo/<sample>" and by
// the GPU renderer on the soft GPU as "gpu/<sample>" (Direct3D 11, all cores),
// "gpu_d3d12/<sample>" (Direct3D 12, the same frames) and, in a child run of
// this program with ULVO_SOFTGPU_THREADS=1, "gpu_1thread/<sample>".
// After the run every renderer's frame time is printed as a ratio to Cairo's
// for the same sample, with the CPU share of the GPU renderer's frames.
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "bench_support/time_keeping_reporter.hpp"
#include "cairo_renderer/cairo_sample.hpp"
#include "gpu_scene_support.hpp"
#include "rive/renderer/d3d/backend_counters.hpp"
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kWidth = 1920, kHeight = 1080;

std::string samplePath(const char* name) {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples/" + name;
}

// One posed frame of the sample per sample time, through `factory`, drawn in
// turn; empty, with the run skipped, when the sample does not load.
std::vector<std::unique_ptr<rivescenes::SampleFrame>> poseFrames(benchmark::State& state, const char* sample,
                                                                 rive::Factory* factory) {
  const std::vector<uint8_t> bytes = rivescenes::readFileBytes(samplePath(sample));
  std::vector<std::unique_ptr<rivescenes::SampleFrame>> frames;
  for (float t : rivescenes::kSampleTimes) {
    frames.push_back(std::make_unique<rivescenes::SampleFrame>(bytes, factory));
    if (!frames.back()->ok()) {
      state.SkipWithError(frames.back()->error().c_str());
      return {};
    }
    frames.back()->pose(t);
  }
  return frames;
}

void cairoFrames(benchmark::State& state, const char* sample) {
  rivecairo::CairoFactory factory;
  const auto frames = poseFrames(state, sample, &factory);
  if (frames.empty()) return;
  const float scale = rivescenes::fitScale(frames[0]->width(), frames[0]->height(), kWidth, kHeight);
  rivecairo::CairoRenderer renderer(kWidth, kHeight);
  size_t i = 0;
  for (auto _ : state) {
    renderer.clear(0);
    frames[i++ % frames.size()]->draw(renderer, scale);
    benchmark::DoNotOptimize(renderer.row(kHeight / 2)[kWidth * 2]);
  }
  if (!renderer.error().empty()) state.SkipWithError(renderer.error().c_str());
}

// The GPU renderer's frames, read back every frame so that each timed frame
// is finished. The CPU share of a frame is the time outside the backend's flush
// (which on the soft GPU also draws) and outside the read-back.
void gpuFrames(benchmark::State& state, const char* sample) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 0);
  rive::gpu::testing::GpuFrameRenderer gpu;
  if (!gpu.context()) {
    state.SkipWithError("no Direct3D 11 device");
    return;
  }
  const auto frames = poseFrames(state, sample, gpu.context());
  if (frames.empty()) return;
  const float scale = rivescenes::fitScale(frames[0]->width(), frames[0]->height(), kWidth, kHeight);
  auto frame = [&](const rivescenes::SampleFrame& f) {
    const double before = gpu.impl()->flushSeconds();
    gpu.drawFrame(kWidth, kHeight, [&](rive::Renderer& r) { f.draw(r, scale); });
    return gpu.impl()->flushSeconds() - before + gpu.lastReadBackSeconds();
  };
  // Pipelines compile on first use; the timed frames are steady ones. The
  // untimed frames' pixels give a hash to compare across builds and thread
  // counts: the soft GPU's speed work must leave every bit as it was.
  uint32_t hash = 2166136261u;
  for (auto& f : frames)
    for (uint8_t byte : gpu.drawFrame(kWidth, kHeight, [&](rive::Renderer& r) { f->draw(r, scale); }))
      hash = (hash ^ byte) * 16777619u;
  state.counters["frame_hash"] = double(hash);
  size_t i = 0;
  double outsideCpu = 0;
  const uint64_t compiles = rive::gpu::backendCounter(rive::gpu::BackendCounter::shaderCompiles);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) outsideCpu += frame(*frames[i++ % frames.size()]);
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (total > 0) state.counters["cpu_share"] = (total - outsideCpu) / total;
  // Steady frames compile nothing: a figure above zero is a pipeline made again.
  state.counters["compiles"] = double(rive::gpu::backendCounter(rive::gpu::BackendCounter::shaderCompiles) - compiles);
}

// The same frames on the Direct3D 12 backend, each submitted from the
// backend's command-list pool and read back.
void gpuD3D12Frames(benchmark::State& state, const char* sample) {
  setenv("ULVO_ORE_SHADER_CACHE", "0", 0);
  rive::gpu::testing::D3D12FrameRenderer gpu;
  if (!gpu.context()) {
    state.SkipWithError("no Direct3D 12 device");
    return;
  }
  const auto frames = poseFrames(state, sample, gpu.context());
  if (frames.empty()) return;
  const float scale = rivescenes::fitScale(frames[0]->width(), frames[0]->height(), kWidth, kHeight);
  auto frame = [&](const rivescenes::SampleFrame& f) {
    gpu.drawFrame(kWidth, kHeight, [&](rive::Renderer& r) { f.draw(r, scale); });
  };
  for (auto& f : frames) frame(*f);
  size_t i = 0;
  for (auto _ : state) frame(*frames[i++ % frames.size()]);
}

// The soft GPU's thread count is fixed per process: the one-thread figures come
// from this program run again with one thread and only the GPU frames.
std::map<std::string, double> oneThreadSeconds(const char* self) {
  std::map<std::string, double> out;
  const std::string command =
      std::string("ULVO_SOFTGPU_THREADS=1 RENDER_BENCH_CHILD=1 '") + self + "' --benchmark_filter='^gpu/' 2>/dev/null";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return out;
  char line[512], name[256];
  double seconds;
  while (std::fgets(line, sizeof(line), child))
    // The console reporter may leave its colour reset in front of the line.
    if (const char* at = std::strstr(line, "CHILD gpu/");
        at && std::sscanf(at, "CHILD gpu/%255s %lf", name, &seconds) == 2)
      out["gpu_1thread/" + std::string(name)] = seconds;
  pclose(child);
  return out;
}

void printRatios(const ulvobench::TimeKeepingReporter& reporter, const std::map<std::string, double>& oneThread) {
  std::printf("\nframe time / Cairo's frame time (below 1: faster than Cairo)\n");
  for (const auto& [name, s] : reporter.seconds()) {
    const size_t slash = name.find('/');
    if (slash == std::string::npos || name.compare(0, slash, "cairo") == 0) continue;
    const double cairo = reporter.secondsOf("cairo/" + name.substr(slash + 1));
    if (cairo <= 0) continue;
    std::printf("  %-60s %8.2f ms  cairo %8.2f ms  ratio %6.2f\n", name.c_str(), s * 1e3, cairo * 1e3, s / cairo);
  }
  for (const auto& [name, s] : oneThread) {
    const double cairo = reporter.secondsOf("cairo/" + name.substr(name.find('/') + 1));
    if (cairo > 0)
      std::printf("  %-60s %8.2f ms  cairo %8.2f ms  ratio %6.2f\n", name.c_str(), s * 1e3, cairo * 1e3, s / cairo);
  }
}
}  // namespace

int main(int argc, char** argv) {
  const bool child = std::getenv("RENDER_BENCH_CHILD") != nullptr;
  for (const char* sample : rivescenes::kHeavySamples) {
    benchmark::RegisterBenchmark((std::string("cairo/") + sample).c_str(), cairoFrames, sample)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("gpu/") + sample).c_str(), gpuFrames, sample)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("gpu_d3d12/") + sample).c_str(), gpuD3D12Frames, sample)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ulvobench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (child) {
    for (const auto& [name, s] : reporter.seconds()) std::printf("CHILD %s %.9f\n", name.c_str(), s);
    benchmark::Shutdown();
    return 0;
  }
  printRatios(reporter, oneThreadSeconds(argv[0]));
  benchmark::Shutdown();
  return 0;
}
