// The executor seam: registration and the default (memory-only) executor.
#include <atomic>
#include <string>

#include "objects.h"

namespace ulvo::d3d11 {
namespace {

// Process-wide slot for the registered factory, null while none is registered. It is atomic
// because one thread may register while another creates a device.
std::atomic<ExecutorFactory*> registered{nullptr};

// Demands an exact match, not a minimum: a buffer larger than the struct is refused just like a
// smaller one. D3D11_FEATURE_DATA_THREADING holds two 4-byte BOOLs, so 8 passes while 4 and 12
// fail.
template <class T>
bool fits(UINT size) {
  return size == sizeof(T);
}

}  // namespace

// The release store pairs with the acquire loads below, so a thread that sees the pointer also
// sees the writes made to the factory before it was registered. Ownership is not taken: the
// previous factory is not deleted, and the new one has to stay alive while it is registered.
// Passing null goes back to the default executor.
void setExecutorFactory(ExecutorFactory* factory) { registered.store(factory, std::memory_order_release); }
ExecutorFactory* registeredExecutorFactory() { return registered.load(std::memory_order_acquire); }

// Asks the registered factory first and falls back to the base class. The choice is made once per
// call, so registering a factory later does not change executors that already exist.
std::unique_ptr<Executor> makeExecutor(ID3D11Device* device) {
  // The pointer is loaded once into a local, so the null test and the call use the same factory
  // even if another thread replaces it in between.
  if (ExecutorFactory* factory = registered.load(std::memory_order_acquire))
    if (auto executor = factory->makeExecutor(device)) return executor;
  // Reached both when no factory is registered and when the factory returns null for this device,
  // so the caller gets an executor either way.
  return std::make_unique<Executor>(device);
}

// Shared reporting path for the operations this class cannot carry out. The caller's name leads
// the text, as in "Draw: not available on this device ...", and it is recorded as an execution
// error. For the void methods this message is the sole sign of failure.
void Executor::notAvailable(const char* call) {
  std::string text = std::string(call) + ": not available on this device (no soft GPU executor is registered)";
  recordMessage(device_, D3D11_MESSAGE_CATEGORY_EXECUTION, D3D11_MESSAGE_SEVERITY_ERROR, text.c_str());
}

// Body of the create methods below. A null out pointer is tolerated, and a non-null one is cleared
// so the caller is not left holding a stale object next to the failure code. It returns from the
// enclosing function and calls the member notAvailable, so it works just inside Executor methods.
// The do/while wrapper makes it a single statement that takes a semicolon.
#define ULVO_NOT_AVAILABLE_CREATE(call, out) \
  do {                                       \
    if (out) *(out) = nullptr;               \
    notAvailable(call);                      \
    return E_NOTIMPL;                        \
  } while (0)

// The inputs are unnamed because they are not examined: malformed bytecode gets the same E_NOTIMPL
// as a valid shader. The other create methods behave alike.
HRESULT Executor::createVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreateVertexShader", shader);
}
HRESULT Executor::createHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreateHullShader", shader);
}
HRESULT Executor::createDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreateDomainShader", shader);
}
// Creation with and without stream output arrives here, told apart by the StreamOutput pointer,
// but both are logged as CreateGeometryShader.
HRESULT Executor::createGeometryShader(const void*, SIZE_T, const StreamOutput*, ID3D11ClassLinkage*,
                                       ID3D11GeometryShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreateGeometryShader", shader);
}
HRESULT Executor::createPixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreatePixelShader", shader);
}
HRESULT Executor::createComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11ComputeShader** shader) {
  ULVO_NOT_AVAILABLE_CREATE("CreateComputeShader", shader);
}
HRESULT Executor::createInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T,
                                    ID3D11InputLayout** layout) {
  ULVO_NOT_AVAILABLE_CREATE("CreateInputLayout", layout);
}
HRESULT Executor::createClassLinkage(ID3D11ClassLinkage** linkage) {
  ULVO_NOT_AVAILABLE_CREATE("CreateClassLinkage", linkage);
}
// The state and view methods take the newer descriptor and interface versions where D3D11 has
// them, yet the message names the base call, here CreateBlendState for an ID3D11BlendState1.
HRESULT Executor::createBlendState(const D3D11_BLEND_DESC1&, ID3D11BlendState1** state) {
  ULVO_NOT_AVAILABLE_CREATE("CreateBlendState", state);
}
HRESULT Executor::createDepthStencilState(const D3D11_DEPTH_STENCIL_DESC&, ID3D11DepthStencilState** state) {
  ULVO_NOT_AVAILABLE_CREATE("CreateDepthStencilState", state);
}
HRESULT Executor::createRasterizerState(const D3D11_RASTERIZER_DESC2&, ID3D11RasterizerState2** state) {
  ULVO_NOT_AVAILABLE_CREATE("CreateRasterizerState", state);
}
HRESULT Executor::createSamplerState(const D3D11_SAMPLER_DESC&, ID3D11SamplerState** state) {
  ULVO_NOT_AVAILABLE_CREATE("CreateSamplerState", state);
}
HRESULT Executor::createShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC1*,
                                           ID3D11ShaderResourceView1** view) {
  ULVO_NOT_AVAILABLE_CREATE("CreateShaderResourceView", view);
}
HRESULT Executor::createUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC1*,
                                            ID3D11UnorderedAccessView1** view) {
  ULVO_NOT_AVAILABLE_CREATE("CreateUnorderedAccessView", view);
}
HRESULT Executor::createRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC1*,
                                         ID3D11RenderTargetView1** view) {
  ULVO_NOT_AVAILABLE_CREATE("CreateRenderTargetView", view);
}
HRESULT Executor::createDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*,
                                         ID3D11DepthStencilView** view) {
  ULVO_NOT_AVAILABLE_CREATE("CreateDepthStencilView", view);
}
#undef ULVO_NOT_AVAILABLE_CREATE

// Derives the capability bits from the format table, covering storage and layout plus the
// depth-stencil flag. No shader sampling, render target or blending bit is set.
HRESULT Executor::checkFormatSupport(DXGI_FORMAT format, UINT* support) {
  const d3dcore::FormatInfo* info = d3dcore::formatInfo(format);
  // An unknown format leaves *support untouched, so a caller wanting a defined value must set it
  // beforehand, as checkFeatureSupport does.
  if (info == nullptr) return E_FAIL;
  // These bits hold for any format found in the table; the branches below add what depends on its
  // kind.
  UINT bits = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP |
              D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
  // Depth formats gain 1D textures and depth-stencil use, but neither 3D textures nor buffers.
  if (info->depthStencil) {
    bits |= D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
  } else {
    bits |= D3D11_FORMAT_SUPPORT_TEXTURE3D;
    // Block-compressed formats store texels in blocks, so they get no buffer or 1D bit. Such a
    // format ends with 2D, cube, mip, CPU-lockable and 3D.
    if (!info->blockCompressed()) bits |= D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_TEXTURE1D;
  }
  *support = bits;
  return S_OK;
}

// Each case checks the size before writing to data, so a mismatch returns E_INVALIDARG with the
// caller's buffer unchanged.
HRESULT Executor::checkFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) {
  // Every optional feature answers "not supported" until an executor says otherwise.
  switch (feature) {
    // The two fields are DriverConcurrentCreates and DriverCommandLists: concurrent creation is
    // reported as supported, driver command lists as not.
    case D3D11_FEATURE_THREADING:
      if (!fits<D3D11_FEATURE_DATA_THREADING>(size)) return E_INVALIDARG;
      *static_cast<D3D11_FEATURE_DATA_THREADING*>(data) = {TRUE, FALSE};
      return S_OK;
    case D3D11_FEATURE_FORMAT_SUPPORT: {
      if (!fits<D3D11_FEATURE_DATA_FORMAT_SUPPORT>(size)) return E_INVALIDARG;
      auto* query = static_cast<D3D11_FEATURE_DATA_FORMAT_SUPPORT*>(data);
      // Cleared first because checkFormatSupport writes nothing for an unknown format; the caller
      // then sees E_FAIL together with 0.
      query->OutFormatSupport = 0;
      return checkFormatSupport(query->InFormat, &query->OutFormatSupport);
    }
    case D3D11_FEATURE_FORMAT_SUPPORT2: {
      if (!fits<D3D11_FEATURE_DATA_FORMAT_SUPPORT2>(size)) return E_INVALIDARG;
      auto* query = static_cast<D3D11_FEATURE_DATA_FORMAT_SUPPORT2*>(data);
      query->OutFormatSupport2 = 0;
      // A known format succeeds with no second-level capabilities, while an unknown one fails, so
      // the two can be told apart although both leave 0.
      return d3dcore::formatInfo(query->InFormat) ? S_OK : E_FAIL;
    }
    // From here to the default case the answer is an all-zero struct. The size has already
    // matched, so memset covers exactly that struct, and the comma expression then yields S_OK.
    case D3D11_FEATURE_DOUBLES:
      return fits<D3D11_FEATURE_DATA_DOUBLES>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D10_X_HARDWARE_OPTIONS:
      return fits<D3D11_FEATURE_DATA_D3D10_X_HARDWARE_OPTIONS>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_ARCHITECTURE_INFO:
      return fits<D3D11_FEATURE_DATA_ARCHITECTURE_INFO>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D9_OPTIONS:
      return fits<D3D11_FEATURE_DATA_D3D9_OPTIONS>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_SHADER_MIN_PRECISION_SUPPORT:
      return fits<D3D11_FEATURE_DATA_SHADER_MIN_PRECISION_SUPPORT>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D9_SHADOW_SUPPORT:
      return fits<D3D11_FEATURE_DATA_D3D9_SHADOW_SUPPORT>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS1:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS1>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D9_SIMPLE_INSTANCING_SUPPORT:
      return fits<D3D11_FEATURE_DATA_D3D9_SIMPLE_INSTANCING_SUPPORT>(size) ? (memset(data, 0, size), S_OK)
                                                                           : E_INVALIDARG;
    case D3D11_FEATURE_MARSHALLING_SUPPORT:
      return fits<D3D11_FEATURE_DATA_MARSHALLING_SUPPORT>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D9_OPTIONS1:
      return fits<D3D11_FEATURE_DATA_D3D9_OPTIONS1>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS2:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS2>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS3:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS3>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT:
      return fits<D3D11_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS4:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS4>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_SHADER_CACHE:
      return fits<D3D11_FEATURE_DATA_SHADER_CACHE>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    case D3D11_FEATURE_D3D11_OPTIONS5:
      return fits<D3D11_FEATURE_DATA_D3D11_OPTIONS5>(size) ? (memset(data, 0, size), S_OK) : E_INVALIDARG;
    // A feature without a case is rejected as an invalid argument instead of being reported as
    // unsupported, and data is not touched.
    default:
      return E_INVALIDARG;
  }
}

// Lack of support is expressed as zero levels, not as an error code. For a known format, 4 samples
// give 1 level, while 3 or 16 give 0. The unnamed flags argument has no effect.
HRESULT Executor::checkMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT, UINT* levels) {
  bool counted = sampleCount == 1 || sampleCount == 2 || sampleCount == 4 || sampleCount == 8;
  *levels = (counted && d3dcore::formatInfo(format)) ? 1 : 0;
  return S_OK;
}

// These commands return void, so they log an error and leave their targets unchanged.
void Executor::draw(const PipelineState&, const DrawCall&) { notAvailable("Draw"); }
void Executor::dispatch(const PipelineState&, const DispatchCall&) { notAvailable("Dispatch"); }
void Executor::clearRenderTargetView(ID3D11RenderTargetView*, const FLOAT[4]) { notAvailable("ClearRenderTargetView"); }
void Executor::clearUnorderedAccessViewUint(ID3D11UnorderedAccessView*, const UINT[4]) {
  notAvailable("ClearUnorderedAccessViewUint");
}
void Executor::clearUnorderedAccessViewFloat(ID3D11UnorderedAccessView*, const FLOAT[4]) {
  notAvailable("ClearUnorderedAccessViewFloat");
}
void Executor::clearDepthStencilView(ID3D11DepthStencilView*, UINT, FLOAT, UINT8) {
  notAvailable("ClearDepthStencilView");
}
void Executor::clearView(ID3D11View*, const FLOAT[4], const D3D11_RECT*, UINT) { notAvailable("ClearView"); }
void Executor::generateMips(ID3D11ShaderResourceView*) { notAvailable("GenerateMips"); }
void Executor::resolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) {
  notAvailable("ResolveSubresource");
}
void Executor::copyStructureCount(ID3D11Buffer*, UINT, ID3D11UnorderedAccessView*) {
  notAvailable("CopyStructureCount");
}
// The label describes initial counter values for unordered access views; it is not the name of an
// API method like the other labels.
void Executor::setUnorderedAccessViewCounter(ID3D11UnorderedAccessView*, UINT) { notAvailable("UAV initial counts"); }
// Setting a minimum LOD is accepted without a message, unlike the commands above. The getter
// answers 0.0, the D3D11 default, at which no mip level is clamped away.
void Executor::setResourceMinLod(ID3D11Resource*, FLOAT) {}
FLOAT Executor::resourceMinLod(ID3D11Resource*) { return 0.0f; }

}  // namespace ulvo::d3d11
