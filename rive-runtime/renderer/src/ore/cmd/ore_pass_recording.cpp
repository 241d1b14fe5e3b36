// Recorded passes: their commands, the finish of nested passes and the
// reordering that makes each pass stand whole in the stream.
#include "rive/renderer/ore/cmd/ore_pass_recording.hpp"

#include "rive/renderer/ore/cmd/deferred_ore_resources.hpp"

#include <algorithm>

namespace rive::ore::cmd {

namespace {

// Turns calls on render and compute passes into opcodes with fixed fields in a shared command
// buffer, resources being written as indices. A render pass writes its begin command on
// construction and its end in finish(), and meanwhile stands in the context's list of open passes
// with its start offset. Finishing a pass first finishes those opened after it, and an inner pass
// that ends on the same stream has the enclosing one moved behind it, since replay holds one
// render pass at a time. Indices and blobs are obtained before the opcode, so nothing can land
// between an opcode and its fields.
void writeSetBindGroup(OreCommandBuffer& s, uint32_t index, BindGroup* group, const uint32_t* offsets, uint32_t count) {
  const uint32_t groupIndex = recordedIndex(group, kind::deferredBindGroup, s);
  const uint64_t at = count && offsets ? s.appendBlob(offsets, size_t(count) * 4) : 0;
  s.op(OreOp::setBindGroup);
  s.u32(index);
  s.u32(groupIndex);
  s.u64(at);
  s.u32(count);
  s.u32(0);
}

uint32_t pipelineIndex(Pipeline* pipeline, OreCommandBuffer& s) {
  // Both pass types record through this helper, so a compute pipeline is told apart by its tag and
  // gives the index of its own record.
  if (pipeline && pipeline->kindTag() == kind::deferredComputePipeline) return recordedResource(pipeline)->id.index;
  return recordedIndex(pipeline, kind::deferredPipeline, s);
}

}  // namespace

RenderPassRecording::RenderPassRecording(Context* context, std::shared_ptr<OreCommandBuffer> stream,
                                         const RenderPassDesc& desc)
    : RenderPass(context ? ref_rcp(context->resourceManager()) : nullptr, context, desc), m_stream(std::move(stream)) {
  OreCommandBuffer& s = *m_stream;
  const BlobRef label = s.text(desc.label);
  auto viewIndex = [&](TextureView* view) { return recordedIndex(view, kind::deferredTextureView, s); };
  // Entries from m_colorCount on stay unset; the loop that writes the attachments does not read
  // them.
  uint32_t views[kMaxColorAttachments], resolves[kMaxColorAttachments];
  for (uint32_t i = 0; i < m_colorCount; ++i) {
    views[i] = viewIndex(desc.colorAttachments[i].view);
    resolves[i] = viewIndex(desc.colorAttachments[i].resolveView);
  }
  const DepthAttachment* depth = desc.depthAttachment;
  const uint32_t depthView = depth ? viewIndex(depth->view) : kNoIndex;
  // The offset is taken just before the begin opcode, so it marks the first byte of this pass.
  // reorderNestedPass later uses it as the start of the range to rearrange.
  if (context) context->addOpenPass(this, m_stream.get(), s.commands.size());

  s.op(OreOp::beginRenderPass);
  s.ref(label);
  s.u32(m_colorCount);
  for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
    if (i >= m_colorCount) {
      // The record has a fixed size, so an unused slot is filled: two indices (8 bytes), four
      // clear floats (16), two operations (2) and padding (2) make 28.
      s.zeros(28);
      continue;
    }
    const ColorAttachment& a = desc.colorAttachments[i];
    s.u32(views[i]);
    s.u32(resolves[i]);
    for (float c : a.clearColor) s.f32(c);
    s.u8(static_cast<uint8_t>(a.loadOp));
    s.u8(static_cast<uint8_t>(a.storeOp));
    s.zeros(2);
  }
  s.u32(depthView);
  s.f32(depth ? depth->depthClearValue : 1.0f);
  s.u32(depth ? depth->stencilClearValue : 0);
  // Without a depth attachment the four operations are zero.
  s.u8(static_cast<uint8_t>(depth ? depth->depthLoadOp : LoadOp::clear));
  s.u8(static_cast<uint8_t>(depth ? depth->depthStoreOp : StoreOp::store));
  s.u8(static_cast<uint8_t>(depth ? depth->stencilLoadOp : LoadOp::clear));
  s.u8(static_cast<uint8_t>(depth ? depth->stencilStoreOp : StoreOp::store));
  // Padding that completes the fixed payload; parseRenderPassRecord does not read it.
  s.u32(0);
}

RenderPassRecording::~RenderPassRecording() {
  // A virtual call in a destructor stays at this class, so a derived finish() has to run from the
  // derived destructor.
  if (!m_finished) finish();
}

void RenderPassRecording::setPipeline(Pipeline* pipeline) {
  // A refused pipeline leaves no command, so the one set before stays in force on replay.
  if (!checkPipeline(pipeline)) return;
  const uint32_t index = pipelineIndex(pipeline, *m_stream);
  m_stream->op(OreOp::setPipeline);
  m_stream->u32(index);
}

void RenderPassRecording::setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) {
  const uint32_t index = recordedIndex(buffer, kind::deferredBuffer, *m_stream);
  m_stream->op(OreOp::setVertexBuffer);
  for (uint32_t v : {slot, index, offset}) m_stream->u32(v);
}

void RenderPassRecording::setIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) {
  const uint32_t index = recordedIndex(buffer, kind::deferredBuffer, *m_stream);
  m_stream->op(OreOp::setIndexBuffer);
  for (uint32_t v : {index, offset, uint32_t(format)}) m_stream->u32(v);
}

void RenderPassRecording::setBindGroup(uint32_t index, BindGroup* group, const uint32_t* offsets, uint32_t count) {
  // The pass holds a reference to the group in each slot until finish(). An index beyond the table
  // is still recorded but not held.
  if (index < kMaxBindGroups) m_bindGroups[index] = ref_rcp(group);
  writeSetBindGroup(*m_stream, index, group, offsets, count);
}

void RenderPassRecording::setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) {
  m_stream->op(OreOp::setViewport);
  for (float v : {x, y, width, height, minDepth, maxDepth}) m_stream->f32(v);
}

void RenderPassRecording::setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  m_stream->op(OreOp::setScissorRect);
  for (uint32_t v : {x, y, width, height}) m_stream->u32(v);
}

void RenderPassRecording::setStencilReference(uint32_t value) {
  m_stream->op(OreOp::setStencilReference);
  m_stream->u32(value);
}

void RenderPassRecording::setRayScene(RayScene* scene) {
  const DeferredResource* recorded =
      scene && scene->kindTag() == kind::deferredRayScene ? recordedResource(scene) : nullptr;
  m_stream->op(OreOp::setRayScene);
  // A null scene, or one that is not a deferred ray scene, is recorded as kNoIndex; replay passes
  // it on as null and does not drop the pass.
  m_stream->u32(recorded ? recorded->id.index : kNoIndex);
}

void RenderPassRecording::setBlendColor(float r, float g, float b, float a) {
  m_stream->op(OreOp::setBlendColor);
  for (float v : {r, g, b, a}) m_stream->f32(v);
}

void RenderPassRecording::draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t firstInstance) {
  m_stream->op(OreOp::draw);
  for (uint32_t v : {vertexCount, instanceCount, firstVertex, firstInstance}) m_stream->u32(v);
}

void RenderPassRecording::drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                      int32_t baseVertex, uint32_t firstInstance) {
  m_stream->op(OreOp::drawIndexed);
  m_stream->u32(indexCount);
  m_stream->u32(instanceCount);
  m_stream->u32(firstIndex);
  // The base vertex is the one signed field, as it may shift indices downwards.
  m_stream->i32(baseVertex);
  m_stream->u32(firstInstance);
}

void RenderPassRecording::finish() {
  if (m_finished) return;
  Context* context = m_context;
  if (context) {
    std::vector<Context::OpenPass>& open = context->openPasses();
    // Passes opened later end first, innermost first, so their finish commands precede this one.
    // With A, B and C open, finishing A ends C, then B.
    while (!open.empty() && open.back().pass != this) {
      RenderPass* later = open.back().pass;
      later->finish();
      // Takes the entry off if the finished pass did not remove itself, for the loop would
      // otherwise not advance.
      if (!open.empty() && open.back().pass == later) open.pop_back();
    }
  }
  m_stream->op(OreOp::finish);
  // Set before the list is touched, so a second finish(), such as the destructor's, writes
  // nothing.
  m_finished = true;
  for (rcp<BindGroup>& group : m_bindGroups) group = nullptr;
  if (!context) return;
  std::vector<Context::OpenPass>& open = context->openPasses();
  auto it = std::find_if(open.rbegin(), open.rend(), [&](const Context::OpenPass& e) { return e.pass == this; });
  if (it == open.rend()) return;
  // Turns the reverse iterator into a forward index: with three entries, a match on the last gives
  // 3 - 0 - 1 = 2.
  const size_t at = size_t(open.rend() - it) - 1;
  // Copied because the erase below invalidates the entry.
  const Context::OpenPass self = open[at];
  open.erase(open.begin() + at);
  // Passes on different streams cannot interleave, so only a shared stream is rearranged.
  if (at > 0 && open[at - 1].stream == self.stream && self.stream)
    open[at - 1].offset = reorderNestedPass(*self.stream, open[at - 1].offset, self.offset);
}

// Rearranges the bytes from the outer pass's begin to the nested pass's begin, and returns the
// outer pass's new offset. The result is the commands that do not belong to the outer pass, then
// everything from the nested pass on, then the outer pass's own commands. With begin at 100, 40
// bytes of other commands and a 200-byte nested pass, the outer pass restarts at 340. Its later
// commands then follow directly at the end of the stream.
size_t reorderNestedPass(OreCommandBuffer& stream, size_t begin, size_t end) {
  std::vector<uint8_t>& c = stream.commands;
  end = std::min(end, c.size());
  begin = std::min(begin, end);
  std::vector<uint8_t> moved, outer;
  // Starts at -1 so that the first begin brings it to 0, the level of the outer pass.
  int depth = -1;
  for (size_t p = begin; p < end;) {
    uint32_t op = 0;
    if (end - p >= 4) std::memcpy(&op, c.data() + p, 4);
    // A command cut off by the end of the range is moved with the bytes it has.
    const size_t size = std::min(oreCommandSize(op), end - p);
    if (op == uint32_t(OreOp::beginRenderPass)) ++depth;
    // setRayScene belongs to its pass like the other state commands.
    const bool passCommand = op <= uint32_t(OreOp::finish) || op == uint32_t(OreOp::setRayScene);
    std::vector<uint8_t>& into = passCommand && depth == 0 ? outer : moved;
    into.insert(into.end(), c.begin() + p, c.begin() + p + size);
    // Lowered after the copy, so a finish command still counts as part of the pass it closes.
    if (op == uint32_t(OreOp::finish)) --depth;
    p += size;
  }
  // Copied out first, since the resize below cuts the stream back to begin.
  std::vector<uint8_t> tail(c.begin() + end, c.end());
  c.resize(begin);
  c.insert(c.end(), moved.begin(), moved.end());
  c.insert(c.end(), tail.begin(), tail.end());
  c.insert(c.end(), outer.begin(), outer.end());
  return begin + moved.size() + tail.size();
}

// Writes nothing to the stream. Replay creates a compute pass on beginComputePass, so that opcode
// has to precede these commands.
ComputePassRecording::ComputePassRecording(std::shared_ptr<OreCommandBuffer> stream)
    : ComputePass(nullptr), m_stream(std::move(stream)) {}

ComputePassRecording::~ComputePassRecording() { finish(); }

void ComputePassRecording::setPipeline(Pipeline* pipeline) {
  const uint32_t index = pipelineIndex(pipeline, *m_stream);
  m_stream->op(OreOp::setPipeline);
  m_stream->u32(index);
}

void ComputePassRecording::setBindGroup(uint32_t index, BindGroup* group, const uint32_t* offsets, uint32_t count) {
  // Unlike the render pass, this one takes no reference to the group itself.
  writeSetBindGroup(*m_stream, index, group, offsets, count);
}

void ComputePassRecording::dispatch(uint32_t x, uint32_t y, uint32_t z) {
  m_stream->op(OreOp::dispatch);
  for (uint32_t v : {x, y, z}) m_stream->u32(v);
}

void ComputePassRecording::finish() {
  if (m_finished) return;
  m_finished = true;
  m_stream->op(OreOp::finishComputePass);
}

}  // namespace rive::ore::cmd
