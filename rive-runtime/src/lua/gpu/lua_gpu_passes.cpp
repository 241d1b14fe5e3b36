// `GPURenderPass`: a render pass that a script begins on a `GPUCanvas` or the
// frame target, sets fixed state on, draws in and finishes; and the GPU scope
// around every script call, which finishes the passes a call left open.
// Render passes exist only on a recording device, which replays them at render time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "../atoms.hpp"
#include "lua_gpu.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/scripting/pass_bind_state.hpp"

namespace rive::lua {
namespace {
// Carries a script's render pass from its descriptor through to its finish. beginRenderPass()
// checks the attachments, begins the pass on the device and lists it in the scripting context's
// openRenderPasses; passNamecall() then forwards each method after checking that the pass is still
// live. Bind groups may arrive before a pipeline, in which case they wait here until setPipeline()
// applies them. Draws are checked against the recorded pipeline and groups, and
// endScriptGpuScope() finishes what a script call left open. Compute passes follow a similar but
// separate path, with their own record and method handler.
struct PendingGroups {
  PendingBindGroup entries[ore::kMaxBindGroups];
};

struct ScriptedRenderPass {
  rcp<ore::RenderPass> pass;               // none for an inert pass
  std::unique_ptr<PendingGroups> pending;  // groups set before any pipeline
  // What the script has set so far, kept beside the pass so that draws can compare the groups with
  // the pipeline. Made on first use and dropped by finish().
  std::unique_ptr<PassBindState> bind;
  bool expired = false;
  // Decides where setBindGroup() sends a group: straight to the pass when true, into `pending`
  // when false.
  bool pipelineSet = false;
  // The count shared by the attachments, which a pipeline must match in setPipeline(). It stays 1
  // for an inert pass.
  uint32_t sampleCount = 1;
  std::string label;
  uint64_t sequence = 0;
};

struct ScriptedComputePass {
  rcp<ore::ComputePass> pass;
  bool finished = false;
  bool pipelineSet = false;
  std::unique_ptr<PassBindState> bind;
  GpuCharge charge;
};

// Creates the state on first use, so a null pointer tells the draw and dispatch checks that the
// script has set neither a pipeline nor a group.
PassBindState& passBindState(std::unique_ptr<PassBindState>& bind) {
  if (bind == nullptr) bind = std::make_unique<PassBindState>();
  return *bind;
}

// The device's setting for how alike a bind group's layout and the pipeline's must be.
bool equivalentLayoutsAccepted(const ore::Context* gpu) {
  // With no device, or before its features are known, the lenient answer is given, so a draw is
  // not refused on a guess.
  return gpu == nullptr || !gpu->featuresKnown() || gpu->features().equivalentLayoutsAccepted;
}

// Slots 0 to 7 are accepted, eight in all.
constexpr uint32_t kMaxVertexSlot = 7;

// Removes the pass from the open list by pointer. remove_if keeps the order of the other entries,
// and endScriptGpuScope() needs that order to be ascending. For an inert pass the pointer is null
// and matches nothing, since only real passes are listed.
void forgetOpenPass(lua_State* L, const ScriptedRenderPass* record) {
  ScriptingContext* context = ScriptingContext::of(L);
  if (context == nullptr) return;
  auto& open = context->openRenderPasses;
  open.erase(std::remove_if(open.begin(), open.end(), [&](const auto& e) { return e.second == record->pass.get(); }),
             open.end());
}

void destroyPass(lua_State* L, void* memory) {
  auto* record = static_cast<ScriptedRenderPass*>(memory);
  // The open list holds raw pointers, so the entry must go before the destructor gives up the
  // record's reference to the pass. Otherwise the end of the script call could finish a freed
  // pass.
  forgetOpenPass(L, record);
  record->~ScriptedRenderPass();
}

// One attachment's view argument: a `GPUTextureView` holding a view, or a type error.
ore::TextureView* checkView(lua_State* L, int index) {
  return checkRecord<ScriptedGPUTextureView>(L, index, kGPUTextureView, "GPUTextureView")->view.get();
}

struct SampleReference {
  std::string name;
  uint32_t count = 0;
};

// The first attachment with a texture sets the reference and later ones must equal it. If color[1]
// has 4 samples and depthStencil has 1, the error names both. A view without a texture is passed
// over and sets nothing.
void joinSampleCount(lua_State* L, SampleReference& reference, const std::string& name, const ore::TextureView* view) {
  const ore::Texture* texture = view->texture();
  if (texture == nullptr) return;
  // Zero marks that no attachment has been recorded yet.
  if (reference.count == 0) {
    reference = {name, texture->sampleCount()};
  } else if (texture->sampleCount() != reference.count) {
    luaL_error(L,
               "beginRenderPass: %s sampleCount (%u) does not match %s sampleCount (%u). All render-pass "
               "attachments must share one sampleCount.",
               name.c_str(), texture->sampleCount(), reference.name.c_str(), reference.count);
  }
}

// Reads the colour attachment table on top of the stack into `a`.
void readColorAttachment(lua_State* L, int i, ore::ColorAttachment& a, ore::TextureView* defaultView,
                         bool tolerateMissing, bool* inert, SampleReference& reference) {
  // The absolute index is saved because the pushes below move the top of the stack, and the later
  // field reads still need the table.
  const int table = lua_gettop(L);
  lua_getfield(L, table, "view");
  if (!lua_isnil(L, -1)) {
    a.view = checkView(L, -1);
    if (a.view == nullptr) luaL_error(L, "beginRenderPass: color[%d].view is not a valid GPUTextureView", i);
  } else if (defaultView != nullptr) {
    // An omitted view falls back to the surface the method was called on; an explicit view always
    // takes precedence over it.
    a.view = defaultView;
  } else if (tolerateMissing) {
    *inert = true;
  } else {
    luaL_error(L,
               "beginRenderPass: color[%d].view omitted but the receiving canvas has no backing texture "
               "(zero-sized). Call canvas:resize(w, h) before drawing, or pass an explicit view.",
               i);
  }
  lua_pop(L, 1);
  // The view is null here only when the pass has been marked inert; there is then no sample count
  // to compare.
  if (a.view != nullptr) joinSampleCount(L, reference, "color[" + std::to_string(i) + "]", a.view);
  lua_getfield(L, table, "resolveTarget");
  if (!lua_isnil(L, -1)) {
    ore::TextureView* resolve = checkView(L, -1);
    if (resolve != nullptr) {
      const ore::Texture* source = a.view != nullptr ? a.view->texture() : nullptr;
      if (source != nullptr) {
        // A resolve averages several samples into one, so a single-sampled source has nothing to
        // resolve.
        if (source->sampleCount() <= 1) {
          luaL_error(L,
                     "beginRenderPass: color[%d].resolveTarget is meaningless when the source `view` is "
                     "single-sampled \xE2\x80\x94 drop it, or use an MSAA texture as `view`",
                     i);
        }
        if (resolve->texture() != nullptr && resolve->texture()->format() != source->format()) {
          luaL_error(L,
                     "beginRenderPass: resolveTarget format '%s' does not match MSAA attachment format "
                     "'%s' \xE2\x80\x94 resolve requires identical formats. Use canvas.format to match your "
                     "pipeline and textures.",
                     reportedFormatName(resolve->texture()->format()), reportedFormatName(source->format()));
        }
      }
      if (resolve->texture() != nullptr && resolve->texture()->sampleCount() != 1) {
        luaL_error(L, "beginRenderPass: color[%d].resolveTarget must have sampleCount=1 (got %u)", i,
                   resolve->texture()->sampleCount());
      }
      a.resolveView = resolve;
    }
  }
  lua_pop(L, 1);
  lua_getfield(L, table, "loadOp");
  if (!lua_isnil(L, -1)) {
    const char* load = luaL_checkstring(L, -1);
    // Only the exact text 'load' keeps the old contents; other strings mean clear. When the field
    // is absent the descriptor's own default stands.
    a.loadOp = std::strcmp(load, "load") == 0 ? ore::LoadOp::load : ore::LoadOp::clear;
  }
  lua_pop(L, 1);
  const char* store = stringField(L, table, "storeOp");
  // Required rather than defaulted, so the script states whether the result is kept. Strings other
  // than 'discard' count as store.
  if (store == nullptr) {
    luaL_error(L,
               "beginRenderPass: color[%d].storeOp is required \xE2\x80\x94 use 'discard' for MSAA color (after "
               "resolve) or 'store' to keep the rendered output",
               i);
  }
  a.storeOp = std::strcmp(store, "discard") == 0 ? ore::StoreOp::discard : ore::StoreOp::store;
  // Without a clearColor table the attachment clears to opaque black. With one, each channel that
  // is not a number becomes 0, alpha included, so {1, 0.5} gives (1, 0.5, 0, 0), which is fully
  // transparent.
  const float opaqueBlack[4] = {0, 0, 0, 1};
  std::copy(opaqueBlack, opaqueBlack + 4, a.clearColor);
  lua_getfield(L, table, "clearColor");
  if (lua_istable(L, -1)) {
    for (int c = 0; c < 4; ++c) {
      lua_rawgeti(L, -1, c + 1);
      a.clearColor[c] = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

void readDepthAttachment(lua_State* L, ore::DepthAttachment& d, SampleReference& reference) {
  const int table = lua_gettop(L);
  lua_getfield(L, table, "view");
  if (lua_isnil(L, -1)) {
    luaL_error(L, "beginRenderPass: depthStencil.view is required \xE2\x80\x94 pass GPUTexture:view()");
  }
  d.view = checkView(L, -1);
  if (d.view == nullptr) luaL_error(L, "beginRenderPass: depthStencil.view is not a valid GPUTextureView");
  lua_pop(L, 1);
  // Colour attachments have been read by now, so a depth view of a different sample count is
  // reported against the first of them. In a depth-only pass this view sets the reference itself.
  joinSampleCount(L, reference, "depthStencil", d.view);
  const char* load = stringField(L, table, "depthLoadOp");
  // Depth and stencil both clear unless 'load' is given, to 1.0 and 0 by default.
  d.depthLoadOp = load != nullptr && std::strcmp(load, "load") == 0 ? ore::LoadOp::load : ore::LoadOp::clear;
  const char* store = stringField(L, table, "depthStoreOp");
  if (store == nullptr) {
    luaL_error(L,
               "beginRenderPass: depthStencil.depthStoreOp is required \xE2\x80\x94 use 'discard' for "
               "transient/MSAA depth or 'store' if you need to read it later");
  }
  d.depthStoreOp = std::strcmp(store, "discard") == 0 ? ore::StoreOp::discard : ore::StoreOp::store;
  d.depthClearValue = float(numberField(L, table, "depthClearValue", 1.0));
  const char* stencilLoad = stringField(L, table, "stencilLoadOp");
  d.stencilLoadOp =
      stencilLoad != nullptr && std::strcmp(stencilLoad, "load") == 0 ? ore::LoadOp::load : ore::LoadOp::clear;
  // Absent: the attachment's default, discard.
  if (const char* stencilStore = stringField(L, table, "stencilStoreOp"))
    d.stencilStoreOp = std::strcmp(stencilStore, "discard") == 0 ? ore::StoreOp::discard : ore::StoreOp::store;
  d.stencilClearValue = u32Field(L, table, "stencilClearValue", 0);
}

ScriptedRenderPass* checkLivePass(lua_State* L) {
  auto* self = checkRecord<ScriptedRenderPass>(L, 1, kGPURenderPass, "GPURenderPass");
  // Both tests are needed. finish() called by the script sets `expired`, but endScriptGpuScope()
  // finishes passes through their raw pointers and never touches the record, so only the pass
  // itself knows that it has ended.
  if (self->expired || (self->pass != nullptr && self->pass->finished())) {
    luaL_error(L, "render pass expired: it was already finished");
  }
  return self;
}

float floatArgument(lua_State* L, int index) { return float(luaL_checknumber(L, index)); }

// The context whose last error a pass's refusals land in.
ore::Context* passContext(lua_State* L, ore::RenderPass* pass) {
  return pass->context() != nullptr ? pass->context() : scriptGpuContext(L);
}

int setPipeline(lua_State* L, ScriptedRenderPass* self, ore::RenderPass* pass) {
  // The old pipeline is given up before the new one is checked. Any raise below then leaves
  // pipelineSet false and the new pipeline marked as refused, so later draws are skipped instead
  // of running with the previous pipeline.
  self->pipelineSet = false;
  PassBindState& bind = passBindState(self->bind);
  bind.refusePipeline(nullptr);
  auto* pipeline = checkRecord<ScriptedPipeline>(L, 2, kGPUPipeline, "GPUPipeline");
  bind.refusePipeline(pipeline->pipeline.get());
  if (pipeline->pipeline->isCompute())
    luaL_error(L, "GPURenderPass:setPipeline: a compute pipeline; use GPUComputePass");
  // Compared with the count joined from the attachments: a 4-sample pipeline in a single-sampled
  // pass is refused here, before the device sees it.
  if (pipeline->sampleCount != self->sampleCount) {
    luaL_error(L,
               "pipeline sampleCount (%u) does not match render pass sampleCount (%u) \xE2\x80\x94 recreate the "
               "pipeline with matching sampleCount",
               pipeline->sampleCount, self->sampleCount);
  }
  ore::Context* gpu = passContext(L, pass);
  // Cleared first so that an error found afterwards belongs to this call and not to an earlier
  // one.
  if (gpu != nullptr) gpu->clearLastError();
  pass->setPipeline(pipeline->pipeline.get());
  // Groups set before the pipeline are applied after it, and before the error check, so a group
  // the device refuses is also reported as a setPipeline error.
  if (self->pending != nullptr) {
    applyPendingBindGroups(self->pending->entries, pass);
  }
  if (gpu != nullptr && !gpu->lastError().empty()) {
    const std::string reason = gpu->lastError();
    luaL_error(L, "setPipeline: %s", reason.c_str());
  }
  // Reached only when nothing was refused; this is where the refusal marked at the top is lifted.
  bind.pipeline = pipeline->pipeline;
  bind.refused = 0;
  self->pipelineSet = true;
  return 0;
}

int setBindGroup(lua_State* L, ScriptedRenderPass* self, ore::RenderPass* pass) {
  const uint32_t index = uint32_t(luaL_checkunsigned(L, 2));
  auto* group = checkRecord<ScriptedBindGroup>(L, 3, kGPUBindGroup, "GPUBindGroup");
  uint32_t offsets[ore::kMaxDynamicOffsets] = {};
  uint32_t count = 0;
  if (lua_istable(L, 4)) {
    const uint32_t n = lua_objlen(L, 4);
    // Must come before the loop, which writes into an array of exactly this many offsets.
    if (n > ore::kMaxDynamicOffsets)
      luaL_error(L, "setBindGroup: dynamicOffsets count %u exceeds maximum of %u", n, ore::kMaxDynamicOffsets);
    for (uint32_t i = 0; i < n; ++i) {
      lua_rawgeti(L, 4, int(i + 1));
      // Lua arrays start at 1, so {256, 512} gives offsets[0] = 256, offsets[1] = 512 and a count
      // of 2.
      offsets[count++] = u32Argument(L, -1, 0);
      lua_pop(L, 1);
    }
  }
  ore::Context* gpu = passContext(L, pass);
  std::string error;
  // Runs for queued groups as well as direct ones, so the script hears of a bad call at once and
  // not at the later setPipeline. Both paths go on to use `index` as an array subscript, so it has
  // to be below ore::kMaxBindGroups from here on.
  if (!ore::validateSetBindGroup(index, group->group.get(), offsets, count, ore::uniformOffsetAlignmentOf(gpu), &error))
    raiseText(L, error);
  PassBindState& bind = passBindState(self->bind);
  if (self->pipelineSet) {
    if (gpu != nullptr) gpu->clearLastError();
    pass->setBindGroup(index, group->group.get(), count > 0 ? offsets : nullptr, count);
    if (gpu != nullptr && !gpu->lastError().empty()) {
      const std::string reason = gpu->lastError();
      luaL_error(L, "setBindGroup: %s", reason.c_str());
    }
  } else {
    if (self->pending == nullptr) self->pending = std::make_unique<PendingGroups>();
    PendingBindGroup& entry = self->pending->entries[index];
    // The entry holds its own reference to the group, so the script may drop its value before a
    // pipeline is set. Setting the same index again replaces the earlier entry.
    entry.group = group->group;
    std::copy(offsets, offsets + count, entry.offsets);
    entry.count = count;
  }
  // Noted only after the group was accepted or queued, so the layout check at draw time sees what
  // the pass will use.
  bind.groups[index] = group->group;
  return 0;
}

// False when the draw is skipped: a refused pipeline's draws are skipped with
// one report; a draw before any pipeline, or with groups that do not serve the
// pipeline, raises.
bool checkDrawBindings(lua_State* L, ScriptedRenderPass* self, ore::RenderPass* pass, const char* method) {
  PassBindState* bind = self->bind.get();
  if (bind == nullptr || bind->pipeline == nullptr) {
    // Two cases share the missing pipeline: none was ever set, which is a script error and raises,
    // or the last one was refused, which has already been raised once and now only skips the draw.
    if (bind == nullptr || !bind->refused) luaL_error(L, "setPipeline must be called before draw");
    if (ore::Context* gpu = passContext(L, pass)) gpu->setLastError("RenderPass::%s: no pipeline set; skipped", method);
    const bool indexed = std::strcmp(method, "drawIndexed") == 0;
    reportRefusedPipeline(refusedPipelineLog(L), *bind, indexed ? "RenderPass::drawIndexed" : "RenderPass::draw",
                          "draws");
    return false;
  }
  std::string message;
  // Checked at each draw because the pipeline and the groups can change in any order between
  // draws.
  if (!bindGroupLayoutMismatch(*bind, &message, equivalentLayoutsAccepted(passContext(L, pass)))) raiseText(L, message);
  return true;
}

int draw(lua_State* L, ScriptedRenderPass* self, ore::RenderPass* pass, bool indexed) {
  const char* method = indexed ? "drawIndexed" : "draw";
  // The bindings come before the arguments, so a skipped draw returns without looking at its
  // arguments.
  if (!checkDrawBindings(L, self, pass, method)) return 0;
  const uint32_t count = uint32_t(luaL_checkunsigned(L, 2));
  const uint32_t instances = u32Argument(L, 3, 1);
  const uint32_t first = u32Argument(L, 4, 0);
  const int32_t baseVertex = indexed ? int32_t(luaL_optinteger(L, 5, 0)) : 0;
  // The indexed form has baseVertex in position 5, which moves firstInstance to 6. drawIndexed(36,
  // 2, 0, 100, 3) has baseVertex 100 and firstInstance 3, while draw(3, 2, 0, 5) has firstInstance
  // 5.
  const uint32_t firstInstance = u32Argument(L, indexed ? 6 : 5, 0);
  const ore::Context* gpu = passContext(L, pass);
  // Zero offsets need no feature, so only non-zero values are refused, and only when the device is
  // known to lack it. For a plain draw baseVertex is always 0, so just firstInstance can raise.
  if (gpu != nullptr && gpu->featuresKnown() && !gpu->features().drawBaseInstance) {
    constexpr const char* kNeeds = "requires the drawBaseInstance feature, which the active backend does not support";
    if (baseVertex != 0) luaL_error(L, "%s: baseVertex=%d %s", method, baseVertex, kNeeds);
    if (firstInstance != 0) luaL_error(L, "%s: firstInstance=%u %s", method, firstInstance, kNeeds);
  }
  if (indexed) {
    pass->drawIndexed(count, instances, first, baseVertex, firstInstance);
  } else {
    pass->draw(count, instances, first, firstInstance);
  }
  return 0;
}

int passNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  // Applies to every method, finish included, so finishing a pass twice raises.
  ScriptedRenderPass* self = checkLivePass(L);
  ore::RenderPass* pass = self->pass.get();
  if (which == atom("finish")) {
    // An inert pass has nothing to finish on the device but still expires, so scripts see the same
    // behaviour from both kinds.
    if (pass != nullptr) pass->finish();
    forgetOpenPass(L, self);
    self->bind = nullptr;
    self->expired = true;
    return 0;
  }
  // The first switch settles whether the name is a method and whether the pass is inert; the
  // second can then use `pass` without a null check. A new method needs a case in both, because
  // the second one's default treats whatever reaches it as a draw.
  switch (which) {
    case atom("setPipeline"):
    case atom("setBindGroup"):
    case atom("setVertexBuffer"):
    case atom("setIndexBuffer"):
    case atom("setViewport"):
    case atom("setScissorRect"):
    case atom("setStencilReference"):
    case atom("setBlendColor"):
    case atom("draw"):
    case atom("drawIndexed"):
      if (pass == nullptr) return 0;  // an inert pass draws nothing
      break;
    default:
      // Matched by its text and not by an atom, so it is handled completely within this default
      // branch.
      if (method != nullptr && std::strcmp(method, "setRayScene") == 0) {
        if (pass == nullptr) return 0;
        // No scene: every traced ray misses.
        ore::RayScene* scene = nullptr;
        if (!lua_isnil(L, 2)) scene = checkRecord<ScriptedRayScene>(L, 2, kGPURayScene, "GPURayScene")->scene.get();
        pass->setRayScene(scene);
        return 0;
      }
      luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "GPURenderPass");
  }
  switch (which) {
    case atom("setPipeline"):
      return setPipeline(L, self, pass);
    case atom("setBindGroup"):
      return setBindGroup(L, self, pass);
    case atom("setVertexBuffer"): {
      const uint32_t slot = uint32_t(luaL_checkunsigned(L, 2));
      if (slot > kMaxVertexSlot) luaL_error(L, "setVertexBuffer: slot must be 0-%u (got %u)", kMaxVertexSlot, slot);
      auto* buffer = checkRecord<ScriptedGPUBuffer>(L, 3, kGPUBuffer, "GPUBuffer");
      pass->setVertexBuffer(slot, buffer->buffer.get(), 0);
      return 0;
    }
    case atom("setIndexBuffer"): {
      auto* buffer = checkRecord<ScriptedGPUBuffer>(L, 2, kGPUBuffer, "GPUBuffer");
      // Anything but the exact string 'uint32', including no argument, selects 16-bit indices.
      const bool wide = lua_type(L, 3) == LUA_TSTRING && std::strcmp(lua_tostring(L, 3), "uint32") == 0;
      pass->setIndexBuffer(buffer->buffer.get(), wide ? ore::IndexFormat::uint32 : ore::IndexFormat::uint16, 0);
      return 0;
    }
    case atom("setViewport"):
      // The script gives x, y, width and height; the depth range is fixed at 0 to 1.
      pass->setViewport(floatArgument(L, 2), floatArgument(L, 3), floatArgument(L, 4), floatArgument(L, 5), 0, 1);
      return 0;
    case atom("setScissorRect"):
      pass->setScissorRect(uint32_t(luaL_checkunsigned(L, 2)), uint32_t(luaL_checkunsigned(L, 3)),
                           uint32_t(luaL_checkunsigned(L, 4)), uint32_t(luaL_checkunsigned(L, 5)));
      return 0;
    case atom("setStencilReference"):
      pass->setStencilReference(uint32_t(luaL_checkunsigned(L, 2)));
      return 0;
    case atom("setBlendColor"):
      pass->setBlendColor(floatArgument(L, 2), floatArgument(L, 3), floatArgument(L, 4), floatArgument(L, 5));
      return 0;
    default:
      return draw(L, self, pass, which == atom("drawIndexed"));
  }
}

ScriptedComputePass* checkComputePass(lua_State* L, const char* method) {
  auto* self = checkRecord<ScriptedComputePass>(L, 1, kGPUComputePass, "GPUComputePass");
  // Shared by the compute methods, with the method name in the message so the script can tell
  // which call came too late.
  if (self->finished || self->pass == nullptr) luaL_error(L, "GPUComputePass:%s: the pass is finished", method);
  return self;
}

int computePassNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  // Unknown features count as no compute support here, the opposite of the lenient layout check,
  // because beginning a pass on a device without compute could not work.
  if (!gpu->featuresKnown() || !gpu->features().computeShaders) {
    luaL_error(L, "GPUComputePass.new: compute is not available here (ask context:features().computeShaders first)");
  }
  // This asks the device for its open passes, so it also covers passes begun before the current
  // script call.
  if (!gpu->openPasses().empty()) luaL_error(L, "GPUComputePass.new: a render pass is open; finish it first");
  GpuCharge charge = chargeGpu(L, "GPUComputePass.new", 0);
  std::string error;
  rcp<ore::ComputePass> pass = gpu->beginComputePass(&error);
  if (pass == nullptr) luaL_error(L, "GPUComputePass.new: %s", error.c_str());
  auto* record = newRecord<ScriptedComputePass>(L, kGPUComputePass);
  record->pass = std::move(pass);
  record->charge = std::move(charge);
  return 1;
}

int computeNamecall(lua_State* L) {
  const char* method = nullptr;
  namecallAtom(L, &method);
  // The methods below are compared as text, so a name is needed even for the error messages.
  if (method == nullptr) luaL_error(L, "invalid method call on GPUComputePass");
  ScriptedComputePass* self = checkComputePass(L, method);
  ore::Context* gpu = scriptGpuContext(L);
  if (std::strcmp(method, "setPipeline") == 0) {
    // Follows the order of the render pass's setPipeline(): mark the new pipeline as refused,
    // check it, let the device try it, and lift the refusal only at the end.
    self->pipelineSet = false;
    PassBindState& bind = passBindState(self->bind);
    bind.refusePipeline(nullptr);
    auto* pipeline = checkRecord<ScriptedPipeline>(L, 2, kGPUPipeline, "GPUPipeline");
    bind.refusePipeline(pipeline->pipeline.get());
    if (!pipeline->pipeline->isCompute()) luaL_error(L, "GPUComputePass:setPipeline: not a compute pipeline");
    if (gpu != nullptr) gpu->clearLastError();
    self->pass->setPipeline(pipeline->pipeline.get());
    if (gpu != nullptr && !gpu->lastError().empty()) {
      const std::string reason = gpu->lastError();
      luaL_error(L, "GPUComputePass:setPipeline: %s", reason.c_str());
    }
    self->pipelineSet = true;
    bind.pipeline = pipeline->pipeline;
    bind.refused = 0;
    return 0;
  }
  if (std::strcmp(method, "setBindGroup") == 0) {
    const int index = int(luaL_checkinteger(L, 2));
    auto* group = checkRecord<ScriptedBindGroup>(L, 3, kGPUBindGroup, "GPUBindGroup");
    self->pass->setBindGroup(uint32_t(index), group->group.get(), nullptr, 0);
    // The index comes from a signed integer, so both ends are tested before it is used as a
    // subscript. Groups outside the range are not recorded for the layout check.
    if (index >= 0 && index < int(ore::kMaxBindGroups)) passBindState(self->bind).groups[index] = group->group;
    return 0;
  }
  if (std::strcmp(method, "dispatch") == 0) {
    PassBindState* bind = self->bind.get();
    if (bind == nullptr || bind->pipeline == nullptr) {
      // As with draws, a pipeline that was never set raises, while a refused one skips the
      // dispatch and is reported.
      if (bind == nullptr || !bind->refused) luaL_error(L, "GPUComputePass:dispatch: no pipeline set");
      if (gpu != nullptr) gpu->setLastError("ComputePass::dispatch: no pipeline set; skipped");
      reportRefusedPipeline(refusedPipelineLog(L), *bind, "ComputePass::dispatch", "dispatches");
      return 0;
    }
    std::string message;
    if (!bindGroupLayoutMismatch(*bind, &message, equivalentLayoutsAccepted(gpu))) {
      // snprintf cuts the text to 319 characters and a terminator, so a long mismatch message is
      // shortened and cannot overrun the buffer.
      char text[320];
      std::snprintf(text, sizeof(text), "GPUComputePass:dispatch: %s", message.c_str());
      luaL_error(L, "%s", text);
    }
    const uint32_t x = uint32_t(luaL_checkinteger(L, 2));
    // Only x is required: dispatch(8) runs 8 x 1 x 1 workgroups.
    const uint32_t y = uint32_t(luaL_optinteger(L, 3, 1));
    const uint32_t z = uint32_t(luaL_optinteger(L, 4, 1));
    self->pass->dispatch(x, y, z);
    return 0;
  }
  if (std::strcmp(method, "finish") == 0) {
    self->pass->finish();
    self->finished = true;
    return 0;
  }
  luaL_error(L, "%s is not a valid method of GPUComputePass", method);
}
}  // namespace

// Separates the two failures, no device at all and a device that does not record, and names the
// receiver so that GPUCanvas and GPUTarget share the check.
void checkRecordingDevice(lua_State* L, const char* receiver) {
  ore::Context* gpu = scriptGpuContext(L);
  if (gpu == nullptr) luaL_error(L, "%s:beginRenderPass() requires a GPU context", receiver);
  if (!gpu->isDeferred()) luaL_error(L, "%s:beginRenderPass() requires the deferred recorder", receiver);
}

// Builds the descriptor from the table at stack index 2, begins the pass and returns a
// GPURenderPass. `defaultView` stands in for colour views the script omits and may be null;
// `tolerateMissing` then decides between an inert pass and an error. The attachments are still
// checked for an inert pass, but the device is not asked to begin one.
int beginRenderPass(lua_State* L, const char* receiver, ore::TextureView* defaultView, bool tolerateMissing) {
  checkRecordingDevice(L, receiver);
  ore::Context* gpu = scriptGpuContext(L);
  luaL_checktype(L, 2, LUA_TTABLE);
  ore::RenderPassDesc desc;
  std::string label;
  // Copied into a string that outlives the device call, since the descriptor stores only a pointer
  // to the text.
  if (const char* text = stringField(L, 2, "label")) label = text;
  bool inert = false;
  SampleReference reference;
  lua_getfield(L, 2, "color");
  if (lua_istable(L, -1)) {
    for (int i = 1; i <= int(ore::kMaxColorAttachments); ++i) {
      lua_rawgeti(L, -1, i);
      // The first entry that is not a table ends the list, so {a, nil, c} uses only a. Entries
      // beyond ore::kMaxColorAttachments are not read.
      if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      desc.colorAttachmentCount += 1;
      readColorAttachment(L, i, desc.colorAttachments[i - 1], defaultView, tolerateMissing, &inert, reference);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  // Declared outside the branch because the descriptor points at it until beginRenderPass has
  // returned.
  ore::DepthAttachment depth;
  lua_getfield(L, 2, "depthStencil");
  if (lua_istable(L, -1)) {
    readDepthAttachment(L, depth, reference);
    desc.depthAttachment = &depth;
  }
  lua_pop(L, 1);
  if (desc.colorAttachmentCount == 0 && desc.depthAttachment == nullptr) {
    luaL_error(L,
               "beginRenderPass: descriptor must include at least one color attachment or a depthStencil "
               "attachment");
  }
  rcp<ore::RenderPass> pass;
  if (!inert) {
    desc.label = label.empty() ? nullptr : label.c_str();
    gpu->clearLastError();
    pass = gpu->beginRenderPass(desc);
    // A null pass raises only when the device gave a reason; without one the script gets an inert
    // pass.
    if (pass == nullptr && !gpu->lastError().empty()) {
      const std::string reason = gpu->lastError();
      luaL_error(L, "beginRenderPass: %s", reason.c_str());
    }
  }
  auto* record = newRecord<ScriptedRenderPass>(L, kGPURenderPass);
  // The joined count is still 0 when no attachment view had a texture, so it is raised to 1 to be
  // comparable with a pipeline's count.
  record->sampleCount = pass != nullptr ? std::max(1u, reference.count) : 1;
  record->label = std::move(label);
  record->pass = std::move(pass);
  if (record->pass != nullptr) {
    ScriptingContext* context = ScriptingContext::of(L);
    // Incremented before use, unlike the canvas frame serial, so the first pass of a script call
    // gets the old counter value plus one. The list stays in ascending order because entries are
    // only added at its end.
    record->sequence = ++context->renderPassSequence;
    context->openRenderPasses.emplace_back(record->sequence, record->pass.get());
  }
  return 1;
}

// Notes the first numbers that the coming script call can hand out. The canvas counter already
// holds its next value, while the pass counter holds the last one used, hence the plus one: with
// both at 4, the scope becomes {4, 5}.
ScriptGpuScope beginScriptGpuScope(ScriptingContext* context) {
  return {context->canvasFrameSerial, context->renderPassSequence + 1};
}

// Closes what the script call left open, render passes first and then canvas frames, with at most
// one message for each kind. It takes the scope made before the call, so nested calls end only
// their own work.
void endScriptGpuScope(lua_State* L, ScriptingContext* context, const ScriptGpuScope& scope) {
  auto& open = context->openRenderPasses;
  bool closed = false;
  // Newest first; passes begun before the call stay open.
  while (!open.empty() && open.back().first >= scope.passSequence) {
    ore::RenderPass* pass = open.back().second;
    // The entry is removed before the pass is finished, so the list never refers to a finished
    // pass.
    open.pop_back();
    pass->finish();
    closed = true;
  }
  if (closed) {
    context->reportMessage(L,
                           "GPU render pass left open at script return. Call :finish() on render passes before "
                           "returning.");
  }
  if (endCanvasFramesFrom(L, context, scope.canvasFrameSerial)) {
    context->reportMessage(L, "Canvas frame left open at script return. Call canvas:endFrame() before returning.");
  }
}

int openGpuPassTypes(lua_State* L) {
  // GPURenderPass is registered as a type only, since scripts get one from beginRenderPass(),
  // while GPUComputePass also has a global constructor. The render pass needs its own destroy
  // function to leave the open list.
  registerType(L, "GPURenderPass", kGPURenderPass, destroyPass, {{"__namecall", passNamecall}});
  registerGlobal(L, "GPUComputePass", computePassNew);
  registerType(L, "GPUComputePass", kGPUComputePass, destroyRecord<ScriptedComputePass>,
               {{"__namecall", computeNamecall}});
  return 0;
}
}  // namespace rive::lua
