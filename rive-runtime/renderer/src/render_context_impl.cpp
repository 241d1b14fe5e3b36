// The base behaviour of the backend slots that a backend need not implement.
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/ore/ore_context.hpp"

namespace rive::gpu {

// Gives the backend slots defaults that do nothing, so a backend overrides just those it needs.
// The null texture here makes RenderContext::decodeImage turn to the installed decoder, and the
// resize and flush calls are ignored.
rcp<Texture> RenderContextImpl::platformDecodeImage(Span<const uint8_t>) { return nullptr; }
void RenderContextImpl::backRenderCanvas(RenderCanvas*) {}
// Kind 0 is accepted at whatever size, and other kinds are refused until a backend overrides this.
bool RenderContextImpl::supportsCanvasFormat(uint8_t formatKind, uint32_t, uint32_t) { return formatKind == 0; }
void RenderContextImpl::preFrame(RenderContext*) {}
bool RenderContextImpl::prepareLogicalFlush(InterlockMode, RenderTarget*, const int32_t[4], const int32_t[2], uint16_t,
                                            int32_t) {
  return false;
}
void RenderContextImpl::prepareToFlush(uint64_t, uint64_t) {}
void RenderContextImpl::resizeAtlasTexture(uint32_t, uint32_t) {}
void RenderContextImpl::resizePlaneBacking(uint32_t, uint32_t, uint32_t) {}
void RenderContextImpl::resizeAtomicCoverageBacking(uint32_t, uint32_t) {}
void RenderContextImpl::resizeCoverageBuffer(size_t) {}
void RenderContextImpl::postFlush(const RenderContext::FlushResources&) {}
void RenderContextImpl::hook() {}
void* RenderContextImpl::acquireCommandList(RenderTarget*) { return nullptr; }
void RenderContextImpl::submitCommandList(void*) {}

}  // namespace rive::gpu
