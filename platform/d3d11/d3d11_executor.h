// The seam between the Direct3D 11 stand-in's objects (device, immediate
// context, resources, queries, fences: platform/d3d11) and the execution half
// that the soft GPU provides (shaders, input layouts, states, views, draws,
// dispatches, clears, resolves, capability answers).
//
// How it plugs in:
//  - The soft GPU library implements ExecutorFactory and calls
//    setExecutorFactory() once (for example from a static initialiser in a
//    library linked whole, or from its own init call) before devices are made.
//  - D3D11CreateDevice asks the registered factory for one Executor per device.
//    Without a factory, devices get the default Executor, whose creation calls
//    answer E_NOTIMPL and whose commands do nothing; each records a device
//    message (see recordMessage) naming the call.
//  - The device and context validate what is theirs (removed device, null
//    outputs, slot ranges) and then call the executor. The context keeps all
//    bound state (PipelineState below, with references held) and hands it to
//    every draw and dispatch, so the executor keeps no binding state itself.
//  - Objects the executor makes derive from DeviceChild (d3d11_child.h), take
//    `device` as their device, and are recognised again by the executor with
//    dynamic_cast. Resource memory is reached with coreResource(), whose
//    layout is documented in platform/d3dcore/d3dcore.h.
// A removed device never reaches the executor: creations fail with
// DXGI_ERROR_DEVICE_REMOVED and commands are dropped first.
// Threads: creations may come from any thread (Direct3D 11 devices are
// free-threaded); execution calls come from the context's thread, or, for
// commands held behind a GPU-side fence wait, from the thread that signals the
// fence, never two at once.
// Lifetime: an executor must not hold references to children of its own
// device (they would keep the device alive); keep plain data or raw pointers.
#pragma once

#include <d3d11_4.h>
#include <d3d11sdklayers.h>
#include <wrl/client.h>

#include <functional>
#include <memory>

#include "d3dcore.h"

namespace ulvo::d3d11 {

using Microsoft::WRL::ComPtr;

enum class Stage : uint8_t { vertex, hull, domain, geometry, pixel, compute };
inline constexpr int kStageCount = 6;

// The bindings of one shader stage.
struct StageState {
  ComPtr<ID3D11DeviceChild> shader;  // the stage's shader interface, or null
  ComPtr<ID3D11Buffer> constantBuffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
  // Offsets and sizes in 16-byte constants (*SetConstantBuffers1); the plain
  // setters give 0 and 4096, meaning the buffer from its start.
  UINT firstConstant[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
  UINT numConstants[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};
  ComPtr<ID3D11ShaderResourceView> shaderResources[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT];
  ComPtr<ID3D11SamplerState> samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT];
};

// Everything the immediate context has bound, as set by the application.
struct PipelineState {
  StageState stages[kStageCount];

  ComPtr<ID3D11InputLayout> inputLayout;
  ComPtr<ID3D11Buffer> vertexBuffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  UINT vertexStrides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT vertexOffsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  ComPtr<ID3D11Buffer> indexBuffer;
  DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;

  ComPtr<ID3D11RasterizerState> rasterizerState;  // null: the documented defaults
  UINT viewportCount = 0;
  D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT scissorCount = 0;
  D3D11_RECT scissors[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};

  ComPtr<ID3D11BlendState> blendState;  // null: the documented defaults
  FLOAT blendFactor[4] = {1, 1, 1, 1};
  UINT sampleMask = D3D11_DEFAULT_SAMPLE_MASK;
  ComPtr<ID3D11DepthStencilState> depthStencilState;  // null: the documented defaults
  UINT stencilRef = 0;
  ComPtr<ID3D11RenderTargetView> renderTargets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  ComPtr<ID3D11DepthStencilView> depthStencil;
  // Output-merger (pixel-shader) UAVs and compute UAVs are separate slot sets.
  ComPtr<ID3D11UnorderedAccessView> pixelUavs[D3D11_1_UAV_SLOT_COUNT];
  ComPtr<ID3D11UnorderedAccessView> computeUavs[D3D11_1_UAV_SLOT_COUNT];

  ComPtr<ID3D11Buffer> streamOutTargets[D3D11_SO_BUFFER_SLOT_COUNT];
  UINT streamOutOffsets[D3D11_SO_BUFFER_SLOT_COUNT] = {};
  ComPtr<ID3D11Predicate> predicate;
  BOOL predicateValue = FALSE;
};

struct DrawCall {
  enum class Kind : uint8_t {
    draw,
    drawIndexed,
    drawInstanced,
    drawIndexedInstanced,
    drawAuto,
    drawInstancedIndirect,
    drawIndexedInstancedIndirect
  };
  Kind kind = Kind::draw;
  UINT count = 0;  // vertices or indices per instance
  UINT instanceCount = 1;
  UINT start = 0;  // first vertex or first index
  INT baseVertex = 0;
  UINT startInstance = 0;
  ID3D11Buffer* arguments = nullptr;  // indirect draws
  UINT argumentsOffset = 0;
};

struct DispatchCall {
  UINT groupsX = 0, groupsY = 0, groupsZ = 0;
  ID3D11Buffer* arguments = nullptr;  // DispatchIndirect
  UINT argumentsOffset = 0;
};

// The memory behind a resource made by this stand-in (null for anything else).
d3dcore::Resource* coreResource(ID3D11Resource* resource);

// Records a message in the device's message list (the info queue of a debug
// device, which also sends it to the debug output).
void recordMessage(ID3D11Device* device, D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity,
                   const char* text);

// The execution half of one device. Every method has a default body (a device
// message naming the call; E_NOTIMPL for creations, no effect for commands).
// Descriptions are already checked for null where the platform requires them.
// A null output pointer asks only for the checks (answer S_OK or S_FALSE when
// they pass; the device reports S_FALSE either way).
class Executor {
 public:
  explicit Executor(ID3D11Device* device) : device_(device) {}
  virtual ~Executor() = default;
  ID3D11Device* device() const { return device_; }

  // Device: shaders and input layouts. `bytecode` is what D3DCompile produced.
  virtual HRESULT createVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11VertexShader** shader);
  virtual HRESULT createHullShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                   ID3D11HullShader** shader);
  virtual HRESULT createDomainShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11DomainShader** shader);
  // `streamOut` is null for CreateGeometryShader.
  struct StreamOutput {
    const D3D11_SO_DECLARATION_ENTRY* entries;
    UINT entryCount;
    const UINT* strides;
    UINT strideCount;
    UINT rasterizedStream;
  };
  virtual HRESULT createGeometryShader(const void* bytecode, SIZE_T length, const StreamOutput* streamOut,
                                       ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader);
  virtual HRESULT createPixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                    ID3D11PixelShader** shader);
  virtual HRESULT createComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11ComputeShader** shader);
  virtual HRESULT createInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount, const void* bytecode,
                                    SIZE_T length, ID3D11InputLayout** layout);
  virtual HRESULT createClassLinkage(ID3D11ClassLinkage** linkage);

  // Device: states. The 11.0 forms arrive widened to the newest description.
  virtual HRESULT createBlendState(const D3D11_BLEND_DESC1& desc, ID3D11BlendState1** state);
  virtual HRESULT createDepthStencilState(const D3D11_DEPTH_STENCIL_DESC& desc, ID3D11DepthStencilState** state);
  virtual HRESULT createRasterizerState(const D3D11_RASTERIZER_DESC2& desc, ID3D11RasterizerState2** state);
  virtual HRESULT createSamplerState(const D3D11_SAMPLER_DESC& desc, ID3D11SamplerState** state);

  // Device: views. `desc` is null for a view of the whole resource.
  virtual HRESULT createShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                                           ID3D11ShaderResourceView1** view);
  virtual HRESULT createUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC1* desc,
                                            ID3D11UnorderedAccessView1** view);
  virtual HRESULT createRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC1* desc,
                                         ID3D11RenderTargetView1** view);
  virtual HRESULT createDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** view);

  // Device: capabilities. The defaults answer from the format table what any
  // memory-only device can do (buffers, textures, CPU access) and "not
  // supported" for every optional feature.
  virtual HRESULT checkFormatSupport(DXGI_FORMAT format, UINT* support);
  virtual HRESULT checkFeatureSupport(D3D11_FEATURE feature, void* data, UINT size);
  virtual HRESULT checkMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT flags, UINT* levels);

  // Context: execution with the bound state.
  virtual void draw(const PipelineState& state, const DrawCall& call);
  virtual void dispatch(const PipelineState& state, const DispatchCall& call);
  virtual void clearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]);
  virtual void clearUnorderedAccessViewUint(ID3D11UnorderedAccessView* view, const UINT values[4]);
  virtual void clearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* view, const FLOAT values[4]);
  virtual void clearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil);
  virtual void clearView(ID3D11View* view, const FLOAT color[4], const D3D11_RECT* rects, UINT rectCount);
  virtual void generateMips(ID3D11ShaderResourceView* view);
  // Called after the context checked that both subresources exist, that the
  // source is multisampled and the destination not, and that they match in size.
  virtual void resolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                  UINT sourceSubresource, DXGI_FORMAT format);
  virtual void copyStructureCount(ID3D11Buffer* destination, UINT offset, ID3D11UnorderedAccessView* source);
  // An initial count given with a UAV binding (not -1): set the view's hidden counter.
  virtual void setUnorderedAccessViewCounter(ID3D11UnorderedAccessView* view, UINT count);
  virtual void setResourceMinLod(ID3D11Resource* resource, FLOAT minLod);
  virtual FLOAT resourceMinLod(ID3D11Resource* resource);

 protected:
  // Records "<call>: not available on this device (no soft GPU executor is registered)".
  void notAvailable(const char* call);

 private:
  ID3D11Device* device_;
};

class ExecutorFactory {
 public:
  virtual ~ExecutorFactory() = default;
  // `device` is the new device (not yet returned to its caller; do not Release it).
  virtual std::unique_ptr<Executor> makeExecutor(ID3D11Device* device) = 0;
};

// Registers the factory for devices made from now on (null restores the
// default). The factory must outlive those devices.
void setExecutorFactory(ExecutorFactory* factory);
// The factory registered now (null: the default executor), so that a caller
// that registers its own for a while can put this one back.
ExecutorFactory* registeredExecutorFactory();

// For tests that check which draws a renderer issues: `observer` sees each draw
// the device executes, with the state it runs with (the bound buffers' bytes
// are readable through coreResource), just before the executor runs it. An
// empty observer stops it. Set it while the device is not drawing.
using DrawObserver = std::function<void(const PipelineState& state, const DrawCall& call)>;
void setDrawObserver(ID3D11Device* device, DrawObserver observer);

}  // namespace ulvo::d3d11
