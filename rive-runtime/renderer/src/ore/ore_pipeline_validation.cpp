// Checks of render pipelines against their shaders, layouts and the device's limits.
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

#include "ore_refusal.hpp"

#include <cstdio>
#include <vector>

namespace rive::ore {

namespace {

// Plain and comparison samplers count as the same kind; all other kinds must match exactly.
bool sameKind(uint8_t a, uint8_t b) {
  auto isSampler = [](uint8_t k) {
    return k == uint8_t(BindingKind::sampler) || k == uint8_t(BindingKind::comparisonSampler);
  };
  return a == b || (isSampler(a) && isSampler(b));
}

// True only when both stages have modules and their tables cannot be shown equal, so tables
// without hashes count as different.
bool modulesDiffer(const PipelineDesc& d) {
  return d.vertexModule && d.fragmentModule && d.vertexModule != d.fragmentModule &&
         !sameBindingTables(d.vertexModule->bindingTable(), d.fragmentModule->bindingTable());
}

// Covers a missing array, a group past its end and an empty element alike by returning null.
BindGroupLayout* layoutAt(BindGroupLayout* const* layouts, uint32_t count, uint32_t group) {
  return layouts && group < count ? layouts[group] : nullptr;
}

}  // namespace

// Checks bindings that both stages declare; one found in a single stage cannot conflict. A zero
// dimension, sample type or block size means the shader did not state it, and is accepted against
// any value.
bool compareStageBindings(const BindingTable& vertex, const BindingTable& fragment, std::string* error) {
  for (const BindingEntry& f : fragment.entries) {
    const BindingEntry* v = vertex.find(f.group, f.binding);
    if (!v) continue;
    const char* what = nullptr;
    if (!sameKind(v->kind, f.kind))
      what = "kind";
    else if (v->textureDimension && f.textureDimension && v->textureDimension != f.textureDimension)
      what = "texture dimension";
    else if (v->sampleType && f.sampleType && v->sampleType != f.sampleType)
      what = "texture sample type";
    else if (v->uniformBlockSize && f.uniformBlockSize && v->uniformBlockSize != f.uniformBlockSize)
      what = "uniform block size";
    if (what) {
      if (error)
        *error = bindingName(f.group, f.binding) + ": the vertex and fragment files declare it with a different " +
                 what +
                 ". A pipeline carries one declaration per binding, so the stage that loses reads what the other one "
                 "bound";
      return false;
    }
  }
  return true;
}

// Walks the shader's table, not the layouts, so a layout may hold bindings the shader lacks, but
// each shader binding needs a matching entry.
bool checkLayoutAgainstShader(const BindingTable& table, BindGroupLayout* const* layouts, uint32_t count,
                              std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  for (const BindingEntry& e : table.entries) {
    const std::string name = bindingName(e.group, e.binding);
    const BindGroupLayout* layout = layoutAt(layouts, count, e.group);
    if (!layout)
      return fail(name + ": shader declares " + bindingKindName(e.kind) +
                  " but PipelineDesc::bindGroupLayouts has no entry for group " + std::to_string(e.group));
    // Layouts are looked up by position, so one placed at the wrong index would be checked, and
    // later bound, under another group's number.
    if (layout->groupIndex() != e.group)
      return fail("PipelineDesc::bindGroupLayouts[" + std::to_string(e.group) +
                  "]->groupIndex == " + std::to_string(layout->groupIndex()) + ", expected " + std::to_string(e.group) +
                  " (positional index must match layout's groupIndex)");
    const BindGroupLayoutEntry* le = layout->findEntry(e.binding);
    if (!le)
      return fail(name + ": layout has no entry for this binding (shader expects " + bindingKindName(e.kind) + ")");
    const uint8_t lk = uint8_t(le->kind);
    // Kinds 0 to 4 must match exactly. Kinds 5 and 6 are the samplers, where sameKind accepts
    // either for the other, and values above 6 are refused.
    const bool kindOk = lk <= 4 ? lk == e.kind : lk <= 6 && sameKind(lk, e.kind);
    if (!kindOk)
      return fail(name + ": layout declares " + bindingKindName(lk) + " but shader declares " +
                  bindingKindName(e.kind));
    // The layout may be visible to more stages than needed, but not fewer: mask 0x3 against
    // visibility 0x1 leaves 0x2, the fragment stage, and is refused.
    if (e.stageMask & ~le->visibility) {
      char text[160];
      snprintf(text, sizeof(text), ": layout visibility 0x%x missing stages required by shader (stageMask=0x%x)",
               unsigned(le->visibility), unsigned(e.stageMask));
      return fail(name + text);
    }
    if ((le->kind == BindingKind::sampledTexture || le->kind == BindingKind::storageTexture) && e.textureDimension) {
      // The table numbers dimensions 2 "2d", 3 "2d array", 4 "cube", 5 "cube array", 6 "3d".
      static const uint8_t kTableDimension[] = {2, 4, 6, 3, 5};
      const uint32_t vd = uint32_t(le->viewDimension);
      if (vd >= std::size(kTableDimension) || kTableDimension[vd] != e.textureDimension)
        return fail(name + ": texture view dimension mismatch");
    }
  }
  return true;
}

// Counts what the layouts declare, used by the shader or not, and reports the first limit
// exceeded. Dynamic uniform buffers are counted once over the whole pipeline, the rest per stage.
bool checkStageLimits(BindGroupLayout* const* layouts, uint32_t count, std::string* error, const StageLimits& limits) {
  constexpr size_t kCap = 192;
  const char* rule = limits.isWebGPU() ? "WebGPU" : "this device";
  // Without an array there is nothing to count, and every later loop relies on this to stay away
  // from the null pointer.
  if (!layouts) count = 0;
  uint32_t dynamic = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (layouts[i])
      for (const BindGroupLayoutEntry& e : layouts[i]->entries()) dynamic += e.hasDynamicOffset;
  if (dynamic > limits.maxDynamicUniformBuffersPerPipeline)
    return refuse(error, kCap, "the layouts declare %u dynamic uniform buffers, and %s allows %u per pipeline", dynamic,
                  rule, limits.maxDynamicUniformBuffersPerPipeline);

  struct StageSet {
    uint8_t mask;
    const char* name;
  };
  // With a shared register space, a binding visible to both stages takes one place in a common
  // budget. With separate spaces it counts in each stage: 10 vertex-only and 10 fragment-only
  // textures make 20 against one limit in the first case, and 10 against each stage's limit in the
  // second.
  const StageSet shared[] = {{kStageVertex | kStageFragment, "vertex and fragment"}};
  const StageSet separate[] = {{kStageVertex, "vertex"}, {kStageFragment, "fragment"}};
  const StageSet* sets = limits.sharedRegisterSpace ? shared : separate;
  const uint32_t setCount = limits.sharedRegisterSpace ? 1 : 2;
  for (uint32_t s = 0; s < setCount; ++s) {
    uint32_t classes[5] = {};  // uniform buffers, storage buffers, sampled textures, storage textures, samplers
    uint32_t readOnly = 0, writable = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (!layouts[i]) continue;
      for (const BindGroupLayoutEntry& e : layouts[i]->entries()) {
        // Compute-only bindings match no set and so escape the per-stage counts, though their
        // dynamic offsets were counted above.
        if (!(e.visibility & sets[s].mask)) continue;
        const uint8_t k = uint8_t(e.kind);
        // Both storage buffer kinds, 1 and 2, share a class, as do the two samplers, 5 and 6; kind
        // 0, the uniform buffer, falls through to class 0.
        classes[k == 1 || k == 2 ? 1 : k == 3 ? 2 : k == 4 ? 3 : k == 5 || k == 6 ? 4 : 0] += 1;
        // Kinds 1 and 3 only read, 2 and 4 can write. Uniform buffers and samplers are in neither
        // sum.
        readOnly += k == 1 || k == 3;
        writable += k == 2 || k == 4;
      }
    }
    // Zero switches the combined limits off. The per-class maxima below have no such meaning:
    // there, 0 allows none.
    if (limits.maxReadOnlyResourcesPerStage && readOnly > limits.maxReadOnlyResourcesPerStage)
      return refuse(error, kCap,
                    "the layouts give the %s stage %u sampled textures and read-only storage buffers together, and %s "
                    "allows %u",
                    sets[s].name, readOnly, rule, limits.maxReadOnlyResourcesPerStage);
    if (limits.maxWritableResourcesPerStage && writable > limits.maxWritableResourcesPerStage)
      return refuse(error, kCap,
                    "the layouts give the %s stage %u writable storage buffers and storage textures together, and %s "
                    "allows %u",
                    sets[s].name, writable, rule, limits.maxWritableResourcesPerStage);
    // The order must match the class numbers assigned above and the names below, since one index
    // reads all three.
    const uint32_t maxima[5] = {limits.maxUniformBuffersPerStage, limits.maxStorageBuffersPerStage,
                                limits.maxSampledTexturesPerStage, limits.maxStorageTexturesPerStage,
                                limits.maxSamplersPerStage};
    static const char* const kClassNames[5] = {"uniform buffers", "storage buffers", "sampled textures",
                                               "storage textures", "samplers"};
    for (uint32_t c = 0; c < 5; ++c)
      if (classes[c] > maxima[c])
        return refuse(error, kCap, "the layouts give the %s stage %u %s, and %s allows %u per stage", sets[s].name,
                      classes[c], kClassNames[c], rule, maxima[c]);
  }
  return true;
}

// Joins the texture and sampler pairs of both stages and refuses an unfilterable float texture
// read through a filtering sampler. Layouts from makeLayoutFromShader avoid this for their own
// entry points, as they mark a texture unfilterable only when no pair samples it; a layout derived
// for another entry point may not fit.
bool checkUnfilterableSampling(const PipelineDesc& d, std::string* error) {
  std::vector<TextureSamplerPair> pairs;
  if (d.vertexModule) {
    const auto& p = d.vertexModule->pairsOf(d.vertexEntry);
    pairs.insert(pairs.end(), p.begin(), p.end());
  }
  if (d.fragmentModule) {
    const auto& p = d.fragmentModule->pairsOf(d.fragmentEntry);
    pairs.insert(pairs.end(), p.begin(), p.end());
  }
  for (const TextureSamplerPair& p : pairs) {
    const BindGroupLayout* tl = layoutAt(d.bindGroupLayouts, d.bindGroupLayoutCount, p.textureGroup);
    const BindGroupLayout* sl = layoutAt(d.bindGroupLayouts, d.bindGroupLayoutCount, p.samplerGroup);
    // Missing layouts or entries are passed over here; checkLayoutAgainstShader, which runs
    // earlier in validatePipelineDesc, reports them for bindings in the table.
    if (!tl || !sl) continue;
    const BindGroupLayoutEntry* te = tl->findEntry(p.textureBinding);
    const BindGroupLayoutEntry* se = sl->findEntry(p.samplerBinding);
    // Comparison samplers are a different kind and are not tested, and a plain sampler passes once
    // it is marked nonFiltering.
    if (te && se && te->sampleType == SampleType::unfilterableFloat && se->kind == BindingKind::sampler &&
        !se->nonFiltering)
      return refuse(error, 224,
                    "@group(%u) @binding(%u): the layout declares this texture unfilterable, but the shader samples it "
                    "with filtering sampler @binding(%u), which WebGPU refuses; derive the layout from this "
                    "pipeline's entry points",
                    unsigned(p.textureGroup), unsigned(p.textureBinding), unsigned(p.samplerBinding));
  }
  return true;
}

// Separately compiled modules number their native slots independently, which matters only if the
// backend has one set of slots for both stages. With equal tables or per-stage slots there is
// nothing to check.
bool checkSharedSlotNamespace(bool differ, BindGroupLayout* const* layouts, uint32_t count, SlotNamespace mode,
                              std::string* error) {
  if (!differ || mode == SlotNamespace::perStage || !layouts) return true;
  struct Claim {
    uint32_t cls, slot, group, binding;
  };
  // Slots taken so far across all groups. Each new entry is compared with all of them, so the
  // first collision is reported with both bindings named.
  std::vector<Claim> claims;
  for (uint32_t i = 0; i < count; ++i) {
    if (!layouts[i]) continue;
    const uint32_t g = layouts[i]->groupIndex();
    for (const BindGroupLayoutEntry& e : layouts[i]->entries()) {
      // Compute-only entries take no part in the vertex and fragment slots.
      if (!(e.visibility & (kStageVertex | kStageFragment))) continue;
      const std::string name = bindingName(g, e.binding);
      // One binding needs one slot in a shared namespace: vertex slot 2 and fragment slot 4 cannot
      // both be served. A slot of -1 means the stage does not use the binding.
      if (e.vertexSlot != -1 && e.fragmentSlot != -1 && e.vertexSlot != e.fragmentSlot) {
        if (error)
          *error = name + ": the vertex module put it on native slot " + std::to_string(e.vertexSlot) +
                   " and the fragment module on " + std::to_string(e.fragmentSlot) +
                   ", and this backend shares one slot namespace between the stages. Declare the same bindings in "
                   "both files, or compile both stages from one shader";
        return false;
      }
      const int32_t slot = e.registerSlot();
      if (slot == -1) continue;
      const uint8_t k = uint8_t(e.kind);
      // Per group, the group number is the class, so a buffer and a texture on slot 1 of the same
      // group collide, but slot 1 of another group does not. Otherwise buffers (0 to 2), textures
      // (3 and 4) and samplers form three classes that span all groups.
      const uint32_t cls = mode == SlotNamespace::perGroup ? g : k <= 2 ? 0 : k <= 4 ? 1 : 2;
      for (const Claim& c : claims) {
        if (c.cls != cls || c.slot != uint32_t(slot)) continue;
        if (error)
          *error = name + " and " + bindingName(c.group, c.binding) + " both land on native slot " +
                   std::to_string(slot) +
                   ": the vertex and fragment modules were compiled apart, and this backend shares one slot "
                   "namespace between them. Declare the same bindings in both, or compile both stages from one "
                   "shader";
        return false;
      }
      claims.push_back({cls, uint32_t(slot), g, e.binding});
    }
  }
  return true;
}

// Runs the checks in order and stops at the first failure, whose text is left in error. The table
// must be the pipeline's own, normally the merged one.
bool validatePipelineDesc(const PipelineDesc& d, const BindingTable& table, SlotNamespace mode, std::string* error,
                          const StageLimits& limits) {
  const bool differ = modulesDiffer(d);
  // This looks at the two stage tables separately because a merged table holds a single
  // declaration per binding and no longer shows a disagreement. For modules with equal tables the
  // collection is skipped altogether.
  if (differ && !compareStageBindings(collectStageBindings(d.vertexModule, d.vertexEntry),
                                      collectStageBindings(d.fragmentModule, d.fragmentEntry), error))
    return false;
  if (!checkLayoutAgainstShader(table, d.bindGroupLayouts, d.bindGroupLayoutCount, error)) return false;
  if (!checkStageLimits(d.bindGroupLayouts, d.bindGroupLayoutCount, error, limits)) return false;
  if (!checkUnfilterableSampling(d, error)) return false;
  // A pipeline without color targets may omit the fragment module, which is the depth-only case.
  if (d.colorTargetCount > 0 && !d.fragmentModule) {
    if (error)
      *error =
          "pipeline declares color outputs but has no fragment shader; supply `fragment`, or omit `colorTargets` for "
          "a depth-only pipeline";
    return false;
  }
  return checkSharedSlotNamespace(differ, d.bindGroupLayouts, d.bindGroupLayoutCount, mode, error);
}

// Bounds the number of vertex buffers and every attribute slot before a backend uses them as
// indices. Null layout or attribute arrays are skipped.
bool validateVertexLayout(const Context* context, const PipelineDesc& d, std::string* error) {
  constexpr size_t kCap = 192;
  if (d.vertexLayoutCount > kMaxVertexLayouts)
    return refuse(error, kCap, "GPUPipeline.new: vertexLayout count %u exceeds maximum of %u", d.vertexLayoutCount,
                  kMaxVertexLayouts);
  // Falls back to 16 slots when there is no context or its features are not known yet. With 16,
  // slot 15 passes and slot 16 is refused with the range 0-15.
  const uint32_t limit = context && context->featuresKnown() ? context->features().maxVertexAttributes : 16;
  for (uint32_t i = 0; d.vertexLayouts && i < d.vertexLayoutCount; ++i) {
    const VertexLayout& l = d.vertexLayouts[i];
    for (uint32_t a = 0; l.attributes && a < l.attributeCount; ++a)
      if (l.attributes[a].shaderSlot >= limit)
        return refuse(error, kCap, "GPUPipeline.new: attribute slot must be 0-%u (got %u)", limit - 1,
                      l.attributes[a].shaderSlot);
  }
  return true;
}

}  // namespace rive::ore
