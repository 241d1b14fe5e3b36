// The ore stream's blobs, foreign ids, release queue and reader.
#include "rive/renderer/ore/cmd/ore_command_buffer.hpp"

#include "rive/renderer/ore/cmd/live_command_streams.hpp"

#include <algorithm>
#include <iterator>

namespace rive::ore::cmd {

// Keeps what a recorded ore stream needs besides its raw commands: blobs for text and arrays, a
// table of the resources it refers to, and a mutex-guarded queue of released ids. Recording
// appends bytes and refers to them by offset and length, and gives resources an index. The reader
// walks the commands with one cursor, opcode first and payload next, and looks up blobs without
// moving it. A read past the end sets the overrun flag and leaves the cursor in place, so callers
// test the flag after reading.
const char* oreOpName(uint32_t op) {
  // The position is the opcode: the entry at index 9 names opcode 9.
  static const char* const kNames[] = {"beginRenderPass",
                                       "setPipeline",
                                       "setVertexBuffer",
                                       "setIndexBuffer",
                                       "setBindGroup",
                                       "setViewport",
                                       "setScissorRect",
                                       "setStencilReference",
                                       "setBlendColor",
                                       "draw",
                                       "drawIndexed",
                                       "finish",
                                       "makeBuffer",
                                       "makeTexture",
                                       "makeSampler",
                                       "makeShaderModule",
                                       "makeBindGroupLayout",
                                       "makeTextureView",
                                       "makePipeline",
                                       "makeBindGroup",
                                       "bufferUpdate",
                                       "textureUpload",
                                       "destroyResource",
                                       "wrapCanvasView",
                                       "makeRayMesh",
                                       "makeRayScene",
                                       "buildRayScene",
                                       "setRayScene",
                                       "refitRayMesh",
                                       "makeComputePipeline",
                                       "bindGroupStorageBuffers",
                                       "beginComputePass",
                                       "dispatch",
                                       "finishComputePass",
                                       "setRayMeshRestBuffer"};
  // Stops the build when an op is added without a name. It compares counts and does not notice two
  // names swapped.
  static_assert(std::size(kNames) == kLastOreOp + 1);
  return op <= kLastOreOp ? kNames[op] : "?";
}

uint64_t OreCommandBuffer::appendBlob(const void* bytes, size_t length) {
  return rive::cmd::appendAlignedBlob(blobs, bytes, length);
}

BlobRef OreCommandBuffer::blob(const void* bytes, size_t length) {
  if (!bytes) return {};
  // Offsets fall on multiples of 8: after 13 bytes of blobs the next one starts at 16.
  return {appendBlob(bytes, length), static_cast<uint32_t>(length)};
}

// The terminator is stored too, so an empty string has length 1 and stays distinct from null.
BlobRef OreCommandBuffer::text(const char* text) { return text ? blob(text, std::strlen(text) + 1) : BlobRef{}; }

uint32_t OreCommandBuffer::resourceId(Resource* resource) {
  if (!resource) return kNoIndex;
  // With a resolver set, the resource is neither listed nor retained here.
  if (resolver) return resolver(resource);
  // The candidate index is the current table size: the first resource gets 0, the second 1, and a
  // repeated one keeps its earlier index.
  auto [at, added] = m_resourceIds.try_emplace(resource, static_cast<uint32_t>(m_resources.size()));
  // The reference keeps the resource alive, so its address cannot be reused by another object
  // while it is a key in the map.
  if (added) m_resources.push_back(ref_rcp(resource));
  return at->second;
}

void OreCommandBuffer::postRelease(OreId id) {
  std::lock_guard lock(m_releaseMutex);
  m_releases.push_back(id);
}

std::vector<OreId> OreCommandBuffer::takeReleases() {
  std::lock_guard lock(m_releaseMutex);
  // The queue is emptied under the lock, so an id posted later waits for the next call.
  return std::move(m_releases);
}

uint32_t OreStreamReader::opcode() {
  if (remaining() < 4) {
    m_overrun = true;
    return 0;
  }
  uint32_t op;
  std::memcpy(&op, m_commands.data() + m_cursor, 4);
  m_cursor += 4;
  return op;
}

OrePayload OreStreamReader::payload(size_t size) {
  OrePayload p;
  size = std::min(size, sizeof p.bytes);
  if (remaining() < size) {
    m_overrun = true;
    return p;  // zeros for the whole command; the cursor stays
  }
  if (size) std::memcpy(p.bytes, m_commands.data() + m_cursor, size);
  m_cursor += size;
  return p;
}

BlobView OreStreamReader::blob(BlobRef ref) const {
  // The length is compared with what is left after the offset, which avoids an overflowing sum:
  // with 100 bytes, offset 96 and length 8, 8 exceeds 4 and the blob is absent.
  if (ref.length == kAbsentLength || ref.offset > m_blobs.size() || ref.length > m_blobs.size() - ref.offset) return {};
  return {m_blobs.data() + ref.offset, ref.length, true};
}

}  // namespace rive::ore::cmd
