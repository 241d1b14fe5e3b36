// What the 2D and ore command streams share: their 8-aligned blob area, and
// the process-wide registry of live command streams. A stream
// is registered while its recording lives; a resource that dies on any thread
// reaches its stream only through the registry, so a release posted after the
// recording is gone is dropped. Lock order: the registry, then the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rive::cmd {

// Pads `blobs` with zeros to a multiple of 8, then appends the bytes; returns
// the padded offset (a null or empty source only pads).
uint64_t appendAlignedBlob(std::vector<uint8_t>& blobs, const void* bytes, size_t length);

void registerCommandStream(const void* stream);
void unregisterCommandStream(const void* stream);

// The registry's lock, and whether a stream is registered (under the lock).
std::unique_lock<std::mutex> lockLiveCommandStreams();
bool isLiveCommandStream(const void* stream);

// Runs `post` under the registry's lock when the stream is registered.
template <typename Post>
bool postToLiveCommandStream(const void* stream, Post&& post) {
  std::unique_lock<std::mutex> lock = lockLiveCommandStreams();
  if (!isLiveCommandStream(stream)) return false;
  post();
  return true;
}

}  // namespace rive::cmd
