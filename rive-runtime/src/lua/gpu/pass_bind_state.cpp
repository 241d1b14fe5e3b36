/*
 * Compares the bind groups held in a pass's state with the layouts its pipeline expects, and keeps
 * count of pipelines that were refused. `bindGroupLayoutMismatch` walks the group slots and puts
 * each through `strictCheck` or `equivalentCheck`, which answer with a `Fault`; the first fault
 * ends the walk and becomes the message. A refusal clears the state's pipeline, so the comparison
 * then has nothing to check and `reportRefusedPipeline` does the telling. That report is limited
 * twice: by a flag in the pass state and by a log kept on the deferred frame layer.
 */
#include "rive/scripting/pass_bind_state.hpp"

#include "rive/factory.hpp"

#include <cstdio>

namespace rive {
namespace {
using ore::BindGroupLayout;
using ore::BindGroupLayoutEntry;

constexpr const char* kNotServed = "the bind group's layout does not serve the pipeline's";
constexpr const char* kNotMatched =
    "the bind group's layout does not match the pipeline's; build it from this pipeline's getBindGroupLayout, or "
    "share layouts explicitly";

// Outcome of one comparison. `message` alone decides whether there is a fault; `binding` means
// something only with `hasBinding`, because 0 is a binding number like another.
struct Fault {
  const char* message = nullptr;  // null: the group is served
  const char* detail = nullptr;
  bool hasBinding = false;
  uint32_t binding = 0;
};

Fault served() { return {}; }
Fault fault(const char* message, const char* detail = nullptr) { return {message, detail}; }
Fault entryFault(const char* detail, uint32_t binding) { return {kNotServed, detail, true, binding}; }

// Equality includes the three native slots, so two layouts with the same bindings but another slot
// assignment are different here.
bool sameEntry(const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) {
  return a.binding == b.binding && a.kind == b.kind && a.visibility == b.visibility &&
         a.hasDynamicOffset == b.hasDynamicOffset && a.viewDimension == b.viewDimension &&
         a.sampleType == b.sampleType && a.multisampled == b.multisampled && a.nonFiltering == b.nonFiltering &&
         a.minBindingSize == b.minBindingSize && a.vertexSlot == b.vertexSlot && a.fragmentSlot == b.fragmentSlot &&
         a.computeSlot == b.computeSlot;
}

Fault strictCheck(const BindGroupLayout* want, const BindGroupLayout* have) {
  if (have == want) return served();
  // The size test lets the loop below run in one direction only: with equal counts and no binding
  // number repeated, finding each of the group's entries in `want` means the sets are equal.
  if (have == nullptr || have->groupIndex() != want->groupIndex() || have->entries().size() != want->entries().size())
    return fault(kNotMatched);
  for (const BindGroupLayoutEntry& e : have->entries()) {
    // Looked up by binding number, so the order of the entries does not matter.
    const BindGroupLayoutEntry* w = want->findEntry(e.binding);
    if (w == nullptr || !sameEntry(e, *w)) return fault(kNotMatched);
  }
  return served();
}

// The first way in which the group's entry `have` binds otherwise than the
// pipeline's `want`, or null.
const char* entryDifference(const BindGroupLayoutEntry& want, const BindGroupLayoutEntry& have) {
  // The tests run from the coarsest difference to the finest, and the first that fails names the
  // reason.
  if (have.kind != want.kind) return "a different kind of binding";
  if (have.viewDimension != want.viewDimension || have.multisampled != want.multisampled)
    return "a different texture shape";
  if (have.sampleType != want.sampleType) {
    if (have.sampleType == ore::SampleType::unfilterableFloat && want.sampleType == ore::SampleType::float_)
      return "the group's layout reads it unfilterable, the pipeline samples it filtered";
    // A filterable texture serves an unfilterable read.
    if (!(have.sampleType == ore::SampleType::float_ && want.sampleType == ore::SampleType::unfilterableFloat))
      return "a different texture shape";
  }
  if (have.hasDynamicOffset != want.hasDynamicOffset) return "a dynamic offset on one side only";
  if (have.nonFiltering != want.nonFiltering) return "a different sampler filtering";
  // The group may be visible in more stages than the pipeline asks for, not in fewer. With want
  // 0b011 and have 0b001 the intersection is 0b001, which is not want; the other way round passes.
  if ((want.visibility & have.visibility) != want.visibility) return "visible in fewer stages than the pipeline's";
  // The order must follow the stage bits, since the loop uses one index for both.
  const int32_t BindGroupLayoutEntry::*slots[] = {
      &BindGroupLayoutEntry::vertexSlot, &BindGroupLayoutEntry::fragmentSlot, &BindGroupLayoutEntry::computeSlot};
  // A slot counts only in the stages the pipeline's entry is visible in; a different slot in
  // another stage is let through.
  for (uint32_t stage = 0; stage < 3; ++stage)
    if ((want.visibility & (1u << stage)) && have.*slots[stage] != want.*slots[stage]) return "a different native slot";
  if (have.registerSlot() != want.registerSlot()) return "a different table slot on Direct3D 12";
  // A larger minimum passes: if the pipeline wants 64, a group layout with 256 serves it and one
  // with 16 does not.
  if (have.minBindingSize < want.minBindingSize) return "a smaller uniform minimum than the pipeline's";
  return nullptr;
}

// An entry the pipeline does not take that lands on a register one of the
// pipeline's entries of its class reads.
bool bindsOverPipelineSlot(const BindGroupLayoutEntry& extra, const ore::Pipeline& pipeline) {
  const uint32_t extraClass = ore::registerClassOf(extra.kind);
  // All groups are searched, not just the entry's own, because a native slot can be claimed from
  // another group.
  for (uint32_t g = 0; g < ore::kMaxBindGroups; ++g) {
    const BindGroupLayout* layout = pipeline.layout(g);
    if (layout == nullptr) continue;
    for (const BindGroupLayoutEntry& e : layout->entries()) {
      if (ore::registerClassOf(e.kind) != extraClass) continue;
      const uint8_t both = extra.visibility & e.visibility;
      // A clash needs a stage that both entries are visible in, and -1 marks an entry with no slot
      // in that stage.
      if ((both & ore::kStageVertex) && extra.vertexSlot != -1 && extra.vertexSlot == e.vertexSlot) return true;
      if ((both & ore::kStageFragment) && extra.fragmentSlot != -1 && extra.fragmentSlot == e.fragmentSlot) return true;
    }
  }
  return false;
}

// The lenient comparison: the group's layout may hold more than the pipeline takes, as long as
// each wanted entry is served and the extras disturb nothing.
Fault equivalentCheck(const BindGroupLayout* want, const ore::BindGroup* group, const ore::Pipeline& pipeline) {
  if (group == nullptr) return fault("the pipeline binds this group but none is set");
  const BindGroupLayout* have = group->layout();
  // `want` is not null here, so this comes out as the plain "does not match" fault.
  if (have == nullptr) return strictCheck(want, have);
  if (have != want) {
    if (have->groupIndex() != want->groupIndex()) return fault(kNotServed, "it is another group's layout");
    for (const BindGroupLayoutEntry& w : want->entries()) {
      const BindGroupLayoutEntry* h = have->findEntry(w.binding);
      if (h == nullptr) return entryFault("the bind group's layout has no such entry", w.binding);
      if (const char* difference = entryDifference(w, *h)) return entryFault(difference, w.binding);
    }
    for (const BindGroupLayoutEntry& h : have->entries())
      if (h.hasDynamicOffset && want->findEntry(h.binding) == nullptr)
        return entryFault("a dynamic uniform the pipeline does not take (its offset would shift the others)",
                          h.binding);
  }
  // When both layouts are the same object each entry is found and the loop changes nothing.
  for (const BindGroupLayoutEntry& h : have->entries()) {
    if (want->findEntry(h.binding) != nullptr) continue;
    // Relies on the order of the `BindingKind` enumerators: kinds after `comparisonSampler` are
    // turned away before `registerClassOf` is asked about them.
    if (uint8_t(h.kind) > uint8_t(ore::BindingKind::comparisonSampler))
      return entryFault("an entry the pipeline does not take, of a kind whose register class is not known here",
                        h.binding);
    if (bindsOverPipelineSlot(h, pipeline))
      return entryFault("an entry the pipeline does not take would bind over a slot the pipeline reads", h.binding);
  }
  return served();
}
}  // namespace

// Clearing `reported` gives each new refusal its own chance to be told. The refused pipeline is
// kept as an address to compare with the log.
void PassBindState::refusePipeline(const ore::Pipeline* p) {
  pipeline = nullptr;
  refused = 1;
  reported = 0;
  refusedPipeline = p;
}

// The array index is the group index. Slots with no pending group are passed over, so what the
// pass has bound there stays, and sent entries are cleared so that a second call does not bind
// them again.
void applyPendingBindGroups(PendingBindGroup (&pending)[ore::kMaxBindGroups], ore::RenderPass* pass) {
  for (uint32_t i = 0; i < ore::kMaxBindGroups; ++i) {
    PendingBindGroup& entry = pending[i];
    if (entry.group == nullptr) continue;
    pass->setBindGroup(i, entry.group.get(), entry.count > 0 ? entry.offsets : nullptr, entry.count);
    entry.group = nullptr;
    entry.count = 0;
  }
}

// Null without a factory or a deferred layer; `reportRefusedPipeline` then relies on the pass's
// own flag alone.
RefusedPipelineLog* frameRefusedPipelineLog(Factory* factory) {
  cmd::DeferredFrameLayer* layer = factory != nullptr ? factory->deferredFrameLayer() : nullptr;
  return layer != nullptr ? &layer->refusedPipelines : nullptr;
}

// Returns 0 when the refusal was printed, 1 when there was nothing new to say, and 2 when the
// notice about the full log was printed instead.
int reportRefusedPipeline(RefusedPipelineLog* log, PassBindState& state, const char* label, const char* noun) {
  if (!state.refused || state.reported) return 1;
  // Set before the log is searched, so a refusal another pass has already reported is not looked
  // up again at each call.
  state.reported = 1;
  if (log != nullptr) {
    for (size_t i = 0; i < log->count; ++i)
      if (log->pipelines[i] == state.refusedPipeline) return 1;
    // A full log prints its notice once and then stays silent, which bounds the output however
    // many pipelines are refused.
    if (log->count == RefusedPipelineLog::kCapacity) {
      if (log->overflow) return 1;
      log->overflow = true;
      std::fprintf(stderr, "rive ore: %s: further refused setPipelines on this layer are not logged (%zu reported)\n",
                   label, RefusedPipelineLog::kCapacity);
      return 2;
    }
    log->pipelines[log->count++] = state.refusedPipeline;
  }
  std::fprintf(stderr,
               "rive ore: %s: setPipeline was refused; this pass's %s are skipped until a pipeline is accepted (said "
               "once for this pipeline)\n",
               label, noun);
  return 0;
}

// Returns true when no fault is found, and false at the first one. `message` may be null and is
// written only on a fault.
bool bindGroupLayoutMismatch(const PassBindState& state, std::string* message, bool equivalentLayouts) {
  const ore::Pipeline* pipeline = state.pipeline.get();
  if (pipeline == nullptr) return true;
  for (uint32_t i = 0; i < ore::kMaxBindGroups; ++i) {
    const BindGroupLayout* want = pipeline->layout(i);
    // A group the pipeline has no entries for needs nothing bound.
    if (want == nullptr || want->entries().empty()) continue;
    const ore::BindGroup* group = state.groups[i].get();
    // Without reflection the pipeline may not read the group at all.
    if (group == nullptr && !pipeline->entryPointsFound()) continue;
    const Fault f = !equivalentLayouts ? (group == nullptr ? fault("the pipeline binds this group but none is set")
                                                           : strictCheck(want, group->layout()))
                                       : equivalentCheck(want, group, *pipeline);
    if (f.message == nullptr) continue;
    if (message != nullptr) {
      // `snprintf` cuts a longer text to fit and still ends it with a NUL.
      char text[320];
      if (f.detail == nullptr) {
        std::snprintf(text, sizeof(text), "@group(%u): %s", i, f.message);
      } else if (!f.hasBinding) {
        std::snprintf(text, sizeof(text), "@group(%u): %s (%s)", i, f.message, f.detail);
      } else {
        std::snprintf(text, sizeof(text),
                      "@group(%u) @binding(%u): %s (%s); build it from this pipeline's getBindGroupLayout, or share "
                      "layouts explicitly",
                      i, f.binding, f.message, f.detail);
      }
      *message = text;
    }
    return false;
  }
  return true;
}

}  // namespace rive
