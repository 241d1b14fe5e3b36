// Render pipelines against their shaders, layouts and stage limits.
#include "ore_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace rive::ore::testing {
namespace {

// Checks, without a device, the validation that decides whether a pipeline may be built: agreement
// between stages, layouts against the shader's table, counts per stage, native slots and vertex
// attributes. Four of the tests walk a table of cases, where an empty expected string means the
// check must pass and other text is the exact refusal. Shader tables are written by
// bindingTableBlob and read back by the real parser before use, while layouts are built directly
// from entries. The whole-descriptor tests join both sides through Stages and FakePipeline. The
// constants are the raw kind bytes of the shader table; layouts use BindingKind instead.
constexpr uint8_t kUbo = 0, kTex = 3, kSamp = 5, kCmp = 6;

// Visibility is a bit mask in which 1 is vertex and 2 is fragment, so 3 means both; a mask of 4
// counts toward neither of them in StageLimits. A slot of -1 leaves the entry without a native
// slot in that stage. Fields not set here, such as sampleType or hasDynamicOffset, keep their
// defaults until a test changes them.
BindGroupLayoutEntry layoutEntry(uint32_t binding, BindingKind kind, uint8_t visibility, int32_t vs = -1,
                                 int32_t fs = -1) {
  BindGroupLayoutEntry e;
  e.binding = binding;
  e.kind = kind;
  e.visibility = visibility;
  e.vertexSlot = vs;
  e.fragmentSlot = fs;
  return e;
}

// Each case gives both stages a single entry for the same group and binding, so a refusal can come
// only from that pair. Sampler against comparison sampler passes although the kind bytes are 5 and
// 6. Dimension 0 passes against 2 and sample type 1 against 0, so zero counts as not stated,
// whereas dimension 2 against 4 or sample type 1 against 3 is refused.
TEST(OrePipelineChecks, StagesMustAgreeOnSharedBindings) {
  struct Case {
    TableEntry vertex, fragment;
    const char* expected;
  } cases[] = {
      {{0, 1, kUbo, 1},
       {0, 1, kTex, 2},
       "@group(0) @binding(1): the vertex and fragment files declare it with a different kind. "
       "A pipeline carries one declaration per binding, so the stage that loses reads what the other one bound"},
      {{0, 1, kSamp, 1}, {0, 1, kCmp, 2}, ""},
      {{0, 1, kTex, 1, 0, 0xFFFF, 0xFFFF, 2},
       {0, 1, kTex, 2, 0xFFFF, 0, 0xFFFF, 4},
       "@group(0) @binding(1): the vertex and fragment files declare it with a different texture dimension. A pipeline "
       "carries one declaration per binding, so the stage that loses reads what the other one bound"},
      {{0, 1, kTex, 1, 0, 0xFFFF, 0xFFFF, 0, 1}, {0, 1, kTex, 2, 0xFFFF, 0, 0xFFFF, 2, 0}, ""},
      {{0, 1, kTex, 1, 0, 0xFFFF, 0xFFFF, 2, 1},
       {0, 1, kTex, 2, 0xFFFF, 0, 0xFFFF, 2, 3},
       "@group(0) @binding(1): the vertex and fragment files declare it with a different texture sample type. A "
       "pipeline carries one declaration per binding, so the stage that loses reads what the other one bound"},
      {{0, 1, kUbo, 1, 0, 0xFFFF, 0xFFFF, 0, 0, 0, 32},
       {0, 1, kUbo, 2, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 48},
       "@group(0) @binding(1): the vertex and fragment files declare it with a different uniform block size. A "
       "pipeline carries one declaration per binding, so the stage that loses reads what the other one bound"},
  };
  for (const Case& c : cases) {
    auto vb = bindingTableBlob({c.vertex});
    auto fb = bindingTableBlob({c.fragment});
    BindingTable v, f;
    ASSERT_TRUE(parseShaderBindingTable(vb.data(), vb.size(), &v));
    ASSERT_TRUE(parseShaderBindingTable(fb.data(), fb.size(), &f));
    std::string error;
    // An empty expected string starts with its terminating zero, so the right side is true for
    // accepted cases. error is new in each round, and the next line therefore also shows that an
    // accepted pair writes no message.
    EXPECT_EQ(compareStageBindings(v, f, &error), *c.expected == 0);
    EXPECT_EQ(error, c.expected);
  }
}

// Each case holds one shader binding against the same two layouts. Sampler and comparison sampler
// are accepted for each other in both directions, at bindings 1 and 2. A stage mask of 3 against
// visibility 1 lacks the fragment bit, and the message prints the whole mask the shader needs, not
// just the missing part.
TEST(OrePipelineChecks, LayoutsMustCoverTheShader) {
  // Binding 0 must stay visible to the vertex stage alone, or the cases with masks 3 and 2 would
  // no longer be refused. Binding 3 keeps the default view dimension, which matches a shader value
  // of 2 but not 4.
  const BindGroupLayoutEntry g0[] = {
      layoutEntry(0, BindingKind::uniformBuffer, 1), layoutEntry(1, BindingKind::sampler, 3),
      layoutEntry(2, BindingKind::comparisonSampler, 3), layoutEntry(3, BindingKind::sampledTexture, 3)};
  // layoutOf2 stands at index 1 but says group 2. It has the same entries as layout0, so binding 0
  // of group 1 would match apart from the index, and only the index can cause that refusal. Group
  // 3 lies past the two layouts passed.
  BindGroupLayout layout0(nullptr, 0, g0, 4), layoutOf2(nullptr, 2, g0, 4);
  BindGroupLayout* layouts[] = {&layout0, &layoutOf2};
  struct Case {
    TableEntry entry;
    const char* expected;
  } cases[] = {
      {{0, 0, kUbo, 1}, ""},
      {{3, 0, kUbo, 1},
       "@group(3) @binding(0): shader declares uniformBuffer but PipelineDesc::bindGroupLayouts has no entry for group "
       "3"},
      {{1, 0, kUbo, 1},
       "PipelineDesc::bindGroupLayouts[1]->groupIndex == 2, expected 1 (positional index must match layout's "
       "groupIndex)"},
      {{0, 9, kTex, 2}, "@group(0) @binding(9): layout has no entry for this binding (shader expects sampledTexture)"},
      {{0, 0, kTex, 1}, "@group(0) @binding(0): layout declares uniformBuffer but shader declares sampledTexture"},
      {{0, 1, kCmp, 2}, ""},
      {{0, 2, kSamp, 2}, ""},
      {{0, 1, kTex, 2}, "@group(0) @binding(1): layout declares sampler but shader declares sampledTexture"},
      {{0, 0, kUbo, 3},
       "@group(0) @binding(0): layout visibility 0x1 missing stages required by shader (stageMask=0x3)"},
      {{0, 0, kUbo, 2},
       "@group(0) @binding(0): layout visibility 0x1 missing stages required by shader (stageMask=0x2)"},
      {{0, 3, kTex, 2, 0xFFFF, 0, 0xFFFF, 2}, ""},
      {{0, 3, kTex, 2, 0xFFFF, 0, 0xFFFF, 4}, "@group(0) @binding(3): texture view dimension mismatch"},
  };
  for (const Case& c : cases) {
    auto blob = bindingTableBlob({c.entry});
    BindingTable table;
    ASSERT_TRUE(parseShaderBindingTable(blob.data(), blob.size(), &table));
    std::string error;
    EXPECT_EQ(checkLayoutAgainstShader(table, layouts, 2, &error), *c.expected == 0);
    EXPECT_EQ(error, c.expected);
  }
  // A table without entries asks for nothing, so null layouts and a null error pointer are
  // accepted.
  EXPECT_TRUE(checkLayoutAgainstShader(BindingTable{}, nullptr, 0, nullptr));
}

// Apart from the shared case, each refusal is one over its limit, such as 13 uniform buffers
// against 12, which pins the boundary. Entries with visibility 3 count in both stages, and the
// vertex stage is the one reported.
TEST(OrePipelineChecks, StageLimits) {
  // Bindings run from first to first + n - 1. When two lists are joined, the second starts where
  // the first ends, so binding numbers stay unique inside the layout.
  auto many = [](BindingKind kind, uint8_t visibility, uint32_t n, uint32_t first = 0) {
    std::vector<BindGroupLayoutEntry> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(layoutEntry(first + i, kind, visibility));
    return v;
  };
  auto join = [](std::vector<BindGroupLayoutEntry> a, const std::vector<BindGroupLayoutEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  StageLimits webgpu, shared, combined;
  // With a shared register space the stages are added up: 10 vertex and 10 fragment textures pass
  // under webgpu, yet make 20 against 16 here.
  shared.sharedRegisterSpace = true;
  // These limits count several kinds together. Three sampled textures and two read-only buffers
  // make 5 against 4, and two storage textures and one writable buffer make 3 against 2, though
  // each kind alone stays within its WebGPU limit.
  combined.maxReadOnlyResourcesPerStage = 4;
  combined.maxWritableResourcesPerStage = 2;
  // Nine is within the 12 uniform buffers allowed per stage, so only the limit of 8 dynamic ones
  // per pipeline can refuse this list.
  auto dynamicUbos = many(BindingKind::uniformBuffer, 1, 9);
  for (auto& e : dynamicUbos) e.hasDynamicOffset = true;
  struct Case {
    std::vector<BindGroupLayoutEntry> entries;
    const StageLimits* limits;
    const char* expected;
  } cases[] = {
      {join(many(BindingKind::sampledTexture, 1, 10), many(BindingKind::sampledTexture, 2, 10, 10)), &webgpu, ""},
      {join(many(BindingKind::sampledTexture, 1, 10), many(BindingKind::sampledTexture, 2, 10, 10)), &shared,
       "the layouts give the vertex and fragment stage 20 sampled textures, and this device allows 16 per stage"},
      {many(BindingKind::uniformBuffer, 3, 13), &webgpu,
       "the layouts give the vertex stage 13 uniform buffers, and WebGPU allows 12 per stage"},
      {many(BindingKind::uniformBuffer, 2, 13), &webgpu,
       "the layouts give the fragment stage 13 uniform buffers, and WebGPU allows 12 per stage"},
      {many(BindingKind::uniformBuffer, 4, 13), &webgpu, ""},
      {many(BindingKind::storageBufferRW, 1, 9), &webgpu,
       "the layouts give the vertex stage 9 storage buffers, and WebGPU allows 8 per stage"},
      {many(BindingKind::storageTexture, 2, 5), &webgpu,
       "the layouts give the fragment stage 5 storage textures, and WebGPU allows 4 per stage"},
      {many(BindingKind::comparisonSampler, 2, 17), &webgpu,
       "the layouts give the fragment stage 17 samplers, and WebGPU allows 16 per stage"},
      {dynamicUbos, &webgpu, "the layouts declare 9 dynamic uniform buffers, and WebGPU allows 8 per pipeline"},
      {join(many(BindingKind::sampledTexture, 1, 3), many(BindingKind::storageBufferRO, 1, 2, 3)), &combined,
       "the layouts give the vertex stage 5 sampled textures and read-only storage buffers together, and this device "
       "allows 4"},
      {join(many(BindingKind::storageTexture, 2, 2), many(BindingKind::storageBufferRW, 2, 1, 2)), &combined,
       "the layouts give the fragment stage 3 writable storage buffers and storage textures together, and this device "
       "allows 2"},
  };
  for (const Case& c : cases) {
    BindGroupLayout layout(nullptr, 0, c.entries.data(), uint32_t(c.entries.size()));
    BindGroupLayout* layouts[] = {&layout};
    std::string error;
    EXPECT_EQ(checkStageLimits(layouts, 1, &error, *c.limits), *c.expected == 0) << c.expected;
    EXPECT_EQ(error, c.expected);
  }
}

// Two modules compiled apart: a vertex stage with a uniform buffer on b0 and a
// fragment stage that samples an rgba texture on b1 with the sampler on b2.
struct Stages {
  // The native slots of each stage start at 0, so the uniform buffer, the texture and the sampler
  // all sit on slot 0. The pairs blob {0, 1, 0, 2} says that the texture at group 0, binding 1 is
  // sampled with the sampler at group 0, binding 2; the filtering cases in WholeDescriptors depend
  // on it. hashes goes into both tables, so the two modules carry the same one.
  explicit Stages(std::vector<std::pair<uint8_t, uint64_t>> hashes = {})
      : vs{table({{0, 0, kUbo, 1, 0}}, hashes), reflectionBlob({{0, "vs_main", {key(0, 0)}, {}}}), {}, {}},
        fs{table({{0, 1, kTex, 2, 0xFFFF, 0, 0xFFFF, 2, 1}, {0, 2, kSamp, 2, 0xFFFF, 0}}, hashes),
           reflectionBlob({{1, "fs_main", {key(0, 1), key(0, 2)}, {}}}),
           {0, 1, 0, 2},
           {}},
        vertex(vs.desc(ShaderStage::vertex)),
        fragment(fs.desc()) {}
  // Only the first hash is written, and any further ones are ignored. Without a hash the table has
  // no hash records, and the modules are treated as compiled apart.
  static std::vector<uint8_t> table(std::initializer_list<TableEntry> e,
                                    const std::vector<std::pair<uint8_t, uint64_t>>& h) {
    auto b = bindingTableBlob(e);
    if (h.empty()) return b;
    return bindingTableBlob(e, {h[0]});
  }
  // The blobs must stay declared above the modules. Members are initialised in declaration order,
  // and the modules are built from desc(), which reads these vectors and points into them.
  ModuleBlobs vs, fs;
  FakeModule vertex, fragment;
};

TEST(OrePipelineChecks, WholeDescriptors) {
  Stages s;
  // Each entry has a slot only in the stage that sees it. The cases that widen binding 0 to
  // visibility 3 also give it fragment slot 1, against vertex slot 0: perClass refuses the
  // disagreement, perStage accepts it.
  const BindGroupLayoutEntry entries[] = {layoutEntry(0, BindingKind::uniformBuffer, 1, 0),
                                          layoutEntry(1, BindingKind::sampledTexture, 2, -1, 0),
                                          layoutEntry(2, BindingKind::sampler, 2, -1, 0)};
  // Edits a copy, so one case cannot affect another. Position equals binding number here: e[1] is
  // the texture and e[2] the sampler.
  auto entriesWith = [&](std::function<void(BindGroupLayoutEntry*)> change) {
    std::vector<BindGroupLayoutEntry> v(entries, entries + 3);
    change(v.data());
    return v;
  };
  struct Case {
    std::vector<BindGroupLayoutEntry> entries;
    // Runs after the defaults are set, so it can take a module away again. Dropping the fragment
    // module alone is refused because color outputs are still declared; with colorTargetCount at 0
    // as well, the pipeline passes even though the layout keeps its fragment entries.
    std::function<void(PipelineDesc&)> change;
    SlotNamespace mode;
    const char* expected;
  } cases[] = {
      {entriesWith([](auto*) {}), [](auto&) {}, SlotNamespace::perStage, ""},
      {entriesWith([](auto* e) { e[1].sampleType = SampleType::unfilterableFloat; }), [](auto&) {},
       SlotNamespace::perStage,
       "@group(0) @binding(1): the layout declares this texture unfilterable, but the shader samples it with filtering "
       "sampler @binding(2), which WebGPU refuses; derive the layout from this pipeline's entry points"},
      {entriesWith([](auto* e) { e[1].sampleType = SampleType::unfilterableFloat, e[2].nonFiltering = true; }),
       [](auto&) {}, SlotNamespace::perStage, ""},
      {entriesWith([](auto*) {}), [](auto& d) { d.fragmentModule = nullptr; }, SlotNamespace::perStage,
       "pipeline declares color outputs but has no fragment shader; supply `fragment`, or omit `colorTargets` for a "
       "depth-only pipeline"},
      {entriesWith([](auto*) {}), [](auto& d) { d.fragmentModule = nullptr, d.colorTargetCount = 0; },
       SlotNamespace::perStage, ""},
      // One namespace for the pipeline: the uniform buffer (vertex slot 0) and the texture (fragment slot 0) are of
      // different classes, the texture and the sampler too.
      {entriesWith([](auto*) {}), [](auto&) {}, SlotNamespace::perClass, ""},
      {entriesWith([](auto*) {}), [](auto&) {}, SlotNamespace::perGroup,
       "@group(0) @binding(1) and @group(0) @binding(0) both land on native slot 0: the vertex and fragment modules "
       "were compiled apart, and this backend shares one slot namespace between them. Declare the same bindings in "
       "both, or compile both stages from one shader"},
      {entriesWith([](auto* e) { e[0].visibility = 3, e[0].fragmentSlot = 1; }), [](auto&) {}, SlotNamespace::perClass,
       "@group(0) @binding(0): the vertex module put it on native slot 0 and the fragment module on 1, and this "
       "backend shares one slot namespace between the stages. Declare the same bindings in both files, or compile "
       "both stages from one shader"},
      {entriesWith([](auto* e) { e[0].visibility = 3, e[0].fragmentSlot = 1; }), [](auto&) {}, SlotNamespace::perStage,
       ""},
  };
  for (const Case& c : cases) {
    BindGroupLayout l(nullptr, 0, c.entries.data(), uint32_t(c.entries.size()));
    BindGroupLayout* ls[] = {&l};
    PipelineDesc d;
    d.vertexModule = &s.vertex;
    d.fragmentModule = &s.fragment;
    d.bindGroupLayouts = ls;
    d.bindGroupLayoutCount = 1;
    // The change must come before FakePipeline is built, since the validator is given the
    // pipeline's own descriptor and binding table, not d.
    c.change(d);
    FakePipeline pipeline(d);
    std::string error;
    EXPECT_EQ(validatePipelineDesc(pipeline.desc(), pipeline.bindingTable(), c.mode, &error, StageLimits{}),
              *c.expected == 0)
        << c.expected;
    EXPECT_EQ(error, c.expected);
  }
}

TEST(OrePipelineChecks, ModulesFromOneSourceSkipTheStageComparisonAndSlotChecks) {
  // The same group hash says both modules come from one source, whatever their tables say.
  Stages same({{0, 0xABCD}});
  // All three bindings use native slot 0 in both stages, which perGroup refuses for the modules
  // without a hash in WholeDescriptors. Acceptance here therefore rests on the equal hash for
  // group 0.
  const BindGroupLayoutEntry entries[] = {layoutEntry(0, BindingKind::uniformBuffer, 3, 0, 0),
                                          layoutEntry(1, BindingKind::sampledTexture, 3, 0, 0),
                                          layoutEntry(2, BindingKind::sampler, 3, 0, 0)};
  BindGroupLayout layout(nullptr, 0, entries, 3);
  BindGroupLayout* layouts[] = {&layout};
  PipelineDesc d;
  d.vertexModule = &same.vertex;
  d.fragmentModule = &same.fragment;
  d.bindGroupLayouts = layouts;
  d.bindGroupLayoutCount = 1;
  FakePipeline pipeline(d);
  std::string error;
  EXPECT_TRUE(
      validatePipelineDesc(pipeline.desc(), pipeline.bindingTable(), SlotNamespace::perGroup, &error, StageLimits{}))
      << error;
}

TEST(OrePipelineChecks, VertexLayouts) {
  FakeContext context;
  context.mutableFeatures().maxVertexAttributes = 8;
  VertexAttribute attributes[] = {{0, 0, VertexFormat::float32x2}, {8, 8, VertexFormat::float32x2}};
  // Nine zeroed layouts give the count of 9 real storage behind it; only the first has attributes.
  VertexLayout layouts[9] = {};
  layouts[0].attributes = attributes;
  layouts[0].attributeCount = 2;
  PipelineDesc d;
  d.vertexLayouts = layouts;
  d.vertexLayoutCount = 9;
  std::string error;
  EXPECT_FALSE(validateVertexLayout(&context, d, &error));
  EXPECT_EQ(error, "GPUPipeline.new: vertexLayout count 9 exceeds maximum of 8");
  // One layout passes the count check, so validation gets as far as the attributes. With a maximum
  // of 8 the valid slots are 0 to 7, and the second attribute uses 8.
  d.vertexLayoutCount = 1;
  EXPECT_FALSE(validateVertexLayout(&context, d, &error));
  EXPECT_EQ(error, "GPUPipeline.new: attribute slot must be 0-7 (got 8)");
  context.known = false;  // then 16 attributes
  EXPECT_TRUE(validateVertexLayout(&context, d, nullptr));
  // layouts[0] points at this array, so the new slot shows through d without setting anything
  // again.
  attributes[1].shaderSlot = 16;
  // A null context has no features to ask, so the limit is 16 here too and slot 15 is the highest
  // accepted.
  EXPECT_FALSE(validateVertexLayout(nullptr, d, &error));
  EXPECT_EQ(error, "GPUPipeline.new: attribute slot must be 0-15 (got 16)");
}

}  // namespace
}  // namespace rive::ore::testing
