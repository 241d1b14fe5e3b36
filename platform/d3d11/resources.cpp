// Buffers and textures: creation checks, the COM objects over core memory,
// their DXGI side (IDXGIResource1: legacy and NT shared handles) and opening
// shared resources on another device.
#include <cstdio>
#include <cstring>

#include "objects.h"

namespace ulvo::d3d11 {
namespace {

// The text is cut to 255 characters plus the terminator, so a long message is shortened and never
// overruns the buffer. The values go through C varargs: pass plain numbers and C strings that
// match the pattern, not std::string.
std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// The DXGI side of a resource. It has its own vtable because IDXGIResource and
// ID3D11Resource both declare SetEvictionPriority with different results; it
// shares the owner's reference count and identity.
class DxgiFace final : public IDXGIResource1 {
 public:
  // `owner` and `resource` are two base-class views of the same object, the ResourceImpl that
  // contains this face. Their addresses can differ, so each is stored with its own type.
  DxgiFace(ID3D11Resource* owner, ResourceObject* resource, Device* device)
      : owner_(owner), resource_(resource), device_(device) {}

  // Forwarding keeps COM identity intact: asking for IUnknown through this face gives the same
  // pointer as asking the resource itself.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return owner_->QueryInterface(riid, object);
  }
  // The face has no count of its own. A reference taken through IDXGIResource keeps the whole
  // resource alive, and the last Release through this face destroys the face along with its owner.
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }
  // Private data is stored once, on the owner, so a value set through the DXGI side can be read
  // through the Direct3D side under the same GUID, and the reverse.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return owner_->SetPrivateData(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return owner_->SetPrivateDataInterface(guid, object);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return owner_->GetPrivateData(guid, size, data);
  }
  // The parent of a resource in DXGI is its device, so both questions have one answer.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override { return GetDevice(riid, parent); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return static_cast<ID3D11Device5*>(device_)->QueryInterface(riid, device);
  }

  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override {
    if (handle == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    UINT misc = resource_->miscFlags();
    // Needs one of the two sharing flags and no NT flag. SHARED alone passes; SHARED with
    // SHARED_NTHANDLE is refused, since such a resource is exported through CreateSharedHandle
    // instead.
    if (!(misc & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) ||
        (misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE)) {
      device_->error(
          "GetSharedHandle: the resource was not made shared with a legacy handle "
          "(D3D11_RESOURCE_MISC_SHARED without SHARED_NTHANDLE)");
      return DXGI_ERROR_INVALID_CALL;
    }
    *handle = resource_->memory().legacyHandle();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* usage) override {
    if (usage == nullptr) return E_INVALIDARG;
    // The DXGI usage is rebuilt from the Direct3D flags on each call. A default-usage texture
    // bound as shader resource and render target gives SHADER_INPUT | RENDER_TARGET_OUTPUT. Bind
    // flags not tested here, such as the constant buffer flag, add nothing.
    UINT bind = resource_->bindFlags();
    DXGI_USAGE value = 0;
    if (bind & D3D11_BIND_SHADER_RESOURCE) value |= DXGI_USAGE_SHADER_INPUT;
    if (bind & D3D11_BIND_RENDER_TARGET) value |= DXGI_USAGE_RENDER_TARGET_OUTPUT;
    if (bind & D3D11_BIND_UNORDERED_ACCESS) value |= DXGI_USAGE_UNORDERED_ACCESS;
    if (resource_->miscFlags() & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
      value |= DXGI_USAGE_SHARED;
    // The CPU access part of DXGI_USAGE is a small number in the low bits, not a set of separate
    // flags, so at most one of these values may be merged in.
    switch (resource_->usage()) {
      case D3D11_USAGE_DYNAMIC:
        value |= DXGI_CPU_ACCESS_DYNAMIC;
        break;
      case D3D11_USAGE_STAGING:
        value |= DXGI_CPU_ACCESS_SCRATCH;
        break;
      // Default and immutable resources leave the CPU access part at 0, which is
      // DXGI_CPU_ACCESS_NONE.
      default:
        break;
    }
    *usage = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override {
    // The priority is only remembered so that it can be read back from either side of the
    // resource.
    priority_ = priority;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* priority) override {
    if (priority == nullptr) return E_INVALIDARG;
    *priority = priority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSubresourceSurface(UINT, IDXGISurface2** surface) override {
    // The output is cleared even though the call always fails, so the caller is not left with a
    // stale pointer.
    if (surface) *surface = nullptr;
    device_->error("CreateSubresourceSurface: DXGI surfaces are not available");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD access, LPCWSTR name,
                                               HANDLE* handle) override {
    if (handle == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    if (device_->removed()) return DXGI_ERROR_DEVICE_REMOVED;
    if (!(resource_->miscFlags() & D3D11_RESOURCE_MISC_SHARED_NTHANDLE)) {
      device_->error("CreateSharedHandle: the resource was not made with D3D11_RESOURCE_MISC_SHARED_NTHANDLE");
      return E_INVALIDARG;
    }
    // The access mask matters only for this test. makeNtHandle below receives the memory and
    // nothing else.
    if (access == 0) {
      device_->error("CreateSharedHandle: no access was asked for");
      return E_INVALIDARG;
    }
    // Matches OpenSharedResourceByName, which refuses names as well, so no handle is made that
    // could not be opened by its name.
    if (name != nullptr) {
      device_->error("CreateSharedHandle: named shared handles are not available");
      return DXGI_ERROR_UNSUPPORTED;
    }
    *handle = d3dcore::makeNtHandle(resource_->sharedMemory());
    return S_OK;
  }

  // Public because ResourceImpl reads and writes it directly: both SetEvictionPriority methods
  // work on this one value.
  UINT priority_ = DXGI_RESOURCE_PRIORITY_NORMAL;

 private:
  // Plain pointers without references. The owner contains this face, so a counted reference back
  // to it would keep the count from ever reaching zero.
  ID3D11Resource* owner_;
  ResourceObject* resource_;
  Device* device_;
};

// Joins a COM device child with the ResourceObject that holds the memory, and adds the DXGI face.
// `Top` is the newest interface of the resource and `Bases` the older ones, for example
// ID3D11Texture2D1 followed by ID3D11Texture2D.
template <class Top, class... Bases>
class ResourceImpl : public DeviceChild<Top, Bases..., ID3D11Resource>, public ResourceObject {
  using Child = DeviceChild<Top, Bases..., ID3D11Resource>;

 public:
  // `this` is passed twice and converts once to ID3D11Resource* and once to ResourceObject*. Both
  // bases are already built when face_ is initialized, and the face only stores the pointers.
  ResourceImpl(Device* device, std::shared_ptr<d3dcore::Resource> memory, D3D11_USAGE usage, UINT bind, UINT cpu,
               UINT misc)
      : Child(device), ResourceObject(std::move(memory), usage, bind, cpu, misc), face_(this, this, device) {}

  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    if (dimension == nullptr) return;
    // There is no default case, so a new core dimension needs a case here; without one the
    // caller's variable would stay unwritten.
    switch (memory().desc().dimension) {
      case d3dcore::Dimension::buffer:
        *dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
        break;
      case d3dcore::Dimension::texture1D:
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
        break;
      case d3dcore::Dimension::texture2D:
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
        break;
      case d3dcore::Dimension::texture3D:
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
        break;
    }
  }
  // The Direct3D form returns void and the DXGI form an HRESULT, which is why the two cannot be
  // one method.
  void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override { face_.priority_ = priority; }
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return face_.priority_; }

 protected:
  // Answers the DXGI interfaces, which live in face_ and not in this object's own bases. The four
  // form a single inheritance chain, so one IDXGIResource1 pointer serves them all. The reference
  // is taken on the resource, where the face's Release will also drop it.
  HRESULT queryOther(REFIID riid, void** object) override {
    if (riid == __uuidof(IDXGIResource1) || riid == __uuidof(IDXGIResource) || riid == __uuidof(IDXGIDeviceSubObject) ||
        riid == __uuidof(IDXGIObject)) {
      *object = static_cast<IDXGIResource1*>(&face_);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Held by value, so the face needs no allocation and lives exactly as long as the resource.
  DxgiFace face_;
};

class Buffer final : public ResourceImpl<ID3D11Buffer> {
 public:
  using ResourceImpl::ResourceImpl;
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override {
    // The values follow the member order of D3D11_BUFFER_DESC. For a buffer the core width is its
    // size in bytes.
    if (desc) *desc = {memory().desc().width, usage(), bindFlags(), cpuAccess(), miscFlags(), structureStride};
  }
  // Filled in by CreateBuffer after construction, because the inherited constructor has no
  // parameter for it. It stays 0 for a buffer that is not structured.
  UINT structureStride = 0;
};

class Texture1D final : public ResourceImpl<ID3D11Texture1D> {
 public:
  using ResourceImpl::ResourceImpl;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE1D_DESC* desc) override {
    const auto& d = memory().desc();
    // The mip count is the one really allocated. A texture created with MipLevels 0 and a width of
    // 256 reports 9 here, not 0.
    if (desc) *desc = {d.width, d.mipLevels, d.arraySize, d.format, usage(), bindFlags(), cpuAccess(), miscFlags()};
  }
};

class Texture2D final : public ResourceImpl<ID3D11Texture2D1, ID3D11Texture2D> {
 public:
  using ResourceImpl::ResourceImpl;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
    const auto& d = memory().desc();
    if (desc)
      *desc = {d.width, d.height,    d.mipLevels, d.arraySize, d.format, {d.sampleCount, 0},
               usage(), bindFlags(), cpuAccess(), miscFlags()};
  }
  // Same content as GetDesc plus the layout. That can be a constant because CreateTexture2D1
  // refuses every layout except UNDEFINED.
  void STDMETHODCALLTYPE GetDesc1(D3D11_TEXTURE2D_DESC1* desc) override {
    const auto& d = memory().desc();
    if (desc)
      *desc = {d.width,
               d.height,
               d.mipLevels,
               d.arraySize,
               d.format,
               {d.sampleCount, 0},
               usage(),
               bindFlags(),
               cpuAccess(),
               miscFlags(),
               D3D11_TEXTURE_LAYOUT_UNDEFINED};
  }
};

class Texture3D final : public ResourceImpl<ID3D11Texture3D1, ID3D11Texture3D> {
 public:
  using ResourceImpl::ResourceImpl;
  // A 3D texture reports its depth where the other kinds report an array size, and its description
  // has no sample fields.
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* desc) override {
    const auto& d = memory().desc();
    if (desc)
      *desc = {d.width, d.height, d.depth, d.mipLevels, d.format, usage(), bindFlags(), cpuAccess(), miscFlags()};
  }
  void STDMETHODCALLTYPE GetDesc1(D3D11_TEXTURE3D_DESC1* desc) override {
    const auto& d = memory().desc();
    if (desc)
      *desc = {d.width, d.height,    d.depth,     d.mipLevels, d.format,
               usage(), bindFlags(), cpuAccess(), miscFlags(), D3D11_TEXTURE_LAYOUT_UNDEFINED};
  }
};

// Either flag makes a resource shared, so tests for "is it shared at all" use this mask.
constexpr UINT kSharedFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;

// Checks common to every resource; returns the failure and records why.
HRESULT checkUsage(Device* device, const char* call, D3D11_USAGE usage, UINT bind, UINT cpu, UINT misc,
                   bool hasInitialData) {
  // Records the reason and yields the error code in one expression. `call` is the API name, so the
  // log reads for example "CreateBuffer: unknown usage".
  auto fail = [&](const char* why) {
    device->error(format("%s: %s", call, why));
    return E_INVALIDARG;
  };
  // Runs first so that the cases below can treat `cpu` as nothing but the read and write bits.
  if (cpu & ~UINT(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) return fail("unknown CPU access flags");
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
      if (cpu) return fail("a default-usage resource has no CPU access");
      break;
    case D3D11_USAGE_IMMUTABLE:
      if (cpu) return fail("an immutable resource has no CPU access");
      // Nothing can write an immutable resource after creation, so its content has to arrive now.
      if (!hasInitialData) return fail("an immutable resource needs initial data");
      if (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS |
                  D3D11_BIND_STREAM_OUTPUT))
        return fail("an immutable resource cannot be written by the GPU");
      break;
    case D3D11_USAGE_DYNAMIC:
      // An exact comparison: no access fails, and so does read combined with write.
      if (cpu != D3D11_CPU_ACCESS_WRITE) return fail("a dynamic resource needs CPU write access only");
      if (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS |
                  D3D11_BIND_STREAM_OUTPUT))
        return fail("a dynamic resource cannot be written by the GPU");
      break;
    case D3D11_USAGE_STAGING:
      // Staging resources serve only for copies to and from the CPU, so they need a CPU flag and
      // are never bound to the pipeline.
      if (bind) return fail("a staging resource has no bind flags");
      if (!cpu) return fail("a staging resource needs CPU access");
      break;
    // The value comes straight from the caller's description and may be any integer, not just a
    // named enumerator.
    default:
      return fail("unknown usage");
  }
  // The sharing rules build on each other. SHARED with SHARED_NTHANDLE on a default-usage resource
  // passes all three tests; SHARED_NTHANDLE alone fails the second; SHARED on a staging resource
  // fails the third.
  if ((misc & D3D11_RESOURCE_MISC_SHARED) && (misc & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX))
    return fail("SHARED and SHARED_KEYEDMUTEX exclude each other");
  if ((misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) && !(misc & kSharedFlags))
    return fail("SHARED_NTHANDLE needs SHARED or SHARED_KEYEDMUTEX");
  if ((misc & kSharedFlags) && usage != D3D11_USAGE_DEFAULT) return fail("only default-usage resources are shared");
  return S_OK;
}

}  // namespace

bool ResourceObject::anyMapped() const {
  for (bool m : mapped_)
    if (m) return true;
  return false;
}

ResourceObject* resourceObject(ID3D11Resource* resource) {
  // ID3D11Resource and ResourceObject are unrelated types that meet only inside ResourceImpl.
  // Going from one to the other needs a run-time cross-cast; a static_cast would not compile.
  return resource ? dynamic_cast<ResourceObject*>(resource) : nullptr;
}

// Returns a borrowed pointer and takes no reference, so it is valid only while the resource object
// lives. Null goes in and comes out as null.
d3dcore::Resource* coreResource(ID3D11Resource* resource) {
  ResourceObject* object = resourceObject(resource);
  return object ? &object->memory() : nullptr;
}

HRESULT makeResourceObject(Device* device, std::shared_ptr<d3dcore::Resource> memory, D3D11_USAGE usage, UINT bind,
                           UINT cpu, UINT misc, REFIID riid, void** out) {
  // Stays null both when the allocation fails and when the dimension matches no case; both end as
  // E_OUTOFMEMORY. The nothrow form turns a failed allocation into null instead of an exception
  // crossing the COM boundary.
  ID3D11Resource* object = nullptr;
  switch (memory->desc().dimension) {
    case d3dcore::Dimension::buffer:
      object = new (std::nothrow) Buffer(device, std::move(memory), usage, bind, cpu, misc);
      break;
    case d3dcore::Dimension::texture1D:
      object = new (std::nothrow) Texture1D(device, std::move(memory), usage, bind, cpu, misc);
      break;
    case d3dcore::Dimension::texture2D:
      object = new (std::nothrow) Texture2D(device, std::move(memory), usage, bind, cpu, misc);
      break;
    case d3dcore::Dimension::texture3D:
      object = new (std::nothrow) Texture3D(device, std::move(memory), usage, bind, cpu, misc);
      break;
  }
  if (object == nullptr) return E_OUTOFMEMORY;
  // The new object starts with one reference. A successful QueryInterface adds the caller's, and
  // the Release then drops the first. If the interface is not supported, that Release destroys the
  // object, so nothing leaks.
  HRESULT result = object->QueryInterface(riid, out);
  object->Release();
  return result;
}

// Changes only success with a null output: S_OK becomes S_FALSE, while E_INVALIDARG stays as it
// is.
HRESULT Device::createdOrTest(HRESULT result, void** out) {
  // A null output asks only for the checks: S_FALSE when they pass.
  return (SUCCEEDED(result) && out == nullptr) ? S_FALSE : result;
}

HRESULT STDMETHODCALLTYPE Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                               ID3D11Buffer** buffer) {
  // Cleared before any check, so each failure below leaves the caller with null.
  if (buffer) *buffer = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto fail = [&](const char* why) {
    error(format("CreateBuffer: %s", why));
    return E_INVALIDARG;
  };
  if (desc == nullptr) return fail("no description");
  if (desc->ByteWidth == 0) return fail("ByteWidth is 0");
  UINT bind = desc->BindFlags;
  // Inverting the allowed set rejects every other bit, including bits that no enumerator names.
  if (bind & ~UINT(D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                   D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS))
    return fail("bind flags that a buffer cannot have");
  if (bind & D3D11_BIND_CONSTANT_BUFFER) {
    // The constant buffer bit is known to be set here, so inequality means that some other bit is
    // set too.
    if (bind != D3D11_BIND_CONSTANT_BUFFER) return fail("a constant buffer cannot be bound any other way");
    // The limit is 4096 elements of 16 bytes, or 65536. A size of 100 is refused because 100 % 16
    // is 4; 112 passes.
    if (desc->ByteWidth % 16 || desc->ByteWidth > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16)
      return fail("a constant buffer's size must be a multiple of 16 and at most 65536");
  }
  if (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) {
    if (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS)
      return fail("a structured buffer cannot allow raw views");
    // The zero test has to come first, since the last operand divides by the stride. A stride of
    // 12 fits 120 bytes, but not 100, where 4 bytes are left over.
    if (desc->StructureByteStride == 0 || desc->StructureByteStride % 4 || desc->StructureByteStride > 2048 ||
        desc->ByteWidth % desc->StructureByteStride)
      return fail("a structured buffer needs a stride of 4..2048, a multiple of 4 dividing ByteWidth");
  }
  if (initial && !initial->pSysMem) return fail("initial data without memory");
  HRESULT checked =
      checkUsage(this, "CreateBuffer", desc->Usage, bind, desc->CPUAccessFlags, desc->MiscFlags, initial != nullptr);
  if (FAILED(checked)) return checked;
  // A null output asks for validation only. The return sits after the last check and before the
  // allocation, so such a call costs no memory.
  if (buffer == nullptr) return S_FALSE;

  d3dcore::ResourceDesc core;
  core.dimension = d3dcore::Dimension::buffer;
  core.width = desc->ByteWidth;
  core.usage = desc->Usage;
  core.bindFlags = bind;
  // Usage, bind flags and misc flags are stored with the memory because openShared rebuilds a
  // wrapper from them on another device, where this description is not at hand.
  core.miscFlags = desc->MiscFlags;
  auto memory = d3dcore::Resource::make(core);
  if (!memory) return E_OUTOFMEMORY;
  // A buffer is one run of bytes, so the pitches in the initial data are ignored. The caller's
  // memory must hold at least ByteWidth bytes.
  if (initial) std::memcpy(memory->data(), initial->pSysMem, desc->ByteWidth);
  // Built directly and not through makeResourceObject, because the stride is set on the concrete
  // Buffer type. The object's first reference passes to the caller, so no Release follows.
  auto* object =
      new (std::nothrow) Buffer(this, std::move(memory), desc->Usage, bind, desc->CPUAccessFlags, desc->MiscFlags);
  if (object == nullptr) return E_OUTOFMEMORY;
  // A stride given for a buffer without the structured flag is dropped, so GetDesc reports 0 for
  // it.
  object->structureStride = (desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) ? desc->StructureByteStride : 0;
  *buffer = object;
  return S_OK;
}

// Serves all the texture descriptions, which share member names such as Width, MipLevels and
// Format. What differs between them comes as parameters: a 1D texture, for example, passes a
// height of 1 and a single sample.
template <class Desc>
HRESULT Device::createTexture(d3dcore::Dimension dimension, const Desc& desc, UINT depthOrArray, UINT height,
                              DXGI_SAMPLE_DESC samples, const D3D11_SUBRESOURCE_DATA* initial, REFIID riid,
                              void** out) {
  // Indexed by the value of `dimension`, so the order must follow the core enum. The first entry
  // only fills the buffer's place.
  static const char* const kCalls[] = {"CreateBuffer", "CreateTexture1D", "CreateTexture2D", "CreateTexture3D"};
  const char* call = kCalls[static_cast<int>(dimension)];
  auto fail = [&](const char* why) {
    error(format("%s: %s", call, why));
    return E_INVALIDARG;
  };
  bool is3D = dimension == d3dcore::Dimension::texture3D;
  // The limit is 2048 for each side of a 3D texture and 16384 for the others. A width of 4096 is
  // thus fine in 2D and refused in 3D.
  UINT maxExtent = is3D ? D3D11_REQ_TEXTURE3D_U_V_OR_W_DIMENSION : D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  if (desc.Width == 0 || height == 0 || depthOrArray == 0) return fail("a size is 0");
  if (desc.Width > maxExtent || height > maxExtent || (is3D && depthOrArray > maxExtent) ||
      (!is3D && depthOrArray > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION))
    return fail("a size is above the limit of the feature level");
  // Everything below that depends on the format reads `info`, so the null test must stay directly
  // behind the lookup.
  const d3dcore::FormatInfo* info = d3dcore::formatInfo(desc.Format);
  if (info == nullptr) return fail("the format is unknown or not available");
  if (info->blockCompressed() && (desc.Width % 4 || height % 4) && dimension == d3dcore::Dimension::texture2D)
    return fail("a block-compressed texture's size must be a multiple of 4");
  // Depth shrinks along the mip chain but array slices do not, so only a 3D texture passes its
  // third size. A 256 x 64 texture has 9 levels, from 256 down to 1.
  UINT fullMips = d3dcore::fullMipCount(desc.Width, height, is3D ? depthOrArray : 1);
  // MipLevels 0 asks for the full chain. The later tests use the resolved number, so a dynamic 256
  // x 256 texture with MipLevels 0 counts as 9 levels and is refused.
  UINT mips = desc.MipLevels == 0 ? fullMips : desc.MipLevels;
  if (mips > fullMips) return fail("more mip levels than the size allows");
  if (samples.Count != 1 && samples.Count != 2 && samples.Count != 4 && samples.Count != 8)
    return fail("the sample count must be 1, 2, 4 or 8");
  // Besides level 0, two special constants are accepted. They name a sample pattern and are not
  // quality levels.
  if (samples.Quality != 0 && samples.Quality != D3D11_STANDARD_MULTISAMPLE_PATTERN &&
      samples.Quality != D3D11_CENTER_MULTISAMPLE_PATTERN)
    return fail("the sample quality is above the levels the format offers");
  if (samples.Count > 1 && (mips != 1 || desc.CPUAccessFlags || initial))
    return fail("a multisampled texture has one mip, no CPU access and no initial data");
  UINT bind = desc.BindFlags;
  if (bind &
      (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_STREAM_OUTPUT))
    return fail("bind flags that only buffers can have");
  if ((bind & D3D11_BIND_RENDER_TARGET) && (bind & D3D11_BIND_DEPTH_STENCIL))
    return fail("a texture is not both a render target and a depth-stencil target");
  // Also true for the typeless relatives of the depth formats. DXGI_FORMAT_R32_TYPELESS, in the
  // family of D32_FLOAT, may be a depth target and a shader resource at once, while D32_FLOAT
  // itself is held to depth-stencil binding by a test below.
  bool depthFamily = info->depthStencil || d3dcore::sameFormatFamily(desc.Format, DXGI_FORMAT_D32_FLOAT) ||
                     d3dcore::sameFormatFamily(desc.Format, DXGI_FORMAT_D24_UNORM_S8_UINT) ||
                     d3dcore::sameFormatFamily(desc.Format, DXGI_FORMAT_D16_UNORM) ||
                     d3dcore::sameFormatFamily(desc.Format, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  if ((bind & D3D11_BIND_DEPTH_STENCIL) && (!depthFamily || is3D))
    return fail("the format cannot be a depth-stencil target");
  if (info->depthStencil &&
      (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE)))
    return fail("a depth format is bound only as a depth-stencil target (use the typeless format to read it)");
  if (info->blockCompressed() && (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)))
    return fail("a block-compressed texture cannot be written by the GPU");
  // Masking and comparing with both flags demands the pair; testing the masked value for non-zero
  // would accept either one alone. Further bind flags do no harm.
  if ((desc.MiscFlags & D3D11_RESOURCE_MISC_GENERATE_MIPS) &&
      ((bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
       (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)))
    return fail("GENERATE_MIPS needs the render-target and shader-resource bind flags");
  if (desc.Usage == D3D11_USAGE_DYNAMIC && (mips != 1 || (!is3D && depthOrArray != 1)))
    return fail("a dynamic texture has one mip and one array slice");
  if (initial) {
    // `initial` is an array with one entry per subresource. Three mips and two slices need 6
    // entries; a 3D texture needs one per mip, since each entry covers all depth slices of its
    // level. A shorter array would be read past its end.
    for (UINT i = 0; i < mips * (is3D ? 1 : depthOrArray); ++i)
      if (initial[i].pSysMem == nullptr) return fail("initial data without memory");
  }
  HRESULT checked = checkUsage(this, call, desc.Usage, bind, desc.CPUAccessFlags, desc.MiscFlags, initial != nullptr);
  if (FAILED(checked)) return checked;
  if (out == nullptr) return S_FALSE;

  d3dcore::ResourceDesc core;
  core.dimension = dimension;
  core.format = desc.Format;
  core.width = desc.Width;
  core.height = height;
  // `depthOrArray` lands in one of two fields and the other becomes 1. A value of 6 means depth 6
  // for a 3D texture and 6 slices for a 2D one.
  core.depth = is3D ? depthOrArray : 1;
  core.arraySize = is3D ? 1 : depthOrArray;
  core.mipLevels = mips;
  core.sampleCount = samples.Count;
  core.usage = desc.Usage;
  core.bindFlags = bind;
  core.miscFlags = desc.MiscFlags;
  auto memory = d3dcore::Resource::make(core);
  // Sizes within the limits can still multiply to more than can be allocated, so this failure is
  // recorded with its own message.
  if (!memory) {
    error(format("%s: the texture is too large", call));
    return E_OUTOFMEMORY;
  }
  if (initial) {
    for (UINT i = 0; i < memory->subresourceCount(); ++i) {
      const auto& l = memory->layout(i);
      // Rounds up to whole blocks. With 4-wide blocks of 8 bytes, a mip 2 texels wide still takes
      // (2 + 3) / 4 = 1 block, or 8 bytes. With a block size of 1, five texels of 4 bytes give 20.
      size_t rowBytes = size_t((l.width + info->blockSize - 1) / info->blockSize) * info->bytesPerBlock;
      // A byte pointer, because the caller's pitches are counted in bytes.
      auto* source = static_cast<const std::byte*>(initial[i].pSysMem);
      // Source and destination have their own pitches, so the data goes row by row, and only
      // `rowBytes` are copied to leave row padding alone. The casts to size_t come before the
      // products, so large offsets do not wrap at 32 bits. With a depth of 1 the slice pitch is
      // multiplied by 0 and may hold anything.
      for (uint32_t z = 0; z < l.depth; ++z)
        for (uint32_t row = 0; row < l.rows; ++row)
          std::memcpy(memory->subresourceData(i) + size_t(z) * l.depthPitch + size_t(row) * l.rowPitch,
                      source + size_t(z) * initial[i].SysMemSlicePitch + size_t(row) * initial[i].SysMemPitch,
                      rowBytes);
    }
  }
  // `memory` is moved from here on. A failure inside releases the texture along with its data.
  return makeResourceObject(this, std::move(memory), desc.Usage, bind, desc.CPUAccessFlags, desc.MiscFlags, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                                  const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture1D** texture) {
  if (texture) *texture = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateTexture1D: no description");
    return E_INVALIDARG;
  }
  // A 1D texture is treated as one row high with one sample. Casting a null `texture` leaves it
  // null, so the check-only call still works inside createTexture.
  return createTexture(d3dcore::Dimension::texture1D, *desc, desc->ArraySize, 1, {1, 0}, initial,
                       __uuidof(ID3D11Texture1D), reinterpret_cast<void**>(texture));
}

HRESULT STDMETHODCALLTYPE Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                                  const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture) {
  if (texture) *texture = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateTexture2D: no description");
    return E_INVALIDARG;
  }
  // The interface ID must match the pointer type behind the cast, because createTexture stores
  // whatever that ID yields through a void**.
  return createTexture(d3dcore::Dimension::texture2D, *desc, desc->ArraySize, desc->Height, desc->SampleDesc, initial,
                       __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(texture));
}

HRESULT STDMETHODCALLTYPE Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                                  const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture3D** texture) {
  if (texture) *texture = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr) {
    error("CreateTexture3D: no description");
    return E_INVALIDARG;
  }
  // The depth takes the place of the array size, so it is held to the 3D size limit and counts in
  // the mip chain.
  return createTexture(d3dcore::Dimension::texture3D, *desc, desc->Depth, desc->Height, {1, 0}, initial,
                       __uuidof(ID3D11Texture3D), reinterpret_cast<void**>(texture));
}

HRESULT STDMETHODCALLTYPE Device::CreateTexture2D1(const D3D11_TEXTURE2D_DESC1* desc,
                                                   const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D1** texture) {
  if (texture) *texture = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // The null test comes first, so the layout is read only from a real description.
  if (desc == nullptr || desc->TextureLayout != D3D11_TEXTURE_LAYOUT_UNDEFINED) {
    error("CreateTexture2D1: no description, or a texture layout other than UNDEFINED");
    return E_INVALIDARG;
  }
  // The same template with the newer description type; it reads only members that both versions
  // have. Since the layout was checked above, nothing is lost by not passing it on.
  return createTexture(d3dcore::Dimension::texture2D, *desc, desc->ArraySize, desc->Height, desc->SampleDesc, initial,
                       __uuidof(ID3D11Texture2D1), reinterpret_cast<void**>(texture));
}

HRESULT STDMETHODCALLTYPE Device::CreateTexture3D1(const D3D11_TEXTURE3D_DESC1* desc,
                                                   const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture3D1** texture) {
  if (texture) *texture = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr || desc->TextureLayout != D3D11_TEXTURE_LAYOUT_UNDEFINED) {
    error("CreateTexture3D1: no description, or a texture layout other than UNDEFINED");
    return E_INVALIDARG;
  }
  // Asks for ID3D11Texture3D1, while the object behind it is the same Texture3D class that
  // CreateTexture3D makes.
  return createTexture(d3dcore::Dimension::texture3D, *desc, desc->Depth, desc->Height, {1, 0}, initial,
                       __uuidof(ID3D11Texture3D1), reinterpret_cast<void**>(texture));
}

HRESULT Device::openShared(HANDLE handle, bool ntHandle, REFIID riid, void** out) {
  // Unlike the creation calls, opening has no check-only mode: a null output is an error.
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  const char* call = ntHandle ? "OpenSharedResource1" : "OpenSharedResource";
  d3dcore::SharedObject* shared = d3dcore::acquireShared(handle);
  if (shared == nullptr) {
    error(format("%s: the handle is not a live shared-resource handle", call));
    return E_INVALIDARG;
  }
  // The kind and the memory are read out before closeHandle, after which `shared` must not be
  // touched. The local shared_ptr keeps the memory alive from then on, whatever happens to the
  // handle.
  auto kind = shared->kind();
  std::shared_ptr<d3dcore::Resource> memory = shared->resource();
  shared->closeHandle();
  // A valid handle of the wrong kind is refused too: an NT handle cannot go through
  // OpenSharedResource, nor a legacy one through OpenSharedResource1.
  bool rightKind =
      ntHandle ? kind == d3dcore::SharedObject::Kind::ntResource : kind == d3dcore::SharedObject::Kind::legacyResource;
  if (!rightKind || !memory) {
    error(format("%s: the handle is not a %s resource handle", call, ntHandle ? "NT" : "legacy"));
    return E_INVALIDARG;
  }
  const auto& d = memory->desc();
  // The wrapper gets the flags stored at creation. CPU access can be 0 because checkUsage lets
  // only default-usage resources be shared, and those have none.
  return makeResourceObject(this, memory, static_cast<D3D11_USAGE>(d.usage), d.bindFlags, 0, d.miscFlags, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedResource(HANDLE handle, REFIID riid, void** out) {
  return openShared(handle, false, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedResource1(HANDLE handle, REFIID riid, void** out) {
  return openShared(handle, true, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedResourceByName(LPCWSTR, DWORD, REFIID, void** out) {
  // No argument is looked at apart from the output pointer, which is cleared as in the other
  // opening calls.
  if (out) *out = nullptr;
  error("OpenSharedResourceByName: named shared handles are not available");
  return DXGI_ERROR_UNSUPPORTED;
}

}  // namespace ulvo::d3d11
