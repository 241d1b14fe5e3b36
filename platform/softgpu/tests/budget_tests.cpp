// The execution budget: shaders that never end stop their draw or dispatch,
// which reports itself hung; shaders that end within the budget are untouched.
#include "support.h"

namespace softgpu::test {
namespace {

// The loop steps by a constant-buffer value; with step 0 it never ends.
const char* kLoopingCompute = R"(
RWStructuredBuffer<uint> o : register(u0);
cbuffer C : register(b0) { uint count; uint step; };
[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint n = 0;
  for (uint i = 0; i < count; i += step) n += 1;
  o[id.x] = n;
}
)";

struct ComputeRun {
  bool finished;
  std::vector<uint32_t> out;
};

ComputeRun runLoop(uint32_t count, uint32_t step, uint64_t budget, uint32_t groups = 4) {
  auto p = compile(kLoopingCompute, "cs_5_0", "main", 4);
  if (!p) return {false, {}};
  std::vector<uint32_t> out(4 * groups, 0xDEADu), cb = {count, step, 0, 0};
  std::vector<BufferBinding> buffers(p->slots[int(SlotKind::Buffer)]);
  for (const ResourceUse& r : p->resources)
    buffers[r.firstSlot] = r.cls == RegisterClass::U
                               ? BufferBinding{reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size() * 4)}
                               : BufferBinding{reinterpret_cast<uint8_t*>(cb.data()), uint32_t(cb.size() * 4)};
  Bindings b;
  b.buffers = buffers.data();
  Gpu gpu(2);
  gpu.setBackEdgeBudget(budget);
  bool finished = gpu.dispatch(p, b, groups, 1, 1);
  return {finished, out};
}

TEST(SoftGpuBudget, ComputeLoopWithinTheBudgetFinishes) {
  // 1000 iterations take about 1000 back-edges per wave: well inside 10000.
  ComputeRun r = runLoop(1000, 1, 10000);
  EXPECT_TRUE(r.finished);
  for (uint32_t v : r.out) EXPECT_EQ(v, 1000u);
}

TEST(SoftGpuBudget, ComputeLoopThatNeverEndsStopsAndReportsHung) {
  ComputeRun r = runLoop(1000, 0, 10000, 64);
  EXPECT_FALSE(r.finished);
}

// A full-screen triangle from SV_VertexID. The loop of the stage `endless`
// names steps by the constant-buffer value `step`.
DrawStats drawLoop(bool endlessVertex, uint32_t step, Surface& rt) {
  const std::string loop = "for (uint i = 0; i < 10; i += step) v += 0.05;";
  const std::string vs =
      "cbuffer C : register(b0) { uint step; };\n"
      "float4 main(uint id : SV_VertexID) : SV_Position {\n"
      "  float v = 0;\n" +
      (endlessVertex ? loop : std::string()) +
      "  float2 uv = float2((id << 1) & 2, id & 2);\n"
      "  return float4(uv * float2(2, -2) + float2(-1, 1), v * 0.01, 1); }";
  const std::string ps =
      "cbuffer C : register(b0) { uint step; };\n"
      "float4 main(float4 p : SV_Position) : SV_Target {\n"
      "  float v = 0;\n" +
      (endlessVertex ? std::string() : loop) + "  return v; }";
  DrawCall call;
  call.vs = compile(vs, "vs_5_0");
  call.ps = compile(ps, "ps_5_0");
  if (!call.vs || !call.ps) return {};
  std::vector<uint32_t> cb = {step, 0, 0, 0};
  BufferBinding buffer{reinterpret_cast<uint8_t*>(cb.data()), 16};
  std::vector<BufferBinding> vsBuffers(std::max(call.vs->slots[0], 1u), buffer);
  std::vector<BufferBinding> psBuffers(std::max(call.ps->slots[0], 1u), buffer);
  call.vsBindings.buffers = vsBuffers.data();
  call.psBindings.buffers = psBuffers.data();
  call.targets[0] = rt.target();
  call.viewport = {0, 0, float(rt.width), float(rt.height), 0, 1};
  call.raster.cullMode = 1;
  call.depthStencil.depthEnable = false;
  call.count = 3;
  Gpu gpu(2);
  gpu.setBackEdgeBudget(10000);
  return gpu.draw(call);
}

TEST(SoftGpuBudget, DrawsWhoseShadersNeverEndReportHung) {
  for (bool vertex : {true, false}) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32);
    EXPECT_TRUE(drawLoop(vertex, 0, rt).hung) << (vertex ? "vertex" : "pixel");
    Surface ok(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32);
    EXPECT_FALSE(drawLoop(vertex, 1, ok).hung);
    // Ten iterations of 0.05 in the pixel shader give 0.5 -> 128; the vertex
    // shader's loop leaves the pixels at 0.
    const uint8_t want = vertex ? 0 : 128;
    EXPECT_EQ(ok.u32(5, 7), rgba(want, want, want, want));
  }
}

// Two loops, each run by the pixels of a different reference wave of every
// quad row (x 0-7 and x 8-15: four quads each), for `n` iterations. Waves wider
// than the reference's take these quads together; each narrow wave's back-edges
// stay its own, so a draw hangs on both paths or on neither.
TEST(SoftGpuBudget, WideWavesSpendTheBudgetOfTheWavesTheyHold) {
  auto vs = compile(
      "float4 main(uint id : SV_VertexID) : SV_Position {\n"
      "  float2 uv = float2((id << 1) & 2, id & 2);\n"
      "  return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1); }",
      "vs_5_0");
  auto ps = compile(R"(
cbuffer C : register(b0) { uint n; };
float4 main(float4 p : SV_Position) : SV_Target {
  const uint a = p.x < 8 ? n : 0, b = p.x >= 8 && p.x < 16 ? n : 0;
  float v = 0;
  for (uint i = 0; i < a; ++i) v += 0.01;
  for (uint j = 0; j < b; ++j) v += 0.01;
  return v;
}
)",
                    "ps_5_0");
  ASSERT_TRUE(vs && ps);
  // 600 iterations a wave fit a budget of 1000, the two loops' 1200 do not;
  // 1200 in one wave do not either.
  for (uint32_t n : {600u, 1200u}) {
    SCOPED_TRACE(testing::Message() << n << " iterations");
    std::vector<uint32_t> cb = {n, 0, 0, 0};
    BufferBinding buffer{reinterpret_cast<uint8_t*>(cb.data()), 16};
    std::vector<BufferBinding> buffers(std::max(ps->slots[0], 1u), buffer);
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32);
    DrawCall call;
    call.vs = vs, call.ps = ps;
    call.psBindings.buffers = buffers.data();
    call.targets[0] = rt.target();
    call.viewport = {0, 0, 32, 32, 0, 1};
    call.raster.cullMode = 1;
    call.depthStencil.depthEnable = false;
    call.count = 3;
    for (Gpu::Path path : {Gpu::Path::Reference, Gpu::Path::Baseline, Gpu::Path::Fast}) {
      SCOPED_TRACE(path == Gpu::Path::Reference ? "reference" : path == Gpu::Path::Baseline ? "baseline" : "fast");
      rt.fill32(0);
      Gpu gpu(2);
      gpu.setPath(path);
      gpu.setBackEdgeBudget(1000);
      EXPECT_EQ(gpu.draw(call).hung, n > 1000);
      if (n < 1000) {
        // 600 steps of 0.01 saturate; the pixels past x 16 took no step.
        EXPECT_EQ(rt.u32(3, 20), rgba(255, 255, 255, 255));
        EXPECT_EQ(rt.u32(12, 5), rgba(255, 255, 255, 255));
        EXPECT_EQ(rt.u32(20, 9), 0u);
      }
    }
  }
}

// Small triangles fill a wave with a quad or two; the rest of the wave
// copies its first quad. Pixels left of x 8 loop `n` times: a draw there
// hangs past the budget, a draw of triangles right of it never does, on
// every path, and both give the same pixels.
TEST(SoftGpuBudget, WavesOfSmallTrianglesSpendTheBudgetOfTheirOwnQuads) {
  auto vs = compile("float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0, 1); }", "vs_5_0");
  auto ps = compile(R"(
cbuffer C : register(b0) { uint n; };
float4 main(float4 p : SV_Position) : SV_Target {
  const uint a = p.x < 8 ? n : 0;
  float v = 0.25;
  for (uint i = 0; i < a; ++i) v += 0.001;
  return v;
}
)",
                    "ps_5_0");
  ASSERT_TRUE(vs && ps);
  struct Case {
    float left;  // of every triangle, in pixels
    uint32_t n;
    bool hung;
  } cases[] = {{1, 600, false}, {1, 1200, true}, {9, 1200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "left " << c.left << ", " << c.n << " iterations");
    // Triangles two pixels wide down the target, one quad row each.
    std::vector<float> xy;
    for (int row = 0; row < 16; ++row) {
      const float y = float(row * 2), corners[3][2] = {{c.left, y}, {c.left + 3, y}, {c.left, y + 2}};
      for (const auto& k : corners) xy.insert(xy.end(), {clipX(k[0], 32), clipY(k[1], 32)});
    }
    std::vector<uint32_t> cb = {c.n, 0, 0, 0};
    BufferBinding buffer{reinterpret_cast<uint8_t*>(cb.data()), 16};
    std::vector<BufferBinding> buffers(std::max(ps->slots[0], 1u), buffer);
    std::vector<uint8_t> first;
    for (Gpu::Path path : {Gpu::Path::Reference, Gpu::Path::Baseline, Gpu::Path::Fast}) {
      Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32);
      DrawCall call;
      call.vs = vs, call.ps = ps;
      call.psBindings.buffers = buffers.data();
      call.targets[0] = rt.target();
      call.viewport = {0, 0, 32, 32, 0, 1};
      call.raster.cullMode = 1;
      call.depthStencil.depthEnable = false;
      call.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(xy.data()), uint32_t(xy.size() * 4), 8};
      call.fetches.push_back({0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, false, 0});
      call.count = uint32_t(xy.size() / 2);
      Gpu gpu(1);
      gpu.setPath(path);
      gpu.setBackEdgeBudget(1000);
      EXPECT_EQ(gpu.draw(call).hung, c.hung) << int(path);
      if (c.hung) continue;
      EXPECT_NE(rt.u32(uint32_t(c.left) + 1, 4), 0u);
      if (first.empty())
        first = rt.bytes;
      else
        EXPECT_TRUE(first == rt.bytes) << int(path);
    }
  }
}

}  // namespace
}  // namespace softgpu::test
