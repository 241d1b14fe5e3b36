// The 2D command stream's blobs, ids and releases, and the registry of live
// streams.
#include "command_stream.h"

namespace rive::cmd {

uint64_t DeferredCommandBuffer::appendBlob(const void* bytes, size_t length) {
  return appendAlignedBlob(blobs, bytes, length);
}

// Recycled ids come back last in, first out, with the generation drainReleases has already raised.
// The free lists have no lock, so this and drainReleases must not run at the same time.
ResourceId DeferredCommandBuffer::allocate(ResourceKind kind) {
  std::vector<ResourceId>& free = m_freeLists[static_cast<int>(kind)];
  if (!free.empty()) {
    const ResourceId id = free.back();
    free.pop_back();
    return id;
  }
  return {m_counters[static_cast<int>(kind)]++, 0};
}

void DeferredCommandBuffer::postRelease(ResourceKind kind, ResourceId id) {
  std::lock_guard lock(m_releaseMutex);
  m_releases.push_back({kind, id});
}

size_t DeferredCommandBuffer::pendingReleases() {
  std::lock_guard lock(m_releaseMutex);
  return m_releases.size();
}

void DeferredCommandBuffer::drainReleases() {
  // Swapping the list out keeps the lock short, and other threads can go on posting while the
  // commands are written.
  std::vector<Release> releases;
  {
    std::lock_guard lock(m_releaseMutex);
    releases.swap(m_releases);
  }
  for (const Release& release : releases) {
    op(Op::releaseResource);
    u8(static_cast<uint8_t>(release.kind));
    zeros(3);
    u32(release.id.index);
    u32(release.id.generation);
    // Index 3 with generation 0 returns as (3, 1), which tells the new holder from the old. An
    // index at the highest generation is retired, since raising it would wrap to 0.
    if (release.id.generation != 0xFFFFFFFF)
      m_freeLists[static_cast<int>(release.kind)].push_back({release.id.index, release.id.generation + 1});
  }
}

uint32_t DeferredCommandBuffer::externalId(const RenderImage* image) {
  auto [at, added] = externalIndices.try_emplace(image, static_cast<uint32_t>(externalImages.size()));
  // The reference keeps the image alive until resetFrame, so its address stays a unique key for
  // the frame.
  if (added) externalImages.push_back(ref_rcp(const_cast<RenderImage*>(image)));
  return at->second | kExternalBit;
}

bool postDeferredResourceRelease(DeferredCommandBuffer* stream, ResourceKind kind, ResourceId id) {
  return postToLiveCommandStream(stream, [&] { stream->postRelease(kind, id); });
}

}  // namespace rive::cmd
