// Layout queries, bind groups' shared half and the base pipeline.
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/renderer/ore/ore_resources.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

#include <algorithm>

namespace rive::ore {

// Turns descriptors into bind groups and pipelines that outlive them, and answers lookups on bind
// group layouts. BindGroup swaps the descriptor's raw pointers for counted references, then has
// its dynamic uniform buffers listed in binding order. Both Pipeline constructors gather bindings
// and texture-sampler pairs from the shader modules, note whether the entry points were found, and
// adopt the layouts. The clash search relies on register classes: equal slots collide only within
// one class.
uint32_t registerClassOf(BindingKind kind) {
  switch (kind) {
    case BindingKind::uniformBuffer:
      return 0;
    case BindingKind::storageBufferRO:
    case BindingKind::sampledTexture:
      return 1;
    case BindingKind::storageBufferRW:
    case BindingKind::storageTexture:
      return 2;
    default:
      return 3;
  }
}

// The raw number indexes the table, so the names must stay in the numeric order of the kinds. From
// 7 upwards the result is "?".
const char* bindingKindName(uint32_t kind) {
  static const char* const kNames[] = {"uniformBuffer",  "storageBufferRO", "storageBufferRW",  "sampledTexture",
                                       "storageTexture", "sampler",         "comparisonSampler"};
  return kind < std::size(kNames) ? kNames[kind] : "?";
}

const BindGroupLayoutEntry* BindGroupLayout::findEntry(uint32_t binding) const {
  for (const BindGroupLayoutEntry& e : m_entries)
    if (e.binding == binding) return &e;
  return nullptr;
}

// The flag counts for uniform buffers alone; an unknown binding or another kind gives false.
bool BindGroupLayout::hasDynamicOffset(uint32_t binding) const {
  const BindGroupLayoutEntry* e = findEntry(binding);
  return e && e->kind == BindingKind::uniformBuffer && e->hasDynamicOffset;
}

namespace {
// An entry visible to both compute and a render stage counts as a render entry, and one without
// stage bits as compute only.
bool computeOnly(const BindGroupLayoutEntry& e) { return (e.visibility & (kStageVertex | kStageFragment)) == 0; }
}  // namespace

// Reports the first pair found and leaves the outputs untouched if there is none. A compute-only
// storageBufferRO and a fragment sampledTexture at slot 2 clash, both being class 1; a sampler at
// slot 2 is class 3 and does not.
bool BindGroupLayout::findComputeRenderClash(uint32_t* computeBinding, uint32_t* renderBinding, uint32_t* reg) const {
  for (const BindGroupLayoutEntry& c : m_entries) {
    if (!computeOnly(c) || c.registerSlot() == -1) continue;
    for (const BindGroupLayoutEntry& r : m_entries) {
      if (computeOnly(r) || r.registerSlot() != c.registerSlot() || registerClassOf(r.kind) != registerClassOf(c.kind))
        continue;
      *computeBinding = c.binding;
      *renderBinding = r.binding;
      *reg = uint32_t(c.registerSlot());
      return true;
    }
  }
  return false;
}

BindGroup::BindGroup(rcp<gpu::GPUResourceManager> manager, const BindGroupDesc& desc)
    : Resource(std::move(manager), 0), m_layout(ref_rcp(desc.layout)) {
  for (uint32_t i = 0; i < desc.uniformBufferCount; ++i)
    m_uniformBuffers.push_back({desc.uniformBuffers[i], ref_rcp(desc.uniformBuffers[i].buffer)});
  for (uint32_t i = 0; i < desc.textureCount; ++i)
    m_textures.push_back({desc.textures[i].binding, ref_rcp(desc.textures[i].view)});
  for (uint32_t i = 0; i < desc.samplerCount; ++i)
    m_samplers.push_back({desc.samplers[i].binding, ref_rcp(desc.samplers[i].sampler)});
  for (uint32_t i = 0; i < desc.storageBufferCount; ++i)
    m_storageBuffers.push_back({desc.storageBuffers[i], ref_rcp(desc.storageBuffers[i].buffer)});
  // The raw pointers of the copies are kept only as the references above.
  for (auto& [binding, buffer] : m_uniformBuffers) binding.buffer = nullptr;
  for (auto& [binding, buffer] : m_storageBuffers) binding.buffer = nullptr;
  // Counted from the layout, not from what is bound, so it can exceed the number of buffers that
  // sortBindGroupEntries lists.
  if (desc.layout)
    for (const BindGroupLayoutEntry& e : desc.layout->entries())
      m_declaredDynamicCount += e.kind == BindingKind::uniformBuffer && e.hasDynamicOffset;
  // Has to read desc, because the buffer pointers in the group's own copies were just set to null.
  sortBindGroupEntries(this, desc);
}

// Points m_desc at the pipeline's own array, so the caller's array need not outlive the call,
// while m_layouts holds the references. Layouts past kMaxBindGroups are dropped.
void Pipeline::adoptLayouts(BindGroupLayout* const* layouts, uint32_t count) {
  const uint32_t n = layouts ? std::min(count, kMaxBindGroups) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    m_layouts[i] = ref_rcp(layouts[i]);
    m_layoutPointers[i] = layouts[i];
  }
  m_desc.bindGroupLayouts = n ? m_layoutPointers : nullptr;
  m_desc.bindGroupLayoutCount = n;
}

Pipeline::Pipeline(rcp<gpu::GPUResourceManager> manager, const PipelineDesc& desc)
    : Resource(std::move(manager), kind::pipeline), m_desc(desc) {
  const char* vsEntry = desc.vertexEntry;
  const char* fsEntry = desc.fragmentEntry;
  m_table = collectPipelineBindings(desc.vertexModule, vsEntry, desc.fragmentModule, fsEntry);
  // The fragment module is optional, but without a vertex module this is false.
  m_entryPointsFound = desc.vertexModule && desc.vertexModule->findEntryPoint(vsEntry) &&
                       (!desc.fragmentModule || desc.fragmentModule->findEntryPoint(fsEntry));
  if (desc.vertexModule) {
    const auto& p = desc.vertexModule->pairsOf(vsEntry);
    m_pairs.insert(m_pairs.end(), p.begin(), p.end());
  }
  if (desc.fragmentModule) {
    const auto& p = desc.fragmentModule->pairsOf(fsEntry);
    m_pairs.insert(m_pairs.end(), p.begin(), p.end());
  }
  adoptLayouts(desc.bindGroupLayouts, desc.bindGroupLayoutCount);
  // m_desc must point into these member strings, not at the caller's text, so they may not change
  // afterwards. A null name stays null in m_desc.
  m_vertexEntry = vsEntry ? vsEntry : "";
  m_fragmentEntry = fsEntry ? fsEntry : "";
  m_desc.vertexEntry = vsEntry ? m_vertexEntry.c_str() : nullptr;
  m_desc.fragmentEntry = fsEntry ? m_fragmentEntry.c_str() : nullptr;
  m_desc.label = nullptr;
  // Own copies of the vertex layouts and their attributes.
  const uint32_t vertexLayoutCount = desc.vertexLayouts ? desc.vertexLayoutCount : 0;
  // Count, copy, then point: the pointers are taken only once m_attributes is complete, because a
  // growing vector moves its elements.
  size_t attributeCount = 0;
  for (uint32_t i = 0; i < vertexLayoutCount; ++i)
    if (desc.vertexLayouts[i].attributes) attributeCount += desc.vertexLayouts[i].attributeCount;
  m_attributes.reserve(attributeCount);
  for (uint32_t i = 0; i < vertexLayoutCount; ++i) {
    const VertexLayout& l = desc.vertexLayouts[i];
    if (l.attributes) m_attributes.insert(m_attributes.end(), l.attributes, l.attributes + l.attributeCount);
  }
  size_t at = 0;
  for (uint32_t i = 0; i < vertexLayoutCount; ++i) {
    VertexLayout l = desc.vertexLayouts[i];
    const uint32_t n = l.attributes ? l.attributeCount : 0;
    // Layouts with 2 and 3 attributes point at indices 0 and 2.
    l.attributes = n ? m_attributes.data() + at : nullptr;
    l.attributeCount = n;
    at += n;
    m_vertexLayouts.push_back(l);
  }
  m_desc.vertexLayouts = vertexLayoutCount ? m_vertexLayouts.data() : nullptr;
  m_desc.vertexLayoutCount = vertexLayoutCount;
}

Pipeline::Pipeline(rcp<gpu::GPUResourceManager> manager, const ComputePipelineDesc& desc)
    : Resource(std::move(manager), kind::pipeline), m_isCompute(true) {
  m_computeEntry = desc.entryPoint ? desc.entryPoint : "cs_main";
  m_table = collectStageBindings(desc.module, m_computeEntry.c_str());
  m_entryPointsFound = desc.module && desc.module->findEntryPoint(m_computeEntry.c_str());
  if (desc.module) m_pairs = desc.module->pairs();
  adoptLayouts(desc.bindGroupLayouts, desc.bindGroupLayoutCount);
}

}  // namespace rive::ore
