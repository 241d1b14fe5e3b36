// Soft GPU figures: fill rate of flat and textured full-screen draws at
// 1920x1080, small triangles per second, and compute throughput, each on one
// thread and on every core. Printed, never asserted.
#include <benchmark/benchmark.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include "pipeline.h"

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace softgpu;

std::shared_ptr<const Program> compile(const char* src, const char* target) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  if (FAILED(D3DCompile(src, strlen(src), nullptr, nullptr, nullptr, "main", target, 0, 0, &code, nullptr))) return nullptr;
  Reflection r;
  std::vector<uint32_t> spirv;
  if (!readShaderBlob(code->GetBufferPointer(), code->GetBufferSize(), r, spirv, nullptr)) return nullptr;
  return decodeProgram(spirv.data(), spirv.size(), 16, nullptr);
}

const char* kVS = R"(
struct O { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
O main(float2 p : POSITION) { O o; o.pos = float4(p, 0.5, 1); o.uv = p * 0.5 + 0.5; return o; }
)";
const char* kFlatPS = "float4 main(float4 p : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return float4(uv, 0.5, 1); }";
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
  DrawCall call;
  const ImageView* images[1] = {&texView};
  const SamplerState* samplers[1] = {&sampler};

  Frame(const char* ps, std::vector<float> positions) : verts(std::move(positions)) {
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 7);
    texSub = {texels.data(), 256, 256, 1, 256 * 4, 256 * 256 * 4};
    texView.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texView.subs = &texSub;
    sampler.magLinear = sampler.minLinear = true;
    sampler.address[0] = sampler.address[1] = 1;
    call.vs = compile(kVS, "vs_5_0");
    call.ps = compile(ps, "ps_5_0");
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

uint32_t threadsOf(const benchmark::State& state) {
  return state.range(0) ? uint32_t(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
}

void fill(benchmark::State& state, const char* ps) {
  Frame f(ps, fullScreen());
  Gpu gpu(threadsOf(state));
  for (auto _ : state) gpu.draw(f.call);
  state.counters["Mpixels/s"] =
      benchmark::Counter(double(f.width) * f.height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = gpu.threads();
}

void FlatFullScreen(benchmark::State& state) { fill(state, kFlatPS); }
void TexturedFullScreen(benchmark::State& state) { fill(state, kTexturedPS); }

void SmallTriangles(benchmark::State& state) {
  const uint32_t count = 20000;
  Frame f(kFlatPS, smallTriangles(count));
  Gpu gpu(threadsOf(state));
  for (auto _ : state) gpu.draw(f.call);
  state.counters["Mtriangles/s"] =
      benchmark::Counter(double(count) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = gpu.threads();
}

void ComputeThroughput(benchmark::State& state) {
  const char* cs = R"(
RWStructuredBuffer<float4> o : register(u0);
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  float4 v = float4(id.x, id.x * 0.5, 1, 2);
  for (int i = 0; i < 16; ++i) v = v * 0.99 + sin(v) * 0.01;
  o[id.x] = v;
}
)";
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  D3DCompile(cs, strlen(cs), nullptr, nullptr, nullptr, "main", "cs_5_0", 0, 0, &code, nullptr);
  Reflection r;
  std::vector<uint32_t> spirv;
  readShaderBlob(code->GetBufferPointer(), code->GetBufferSize(), r, spirv, nullptr);
  auto program = decodeProgram(spirv.data(), spirv.size(), 64, nullptr);
  const uint32_t groups = 4096;
  std::vector<float> out(size_t(groups) * 64 * 4);
  BufferBinding buffer{reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size() * 4)};
  Bindings b{&buffer, nullptr, nullptr};
  Gpu gpu(threadsOf(state));
  for (auto _ : state) gpu.dispatch(program, b, groups, 1, 1);
  state.counters["Minvocations/s"] =
      benchmark::Counter(double(groups) * 64 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["threads"] = gpu.threads();
}

// Argument: thread count (0 = every core).
BENCHMARK(FlatFullScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TexturedFullScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallTriangles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ComputeThroughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
