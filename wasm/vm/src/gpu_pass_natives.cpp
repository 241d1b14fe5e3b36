// "rive_gpu_v1", its render passes: begun from a pass record and its
// attachment buffer, then the state setters and draws. On a recording
// context the pass is recorded into the session's stream; on a live one it is
// an inline pass whose calls reach the device whole when it finishes. The
// bind checks are the ones the Luau GPU library makes (PassBindState).
#include "gpu_natives.h"

#include "host_natives.h"
#include "wasm_scripting_vm.h"

#include "rive/renderer/ore/cmd/inline_deferred_render_pass.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/scripting/pass_bind_state.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace rive {

// Behind a render pass handle.
struct HostRenderPass {
  // Not null in a finished record: passBegin creates the record after it has a pass, and the
  // natives here use it untested.
  rcp<ore::RenderPass> pass;
  // Groups set before there is a pipeline, by group index, with the dynamic offsets they came
  // with. passSetPipeline hands them to the pass.
  PendingBindGroup pending[ore::kMaxBindGroups];
  // What drawAllowed judges by: the pipeline last accepted, the groups set, and whether a pipeline
  // was refused. passFinish resets it.
  PassBindState bind;
};

void destroyRenderPass(void* object) {
  auto* record = static_cast<HostRenderPass*>(object);
  // The record gives up its references to the pipeline and the groups before the pass is finished
  // and deleted.
  record->bind = PassBindState{};
  for (PendingBindGroup& p : record->pending) p.group = nullptr;
  // An inline pass that was never finished runs now.
  if (!record->pass->finished()) record->pass->finish();
  delete record;
}

// Taken before a module call and given to finishGpuPassesFrom after it. The 0 for a missing
// context does no harm, since the finish returns early in that case.
uint64_t gpuPassMark(WasmScriptingVM* vm) {
  ore::Context* context = gpuContextOf(vm);
  return context ? context->passSequence() : 0;
}

void finishGpuPassesFrom(WasmScriptingVM* vm, uint64_t mark) {
  ore::Context* context = gpuContextOf(vm);
  if (!context) return;
  // A finish removes the pass (and the passes begun after it) from the list.
  bool finished = false;
  for (;;) {
    // Fetched anew in each round because a finish changes the list. The newest pass is at the
    // back: with mark 5 and open passes 3, 5 and 6, the loop finishes 6, then 5, and stops at 3.
    std::vector<ore::Context::OpenPass>& open = context->openPasses();
    if (open.empty() || open.back().sequence < mark) break;
    ore::RenderPass* pass = open.back().pass;
    pass->finish();
    finished = true;
    // If the finish left the pass in the list, it is removed here; otherwise the loop would meet
    // the same pass for ever.
    if (!open.empty() && open.back().pass == pass) context->removeOpenPass(pass);
  }
  // One message for a call, however many passes were left open.
  if (finished)
    std::fprintf(stderr,
                 "GPU render pass left open at script return. Call finish() on render passes before returning.\n");
}

namespace {

// The highest slot, not the number of slots: 0 to 7 makes eight.
constexpr uint32_t kMaxVertexSlot = 7;

HostRenderPass* passOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostRenderPass>(uint32_t(handle), HostHandleKind::renderPass) : nullptr;
}

// Load operations run from 0 to 2, store operations from 0 to 1. A bad load operation ends the
// check before the store operation is looked at.
bool readAttachmentOps(wasm_exec_env_t env, uint32_t load, uint32_t store) {
  return checkHostEnum(env, load, 3, "LoadOp") && checkHostEnum(env, store, 2, "StoreOp");
}

int32_t passBegin(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length, const uint8_t* attachments,
                  uint32_t attachmentLength) {
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  if (!context || length < 32) return 0;
  const GpuRecord r{bytes, length};
  // The label length is a word added after the 32-byte record. A record shorter than 36 bytes is
  // still accepted and counts as having no label.
  const uint32_t count = r.u32(0), labelLength = length >= 36 ? r.u32(32) : 0;
  // The attachment buffer must match exactly, with nothing left over: two attachments and a label
  // of 5 bytes make 2 * 32 + 5 = 69. The limit on `count` also guards the index into
  // desc.colorAttachments.
  if (count > ore::kMaxColorAttachments || uint64_t(attachmentLength) != 32ull * count + labelLength) return 0;
  ore::RenderPassDesc desc;
  desc.colorAttachmentCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    const GpuRecord a{attachments + 32 * i, 32};
    ore::ColorAttachment& c = desc.colorAttachments[i];
    c.view = vm->handles.get<ore::TextureView>(a.u32(0), HostHandleKind::textureView);
    if (!c.view) return 0;
    // A null result is kept and not refused, since an attachment needn't be resolved. The colour
    // view above is required.
    c.resolveView = vm->handles.get<ore::TextureView>(a.u32(4), HostHandleKind::textureView);
    if (!readAttachmentOps(env, a.u32(8), a.u32(12))) return 0;
    c.loadOp = ore::LoadOp(a.u32(8));
    c.storeOp = ore::StoreOp(a.u32(12));
    for (uint32_t k = 0; k < 4; ++k) c.clearColor[k] = a.f32(16 + 4 * k);
  }
  ore::DepthAttachment depth;
  // Handle 0 means no depth attachment; any other handle must name a live view, or the pass is not
  // begun.
  if (r.u32(4) != 0) {
    depth.view = vm->handles.get<ore::TextureView>(r.u32(4), HostHandleKind::textureView);
    if (!depth.view) return 0;
  }
  // Checked even when there is no depth view, so a module must put legal values in these words in
  // either case.
  if (!readAttachmentOps(env, r.u32(8), r.u32(12)) || !readAttachmentOps(env, r.u32(20), r.u32(24))) return 0;
  depth.depthLoadOp = ore::LoadOp(r.u32(8));
  depth.depthClearValue = r.f32(16);
  depth.stencilLoadOp = ore::LoadOp(r.u32(20));
  depth.stencilClearValue = r.u32(28);
  // Points at the local `depth`, which is why that is declared outside the block and lives past
  // the creation of the pass.
  if (depth.view) desc.depthAttachment = &depth;
  // The label follows the last attachment without a terminating zero, so it is copied to get a C
  // string.
  const std::string label(reinterpret_cast<const char*>(attachments) + 32 * count, labelLength);
  if (labelLength) desc.label = label.c_str();

  context->clearLastError();
  rcp<ore::RenderPass> pass;
  if (context->isDeferred())
    pass = context->beginRenderPass(desc);
  else
    pass = make_rcp<ore::cmd::InlineDeferredRenderPass>(context, desc);
  // A refusal with a reason becomes an error; one without leaves just the result 0. This differs
  // from madeHandle, which reports both.
  if (!pass) {
    if (!context->lastError().empty()) vm->reportGpuFailure(context, "beginRenderPass");
    return 0;
  }
  auto* record = new HostRenderPass;
  record->pass = std::move(pass);
  return addHostRecord(vm->handles, HostHandleKind::renderPass, record);
}

void passSetPipeline(wasm_exec_env_t env, int32_t handle, int32_t pipelineHandle) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  if (!record) return;
  // Done before the pipeline handle is looked up, so it takes effect even when that handle turns
  // out to be dead.
  record->bind.refusePipeline(nullptr);
  auto* pipeline = vm->handles.get<ore::Pipeline>(uint32_t(pipelineHandle), HostHandleKind::pipeline);
  if (!pipeline) return;
  // The pipeline is entered as refused before it is tried. Only when the context has no error to
  // show do the last two lines record it as bound and clear the mark; the early return leaves the
  // refusal for drawAllowed to find.
  record->bind.refusePipeline(pipeline);
  // The pass's own context comes first and the VM's is the fallback, so that errors are cleared
  // and read on the context the pass works with.
  ore::Context* context = record->pass->context() ? record->pass->context() : gpuContextOf(vm);
  if (context) context->clearLastError();
  record->pass->setPipeline(pipeline);
  // Groups that came before the pipeline are applied now. This happens before the error is read,
  // so a failure among them is reported as one of setPipeline.
  applyPendingBindGroups(record->pending, record->pass.get());
  if (context && !context->lastError().empty()) {
    vm->reportGpuFailure(context, "setPipeline");
    return;
  }
  record->bind.pipeline = ref_rcp(pipeline);
  record->bind.refused = 0;
}

void passSetBindGroup(wasm_exec_env_t env, int32_t handle, int32_t index, int32_t groupHandle, const uint8_t* bytes,
                      uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  auto* group = record ? vm->handles.get<ore::BindGroup>(uint32_t(groupHandle), HostHandleKind::bindGroup) : nullptr;
  if (!group || length % 4 != 0) return;
  const uint32_t count = length / 4;
  ore::Context* context = record->pass->context() ? record->pass->context() : gpuContextOf(vm);
  // Copied out of module memory because the bytes may not be aligned for 32-bit reads. With no
  // offsets the copy is skipped.
  std::vector<uint32_t> offsets(count);
  if (count) std::memcpy(offsets.data(), bytes, length);
  std::string error;
  // `index` and `count` have no other check in this function, though both are used below to write
  // into fixed arrays. This call must stay ahead of those writes.
  if (!ore::validateSetBindGroup(uint32_t(index), group, offsets.data(), count, ore::uniformOffsetAlignmentOf(context),
                                 &error)) {
    vm->setError(error);
    return;
  }
  // With a pipeline bound the group goes to the pass at once. Without one it waits in `pending`,
  // where a later call for the same index replaces it.
  if (record->bind.pipeline) {
    if (context) context->clearLastError();
    record->pass->setBindGroup(uint32_t(index), group, count ? offsets.data() : nullptr, count);
    if (context && !context->lastError().empty()) {
      vm->reportGpuFailure(context, "setBindGroup");
      return;
    }
  } else {
    PendingBindGroup& pending = record->pending[index];
    pending.group = ref_rcp(group);
    std::copy(offsets.begin(), offsets.end(), pending.offsets);
    pending.count = count;
  }
  // Reached on both ways when nothing was refused, so drawAllowed compares the pipeline with
  // groups that were really accepted or are waiting.
  record->bind.groups[index] = ref_rcp(group);
}

void passSetVertexBuffer(wasm_exec_env_t env, int32_t handle, int32_t slot, int32_t bufferHandle, int32_t offset) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  auto* buffer = record ? vm->handles.get<HostGpuBuffer>(uint32_t(bufferHandle), HostHandleKind::gpuBuffer) : nullptr;
  if (!buffer) return;
  // The cast lets one comparison catch negative slots as well: -1 becomes 4294967295 and is
  // reported as that number.
  if (uint32_t(slot) > kMaxVertexSlot) {
    char text[64];
    std::snprintf(text, sizeof text, "setVertexBuffer: slot must be 0-%u (got %u)", kMaxVertexSlot, uint32_t(slot));
    vm->setError(text);
    return;
  }
  record->pass->setVertexBuffer(uint32_t(slot), buffer->buffer.get(), uint32_t(offset));
}

void passSetIndexBuffer(wasm_exec_env_t env, int32_t handle, int32_t bufferHandle, int32_t format, int32_t offset) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  auto* buffer = record ? vm->handles.get<HostGpuBuffer>(uint32_t(bufferHandle), HostHandleKind::gpuBuffer) : nullptr;
  if (!buffer) return;
  // A pass takes uint16 or uint32 only (0, "none", is a pipeline's).
  if (format != 1 && format != 2) {
    // A bound of 0 leaves no legal value, so this call is made for its trap and names IndexFormat
    // as the cause.
    checkHostEnum(env, uint32_t(format), 0, "IndexFormat");
    return;
  }
  record->pass->setIndexBuffer(buffer->buffer.get(), ore::IndexFormat(format), uint32_t(offset));
}

void passSetViewport(wasm_exec_env_t env, int32_t handle, float x, float y, float width, float height, float minDepth,
                     float maxDepth) {
  if (HostRenderPass* record = passOf(hostVM(env), handle))
    record->pass->setViewport(x, y, width, height, minDepth, maxDepth);
}

void passSetScissor(wasm_exec_env_t env, int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (HostRenderPass* record = passOf(hostVM(env), handle))
    record->pass->setScissorRect(uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height));
}

void passSetStencilReference(wasm_exec_env_t env, int32_t handle, int32_t reference) {
  if (HostRenderPass* record = passOf(hostVM(env), handle)) record->pass->setStencilReference(uint32_t(reference));
}

void passSetBlendColor(wasm_exec_env_t env, int32_t handle, float r, float g, float b, float a) {
  if (HostRenderPass* record = passOf(hostVM(env), handle)) record->pass->setBlendColor(r, g, b, a);
}

// The checks before a draw named `name`; false when it must not run.
bool drawAllowed(WasmScriptingVM* vm, HostRenderPass& record, const char* name, int32_t baseVertex,
                 uint32_t firstInstance) {
  ore::Context* context = record.pass->context() ? record.pass->context() : gpuContextOf(vm);
  PassBindState& bind = record.bind;
  // Two cases end here. If no pipeline was ever tried, the module gets an error. If one was
  // refused, the draw is skipped and logged without a further error, because passSetPipeline has
  // already reported the refusal.
  if (!bind.pipeline) {
    if (!bind.refused) {
      vm->setError("setPipeline must be called before draw");
      return false;
    }
    const std::string label = std::string("RenderPass::") + name;
    if (context) context->setLastError("RenderPass::%s: no pipeline set; skipped", name);
    // A recorded frame's layer keeps the log where there is one, as for Luau scripts.
    RefusedPipelineLog* log = frameRefusedPipelineLog(vm->factory);
    if (!log) {
      // The VM's own log is made on first use and kept, so that later draws go into the same one.
      if (!vm->refusedPipelines) vm->refusedPipelines = std::make_shared<RefusedPipelineLog>();
      log = vm->refusedPipelines.get();
    }
    reportRefusedPipeline(context ? log : nullptr, bind, label.c_str(), "draws");
    return false;
  }
  // Without a context, or while its features are unknown, the layouts are compared leniently, so a
  // draw isn't refused on a capability that nobody has established yet.
  const bool lenient = !context || !context->featuresKnown() || context->features().equivalentLayoutsAccepted;
  std::string message;
  if (!bindGroupLayoutMismatch(bind, &message, lenient)) {
    vm->setError(message);
    return false;
  }
  // Applies just when the features are known and the backend lacks base instances. A draw with
  // both values non-zero is reported for baseVertex alone.
  if (context && context->featuresKnown() && !context->features().drawBaseInstance) {
    char text[160];
    constexpr const char* kNeeds = "requires the drawBaseInstance feature, which the active backend does not support";
    if (baseVertex != 0)
      std::snprintf(text, sizeof text, "%s: baseVertex=%d %s", name, baseVertex, kNeeds);
    else if (firstInstance != 0)
      std::snprintf(text, sizeof text, "%s: firstInstance=%u %s", name, firstInstance, kNeeds);
    // Repeats the two conditions above because `text` is unset when neither holds; a draw with
    // both at zero goes on.
    if (baseVertex != 0 || firstInstance != 0) {
      vm->setError(text);
      return false;
    }
  }
  return true;
}

void passDraw(wasm_exec_env_t env, int32_t handle, int32_t count, int32_t instances, int32_t first,
              int32_t firstInstance) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  // A plain draw has no base vertex, so 0 is passed and just firstInstance can fail the feature
  // check.
  if (!record || !drawAllowed(vm, *record, "draw", 0, uint32_t(firstInstance))) return;
  record->pass->draw(uint32_t(count), uint32_t(instances), uint32_t(first), uint32_t(firstInstance));
}

void passDrawIndexed(wasm_exec_env_t env, int32_t handle, int32_t count, int32_t instances, int32_t first,
                     int32_t baseVertex, int32_t firstInstance) {
  WasmScriptingVM* vm = hostVM(env);
  HostRenderPass* record = passOf(vm, handle);
  if (!record || !drawAllowed(vm, *record, "drawIndexed", baseVertex, uint32_t(firstInstance))) return;
  record->pass->drawIndexed(uint32_t(count), uint32_t(instances), uint32_t(first), baseVertex, uint32_t(firstInstance));
}

void passFinish(wasm_exec_env_t env, int32_t handle) {
  HostRenderPass* record = passOf(hostVM(env), handle);
  if (!record) return;
  // A second finish does nothing to the pass. The handle stays alive until it is released.
  if (!record->pass->finished()) record->pass->finish();
  // Drops the references to the pipeline and groups. A draw after this finds no pipeline and is
  // stopped by drawAllowed.
  record->bind = PassBindState{};
}

void passRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::renderPass);
}

#define PASS_NATIVE(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// The order matters here, since gpuPassRows marks rows by their index.
NativeSymbol gPass[] = {
    PASS_NATIVE("pass_begin", passBegin, "(*~*~)i"),
    PASS_NATIVE("pass_set_pipeline", passSetPipeline, "(ii)"),
    PASS_NATIVE("pass_set_vertex_buffer", passSetVertexBuffer, "(iiii)"),
    PASS_NATIVE("pass_set_index_buffer", passSetIndexBuffer, "(iiii)"),
    PASS_NATIVE("pass_set_bind_group", passSetBindGroup, "(iii*~)"),
    PASS_NATIVE("pass_set_viewport", passSetViewport, "(iffffff)"),
    PASS_NATIVE("pass_set_scissor", passSetScissor, "(iiiii)"),
    PASS_NATIVE("pass_set_stencil_reference", passSetStencilReference, "(ii)"),
    PASS_NATIVE("pass_set_blend_color", passSetBlendColor, "(iffff)"),
    PASS_NATIVE("pass_draw", passDraw, "(iiiii)"),
    PASS_NATIVE("pass_draw_indexed", passDrawIndexed, "(iiiiii)"),
    PASS_NATIVE("pass_finish", passFinish, "(i)"),
    PASS_NATIVE("pass_release", passRelease, "(i)"),
};
#undef PASS_NATIVE

}  // namespace

std::vector<NativeSymbol> gpuPassRows() {
  // Works on a copy, so the markers go into the returned rows and gPass stays as written.
  std::vector<NativeSymbol> rows(std::begin(gPass), std::end(gPass));
  // From pass_set_pipeline to pass_draw_indexed: the leaf calls.
  for (size_t i = 1; i <= 10; ++i) rows[i].attachment = wasm_runtime_get_leaf_native_marker();
  return rows;
}

}  // namespace rive
