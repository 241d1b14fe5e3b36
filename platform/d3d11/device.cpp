// D3D11CreateDevice and the device: lifetime, interfaces, removal, messages,
// and the creation calls that go to the executor.
#include <d3d11_standin.h>

#include <cstdio>
#include <cstring>

#include "context.h"
#include "dxgi_objects.h"

namespace ulvo::d3d11 {
namespace {

// Builds a Direct3D 11 device and routes the calls made on it: arguments are checked, out pointers
// cleared and removal answered here, then the work goes to the executor, makeQuery or makeFence.
// The device keeps two counts, one for references the application holds and one for children and
// bound state, and deletes itself when both are zero. The immediate context shares the first
// count. A new device needs its executor attached before its pointer is handed out. Removing the
// device makes later creation calls fail and sets the registered events.
std::string format(const char* pattern, auto... values) {
  // snprintf cuts longer text at 255 characters and still ends it with a null, so a long message
  // is shortened rather than written past the buffer.
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Levels outside this list, such as 12_0, count as unknown, so D3D11CreateDevice passes over them
// and tries the caller's next entry.
bool knownLevel(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Filters, counts, prints and stores one message under the lock. A denied message raises the
// denied count once and goes no further; severities are tested before categories. A message that
// passes counts as allowed even when the store is full and it is then discarded.
void MessageLog::add(D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity, std::string text) {
  std::lock_guard lock(mutex);
  // The loop variable hides the member of the same name, which is why the counter is written as
  // this->denied.
  for (auto denied : deniedSeverities)
    if (denied == severity) return void(++this->denied);
  for (auto denied : deniedCategories)
    if (denied == category) return void(++this->denied);
  ++allowed;
  // Muting stops just the debugger output; the message still goes on to the store below.
  if (debugOutput && !muted) {
    // Indexed by the enum's value, from corruption at 0 to message at 4, so the order must match
    // the enum and severity must be one of these five values.
    static const char* const kSeverities[] = {"CORRUPTION", "ERROR", "WARNING", "INFO", "MESSAGE"};
    std::string line = "D3D11 " + std::string(kSeverities[severity]) + ": " + text + "\n";
    OutputDebugStringA(line.c_str());
  }
  // A full store keeps its older messages and drops the new one. With a limit of 2, a third
  // message leaves the first two in place and adds one to discarded.
  if (messages.size() >= limit) {
    ++discarded;
    return;
  }
  // The text is moved only at this point because the debugger line above still reads it.
  messages.push_back({category, severity, std::move(text)});
}

// A null device or null text is ignored, so callers can report without testing either first.
void recordMessage(ID3D11Device* device, D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity,
                   const char* text) {
  if (device && text) fromInterface(device)->message(category, severity, text);
}

// Counts a new child: it keeps the device alive without touching the count the application sees,
// and it notes the child for the total that UlvoD3D11DeviceChildrenMade reports. Balance each call
// with releaseDeviceInternalRef.
void addDeviceInternalRef(ID3D11Device* device) {
  Device* d = fromInterface(device);
  d->addInternalRef();
  d->noteChildMade();
}
// This may delete the device when both counts reach zero, so a caller with no other reference must
// not use the pointer afterwards. The total of children made is not lowered.
void releaseDeviceInternalRef(ID3D11Device* device) { fromInterface(device)->releaseInternalRef(); }

// Leaves the device without an executor. attachExecutor has to follow before any creation or
// capability call, since those use executor_ without testing it.
Device::Device(UINT flags, D3D_FEATURE_LEVEL level)
    : flags_(flags), level_(level), log_(std::make_shared<MessageLog>()) {
  // The debug flag decides about debugger output here and about the info queue in QueryInterface.
  // Messages are stored in either case.
  log_->debugOutput = (flags & D3D11_CREATE_DEVICE_DEBUG) != 0;
  // The context receives a device whose constructor is still running and whose executor is not yet
  // set.
  context_ = std::make_unique<Context>(this);
}

// Destroying context_ needs the complete Context type, which context.h supplies here.
Device::~Device() = default;

// The cast picks one base explicitly, since the device is both an ID3D11Device5 and an
// IDXGIDevice4.
void Device::attachExecutor() { executor_ = makeExecutor(static_cast<ID3D11Device5*>(this)); }

void setDrawObserver(ID3D11Device* device, DrawObserver observer) {
  fromInterface(device)->setDrawObserver(std::move(observer));
}

// The out pointer is cleared before the ids are compared, so a refused id leaves null behind. Both
// interface families answer on the same object and share its external count; each needs its own
// cast because the two bases lie at different addresses within the object.
HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device) || riid == __uuidof(ID3D11Device1) ||
      riid == __uuidof(ID3D11Device2) || riid == __uuidof(ID3D11Device3) || riid == __uuidof(ID3D11Device4) ||
      riid == __uuidof(ID3D11Device5)) {
    *object = static_cast<ID3D11Device5*>(this);
  } else if (riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDevice) || riid == __uuidof(IDXGIDevice1) ||
             riid == __uuidof(IDXGIDevice2) || riid == __uuidof(IDXGIDevice3) || riid == __uuidof(IDXGIDevice4)) {
    *object = static_cast<IDXGIDevice4*>(this);
  } else if (riid == __uuidof(ID3D11InfoQueue) && (flags_ & D3D11_CREATE_DEVICE_DEBUG)) {
    // Returns directly, without the AddRef below: makeInfoQueue fills the out pointer itself, and
    // its result is passed on unchanged. Without the debug flag this id ends in E_NOINTERFACE.
    return makeInfoQueue(this, object);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE Device::AddRef() { return ++external_; }

// Drops one application reference. Reaching zero does not delete at once: an application that
// still holds a view keeps an internal count, and the device lives until that child lets go
// through releaseInternalRef.
ULONG STDMETHODCALLTYPE Device::Release() {
  ULONG left = --external_;
  if (left == 0) {
    // Bound state holds children, which hold internal counts: drop it so that
    // the device goes once the application's children are gone too.
    addInternalRef();
    // The temporary internal count keeps the device alive while the context unbinds. Without it,
    // the last bound child could delete the device in the middle of ClearState. With one child
    // still held by the application, the count goes from 1 to 2 and back to 1, and nothing is
    // deleted.
    context_->ClearState();
    releaseInternalRef();
  }
  return left;
}

// fetch_sub returns the value before the subtraction, so 1 means this was the last internal count.
// If the application still holds the device, zero merely means that no children are left, and
// Release deals with the end later. The acquire-release order makes other threads' earlier writes
// visible before the delete.
void Device::releaseInternalRef() {
  if (internal_.fetch_sub(1, std::memory_order_acq_rel) == 1 && external_.load(std::memory_order_acquire) == 0)
    delete this;
}

void Device::message(D3D11_MESSAGE_CATEGORY category, D3D11_MESSAGE_SEVERITY severity, std::string text) {
  log_->add(category, severity, std::move(text));
}

// Marks the device removed. The state is read before it is changed, so that repeated calls still
// reach health_ but neither log nor signal again.
void Device::remove(HRESULT reason) {
  bool first = !health_.removed();
  health_.remove(reason);
  if (!first) return;
  // The reason is read back from health_ rather than taken from the argument, so the log shows
  // what was recorded. DXGI_ERROR_DEVICE_REMOVED prints as 0x887a0005.
  message(D3D11_MESSAGE_CATEGORY_EXECUTION, D3D11_MESSAGE_SEVERITY_ERROR,
          format("the device was removed (0x%08x)", unsigned(health_.removedReason())));
  // The lock is taken after the state changed. RegisterDeviceRemovedEvent adds its event and then
  // tests the state under the same lock, so an event is either found in this list or set by the
  // registration itself; none is missed between the two.
  std::lock_guard lock(removedEventsMutex_);
  for (auto& [cookie, event] : removedEvents_) SetEvent(event);
}

// Hands out the one context the device owns. The reference is counted on the device, so holding
// just the context also keeps the device alive. The numbered variants below do the same through
// wider interfaces.
void STDMETHODCALLTYPE Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (context == nullptr) return;
  *context = context_.get();
  AddRef();
}
void STDMETHODCALLTYPE Device::GetImmediateContext1(ID3D11DeviceContext1** context) {
  if (context == nullptr) return;
  *context = context_.get();
  AddRef();
}
void STDMETHODCALLTYPE Device::GetImmediateContext2(ID3D11DeviceContext2** context) {
  if (context == nullptr) return;
  *context = context_.get();
  AddRef();
}
void STDMETHODCALLTYPE Device::GetImmediateContext3(ID3D11DeviceContext3** context) {
  if (context == nullptr) return;
  *context = context_.get();
  AddRef();
}

HRESULT STDMETHODCALLTYPE Device::SetExceptionMode(UINT flags) {
  // Any bit besides the driver-internal-error flag is refused, and the earlier mode then stays in
  // force.
  if (flags & ~UINT(D3D11_RAISE_FLAG_DRIVER_INTERNAL_ERROR)) return E_INVALIDARG;
  exceptionMode_ = flags;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetPrivateData(REFGUID guid, UINT* size, void* data) {
  return privateData_.get(guid, size, data);
}
HRESULT STDMETHODCALLTYPE Device::SetPrivateData(REFGUID guid, UINT size, const void* data) {
  return privateData_.set(guid, size, data);
}
HRESULT STDMETHODCALLTYPE Device::SetPrivateDataInterface(REFGUID guid, const IUnknown* object) {
  return privateData_.setInterface(guid, object);
}

// Creation calls of the execution half.

#define ULVO_EXECUTOR_CREATE(out, expression)                        \
  do {                                                               \
    if (out) *(out) = nullptr;                                       \
    if (removed()) return DXGI_ERROR_DEVICE_REMOVED;                 \
    return createdOrTest(expression, reinterpret_cast<void**>(out)); \
  } while (0)

// Widens the 11.0 description to the 11.3 form so that the executor has a single view path for
// both calls. Removal is tested before the arguments, so a removed device answers
// DXGI_ERROR_DEVICE_REMOVED even for a null resource.
HRESULT STDMETHODCALLTYPE Device::CreateShaderResourceView(ID3D11Resource* resource,
                                                           const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                           ID3D11ShaderResourceView** view) {
  if (view) *view = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (resource == nullptr) {
    error("CreateShaderResourceView: no resource");
    return E_INVALIDARG;
  }
  // Used only when the caller gave a description. A null one is passed on as null, because this
  // zeroed structure would instead read as an explicit description with unknown format and
  // dimension.
  D3D11_SHADER_RESOURCE_VIEW_DESC1 wide{};
  if (desc) {
    wide.Format = desc->Format;
    wide.ViewDimension = desc->ViewDimension;
    // Copies the union from its start, whichever member is in use, since the 11.0 fields keep
    // their offsets in the 11.3 members. For a plain 2D texture only the first 8 of the 16 bytes
    // carry fields; the next 4 land on PlaneSlice, hence the reset below.
    std::memcpy(&wide.Buffer, &desc->Buffer, sizeof desc->Texture2DArray);  // the largest member
    // The 11.3 forms add a plane slice after the 11.0 fields; plain textures have plane 0.
    if (desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D) wide.Texture2D.PlaneSlice = 0;
    // Here PlaneSlice follows four copied fields at byte 16, beyond the copy, so this repeats the
    // zero it already had.
    if (desc->ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DARRAY) wide.Texture2DArray.PlaneSlice = 0;
  }
  // The executor writes the newer interface type, and a pointer to that pointer does not convert
  // to the older type. The local takes the result and the assignment below converts it. With no
  // out pointer, null is passed on so the executor can tell that no object is wanted.
  ID3D11ShaderResourceView1* made = nullptr;
  HRESULT result = executor_->createShaderResourceView(resource, desc ? &wide : nullptr, view ? &made : nullptr);
  if (view) *view = made;
  return createdOrTest(result, reinterpret_cast<void**>(view));
}

HRESULT STDMETHODCALLTYPE Device::CreateShaderResourceView1(ID3D11Resource* resource,
                                                            const D3D11_SHADER_RESOURCE_VIEW_DESC1* desc,
                                                            ID3D11ShaderResourceView1** view) {
  // This test stands before the macro, so a null resource answers E_INVALIDARG even on a removed
  // device.
  if (resource == nullptr) {
    if (view) *view = nullptr;
    error("CreateShaderResourceView1: no resource");
    return E_INVALIDARG;
  }
  // The macro pastes the executor call in after its removal test, so a removed device never
  // reaches the executor. A function taking the result as an argument would run the call first. It
  // also returns from the method, so no code can follow it.
  ULVO_EXECUTOR_CREATE(view, executor_->createShaderResourceView(resource, desc, view));
}

// Follows the same path as CreateShaderResourceView: widen, create into a local of the newer type,
// then convert for the caller.
HRESULT STDMETHODCALLTYPE Device::CreateUnorderedAccessView(ID3D11Resource* resource,
                                                            const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                            ID3D11UnorderedAccessView** view) {
  if (view) *view = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (resource == nullptr) {
    error("CreateUnorderedAccessView: no resource");
    return E_INVALIDARG;
  }
  D3D11_UNORDERED_ACCESS_VIEW_DESC1 wide{};
  if (desc) {
    wide.Format = desc->Format;
    wide.ViewDimension = desc->ViewDimension;
    std::memcpy(&wide.Buffer, &desc->Buffer, sizeof desc->Buffer);  // the largest member of the 11.0 union
    // The 11.0 form has just MipSlice here, so the second of the three copied integers falls on
    // PlaneSlice and may be leftover data from the caller's union.
    if (desc->ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D) wide.Texture2D.PlaneSlice = 0;
    // The three array fields fill the 12 copied bytes, so PlaneSlice begins just after them.
    if (desc->ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2DARRAY) wide.Texture2DArray.PlaneSlice = 0;
  }
  ID3D11UnorderedAccessView1* made = nullptr;
  HRESULT result = executor_->createUnorderedAccessView(resource, desc ? &wide : nullptr, view ? &made : nullptr);
  if (view) *view = made;
  return createdOrTest(result, reinterpret_cast<void**>(view));
}

HRESULT STDMETHODCALLTYPE Device::CreateUnorderedAccessView1(ID3D11Resource* resource,
                                                             const D3D11_UNORDERED_ACCESS_VIEW_DESC1* desc,
                                                             ID3D11UnorderedAccessView1** view) {
  if (resource == nullptr) {
    if (view) *view = nullptr;
    error("CreateUnorderedAccessView1: no resource");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(view, executor_->createUnorderedAccessView(resource, desc, view));
}

HRESULT STDMETHODCALLTYPE Device::CreateRenderTargetView(ID3D11Resource* resource,
                                                         const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                         ID3D11RenderTargetView** view) {
  if (view) *view = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (resource == nullptr) {
    error("CreateRenderTargetView: no resource");
    return E_INVALIDARG;
  }
  D3D11_RENDER_TARGET_VIEW_DESC1 wide{};
  if (desc) {
    wide.Format = desc->Format;
    wide.ViewDimension = desc->ViewDimension;
    // Three integers, 12 bytes, cover the whole 11.0 union: mip slice, first array slice and array
    // size in the array case.
    std::memcpy(&wide.Buffer, &desc->Buffer, sizeof desc->Texture2DArray);  // the largest member
    // PlaneSlice sits at byte 4 of the union, where the copy may have brought a value that means
    // nothing for a plain 2D view.
    if (desc->ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) wide.Texture2D.PlaneSlice = 0;
    if (desc->ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) wide.Texture2DArray.PlaneSlice = 0;
  }
  ID3D11RenderTargetView1* made = nullptr;
  HRESULT result = executor_->createRenderTargetView(resource, desc ? &wide : nullptr, view ? &made : nullptr);
  if (view) *view = made;
  return createdOrTest(result, reinterpret_cast<void**>(view));
}

HRESULT STDMETHODCALLTYPE Device::CreateRenderTargetView1(ID3D11Resource* resource,
                                                          const D3D11_RENDER_TARGET_VIEW_DESC1* desc,
                                                          ID3D11RenderTargetView1** view) {
  // Clears the out pointer itself, because the macro that otherwise does so is not reached on this
  // path.
  if (resource == nullptr) {
    if (view) *view = nullptr;
    error("CreateRenderTargetView1: no resource");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(view, executor_->createRenderTargetView(resource, desc, view));
}

// No widening is needed: Direct3D 11 has a single depth-stencil view description, so the caller's
// pointer goes through as it is, null included.
HRESULT STDMETHODCALLTYPE Device::CreateDepthStencilView(ID3D11Resource* resource,
                                                         const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                         ID3D11DepthStencilView** view) {
  if (resource == nullptr) {
    if (view) *view = nullptr;
    error("CreateDepthStencilView: no resource");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(view, executor_->createDepthStencilView(resource, desc, view));
}

HRESULT STDMETHODCALLTYPE Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                                    const void* bytecode, SIZE_T length, ID3D11InputLayout** layout) {
  // A layout with no elements may pass a null array. Exactly 32 elements are accepted and 33 are
  // refused.
  if ((count && !elements) || !bytecode || count > D3D11_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT) {
    if (layout) *layout = nullptr;
    error("CreateInputLayout: missing elements or bytecode, or more than 32 elements");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(layout, executor_->createInputLayout(elements, count, bytecode, length, layout));
}

// Writes out one creation method for each stage that needs nothing beyond bytecode and linkage.
// #Name turns the method name into the start of the message, as in "CreateVertexShader: no
// bytecode". Geometry shaders stay outside because their executor call takes a stream-output
// argument as well.
#define ULVO_SHADER_CREATE(Name, Type, method)                                                             \
  HRESULT STDMETHODCALLTYPE Device::Name(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage, \
                                         Type** shader) {                                                  \
    if (!bytecode || !length) {                                                                            \
      if (shader) *shader = nullptr;                                                                       \
      error(#Name ": no bytecode");                                                                        \
      return E_INVALIDARG;                                                                                 \
    }                                                                                                      \
    ULVO_EXECUTOR_CREATE(shader, executor_->method(bytecode, length, linkage, shader));                    \
  }

ULVO_SHADER_CREATE(CreateVertexShader, ID3D11VertexShader, createVertexShader)
ULVO_SHADER_CREATE(CreatePixelShader, ID3D11PixelShader, createPixelShader)
ULVO_SHADER_CREATE(CreateHullShader, ID3D11HullShader, createHullShader)
ULVO_SHADER_CREATE(CreateDomainShader, ID3D11DomainShader, createDomainShader)
ULVO_SHADER_CREATE(CreateComputeShader, ID3D11ComputeShader, createComputeShader)
#undef ULVO_SHADER_CREATE

HRESULT STDMETHODCALLTYPE Device::CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                                       ID3D11GeometryShader** shader) {
  if (!bytecode || !length) {
    if (shader) *shader = nullptr;
    error("CreateGeometryShader: no bytecode");
    return E_INVALIDARG;
  }
  // The null third argument marks a shader without stream output; the call is otherwise shared
  // with CreateGeometryShaderWithStreamOutput.
  ULVO_EXECUTOR_CREATE(shader, executor_->createGeometryShader(bytecode, length, nullptr, linkage, shader));
}

HRESULT STDMETHODCALLTYPE Device::CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                                                       const D3D11_SO_DECLARATION_ENTRY* entries,
                                                                       UINT entryCount, const UINT* strides,
                                                                       UINT strideCount, UINT rasterizedStream,
                                                                       ID3D11ClassLinkage* linkage,
                                                                       ID3D11GeometryShader** shader) {
  // An entry count of zero may come with a null array, and at most four buffer strides are
  // accepted.
  if (!bytecode || !length || (entryCount && !entries) || strideCount > D3D11_SO_BUFFER_SLOT_COUNT) {
    if (shader) *shader = nullptr;
    error("CreateGeometryShaderWithStreamOutput: no bytecode, or a bad stream-output declaration");
    return E_INVALIDARG;
  }
  // Lives on the stack and is built from the caller's own array pointers, so it can be read only
  // while this call runs.
  Executor::StreamOutput streamOut{entries, entryCount, strides, strideCount, rasterizedStream};
  ULVO_EXECUTOR_CREATE(shader, executor_->createGeometryShader(bytecode, length, &streamOut, linkage, shader));
}

HRESULT STDMETHODCALLTYPE Device::CreateClassLinkage(ID3D11ClassLinkage** linkage) {
  // A null out pointer is an error here, not a request for validation alone.
  if (linkage == nullptr) return E_INVALIDARG;
  ULVO_EXECUTOR_CREATE(linkage, executor_->createClassLinkage(linkage));
}

// Widens to the 11.1 form and creates through the same executor call as CreateBlendState1. The
// description is required, because the executor takes the state by value or reference and a null
// cannot be passed on as it is for views.
HRESULT STDMETHODCALLTYPE Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  if (state) *state = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateBlendState: no description");
    return E_INVALIDARG;
  }
  D3D11_BLEND_DESC1 wide{desc->AlphaToCoverageEnable, desc->IndependentBlendEnable, {}};
  // The eight entries are copied even when IndependentBlendEnable is false, so the choice of which
  // ones matter stays with the executor.
  for (int i = 0; i < 8; ++i) {
    const auto& t = desc->RenderTarget[i];
    // The initialiser is positional. FALSE and the no-op fill the two logic-op fields that the
    // 11.0 structure lacks, which leaves logic operations off.
    wide.RenderTarget[i] = {t.BlendEnable,       FALSE,
                            t.SrcBlend,          t.DestBlend,
                            t.BlendOp,           t.SrcBlendAlpha,
                            t.DestBlendAlpha,    t.BlendOpAlpha,
                            D3D11_LOGIC_OP_NOOP, t.RenderTargetWriteMask};
  }
  ID3D11BlendState1* made = nullptr;
  HRESULT result = executor_->createBlendState(wide, state ? &made : nullptr);
  if (state) *state = made;
  return createdOrTest(result, reinterpret_cast<void**>(state));
}

HRESULT STDMETHODCALLTYPE Device::CreateBlendState1(const D3D11_BLEND_DESC1* desc, ID3D11BlendState1** state) {
  if (desc == nullptr) {
    if (state) *state = nullptr;
    error("CreateBlendState1: no description");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(state, executor_->createBlendState(*desc, state));
}

HRESULT STDMETHODCALLTYPE Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                          ID3D11DepthStencilState** state) {
  // Tested before the macro, whose expression dereferences desc.
  if (desc == nullptr) {
    if (state) *state = nullptr;
    error("CreateDepthStencilState: no description");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(state, executor_->createDepthStencilState(*desc, state));
}

HRESULT STDMETHODCALLTYPE Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                        ID3D11RasterizerState** state) {
  if (state) *state = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateRasterizerState: no description");
    return E_INVALIDARG;
  }
  // The fields are given in declaration order, so a new or moved line shifts the ones after it.
  // The last two have no 11.0 source: no forced sample count and conservative rasterization off.
  D3D11_RASTERIZER_DESC2 wide{desc->FillMode,
                              desc->CullMode,
                              desc->FrontCounterClockwise,
                              desc->DepthBias,
                              desc->DepthBiasClamp,
                              desc->SlopeScaledDepthBias,
                              desc->DepthClipEnable,
                              desc->ScissorEnable,
                              desc->MultisampleEnable,
                              desc->AntialiasedLineEnable,
                              0,
                              D3D11_CONSERVATIVE_RASTERIZATION_MODE_OFF};
  ID3D11RasterizerState2* made = nullptr;
  HRESULT result = executor_->createRasterizerState(wide, state ? &made : nullptr);
  if (state) *state = made;
  return createdOrTest(result, reinterpret_cast<void**>(state));
}

HRESULT STDMETHODCALLTYPE Device::CreateRasterizerState1(const D3D11_RASTERIZER_DESC1* desc,
                                                         ID3D11RasterizerState1** state) {
  if (state) *state = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateRasterizerState1: no description");
    return E_INVALIDARG;
  }
  // As in CreateRasterizerState, except that the 11.1 form does carry a forced sample count; only
  // the conservative mode has to be filled in.
  D3D11_RASTERIZER_DESC2 wide{desc->FillMode,
                              desc->CullMode,
                              desc->FrontCounterClockwise,
                              desc->DepthBias,
                              desc->DepthBiasClamp,
                              desc->SlopeScaledDepthBias,
                              desc->DepthClipEnable,
                              desc->ScissorEnable,
                              desc->MultisampleEnable,
                              desc->AntialiasedLineEnable,
                              desc->ForcedSampleCount,
                              D3D11_CONSERVATIVE_RASTERIZATION_MODE_OFF};
  ID3D11RasterizerState2* made = nullptr;
  HRESULT result = executor_->createRasterizerState(wide, state ? &made : nullptr);
  if (state) *state = made;
  return createdOrTest(result, reinterpret_cast<void**>(state));
}

HRESULT STDMETHODCALLTYPE Device::CreateRasterizerState2(const D3D11_RASTERIZER_DESC2* desc,
                                                         ID3D11RasterizerState2** state) {
  if (desc == nullptr) {
    if (state) *state = nullptr;
    error("CreateRasterizerState2: no description");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(state, executor_->createRasterizerState(*desc, state));
}

HRESULT STDMETHODCALLTYPE Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  if (desc == nullptr) {
    if (state) *state = nullptr;
    error("CreateSamplerState: no description");
    return E_INVALIDARG;
  }
  ULVO_EXECUTOR_CREATE(state, executor_->createSamplerState(*desc, state));
}

#undef ULVO_EXECUTOR_CREATE

// Like the other capability checks, this does not test for removal. The answer is cleared first,
// so it reads as no support unless the executor writes something.
HRESULT STDMETHODCALLTYPE Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  if (support == nullptr) return E_INVALIDARG;
  *support = 0;
  return executor_->checkFormatSupport(format, support);
}

HRESULT STDMETHODCALLTYPE Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) {
  // Flags of zero ask about ordinary, non-tiled resources, which is all the older call can
  // express.
  return CheckMultisampleQualityLevels1(format, samples, 0, levels);
}

HRESULT STDMETHODCALLTYPE Device::CheckMultisampleQualityLevels1(DXGI_FORMAT format, UINT samples, UINT flags,
                                                                 UINT* levels) {
  if (levels == nullptr) return E_INVALIDARG;
  *levels = 0;
  return executor_->checkMultisampleQualityLevels(format, samples, flags, levels);
}

// The size goes along untested: which one is right depends on the feature, and the executor
// decides.
HRESULT STDMETHODCALLTYPE Device::CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) {
  if (data == nullptr) return E_INVALIDARG;
  return executor_->checkFeatureSupport(feature, data, size);
}

void STDMETHODCALLTYPE Device::CheckCounterInfo(D3D11_COUNTER_INFO* info) {
  if (info) *info = {};  // no device-dependent counters
}

HRESULT STDMETHODCALLTYPE Device::CheckCounter(const D3D11_COUNTER_DESC*, D3D11_COUNTER_TYPE*, UINT*, LPSTR, UINT*,
                                               LPSTR, UINT*, LPSTR, UINT*) {
  // With no device-dependent counters reported, there is no counter description this call could
  // accept.
  return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE Device::CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter** counter) {
  if (counter) *counter = nullptr;
  return DXGI_ERROR_UNSUPPORTED;  // CheckCounterInfo reports none
}

// Queries and fences.

HRESULT STDMETHODCALLTYPE Device::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) {
  if (query) *query = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) return E_INVALIDARG;
  // The older description has no context type, so the query is made valid for all of them.
  D3D11_QUERY_DESC1 wide{desc->Query, desc->MiscFlags, D3D11_CONTEXT_TYPE_ALL};
  // The false marks an ordinary query; CreatePredicate passes true. The interface id tells
  // makeQuery which pointer type to write, since the out pointer is passed untyped. A null out
  // pointer is passed on too.
  return makeQuery(this, wide, false, __uuidof(ID3D11Query), reinterpret_cast<void**>(query));
}

HRESULT STDMETHODCALLTYPE Device::CreateQuery1(const D3D11_QUERY_DESC1* desc, ID3D11Query1** query) {
  if (query) *query = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) return E_INVALIDARG;
  return makeQuery(this, *desc, false, __uuidof(ID3D11Query1), reinterpret_cast<void**>(query));
}

HRESULT STDMETHODCALLTYPE Device::CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) {
  if (predicate) *predicate = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) return E_INVALIDARG;
  D3D11_QUERY_DESC1 wide{desc->Query, desc->MiscFlags, D3D11_CONTEXT_TYPE_ALL};
  // A predicate is built by the same function as a query, with just the flag and the interface id
  // different.
  return makeQuery(this, wide, true, __uuidof(ID3D11Predicate), reinterpret_cast<void**>(predicate));
}

HRESULT STDMETHODCALLTYPE Device::CreateFence(UINT64 initialValue, D3D11_FENCE_FLAG flags, REFIID riid, void** fence) {
  if (fence == nullptr) return E_INVALIDARG;
  *fence = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Cross-adapter and non-monitored are accepted but have no further effect here; only the shared
  // flag is passed on to makeFence.
  if (flags & ~UINT(D3D11_FENCE_FLAG_SHARED | D3D11_FENCE_FLAG_SHARED_CROSS_ADAPTER | D3D11_FENCE_FLAG_NON_MONITORED)) {
    error("CreateFence: unknown fence flags");
    return E_INVALIDARG;
  }
  // The value lives in a core object apart from the interface, which lets OpenSharedFence put a
  // second interface object on the same fence.
  auto core = std::make_shared<d3dcore::Fence>(initialValue);
  return makeFence(this, std::move(core), (flags & D3D11_FENCE_FLAG_SHARED) != 0, riid, fence);
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedFence(HANDLE handle, REFIID riid, void** fence) {
  if (fence == nullptr) return E_INVALIDARG;
  *fence = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // A non-null result has to be given back with closeHandle on each path, including the one where
  // the handle turns out to name something other than a fence.
  d3dcore::SharedObject* shared = d3dcore::acquireShared(handle);
  if (shared == nullptr || shared->kind() != d3dcore::SharedObject::Kind::ntFence) {
    if (shared) shared->closeHandle();
    error("OpenSharedFence: the handle is not a live shared-fence handle");
    return E_INVALIDARG;
  }
  // The core is copied before the shared object is given back, so this reference keeps the fence
  // alive on its own and the shared object is not touched after closeHandle.
  std::shared_ptr<d3dcore::Fence> core = shared->fence();
  shared->closeHandle();
  return makeFence(this, std::move(core), true, riid, fence);
}

HRESULT STDMETHODCALLTYPE Device::RegisterDeviceRemovedEvent(HANDLE event, DWORD* cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  HANDLE own = nullptr;
  // The duplicate lets the caller close its own handle while the registration stays usable. If
  // duplication fails, the cookie is left unwritten.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return E_INVALIDARG;
  std::lock_guard lock(removedEventsMutex_);
  *cookie = nextCookie_++;
  removedEvents_.push_back({*cookie, own});
  // Covers a device already removed, for which remove will not walk the list again. Both sides may
  // set the event if removal happens at the same moment.
  if (removed()) SetEvent(own);
  return S_OK;
}

// An unknown cookie does nothing. The duplicate made at registration is closed here; the caller's
// handle is not touched.
void STDMETHODCALLTYPE Device::UnregisterDeviceRemoved(DWORD cookie) {
  std::lock_guard lock(removedEventsMutex_);
  for (auto it = removedEvents_.begin(); it != removedEvents_.end(); ++it) {
    if (it->first == cookie) {
      CloseHandle(it->second);
      // Erasing invalidates the iterator, so the loop has to end here.
      removedEvents_.erase(it);
      return;
    }
  }
}

// What this stand-in does not offer.

HRESULT STDMETHODCALLTYPE Device::CreateDeferredContext(UINT, ID3D11DeviceContext** context) {
  if (context) *context = nullptr;
  error("CreateDeferredContext: deferred contexts are not available");
  return DXGI_ERROR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::CreateDeferredContext1(UINT, ID3D11DeviceContext1** context) {
  // Reinterpreting the out pointer is enough because the shared call writes nothing but null
  // through it.
  return CreateDeferredContext(0, reinterpret_cast<ID3D11DeviceContext**>(context));
}
HRESULT STDMETHODCALLTYPE Device::CreateDeferredContext2(UINT, ID3D11DeviceContext2** context) {
  return CreateDeferredContext(0, reinterpret_cast<ID3D11DeviceContext**>(context));
}
HRESULT STDMETHODCALLTYPE Device::CreateDeferredContext3(UINT, ID3D11DeviceContext3** context) {
  return CreateDeferredContext(0, reinterpret_cast<ID3D11DeviceContext**>(context));
}

HRESULT STDMETHODCALLTYPE Device::CreateDeviceContextState(UINT, const D3D_FEATURE_LEVEL*, UINT, UINT, REFIID,
                                                           D3D_FEATURE_LEVEL* chosen, ID3DDeviceContextState** state) {
  // Zero is not a feature level, so a caller can tell that none was chosen.
  if (chosen) *chosen = D3D_FEATURE_LEVEL(0);
  if (state) *state = nullptr;
  error("CreateDeviceContextState: device context states are not available");
  return E_NOTIMPL;
}

void STDMETHODCALLTYPE Device::GetResourceTiling(ID3D11Resource*, UINT* tiles, D3D11_PACKED_MIP_DESC* packed,
                                                 D3D11_TILE_SHAPE* shape, UINT* count, UINT,
                                                 D3D11_SUBRESOURCE_TILING*) {
  // No tiled resources: every resource answers as not tiled.
  if (tiles) *tiles = 0;
  if (packed) *packed = {};
  if (shape) *shape = {};
  // A count of zero tells the caller that no entries were written to the tiling array, which is
  // left untouched.
  if (count) *count = 0;
}

void STDMETHODCALLTYPE Device::WriteToSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) {
  // The method returns nothing, so this message is the only sign that the data was not written.
  error("WriteToSubresource: mapping default textures is not available (MapOnDefaultTextures is FALSE)");
}

void STDMETHODCALLTYPE Device::ReadFromSubresource(void*, UINT, UINT, ID3D11Resource*, UINT, const D3D11_BOX*) {
  error("ReadFromSubresource: mapping default textures is not available (MapOnDefaultTextures is FALSE)");
}

// DXGI.

HRESULT STDMETHODCALLTYPE Device::GetParent(REFIID riid, void** parent) { return dxgi::makeAdapter(riid, parent); }

// The adapter is the device's DXGI parent, so this and GetParent both rely on makeAdapter, which
// also receives a null out pointer unchanged.
HRESULT STDMETHODCALLTYPE Device::GetAdapter(IDXGIAdapter** adapter) {
  return dxgi::makeAdapter(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(adapter));
}

HRESULT STDMETHODCALLTYPE Device::CreateSurface(const DXGI_SURFACE_DESC*, UINT, DXGI_USAGE, const DXGI_SHARED_RESOURCE*,
                                                IDXGISurface** surface) {
  if (surface) *surface = nullptr;
  error("CreateSurface: DXGI surfaces are not available");
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE Device::QueryResourceResidency(IUnknown* const* resources, DXGI_RESIDENCY* status,
                                                         UINT count) {
  // Null arrays are fine when the count is zero. The resources themselves are not examined.
  if (count && (!resources || !status)) return E_INVALIDARG;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  for (UINT i = 0; i < count; ++i) status[i] = DXGI_RESIDENCY_FULLY_RESIDENT;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetGPUThreadPriority(INT priority) {
  // Both ends are allowed: -7 and 7 pass, 8 is refused and the stored priority stays.
  if (priority < -7 || priority > 7) return E_INVALIDARG;
  gpuThreadPriority_ = priority;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetGPUThreadPriority(INT* priority) {
  if (priority == nullptr) return E_INVALIDARG;
  *priority = gpuThreadPriority_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::SetMaximumFrameLatency(UINT latency) {
  if (latency > 16) return DXGI_ERROR_INVALID_CALL;
  // Zero restores the default of 3 frames, while 1 to 16 are kept as given; 17 was already refused
  // above.
  maximumFrameLatency_ = latency == 0 ? 3 : latency;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::GetMaximumFrameLatency(UINT* latency) {
  if (latency == nullptr) return DXGI_ERROR_INVALID_CALL;
  *latency = maximumFrameLatency_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::OfferResources(UINT, IDXGIResource* const*, DXGI_OFFER_RESOURCE_PRIORITY) {
  return S_OK;  // memory is never reclaimed, so offering changes nothing
}

HRESULT STDMETHODCALLTYPE Device::ReclaimResources(UINT count, IDXGIResource* const*, BOOL* discarded) {
  // FALSE means the contents survived, which holds because offering a resource never frees its
  // memory. The array is optional.
  if (discarded)
    for (UINT i = 0; i < count; ++i) discarded[i] = FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::OfferResources1(UINT, IDXGIResource* const*, DXGI_OFFER_RESOURCE_PRIORITY, UINT) {
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::ReclaimResources1(UINT count, IDXGIResource* const*,
                                                    DXGI_RECLAIM_RESOURCE_RESULTS* results) {
  // Gives the same answer as ReclaimResources, in the newer result type.
  if (results)
    for (UINT i = 0; i < count; ++i) results[i] = DXGI_RECLAIM_RESOURCE_RESULT_OK;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Device::EnqueueSetEvent(HANDLE event) {
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Nothing is queued: the event is set before the call returns, and a handle that SetEvent
  // rejects gives E_INVALIDARG.
  return SetEvent(event) ? S_OK : E_INVALIDARG;  // all work is already done
}

}  // namespace ulvo::d3d11

using ulvo::d3d11::Device;

// Validates the adapter or driver type, picks a feature level, then builds the device and shares
// out its references. The out values are cleared first, so the early failures leave null pointers
// and level zero.
extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                            UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                            UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* chosenLevel,
                                            ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (chosenLevel) *chosenLevel = D3D_FEATURE_LEVEL(0);
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  if (adapter) {
    // An explicit adapter must come with the unknown driver type. In the branch without an adapter
    // that same type falls to the default case and is refused, so exactly one of the two selects
    // the device.
    if (driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    DXGI_ADAPTER_DESC desc{};
    // The adapter is matched by its LUID rather than by pointer, so another object describing the
    // same adapter is accepted too.
    if (FAILED(adapter->GetDesc(&desc)) || !ulvo::d3dcore::sameLuid(desc.AdapterLuid, ulvo::d3dcore::adapter().luid))
      return E_INVALIDARG;
  } else {
    switch (driverType) {
      // These four types are accepted alike, and the choice among them has no effect on what is
      // built.
      case D3D_DRIVER_TYPE_HARDWARE:
      case D3D_DRIVER_TYPE_WARP:
      case D3D_DRIVER_TYPE_REFERENCE:
      case D3D_DRIVER_TYPE_NULL:
        break;
      case D3D_DRIVER_TYPE_SOFTWARE:
        if (software == nullptr) return E_INVALIDARG;
        return DXGI_ERROR_UNSUPPORTED;  // no software rasteriser modules are loaded here
      default:
        return E_INVALIDARG;
    }
  }
  // Level 11_1 is absent, so a caller that passes no list gets 11_0; 11_1 has to be asked for by
  // name.
  static const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                     D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                     D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  if (levels == nullptr) {
    levels = kDefaultLevels;
    levelCount = 6;
  }
  if (levelCount == 0) return E_INVALIDARG;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL(0);
  // Zero doubles as "not found yet" and ends the loop at the first match. The caller's order
  // decides, not the highest level: {12_0, 10_1, 11_0} skips the unknown 12_0 and gives 10_1.
  for (UINT i = 0; i < levelCount && level == 0; ++i)
    if (ulvo::d3d11::knownLevel(levels[i])) level = levels[i];
  if (level == 0) return E_INVALIDARG;
  if (chosenLevel) *chosenLevel = level;
  // With neither object wanted, the call serves as a query: the chosen level is already written
  // and nothing is built.
  if (device == nullptr && context == nullptr) return S_FALSE;

  auto* made = new (std::nothrow) Device(flags, level);
  if (made == nullptr) return E_OUTOFMEMORY;
  // Must come before either pointer is handed out, since creation calls need the executor.
  made->attachExecutor();
  if (context) made->GetImmediateContext(context);
  // The device begins with one reference, and the context pointer added another. A caller taking
  // both owns two. A caller taking just the context has the first one dropped here, from 2 to 1,
  // so that releasing the context ends the device.
  if (device)
    *device = static_cast<ID3D11Device5*>(made);
  else
    made->Release();  // the context holds the device
  return S_OK;
}

// Reports how many children were counted through addDeviceInternalRef over the device's life,
// including those since released. Null or a device of another implementation gives 0.
extern "C" UINT64 UlvoD3D11DeviceChildrenMade(ID3D11Device* device) {
  if (device == nullptr) return 0;
  ulvo::d3d11::ComPtr<ID3D11Device5> own;
  if (FAILED(device->QueryInterface(__uuidof(ID3D11Device5), reinterpret_cast<void**>(own.GetAddressOf())))) return 0;
  // The query alone does not prove the type, since another implementation can also offer
  // ID3D11Device5; the cast does. The ComPtr releases the reference the query took.
  Device* d = dynamic_cast<Device*>(own.Get());
  return d ? d->childrenMade() : 0;
}

// Forces removal through the same path as Device::remove, so a first call logs the reason and sets
// the registered events. A repeated call also returns S_OK.
extern "C" HRESULT UlvoD3D11RemoveDevice(ID3D11Device* device, HRESULT reason) {
  if (device == nullptr) return E_INVALIDARG;
  ulvo::d3d11::ComPtr<ID3D11Device5> own;
  // Only devices of this stand-in answer with this object's identity.
  if (FAILED(device->QueryInterface(__uuidof(ID3D11Device5), reinterpret_cast<void**>(own.GetAddressOf()))) ||
      dynamic_cast<Device*>(own.Get()) == nullptr)
    return E_INVALIDARG;
  // The cast cannot give null here because the condition above has already tested it.
  dynamic_cast<Device*>(own.Get())->remove(reason);
  return S_OK;
}
