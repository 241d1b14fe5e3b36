// The 2D command stream of a deferred session: a byte vector of commands
// (one opcode byte, then a payload of fixed size for that opcode, all fields
// little-endian, no alignment) and a side vector of 8-aligned blobs. It also
// owns the id allocation of recorded resources and the list of releases that
// dying resources post from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fnv1a.h"
#include "rive/renderer/ore/cmd/live_command_streams.hpp"
#include "rive/math/mat2d.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"

namespace rive::cmd {

enum class Op : uint8_t {
  makeRenderPath = 0,
  makeEmptyRenderPath = 1,
  makeRenderPaint = 2,
  makeLinearGradient = 3,
  makeRadialGradient = 4,
  makeAngularGradient = 5,
  decodeImage = 6,
  makeRenderBuffer = 7,
  bufferContents = 8,
  makeImageMeshInstances = 9,
  instancesContents = 10,
  releaseResource = 11,
  rewind = 12,
  fillRule = 13,
  addRawPath = 14,
  addRenderPath = 15,
  style = 16,
  color = 17,
  thickness = 18,
  join = 19,
  cap = 20,
  strokeAlignment = 21,
  feather = 22,
  paintAmount = 23,
  blendMode = 24,
  shader = 25,
  shaderTransform = 26,
  image = 27,
  invalidateStroke = 28,
  save = 29,
  restore = 30,
  transform = 31,
  drawPath = 32,
  clipPath = 33,
  clipPathWithOptions = 34,
  drawImage = 35,
  drawImageMesh = 36,
  drawImageMeshInstanced = 37,
  modulateOpacity = 38,
  modulateColor = 39,
  applyLayerMask = 40,
  canvasContentBegin = 41,
  canvasContentEnd = 42,
  newVersion = 43,
  sampledCanvas = 44,
};
constexpr uint8_t kLastOp = 44;

// Payload bytes after each opcode byte.
inline constexpr uint8_t kPayloadSize[kLastOp + 1] = {40, 8,  8,  48, 40, 32, 32, 16, 16, 12, 16, 12, 4,  8,  32,
                                                      32, 8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  28, 36, 4,  0,
                                                      0,  24, 16, 8,  16, 16, 48, 48, 4,  8,  8,  8,  4,  12, 4};

// A field read at p (little-endian and unaligned, as the host is).
template <typename T>
T readField(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// 1 resource commands, 2 draws, 3 releases: the replay's passes.
constexpr uint8_t commandClass(uint8_t op) {
  if (op == 11) return 3;
  if ((op >= 29 && op <= 42) || op == 44) return 2;
  return 1;
}

enum class ResourceKind : uint8_t { path = 0, paint = 1, shader = 2, image = 3, buffer = 4, instances = 5 };
constexpr int kResourceKinds = 6;

constexpr uint32_t kNoId = 0xFFFFFFFF;
constexpr uint32_t kExternalBit = 0x80000000u;
constexpr uint64_t kScreenBit = uint64_t(1) << 63;

// Hashes a 64-bit key (an address, or an index and version) by its bytes.
struct Fnv1aKey {
  size_t operator()(uint64_t key) const {
    return static_cast<size_t>(::ulvo::text::fnv1a64(reinterpret_cast<const uint8_t*>(&key), sizeof key));
  }
  size_t operator()(const void* address) const { return (*this)(reinterpret_cast<uintptr_t>(address)); }
};

struct ResourceId {
  uint32_t index = 0;
  uint32_t generation = 0;
};

class DeferredCommandBuffer {
 public:
  DeferredCommandBuffer() = default;
  DeferredCommandBuffer(const DeferredCommandBuffer&) = delete;
  DeferredCommandBuffer& operator=(const DeferredCommandBuffer&) = delete;

  // Pads the blobs to a multiple of 8, then appends; the offset of the first
  // appended byte (an empty or null source appends nothing).
  uint64_t appendBlob(const void* bytes, size_t length);

  void op(Op value) { commands.push_back(static_cast<uint8_t>(value)); }
  void u8(uint8_t value) { commands.push_back(value); }
  void zeros(size_t count) { commands.insert(commands.end(), count, 0); }
  void u16(uint16_t value) { put(&value, 2); }
  void u32(uint32_t value) { put(&value, 4); }
  void u64(uint64_t value) { put(&value, 8); }
  void f32(float value) { put(&value, 4); }
  void mat(const Mat2D& m) {
    for (int i = 0; i < 6; ++i) f32(m[i]);
  }

  // Pops the kind's free list, or takes a fresh index with generation 0.
  ResourceId allocate(ResourceKind kind);
  // Called by a resource's release guard, from any thread.
  void postRelease(ResourceKind kind, ResourceId id);
  // Writes a release command for every posted release and frees the ids.
  void drainReleases();
  size_t pendingReleases();

  // Empties commands and blobs and moves to the next frame.
  void resetFrame() {
    commands.clear();
    blobs.clear();
    externalImages.clear();
    externalIndices.clear();
    ++frameEpoch;
  }

  // The external id (bit 31 set) of an image this stream did not make,
  // registered on first use in the frame.
  uint32_t externalId(const RenderImage* image);

  std::vector<uint8_t> commands;
  std::vector<uint8_t> blobs;
  uint32_t frameEpoch = 0;
  // The frame's external images: the index of an image is its position.
  std::vector<rcp<RenderImage>> externalImages;
  std::unordered_map<const RenderImage*, uint32_t> externalIndices;

 private:
  void put(const void* value, size_t size) {
    const size_t at = commands.size();
    commands.resize(at + size);
    std::memcpy(commands.data() + at, value, size);
  }

  struct Release {
    ResourceKind kind;
    ResourceId id;
  };
  uint32_t m_counters[kResourceKinds] = {};
  std::vector<ResourceId> m_freeLists[kResourceKinds];
  std::mutex m_releaseMutex;
  std::vector<Release> m_releases;
};

// A stream is registered in the live-stream registry while its session
// lives, so a resource that outlives its session posts nothing (its index is
// never reused). Resources share the ownership of their stream, so its
// address cannot be taken by another stream while one of them lives.
// The release guard of a recorded 2D resource, from any thread; false when
// the stream is no longer registered (the release is dropped).
bool postDeferredResourceRelease(DeferredCommandBuffer* stream, ResourceKind kind, ResourceId id);

}  // namespace rive::cmd
