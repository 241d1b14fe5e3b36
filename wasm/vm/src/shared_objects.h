// The kinds of shared object that lanes exchange data through; each keeps
// its state in its shared block: the common words (kind, spin lock, asked
// size), the kind's header words, then the payload.
#pragma once

#include "shared_handles.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace rive {

// A 32-bit word of a shared block, used atomically.
inline std::atomic_ref<uint32_t> sharedWord(uint8_t* block, uint64_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(block + offset));
}
// 64-bit counters as two 32-bit halves (low, then high): the high half
// follows the low one's wrap.
void sharedIncrement(uint8_t* block, uint64_t offset);
uint64_t sharedSequence(uint8_t* block, uint64_t offset);

// Holds the block's spin lock for its scope.
class SharedBlockLock {
 public:
  explicit SharedBlockLock(const SharedObject& object);
  ~SharedBlockLock();
  SharedBlockLock(const SharedBlockLock&) = delete;
  SharedBlockLock& operator=(const SharedBlockLock&) = delete;

 private:
  std::atomic_ref<uint32_t> m_word;
};

// A waitable sequence that counts notifications; the threads waiting on it
// register their wake-up counters.
class SharedSignal : public SharedObject {
 public:
  SharedSignal();
  bool isValid() const override { return block() != nullptr; }
  // Raises the sequence and wakes every registered waiter.
  void notify();
  void close(std::vector<uint32_t>& release) override;
  uint64_t sequence() const { return sharedSequence(block(), kSequence); }
  // One thread may register several times; each add is matched by a remove.
  void addWaiter(EventCount* waiter);
  void removeWaiter(EventCount* waiter);
  uint32_t waiterCount() const;

 private:
  static constexpr uint64_t kWaiters = 12, kCapacity = 16, kSequence = 20, kHeader = 28;
  std::vector<EventCount*> m_waiters;
  std::vector<uint32_t> m_counts;
};

// Immutable bytes.
class SharedBlob : public SharedObject {
 public:
  SharedBlob(const uint8_t* bytes, uint32_t length);
  uint32_t size() const { return m_size; }
  // Bytes copied from `offset`: none at or past the end.
  uint32_t read(uint32_t offset, uint8_t* out, uint32_t capacity) const;

 private:
  uint32_t m_size;
};

}  // namespace rive
