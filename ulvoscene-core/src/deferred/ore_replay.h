// The ore replay: runs a frame's ore command stream on the live ore context.
// Recorded ids become live objects through tables that persist from frame to
// frame (a resource made in one frame serves later frames until its
// destroyResource). A make whose dependencies do not resolve is skipped, a
// pass whose dependencies do not resolve loses its draws, and both say why on
// stderr at the 1st and every 120th occurrence. An opcode past the table or a
// payload cut short ends the frame's ore replay.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rive/renderer/ore/cmd/deferred_ore_context.hpp"
#include "rive/renderer/ore/cmd/ore_pass_replay.hpp"
#include "rive/span.hpp"

namespace rive {
class RenderImage;
namespace gpu {
class RenderCanvas;
}
}  // namespace rive

namespace rive::cmd {

using ore::cmd::OreKind;

struct OreReplayTables {
  struct Entry {
    rcp<ore::Resource> resource;  // none when its make was skipped or refused
    uint32_t generation = 0;
    OreKind kind = OreKind::none;
  };
  std::vector<Entry> entries;
  // Why an index has no live resource.
  std::unordered_map<uint32_t, std::string> reasons;
  struct StorageEntry {
    uint32_t binding = 0;
    rcp<ore::Buffer> buffer;
    uint32_t offset = 0, size = 0;
  };
  std::vector<StorageEntry> pendingStorage;
  uint32_t pendingStorageGroup = ore::cmd::kNoIndex;
  rcp<ore::Buffer> pendingRestBuffer;
  uint32_t pendingRestMesh = ore::cmd::kNoIndex;

  ore::Resource* find(uint32_t index, OreKind kind) const {
    return index < entries.size() && entries[index].kind == kind ? entries[index].resource.get() : nullptr;
  }
};

struct OreResolvers {
  // Bit-31 ids: the frame's foreign resources.
  const std::vector<rcp<ore::Resource>>* foreign = nullptr;
  std::function<gpu::RenderCanvas*(uint32_t canvasId)> canvas;
  std::function<RenderImage*(uint32_t imageId)> image;
};

// The command loop over one frame's ore bytes.
void replayOreCommands(ore::Context* context, Span<const uint8_t> commands, Span<const uint8_t> blobs,
                       OreReplayTables& tables, const OreResolvers& resolvers);

// Replays one resource command (12 to 26, 28 to 30, 34); false for any other opcode.
bool replayOreResourceCommand(ore::Context* context, OreReplayTables& tables, uint32_t op,
                              ore::cmd::OreStreamReader& reader, const ore::cmd::OreDependencyResolver& resolve,
                              const OreResolvers& resolvers);

class DeferredFrameSink;
struct DeferredFramePlan;
struct DeferredReplayState;

// A frame's ore stream on the sink's ore context, between its frame brackets.
void replayOreStream(const DeferredFramePlan& plan, DeferredFrameSink& sink, DeferredReplayState& state,
                     const std::function<gpu::RenderCanvas*(uint32_t)>& canvasOf);

}  // namespace rive::cmd
