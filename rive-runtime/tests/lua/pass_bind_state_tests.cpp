// The pass bind state both script GPU front ends keep: the once-per-pipeline
// report of a refused pipeline over a frame layer's log, and the check that
// the bound groups serve the pipeline, strictly or by equivalent entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../renderer/tests/ore/ore_test_support.hpp"
#include "rive/scripting/pass_bind_state.hpp"

namespace rive {
namespace {
using ore::BindGroupLayout;
using ore::BindGroupLayoutEntry;
using ore::BindingKind;
using ore::testing::FakeBindGroup;
using ore::testing::FakePipeline;

TEST(PassBindState, ARefusedPipelineIsReportedOncePerLayer) {
  RefusedPipelineLog log;
  PassBindState quiet;
  EXPECT_EQ(reportRefusedPipeline(&log, quiet, "RenderPass::draw", "draws"), 1) << "nothing was refused";
  const ore::PipelineDesc desc;
  std::vector<rcp<FakePipeline>> pipelines;
  for (int i = 0; i < 34; ++i) pipelines.push_back(make_rcp<FakePipeline>(desc));
  // The same pipeline refused on two passes of one layer: said once.
  PassBindState first, second;
  first.refusePipeline(pipelines[0].get());
  second.refusePipeline(pipelines[0].get());
  EXPECT_EQ(reportRefusedPipeline(&log, first, "RenderPass::draw", "draws"), 0);
  EXPECT_EQ(reportRefusedPipeline(&log, first, "RenderPass::draw", "draws"), 1);
  EXPECT_EQ(reportRefusedPipeline(&log, second, "RenderPass::draw", "draws"), 1);
  for (int i = 1; i < 32; ++i) {
    PassBindState state;
    state.refusePipeline(pipelines[i].get());
    EXPECT_EQ(reportRefusedPipeline(&log, state, "RenderPass::draw", "draws"), 0) << i;
  }
  // The 33rd distinct pipeline gives the overflow notice, later ones nothing.
  for (int i = 32; i < 34; ++i) {
    PassBindState state;
    state.refusePipeline(pipelines[i].get());
    EXPECT_EQ(reportRefusedPipeline(&log, state, "RenderPass::draw", "draws"), i == 32 ? 2 : 1) << i;
  }
  EXPECT_EQ(log.count, 32u);
  EXPECT_TRUE(log.overflow);
  // Without a log, each refusal is said once.
  PassBindState alone;
  alone.refusePipeline(pipelines[0].get());
  EXPECT_EQ(reportRefusedPipeline(nullptr, alone, "ComputePass::dispatch", "dispatches"), 0);
  EXPECT_EQ(reportRefusedPipeline(nullptr, alone, "ComputePass::dispatch", "dispatches"), 1);
  alone.refusePipeline(pipelines[0].get());
  EXPECT_EQ(reportRefusedPipeline(nullptr, alone, "ComputePass::dispatch", "dispatches"), 0);
}

BindGroupLayoutEntry uniform(uint32_t binding, int32_t slot) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.kind = BindingKind::uniformBuffer;
  e.visibility = ore::kStageVertex | ore::kStageFragment;
  e.vertexSlot = e.fragmentSlot = slot;
  e.minBindingSize = 16;
  return e;
}

BindGroupLayoutEntry texture(uint32_t binding, int32_t fragmentSlot) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.kind = BindingKind::sampledTexture;
  e.visibility = ore::kStageFragment;
  e.fragmentSlot = fragmentSlot;
  return e;
}

rcp<BindGroupLayout> layoutOf(uint32_t group, const std::vector<BindGroupLayoutEntry>& entries) {
  return make_rcp<BindGroupLayout>(nullptr, group, entries.data(), uint32_t(entries.size()));
}

// The pipeline's group 0 holds a uniform at binding 0 and a texture at
// binding 1 (fragment slot 0); its group 1 another texture (fragment slot 1).
TEST(PassBindState, BoundGroupsServeThePipelineByLayout) {
  const rcp<BindGroupLayout> own = layoutOf(0, {uniform(0, 0), texture(1, 0)});
  const rcp<BindGroupLayout> other = layoutOf(1, {texture(0, 1)});
  BindGroupLayout* layouts[] = {own.get(), other.get()};
  ore::PipelineDesc desc;
  desc.bindGroupLayouts = layouts;
  desc.bindGroupLayoutCount = 2;
  const rcp<FakePipeline> pipeline = make_rcp<FakePipeline>(desc);
  ASSERT_EQ(pipeline->layout(0), own.get());

  auto larger = uniform(0, 0);
  larger.minBindingSize = 64;
  auto unfilterable = texture(1, 0);
  unfilterable.sampleType = ore::SampleType::unfilterableFloat;
  const char* kBuild = "; build it from this pipeline's getBindGroupLayout, or share layouts explicitly";
  const std::string notServed = "the bind group's layout does not serve the pipeline's";
  const std::string notMatched =
      "@group(0): the bind group's layout does not match the pipeline's; build it from this pipeline's "
      "getBindGroupLayout, or share layouts explicitly";
  struct Case {
    const char* name;
    rcp<BindGroupLayout> layout;  // of the group bound at index 0 (group 1 gets its own)
    const char* strict;           // "" when served
    std::string equivalent;
  };
  const Case cases[] = {
      {"its own layout", own, "", ""},
      // Binds exactly as the pipeline's own: refusing it would skip a draw that is right.
      {"a layout made apart with the same entries", layoutOf(0, {uniform(0, 0), texture(1, 0)}), "", ""},
      {"a larger uniform minimum", layoutOf(0, {larger, texture(1, 0)}), notMatched.c_str(), ""},
      {"another group's layout", layoutOf(1, {uniform(0, 0), texture(1, 0)}), notMatched.c_str(),
       "@group(0): " + notServed + " (it is another group's layout)"},
      {"a missing entry", layoutOf(0, {uniform(0, 0)}), notMatched.c_str(),
       "@group(0) @binding(1): " + notServed + " (the bind group's layout has no such entry)" + kBuild},
      {"an unfilterable read", layoutOf(0, {uniform(0, 0), unfilterable}), notMatched.c_str(),
       "@group(0) @binding(1): " + notServed +
           " (the group's layout reads it unfilterable, the pipeline samples it filtered)" + kBuild},
      {"an extra texture over the pipeline's fragment slot 1",
       layoutOf(0, {uniform(0, 0), texture(1, 0), texture(5, 1)}), notMatched.c_str(),
       "@group(0) @binding(5): " + notServed +
           " (an entry the pipeline does not take would bind over a slot the "
           "pipeline reads)" +
           kBuild},
      {"an extra texture on a free slot", layoutOf(0, {uniform(0, 0), texture(1, 0), texture(5, 7)}),
       notMatched.c_str(), ""},
  };
  for (const Case& c : cases) {
    PassBindState state;
    state.pipeline = pipeline;
    ore::BindGroupDesc group;
    group.layout = c.layout.get();
    state.groups[0] = make_rcp<FakeBindGroup>(group);
    group.layout = other.get();
    state.groups[1] = make_rcp<FakeBindGroup>(group);
    for (bool equivalent : {false, true}) {
      const std::string expected = equivalent ? c.equivalent : c.strict;
      std::string message;
      EXPECT_EQ(bindGroupLayoutMismatch(state, &message, equivalent), expected.empty()) << c.name;
      EXPECT_EQ(message, expected) << c.name << (equivalent ? " (equivalent)" : " (strict)");
    }
  }
  // A group left unbound is not asked for when the pipeline's entry points
  // carry no reflection; no accepted pipeline asks for nothing.
  PassBindState unbound;
  unbound.pipeline = pipeline;
  EXPECT_TRUE(bindGroupLayoutMismatch(unbound, nullptr, true));
  EXPECT_TRUE(bindGroupLayoutMismatch(PassBindState(), nullptr, false));
}
}  // namespace
}  // namespace rive
