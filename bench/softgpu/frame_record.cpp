/*
 * Renders one frame of a sample file on the Direct3D 11 device and copies what each draw call
 * used, so the frame can be examined after the device is gone. recordSampleFrame() warms up and
 * times the frame first, then attaches a Recorder as the device's draw observer for one more. For
 * each call the Recorder turns the bound pipeline state into a Draw and appends it to the current
 * Pass, opening a new Pass when the targets change. Contents and shaders go through caches that
 * live for that one recording, so draws share equal data through shared pointers. describe() then
 * sums up the result in one line.
 */
#include "frame_record.h"

#include "gpu_scene_support.hpp"
#include "objects.h"
#include "rive_test_scenes/sample_frame.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace framerec {
namespace {

namespace soft = ulvo::d3d11::soft;
namespace d3dcore = ulvo::d3dcore;
using ulvo::d3d11::PipelineState;
using ulvo::d3d11::Stage;

// Snapshots that share their bytes with the previous snapshot of the same
// resource range when nothing changed, so a frame of many draws stays small.
class Snapshots {
 public:
  // The key is the resource and the start address, so two offsets in one buffer are tracked apart.
  // A changed size or content replaces the entry, while earlier draws keep the old bytes through
  // their own pointer. Only the latest snapshot is compared: contents A, B, A give three copies.
  Bytes bytes(const void* key, const uint8_t* data, size_t size) {
    Bytes& last = ranges_[{key, reinterpret_cast<uintptr_t>(data)}];
    if (!last || last->size() != size || std::memcmp(last->data(), data, size) != 0)
      last = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    return last;
  }

  // Compares and copies the whole resource with all mips and slices, even if a view covers only a
  // part. Null when there is no resource behind the pointer.
  std::shared_ptr<const Image> image(ID3D11Resource* resource) {
    d3dcore::Resource* core = ulvo::d3d11::coreResource(resource);
    if (!core) return nullptr;
    auto& last = images_[core];
    const auto* data = reinterpret_cast<const uint8_t*>(core->data());
    if (last && std::memcmp(last->bytes->data(), data, core->size()) == 0) return last;
    auto image = std::make_shared<Image>();
    const d3dcore::ResourceDesc& d = core->desc();
    image->id = idOf(core);
    image->format = d.format;
    image->width = d.width;
    image->height = d.height;
    image->mips = d.mipLevels;
    image->slices = d.arraySize;
    image->samples = d.sampleCount;
    // The layouts are stored beside the bytes because rows may be padded: a reader needs each
    // offset and row pitch to find a texel.
    for (uint32_t i = 0; i < core->subresourceCount(); ++i) {
      const d3dcore::SubresourceLayout& l = core->layout(i);
      image->subs.push_back({l.offset, l.width, l.height, l.rowPitch});
    }
    image->bytes = std::make_shared<const std::vector<uint8_t>>(data, data + core->size());
    last = image;
    return last;
  }

  // Numbers count from 1 in order of first use, since 0 means an unbound target in Target. A known
  // resource keeps its number because emplace leaves an existing entry alone.
  uint32_t idOf(const void* core) {
    auto [at, added] = ids_.emplace(core, uint32_t(ids_.size() + 1));
    return at->second;
  }

 private:
  std::map<std::pair<const void*, uintptr_t>, Bytes> ranges_;
  std::map<const void*, std::shared_ptr<const Image>> images_;
  std::map<const void*, uint32_t> ids_;
};

// Gives the same Shader object for the same device shader, so draws share the SPIR-V and
// describe() can tell pipelines apart by pointer. Null when nothing is bound or the object is not
// an S.
template <class S>
std::shared_ptr<const lavapipe::Shader> shaderOf(
    ID3D11DeviceChild* child, std::map<const void*, std::shared_ptr<const lavapipe::Shader>>& known) {
  auto* s = dynamic_cast<S*>(child);
  if (!s) return nullptr;
  auto& entry = known[s];
  if (!entry) entry = std::make_shared<const lavapipe::Shader>(lavapipe::Shader{s->reflection, s->spirv});
  return entry;
}

// Null for a missing buffer or an offset at or past its end. The size is cut to what remains: at
// offset 64 of a 256-byte buffer, a request for ~0 gives 192 bytes. Comparing with the remainder
// avoids adding offset and size, which could overflow.
Bytes bufferBytes(Snapshots& snaps, ID3D11Buffer* buffer, uint64_t offset, uint64_t size) {
  d3dcore::Resource* core = buffer ? ulvo::d3d11::coreResource(buffer) : nullptr;
  if (!core || offset >= core->desc().width) return nullptr;
  size = std::min<uint64_t>(size, core->desc().width - offset);
  return snaps.bytes(core, reinterpret_cast<const uint8_t*>(core->data()) + offset, size);
}

// Empty slots are left out, so every entry carries its slot number. Constant ranges are held in
// units of 16 bytes: a first constant of 16 starts at byte 256, and a count beyond the buffer's
// end is cut by bufferBytes().
StageResources stageResources(Snapshots& snaps, const ulvo::d3d11::StageState& s) {
  StageResources r;
  for (uint32_t i = 0; i < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++i)
    if (Bytes b = bufferBytes(snaps, s.constantBuffers[i].Get(), uint64_t(s.firstConstant[i]) * 16,
                              uint64_t(s.numConstants[i]) * 16))
      r.constants.push_back({i, b});
  for (uint32_t i = 0; i < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT; ++i) {
    auto* v = dynamic_cast<soft::ShaderResourceView*>(s.shaderResources[i].Get());
    if (!v) continue;
    // A view fills either bytes or image, and its buffer flag tells which. Buffer views copy just
    // the viewed range, texture views the whole resource.
    StageResources::View view{i, v->data.buffer, nullptr, v->data.elementBytes, v->desc1.Format, nullptr};
    if (v->data.buffer)
      view.bytes =
          snaps.bytes(ulvo::d3d11::coreResource(v->data.resource.Get()), v->data.bytes.data, v->data.bytes.size);
    else
      view.image = snaps.image(v->data.resource.Get());
    r.views.push_back(std::move(view));
  }
  for (uint32_t i = 0; i < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT; ++i)
    if (auto* smp = s.samplers[i].Get()) {
      D3D11_SAMPLER_DESC d;
      smp->GetDesc(&d);
      r.samplers.push_back({i, d});
    }
  return r;
}

// The documented defaults of a null state.
D3D11_RASTERIZER_DESC2 rasterOf(ID3D11RasterizerState* state) {
  // A bound state overwrites all of these fields; they remain only when the slot is empty.
  D3D11_RASTERIZER_DESC2 d{D3D11_FILL_SOLID,
                           D3D11_CULL_BACK,
                           FALSE,
                           0,
                           0,
                           0,
                           TRUE,
                           FALSE,
                           FALSE,
                           FALSE,
                           0,
                           D3D11_CONSERVATIVE_RASTERIZATION_MODE_OFF};
  if (auto* s = dynamic_cast<soft::RasterizerState*>(state)) s->GetDesc2(&d);
  return d;
}

// With blending off, the source colour replaces the target's and all channels are written. The
// loop fills every target, because a zeroed write mask would mean that nothing is written.
D3D11_BLEND_DESC1 blendOf(ID3D11BlendState* state) {
  D3D11_BLEND_DESC1 d{};
  for (auto& t : d.RenderTarget)
    t = {FALSE,
         FALSE,
         D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO,
         D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO,
         D3D11_BLEND_OP_ADD,
         D3D11_LOGIC_OP_NOOP,
         D3D11_COLOR_WRITE_ENABLE_ALL};
  if (auto* s = dynamic_cast<soft::BlendState*>(state)) s->GetDesc1(&d);
  return d;
}

// An empty slot does not turn depth off: the test is on with LESS and depth is written, while
// stencil is off.
D3D11_DEPTH_STENCIL_DESC depthStencilOf(ID3D11DepthStencilState* state) {
  const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                        D3D11_COMPARISON_ALWAYS};
  D3D11_DEPTH_STENCIL_DESC d{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xFF, 0xFF, keep, keep};
  if (state) state->GetDesc(&d);
  return d;
}

// Holds the caches for one frame and writes into the caller's Frame, which must outlive it.
// Sharing and resource numbers hold only among the draws seen by the same Recorder.
class Recorder {
 public:
  explicit Recorder(Frame& frame) : frame_(frame) {}

  void operator()(const PipelineState& s, const ulvo::d3d11::DrawCall& call) {
    Draw d;
    d.vs = shaderOf<soft::VertexShader>(s.stages[int(Stage::vertex)].shader.Get(), shaders_);
    d.ps = shaderOf<soft::PixelShader>(s.stages[int(Stage::pixel)].shader.Get(), shaders_);
    if (auto* layout = dynamic_cast<soft::InputLayout*>(s.inputLayout.Get()))
      for (const auto& e : layout->elements)
        d.layout.push_back({e.semantic, e.index, e.format, e.slot, e.offset, e.perInstance, e.stepRate});
    // Copies from the bound offset to the buffer's end, not just the vertices this call reads.
    // Draws from one buffer at one offset therefore share a single snapshot while the contents
    // stay the same.
    for (uint32_t i = 0; i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i)
      d.vertexBuffers[i] = {bufferBytes(snaps_, s.vertexBuffers[i].Get(), s.vertexOffsets[i], ~0ull),
                            s.vertexStrides[i]};
    d.indexed = call.kind == ulvo::d3d11::DrawCall::Kind::drawIndexed ||
                call.kind == ulvo::d3d11::DrawCall::Kind::drawIndexedInstanced;
    if (d.indexed) {
      d.indices = bufferBytes(snaps_, s.indexBuffer.Get(), s.indexOffset, ~0ull);
      // Any format other than R32_UINT is taken as 16-bit indices.
      d.indexBytes = s.indexFormat == DXGI_FORMAT_R32_UINT ? 4 : 2;
    }
    d.topology = s.topology;
    d.vsResources = stageResources(snaps_, s.stages[int(Stage::vertex)]);
    d.psResources = stageResources(snaps_, s.stages[int(Stage::pixel)]);
    d.raster = rasterOf(s.rasterizerState.Get());
    d.blend = blendOf(s.blendState.Get());
    d.depthStencil = depthStencilOf(s.depthStencilState.Get());
    std::memcpy(d.blendFactor, s.blendFactor, sizeof d.blendFactor);
    d.sampleMask = s.sampleMask;
    d.stencilRef = s.stencilRef;
    // Only the first viewport and scissor are kept. The scissor's presence is stored separately,
    // so an unset one can be told from an empty rectangle.
    if (s.viewportCount) d.viewport = s.viewports[0];
    d.scissorSet = s.scissorCount > 0;
    if (d.scissorSet) d.scissor = s.scissors[0];
    d.count = call.count;
    d.instanceCount = call.instanceCount;
    d.start = call.start;
    d.baseVertex = call.baseVertex;
    d.startInstance = call.startInstance;

    // A new pass when the targets differ from the last draw's.
    std::vector<Target> colors;
    // Unbound slots at the end are dropped, but gaps stay as id 0 so that the index is still the
    // slot: A, none, B, none becomes three entries.
    for (const auto& rtv : s.renderTargets) colors.push_back(targetOf(rtv.Get()));
    while (!colors.empty() && colors.back().id == 0) colors.pop_back();
    Target depth = targetOf(s.depthStencil.Get());
    // The format counts too, so viewing the same texture through another colour format opens a new
    // pass. Depth is compared by id alone.
    auto sameIds = [](const std::vector<Target>& a, const std::vector<Target>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].format != b[i].format) return false;
      return true;
    };
    // Only the last pass is looked at, so drawing to A, then B, then A again gives three passes,
    // which keeps the draws in their order.
    if (frame_.passes.empty() || !sameIds(frame_.passes.back().colors, colors) ||
        frame_.passes.back().depth.id != depth.id) {
      Pass pass;
      pass.colors = std::move(colors);
      pass.depth = depth;
      // The starting contents are copied only when a pass opens; later draws in it add none. Using
      // i for the slot works because nothing before the last bound target was removed.
      for (size_t i = 0; i < pass.colors.size(); ++i)
        if (pass.colors[i].id) pass.colors[i].initial = snaps_.image(resourceOf(s.renderTargets[i].Get()));
      if (depth.id) pass.depth.initial = snaps_.image(resourceOf(s.depthStencil.Get()));
      frame_.passes.push_back(std::move(pass));
    }
    // This comes after the pass check because the flag belongs to the pass that this draw joins,
    // which may have just been opened. One draw with a pixel UAV marks the whole pass.
    for (uint32_t i = 0; i < D3D11_1_UAV_SLOT_COUNT; ++i) {
      auto* v = dynamic_cast<soft::UnorderedAccessView*>(s.pixelUavs[i].Get());
      if (!v) continue;
      frame_.passes.back().pixelUavs = true;
      StageResources::View view{i, v->data.buffer, nullptr, v->data.elementBytes, v->desc1.Format, nullptr};
      if (v->data.buffer)
        view.bytes =
            snaps_.bytes(ulvo::d3d11::coreResource(v->data.resource.Get()), v->data.bytes.data, v->data.bytes.size);
      else
        view.image = snaps_.image(v->data.resource.Get());
      d.pixelUavs.push_back(std::move(view));
    }
    frame_.passes.back().draws.push_back(std::move(d));
  }

 private:
  // An unbound view fails both casts and gives null, which targetOf() turns into id 0.
  static ID3D11Resource* resourceOf(ID3D11View* view) {
    if (auto* v = dynamic_cast<soft::RenderTargetView*>(view)) return v->data.resource.Get();
    if (auto* v = dynamic_cast<soft::DepthStencilView*>(view)) return v->data.resource.Get();
    return nullptr;
  }

  // The format is the view's and not the resource's, since the two can differ when a texture is
  // typeless.
  Target targetOf(ID3D11View* view) {
    Target t;
    ID3D11Resource* resource = resourceOf(view);
    d3dcore::Resource* core = resource ? ulvo::d3d11::coreResource(resource) : nullptr;
    if (!core) return t;
    t.id = snaps_.idOf(core);
    if (auto* v = dynamic_cast<soft::RenderTargetView*>(view)) t.format = v->desc1.Format;
    if (auto* v = dynamic_cast<soft::DepthStencilView*>(view)) t.format = v->desc1.Format;
    return t;
  }

  Frame& frame_;
  Snapshots snaps_;
  std::map<const void*, std::shared_ptr<const lavapipe::Shader>> shaders_;
};

}  // namespace

// On failure it returns false and writes the reason to error, which must not be null. When the
// frame drew nothing, the caller's frame has already been overwritten by then.
bool recordSampleFrame(const std::string& samplePath, float seconds, uint32_t width, uint32_t height, uint32_t samples,
                       Frame& frame, std::string* error) {
  std::ifstream in(samplePath, std::ios::binary);
  if (!in) {
    *error = "cannot read " + samplePath;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rive::gpu::testing::GpuFrameRenderer gpu;
  if (!gpu.context()) {
    *error = "no Direct3D 11 device";
    return false;
  }
  rivescenes::SampleFrame sample(std::move(bytes), gpu.context());
  if (!sample.ok()) {
    *error = sample.error();
    return false;
  }
  sample.pose(seconds);
  const float scale = rivescenes::fitScale(sample.width(), sample.height(), int(width), int(height));
  auto draw = [&] {
    return gpu.drawFrame(
        int(width), int(height), [&](rive::Renderer& r) { sample.draw(r, scale); }, int32_t(samples), samples == 0);
  };
  // The first frame makes the pipelines; the timed and recorded ones are steady.
  draw();
  double best = 0;
  // flushSeconds() is read before and after, so each figure covers one frame's share. The smallest
  // of three is kept as the least disturbed: 4.1, 3.8 and 4.0 ms give 3.8. The first must seed
  // best, or its starting 0 would always win.
  for (int i = 0; i < 3; ++i) {
    const double before = gpu.impl()->flushSeconds();
    draw();
    const double t = gpu.impl()->flushSeconds() - before;
    best = i == 0 ? t : std::min(best, t);
  }
  // The frame is reset before the Recorder takes a reference to it, and timing is over by now, so
  // the cost of copying is not in the seconds stored here.
  frame = Frame{width, height, samples, {}, {}, best};
  Recorder recorder(frame);
  // Passed by reference so that the observer uses this Recorder and its caches, not a copy. It
  // must be detached before the function returns, because the Recorder is a local.
  ulvo::d3d11::setDrawObserver(gpu.device(), std::ref(recorder));
  frame.picture = draw();
  ulvo::d3d11::setDrawObserver(gpu.device(), nullptr);
  if (frame.passes.empty()) {
    *error = "the frame drew nothing";
    return false;
  }
  return true;
}

std::string describe(const Frame& frame) {
  size_t draws = 0, instanced = 0, indexed = 0, bufferViews = 0, textures = 0, uavPasses = 0;
  // Pairs are compared by address, which counts correctly because shaderOf() hands out one object
  // for each shader in a recording.
  std::set<std::pair<const void*, const void*>> pipelines;
  for (const Pass& p : frame.passes) {
    uavPasses += p.pixelUavs;
    for (const Draw& d : p.draws) {
      ++draws;
      instanced += d.instanceCount > 1;
      indexed += d.indexed;
      pipelines.insert({d.vs.get(), d.ps.get()});
      // Counts bindings, not distinct resources: one texture used by three draws adds three. Pixel
      // UAVs are not part of these totals.
      for (const StageResources* r : {&d.vsResources, &d.psResources})
        for (const auto& v : r->views) (v.buffer ? bufferViews : textures)++;
    }
  }
  // snprintf cuts the text at the array's size, so a longer line would lose its end but not
  // overflow. Seconds are printed as milliseconds: 0.0125 becomes 12.50.
  char line[320];
  std::snprintf(line, sizeof line,
                "%ux%u at %u samples: %zu passes, %zu draws (%zu instanced, %zu indexed), %zu shader pairs, "
                "%zu buffer views and %zu texture views bound, %zu passes with pixel UAVs; %.2f ms a frame",
                frame.width, frame.height, frame.samples, frame.passes.size(), draws, instanced, indexed,
                pipelines.size(), bufferViews, textures, uavPasses, frame.seconds * 1e3);
  return line;
}

}  // namespace framerec
