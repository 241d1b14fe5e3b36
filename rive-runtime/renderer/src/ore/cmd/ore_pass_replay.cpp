// Pass commands on a live context: begin, fill, finish and drop.
#include "rive/renderer/ore/cmd/ore_pass_replay.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace rive::ore::cmd {

// Runs recorded pass commands on a live context, one for each call of replayOrePassCommand, while
// the caller keeps the current render pass, compute pass and dropped flag between calls. Each
// command is read whole, its indices are resolved to resources of the expected kind, and the
// matching pass method is called. A needed resource that does not resolve raises the flag, and
// draws and dispatches are then skipped until a new pass begins. The log lines for such drops are
// thinned by reportDue, which is true on calls 1, 121, 241 and so on of a counter.
bool reportDue(std::atomic<uint64_t>& counter) { return counter.fetch_add(1, std::memory_order_relaxed) % 120 == 0; }

// Tests the object's dynamic type, which is what makes the static_casts after a resolve valid.
// Null gives false, and so does a kind not listed.
bool isResourceOfKind(Resource* r, OreKind kind) {
  switch (kind) {
    case OreKind::buffer:
      return dynamic_cast<Buffer*>(r);
    case OreKind::texture:
      return dynamic_cast<Texture*>(r);
    case OreKind::textureView:
      return dynamic_cast<TextureView*>(r);
    case OreKind::sampler:
      return dynamic_cast<Sampler*>(r);
    case OreKind::shaderModule:
      return dynamic_cast<ShaderModule*>(r);
    case OreKind::bindGroupLayout:
      return dynamic_cast<BindGroupLayout*>(r);
    case OreKind::pipeline:
      return dynamic_cast<Pipeline*>(r);
    case OreKind::bindGroup:
      return dynamic_cast<BindGroup*>(r);
    case OreKind::rayMesh:
      return dynamic_cast<RayMesh*>(r);
    case OreKind::rayScene:
      return dynamic_cast<RayScene*>(r);
    default:
      return false;
  }
}

// Reads the fixed layout that the RenderPassRecording constructor writes, so the two must change
// together. The label fills bytes 0 to 15 and the count 16 to 19, then come the color slots, and
// the depth fields start at 132.
RenderPassRecord parseRenderPassRecord(const OrePayload& p) {
  RenderPassRecord r;
  r.label = p.ref(0);
  r.colorCount = p.u32(16);
  for (uint32_t i = 0; i < kMaxColorAttachments; ++i) {
    // Slots are 28 bytes apart whether used or not: slot 2 starts at 20 + 56 = 76.
    const size_t at = 20 + 28 * i;
    RenderPassRecord::Color& c = r.colors[i];
    c.view = p.u32(at);
    c.resolveView = p.u32(at + 4);
    for (int k = 0; k < 4; ++k) c.clear[k] = p.f32(at + 8 + 4 * k);
    c.loadOp = p.u8(at + 24);
    c.storeOp = p.u8(at + 25);
  }
  r.depthView = p.u32(132);
  r.depthClear = p.f32(136);
  r.stencilClear = p.u32(140);
  r.depthLoadOp = p.u8(144);
  r.depthStoreOp = p.u8(145);
  r.stencilLoadOp = p.u8(146);
  r.stencilStoreOp = p.u8(147);
  return r;
}

RenderPassRecord readRenderPassRecord(OreStreamReader& reader) {
  // Index 0 is beginRenderPass. The caller must already have read the opcode, as the cursor has to
  // stand on the payload.
  return parseRenderPassRecord(reader.payload(kOrePayloadSize[0]));
}

namespace {

// Enumerations from the stream keep to their ranges (a damaged byte would
// otherwise reach a backend's tables).
LoadOp loadOp(uint8_t v) { return v == 1 ? LoadOp::load : LoadOp::clear; }
// As with loadOp, a value other than 1 falls back to the operation numbered 0.
StoreOp storeOp(uint8_t v) { return v == 1 ? StoreOp::discard : StoreOp::store; }

void dropFor(bool* dropped, const char* name, uint32_t index, const OreReasonResolver* reasons) {
  *dropped = true;
  // The resolver is optional twice over: the pointer may be null and the function behind it may be
  // empty.
  const std::string* reason = reasons && *reasons ? (*reasons)(index) : nullptr;
  if (reason) {
    // Drops with a known reason are counted apart from those without, so a flood of one kind does
    // not silence the other.
    static std::atomic<uint64_t> explained{0};
    if (reportDue(explained))
      std::fprintf(stderr, "rive ore replay: %s handle %u dropped pass draws: %s\n", name, index, reason->c_str());
  } else {
    static std::atomic<uint64_t> churned{0};
    if (reportDue(churned))
      std::fprintf(stderr, "rive ore replay: %s handle %u churned, dropping pass draws\n", name, index);
  }
}

}  // namespace

// Returns false for an opcode that is not a pass command, with the opcode consumed but its payload
// still unread, so the caller can handle it or stop. True means the command was taken, even if it
// had no effect because its pass was missing or dropped. computePass may be null, as in inline
// replay, and compute commands are then read and ignored.
bool replayOrePassCommand(Context* context, rcp<RenderPass>* renderPass, bool* dropped, uint32_t op,
                          OreStreamReader& reader, const OreDependencyResolver& resolve,
                          const OreReasonResolver* reasons, rcp<ComputePass>* computePass) {
  const bool isPass = op <= uint32_t(OreOp::finish) || op == uint32_t(OreOp::setRayScene) ||
                      (op >= uint32_t(OreOp::beginComputePass) && op <= uint32_t(OreOp::finishComputePass));
  if (!isPass) return false;
  const OrePayload p = reader.payload(kOrePayloadSize[op]);
  if (reader.overrun()) return true;  // a cut command is not run; the caller's loop ends after it
  RenderPass* pass = renderPass->get();
  ComputePass* compute = computePass ? computePass->get() : nullptr;
  // Computed before the switch, so it shows the flag as earlier commands left it.
  const bool drawing = pass && !*dropped;
  switch (static_cast<OreOp>(op)) {
    case OreOp::beginRenderPass: {
      const RenderPassRecord r = parseRenderPassRecord(p);
      *dropped = false;
      RenderPassDesc desc;
      desc.label = reader.blob(r.label).text();
      // The stream's count is limited to the slots the record has, which keeps the loop inside
      // both arrays.
      desc.colorAttachmentCount = std::min(r.colorCount, kMaxColorAttachments);
      for (uint32_t i = 0; i < desc.colorAttachmentCount; ++i) {
        const RenderPassRecord::Color& c = r.colors[i];
        ColorAttachment& a = desc.colorAttachments[i];
        auto* view = static_cast<TextureView*>(resolve(c.view, OreKind::textureView));
        auto* resolveView = static_cast<TextureView*>(resolve(c.resolveView, OreKind::textureView));
        // kNoIndex means the slot was recorded without a view, which is allowed. An index that no
        // longer resolves drops the pass. An unresolved resolve target does not: the pass begins
        // without it.
        if (!view && c.view != kNoIndex) {
          dropFor(dropped, "render pass view", c.view, reasons);
          return true;
        }
        a.view = view;
        a.resolveView = resolveView;
        a.loadOp = loadOp(c.loadOp);
        a.storeOp = storeOp(c.storeOp);
        for (int k = 0; k < 4; ++k) a.clearColor[k] = c.clear[k];
      }
      // Declared outside the if because desc keeps a pointer to it until beginRenderPass has
      // returned.
      DepthAttachment depth;
      if (r.depthView != kNoIndex) {
        auto* view = static_cast<TextureView*>(resolve(r.depthView, OreKind::textureView));
        if (!view) {
          dropFor(dropped, "render pass depth view", r.depthView, reasons);
          return true;
        }
        depth.view = view;
        depth.depthLoadOp = loadOp(r.depthLoadOp);
        depth.depthStoreOp = storeOp(r.depthStoreOp);
        depth.depthClearValue = r.depthClear;
        depth.stencilLoadOp = loadOp(r.stencilLoadOp);
        depth.stencilStoreOp = storeOp(r.stencilStoreOp);
        depth.stencilClearValue = r.stencilClear;
        desc.depthAttachment = &depth;
      }
      // The previous pass (never finished) goes without its finish.
      *renderPass = context->beginRenderPass(desc);
      return true;
    }
    case OreOp::setPipeline: {
      // An open compute pass takes precedence over a render pass. A missing pipeline also stops
      // later dispatches, since both pass types share the flag.
      auto* pipeline = static_cast<Pipeline*>(resolve(p.u32(0), OreKind::pipeline));
      if (!pipeline) {
        dropFor(dropped, "pipeline", p.u32(0), reasons);
      } else if (compute) {
        compute->setPipeline(pipeline);
      } else if (drawing) {
        pass->setPipeline(pipeline);
      }
      return true;
    }
    case OreOp::setVertexBuffer:
    case OreOp::setIndexBuffer: {
      const bool vertex = op == uint32_t(OreOp::setVertexBuffer);
      // The two layouts differ: vertex is slot, index, offset, while index is index, offset,
      // format.
      const uint32_t index = vertex ? p.u32(4) : p.u32(0);
      auto* buffer = static_cast<Buffer*>(resolve(index, OreKind::buffer));
      if (!buffer) {
        dropFor(dropped, vertex ? "vertex buffer" : "index buffer", index, reasons);
      } else if (drawing && vertex) {
        pass->setVertexBuffer(p.u32(0), buffer, p.u32(8));
      } else if (drawing) {
        // A value other than uint16's is taken as uint32, so the backend sees one of two formats.
        const IndexFormat format =
            p.u32(8) == uint32_t(IndexFormat::uint16) ? IndexFormat::uint16 : IndexFormat::uint32;
        pass->setIndexBuffer(buffer, format, p.u32(4));
      }
      return true;
    }
    case OreOp::setBindGroup: {
      auto* group = static_cast<BindGroup*>(resolve(p.u32(4), OreKind::bindGroup));
      if (!group) {
        dropFor(dropped, "bind group", p.u32(4), reasons);
        return true;
      }
      const uint32_t count = p.u32(16);
      std::vector<uint32_t> values;
      // The bound on count keeps count * 4 within 32 bits; a count of 3 asks for 12 bytes. A range
      // that runs past the blobs comes back as not present, and no offsets are copied.
      const BlobView offsets = count && count <= kAbsentLength / 4 ? reader.blob({p.u64(8), count * 4}) : BlobView{};
      if (offsets.present) {
        values.resize(count);
        std::memcpy(values.data(), offsets.data, offsets.size);
      }
      // With no values copied the pass gets a null pointer rather than that of an empty vector.
      const uint32_t* data = values.empty() ? nullptr : values.data();
      if (compute) {
        compute->setBindGroup(p.u32(0), group, data, count);
      } else if (drawing) {
        pass->setBindGroup(p.u32(0), group, data, count);
      }
      return true;
    }
    case OreOp::setViewport:
      if (drawing) pass->setViewport(p.f32(0), p.f32(4), p.f32(8), p.f32(12), p.f32(16), p.f32(20));
      return true;
    case OreOp::setScissorRect:
      if (drawing) pass->setScissorRect(p.u32(0), p.u32(4), p.u32(8), p.u32(12));
      return true;
    case OreOp::setStencilReference:
      if (drawing) pass->setStencilReference(p.u32(0));
      return true;
    case OreOp::setBlendColor:
      if (drawing) pass->setBlendColor(p.f32(0), p.f32(4), p.f32(8), p.f32(12));
      return true;
    case OreOp::draw:
      if (drawing) pass->draw(p.u32(0), p.u32(4), p.u32(8), p.u32(12));
      return true;
    case OreOp::drawIndexed:
      if (drawing) pass->drawIndexed(p.u32(0), p.u32(4), p.u32(8), p.i32(12), p.u32(16));
      return true;
    case OreOp::finish:
      // Runs even when the pass was dropped, so a pass that did begin is still ended on the
      // backend.
      if (pass) {
        pass->finish();
        *renderPass = nullptr;
      }
      return true;
    case OreOp::setRayScene:
      // Checks for a pass but not the flag, and an unresolved scene goes through as null without
      // dropping the draws.
      if (pass) pass->setRayScene(static_cast<RayScene*>(resolve(p.u32(0), OreKind::rayScene)));
      return true;
    case OreOp::beginComputePass:
      if (computePass) {
        *computePass = context->beginComputePass(nullptr);
        *dropped = false;
      }
      return true;
    case OreOp::dispatch:
      // Skipped when a pipeline or bind group of this compute pass failed to resolve, since it
      // would run with bindings missing.
      if (compute && !*dropped) compute->dispatch(p.u32(0), p.u32(4), p.u32(8));
      return true;
    case OreOp::finishComputePass:
      if (compute) {
        compute->finish();
        *computePass = nullptr;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace rive::ore::cmd
