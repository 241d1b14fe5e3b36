// The GPU resource interface's Direct3D 11 context on the test device, as the
// render backend makes it, and shader modules compiled from HLSL text.
#pragma once

#include "../ore_test_support.hpp"
#include "../../d3d11/d3d11_test_support.hpp"

#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace rive::ore::testing {

class OreD3D11Fixture : public gpu::testing::D3D11Fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(D3D11Fixture::SetUp());
    std::unique_ptr<Context> made = impl->makeOreContext();
    ASSERT_NE(made, nullptr);
    ore.reset(static_cast<ContextD3D11*>(made.release()));
  }
  void TearDown() override { ore.reset(); }

  rcp<ShaderModule> module(ShaderStage stage, const char* source, const ModuleBlobs& blobs = {}) {
    ShaderModuleDesc d = blobs.desc(stage);
    d.source = source;
    return ore->makeShaderModule(d);
  }

  std::unique_ptr<ContextD3D11> ore;
};

}  // namespace rive::ore::testing
