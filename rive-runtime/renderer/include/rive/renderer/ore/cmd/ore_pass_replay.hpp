// The pass half of the ore replay: turns recorded pass commands back into
// passes on a live context. The frame replay runs it for a frame's stream;
// script GPU libraries run it for the inline passes they replay at once.
// Every field is outside input: a dependency that does not resolve drops the
// pass's draws until the next pass begins, with a line on stderr at the 1st
// and every 120th occurrence.
#pragma once

#include "rive/renderer/ore/cmd/ore_command_buffer.hpp"
#include "rive/renderer/ore/ore_context.hpp"

#include <functional>
#include <string>

namespace rive::ore::cmd {

// The kinds of the replay tables.
enum class OreKind : uint8_t {
  none = 0,
  buffer = 1,
  texture = 2,
  textureView = 3,
  sampler = 4,
  shaderModule = 5,
  bindGroupLayout = 6,
  pipeline = 7,
  bindGroup = 8,
  rayMesh = 9,
  rayScene = 10,
};

// A live resource's class is its kind: a damaged stream may name one of another kind.
bool isResourceOfKind(Resource* resource, OreKind kind);

// The live resource for a recorded index of a kind, or null.
using OreDependencyResolver = std::function<Resource*(uint32_t index, OreKind kind)>;
// Why an index has no live resource, or null.
using OreReasonResolver = std::function<const std::string*(uint32_t index)>;

struct RenderPassRecord {
  BlobRef label;
  uint32_t colorCount = 0;
  struct Color {
    uint32_t view = kNoIndex, resolveView = kNoIndex;
    float clear[4] = {};
    uint8_t loadOp = 0, storeOp = 0;
  } colors[kMaxColorAttachments];
  uint32_t depthView = kNoIndex;
  float depthClear = 1;
  uint32_t stencilClear = 0;
  uint8_t depthLoadOp = 0, depthStoreOp = 0, stencilLoadOp = 0, stencilStoreOp = 0;
};

// The 152-byte beginRenderPass record (zeros and the overrun flag when cut short).
RenderPassRecord readRenderPassRecord(OreStreamReader& reader);
RenderPassRecord parseRenderPassRecord(const OrePayload& payload);

// Replays one pass command (0 to 11, 27, 31 to 33) whose opcode was read;
// false for any other opcode. `computePass` may be null where the caller
// replays no compute passes.
bool replayOrePassCommand(Context* context, rcp<RenderPass>* renderPass, bool* dropped, uint32_t op,
                          OreStreamReader& reader, const OreDependencyResolver& resolve,
                          const OreReasonResolver* reasons, rcp<ComputePass>* computePass);

// One in 120: true for the 1st report of a counter and every 120th after.
bool reportDue(std::atomic<uint64_t>& counter);

}  // namespace rive::ore::cmd
