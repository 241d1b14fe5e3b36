// The streams' blob append, and the registry of live command streams: a set
// of addresses under one mutex.
#include "rive/renderer/ore/cmd/live_command_streams.hpp"

#include <cstdint>
#include <unordered_set>

#include "fnv1a.h"

namespace rive::cmd {

namespace {

// FNV-1a over the address's 8 bytes.
struct AddressHash {
  size_t operator()(const void* address) const {
    const uint64_t value = reinterpret_cast<uintptr_t>(address);
    return static_cast<size_t>(ulvo::text::fnv1a64(reinterpret_cast<const uint8_t*>(&value), sizeof value));
  }
};

struct Registry {
  std::mutex mutex;
  std::unordered_set<const void*, AddressHash> streams;
};

// Never destroyed: resources may die on any thread during process exit.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

uint64_t appendAlignedBlob(std::vector<uint8_t>& blobs, const void* bytes, size_t length) {
  blobs.resize((blobs.size() + 7) & ~size_t(7), 0);
  const uint64_t offset = blobs.size();
  if (bytes && length)
    blobs.insert(blobs.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  return offset;
}

void registerCommandStream(const void* stream) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams.insert(stream);
}

void unregisterCommandStream(const void* stream) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams.erase(stream);
}

std::unique_lock<std::mutex> lockLiveCommandStreams() { return std::unique_lock<std::mutex>(registry().mutex); }

bool isLiveCommandStream(const void* stream) { return registry().streams.count(stream) != 0; }

}  // namespace rive::cmd
