// Render and compute passes that append pass commands to an ore command
// stream instead of reaching a device. Render passes may be recorded nested
// (a script begins and finishes a pass while another is open); when the
// inner one finishes, the stream is reordered so that every pass stands whole
// and in sequence, with what was made meanwhile ahead of both.
#pragma once

#include "rive/renderer/ore/cmd/ore_command_buffer.hpp"
#include "rive/renderer/ore/ore_context.hpp"

#include <memory>

namespace rive::ore::cmd {

class RenderPassRecording : public RenderPass {
 public:
  // Records beginRenderPass into `stream` and enters the context's open-pass
  // list (when there is a context).
  RenderPassRecording(Context* context, std::shared_ptr<OreCommandBuffer> stream, const RenderPassDesc& desc);
  ~RenderPassRecording() override;

  void setPipeline(Pipeline* pipeline) override;
  void setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) override;
  void setIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) override;
  void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) override;
  void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) override;
  void setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void setStencilReference(uint32_t value) override;
  void setRayScene(RayScene* scene) override;
  void setBlendColor(float r, float g, float b, float a) override;
  void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override;
  void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                   uint32_t firstInstance) override;
  // Finishes the passes begun after this one first, records the end and
  // releases the held bind groups.
  void finish() override;

  OreCommandBuffer& stream() const { return *m_stream; }

 protected:
  std::shared_ptr<OreCommandBuffer> m_stream;
  rcp<BindGroup> m_bindGroups[kMaxBindGroups];
};

class ComputePassRecording final : public ComputePass {
 public:
  explicit ComputePassRecording(std::shared_ptr<OreCommandBuffer> stream);
  ~ComputePassRecording() override;

  void setPipeline(Pipeline* pipeline) override;
  void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) override;
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
  void finish() override;

 private:
  std::shared_ptr<OreCommandBuffer> m_stream;
  bool m_finished = false;
};

// Moves the inner pass that begins at `end` (whole, to the stream's end) ahead
// of the outer pass that begins at `begin`, with every command in between that
// is not the outer pass's own ahead of both; returns where the outer pass's
// begin command now lies.
size_t reorderNestedPass(OreCommandBuffer& stream, size_t begin, size_t end);

// The size of a command (opcode and payload); an opcode past the table counts as 4 bytes.
constexpr size_t oreCommandSize(uint32_t op) { return 4 + (op <= kLastOreOp ? kOrePayloadSize[op] : 0); }

}  // namespace rive::ore::cmd
