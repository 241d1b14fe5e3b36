// The context's shared parts: the last error, texture-view ranges, the
// pipeline-to-pass check, the automatic-layout cache and the base refusals.
#include "rive/renderer/ore/ore_context.hpp"

#include "rive/renderer/render_canvas.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace rive::ore {

// The enum value indexes the table directly, so the names must stay in the order of TextureFormat;
// a format inserted in the middle without its name would shift each later one.
const char* textureFormatName(TextureFormat format) {
  static const char* const kNames[] = {"r8unorm",
                                       "rg8unorm",
                                       "rgba8unorm",
                                       "rgba8snorm",
                                       "bgra8unorm",
                                       "rgba16float",
                                       "rg16float",
                                       "r16float",
                                       "rgba32float",
                                       "rg32float",
                                       "r32float",
                                       "rgb10a2unorm",
                                       "rg11b10ufloat",
                                       "depth16unorm",
                                       "depth24plus-stencil8",
                                       "depth32float",
                                       "depth32float-stencil8",
                                       "bc1-rgba-unorm",
                                       "bc3-rgba-unorm",
                                       "bc7-rgba-unorm",
                                       "etc2-rgb8unorm",
                                       "etc2-rgba8unorm",
                                       "astc-4x4-unorm",
                                       "astc-6x6-unorm",
                                       "astc-8x8-unorm",
                                       "rgba16unorm"};
  const uint32_t i = uint32_t(format);
  // A value past the table gives "?", so the result is never null and can go straight to a %s.
  return i < std::size(kNames) ? kNames[i] : "?";
}

// Bytes of one texel, or 0 where a texel has no byte size of its own, so callers must handle 0
// before dividing by the result or sizing a row with it.
uint32_t texelSize(TextureFormat f) {
  switch (f) {
    case TextureFormat::r8unorm:
      return 1;
    case TextureFormat::rg8unorm:
    case TextureFormat::r16float:
    case TextureFormat::depth16unorm:
      return 2;
    case TextureFormat::rgba16float:
    case TextureFormat::rg32float:
    case TextureFormat::rgba16unorm:
    case TextureFormat::depth32floatStencil8:
      return 8;
    case TextureFormat::rgba32float:
      return 16;
    // Block-compressed formats store whole blocks: BC1, for example, packs 4x4 texels into 8
    // bytes, which is half a byte per texel.
    case TextureFormat::bc1RgbaUnorm:
    case TextureFormat::bc3RgbaUnorm:
    case TextureFormat::bc7RgbaUnorm:
    case TextureFormat::etc2Rgb8unorm:
    case TextureFormat::etc2Rgba8unorm:
    case TextureFormat::astc4x4Unorm:
    case TextureFormat::astc6x6Unorm:
    case TextureFormat::astc8x8Unorm:
      return 0;
    default:
      // Formats without a case above take 4 bytes, such as rgba8unorm or r32float. The comparison
      // relies on rgba16unorm being the last enumerator; a format added after it would report 0
      // here.
      return f <= TextureFormat::rgba16unorm ? 4 : 0;  // past the table: no texels
  }
}

// The two switches test whether the variable exists, not what it holds, so RIVE_ORE_DEFER=0 still
// turns deferral on. They are read once, when the context is built.
Context::Context(rcp<gpu::GPUResourceManager> manager)
    : m_deferral(getenv("RIVE_ORE_DEFER") != nullptr),
      m_gpuProfiling(getenv("RIVE_ORE_GPU_PROFILE") != nullptr),
      m_layoutCache(8),
      m_resourceManager(std::move(manager)) {
  m_layoutCache.max_load_factor(1.0f);
}

// A pass keeps a raw pointer to its context and may outlive it, so each pass still on the list is
// told to detach first.
Context::~Context() {
  for (const OpenPass& open : m_openPasses) open.pass->detachContext();
}

// Searches from the newest pass backwards; a pass that is not on the list changes nothing.
void Context::removeOpenPass(RenderPass* pass) {
  auto it = std::find_if(m_openPasses.rbegin(), m_openPasses.rend(), [&](const OpenPass& e) { return e.pass == pass; });
  // The base of a reverse iterator points one element past the one found. With passes A, B, C and
  // a match on B, it.base() is C while std::next(it).base() is B, the one to erase.
  if (it != m_openPasses.rend()) m_openPasses.erase(std::next(it).base());
}

// A null result does not prove that an error was recorded: when the device ignores undeclared
// entries, an unknown binding returns null and leaves the last error as it was. A kind mismatch
// does record one.
const BindGroupLayoutEntry* Context::bindGroupLayoutEntry(const BindGroupLayout* layout, uint32_t binding,
                                                          bool (*fits)(BindingKind)) {
  const BindGroupLayoutEntry* entry = layout->findEntry(binding);
  if (!entry) {
    if (!m_features.undeclaredEntriesIgnored)
      setLastError("makeBindGroup: (group=%u, binding=%u) not declared in BindGroupLayout", layout->groupIndex(),
                   binding);
    return nullptr;
  }
  if (!fits(entry->kind)) {
    setLastError("makeBindGroup: (group=%u, binding=%u) layout kind mismatch", layout->groupIndex(), binding);
    return nullptr;
  }
  return entry;
}

// Formats in two passes, first to measure and then to write, so messages are not cut at a fixed
// length.
void Context::setLastError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring call consumes the argument list it is given, so it works on a copy and the
  // second call still has the original.
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) {
    // If formatting fails, the raw format string is kept, so the failure still leaves a message.
    m_lastError = format;
  } else {
    // The extra byte holds the terminator vsnprintf writes, and the resize drops it again. The
    // text is built aside and moved in last, so an argument may point into the old message.
    std::string text(size_t(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    m_lastError = std::move(text);
  }
  va_end(args);
}

// The pointer is borrowed from the cache, which keeps its own reference; makeLayoutFromShader
// takes another with ref_rcp before handing the layout out.
BindGroupLayout* Context::cachedLayout(uint64_t key) const {
  auto it = m_layoutCache.find(key);
  return it == m_layoutCache.end() ? nullptr : it->second.get();
}

// The refusal goes to the caller's string alone; the context's last error is not touched.
rcp<Pipeline> Context::makeComputePipeline(const ComputePipelineDesc&, std::string* error) {
  if (error) *error = "compute is not supported on this backend";
  return nullptr;
}

rcp<ComputePass> Context::beginComputePass(std::string* error) {
  if (error) *error = "compute is not supported on this backend";
  return nullptr;
}

// A missing canvas or image gives null without recording an error.
rcp<TextureView> Context::wrapCanvasImage(gpu::RenderCanvas* canvas) {
  if (!canvas || !canvas->image()) return nullptr;
  return wrapRiveTexture(canvas->image()->texture(), canvas->width(), canvas->height());
}

// Turns the request into explicit ranges before the backend sees it, so makeTextureViewBackend
// gets counts that are at least 1 and stay inside the texture.
rcp<TextureView> Context::makeTextureView(const TextureViewDesc& in) {
  if (!in.texture) {
    setLastError("makeTextureView: texture is null");
    return nullptr;
  }
  TextureViewDesc desc = in;
  const uint32_t levels = desc.texture->mipLevelCount();
  const uint32_t layers = desc.texture->layerCount();
  // Both base checks must come before the zero counts are filled in, because the unsigned
  // subtraction there would wrap if the base lay past the end.
  if (desc.baseMipLevel >= levels) {
    setLastError("makeTextureView: baseMipLevel %u exceeds %u levels", desc.baseMipLevel, levels);
    return nullptr;
  }
  if (desc.baseArrayLayer >= layers) {
    setLastError("makeTextureView: baseLayer %u exceeds %u layers", desc.baseArrayLayer, layers);
    return nullptr;
  }
  // Zero asks for all that remains: with 5 levels and base 2 the count becomes 3, which covers
  // levels 2 to 4.
  if (desc.mipLevelCount == 0) desc.mipLevelCount = levels - desc.baseMipLevel;
  if (desc.arrayLayerCount == 0) desc.arrayLayerCount = layers - desc.baseArrayLayer;
  // 64-bit sums: a count near 2^32 must not wrap into range.
  if (uint64_t(desc.baseMipLevel) + desc.mipLevelCount > levels) {
    setLastError("makeTextureView: mip range [%u, %u) exceeds %u levels", desc.baseMipLevel,
                 desc.baseMipLevel + desc.mipLevelCount, levels);
    return nullptr;
  }
  if (uint64_t(desc.baseArrayLayer) + desc.arrayLayerCount > layers) {
    setLastError("makeTextureView: layer range [%u, %u) exceeds %u layers", desc.baseArrayLayer,
                 desc.baseArrayLayer + desc.arrayLayerCount, layers);
    return nullptr;
  }
  return makeTextureViewBackend(desc);
}

// Copies the attachments' formats and sample count into the pass, where checkPipeline compares
// them with each pipeline.
RenderPass::RenderPass(rcp<gpu::GPUResourceManager> manager, Context* context, const RenderPassDesc& desc)
    : Resource(std::move(manager), 0), m_context(context) {
  // Attachments past the maximum are dropped, which keeps the index into m_colorFormats in range.
  m_colorCount = std::min(desc.colorAttachmentCount, kMaxColorAttachments);
  for (uint32_t i = 0; i < m_colorCount; ++i) {
    const TextureView* view = desc.colorAttachments[i].view;
    Texture* texture = view ? view->texture() : nullptr;
    // An empty slot still counts towards m_colorCount and keeps its initial format, so later
    // attachments hold their positions.
    if (!texture) continue;
    m_colorFormats[i] = texture->format();
    // The last color attachment with a texture decides the sample count; the depth texture decides
    // it only in a pass without color attachments.
    m_sampleCount = texture->sampleCount();
  }
  if (desc.depthAttachment && desc.depthAttachment->view && desc.depthAttachment->view->texture()) {
    Texture* depth = desc.depthAttachment->view->texture();
    m_hasDepth = true;
    m_depthFormat = depth->format();
    if (m_colorCount == 0) m_sampleCount = depth->sampleCount();
  }
}

// Compares what the constructor recorded with the pipeline's description and stops at the first
// difference. A null pipeline passes.
bool RenderPass::checkPipeline(const Pipeline* pipeline) {
  if (!pipeline) return true;
  auto fail = [&](auto... args) {
    // Without a context the mismatch is still refused, but no text is kept.
    if (m_context) m_context->setLastError(args...);
    return false;
  };
  const PipelineDesc& d = pipeline->desc();
  // Equal counts are required before the loop, which uses one index for both arrays.
  if (d.colorTargetCount != m_colorCount)
    return fail("setPipeline: pipeline has %u color targets but render pass was begun with %u", d.colorTargetCount,
                m_colorCount);
  for (uint32_t i = 0; i < m_colorCount; ++i)
    if (d.colorTargets[i].format != m_colorFormats[i])
      return fail("setPipeline: color target %u format mismatch (pipeline=%u, pass=%u)", i,
                  unsigned(d.colorTargets[i].format), unsigned(m_colorFormats[i]));
  if (d.sampleCount != m_sampleCount)
    return fail("setPipeline: sample count mismatch (pipeline=%u, pass=%u)", d.sampleCount, m_sampleCount);
  const bool pipelineDepth = d.hasDepthStencil();
  if (pipelineDepth != m_hasDepth)
    return fail(
        "setPipeline: depth attachment %s (pipeline=%d, pass=%d)",
        pipelineDepth ? "pipeline expects depth but pass has none" : "pipeline has no depth but pass provides it",
        int(pipelineDepth), int(m_hasDepth));
  // Both sides are known to have depth here, so both formats are meaningful.
  if (pipelineDepth && d.depthStencilFormat != m_depthFormat)
    return fail("setPipeline: depth format mismatch (pipeline=%u, pass=%u)", unsigned(d.depthStencilFormat),
                unsigned(m_depthFormat));
  return true;
}

}  // namespace rive::ore
