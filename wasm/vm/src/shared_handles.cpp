/*
 * Gives reference-counted objects 32-bit handles that belong to an owner and can be used from
 * several threads. A handle is the top bit, a slot number and a 12-bit generation, so it stops
 * matching once its slot is released. Lookups take no lock: they register as readers in the slot's
 * state word, and retire waits for them before it takes the object out. A spin lock guards holder
 * counts and the free list, while a mutex guards the per-owner accounts, which have to be opened
 * before a handle can be added. The rest provides a counter to sleep on and a deadline for each
 * thread.
 */
#include "shared_handles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <thread>

namespace rive {

namespace {

// Layout of a slot's state word: generation in bits 0 to 11, the live flag in bit 12, the number
// of readers from bit 13 up. Generation 5, live, with two readers is 0x5005.
constexpr uint32_t kLive = 1u << 12, kReader = 1u << 13, kGenerationMask = 0xFFF;
constexpr uint32_t kNone = 0xFFFFFFFF;

struct SharedQuota {
  uint64_t owner, used, limit;
  uint32_t handles;
};
// Not held together with the table's spin lock anywhere here, so the two need no locking order;
// keep it that way when changing add or retire.
std::mutex gQuotaMutex;
std::forward_list<SharedQuota> gQuotas;  // newest first
// Starts at 1 because retire stores 0 as the owner of an empty slot.
std::atomic<uint64_t> gNextOwner{1};

SharedQuota* findQuota(uint64_t owner) {
  for (SharedQuota& q : gQuotas)
    if (q.owner == owner) return &q;
  return nullptr;
}

}  // namespace

void sharedSpinPause(uint32_t& tries) {
  // The first 65 calls return at once for a short busy wait; from the 66th on, the thread yields.
  if (++tries > 65) std::this_thread::yield();
}

// --- objects ---

SharedObject::SharedObject(SharedKind kind, uint64_t headerSize, uint64_t payloadBytes, uint32_t requestedSize)
    : m_kind(kind), m_headerSize(headerSize) {
  const uint64_t size = headerSize + payloadBytes;
  // The first test catches the sum wrapping around. The header needs 12 bytes because the kind is
  // written at 0 and the requested size at 8. On any failure here the object is left without a new
  // block.
  if (size < headerSize || size > SIZE_MAX || headerSize < 12) return;
  m_block = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
  if (!m_block) return;
  const uint32_t k = uint32_t(kind);
  std::memcpy(m_block, &k, 4);
  std::memcpy(m_block + 8, &requestedSize, 4);
}

SharedObject::~SharedObject() { std::free(m_block); }

// --- quotas ---

uint64_t openSharedQuota(uint64_t byteLimit) {
  const uint64_t owner = gNextOwner.fetch_add(1);
  std::lock_guard<std::mutex> lock(gQuotaMutex);
  gQuotas.push_front({owner, 0, byteLimit, 0});
  return owner;
}

bool chargeSharedQuota(uint64_t owner, uint64_t bytes) {
  if (bytes == 0) return true;
  std::lock_guard<std::mutex> lock(gQuotaMutex);
  SharedQuota* q = findQuota(owner);
  // used never exceeds limit, so the subtraction cannot wrap, whereas used + bytes could. With a
  // limit of 100 and 90 used, a request for 20 is refused because 10 < 20.
  if (!q || q->limit - q->used < bytes) return false;
  q->used += bytes;
  return true;
}

void refundSharedQuota(uint64_t owner, uint64_t bytes, uint32_t handles) {
  std::lock_guard<std::mutex> lock(gQuotaMutex);
  // Handles may be retired after closeSharedOwner removed the account; the refund is then dropped.
  // The amounts are clamped so that the counts stop at 0.
  if (SharedQuota* q = findQuota(owner)) {
    q->used -= std::min(bytes, q->used);
    q->handles -= std::min(handles, q->handles);
  }
}

bool sharedQuotaUse(uint64_t owner, uint64_t& bytes, uint32_t& handles) {
  std::lock_guard<std::mutex> lock(gQuotaMutex);
  const SharedQuota* q = findQuota(owner);
  if (!q) return false;
  bytes = q->used;
  handles = q->handles;
  return true;
}

// --- the table ---

SharedHandleTable::SharedHandleTable() {
  // The first page is part of the table itself, which is why the destructor frees pages only from
  // index 1.
  m_pages[0] = m_firstPage;
  for (uint32_t i = 1; i < kPages; ++i) m_pages[i] = nullptr;
}

SharedHandleTable::~SharedHandleTable() {
  const uint32_t used = m_slotsUsed.load();
  for (uint32_t s = 0; s < used; ++s)
    if (Slot* slot = slotAt(s); slot && slot->object.load()) slot->object.load()->unref();
  for (uint32_t i = 1; i < kPages; ++i) delete[] m_pages[i].load();
}

SharedHandleTable::Slot* SharedHandleTable::slotAt(uint32_t slot) const {
  if (slot >= kSharedSlotLimit) return nullptr;
  // The acquire load pairs with the exchange in add that publishes a page, so its constructed
  // slots are visible to the reader.
  Slot* page = m_pages[slot / kPageSlots].load(std::memory_order_acquire);
  return page ? &page[slot % kPageSlots] : nullptr;
}

void SharedHandleTable::lock() {
  uint32_t tries = 0;
  for (;;) {
    // Reset on each round, since a failed exchange overwrites it with the value it found.
    uint32_t free = 0;
    if (m_lock.compare_exchange_weak(free, 1, std::memory_order_acquire)) return;
    sharedSpinPause(tries);
  }
}

// retain and release call this under the table lock, so the answer stays true until they unlock.
bool SharedHandleTable::holds(const Slot& s, uint32_t handle, uint64_t owner) const {
  const uint32_t state = s.state.load();
  return (state & kLive) && (state & kGenerationMask) == (handle & kGenerationMask) && s.owner == owner;
}

uint32_t SharedHandleTable::add(rcp<SharedObject> object, uint64_t owner) {
  if (!object) return kSharedNoSlot;
  {
    std::lock_guard<std::mutex> guard(gQuotaMutex);
    SharedQuota* q = findQuota(owner);
    if (!q || q->handles >= kSharedHandlesPerOwner) return kSharedNoAccount;
    // The handle is charged before a slot is sought, so concurrent adds cannot exceed the owner's
    // limit; the charge is refunded below if no slot is found.
    ++q->handles;
  }
  uint32_t slot = kNone;
  for (;;) {
    lock();
    if (m_freeHead != kNone) {
      slot = m_freeHead;
      m_freeHead = slotAt(slot)->nextFree;
      if (m_freeHead == kNone) m_freeTail = kNone;
      unlock();
      break;
    }
    const uint32_t used = m_slotsUsed.load();
    if (used >= kSharedSlotLimit) {
      unlock();
      break;
    }
    if (slotAt(used)) {
      slot = used;
      m_slotsUsed.store(used + 1);
      unlock();
      break;
    }
    unlock();
    // Allocated with the lock dropped so that other threads do not spin meanwhile. If another
    // thread published the page first, this one is deleted. Either way the loop starts over,
    // because the slot may have been taken by then.
    Slot* page = new (std::nothrow) Slot[kPageSlots];
    if (!page) break;
    Slot* expected = nullptr;
    if (!m_pages[used / kPageSlots].compare_exchange_strong(expected, page)) delete[] page;
  }
  if (slot == kNone) {
    refundSharedQuota(owner, 0, 1);
    return kSharedNoSlot;
  }
  Slot& s = *slotAt(slot);
  s.owner = owner;
  s.object = object.release();  // both before the live bit
  // Setting only the live bit keeps the generation that the last release left in the slot.
  const uint32_t state = s.state.fetch_or(kLive) | kLive;
  // Slot 3 with generation 2 gives 0x80003002.
  return 0x80000000u | slot << 12 | (state & kGenerationMask);
}

rcp<SharedObject> SharedHandleTable::lookup(uint32_t handle, SharedKind kind, uint64_t owner) const {
  if (!(handle & 0x80000000u)) return nullptr;
  Slot* s = slotAt((handle & 0x7FFFFFFFu) >> 12);
  if (!s) return nullptr;
  uint32_t state = s->state.load();
  // A compare-exchange rather than a plain add: the reader count rises only if the slot is still
  // live with this generation at that very moment. A failed exchange reloads state and the test is
  // repeated.
  do {
    if (!(state & kLive) || (state & kGenerationMask) != (handle & kGenerationMask)) return nullptr;
  } while (!s->state.compare_exchange_weak(state, state + kReader));
  rcp<SharedObject> found;
  SharedObject* object = s->object.load();
  // The object may be inspected only now that the reader count keeps retire waiting. The reference
  // has to be taken before that count is dropped.
  if (object && object->kind() == kind && s->owner == owner) found = ref_rcp(object);
  s->state.fetch_sub(kReader);
  return found;
}

bool SharedHandleTable::retain(uint32_t handle, uint64_t owner) {
  if (!(handle & 0x80000000u)) return false;
  Slot* s = slotAt((handle & 0x7FFFFFFFu) >> 12);
  if (!s) return false;
  lock();
  const bool live = holds(*s, handle, owner);
  // Another holder of the same handle; it costs the owner no further handle in the quota.
  if (live) ++s->object.load()->m_handleHolders;
  unlock();
  return live;
}

void SharedHandleTable::release(uint32_t handle, uint64_t owner, bool force) {
  // A work list instead of recursion, so long chains of objects that hold handles do not deepen
  // the stack.
  std::vector<uint32_t> pending{handle};
  while (!pending.empty()) {
    const uint32_t h = pending.back();
    pending.pop_back();
    if (!(h & 0x80000000u)) continue;
    const uint32_t slot = (h & 0x7FFFFFFFu) >> 12;
    Slot* s = slotAt(slot);
    if (!s) continue;
    lock();
    // With force, the holder count is not consulted and the handle goes at once. Otherwise only
    // the last holder gets past this line.
    if (!holds(*s, h, owner) || (!force && --s->object.load()->m_handleHolders > 0)) {
      unlock();
      continue;
    }
    // The next generation, not live; lookups inside keep their count.
    uint32_t state = s->state.load();
    // Clears the live bit and advances the generation in one step, so old handles fail from here
    // on. Generation 4095 wraps to 0.
    while (!s->state.compare_exchange_weak(
        state, (state & ~(kLive | kGenerationMask)) | (((state & kGenerationMask) + 1) & kGenerationMask))) {
    }
    unlock();
    // Called after unlocking because retire takes the same non-recursive lock and may wait for
    // readers.
    retire(slot, pending);
    force = false;  // what the object held goes one holder at a time
  }
}

void SharedHandleTable::retire(uint32_t slot, std::vector<uint32_t>& release) {
  Slot& s = *slotAt(slot);
  uint32_t tries = 0;
  while (s.state.load() >= kReader) sharedSpinPause(tries);
  // With the slot neither live nor on the free list and its readers gone, this thread alone uses
  // it. Object and owner are moved out now because the slot may be reused as soon as it is queued
  // below.
  SharedObject* object = s.object.exchange(nullptr);
  const uint64_t owner = s.owner.exchange(0);
  lock();
  s.nextFree = kNone;
  if (m_freeTail == kNone)
    m_freeHead = slot;
  else
    slotAt(m_freeTail)->nextFree = slot;
  // Freed slots join at the tail while add takes from the head, so a slot rests as long as
  // possible and its generations are used up slowly.
  m_freeTail = slot;
  unlock();
  // The handles the object held are released last first.
  std::vector<uint32_t> held;
  object->close(held);
  release.insert(release.end(), held.begin(), held.end());
  // Has to come before unref, which may destroy the object that chargedBytes is read from.
  refundSharedQuota(owner, object->chargedBytes, 1);
  object->unref();
}

void SharedHandleTable::releaseOwner(uint64_t owner) {
  const uint32_t used = m_slotsUsed.load();
  for (uint32_t slot = 0; slot < used; ++slot) {
    Slot* s = slotAt(slot);
    if (!s) continue;
    const uint32_t state = s->state.load();
    // Read without the lock, so only a hint: release checks the generation and owner again under
    // it.
    if ((state & kLive) && s->owner == owner)
      release(0x80000000u | slot << 12 | (state & kGenerationMask), owner, true);
  }
}

SharedHandleTable& sharedHandleTable() {
  // Deliberately not destroyed at exit, so threads and static destructors that run late can still
  // use handles.
  static SharedHandleTable* table = new SharedHandleTable;
  return *table;
}

uint32_t registerSharedHandle(rcp<SharedObject> object, uint64_t owner) {
  return sharedHandleTable().add(std::move(object), owner);
}
rcp<SharedObject> lookupSharedObject(uint32_t handle, SharedKind kind, uint64_t owner) {
  return sharedHandleTable().lookup(handle, kind, owner);
}
bool retainSharedHandle(uint32_t handle, uint64_t owner) { return sharedHandleTable().retain(handle, owner); }
void releaseSharedHandle(uint32_t handle, uint64_t owner, bool force) {
  sharedHandleTable().release(handle, owner, force);
}

void closeSharedOwner(uint64_t owner) {
  {
    std::lock_guard<std::mutex> lock(gQuotaMutex);
    // The account goes first, so that new add calls for this owner fail while its slots are being
    // released.
    gQuotas.remove_if([&](const SharedQuota& q) { return q.owner == owner; });
  }
  sharedHandleTable().releaseOwner(owner);
}

// --- wake-ups and deadlines ---

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns once the counter differs from seen or the deadline has passed. Read the counter before
// testing the awaited condition: a notification in between then makes this return at once instead
// of being lost.
void EventCount::wait(uint32_t seen, int64_t deadlineNs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (deadlineNs == INT64_MAX) {
    m_cv.wait(lock, [&] { return m_counter.load() != seen; });
    return;
  }
  while (m_counter.load() == seen) {
    const int64_t left = deadlineNs - steadyNowNs();
    if (left <= 0) return;
    // Rounded up, so 1 ns left waits 1 ms instead of looping on zero-length waits. One wait is
    // capped at a day; the loop then continues towards a later deadline.
    const int64_t ms = std::min<int64_t>((left + 999999) / 1000000, 86400000);
    m_cv.wait_for(lock, std::chrono::milliseconds(ms));
  }
}

void EventCount::notifyAll() {
  // Must precede the pass through the mutex, or a waiter could check the old count and sleep
  // through this notification.
  m_counter.fetch_add(1);
  // Passing through the mutex orders the change before a waiter's sleep.
  uint32_t tries = 0;
  while (!m_mutex.try_lock()) sharedSpinPause(tries);
  m_mutex.unlock();
  m_cv.notify_all();
}

namespace {
// One for each thread; a deadline of INT64_MAX means none, as in EventCount::wait.
struct LaneThreadState {
  int64_t deadline = INT64_MAX;
  EventCount wakeup;
};
LaneThreadState& laneThread() {
  thread_local LaneThreadState state;
  return state;
}
}  // namespace

int64_t threadDeadline() { return laneThread().deadline; }
void setThreadDeadline(int64_t ns) { laneThread().deadline = ns; }
// Can only bring the deadline forward. The previous value is returned so that a caller can put it
// back with setThreadDeadline.
int64_t tightenThreadDeadline(int64_t ns) {
  const int64_t before = laneThread().deadline;
  laneThread().deadline = std::min(before, ns);
  return before;
}
// The reference is to thread-local storage, so another thread may use it only while the thread it
// came from is running.
EventCount& threadWakeup() { return laneThread().wakeup; }

}  // namespace rive
