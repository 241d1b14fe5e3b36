// Buffers, textures, views and samplers on Direct3D 12, the views over the
// renderer's own textures and targets, and the uploads and copies that wait
// for the next frame's command list.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d12/render_context_d3d12_impl.hpp"
#include "rive/renderer/ore/ore_dxgi.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/renderer/render_canvas.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

using gpu::BackendCounter;
using Microsoft::WRL::ComPtr;

namespace {

// A texture in this combined state can be read from the pixel stage and from the other shader
// stages without a further barrier. wrapRiveTexture leaves the renderer's textures in it.
constexpr D3D12_RESOURCE_STATES kSampledState =
    D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

// Direct3D 12 accepts a buffer only in this shape: the byte size as the width, every other
// dimension 1, unknown format, one sample and row-major layout. Alignment 0 picks the default
// placement.
D3D12_RESOURCE_DESC bufferDesc(uint64_t size, D3D12_RESOURCE_FLAGS flags) {
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

// The page property and memory pool have to be unknown for the upload, default and readback heap
// types; the two zero node masks mean a single adapter node.
D3D12_HEAP_PROPERTIES heapOf(D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
}

// The before state must match the state the resource is really in when the list reaches the
// barrier, which is why the buffer and texture classes track their state themselves.
D3D12_RESOURCE_BARRIER transitionBarrier(ID3D12Resource* resource, UINT subresource, D3D12_RESOURCE_STATES before,
                                         D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {resource, subresource, before, after};
  return b;
}

// texelSize gives 0 for a format that has no size per single texel, and that zero is the sole test
// for block compression here.
bool isBlockFormat(TextureFormat f) { return texelSize(f) == 0; }

}  // namespace

// Makes a buffer on the upload heap and leaves it mapped, so callers write through the pointer for
// as long as the resource lives. A failure of either the creation or the mapping leaves the
// resource null and returns false; the result pointer is optional and receives the HRESULT in both
// outcomes.
bool ContextD3D12::makeUploadBuffer(uint64_t size, ComPtr<ID3D12Resource>* resource, uint8_t** mapped,
                                    HRESULT* result) {
  const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC desc = bufferDesc(size, D3D12_RESOURCE_FLAG_NONE);
  // Resources on an upload heap must be created in the generic read state and stay in it, so these
  // buffers never take part in transitions.
  HRESULT hr = m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ,
                                                 nullptr, IID_PPV_ARGS(resource->ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr)) hr = (*resource)->Map(0, nullptr, reinterpret_cast<void**>(mapped));
  if (result) *result = hr;
  if (FAILED(hr)) resource->Reset();
  return SUCCEEDED(hr);
}

ComPtr<ID3D12Resource> createCommittedBuffer(ID3D12Device* device, uint64_t width, D3D12_HEAP_TYPE heap,
                                             D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state) {
  const D3D12_HEAP_PROPERTIES properties = heapOf(heap);
  // Small requests are raised to 64 bytes, so a width of 0 still yields a valid buffer; a width of
  // 100 stays 100.
  const D3D12_RESOURCE_DESC desc = bufferDesc(std::max<uint64_t>(width, 64), flags);
  ComPtr<ID3D12Resource> resource;
  if (FAILED(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                             IID_PPV_ARGS(&resource))))
    return nullptr;
  return resource;
}

// ---------------------------------------------------------------------------
// Buffers.

BufferD3D12::BufferD3D12(ContextD3D12* context, const BufferDesc& desc, uint64_t allocationSize)
    : Buffer(nullptr, desc.size, desc.usage), m_allocationSize(allocationSize), m_context(context) {
  setKindTag(kind::bufferD3D12);
}

// The destroyed count rises only for buffers that makeBuffer finished and counted. Half-made
// buffers and upload staging never set the flag, so the made and destroyed totals stay comparable.
BufferD3D12::~BufferD3D12() {
  if (m_counted) gpu::addBackendCounter(BackendCounter::oreBuffersDestroyed);
}

// Storage buffers go to the default heap and get their initial data through a queued copy; the
// other usages live in mapped upload memory and are filled at once. A failure at any step returns
// null, and the partly built buffer is freed with its reference.
rcp<Buffer> ContextD3D12::makeBuffer(const BufferDesc& desc) {
  const bool storage = desc.usage == BufferUsage::storage;
  // Constant buffer views need sizes in multiples of 256, so a uniform buffer of 300 bytes takes
  // 512. Storage rounds up to 16 with a floor of 16: 20 bytes take 32, and 0 bytes take 16. Other
  // usages keep their exact size.
  const uint64_t allocation = desc.usage == BufferUsage::uniform ? (uint64_t(desc.size) + 255) & ~uint64_t(255)
                              : storage ? std::max<uint64_t>(16, (uint64_t(desc.size) + 15) & ~uint64_t(15))
                                        : desc.size;
  auto buffer = make_rcp<BufferD3D12>(this, desc, allocation);
  if (!storage) {
    // Direct3D 12 refuses a buffer of width 0, so an empty vertex or index buffer still gets one
    // byte.
    if (!makeUploadBuffer(std::max<uint64_t>(allocation, 1), &buffer->m_resource, &buffer->m_mapped)) return nullptr;
    if (desc.data) memcpy(buffer->m_mapped, desc.data, desc.size);
  } else {
    const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC d = bufferDesc(allocation, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                 IID_PPV_ARGS(&buffer->m_resource)))) {
      setLastError("makeBuffer: a storage buffer could not be made");
      return nullptr;
    }
    buffer->m_storage = true;
    buffer->m_state = D3D12_RESOURCE_STATE_COMMON;
    if (desc.data && desc.size) {
      ComPtr<ID3D12Resource> staging;
      uint8_t* mapped = nullptr;
      if (!makeUploadBuffer(desc.size, &staging, &mapped)) {
        setLastError("makeBuffer: no staging for a storage buffer");
        return nullptr;
      }
      memcpy(mapped, desc.data, desc.size);
      // The default heap cannot be written by the CPU, so the data waits in staging until
      // recordPendingBufferCopies has a command list. The queue holds a reference to the buffer,
      // which keeps it alive until then.
      queueBufferCopy(std::move(staging), buffer, desc.size);
    }
  }
  buffer->m_counted = true;
  gpu::addBackendCounter(BackendCounter::oreBuffersMade);
  gpu::addBackendCounter(BackendCounter::oreBufferBytes, desc.size);
  return buffer;
}

// Has to be called when recorded commands refer to the buffer. It ties the current backing to this
// frame's fence value and makes the next update move to other memory instead of overwriting what
// the GPU may still read.
void BufferD3D12::markUsed() {
  m_lastUse = m_context->frameFenceValue();
  m_used = true;
}

void BufferD3D12::transition(ID3D12GraphicsCommandList* list, D3D12_RESOURCE_STATES state) {
  // Only storage buffers change state, as the upload heap fixes the state of the others. With no
  // list nothing is recorded, so the tracked state must stay as it was.
  if (!m_storage || m_state == state || !list) return;
  const D3D12_RESOURCE_BARRIER b =
      transitionBarrier(m_resource.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, m_state, state);
  list->ResourceBarrier(1, &b);
  m_state = state;
}

// Swaps in a backing the GPU no longer reads: first one from the retired list whose frame has
// finished, otherwise a new allocation. On success the old backing stays in the retired list and
// m_previous points at its bytes. On failure the old backing is put back and false is returned.
bool BufferD3D12::acquireBacking() {
  // The current backing is retired before the search, so the search stops one short of the end and
  // cannot pick the entry just added. That entry also holds a reference, which keeps the memory
  // behind the previous pointer mapped.
  m_retired.push_back({m_resource, m_mapped, m_lastUse});
  uint8_t* previous = m_mapped;
  auto reusable = std::find_if(m_retired.begin(), m_retired.end() - 1,
                               [&](const Backing& b) { return m_context->finished(b.lastUse); });
  if (reusable != m_retired.end() - 1) {
    m_resource = std::move(reusable->resource);
    m_mapped = reusable->mapped;
    m_retired.erase(reusable);
  } else if (!m_context->makeUploadBuffer(m_allocationSize, &m_resource, &m_mapped)) {
    // The failed allocation has already released this buffer's own reference, so the backing is
    // restored from the retired entry. The caller then writes into memory that earlier commands
    // may still read.
    m_context->setLastError("ore: D3D12 buffer backing allocation failed; reusing in flight backing for this update");
    m_resource = std::move(m_retired.back().resource);
    m_mapped = m_retired.back().mapped;
    m_retired.pop_back();
    return false;
  }
  m_lastUse = 0;
  m_previous = previous;
  return true;
}

// Writes into the mapped backing, after moving to another one if the current one was used since
// the last switch. Several updates without a use in between share one backing. Null data, an
// offset at or past the end, or a buffer without a mapping makes the call do nothing.
void BufferD3D12::update(const void* data, uint32_t length, uint32_t offset) {
  if (!data || offset >= m_size || !m_mapped) return;
  // The offset is already known to be below the size, so the subtraction cannot wrap. For a 64
  // byte buffer, offset 16 and length 100 become a write of 48 bytes.
  length = std::min(length, m_size - offset);
  gpu::addBackendCounter(BackendCounter::oreBufferUpdates);
  gpu::addBackendCounter(BackendCounter::oreBufferUpdateBytes, length);
  if (m_used) {
    // If no new backing could be had, the used flag stays set, so the next update tries again.
    if (acquireBacking()) {
      m_used = false;
      // A partial update keeps the rest of what the buffer held.
      if ((offset != 0 || length != m_size) && m_previous != m_mapped) memcpy(m_mapped, m_previous, m_size);
    }
  }
  // By now the backing holds the older contents where they are needed, so only the given range is
  // overwritten. This order matters: copying the old bytes afterwards would undo the update.
  memcpy(m_mapped + offset, data, length);
}

void ContextD3D12::queueBufferCopy(ComPtr<ID3D12Resource> staging, rcp<BufferD3D12> buffer, uint32_t bytes) {
  m_pendingCopies.push_back({std::move(staging), std::move(buffer), bytes});
}

// Needs an open command list; without one the queue is left alone for a later call. Each buffer
// ends in the copy destination state, and its tracked state says so, so the next use must go
// through transition.
void ContextD3D12::recordPendingBufferCopies() {
  if (!m_list) return;
  for (PendingBufferCopy& c : m_pendingCopies) {
    c.buffer->transition(m_list, D3D12_RESOURCE_STATE_COPY_DEST);
    m_list->CopyBufferRegion(c.buffer->native(), 0, c.staging.Get(), 0, c.bytes);
    // The copy runs only when the GPU executes the list, so the staging buffer is handed to retire
    // rather than released here.
    retire(std::move(c.staging));
  }
  m_pendingCopies.clear();
}

// ---------------------------------------------------------------------------
// Textures.

TextureD3D12::TextureD3D12(ContextD3D12* context, const TextureDesc& desc, ComPtr<ID3D12Resource> resource,
                           D3D12_RESOURCE_STATES state, bool external)
    : Texture(nullptr, desc),
      m_resource(std::move(resource)),
      m_state(state),
      m_depth(isDepthFormat(desc.format)),
      m_external(external),
      m_restState(state),
      m_context(context) {
  setKindTag(kind::textureD3D12);
}

// External textures belong to the renderer and were never counted as made, so their wrappers are
// not counted as destroyed either.
TextureD3D12::~TextureD3D12() {
  if (!m_external) gpu::addBackendCounter(BackendCounter::oreTexturesDestroyed);
}

// Gives the number of array slices for subresource indexing. A 3D texture counts as one, since all
// depth slices of a mip form a single subresource, and a cube has its six faces.
uint32_t TextureD3D12::nativeLayers() const {
  return m_type == TextureType::d3 ? 1 : m_type == TextureType::cube ? 6 : std::max(1u, m_depthOrArrayLayers);
}

// Creates the texture in the state its first use is likely to want: depth write for depth formats,
// render target for renderable ones and copy destination for the rest. The wrapper starts with
// that same state, so the first barrier has the right before state. Returns null when creation
// fails.
rcp<Texture> ContextD3D12::makeTexture(const TextureDesc& desc) {
  const DXGIFormats formats = dxgiFormatsOf(desc.format);
  const bool depth = isDepthFormat(desc.format);
  D3D12_RESOURCE_DESC d{};
  d.Dimension = desc.type == TextureType::d3 ? D3D12_RESOURCE_DIMENSION_TEXTURE3D : D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = desc.width;
  d.Height = desc.height;
  d.DepthOrArraySize = UINT16(desc.type == TextureType::d3     ? desc.depthOrArrayLayers
                              : desc.type == TextureType::cube ? 6
                                                               : desc.depthOrArrayLayers);
  d.MipLevels = UINT16(desc.mipLevelCount);
  d.Format = formats.resource;
  d.SampleDesc = {std::max(1u, desc.sampleCount), 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  d.Flags = depth             ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL
            : desc.renderable ? D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET
                              : D3D12_RESOURCE_FLAG_NONE;
  // Direct3D 12 allows a clear value only on a resource with the render target or depth stencil
  // flag, so the pointer stays null otherwise. The values, depth 1 with stencil 0 and opaque
  // black, are those for which clears are fastest; other clear values still work.
  D3D12_CLEAR_VALUE clear{};
  const D3D12_CLEAR_VALUE* clearValue = nullptr;
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST;
  if (depth) {
    state = D3D12_RESOURCE_STATE_DEPTH_WRITE;
    clear.Format = formats.depth;
    clear.DepthStencil = {1.0f, 0};
    clearValue = &clear;
  } else if (desc.renderable) {
    state = D3D12_RESOURCE_STATE_RENDER_TARGET;
    clear.Format = formats.renderTarget;
    clear.Color[3] = 1.0f;
    clearValue = &clear;
  }
  const D3D12_HEAP_PROPERTIES heap = heapOf(D3D12_HEAP_TYPE_DEFAULT);
  ComPtr<ID3D12Resource> resource;
  if (FAILED(m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, state, clearValue,
                                               IID_PPV_ARGS(&resource))))
    return nullptr;
  gpu::addBackendCounter(BackendCounter::oreTexturesMade);
  return make_rcp<TextureD3D12>(this, desc, std::move(resource), state, false);
}

// Moves a range of mips and layers to a state, leaving excluded subresources where they are. While
// m_states is empty the whole texture is in m_state; otherwise it holds one state per subresource,
// and m_state is not to be relied on. A count of 0, or one that runs past the end, means
// everything from the base onward.
void TextureD3D12::transitionSubresources(ID3D12GraphicsCommandList* list, uint32_t baseMip, uint32_t mipCount,
                                          uint32_t baseLayer, uint32_t layerCount, D3D12_RESOURCE_STATES state,
                                          const std::vector<Exclusion>& exclusions) {
  if (!m_resource || !list) return;
  const uint32_t mips = std::max(1u, m_mipLevelCount);
  const uint32_t layers = nativeLayers();
  // Depth textures are tracked only as a whole: any range is widened to the full texture, and a
  // request with exclusions is dropped because it cannot be met that way.
  if (m_depth) {
    if (!exclusions.empty()) return;
    baseMip = baseLayer = mipCount = layerCount = 0;
  }
  baseMip = std::min(baseMip, mips - 1);
  baseLayer = std::min(baseLayer, layers - 1);
  // The sum is made in 64 bits so that a huge count cannot wrap round and pass as a valid range.
  // With 5 mips, base 2 and count 0 or 9 both become 3.
  if (mipCount == 0 || baseMip + uint64_t(mipCount) > mips) mipCount = mips - baseMip;
  if (layerCount == 0 || baseLayer + uint64_t(layerCount) > layers) layerCount = layers - baseLayer;
  // A subresource counts as being in the state if it has all the requested bits, so a texture in
  // both shader-read states needs no barrier for the pixel one alone. The common state is zero and
  // would match everything that way, so it is compared exactly.
  auto inState = [state](D3D12_RESOURCE_STATES s) { return state ? (s & state) == state : s == 0; };
  if (m_states.empty()) {
    if (inState(m_state)) return;
    if (mipCount == mips && layerCount == layers && exclusions.empty()) {
      const D3D12_RESOURCE_BARRIER b =
          transitionBarrier(m_resource.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, m_state, state);
      list->ResourceBarrier(1, &b);
      m_state = state;
      return;
    }
    // Only part of the texture will change, so tracking switches to one entry per subresource,
    // each starting from the shared state.
    m_states.assign(size_t(mips) * layers, m_state);
  }
  for (uint32_t layer = baseLayer; layer < baseLayer + layerCount; ++layer)
    for (uint32_t mip = baseMip; mip < baseMip + mipCount; ++mip) {
      // Direct3D 12 numbers subresources mip first, then layer: with 4 mips, mip 1 of layer 2 is 1
      // + 2 * 4 = 9. m_states uses the same order.
      const uint32_t sub = mip + layer * mips;
      if (inState(m_states[sub])) continue;
      const bool excluded = std::any_of(exclusions.begin(), exclusions.end(), [&](const Exclusion& e) {
        return e.mip == mip && layer >= e.firstLayer && layer < e.firstLayer + e.layerCount;
      });
      if (excluded) continue;
      const D3D12_RESOURCE_BARRIER b = transitionBarrier(m_resource.Get(), sub, m_states[sub], state);
      list->ResourceBarrier(1, &b);
      m_states[sub] = state;
    }
  // Once all entries agree again, tracking folds back to the single state, so later full
  // transitions need one barrier instead of one per subresource.
  if (std::all_of(m_states.begin(), m_states.end(), [&](D3D12_RESOURCE_STATES s) { return s == m_states[0]; })) {
    m_state = m_states[0];
    m_states.clear();
  }
}

// Returns true when the upload has to be refused, with the reason in error if one is given.
// Formats with a texel size have no restriction here; a block-compressed one must cover its mip
// level exactly from the origin.
bool TextureD3D12::uploadRestriction(const TextureUploadDesc& d, std::string* error) {
  if (!isBlockFormat(m_format)) return false;
  // A level halves with each mip but never drops below 1: a width of 16 at mip 3 is 2, and at mip
  // 6 is 1. The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined.
  const uint32_t mipWidth = std::max(1u, m_width >> std::min(d.mipLevel, 31u));
  const uint32_t mipHeight = std::max(1u, m_height >> std::min(d.mipLevel, 31u));
  if (d.x == 0 && d.y == 0 && d.z == 0 && d.width == mipWidth && d.height == mipHeight) return false;
  if (error) {
    char text[256];
    snprintf(text, sizeof text,
             "upload: Direct3D 12 uploads a block-compressed level whole (x=%u y=%u w=%u h=%u, mip %ux%u)", d.x, d.y,
             d.width, d.height, mipWidth, mipHeight);
    *error = text;
  }
  return true;
}

// Copies the caller's pixels into a staging buffer at once, so the source memory may be freed on
// return, and queues the copy into the texture for when a command list is open. Problems are
// reported through setLastError, and nothing is queued then.
void TextureD3D12::upload(const TextureUploadDesc& d) {
  if (m_external) {
    m_context->setLastError("upload: cannot upload into an external (canvas-wrapped) texture");
    return;
  }
  const uint32_t texel = texelSize(m_format);
  const uint32_t subresource = d.mipLevel + d.layer * m_mipLevelCount;
  const uint32_t depth = std::max(1u, d.depth);
  // Drops this texture's hold on its last staging buffer. A queued upload keeps its own reference,
  // so work still waiting is not affected.
  m_staging = nullptr;
  // Builds the staging object directly instead of through makeBuffer, so it stays out of the
  // buffer counters and keeps the exact size asked for. m_staging is set only on success.
  auto makeStaging = [&](uint64_t size, uint8_t** mapped, HRESULT* hr) {
    BufferDesc bd;
    bd.usage = BufferUsage::vertex;
    auto staging = make_rcp<BufferD3D12>(m_context, bd, size);
    if (!m_context->makeUploadBuffer(size, &staging->m_resource, &staging->m_mapped, hr)) return false;
    *mapped = staging->m_mapped;
    m_staging = std::move(staging);
    return true;
  };
  if (texel != 0) {
    // Direct3D 12 wants rows in a copy footprint to start at multiples of 256 bytes. A row of 100
    // texels at 4 bytes is 400 bytes and gets a pitch of 512.
    const uint64_t rowPitch = (uint64_t(texel) * d.width + 255) & ~uint64_t(255);
    const uint64_t size = uint64_t(depth) * d.height * rowPitch;
    if (size >= 0xFFFFFFFFull) {
      m_context->setLastError("upload: size (%llu) exceeds uint32_t staging buffer max", (unsigned long long)size);
      return;
    }
    uint8_t* staging = nullptr;
    HRESULT hr = S_OK;
    if (!makeStaging(size, &staging, &hr)) {
      m_context->setLastError("upload: staging buffer creation failed (hr=0x%08x)", unsigned(hr));
      return;
    }
    const auto* src = static_cast<const uint8_t*>(d.data);
    // Rows are copied one by one because the pitches differ: the source steps by bytesPerRow and
    // rowsPerImage, the staging by the aligned pitch and the uploaded height. Padding bytes are
    // left unwritten, as the footprint's width excludes them.
    for (uint32_t z = 0; z < depth; ++z)
      for (uint32_t y = 0; y < d.height; ++y)
        memcpy(staging + (uint64_t(z) * d.height + y) * rowPitch,
               src + uint64_t(z) * d.bytesPerRow * d.rowsPerImage + uint64_t(y) * d.bytesPerRow,
               size_t(texel) * d.width);
    m_staging->m_resource->Unmap(0, nullptr);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{
        0, {dxgiFormatsOf(m_format).resource, d.width, d.height, depth, UINT(rowPitch)}};
    m_context->queueTextureUpload(ref_rcp(this), m_staging, footprint, subresource, d.x, d.y, d.z);
    return;
  }
  const uint32_t mipWidth = std::max(1u, m_width >> std::min(d.mipLevel, 31u));
  const uint32_t mipHeight = std::max(1u, m_height >> std::min(d.mipLevel, 31u));
  if (d.x || d.y || d.z || d.width != mipWidth || d.height != mipHeight) {
    m_context->setLastError("upload: a block-compressed level is uploaded whole (x=%u y=%u w=%u h=%u, mip %ux%u)", d.x,
                            d.y, d.width, d.height, mipWidth, mipHeight);
    return;
  }
  const D3D12_RESOURCE_DESC rd = m_resource->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 rowSize = 0, total = 0;
  // For compressed formats the device works out the layout: rows counts rows of blocks, not
  // texels, and rowSize is their unpadded length. A 64 by 64 level with 4 by 4 blocks of 8 bytes
  // gives 16 rows of 128 bytes at a pitch of 256.
  m_context->device()->GetCopyableFootprints(&rd, subresource, 1, 0, &footprint, &rows, &rowSize, &total);
  // A bytesPerRow of 0 means the source rows are tightly packed. A pitch smaller than a row of
  // blocks is refused below, as reading it would mix rows together.
  const uint64_t pitch = d.bytesPerRow ? d.bytesPerRow : rowSize;
  if (rows == 0 || total == 0 || total > 0xFFFFFFFFull || pitch < rowSize) {
    m_context->setLastError("upload: block-compressed level: bytesPerRow (%u) is less than a row of blocks (%llu)",
                            d.bytesPerRow, (unsigned long long)rowSize);
    return;
  }
  uint8_t* staging = nullptr;
  HRESULT hr = S_OK;
  if (!makeStaging(total, &staging, &hr)) {
    m_context->setLastError("upload: staging buffer for a block-compressed level failed");
    return;
  }
  const auto* src = static_cast<const uint8_t*>(d.data);
  for (UINT i = 0; i < rows; ++i)
    memcpy(staging + uint64_t(i) * footprint.Footprint.RowPitch, src + i * pitch, size_t(rowSize));
  m_staging->m_resource->Unmap(0, nullptr);
  footprint.Offset = 0;
  m_context->queueTextureUpload(ref_rcp(this), m_staging, footprint, subresource, 0, 0, 0);
}

void ContextD3D12::queueTextureUpload(rcp<TextureD3D12> texture, rcp<BufferD3D12> staging,
                                      const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& footprint, uint32_t subresource,
                                      uint32_t x, uint32_t y, uint32_t z) {
  m_pendingUploads.push_back({std::move(texture), std::move(staging), footprint, subresource, x, y, z});
}

// Records the queued uploads in the order they were made, so a later upload to the same texels
// wins. Without an open list the queue is kept. Each texture is left readable by the pixel stage.
void ContextD3D12::recordPendingTextureUploads() {
  if (!m_list) return;
  for (const PendingTextureUpload& u : m_pendingUploads) {
    if (!u.texture->native() || !u.staging->native()) continue;
    // The whole texture is transitioned, not just the target mip, which keeps its state tracked as
    // a single value across the copy.
    u.texture->transitionAll(m_list, D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst{u.texture->native(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
    dst.SubresourceIndex = u.subresource;
    D3D12_TEXTURE_COPY_LOCATION src{u.staging->native(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
    src.PlacedFootprint = u.footprint;
    m_list->CopyTextureRegion(&dst, u.x, u.y, u.z, &src, nullptr);
    u.texture->transitionAll(m_list, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    // The copy reads the staging buffer when the list runs.
    retire(ComPtr<ID3D12Resource>(u.staging->native()));
  }
  m_pendingUploads.clear();
}

// ---------------------------------------------------------------------------
// Views and samplers.

TextureViewD3D12::TextureViewD3D12(const TextureViewDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> r)
    : TextureView(nullptr, desc), recycler(std::move(r)) {
  setKindTag(kind::textureViewD3D12);
}

// Slots are released without a check, even on a view whose allocation failed, so release must
// accept kNone. The recycler is shared rather than reached through the context, so a view can
// still return its slots after the context is gone. A wrapped target's render target slot is
// shared and stays taken.
TextureViewD3D12::~TextureViewD3D12() {
  recycler->release(D3D12CpuSlotRecycler::srv, srvSlot);
  if (ownsRtvSlot) recycler->release(D3D12CpuSlotRecycler::rtv, rtvSlot);
  recycler->release(D3D12CpuSlotRecycler::dsv, dsvSlot);
}

// Writes the shader resource descriptor now but only fills in the description of a depth or render
// target view, marked by its flag, and takes no slot for those. A format with no shader view gets
// no SRV. Returning null early destroys the view, which gives its slot back.
rcp<TextureView> ContextD3D12::makeTextureViewBackend(const TextureViewDesc& desc) {
  auto* texture = ownResource<TextureD3D12>(desc.texture, kind::textureD3D12);
  if (!texture) return nullptr;
  auto view = make_rcp<TextureViewD3D12>(desc, m_recycler);
  const DXGIFormats formats = dxgiFormatsOf(texture->format());
  const bool multisampled = texture->sampleCount() > 1;
  // The plain 2D view types can only see slice 0, so any other layer, or more than one, needs an
  // array view even when the view's dimension is 2D.
  const bool oneLayerAtZero = desc.arrayLayerCount == 1 && desc.baseArrayLayer == 0;
  if (formats.shaderView != DXGI_FORMAT_UNKNOWN) {
    view->srvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::srv);
    if (view->srvSlot == D3D12CpuSlotRecycler::kNone) {
      setLastError("makeTextureView: out of SRV descriptors (1024)");
      return nullptr;
    }
    view->srv = cpuHandle(D3D12CpuSlotRecycler::srv, view->srvSlot);
    D3D12_SHADER_RESOURCE_VIEW_DESC s{};
    s.Format = formats.shaderView;
    s.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    auto array2D = [&] {
      s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
      s.Texture2DArray.MostDetailedMip = desc.baseMipLevel;
      s.Texture2DArray.MipLevels = desc.mipLevelCount;
      s.Texture2DArray.FirstArraySlice = desc.baseArrayLayer;
      s.Texture2DArray.ArraySize = desc.arrayLayerCount;
    };
    switch (desc.dimension) {
      case ViewDimension::d2:
        if (!multisampled && oneLayerAtZero) {
          s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
          s.Texture2D.MostDetailedMip = desc.baseMipLevel;
          s.Texture2D.MipLevels = desc.mipLevelCount;
        } else if (!multisampled) {
          array2D();
        } else if (oneLayerAtZero) {
          s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
        } else {
          s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
          s.Texture2DMSArray = {desc.baseArrayLayer, desc.arrayLayerCount};
        }
        break;
      case ViewDimension::cube:
        s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
        s.TextureCube.MostDetailedMip = desc.baseMipLevel;
        s.TextureCube.MipLevels = desc.mipLevelCount;
        break;
      case ViewDimension::d3:
        s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        s.Texture3D.MostDetailedMip = desc.baseMipLevel;
        s.Texture3D.MipLevels = desc.mipLevelCount;
        break;
      case ViewDimension::d2Array:
        array2D();
        break;
      case ViewDimension::cubeArray:
        s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
        s.TextureCubeArray.MostDetailedMip = desc.baseMipLevel;
        s.TextureCubeArray.MipLevels = desc.mipLevelCount;
        s.TextureCubeArray.First2DArrayFace = desc.baseArrayLayer;
        // Layers are counted in faces, so 12 layers make 2 cubes. The first face above stays a
        // face index and is not divided.
        s.TextureCubeArray.NumCubes = desc.arrayLayerCount / 6;
        break;
    }
    m_device->CreateShaderResourceView(texture->native(), &s, view->srv);
  }
  if (isDepthFormat(texture->format()) && formats.depth != DXGI_FORMAT_UNKNOWN) {
    D3D12_DEPTH_STENCIL_VIEW_DESC& d = view->dsvDesc;
    d.Format = formats.depth;
    const bool array = desc.dimension == ViewDimension::d2Array ||
                       (desc.dimension == ViewDimension::d2 && (desc.arrayLayerCount > 1 || desc.baseArrayLayer > 0));
    if (array && !multisampled) {
      d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
      d.Texture2DArray = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount};
    } else if (array) {
      d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
      d.Texture2DMSArray = {desc.baseArrayLayer, desc.arrayLayerCount};
    } else if (!multisampled) {
      d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
      d.Texture2D = {desc.baseMipLevel};
    } else {
      d.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
    }
    // Both attachment kinds are exclusive: a depth texture never reaches the render target branch
    // below, which asks the native resource itself for its flag.
    view->hasDsvDesc = true;
  } else if (texture->native() && (texture->native()->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) &&
             formats.renderTarget != DXGI_FORMAT_UNKNOWN) {
    D3D12_RENDER_TARGET_VIEW_DESC& r = view->rtvDesc;
    r.Format = formats.renderTarget;
    auto array2D = [&] {
      r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
      r.Texture2DArray = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount, 0};
    };
    if (desc.dimension == ViewDimension::d2) {
      if (!multisampled && oneLayerAtZero) {
        r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        r.Texture2D = {desc.baseMipLevel, 0};
      } else if (!multisampled) {
        array2D();
      } else if (oneLayerAtZero) {
        r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
      } else {
        r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
        r.Texture2DMSArray = {desc.baseArrayLayer, desc.arrayLayerCount};
      }
    } else if (desc.dimension == ViewDimension::d3) {
      r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
      // For a 3D texture the layer fields select depth slices: the base is the first slice and the
      // count is how many follow. Baselayer 4 with count 1 draws into slice 4.
      r.Texture3D = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount};
    } else {
      array2D();
    }
    view->hasRtvDesc = true;
  }
  return view;
}

SamplerD3D12::SamplerD3D12(const SamplerDesc& desc, std::shared_ptr<D3D12CpuSlotRecycler> recycler, uint32_t slot,
                           D3D12_CPU_DESCRIPTOR_HANDLE handle)
    : Sampler(nullptr), m_recycler(std::move(recycler)), m_slot(slot), m_handle(handle) {
  setKindTag(kind::samplerD3D12);
  setState(desc);
}

// The sampler owns its slot from construction, so it returns it here through the shared recycler
// without needing the context.
SamplerD3D12::~SamplerD3D12() { m_recycler->release(D3D12CpuSlotRecycler::sampler, m_slot); }

// Validation comes before the slot is taken, so a rejected description uses none up. The
// descriptor is written into the slot first and the slot then passes to the new sampler.
rcp<Sampler> ContextD3D12::makeSampler(const SamplerDesc& desc) {
  // A level of detail that is not a number reaches no device.
  std::string error;
  if (!validateSamplerDesc(this, desc, &error)) {
    // The text goes through a format string so that a percent sign in it is not read as a
    // conversion.
    setLastError("%s", error.c_str());
    return nullptr;
  }
  const uint32_t slot = allocateCpuSlot(D3D12CpuSlotRecycler::sampler);
  if (slot == D3D12CpuSlotRecycler::kNone) {
    setLastError("makeSampler: out of sampler descriptors (256)");
    return nullptr;
  }
  const bool compare = desc.compare != CompareFunction::none;
  D3D12_SAMPLER_DESC s{};
  s.Filter = D3D12_FILTER(d3dSamplerFilter(desc));
  s.AddressU = D3D12_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapU));
  s.AddressV = D3D12_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapV));
  s.AddressW = D3D12_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapW));
  s.MaxAnisotropy = desc.maxAnisotropy;
  const uint8_t c = uint8_t(desc.compare);
  // The comparison values 1 to 8 line up with Direct3D 12's own, from never to always, and are
  // cast directly. No comparison, or a value above 8, falls back to always.
  s.ComparisonFunc = compare && c <= 8 ? D3D12_COMPARISON_FUNC(c) : D3D12_COMPARISON_FUNC_ALWAYS;
  s.MinLOD = desc.minLod;
  s.MaxLOD = desc.maxLod;
  const D3D12_CPU_DESCRIPTOR_HANDLE handle = cpuHandle(D3D12CpuSlotRecycler::sampler, slot);
  m_device->CreateSampler(&s, handle);
  return make_rcp<SamplerD3D12>(desc, m_recycler, slot, handle);
}

// ---------------------------------------------------------------------------
// The renderer's textures and targets.

rcp<TextureView> ContextD3D12::wrapRiveTexture(const gpu::Texture* rendererTexture, uint32_t width, uint32_t height) {
  auto* impl = dynamic_cast<const gpu::TextureD3D12Impl*>(rendererTexture);
  gpu::D3D12Texture* native = impl ? impl->texture() : nullptr;
  if (!native || !native->resource()) return nullptr;
  auto* manager = static_cast<gpu::D3D12ResourceManager*>(native->manager());
  const bool pendingUpload = native->pendingUpload != nullptr;
  // Barriers and copies need a command list. A texture that is already in the sampled state with
  // nothing pending can be wrapped outside a frame.
  if (manager && !m_list && (pendingUpload || native->lastState() != kSampledState)) {
    setLastError("Ore D3D12: wrapRiveTexture needs an open frame to transition the texture");
    return nullptr;
  }
  if (manager && m_list) {
    if (pendingUpload) {
      if (native->lastState() != D3D12_RESOURCE_STATE_COPY_DEST)
        manager->transitionResource(m_list, native, D3D12_RESOURCE_STATE_COPY_DEST);
      // There is one footprint per subresource, in subresource order, so the index serves both
      // sides of the copy.
      for (UINT i = 0; i < native->pendingFootprints.size(); ++i) {
        D3D12_TEXTURE_COPY_LOCATION dst{native->resource(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
        dst.SubresourceIndex = i;
        D3D12_TEXTURE_COPY_LOCATION src{
            native->pendingUpload->resource(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
        src.PlacedFootprint = native->pendingFootprints[i];
        m_list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
      }
      // Clearing both marks the upload as recorded, so wrapping the same texture again does not
      // copy it twice.
      native->pendingUpload = nullptr;
      native->pendingFootprints.clear();
    }
    if (native->lastState() != kSampledState) manager->transitionResource(m_list, native, kSampledState);
  }
  const DXGI_FORMAT format = native->desc().Format;
  TextureDesc td;
  td.width = width;
  td.height = height;
  td.format = textureFormatOfTarget(format);
  // The wrapper is external, so upload refuses it, and it starts in the sampled state that the
  // transition above has just established.
  auto texture = make_rcp<TextureD3D12>(this, td, ComPtr<ID3D12Resource>(native->resource()), kSampledState, true);
  TextureViewDesc vd;
  vd.texture = texture.get();
  vd.mipLevelCount = vd.arrayLayerCount = 1;
  auto view = make_rcp<TextureViewD3D12>(vd, m_recycler);
  view->srvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::srv);
  if (view->srvSlot == D3D12CpuSlotRecycler::kNone) {
    setLastError("wrapRiveTexture: out of SRV descriptors (1024)");
    return nullptr;
  }
  view->srv = cpuHandle(D3D12CpuSlotRecycler::srv, view->srvSlot);
  D3D12_SHADER_RESOURCE_VIEW_DESC s{};
  s.Format = native->m_srvFormat != DXGI_FORMAT_UNKNOWN ? native->m_srvFormat : format;
  s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  s.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  s.Texture2D.MipLevels = 1;
  m_device->CreateShaderResourceView(native->resource(), &s, view->srv);
  return view;
}

// Shared by canvas and target wrapping. A target gets only a render target view in one reused
// slot, while a canvas gets slots of its own and, if one is free, a shader view as well.
rcp<TextureView> ContextD3D12::wrapRenderTarget(ID3D12Resource* resource, uint32_t width, uint32_t height,
                                                bool forTarget) {
  const DXGI_FORMAT format = resource->GetDesc().Format;
  TextureDesc td;
  td.width = width;
  td.height = height;
  td.format = textureFormatOfTarget(format);
  td.renderable = true;
  const D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  auto texture = make_rcp<TextureD3D12>(this, td, ComPtr<ID3D12Resource>(resource), state, true);
  TextureViewDesc vd;
  vd.texture = texture.get();
  vd.mipLevelCount = vd.arrayLayerCount = 1;
  auto view = make_rcp<TextureViewD3D12>(vd, m_recycler);
  if (forTarget) {
    // One render-target slot serves every wrapped target; it is never given back.
    if (m_targetSlot == D3D12CpuSlotRecycler::kNone) {
      // This slot is taken straight from the counter and not from the recycler, so the capacity is
      // checked here by hand.
      if (m_counters[D3D12CpuSlotRecycler::rtv] >= kCpuRtvCapacity) {
        setLastError("wrapTarget: out of RTV descriptors (%u)", kCpuRtvCapacity);
        return nullptr;
      }
      m_targetSlot = m_counters[D3D12CpuSlotRecycler::rtv]++;
    }
    // Every wrapped target writes its descriptor into this same slot, so wrapping another target
    // replaces what an earlier target view's handle refers to. The view must not release it.
    view->rtvSlot = m_targetSlot;
    view->ownsRtvSlot = false;
  } else {
    view->srvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::srv);
    // Running out of shader view slots is tolerated: the canvas can still be drawn into. Without a
    // render target slot the view is useless, so that case below fails.
    if (view->srvSlot != D3D12CpuSlotRecycler::kNone) {
      view->srv = cpuHandle(D3D12CpuSlotRecycler::srv, view->srvSlot);
      D3D12_SHADER_RESOURCE_VIEW_DESC s{};
      s.Format = format;
      s.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      s.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      s.Texture2D.MipLevels = 1;
      m_device->CreateShaderResourceView(resource, &s, view->srv);
    }
    view->rtvSlot = allocateCpuSlot(D3D12CpuSlotRecycler::rtv);
    if (view->rtvSlot == D3D12CpuSlotRecycler::kNone) {
      setLastError("wrapCanvasTexture: out of RTV descriptors (%u)", kCpuRtvCapacity);
      return nullptr;
    }
  }
  view->rtv = cpuHandle(D3D12CpuSlotRecycler::rtv, view->rtvSlot);
  D3D12_RENDER_TARGET_VIEW_DESC r{};
  r.Format = format;
  r.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  m_device->CreateRenderTargetView(resource, &r, view->rtv);
  return view;
}

// Returns null for a missing canvas, a backing from another backend or a target with no texture
// yet. No barrier is recorded here, and the wrapper begins in the common state.
rcp<TextureView> ContextD3D12::wrapCanvasTexture(gpu::RenderCanvas* canvas) {
  auto* target = canvas ? dynamic_cast<gpu::RenderTargetD3D12*>(canvas->backing()) : nullptr;
  if (!target || !target->targetTexture()) return nullptr;
  return wrapRenderTarget(target->targetTexture()->resource(), target->width(), target->height(), false);
}

// Brings the renderer's target into the render target state when a list is open, then wraps it. A
// null or foreign target gives null.
rcp<TextureView> ContextD3D12::wrapTarget(gpu::RenderTarget* renderTarget) {
  auto* target = dynamic_cast<gpu::RenderTargetD3D12*>(renderTarget);
  if (!target || !target->targetTexture()) return nullptr;
  gpu::D3D12Texture* native = target->targetTexture();
  auto* manager = static_cast<gpu::D3D12ResourceManager*>(native->manager());
  if (m_list && manager && native->lastState() != D3D12_RESOURCE_STATE_RENDER_TARGET)
    manager->transitionResource(m_list, native, D3D12_RESOURCE_STATE_RENDER_TARGET);
  rcp<TextureView> view = wrapRenderTarget(native->resource(), target->width(), target->height(), true);
  if (view) {
    // The pass returns the target to the state the renderer has recorded for it.
    auto* texture = static_cast<TextureD3D12*>(view->texture());
    // Read after the transition above, so the tracked state and the state to return to both match
    // what the renderer has on record, replacing the common state that wrapRenderTarget assumed.
    texture->m_state = texture->m_restState = native->lastState();
  }
  return view;
}

}  // namespace rive::ore
