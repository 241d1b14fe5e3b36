/*
 * Runs a frame's flushes on a Direct3D 11 device and owns the buffers, textures, views and states
 * they need. The CPU writes records into shadow memory, and a flush uploads them, renders the
 * gradient, tessellation and feather atlas textures, loads the colour, and walks the draw list in
 * order. Colour goes through unordered-access views, a plain render target or a multisampled
 * plane, depending on the interlock mode and on what the target allows. Textures must be unbound
 * as outputs before they are read, which fixes much of the order. Most planes of a render target
 * are created when first asked for.
 */
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"

#include "rive/renderer/d3d/d3d_check.hpp"
#include "rive/renderer/d3d/mip_chain.hpp"
#include "rive/renderer/gaussian_integral.hpp"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"
#include "rive/renderer/patch_geometry.hpp"
#include "rive/renderer/render_canvas.hpp"
#include "rive/renderer/render_context.hpp"

#include "fixed_shaders.hpp"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

namespace rive::gpu {

using Microsoft::WRL::ComPtr;

// ---------------------------------------------------------------------------
// Buffer rings.

void* BufferRing::contents() {
  // Allocated on first use and kept as long as the ring, so the returned pointer does not change
  // between calls. The bytes start uninitialized.
  if (!m_shadow) m_shadow.reset(new uint8_t[m_capacity]);
  return m_shadow.get();
}

BufferRingD3D::BufferRingD3D(RenderContextD3DImpl* renderContextImpl, size_t capacityInBytes, UINT bindFlags,
                             UINT miscFlags, UINT structureStride)
    : BufferRing(capacityInBytes) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = UINT(capacityInBytes);
  // Default usage, because the data arrives through UpdateSubresource and not by mapping the
  // buffer.
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bindFlags;
  desc.MiscFlags = miscFlags;
  desc.StructureByteStride = structureStride;
  checkD3D(renderContextImpl->gpu()->CreateBuffer(&desc, nullptr, m_buffer.ReleaseAndGetAddressOf()));
}

void BufferRingD3D::upload(ID3D11DeviceContext* context, size_t offset, size_t count) {
  // Copies count bytes that start at offset in the shadow to the start of the GPU buffer, not to
  // the same offset. Shaders therefore index a flush's records from 0. Nothing happens for an
  // empty range or a missing buffer.
  if (count == 0 || !m_buffer) return;
  // Called for its side effect: it makes sure the shadow exists before the pointer is used below.
  contents();
  // For a buffer the box counts bytes from left to right, and the other two axes must span exactly
  // 0 to 1.
  D3D11_BOX box{0, 0, 0, UINT(count), 1, 1};
  context->UpdateSubresource(m_buffer.Get(), 0, &box, m_shadow.get() + offset, 0, 0);
}

void BufferRingD3D::uploadWritten(ID3D11DeviceContext* context) {
  // Uploads from the shadow's beginning, so records keep their positions and a draw can select its
  // own by start instance. Because the count goes back to 0, another call uploads nothing until an
  // unmap records new bytes, and the buffer keeps what it had.
  upload(context, 0, m_bytesWritten);
  m_bytesWritten = 0;
}

StructuredBufferRingD3D::StructuredBufferRingD3D(RenderContextD3DImpl* renderContextImpl, size_t capacityInBytes,
                                                 UINT stride)
    : BufferRingD3D(renderContextImpl, capacityInBytes, D3D11_BIND_SHADER_RESOURCE,
                    D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, stride) {
  D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
  // A structured buffer's view has no format of its own; the stride describes the elements. At a
  // stride of 16, a capacity of 4096 bytes gives 256 elements.
  srvDesc.Format = DXGI_FORMAT_UNKNOWN;
  srvDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  srvDesc.Buffer.FirstElement = 0;
  srvDesc.Buffer.NumElements = UINT(capacityInBytes / stride);
  if (m_buffer) {
    checkD3D(
        renderContextImpl->gpu()->CreateShaderResourceView(m_buffer.Get(), &srvDesc, m_srv.ReleaseAndGetAddressOf()));
  }
}

// ---------------------------------------------------------------------------
// The helper's rings.

void RenderContextHelperImpl::resizeFlushUniformBuffer(size_t n) { m_rings[flushUniforms] = makeUniformBufferRing(n); }
// This and the other resize methods replace the whole ring. Neither the shadow's contents nor a
// pointer from an earlier map survives, so records have to be written after the resize.
void RenderContextHelperImpl::resizePathBuffer(size_t n, StorageBufferStructure s) {
  m_rings[paths] = makeStorageBufferRing(n, s);
}
void RenderContextHelperImpl::resizePaintBuffer(size_t n, StorageBufferStructure s) {
  m_rings[paints] = makeStorageBufferRing(n, s);
}
void RenderContextHelperImpl::resizePaintAuxBuffer(size_t n, StorageBufferStructure s) {
  m_rings[paintAux] = makeStorageBufferRing(n, s);
}
void RenderContextHelperImpl::resizeContourBuffer(size_t n, StorageBufferStructure s) {
  m_rings[contours] = makeStorageBufferRing(n, s);
}
void RenderContextHelperImpl::resizeGradSpanBuffer(size_t n) { m_rings[gradSpans] = makeVertexBufferRing(n); }
void RenderContextHelperImpl::resizeTessVertexSpanBuffer(size_t n) { m_rings[tessSpans] = makeVertexBufferRing(n); }
void RenderContextHelperImpl::resizeTriangleVertexBuffer(size_t n) { m_rings[triangles] = makeVertexBufferRing(n); }
void RenderContextHelperImpl::resizeImageRectBuffer(size_t n) { m_rings[imageRects] = makeVertexBufferRing(n); }
void RenderContextHelperImpl::resizeImageMeshBuffer(size_t n) { m_rings[imageMeshes] = makeVertexBufferRing(n); }

// Generates the map and unmap pair for one ring. A ring may be null, as after a resize to 0, and
// then map returns null and unmap does nothing. The size given to map is not looked at; the size
// given to unmap decides how much uploadWritten sends.
#define RING_MAP(NAME, RING)                                                                                       \
  void* RenderContextHelperImpl::map##NAME(size_t) { return m_rings[RING] ? m_rings[RING]->contents() : nullptr; } \
  void RenderContextHelperImpl::unmap##NAME(size_t bytes) {                                                        \
    if (m_rings[RING]) m_rings[RING]->recordBytesWritten(bytes);                                                   \
  }
RING_MAP(FlushUniformBuffer, flushUniforms)
RING_MAP(PathBuffer, paths)
RING_MAP(PaintBuffer, paints)
RING_MAP(PaintAuxBuffer, paintAux)
RING_MAP(ContourBuffer, contours)
RING_MAP(GradSpanBuffer, gradSpans)
RING_MAP(TessVertexSpanBuffer, tessSpans)
RING_MAP(TriangleVertexBuffer, triangles)
RING_MAP(ImageRectBuffer, imageRects)
RING_MAP(ImageMeshBuffer, imageMeshes)
#undef RING_MAP

std::unique_ptr<BufferRing> RenderContextD3DImpl::makeUniformBufferRing(size_t capacityInBytes) {
  // Uniforms need only heap memory here: the flush copies one block at its own offset into the
  // constant buffer m_flushUniforms.
  return std::make_unique<HeapBufferRing>(capacityInBytes);
}

std::unique_ptr<BufferRing> RenderContextD3DImpl::makeStorageBufferRing(size_t capacityInBytes,
                                                                        StorageBufferStructure structure) {
  // Direct3D cannot create a buffer of zero bytes, so an empty ring is null, and the flush tests
  // for that before it uploads.
  if (capacityInBytes == 0) return nullptr;
  // The stride is the size of one shader element, not of one record: a 64-byte path record covers
  // four elements of 16 bytes.
  const UINT stride = structure == StorageBufferStructure::uint32x2 ? 8 : 16;
  return std::make_unique<StructuredBufferRingD3D>(this, capacityInBytes, stride);
}

std::unique_ptr<BufferRing> RenderContextD3DImpl::makeVertexBufferRing(size_t capacityInBytes) {
  if (capacityInBytes == 0) return nullptr;
  return std::make_unique<BufferRingD3D>(this, capacityInBytes, D3D11_BIND_VERTEX_BUFFER);
}

// ---------------------------------------------------------------------------
// Render buffers.

RenderBufferD3DImpl::RenderBufferD3DImpl(RenderContextD3DImpl* impl, RenderBufferType type, RenderBufferFlags flags,
                                         size_t sizeInBytes)
    : RenderBuffer(type, flags, sizeInBytes), m_gpu(impl->gpu()), m_context(impl->context()) {
  m_desc.ByteWidth = UINT(sizeInBytes);
  m_desc.BindFlags = type == RenderBufferType::vertex ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER;
  // An immutable buffer must receive its data when it is created, so a buffer mapped once starts
  // as heap memory, and unmap creates the GPU buffer from it.
  if (uint8_t(flags) & uint8_t(RenderBufferFlags::mappedOnceAtInitialization)) {
    m_desc.Usage = D3D11_USAGE_IMMUTABLE;
    m_desc.CPUAccessFlags = 0;
    m_mappedOnceData.reset(new uint8_t[sizeInBytes]);
  } else {
    m_desc.Usage = D3D11_USAGE_DYNAMIC;
    m_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    checkD3D(m_gpu->CreateBuffer(&m_desc, nullptr, m_buffer.ReleaseAndGetAddressOf()));
  }
}

void* RenderBufferD3DImpl::map() {
  // Until the first unmap the caller writes into the heap copy. After it that copy is gone, and
  // mapping the immutable buffer fails, which gives null.
  if (m_mappedOnceData) return m_mappedOnceData.get();
  if (!m_buffer) return nullptr;
  // Mapping with discard hands out fresh memory with undefined contents, so a caller must write
  // again all the bytes it needs and not just the changed ones.
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A failed map (a lost device) gives no memory to write; the caller gets null.
  if (FAILED(m_context->Map(m_buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return nullptr;
  return mapped.pData;
}

void RenderBufferD3DImpl::unmap() {
  if (m_mappedOnceData) {
    // The pitches are 0 because a buffer has neither rows nor slices.
    D3D11_SUBRESOURCE_DATA bufferDataDesc{m_mappedOnceData.get(), 0, 0};
    checkD3D(m_gpu->CreateBuffer(&m_desc, &bufferDataDesc, m_buffer.ReleaseAndGetAddressOf()));
    // The heap copy can go at once, because CreateBuffer has read the initial data by the time it
    // returns.
    m_mappedOnceData.reset();
    return;
  }
  if (m_buffer) m_context->Unmap(m_buffer.Get(), 0);
}

// ---------------------------------------------------------------------------
// Render targets.

namespace {

// Describes one mip level with one sample. Callers that need more change MipLevels or
// SampleDesc.Count before they create the texture.
D3D11_TEXTURE2D_DESC planeDesc(uint32_t width, uint32_t height, DXGI_FORMAT format, UINT bindFlags) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bindFlags;
  return desc;
}

ComPtr<ID3D11Texture2D> makePlaneTexture(ID3D11Device* gpu, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                         UINT bindFlags) {
  D3D11_TEXTURE2D_DESC desc = planeDesc(width, height, format, bindFlags);
  ComPtr<ID3D11Texture2D> tex;
  checkD3D(gpu->CreateTexture2D(&desc, NULL, tex.ReleaseAndGetAddressOf()));
  return tex;
}

ComPtr<ID3D11UnorderedAccessView> makePlaneUAV(ID3D11Device* gpu, ID3D11Texture2D* tex, DXGI_FORMAT format) {
  ComPtr<ID3D11UnorderedAccessView> uav;
  // A texture whose creation failed gives an empty view instead of a call with a null resource.
  if (!tex) return uav;
  D3D11_UNORDERED_ACCESS_VIEW_DESC uavDesc{};
  uavDesc.Format = format;
  uavDesc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
  checkD3D(gpu->CreateUnorderedAccessView(tex, &uavDesc, uav.ReleaseAndGetAddressOf()));
  return uav;
}

bool isRGBA16(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_R16G16B16A16_TYPELESS || f == DXGI_FORMAT_R16G16B16A16_FLOAT ||
         f == DXGI_FORMAT_R16G16B16A16_UNORM;
}

}  // namespace

RenderTargetD3D::RenderTargetD3D(RenderContextD3DImpl* impl, uint32_t width, uint32_t height)
    : RenderTarget(width, height), m_gpu(impl->gpu()), m_typedUAVLoadStore(impl->capabilities().typedUAVLoadStore) {}

void RenderTargetD3D::setTargetTexture(ComPtr<ID3D11Texture2D> texture) {
  if (texture) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    // Shaders can work on the target in place only if it was created for unordered access and the
    // device can load and store the typed formats. Otherwise they draw into the offscreen plane,
    // and the result reaches the target later.
    m_directUAV = (desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && m_typedUAVLoadStore;
    if (desc.Format != m_targetFormat) {
      // The depth-stencil mode's colour planes take the target's format.
      m_msaaColorTexture.Reset(), m_msaaColorRTV.Reset(), m_msaaCopyTexture.Reset(), m_msaaCopySRV.Reset();
    }
    m_targetFormat = desc.Format;
  } else {
    m_directUAV = false;
  }
  m_targetTexture = std::move(texture);
  // Both views may refer to the previous texture, so they are dropped and made again on the next
  // request.
  m_targetRTV.Reset();
  m_colorUAV.Reset();
}

ID3D11RenderTargetView* RenderTargetD3D::targetRTV() {
  if (!m_targetRTV && m_targetTexture) {
    // A typeless texture has no format to render with, so the view must name one. For formats not
    // listed, DXGI_FORMAT_UNKNOWN makes the view take the texture's own format.
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    switch (m_targetFormat) {
      case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      case DXGI_FORMAT_R16G16B16A16_UNORM:
        desc.Format = DXGI_FORMAT_R16G16B16A16_UNORM;
        break;
      case DXGI_FORMAT_R16G16B16A16_FLOAT:
        desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        break;
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      case DXGI_FORMAT_R8G8B8A8_UNORM:
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        break;
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      case DXGI_FORMAT_B8G8R8A8_UNORM:
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        break;
      default:
        desc.Format = DXGI_FORMAT_UNKNOWN;
        break;
    }
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    checkD3D(m_gpu->CreateRenderTargetView(m_targetTexture.Get(), &desc, m_targetRTV.ReleaseAndGetAddressOf()));
  }
  return m_targetRTV.Get();
}

ID3D11Texture2D* RenderTargetD3D::offscreenTexture() {
  // The typeless format lets one plane be seen through different views: as UNORM or FLOAT colour,
  // or as R32_UINT on devices that cannot load typed colour from an unordered-access view.
  if (!m_offscreenTexture) {
    m_offscreenTexture =
        makePlaneTexture(m_gpu.Get(), width(), height(),
                         isRGBA16(m_targetFormat) ? DXGI_FORMAT_R16G16B16A16_TYPELESS : DXGI_FORMAT_R8G8B8A8_TYPELESS,
                         D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE);
  }
  return m_offscreenTexture.Get();
}

bool RenderTargetD3D::copiesThroughDraw() const {
  // Direct3D copies texels only between formats of the same typeless family. The offscreen plane
  // is RGBA, so a BGRA target needs a draw, which goes through the views and puts the channels in
  // order.
  return m_targetFormat == DXGI_FORMAT_B8G8R8A8_UNORM || m_targetFormat == DXGI_FORMAT_B8G8R8A8_TYPELESS;
}

// Needed only for the copy by drawing, which BGRA targets take; their offscreen plane is RGBA8,
// hence the fixed format here and in offscreenSRV.
ID3D11RenderTargetView* RenderTargetD3D::offscreenRTV() {
  if (!m_offscreenRTV && offscreenTexture()) {
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    checkD3D(m_gpu->CreateRenderTargetView(m_offscreenTexture.Get(), &desc, m_offscreenRTV.ReleaseAndGetAddressOf()));
  }
  return m_offscreenRTV.Get();
}

ID3D11ShaderResourceView* RenderTargetD3D::offscreenSRV() {
  if (!m_offscreenSRV && offscreenTexture()) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = 1;
    checkD3D(m_gpu->CreateShaderResourceView(m_offscreenTexture.Get(), &desc, m_offscreenSRV.ReleaseAndGetAddressOf()));
  }
  return m_offscreenSRV.Get();
}

ID3D11UnorderedAccessView* RenderTargetD3D::colorUAV() {
  // The format is chosen in two steps: first from the target's format and the device's abilities,
  // then corrected for the plane that is really viewed. A format not listed gives null, and the
  // flush then skips its clear.
  if (!m_colorUAV) {
    DXGI_FORMAT format;
    switch (m_targetFormat) {
      case DXGI_FORMAT_R16G16B16A16_TYPELESS:
      case DXGI_FORMAT_R16G16B16A16_UNORM:
        format = DXGI_FORMAT_R16G16B16A16_UNORM;
        break;
      case DXGI_FORMAT_R16G16B16A16_FLOAT:
        format = DXGI_FORMAT_R16G16B16A16_FLOAT;
        break;
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      case DXGI_FORMAT_R8G8B8A8_UNORM:
        // Without typed load support the view exposes the raw 32 bits, and the shader packs and
        // unpacks the colour itself. The clear in flushDraws has to pack its colour for the same
        // reason.
        format = m_typedUAVLoadStore ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R32_UINT;
        break;
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      case DXGI_FORMAT_B8G8R8A8_UNORM:
        format = m_typedUAVLoadStore ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R32_UINT;
        break;
      default:
        return nullptr;
    }
    // The offscreen copy has the RGBA channel order whatever the target's.
    ID3D11Texture2D* tex = m_directUAV ? m_targetTexture.Get() : offscreenTexture();
    // A BGRA8 target without direct access ends up here with a view of the RGBA plane, so the
    // view's format must be RGBA as well.
    if (!m_directUAV && format == DXGI_FORMAT_B8G8R8A8_UNORM) format = DXGI_FORMAT_R8G8B8A8_UNORM;
    m_colorUAV = makePlaneUAV(m_gpu.Get(), tex, format);
  }
  return m_colorUAV.Get();
}

ID3D11UnorderedAccessView* RenderTargetD3D::clipUAV() {
  if (!m_clipUAV) {
    // R32_UINT can be loaded and stored through an unordered-access view on all feature level 11
    // hardware, so the clip and coverage planes need no capability test.
    m_clipPlane = makePlaneTexture(m_gpu.Get(), width(), height(), DXGI_FORMAT_R32_UINT, D3D11_BIND_UNORDERED_ACCESS);
    m_clipUAV = makePlaneUAV(m_gpu.Get(), m_clipPlane.Get(), DXGI_FORMAT_R32_UINT);
  }
  return m_clipUAV.Get();
}

ID3D11UnorderedAccessView* RenderTargetD3D::coverageUAV() {
  if (!m_coverageUAV) {
    m_coveragePlane =
        makePlaneTexture(m_gpu.Get(), width(), height(), DXGI_FORMAT_R32_UINT, D3D11_BIND_UNORDERED_ACCESS);
    m_coverageUAV = makePlaneUAV(m_gpu.Get(), m_coveragePlane.Get(), DXGI_FORMAT_R32_UINT);
  }
  return m_coverageUAV.Get();
}

// Follows the colour plane's choice of format. The flush asks for it only in raster ordering mode,
// so targets used in other modes do not pay for this plane.
ID3D11UnorderedAccessView* RenderTargetD3D::scratchColorUAV() {
  if (!m_scratchColorUAV) {
    const bool wide = isRGBA16(m_targetFormat);
    m_scratchColorPlane = makePlaneTexture(m_gpu.Get(), width(), height(),
                                           wide ? DXGI_FORMAT_R16G16B16A16_TYPELESS : DXGI_FORMAT_R8G8B8A8_TYPELESS,
                                           D3D11_BIND_UNORDERED_ACCESS);
    DXGI_FORMAT format = m_targetFormat == DXGI_FORMAT_R16G16B16A16_FLOAT ? DXGI_FORMAT_R16G16B16A16_FLOAT
                         : wide                                           ? DXGI_FORMAT_R16G16B16A16_UNORM
                         : m_typedUAVLoadStore                            ? DXGI_FORMAT_R8G8B8A8_UNORM
                                                                          : DXGI_FORMAT_R32_UINT;
    m_scratchColorUAV = makePlaneUAV(m_gpu.Get(), m_scratchColorPlane.Get(), format);
  }
  return m_scratchColorUAV.Get();
}

// Gives typeless formats the concrete format that views and resolves need. Formats that are
// already concrete pass through unchanged.
DXGI_FORMAT RenderTargetD3D::targetViewFormat() const {
  switch (m_targetFormat) {
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return DXGI_FORMAT_R16G16B16A16_UNORM;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    default:
      return m_targetFormat;
  }
}

void RenderTargetD3D::setMsaaSampleCount(int32_t frameSampleCount) {
  const UINT samples = msaaTargetSampleCount(frameSampleCount);
  // Returning early keeps the planes from flush to flush while the count stays the same.
  if (samples == m_msaaSampleCount) return;
  m_msaaSampleCount = samples;
  // Colour and depth are bound together and must have equal sample counts, so both are dropped
  // together. The copy texture has one sample in any case and can stay.
  m_msaaColorTexture.Reset(), m_msaaColorRTV.Reset();
  m_depthStencilTexture.Reset(), m_depthStencilView.Reset();
}

ID3D11Texture2D* RenderTargetD3D::msaaColorTexture() {
  if (!m_msaaColorTexture) {
    D3D11_TEXTURE2D_DESC desc = planeDesc(width(), height(), targetViewFormat(), D3D11_BIND_RENDER_TARGET);
    desc.SampleDesc.Count = m_msaaSampleCount;
    checkD3D(m_gpu->CreateTexture2D(&desc, NULL, m_msaaColorTexture.ReleaseAndGetAddressOf()));
  }
  return m_msaaColorTexture.Get();
}

ID3D11RenderTargetView* RenderTargetD3D::msaaColorRTV() {
  if (!m_msaaColorRTV && msaaColorTexture()) {
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = targetViewFormat();
    // The view's dimension must agree with the texture's sample count; a count of 1 makes an
    // ordinary 2D texture, for which the multisampled dimension is not valid.
    desc.ViewDimension = m_msaaSampleCount > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    checkD3D(m_gpu->CreateRenderTargetView(m_msaaColorTexture.Get(), &desc, m_msaaColorRTV.ReleaseAndGetAddressOf()));
  }
  return m_msaaColorRTV.Get();
}

ID3D11Texture2D* RenderTargetD3D::msaaCopyTexture() {
  // Has the same concrete format as the multisampled plane, so a resolve or a copy into it needs
  // no conversion. It serves the loading of the old colour, the BGRA copy and blending in shaders.
  if (!m_msaaCopyTexture)
    m_msaaCopyTexture =
        makePlaneTexture(m_gpu.Get(), width(), height(), targetViewFormat(), D3D11_BIND_SHADER_RESOURCE);
  return m_msaaCopyTexture.Get();
}

ID3D11ShaderResourceView* RenderTargetD3D::msaaCopySRV() {
  if (!m_msaaCopySRV && msaaCopyTexture()) {
    // A null description gives a view of the whole texture in its own format, which works because
    // that format is never typeless for the targets named in targetViewFormat.
    checkD3D(m_gpu->CreateShaderResourceView(m_msaaCopyTexture.Get(), NULL, m_msaaCopySRV.ReleaseAndGetAddressOf()));
  }
  return m_msaaCopySRV.Get();
}

ID3D11DepthStencilView* RenderTargetD3D::depthStencilView() {
  if (!m_depthStencilView) {
    // Depth uses 24 bits and stencil 8, in one texture. Both are cleared at the start of a pass,
    // so nothing has to be kept when the sample count changes.
    D3D11_TEXTURE2D_DESC texDesc =
        planeDesc(width(), height(), DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    texDesc.SampleDesc.Count = m_msaaSampleCount;
    checkD3D(m_gpu->CreateTexture2D(&texDesc, NULL, m_depthStencilTexture.ReleaseAndGetAddressOf()));
    if (m_depthStencilTexture) {
      D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
      desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
      desc.ViewDimension = m_msaaSampleCount > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
      checkD3D(m_gpu->CreateDepthStencilView(m_depthStencilTexture.Get(), &desc,
                                             m_depthStencilView.ReleaseAndGetAddressOf()));
    }
  }
  return m_depthStencilView.Get();
}

// ---------------------------------------------------------------------------
// The backend.

D3DBackendCapabilities RenderContextD3DImpl::probeCapabilities(ID3D11Device* device, const D3DBackendOptions& options) {
  D3DBackendCapabilities caps;
  // On lower feature levels the queries are skipped and the capabilities keep their defaults,
  // apart from the options applied at the end.
  if (device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_11_1) {
    D3D11_FEATURE_DATA_D3D11_OPTIONS2 options2{};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options2, sizeof(options2)))) {
      caps.rasterOrdering = options2.ROVsSupported;
      if (options2.TypedUAVLoadAdditionalFormats) {
        auto typedLoadStore = [device](DXGI_FORMAT format) {
          D3D11_FEATURE_DATA_FORMAT_SUPPORT2 support{};
          support.InFormat = format;
          if (FAILED(device->CheckFeatureSupport(D3D11_FEATURE_FORMAT_SUPPORT2, &support, sizeof(support))))
            return false;
          // Loading and storing are reported as separate bits, and both are required, since the
          // colour plane is read and written through one view.
          const UINT both = D3D11_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D11_FORMAT_SUPPORT2_UAV_TYPED_STORE;
          return (support.OutFormatSupport2 & both) == both;
        };
        // The single flag stands for both 8-bit channel orders, so it is set only when RGBA8 and
        // BGRA8 both pass.
        if (typedLoadStore(DXGI_FORMAT_R8G8B8A8_UNORM))
          caps.typedUAVLoadStore = typedLoadStore(DXGI_FORMAT_B8G8R8A8_UNORM);
        caps.rgba16UnormTypedUAV = typedLoadStore(DXGI_FORMAT_R16G16B16A16_UNORM);
        caps.rgba16FloatTypedUAV = typedLoadStore(DXGI_FORMAT_R16G16B16A16_FLOAT);
      }
    }
    D3D11_FEATURE_DATA_SHADER_MIN_PRECISION_SUPPORT precision{};
    if (SUCCEEDED(
            device->CheckFeatureSupport(D3D11_FEATURE_SHADER_MIN_PRECISION_SUPPORT, &precision, sizeof(precision)))) {
      // Reduced precision is reported separately for pixel shaders and for the other stages; the
      // flag needs both.
      caps.min16Precision = (precision.PixelShaderMinPrecision & D3D11_SHADER_MIN_PRECISION_16_BIT) &&
                            (precision.AllOtherShaderStagesMinPrecision & D3D11_SHADER_MIN_PRECISION_16_BIT);
    }
  }
  // Options can switch off what the device offers but cannot switch on what it lacks, so they are
  // applied after the queries.
  if (options.disableRasterOrdering) caps.rasterOrdering = false;
  if (options.disableTypedUAVLoadStore) caps.typedUAVLoadStore = false;
  caps.aliasingBarrierAfterTessellation = options.aliasingBarrierAfterTessellation;
  return caps;
}

namespace {

// The renderer's colour functions: premultiplied floats, and premultiplied
// RGBA8 (red lowest) with each product rounded as (c * a + 127) / 255.
void premultipliedFloats(ColorInt color, float out[4]) {
  // The colour is packed with alpha highest, then red, green and blue. 0x80FF0000 gives a = 128 /
  // 255, about 0.502, and the output is about (0.502, 0, 0, 0.502).
  const float a = float(color >> 24) / 255.0f;
  out[0] = float((color >> 16) & 0xFF) / 255.0f * a;
  out[1] = float((color >> 8) & 0xFF) / 255.0f * a;
  out[2] = float(color & 0xFF) / 255.0f * a;
  out[3] = a;
}

uint32_t premultipliedRGBA8Rounded(ColorInt color) {
  const uint32_t a = color >> 24;
  // For 0x80FF4000 red becomes (255 * 128 + 127) / 255 = 128 and green (64 * 128 + 127) / 255 =
  // 32, which packs to 0x80002080.
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return m((color >> 16) & 0xFF) | m((color >> 8) & 0xFF) << 8 | m(color & 0xFF) << 16 | a << 24;
}

// The data is read during creation and cannot change afterwards, so callers may pass memory that
// ends with their scope, as the patch vectors do.
ComPtr<ID3D11Buffer> makeImmutableBuffer(ID3D11Device* m_gpu, UINT bindFlags, const void* data, size_t size) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = UINT(size);
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = bindFlags;
  D3D11_SUBRESOURCE_DATA dataDesc{data, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  checkD3D(m_gpu->CreateBuffer(&desc, &dataDesc, buffer.ReleaseAndGetAddressOf()));
  return buffer;
}

}  // namespace

// The pipeline manager receives copies of device and context, while m_gpu and m_gpuContext take
// them by move. Members are initialized in the order of their declaration, so m_pipelineManager
// must stay declared before those two or it would get null pointers.
RenderContextD3DImpl::RenderContextD3DImpl(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context,
                                           const D3DBackendCapabilities& capabilities, const D3DBackendOptions& options)
    : m_pipelineManager(
          std::make_unique<D3D11PipelineManager>(context, device, capabilities, options.shaderCompilationMode)),
      m_d3dCapabilities(capabilities),
      m_gradientRowsOnly(options.gradientRowsOnly),
      m_gpu(std::move(device)),
      m_gpuContext(std::move(context)) {
  m_platformFeatures = d3dPlatformFeatures(capabilities, options.gradientRowsOnly);
  m_platformFeatures.atlasBlur = options.featherBlur;

  // Fills take both facings of their triangles (wireframe at [1]); the
  // feather atlas's strokes and the resolve draw front faces only.
  D3D11_RASTERIZER_DESC rasterDesc{};
  rasterDesc.FillMode = D3D11_FILL_SOLID;
  rasterDesc.CullMode = D3D11_CULL_BACK;
  rasterDesc.FrontCounterClockwise = FALSE;
  rasterDesc.DepthClipEnable = TRUE;
  // With the scissor test on in all of these states, each pass has to set its own rectangle:
  // ClearState leaves an empty one, and nothing would be drawn.
  rasterDesc.ScissorEnable = TRUE;
  checkD3D(m_gpu->CreateRasterizerState(&rasterDesc, m_backCulledRasterState.ReleaseAndGetAddressOf()));
  // Only the culling and the fill mode change from here on; the other settings carry over from the
  // description above.
  rasterDesc.CullMode = D3D11_CULL_NONE;
  for (int wireframe : {0, 1}) {
    rasterDesc.FillMode = wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID;
    checkD3D(m_gpu->CreateRasterizerState(&rasterDesc, m_doubleSidedRasterState[wireframe].ReleaseAndGetAddressOf()));
  }

  D3D11_TEXTURE1D_DESC gaussianIntegralTextureDesc{};
  gaussianIntegralTextureDesc.Width = kGaussianTableSize;
  gaussianIntegralTextureDesc.MipLevels = 1;
  // The two array slices hold the integral and its inverse, so one shader slot serves both. With a
  // single mip level the slice number is also the subresource number in the uploads.
  gaussianIntegralTextureDesc.ArraySize = 2;
  gaussianIntegralTextureDesc.Format = DXGI_FORMAT_R16_FLOAT;
  gaussianIntegralTextureDesc.Usage = D3D11_USAGE_DEFAULT;
  gaussianIntegralTextureDesc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  checkD3D(
      m_gpu->CreateTexture1D(&gaussianIntegralTextureDesc, NULL, m_gaussianIntegralTexture.ReleaseAndGetAddressOf()));
  if (m_gaussianIntegralTexture) {
    D3D11_BOX box{0, 0, 0, kGaussianTableSize, 1, 1};
    m_gpuContext->UpdateSubresource(m_gaussianIntegralTexture.Get(), 0, &box, gaussianIntegralTableF16(), 1024, 0);
    m_gpuContext->UpdateSubresource(m_gaussianIntegralTexture.Get(), 1, &box, inverseGaussianIntegralTableF16(), 1024,
                                    0);
    checkD3D(m_gpu->CreateShaderResourceView(m_gaussianIntegralTexture.Get(), NULL,
                                             m_gaussianIntegralTextureSRV.ReleaseAndGetAddressOf()));
  }

  m_tessSpanIndexBuffer =
      makeImmutableBuffer(m_gpu.Get(), D3D11_BIND_INDEX_BUFFER, kTessSpanIndices, sizeof(kTessSpanIndices));
  {
    // The sizes passed to makeImmutableBuffer are constants and not taken from the vectors, so
    // kPatchVertexBufferSize and kPatchIndexBufferSize must not exceed the bytes allocated here.
    std::vector<PatchVertex> vertices(kPatchVertexCount);
    std::vector<uint16_t> indices(kPatchIndexCount, 0);
    generatePatchBufferData(vertices.data(), indices.data());
    m_patchVertexBuffer =
        makeImmutableBuffer(m_gpu.Get(), D3D11_BIND_VERTEX_BUFFER, vertices.data(), kPatchVertexBufferSize);
    m_patchIndexBuffer =
        makeImmutableBuffer(m_gpu.Get(), D3D11_BIND_INDEX_BUFFER, indices.data(), kPatchIndexBufferSize);
  }
  m_imageRectVertexBuffer =
      makeImmutableBuffer(m_gpu.Get(), D3D11_BIND_VERTEX_BUFFER, kImageRectVertices, sizeof(kImageRectVertices));
  m_imageRectIndexBuffer =
      makeImmutableBuffer(m_gpu.Get(), D3D11_BIND_INDEX_BUFFER, kImageRectIndices, sizeof(kImageRectIndices));

  D3D11_BUFFER_DESC desc{};
  // A constant buffer's size must be a multiple of 16 bytes, which applies to FlushUniforms and
  // AtlasBlur as well.
  desc.ByteWidth = sizeof(FlushUniforms);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  checkD3D(m_gpu->CreateBuffer(&desc, nullptr, m_flushUniforms.ReleaseAndGetAddressOf()));
  // Room for the four 32-bit words that setDrawUniforms writes.
  desc.ByteWidth = 16;
  checkD3D(m_gpu->CreateBuffer(&desc, nullptr, m_drawUniforms.ReleaseAndGetAddressOf()));
  desc.ByteWidth = sizeof(AtlasBlur);
  checkD3D(m_gpu->CreateBuffer(&desc, nullptr, m_atlasBlurUniforms.ReleaseAndGetAddressOf()));
  checkD3D(m_gpu->CreatePixelShader(shader::atlas_blur::frag::g_main, std::size(shader::atlas_blur::frag::g_main),
                                    nullptr, m_atlasBlurPixelShader.ReleaseAndGetAddressOf()));

  constexpr D3D11_TEXTURE_ADDRESS_MODE kAddress[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                                     D3D11_TEXTURE_ADDRESS_MIRROR};
  for (int filter = 0; filter < 2; ++filter)
    for (int wrapY = 0; wrapY < 3; ++wrapY)
      for (int wrapX = 0; wrapX < 3; ++wrapX) {
        // Numbers the 18 combinations: wrap in both directions with linear filtering is 1 + 3 * 1
        // + 0 = 4, and mirror in both with point filtering is 2 + 3 * 2 + 9 = 17. drawBatch
        // repeats this formula, so the two must change together.
        const int samplerKey = wrapX + 3 * wrapY + 9 * filter;
        D3D11_SAMPLER_DESC mipmapSamplerDesc{};
        mipmapSamplerDesc.Filter = filter == 0 ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT;
        mipmapSamplerDesc.AddressU = kAddress[wrapX];
        mipmapSamplerDesc.AddressV = kAddress[wrapY];
        mipmapSamplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        mipmapSamplerDesc.MaxAnisotropy = 1;
        mipmapSamplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
        // The zeroed description would otherwise limit sampling to mip level 0.
        mipmapSamplerDesc.MaxLOD = FLT_MAX;
        checkD3D(m_gpu->CreateSamplerState(&mipmapSamplerDesc, m_samplerStates[samplerKey].ReleaseAndGetAddressOf()));
      }

  auto blendDesc = [](bool enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op, UINT8 writeMask) {
    D3D11_BLEND_DESC d{};
    // The same factors and operation serve colour and alpha, as premultiplied colour allows.
    // Independent blending stays off in the zeroed description, so this entry applies to all
    // render targets.
    d.RenderTarget[0] = {enable, src, dst, op, src, dst, op, writeMask};
    return d;
  };
  // The source factor is ONE because colours arrive already multiplied by their alpha.
  D3D11_BLEND_DESC srcOverDesc =
      blendDesc(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL);
  checkD3D(m_gpu->CreateBlendState(&srcOverDesc, m_srcOverBlendState.ReleaseAndGetAddressOf()));
  // Used for the feather atlas's fills, where the contributions of overlapping triangles add up.
  D3D11_BLEND_DESC plusDesc =
      blendDesc(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL);
  checkD3D(m_gpu->CreateBlendState(&plusDesc, m_plusBlendState.ReleaseAndGetAddressOf()));
  // Used for the atlas's strokes, where overlapping pieces keep the largest value instead of
  // adding up. MAX ignores the blend factors.
  D3D11_BLEND_DESC maxDesc =
      blendDesc(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, D3D11_COLOR_WRITE_ENABLE_ALL);
  checkD3D(m_gpu->CreateBlendState(&maxDesc, m_maxBlendState.ReleaseAndGetAddressOf()));
  // A write mask of 0 leaves the colour untouched, while depth and stencil can still be written by
  // the draw.
  D3D11_BLEND_DESC colorWriteDisabledDesc =
      blendDesc(TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0);
  checkD3D(m_gpu->CreateBlendState(&colorWriteDisabledDesc, m_colorWriteDisabledBlendState.ReleaseAndGetAddressOf()));
}

RenderContextD3DImpl::~RenderContextD3DImpl() {
  // The worker may still use the device; it stops before anything is released.
  m_pipelineManager.reset();
  for (auto& ring : m_rings) ring.reset();
}

rcp<RenderBuffer> RenderContextD3DImpl::makeRenderBuffer(RenderBufferType type, RenderBufferFlags flags,
                                                         size_t sizeInBytes) {
  return make_rcp<RenderBufferD3DImpl>(this, type, flags, sizeInBytes);
}

void RenderContextD3DImpl::backRenderCanvas(RenderCanvas* canvas) {
  // A canvas that already has a backing keeps it, so repeated calls are harmless to its contents.
  if (!canvas || canvas->backing()) return;
  const DXGI_FORMAT format = canvas->formatKind() == 2   ? DXGI_FORMAT_R16G16B16A16_FLOAT
                             : canvas->formatKind() == 1 ? DXGI_FORMAT_R16G16B16A16_UNORM
                                                         : DXGI_FORMAT_R8G8B8A8_UNORM;
  // One texture serves as both the render target and the image to sample, so a drawn canvas can be
  // used without a copy. The unordered-access flag lets shaders draw into it directly where the
  // device allows.
  ComPtr<ID3D11Texture2D> texture =
      makePlaneTexture(m_gpu.Get(), canvas->width(), canvas->height(), format,
                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS);
  auto target = make_rcp<RenderTargetD3D>(this, canvas->width(), canvas->height());
  target->setTargetTexture(texture);
  rcp<TextureD3DImpl> colorTexture = wrapD3D11Texture(texture, canvas->width(), canvas->height(), DXGI_FORMAT_UNKNOWN);
  canvas->setBacking(std::move(target), std::move(colorTexture));
}

bool RenderContextD3DImpl::supportsCanvasFormat(uint8_t formatKind, uint32_t, uint32_t) {
  if (formatKind == 0 || formatKind == 1) return true;
  // The float format is offered only with raster ordering and typed loads and stores of that
  // format; the other two kinds have no such condition.
  return formatKind == 2 && m_d3dCapabilities.rasterOrdering && m_d3dCapabilities.rgba16FloatTypedUAV;
}

std::unique_ptr<ore::Context> RenderContextD3DImpl::makeOreContext() {
  return ore::ContextD3D11::makeOnDevice(m_gpu.Get(), m_gpuContext.Get());
}

rcp<Texture> RenderContextD3DImpl::makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount,
                                                    ImageTextureLayout layout, const uint8_t* pixels, bool, bool, bool,
                                                    bool buildMipChainFlag) {
  if (layout != ImageTextureLayout::rgba8 && layout != ImageTextureLayout::bc7) return nullptr;
  // Beyond the device's limit the creation would fail and print its line.
  if (width == 0 || height == 0 || width > m_platformFeatures.maxTextureSize ||
      height > m_platformFeatures.maxTextureSize || mipLevelCount == 0)
    return nullptr;
  D3D11_TEXTURE2D_DESC desc =
      planeDesc(width, height, layout == ImageTextureLayout::bc7 ? DXGI_FORMAT_BC7_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
                D3D11_BIND_SHADER_RESOURCE);
  desc.MipLevels = mipLevelCount;
  ComPtr<ID3D11Texture2D> tex;
  checkD3D(m_gpu->CreateTexture2D(&desc, NULL, tex.ReleaseAndGetAddressOf()));
  if (!tex) return nullptr;
  uint32_t w = width, h = height;
  if (layout == ImageTextureLayout::bc7) {
    const uint8_t* src = pixels;
    for (uint32_t level = 0; level < mipLevelCount; ++level) {
      // Block-compressed data comes in 4x4 blocks of 16 bytes, with partial blocks rounded up. A
      // 10x6 level has 3x2 blocks, so the row pitch is 48 bytes, the box is 12x8 and the source
      // advances by 96 bytes.
      const UINT blocksWide = (w + 3) / 4, blocksHigh = (h + 3) / 4;
      D3D11_BOX box{0, 0, 0, blocksWide * 4, blocksHigh * 4, 1};
      m_gpuContext->UpdateSubresource(tex.Get(), level, &box, src, blocksWide * 16, 0);
      src += size_t(blocksWide) * blocksHigh * 16;
      // A level is never below one pixel, so never below one block: halving
      // to 0 would leave a non-square chain's last levels unwritten.
      w = std::max(w / 2, 1u), h = std::max(h / 2, 1u);
    }
  } else {
    // The chain owns the generated pixels, so it has to live until the upload loop has ended.
    // UpdateSubresource takes its copy of the data before it returns.
    MipChain chain;
    // If no chain is built, the caller's pixels must hold all levels one after another without
    // padding.
    if (buildMipChainFlag && mipLevelCount > 1) chain = buildMipChain(pixels, width, height, mipLevelCount);
    const uint8_t* src = pixels;
    for (uint32_t level = 0; level < mipLevelCount; ++level) {
      // The chain starts at level 1, so level n is its entry n - 1, and level 0 is always the
      // caller's own pixels.
      const uint8_t* levelPixels = level == 0 || chain.levels.empty() ? src : chain.levels[level - 1].pixels;
      D3D11_BOX box{0, 0, 0, w, h, 1};
      m_gpuContext->UpdateSubresource(tex.Get(), level, &box, levelPixels, w * 4, 0);
      // Moves on only when the levels lie packed in the caller's memory. For 4x2 pixels level 1
      // starts at byte 32 and level 2 at byte 40.
      if (chain.levels.empty()) src += size_t(w) * h * 4;
      w = std::max(w / 2, 1u), h = std::max(h / 2, 1u);
    }
  }
  auto texture = make_rcp<TextureD3DImpl>(width, height, tex);
  checkD3D(m_gpu->CreateShaderResourceView(texture->m_texture.Get(), NULL, texture->m_srv.ReleaseAndGetAddressOf()));
  return texture;
}

rcp<TextureD3DImpl> RenderContextD3DImpl::wrapD3D11Texture(ComPtr<ID3D11Texture2D> texture, uint32_t width,
                                                           uint32_t height, DXGI_FORMAT viewFormat) {
  auto result = make_rcp<TextureD3DImpl>(width, height, texture);
  // Without a texture the result is still an object with its size, but it has no view.
  if (!texture) return result;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  if (viewFormat == DXGI_FORMAT_UNKNOWN) {
    // A shader view needs a concrete format, so typeless textures get a default one; a caller that
    // wants another passes it as viewFormat.
    switch (desc.Format) {
      case DXGI_FORMAT_R16G16B16A16_TYPELESS:
        viewFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
        break;
      case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        viewFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
        break;
      case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        viewFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
        break;
      default:
        viewFormat = desc.Format;
        break;
    }
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
  srvDesc.Format = viewFormat;
  srvDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  srvDesc.Texture2D.MostDetailedMip = 0;
  srvDesc.Texture2D.MipLevels = desc.MipLevels;
  // If the format agrees with the texture's own, a null description is enough and covers all mip
  // levels; the description above asks for the same range.
  const D3D11_SHADER_RESOURCE_VIEW_DESC* srvDescPtr = viewFormat == desc.Format ? nullptr : &srvDesc;
  checkD3D(
      m_gpu->CreateShaderResourceView(result->m_texture.Get(), srvDescPtr, result->m_srv.ReleaseAndGetAddressOf()));
  return result;
}

void RenderContextD3DImpl::makeTexturePair(uint32_t width, uint32_t height, DXGI_FORMAT format,
                                           ComPtr<ID3D11Texture2D>& texture, ComPtr<ID3D11ShaderResourceView>& srv,
                                           ComPtr<ID3D11RenderTargetView>& rtv) {
  // Empties all three first, so a size of 0 or a failed creation leaves no view of an older
  // texture behind. The flush tests the render target views and skips the passes that lack one.
  srv.Reset(), rtv.Reset(), texture.Reset();
  if (width == 0 || height == 0) return;
  texture = makePlaneTexture(m_gpu.Get(), width, height, format, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  if (!texture) return;
  checkD3D(m_gpu->CreateShaderResourceView(texture.Get(), NULL, srv.ReleaseAndGetAddressOf()));
  checkD3D(m_gpu->CreateRenderTargetView(texture.Get(), NULL, rtv.ReleaseAndGetAddressOf()));
}

void RenderContextD3DImpl::resizeGradientTexture(uint32_t width, uint32_t height) {
  makeTexturePair(width, height, m_gradientRowsOnly ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM,
                  m_gradTexture, m_gradTextureSRV, m_gradTextureRTV);
}

void RenderContextD3DImpl::resizeTessellationTexture(uint32_t width, uint32_t height) {
  // Integer texels carry the tessellation data bit for bit, without filtering or normalization.
  makeTexturePair(width, height, DXGI_FORMAT_R32G32B32A32_UINT, m_tessTexture, m_tessTextureSRV, m_tessTextureRTV);
}

void RenderContextD3DImpl::resizeAtlasTexture(uint32_t width, uint32_t height) {
  // Two planes of equal size, because a texture cannot be read and rendered to at once: the blur
  // goes from the atlas to the second plane and back.
  makeTexturePair(width, height, DXGI_FORMAT_R16_FLOAT, m_featherAtlasTexture, m_featherAtlasTextureSRV,
                  m_featherAtlasTextureRTV);
  makeTexturePair(width, height, DXGI_FORMAT_R16_FLOAT, m_atlasBlurTexture, m_atlasBlurTextureSRV,
                  m_atlasBlurTextureRTV);
}

// ---------------------------------------------------------------------------
// The flush.

struct FlushState {
  RenderTargetD3D* target = nullptr;
  uint16_t scissor[4] = {0xFFFF, 0xFFFF, 0, 0};  // impossible: the first batch sets its own
  int instanceStream = -1;                       // draw type bound to vertex buffer 5
  // Set in step 7 of flushDraws: the atomic resolve draw must then write to the target itself, as
  // the shaders worked in the offscreen plane.
  bool resolvesOffscreen = false;
};

namespace {

// An image mesh's own vertex, uv and index buffers; false (nothing bound)
// unless all three are this backend's.
bool bindImageMeshBuffers(ID3D11DeviceContext* ctx, const DrawBatch& batch) {
  // The tag tells whether a buffer was made by this backend; a null buffer fails the test too.
  auto tagged = [](const RenderBuffer* b) {
    return b && static_cast<const RenderBufferD3DImpl*>(b)->liteTypeTag() == RenderBufferD3DImpl::kLiteTypeTag;
  };
  if (!tagged(batch.vertexBuffer) || !tagged(batch.uvBuffer) || !tagged(batch.indexBuffer)) return false;
  ID3D11Buffer* vbs[2] = {static_cast<const RenderBufferD3DImpl*>(batch.vertexBuffer)->buffer(),
                          static_cast<const RenderBufferD3DImpl*>(batch.uvBuffer)->buffer()};
  UINT strides[2] = {8, 8}, offsets[2] = {0, 0};
  // Slots 3 and 4, with 8 bytes a vertex in each, are what drawInputLayout declares for draw type
  // 6. The slots below 3 keep the buffers bound by the flush.
  ctx->IASetVertexBuffers(3, 2, vbs, strides, offsets);
  ctx->IASetIndexBuffer(static_cast<const RenderBufferD3DImpl*>(batch.indexBuffer)->buffer(), DXGI_FORMAT_R16_UINT, 0);
  return true;
}

void setDrawUniforms(ID3D11DeviceContext* context, ID3D11Buffer* uniforms, uint32_t first, uint32_t second) {
  // The first word carries a batch's base instance, because the instance number that Direct3D
  // gives a shader starts at 0 whatever start instance the draw names. The second carries the base
  // word of an msaa patch chunk.
  const uint32_t words[4] = {first, second, 0, 0};
  context->UpdateSubresource(uniforms, 0, nullptr, words, 0, 0);
}

void copyRegion(ID3D11DeviceContext* context, ID3D11Texture2D* dst, ID3D11Texture2D* src, const int32_t bounds[4]) {
  // The bounds are left, top, right and bottom, with the last two exclusive. An empty or inverted
  // rectangle copies nothing; it must not reach the unsigned box below.
  if (!dst || !src || bounds[2] <= bounds[0] || bounds[3] <= bounds[1]) return;
  D3D11_BOX box{UINT(bounds[0]), UINT(bounds[1]), 0, UINT(bounds[2]), UINT(bounds[3]), 1};
  context->CopySubresourceRegion(dst, 0, UINT(bounds[0]), UINT(bounds[1]), 0, src, 0, &box);
}

// The depth-stencil mode's colour into a single-sampled texture of its format.
void resolveMsaaColor(ID3D11DeviceContext* ctx, ID3D11Texture2D* destination, RenderTargetD3D* target) {
  // ResolveSubresource accepts only a multisampled source, so with one sample the plane is copied
  // instead.
  if (target->msaaSampleCount() > 1)
    ctx->ResolveSubresource(destination, 0, target->msaaColorTexture(), 0, target->targetViewFormat());
  else
    ctx->CopySubresourceRegion(destination, 0, 0, 0, 0, target->msaaColorTexture(), 0, nullptr);
}

}  // namespace

// The whole-viewport triangle and the msaa load's copy, made when first used.
void RenderContextD3DImpl::makeMsaaLoadShaders() {
  if (m_msaaLoadVertexShader) return;
  checkD3D(m_gpu->CreateVertexShader(shader::msaa_load::vert::g_main, std::size(shader::msaa_load::vert::g_main),
                                     nullptr, m_msaaLoadVertexShader.ReleaseAndGetAddressOf()));
  checkD3D(m_gpu->CreatePixelShader(shader::msaa_load::frag::g_main, std::size(shader::msaa_load::frag::g_main),
                                    nullptr, m_msaaLoadPixelShader.ReleaseAndGetAddressOf()));
}

// Each region's blur across into the scratch plane, then down back into the
// atlas, over the region alone (the whole-viewport triangle under a scissor).
void RenderContextD3DImpl::blurAtlas(const FlushDescriptor& desc) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  // The blur uses the same whole-viewport triangle as the msaa load, which may not have run yet.
  // The viewport itself comes from the caller: flushDraws has set it to the atlas's content size.
  makeMsaaLoadShaders();
  ctx->IASetInputLayout(nullptr);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->VSSetShader(m_msaaLoadVertexShader.Get(), nullptr, 0);
  ctx->PSSetShader(m_atlasBlurPixelShader.Get(), nullptr, 0);
  ctx->RSSetState(m_doubleSidedRasterState[0].Get());
  ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  ID3D11Buffer* uniforms = m_atlasBlurUniforms.Get();
  // Slot 2 leaves the flush and draw uniforms in slots 0 and 1 bound for the draws that follow.
  ctx->PSSetConstantBuffers(2, 1, &uniforms);
  ID3D11ShaderResourceView* none = nullptr;
  // All regions finish the first pass before any starts the second, so the textures are switched
  // only once between the two.
  for (int pass = 0; pass < 2; ++pass) {
    ID3D11RenderTargetView* rtv = pass == 0 ? m_atlasBlurTextureRTV.Get() : m_featherAtlasTextureRTV.Get();
    ID3D11ShaderResourceView* srv = pass == 0 ? m_featherAtlasTextureSRV.Get() : m_atlasBlurTextureSRV.Get();
    // The second pass renders to the atlas that the first one read, so the shader slot is emptied
    // before the output is bound.
    ctx->PSSetShaderResources(0, 1, &none);
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    ctx->PSSetShaderResources(0, 1, &srv);
    for (uint64_t i = 0; i < desc.atlasBlurCount; ++i) {
      const AtlasBlur blur = atlasBlurPass(desc.atlasBlurs[i], pass);
      // Updating between draws is allowed: the context keeps the order, so each draw sees the
      // values written just before it.
      ctx->UpdateSubresource(uniforms, 0, nullptr, &blur, 0, 0);
      D3D11_RECT scissor{blur.region[0], blur.region[1], blur.region[2], blur.region[3]};
      ctx->RSSetScissorRects(1, &scissor);
      ctx->Draw(3, 0);
    }
  }
  // The atlas must be free of both bindings here, because flushDraws binds it next as an input of
  // the draws.
  ctx->PSSetShaderResources(0, 1, &none);
  ctx->OMSetRenderTargets(0, nullptr, nullptr);
}

void RenderContextD3DImpl::flush(const FlushDescriptor& desc) {
  // Measures the CPU time spent issuing commands, not the time the GPU takes to run them. The
  // total grows over flushes.
  const auto start = std::chrono::steady_clock::now();
  flushDraws(desc);
  m_flushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RenderContextD3DImpl::flushDraws(const FlushDescriptor& desc) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  FlushState state;
  state.target = static_cast<RenderTargetD3D*>(desc.renderTarget);
  RenderTargetD3D* target = state.target;
  const InterlockMode mode = desc.interlockMode;

  // 1. Common set-up.
  ctx->ClearState();
  // Runs after ClearState has unbound everything, so each binding a later step relies on must be
  // made in this flush. Several flushes can share the uniform ring; each copies its own block,
  // found by its offset.
  auto* uniformRing = static_cast<BufferRing*>(ring(flushUniforms));
  if (uniformRing) {
    ctx->UpdateSubresource(m_flushUniforms.Get(), 0, nullptr,
                           static_cast<uint8_t*>(uniformRing->contents()) + desc.flushUniformDataOffsetInBytes, 0, 0);
  }
  ID3D11Buffer* constantBuffers[2] = {m_flushUniforms.Get(), m_drawUniforms.Get()};
  ctx->VSSetConstantBuffers(0, 2, constantBuffers);
  ctx->PSSetConstantBuffers(0, 2, constantBuffers);

  // A ring may be null here; its shader slot then stays empty.
  auto storage = [this](Ring r) { return static_cast<StructuredBufferRingD3D*>(ring(r)); };
  ID3D11ShaderResourceView* storageViews[4] = {};
  if (desc.pathCount != 0) {
    // Each upload lands at the start of its buffer. With firstPath 3 and pathCount 2, shadow bytes
    // 192 to 320 go to bytes 0 to 128, and the shader finds the flush's first path at index 0.
    if (auto* r = storage(paths)) r->upload(ctx, desc.firstPath * 64, desc.pathCount * 64), storageViews[0] = r->srv();
    if (auto* r = storage(paints)) r->upload(ctx, desc.firstPaint * 8, desc.pathCount * 8), storageViews[1] = r->srv();
    if (auto* r = storage(paintAux))
      r->upload(ctx, desc.firstPaintAux * 128, desc.pathCount * 128), storageViews[2] = r->srv();
  }
  if (desc.contourCount != 0) {
    if (auto* r = storage(contours))
      r->upload(ctx, desc.firstContour * 16, desc.contourCount * 16), storageViews[3] = r->srv();
  }
  // Slots 2 to 5 get paths, paints, paint data and contours. In atomics mode the pixel shader
  // reads the middle two as well, at slots 3 and 4, the same numbers as in the vertex shader.
  ctx->VSSetShaderResources(2, 4, storageViews);
  if (mode == InterlockMode::atomics) ctx->PSSetShaderResources(3, 2, storageViews + 1);

  ID3D11ShaderResourceView* gaussian = m_gaussianIntegralTextureSRV.Get();
  ctx->VSSetShaderResources(9, 1, &gaussian);
  ctx->PSSetShaderResources(9, 1, &gaussian);
  // Slot 9 stays empty: the gradient texture is read by loads.
  ID3D11SamplerState* samplers[4] = {m_samplerStates[4].Get(), nullptr, m_samplerStates[0].Get(),
                                     m_samplerStates[0].Get()};
  ctx->PSSetSamplers(8, 4, samplers);
  ctx->VSSetSamplers(8, 4, samplers);

  // 2. Gradient ramps.
  if (desc.gradSpanCount > 0 && m_gradTextureRTV) {
    auto* spans = static_cast<BufferRingD3D*>(ring(gradSpans));
    // Sends all the spans recorded since the last upload, which may belong to several flushes; the
    // start instance in the draw below picks out this flush's own.
    spans->uploadWritten(ctx);
    ID3D11Buffer* vb = spans->buffer();
    UINT stride = sizeof(GradientSpan), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ctx->IASetInputLayout(m_pipelineManager->m_colorRampLayout.Get());
    ctx->VSSetShader(m_pipelineManager->m_colorRampVertexShader.Get(), nullptr, 0);
    ctx->PSSetShader(m_pipelineManager->m_colorRampPixelShader.Get(), nullptr, 0);
    ctx->RSSetState(m_doubleSidedRasterState[0].Get());
    ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    // The gradient texture is addressed as 512 texels wide, and only the rows this flush has
    // filled are drawn.
    D3D11_VIEWPORT viewport{0, 0, 512, float(desc.gradDataHeight), 0, 1};
    ctx->RSSetViewports(1, &viewport);
    D3D11_RECT scissor{0, 0, 512, LONG(desc.gradDataHeight)};
    ctx->RSSetScissorRects(1, &scissor);
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(8, 1, &none);
    ID3D11RenderTargetView* rtv = m_gradTextureRTV.Get();
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    ctx->DrawInstanced(4, UINT(desc.gradSpanCount), 0, UINT(desc.firstGradSpan));
  }

  // 3. Tessellation.
  if (desc.tessVertexSpanCount > 0 && m_tessTextureRTV) {
    // Follows the same pattern as the gradients, with indexed triangles: 12 indices, or four
    // triangles, for each span.
    auto* spans = static_cast<BufferRingD3D*>(ring(tessSpans));
    spans->uploadWritten(ctx);
    ID3D11Buffer* vb = spans->buffer();
    UINT stride = sizeof(TessVertexSpan), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx->IASetIndexBuffer(m_tessSpanIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
    ctx->IASetInputLayout(m_pipelineManager->m_tessellateLayout.Get());
    ctx->VSSetShader(m_pipelineManager->m_tessellateVertexShader.Get(), nullptr, 0);
    ctx->PSSetShader(m_pipelineManager->m_tessellatePixelShader.Get(), nullptr, 0);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->RSSetState(m_doubleSidedRasterState[0].Get());
    ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    ID3D11ShaderResourceView* none = nullptr;
    ctx->VSSetShaderResources(7, 1, &none);
    // The data is laid out in rows of 2048 texels, and the viewport covers only the rows in use.
    D3D11_VIEWPORT viewport{0, 0, 2048, float(desc.tessDataHeight), 0, 1};
    ctx->RSSetViewports(1, &viewport);
    D3D11_RECT scissor{0, 0, 2048, LONG(desc.tessDataHeight)};
    ctx->RSSetScissorRects(1, &scissor);
    ID3D11RenderTargetView* rtv = m_tessTextureRTV.Get();
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    ctx->DrawIndexedInstanced(12, desc.tessVertexSpanCount, 0, 0, desc.firstTessVertexSpan);
    // Submits the commands so far, so the tessellation draws are sent ahead of the draws that read
    // their texture, on devices that ask for it.
    if (m_d3dCapabilities.aliasingBarrierAfterTessellation) ctx->Flush();
  }

  // 4. Inputs of the later passes.
  {
    ID3D11Buffer* triangleBuffer = nullptr;
    if (desc.hasTriangleVertices) {
      auto* triangleRing = static_cast<BufferRingD3D*>(ring(triangles));
      triangleRing->uploadWritten(ctx);
      triangleBuffer = triangleRing->buffer();
    }
    // Slot 0 held the spans in the two passes above, so the patch vertices are bound only now. The
    // order of the three matches the slots in drawInputLayout, and later passes rely on it.
    ID3D11Buffer* vbs[3] = {m_patchVertexBuffer.Get(), triangleBuffer, m_imageRectVertexBuffer.Get()};
    UINT strides[3] = {sizeof(PatchVertex), sizeof(TriangleVertex), sizeof(ImageRectVertex)};
    UINT offsets[3] = {0, 0, 0};
    ctx->IASetVertexBuffers(0, 3, vbs, strides, offsets);
    // The tessellation and gradient textures may still be bound as outputs. Direct3D would put
    // null in their shader slots if they were bound for reading in that state, so the outputs are
    // cleared first.
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    ID3D11ShaderResourceView* tess = m_tessTextureSRV.Get();
    ctx->VSSetShaderResources(7, 1, &tess);
    ID3D11ShaderResourceView* grad = m_gradTextureSRV.Get();
    ctx->PSSetShaderResources(8, 1, &grad);
  }

  // 5. The feather atlas.
  if ((desc.atlasFillBatchCount || desc.atlasStrokeBatchCount) && m_featherAtlasTextureRTV) {
    // The previous flush left the atlas bound for reading.
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(10, 1, &none);
    const float zero[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(m_featherAtlasTextureRTV.Get(), zero);
    ctx->IASetInputLayout(m_pipelineManager->m_featherAtlasLayout.Get());
    ctx->VSSetShader(m_pipelineManager->m_featherAtlasVertexShader.Get(), nullptr, 0);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->IASetIndexBuffer(m_patchIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
    // Only the part of the atlas that holds content is drawn; the clear above covers the whole
    // texture.
    D3D11_VIEWPORT viewport{0, 0, float(desc.atlasContentWidth), float(desc.atlasContentHeight), 0, 1};
    ctx->RSSetViewports(1, &viewport);
    ID3D11RenderTargetView* rtv = m_featherAtlasTextureRTV.Get();
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    // Draws one kind of batch: the states are set once, then each batch gets its scissor and its
    // patches.
    auto atlasPass = [&](const AtlasBatch* batches, uint64_t count, ID3D11RasterizerState* raster,
                         ID3D11PixelShader* ps, ID3D11BlendState* blend, UINT indexCount, UINT firstIndex) {
      if (count == 0) return;
      ctx->RSSetState(raster);
      ctx->PSSetShader(ps, nullptr, 0);
      ctx->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);
      for (uint64_t i = 0; i < count; ++i) {
        const AtlasBatch& b = batches[i];
        D3D11_RECT scissor{b.scissor[0], b.scissor[1], b.scissor[2], b.scissor[3]};
        ctx->RSSetScissorRects(1, &scissor);
        // The base patch is needed twice: in the uniforms, for the shader's own instance
        // arithmetic, and as the start instance of the draw below.
        setDrawUniforms(ctx, m_drawUniforms.Get(), b.basePatch, 0);
        ctx->DrawIndexedInstanced(indexCount, b.patchCount, firstIndex, 0, b.basePatch);
      }
    };
    // Both facings are drawn and added up for fills, while strokes draw front faces only and keep
    // the maximum, so the two kinds need separate passes.
    atlasPass(desc.atlasFillBatches, desc.atlasFillBatchCount, m_doubleSidedRasterState[0].Get(),
              m_pipelineManager->m_featherAtlasFillPixelShader.Get(), m_plusBlendState.Get(),
              kFeatherFanPatchIndexCount, kFeatherFanPatchBaseIndex);
    atlasPass(desc.atlasStrokeBatches, desc.atlasStrokeBatchCount, m_backCulledRasterState.Get(),
              m_pipelineManager->m_featherAtlasStrokePixelShader.Get(), m_maxBlendState.Get(),
              kMidpointFanStrokeIndexCount, kMidpointFanPatchBaseIndex);
    ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    // The blur, or the draws in step 8, read the atlas next, so it must not remain the render
    // target.
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    if (desc.atlasBlurCount && m_atlasBlurTextureRTV) blurAtlas(desc);
  }

  // 6. Colour load action and plane clears (the depth-stencil mode loads its
  // multisampled colour in step 7).
  const bool fixedFunction = desc.fixedFunctionColorOutput;
  // Left empty on purpose: beginMsaaPass loads the colour. The branch keeps msaa flushes out of
  // the clears and copies below, which work on planes that mode does not use.
  if (mode == InterlockMode::msaa) {
  } else if (desc.colorLoadAction == LoadAction::clear) {
    float clear[4];
    premultipliedFloats(desc.clearColor, clear);
    if (fixedFunction) {
      if (auto* rtv = target->targetRTV()) ctx->ClearRenderTargetView(rtv, clear);
    } else if (auto* uav = target->colorUAV()) {
      if (m_d3dCapabilities.typedUAVLoadStore) {
        // Float values go to a typed colour view. Without typed support the view is R32_UINT, so
        // the colour is packed to match and cleared as an integer.
        ctx->ClearUnorderedAccessViewFloat(uav, clear);
      } else {
        const UINT packed[4] = {premultipliedRGBA8Rounded(desc.clearColor), 0, 0, 0};
        ctx->ClearUnorderedAccessViewUint(uav, packed);
      }
    }
  } else if (desc.colorLoadAction == LoadAction::preserveRenderTarget) {
    // Only the offscreen plane needs the old pixels. A target drawn directly, by blending or
    // through its own unordered-access view, already holds them.
    if (!fixedFunction && !target->targetIsDirectUAV()) copyFromTarget(target, desc.renderTargetUpdateBounds);
  }
  if (mode != InterlockMode::msaa) {
    // The clip plane is created and cleared only if some batch uses clipping; coverage is reset in
    // each flush outside msaa.
    if (desc.combinedShaderFeatures & ShaderFeatures::enableClipping) {
      const UINT zero[4] = {0, 0, 0, 0};
      if (auto* uav = target->clipUAV()) ctx->ClearUnorderedAccessViewUint(uav, zero);
    }
    const UINT coverageClear[4] = {desc.coverageClearValue, 0, 0, 0};
    if (auto* uav = target->coverageUAV()) ctx->ClearUnorderedAccessViewUint(uav, coverageClear);
  }

  // 7. Render target binding.
  if (mode == InterlockMode::msaa) {
    beginMsaaPass(desc, target);
  } else {
    // Only raster ordering gets a scratch colour plane; in the other modes its slot is bound as
    // null.
    ID3D11UnorderedAccessView* scratch = mode == InterlockMode::rasterOrdering ? target->scratchColorUAV() : nullptr;
    if (fixedFunction) {
      ID3D11RenderTargetView* rtv = target->targetRTV();
      ID3D11UnorderedAccessView* uavs[3] = {target->clipUAV(), scratch, target->coverageUAV()};
      // Render targets and unordered-access views share one range of slots, so with a render
      // target in slot 0 the views must start at 1. Clip, scratch and coverage thereby keep slots
      // 1, 2 and 3, the same as in the branch below, where colour takes slot 0.
      ctx->OMSetRenderTargetsAndUnorderedAccessViews(1, &rtv, nullptr, 1, 3, uavs, nullptr);
    } else {
      ID3D11UnorderedAccessView* uavs[4] = {target->colorUAV(), target->clipUAV(), scratch, target->coverageUAV()};
      ctx->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 4, uavs, nullptr);
    }
  }
  if (fixedFunction) ctx->OMSetBlendState(m_srcOverBlendState.Get(), nullptr, 0xFFFFFFFF);
  // Set again here because the earlier passes changed the viewport to the size of their own
  // textures.
  D3D11_VIEWPORT viewport{0, 0, float(target->width()), float(target->height()), 0, 1};
  ctx->RSSetViewports(1, &viewport);
  ID3D11ShaderResourceView* atlas = m_featherAtlasTextureSRV.Get();
  ctx->PSSetShaderResources(10, 1, &atlas);
  // Tells drawBatch to point the atomic resolve at the target. In raster ordering the copy in step
  // 9 does that work instead.
  state.resolvesOffscreen = mode == InterlockMode::atomics && !fixedFunction && !target->targetIsDirectUAV();

  // 8. The draw list.
  for (const DrawBatch* batch = desc.drawList; batch; batch = batch->next) drawBatch(desc, *batch, state);

  // 9. Copy back; the depth-stencil mode resolves its samples into the target.
  if (mode == InterlockMode::rasterOrdering && !fixedFunction && !target->targetIsDirectUAV()) {
    copyToTarget(target, desc.renderTargetUpdateBounds);
  }
  if (mode == InterlockMode::msaa && target->msaaColorTexture() && target->targetTexture()) {
    // The multisampled plane is released from the output before it becomes the source of the
    // resolve.
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    resolveMsaaColor(ctx, target->targetTexture(), target);
  }
}

// The depth-stencil mode draws into its multisampled colour: cleared, or
// loaded with the target's pixels, and resolved into the target at the end.
void RenderContextD3DImpl::beginMsaaPass(const FlushDescriptor& desc, RenderTargetD3D* target) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  // Has to come before the views are fetched, because a new sample count drops the colour and
  // depth planes they refer to.
  target->setMsaaSampleCount(desc.msaaSampleCount);
  ID3D11RenderTargetView* rtv = target->msaaColorRTV();
  ID3D11DepthStencilView* dsv = target->depthStencilView();
  if (desc.colorLoadAction == LoadAction::clear) {
    float clear[4];
    premultipliedFloats(desc.clearColor, clear);
    if (rtv) ctx->ClearRenderTargetView(rtv, clear);
  } else if (desc.colorLoadAction == LoadAction::preserveRenderTarget && rtv && target->targetTexture() &&
             target->msaaCopySRV()) {
    // The target goes through the copy first, since it need not be readable by shaders.
    // CopyResource needs equal sizes and formats of one family, which msaaCopyTexture is made to
    // satisfy.
    ctx->CopyResource(target->msaaCopyTexture(), target->targetTexture());
    const int32_t all[4] = {0, 0, int32_t(target->width()), int32_t(target->height())};
    // A draw is used because a single-sampled texture cannot be copied into a multisampled one;
    // the triangle covers all samples of each pixel.
    drawCopy(rtv, target->msaaCopySRV(), target, all);
  }
  if (dsv)
    ctx->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, desc.depthClearValue,
                               desc.stencilClearValue);
  // Binds colour and depth together; drawCopy has left the colour bound without a depth view.
  ctx->OMSetRenderTargets(1, &rtv, dsv);
}

// `bounds` of `src` into every sample of `dst`, texel for texel: one triangle
// over the viewport under a scissor. Leaves `dst` bound as the render target.
void RenderContextD3DImpl::drawCopy(ID3D11RenderTargetView* dst, ID3D11ShaderResourceView* src, RenderTargetD3D* target,
                                    const int32_t bounds[4]) {
  // Nothing is drawn or bound when a view is missing or the rectangle is empty, so a caller cannot
  // count on dst being bound in that case.
  if (!dst || !src || bounds[2] <= bounds[0] || bounds[3] <= bounds[1]) return;
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  makeMsaaLoadShaders();
  ctx->OMSetRenderTargets(1, &dst, nullptr);
  // The vertex shader makes its three corners without vertex buffers, so there is no input layout.
  // This, the shaders and the fixed states replace whatever was bound, and callers must set their
  // own afterwards.
  ctx->IASetInputLayout(nullptr);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->VSSetShader(m_msaaLoadVertexShader.Get(), nullptr, 0);
  ctx->PSSetShader(m_msaaLoadPixelShader.Get(), nullptr, 0);
  ctx->PSSetShaderResources(0, 1, &src);
  ctx->RSSetState(m_doubleSidedRasterState[0].Get());
  ctx->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  D3D11_VIEWPORT viewport{0, 0, float(target->width()), float(target->height()), 0, 1};
  ctx->RSSetViewports(1, &viewport);
  D3D11_RECT rect{bounds[0], bounds[1], bounds[2], bounds[3]};
  // The context's scissor now differs from any batch's. That is harmless because copies run before
  // the first batch, which sets its own rectangle, or after the last.
  ctx->RSSetScissorRects(1, &rect);
  ctx->Draw(3, 0);
  // The source may be written or bound as an output next, so it does not stay in the shader slot.
  ID3D11ShaderResourceView* none = nullptr;
  ctx->PSSetShaderResources(0, 1, &none);
}

// The target's pixels into its offscreen plane over `bounds`. Across format
// families the target goes first into the single-sampled copy of its own
// format (the target need not be a shader resource), which a draw reads.
void RenderContextD3DImpl::copyFromTarget(RenderTargetD3D* target, const int32_t bounds[4]) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  // Within one format family a plain copy of the region is enough, and it changes no pipeline
  // state.
  if (!target->copiesThroughDraw()) {
    copyRegion(ctx, target->offscreenTexture(), target->targetTexture(), bounds);
    return;
  }
  copyRegion(ctx, target->msaaCopyTexture(), target->targetTexture(), bounds);
  drawCopy(target->offscreenRTV(), target->msaaCopySRV(), target, bounds);
  // The offscreen plane is bound next as an unordered-access view.
  ctx->OMSetRenderTargets(0, nullptr, nullptr);
}

// The offscreen plane's pixels into the target over `bounds`.
void RenderContextD3DImpl::copyToTarget(RenderTargetD3D* target, const int32_t bounds[4]) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  if (!target->copiesThroughDraw()) {
    copyRegion(ctx, target->targetTexture(), target->offscreenTexture(), bounds);
    return;
  }
  // Unbinds the plane's unordered-access view before it is read.
  ctx->OMSetRenderTargets(0, nullptr, nullptr);
  drawCopy(target->targetRTV(), target->offscreenSRV(), target, bounds);
  ctx->OMSetRenderTargets(0, nullptr, nullptr);
}

namespace {
// Pins the numeric values of these Direct3D constants, so the build stops if the stencil and depth
// code could not use them as plain numbers.
static_assert(D3D11_STENCIL_OP_INCR == 7 && D3D11_STENCIL_OP_DECR_SAT == 5 && D3D11_COMPARISON_NOT_EQUAL == 6 &&
              D3D11_COMPARISON_GREATER == 5 && D3D11_DEPTH_WRITE_MASK_ALL == 1);

// Packs one face into 16 bits, four for each field, so the values must stay below 16. Keep, keep,
// increment with compare always (1, 1, 7, 8) gives 0x8711.
uint64_t packStencilFace(const StencilFaceOps& ops) {
  return uint64_t(ops.failOp) | uint64_t(ops.depthFailOp) << 4 | uint64_t(ops.passOp) << 8 |
         uint64_t(ops.compare) << 12;
}
}  // namespace

void RenderContextD3DImpl::applyMsaaState(const MSAAPipelineState& s, bool wireframe) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  // With one-sided stencil the front face counts for both, so states that differ only in an unused
  // back face share a key.
  const StencilFaceOps& back = s.twoSidedStencil ? s.back : s.front;
  // The bits are laid out without overlap: four flags in bits 0 to 3, the read mask in 4 to 11,
  // the write mask in 12 to 19, the front face in 20 to 35 and the back face in 36 to 51. A field
  // added to the state that changes the description must be added here, or different states would
  // share one object.
  const uint64_t key = uint64_t(s.depthTest) | uint64_t(s.depthWrite) << 1 | uint64_t(s.stencilTest) << 2 |
                       uint64_t(s.twoSidedStencil) << 3 | uint64_t(s.stencilReadMask) << 4 |
                       uint64_t(s.stencilWriteMask) << 12 | packStencilFace(s.front) << 20 |
                       packStencilFace(back) << 36;
  // State objects are made once per key and kept for the life of the context.
  auto found = m_depthStencilStates.find(key);
  if (found == m_depthStencilStates.end()) {
    D3D11_DEPTH_STENCIL_DESC desc{};
    d3dDepthStencilDesc(s, desc);
    ComPtr<ID3D11DepthStencilState> state;
    checkD3D(m_gpu->CreateDepthStencilState(&desc, state.ReleaseAndGetAddressOf()));
    found = m_depthStencilStates.emplace(key, std::move(state)).first;
  }
  // The stencil reference is given at binding time and is no part of the state object, so it is
  // left out of the key.
  ctx->OMSetDepthStencilState(found->second.Get(), s.stencilReference);
  // Wireframe applies only to double-sided drawing; there is one back-culled state, and it is
  // solid.
  ctx->RSSetState(s.cullFace == CullFace::back ? m_backCulledRasterState.Get()
                                               : m_doubleSidedRasterState[wireframe].Get());
  ctx->OMSetBlendState(s.colorWrite ? m_srcOverBlendState.Get() : m_colorWriteDisabledBlendState.Get(), nullptr,
                       0xFFFFFFFF);
}

void RenderContextD3DImpl::drawMsaaPatches(const DrawBatch& batch, uint32_t subpassBits) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  // Msaa patches are drawn without instancing: each chunk passes its position through the second
  // uniform word, and the same run of indices starts at the batch's first index.
  forEachMsaaPatchChunk(batch, subpassBits, [&](uint32_t baseWord, uint32_t indexCount) {
    setDrawUniforms(ctx, m_drawUniforms.Get(), 0, baseWord);
    ctx->DrawIndexed(indexCount, batch.firstPatchIndex, 0);
  });
}

void RenderContextD3DImpl::drawBatch(const FlushDescriptor& desc, const DrawBatch& batch, FlushState& state) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  const uint8_t drawType = uint8_t(batch.drawType);
  const InterlockMode mode = desc.interlockMode;

  // 1. Instance streams of image rectangles and meshes.
  if ((drawType == 5 || drawType == 6) && state.instanceStream != drawType) {
    auto* r = static_cast<BufferRingD3D*>(ring(drawType == 5 ? imageRects : imageMeshes));
    if (r) {
      r->uploadWritten(ctx);
      ID3D11Buffer* vb = r->buffer();
      UINT stride = drawType == 5 ? sizeof(ImageRectData) : sizeof(ImageMeshData), offset = 0;
      ctx->IASetVertexBuffers(5, 1, &vb, &stride, &offset);
      state.instanceStream = drawType;
    }
  }

  // 2. The pipeline.
  PipelineRequest request;
  request.drawType = drawType;
  // In atomics mode all batches use the flush's combined features, so their shaders agree on how
  // the shared planes are used; in other modes each batch brings its own.
  request.shaderFeatures = mode == InterlockMode::atomics ? desc.combinedShaderFeatures : batch.shaderFeatures;
  request.interlockMode = uint32_t(mode);
  // These flags are kept out of the pipeline request, so batches that differ only in them ask for
  // the same pipeline.
  request.shaderMiscFlags = batch.shaderMiscFlags & ~kMsaaStateMiscMask;
  if (state.target->targetFormat() == DXGI_FORMAT_R16G16B16A16_FLOAT)
    request.shaderMiscFlags |= ShaderMiscFlags::rgba16FloatTarget;
  if (drawType == 24 && state.resolvesOffscreen) request.shaderMiscFlags |= ShaderMiscFlags::atomicResolveOffscreen;
  // Types 23 and above 24 draw nothing here, and leaving now keeps them from reaching
  // drawInputLayout, where 23 is marked unreachable.
  if (drawType == 23 || drawType > 24) return;
  const D3D11DrawPipeline* pipeline = m_pipelineManager->getPipeline(request, &m_platformFeatures);
  // Without a pipeline the batch is skipped, and the flush goes on with the next one.
  if (!pipeline) return;
  ctx->IASetInputLayout(pipeline->layout.Get());
  ctx->VSSetShader(pipeline->vertexShader.Get(), nullptr, 0);
  ctx->PSSetShader(pipeline->pixelShader.Get(), nullptr, 0);

  // 3. Scissor, set only when it changes.
  uint16_t scissor[4];
  batchScissor(desc, batch, scissor);
  // The cached rectangle starts with left and top at 0xFFFF and right and bottom at 0, which no
  // real batch has, so the first batch always sets its own.
  if (memcmp(scissor, state.scissor, sizeof(scissor)) != 0) {
    memcpy(state.scissor, scissor, sizeof(scissor));
    D3D11_RECT rect{scissor[0], scissor[1], scissor[2], scissor[3]};
    ctx->RSSetScissorRects(1, &rect);
  }

  // 4. The batch's image.
  if (batch.imageTexture) {
    ID3D11ShaderResourceView* srv = static_cast<const TextureD3DImpl*>(batch.imageTexture)->srv();
    ctx->PSSetShaderResources(11, 1, &srv);
  }
  const ImageSampler& s = batch.imageSampler;
  ID3D11SamplerState* sampler =
      m_samplerStates[std::min(int(s.wrapX), 2) + 3 * std::min(int(s.wrapY), 2) + 9 * std::min(int(s.filter), 1)].Get();
  ctx->PSSetSamplers(11, 1, &sampler);

  const bool wireframe = desc.wireframe;
  // Everything above is common to all modes; from here on msaa takes its own path, because one
  // batch can need several passes with different states.
  if (mode == InterlockMode::msaa) {
    drawMsaaBatch(desc, batch, state);
    return;
  }
  switch (drawType) {
    case 0:
    case 1:
    case 2:
      // Fills take their winding's sign from the facing of each triangle, so
      // both facings are drawn.
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      ctx->IASetIndexBuffer(m_patchIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
      ctx->RSSetState(m_doubleSidedRasterState[wireframe].Get());
      // The shader's instance number starts at 0, so the base element is passed as a uniform too,
      // and not just as the start instance.
      setDrawUniforms(ctx, m_drawUniforms.Get(), batch.baseElement, 0);
      ctx->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0, batch.baseElement);
      break;
    case 3:
    case 4:
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      ctx->RSSetState(m_doubleSidedRasterState[wireframe].Get());
      // Triangle vertices are not indexed; they come from slot 1, which step 4 of the flush has
      // bound.
      ctx->Draw(batch.elementCount, batch.baseElement);
      break;
    case 5:
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      ctx->IASetIndexBuffer(m_imageRectIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
      ctx->RSSetState(m_doubleSidedRasterState[wireframe].Get());
      // The start instance selects the batch's records in the per-instance stream of slot 5.
      ctx->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0, batch.baseElement);
      break;
    case 6: {
      // A mesh whose buffers do not belong to this backend is skipped, and the flush continues.
      if (!bindImageMeshBuffers(ctx, batch)) break;
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      ctx->RSSetState(m_doubleSidedRasterState[wireframe].Get());
      ctx->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0, batch.baseElement);
      break;
    }
    case 22:
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      setDrawUniforms(ctx, m_drawUniforms.Get(), 0, 0);
      ctx->Draw(batch.elementCount, batch.baseElement);
      break;
    case 24:
      ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
      ctx->RSSetState(m_backCulledRasterState.Get());
      // The target becomes render target 0, so the offscreen colour moves from slot 0 to slot 2,
      // the scratch slot, which is null in atomics mode. Clip and coverage keep slots 1 and 3.
      // This binding replaces the one made in step 7.
      if (state.resolvesOffscreen) {
        ID3D11RenderTargetView* rtv = state.target->targetRTV();
        ID3D11UnorderedAccessView* uavs[3] = {state.target->clipUAV(), state.target->colorUAV(),
                                              state.target->coverageUAV()};
        ctx->OMSetRenderTargetsAndUnorderedAccessViews(1, &rtv, nullptr, 1, 3, uavs, nullptr);
      }
      // Four vertices of a strip, made by the shader without a vertex buffer; the scissor set
      // above limits the area.
      ctx->Draw(4, 0);
      break;
    default:
      break;
  }
}

void RenderContextD3DImpl::drawMsaaBatch(const FlushDescriptor& desc, const DrawBatch& batch, FlushState& state) {
  ID3D11DeviceContext* ctx = m_gpuContext.Get();
  const uint8_t drawType = uint8_t(batch.drawType);
  const bool wireframe = desc.wireframe;
  // A shader blend mode reads the colour under the batch: the samples drawn so
  // far, resolved into the single-sampled copy.
  if ((batch.shaderFeatures & ShaderFeatures::enableAdvancedBlend) &&
      !(batch.shaderMiscFlags & ShaderMiscFlags::fixedFunctionColorOutput) && state.target->msaaColorTexture() &&
      state.target->msaaCopySRV()) {
    // The copy is about to be written, so it is taken out of the shader slot first and bound again
    // once the resolve is done. The multisampled plane itself cannot serve, as it is the current
    // render target.
    ID3D11ShaderResourceView* none = nullptr;
    ctx->PSSetShaderResources(12, 1, &none);
    resolveMsaaColor(ctx, state.target->msaaCopyTexture(), state.target);
    ID3D11ShaderResourceView* dst = state.target->msaaCopySRV();
    ctx->PSSetShaderResources(12, 1, &dst);
  }
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Checked once before the passes, because the buffers stay the same for all of them.
  if (drawType == 6 && !bindImageMeshBuffers(ctx, batch)) return;
  // The batch is drawn once for each pass it needs, with the depth, stencil, culling and
  // colour-write state of that pass applied first. The shaders and images bound by drawBatch stay
  // in place.
  forEachMsaaPass(batch, desc.fixedFunctionColorOutput, [&](const MsaaPass& pass) {
    applyMsaaState(pass.state, wireframe);
    switch (drawType) {
      case 3:
      case 4:
        ctx->Draw(batch.elementCount, batch.baseElement);
        break;
      case 6:
        ctx->DrawIndexedInstanced(batch.patchIndexCount, batch.elementCount, batch.firstPatchIndex, 0,
                                  batch.baseElement);
        break;
      case 22:
        setDrawUniforms(ctx, m_drawUniforms.Get(), 0, 0);
        ctx->Draw(batch.elementCount, batch.baseElement);
        break;
      // Patch draws end up here. The index buffer is bound each time, because an image mesh before
      // this batch may have left its own.
      default:
        ctx->IASetIndexBuffer(m_patchIndexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
        drawMsaaPatches(batch, pass.baseBits);
        break;
    }
  });
}

}  // namespace rive::gpu
