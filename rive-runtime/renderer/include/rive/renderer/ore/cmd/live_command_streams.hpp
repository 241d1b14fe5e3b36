// The process-wide registry of live command streams (2D and ore). A stream
// is registered while its recording lives; a resource that dies on any thread
// reaches its stream only through the registry, so a release posted after the
// recording is gone is dropped. Lock order: the registry, then the stream.
#pragma once

#include <mutex>

namespace rive::cmd {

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
