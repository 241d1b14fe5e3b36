// The ore command stream: what a recording of scripted GPU work appends and
// the replay reads back. A command is a u32 opcode and a payload whose size
// the opcode fixes, little-endian, unpadded; bytes too large or too variable
// for a payload go to an 8-aligned blob area that payloads name with 16-byte
// blob references {u64 offset, u32 length (0xFFFFFFFF absent), u32 0}.
// Writer and reader live in one process; the reader still treats every field
// as outside input.
#pragma once

#include "rive/renderer/ore/ore_resource.hpp"
#include "rive/span.hpp"

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rive::ore::cmd {

enum class OreOp : uint32_t {
  beginRenderPass = 0,
  setPipeline = 1,
  setVertexBuffer = 2,
  setIndexBuffer = 3,
  setBindGroup = 4,
  setViewport = 5,
  setScissorRect = 6,
  setStencilReference = 7,
  setBlendColor = 8,
  draw = 9,
  drawIndexed = 10,
  finish = 11,
  makeBuffer = 12,
  makeTexture = 13,
  makeSampler = 14,
  makeShaderModule = 15,
  makeBindGroupLayout = 16,
  makeTextureView = 17,
  makePipeline = 18,
  makeBindGroup = 19,
  bufferUpdate = 20,
  textureUpload = 21,
  destroyResource = 22,
  wrapCanvasView = 23,
  makeRayMesh = 24,
  makeRayScene = 25,
  buildRayScene = 26,
  setRayScene = 27,
  refitRayMesh = 28,
  makeComputePipeline = 29,
  bindGroupStorageBuffers = 30,
  beginComputePass = 31,
  dispatch = 32,
  finishComputePass = 33,
  setRayMeshRestBuffer = 34,
};
constexpr uint32_t kLastOreOp = 34;
constexpr uint32_t kLargestOrePayload = 184;

inline constexpr uint8_t kOrePayloadSize[kLastOreOp + 1] = {152, 4,  12, 12,  24, 24, 16,  4,  16, 16, 20, 0,
                                                            48,  48, 48, 144, 48, 32, 184, 88, 24, 64, 8,  16,
                                                            64,  32, 24, 4,   8,  64, 24,  0,  12, 0,  8};

// The opcode's name ("makeBuffer"), "?" past the table.
const char* oreOpName(uint32_t op);
// Resource commands (12 to 26, 28 to 30, 34), replayed apart from pass commands.
constexpr bool isOreResourceOp(uint32_t op) { return (op >= 12 && op <= 26) || (op >= 28 && op <= 30) || op == 34; }

constexpr uint32_t kNoIndex = 0xFFFFFFFF;
constexpr uint32_t kForeignBit = 0x80000000u;
constexpr uint32_t kAbsentLength = 0xFFFFFFFF;

struct OreId {
  uint32_t index = 0;
  uint32_t generation = 0;
  friend bool operator==(const OreId&, const OreId&) = default;
};

struct BlobRef {
  uint64_t offset = 0;
  uint32_t length = kAbsentLength;
};

class OreCommandBuffer {
 public:
  OreCommandBuffer() = default;
  OreCommandBuffer(const OreCommandBuffer&) = delete;
  OreCommandBuffer& operator=(const OreCommandBuffer&) = delete;

  // Pads the blob area with zeros to a multiple of 8, then appends; returns the
  // padded offset (zero bytes only pad).
  uint64_t appendBlob(const void* bytes, size_t length);
  // A blob reference to a copy of the bytes, absent for null bytes.
  BlobRef blob(const void* bytes, size_t length);
  // A text with its NUL, absent for null.
  BlobRef text(const char* text);

  void op(OreOp value) { u32(static_cast<uint32_t>(value)); }
  void u8(uint8_t value) { commands.push_back(value); }
  void u32(uint32_t value) { put(&value, 4); }
  void i32(int32_t value) { put(&value, 4); }
  void u64(uint64_t value) { put(&value, 8); }
  void f32(float value) { put(&value, 4); }
  void zeros(size_t count) { commands.insert(commands.end(), count, 0); }
  void ref(BlobRef r) {
    u64(r.offset);
    u32(r.length);
    u32(0);
  }

  // The stream id of a resource that the writer did not make: none for null,
  // the resolver's answer when one is installed, else the buffer's own index.
  uint32_t resourceId(Resource* resource);
  std::function<uint32_t(Resource*)> resolver;
  // The resource behind an index that resourceId took into the buffer's own list, or null.
  Resource* resourceAt(uint32_t index) const { return index < m_resources.size() ? m_resources[index].get() : nullptr; }

  // Releases that dying resources post from any thread (under the registry
  // of live streams); the recording thread takes them.
  void postRelease(OreId id);
  std::vector<OreId> takeReleases();

  void clear() {
    commands.clear();
    blobs.clear();
  }

  std::vector<uint8_t> commands;
  std::vector<uint8_t> blobs;

 private:
  void put(const void* value, size_t size) {
    const size_t at = commands.size();
    commands.resize(at + size);
    std::memcpy(commands.data() + at, value, size);
  }

  std::mutex m_releaseMutex;
  std::vector<OreId> m_releases;
  std::vector<rcp<Resource>> m_resources;
  std::unordered_map<const Resource*, uint32_t> m_resourceIds;
};

// One command's payload, copied out of the stream. A payload cut short by the
// stream's end reads as zeros past the end (the reader's overrun flag is set).
struct OrePayload {
  uint8_t bytes[kLargestOrePayload] = {};

  template <typename T>
  T at(size_t offset) const {
    T value{};
    if (offset + sizeof(T) <= sizeof bytes) std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
  }
  uint8_t u8(size_t offset) const { return at<uint8_t>(offset); }
  uint32_t u32(size_t offset) const { return at<uint32_t>(offset); }
  int32_t i32(size_t offset) const { return at<int32_t>(offset); }
  uint64_t u64(size_t offset) const { return at<uint64_t>(offset); }
  float f32(size_t offset) const { return at<float>(offset); }
  BlobRef ref(size_t offset) const { return {u64(offset), u32(offset + 8)}; }
};

// A blob as the reader resolves it: absent (no data) when the reference is
// absent or does not lie inside the blob area.
struct BlobView {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool present = false;
  const char* text() const {
    return present && size > 0 && data[size - 1] == '\0' ? reinterpret_cast<const char*>(data) : nullptr;
  }
};

class OreStreamReader {
 public:
  OreStreamReader(Span<const uint8_t> commands, Span<const uint8_t> blobs) : m_commands(commands), m_blobs(blobs) {}

  size_t remaining() const { return m_commands.size() - m_cursor; }
  size_t cursor() const { return m_cursor; }
  bool overrun() const { return m_overrun; }
  // The next u32; zero and overrun when fewer than 4 bytes remain.
  uint32_t opcode();
  // The next `size` bytes as a payload; what is missing reads as zeros.
  OrePayload payload(size_t size);
  BlobView blob(BlobRef ref) const;
  const Span<const uint8_t>& blobs() const { return m_blobs; }

 private:
  Span<const uint8_t> m_commands;
  Span<const uint8_t> m_blobs;
  size_t m_cursor = 0;
  bool m_overrun = false;
};

}  // namespace rive::ore::cmd
