// What a script VM and its lanes share: objects in host memory (the base
// rive::SharedObject), the process-wide table that turns 32-bit shared
// handles into them, the per-owner quota accounts, the EventCount that wakes
// threads, and the per-thread deadline of lane code.
//
// A shared handle is 0x80000000 | slot << 12 | generation and is valid only
// for the owner (a VM with its lanes) that made it. Lookups take no lock;
// writers take the table's spin lock for a few stores.
#pragma once

#include "rive/refcnt.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rive {

enum class SharedKind : uint32_t { region = 0, ring = 1, snapshot = 2, signal = 3, blob = 4 };

// Refusal codes that creating natives give in place of a handle.
constexpr uint32_t kSharedNoSlot = 1;
constexpr uint32_t kSharedNoAccount = 4;
constexpr uint32_t kSharedHandlesPerOwner = 65536;
constexpr uint32_t kSharedSlotLimit = 524288;

class SharedObject : public RefCnt<SharedObject> {
 public:
  // One zero-filled block of `headerSize + payloadBytes`: the kind in its
  // first word and the size the script asked for in its third.
  SharedObject(SharedKind kind, uint64_t headerSize, uint64_t payloadBytes, uint32_t requestedSize);
  virtual ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  virtual bool isValid() const { return m_block != nullptr; }
  // Once, when the handle retires: the handles the object holds go into
  // `release` (to be released in turn) and its waiters wake.
  virtual void close(std::vector<uint32_t>& release) { (void)release; }

  SharedKind kind() const { return m_kind; }
  uint8_t* block() const { return m_block; }
  uint64_t headerSize() const { return m_headerSize; }
  uint8_t* payload() const { return m_block ? m_block + m_headerSize : nullptr; }

  // What the owner's quota was charged for the object; refunded at retirement.
  uint64_t chargedBytes = 0;
  // Set when the first size message about the object was printed.
  std::atomic<bool> warned{false};

 private:
  friend class SharedHandleTable;
  SharedKind m_kind;
  uint8_t* m_block = nullptr;
  uint64_t m_headerSize;
  int32_t m_handleHolders = 1;  // changed under the table lock
};

// Quota accounts: one per owner, with a byte limit and at most 65536 handles.
uint64_t openSharedQuota(uint64_t byteLimit);
// 0 bytes always succeed; otherwise only within the owner's limit.
bool chargeSharedQuota(uint64_t owner, uint64_t bytes);
void refundSharedQuota(uint64_t owner, uint64_t bytes, uint32_t handles = 0);
// Bytes used and handles held; false without an account.
bool sharedQuotaUse(uint64_t owner, uint64_t& bytes, uint32_t& handles);

class SharedHandleTable {
 public:
  SharedHandleTable();
  ~SharedHandleTable();
  SharedHandleTable(const SharedHandleTable&) = delete;
  SharedHandleTable& operator=(const SharedHandleTable&) = delete;

  // A handle, or kSharedNoAccount / kSharedNoSlot; the reference is taken
  // in every case.
  uint32_t add(rcp<SharedObject> object, uint64_t owner);
  // A new reference when the handle is live, of that kind and owner.
  rcp<SharedObject> lookup(uint32_t handle, SharedKind kind, uint64_t owner) const;
  bool retain(uint32_t handle, uint64_t owner);
  // Drops one holder; the last (or a forced release) retires the slot, and
  // the handles the object held are released in turn.
  void release(uint32_t handle, uint64_t owner, bool force = false);
  // Retires every live slot of the owner.
  void releaseOwner(uint64_t owner);

 private:
  struct Slot {
    // Bits 0-11 generation, bit 12 live, bits 13-31 lookups inside.
    std::atomic<uint32_t> state{0};
    std::atomic<SharedObject*> object{nullptr};  // one reference
    uint32_t nextFree = 0xFFFFFFFF;
    std::atomic<uint64_t> owner{0};
  };
  static constexpr uint32_t kPageSlots = 1024, kPages = 512;
  Slot* slotAt(uint32_t slot) const;
  void lock();
  void unlock() { m_lock.store(0, std::memory_order_release); }
  bool holds(const Slot& s, uint32_t handle, uint64_t owner) const;
  // Waits for the slot's lookups to leave, frees it and closes its object.
  void retire(uint32_t slot, std::vector<uint32_t>& release);

  std::atomic<uint32_t> m_lock{0};
  std::atomic<uint32_t> m_slotsUsed{0};
  uint32_t m_freeHead = 0xFFFFFFFF, m_freeTail = 0xFFFFFFFF;
  Slot m_firstPage[kPageSlots];
  std::atomic<Slot*> m_pages[kPages];
};

// The process's table and the owner calls over it.
SharedHandleTable& sharedHandleTable();
uint32_t registerSharedHandle(rcp<SharedObject> object, uint64_t owner);
rcp<SharedObject> lookupSharedObject(uint32_t handle, SharedKind kind, uint64_t owner);
bool retainSharedHandle(uint32_t handle, uint64_t owner);
void releaseSharedHandle(uint32_t handle, uint64_t owner, bool force = false);
// Removes the owner's account, then retires all its objects.
void closeSharedOwner(uint64_t owner);

// Spin with the yield rule: after 65 failed tries, yield after each.
void sharedSpinPause(uint32_t& tries);

// Thread wake-ups: a counter that waiters watch.
class EventCount {
 public:
  uint32_t value() const { return m_counter.load(); }
  // Until the counter differs from `seen` or the steady clock (ns) reaches
  // the deadline; INT64_MAX waits without limit.
  void wait(uint32_t seen, int64_t deadlineNs);
  void notifyAll();

 private:
  std::atomic<uint32_t> m_counter{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

int64_t steadyNowNs();

// The calling thread's deadline for lane code, INT64_MAX for none.
int64_t threadDeadline();
void setThreadDeadline(int64_t ns);
// The earlier of the two becomes the deadline; answers the one before.
int64_t tightenThreadDeadline(int64_t ns);
// The calling thread's wake-up counter, which it registers with signals.
EventCount& threadWakeup();
// The cap of one main-lane signal wait while lanes run.
constexpr int64_t laneWaitCapMs = 2000;

}  // namespace rive
