// The kinds of shared object that lanes exchange data through; each keeps
// its state in its shared block: the common words (kind, spin lock, asked
// size), the kind's header words, then the payload.
#pragma once

#include "shared_handles.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// Lockable memory with atomic words. The lock is a flag under a mutex; a
// thread that ends its script call or lane run holding it poisons it.
class SharedRegion : public SharedObject {
 public:
  explicit SharedRegion(uint32_t size);
  // Waits until the earliest of the timeout (above 1e9 s: none of its own),
  // 2 seconds and the thread's deadline; a timeout of 0 tries once.
  bool lockUntil(double timeoutSeconds);
  void unlock();
  bool isPoisoned() const { return block() && sharedWord(block(), kPoisoned).load() != 0; }
  void poison() {
    if (block()) sharedWord(block(), kPoisoned).store(1);
  }
  uint32_t size() const { return m_size; }
  // A payload word at a multiple of 4 inside the size; none otherwise.
  uint32_t* atomicWord(uint64_t offset) const;

 private:
  static constexpr uint64_t kPoisoned = 12, kHeader = 16;
  uint32_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int32_t m_held = 0;  // -1 held
};

// A byte queue of records, each optionally carrying shared handles, with a
// data signal notified after writes and a space signal after reads.
class SharedRing : public SharedObject {
 public:
  explicit SharedRing(uint32_t capacity);
  bool isValid() const override;
  bool write(const uint8_t* bytes, uint32_t length, const uint32_t* handles, uint32_t count);
  // 0 when empty; -1 when the head record carries handles and no list was
  // given; else its data length + 1, the record taken only when the buffer
  // held it.
  int64_t read(uint8_t* buffer, uint32_t capacity, std::vector<uint32_t>* handles);
  // As read, without copying: records of more than `limit` bytes go.
  int64_t drop(uint32_t limit, std::vector<uint32_t>* handles);
  uint32_t used() const;
  void setHandles(uint32_t dataSignal, uint32_t spaceSignal);
  void close(std::vector<uint32_t>& release) override;
  uint32_t capacity() const { return m_capacity; }
  uint32_t dataSignalHandle() const;
  uint32_t spaceSignalHandle() const;
  SharedSignal* dataSignal() const { return m_data.get(); }
  SharedSignal* spaceSignal() const { return m_space.get(); }
  // What a record occupies: 4 + length, and 4 per handle and 4 for their count.
  static uint64_t recordBytes(uint32_t length, uint32_t count);

 private:
  static constexpr uint64_t kClosed = 12, kRead = 16, kUsed = 20, kDataHandle = 24, kSpaceHandle = 28, kHeader = 32;
  uint32_t word(uint32_t at) const;
  void copyOut(uint32_t at, uint8_t* out, uint32_t n) const;
  void copyIn(uint32_t at, const uint8_t* in, uint32_t n);
  // The head record's length word, handle count and data length; under the lock.
  void head(uint32_t& length, uint32_t& count, uint32_t& data) const;
  void take(uint32_t length, uint32_t count, std::vector<uint32_t>* handles);
  int64_t takeHead(uint8_t* buffer, uint32_t capacity, bool copy, uint32_t limit, std::vector<uint32_t>* handles);
  uint32_t m_capacity;
  rcp<SharedSignal> m_data, m_space;
};

// The latest value, double-buffered so that readers never block the writer.
class SharedSnapshot : public SharedObject {
 public:
  explicit SharedSnapshot(uint32_t size);
  // Superseded handles go to `released`; without a list a value with
  // handles cannot be superseded.
  bool publish(const uint8_t* bytes, uint32_t length, const uint32_t* handles, uint32_t count,
               std::vector<uint32_t>* released);
  // 0 before the first publication; -1 for a value with handles and no
  // list; else the value's data length + 1, copied when the buffer holds it.
  int64_t read(uint8_t* buffer, uint32_t capacity, std::vector<uint32_t>* handles) const;
  void close(std::vector<uint32_t>& release) override;
  uint64_t version() const { return block() ? sharedSequence(block(), kVersion) : 0; }
  uint32_t current() const { return block() ? sharedWord(block(), kCurrent).load() : 0; }
  uint32_t size() const { return m_size; }

 private:
  static constexpr uint64_t kClosed = 12, kCurrent = 16, kVersion = 20, kSequence = 28, kLength = 36, kHeader = 44;
  uint8_t* buffer(uint32_t b) const { return payload() + uint64_t(b) * m_size; }
  // The handles of the value in buffer b.
  void handlesOf(uint32_t b, std::vector<uint32_t>& out) const;
  uint32_t m_size;
};

// The region lock a thread holds, at most one: recorded when taken,
// poisoned and unlocked if still held when the call or run ends.
uint32_t heldRegionHandle();
rcp<SharedRegion> heldRegionFor(uint32_t handle);
// Records a new lock; the region recorded before is dropped, not unlocked.
void adoptHeldRegion(uint32_t handle, rcp<SharedRegion> region);
// Poisons and unlocks the region recorded before, then records the new one.
void setHeldRegion(uint32_t handle, rcp<SharedRegion> region);
void releaseHeldRegion();
rcp<SharedRegion> takeHeldRegion(uint32_t& handle);

}  // namespace rive
