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

}  // namespace
}  // namespace softgpu::test
