// Inline render passes: recorded into their own buffer, replayed at finish.
#include "rive/renderer/ore/cmd/inline_deferred_render_pass.hpp"

#include "rive/renderer/ore/cmd/ore_pass_replay.hpp"

namespace rive::ore::cmd {

InlineDeferredRenderPass::InlineDeferredRenderPass(Context* context, const RenderPassDesc& desc)
    : RenderPassRecording(context, std::make_shared<OreCommandBuffer>(), desc) {}

InlineDeferredRenderPass::~InlineDeferredRenderPass() { finish(); }

void InlineDeferredRenderPass::finish() {
  if (m_finished) return;
  RenderPassRecording::finish();
  // A context that went first detached the pass, which then finished unreplayed.
  if (m_context) replayInlinePass(m_context, *m_stream);
}

void replayInlinePass(Context* context, const OreCommandBuffer& stream) {
  OreStreamReader reader(stream.commands, stream.blobs);
  const OreDependencyResolver resolve = [&](uint32_t index, OreKind kind) -> Resource* {
    Resource* resource = index == kNoIndex ? nullptr : stream.resourceAt(index);
    return isResourceOfKind(resource, kind) ? resource : nullptr;
  };
  rcp<RenderPass> pass;
  bool dropped = false;
  while (!reader.overrun() && reader.remaining() >= 4) {
    const uint32_t op = reader.opcode();
    if (!replayOrePassCommand(context, &pass, &dropped, op, reader, resolve, nullptr, nullptr)) break;
  }
}

}  // namespace rive::ore::cmd
