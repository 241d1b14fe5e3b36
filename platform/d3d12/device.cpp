// The device: creation on the adapter, the debug layer, committed resources,
// heaps of descriptors and queries, fences, shared handles, capabilities and
// removal.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <d3d11_4.h>
#include <d3d12_standin_calls.h>
#include <dxgi1_6.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ulvo::d3d12 {
namespace {

// Process-wide switch set by Debug::EnableDebugLayer and read once per device, in
// UlvoD3D12CreateDevice. A device keeps the value it was made with, so turning the layer on later
// does not change devices that already exist. It is atomic because the setter and the reader may
// be on different threads.
std::atomic<bool> gDebugLayer{false};

// Carries no state of its own beyond its reference count: enabling the layer writes gDebugLayer,
// so the effect outlives the object and is shared by separate Debug instances.
class Debug final : public ID3D12Debug {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Debug)) {
      *object = static_cast<ID3D12Debug*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The decremented value goes into a local because references_ is gone once the object is
  // deleted. Reading the member again for the return value would touch freed memory.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (!left) delete this;
    return left;
  }
  void STDMETHODCALLTYPE EnableDebugLayer() override { gDebugLayer = true; }

 private:
  // Starts at 1, the creator's reference. D3D12GetDebugInterface relies on this when it queries
  // and then releases.
  std::atomic<ULONG> references_{1};
};

// Gives the word that Device::message puts after "D3D12" on stderr. D3D12_MESSAGE_SEVERITY_MESSAGE
// and values outside the enum share the default.
const char* severityName(D3D12_MESSAGE_SEVERITY s) {
  switch (s) {
    case D3D12_MESSAGE_SEVERITY_CORRUPTION:
      return "CORRUPTION";
    case D3D12_MESSAGE_SEVERITY_ERROR:
      return "ERROR";
    case D3D12_MESSAGE_SEVERITY_WARNING:
      return "WARNING";
    case D3D12_MESSAGE_SEVERITY_INFO:
      return "INFO";
    default:
      return "MESSAGE";
  }
}

// The device core's description of a Direct3D 12 resource; the Direct3D 11 flags
// say how a Direct3D 11 device that opens it through a shared handle sees it.
bool coreDesc(const D3D12_RESOURCE_DESC& d, D3D12_HEAP_FLAGS heapFlags, d3dcore::ResourceDesc& out) {
  // Width is 64 bits wide in Direct3D 12 and 32 bits in the core. Without the upper bound the cast
  // below would wrap: 0x100000001 would quietly become a width of 1.
  if (d.Width == 0 || d.Width > 0xFFFFFFFFu) return false;
  out = {};
  out.width = uint32_t(d.Width);
  out.height = d.Height;
  out.format = d.Format;
  // A zeroed SampleDesc counts as one sample, so code that multiplies by sampleCount, such as the
  // allocation size, does not end up with zero.
  out.sampleCount = d.SampleDesc.Count ? d.SampleDesc.Count : 1;
  switch (d.Dimension) {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
      out.dimension = d3dcore::Dimension::buffer;
      // Buffers are untyped here whatever the caller put in Format. The checks that follow hold a
      // buffer to one row, one slice, one mip and row-major layout, so a MipLevels of 0 is refused
      // for a buffer although it is accepted for a texture.
      out.format = DXGI_FORMAT_UNKNOWN;
      if (d.Height != 1 || d.DepthOrArraySize != 1 || d.MipLevels != 1 || d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR)
        return false;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      out.dimension = d3dcore::Dimension::texture1D;
      out.arraySize = d.DepthOrArraySize;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
      out.dimension = d3dcore::Dimension::texture2D;
      out.arraySize = d.DepthOrArraySize;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      out.dimension = d3dcore::Dimension::texture3D;
      // DepthOrArraySize is one field with two meanings. For a 3D texture it goes to depth, for 1D
      // and 2D textures to arraySize, and the field not named keeps the default that out = {} gave
      // it.
      out.depth = d.DepthOrArraySize;
      break;
    default:
      return false;
  }
  // Textures must leave the layout to the device. Together with the buffer check above, this
  // leaves one accepted layout per kind of resource, and describe() writes the same pair.
  if (out.dimension != d3dcore::Dimension::buffer && d.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN) return false;
  // Zero mips asks for the full chain. This has to come after the switch, because the count for a
  // 3D texture depends on the depth set there.
  out.mipLevels = d.MipLevels ? d.MipLevels : d3dcore::fullMipCount(out.width, out.height, out.depth);
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) out.bindFlags |= D3D11_BIND_RENDER_TARGET;
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL) out.bindFlags |= D3D11_BIND_DEPTH_STENCIL;
  if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) out.bindFlags |= D3D11_BIND_UNORDERED_ACCESS;
  // The sense is reversed for shader resources: Direct3D 12 has a flag to deny them, Direct3D 11
  // one to allow them. A description with no flags at all therefore still gets
  // D3D11_BIND_SHADER_RESOURCE.
  if (!(d.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE)) out.bindFlags |= D3D11_BIND_SHADER_RESOURCE;
  if (heapFlags & D3D12_HEAP_FLAG_SHARED)
    out.miscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  return true;
}

// How a resource made elsewhere (a Direct3D 11 device) looks to Direct3D 12.
D3D12_RESOURCE_DESC describe(const d3dcore::ResourceDesc& c) {
  D3D12_RESOURCE_DESC d{};
  switch (c.dimension) {
    case d3dcore::Dimension::buffer:
      d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
      break;
    case d3dcore::Dimension::texture1D:
      d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
      break;
    case d3dcore::Dimension::texture2D:
      d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
      break;
    case d3dcore::Dimension::texture3D:
      d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
      break;
  }
  d.Width = c.width;
  d.Height = c.height;
  // Folds depth and array size back into the shared field. A 3D texture with depth 32 gives 32,
  // and a 2D array of 6 slices gives 6.
  d.DepthOrArraySize = UINT16(c.dimension == d3dcore::Dimension::texture3D ? c.depth : c.arraySize);
  d.MipLevels = UINT16(c.mipLevels);
  d.Format = c.format;
  d.SampleDesc = {c.sampleCount, 0};
  d.Layout = c.dimension == d3dcore::Dimension::buffer ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR : D3D12_TEXTURE_LAYOUT_UNKNOWN;
  if (c.bindFlags & D3D11_BIND_RENDER_TARGET) d.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if (c.bindFlags & D3D11_BIND_DEPTH_STENCIL) d.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  if (c.bindFlags & D3D11_BIND_UNORDERED_ACCESS) d.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  // Buffers are left without the deny flag even when the core lacks the shader resource bind flag;
  // for textures a missing bind flag becomes a denial.
  if (c.dimension != d3dcore::Dimension::buffer && !(c.bindFlags & D3D11_BIND_SHADER_RESOURCE))
    d.Flags |= D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE;
  return d;
}

// The heap reported for resources opened from a shared handle. It matches the rule in
// CreateCommittedResource that sharing is limited to default heaps. The two 1s are the creation
// and visible node masks, for a single node.
constexpr D3D12_HEAP_PROPERTIES kDefaultHeap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                             D3D12_MEMORY_POOL_UNKNOWN, 1, 1};

}  // namespace

// One tick is one nanosecond, so a timestamp frequency reported to callers has to be 1,000,000,000
// to agree with it. steady_clock does not go backwards, but its starting point is arbitrary: use
// differences between two readings, not a single value as a time of day.
uint64_t timestampNow() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Device::Device(bool debug) : debug_(debug) {}
Device::~Device() = default;

ULONG STDMETHODCALLTYPE Device::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// The device interfaces listed form one inheritance chain up to ID3D12Device5, so one cast serves
// them all. IUnknown answers with that same pointer, which keeps the COM identity comparison
// valid.
HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) || riid == __uuidof(ID3D12Device) ||
      riid == __uuidof(ID3D12Device1) || riid == __uuidof(ID3D12Device2) || riid == __uuidof(ID3D12Device3) ||
      riid == __uuidof(ID3D12Device4) || riid == __uuidof(ID3D12Device5)) {
    *object = static_cast<ID3D12Device5*>(this);
    AddRef();
    return S_OK;
  }
  // The info queue is offered to debug devices alone; on other devices the request falls through
  // to E_NOINTERFACE, which is how callers find out that the debug layer is off.
  if (riid == __uuidof(ID3D12InfoQueue) && debug_) return makeInfoQueue(this, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

// Logs a message and, on a debug device, prints it. Storing does not depend on debug_, so a device
// without the debug layer still collects its messages.
void Device::message(D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id, const std::string& text,
                     D3D12_MESSAGE_CATEGORY category) {
  std::lock_guard lock(log_.mutex);
  // At the limit the newest message is dropped and counted, and the older ones stay. With a limit
  // of 2, a third message leaves the first two in place and raises discarded by 1.
  if (log_.messages.size() >= log_.limit) {
    ++log_.discarded;
  } else {
    log_.messages.push_back({category, severity, id, text});
  }
  // Printing is separate from storing: a message discarded for space is still printed, and muting
  // stops the printing without stopping the log. The lock is still held, so stderr shows messages
  // in the order they were logged.
  if (debug_ && !log_.muted) fprintf(stderr, "D3D12 %s: %s\n", severityName(severity), text.c_str());
}

// The pattern of the create methods starts here: clear the output first so that no failure leaves
// a stale pointer, then answer for a removed device, then validate, then construct.
HRESULT STDMETHODCALLTYPE Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // The enum runs direct, bundle, compute, copy, so the upper bound cuts off the video types.
  // Bundles lie inside the range and need their own test, since they are run from a direct list
  // and not submitted to a queue.
  if (!desc || desc->Type > D3D12_COMMAND_LIST_TYPE_COPY || desc->Type == D3D12_COMMAND_LIST_TYPE_BUNDLE) {
    error("CreateCommandQueue: no description, or a type that has no queues",
          D3D12_MESSAGE_ID_CREATE_QUEUE_INVALID_TYPE);
    return E_INVALIDARG;
  }
  return answer(new CommandQueue(this, *desc), riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (type > D3D12_COMMAND_LIST_TYPE_COPY || type == D3D12_COMMAND_LIST_TYPE_BUNDLE) {
    error("CreateCommandAllocator: the list type is not available", D3D12_MESSAGE_ID_CREATE_QUEUE_INVALID_TYPE);
    return E_INVALIDARG;
  }
  return answer(new CommandAllocator(this, type), riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type,
                                                    ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial,
                                                    REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // The cast gives null both for a null allocator and for an implementation of the interface that
  // is not ours, so one test covers the two. The list type needs no range check here: it must
  // equal the allocator's, and CreateCommandAllocator refuses bundles and types past copy.
  auto* a = dynamic_cast<CommandAllocator*>(allocator);
  if (!a || a->type != type) {
    error("CreateCommandList: the allocator is null, foreign or of another list type",
          D3D12_MESSAGE_ID_CREATECOMMANDLIST_NULL_COMMANDALLOCATOR);
    return E_INVALIDARG;
  }
  auto* list = new CommandList(this, type);
  // The list is opened for recording on the allocator before the caller sees it. If that fails,
  // nothing has been handed out yet, so the Release below gives the new list up and the caller
  // gets the error from open().
  HRESULT hr = list->open(allocator, initial);
  if (FAILED(hr)) {
    list->Release();
    return hr;
  }
  return answer(list, riid, out);
}

// Takes no allocator, so the list cannot record yet; the caller has to reset it with one first.
// That is the difference from CreateCommandList, which returns an open list.
HRESULT STDMETHODCALLTYPE Device::CreateCommandList1(UINT, D3D12_COMMAND_LIST_TYPE type, D3D12_COMMAND_LIST_FLAGS,
                                                     REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (type > D3D12_COMMAND_LIST_TYPE_COPY || type == D3D12_COMMAND_LIST_TYPE_BUNDLE) return E_INVALIDARG;
  return answer(new CommandList(this, type), riid, out);  // made closed
}

HRESULT STDMETHODCALLTYPE Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                                       void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES || desc->NumDescriptors == 0) {
    error("CreateDescriptorHeap: no description, an unknown type or no descriptors",
          D3D12_MESSAGE_ID_CREATE_DESCRIPTOR_HEAP_INVALID_DESC);
    return E_INVALIDARG;
  }
  // Shader visibility decides two things below: render target and depth-stencil heaps may not have
  // it, and sampler heaps that have it get the smaller limit.
  const bool visible = desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  if (visible && (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV || desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV)) {
    error("CreateDescriptorHeap: RTV and DSV heaps cannot be shader-visible",
          D3D12_MESSAGE_ID_CREATE_DESCRIPTOR_HEAP_INVALID_DESC);
    return E_INVALIDARG;
  }
  // The condition groups as (sampler and visible), so 2048 applies to shader-visible sampler heaps
  // and a sampler heap for the CPU may hold up to 1,000,000. A visible heap of 2049 samplers
  // fails; the same heap without the flag passes.
  const UINT limit = desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER && visible ? 2048 : 1000000;
  if (desc->NumDescriptors > limit) {
    error(format("CreateDescriptorHeap: %u descriptors is more than the heap type holds (%u)", desc->NumDescriptors,
                 limit),
          D3D12_MESSAGE_ID_CREATE_DESCRIPTOR_HEAP_INVALID_DESC);
    return E_INVALIDARG;
  }
  DescriptorHeap* heap = nullptr;
  // A heap may hold up to a million descriptors, so running out of memory is a realistic outcome.
  // It is turned into a result code because an exception must not cross a COM interface.
  try {
    heap = new DescriptorHeap(this, *desc);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return answer(heap, riid, out);
}

// The heap type is ignored because one Descriptor struct is the stride for every type. Callers
// step handles by this value, so descriptor 3 lies at the start plus 3 * sizeof(Descriptor).
UINT STDMETHODCALLTYPE Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) {
  return sizeof(Descriptor);
}

// The blob is parsed completely before an object is made, so a RootSignature exists only with a
// layout that was read successfully. On failure the parser's reason goes into the logged message.
HRESULT STDMETHODCALLTYPE Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  RootLayout layout;
  D3D_ROOT_SIGNATURE_VERSION version;
  std::string why;
  if (!readRootSignature(blob, size, layout, version, &why)) {
    error("CreateRootSignature: " + why, D3D12_MESSAGE_ID_CREATE_ROOT_SIGNATURE_DESERIALIZE_FAILED);
    return E_INVALIDARG;
  }
  return answer(new RootSignature(this, std::move(layout)), riid, out);
}

D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE Device::GetResourceAllocationInfo(UINT, UINT count,
                                                                                   const D3D12_RESOURCE_DESC* descs) {
  return GetResourceAllocationInfo1(0, count, descs, nullptr);
}

// Lays the resources out one after another and adds up their sizes. An unsupported description
// ends the walk with a total of UINT64_MAX; its own entry in each also gets UINT64_MAX, and the
// entries after it are not written.
D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE Device::GetResourceAllocationInfo1(
    UINT, UINT count, const D3D12_RESOURCE_DESC* descs, D3D12_RESOURCE_ALLOCATION_INFO1* each) {
  D3D12_RESOURCE_ALLOCATION_INFO total{0, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
  for (UINT i = 0; i < count; ++i) {
    d3dcore::ResourceDesc c;
    std::shared_ptr<d3dcore::Resource> probe;
    uint64_t size = UINT64_MAX;
    // coreDesc runs first because it both rejects bad descriptions and turns a MipLevels of 0 into
    // the real count, which the number of subresources below needs.
    if (coreDesc(descs[i], D3D12_HEAP_FLAG_NONE, c)) {
      UINT64 bytes = 0;
      // Asks for the total size over all subresources. A 2D array of 6 slices with 11 mips has 66
      // of them, while a 3D texture counts its mips once, since depth slices are not subresources.
      GetCopyableFootprints(&descs[i], 0,
                            descs[i].Dimension == D3D12_RESOURCE_DIMENSION_BUFFER
                                ? 1
                                : c.mipLevels * (c.dimension == d3dcore::Dimension::texture3D ? 1 : c.arraySize),
                            0, nullptr, nullptr, nullptr, &bytes);
      // UINT64_MAX from the footprints marks a failure and must be tested before the arithmetic,
      // which would overflow on it. Otherwise the size is rounded up to whole 64 KB blocks: 70000
      // bytes become (70000 + 65535) / 65536 = 2 blocks, or 131072 bytes.
      if (bytes != UINT64_MAX) size = (bytes * c.sampleCount + 65535) / 65536 * 65536;
    }
    // The offset is the total before this resource is added. Two resources of 70000 bytes each get
    // offsets 0 and 131072, and every offset stays 64 KB aligned because the sizes are multiples
    // of it.
    if (each) each[i] = {total.SizeInBytes, size, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
    if (size == UINT64_MAX) return {UINT64_MAX, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
    total.SizeInBytes += size;
  }
  return total;
}

// Expresses the standard heap types as equivalent custom ones. Placing them all in pool L0 agrees
// with the UMA answer that CheckFeatureSupport gives for the architecture.
D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE Device::GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE type) {
  // One memory pool (the CPU's): upload is write-combined, readback write-back.
  switch (type) {
    case D3D12_HEAP_TYPE_UPLOAD:
      return {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE, D3D12_MEMORY_POOL_L0, 1, 1};
    case D3D12_HEAP_TYPE_READBACK:
      return {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L0, 1, 1};
    default:
      return {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE, D3D12_MEMORY_POOL_L0, 1, 1};
  }
}

// The common last step for resources made here and resources opened from a handle. It takes over
// the reference to the core storage and does no validation, so callers must have checked or
// derived desc, heap and state beforehand.
HRESULT Device::makeResource(std::shared_ptr<d3dcore::Resource> core, const D3D12_RESOURCE_DESC& desc,
                             const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS flags, D3D12_RESOURCE_STATES state,
                             REFIID riid, void** out) {
  return answer(new Resource(this, std::move(core), desc, heap, flags, state), riid, out);
}

// Checks run from the description to the heap rules to the storage itself, so the expensive step
// comes last. The optimized clear value is accepted and ignored.
HRESULT STDMETHODCALLTYPE Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                                          const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                                          const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Gives each refusal its own text in the log while the caller sees the same E_INVALIDARG for all
  // of them.
  auto fail = [&](const std::string& why) {
    error("CreateCommittedResource: " + why, D3D12_MESSAGE_ID_CREATERESOURCE_INVALIDARG_RETURN);
    return E_INVALIDARG;
  };
  if (!heap || !desc) return fail("no heap properties or no description");
  d3dcore::ResourceDesc c;
  if (!coreDesc(*desc, flags, c)) return fail("the description is not one of a buffer or texture that can be made");
  const bool buffer = c.dimension == d3dcore::Dimension::buffer;
  // Upload and readback resources have a fixed starting state because the CPU side decides their
  // use: the GPU reads from upload memory and copies into readback memory.
  if (heap->Type == D3D12_HEAP_TYPE_UPLOAD || heap->Type == D3D12_HEAP_TYPE_READBACK) {
    if (!buffer) return fail("upload and readback heaps hold buffers only");
    if (heap->Type == D3D12_HEAP_TYPE_UPLOAD && state != D3D12_RESOURCE_STATE_GENERIC_READ)
      return fail("a resource in an upload heap starts in D3D12_RESOURCE_STATE_GENERIC_READ");
    if (heap->Type == D3D12_HEAP_TYPE_READBACK && state != D3D12_RESOURCE_STATE_COPY_DEST)
      return fail("a resource in a readback heap starts in D3D12_RESOURCE_STATE_COPY_DEST");
    if (desc->Flags & (D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS | D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET))
      return fail("resources in upload and readback heaps cannot be written by shaders");
  } else if (heap->Type != D3D12_HEAP_TYPE_DEFAULT && heap->Type != D3D12_HEAP_TYPE_CUSTOM) {
    return fail("the heap type is not available");
  }
  if ((flags & D3D12_HEAP_FLAG_SHARED) && heap->Type != D3D12_HEAP_TYPE_DEFAULT)
    return fail("only resources in default heaps are shared");
  if ((desc->Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) &&
      (desc->Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
    return fail("a resource is a render target or a depth-stencil, not both");
  // The storage is made even when out is null, so the S_FALSE below means the resource could
  // really be stored, and not just that its description looked valid. In that case core drops the
  // storage again on return.
  auto core = d3dcore::Resource::make(c);
  if (!core) return fail("the resource cannot be stored (format, extents, mips or size)");
  if (!out) return S_FALSE;
  return makeResource(std::move(core), *desc, *heap, flags, state, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateCommittedResource1(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                                           const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                                           const D3D12_CLEAR_VALUE* clear,
                                                           ID3D12ProtectedResourceSession* session, REFIID riid,
                                                           void** out) {
  // Protected sessions are refused outright rather than ignored, so a caller cannot take an
  // ordinary resource for a protected one. With no session the call is the same as
  // CreateCommittedResource.
  if (session) {
    if (out) *out = nullptr;
    return E_INVALIDARG;
  }
  return CreateCommittedResource(heap, flags, desc, state, clear, riid, out);
}

HRESULT STDMETHODCALLTYPE Device::CreateFence(UINT64 initial, D3D12_FENCE_FLAGS flags, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  // Masks off the known flags and refuses whatever remains, so a new flag has to be added here
  // before callers can use it.
  if (flags & ~(D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER | D3D12_FENCE_FLAG_NON_MONITORED)) {
    error("CreateFence: unknown fence flags", D3D12_MESSAGE_ID_CREATE_FENCE_INVALID_FLAGS);
    return E_INVALIDARG;
  }
  // The counter lives in a core object apart from the COM wrapper, so wrappers on several devices
  // can share it through a handle. fences_ holds weak references to it, which do not keep a fence
  // alive.
  auto core = std::make_shared<d3dcore::Fence>(initial);
  {
    std::lock_guard<std::mutex> lock(fencesMutex_);
    // Fences already gone leave their places to new ones.
    fences_.erase(std::remove_if(fences_.begin(), fences_.end(), [](const auto& f) { return f.expired(); }),
                  fences_.end());
    fences_.push_back(core);
  }
  return answer(new Fence(this, std::move(core), flags), riid, out);
}

// Marks the device as removed and releases those who wait on its fences. Later calls return
// without signalling again.
void Device::remove(HRESULT reason) {
  const bool first = !health_.removed();
  // Has to come before the signals, so that a thread woken by them finds removed() true and takes
  // the completed value as a removal rather than as finished work.
  health_.remove(reason);
  if (!first) return;
  // Strong references collected under the lock keep the cores alive while they are signalled
  // outside it. Signalling under the lock could deadlock: a waiter that wakes may call
  // CreateFence, which takes the same non-recursive mutex.
  std::vector<std::shared_ptr<d3dcore::Fence>> live;
  {
    std::lock_guard<std::mutex> lock(fencesMutex_);
    for (const auto& f : fences_)
      if (auto core = f.lock()) live.push_back(std::move(core));
  }
  for (const auto& core : live) core->signal(UINT64_MAX);
}

HRESULT STDMETHODCALLTYPE Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) {
  if (out) *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (!desc || desc->Count == 0 || desc->Count > 65536) {
    error("CreateQueryHeap: no description or a count outside 1 to 65536",
          D3D12_MESSAGE_ID_CREATEQUERY_HEAP_INVALID_PARAMETERS);
    return E_INVALIDARG;
  }
  // Pipeline statistics and the other query types are turned away here, so a QueryHeap made by
  // this method is for timestamps or occlusion.
  if (desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP && desc->Type != D3D12_QUERY_HEAP_TYPE_OCCLUSION) {
    error("CreateQueryHeap: only timestamp and occlusion query heaps are available",
          D3D12_MESSAGE_ID_CREATEQUERY_HEAP_INVALID_PARAMETERS);
    return E_INVALIDARG;
  }
  return answer(new QueryHeap(this, *desc), riid, out);
}

// ---- shared handles ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE Device::CreateSharedHandle(ID3D12DeviceChild* object, const SECURITY_ATTRIBUTES*,
                                                     DWORD access, LPCWSTR name, HANDLE* handle) {
  if (!handle) return E_INVALIDARG;
  *handle = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (name) {
    error("CreateSharedHandle: named shared handles are not available");
    return E_INVALIDARG;
  }
  // Passes GENERIC_ALL exactly, or any combination that contains at least one of the shared read
  // and write bits. An access of 0 is refused.
  if (access != GENERIC_ALL && !(access & (DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE))) {
    error("CreateSharedHandle: the access is neither GENERIC_ALL nor shared read or write");
    return E_INVALIDARG;
  }
  // The object arrives as a plain device child, so its kind is found by casting. A null pointer
  // and other kinds of object fail both casts and reach the error at the end.
  if (auto* fence = dynamic_cast<Fence*>(object)) {
    if (!(fence->flags & D3D12_FENCE_FLAG_SHARED)) {
      error("CreateSharedHandle: the fence was not made with D3D12_FENCE_FLAG_SHARED");
      return E_INVALIDARG;
    }
    *handle = d3dcore::makeNtHandle(fence->core);
    return S_OK;
  }
  if (auto* resource = dynamic_cast<Resource*>(object)) {
    if (!resource->shared()) {
      error("CreateSharedHandle: the resource was not made with D3D12_HEAP_FLAG_SHARED");
      return E_INVALIDARG;
    }
    *handle = d3dcore::makeNtHandle(resource->core());
    return S_OK;
  }
  error("CreateSharedHandle: only fences and resources of this device are shared");
  return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedHandle(HANDLE handle, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (removed()) return DXGI_ERROR_DEVICE_REMOVED;
  d3dcore::SharedObject* shared = d3dcore::acquireShared(handle);
  if (!shared) {
    error("OpenSharedHandle: the handle is not a live shared handle");
    return E_INVALIDARG;
  }
  // Everything needed is taken from the shared object before closeHandle(), and shared is not
  // touched after that. The shared pointers held here keep the fence or the memory alive from then
  // on.
  auto kind = shared->kind();
  std::shared_ptr<d3dcore::Fence> fence = shared->fence();
  std::shared_ptr<d3dcore::Resource> memory = shared->resource();
  shared->closeHandle();
  // The new wrapper is given the shared flag, so CreateSharedHandle accepts the opened fence in
  // turn. Resources get the same treatment through D3D12_HEAP_FLAG_SHARED below.
  if (kind == d3dcore::SharedObject::Kind::ntFence)
    return answer(new Fence(this, std::move(fence), D3D12_FENCE_FLAG_SHARED), riid, out);
  // Other kinds of shared handle are refused, and so is a resource handle without memory, because
  // the next step reads the description through that pointer.
  if (kind != d3dcore::SharedObject::Kind::ntResource || !memory) {
    error("OpenSharedHandle: the handle is not an NT handle of a resource or fence");
    return E_INVALIDARG;
  }
  D3D12_RESOURCE_DESC desc = describe(memory->desc());
  return makeResource(std::move(memory), desc, kDefaultHeap, D3D12_HEAP_FLAG_SHARED, D3D12_RESOURCE_STATE_COMMON, riid,
                      out);
}

HRESULT STDMETHODCALLTYPE Device::OpenSharedHandleByName(LPCWSTR, DWORD, HANDLE* handle) {
  if (handle) *handle = nullptr;
  error("OpenSharedHandleByName: named shared handles are not available");
  return E_INVALIDARG;
}

// Offers two kinds of wait on one event. For "any", the event is registered with each fence, so
// the first one to arrive sets it; for "all", the fences are waited for in sequence and the event
// is set once at the end.
HRESULT STDMETHODCALLTYPE Device::SetEventOnMultipleFenceCompletion(ID3D12Fence* const* fences, const UINT64* values,
                                                                    UINT count, D3D12_MULTIPLE_FENCE_WAIT_FLAGS flags,
                                                                    HANDLE event) {
  if (!fences || !values || !event) return E_INVALIDARG;
  // With one fence, "any" and "all" mean the same, so it takes the simpler path.
  if (count == 1 || (flags & D3D12_MULTIPLE_FENCE_WAIT_FLAG_ANY)) {
    for (UINT i = 0; i < count; ++i) {
      HRESULT hr = fences[i]->SetEventOnCompletion(values[i], event);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // All of them: wait for each in turn on a short-lived thread of the caller's.
  for (UINT i = 0; i < count; ++i)
    if (!dynamic_cast<Fence*>(fences[i])) return E_INVALIDARG;
  // The waits hold the fence cores and not the COM wrappers, so the caller may release its fences
  // before the values are reached.
  std::vector<std::pair<std::shared_ptr<d3dcore::Fence>, uint64_t>> waits;
  for (UINT i = 0; i < count; ++i) waits.push_back({static_cast<Fence*>(fences[i])->core, values[i]});
  HANDLE own = nullptr;
  // The caller may close its event handle once this call returns, while the wait goes on. The
  // duplicate keeps the event usable until the chain ends, where it is set and closed.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return E_INVALIDARG;
  // Each step registers a completion callback that runs the next one, so the order in which fences
  // complete does not matter: if fence 1 finishes before fence 0, step 1 finds its value already
  // reached. The function holds a reference to itself to survive between callbacks. With a count
  // of 0 the first step sets the event at once.
  auto next = std::make_shared<std::function<void(size_t)>>();
  *next = [waits, own, next](size_t i) {
    if (i == waits.size()) {
      SetEvent(own);
      CloseHandle(own);
      *next = nullptr;  // ends the cycle
      return;
    }
    // The callback needs its own reference. When the last step clears the function, the captured
    // next is destroyed with it, and step is what still keeps the shared object alive.
    auto step = next;
    waits[i].first->onCompletion(waits[i].second, [step, i] { (*step)(i + 1); });
  };
  (*next)(0);
  return S_OK;
}

// ---- capabilities -------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (!data) return E_INVALIDARG;
  // For structures that are output only. The size must match exactly, and nothing is written when
  // it does not. Structures that also carry input fields are edited in place in the cases below,
  // since a copy would overwrite the caller's input.
  auto fill = [&](auto value) {
    if (size != sizeof value) return E_INVALIDARG;
    memcpy(data, &value, sizeof value);
    return S_OK;
  };
  switch (feature) {
    case D3D12_FEATURE_D3D12_OPTIONS: {
      D3D12_FEATURE_DATA_D3D12_OPTIONS o{};
      o.ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_2;
      o.TiledResourcesTier = D3D12_TILED_RESOURCES_TIER_NOT_SUPPORTED;
      o.ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_1;
      o.TypedUAVLoadAdditionalFormats = TRUE;
      o.ROVsSupported = TRUE;  // pixels run in primitive order anyway
      o.ConservativeRasterizationTier = D3D12_CONSERVATIVE_RASTERIZATION_TIER_NOT_SUPPORTED;
      o.MaxGPUVirtualAddressBitsPerResource = 32;
      return fill(o);
    }
    case D3D12_FEATURE_D3D12_OPTIONS5: {
      D3D12_FEATURE_DATA_D3D12_OPTIONS5 o{};
      // The tier chosen through UlvoD3D12DeviceOptions when the device was made. It covers ray
      // queries inside shaders; CreateStateObject refuses ray tracing pipelines whatever the tier.
      o.RaytracingTier = raytracingTier_;
      o.RenderPassesTier = D3D12_RENDER_PASS_TIER_0;
      return fill(o);
    }
    case D3D12_FEATURE_ARCHITECTURE: {
      if (size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE)) return E_INVALIDARG;
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE*>(data);
      a->TileBasedRenderer = FALSE;
      a->UMA = TRUE;
      a->CacheCoherentUMA = TRUE;
      return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS: {
      if (size != sizeof(D3D12_FEATURE_DATA_FEATURE_LEVELS)) return E_INVALIDARG;
      auto* f = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
      // Picks the highest requested level up to 12_1. A request for 11_0, 12_0 and 12_2 gives
      // 12_0, because 12_2 is above the cap. 11_0 is the floor, returned even when the list holds
      // nothing from 11_0 upwards.
      f->MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL_11_0;
      for (UINT i = 0; i < f->NumFeatureLevels; ++i)
        if (f->pFeatureLevelsRequested[i] <= D3D_FEATURE_LEVEL_12_1 &&
            f->pFeatureLevelsRequested[i] > f->MaxSupportedFeatureLevel)
          f->MaxSupportedFeatureLevel = f->pFeatureLevelsRequested[i];
      return S_OK;
    }
    case D3D12_FEATURE_SHADER_MODEL: {
      if (size != sizeof(D3D12_FEATURE_DATA_SHADER_MODEL)) return E_INVALIDARG;
      // Shader model 5.1: the compiler here has no shader model 6 (DXIL).
      auto* m = static_cast<D3D12_FEATURE_DATA_SHADER_MODEL*>(data);
      // The field is both question and answer: the caller puts in the highest model it knows and
      // gets back the highest supported one. A request for 6.0 comes back as 5.1, and one for 5.0
      // fails.
      if (m->HighestShaderModel < D3D_SHADER_MODEL_5_1) return E_INVALIDARG;
      m->HighestShaderModel = D3D_SHADER_MODEL_5_1;
      return S_OK;
    }
    case D3D12_FEATURE_ROOT_SIGNATURE: {
      if (size != sizeof(D3D12_FEATURE_DATA_ROOT_SIGNATURE)) return E_INVALIDARG;
      auto* r = static_cast<D3D12_FEATURE_DATA_ROOT_SIGNATURE*>(data);
      // Lowers the version but does not raise it: a caller that asks about 1.0 gets 1.0 back.
      if (r->HighestVersion > D3D_ROOT_SIGNATURE_VERSION_1_1) r->HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_1;
      return S_OK;
    }
    case D3D12_FEATURE_FORMAT_SUPPORT: {
      if (size != sizeof(D3D12_FEATURE_DATA_FORMAT_SUPPORT)) return E_INVALIDARG;
      auto* f = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
      const d3dcore::FormatInfo* info = d3dcore::formatInfo(f->Format);
      // Both masks are cleared before the unknown-format return, so a caller that ignores E_FAIL
      // reads "nothing supported" and not its own old values.
      f->Support1 = D3D12_FORMAT_SUPPORT1_NONE;
      f->Support2 = D3D12_FORMAT_SUPPORT2_NONE;
      if (!info) return E_FAIL;
      f->Support1 = D3D12_FORMAT_SUPPORT1_BUFFER | D3D12_FORMAT_SUPPORT1_TEXTURE1D | D3D12_FORMAT_SUPPORT1_TEXTURE2D |
                    D3D12_FORMAT_SUPPORT1_TEXTURE3D | D3D12_FORMAT_SUPPORT1_MIP;
      // Typeless formats keep just the resource dimensions and mips, as a view must give them a
      // type before shaders can read them. Block-compressed formats add loading and sampling,
      // depth formats add depth-stencil use, and the remaining ones add render target, blending
      // and typed unordered access.
      if (!info->typeless && softgpu::formatBytes(f->Format)) {
        f->Support1 |= D3D12_FORMAT_SUPPORT1_SHADER_LOAD | D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE;
        if (!info->blockCompressed())
          f->Support1 |= info->depthStencil ? D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL
                                            : D3D12_FORMAT_SUPPORT1_RENDER_TARGET | D3D12_FORMAT_SUPPORT1_BLENDABLE |
                                                  D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW;
        if (!info->blockCompressed() && !info->depthStencil)
          f->Support2 = D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE;
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

// ---- what the stand-in does not offer -------------------------------------------------

HRESULT STDMETHODCALLTYPE Device::CreateHeap(const D3D12_HEAP_DESC*, REFIID, void** out) {
  if (out) *out = nullptr;
  error("CreateHeap: placed resources are not available; use committed resources");
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::CreateHeap1(const D3D12_HEAP_DESC* d, ID3D12ProtectedResourceSession*, REFIID riid,
                                              void** out) {
  return CreateHeap(d, riid, out);
}
HRESULT STDMETHODCALLTYPE Device::CreatePlacedResource(ID3D12Heap*, UINT64, const D3D12_RESOURCE_DESC*,
                                                       D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID,
                                                       void** out) {
  if (out) *out = nullptr;
  error("CreatePlacedResource: placed resources are not available; use committed resources");
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::CreateReservedResource(const D3D12_RESOURCE_DESC*, D3D12_RESOURCE_STATES,
                                                         const D3D12_CLEAR_VALUE*, REFIID, void** out) {
  if (out) *out = nullptr;
  error("CreateReservedResource: tiled resources are not available");
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::CreateReservedResource1(const D3D12_RESOURCE_DESC* d, D3D12_RESOURCE_STATES s,
                                                          const D3D12_CLEAR_VALUE* c, ID3D12ProtectedResourceSession*,
                                                          REFIID riid, void** out) {
  return CreateReservedResource(d, s, c, riid, out);
}
HRESULT STDMETHODCALLTYPE Device::CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC*, ID3D12RootSignature*,
                                                         REFIID, void** out) {
  if (out) *out = nullptr;
  error("CreateCommandSignature: indirect execution is not available");
  return E_NOTIMPL;
}
void STDMETHODCALLTYPE Device::GetResourceTiling(ID3D12Resource*, UINT* tiles, D3D12_PACKED_MIP_INFO*,
                                                 D3D12_TILE_SHAPE*, UINT* subresourceTilings, UINT,
                                                 D3D12_SUBRESOURCE_TILING*) {
  // Zero counts say that the resource has no tiles. The other outputs are left as the caller had
  // them.
  if (tiles) *tiles = 0;
  if (subresourceTilings) *subresourceTilings = 0;
}
HRESULT STDMETHODCALLTYPE Device::CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID, void** out) {
  if (out) *out = nullptr;
  error("CreatePipelineState: pipeline state streams are not available; use CreateGraphicsPipelineState");
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::OpenExistingHeapFromAddress(const void*, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::OpenExistingHeapFromFileMapping(HANDLE, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::EnqueueMakeResident(D3D12_RESIDENCY_FLAGS, UINT, ID3D12Pageable* const*,
                                                      ID3D12Fence* fence, UINT64 value) {
  // With nothing to page in, the fence is signalled before the call returns, so a queue or thread
  // that waits for the value goes on at once. The list of objects is not looked at.
  return fence ? fence->Signal(value) : E_INVALIDARG;  // everything is resident
}
HRESULT STDMETHODCALLTYPE Device::CreateProtectedResourceSession(const D3D12_PROTECTED_RESOURCE_SESSION_DESC*, REFIID,
                                                                 void** out) {
  if (out) *out = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::CreateLifetimeTracker(ID3D12LifetimeOwner*, REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Device::EnumerateMetaCommands(UINT* count, D3D12_META_COMMAND_DESC*) {
  // Success with a count of zero is the answer for "none available". It is also why the parameter
  // query below refuses whatever identifier it is given.
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE Device::EnumerateMetaCommandParameters(REFGUID, D3D12_META_COMMAND_PARAMETER_STAGE, UINT*,
                                                                 UINT*, D3D12_META_COMMAND_PARAMETER_DESC*) {
  return E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE Device::CreateMetaCommand(REFGUID, UINT, const void*, SIZE_T, REFIID, void** out) {
  if (out) *out = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}
HRESULT STDMETHODCALLTYPE Device::CreateStateObject(const D3D12_STATE_OBJECT_DESC*, REFIID, void** out) {
  if (out) *out = nullptr;
  error("CreateStateObject: ray tracing pipelines are not available on this device (inline ray queries only)");
  return DXGI_ERROR_UNSUPPORTED;
}
D3D12_DRIVER_MATCHING_IDENTIFIER_STATUS STDMETHODCALLTYPE Device::CheckDriverMatchingIdentifier(
    D3D12_SERIALIZED_DATA_TYPE, const D3D12_SERIALIZED_DATA_DRIVER_MATCHING_IDENTIFIER*) {
  return D3D12_DRIVER_MATCHING_IDENTIFIER_UNSUPPORTED_TYPE;
}

// ---- fences ----------------------------------------------------------------------

// A removed device's fences read as complete (UINT64_MAX), so waiters end.
UINT64 STDMETHODCALLTYPE Fence::GetCompletedValue() {
  return device()->removed() ? UINT64_MAX : core->completedValue();
}

// The event is set even though the call fails on a removed device, so a caller that ignores the
// result and waits anyway does not hang.
HRESULT STDMETHODCALLTYPE Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  if (device()->removed()) {
    if (event) SetEvent(event);
    return DXGI_ERROR_DEVICE_REMOVED;
  }
  if (!event) {
    // No event: block until the value is reached.
    core->waitFor(value, INFINITE);
    return S_OK;
  }
  return core->setEventOnCompletion(value, event) ? S_OK : E_INVALIDARG;
}

// Refusing after removal also protects the final value: a late Signal(7) must not replace the
// UINT64_MAX that Device::remove() put in the core.
HRESULT STDMETHODCALLTYPE Fence::Signal(UINT64 value) {
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  core->signal(value);
  return S_OK;
}

}  // namespace ulvo::d3d12

using namespace ulvo::d3d12;

extern "C" HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The new object holds one reference and a successful query adds a second. Releasing the first
  // leaves the caller as sole owner, or deletes the object when the interface is not supported, so
  // both outcomes share the same lines.
  auto* debug = new Debug();
  HRESULT hr = debug->QueryInterface(riid, out);
  debug->Release();
  return hr;
}

// The device is made on the adapter the caller names (by object; DXGI finds
// it by LUID) or on the default one. There is only the one software adapter.
extern "C" HRESULT UlvoD3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum,
                                         const UlvoD3D12DeviceOptions* options, REFIID riid, void** out) {
  if (out) *out = nullptr;
  // A null adapter means the default one and skips the check. Otherwise the object must be a DXGI
  // adapter whose LUID equals that of the software adapter, so naming another GPU fails instead of
  // silently giving this device.
  if (adapter) {
    ComPtr<IDXGIAdapter> dxgi;
    DXGI_ADAPTER_DESC desc;
    if (FAILED(adapter->QueryInterface(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(dxgi.GetAddressOf()))) ||
        FAILED(dxgi->GetDesc(&desc)) || !ulvo::d3dcore::sameLuid(desc.AdapterLuid, ulvo::d3dcore::adapter().luid))
      return E_INVALIDARG;
  }
  // A level below the floor is a bad argument, one above the cap is a lack of support. The range
  // from 11_0 to 12_1 is the same one that CheckFeatureSupport reports, and the two have to change
  // together.
  if (minimum < D3D_FEATURE_LEVEL_11_0) return E_INVALIDARG;
  if (minimum > D3D_FEATURE_LEVEL_12_1) return DXGI_ERROR_UNSUPPORTED;
  if (options && options->raytracingTier != D3D12_RAYTRACING_TIER_NOT_SUPPORTED &&
      options->raytracingTier != D3D12_RAYTRACING_TIER_1_0 && options->raytracingTier != D3D12_RAYTRACING_TIER_1_1)
    return E_INVALIDARG;
  // A null out asks whether a device could be made. It is answered after all the checks and before
  // construction, so the probe costs no device.
  if (!out) return S_FALSE;
  auto* device = new Device(gDebugLayer.load());
  // Set before the interface is handed out, so the caller sees one tier for the life of the
  // device. Without options the device keeps its built-in default.
  if (options) device->setRaytracingTier(options->raytracingTier);
  // Query then release, as in D3D12GetDebugInterface: an unsupported interface id deletes the
  // device again and its error is returned.
  HRESULT hr = device->QueryInterface(riid, out);
  device->Release();
  return hr;
}

extern "C" HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum, REFIID riid, void** out) {
  return UlvoD3D12CreateDevice(adapter, minimum, nullptr, riid, out);
}

// The cast yields null for a null pointer and for a device of another implementation, and both
// count as 0 objects.
extern "C" UINT64 UlvoD3D12DeviceObjectsMade(ID3D12Device* device) {
  const Device* d = dynamic_cast<Device*>(device);
  return d ? d->objectsMade() : 0;
}
