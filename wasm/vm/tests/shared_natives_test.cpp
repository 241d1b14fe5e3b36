// "rive_shared_v1" from a VM's module over a forwarding WAT module: the
// creation codes and quota, region locks that belong to one module call,
// atomics, rings with records that never fit, ring signals, handles carried
// by records and values and kept until read_done, snapshots, blobs, and the
// owner closed with the VM.
#include "host_module.h"

#include "shared_objects.h"

using namespace vmtest;

namespace {

const std::vector<HostImport> kImports = {
    {"shared", "region_create", "i", 'i'},         // $f0
    {"shared", "region_size", "i", 'i'},           // $f1
    {"shared", "region_lock", "id", 'i'},          // $f2
    {"shared", "region_unlock", "i"},              // $f3
    {"shared", "region_read", "iiii", 'i'},        // $f4
    {"shared", "region_write", "iiii", 'i'},       // $f5
    {"shared", "region_poisoned", "i", 'i'},       // $f6
    {"shared", "atomic_load", "ii", 'd'},          // $f7
    {"shared", "atomic_store", "iii", 'd'},        // $f8
    {"shared", "atomic_add", "iii", 'd'},          // $f9
    {"shared", "atomic_cas", "iiii", 'd'},         // $f10
    {"shared", "ring_create", "i", 'i'},           // $f11
    {"shared", "ring_write", "iiiii", 'i'},        // $f12
    {"shared", "ring_read", "iii", 'i'},           // $f13
    {"shared", "ring_drop", "ii", 'i'},            // $f14
    {"shared", "ring_used", "i", 'i'},             // $f15
    {"shared", "ring_signal", "ii", 'i'},          // $f16
    {"shared", "snapshot_create", "i", 'i'},       // $f17
    {"shared", "snapshot_publish", "iiiii", 'i'},  // $f18
    {"shared", "snapshot_read", "iii", 'i'},       // $f19
    {"shared", "snapshot_seq", "i", 'd'},          // $f20
    {"shared", "read_done", ""},                   // $f21
    {"shared", "signal_create", "", 'i'},          // $f22
    {"shared", "signal_notify", "i"},              // $f23
    {"shared", "signal_seq", "i", 'd'},            // $f24
    {"shared", "blob_create", "ii", 'i'},          // $f25
    {"shared", "blob_size", "i", 'i'},             // $f26
    {"shared", "blob_read", "iiii", 'i'},          // $f27
    {"shared", "retain", "i", 'i'},                // $f28
    {"shared", "release", "i"},                    // $f29
};

// "locked"(region): within one call, locks twice (results at 200 and 204),
// writes 4 bytes from 300 (208) and reads them back to 320 (212), then
// returns still holding the lock.
const char* kLocked = R"( (func (export "locked") (param $h i32)
   (i32.store (i32.const 200) (call $f2 (local.get $h) (f64.const 1)))
   (i32.store (i32.const 204) (call $f2 (local.get $h) (f64.const 1)))
   (i32.store (i32.const 208) (call $f5 (local.get $h) (i32.const 4) (i32.const 300) (i32.const 4)))
   (i32.store (i32.const 212) (call $f4 (local.get $h) (i32.const 4) (i32.const 320) (i32.const 4))))
 (func (export "unlocked") (param $h i32)
   (i32.store (i32.const 200) (call $f2 (local.get $h) (f64.const 1)))
   (call $f3 (local.get $h))
   (i32.store (i32.const 204) (call $f4 (local.get $h) (i32.const 0) (i32.const 320) (i32.const 4))))
)";

constexpr uint32_t kData = 4096;

class SharedNatives : public testing::Test {
 protected:
  void SetUp() override {
    s = startWat(forwardingModule(kImports, kLocked), true);
    ASSERT_TRUE(s->vm) << s->error;
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  double number(const char* name, std::vector<double> args) {
    double result = 0;
    EXPECT_EQ(s->vm->callExportNumbers(name, args.data(), uint32_t(args.size()), &result), rive::kExportRan) << name;
    return result;
  }
  uint32_t put(const std::vector<uint8_t>& bytes, uint32_t at = kData) {
    s->vm->writeMemory(at, bytes.data(), uint32_t(bytes.size()));
    return at;
  }
  std::vector<uint8_t> at(uint32_t offset, uint32_t n) {
    const uint8_t* p = s->vm->memoryAt(offset, n);
    return std::vector<uint8_t>(p, p + n);
  }
  // How often the module's output holds `text`.
  size_t printedTimes(const std::string& text) {
    size_t n = 0;
    for (size_t at = s->printed.find(text); at != std::string::npos; at = s->printed.find(text, at + 1)) ++n;
    return n;
  }
  std::unique_ptr<Started> s;
};

// A handle as an export's number argument: its i32 value.
double h(uint32_t handle) { return double(int32_t(handle)); }

}  // namespace

TEST_F(SharedNatives, CreationGivesHandlesOrCodes) {
  const struct {
    const char* native;
    uint32_t size, result;
  } cases[] = {{"shared.region_create", 0, 2},
               {"shared.region_create", 0x10000001, 2},
               {"shared.ring_create", 0, 2},
               {"shared.ring_create", 0x10000001, 2},
               {"shared.snapshot_create", 0x8000001, 2},
               {"shared.snapshot_create", 0, 0x80000000}};
  for (const auto& c : cases) {
    const uint32_t got = call(c.native, {c.size});
    if (c.result == 0x80000000)
      EXPECT_TRUE(got & 0x80000000u) << c.native;
    else
      EXPECT_EQ(got, c.result) << c.native << " " << c.size;
  }
  // 512 MiB: two of the largest regions, then the quota refuses.
  EXPECT_TRUE(call("shared.region_create", {0x10000000}) & 0x80000000u);
  EXPECT_TRUE(call("shared.region_create", {0x10000000}) & 0x80000000u);
  EXPECT_EQ(call("shared.region_create", {0x10000000}), 3u);
  EXPECT_EQ(call("shared.blob_create", {kData, 1}), 3u);
  EXPECT_TRUE(call("shared.signal_create") & 0x80000000u);  // signals cost no bytes
  uint64_t bytes = 0;
  uint32_t handles = 0;
  ASSERT_TRUE(rive::sharedQuotaUse(s->vm->sharedOwner, bytes, handles));
  EXPECT_EQ(bytes, 0x20000000u);
  EXPECT_EQ(handles, 4u);

  // The VM's end closes its owner.
  const uint64_t owner = s->vm->sharedOwner;
  s->vm.reset();
  EXPECT_FALSE(rive::sharedQuotaUse(owner, bytes, handles));
}

TEST_F(SharedNatives, RegionLocksBelongToOneModuleCall) {
  const uint32_t r = call("shared.region_create", {16});
  ASSERT_TRUE(r & 0x80000000u);
  EXPECT_EQ(call("shared.region_size", {r}), 16u);
  put({1, 2, 3, 4}, 300);
  EXPECT_EQ(call("shared.region_read", {r, 0, 320, 4}), 0u);  // not locked by this thread
  EXPECT_EQ(call("shared.region_poisoned", {r}), 0u);
  call("locked", {r});
  EXPECT_EQ(s->u32At(200), 1u);
  EXPECT_EQ(s->u32At(204), 2u);  // already held
  EXPECT_EQ(s->u32At(208), 1u);
  EXPECT_EQ(s->u32At(212), 1u);
  EXPECT_EQ(at(320, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The call returned holding it: poisoned and unlocked.
  EXPECT_EQ(call("shared.region_poisoned", {r}), 1u);
  call("unlocked", {r});
  EXPECT_EQ(s->u32At(200), 1u);
  EXPECT_EQ(s->u32At(204), 0u);                          // unlocked: no more reads
  EXPECT_EQ(call("shared.region_lock", {r, 0, 0}), 1u);  // free again (timeout 0.0)
  EXPECT_EQ(call("shared.region_lock", {0x80FFF000, 0, 0}), 0u);

  // Atomics on payload words.
  EXPECT_EQ(number("shared.atomic_store", {h(r), 0, -1.0}), 0.0);  // 0xFFFFFFFF
  EXPECT_EQ(number("shared.atomic_add", {h(r), 0, 1}), 4294967295.0);
  EXPECT_EQ(number("shared.atomic_load", {h(r), 0}), 0.0);
  EXPECT_EQ(number("shared.atomic_load", {h(r), 2}), -1.0);
  EXPECT_EQ(number("shared.atomic_load", {h(r), 16}), -1.0);
  EXPECT_EQ(number("shared.atomic_cas", {h(r), 8, 0, 7}), 0.0);
  EXPECT_EQ(number("shared.atomic_cas", {h(r), 8, 1, 9}), 7.0);
  EXPECT_EQ(number("shared.atomic_load", {h(r), 8}), 7.0);
}

TEST_F(SharedNatives, RingsCarryRecordsAndTheirHandles) {
  const uint32_t ring = call("shared.ring_create", {64});
  ASSERT_TRUE(ring & 0x80000000u);
  const uint32_t data = call("shared.ring_signal", {ring, 0}), space = call("shared.ring_signal", {ring, 1});
  EXPECT_TRUE(data & 0x80000000u);
  EXPECT_NE(data, space);
  uint64_t bytes = 0;
  uint32_t handles = 0;
  ASSERT_TRUE(rive::sharedQuotaUse(s->vm->sharedOwner, bytes, handles));
  EXPECT_EQ(handles, 3u);  // the ring and its signals

  // A record that can never fit: 2 each time, the message once.
  EXPECT_EQ(call("shared.ring_write", {ring, kData, 100, 0, 0}), 2u);
  EXPECT_EQ(call("shared.ring_write", {ring, kData, 100, 0, 0}), 2u);
  EXPECT_EQ(printedTimes("a 100 byte record and its 4 byte length never fit this 64 byte ring"), 1u) << s->printed;

  // A record carrying a blob: the writer lets go of the blob, the reader
  // still gets it live, until read_done.
  put({5, 6, 7});
  const uint32_t blob = call("shared.blob_create", {kData, 3});
  ASSERT_TRUE(blob & 0x80000000u);
  s->vm->writeMemory(kData + 64, &blob, 4);
  put({9, 8, 7, 6});
  EXPECT_EQ(call("shared.ring_write", {ring, kData, 4, kData + 64, 1}), 1u);
  call("shared.release", {blob});
  EXPECT_EQ(call("shared.blob_size", {blob}), 3u);
  EXPECT_EQ(number("shared.signal_seq", {h(data)}), 1.0);
  EXPECT_EQ(call("shared.ring_read", {ring, kData + 128, 0}), 5u);  // too small: stays
  EXPECT_EQ(call("shared.ring_used", {ring}), 16u);
  EXPECT_EQ(call("shared.ring_read", {ring, kData + 128, 8}), 5u);
  EXPECT_EQ(at(kData + 128, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(call("shared.blob_read", {blob, 1, kData + 200, 8}), 2u);
  EXPECT_EQ(at(kData + 200, 2), (std::vector<uint8_t>{6, 7}));
  EXPECT_EQ(s->vm->receivedSharedHandles, std::vector<uint32_t>{blob});
  call("shared.read_done");
  EXPECT_EQ(call("shared.blob_size", {blob}), 0u);
  EXPECT_EQ(call("shared.retain", {blob}), 0u);

  // Drops release the handles of what they drop.
  const uint32_t other = call("shared.blob_create", {kData, 2});
  s->vm->writeMemory(kData + 64, &other, 4);
  EXPECT_EQ(call("shared.ring_write", {ring, kData, 4, kData + 64, 1}), 1u);
  call("shared.release", {other});
  EXPECT_EQ(call("shared.ring_drop", {ring, 4}), 0u);
  EXPECT_EQ(call("shared.ring_drop", {ring, 3}), 5u);
  EXPECT_EQ(call("shared.blob_size", {other}), 0u);
  // A handle list outside memory traps.
  EXPECT_EQ(s->code("shared.ring_write", {ring, kData, 4, 2 * 65536 - 4, 2}), rive::kExportFailed);
}

TEST_F(SharedNatives, SnapshotsSignalsAndForeignHandles) {
  const uint32_t snap = call("shared.snapshot_create", {8});
  ASSERT_TRUE(snap & 0x80000000u);
  EXPECT_EQ(call("shared.snapshot_read", {snap, kData + 128, 8}), 0u);
  put({1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 9, 0, 0}), 0u);
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 9, 0, 0}), 0u);
  EXPECT_EQ(printedTimes("Snapshot.publish: a 9 byte value does not fit this 8 byte snapshot"), 1u) << s->printed;
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 8, 0, 0}), 1u);
  EXPECT_EQ(call("shared.snapshot_read", {snap, kData + 128, 8}), 9u);
  EXPECT_EQ(at(kData + 128, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(number("shared.snapshot_seq", {h(snap)}), 1.0);

  // A value holding a signal: the reader holds it until read_done, and
  // the superseded value's holder goes with the next publication.
  const uint32_t signal = call("shared.signal_create");
  s->vm->writeMemory(kData + 64, &signal, 4);
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 4, kData + 64, 1}), 0u);  // 12 bytes
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 0, kData + 64, 1}), 1u);
  call("shared.release", {signal});
  EXPECT_EQ(call("shared.snapshot_read", {snap, kData + 128, 8}), 1u);
  EXPECT_EQ(call("shared.snapshot_publish", {snap, kData, 2, 0, 0}), 1u);
  call("shared.signal_notify", {signal});
  EXPECT_EQ(number("shared.signal_seq", {h(signal)}), 1.0);  // the read's holder
  call("shared.read_done");
  EXPECT_EQ(number("shared.signal_seq", {h(signal)}), 0.0);

  // Handles of the wrong kind or of another owner find nothing.
  EXPECT_EQ(call("shared.ring_used", {snap}), 0u);
  EXPECT_EQ(number("shared.signal_seq", {h(snap)}), 0.0);
  const uint64_t stranger = rive::openSharedQuota(64);
  const uint32_t foreign = rive::registerSharedHandle(rive::make_rcp<rive::SharedSignal>(), stranger);
  ASSERT_TRUE(foreign & 0x80000000u);
  call("shared.signal_notify", {foreign});
  EXPECT_EQ(call("shared.retain", {foreign}), 0u);
  call("shared.release", {foreign});
  EXPECT_TRUE(rive::lookupSharedObject(foreign, rive::SharedKind::signal, stranger));
  rive::closeSharedOwner(stranger);
}
