// Without the DirectX shader compiler (as here) ray queries are unavailable:
// every shader model 6 compilation fails in the documented words and counts no compile.
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/d3d12/ore_dxc.hpp"
#include "rive/renderer/ore/ray_query_expansion.hpp"

#include <gtest/gtest.h>

namespace rive::ore {
namespace {

TEST(OreDxc, TheCompilerIsUnavailableHere) {
  EXPECT_EQ(loadDxcompiler(), nullptr);
  EXPECT_EQ(dxcVersionTag(), 0xD0C50001u);
  std::string source = "float ulvoRayOccluded(float3 o, float3 d, float a, float b, uint m) { return 0; }\n";
  ASSERT_TRUE(expandRayIntrinsics(source, nullptr));
  const uint64_t compiles = gpu::backendCounter(gpu::BackendCounter::shaderCompiles);
  std::vector<uint8_t> dxil;
  std::string error;
  EXPECT_FALSE(compileWithDxc(source, "main", L"ps_6_5", &dxil, &error));
  EXPECT_EQ(error, "dxcompiler.dll was not found");
  EXPECT_TRUE(dxil.empty());
  EXPECT_EQ(gpu::backendCounter(gpu::BackendCounter::shaderCompiles), compiles);
}

}  // namespace
}  // namespace rive::ore
