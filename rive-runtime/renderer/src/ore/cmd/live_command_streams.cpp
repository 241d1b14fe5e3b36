// The registry of live command streams: a set of addresses under one mutex.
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
