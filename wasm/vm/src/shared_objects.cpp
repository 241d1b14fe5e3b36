/*
 * Carries data and wake-ups between threads in blocks of host memory. Signals, rings and snapshots
 * change their state under a spin lock in the block's second word, while regions sleep on a mutex
 * and condition variable. A ring notifies its data or space signal after dropping its own lock,
 * and snapshot readers take no lock but retry when a sequence number moves. Handles inside records
 * and values are only stored and listed here; callers retain and release them. A per-thread record
 * remembers the one region a thread has locked.
 */
#include "shared_objects.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace rive {

void sharedIncrement(uint8_t* block, uint64_t offset) {
  // The counter is 64 bits in two words, low half first. fetch_add gives the old value, so exactly
  // one thread sees 0xFFFFFFFF and carries into the high half.
  if (sharedWord(block, offset).fetch_add(1) == 0xFFFFFFFFu) sharedWord(block, offset + 4).fetch_add(1);
}

uint64_t sharedSequence(uint8_t* block, uint64_t offset) {
  // A wrap between the reads shows as a changed high half: read again.
  for (;;) {
    const uint32_t high = sharedWord(block, offset + 4).load(), low = sharedWord(block, offset).load();
    if (sharedWord(block, offset + 4).load() == high) return uint64_t(high) << 32 | low;
  }
}

// The word is 0 when free and 1 when held. The lock does not nest, so a method that holds it must
// not call another that takes it on the same object. The object must have a block.
SharedBlockLock::SharedBlockLock(const SharedObject& object) : m_word(sharedWord(object.block(), 4)) {
  uint32_t tries = 0;
  for (;;) {
    // This is reset on each turn because a failed exchange overwrites it with the value found.
    // Left at 1, the next try would match a held lock and appear to take it.
    uint32_t free = 0;
    if (m_word.compare_exchange_weak(free, 1, std::memory_order_acquire)) return;
    sharedSpinPause(tries);
  }
}

SharedBlockLock::~SharedBlockLock() { m_word.store(0, std::memory_order_release); }

// --- signals ---

SharedSignal::SharedSignal() : SharedObject(SharedKind::signal, kHeader, 0, 0) {}

void SharedSignal::notify() {
  if (!block()) return;
  // The sequence moves before anyone is woken, so a woken thread finds the new value. The lock is
  // kept during the wake-ups so that removeWaiter cannot return while its EventCount is still
  // being used.
  sharedIncrement(block(), kSequence);
  SharedBlockLock lock(*this);
  for (EventCount* waiter : m_waiters) waiter->notifyAll();
}

// A signal holds no handles; closing it only wakes its waiters.
void SharedSignal::close(std::vector<uint32_t>&) { notify(); }

void SharedSignal::addWaiter(EventCount* waiter) {
  if (!block() || !waiter) return;
  SharedBlockLock lock(*this);
  auto at = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (at != m_waiters.end()) {
    // One EventCount may be added several times and needs as many removals. m_counts runs parallel
    // to m_waiters, index by index.
    ++m_counts[size_t(at - m_waiters.begin())];
    return;
  }
  if (m_waiters.size() == m_waiters.capacity()) {
    // Room grows 4, 8, 16 and so on, and both vectors grow together.
    const size_t grown = std::max<size_t>(4, 2 * m_waiters.capacity());
    m_waiters.reserve(grown);
    m_counts.reserve(grown);
    sharedWord(block(), kCapacity).store(uint32_t(grown));
  }
  m_waiters.push_back(waiter);
  m_counts.push_back(1);
  sharedWord(block(), kWaiters).store(uint32_t(m_waiters.size()));
}

void SharedSignal::removeWaiter(EventCount* waiter) {
  if (!block()) return;
  SharedBlockLock lock(*this);
  auto at = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (at == m_waiters.end()) return;
  const size_t i = size_t(at - m_waiters.begin());
  if (--m_counts[i] > 0) return;
  // The last entry fills the gap in both vectors, so the order of waiters is not kept.
  m_waiters[i] = m_waiters.back();
  m_counts[i] = m_counts.back();
  m_waiters.pop_back();
  m_counts.pop_back();
  sharedWord(block(), kWaiters).store(uint32_t(m_waiters.size()));
}

// The count is mirrored in the block, so it can be read without the lock.
uint32_t SharedSignal::waiterCount() const { return block() ? sharedWord(block(), kWaiters).load() : 0; }

// --- blobs ---

SharedBlob::SharedBlob(const uint8_t* bytes, uint32_t length)
    : SharedObject(SharedKind::blob, 12, length, length), m_size(length) {
  // The payload is written only here, before the blob is shared, so read needs no lock.
  if (payload() && length) std::memcpy(payload(), bytes, length);
}

uint32_t SharedBlob::read(uint32_t offset, uint8_t* out, uint32_t capacity) const {
  // Refusing offsets at or past the end also keeps the subtraction below from wrapping. With size
  // 10, offset 8 and capacity 5, the result is 2.
  if (!payload() || offset >= m_size) return 0;
  const uint32_t n = std::min(m_size - offset, capacity);
  if (n && out) std::memcpy(out, payload() + offset, n);
  return n;
}

// --- regions ---

SharedRegion::SharedRegion(uint32_t size) : SharedObject(SharedKind::region, kHeader, size, size), m_size(size) {}

bool SharedRegion::lockUntil(double timeoutSeconds) {
  const int64_t now = steadyNowNs();
  // No wait lasts longer than 2 s, whatever the timeout, and the thread's deadline can shorten it
  // further.
  int64_t deadline = now + 2000000000;
  // Timeouts above 1e9 s, infinity included, skip the conversion, which could overflow 64 bits.
  // Negative ones count as 0.
  if (!(timeoutSeconds > 1e9)) deadline = std::min(deadline, now + int64_t(std::max(timeoutSeconds, 0.0) * 1e9));
  deadline = std::min(deadline, threadDeadline());
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // The lock is tested before the time, so a timeout of 0 still gets one attempt, and so does a
    // thread that wakes at its deadline.
    if (m_held == 0) {
      m_held = -1;
      return true;
    }
    const int64_t left = deadline - steadyNowNs();
    if (left <= 0) return false;
    // The time left is rounded up to whole milliseconds: rounded down, the last fraction would
    // become a wait of 0 and the loop would spin.
    m_cv.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>((left + 999999) / 1000000, 86400000)));
  }
}

void SharedRegion::unlock() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller is not checked, so only the thread that holds the region may call this.
    m_held = 0;
  }
  // One waiter is enough, as only one can take the lock, and notifying after the mutex is free
  // lets it proceed at once.
  m_cv.notify_one();
}

uint32_t* SharedRegion::atomicWord(uint64_t offset) const {
  // The word must lie wholly inside the region: with size 10, offsets 0 and 4 are valid, but 8
  // would end at 12.
  if (!payload() || offset % 4 != 0 || offset + 4 > m_size) return nullptr;
  return reinterpret_cast<uint32_t*>(payload() + offset);
}

// --- rings ---

SharedRing::SharedRing(uint32_t capacity)
    : SharedObject(SharedKind::ring, kHeader, capacity, capacity),
      m_capacity(capacity),
      m_data(make_rcp<SharedSignal>()),
      m_space(make_rcp<SharedSignal>()) {}

bool SharedRing::isValid() const { return block() && m_data->isValid() && m_space->isValid(); }

uint64_t SharedRing::recordBytes(uint32_t length, uint32_t count) {
  // A record is a length word, the data and, if it has handles, 4 bytes for each plus a closing
  // count. 10 bytes with 2 handles take 4 + 10 + 12 = 26.
  return 4 + uint64_t(length) + (count ? 4 * uint64_t(count) + 4 : 0);
}

void SharedRing::copyOut(uint32_t at, uint8_t* out, uint32_t n) const {
  if (!n) return;
  at %= m_capacity;
  // A range that passes the end continues at the start: with capacity 16, position 14 and 4 bytes,
  // two come from 14 and two from 0.
  const uint32_t first = std::min(n, m_capacity - at);
  std::memcpy(out, payload() + at, first);
  std::memcpy(out + first, payload(), n - first);
}

void SharedRing::copyIn(uint32_t at, const uint8_t* in, uint32_t n) {
  if (!n) return;
  at %= m_capacity;
  const uint32_t first = std::min(n, m_capacity - at);
  std::memcpy(payload() + at, in, first);
  std::memcpy(payload(), in + first, n - first);
}

uint32_t SharedRing::word(uint32_t at) const {
  uint32_t v;
  // A word may straddle the ring's end, so it cannot be read through a pointer.
  copyOut(at, reinterpret_cast<uint8_t*>(&v), 4);
  return v;
}

namespace {
// These accesses are not atomic, so the block lock must be held.
uint32_t headerWord(const SharedObject& o, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, o.block() + at, 4);
  return v;
}
void setHeaderWord(const SharedObject& o, uint64_t at, uint32_t v) { std::memcpy(o.block() + at, &v, 4); }
}  // namespace

bool SharedRing::write(const uint8_t* bytes, uint32_t length, const uint32_t* handles, uint32_t count) {
  if (!isValid() || length > 0x7FFFFFFFu || (count && !handles) || (length && !bytes)) return false;
  const uint64_t need = recordBytes(length, count);
  // The length word has 31 bits for the size, because its top bit marks a record with handles.
  if (need - 4 > 0x7FFFFFFFu) return false;
  const uint32_t lengthWord = uint32_t(need - 4) | (count ? 0x80000000u : 0);
  {
    SharedBlockLock lock(*this);
    const uint32_t used = headerWord(*this, kUsed), at = headerWord(*this, kRead) + used;
    // `need` is 64 bits wide, so the sum cannot wrap past the test.
    if (headerWord(*this, kClosed) || used + need > m_capacity) return false;
    copyIn(at, reinterpret_cast<const uint8_t*>(&lengthWord), 4);
    copyIn(at + 4, bytes, length);
    // The count goes last, so a reader can find it from the record's end without knowing the data
    // size.
    if (count) {
      copyIn(uint32_t(at + 4 + length), reinterpret_cast<const uint8_t*>(handles), 4 * count);
      copyIn(uint32_t(at + 4 + length + 4 * count), reinterpret_cast<const uint8_t*>(&count), 4);
    }
    setHeaderWord(*this, kUsed, uint32_t(used + need));
  }
  m_data->notify();
  return true;
}

void SharedRing::head(uint32_t& length, uint32_t& count, uint32_t& data) const {
  const uint32_t at = headerWord(*this, kRead);
  const uint32_t word0 = word(at);
  length = word0 & 0x7FFFFFFFu;
  // The length word covers everything after itself. For the 26 byte record it says 22, the count
  // lies in the last 4 of those bytes, and 22 - 12 leaves 10 bytes of data.
  count = (word0 & 0x80000000u) ? word(at + 4 + length - 4) : 0;
  data = length - (count ? 4 * count + 4 : 0);
}

// Needs the block lock and the values head() gave for the same record. The handles move to the
// caller's list together with their holders.
void SharedRing::take(uint32_t length, uint32_t count, std::vector<uint32_t>* handles) {
  const uint32_t at = headerWord(*this, kRead), data = length - (count ? 4 * count + 4 : 0);
  if (handles)
    for (uint32_t i = 0; i < count; ++i) handles->push_back(word(at + 4 + data + 4 * i));
  setHeaderWord(*this, kRead, uint32_t((uint64_t(at) + 4 + length) % m_capacity));
  setHeaderWord(*this, kUsed, headerWord(*this, kUsed) - (length + 4));
}

int64_t SharedRing::takeHead(uint8_t* buffer, uint32_t capacity, bool copy, uint32_t limit,
                             std::vector<uint32_t>* handles) {
  if (!isValid()) return 0;
  int64_t result;
  {
    SharedBlockLock lock(*this);
    if (headerWord(*this, kUsed) == 0) return 0;
    uint32_t length, count, data;
    head(length, count, data);
    // Taking the record without a list would lose the holders of its handles, so it stays where it
    // is.
    if (count && !handles) return -1;
    if (copy) {
      // Results are the size plus 1, so an empty record gives 1 and differs from 0 for an empty
      // ring. A record too large for the buffer stays in the ring and its size is still reported.
      if (!buffer || data > capacity) return int64_t(data) + 1;
      copyOut(headerWord(*this, kRead) + 4, buffer, data);
    } else if (data <= limit) {
      return 0;
    }
    take(length, count, handles);
    result = int64_t(data) + 1;
  }
  m_space->notify();
  return result;
}

int64_t SharedRing::read(uint8_t* buffer, uint32_t capacity, std::vector<uint32_t>* handles) {
  return takeHead(buffer, capacity, true, 0, handles);
}

int64_t SharedRing::drop(uint32_t limit, std::vector<uint32_t>* handles) {
  return takeHead(nullptr, 0, false, limit, handles);
}

uint32_t SharedRing::used() const {
  if (!block()) return 0;
  SharedBlockLock lock(*this);
  return headerWord(*this, kUsed);
}

uint32_t SharedRing::dataSignalHandle() const {
  if (!block()) return 0;
  SharedBlockLock lock(*this);
  return headerWord(*this, kDataHandle);
}

uint32_t SharedRing::spaceSignalHandle() const {
  if (!block()) return 0;
  SharedBlockLock lock(*this);
  return headerWord(*this, kSpaceHandle);
}

void SharedRing::setHandles(uint32_t dataSignal, uint32_t spaceSignal) {
  if (!block()) return;
  SharedBlockLock lock(*this);
  setHeaderWord(*this, kDataHandle, dataSignal);
  setHeaderWord(*this, kSpaceHandle, spaceSignal);
}

void SharedRing::close(std::vector<uint32_t>& release) {
  if (!isValid()) return;
  {
    SharedBlockLock lock(*this);
    release.push_back(headerWord(*this, kDataHandle));
    release.push_back(headerWord(*this, kSpaceHandle));
    // Unread records still own their handles, so the ring is drained into `release`. The closed
    // mark is set under the same lock, so no write can slip in behind the drain.
    while (headerWord(*this, kUsed)) {
      uint32_t length, count, data;
      head(length, count, data);
      take(length, count, &release);
    }
    setHeaderWord(*this, kClosed, 1);
  }
  // Both sides wake, since a reader may be waiting for data and a writer for space.
  m_data->notify();
  m_space->notify();
}

// --- snapshots ---

namespace {
// Snapshot buffers are read without a lock while a writer may be busy in
// them; the write sequence tells the reader to retry. The writer stores
// every byte with release and the reader loads them with acquire, so the
// reader's second look at the sequence cannot move before its copy, and a
// byte of a newer value brings the newer (odd) sequence with it.
void publishBytes(uint8_t* to, const uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i) std::atomic_ref<uint8_t>(to[i]).store(from[i], std::memory_order_release);
}
void readBytes(uint8_t* to, const uint8_t* from, size_t n) {
  for (size_t i = 0; i < n; ++i)
    to[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(from[i])).load(std::memory_order_acquire);
}
uint32_t sharedLoad(const uint8_t* at) {
  uint32_t v;
  readBytes(reinterpret_cast<uint8_t*>(&v), at, 4);
  return v;
}
}  // namespace

SharedSnapshot::SharedSnapshot(uint32_t size)
    : SharedObject(SharedKind::snapshot, kHeader, 2 * uint64_t(size), size), m_size(size) {}

void SharedSnapshot::handlesOf(uint32_t b, std::vector<uint32_t>& out) const {
  const uint32_t length = sharedWord(block(), kLength + 4 * b).load();
  // A lock-free reader may get here while the buffer is being rewritten, so the length and count
  // may not belong together. Both are clamped to keep each load inside the buffer; read() then
  // discards what it collected.
  const uint32_t g = std::min(length & 0x7FFFFFFFu, m_size);
  if (!(length & 0x80000000u) || g < 4) return;
  const uint32_t count = std::min(sharedLoad(buffer(b) + g - 4), (g - 4) / 4);
  for (uint32_t i = 0; i < count; ++i) out.push_back(sharedLoad(buffer(b) + g - 4 - 4 * count + 4 * i));
}

bool SharedSnapshot::publish(const uint8_t* bytes, uint32_t length, const uint32_t* handles, uint32_t count,
                             std::vector<uint32_t>* released) {
  if (!block() || (count && !handles) || (length && !bytes)) return false;
  const uint64_t total = uint64_t(length) + (count ? 4 * uint64_t(count) + 4 : 0);
  if (total > m_size) return false;
  {
    SharedBlockLock lock(*this);
    if (sharedWord(block(), kClosed).load()) return false;
    const uint32_t current = sharedWord(block(), kCurrent).load();
    if (current) {
      if (released)
        handlesOf(current - 1, *released);
      else if (sharedWord(block(), kLength + 4 * (current - 1)).load() & 0x80000000u)
        return false;
    }
    // `current` is 0 before the first value and otherwise the buffer number plus 1. So 0 gives
    // buffer 0, 1 gives buffer 1 and 2 gives buffer 0: the write never touches the current value.
    const uint32_t b = current & 1;
    sharedWord(block(), kSequence + 4 * b).fetch_add(1);  // odd: being written
    publishBytes(buffer(b), bytes, length);
    if (count) {
      publishBytes(buffer(b) + length, reinterpret_cast<const uint8_t*>(handles), 4 * size_t(count));
      publishBytes(buffer(b) + length + 4 * count, reinterpret_cast<const uint8_t*>(&count), 4);
    }
    sharedWord(block(), kLength + 4 * b).store(uint32_t(total) | (count ? 0x80000000u : 0));
    sharedWord(block(), kSequence + 4 * b).fetch_add(1);
    // Readers are switched over only after the new buffer is complete and its sequence is even
    // again.
    sharedWord(block(), kCurrent).store(b + 1);
    sharedIncrement(block(), kVersion);
  }
  return true;
}

int64_t SharedSnapshot::read(uint8_t* out, uint32_t capacity, std::vector<uint32_t>* handles) const {
  if (!block()) return 0;
  // A retry cuts the list back to this length, so the caller's earlier entries survive.
  const size_t mark = handles ? handles->size() : 0;
  for (;;) {
    const uint32_t current = sharedWord(block(), kCurrent).load();
    if (!current) return 0;
    const uint32_t b = current - 1, sequence = sharedWord(block(), kSequence + 4 * b).load();
    if (sequence & 1) continue;
    const uint32_t length = sharedWord(block(), kLength + 4 * b).load();
    const uint32_t g = std::min(length & 0x7FFFFFFFu, m_size);
    const bool withHandles = length & 0x80000000u;
    uint32_t part = 0;
    if (withHandles && g >= 4) part = 4 * std::min(sharedLoad(buffer(b) + g - 4), (g - 4) / 4) + 4;
    const uint32_t data = g - part;
    if (!(withHandles && !handles)) {
      if (out && data <= capacity) readBytes(out, buffer(b), data);
      if (handles) handlesOf(b, *handles);
    }
    // An unchanged sequence proves that no writer entered the buffer during the copy. The result
    // follows the ring's rule: size plus 1 even if the buffer was too small, or -1 if handles had
    // nowhere to go.
    if (sharedWord(block(), kSequence + 4 * b).load() == sequence)
      return withHandles && !handles ? -1 : int64_t(data) + 1;
    if (handles) handles->resize(mark);
  }
}

void SharedSnapshot::close(std::vector<uint32_t>& release) {
  if (!block()) return;
  SharedBlockLock lock(*this);
  const uint32_t current = sharedWord(block(), kCurrent).load();
  if (current) handlesOf(current - 1, release);
  // New reads now find no value. The buffers stay untouched, so a read already under way can
  // finish.
  sharedWord(block(), kCurrent).store(0);
  sharedWord(block(), kClosed).store(1);
}

// --- the region a thread holds ---

namespace {
struct HeldRegion {
  uint32_t handle = 0;
  rcp<SharedRegion> region;
};
HeldRegion& held() {
  thread_local HeldRegion h;
  return h;
}
}  // namespace

uint32_t heldRegionHandle() { return held().handle; }

rcp<SharedRegion> heldRegionFor(uint32_t handle) {
  // An idle thread's record has handle 0, so 0 must be refused explicitly or it would match.
  return handle != 0 && handle == held().handle ? held().region : nullptr;
}

// Replaces the record without unlocking, so whatever was held must already be unlocked.
void adoptHeldRegion(uint32_t handle, rcp<SharedRegion> region) {
  held().handle = handle;
  held().region = std::move(region);
}

void setHeldRegion(uint32_t handle, rcp<SharedRegion> region) {
  if (held().region) {
    // A region still held here was never unlocked by its user, and may be half changed. It is
    // poisoned before the unlock so that the next holder can already see the mark.
    held().region->poison();
    held().region->unlock();
  }
  adoptHeldRegion(handle, std::move(region));
}

void releaseHeldRegion() { setHeldRegion(0, nullptr); }

// The region stays locked; the duty to unlock it passes to the caller with the reference.
rcp<SharedRegion> takeHeldRegion(uint32_t& handle) {
  handle = std::exchange(held().handle, 0);
  return std::move(held().region);
}

}  // namespace rive
