// Committed resources, their addresses, descriptor heaps and the views written
// into them, and copyable footprints.
#include "d3d12_objects.h"  // first, for the Direct3D 12 interface ids (d3d12_standin.h)

#include <cstdarg>
#include <cstring>

namespace ulvo::d3d12 {

// Text beyond 511 characters is cut off, as vsnprintf keeps to the buffer and ends it with a zero.
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

namespace {

// Live ranges by start address: buffers (for GPU virtual addresses) and
// descriptor heaps (for descriptor handles). Lookups refuse addresses that no
// live range holds, so a stale or made-up address is never followed.
struct BufferRange {
  // One past the last byte, so a buffer at 100 with 50 bytes has end 150 and does not hold address
  // 150.
  uint64_t end;
  // Weak, so that being listed does not keep a buffer's memory alive; lookUpAddress must lock it
  // before use.
  std::weak_ptr<d3dcore::Resource> resource;
};
// The type and visibility are copied from the heap's description, so a handle can be checked
// without reaching the heap object.
struct HeapRange {
  uint64_t end;
  D3D12_DESCRIPTOR_HEAP_TYPE type;
  bool shaderVisible;
};
// Guards both maps. GPU addresses and descriptor handles are the process's own memory addresses,
// which is why one table for each kind serves all devices.
std::mutex gRangesMutex;
std::map<uint64_t, BufferRange> gBuffers;
std::map<uint64_t, HeapRange> gHeaps;

// Finds the range that holds an address, provided the ranges do not overlap; the caller holds
// gRangesMutex. upper_bound gives the first range starting after the address, so the candidate is
// the one before. With ranges 100-200 and 300-400, 150 steps back to 100 and is inside, 250 steps
// back to 100 but is past 200, and 50 has nothing before it.
template <class Map>
typename Map::iterator containing(Map& map, uint64_t address) {
  auto it = map.upper_bound(address);
  if (it == map.begin()) return map.end();
  --it;
  return address < it->second.end ? it : map.end();
}

}  // namespace

// The result shares ownership of the memory, so the data pointer stays good while the caller keeps
// the AddressRange. An empty result means that no live buffer holds the address.
AddressRange lookUpAddress(D3D12_GPU_VIRTUAL_ADDRESS address) {
  std::lock_guard lock(gRangesMutex);
  auto it = containing(gBuffers, address);
  if (it == gBuffers.end()) return {};
  AddressRange r;
  r.resource = it->second.resource.lock();
  // A listed range whose memory has gone counts as no range.
  if (!r.resource) return {};
  r.data = reinterpret_cast<uint8_t*>(r.resource->data()) + (address - it->first);
  // What is left from the address to the end, not the whole buffer: address 1100 in a buffer
  // spanning 1000-1256 gives 156.
  r.size = it->second.end - address;
  return r;
}

// Takes CPU and GPU handles alike, since both are addresses of slots. The pointer returned does
// not keep the heap alive.
HeapSlot lookUpDescriptor(uint64_t handle, uint32_t count) {
  std::lock_guard lock(gRangesMutex);
  auto it = containing(gHeaps, handle);
  // A handle must fall on the start of a slot; one pointing into the middle of a descriptor is
  // refused.
  if (it == gHeaps.end() || (handle - it->first) % sizeof(Descriptor) != 0) return {};
  // `count` slots from the handle on must fit: in a heap of 8, slot 6 allows 2 but not 3. Dividing
  // the space left avoids an overflow that multiplying the count might bring.
  if ((it->second.end - handle) / sizeof(Descriptor) < count) return {};
  return {reinterpret_cast<Descriptor*>(handle), it->second.type, it->second.shaderVisible};
}

// ---- resources ------------------------------------------------------------------------

Resource::Resource(Device* device, std::shared_ptr<d3dcore::Resource> core, const D3D12_RESOURCE_DESC& desc,
                   const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags, D3D12_RESOURCE_STATES state)
    : Child(device),
      states(core->subresourceCount(), state),
      core_(std::move(core)),
      desc_(desc),
      heap_(heap),
      heapFlags_(heapFlags) {
  // Buffers alone are entered, since textures have no GPU virtual address.
  if (isBuffer()) {
    std::lock_guard lock(gRangesMutex);
    const uint64_t start = reinterpret_cast<uint64_t>(core_->data()), end = start + core_->desc().width;
    // Ranges of memory freed since (kept alive past their resource by a view) overlap no live one.
    auto it = gBuffers.upper_bound(start);
    // upper_bound skips a range that begins at or before `start`, so step back when it reaches
    // into the new one. The loop then removes everything that begins before `end`: a new 150-250
    // drops both an old 100-200 and an old 220-300. Without this, containing() could pick the
    // wrong range.
    if (it != gBuffers.begin() && std::prev(it)->second.end > start) --it;
    while (it != gBuffers.end() && it->first < end) it = gBuffers.erase(it);
    // Another Resource over the same memory writes the same key again, so sharing leaves a single
    // entry.
    gBuffers[start] = {end, core_};
  }
}

Resource::~Resource() {
  // The range goes with the memory: another object (a shared handle, another
  // device) may still hold it.
  if (isBuffer() && core_.use_count() == 1) {
    std::lock_guard lock(gRangesMutex);
    // When something else still holds the memory the entry stays, and its address can still be
    // looked up; once the last holder is gone, the weak pointer makes lookups fail.
    gBuffers.erase(reinterpret_cast<uint64_t>(core_->data()));
  }
}

// Null for a null pointer and also for a resource object that is not one of ours, so callers have
// one case to test.
Resource* resourceOf(ID3D12Resource* resource) { return resource ? dynamic_cast<Resource*>(resource) : nullptr; }

HRESULT STDMETHODCALLTYPE Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
  if (device()->removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (subresource >= core_->subresourceCount()) {
    device()->error(format("ID3D12Resource::Map: subresource %u does not exist", subresource),
                    D3D12_MESSAGE_ID_MAP_INVALIDSUBRESOURCE);
    return E_INVALIDARG;
  }
  // A custom heap counts as reachable unless its page property says that the CPU has no access;
  // default heaps are refused.
  if (heap_.Type != D3D12_HEAP_TYPE_UPLOAD && heap_.Type != D3D12_HEAP_TYPE_READBACK &&
      !(heap_.Type == D3D12_HEAP_TYPE_CUSTOM && heap_.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE)) {
    device()->error("ID3D12Resource::Map: the resource is not in a heap the CPU can reach",
                    D3D12_MESSAGE_ID_MAP_INVALIDHEAP);
    return E_INVALIDARG;
  }
  // Hands out the resource's own memory, not a copy, so writes are visible at once. `data` may be
  // null, in which case the call just validates.
  if (data) *data = core_->subresourceData(subresource);
  return S_OK;
}

// Nothing to flush or release, because Map gave out the memory itself and keeps no count.
void STDMETHODCALLTYPE Resource::Unmap(UINT, const D3D12_RANGE*) {}

D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE Resource::GetGPUVirtualAddress() {
  // The same address that the constructor entered in gBuffers, so adding an offset to it gives
  // something lookUpAddress can resolve.
  return isBuffer() ? reinterpret_cast<uint64_t>(core_->data()) : 0;
}

HRESULT STDMETHODCALLTYPE Resource::WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) {
  device()->error("ID3D12Resource::WriteToSubresource: textures in CPU-visible heaps are not available");
  return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE Resource::ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) {
  device()->error("ID3D12Resource::ReadFromSubresource: textures in CPU-visible heaps are not available");
  return E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) {
  // Either pointer may be null when the caller wants just the other value.
  if (properties) *properties = heap_;
  if (flags) *flags = heapFlags_;
  return S_OK;
}

// ---- descriptor heaps ---------------------------------------------------------------

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : Child(device), desc_(desc), slots_(desc.NumDescriptors) {
  // The slots' addresses serve as the descriptor handles, so slots_ must not be resized or moved
  // while the heap lives.
  std::lock_guard lock(gRangesMutex);
  uint64_t start = reinterpret_cast<uint64_t>(slots_.data());
  gHeaps[start] = {start + slots_.size() * sizeof(Descriptor), desc.Type,
                   (desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0};
}

DescriptorHeap::~DescriptorHeap() {
  // The destructor's body runs before the members are destroyed, so the range leaves the table
  // while the slots still exist and no lookup can find freed ones.
  std::lock_guard lock(gRangesMutex);
  gHeaps.erase(reinterpret_cast<uint64_t>(slots_.data()));
}

D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE DescriptorHeap::GetCPUDescriptorHandleForHeapStart() {
  return {reinterpret_cast<SIZE_T>(slots_.data())};
}

D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE DescriptorHeap::GetGPUDescriptorHandleForHeapStart() {
  // A heap that shaders cannot see has no GPU handle and reports 0. Otherwise the GPU handle
  // equals the CPU handle.
  if (!(desc_.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)) return {0};
  return {reinterpret_cast<UINT64>(slots_.data())};
}

// Resolves a descriptor to the memory it names; false for a null view or one that does not fit its
// resource. The Create...View calls below also use it as a trial before they store a descriptor.
bool viewMemory(const Descriptor& d, d3d11::soft::ViewMemory& v) {
  if (!d.resource) return false;
  d3dcore::Resource& r = *d.resource;
  switch (d.kind) {
    case Descriptor::Kind::cbv:
      // For constant buffers firstElement and elements count bytes, not elements.
      if (d.firstElement >= r.desc().width) return false;
      v.buffer = true;
      // Cut to what the buffer still holds: 512 bytes asked for at offset 768 of a 1024-byte
      // buffer give 256.
      v.bytes = {reinterpret_cast<uint8_t*>(r.data()) + d.firstElement,
                 uint32_t(std::min<uint64_t>(d.elements, r.desc().width - d.firstElement))};
      return true;
    case Descriptor::Kind::srv:
    case Descriptor::Kind::uav:
      if (d.buffer)
        return SUCCEEDED(d3d11::soft::bufferView(r, d.firstElement, d.elements, d.elementBytes, d.format, v));
      return SUCCEEDED(
          d3d11::soft::textureView(r, d.imageKind, d.format, d.firstMip, d.mips, d.firstSlice, d.slices, v));
    // Targets resolve to a single mip and first slice; their slice and mip counts are not passed
    // on.
    case Descriptor::Kind::rtv:
    case Descriptor::Kind::dsv:
      return SUCCEEDED(d3d11::soft::targetView(r, d.format, d.firstMip, d.firstSlice, v));
    // Samplers and slots not yet written have no memory to view.
    default:
      return false;
  }
}

namespace {

// The common first step of the Create...View calls and CreateSampler: finds the slot to write and
// checks that its heap has the right type. The message carries the name of the public call. On
// null the caller returns at once, with nothing written.
Descriptor* destination(Device* device, const char* call, D3D12_CPU_DESCRIPTOR_HANDLE handle,
                        D3D12_DESCRIPTOR_HEAP_TYPE type) {
  HeapSlot slot = lookUpDescriptor(handle.ptr);
  if (!slot.descriptor) {
    device->error(format("%s: the destination handle is in no live descriptor heap", call),
                  D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE);
    return nullptr;
  }
  if (slot.type != type) {
    device->error(format("%s: the destination heap is of another type", call),
                  D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE);
    return nullptr;
  }
  return slot.descriptor;
}

DXGI_FORMAT defaultFormat(const D3D12_RESOURCE_DESC& d) { return d.Format; }

// Elements of a buffer view: raw views count 32-bit words, structured views
// their stride, typed views their format's size.
void bufferShape(Descriptor& d, uint64_t first, uint32_t count, uint32_t stride, bool raw) {
  d.buffer = true;
  d.firstElement = first;
  d.elements = count;
  // Raw wins over everything, then a missing format means a structured view, and the rest is
  // typed. Raw gives 4 bytes whatever the format, UNKNOWN with a stride of 48 gives 48, and
  // R16G16B16A16_FLOAT gives 8.
  d.elementBytes = raw ? 4 : d.format == DXGI_FORMAT_UNKNOWN ? stride : softgpu::formatBytes(d.format);
  // Raw views arrive with a typeless format that serves as a marker; clearing it leaves the 4-byte
  // element size to describe the view.
  if (raw) d.format = DXGI_FORMAT_UNKNOWN;
}

// UNKNOWN is excluded by name, so the answer does not depend on whether the format table has an
// entry for it.
bool formatKnown(DXGI_FORMAT f) { return f != DXGI_FORMAT_UNKNOWN && d3dcore::formatInfo(f) != nullptr; }

}  // namespace

void STDMETHODCALLTYPE Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                                        D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateConstantBufferView", handle, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  if (!out) return;
  // Filled in locally and moved into the slot as the last step, so a refused view leaves the
  // slot's earlier descriptor in place. The other view calls do the same.
  Descriptor d;
  d.kind = Descriptor::Kind::cbv;
  d.buffer = true;
  // No description, or an address of 0, makes a null view: the slot is written with a descriptor
  // that has no resource.
  if (desc && desc->BufferLocation) {
    AddressRange range = lookUpAddress(desc->BufferLocation);
    // The resource is tested first, as the other fields mean nothing without it. range.size is
    // what remains after BufferLocation, so a 512-byte view starting 256 bytes before the buffer's
    // end is refused.
    if (!range.resource || desc->SizeInBytes % 256 || desc->SizeInBytes > range.size) {
      error("CreateConstantBufferView: the view is not a multiple of 256 bytes inside a live buffer",
            D3D12_MESSAGE_ID_CREATE_CONSTANT_BUFFER_VIEW_INVALID_DESC);
      return;
    }
    // Stored as an offset from the buffer's start, which viewMemory adds to the data pointer
    // again.
    d.firstElement = range.data - reinterpret_cast<uint8_t*>(range.resource->data());
    d.elements = desc->SizeInBytes;
    // The move comes last because the line computing the offset still needs range.resource. From
    // here on the descriptor shares ownership and keeps the memory alive.
    d.resource = std::move(range.resource);
  }
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CreateShaderResourceView(ID3D12Resource* resource,
                                                        const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                                        D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateShaderResourceView", handle, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  if (!out) return;
  Resource* r = resourceOf(resource);
  // A null resource is allowed, but then the description must give the view's shape; with neither
  // there is nothing to go by.
  if (!r && !desc) {
    error("CreateShaderResourceView: a null view needs a description",
          D3D12_MESSAGE_ID_CREATESHADERRESOURCEVIEW_INVALIDDESC);
    return;
  }
  Descriptor d;
  d.kind = Descriptor::Kind::srv;
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  // Without a description the view covers the whole texture in its own format: all mips, written
  // as UINT(-1), and all array slices.
  if (desc) {
    v = *desc;
  } else {
    const D3D12_RESOURCE_DESC& rd = r->desc();
    v.Format = defaultFormat(rd);
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    switch (rd.Dimension) {
      case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        v.ViewDimension = rd.DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE1DARRAY : D3D12_SRV_DIMENSION_TEXTURE1D;
        // The array member is filled even for a plain texture. The members share a union and both
        // begin with the most detailed mip and the mip count, so the Texture1D case below reads
        // the right values.
        v.Texture1DArray = {0, UINT(-1), 0, rd.DepthOrArraySize, 0};
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        v.ViewDimension = rd.DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE2DARRAY : D3D12_SRV_DIMENSION_TEXTURE2D;
        // The same sharing as for one dimension: Texture2D and Texture2DArray both begin with the
        // mip fields.
        v.Texture2DArray = {0, UINT(-1), 0, rd.DepthOrArraySize, 0, 0};
        break;
      case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
        v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        v.Texture3D = {0, UINT(-1), 0};
        break;
      default:
        // A buffer has no default view, since its element size cannot be told from the resource.
        error("CreateShaderResourceView: a buffer view needs a description",
              D3D12_MESSAGE_ID_CREATESHADERRESOURCEVIEW_INVALIDDESC);
        return;
    }
  }
  // Set before the switch because bufferShape reads it to choose the element size.
  d.format = v.Format;
  using K = softgpu::ImageKind;
  switch (v.ViewDimension) {
    case D3D12_SRV_DIMENSION_BUFFER:
      bufferShape(d, v.Buffer.FirstElement, v.Buffer.NumElements, v.Buffer.StructureByteStride,
                  v.Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE1D:
      d.imageKind = K::Tex1D, d.firstMip = v.Texture1D.MostDetailedMip, d.mips = v.Texture1D.MipLevels;
      break;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      d.imageKind = K::Tex1D, d.firstMip = v.Texture1DArray.MostDetailedMip, d.mips = v.Texture1DArray.MipLevels;
      d.firstSlice = v.Texture1DArray.FirstArraySlice, d.slices = v.Texture1DArray.ArraySize;
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2D:
      // The two-dimensional cases leave imageKind at the descriptor's default; the other texture
      // shapes set it.
      d.firstMip = v.Texture2D.MostDetailedMip, d.mips = v.Texture2D.MipLevels;
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
      d.firstMip = v.Texture2DArray.MostDetailedMip, d.mips = v.Texture2DArray.MipLevels;
      d.firstSlice = v.Texture2DArray.FirstArraySlice, d.slices = v.Texture2DArray.ArraySize;
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMS:
      // A multisampled texture has a single mip level, so the description carries nothing to copy.
      break;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      d.imageKind = K::Tex3D, d.firstMip = v.Texture3D.MostDetailedMip, d.mips = v.Texture3D.MipLevels;
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      d.imageKind = K::Cube, d.firstMip = v.TextureCube.MostDetailedMip, d.mips = v.TextureCube.MipLevels;
      // A cube is read as six slices, one for each face, beginning at the descriptor's default
      // first slice.
      d.slices = 6;
      break;
    default:
      error("CreateShaderResourceView: the view dimension is not available",
            D3D12_MESSAGE_ID_CREATESHADERRESOURCEVIEW_INVALIDDESC);
      return;
  }
  // A null view skips these checks and is stored with its shape but no resource.
  if (r) {
    d.resource = r->core();
    d3d11::soft::ViewMemory probe;
    // For a texture UNKNOWN means the resource's own format. A buffer keeps UNKNOWN, which there
    // marks a raw or structured view.
    if (!d.buffer && d.format == DXGI_FORMAT_UNKNOWN) d.format = r->desc().Format;
    // The result in `probe` is thrown away; resolving the view now puts the error at the call that
    // made it instead of at a later use.
    if (!viewMemory(d, probe)) {
      error("CreateShaderResourceView: the view is outside its resource or of a format it cannot take",
            D3D12_MESSAGE_ID_CREATESHADERRESOURCEVIEW_INVALIDDESC);
      return;
    }
  }
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                                         const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                         D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateUnorderedAccessView", handle, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  if (!out) return;
  // Refused outright, so a view that depends on an append or consume counter fails here and not
  // later in a shader.
  if (counter) {
    error("CreateUnorderedAccessView: counter resources are not available",
          D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDDESC);
    return;
  }
  Resource* r = resourceOf(resource);
  if (!r && !desc) {
    error("CreateUnorderedAccessView: a null view needs a description",
          D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDDESC);
    return;
  }
  // The flag is checked before the description is read; a null view has no resource to check and
  // passes.
  if (r && !(r->desc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)) {
    error("CreateUnorderedAccessView: the resource was not made with D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS",
          D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDRESOURCE);
    return;
  }
  Descriptor d;
  d.kind = Descriptor::Kind::uav;
  D3D12_UNORDERED_ACCESS_VIEW_DESC v{};
  if (desc) {
    v = *desc;
  } else {
    v.Format = r->desc().Format;
    v.ViewDimension = r->desc().Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? D3D12_UAV_DIMENSION_TEXTURE3D
                                                                                : D3D12_UAV_DIMENSION_TEXTURE2D;
    // A buffer needs a description for the same reason as in CreateShaderResourceView: its element
    // size is unknown.
    if (r->isBuffer()) {
      error("CreateUnorderedAccessView: a buffer view needs a description",
            D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDDESC);
      return;
    }
  }
  // A typeless 32-bit view is accessed as unsigned integers. For a raw buffer this makes no
  // difference, because bufferShape clears the format again.
  d.format = v.Format == DXGI_FORMAT_R32_TYPELESS ? DXGI_FORMAT_R32_UINT : v.Format;
  using K = softgpu::ImageKind;
  switch (v.ViewDimension) {
    case D3D12_UAV_DIMENSION_BUFFER:
      bufferShape(d, v.Buffer.FirstElement, v.Buffer.NumElements, v.Buffer.StructureByteStride,
                  v.Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW);
      break;
    case D3D12_UAV_DIMENSION_TEXTURE1D:
      // An unordered access view names one mip, so the mip count is left at the descriptor's
      // default.
      d.imageKind = K::Tex1D, d.firstMip = v.Texture1D.MipSlice;
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2D:
      d.firstMip = v.Texture2D.MipSlice;
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
      d.firstMip = v.Texture2DArray.MipSlice;
      d.firstSlice = v.Texture2DArray.FirstArraySlice, d.slices = v.Texture2DArray.ArraySize;
      break;
    case D3D12_UAV_DIMENSION_TEXTURE3D:
      d.imageKind = K::Tex3D, d.firstMip = v.Texture3D.MipSlice;
      break;
    default:
      error("CreateUnorderedAccessView: the view dimension is not available",
            D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDDESC);
      return;
  }
  if (r) {
    d.resource = r->core();
    // Must come before the probe, which needs a real format to resolve a texture.
    if (!d.buffer && d.format == DXGI_FORMAT_UNKNOWN) d.format = r->desc().Format;
    d3d11::soft::ViewMemory probe;
    // Multisampled textures are refused separately, as a successful probe does not rule them out
    // here.
    if (!viewMemory(d, probe) || (!d.buffer && r->desc().SampleDesc.Count > 1)) {
      error("CreateUnorderedAccessView: the view is outside its resource or of a format it cannot take",
            D3D12_MESSAGE_ID_CREATEUNORDEREDACCESSVIEW_INVALIDDESC);
      return;
    }
  }
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CreateRenderTargetView(ID3D12Resource* resource,
                                                      const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateRenderTargetView", handle, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  if (!out) return;
  Resource* r = resourceOf(resource);
  Descriptor d;
  d.kind = Descriptor::Kind::rtv;
  if (!r) {
    *out = std::move(d);  // a null view: writes to it are dropped
    return;
  }
  // Tested after the null case, since a null view has no flags to look at.
  if (!(r->desc().Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)) {
    error("CreateRenderTargetView: the resource was not made with D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET",
          D3D12_MESSAGE_ID_CREATERENDERTARGETVIEW_INVALIDRESOURCE);
    return;
  }
  // A missing description and a description with format UNKNOWN both fall back to the resource's
  // format.
  d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->desc().Format;
  // Without a description the descriptor's default mip and slice are used.
  if (desc) {
    switch (desc->ViewDimension) {
      case D3D12_RTV_DIMENSION_TEXTURE2D:
        d.firstMip = desc->Texture2D.MipSlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
        d.firstMip = desc->Texture2DArray.MipSlice, d.firstSlice = desc->Texture2DArray.FirstArraySlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE2DMS:
        break;
      case D3D12_RTV_DIMENSION_TEXTURE1D:
        d.firstMip = desc->Texture1D.MipSlice;
        break;
      default:
        error("CreateRenderTargetView: the view dimension is not available",
              D3D12_MESSAGE_ID_CREATERENDERTARGETVIEW_INVALIDDESC);
        return;
    }
  }
  d.resource = r->core();
  d3d11::soft::ViewMemory probe;
  // The format tests stand first, so viewMemory is tried just for known formats that are not
  // block-compressed; a compressed texture cannot be drawn into.
  if (!formatKnown(d.format) || softgpu::formatIsBlockCompressed(d.format) || !viewMemory(d, probe)) {
    error("CreateRenderTargetView: the view is outside its resource or of a typeless format",
          D3D12_MESSAGE_ID_CREATERENDERTARGETVIEW_INVALIDDESC);
    return;
  }
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CreateDepthStencilView(ID3D12Resource* resource,
                                                      const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateDepthStencilView", handle, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);
  if (!out) return;
  Resource* r = resourceOf(resource);
  // Unlike a render target view, a null resource is an error here.
  if (!r || !(r->desc().Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) {
    error("CreateDepthStencilView: the resource is null or was not made with D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL",
          D3D12_MESSAGE_ID_CREATEDEPTHSTENCILVIEW_INVALIDRESOURCE);
    return;
  }
  Descriptor d;
  d.kind = Descriptor::Kind::dsv;
  d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->desc().Format;
  // Other view dimensions leave the mip at the descriptor's default.
  if (desc && desc->ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2D) d.firstMip = desc->Texture2D.MipSlice;
  d.resource = r->core();
  d3d11::soft::ViewMemory probe;
  // formatKnown must come first: it makes sure that formatInfo is not null before the next test
  // reads through it.
  if (!formatKnown(d.format) || !d3dcore::formatInfo(d.format)->depthStencil || !viewMemory(d, probe)) {
    error("CreateDepthStencilView: the view is outside its resource or not of a depth format",
          D3D12_MESSAGE_ID_CREATEDEPTHSTENCILVIEW_INVALIDDESC);
    return;
  }
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  Descriptor* out = destination(this, "CreateSampler", handle, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  // Without a description nothing is written and the slot keeps its content.
  if (!out || !desc) return;
  Descriptor d;
  d.kind = Descriptor::Kind::sampler;
  // The description is translated once, here, and the result is kept in the slot. A sampler has no
  // resource, so nothing needs probing.
  d.sampler = d3d11::soft::samplerState(*desc);
  *out = std::move(d);
}

void STDMETHODCALLTYPE Device::CopyDescriptors(UINT dstCount, const D3D12_CPU_DESCRIPTOR_HANDLE* dstStarts,
                                               const UINT* dstSizes, UINT srcCount,
                                               const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes,
                                               D3D12_DESCRIPTOR_HEAP_TYPE type) {
  // Gather the sources first, then scatter: the ranges are walked as two flat lists.
  std::vector<Descriptor> sources;
  // The ranges need not pair up: sources of 2 and 1 slots with destinations of 1 and 2 put the
  // first source into the first destination and the other two into the second. Null sizes mean one
  // slot for each range. A bad source stops the call before any destination is written.
  for (UINT i = 0; i < srcCount; ++i) {
    UINT n = srcSizes ? srcSizes[i] : 1;
    // The whole range of n slots is checked in a single heap, so a range cannot run from one heap
    // into another.
    HeapSlot s = lookUpDescriptor(srcStarts[i].ptr, n);
    if (!s.descriptor || s.type != type) {
      error("CopyDescriptors: a source range is not inside a live heap of the given type",
            D3D12_MESSAGE_ID_COPY_DESCRIPTORS_INVALID_RANGES);
      return;
    }
    if (s.shaderVisible)
      message(D3D12_MESSAGE_SEVERITY_WARNING, D3D12_MESSAGE_ID_COPY_DESCRIPTORS_INVALID_RANGES,
              "CopyDescriptors: the source is a shader-visible heap, which is slow to read on hardware");
    // Copying before any write means that ranges overlapping within a heap still deliver the old
    // contents. Each copy shares ownership of its resource.
    sources.insert(sources.end(), s.descriptor, s.descriptor + n);
  }
  size_t next = 0;
  for (UINT i = 0; i < dstCount; ++i) {
    UINT n = dstSizes ? dstSizes[i] : 1;
    HeapSlot d = lookUpDescriptor(dstStarts[i].ptr, n);
    // Checked for each destination range in turn, so when a later one fails the ranges before it
    // have already been written. The sum is tested before the copy so that `next` stays inside
    // `sources`.
    if (!d.descriptor || d.type != type || next + n > sources.size()) {
      error(
          "CopyDescriptors: a destination range is not inside a live heap of the given type, or the ranges differ "
          "in size",
          D3D12_MESSAGE_ID_COPY_DESCRIPTORS_INVALID_RANGES);
      return;
    }
    for (UINT k = 0; k < n; ++k) d.descriptor[k] = sources[next++];
  }
}

void STDMETHODCALLTYPE Device::CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE dst,
                                                     D3D12_CPU_DESCRIPTOR_HANDLE src, D3D12_DESCRIPTOR_HEAP_TYPE type) {
  // A single range on each side, with `count` serving as the size of both.
  CopyDescriptors(1, &dst, &count, 1, &src, &count, type);
}

// ---- copyable footprints --------------------------------------------------------------

void STDMETHODCALLTYPE Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count,
                                                     UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                                     UINT* rowCounts, UINT64* rowSizes, UINT64* totalBytes) {
  // Fills every output asked for with all ones, which is how Direct3D reports a description it
  // cannot lay out; the call itself has no result code.
  auto invalid = [&] {
    for (UINT i = 0; i < count; ++i) {
      if (layouts) layouts[i] = {UINT64(-1), {DXGI_FORMAT_UNKNOWN, UINT(-1), UINT(-1), UINT(-1), UINT(-1)}};
      if (rowCounts) rowCounts[i] = UINT(-1);
      if (rowSizes) rowSizes[i] = UINT64(-1);
    }
    if (totalBytes) *totalBytes = UINT64(-1);
  };
  if (!desc) return invalid();
  if (desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    // A buffer has one subresource, number 0. Asking for none is allowed and gives a total of 0.
    if (first != 0 || count > 1) return invalid();
    if (count == 1) {
      // A buffer is a single row whose pitch is rounded up to 256: a width of 1000 gives a pitch
      // of 1024, while row size and total stay 1000. The base offset is passed through as it is.
      if (layouts)
        layouts[0] = {baseOffset,
                      {DXGI_FORMAT_UNKNOWN, UINT(desc->Width), 1, 1, UINT((desc->Width + 255) / 256 * 256)}};
      if (rowCounts) rowCounts[0] = 1;
      if (rowSizes) rowSizes[0] = desc->Width;
    }
    if (totalBytes) *totalBytes = count ? desc->Width : 0;
    return;
  }
  const d3dcore::FormatInfo* info = d3dcore::formatInfo(desc->Format);
  const bool is3D = desc->Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  // DepthOrArraySize means depth for a 3D texture and array slices otherwise. They are kept apart
  // because depth shrinks with the mip level and the slice count does not.
  const uint32_t depth = is3D ? desc->DepthOrArraySize : 1;
  const uint32_t slices = is3D ? 1 : desc->DepthOrArraySize;
  // Zero mip levels in a description stands for the full chain, down to the smallest.
  const uint32_t mips =
      desc->MipLevels ? desc->MipLevels : d3dcore::fullMipCount(uint32_t(desc->Width), desc->Height, depth);
  // `info` must be known to be non-null before the loop reads through it. The sum is made in 64
  // bits so that a large `first` plus `count` cannot wrap and pass.
  if (!info || desc->Width == 0 || desc->Width > 0xFFFFFFFFu || desc->Height == 0 || desc->DepthOrArraySize == 0 ||
      uint64_t(first) + count > uint64_t(mips) * slices)
    return invalid();
  uint64_t offset = baseOffset, total = 0;
  for (UINT i = 0; i < count; ++i) {
    // Subresources are numbered mip by mip within each slice: with 3 mips, number 4 is mip 1 of
    // slice 1. The slice itself is not needed, since all slices have the same layout.
    const uint32_t sub = first + i, mip = sub % mips;
    const uint32_t w = d3dcore::mipExtent(uint32_t(desc->Width), mip), h = d3dcore::mipExtent(desc->Height, mip),
                   d = d3dcore::mipExtent(depth, mip);
    const uint32_t block = info->blockSize;
    // Rows and row bytes are counted in blocks, rounded up. A 10x10 BC1 texture has 4x4 blocks of
    // 8 bytes, so it takes 3 rows of 24 bytes; for uncompressed formats the block size is 1 and
    // nothing changes.
    const uint32_t rows = (h + block - 1) / block, rowBytes = (w + block - 1) / block * info->bytesPerBlock;
    const uint32_t pitch = (rowBytes + D3D12_TEXTURE_DATA_PITCH_ALIGNMENT - 1) / D3D12_TEXTURE_DATA_PITCH_ALIGNMENT *
                           D3D12_TEXTURE_DATA_PITCH_ALIGNMENT;
    // Each subresource begins at a multiple of 512, the first included, so an unaligned base
    // offset moves it up. The 24-byte rows of the BC1 example get a pitch of 256.
    offset = (offset + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1) / D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT *
             D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT;
    // The footprint's width and height are rounded to whole blocks, so the 10x10 texture is
    // described as 12x12.
    if (layouts)
      layouts[i] = {offset, {desc->Format, (w + block - 1) / block * block, (h + block - 1) / block * block, d, pitch}};
    if (rowCounts) rowCounts[i] = rows;
    if (rowSizes) rowSizes[i] = rowBytes;
    // The last row counts with its real length and not the full pitch: 3 rows of 24 bytes take 256
    // * 2 + 24 = 536. A buffer of exactly the total is therefore large enough, though less than
    // rows times pitch.
    const uint64_t size = uint64_t(pitch) * (uint64_t(rows) * d - 1) + rowBytes;
    // Measured from the base offset, so the gaps before aligned subresources are counted but no
    // padding after the last one. A second subresource after those 536 bytes would start at 1024.
    total = offset + size - baseOffset;
    offset += size;
  }
  if (totalBytes) *totalBytes = total;
}

}  // namespace ulvo::d3d12
