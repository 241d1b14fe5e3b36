// A render pass of a live context that records its calls into a command
// buffer of its own and runs them on the device when it finishes, so that a
// script's pass reaches the device whole or not at all. The script GPU
// libraries use it where no recording context stands between them and the device.
#pragma once

#include "rive/renderer/ore/cmd/ore_pass_recording.hpp"

namespace rive::ore::cmd {

class InlineDeferredRenderPass final : public RenderPassRecording {
 public:
  InlineDeferredRenderPass(Context* context, const RenderPassDesc& desc);
  // Finishes (and so replays) a pass that was never finished.
  ~InlineDeferredRenderPass() override;

  // Records the finish, then replays the whole pass on the context, once.
  void finish() override;
};

// Runs the pass commands of `stream` on `context`, resolving indices through
// the stream's own resource list; stops at the end or at a command that is
// not a pass command, and drops the passes it left open.
void replayInlinePass(Context* context, const OreCommandBuffer& stream);

}  // namespace rive::ore::cmd
