// Binding tables of pipelines, automatic layouts and register clashes.
#include "rive/renderer/ore/ore_layouts.hpp"

#include "rive/renderer/ore/ore_context.hpp"

#include <algorithm>
#include <cstdio>

namespace rive::ore {

namespace {

// The 64-bit FNV prime; the products wrap modulo 2^64, as that hash intends.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Either entry point may be null and then counts as using nothing.
bool usedBy(uint16_t key, const EntryPoint* a, const EntryPoint* b) {
  for (const EntryPoint* ep : {a, b})
    if (ep && std::find(ep->usedBindings.begin(), ep->usedBindings.end(), key) != ep->usedBindings.end()) return true;
  return false;
}

// Keeps what the entry points use; the hashes of groups that lost bindings are
// continued over what remains, so that the filtered group has its own key.
BindingTable filtered(const BindingTable& table, const EntryPoint* a, const EntryPoint* b) {
  BindingTable out;
  // Marks groups that had at least one binding removed. Groups that kept everything keep their
  // hash too, and so still share cached layouts with the unfiltered table.
  bool lost[256] = {};
  for (const BindingEntry& e : table.entries) {
    if (usedBy(e.key(), a, b))
      out.entries.push_back(e);
    else
      lost[e.group] = true;
  }
  for (const GroupHash& record : table.groupHashes) {
    bool any = false;
    uint64_t hash = record.hash;
    for (const BindingEntry& e : out.entries) {
      if (e.group != record.group) continue;
      any = true;
      // Adding 256 makes binding 0 change the hash as well. If a group of bindings 0, 1 and 2
      // loses 1, its hash is continued with 256 and then 258.
      if (lost[record.group] && record.hash != 0) hash = (hash ^ (uint64_t(e.binding) + 256)) * kFnvPrime;
    }
    // A group with no bindings left loses its hash record as well.
    if (!any) continue;
    // Zero means "no hash" to sameBindingTables and to the layout cache, so a result that happens
    // to be 0 is moved to 1.
    if (lost[record.group] && record.hash != 0 && hash == 0) hash = 1;
    out.groupHashes.push_back({record.group, hash});
  }
  return out;
}

}  // namespace

std::string bindingName(uint32_t group, uint32_t binding) {
  // Two ten-digit numbers make 39 characters plus the terminator, so 48 bytes hold the longest
  // name.
  char text[48];
  snprintf(text, sizeof(text), "@group(%u) @binding(%u)", group, binding);
  return text;
}

// Compares group hashes, not entries, and answers true only when every group has a nonzero hash
// that matches at the same position. False can therefore mean "unknown": a table from
// mergeStageBindings has no hashes and equals nothing, not even itself.
bool sameBindingTables(const BindingTable& a, const BindingTable& b) {
  if (a.groupHashes.empty() || a.groupHashes.size() != b.groupHashes.size()) return false;
  for (size_t i = 0; i < a.groupHashes.size(); ++i) {
    const GroupHash &x = a.groupHashes[i], &y = b.groupHashes[i];
    if (x.group != y.group || x.hash != y.hash || x.hash == 0) return false;
  }
  return true;
}

// An entry point the module does not know yields the whole table, a superset of what the stage
// uses; a null module yields an empty one.
BindingTable collectStageBindings(const ShaderModule* module, const char* entry) {
  if (!module) return {};
  const EntryPoint* ep = module->findEntryPoint(entry);
  return ep ? filtered(module->bindingTable(), ep, nullptr) : module->bindingTable();
}

// Modules with different tables are filtered apart and merged, the fragment module supplying stage
// 1. Otherwise one table serves both stages and is filtered by the two entry points together.
// Filtering is given up for the full table when an entry point is not found, and when there is
// only a fragment module.
BindingTable collectPipelineBindings(const ShaderModule* vm, const char* vertexEntry, const ShaderModule* fm,
                                     const char* fragmentEntry) {
  if (vm && fm && vm != fm && !sameBindingTables(vm->bindingTable(), fm->bindingTable())) {
    BindingTable a = collectStageBindings(vm, vertexEntry);
    BindingTable b = collectStageBindings(fm, fragmentEntry);
    mergeStageBindings(a, b, 1);
    return a;
  }
  const ShaderModule* base = vm ? vm : fm;
  if (!base) return {};
  const EntryPoint* vep = vm ? vm->findEntryPoint(vertexEntry) : nullptr;
  if (!vep) return base->bindingTable();
  if (!fm) return filtered(base->bindingTable(), vep, nullptr);
  const EntryPoint* fep = fm->findEntryPoint(fragmentEntry);
  return fep ? filtered(base->bindingTable(), vep, fep) : base->bindingTable();
}

// Replaces everything a says about one stage with what b says about it. Both stay correct only if
// a.entries is sorted by key on entry, since the search below is binary; inserting at the position
// found keeps that order.
void mergeStageBindings(BindingTable& a, const BindingTable& b, uint32_t stage) {
  const uint8_t bit = uint8_t(1u << stage);
  for (BindingEntry& e : a.entries) {
    // For stage 1 the bit is 2, so an entry with mask 3 keeps 1, and one with mask 2 drops to 0
    // and is erased below.
    e.stageMask &= uint8_t(~bit);
    e.slot[stage] = kNoSlot;
  }
  std::erase_if(a.entries, [](const BindingEntry& e) { return e.stageMask == 0; });
  for (const BindingEntry& e : b.entries) {
    if (!(e.stageMask & bit)) continue;
    auto it = std::lower_bound(a.entries.begin(), a.entries.end(), e.key(),
                               [](const BindingEntry& x, uint16_t key) { return x.key() < key; });
    if (it != a.entries.end() && it->key() == e.key()) {
      it->stageMask |= bit;
      it->slot[stage] = e.slot[stage];
      // Zero stands for an undeclared property, so b fills gaps but does not override a. Block
      // sizes take the larger value, which covers both stages.
      if (it->textureDimension == 0) it->textureDimension = e.textureDimension;
      if (it->sampleType == 0) it->sampleType = e.sampleType;
      it->multisampled = it->multisampled || e.multisampled;
      it->uniformBlockSize = std::max(it->uniformBlockSize, e.uniformBlockSize);
    } else {
      BindingEntry copy = e;
      copy.stageMask = bit;
      // The copy must not carry slots that b's module assigned for other stages, as those stages
      // belong to a.
      for (uint32_t s = 0; s < 3; ++s)
        if (s != stage) copy.slot[s] = kNoSlot;
      a.entries.insert(it, copy);
    }
  }
  // The old hashes no longer describe the entries. Clearing them also keeps makeLayoutFromShader
  // from caching a layout for a merged table.
  a.groupHashes.clear();
}

// Merges like collectPipelineBindings but keeps every binding, used by an entry point or not.
BindingTable mergeModuleBindings(const ShaderModule* vm, const ShaderModule* fm) {
  if (vm && fm && vm != fm && !sameBindingTables(vm->bindingTable(), fm->bindingTable())) {
    BindingTable a = vm->bindingTable();
    mergeStageBindings(a, fm->bindingTable(), 1);
    return a;
  }
  if (vm) return vm->bindingTable();
  if (fm) return fm->bindingTable();
  return {};
}

// Builds the layout of one group from the table, refined by the texture and sampler pairs of the
// given entry points. Layouts without dynamic bindings are shared through the context's cache when
// the group has a hash.
rcp<BindGroupLayout> makeLayoutFromShader(Context* context, const BindingTable& table, uint32_t group,
                                          const uint32_t* dynamicBindings, uint32_t dynamicCount,
                                          const ShaderModule* vm, const ShaderModule* fm, const char* vertexEntry,
                                          const char* fragmentEntry) {
  const std::vector<TextureSamplerPair>* lists[2] = {};
  uint32_t listCount = 0;
  if (vm) lists[listCount++] = &vm->pairsOf(vertexEntry);
  if (fm) lists[listCount++] = &fm->pairsOf(fragmentEntry);
  auto forEachPair = [&](auto&& f) {
    for (uint32_t i = 0; i < listCount; ++i)
      for (const TextureSamplerPair& p : *lists[i]) f(p);
  };

  std::vector<uint32_t> depthOnlySamplers, unsampledTextures;
  for (const BindingEntry& e : table.entries) {
    if (e.group != group) continue;
    if (e.kind == uint8_t(BindingKind::sampler)) {
      // A sampler counts as depth-only when it has at least one pair with a known texture and all
      // such textures have sample type 3, depth. One color texture among them keeps it filtering.
      bool any = false, allDepth = true;
      forEachPair([&](const TextureSamplerPair& p) {
        if (p.samplerGroup != group || p.samplerBinding != e.binding) return;
        const BindingEntry* texture = table.find(p.textureGroup, p.textureBinding);
        if (!texture) return;
        any = true;
        allDepth = allDepth && texture->sampleType == 3;
      });
      if (any && allDepth) depthOnlySamplers.push_back(e.binding);
    } else if (e.kind == uint8_t(BindingKind::sampledTexture) && e.sampleType == 1 && listCount > 0) {
      bool sampled = false;
      forEachPair([&](const TextureSamplerPair& p) {
        if (p.textureGroup == group && p.textureBinding == e.binding && table.find(p.samplerGroup, p.samplerBinding))
          sampled = true;
      });
      if (!sampled) unsampledTextures.push_back(e.binding);
    }
  }

  // Zero marks a layout that must not be cached. Dynamic bindings are not part of the key, so a
  // request that has them skips the cache.
  uint64_t key = 0;
  if (dynamicCount == 0) {
    const GroupHash* record = table.findHash(group);
    if (record && record->hash != 0) {
      key = record->hash;
      // The group hash does not record which samplers and textures were refined here, so they are
      // folded in. The two loops use different constants, so sampler 3 and texture 3 lead to
      // different keys.
      for (uint32_t b : depthOnlySamplers) key = (key ^ (uint64_t(b) - 0x61C8864680B583EBull)) * kFnvPrime;
      for (uint32_t b : unsampledTextures) key = (key ^ (uint64_t(b) - 0x3D4D51C2D82B14B1ull)) * kFnvPrime;
      if (key != 0)
        if (BindGroupLayout* cached = context->cachedLayout(key)) return ref_rcp(cached);
    }
  }

  // Most groups fit the fixed array; larger ones take the heap.
  BindGroupLayoutEntry fixed[16];
  std::vector<BindGroupLayoutEntry> heap;
  BindGroupLayoutEntry* entries = fixed;
  uint32_t count = 0;
  // Adds 1 for each entry of the group; the loop that fills the array applies the same test, so n
  // ends equal to count.
  for (const BindingEntry& e : table.entries) count += e.group == group;
  if (count > std::size(fixed)) {
    heap.resize(count);
    entries = heap.data();
  }
  uint32_t n = 0;
  for (const BindingEntry& e : table.entries) {
    if (e.group != group) continue;
    BindGroupLayoutEntry& out = entries[n++];
    out = BindGroupLayoutEntry{};
    out.binding = e.binding;
    // Table kinds 1 to 6 map straight onto BindingKind; anything else becomes a uniform buffer.
    out.kind = e.kind >= 1 && e.kind <= 6 ? BindingKind(e.kind) : BindingKind::uniformBuffer;
    out.visibility = e.stageMask & 7;
    // A dynamic request for a binding that is not a uniform buffer is ignored.
    out.hasDynamicOffset =
        out.kind == BindingKind::uniformBuffer && dynamicBindings &&
        std::find(dynamicBindings, dynamicBindings + dynamicCount, e.binding) != dynamicBindings + dynamicCount;
    switch (e.textureDimension) {
      case 3:
        out.viewDimension = ViewDimension::d2Array;
        break;
      case 4:
        out.viewDimension = ViewDimension::cube;
        break;
      case 5:
        out.viewDimension = ViewDimension::cubeArray;
        break;
      case 6:
        out.viewDimension = ViewDimension::d3;
        break;
      default:
        out.viewDimension = ViewDimension::d2;
        break;
    }
    switch (e.sampleType) {
      case 2:
        out.sampleType = SampleType::unfilterableFloat;
        break;
      case 3:
        out.sampleType = SampleType::depth;
        break;
      case 4:
        out.sampleType = SampleType::sint;
        break;
      case 5:
        out.sampleType = SampleType::uint;
        break;
      default:
        out.sampleType = SampleType::float_;
        break;
    }
    out.multisampled = e.multisampled;
    out.minBindingSize = e.uniformBlockSize;
    auto slot = [](uint16_t s) { return s == kNoSlot ? -1 : int32_t(s); };
    out.vertexSlot = slot(e.slot[0]);
    out.fragmentSlot = slot(e.slot[1]);
    out.computeSlot = slot(e.slot[2]);
    // A binding without vertex or fragment slot carries its compute slot in vertexSlot too, so
    // code that looks at the render slots still finds a register.
    if (out.vertexSlot == -1 && out.fragmentSlot == -1) out.vertexSlot = out.computeSlot;
    if (out.kind == BindingKind::sampler &&
        std::find(depthOnlySamplers.begin(), depthOnlySamplers.end(), e.binding) != depthOnlySamplers.end())
      out.nonFiltering = true;
    if (out.kind == BindingKind::sampledTexture &&
        std::find(unsampledTextures.begin(), unsampledTextures.end(), e.binding) != unsampledTextures.end())
      out.sampleType = SampleType::unfilterableFloat;
  }
  rcp<BindGroupLayout> layout = context->makeBindGroupLayout(group, entries, n, nullptr);
  // A failed creation is not cached, so the next request tries again.
  if (layout && key != 0) context->cacheLayout(key, layout);
  return layout;
}

// Uses the module's whole table, without filtering by entry point. A null module yields a layout
// with no entries.
rcp<BindGroupLayout> makeLayoutFromShaderModule(Context* context, const ShaderModule* module, uint32_t group,
                                                const uint32_t* dynamicBindings, uint32_t dynamicCount) {
  static const BindingTable kEmpty;
  return makeLayoutFromShader(context, module ? module->bindingTable() : kEmpty, group, dynamicBindings, dynamicCount,
                              module, nullptr, nullptr, nullptr);
}

// Looks for a compute-only binding whose register and register class are also taken in another
// group, whatever the visibility there. Compute binding 2 of group 0 on register 5 and a binding 0
// of group 1 on the same one give {0, 2, 1, 0, 5}. The result is written only when true is
// returned.
bool findCrossGroupRegisterClash(BindGroupLayout* const* layouts, uint32_t count, CrossGroupClash* clash) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!layouts[i]) continue;
    for (const BindGroupLayoutEntry& c : layouts[i]->entries()) {
      if ((c.visibility & (kStageVertex | kStageFragment)) || c.registerSlot() == -1) continue;
      for (uint32_t j = 0; j < count; ++j) {
        if (j == i || !layouts[j]) continue;
        for (const BindGroupLayoutEntry& e : layouts[j]->entries()) {
          if (e.registerSlot() != c.registerSlot() || registerClassOf(e.kind) != registerClassOf(c.kind)) continue;
          *clash = {layouts[i]->groupIndex(), c.binding, layouts[j]->groupIndex(), e.binding,
                    uint32_t(c.registerSlot())};
          return true;
        }
      }
    }
  }
  return false;
}

std::string describeCrossGroupRegisterClash(const CrossGroupClash& c) {
  // Five ten-digit numbers bring the text to 303 characters, so it fits with its terminator; a
  // longer wording needs a larger buffer.
  char text[320];
  snprintf(text, sizeof(text),
           "@group(%u) @binding(%u) (compute only) and @group(%u) @binding(%u) share register %u of one class, and "
           "this device numbers registers once across groups, so the pipeline's tables overlap. Rebake the shader, or "
           "keep compute and render bindings on distinct registers",
           c.group, c.binding, c.otherGroup, c.otherBinding, c.reg);
  return text;
}

}  // namespace rive::ore
