// What both script GPU front ends keep beside a render or compute pass: the
// pipeline and bind groups it accepted, the bind groups set before any
// pipeline, the once-per-refusal report of a refused pipeline, and the check
// that the bound groups serve the pipeline, so that a draw the device would
// refuse for its bindings is caught with words a script author can act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rive/renderer/ore/ore_context.hpp"

namespace rive {

struct PassBindState {
  rcp<ore::Pipeline> pipeline;  // the accepted one
  rcp<ore::BindGroup> groups[ore::kMaxBindGroups];
  uint8_t refused = 0;
  uint8_t reported = 0;
  const ore::Pipeline* refusedPipeline = nullptr;  // for identity only

  // Drops the accepted pipeline and marks `pipeline` (or none) refused, unreported.
  void refusePipeline(const ore::Pipeline* pipeline);
};

struct PendingBindGroup {
  rcp<ore::BindGroup> group;
  uint32_t offsets[ore::kMaxDynamicOffsets] = {};
  uint32_t count = 0;
};

// Sets every pending group on the pass at its index, in index order, and empties it.
void applyPendingBindGroups(PendingBindGroup (&pending)[ore::kMaxBindGroups], ore::RenderPass* pass);

// The refused pipelines already reported on one frame layer.
struct RefusedPipelineLog {
  static constexpr size_t kCapacity = 32;
  const ore::Pipeline* pipelines[kCapacity] = {};
  size_t count = 0;
  bool overflow = false;
};

namespace cmd {
// What a deferred session keeps per recorded frame for the script GPU front
// ends: a new frame reports its refused pipelines afresh.
struct DeferredFrameLayer {
  RefusedPipelineLog refusedPipelines;
};
}  // namespace cmd

class Factory;
// The log of the factory's deferred frame layer, so that each recorded frame
// reports its refused pipelines afresh; none when the factory records none.
RefusedPipelineLog* frameRefusedPipelineLog(Factory* factory);

// Reports on standard error, once per refusal (and, with a log, once per
// pipeline), that the pass's `noun` are skipped: 0 reported, 1 quiet, 2 the
// log's overflow notice printed.
int reportRefusedPipeline(RefusedPipelineLog* log, PassBindState& state, const char* label, const char* noun);

// True when every group the accepted pipeline uses has a bound group whose
// layout serves it: the same layout or one equal to it entry by entry, or,
// when `equivalentLayouts`, one whose entries bind the same way. Else false
// with the first fault in `message`.
bool bindGroupLayoutMismatch(const PassBindState& state, std::string* message, bool equivalentLayouts);

}  // namespace rive
