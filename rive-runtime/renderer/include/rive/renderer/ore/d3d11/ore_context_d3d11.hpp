// The GPU resource interface on Direct3D 11: one context on the renderer's
// device and immediate context, whose every call goes straight to the
// immediate context (no frame cycle). Buffers, textures, views and samplers;
// shader modules compiled at shader model 5.0 on first use through the
// process-wide shader cache; bind groups that carry each binding's register
// per stage; render pipelines of native state objects; render passes. No
// storage buffers, compute, ray queries, ETC2 or ASTC here.
#pragma once

#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/ore/ore_dxgi.hpp"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <memory>
#include <mutex>

namespace rive::ore {

// Creates the GPU objects of the interface on one Direct3D 11 device and works them through its
// immediate context. Descriptors enter through the make methods; bind groups and pipelines keep
// the native objects and register numbers that a render pass needs to bind them. Buffers, textures
// and passes each hold their own reference to the immediate context, so they share its single set
// of bound state, and their own fields keep no pointer to this class. A shader module has no
// native shader until compileOreShaderD3D11 has run, so that call must come before its shaders are
// read.
class ContextD3D11 final : public Context {
 public:
  static std::unique_ptr<ContextD3D11> makeOnDevice(ID3D11Device* device, ID3D11DeviceContext* immediate);
  ~ContextD3D11() override;

  rcp<Buffer> makeBuffer(const BufferDesc& desc) override;
  rcp<Texture> makeTexture(const TextureDesc& desc) override;
  rcp<Sampler> makeSampler(const SamplerDesc& desc) override;
  rcp<ShaderModule> makeShaderModule(const ShaderModuleDesc& desc) override;
  rcp<BindGroupLayout> makeBindGroupLayout(uint32_t groupIndex, const BindGroupLayoutEntry* entries, uint32_t count,
                                           const char* label) override;
  rcp<Pipeline> makePipeline(const PipelineDesc& desc, std::string* error) override;
  rcp<BindGroup> makeBindGroup(const BindGroupDesc& desc) override;
  rcp<RenderPass> beginRenderPass(const RenderPassDesc& desc) override;
  void beginFrame(const ExternalFrame*) override {}
  void endFrame() override {}
  rcp<TextureView> wrapCanvasTexture(gpu::RenderCanvas* canvas) override;
  rcp<TextureView> wrapTarget(gpu::RenderTarget* target) override;
  rcp<TextureView> wrapRiveTexture(const gpu::Texture* texture, uint32_t width, uint32_t height) override;
  // The Direct3D 12 context answers 3 as well, so this value alone does not tell the two apart.
  uint8_t backendType() const override { return 3; }

  ID3D11Device* device() const { return m_device.Get(); }
  ID3D11DeviceContext* immediate() const { return m_immediate.Get(); }
  // Null after dropDeviceContext1ForTesting, so a caller needs a path that does without the 11.1
  // interface.
  ID3D11DeviceContext1* immediate1() const { return m_immediate1.Get(); }
  // A device without Direct3D 11.1, as tests need it; nothing else calls it.
  void dropDeviceContext1ForTesting() { m_immediate1.Reset(); }

 protected:
  rcp<TextureView> makeTextureViewBackend(const TextureViewDesc& desc) override;

 private:
  ContextD3D11(ID3D11Device* device, ID3D11DeviceContext* immediate);
  rcp<TextureView> wrapRenderTarget(gpu::RenderTarget* target, bool sampled);

  Microsoft::WRL::ComPtr<ID3D11Device> m_device;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_immediate;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext1> m_immediate1;
};

class BufferD3D11 final : public Buffer {
 public:
  BufferD3D11(const BufferDesc& desc, Microsoft::WRL::ComPtr<ID3D11Buffer> buffer,
              Microsoft::WRL::ComPtr<ID3D11DeviceContext> immediate);
  ~BufferD3D11() override;
  void update(const void* data, uint32_t length, uint32_t offset) override;
  ID3D11Buffer* native() const { return m_buffer.Get(); }
  bool immutable() const { return m_immutable; }

 private:
  Microsoft::WRL::ComPtr<ID3D11Buffer> m_buffer;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_immediate;
  // Mapping a dynamic buffer with WRITE_DISCARD leaves its old contents undefined, so a write to
  // part of it must supply the remaining bytes again.
  std::vector<uint8_t> m_shadow;  // the CPU copy that partial updates rewrite from
  bool m_immutable;
};

class TextureD3D11 final : public Texture {
 public:
  // counted: made by makeTexture (the backend counters count those alone).
  TextureD3D11(const TextureDesc& desc, Microsoft::WRL::ComPtr<ID3D11Resource> texture,
               Microsoft::WRL::ComPtr<ID3D11DeviceContext> immediate, bool counted);
  ~TextureD3D11() override;
  void upload(const TextureUploadDesc& desc) override;
  ID3D11Resource* native() const { return m_texture.Get(); }
  bool renderable() const { return m_renderable; }

 private:
  // Held as the base interface, from which the native 1D, 2D and 3D texture interfaces all derive,
  // so one class can serve any of them.
  Microsoft::WRL::ComPtr<ID3D11Resource> m_texture;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_immediate;
  bool m_renderable;
  bool m_counted;
};

class TextureViewD3D11 final : public TextureView {
 public:
  explicit TextureViewD3D11(const TextureViewDesc& desc);
  ID3D11ShaderResourceView* srv() const { return m_srv.Get(); }
  ID3D11RenderTargetView* rtv() const { return m_rtv.Get(); }
  ID3D11DepthStencilView* dsv() const { return m_dsv.Get(); }
  // The cast is unchecked: the view's texture must be a TextureD3D11. A null texture gives null.
  TextureD3D11* textureD3D11() const { return static_cast<TextureD3D11*>(m_texture.get()); }

  // These start out null, and the accessors hand them out as they are, so a view lacking one kind
  // of use returns null for it.
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> m_srv;
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> m_rtv;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> m_dsv;
};

class SamplerD3D11 final : public Sampler {
 public:
  SamplerD3D11(const SamplerDesc& desc, Microsoft::WRL::ComPtr<ID3D11SamplerState> state);
  ID3D11SamplerState* native() const { return m_state.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D11SamplerState> m_state;
};

class ShaderModuleD3D11 final : public ShaderModule {
 public:
  explicit ShaderModuleD3D11(const ShaderModuleDesc& desc);
  ShaderStage stage() const { return m_stage; }
  ID3D11VertexShader* vertexShader() const { return m_vertexShader.Get(); }
  ID3D11PixelShader* pixelShader() const { return m_pixelShader.Get(); }
  // Direct3D 11 checks an input layout against the vertex shader's bytecode when the layout is
  // created, so the bytes have to outlast the compilation.
  const std::vector<uint8_t>& bytecode() const { return m_bytecode; }

 private:
  friend bool compileOreShaderD3D11(ShaderModuleD3D11* module, ID3D11Device* device, std::string* error);
  ShaderStage m_stage;
  // The module owns its text because compilation comes after construction, when the descriptor's
  // strings may be gone.
  std::string m_source;
  std::string m_entry;
  std::vector<uint8_t> m_bytecode;
  Microsoft::WRL::ComPtr<ID3D11VertexShader> m_vertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> m_pixelShader;
  std::once_flag m_compiled;  // a module that failed is not compiled again
};

// Compiles the module on its first call; false with the compiler's text in
// `error` when that compilation fails. Later calls compile nothing and succeed.
bool compileOreShaderD3D11(ShaderModuleD3D11* module, ID3D11Device* device, std::string* error);

class BindGroupD3D11 final : public BindGroup {
 public:
  // Marks a stage that does not see the binding. Real registers end far lower (b13, t127, s15), so
  // 0xFFFF cannot collide with one.
  static constexpr uint16_t kNoRegister = 0xFFFF;
  struct UniformEntry {
    // A raw pointer that adds no reference, as in the view and sampler entries below; something
    // else must keep the native object alive while the group can be bound.
    ID3D11Buffer* buffer;
    uint32_t binding;
    // Each stage numbers its registers separately, so one binding may sit at b0 for the vertex
    // shader and b2 for the pixel shader.
    uint16_t vertexRegister, pixelRegister;
    uint32_t offset, size;
    bool dynamic;
  };
  struct ViewEntry {
    ID3D11ShaderResourceView* srv;
    uint16_t vertexRegister, pixelRegister;
  };
  struct SamplerEntry {
    ID3D11SamplerState* state;
    uint16_t vertexRegister, pixelRegister;
  };

  explicit BindGroupD3D11(const BindGroupDesc& desc) : BindGroup(nullptr, desc) { setKindTag(kind::bindGroupD3D11); }

  // Dynamic offsets reach setBindGroup as a bare array without binding numbers, so order alone can
  // match them: with dynamic bindings 1 and 4, the first offset belongs to 1 and the second to 4.
  // Whoever fills this public vector must keep it sorted.
  std::vector<UniformEntry> uniforms;  // sorted by binding
  std::vector<ViewEntry> views;
  std::vector<SamplerEntry> samplers;
};

// The constructor only stores the descriptor and the kind tag; the native objects start null and
// are filled in afterwards through the public fields.
class PipelineD3D11 final : public Pipeline {
 public:
  explicit PipelineD3D11(const PipelineDesc& desc) : Pipeline(nullptr, desc) { setKindTag(kind::pipelineD3D11); }

  Microsoft::WRL::ComPtr<ID3D11VertexShader> vertexShader;
  Microsoft::WRL::ComPtr<ID3D11PixelShader> pixelShader;
  Microsoft::WRL::ComPtr<ID3D11InputLayout> inputLayout;
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> rasterizer;
  Microsoft::WRL::ComPtr<ID3D11DepthStencilState> depthStencil;
  Microsoft::WRL::ComPtr<ID3D11BlendState> blend;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  rcp<ShaderModule> vertexModule, fragmentModule;
};

class RenderPassD3D11 final : public RenderPass {
 public:
  RenderPassD3D11(ContextD3D11* context, const RenderPassDesc& desc);
  ~RenderPassD3D11() override;

  void setPipeline(Pipeline* pipeline) override;
  void setVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t offset) override;
  void setIndexBuffer(Buffer* buffer, IndexFormat format, uint32_t offset) override;
  void setBindGroup(uint32_t index, BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count) override;
  void setViewport(float x, float y, float width, float height, float minDepth, float maxDepth) override;
  void setScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  void setStencilReference(uint32_t value) override;
  void setBlendColor(float r, float g, float b, float a) override;
  void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override;
  void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                   uint32_t firstInstance) override;
  void finish() override;

 private:
  // A multisample resolve, kept until the draws into its source are done. The ComPtrs keep both
  // resources alive until then, even if their views are released. A subresource index is mip +
  // layer * mipCount, so mip 1 of layer 2 in a 4-mip texture is 9.
  struct Resolve {
    Microsoft::WRL::ComPtr<ID3D11Resource> destination;
    UINT destinationSubresource;
    Microsoft::WRL::ComPtr<ID3D11Resource> source;
    UINT sourceSubresource;
    DXGI_FORMAT format;
  };
  // IASetVertexBuffers takes the stride together with the buffer, but setVertexBuffer receives no
  // stride. Slots are therefore remembered and bound later, once the pipeline that determines the
  // stride is known.
  void bindDirtyVertexBuffers();

  // These references keep a bound group alive even if the caller releases it during the pass.
  rcp<BindGroup> m_groups[kMaxBindGroups];
  rcp<Buffer> m_vertexBuffers[8];
  uint32_t m_vertexOffsets[8] = {};
  uint8_t m_dirty = 0;
  // There is no separate finished flag: a null pointer here is what shows that the pass is over.
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_immediate;  // null once finished
  Microsoft::WRL::ComPtr<ID3D11DeviceContext1> m_immediate1;
  rcp<PipelineD3D11> m_pipeline;
  // Direct3D 11 sets the stencil reference in the same call as the depth-stencil state, and the
  // blend colour in the same call as the blend state. Both values are kept so that changing the
  // pipeline does not lose them, nor changing them the pipeline's state.
  uint32_t m_stencilReference = 0;
  float m_blendColor[4] = {0, 0, 0, 0};
  std::vector<Resolve> m_resolves;
};

}  // namespace rive::ore
