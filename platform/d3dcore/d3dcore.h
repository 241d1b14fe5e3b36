// The device core shared by the Direct3D 11 and Direct3D 12 stand-ins and the
// soft GPU: the one adapter, device health, resource memory, fences and the
// kernel objects behind shared handles. Everything here is plain memory on
// the CPU; a second device opening a shared handle gets the same Resource or
// Fence object, so it really sees the same bytes and the same signals.
//
// Resource memory layout (the soft GPU reads and writes it directly):
//  - Subresource index = mip + arraySlice * mipLevels (Direct3D 11 order; a
//    3-D texture has one array slice and each mip holds `depth` slices).
//  - Each subresource starts at `layout(i).offset` bytes into `data()`, on a
//    kSubresourceAlignment boundary. Rows are rows of texels, or of 4x4 blocks
//    for block-compressed formats; `rowPitch` is the distance between rows and
//    is at least width-in-blocks * bytesPerBlock, rounded up to kRowPitchAlignment
//    for textures (buffers are one tight row). `depthPitch` is rowPitch * rows;
//    a subresource holds `depth` depth slices.
//  - A multisampled texture stores each pixel's `sampleCount` samples next to
//    each other, so a pixel takes bytesPerBlock * sampleCount bytes of a row.
//  - New memory is zero.
// Access is not locked: as on a GPU, callers order their reads and writes with
// fences (or by running on one thread).
#pragma once

#include <windows.h>
#include <dxgiformat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel_object.h"

namespace ulvo::d3dcore {

inline constexpr uint32_t kRowPitchAlignment = 256;
inline constexpr uint32_t kSubresourceAlignment = 512;

// Facts about one DXGI format. `family` groups the formats of one typeless
// family (casts and copies are allowed within it); 0 means a family of one.
struct FormatInfo {
  uint16_t bytesPerBlock;  // bytes per texel, or per 4x4 block when compressed
  uint8_t blockSize;       // 1, or 4 for block-compressed formats
  uint8_t family;
  bool typeless;
  bool depthStencil;
  bool blockCompressed() const { return blockSize > 1; }
};

// Null for DXGI_FORMAT_UNKNOWN and for formats the stand-in does not store
// (planar video, packed 4:2:2, palettised).
const FormatInfo* formatInfo(DXGI_FORMAT format);
// The same format or two members of one typeless family.
bool sameFormatFamily(DXGI_FORMAT a, DXGI_FORMAT b);

// The single adapter of this machine: a software adapter with a fixed LUID,
// shared by every device and factory in the process.
struct AdapterInfo {
  LUID luid;
  const wchar_t* description;
  uint32_t vendorId;
  uint32_t deviceId;
  uint64_t dedicatedVideoMemory;
  uint64_t sharedSystemMemory;
};
const AdapterInfo& adapter();
bool sameLuid(const LUID& a, const LUID& b);

// Health of one device. Removal is one-way; the first reason sticks.
class DeviceHealth {
 public:
  // S_OK while healthy.
  HRESULT removedReason() const { return reason_.load(std::memory_order_acquire); }
  bool removed() const { return FAILED(removedReason()); }
  void remove(HRESULT reason);

 private:
  std::atomic<HRESULT> reason_{S_OK};
};

enum class Dimension : uint8_t { buffer, texture1D, texture2D, texture3D };

struct ResourceDesc {
  Dimension dimension = Dimension::buffer;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;  // UNKNOWN for buffers
  uint32_t width = 0;                        // bytes for buffers
  uint32_t height = 1;
  uint32_t depth = 1;  // 3-D textures only
  uint32_t arraySize = 1;
  uint32_t mipLevels = 1;  // resolved: never 0
  uint32_t sampleCount = 1;
  // The Direct3D 11 usage, bind and misc flags it was made with; a device that
  // opens the resource through a shared handle describes it from these.
  uint32_t usage = 0;
  uint32_t bindFlags = 0;
  uint32_t miscFlags = 0;
};

struct SubresourceLayout {
  size_t offset;
  uint32_t rowPitch;
  uint32_t depthPitch;
  uint32_t width;   // texels of this mip
  uint32_t height;  // texels of this mip
  uint32_t depth;   // depth slices of this mip
  uint32_t rows;    // rows of texels or blocks
  uint32_t mip;
  uint32_t arraySlice;
};

// Size of mip `mip` of an extent (never below 1).
inline uint32_t mipExtent(uint32_t extent, uint32_t mip) { return mip >= 32 ? 1 : std::max(1u, extent >> mip); }
// The number of mips of a full chain for the largest extent.
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth);

class Resource {
 public:
  // Null when the description cannot be stored (unknown format, zero extents,
  // too many mips, or more memory than a resource may hold).
  static std::shared_ptr<Resource> make(const ResourceDesc& desc);

  const ResourceDesc& desc() const { return desc_; }
  const FormatInfo* format() const { return format_; }  // null for buffers
  uint32_t subresourceCount() const { return static_cast<uint32_t>(layouts_.size()); }
  const SubresourceLayout& layout(uint32_t subresource) const { return layouts_[subresource]; }
  std::byte* data() { return memory_.get(); }
  const std::byte* data() const { return memory_.get(); }
  size_t size() const { return size_; }
  std::byte* subresourceData(uint32_t subresource) { return memory_.get() + layouts_[subresource].offset; }

  // The legacy (global, never closed by its users) shared handle of the resource,
  // made on first ask; it lives as long as the resource. A CloseHandle on it,
  // which the platform refuses, ends it early here: it then opens nothing.
  HANDLE legacyHandle();
  ~Resource();

 private:
  Resource() = default;
  std::weak_ptr<Resource> self_;
  std::once_flag legacyOnce_;
  class SharedObject* legacy_ = nullptr;
  ResourceDesc desc_;
  const FormatInfo* format_ = nullptr;
  std::vector<SubresourceLayout> layouts_;
  struct Free {
    void operator()(std::byte* memory) const { std::free(memory); }
  };
  std::unique_ptr<std::byte, Free> memory_;
  size_t size_ = 0;
};

// A monitored fence: a 64-bit value that only the signals move, with waiters.
class Fence {
 public:
  explicit Fence(uint64_t initialValue) : value_(initialValue) {}
  ~Fence();
  uint64_t completedValue() const { return value_.load(std::memory_order_acquire); }
  // Sets the value (which may go down, as on the platform) and sets the events
  // of waiters whose value is reached.
  void signal(uint64_t value);
  // Sets the event once the value reaches `value` (at once when it already has).
  // The fence holds its own handle to the event, so the caller may close it.
  // False when `event` is not an event handle.
  bool setEventOnCompletion(uint64_t value, HANDLE event);
  // Blocks until the value reaches `value` or `milliseconds` pass (INFINITE waits
  // for ever); true when reached.
  bool waitFor(uint64_t value, uint32_t milliseconds);
  // Runs `callback` once the value reaches `value`: at once on this thread when
  // it already has, else on the thread that signals. Queues use it to resume
  // work held behind a GPU-side wait.
  void onCompletion(uint64_t value, std::function<void()> callback);

 private:
  struct Waiter {
    uint64_t value;
    HANDLE event;  // null for a callback
    std::function<void()> callback;
  };
  std::atomic<uint64_t> value_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Waiter> waiters_;
};

// Commands of a context or queue held behind GPU-side waits, in order. Shared
// with the fences' completion callbacks, which may outlive their owner.
struct HeldCommands {
  struct Entry {
    std::shared_ptr<d3dcore::Fence> fence;  // a wait, or null for a command
    uint64_t value;
    std::function<void()> run;
  };
  // Recursive: a held Signal may complete a wait of this same queue.
  std::recursive_mutex mutex;
  std::deque<Entry> entries;
  std::atomic<bool> held{false};
  bool alive = true;
  // Runs entries up to the first wait whose fence is short of its value.
  void drainLocked();
};

// What a shared handle stands for.
class SharedObject : public win32::KernelObject {
 public:
  enum class Kind : uint8_t { legacyResource, ntResource, ntFence };
  // An NT handle to a resource, or the legacy handle (which only watches the
  // resource, since the resource owns it).
  SharedObject(Kind kind, const std::shared_ptr<Resource>& resource);
  // Drops the resource's own count of its legacy handle, unless a stray
  // CloseHandle already ended it.
  static void releaseLegacy(SharedObject* object, const Resource* owner);
  explicit SharedObject(std::shared_ptr<Fence> fence);
  ~SharedObject() override;

  Kind kind() const { return kind_; }
  // Null once the resource of a legacy handle is gone.
  std::shared_ptr<Resource> resource() const;
  const std::shared_ptr<Fence>& fence() const { return fence_; }

 private:
  Kind kind_;
  std::shared_ptr<Resource> resource_;
  std::weak_ptr<Resource> legacyResource_;
  const Resource* legacyOwner_ = nullptr;
  std::shared_ptr<Fence> fence_;
};

// The shared object behind a handle, or null when the handle is not a live
// shared handle (checked against the live set before it is touched, so stale
// or made-up handles are refused rather than followed). The caller receives a
// handle count of its own and gives it back with win32::KernelObject::closeHandle.
SharedObject* acquireShared(HANDLE handle);

// A new NT handle (handle count 1, closed with CloseHandle).
HANDLE makeNtHandle(const std::shared_ptr<Resource>& resource);
HANDLE makeNtHandle(const std::shared_ptr<Fence>& fence);

}  // namespace ulvo::d3dcore
