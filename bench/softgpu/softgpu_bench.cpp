// Soft GPU figures: fill rate of flat and textured full-screen draws at
// 1920x1080, small triangles per second, and compute throughput, each on one
// thread and on the wide width (ULVO_SOFTGPU_THREADS when set, else every
// core). Beside each, Mesa's lavapipe runs the same SPIR-V at the same sizes and
// thread count ("lavapipe/..."), and the speed ratios are printed at the end,
// with the full-screen fills against memset of the same frame ("memset/...").
// Last, one real sample frame of the GPU renderer in msaa mode and in atomics
// mode, recorded from its Direct3D 11 draws, runs on both ("SampleFrame/...").
// Printed, never asserted.
#include <benchmark/benchmark.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include "bench_support/time_keeping_reporter.hpp"
#include "frame_record.h"
#include "lavapipe.h"
#include "pipeline.h"
#include "rive_test_scenes/sample_frame.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace softgpu;

// The blob our D3DCompile made, opened: what both GPUs run.
lavapipe::Shader compileHlsl(const char* src, const char* target) {
  lavapipe::Shader shader;
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  if (FAILED(D3DCompile(src, strlen(src), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, nullptr)))
    return shader;
  if (!readShaderBlob(code->GetBufferPointer(), code->GetBufferSize(), shader.reflection, shader.spirv, nullptr))
    shader.spirv.clear();
  return shader;
}

std::shared_ptr<const Program> program(const lavapipe::Shader& shader, uint32_t lanes) {
  if (shader.spirv.empty()) return nullptr;
  return decodeProgram(shader.spirv.data(), shader.spirv.size(), lanes, nullptr);
}

const char* kVS = R"(
struct O { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
O main(float2 p : POSITION) { O o; o.pos = float4(p, 0.5, 1); o.uv = p * 0.5 + 0.5; return o; }
)";
const char* kFlatPS =
    "float4 main(float4 p : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return float4(uv, 0.5, 1); }";
const char* kTexturedPS = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 p : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv * 3.0); }
)";

struct Frame {
  uint32_t width = 1920, height = 1080;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(1920) * 1080 * 4);
  std::vector<uint8_t> texels = std::vector<uint8_t>(size_t(256) * 256 * 4);
  Subresource texSub;
  ImageView texView;
  SamplerState sampler;
  std::vector<float> verts;
  lavapipe::Shader vs, ps;
  DrawCall call;
  const ImageView* images[1] = {&texView};
  const SamplerState* samplers[1] = {&sampler};

  Frame(const char* psSource, std::vector<float> positions)
      : verts(std::move(positions)), vs(compileHlsl(kVS, "vs_5_0")), ps(compileHlsl(psSource, "ps_5_0")) {
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 7);
    texSub = {texels.data(), 256, 256, 1, 256 * 4, 256 * 256 * 4};
    texView.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texView.subs = &texSub;
    sampler.magLinear = sampler.minLinear = true;
    sampler.address[0] = sampler.address[1] = 1;
    call.vs = program(vs, 16);
    call.ps = program(ps, 16);
    call.targets[0].sub = {pixels.data(), width, height, 1, width * 4, width * height * 4};
    call.targets[0].format = DXGI_FORMAT_R8G8B8A8_UNORM;
    call.viewport = {0, 0, float(width), float(height), 0, 1};
    call.raster.cullMode = 1;
    call.depthStencil.depthEnable = false;
    call.blend.targets[0] = {true, 2, 6, 1, 2, 6, 1, 0xF};
    call.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(verts.data()), uint32_t(verts.size() * 4), 8};
    call.fetches.push_back({0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, false, 0});
    call.count = uint32_t(verts.size() / 2);
    call.psBindings = {nullptr, images, samplers};
  }

  // The same draw for lavapipe: same shaders, vertices, texture, target and blend.
  lavapipe::DrawSetup peerSetup() const {
    lavapipe::DrawSetup d;
    d.vs = vs;
    d.ps = ps;
    d.positions = verts;
    d.width = width;
    d.height = height;
    if (!ps.reflection.resources.empty()) {
      d.texels = texels.data();
      d.textureWidth = d.textureHeight = 256;
    }
    return d;
  }
};

std::vector<float> fullScreen() { return {-1, 1, 3, 1, -1, -3}; }

std::vector<float> smallTriangles(uint32_t count) {
  // About 8-pixel triangles scattered over the frame.
  std::vector<float> v;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    float x = float(seed % 1900) / 960.0f - 1.0f;
    seed = seed * 1664525u + 1013904223u;
    float y = float(seed % 1060) / 540.0f - 1.0f;
    v.insert(v.end(), {x, y, x + 4.0f / 960, y, x, y - 4.0f / 540});
  }
  return v;
}

const char* kComputeCS = R"(
RWStructuredBuffer<float4> o : register(u0);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  float4 v = float4(id.x, id.x * 0.5, 1, 2);
  for (int i = 0; i < 16; ++i) v = v * 0.99 + sin(v) * 0.01;
  o[id.x] = v;
}
)";
constexpr uint32_t kSmallTriangles = 20000;
constexpr uint32_t kComputeGroups = 4096;

// OpaqueFullScreen is the flat fill without blending, the figure set against
// memset; lavapipe's harness always blends, so it has no peer run.
enum class Case { FlatFullScreen, OpaqueFullScreen, TexturedFullScreen, SmallTriangles, ComputeThroughput };
const Case kCases[] = {Case::FlatFullScreen, Case::OpaqueFullScreen, Case::TexturedFullScreen, Case::SmallTriangles,
                       Case::ComputeThroughput};
bool hasPeer(Case c) { return c != Case::OpaqueFullScreen; }

const char* caseName(Case c) {
  switch (c) {
    case Case::FlatFullScreen:
      return "FlatFullScreen";
    case Case::OpaqueFullScreen:
      return "OpaqueFullScreen";
    case Case::TexturedFullScreen:
      return "TexturedFullScreen";
    case Case::SmallTriangles:
      return "SmallTriangles";
    case Case::ComputeThroughput:
      return "ComputeThroughput";
  }
  return "";
}

std::unique_ptr<Frame> frameOf(Case c) {
  switch (c) {
    case Case::FlatFullScreen:
      return std::make_unique<Frame>(kFlatPS, fullScreen());
    case Case::OpaqueFullScreen: {
      auto f = std::make_unique<Frame>(kFlatPS, fullScreen());
      f->call.blend.targets[0].enable = false;
      return f;
    }
    case Case::TexturedFullScreen:
      return std::make_unique<Frame>(kTexturedPS, fullScreen());
    case Case::SmallTriangles:
      return std::make_unique<Frame>(kFlatPS, smallTriangles(kSmallTriangles));
    case Case::ComputeThroughput:
      return nullptr;
  }
  return nullptr;
}

void countWork(benchmark::State& state, Case c, uint32_t threads) {
  const double n = double(state.iterations());
  switch (c) {
    case Case::FlatFullScreen:
    case Case::OpaqueFullScreen:
    case Case::TexturedFullScreen:
      state.counters["Mpixels/s"] = benchmark::Counter(1920.0 * 1080 * n / 1e6, benchmark::Counter::kIsRate);
      break;
    case Case::SmallTriangles:
      state.counters["Mtriangles/s"] = benchmark::Counter(kSmallTriangles * n / 1e6, benchmark::Counter::kIsRate);
      break;
    case Case::ComputeThroughput:
      state.counters["Minvocations/s"] =
          benchmark::Counter(kComputeGroups * 64.0 * n / 1e6, benchmark::Counter::kIsRate);
      break;
  }
  state.counters["threads"] = threads;
}

// The compute case's output buffer and its dispatch on the soft GPU.
struct Dispatch {
  std::shared_ptr<const Program> cs = program(compileHlsl(kComputeCS, "cs_5_0"), 64);
  std::vector<float> out = std::vector<float>(size_t(kComputeGroups) * 64 * 4);
  BufferBinding buffer{reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size() * 4)};
  Bindings bindings{&buffer, nullptr, nullptr};
  void run(Gpu& gpu) { gpu.dispatch(cs, bindings, kComputeGroups, 1, 1); }
};

void ours(benchmark::State& state, Case c, uint32_t threads) {
  Gpu gpu(threads);
  if (c == Case::ComputeThroughput) {
    Dispatch d;
    for (auto _ : state) d.run(gpu);
  } else {
    auto f = frameOf(c);
    for (auto _ : state) gpu.draw(f->call);
  }
  countWork(state, c, gpu.threads());
}

// The memory limit: memset of the same 1920x1080 RGBA8 frame, cut into one
// band per thread.
void memsetFrame(benchmark::State& state, uint32_t threads) {
  ThreadPool pool(threads);
  std::vector<uint8_t> frame(size_t(1920) * 1080 * 4);
  const uint32_t bands = pool.size();
  const size_t band = (frame.size() / bands + 63) & ~size_t(63);
  uint8_t value = 0;
  for (auto _ : state) {
    ++value;
    pool.parallelFor(bands, [&](uint32_t i, uint32_t) {
      const size_t at = std::min(frame.size(), size_t(i) * band);
      std::memset(frame.data() + at, value, std::min(band, frame.size() - at));
    });
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["Mpixels/s"] =
      benchmark::Counter(1920.0 * 1080 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = pool.size();
}

// The largest difference between lavapipe's output of one run and ours: in
// 1/255 steps for the targets, as a float for the compute buffer.
double differenceFromOurs(Case c, const std::vector<uint8_t>& theirs) {
  Gpu gpu;
  double worst = 0;
  if (c == Case::ComputeThroughput) {
    Dispatch d;
    d.run(gpu);
    if (theirs.size() != d.out.size() * 4) return -1;
    for (size_t i = 0; i < d.out.size(); ++i) {
      float v;
      std::memcpy(&v, theirs.data() + i * 4, 4);
      worst = std::max(worst, double(std::fabs(v - d.out[i])));
    }
    return worst;
  }
  auto f = frameOf(c);
  gpu.draw(f->call);
  if (theirs.size() != f->pixels.size()) return -1;
  for (size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::fabs(double(theirs[i]) - f->pixels[i]));
  return worst;
}

// The job number of the sample frame on lavapipe.
constexpr int kSampleFrameJob = 100;

// The msaa frame at four samples; samples 0 is the atomics mode's frame (job kSampleFrameJob + 1).
bool recordSample(uint32_t samples, framerec::Frame& frame, std::string* error) {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  const std::string path =
      std::string(env ? env : ULVO_SHARED_DIR) + "/rive-format/samples/" + rivescenes::kHeavySamples[0];
  return framerec::recordSampleFrame(path, rivescenes::kSampleTimes[1], 1920, 1080, samples, frame, error);
}

// lavapipe's thread count: the soft GPU's one thread is lavapipe rasterizing on
// its queue thread alone; a wider soft GPU meets as many rasterizer threads.
uint32_t lavapipeThreads(uint32_t threads) { return threads <= 1 ? 0 : threads; }

// The child process's side: the case's job on lavapipe.
std::unique_ptr<lavapipe::Job> prepareOnLavapipe(lavapipe::Peer& gpu, int job, std::string* error) {
  if (job == kSampleFrameJob || job == kSampleFrameJob + 1) {
    framerec::Frame frame;
    if (!recordSample(job == kSampleFrameJob ? 4 : 0, frame, error)) return nullptr;
    return gpu.prepareFrame(frame, error);
  }
  const Case c = Case(job);
  if (c == Case::ComputeThroughput)
    return gpu.prepareDispatch(compileHlsl(kComputeCS, "cs_5_0"), kComputeGroups, size_t(kComputeGroups) * 64 * 16,
                               error);
  auto frame = frameOf(c);
  if (!frame) {
    *error = "no such case";
    return nullptr;
  }
  return gpu.prepareDraw(frame->peerSetup(), error);
}

void onLavapipe(benchmark::State& state, Case c, uint32_t threads) {
  std::string error;
  auto gpu = lavapipe::RemotePeer::start(lavapipeThreads(threads), int(c), &error);
  if (!gpu) {
    state.SkipWithError(("lavapipe: " + error).c_str());
    return;
  }
  // Once per case and width: the output of a first run against ours, so the
  // figures are known to be of the same work.
  static std::map<std::pair<Case, uint32_t>, double> differences;
  if (!differences.count({c, threads})) {
    gpu->run();
    differences[{c, threads}] = differenceFromOurs(c, gpu->output());
  }
  for (auto _ : state) {
    const double seconds = gpu->run();
    if (seconds < 0) {
      state.SkipWithError("lavapipe: a submission failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  countWork(state, c, threads);
  state.counters["diff_vs_ours"] = differences[{c, threads}];
}

// The wide runs' thread count: ULVO_SOFTGPU_THREADS, as the Direct3D executor reads it, else every core.
uint32_t wideThreads() {
  const char* env = std::getenv("ULVO_SOFTGPU_THREADS");
  const uint32_t chosen = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 0;
  return chosen ? chosen : std::max(1u, std::thread::hardware_concurrency());
}

std::string runName(const char* gpu, Case c, uint32_t threads) {
  return std::string(gpu) + "/" + caseName(c) + "/threads:" + std::to_string(threads);
}

void printRatios(const ulvobench::TimeKeepingReporter& reporter, const std::vector<uint32_t>& widths) {
  std::printf("\nours / lavapipe, as speed (lavapipe's time / ours; 1 is as fast, above 1 faster)\n");
  for (Case c : kCases) {
    for (uint32_t t : widths) {
      const double mine = reporter.secondsOf(runName("ours", c, t));
      const double theirs = reporter.secondsOf(runName("lavapipe", c, t));
      if (mine <= 0 || theirs <= 0) continue;
      std::printf("  %-20s threads %3u: ours %9.3f ms, lavapipe %9.3f ms, ratio %6.3f\n", caseName(c), t, mine * 1e3,
                  theirs * 1e3, theirs / mine);
    }
  }
  std::printf("\nours / memset of the same frame, as time (ours' time / memset's; 1 is the memory limit)\n");
  for (Case c : {Case::FlatFullScreen, Case::OpaqueFullScreen, Case::TexturedFullScreen}) {
    for (uint32_t t : widths) {
      const double mine = reporter.secondsOf(runName("ours", c, t));
      const double limit = reporter.secondsOf("memset/Frame/threads:" + std::to_string(t));
      if (mine <= 0 || limit <= 0) continue;
      std::printf("  %-20s threads %3u: ours %9.3f ms, memset %9.3f ms, ratio %8.1f\n", caseName(c), t, mine * 1e3,
                  limit * 1e3, mine / limit);
    }
  }
}

// The renderer's own draws: one real sample frame, recorded from the Direct3D
// 11 stand-in's draws, timed on ours (the backend's flushes) and replayed on
// lavapipe in a child, with the mean difference of lavapipe's picture from ours
// (edge sample positions may differ). Ours at the wide width comes from this
// process, at one thread from this program run again with
// ULVO_SOFTGPU_THREADS=1 (the soft GPU's width is fixed per process).
constexpr char kOursOnlyEnv[] = "SOFTGPU_BENCH_SAMPLE_OURS";

double oursOnOneThread(const char* self, uint32_t samples) {
  const std::string command = std::string("ULVO_SOFTGPU_THREADS=1 ") + kOursOnlyEnv + "=" + std::to_string(samples) +
                              " '" + self + "' 2>/dev/null";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  char line[256];
  double seconds = -1;
  while (std::fgets(line, sizeof line, child)) std::sscanf(line, "OURS %lf", &seconds);
  pclose(child);
  return seconds;
}

void printSampleFrame(const std::vector<uint32_t>& widths, const char* self, uint32_t samples) {
  const char* mode = samples ? "msaa" : "atomics";
  framerec::Frame frame;
  std::string error;
  if (!recordSample(samples, frame, &error)) {
    std::printf("\nsample frame %s: not recorded (%s)\n", rivescenes::kHeavySamples[0], error.c_str());
    return;
  }
  size_t drawn = 0;
  for (size_t i = 3; i < frame.picture.size(); i += 4) drawn += frame.picture[i] != 0;
  std::printf("\nsample frame %s, %s: %s; %.1f%% of the pixels drawn\n", rivescenes::kHeavySamples[0], mode,
              framerec::describe(frame).c_str(), 100.0 * double(drawn) / double(frame.picture.size() / 4));
  std::printf("  ours / lavapipe, as speed (lavapipe's time / ours), with lavapipe's mean difference from ours\n");
  for (uint32_t t : widths) {
    const double mine = t == 1 && widths.back() != 1 ? oursOnOneThread(self, samples) : frame.seconds;
    auto gpu = lavapipe::RemotePeer::start(lavapipeThreads(t), kSampleFrameJob + (samples == 0), &error);
    if (!gpu) {
      std::printf("  threads %3u: lavapipe did not replay the frame (%s)\n", t, error.c_str());
      continue;
    }
    double best = -1;
    for (int i = 0; i < 5; ++i) {
      const double s = gpu->run();
      if (s >= 0 && (best < 0 || s < best)) best = s;
    }
    const std::vector<uint8_t> theirs = gpu->output();
    double sum = 0;
    for (size_t i = 0; i < theirs.size() && theirs.size() == frame.picture.size(); ++i)
      sum += std::fabs(double(theirs[i]) - frame.picture[i]);
    const double mean = theirs.size() == frame.picture.size() ? sum / double(theirs.size()) : -1;
    std::printf("  %-20s threads %3u: ours %9.3f ms, lavapipe %9.3f ms, ratio %6.3f, mean difference %.4f of 255\n",
                samples ? "SampleFrame/msaa" : "SampleFrame/atomics", t, mine * 1e3, best * 1e3,
                mine > 0 && best > 0 ? best / mine : 0.0, mean);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int served = lavapipe::servePeer(argc, argv, prepareOnLavapipe);
  if (served >= 0) return served;
  if (const char* ours = std::getenv(kOursOnlyEnv)) {
    framerec::Frame frame;
    std::string error;
    if (!recordSample(uint32_t(std::strtoul(ours, nullptr, 10)), frame, &error)) return 1;
    std::printf("OURS %.9f\n", frame.seconds);
    return 0;
  }
  std::vector<uint32_t> widths = {1};
  if (wideThreads() != 1) widths.push_back(wideThreads());
  for (Case c : kCases) {
    for (uint32_t t : widths) {
      benchmark::RegisterBenchmark(runName("ours", c, t).c_str(), ours, c, t)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (hasPeer(c))
        benchmark::RegisterBenchmark(runName("lavapipe", c, t).c_str(), onLavapipe, c, t)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
  }
  for (uint32_t t : widths)
    benchmark::RegisterBenchmark(("memset/Frame/threads:" + std::to_string(t)).c_str(), memsetFrame, t)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  ulvobench::TimeKeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter, widths);
  printSampleFrame(widths, argv[0], 4);
  printSampleFrame(widths, argv[0], 0);
  benchmark::Shutdown();
  return 0;
}
