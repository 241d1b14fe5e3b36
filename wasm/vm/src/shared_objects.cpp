#include "shared_objects.h"

#include <algorithm>
#include <cstring>

namespace rive {

void sharedIncrement(uint8_t* block, uint64_t offset) {
  if (sharedWord(block, offset).fetch_add(1) == 0xFFFFFFFFu) sharedWord(block, offset + 4).fetch_add(1);
}

uint64_t sharedSequence(uint8_t* block, uint64_t offset) {
  // A wrap between the reads shows as a changed high half: read again.
  for (;;) {
    const uint32_t high = sharedWord(block, offset + 4).load(), low = sharedWord(block, offset).load();
    if (sharedWord(block, offset + 4).load() == high) return uint64_t(high) << 32 | low;
  }
}

SharedBlockLock::SharedBlockLock(const SharedObject& object) : m_word(sharedWord(object.block(), 4)) {
  uint32_t tries = 0;
  for (;;) {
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
  sharedIncrement(block(), kSequence);
  SharedBlockLock lock(*this);
  for (EventCount* waiter : m_waiters) waiter->notifyAll();
}

void SharedSignal::close(std::vector<uint32_t>&) { notify(); }

void SharedSignal::addWaiter(EventCount* waiter) {
  if (!block() || !waiter) return;
  SharedBlockLock lock(*this);
  auto at = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (at != m_waiters.end()) {
    ++m_counts[size_t(at - m_waiters.begin())];
    return;
  }
  if (m_waiters.size() == m_waiters.capacity()) {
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
  m_waiters[i] = m_waiters.back();
  m_counts[i] = m_counts.back();
  m_waiters.pop_back();
  m_counts.pop_back();
  sharedWord(block(), kWaiters).store(uint32_t(m_waiters.size()));
}

uint32_t SharedSignal::waiterCount() const { return block() ? sharedWord(block(), kWaiters).load() : 0; }

// --- blobs ---

SharedBlob::SharedBlob(const uint8_t* bytes, uint32_t length)
    : SharedObject(SharedKind::blob, 12, length, length), m_size(length) {
  if (payload() && length) std::memcpy(payload(), bytes, length);
}

uint32_t SharedBlob::read(uint32_t offset, uint8_t* out, uint32_t capacity) const {
  if (!payload() || offset >= m_size) return 0;
  const uint32_t n = std::min(m_size - offset, capacity);
  if (n && out) std::memcpy(out, payload() + offset, n);
  return n;
}

}  // namespace rive
