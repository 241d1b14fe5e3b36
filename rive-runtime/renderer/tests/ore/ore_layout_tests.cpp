// Pipeline binding tables, automatic layouts with their cache, and register clashes.
#include "ore_test_support.hpp"

#include <gtest/gtest.h>

namespace rive::ore::testing {
namespace {

// Hand-written binding and reflection blobs go through fake shader modules into the functions that
// collect bindings, and the resulting tables are compared with values worked out by hand. Two
// tests go on to automatic layouts, one for the derived entry fields and one for the cache, where
// the context's layoutsMade counter shows whether a call built a layout. The clash test uses no
// modules and fills in its layout entries directly.
constexpr uint8_t kUbo = 0, kTex = 3, kSamp = 5;

// A vertex module and a fragment module compiled apart (no shared hashes).
struct TwoModules {
  // A row starts with group, binding, kind and stage mask (1 vertex, 2 fragment, 4 compute), then
  // the vertex, fragment and compute registers, with 0xFFFF for none. Binding 1 has register 1
  // here and 3 in the fragment module, so a merge that kept one register would be caught.
  ModuleBlobs vs{
      bindingTableBlob({{0, 0, kUbo, 1, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 64}, {0, 1, kTex, 1, 1, 0xFFFF, 0xFFFF, 0, 1}}),
      reflectionBlob({{0, "vs_main", {key(0, 0), key(0, 1)}, {}}}),
      {},
      {}};
  ModuleBlobs fs{bindingTableBlob({{0, 1, kTex, 2, 0xFFFF, 3, 0xFFFF, 4, 1},
                                   {0, 2, kTex, 2, 0xFFFF, 4, 0xFFFF, 2, 1},
                                   {0, 3, kSamp, 2, 0xFFFF, 0, 0xFFFF}}),
                 reflectionBlob({{1, "fs_main", {key(0, 1), key(0, 2), key(0, 3)}, {}}}),
                 {},
                 {}};
  // Members are initialised in declaration order and these two call desc() on the blobs, so vs and
  // fs must stay declared above them.
  FakeModule vertex{vs.desc(ShaderStage::vertex)};
  FakeModule fragment{fs.desc()};
};

TEST(OreLayouts, MergingTwoModulesKeepsEachStagesSlots) {
  TwoModules m;
  BindingTable t = collectPipelineBindings(&m.vertex, "vs_main", &m.fragment, "fs_main");
  ASSERT_EQ(t.entries.size(), 4u);
  const BindingEntry* shared = t.find(0, 1);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->stageMask, 3);
  EXPECT_EQ(shared->slot[0], 1);
  EXPECT_EQ(shared->slot[1], 3);
  EXPECT_EQ(shared->textureDimension, 4) << "dimension 0 in the vertex module, cube in the fragment one";
  const BindingEntry* fragmentOnly = t.find(0, 2);
  ASSERT_NE(fragmentOnly, nullptr);
  EXPECT_EQ(fragmentOnly->stageMask, 2);
  EXPECT_EQ(fragmentOnly->slot[0], kNoSlot);
  EXPECT_TRUE(t.groupHashes.empty());
}

TEST(OreLayouts, FilteringContinuesTheGroupHashOverWhatRemains) {
  ModuleBlobs b{bindingTableBlob({{0, 1, kUbo, 1, 0}, {0, 2, kUbo, 1, 1}, {1, 0, kUbo, 1, 2}}, {{0, 5}, {1, 9}}),
                reflectionBlob({{0, "a", {key(0, 2), key(1, 0)}, {}}, {0, "b", {key(0, 1)}, {}}}),
                {},
                {}};
  FakeModule module(b.desc(ShaderStage::vertex));
  BindingTable t = collectStageBindings(&module, "a");
  ASSERT_EQ(t.entries.size(), 2u);
  ASSERT_EQ(t.groupHashes.size(), 2u);
  // Group 0 starts from its stored hash 5 and mixes in the one binding left, number 2: 5 ^ 258 =
  // 263, then the multiplication. The filtered group is thus not taken for the full one.
  EXPECT_EQ(t.groupHashes[0].hash, (5ull ^ (2 + 256)) * 0x100000001B3ull) << "group 0 lost binding 1";
  EXPECT_EQ(t.groupHashes[1].hash, 9u) << "group 1 lost nothing";
  // A group left without entries loses its record; an unknown entry keeps the whole table.
  EXPECT_EQ(collectStageBindings(&module, "b").groupHashes.size(), 1u);
  EXPECT_EQ(collectStageBindings(&module, "c").entries.size(), 3u);
  EXPECT_TRUE(collectStageBindings(nullptr, "a").entries.empty());
}

TEST(OreLayouts, DerivedEntriesSamplersAndUnsampledTextures) {
  // binding 0: float texture sampled by sampler 3; binding 1: depth texture;
  // binding 2: float texture read with loads only; samplers 3 and 4.
  ModuleBlobs b{bindingTableBlob({{0, 0, kTex, 2, 0xFFFF, 0, 0xFFFF, 2, 1},
                                  {0, 1, kTex, 2, 0xFFFF, 1, 0xFFFF, 2, 3},
                                  {0, 2, kTex, 2, 0xFFFF, 2, 0xFFFF, 6, 1},
                                  {0, 3, kSamp, 2, 0xFFFF, 0, 0xFFFF},
                                  {0, 4, kSamp, 2, 0xFFFF, 1, 0xFFFF},
                                  {0, 5, kUbo, 4, 0xFFFF, 0xFFFF, 7, 0, 0, 0, 32}}),
                reflectionBlob({{1, "fs_main", {}, {}}}),
                {0, 0, 0, 3, /**/ 0, 1, 0, 3, /**/ 0, 1, 0, 4},
                {}};
  // The pair list reads texture group, texture binding, sampler group, sampler binding: sampler 3
  // goes with textures 0 and 1, sampler 4 with texture 1. Texture 2 is in no pair, which turns its
  // float type into unfilterableFloat below.
  FakeModule module(b.desc());
  FakeContext context;
  const uint32_t dynamic[] = {5};
  // fs_main reflects no bindings, yet six entries come back, compute-only binding 5 included: the
  // layout covers the module's table for the group and is not filtered by entry point.
  rcp<BindGroupLayout> layout = makeLayoutFromShaderModule(&context, &module, 0, dynamic, 1);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->entries().size(), 6u);
  const auto& e = layout->entries();
  EXPECT_EQ(e[0].sampleType, SampleType::float_);
  EXPECT_EQ(e[1].sampleType, SampleType::depth);
  EXPECT_EQ(e[2].sampleType, SampleType::unfilterableFloat) << "read with texel loads only";
  EXPECT_EQ(e[2].viewDimension, ViewDimension::d3);
  EXPECT_FALSE(e[3].nonFiltering) << "samples a depth and a float texture";
  EXPECT_TRUE(e[4].nonFiltering) << "samples only the depth texture";
  EXPECT_EQ(e[5].visibility, kStageCompute);
  EXPECT_EQ(e[5].vertexSlot, 7) << "a compute-only binding's register stands in the vertex slot";
  EXPECT_TRUE(e[5].hasDynamicOffset);
  EXPECT_EQ(e[5].minBindingSize, 32u);
  EXPECT_TRUE(layout->hasDynamicOffset(5));
  EXPECT_FALSE(layout->hasDynamicOffset(0));
}

TEST(OreLayouts, TheCacheServesHashedGroupsWithoutDynamicOffsets) {
  ModuleBlobs hashed{bindingTableBlob({{0, 0, kUbo, 3, 0, 0}}, {{0, 0x1234}}), {}, {}, {}};
  ModuleBlobs unhashed{bindingTableBlob({{0, 0, kUbo, 3, 0, 0}}), {}, {}, {}};
  FakeModule a(hashed.desc()), b(unhashed.desc());
  FakeContext context;
  // Holding this reference for the whole test keeps the address from being reused, so the pointer
  // comparisons below do tell a cached layout from a new one.
  rcp<BindGroupLayout> first = makeLayoutFromShaderModule(&context, &a, 0, nullptr, 0);
  EXPECT_EQ(makeLayoutFromShaderModule(&context, &a, 0, nullptr, 0).get(), first.get());
  EXPECT_EQ(context.layoutsMade, 1);
  const uint32_t dynamic[] = {0};
  EXPECT_NE(makeLayoutFromShaderModule(&context, &a, 0, dynamic, 1).get(), first.get());
  EXPECT_EQ(context.layoutsMade, 2) << "dynamic offsets bypass the cache";
  EXPECT_EQ(makeLayoutFromShaderModule(&context, &a, 0, nullptr, 0).get(), first.get()) << "and leave it as it was";
  // Both temporaries live until the comparison ends, so equal addresses could only mean a shared
  // layout. Without a group hash nothing is cached, and these two calls raise the count from 2 to
  // 4.
  EXPECT_NE(makeLayoutFromShaderModule(&context, &b, 0, nullptr, 0).get(),
            makeLayoutFromShaderModule(&context, &b, 0, nullptr, 0).get());
  EXPECT_EQ(context.layoutsMade, 4);
}

TEST(OreLayouts, RegisterClashes) {
  BindGroupLayoutEntry computeTex{};
  computeTex.binding = 0;
  computeTex.kind = BindingKind::storageBufferRO;
  computeTex.visibility = kStageCompute;
  computeTex.vertexSlot = 2;
  BindGroupLayoutEntry renderTex = computeTex;
  renderTex.binding = 1;
  renderTex.kind = BindingKind::sampledTexture;  // same class as read-only storage
  renderTex.visibility = kStageFragment;
  renderTex.vertexSlot = -1;
  renderTex.fragmentSlot = 2;
  BindGroupLayoutEntry sampler = renderTex;
  sampler.binding = 2;
  sampler.kind = BindingKind::sampler;  // same register, other class

  // The sampler stands between the two textures so that the first two elements alone can serve as
  // the clash-free case below.
  BindGroupLayoutEntry both[] = {computeTex, sampler, renderTex};
  BindGroupLayout one(nullptr, 0, both, 3);
  uint32_t c = 0, r = 0, reg = 0;
  ASSERT_TRUE(one.findComputeRenderClash(&c, &r, &reg));
  EXPECT_EQ(c, 0u);
  // The results are binding numbers, not positions: renderTex is at index 2 of the array but has
  // binding 1.
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(reg, 2u);
  BindGroupLayout noClash(nullptr, 0, both, 2);
  EXPECT_FALSE(noClash.findComputeRenderClash(&c, &r, &reg));

  BindGroupLayout g0(nullptr, 0, &computeTex, 1), g2(nullptr, 2, &renderTex, 1);
  // The search has to step over the null at index 1 and still report the third layout under its
  // own group number, 2.
  BindGroupLayout* layouts[] = {&g0, nullptr, &g2};
  CrossGroupClash clash;
  ASSERT_TRUE(findCrossGroupRegisterClash(layouts, 3, &clash));
  EXPECT_EQ(describeCrossGroupRegisterClash(clash),
            "@group(0) @binding(0) (compute only) and @group(2) @binding(1) share register 2 of one class, and this "
            "device numbers registers once across groups, so the pipeline's tables overlap. Rebake the shader, or "
            "keep compute and render bindings on distinct registers");
  BindGroupLayout* apart[] = {&g0};
  EXPECT_FALSE(findCrossGroupRegisterClash(apart, 1, &clash));
}

}  // namespace
}  // namespace rive::ore::testing
