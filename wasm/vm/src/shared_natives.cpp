// "rive_shared_v1": the shared regions, rings, snapshots, signals and blobs
// of a VM's owner, made and used by its module. Handles carried by ring
// records and snapshot values are retained by the writer; those a read hands
// over are the module's until read_done, or the lane's until it ends. A
// caller without a VM works for the thread's current lane; without either
// there is no owner and each native gives its failure value.
#include "host_natives.h"

#include "shared_objects.h"
#include "wasm_lane.h"
#include "wasm_scripting_vm.h"

#include <algorithm>
#include <cstring>

namespace rive {

namespace {

// Creating natives answer with these codes, or with kSharedNoSlot (1) and kSharedNoAccount (4), in
// place of a handle. None of the five has bit 31 set, while every handle has, so that bit tells
// the two apart.
constexpr uint32_t kCodeNoOwner = 0, kCodeSize = 2, kCodeQuota = 3;
// Regions, rings and blobs stop at 0x10000000 bytes, which is 256 MiB. A snapshot stops at half of
// that because it is charged for two buffers, so its largest charge is also 256 MiB.
constexpr uint32_t kMaxRegion = 0x10000000, kMaxSnapshot = 0x8000000;

WasmScriptingVM* callerVM(wasm_exec_env_t env) { return env ? vmFromExecEnv(env) : nullptr; }
// Without a VM the caller is the thread's current lane, of its VM's owner.
uint64_t callerOwner(wasm_exec_env_t env) {
  if (WasmScriptingVM* vm = callerVM(env)) return vm->sharedOwnerId();
  WasmLane* lane = currentWasmLane();
  return lane ? lane->owner() : 0;
}
// Regions, rings, snapshots and signals come from the VM and workers;
// blobs also from jobs.
bool mayCreate(wasm_exec_env_t env, bool blob) {
  // A VM may create every kind, so `blob` matters only for a lane.
  if (callerVM(env)) return true;
  WasmLane* lane = currentWasmLane();
  return lane && (lane->kind() == LaneKind::worker || (blob && lane->kind() == LaneKind::job));
}
// A lane releases what it made when it ends.
int32_t noteCreated(wasm_exec_env_t env, int32_t handle) {
  // Refusal codes lack bit 31 and pass through without being noted.
  if (!callerVM(env) && (uint32_t(handle) & 0x80000000u))
    if (WasmLane* lane = currentWasmLane()) lane->noteCreatedHandle(uint32_t(handle));
  return handle;
}

// The cast to T relies on `kind` naming the matching class, because the lookup knows nothing of T.
// release() moves the counted reference into the new rcp, so the count stays as the lookup left
// it.
template <class T>
rcp<T> find(wasm_exec_env_t env, int32_t handle, SharedKind kind) {
  const uint64_t owner = callerOwner(env);
  if (!owner) return nullptr;
  rcp<SharedObject> found = lookupSharedObject(uint32_t(handle), kind, owner);
  return rcp<T>(static_cast<T*>(found.release()));
}

// Charges, then registers; a refusal leaves nothing charged.
int32_t create(wasm_exec_env_t env, rcp<SharedObject> object, uint64_t bytes) {
  const uint64_t owner = callerOwner(env);
  if (!owner || !mayCreate(env, object && object->kind() == SharedKind::blob)) return kCodeNoOwner;
  if (!chargeSharedQuota(owner, bytes)) return kCodeQuota;
  // A failed allocation gives the same code as a quota refusal, so the script cannot tell them
  // apart.
  if (!object || !object->isValid()) {
    refundSharedQuota(owner, bytes);
    return kCodeQuota;
  }
  // This has to be set before the move into the table: retirement refunds this amount, and
  // `object` can no longer be used afterwards.
  object->chargedBytes = bytes;
  const uint32_t handle = registerSharedHandle(std::move(object), owner);
  if (!(handle & 0x80000000u)) refundSharedQuota(owner, bytes);
  return noteCreated(env, int32_t(handle));
}

// The listed handles that are live for the owner, each with a holder of its own.
std::vector<uint32_t> retainSharedHandles(uint64_t owner, const uint8_t* cells, uint32_t count) {
  // A handle listed twice gets two holders and appears twice in the result, so releaseAll over the
  // same list balances exactly. Dead or foreign handles are left out, so the result can be shorter
  // than `count`.
  std::vector<uint32_t> kept;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t h;
    std::memcpy(&h, cells + 4 * size_t(i), 4);
    if (retainSharedHandle(h, owner)) kept.push_back(h);
  }
  return kept;
}
void releaseAll(uint64_t owner, const std::vector<uint32_t>& handles) {
  for (uint32_t h : handles) releaseSharedHandle(h, owner);
}
// Handles a read hands over stay the module's until read_done.
void receive(wasm_exec_env_t env, const std::vector<uint32_t>& handles) {
  // A VM's list grows over several reads until read_done empties it; a lane keeps its handles
  // itself.
  if (WasmScriptingVM* vm = callerVM(env))
    vm->receivedSharedHandles.insert(vm->receivedSharedHandles.end(), handles.begin(), handles.end());
  else if (WasmLane* lane = currentWasmLane())
    lane->takeHandles(handles);
}

// --- regions ---

int32_t regionCreate(wasm_exec_env_t env, uint32_t size) {
  if (!callerOwner(env) || !mayCreate(env, false)) return kCodeNoOwner;
  // The size is checked before make_rcp, so a refused size allocates nothing.
  if (size < 1 || size > kMaxRegion) return kCodeSize;
  return create(env, make_rcp<SharedRegion>(size), size);
}

int32_t regionSize(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedRegion> r = find<SharedRegion>(env, handle, SharedKind::region);
  // A live region has at least one byte, so 0 can only mean that there is no such region.
  return r ? int32_t(r->size()) : 0;
}

// Answers 1 when locked, 0 when there is no such region, 2 when this thread already holds a
// region, and 3 when the time ran out.
int32_t regionLock(wasm_exec_env_t env, int32_t handle, double timeout) {
  rcp<SharedRegion> r = find<SharedRegion>(env, handle, SharedKind::region);
  if (!r) return 0;
  // A thread holds at most one region at a time, so two threads cannot deadlock by taking two
  // regions in opposite order.
  if (heldRegionHandle()) return 2;
  WasmScriptingVM* vm = callerVM(env);
  // The wait is not the module's time: the watchdog is off while it lasts.
  HostWaitScope wait(vm);
  bool locked = false;
  if (wait.allowance <= 0) {
    // Without an allowance the thread polls, for the shorter of the timeout and half the time left
    // to its deadline: with 3 s left and a timeout of 5 s it polls for 1.5 s. Even a limit of 0
    // makes one attempt, as lockUntil(0) tries once and does not sleep.
    const double limit = std::max(0.0, std::min(0.5 * secondsUntilThreadDeadline(), timeout));
    const int64_t until = wait.start + int64_t(limit * 1e9);
    uint32_t tries = 0;
    while (!(locked = r->lockUntil(0)) && steadyNowNs() < until) sharedSpinPause(tries);
  } else {
    locked = r->lockUntil(timeout);
  }
  // This runs before the result is looked at, so a wait that timed out is accounted for like one
  // that got the lock.
  if (vm) vm->shiftDeadlinesAfterBlocking(wait);
  if (!locked) return 3;
  // Nothing is held at this point, so adopting overwrites no other region. The thread's record
  // takes over the reference, which keeps the region alive while it is locked even if its handle
  // is retired.
  adoptHeldRegion(uint32_t(handle), std::move(r));
  return 1;
}

void regionUnlock(wasm_exec_env_t, int32_t handle) {
  // The region comes from the thread's own record rather than the table, so it can be unlocked
  // after its handle was retired. A handle that this thread does not hold changes nothing.
  rcp<SharedRegion> r = heldRegionFor(uint32_t(handle));
  if (!r) return;
  r->unlock();
  adoptHeldRegion(0, nullptr);
}

// The held region's payload range, or none.
uint8_t* heldRange(int32_t handle, uint32_t offset, uint32_t length, rcp<SharedRegion>& r) {
  r = heldRegionFor(uint32_t(handle));
  // The sum is made in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
  // pass the test. The caller's `r` keeps the memory alive while it copies.
  if (!r || uint64_t(offset) + length > r->size()) return nullptr;
  return r->payload() + offset;
}

int32_t regionRead(wasm_exec_env_t env, int32_t handle, uint32_t offset, uint8_t* out, uint32_t length) {
  if (!callerOwner(env)) return 0;
  rcp<SharedRegion> r;
  const uint8_t* from = heldRange(handle, offset, length, r);
  if (!from) return 0;
  if (length) std::memcpy(out, from, length);
  return 1;
}

int32_t regionWrite(wasm_exec_env_t env, int32_t handle, uint32_t offset, const uint8_t* in, uint32_t length) {
  if (!callerOwner(env)) return 0;
  rcp<SharedRegion> r;
  uint8_t* to = heldRange(handle, offset, length, r);
  if (!to) return 0;
  if (length) std::memcpy(to, in, length);
  return 1;
}

int32_t regionPoisoned(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedRegion> r = find<SharedRegion>(env, handle, SharedKind::region);
  // The lock is not needed to ask. The answer 0 covers both a region that is not poisoned and a
  // missing one.
  return r && r->isPoisoned() ? 1 : 0;
}

// An atomic operation on a region word; -1 when there is none.
template <class F>
double atomicOp(wasm_exec_env_t env, int32_t handle, uint32_t offset, F op) {
  // Atomics work without the region lock. Results are doubles because a double holds every 32-bit
  // value exactly and still leaves -1 free for failure: a word of 0xFFFFFFFF comes back as
  // 4294967295.
  rcp<SharedRegion> r = find<SharedRegion>(env, handle, SharedKind::region);
  uint32_t* word = r ? r->atomicWord(offset) : nullptr;
  if (!word) return -1;
  return double(op(std::atomic_ref<uint32_t>(*word)));
}
double atomicLoad(wasm_exec_env_t env, int32_t h, uint32_t offset) {
  return atomicOp(env, h, offset, [](std::atomic_ref<uint32_t> w) { return w.load(); });
}
double atomicStore(wasm_exec_env_t env, int32_t h, uint32_t offset, uint32_t value) {
  return atomicOp(env, h, offset, [&](std::atomic_ref<uint32_t> w) {
    w.exchange(value);
    // Success is always 0; the value that was replaced is not reported.
    return 0u;
  });
}
double atomicAdd(wasm_exec_env_t env, int32_t h, uint32_t offset, uint32_t delta) {
  // Gives the value before the addition. The sum wraps at 32 bits, so adding 2 to 0xFFFFFFFF gives
  // 4294967295 and leaves 1.
  return atomicOp(env, h, offset, [&](std::atomic_ref<uint32_t> w) { return w.fetch_add(delta); });
}
double atomicCas(wasm_exec_env_t env, int32_t h, uint32_t offset, uint32_t expected, uint32_t desired) {
  return atomicOp(env, h, offset, [&](std::atomic_ref<uint32_t> w) {
    // A failed exchange writes the word's real value into `seen`, so the swap happened exactly
    // when the answer equals `expected`. With 5 expected, a word of 5 answers 5 and is replaced,
    // while a word of 7 answers 7 and stays. The weak form could fail with `seen` unchanged and
    // look like success.
    uint32_t seen = expected;
    w.compare_exchange_strong(seen, desired);
    return seen;
  });
}

// --- rings ---

int32_t ringCreate(wasm_exec_env_t env, uint32_t capacity) {
  const uint64_t owner = callerOwner(env);
  if (!owner || !mayCreate(env, false)) return kCodeNoOwner;
  if (capacity < 1 || capacity > kMaxRegion) return kCodeSize;
  // create() is not used here because a ring registers three handles and has to undo them
  // together. The quota is charged before the ring's memory is allocated.
  if (!chargeSharedQuota(owner, capacity)) return kCodeQuota;
  auto ring = make_rcp<SharedRing>(capacity);
  if (!ring->isValid()) {
    refundSharedQuota(owner, capacity);
    return kCodeQuota;
  }
  // The ring's signals count against the owner too: three handles in all.
  const uint32_t data = registerSharedHandle(ref_rcp<SharedObject>(ring->dataSignal()), owner);
  const uint32_t space = registerSharedHandle(ref_rcp<SharedObject>(ring->spaceSignal()), owner);
  uint32_t result;
  if (!(data & 0x80000000u)) {
    result = data;
  } else if (!(space & 0x80000000u)) {
    result = space;
  } else {
    // The signal handles and the charge are stored before the ring itself is registered, so no
    // lookup can find the ring without them, and its close can release both signals.
    ring->setHandles(data, space);
    ring->chargedBytes = capacity;
    // Only the ring's handle is noted for a lane, since retiring the ring releases its two signals
    // as well.
    result = uint32_t(noteCreated(env, int32_t(registerSharedHandle(std::move(ring), owner))));
  }
  // Any of the three registrations may have failed. Only the capacity is refunded, because the
  // signals were charged no bytes.
  if (!(result & 0x80000000u)) {
    refundSharedQuota(owner, capacity);
    releaseSharedHandle(data, owner);
    releaseSharedHandle(space, owner);
  }
  return int32_t(result);
}

// The handle list of a write: the runtime checked no part of it.
bool handleCells(wasm_exec_env_t env, void* list, uint32_t count, uint8_t*& cells) {
  // An empty list is accepted with null cells; a list with entries is refused when hostCells gives
  // no address.
  cells = count ? hostCells(env, list, count) : nullptr;
  return !count || cells;
}

int32_t ringWrite(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length, void* list,
                  uint32_t count) {
  uint8_t* cells;
  if (!handleCells(env, list, count, cells)) return 0;
  rcp<SharedRing> ring = find<SharedRing>(env, handle, SharedKind::ring);
  if (!ring) return 0;
  WasmScriptingVM* vm = callerVM(env);
  const uint64_t owner = callerOwner(env);
  // The holders are taken before the write because a reader on another thread may take the record
  // as soon as it is in the ring. On success they travel with the record; on failure they are
  // given back here.
  const std::vector<uint32_t> kept = retainSharedHandles(owner, cells, count);
  if (ring->write(bytes, length, kept.data(), uint32_t(kept.size()))) return 1;
  releaseAll(owner, kept);
  const uint64_t need = SharedRing::recordBytes(length, count);
  // Answer 0 means that trying again may succeed, and 2 that it cannot. A 10 byte record without
  // handles needs 14 bytes: a full ring of 16 answers 0, a ring of 12 answers 2.
  if (need <= ring->capacity()) return 0;  // full for now
  // The exchange lets just one caller print, even when several threads fail at once, and only once
  // per ring.
  if (!ring->warned.exchange(true))
    WasmScriptingVM::printLineFormatted(
        vm,
        "Ring.send, Ring.writeF32 or Port.post: a %u byte record and its %llu %s never fit this %u byte ring; "
        "create it larger, or send large data as a Blob, which crosses by id",
        length, static_cast<unsigned long long>(need - length), count ? "bytes of length and holds" : "byte length",
        ring->capacity());
  return 2;
}

int32_t ringRead(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  rcp<SharedRing> ring = find<SharedRing>(env, handle, SharedKind::ring);
  if (!ring) return 0;
  std::vector<uint32_t> handed;
  // The record's holders pass to the reader with it, so nothing is retained here. The result is
  // the data size plus 1; if that size exceeds `capacity`, the record is still in the ring and the
  // module can come back with a larger buffer.
  const int64_t result = ring->read(out, capacity, &handed);
  receive(env, handed);
  return int32_t(result);
}

int32_t ringDrop(wasm_exec_env_t env, int32_t handle, uint32_t limit) {
  rcp<SharedRing> ring = find<SharedRing>(env, handle, SharedKind::ring);
  if (!ring) return 0;
  std::vector<uint32_t> dropped;
  const int64_t result = ring->drop(limit, &dropped);
  // Nobody receives the handles of a dropped record, so the holders its writer took end here.
  releaseAll(callerOwner(env), dropped);
  return int32_t(result);
}

int32_t ringUsed(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedRing> ring = find<SharedRing>(env, handle, SharedKind::ring);
  return ring ? int32_t(ring->used()) : 0;
}

int32_t ringSignal(wasm_exec_env_t env, int32_t handle, int32_t which) {
  rcp<SharedRing> ring = find<SharedRing>(env, handle, SharedKind::ring);
  // No holder is added for the caller: the signal handles belong to the ring and are released when
  // it closes.
  return ring ? int32_t(which == 0 ? ring->dataSignalHandle() : ring->spaceSignalHandle()) : 0;
}

// --- snapshots ---

int32_t snapshotCreate(wasm_exec_env_t env, uint32_t size) {
  if (!callerOwner(env) || !mayCreate(env, false)) return kCodeNoOwner;
  if (size > kMaxSnapshot) return kCodeSize;
  // Both buffers are charged, so a snapshot of 1000 bytes costs 2000. Size 0 is allowed, unlike
  // for regions and rings.
  return create(env, make_rcp<SharedSnapshot>(size), 2 * uint64_t(size));
}

int32_t snapshotPublish(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length, void* list,
                        uint32_t count) {
  uint8_t* cells;
  if (!handleCells(env, list, count, cells)) return 0;
  rcp<SharedSnapshot> snap = find<SharedSnapshot>(env, handle, SharedKind::snapshot);
  if (!snap) return 0;
  WasmScriptingVM* vm = callerVM(env);
  const uint64_t owner = callerOwner(env);
  // As with rings, the holders are taken before readers can see the value, and pass to the
  // snapshot if it is published.
  const std::vector<uint32_t> kept = retainSharedHandles(owner, cells, count);
  std::vector<uint32_t> superseded;
  if (snap->publish(bytes, length, kept.data(), uint32_t(kept.size()), &superseded)) {
    // These are the holders of the value just replaced. They are released only after publish has
    // raised the version, and snapshotRead depends on that order.
    releaseAll(owner, superseded);
    return 1;
  }
  releaseAll(owner, kept);
  if (!snap->warned.exchange(true))
    WasmScriptingVM::printLineFormatted(vm,
                                        "Snapshot.publish: a %u byte value does not fit this %u byte snapshot, so "
                                        "readers keep the last value that fit; create the snapshot larger, or send "
                                        "large data as a Blob, which crosses by id",
                                        length, snap->size());
  return 0;
}

int32_t snapshotRead(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  rcp<SharedSnapshot> snap = find<SharedSnapshot>(env, handle, SharedKind::snapshot);
  if (!snap) return 0;
  const uint64_t owner = callerOwner(env);
  // Handles found are retained; a publication in between may have retired
  // them, so the read is repeated until the version holds still.
  for (;;) {
    // The version is taken before the read so that the later comparison spans both the copy and
    // the retains.
    const uint64_t version = snap->version();
    std::vector<uint32_t> found;
    const int64_t result = snap->read(out, capacity, &found);
    std::vector<uint32_t> kept;
    for (uint32_t h : found)
      if (retainSharedHandle(h, owner)) kept.push_back(h);
    // An unchanged version means that no publication had replaced the value by the time its
    // handles were retained. A value without handles needs no such test, as snap->read already
    // gave a consistent copy.
    if (found.empty() || snap->version() == version) {
      receive(env, kept);
      return int32_t(result);
    }
    releaseAll(owner, kept);
  }
}

double snapshotSeq(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedSnapshot> snap = find<SharedSnapshot>(env, handle, SharedKind::snapshot);
  return snap ? double(snap->version()) : 0.0;
}

void readDone(wasm_exec_env_t env) {
  WasmScriptingVM* vm = callerVM(env);
  // A lane has nothing to do here, since its handles last until it ends.
  if (!vm || !vm->sharedOwner) return;
  // The list is taken over and emptied before the first release.
  std::vector<uint32_t> handles = std::move(vm->receivedSharedHandles);
  vm->receivedSharedHandles.clear();
  releaseAll(vm->sharedOwner, handles);
}

// --- signals and blobs ---

int32_t signalCreate(wasm_exec_env_t env) {
  if (!callerOwner(env) || !mayCreate(env, false)) return kCodeNoOwner;
  // A signal costs no bytes but still uses up one of the owner's handles.
  return create(env, make_rcp<SharedSignal>(), 0);
}

void signalNotify(wasm_exec_env_t env, int32_t handle) {
  if (rcp<SharedSignal> signal = find<SharedSignal>(env, handle, SharedKind::signal)) signal->notify();
}

double signalSeq(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedSignal> signal = find<SharedSignal>(env, handle, SharedKind::signal);
  return signal ? double(signal->sequence()) : 0.0;
}

int32_t blobCreate(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length) {
  if (!callerOwner(env) || !mayCreate(env, true)) return kCodeNoOwner;
  if (length > kMaxRegion) return kCodeSize;
  // The bytes are copied into the blob, so the module may reuse its memory afterwards. A length of
  // 0 is valid.
  return create(env, make_rcp<SharedBlob>(bytes, length), length);
}

int32_t blobSize(wasm_exec_env_t env, int32_t handle) {
  rcp<SharedBlob> blob = find<SharedBlob>(env, handle, SharedKind::blob);
  return blob ? int32_t(blob->size()) : 0;
}

int32_t blobRead(wasm_exec_env_t env, int32_t handle, uint32_t offset, uint8_t* out, uint32_t capacity) {
  rcp<SharedBlob> blob = find<SharedBlob>(env, handle, SharedKind::blob);
  return blob ? int32_t(blob->read(offset, out, capacity)) : 0;
}

int32_t retain(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = callerVM(env);
  // Only a VM can add holders; a lane gets 0.
  return vm && retainSharedHandle(uint32_t(handle), vm->sharedOwnerId()) ? 1 : 0;
}

void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = callerVM(env)) {
    releaseSharedHandle(uint32_t(handle), vm->sharedOwnerId());
  } else if (WasmLane* lane = currentWasmLane()) {
    // A lane may drop only a holder that its own list still contains, so it cannot release one
    // that belongs to the VM or to another lane.
    if (lane->forgetHandle(uint32_t(handle))) releaseSharedHandle(uint32_t(handle), lane->owner());
  }
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// The cast in ROW removes type checking, so each signature must match its function by hand,
// leaving out `env`. `i` is a 32-bit integer, `F` a double and `*~` a buffer with its length in
// bytes. Handle lists count 4-byte cells instead, which is why their writers go through
// handleCells.
NativeSymbol gShared[] = {
    ROW("region_create", regionCreate, "(i)i"),
    ROW("region_size", regionSize, "(i)i"),
    ROW("region_lock", regionLock, "(iF)i"),
    ROW("region_unlock", regionUnlock, "(i)"),
    ROW("region_read", regionRead, "(ii*~)i"),
    ROW("region_write", regionWrite, "(ii*~)i"),
    ROW("region_poisoned", regionPoisoned, "(i)i"),
    ROW("atomic_load", atomicLoad, "(ii)F"),
    ROW("atomic_store", atomicStore, "(iii)F"),
    ROW("atomic_add", atomicAdd, "(iii)F"),
    ROW("atomic_cas", atomicCas, "(iiii)F"),
    ROW("ring_create", ringCreate, "(i)i"),
    ROW("ring_write", ringWrite, "(i*~*~)i"),
    ROW("ring_read", ringRead, "(i*~)i"),
    ROW("ring_drop", ringDrop, "(ii)i"),
    ROW("ring_used", ringUsed, "(i)i"),
    ROW("ring_signal", ringSignal, "(ii)i"),
    ROW("snapshot_create", snapshotCreate, "(i)i"),
    ROW("snapshot_publish", snapshotPublish, "(i*~*~)i"),
    ROW("snapshot_read", snapshotRead, "(i*~)i"),
    ROW("snapshot_seq", snapshotSeq, "(i)F"),
    ROW("read_done", readDone, "()"),
    ROW("signal_create", signalCreate, "()i"),
    ROW("signal_notify", signalNotify, "(i)"),
    ROW("signal_seq", signalSeq, "(i)F"),
    ROW("blob_create", blobCreate, "(*~)i"),
    ROW("blob_size", blobSize, "(i)i"),
    ROW("blob_read", blobRead, "(ii*~)i"),
    ROW("retain", retain, "(i)i"),
    ROW("release", release, "(i)"),
};
#undef ROW

}  // namespace

HostNativeTable sharedNatives() { return hostTable("rive_shared_v1", gShared); }

}  // namespace rive
