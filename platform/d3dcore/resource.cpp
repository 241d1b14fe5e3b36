// The adapter, device health and resource memory of the device core.
#include <new>

#include "d3dcore.h"

namespace ulvo::d3dcore {
namespace {

// Larger resources are refused as the platform refuses them (E_OUTOFMEMORY at
// the API); this keeps a mistaken size from taking the machine's memory.
constexpr uint64_t kMaxResourceBytes = uint64_t(2) << 30;

// Rounds up by integer division, so the alignment need not be a power of two but must not be 0.
// With alignment 8, 13 becomes 20 / 8 * 8 = 16, and 16 stays 16.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

const AdapterInfo& adapter() {
  // A made-up but fixed LUID: the same in every process, never 0.
  static const AdapterInfo info{{0x00005d11u, 0}, L"Ulvo Soft GPU (CPU)", 0x1414, 0x008c, 0, uint64_t(4) << 30};
  return info;
}

bool sameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// The exchange succeeds only while the reason is still S_OK, so the first removal wins and later
// ones leave it unchanged. A reason that is not a failure is replaced, since storing S_OK would
// leave the device looking healthy.
void DeviceHealth::remove(HRESULT reason) {
  HRESULT expected = S_OK;
  reason_.compare_exchange_strong(expected, FAILED(reason) ? reason : DXGI_ERROR_DEVICE_REMOVED,
                                  std::memory_order_acq_rel);
}

// Halves the largest extent down to 1, counting the full-size level: 256x64x1 gives 9.
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t largest = std::max({width, height, depth});
  uint32_t count = 1;
  while (largest > 1) {
    largest >>= 1;
    ++count;
  }
  return count;
}

std::shared_ptr<Resource> Resource::make(const ResourceDesc& desc) {
  if (desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.arraySize == 0 || desc.mipLevels == 0 ||
      desc.sampleCount == 0)
    return nullptr;
  const FormatInfo* format = nullptr;
  if (desc.dimension == Dimension::buffer) {
    if (desc.height != 1 || desc.depth != 1 || desc.arraySize != 1 || desc.mipLevels != 1 || desc.sampleCount != 1)
      return nullptr;
  } else {
    format = formatInfo(desc.format);
    if (format == nullptr) return nullptr;
    if (desc.mipLevels > fullMipCount(desc.width, desc.height, desc.depth)) return nullptr;
    if (desc.sampleCount > 1 && (desc.mipLevels != 1 || desc.dimension != Dimension::texture2D)) return nullptr;
  }

  std::shared_ptr<Resource> resource(new (std::nothrow) Resource());
  if (!resource) return nullptr;
  resource->desc_ = desc;
  resource->format_ = format;
  resource->layouts_.reserve(size_t(desc.arraySize) * desc.mipLevels);
  uint64_t offset = 0;
  // Mips run fastest, so a subresource sits at index mip + slice * mipLevels, the usual Direct3D
  // numbering.
  for (uint32_t slice = 0; slice < desc.arraySize; ++slice) {
    for (uint32_t mip = 0; mip < desc.mipLevels; ++mip) {
      SubresourceLayout layout{};
      layout.mip = mip;
      layout.arraySlice = slice;
      layout.width = mipExtent(desc.width, mip);
      layout.height = mipExtent(desc.height, mip);
      layout.depth = mipExtent(desc.depth, mip);
      uint64_t rowBytes;
      // A buffer is one row of exactly its width in bytes, without row alignment.
      if (format == nullptr) {
        rowBytes = desc.width;
        layout.rows = 1;
      } else {
        // Partial blocks count as whole ones: a BC1 level 10 pixels wide needs (10 + 3) / 4 = 3
        // blocks, or 24 bytes before alignment.
        uint32_t blocksWide = (layout.width + format->blockSize - 1) / format->blockSize;
        layout.rows = (layout.height + format->blockSize - 1) / format->blockSize;
        rowBytes = alignUp(uint64_t(blocksWide) * format->bytesPerBlock * desc.sampleCount, kRowPitchAlignment);
      }
      uint64_t depthPitch = rowBytes * layout.rows;
      uint64_t bytes = depthPitch * layout.depth;
      // Checked before the pitches are narrowed to 32 bits below.
      if (rowBytes > UINT32_MAX || depthPitch > UINT32_MAX || offset + bytes > kMaxResourceBytes) return nullptr;
      layout.offset = size_t(offset);
      layout.rowPitch = uint32_t(rowBytes);
      layout.depthPitch = uint32_t(depthPitch);
      resource->layouts_.push_back(layout);
      offset = alignUp(offset + bytes, kSubresourceAlignment);
    }
  }
  resource->size_ = size_t(offset);
  // calloc: large blocks come as untouched zero pages, so a new texture costs no clearing.
  resource->memory_.reset(static_cast<std::byte*>(std::calloc(resource->size_, 1)));
  if (!resource->memory_) return nullptr;
  // A weak reference, so the resource does not keep itself alive; legacyHandle locks it later.
  resource->self_ = resource;
  return resource;
}

// Created on first request and then reused, so repeated calls return the same handle value.
HANDLE Resource::legacyHandle() {
  std::call_once(legacyOnce_, [this] { legacy_ = new SharedObject(SharedObject::Kind::legacyResource, self_.lock()); });
  return legacy_;
}

// The handle may already have been closed elsewhere; releaseLegacy checks that it is still live
// and belongs to this resource.
Resource::~Resource() {
  if (legacy_ != nullptr) SharedObject::releaseLegacy(legacy_, this);
}

}  // namespace ulvo::d3dcore
