// The Direct3D 11 backend of the path renderer: buffer rings for the per-flush
// data, render buffers, image textures, render targets with their per-pixel
// planes, the fixed states and geometry of every flush, and the flush itself
// (gradient ramps, tessellation, feather atlas, the draw list).
#pragma once

#include "rive/renderer/d3d/d3d.hpp"
#include "rive/renderer/d3d11/d3d11_pipeline_manager.hpp"
#include "rive/renderer/msaa_pipeline_state.hpp"
#include "rive/renderer/render_context_impl.hpp"

#include <chrono>
#include <d3d11.h>
#include <memory>
#include <unordered_map>
#include <wrl/client.h>

namespace rive::gpu {

class RenderContextD3DImpl;

// A ring of per-flush data: the render context writes a CPU shadow, the flush
// uploads the used part of it.
class BufferRing {
 public:
  explicit BufferRing(size_t capacityInBytes) : m_capacity(capacityInBytes) {}
  virtual ~BufferRing() = default;
  virtual void* contents();
  virtual void recordBytesWritten(size_t bytes) { (void)bytes; }
  size_t capacity() const { return m_capacity; }
  uint8_t* shadow() { return m_shadow.get(); }

 protected:
  size_t m_capacity;
  std::unique_ptr<uint8_t[]> m_shadow;
};

// The flush uniforms: CPU memory only, copied into a constant buffer per flush.
class HeapBufferRing final : public BufferRing {
 public:
  using BufferRing::BufferRing;
};

class BufferRingD3D : public BufferRing {
 public:
  BufferRingD3D(RenderContextD3DImpl* impl, size_t capacityInBytes, UINT bindFlags, UINT miscFlags = 0,
                UINT structureStride = 0);
  void recordBytesWritten(size_t bytes) override { m_bytesWritten = uint32_t(bytes); }
  // UpdateSubresource of shadow bytes [offset, offset + count) to the buffer's start.
  void upload(ID3D11DeviceContext* context, size_t offset, size_t count);
  // Uploads what was written since the last upload.
  void uploadWritten(ID3D11DeviceContext* context);
  ID3D11Buffer* buffer() const { return m_buffer.Get(); }

 protected:
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_buffer;
  uint32_t m_bytesWritten = 0;
};

class StructuredBufferRingD3D final : public BufferRingD3D {
 public:
  StructuredBufferRingD3D(RenderContextD3DImpl* impl, size_t capacityInBytes, UINT stride);
  ID3D11ShaderResourceView* srv() const { return m_srv.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_srv;
};

// The ten rings of the per-flush buffers, made through the three ring makers.
class RenderContextHelperImpl : public RenderContextImpl {
 public:
  ~RenderContextHelperImpl() override = default;

  void resizeFlushUniformBuffer(size_t sizeInBytes) override;
  void resizePathBuffer(size_t sizeInBytes, StorageBufferStructure) override;
  void resizePaintBuffer(size_t sizeInBytes, StorageBufferStructure) override;
  void resizePaintAuxBuffer(size_t sizeInBytes, StorageBufferStructure) override;
  void resizeContourBuffer(size_t sizeInBytes, StorageBufferStructure) override;
  void resizeGradSpanBuffer(size_t sizeInBytes) override;
  void resizeTessVertexSpanBuffer(size_t sizeInBytes) override;
  void resizeTriangleVertexBuffer(size_t sizeInBytes) override;
  void resizeImageRectBuffer(size_t sizeInBytes) override;
  void resizeImageMeshBuffer(size_t sizeInBytes) override;

  void* mapFlushUniformBuffer(size_t) override;
  void* mapPathBuffer(size_t) override;
  void* mapPaintBuffer(size_t) override;
  void* mapPaintAuxBuffer(size_t) override;
  void* mapContourBuffer(size_t) override;
  void* mapGradSpanBuffer(size_t) override;
  void* mapTessVertexSpanBuffer(size_t) override;
  void* mapTriangleVertexBuffer(size_t) override;
  void* mapImageRectBuffer(size_t) override;
  void* mapImageMeshBuffer(size_t) override;

  void unmapFlushUniformBuffer(size_t) override;
  void unmapPathBuffer(size_t) override;
  void unmapPaintBuffer(size_t) override;
  void unmapPaintAuxBuffer(size_t) override;
  void unmapContourBuffer(size_t) override;
  void unmapGradSpanBuffer(size_t) override;
  void unmapTessVertexSpanBuffer(size_t) override;
  void unmapTriangleVertexBuffer(size_t) override;
  void unmapImageRectBuffer(size_t) override;
  void unmapImageMeshBuffer(size_t) override;

  double secondsNow() const override {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start)
                      .count()) /
           1e9;
  }

  // Slots 52 to 54.
  virtual std::unique_ptr<BufferRing> makeUniformBufferRing(size_t capacityInBytes) = 0;
  virtual std::unique_ptr<BufferRing> makeStorageBufferRing(size_t capacityInBytes, StorageBufferStructure) = 0;
  virtual std::unique_ptr<BufferRing> makeVertexBufferRing(size_t capacityInBytes) = 0;

  enum Ring {
    flushUniforms,
    paths,
    paints,
    paintAux,
    contours,
    gradSpans,
    tessSpans,
    triangles,
    imageRects,
    imageMeshes,
    ringCount
  };
  BufferRing* ring(Ring r) const { return m_rings[r].get(); }

 protected:
  std::unique_ptr<BufferRing> m_rings[ringCount];
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

class RenderBufferD3DImpl final : public RenderBuffer {
 public:
  static constexpr uint32_t kLiteTypeTag = 0x66F04F80;
  RenderBufferD3DImpl(RenderContextD3DImpl* impl, RenderBufferType, RenderBufferFlags, size_t sizeInBytes);
  void* map() override;
  void unmap() override;
  uint32_t liteTypeTag() const { return m_tag; }
  ID3D11Buffer* buffer() const { return m_buffer.Get(); }

 private:
  const uint32_t m_tag = kLiteTypeTag;
  Microsoft::WRL::ComPtr<ID3D11Device> m_gpu;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
  D3D11_BUFFER_DESC m_desc{};
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_buffer;
  std::unique_ptr<uint8_t[]> m_mappedOnceData;
};

class TextureD3DImpl final : public Texture {
 public:
  TextureD3DImpl(uint32_t width, uint32_t height, Microsoft::WRL::ComPtr<ID3D11Texture2D> texture)
      : Texture(width, height), m_texture(std::move(texture)) {}
  ID3D11Texture2D* texture() const { return m_texture.Get(); }
  ID3D11ShaderResourceView* srv() const { return m_srv.Get(); }

 private:
  friend class RenderContextD3DImpl;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_texture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_srv;
};

// The samples of the depth-stencil mode's colour and depth-stencil, unless a
// frame asks for one.
constexpr UINT kMsaaSampleCount = 4;

class RenderTargetD3D final : public RenderTarget {
 public:
  RenderTargetD3D(RenderContextD3DImpl* impl, uint32_t width, uint32_t height);
  void setTargetTexture(Microsoft::WRL::ComPtr<ID3D11Texture2D> texture);
  ID3D11Texture2D* targetTexture() const { return m_targetTexture.Get(); }
  bool targetIsDirectUAV() const { return m_directUAV; }
  DXGI_FORMAT targetFormat() const { return m_targetFormat; }

  ID3D11RenderTargetView* targetRTV();
  ID3D11Texture2D* offscreenTexture();
  // The offscreen plane in the shaders' RGBA channel order, for the copies
  // between it and a target of another format family (which are draws).
  ID3D11RenderTargetView* offscreenRTV();
  ID3D11ShaderResourceView* offscreenSRV();
  // A copy command keeps to one format family: a BGRA target's copies to and
  // from its RGBA offscreen plane are draws.
  bool copiesThroughDraw() const;
  ID3D11UnorderedAccessView* colorUAV();
  ID3D11UnorderedAccessView* clipUAV();
  ID3D11UnorderedAccessView* scratchColorUAV();
  ID3D11UnorderedAccessView* coverageUAV();
  // The depth-stencil mode's planes: a multisampled colour in the target's
  // format with its multisampled depth-stencil, and a single-sampled copy of the
  // colour that the preserving load and the shader blend modes read. A frame
  // that asks for one sample draws its colour and depth-stencil with one.
  void setMsaaSampleCount(int32_t frameSampleCount);
  UINT msaaSampleCount() const { return m_msaaSampleCount; }
  ID3D11Texture2D* msaaColorTexture();
  ID3D11RenderTargetView* msaaColorRTV();
  ID3D11DepthStencilView* depthStencilView();
  ID3D11Texture2D* msaaCopyTexture();
  ID3D11ShaderResourceView* msaaCopySRV();
  // The typed format that views of the target's colour take.
  DXGI_FORMAT targetViewFormat() const;

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> m_gpu;
  bool m_typedUAVLoadStore;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_targetTexture;
  bool m_directUAV = false;
  DXGI_FORMAT m_targetFormat = DXGI_FORMAT_UNKNOWN;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_offscreenTexture;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_offscreenRTV;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_offscreenSRV;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_coveragePlane;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_scratchColorPlane;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_clipPlane;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_depthStencilTexture;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_targetRTV;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> m_depthStencilView;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> m_colorUAV;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> m_coverageUAV;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> m_clipUAV;
  Microsoft::WRL::ComPtr<ID3D11UnorderedAccessView> m_scratchColorUAV;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_msaaColorTexture;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_msaaColorRTV;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_msaaCopyTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_msaaCopySRV;
  UINT m_msaaSampleCount = kMsaaSampleCount;
};

class RenderContextD3DImpl : public RenderContextHelperImpl {
 public:
  static std::unique_ptr<RenderContext> MakeContext(Microsoft::WRL::ComPtr<ID3D11Device>,
                                                    Microsoft::WRL::ComPtr<ID3D11DeviceContext>,
                                                    const D3DBackendOptions& = {});
  static std::unique_ptr<RenderContext> makeContextOnDevice(Microsoft::WRL::ComPtr<ID3D11Device> device,
                                                            Microsoft::WRL::ComPtr<ID3D11DeviceContext> context,
                                                            const D3DBackendOptions& options = {}) {
    return MakeContext(std::move(device), std::move(context), options);
  }
  // The device's capabilities as the backend reads them, options applied.
  static D3DBackendCapabilities probeCapabilities(ID3D11Device* device, const D3DBackendOptions& options);

  RenderContextD3DImpl(Microsoft::WRL::ComPtr<ID3D11Device>, Microsoft::WRL::ComPtr<ID3D11DeviceContext>,
                       const D3DBackendCapabilities&, const D3DBackendOptions&);
  ~RenderContextD3DImpl() override;

  ID3D11Device* gpu() const { return m_gpu.Get(); }
  ID3D11DeviceContext* context() const { return m_gpuContext.Get(); }
  const D3DBackendCapabilities& capabilities() const { return m_d3dCapabilities; }

  rcp<RenderBuffer> makeRenderBuffer(RenderBufferType, RenderBufferFlags, size_t sizeInBytes) override;
  rcp<Texture> makeImageTexture(uint32_t width, uint32_t height, uint32_t mipLevelCount, ImageTextureLayout,
                                const uint8_t* pixels, bool, bool, bool, bool buildMipChain) override;
  void backRenderCanvas(RenderCanvas* canvas) override;
  bool supportsCanvasFormat(uint8_t formatKind, uint32_t width, uint32_t height) override;
  std::unique_ptr<ore::Context> makeOreContext() override;
  rcp<TextureD3DImpl> wrapD3D11Texture(Microsoft::WRL::ComPtr<ID3D11Texture2D>, uint32_t width, uint32_t height,
                                       DXGI_FORMAT viewFormat);

  void resizeGradientTexture(uint32_t width, uint32_t height) override;
  void resizeTessellationTexture(uint32_t width, uint32_t height) override;
  void resizeAtlasTexture(uint32_t width, uint32_t height) override;
  void makeMsaaLoadShaders();
  void blurAtlas(const FlushDescriptor&);
  void flush(const FlushDescriptor&) override;

  std::unique_ptr<BufferRing> makeUniformBufferRing(size_t capacityInBytes) override;
  std::unique_ptr<BufferRing> makeStorageBufferRing(size_t capacityInBytes, StorageBufferStructure) override;
  std::unique_ptr<BufferRing> makeVertexBufferRing(size_t capacityInBytes) override;

  D3D11PipelineManager& pipelineManager() { return *m_pipelineManager; }
  // Seconds spent in flush so far (its Direct3D calls, and on the soft GPU the
  // drawing itself): what a frame spends outside it is the CPU's own share.
  double flushSeconds() const { return m_flushSeconds; }
  size_t depthStencilStateCount() const { return m_depthStencilStates.size(); }
  // The gradient texture and its views: absent until the render context sizes
  // it, and again after a resize to no width or height.
  ID3D11Texture2D* gradTexture() const { return m_gradTexture.Get(); }
  ID3D11ShaderResourceView* gradTextureSRV() const { return m_gradTextureSRV.Get(); }
  ID3D11RenderTargetView* gradTextureRTV() const { return m_gradTextureRTV.Get(); }

 private:
  void makeTexturePair(uint32_t width, uint32_t height, DXGI_FORMAT, Microsoft::WRL::ComPtr<ID3D11Texture2D>&,
                       Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>&,
                       Microsoft::WRL::ComPtr<ID3D11RenderTargetView>&);
  void drawBatch(const FlushDescriptor&, const DrawBatch&, struct FlushState&);
  void beginMsaaPass(const FlushDescriptor&, RenderTargetD3D*);
  void drawCopy(ID3D11RenderTargetView* dst, ID3D11ShaderResourceView* src, RenderTargetD3D*, const int32_t bounds[4]);
  void copyFromTarget(RenderTargetD3D*, const int32_t bounds[4]);
  void copyToTarget(RenderTargetD3D*, const int32_t bounds[4]);
  void applyMsaaState(const MSAAPipelineState&, bool wireframe);
  void drawMsaaPatches(const DrawBatch&, uint32_t subpassBits);
  void drawMsaaBatch(const FlushDescriptor&, const DrawBatch&, struct FlushState&);
  void flushDraws(const FlushDescriptor&);

  std::unique_ptr<D3D11PipelineManager> m_pipelineManager;
  D3DBackendCapabilities m_d3dCapabilities;
  bool m_gradientRowsOnly;
  Microsoft::WRL::ComPtr<ID3D11Device> m_gpu;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_gpuContext;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_gradTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_gradTextureSRV;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_gradTextureRTV;
  Microsoft::WRL::ComPtr<ID3D11Texture1D> m_gaussianIntegralTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_gaussianIntegralTextureSRV;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_tessTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_tessTextureSRV;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_tessTextureRTV;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_tessSpanIndexBuffer;
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_featherAtlasTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_featherAtlasTextureSRV;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_featherAtlasTextureRTV;
  // The atlas blur's first pass writes here, its second back into the atlas.
  Microsoft::WRL::ComPtr<ID3D11Texture2D> m_atlasBlurTexture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_atlasBlurTextureSRV;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_atlasBlurTextureRTV;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_atlasBlurUniforms;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_atlasBlurPixelShader;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_patchVertexBuffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_patchIndexBuffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_imageRectVertexBuffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_imageRectIndexBuffer;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_flushUniforms;
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_drawUniforms;
  Microsoft::WRL::ComPtr<ID3D11SamplerState> m_samplerStates[18];
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> m_backCulledRasterState;
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> m_doubleSidedRasterState[2];
  std::unordered_map<uint64_t, Microsoft::WRL::ComPtr<ID3D11DepthStencilState>> m_depthStencilStates;
  // The depth-stencil mode's load of a preserved target; made on first use.
  Microsoft::WRL::ComPtr<ID3D11VertexShader> m_msaaLoadVertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_msaaLoadPixelShader;
  Microsoft::WRL::ComPtr<ID3D11BlendState> m_colorWriteDisabledBlendState;
  Microsoft::WRL::ComPtr<ID3D11BlendState> m_srcOverBlendState;
  Microsoft::WRL::ComPtr<ID3D11BlendState> m_plusBlendState;
  Microsoft::WRL::ComPtr<ID3D11BlendState> m_maxBlendState;
  double m_flushSeconds = 0;
};

}  // namespace rive::gpu
