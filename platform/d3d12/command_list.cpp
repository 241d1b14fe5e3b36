// Allocators, graphics command lists and queues. A list records closures; a
// queue runs a closed list's closures in order on the soft GPU, at once on the
// calling thread or, behind a GPU-side Wait on a fence that has not reached its
// value, on the thread that signals it. Barriers, copies and clears check and
// move the resource states as the work reaches them, as the debug layer
// checks them at execution; misuse becomes a message, and the work goes on.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <d3d12_standin_calls.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <type_traits>

namespace ulvo::d3d12 {

// Turns Direct3D 12 command lists into soft GPU work in two phases. While a list is open, its
// methods check their arguments, copy what the caller may free, and append closures that own
// references to the objects they use. Closing ends the recording, and only then does a queue
// accept it. The queue runs the closures against a fresh ExecutionState for each list; the setters
// fill that state, and draws and dispatches resolve it into memory pointers at that moment. Errors
// found while recording mostly surface as a failed Close, those found while running as device
// messages.
struct RootArgument {
  enum class Kind : uint8_t { none, table, address, constants };
  Kind kind = Kind::none;
  // The GPU handle of a descriptor table or the GPU address of a buffer, as kind says. Root
  // constants leave it unused.
  uint64_t value = 0;
  // Root constants are stored inline. The setters refuse offset + count above 64 before they
  // record, so the copy at run time stays inside this array.
  uint32_t constants[64] = {};
};

// What the closures of one list share while they run. The pipeline and root signature pointers are
// raw: the closures that set them own the references, so this state must not outlive the recording
// being run.
struct ExecutionState {
  Device* device = nullptr;
  PipelineState* pipeline = nullptr;
  RootSignature* root[2] = {};  // graphics, compute
  // Indexed like root: 0 for graphics, 1 for compute. Setting a root signature resizes the
  // matching vector to its parameter count, so an index past the end means a parameter the
  // signature does not have.
  std::vector<RootArgument> arguments[2];
  D3D12_VERTEX_BUFFER_VIEW vertexBuffers[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  D3D12_INDEX_BUFFER_VIEW indexBuffer = {};
  D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  // Only the first viewport and scissor rectangle are kept. The counts exist so that a draw can
  // tell "none set" from a rectangle of zeros.
  UINT viewportCount = 0, scissorCount = 0;
  D3D12_VIEWPORT viewport = {};
  D3D12_RECT scissor = {};
  float blendFactor[4] = {0, 0, 0, 0};
  UINT stencilRef = 0;
  UINT targetCount = 0;
  // Copies of the descriptors, not handles, so later changes to the heap do not reach targets that
  // were already set.
  Descriptor targets[8];
  Descriptor depth;
  // Resources promoted out of COMMON by a copy, which decay back at the end.
  std::vector<std::pair<ComPtr<Resource>, UINT>> promoted;
};

namespace {

// True for a state that has at least one bit and no write bit. COPY_SOURCE passes, COPY_DEST does
// not, and COMMON, which is 0, is turned away by the first test. Used by decay to pick the
// textures that fall back.
bool readOnly(D3D12_RESOURCE_STATES s) {
  constexpr UINT kWrites = D3D12_RESOURCE_STATE_RENDER_TARGET | D3D12_RESOURCE_STATE_UNORDERED_ACCESS |
                           D3D12_RESOURCE_STATE_DEPTH_WRITE | D3D12_RESOURCE_STATE_STREAM_OUT |
                           D3D12_RESOURCE_STATE_COPY_DEST | D3D12_RESOURCE_STATE_RESOLVE_DEST;
  return s != D3D12_RESOURCE_STATE_COMMON && !(s & kWrites);
}

// Checks that every subresource in `subs` (all when ALL) is in a state that
// includes `needed`, promoting COMMON as the platform does; reports misuse.
void require(ExecutionState& s, Resource* r, UINT sub, D3D12_RESOURCE_STATES needed, const char* call) {
  // Held for the whole loop, because resource states belong to the resource and not to the list:
  // another queue's thread may be checking or moving them too.
  std::lock_guard lock(r->stateMutex);
  // Builds a half-open range: subresource 3 gives [3, 4). ALL_SUBRESOURCES is 0xFFFFFFFF and is
  // tested first, since adding 1 to it would wrap to 0 and check nothing.
  const UINT first = sub == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? 0 : sub;
  const UINT last = sub == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? UINT(r->states.size()) : sub + 1;
  for (UINT i = first; i < last && i < r->states.size(); ++i) {
    D3D12_RESOURCE_STATES& state = r->states[i];
    // Tests for inclusion, not equality: a resource in GENERIC_READ (0xAC3) satisfies a call that
    // needs COPY_SOURCE (0x800), as that bit is among its own.
    if ((state & needed) == needed) continue;
    if (state == D3D12_RESOURCE_STATE_COMMON) {
      // The promotion is written into the resource at once, so a later command in the list sees
      // the new state. The note in promoted is what lets decay undo it when the list ends.
      state = needed;
      s.promoted.push_back({r, i});
      continue;
    }
    // The state is left as it was and the caller carries on with its copy or clear; the message is
    // the only effect of a mismatch.
    s.device->error(format("%s: resource %p (subresource %u) is in state 0x%X, but the call needs state 0x%X", call,
                           static_cast<void*>(r), i, unsigned(state), unsigned(needed)),
                    D3D12_MESSAGE_ID_GPU_BASED_VALIDATION_INCOMPATIBLE_RESOURCE_STATE);
  }
}

// Runs after the last command of a list. A promoted buffer returns to COMMON whatever its state. A
// texture does so only from a read-only state: one promoted to COPY_DEST stays there until a
// barrier moves it.
void decay(ExecutionState& s) {
  for (auto& [r, i] : s.promoted) {
    std::lock_guard lock(r->stateMutex);
    // Looks at the present state, not the one promoted to, because a barrier in the same list may
    // have moved the subresource since.
    if (r->isBuffer() || readOnly(r->states[i])) r->states[i] = D3D12_RESOURCE_STATE_COMMON;
  }
  s.promoted.clear();
}

// Lists and strips of points, lines and triangles map one to one. The rest, such as adjacency
// lists, patches and the undefined topology a list starts with, become Unsupported, which draw
// reports and refuses.
softgpu::Topology topologyOf(D3D12_PRIMITIVE_TOPOLOGY t) {
  switch (t) {
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST:
      return softgpu::Topology::TriangleList;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
      return softgpu::Topology::TriangleStrip;
    case D3D_PRIMITIVE_TOPOLOGY_POINTLIST:
      return softgpu::Topology::PointList;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST:
      return softgpu::Topology::LineList;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP:
      return softgpu::Topology::LineStrip;
    default:
      return softgpu::Topology::Unsupported;
  }
}

// A static sampler names its border colour by an enum where a heap sampler has four floats.
// Rebuilding it as D3D12_SAMPLER_DESC lets both kinds go through the same samplerState conversion.
softgpu::SamplerState staticSampler(const D3D12_STATIC_SAMPLER_DESC& s) {
  D3D12_SAMPLER_DESC d{s.Filter,        s.AddressU,       s.AddressV,   s.AddressW, s.MipLODBias,
                       s.MaxAnisotropy, s.ComparisonFunc, {0, 0, 0, 0}, s.MinLOD,   s.MaxLOD};
  // The border starts as transparent black, all zeros. Opaque black therefore needs only the
  // alpha, while opaque white sets all four channels.
  if (s.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK) d.BorderColor[3] = 1;
  if (s.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE)
    d.BorderColor[0] = d.BorderColor[1] = d.BorderColor[2] = d.BorderColor[3] = 1;
  return d3d11::soft::samplerState(d);
}

// Gives the descriptor kind a shader register expects, so that bindStage can compare it with what
// the table really holds. Classes other than B, T and U count as samplers.
Descriptor::Kind descriptorKind(softgpu::RegisterClass c) {
  switch (c) {
    case softgpu::RegisterClass::B:
      return Descriptor::Kind::cbv;
    case softgpu::RegisterClass::T:
      return Descriptor::Kind::srv;
    case softgpu::RegisterClass::U:
      return Descriptor::Kind::uav;
    default:
      return Descriptor::Kind::sampler;
  }
}

// What one stage of a draw or dispatch binds: the slot arrays and the memory
// behind them, which must not move while the soft GPU runs.
struct StageResources {
  d3d11::soft::StageBindings bindings;
  // Deques because bindings keeps pointers to their elements: emplace_back on a deque leaves
  // earlier elements where they are, whereas a growing vector would move them and leave those
  // pointers dangling.
  std::deque<d3d11::soft::ViewMemory> views;
  std::deque<softgpu::SamplerState> samplers;
  // The bindings hold raw data pointers. These shared pointers keep the memory behind them until
  // the draw or dispatch has returned.
  std::vector<std::shared_ptr<d3dcore::Resource>> alive;
};

// Fills the slots of a program from the root signature and its arguments.
void bindStage(ExecutionState& s, const softgpu::Program& p, softgpu::Stage stage, int which, StageResources& out) {
  // Sizes the arrays to the program's slots and empties them, so a slot that finds no usable
  // argument below stays null or empty.
  out.bindings.reset(p);
  // The caller must have checked that this root signature is set; draw and dispatch both return
  // before binding when it is null.
  const RootLayout& root = s.root[which]->layout;
  std::vector<RootArgument>& args = s.arguments[which];
  // Binds one descriptor into a slot, but only in the form the shader declared: a sampler
  // descriptor to a sampler slot, a buffer view to a buffer slot, texels to an image slot. Any
  // other pairing leaves the slot empty.
  auto bindDescriptor = [&](const Descriptor& d, const softgpu::ResourceUse& use, uint32_t slot) {
    if (d.kind == Descriptor::Kind::sampler) {
      if (use.slotKind == softgpu::SlotKind::Sampler)
        out.bindings.samplers[slot] = &out.samplers.emplace_back(d.sampler);
      return;
    }
    d3d11::soft::ViewMemory& v = out.views.emplace_back();
    // The entry was added first so that viewMemory fills it in its final place. On failure the
    // unused entry stays in the deque, and no slot points to it.
    if (!viewMemory(d, v)) return;
    // The image refers to its subresources by raw pointer. It can be set only now, when the vector
    // is filled and will not grow again.
    v.image.subs = v.subs.data();
    out.alive.push_back(d.resource);
    if (use.slotKind == softgpu::SlotKind::Buffer && v.buffer) out.bindings.buffers[slot] = v.bytes;
    if (use.slotKind == softgpu::SlotKind::Image && !v.subs.empty()) out.bindings.images[slot] = &v.image;
  };
  for (const softgpu::ResourceUse& use : p.resources) {
    for (uint32_t k = 0; k < use.count; ++k) {
      // An array of registers is bound one element at a time. With reg 3, firstSlot 5 and count 3,
      // the third element (k = 2) is register 5 in slot 7.
      const uint32_t reg = use.reg + k, slot = use.firstSlot + k;
      bool bound = false;
      // The first parameter that declares the register ends the search, even when its argument
      // proves unusable. That gives one message and an empty slot, not a fallback to another
      // parameter or a static sampler.
      for (size_t i = 0; i < root.parameters.size() && !bound; ++i) {
        const D3D12_ROOT_PARAMETER1& param = root.parameters[i];
        if (!visibleTo(param.ShaderVisibility, stage) || i >= args.size()) continue;
        const RootArgument& arg = args[i];
        switch (param.ParameterType) {
          case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
            // Tracks where an appended range starts, in descriptors from the table's base. Two
            // appended ranges of 3 and 2 start at 0 and 3. After a range at an explicit offset 8
            // with 2 descriptors, the next appended one starts at 10.
            uint32_t offset = 0;
            for (const auto& range : root.ranges[i]) {
              const uint32_t start = range.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND
                                         ? offset
                                         : range.OffsetInDescriptorsFromTableStart;
              // Must come before the test that skips a range, because ranges that do not match
              // still take up room in the table.
              offset = start + range.NumDescriptors;
              // The register is compared by subtraction, after the check that it is not below the
              // base. Adding base and count could overflow for an unbounded range, whose count is
              // 0xFFFFFFFF.
              if (registerClass(range.RangeType) != use.cls || range.RegisterSpace != use.space ||
                  reg < range.BaseShaderRegister || reg - range.BaseShaderRegister >= range.NumDescriptors)
                continue;
              bound = true;
              if (arg.kind != RootArgument::Kind::table) {
                s.device->error(format("Draw/Dispatch: root parameter %zu (a descriptor table) is not set", i),
                                D3D12_MESSAGE_ID_COMMAND_LIST_DESCRIPTOR_TABLE_NOT_SET);
                break;
              }
              // Handles advance by sizeof(Descriptor). With a range that starts at 3 and has base
              // register 2, register 4 is descriptor 3 + 4 - 2 = 5 of the table. The heap is read
              // here, at execution, so it shows what the slot holds now and not when the list was
              // recorded.
              const uint64_t handle = arg.value + uint64_t(start + reg - range.BaseShaderRegister) * sizeof(Descriptor);
              HeapSlot h = lookUpDescriptor(handle);
              if (!h.descriptor || !h.shaderVisible) {
                s.device->error(
                    format("Draw/Dispatch: descriptor table %zu points outside the shader-visible heaps", i),
                    D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE);
                break;
              }
              if (h.descriptor->kind != descriptorKind(use.cls)) {
                // An empty slot is left unbound without a message; only a descriptor of a
                // different kind is reported as misuse.
                if (h.descriptor->kind != Descriptor::Kind::empty)
                  s.device->error(
                      format("Draw/Dispatch: the descriptor for register %u of table %zu is of another kind", reg, i),
                      D3D12_MESSAGE_ID_GPU_BASED_VALIDATION_DESCRIPTOR_TYPE_MISMATCH);
                break;
              }
              bindDescriptor(*h.descriptor, use, slot);
              // Leaves the loop over ranges only. The loop over parameters ends because bound is
              // already true.
              break;
            }
            break;
          }
          case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
            if (use.cls == softgpu::RegisterClass::B && param.Constants.ShaderRegister == reg &&
                param.Constants.RegisterSpace == use.space) {
              bound = true;
              // Points straight into the argument, so args must not be resized until the draw is
              // over. The size comes from the root signature: constants the list has not set read
              // as zero, because the arguments start zeroed.
              out.bindings.buffers[slot] = {reinterpret_cast<uint8_t*>(args[i].constants),
                                            param.Constants.Num32BitValues * 4};
            }
            break;
          // The root descriptors: a constant buffer, shader resource or unordered-access view
          // given as a bare GPU address. They hold no format or size, so the shader sees the
          // buffer range that the address lookup returns.
          default: {
            if (registerClass(param.ParameterType) != use.cls || param.Descriptor.ShaderRegister != reg ||
                param.Descriptor.RegisterSpace != use.space)
              break;
            bound = true;
            AddressRange range = lookUpAddress(arg.value);
            if (arg.kind != RootArgument::Kind::address || !range.resource) {
              s.device->error(format("Draw/Dispatch: root parameter %zu holds no address of a live buffer", i),
                              D3D12_MESSAGE_ID_COMMAND_LIST_DESCRIPTOR_TABLE_NOT_SET);
              break;
            }
            // The clamp matters for ranges of 4 GiB and more: a plain cast to 32 bits would turn
            // exactly 4 GiB into a size of 0.
            if (use.slotKind == softgpu::SlotKind::Buffer)
              out.bindings.buffers[slot] = {range.data, uint32_t(std::min<uint64_t>(range.size, UINT32_MAX))};
            out.alive.push_back(std::move(range.resource));
            break;
          }
        }
      }
      // Static samplers are part of the root signature, not arguments, so they are consulted only
      // for sampler registers that no parameter has claimed.
      if (!bound && use.cls == softgpu::RegisterClass::S)
        for (const auto& st : root.staticSamplers)
          if (visibleTo(st.ShaderVisibility, stage) && st.ShaderRegister == reg && st.RegisterSpace == use.space &&
              use.slotKind == softgpu::SlotKind::Sampler)
            out.bindings.samplers[slot] = &out.samplers.emplace_back(staticSampler(st));
    }
  }
}

// Removing the device is what stops the rest of the work: the loop in ExecuteCommandLists checks
// for removal before each command. The callers still hold the shared GPU's lock here, so this must
// not draw or dispatch.
void hang(ExecutionState& s, const char* call) {
  s.device->message(
      D3D12_MESSAGE_SEVERITY_CORRUPTION, D3D12_MESSAGE_ID_DEVICE_REMOVAL_PROCESS_AT_FAULT,
      format("%s: a shader ran past its execution budget (it does not end); the device is removed", call));
  s.device->remove(DXGI_ERROR_DEVICE_HUNG);
}

// Serves both kinds of draw. count and first are in indices when indexed is set and in vertices
// otherwise; baseVertex matters only with indices and is passed as 0 without them.
struct DrawArgs {
  bool indexed;
  UINT count, instances, first;
  INT baseVertex;
  UINT firstInstance;
};

// Collects the list's state into one DrawCall and runs it to the end on this thread. The call
// holds raw pointers into buffers, targets and bindings, so alive, vsr and psr have to live until
// the draw returns.
void draw(ExecutionState& s, const DrawArgs& a) {
  PipelineState* p = s.pipeline;
  if (!p || p->compute || !s.root[0]) {
    s.device->error("Draw: no graphics pipeline state or no graphics root signature is set; nothing is drawn",
                    D3D12_MESSAGE_ID_COMMAND_LIST_PIPELINE_STATE_NOT_SET);
    return;
  }
  softgpu::DrawCall d;
  d.vs = p->vs;
  d.ps = p->ps;
  d.topology = topologyOf(s.topology);
  if (d.topology == softgpu::Topology::Unsupported) {
    s.device->error("Draw: the primitive topology is not set or not available",
                    D3D12_MESSAGE_ID_COMMAND_LIST_DRAW_INVALID_PRIMITIVETOPOLOGY);
    return;
  }
  // Joins the layout to the shader's inputs by semantic name and index. Inputs the GPU supplies
  // itself, marked by builtin, get no fetch, and neither does an input that no element names.
  for (const LayoutElement& e : p->layout)
    for (uint32_t i = 0; i < p->vs->inputs.size(); ++i)
      if (p->vs->inputs[i].builtin == softgpu::kNoBuiltin && p->vs->inputs[i].semantic == e.semantic &&
          p->vs->inputs[i].semanticIndex == e.index)
        d.fetches.push_back({i, e.format, e.slot, e.offset, e.perInstance, e.stepRate});
  std::vector<std::shared_ptr<d3dcore::Resource>> alive;
  for (uint32_t i = 0; i < D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
    const D3D12_VERTEX_BUFFER_VIEW& v = s.vertexBuffers[i];
    // An unset slot, or an address with no live buffer behind it, leaves this vertex buffer at its
    // default without a message.
    if (!v.BufferLocation) continue;
    AddressRange range = lookUpAddress(v.BufferLocation);
    if (!range.resource) continue;
    // The smaller of what the buffer holds and what the view claims: a view of 4096 bytes over a
    // range of 1000 is bound as 1000, which keeps fetches inside the allocation.
    d.vertexBuffers[i] = {range.data, uint32_t(std::min<uint64_t>(range.size, v.SizeInBytes)), v.StrideInBytes};
    alive.push_back(std::move(range.resource));
  }
  if (a.indexed) {
    // Any format other than R32_UINT is read as 16-bit indices, including the unknown format of a
    // list that has set no index buffer.
    d.indexBytes = s.indexBuffer.Format == DXGI_FORMAT_R32_UINT ? 4 : 2;
    AddressRange range = lookUpAddress(s.indexBuffer.BufferLocation);
    if (range.resource) {
      d.indexData = range.data;
      d.indexSize = uint32_t(std::min<uint64_t>(range.size, s.indexBuffer.SizeInBytes));
      alive.push_back(std::move(range.resource));
    }
  }
  d.count = a.count;
  d.instanceCount = a.instances;
  d.first = a.first;
  d.baseVertex = a.baseVertex;
  d.firstInstance = a.firstInstance;
  // Each list starts with both counts at zero and ClearState returns them there, so viewports and
  // scissors do not carry over from an earlier list.
  if (!s.viewportCount || !s.scissorCount) {
    s.device->message(D3D12_MESSAGE_SEVERITY_WARNING, D3D12_MESSAGE_ID_UNKNOWN,
                      "Draw: no viewport or no scissor rectangle is set; nothing is drawn");
    return;
  }
  const D3D12_VIEWPORT& vp = s.viewport;
  d.viewport = {vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height, vp.MinDepth, vp.MaxDepth};
  d.scissor = {s.scissor.left, s.scissor.top, s.scissor.right, s.scissor.bottom};
  d.raster = p->raster;
  d.blend = p->blend;
  d.depthStencil = p->depthStencil;
  memcpy(d.blendFactor, s.blendFactor, sizeof d.blendFactor);
  d.sampleMask = p->sampleMask;
  d.stencilRef = s.stencilRef;
  // Eight colour targets, with the depth-stencil view in the last place, index 8.
  // OMSetRenderTargets refuses more than 8 colour targets, so the loop below cannot reach that
  // entry.
  d3d11::soft::ViewMemory targets[9];
  for (UINT i = 0; i < s.targetCount; ++i)
    if (viewMemory(s.targets[i], targets[i])) {
      d.targets[i] = targets[i].target;
      alive.push_back(s.targets[i].resource);
    }
  if (viewMemory(s.depth, targets[8])) {
    d.depth = targets[8].target;
    alive.push_back(s.depth.resource);
  }
  StageResources vsr, psr;
  bindStage(s, *p->vs, softgpu::Stage::Vertex, 0, vsr);
  d.vsBindings = vsr.bindings.bindings();
  // A pipeline may have no pixel shader, as in a depth-only pass. The pixel bindings then keep
  // their default.
  if (p->ps) {
    bindStage(s, *p->ps, softgpu::Stage::Pixel, 0, psr);
    d.psBindings = psr.bindings.bindings();
  }
  // sharedGpu fills this lock, and it is held until the function returns, so other draws in the
  // process wait. All lookups and bindings are done before it is taken.
  std::unique_lock<std::mutex> lock;
  if (d3d11::soft::sharedGpu(lock).draw(d).hung) hang(s, "Draw");
}

// The compute counterpart of draw: it uses root signature 1 and its arguments, and ignores the
// graphics state. The group counts are known when recording but checked here, so a bad dispatch is
// reported as it runs and the list still closes.
void dispatch(ExecutionState& s, UINT x, UINT y, UINT z) {
  PipelineState* p = s.pipeline;
  if (!p || !p->compute || !s.root[1]) {
    s.device->error("Dispatch: no compute pipeline state or no compute root signature is set; nothing runs",
                    D3D12_MESSAGE_ID_COMMAND_LIST_PIPELINE_STATE_NOT_SET);
    return;
  }
  if (x > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION || y > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION ||
      z > D3D12_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION) {
    s.device->error("Dispatch: too many thread groups; nothing runs");
    return;
  }
  StageResources r;
  bindStage(s, *p->cs, softgpu::Stage::Compute, 1, r);
  std::unique_lock<std::mutex> lock;
  // The result reads the other way round from a draw's hung flag: false means that a shader ran
  // past its budget.
  if (!d3d11::soft::sharedGpu(lock).dispatch(p->cs, r.bindings.bindings(), x, y, z)) hang(s, "Dispatch");
}

// A copy location's memory: a subresource of a texture or a footprint in a buffer.
struct CopySpan {
  // First byte of the location. It is worked out when the copy is recorded, so the closure that
  // uses it must also hold a reference to the resource.
  uint8_t* data = nullptr;
  uint64_t rowPitch = 0, depthPitch = 0;
  // Extents stay in texels even for block-compressed formats, while the pitches count bytes per
  // row of blocks. CopyTextureRegion converts between the two.
  uint32_t width = 0, height = 0, depth = 0;  // texels
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// Reduces both kinds of copy location to a pointer, pitches and extents, so the copy need not care
// which side is a buffer. Returns false for anything that does not fit its resource, and the
// caller turns that into one error.
bool span(const D3D12_TEXTURE_COPY_LOCATION& l, CopySpan& out) {
  Resource* r = resourceOf(l.pResource);
  if (!r) return false;
  d3dcore::Resource& core = *r->core();
  if (l.Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) {
    // A buffer can be named only by a footprint and a texture only by a subresource index; the
    // opposite test below rejects the other mix.
    if (r->isBuffer() || l.SubresourceIndex >= core.subresourceCount()) return false;
    const d3dcore::SubresourceLayout& s = core.layout(l.SubresourceIndex);
    out = {reinterpret_cast<uint8_t*>(core.subresourceData(l.SubresourceIndex)),
           s.rowPitch,
           s.depthPitch,
           s.width,
           s.height,
           s.depth,
           r->desc().Format};
    return true;
  }
  if (!r->isBuffer()) return false;
  const D3D12_SUBRESOURCE_FOOTPRINT& f = l.PlacedFootprint.Footprint;
  const d3dcore::FormatInfo* info = d3dcore::formatInfo(f.Format);
  // The alignments are the platform's: row pitches are multiples of 256 and offsets multiples of
  // 512. Refusing zero extents also keeps the "rows - 1" below from wrapping.
  if (!info || f.Width == 0 || f.Height == 0 || f.Depth == 0 || f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT ||
      l.PlacedFootprint.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT)
    return false;
  // Counts rows of blocks, rounded up: a height of 10 with 4-texel blocks gives (10 + 3) / 4 = 3
  // rows.
  const uint64_t rows = (f.Height + info->blockSize - 1) / info->blockSize;
  const uint64_t rowBytes = uint64_t((f.Width + info->blockSize - 1) / info->blockSize) * info->bytesPerBlock;
  if (rowBytes > f.RowPitch) return false;
  // The last row needs only its own bytes, not a full pitch. Four rows of 100 bytes at a pitch of
  // 256 need 3 * 256 + 100 = 868 bytes, so a footprint that ends close to the buffer's end is
  // still accepted.
  const uint64_t bytes = uint64_t(f.RowPitch) * (rows * f.Depth - 1) + rowBytes;
  // The offset is compared first so that the subtraction cannot go below zero, and no sum is
  // formed that could overflow.
  if (l.PlacedFootprint.Offset > core.desc().width || bytes > core.desc().width - l.PlacedFootprint.Offset)
    return false;
  out = {reinterpret_cast<uint8_t*>(core.data()) + l.PlacedFootprint.Offset,
         f.RowPitch,
         f.RowPitch * rows,
         f.Width,
         f.Height,
         f.Depth,
         f.Format};
  return true;
}

}  // namespace

// ---- allocators ----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CommandAllocator::Reset() {
  // Only lists still recording stand in the way. Finished recordings are held by shared pointers
  // in the lists and in submitted work, so a reset does not disturb what a queue has yet to run.
  if (openLists.load() > 0) {
    device()->error("ID3D12CommandAllocator::Reset: a command list is still recording into the allocator",
                    D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CANNOT_RESET);
    return E_FAIL;
  }
  return S_OK;
}

// ---- command lists -----------------------------------------------------------------

CommandList::~CommandList() {
  // A list released while still open has to give its allocator back, or the allocator would count
  // as busy from then on. After Close the count has already been lowered, which open_ shows.
  if (open_ && allocator_) --allocator_->openLists;
}

HRESULT CommandList::open(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) {
  // The cast gives null for a null pointer as well as for an object of another class, so one test
  // covers both.
  auto* a = dynamic_cast<CommandAllocator*>(allocator);
  if (!a || a->type != type_) {
    device()->error("Reset: the allocator is null, foreign or of another list type",
                    D3D12_MESSAGE_ID_CREATECOMMANDLIST_NULL_COMMANDALLOCATOR);
    return E_INVALIDARG;
  }
  if (a->openLists.load() > 0) {
    device()->error("Reset: another command list is recording into the allocator",
                    D3D12_MESSAGE_ID_COMMAND_ALLOCATOR_CONTENTION);
    return E_INVALIDARG;
  }
  // Holding the allocator lets Close and the destructor lower openLists later, even if the
  // application has released it in the meantime.
  allocator_ = a;
  ++a->openLists;
  open_ = true;
  failed_ = false;
  // A new recording replaces the old one; the old one is not emptied. A queue that still holds the
  // previous recording can therefore run it while this list is being filled again.
  recording_ = std::make_shared<Recording>();
  // Comes last because it goes through record, which needs the list open and the recording in
  // place, and because a foreign pipeline sets failed_, which must not be cleared afterwards.
  if (initial) SetPipelineState(initial);
  return S_OK;
}

// The list ends up closed whether or not recording succeeded, and its allocator is free for
// another list. An error kept in failed_ since the last open is returned only here, as the
// recording methods themselves return nothing.
HRESULT STDMETHODCALLTYPE CommandList::Close() {
  if (!open_) {
    device()->error("Close: the command list is already closed", D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED);
    return E_FAIL;
  }
  open_ = false;
  --allocator_->openLists;
  return failed_ ? E_INVALIDARG : S_OK;
}

// Differs from the allocator's Reset: it needs a closed list and starts the next recording at
// once, with the list open on success.
HRESULT STDMETHODCALLTYPE CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) {
  if (open_) {
    device()->error("Reset: the command list is still open", D3D12_MESSAGE_ID_COMMAND_LIST_OPEN);
    return E_FAIL;
  }
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  return open(allocator, initial);
}

// For misuse found while recording: besides the message it marks the list, so that Close fails.
// Closures must report through the device instead, because the list may be closed or recording
// again when they run.
void CommandList::error(const std::string& text) {
  failed_ = true;
  device()->error(text);
}

// The one way into the recording. On a closed list the command is dropped with a message and the
// finished recording stays unchanged, so a list already submitted cannot gain commands.
bool CommandList::record(const char* call, Command command) {
  if (!open_) {
    device()->error(format("%s: the command list is closed", call), D3D12_MESSAGE_ID_COMMAND_LIST_CLOSED);
    return false;
  }
  recording_->commands.push_back(std::move(command));
  return true;
}

void STDMETHODCALLTYPE CommandList::ClearState(ID3D12PipelineState* pipeline) {
  // The closure owns this reference, so the raw pointer it leaves in the state is good for the
  // rest of the run. A null pipeline is allowed; draws then report that none is set.
  ComPtr<ID3D12PipelineState> p = pipeline;
  record("ClearState", [p](ExecutionState& s) {
    Device* device = s.device;
    s = ExecutionState{};
    s.device = device;
    s.pipeline = static_cast<PipelineState*>(p.Get());
  });
}

// Records the arguments only. Whether a pipeline, root signature and topology are set is known
// when the list runs, so draw does those checks.
void STDMETHODCALLTYPE CommandList::DrawInstanced(UINT vertices, UINT instances, UINT firstVertex, UINT firstInstance) {
  record("DrawInstanced",
         [a = DrawArgs{false, vertices, instances, firstVertex, 0, firstInstance}](ExecutionState& s) { draw(s, a); });
}

void STDMETHODCALLTYPE CommandList::DrawIndexedInstanced(UINT indices, UINT instances, UINT firstIndex, INT baseVertex,
                                                         UINT firstInstance) {
  record("DrawIndexedInstanced", [a = DrawArgs{true, indices, instances, firstIndex, baseVertex, firstInstance}](
                                     ExecutionState& s) { draw(s, a); });
}

void STDMETHODCALLTYPE CommandList::Dispatch(UINT x, UINT y, UINT z) {
  record("Dispatch", [x, y, z](ExecutionState& s) { dispatch(s, x, y, z); });
}

void STDMETHODCALLTYPE CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                                     UINT64 srcOffset, UINT64 bytes) {
  ComPtr<Resource> d = resourceOf(dst), s = resourceOf(src);
  if (!d || !s || !d->isBuffer() || !s->isBuffer()) return error("CopyBufferRegion: both resources must be buffers");
  const uint64_t dw = d->desc().Width, sw = s->desc().Width;
  // Each offset is checked before it is subtracted, so huge values cannot wrap around. For a
  // buffer of 100 bytes, offset 90 leaves 10, and a copy of 20 is refused.
  if (dstOffset > dw || bytes > dw - dstOffset || srcOffset > sw || bytes > sw - srcOffset)
    return error("CopyBufferRegion: the region lies outside a buffer");
  record("CopyBufferRegion", [d, s, dstOffset, srcOffset, bytes](ExecutionState& x) {
    // A buffer has a single subresource, hence the 0. Both checks may only report; the copy below
    // runs in either case.
    require(x, d.Get(), 0, D3D12_RESOURCE_STATE_COPY_DEST, "CopyBufferRegion");
    require(x, s.Get(), 0, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyBufferRegion");
    // memmove, because source and destination may be overlapping regions of the same buffer.
    memmove(reinterpret_cast<uint8_t*>(d->core()->data()) + dstOffset,
            reinterpret_cast<uint8_t*>(s->core()->data()) + srcOffset, bytes);
  });
}

void STDMETHODCALLTYPE CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z,
                                                      const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box) {
  // Both locations are resolved while recording, so the caller's structures can go away
  // afterwards. The closure works from these two copies.
  CopySpan to, from;
  if (!dst || !src || !span(*dst, to) || !span(*src, from))
    return error("CopyTextureRegion: a location is not a subresource of a texture or a whole footprint in a buffer");
  const d3dcore::FormatInfo* info = d3dcore::formatInfo(to.format);
  if (!info || !d3dcore::sameFormatFamily(to.format, from.format))
    return error("CopyTextureRegion: the formats of the two locations differ");
  // Without a box the whole source is copied. The box is in source texels, with right, bottom and
  // back exclusive.
  D3D12_BOX b = box ? *box : D3D12_BOX{0, 0, 0, from.width, from.height, from.depth};
  const uint32_t block = info->blockSize;
  // The destination sums are 64-bit, so a large x cannot wrap past the width check. Start
  // positions must lie on the block grid; right and bottom need not, since a compressed mip may be
  // smaller than a whole block.
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back || b.right > from.width || b.bottom > from.height ||
      b.back > from.depth || uint64_t(x) + (b.right - b.left) > to.width ||
      uint64_t(y) + (b.bottom - b.top) > to.height || uint64_t(z) + (b.back - b.front) > to.depth || b.left % block ||
      b.top % block || x % block || y % block)
    return error("CopyTextureRegion: the box or destination lies outside a location or off the block grid");
  // Captured by the closure for ownership as well as for the state checks: the data pointers in to
  // and from are valid only while these references exist.
  ComPtr<Resource> d = resourceOf(dst->pResource), s = resourceOf(src->pResource);
  // A footprint lies in a buffer, whose only subresource is 0. A texture location names its own.
  const UINT dSub = dst->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX ? dst->SubresourceIndex : 0;
  const UINT sSub = src->Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX ? src->SubresourceIndex : 0;
  record("CopyTextureRegion", [=](ExecutionState& state) {
    require(state, d.Get(), dSub, D3D12_RESOURCE_STATE_COPY_DEST, "CopyTextureRegion");
    require(state, s.Get(), sSub, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyTextureRegion");
    // Widths round up to whole blocks: 10 texels in 4-texel blocks of 8 bytes are 3 blocks, or 24
    // bytes a row.
    const uint64_t rowBytes = uint64_t((b.right - b.left + block - 1) / block) * info->bytesPerBlock;
    const uint32_t rows = (b.bottom - b.top + block - 1) / block;
    // Copies one row of blocks at a time, as the two sides may have different pitches. Positions
    // are divided by the block size first: x = 8 with 4-texel blocks of 8 bytes starts 16 bytes
    // into the row.
    for (uint32_t k = 0; k < b.back - b.front; ++k)
      for (uint32_t r = 0; r < rows; ++r)
        memmove(to.data + (z + k) * to.depthPitch + (y / block + r) * to.rowPitch +
                    uint64_t(x / block) * info->bytesPerBlock,
                from.data + (b.front + k) * from.depthPitch + (b.top / block + r) * from.rowPitch +
                    uint64_t(b.left / block) * info->bytesPerBlock,
                rowBytes);
  });
}

void STDMETHODCALLTYPE CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
  ComPtr<Resource> d = resourceOf(dst), s = resourceOf(src);
  // Refusing the same resource on both sides is also what permits memcpy in the closure, as the
  // two ranges cannot be one and the same.
  if (!d || !s || d.Get() == s.Get()) return error("CopyResource: the resources are null, foreign or the same one");
  const D3D12_RESOURCE_DESC& a = d->desc();
  const D3D12_RESOURCE_DESC& b = s->desc();
  // Equal total sizes let the closure copy the whole storage, with every mip and slice, in a
  // single call. The formats may differ inside one family, because the bytes are moved without
  // conversion.
  if (a.Dimension != b.Dimension || a.Width != b.Width || a.Height != b.Height ||
      a.DepthOrArraySize != b.DepthOrArraySize || d->core()->size() != s->core()->size() ||
      !d3dcore::sameFormatFamily(a.Format, b.Format) || d->core()->subresourceCount() != s->core()->subresourceCount())
    return error("CopyResource: the resources differ in dimension, size, mips or format family");
  record("CopyResource", [d, s](ExecutionState& x) {
    require(x, d.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST, "CopyResource");
    require(x, s.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_SOURCE, "CopyResource");
    memcpy(d->core()->data(), s->core()->data(), d->core()->size());
  });
}

void STDMETHODCALLTYPE CommandList::ResolveSubresource(ID3D12Resource* dst, UINT dstSub, ID3D12Resource* src,
                                                       UINT srcSub, DXGI_FORMAT format) {
  ComPtr<Resource> d = resourceOf(dst), s = resourceOf(src);
  // The source needs at least 2 samples and the destination exactly 1. Both subresource indices
  // are checked here, so the closure can use them directly.
  if (!d || !s || dstSub >= d->core()->subresourceCount() || srcSub >= s->core()->subresourceCount() ||
      s->desc().SampleDesc.Count < 2 || d->desc().SampleDesc.Count != 1)
    return error("ResolveSubresource: the source must be multisampled and the destination not");
  record("ResolveSubresource", [=](ExecutionState& x) {
    require(x, d.Get(), dstSub, D3D12_RESOURCE_STATE_RESOLVE_DEST, "ResolveSubresource");
    require(x, s.Get(), srcSub, D3D12_RESOURCE_STATE_RESOLVE_SOURCE, "ResolveSubresource");
    // Neither target is given a format: the one passed by the caller goes to resolveTarget
    // separately and decides how the samples are read.
    softgpu::Target from, to;
    from.sub = d3d11::soft::subresource(*s->core(), srcSub);
    from.samples = s->desc().SampleDesc.Count;
    to.sub = d3d11::soft::subresource(*d->core(), dstSub);
    if (!softgpu::resolveTarget(from, to, format)) x.device->error("ResolveSubresource: the format cannot be resolved");
  });
}

void STDMETHODCALLTYPE CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  record("IASetPrimitiveTopology", [topology](ExecutionState& s) { s.topology = topology; });
}

void STDMETHODCALLTYPE CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
  if (count && !viewports) return error("RSSetViewports: no viewports");
  // Copied by value, since the caller's array need not outlive the call. A count of 0 is recorded
  // too, and makes later draws do nothing until a viewport is set.
  D3D12_VIEWPORT v = count ? viewports[0] : D3D12_VIEWPORT{};
  record("RSSetViewports", [count, v](ExecutionState& s) {
    s.viewportCount = count;
    s.viewport = v;
  });
}

void STDMETHODCALLTYPE CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
  if (count && !rects) return error("RSSetScissorRects: no rectangles");
  D3D12_RECT r = count ? rects[0] : D3D12_RECT{};
  record("RSSetScissorRects", [count, r](ExecutionState& s) {
    s.scissorCount = count;
    s.scissor = r;
  });
}

void STDMETHODCALLTYPE CommandList::OMSetBlendFactor(const FLOAT factor[4]) {
  // A null factor means 1 in each channel, so this array is filled with ones before the caller's
  // values, if any, replace them.
  std::array<float, 4> f{1, 1, 1, 1};
  if (factor) std::copy(factor, factor + 4, f.begin());
  record("OMSetBlendFactor", [f](ExecutionState& s) { std::copy(f.begin(), f.end(), s.blendFactor); });
}

void STDMETHODCALLTYPE CommandList::OMSetStencilRef(UINT ref) {
  record("OMSetStencilRef", [ref](ExecutionState& s) { s.stencilRef = ref; });
}

void STDMETHODCALLTYPE CommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
  // The closure keeps this reference while the execution state holds only the raw pointer, so the
  // application may release the pipeline as soon as the list is recorded.
  ComPtr<PipelineState> p = dynamic_cast<PipelineState*>(pipeline);
  if (!p) return error("SetPipelineState: null or foreign pipeline state");
  record("SetPipelineState", [p](ExecutionState& s) { s.pipeline = p.Get(); });
}

void STDMETHODCALLTYPE CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  if (count && !barriers) return error("ResourceBarrier: no barriers");
  // Each barrier is judged by itself: a faulty one marks the list as failed and is skipped, while
  // the others in the same call are still recorded, each as its own command.
  for (UINT i = 0; i < count; ++i) {
    const D3D12_RESOURCE_BARRIER& b = barriers[i];
    // These two kinds carry no before and after states, so there is nothing to track, and the
    // closures of a list run one after another in any case.
    if (b.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV || b.Type == D3D12_RESOURCE_BARRIER_TYPE_ALIASING) continue;
    if (b.Type != D3D12_RESOURCE_BARRIER_TYPE_TRANSITION) {
      error("ResourceBarrier: unknown barrier type");
      continue;
    }
    ComPtr<Resource> r = resourceOf(b.Transition.pResource);
    if (!r) {
      error("ResourceBarrier: a transition barrier names no resource of this stand-in");
      continue;
    }
    const UINT sub = b.Transition.Subresource;
    // Checked while recording, so the closure can index the states without a bounds test of its
    // own.
    if (sub != D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES && sub >= r->states.size()) {
      error(format("ResourceBarrier: subresource %u does not exist", sub));
      continue;
    }
    // Reported straight to the device, so the list is not marked as failed, and the barrier is
    // recorded all the same. The buffer check below works in the same way.
    if (b.Transition.StateBefore == b.Transition.StateAfter)
      device()->error(format("ResourceBarrier: the before and after states (0x%X) of resource %p are the same",
                             unsigned(b.Transition.StateBefore), static_cast<void*>(r.Get())),
                      D3D12_MESSAGE_ID_RESOURCE_BARRIER_MATCHING_STATES);
    if (r->desc().Dimension == D3D12_RESOURCE_DIMENSION_BUFFER &&
        (b.Transition.StateAfter & (D3D12_RESOURCE_STATE_RENDER_TARGET | D3D12_RESOURCE_STATE_DEPTH_WRITE)))
      device()->error("ResourceBarrier: a buffer cannot become a render or depth target",
                      D3D12_MESSAGE_ID_RESOURCE_BARRIER_MISSING_BIND_FLAGS);
    const D3D12_RESOURCE_STATES before = b.Transition.StateBefore, after = b.Transition.StateAfter;
    record("ResourceBarrier", [r, sub, before, after](ExecutionState& s) {
      std::lock_guard lock(r->stateMutex);
      const UINT first = sub == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? 0 : sub;
      const UINT last = sub == D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES ? UINT(r->states.size()) : sub + 1;
      for (UINT k = first; k < last; ++k) {
        // An exact comparison, unlike the inclusion test in require: the barrier must name the
        // whole current state, not one bit of it.
        if (r->states[k] != before)
          s.device->error(format("ResourceBarrier: the before state (0x%X) of resource %p (subresource %u) does not "
                                 "match its current state (0x%X)",
                                 unsigned(before), static_cast<void*>(r.Get()), k, unsigned(r->states[k])),
                          D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH);
        // Taken even after a mismatch, so that later checks follow what the application declared
        // and one wrong before state does not set off a chain of messages.
        r->states[k] = after;
      }
    });
  }
}

void STDMETHODCALLTYPE CommandList::ExecuteBundle(ID3D12GraphicsCommandList*) {
  error("ExecuteBundle: bundles are not available");
}

void STDMETHODCALLTYPE CommandList::SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) {
  // One flag per heap type: CBV/SRV/UAV is 0 and sampler is 1. The test for a type above SAMPLER
  // comes first in the condition, so the array is not read past its end.
  bool types[2] = {};
  for (UINT i = 0; i < count; ++i) {
    auto* h = dynamic_cast<DescriptorHeap*>(heaps ? heaps[i] : nullptr);
    if (!h || !(h->desc().Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) ||
        h->desc().Type > D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER || types[h->desc().Type])
      return error("SetDescriptorHeaps: at most one shader-visible CBV/SRV/UAV heap and one sampler heap");
    // Nothing is recorded: handles are looked up by their own value when they are used, so a draw
    // does not need to know which heaps are set.
    types[h->desc().Type] = true;
  }
}

void STDMETHODCALLTYPE CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) {
  // A null or foreign signature is recorded as null without a message here. The next dispatch
  // finds no root signature and reports that.
  ComPtr<RootSignature> r = dynamic_cast<RootSignature*>(signature);
  record("SetComputeRootSignature", [r](ExecutionState& s) {
    s.root[1] = r.Get();
    // Replaces the old arguments with empty ones, one per parameter. Tables, addresses and
    // constants must therefore be set after the signature, not before it.
    s.arguments[1].assign(r ? r->layout.parameters.size() : 0, {});
  });
}

void STDMETHODCALLTYPE CommandList::SetGraphicsRootSignature(ID3D12RootSignature* signature) {
  ComPtr<RootSignature> r = dynamic_cast<RootSignature*>(signature);
  record("SetGraphicsRootSignature", [r](ExecutionState& s) {
    s.root[0] = r.Get();
    s.arguments[0].assign(r ? r->layout.parameters.size() : 0, {});
  });
}

// Common path of the root argument setters; set writes the one argument. The index can be checked
// only at run time, as the signature in force depends on the commands before it. With no signature
// the vector is empty and any index is reported.
void CommandList::setRoot(bool compute, UINT index, std::function<void(RootArgument&)> set) {
  record("SetRoot*", [compute, index, set = std::move(set)](ExecutionState& s) {
    std::vector<RootArgument>& args = s.arguments[compute ? 1 : 0];
    if (index >= args.size()) {
      s.device->error(format("SetRoot*: root parameter %u is beyond the root signature", index),
                      D3D12_MESSAGE_ID_UNKNOWN);
      return;
    }
    set(args[index]);
  });
}

void STDMETHODCALLTYPE CommandList::SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  // Only the handle is stored. bindStage resolves it for each draw or dispatch, so descriptors
  // written into the heap before the work runs are the ones used.
  setRoot(true, index, [v = base.ptr](RootArgument& a) { a.kind = RootArgument::Kind::table, a.value = v; });
}
void STDMETHODCALLTYPE CommandList::SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) {
  setRoot(false, index, [v = base.ptr](RootArgument& a) { a.kind = RootArgument::Kind::table, a.value = v; });
}
void STDMETHODCALLTYPE CommandList::SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) {
  // Passing the address of a parameter is fine here, because the values are copied before the call
  // returns.
  SetComputeRoot32BitConstants(index, 1, &value, offset);
}
void STDMETHODCALLTYPE CommandList::SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) {
  SetGraphicsRoot32BitConstants(index, 1, &value, offset);
}
void STDMETHODCALLTYPE CommandList::SetComputeRoot32BitConstants(UINT index, UINT count, const void* values,
                                                                 UINT offset) {
  // The sum is 64-bit, so an offset of 0xFFFFFFFF with one value is refused and does not wrap to
  // 0.
  if (!values || uint64_t(offset) + count > 64) return error("SetComputeRoot32BitConstants: the values do not fit");
  std::vector<uint32_t> v(static_cast<const uint32_t*>(values), static_cast<const uint32_t*>(values) + count);
  setRoot(true, index, [v, offset](RootArgument& a) {
    a.kind = RootArgument::Kind::constants;
    // Overwrites only the given values and keeps the rest: four constants set at offset 0, then
    // two at offset 2, leave the first two as they were.
    std::copy(v.begin(), v.end(), a.constants + offset);
  });
}
void STDMETHODCALLTYPE CommandList::SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* values,
                                                                  UINT offset) {
  if (!values || uint64_t(offset) + count > 64) return error("SetGraphicsRoot32BitConstants: the values do not fit");
  std::vector<uint32_t> v(static_cast<const uint32_t*>(values), static_cast<const uint32_t*>(values) + count);
  setRoot(false, index, [v, offset](RootArgument& a) {
    a.kind = RootArgument::Kind::constants;
    std::copy(v.begin(), v.end(), a.constants + offset);
  });
}

// The six setters differ only in name and in the graphics or compute side. All store the same kind
// of argument; whether the address acts as a constant buffer, shader resource or unordered-access
// view is decided in bindStage by the parameter type in the root signature.
#define ULVO_ROOT_ADDRESS(NAME, COMPUTE)                                                    \
  void STDMETHODCALLTYPE CommandList::NAME(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) { \
    setRoot(COMPUTE, index, [address](RootArgument& a) {                                    \
      a.kind = RootArgument::Kind::address;                                                 \
      a.value = address;                                                                    \
    });                                                                                     \
  }
ULVO_ROOT_ADDRESS(SetComputeRootConstantBufferView, true)
ULVO_ROOT_ADDRESS(SetGraphicsRootConstantBufferView, false)
ULVO_ROOT_ADDRESS(SetComputeRootShaderResourceView, true)
ULVO_ROOT_ADDRESS(SetGraphicsRootShaderResourceView, false)
ULVO_ROOT_ADDRESS(SetComputeRootUnorderedAccessView, true)
ULVO_ROOT_ADDRESS(SetGraphicsRootUnorderedAccessView, false)
#undef ULVO_ROOT_ADDRESS

void STDMETHODCALLTYPE CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
  // A null view is recorded as an all-zero one, which takes the place of any index buffer set
  // earlier.
  D3D12_INDEX_BUFFER_VIEW v = view ? *view : D3D12_INDEX_BUFFER_VIEW{};
  record("IASetIndexBuffer", [v](ExecutionState& s) { s.indexBuffer = v; });
}

void STDMETHODCALLTYPE CommandList::IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
  if (uint64_t(start) + count > D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
    return error("IASetVertexBuffers: the slots lie beyond the input assembler's");
  // The entries start zeroed, so a null array unbinds the slots: draw skips a view without an
  // address. A start of 2 and count of 3 touch slots 2 to 4 and leave the others alone.
  std::vector<D3D12_VERTEX_BUFFER_VIEW> v(count);
  if (views) std::copy(views, views + count, v.begin());
  record("IASetVertexBuffers",
         [start, v](ExecutionState& s) { std::copy(v.begin(), v.end(), s.vertexBuffers + start); });
}

void STDMETHODCALLTYPE CommandList::SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) {
  error("SOSetTargets: stream output is not available");
}

// The views are read as the call is recorded, as on the platform.
void STDMETHODCALLTYPE CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets,
                                                       BOOL range, const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) {
  if (count > 8 || (count && !targets)) return error("OMSetRenderTargets: more than 8 targets, or none given");
  std::array<Descriptor, 8> views;
  for (UINT i = 0; i < count; ++i) {
    // With range set, the targets lie side by side in one heap, and only the first handle is read;
    // target 2 is then two descriptors after it. Otherwise each target has its own handle.
    HeapSlot h = lookUpDescriptor(range ? targets[0].ptr + i * sizeof(Descriptor) : targets[i].ptr);
    if (!h.descriptor || h.type != D3D12_DESCRIPTOR_HEAP_TYPE_RTV)
      return error(format("OMSetRenderTargets: target %u is not in a live RTV heap", i));
    views[i] = *h.descriptor;
  }
  // Stays empty when no depth-stencil view is given, and recording it in that form clears a depth
  // target set earlier.
  Descriptor depth;
  if (depthStencil) {
    HeapSlot h = lookUpDescriptor(depthStencil->ptr);
    if (!h.descriptor || h.type != D3D12_DESCRIPTOR_HEAP_TYPE_DSV)
      return error("OMSetRenderTargets: the depth-stencil view is not in a live DSV heap");
    depth = *h.descriptor;
  }
  record("OMSetRenderTargets", [count, views, depth](ExecutionState& s) {
    s.targetCount = count;
    // Copies all eight entries, not just count of them, so targets from an earlier call do not
    // linger in the unused places.
    std::copy(views.begin(), views.end(), s.targets);
    s.depth = depth;
  });
}

namespace {

// The part of a target inside a rectangle (the whole target when rects is empty).
std::vector<softgpu::Target> rectangles(const softgpu::Target& t, const std::vector<D3D12_RECT>& rects) {
  // No rectangles means the whole target. That differs from rectangles that all miss it: these
  // give an empty result, and nothing is cleared.
  if (rects.empty()) return {t};
  std::vector<softgpu::Target> out;
  // The samples of a texel lie next to each other in a row, so a step to the right covers all of
  // them: with 4 bytes and 4 samples, left = 10 is 160 bytes in.
  const uint32_t bytes = softgpu::formatBytes(t.format) * t.samples;
  for (const D3D12_RECT& r : rects) {
    // Clips to the target on all four sides. Direct3D rectangles are signed, so a negative left or
    // top has to become 0 before it is used as an offset.
    const int32_t left = std::max<int32_t>(r.left, 0), top = std::max<int32_t>(r.top, 0);
    const int32_t right = std::min<int32_t>(r.right, int32_t(t.sub.width)),
                  bottom = std::min<int32_t>(r.bottom, int32_t(t.sub.height));
    if (left >= right || top >= bottom) continue;
    softgpu::Target part = t;
    // Moves the start to the rectangle's corner and shrinks the extents but keeps the row pitch,
    // so the clear functions still step over full rows of the original surface.
    part.sub.data += size_t(top) * t.sub.rowPitch + size_t(left) * bytes;
    part.sub.width = uint32_t(right - left);
    part.sub.height = uint32_t(bottom - top);
    out.push_back(part);
  }
  return out;
}

}  // namespace

void STDMETHODCALLTYPE CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags,
                                                          FLOAT depth, UINT8 stencil, UINT rectCount,
                                                          const D3D12_RECT* rects) {
  HeapSlot h = lookUpDescriptor(view.ptr);
  if (!h.descriptor || h.type != D3D12_DESCRIPTOR_HEAP_TYPE_DSV || h.descriptor->kind != Descriptor::Kind::dsv)
    return error("ClearDepthStencilView: the view is not a depth-stencil view in a live DSV heap");
  // The descriptor is copied now, so the heap slot can be reused before the queue runs the clear.
  Descriptor d = *h.descriptor;
  // A null pointer gives an empty vector whatever rectCount says, and an empty vector makes
  // rectangles return the whole view.
  std::vector<D3D12_RECT> r(rects, rects ? rects + rectCount : rects);
  record("ClearDepthStencilView", [d, flags, depth, stencil, r](ExecutionState&) {
    d3d11::soft::ViewMemory v;
    if (!viewMemory(d, v)) return;
    for (const softgpu::Target& t : rectangles(v.target, r))
      d3d11::soft::clearDepthStencil(t, flags & D3D12_CLEAR_FLAG_DEPTH, flags & D3D12_CLEAR_FLAG_STENCIL, depth,
                                     stencil);
  });
}

void STDMETHODCALLTYPE CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4],
                                                          UINT rectCount, const D3D12_RECT* rects) {
  HeapSlot h = lookUpDescriptor(view.ptr);
  if (!h.descriptor || h.type != D3D12_DESCRIPTOR_HEAP_TYPE_RTV || !color)
    return error("ClearRenderTargetView: the view is not in a live RTV heap, or no colour");
  Descriptor d = *h.descriptor;
  // The colour stays as four floats until the clear runs; clearTarget then converts it to the
  // view's format once and repeats that texel.
  std::array<float, 4> c{color[0], color[1], color[2], color[3]};
  std::vector<D3D12_RECT> r(rects, rects ? rects + rectCount : rects);
  record("ClearRenderTargetView", [d, c, r](ExecutionState&) {
    d3d11::soft::ViewMemory v;
    if (!viewMemory(d, v)) return;
    for (const softgpu::Target& t : rectangles(v.target, r)) d3d11::soft::clearTarget(t, c.data());
  });
}

namespace {

// The checks of both UAV clears: the GPU handle in a shader-visible heap, the
// CPU handle in a CPU-only one, both unordered-access views of the resource.
bool uavClear(Device* device, const char* call, D3D12_GPU_DESCRIPTOR_HANDLE gpu, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
              ID3D12Resource* resource, Descriptor& out) {
  HeapSlot g = lookUpDescriptor(gpu.ptr), c = lookUpDescriptor(cpu.ptr);
  Resource* r = resourceOf(resource);
  if (!g.descriptor || !g.shaderVisible || !c.descriptor || c.shaderVisible) {
    device->error(
        format("%s: the GPU handle must be in a shader-visible heap and the CPU handle in a CPU-only one", call),
        D3D12_MESSAGE_ID_CLEAR_UNORDERED_ACCESS_VIEW_INVALID_DESCRIPTOR_HANDLE);
    return false;
  }
  // The null test comes first, as the last comparison needs the resource. The CPU-side descriptor
  // is the one compared with the resource and handed back for the clear; the GPU-side one is
  // checked only for its heap.
  if (!r || c.descriptor->kind != Descriptor::Kind::uav || c.descriptor->resource != r->core()) {
    device->error(format("%s: the views are not unordered-access views of the resource", call),
                  D3D12_MESSAGE_ID_CLEARUNORDEREDACCESSVIEW_INVALID_RESOURCE_PTR);
    return false;
  }
  out = *c.descriptor;
  return true;
}

}  // namespace

// One body for both UAV clears, which differ in the type of their values. T picks the bit-exact
// integer fill for UINT and the converting one for FLOAT.
template <class T>
void CommandList::clearUav(const char* call, D3D12_GPU_DESCRIPTOR_HANDLE gpu, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                           ID3D12Resource* resource, const T values[4]) {
  Descriptor d;
  if (!values || !uavClear(device(), call, gpu, cpu, resource, d)) {
    // uavClear reports straight to the device and does not know the list, so the failure has to be
    // noted here for Close to return it.
    failed_ = true;
    return;
  }
  ComPtr<Resource> r = resourceOf(resource);
  std::array<T, 4> v{values[0], values[1], values[2], values[3]};
  record(call, [d, r, v, call](ExecutionState& s) {
    // Checks every subresource of the resource, even if the view covers only some of them.
    require(s, r.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, call);
    d3d11::soft::ViewMemory m;
    if (!viewMemory(d, m)) return;
    if constexpr (std::is_same_v<T, UINT>)
      d3d11::soft::clearUavUint(m, v.data());
    else
      d3d11::soft::clearUavFloat(m, v.data());
  });
}

void STDMETHODCALLTYPE CommandList::ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpu,
                                                                 D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                                 ID3D12Resource* resource, const UINT values[4], UINT,
                                                                 const D3D12_RECT*) {
  clearUav("ClearUnorderedAccessViewUint", gpu, cpu, resource, values);
}

void STDMETHODCALLTYPE CommandList::ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpu,
                                                                  D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                                  ID3D12Resource* resource, const FLOAT values[4], UINT,
                                                                  const D3D12_RECT*) {
  clearUav("ClearUnorderedAccessViewFloat", gpu, cpu, resource, values);
}

void STDMETHODCALLTYPE CommandList::BeginQuery(ID3D12QueryHeap*, D3D12_QUERY_TYPE, UINT) {
  error("BeginQuery: only timestamp queries are available, and they are only ended");
}

void STDMETHODCALLTYPE CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
  auto* h = dynamic_cast<QueryHeap*>(heap);
  if (!h || type != D3D12_QUERY_TYPE_TIMESTAMP || h->desc.Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP ||
      index >= h->desc.Count)
    return error("EndQuery: not a timestamp query inside a timestamp query heap");
  // The time is read when the queue reaches this command, not when it is recorded, so two such
  // queries measure the work that ran between them.
  record("EndQuery", [values = h->values, index](ExecutionState&) { (*values)[index] = timestampNow(); });
}

void STDMETHODCALLTYPE CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT first,
                                                     UINT count, ID3D12Resource* destination, UINT64 offset) {
  auto* h = dynamic_cast<QueryHeap*>(heap);
  ComPtr<Resource> d = resourceOf(destination);
  // Each result takes 8 bytes, and the product is 64-bit so that a large count cannot wrap. In a
  // buffer of 64 bytes, offset 48 leaves room for 2 results.
  if (!h || type != D3D12_QUERY_TYPE_TIMESTAMP || uint64_t(first) + count > h->desc.Count || !d || !d->isBuffer() ||
      offset % 8 || offset > d->desc().Width || uint64_t(count) * 8 > d->desc().Width - offset)
    return error("ResolveQueryData: the queries or the 8-byte aligned destination range are out of bounds");
  record("ResolveQueryData", [values = h->values, first, count, d, offset](ExecutionState& s) {
    require(s, d.Get(), 0, D3D12_RESOURCE_STATE_COPY_DEST, "ResolveQueryData");
    // Copies what the heap holds at this point of the run, so the queries should be ended earlier
    // in the list or in work submitted before it.
    memcpy(reinterpret_cast<uint8_t*>(d->core()->data()) + offset, values->data() + first, size_t(count) * 8);
  });
}

void STDMETHODCALLTYPE CommandList::SetPredication(ID3D12Resource* buffer, UINT64, D3D12_PREDICATION_OP) {
  // A null buffer switches predication off, which is already the state here, so only a real buffer
  // fails the list.
  if (buffer) error("SetPredication: predication is not available");
}

void STDMETHODCALLTYPE CommandList::CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                              const D3D12_TILE_REGION_SIZE*, ID3D12Resource*, UINT64,
                                              D3D12_TILE_COPY_FLAGS) {
  error("CopyTiles: tiled resources are not available");
}

void STDMETHODCALLTYPE CommandList::ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64,
                                                    ID3D12Resource*, UINT64) {
  error("ExecuteIndirect: indirect execution is not available");
}

// ---- the later list interfaces --------------------------------------------------------

void STDMETHODCALLTYPE CommandList::AtomicCopyBufferUINT(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                                         ID3D12Resource* const*,
                                                         const D3D12_SUBRESOURCE_RANGE_UINT64*) {
  // Like the other calls without support, this goes through error, so the application learns of it
  // twice: by the message at once and by the failed Close later.
  error("AtomicCopyBufferUINT: atomic copies are not available");
}
void STDMETHODCALLTYPE CommandList::AtomicCopyBufferUINT64(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT,
                                                           ID3D12Resource* const*,
                                                           const D3D12_SUBRESOURCE_RANGE_UINT64*) {
  error("AtomicCopyBufferUINT64: atomic copies are not available");
}
void STDMETHODCALLTYPE CommandList::OMSetDepthBounds(FLOAT, FLOAT) {
  error("OMSetDepthBounds: depth-bounds tests are not available");
}
void STDMETHODCALLTYPE CommandList::SetSamplePositions(UINT, UINT, D3D12_SAMPLE_POSITION*) {
  error("SetSamplePositions: programmable sample positions are not available");
}
void STDMETHODCALLTYPE CommandList::ResolveSubresourceRegion(ID3D12Resource*, UINT, UINT, UINT, ID3D12Resource*, UINT,
                                                             D3D12_RECT*, DXGI_FORMAT, D3D12_RESOLVE_MODE) {
  error("ResolveSubresourceRegion: region resolves are not available; use ResolveSubresource");
}
void STDMETHODCALLTYPE CommandList::SetViewInstanceMask(UINT mask) {
  // Masks 0 and 1 select at most the first view, so they are accepted without recording anything;
  // a higher bit would need view instancing.
  if (mask > 1) error("SetViewInstanceMask: view instancing is not available");
}

void STDMETHODCALLTYPE CommandList::WriteBufferImmediate(UINT count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER* params,
                                                         const D3D12_WRITEBUFFERIMMEDIATE_MODE*) {
  if (count && !params) return error("WriteBufferImmediate: no parameters");
  // The parameters are copied while recording, but the addresses in them are looked up only when
  // the list runs, so each buffer must still be alive then.
  std::vector<D3D12_WRITEBUFFERIMMEDIATE_PARAMETER> writes(params, params + count);
  record("WriteBufferImmediate", [writes](ExecutionState& s) {
    for (const auto& w : writes) {
      AddressRange range = lookUpAddress(w.Dest);
      if (!range.resource || range.size < 4 || w.Dest % 4) {
        s.device->error("WriteBufferImmediate: the address is not four aligned bytes of a live buffer");
        // One bad address does not stop the remaining writes of the call.
        continue;
      }
      memcpy(range.data, &w.Value, 4);
    }
  });
}

void STDMETHODCALLTYPE CommandList::SetProtectedResourceSession(ID3D12ProtectedResourceSession* session) {
  if (session) error("SetProtectedResourceSession: protected sessions are not available");
}

void STDMETHODCALLTYPE CommandList::BeginRenderPass(UINT, const D3D12_RENDER_PASS_RENDER_TARGET_DESC*,
                                                    const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC*,
                                                    D3D12_RENDER_PASS_FLAGS) {
  error("BeginRenderPass: render passes are not available (tier 0)");
}
void STDMETHODCALLTYPE CommandList::EndRenderPass() {
  error("EndRenderPass: render passes are not available (tier 0)");
}
void STDMETHODCALLTYPE CommandList::InitializeMetaCommand(ID3D12MetaCommand*, const void*, SIZE_T) {
  error("InitializeMetaCommand: meta commands are not available");
}
void STDMETHODCALLTYPE CommandList::ExecuteMetaCommand(ID3D12MetaCommand*, const void*, SIZE_T) {
  error("ExecuteMetaCommand: meta commands are not available");
}

// Inputs are read now; the memory they name, the source and the destination
// when the queue runs the build.
void STDMETHODCALLTYPE CommandList::BuildRaytracingAccelerationStructure(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT postbuildCount,
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*) {
  // A compile-time constant, which the closure below can use without capturing it.
  constexpr const char* call = "BuildRaytracingAccelerationStructure";
  if (device()->raytracingTier() == D3D12_RAYTRACING_TIER_NOT_SUPPORTED)
    return error(format("%s: ray tracing is not available on this device", call));
  if (!desc) return error(format("%s: no description", call));
  if (postbuildCount) return error(format("%s: postbuild information is not available", call));
  StructureInputs in;
  std::string why;
  // Checks the inputs and works out the result and scratch sizes now, so a bad description fails
  // the list at recording. On failure, why holds the text for the message.
  if (!planStructure(desc->Inputs, in, &why)) return error(format("%s: %s", call, why.c_str()));
  const bool update = in.flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  if (update && !desc->SourceAccelerationStructureData)
    return error(format("%s: an update names no source structure", call));
  const D3D12_GPU_VIRTUAL_ADDRESS destination = desc->DestAccelerationStructureData,
                                  source = desc->SourceAccelerationStructureData,
                                  scratch = desc->ScratchAccelerationStructureData;
  record(call, [in = std::move(in), destination, source, scratch, update](ExecutionState& s) {
    // GPU addresses become memory only here. The two ranges live until the closure ends, which
    // keeps the destination buffer alive while the structure is written.
    AddressRange to = lookUpAddress(destination), scratchRange = lookUpAddress(scratch);
    if (!to.resource || to.size < in.resultBytes) {
      s.device->error(format("%s: the destination is not %llu bytes of a live buffer; nothing is built", call,
                             static_cast<unsigned long long>(in.resultBytes)));
      return;
    }
    // An update and a full build have different scratch needs. The scratch range is only checked
    // for size; writeStructure is given no pointer to it.
    const uint64_t needed = update ? in.updateScratchBytes : in.scratchBytes;
    if (!scratchRange.resource || scratchRange.size < needed) {
      s.device->error(format("%s: the scratch is not %llu bytes of a live buffer; nothing is built", call,
                             static_cast<unsigned long long>(needed)));
      return;
    }
    const uint8_t* from = nullptr;
    if (update) {
      AddressRange sourceRange = lookUpAddress(source);
      // The size is tested before the header is copied out, so a short or dead source gives null
      // and is reported with the other mismatches below.
      from = sourceRange.resource && sourceRange.size >= ULVO_D3D12_STRUCTURE_HEADER_BYTES ? sourceRange.data : nullptr;
      uint32_t header[5] = {};
      if (from) memcpy(header, from, sizeof header);
      // Reads the header words that identify a structure: the marker, the type, the count and the
      // build flags. The source must agree with the new inputs in type and count, and must itself
      // have been built with ALLOW_UPDATE.
      if (!from || header[0] != ULVO_D3D12_STRUCTURE_MAGIC || header[1] != uint32_t(in.type) || header[2] != in.count ||
          !(header[3] & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE)) {
        s.device->error(
            format("%s: the update's source is no structure of the same type and count built to allow "
                   "updates; nothing is built",
                   call));
        return;
      }
    }
    // from is null for a full build and points at the source structure for an update.
    writeStructure(s.device, in, to.data, from);
  });
}

void STDMETHODCALLTYPE CommandList::EmitRaytracingAccelerationStructurePostbuildInfo(
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC*, UINT, const D3D12_GPU_VIRTUAL_ADDRESS*) {
  error("EmitRaytracingAccelerationStructurePostbuildInfo: postbuild information is not available");
}
void STDMETHODCALLTYPE CommandList::CopyRaytracingAccelerationStructure(
    D3D12_GPU_VIRTUAL_ADDRESS, D3D12_GPU_VIRTUAL_ADDRESS, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE) {
  error("CopyRaytracingAccelerationStructure: structure copies are not available");
}
void STDMETHODCALLTYPE CommandList::SetPipelineState1(ID3D12StateObject*) {
  error("SetPipelineState1: ray tracing pipelines are not available (inline ray queries only)");
}
void STDMETHODCALLTYPE CommandList::DispatchRays(const D3D12_DISPATCH_RAYS_DESC*) {
  error("DispatchRays: ray tracing pipelines are not available (inline ray queries only)");
}

// ---- queues -----------------------------------------------------------------------

CommandQueue::CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
    : Child(device), desc_(desc), held_(std::make_shared<d3dcore::HeldCommands>()) {}

// Work still waiting on a fence is dropped, not run. A fence callback that arrives later may still
// get hold of the shared state through its weak pointer; alive tells it to leave the state alone.
CommandQueue::~CommandQueue() {
  std::lock_guard lock(held_->mutex);
  held_->alive = false;
  held_->entries.clear();
  held_->held.store(false, std::memory_order_release);
}

// Keeps the queue's order. Waits that have been met are drained first; if entries remain, the new
// work must line up behind them even though it waits on nothing itself, which its null fence
// expresses.
void CommandQueue::submit(std::function<void()> run) {
  std::lock_guard lock(held_->mutex);
  held_->drainLocked();
  if (!held_->entries.empty()) {
    held_->entries.push_back({nullptr, 0, std::move(run)});
    return;
  }
  // Runs with the lock still held, so work that two threads submit to one queue cannot mix.
  run();
}

void STDMETHODCALLTYPE CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  if (device()->removed()) return;
  // All lists are checked and collected before any of them runs, so one bad list means that none
  // of the call's work is executed.
  std::vector<std::shared_ptr<const Recording>> recordings;
  for (UINT i = 0; i < count; ++i) {
    auto* list = dynamic_cast<CommandList*>(lists ? lists[i] : nullptr);
    if (!list) {
      device()->error("ExecuteCommandLists: a command list is null or foreign; nothing is executed",
                      D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_FAILEDCOMMANDLIST);
      return;
    }
    if (list->GetType() != desc_.Type) {
      device()->error("ExecuteCommandLists: a command list is of another type than the queue; nothing is executed",
                      D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_COMMANDLISTMISMATCH);
      return;
    }
    // A shared hold on the recording itself: the application may reset the list and record anew
    // while this work is still waiting behind a fence.
    std::shared_ptr<const Recording> r = list->closed();
    if (!r) {
      device()->error("ExecuteCommandLists: a command list is still open; nothing is executed",
                      D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_OPENCOMMANDLIST);
      return;
    }
    recordings.push_back(std::move(r));
  }
  Device* device = this->device();
  submit([device, recordings = std::move(recordings)] {
    for (const auto& r : recordings) {
      // A fresh state per list: the pipeline, bindings, targets and viewports set by one list are
      // not seen by the next, even within the same call.
      ExecutionState state;
      state.device = device;
      for (const Command& c : r->commands) {
        // Checked before each command, so after a shader hangs in one draw the rest of this list
        // and the lists after it are not run.
        if (device->removed()) return;
        c(state);
      }
      // Once per list, after its last command, so the next list starts from the decayed states.
      decay(state);
    }
  });
}

HRESULT STDMETHODCALLTYPE CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* f = dynamic_cast<Fence*>(fence);
  if (!f) {
    device()->error("Signal: null or foreign fence");
    return E_INVALIDARG;
  }
  Device* device = this->device();
  // Goes through submit like other work, so the value is reached only after everything queued
  // before it. S_OK therefore means accepted, not signalled. The closure holds the fence's core,
  // so the fence object may be released meanwhile.
  submit([core = f->core, value, device] {
    // Asked again at run time, as the work ahead of this signal may have removed the device.
    if (!device->removed()) core->signal(value);
  });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CommandQueue::Wait(ID3D12Fence* fence, UINT64 value) {
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* f = dynamic_cast<Fence*>(fence);
  if (!f) {
    device()->error("Wait: null or foreign fence");
    return E_INVALIDARG;
  }
  std::shared_ptr<d3dcore::Fence> core = f->core;
  std::lock_guard lock(held_->mutex);
  held_->drainLocked();
  // Nothing is waiting and the value has been reached, so later work can run at once. If earlier
  // entries remain, this wait takes its place behind them.
  if (held_->entries.empty() && core->completedValue() >= value) return S_OK;
  // An entry with a fence and no work, the reverse of what submit adds. Work submitted later
  // collects behind it until the value is reached.
  held_->entries.push_back({core, value, {}});
  held_->held.store(true, std::memory_order_release);
  // Registered after the entry is in place, so the callback finds something to drain. The weak
  // pointer keeps a fence that outlives the queue from holding on to the queue's state.
  core->onCompletion(value, [weak = std::weak_ptr<d3dcore::HeldCommands>(held_)] {
    if (auto held = weak.lock()) {
      std::lock_guard inner(held->mutex);
      if (held->alive) held->drainLocked();
    }
  });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CommandQueue::GetTimestampFrequency(UINT64* frequency) {
  if (!frequency) return E_INVALIDARG;
  *frequency = kTimestampFrequency;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CommandQueue::GetClockCalibration(UINT64* gpu, UINT64* cpu) {
  if (!gpu || !cpu) return E_INVALIDARG;
  *gpu = timestampNow();
  // The two clocks are read one right after the other, so that the pair stands for nearly the same
  // moment.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  *cpu = uint64_t(counter.QuadPart);
  return S_OK;
}

void STDMETHODCALLTYPE CommandQueue::UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                                        const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                                        const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                                        D3D12_TILE_MAPPING_FLAGS) {
  // A queue has no recording to mark as failed, so the device message is the only sign that
  // nothing was mapped.
  device()->error("UpdateTileMappings: tiled resources are not available");
}

void STDMETHODCALLTYPE CommandQueue::CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                                      ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                                      const D3D12_TILE_REGION_SIZE*, D3D12_TILE_MAPPING_FLAGS) {
  device()->error("CopyTileMappings: tiled resources are not available");
}

}  // namespace ulvo::d3d12
