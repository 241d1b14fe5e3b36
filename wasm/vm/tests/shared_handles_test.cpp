// Shared handles: their numbering and reuse, lookups of the wrong kind,
// owner or generation, holders, objects that hold handles, owner limits and
// closing, quotas, event counts, thread deadlines, and concurrent use.
#include "shared_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using rive::rcp;
using rive::SharedHandleTable;
using rive::SharedKind;
using rive::SharedObject;

namespace {

// Live Held objects across all tests. Threads construct and destroy them too, so the count is
// atomic, and a nonzero value once everything is let go means a reference leaked.
std::atomic<int> gAlive{0};

// A region-kind object that holds the given handles and counts its closes.
struct Held : SharedObject {
  explicit Held(std::vector<uint32_t> handles = {}, SharedKind kind = SharedKind::region)
      : SharedObject(kind, 16, 8, 8), inside(std::move(handles)) {
    ++gAlive;
  }
  ~Held() override { --gAlive; }
  // Hands the inner handles to the caller's list instead of releasing them here. The table then
  // drops one holder of each, which is how one retirement leads to the next.
  void close(std::vector<uint32_t>& release) override {
    ++closes;
    release.insert(release.end(), inside.begin(), inside.end());
  }
  std::vector<uint32_t> inside;
  // Counts retirements, not destructions: a test that keeps its own rcp can still read this after
  // the table has let the object go.
  std::atomic<int> closes{0};
};

rcp<Held> held(std::vector<uint32_t> handles = {}) { return rive::make_rcp<Held>(std::move(handles)); }

struct Quota {
  uint64_t bytes = 0;
  uint32_t handles = 0;
};
Quota use(uint64_t owner) {
  Quota q;
  // Fails the test if the owner has no account, so checks on a closed owner call sharedQuotaUse
  // directly.
  EXPECT_TRUE(rive::sharedQuotaUse(owner, q.bytes, q.handles));
  return q;
}

class SharedHandles : public testing::Test {
 protected:
  void SetUp() override { owner = rive::openSharedQuota(1 << 20); }
  // Closing the owner does not reach this fixture's own table, so objects a test leaves registered
  // die with table.reset(), and gAlive can be checked only after that. One test has already closed
  // the owner by then.
  void TearDown() override {
    rive::closeSharedOwner(owner);
    table.reset();
    EXPECT_EQ(gAlive, 0);
  }
  std::unique_ptr<SharedHandleTable> table = std::make_unique<SharedHandleTable>();
  uint64_t owner = 0;
};

}  // namespace

TEST_F(SharedHandles, HandlesNumberSlotsAndGenerations) {
  const uint32_t a = table->add(held(), owner), b = table->add(held(), owner);
  // The top bit marks a shared handle, the slot number starts at bit 12 and the low 12 bits are
  // the generation. Slot 1 at generation 0 is therefore 0x80001000.
  EXPECT_EQ(a, 0x80000000u);
  EXPECT_EQ(b, 0x80001000u);
  EXPECT_TRUE(table->lookup(a, SharedKind::region, owner));
  // Freed slots are reused oldest first, a generation on.
  table->release(b, owner);
  table->release(a, owner);
  // b was released first, so c gets slot 1 and d slot 0, both at generation 1. No freed slot is
  // left for e, which opens slot 2.
  const uint32_t c = table->add(held(), owner), d = table->add(held(), owner), e = table->add(held(), owner);
  EXPECT_EQ(c, 0x80001001u);
  EXPECT_EQ(d, 0x80000001u);
  EXPECT_EQ(e, 0x80002000u);
  EXPECT_FALSE(table->lookup(a, SharedKind::region, owner));
  EXPECT_FALSE(table->lookup(b, SharedKind::region, owner));
  EXPECT_EQ(use(owner).handles, 3u);

  // Only a live handle of this kind and owner finds its object.
  const uint64_t other = rive::openSharedQuota(100);
  // In order: d without its top bit, slot 0 at generation 3, two slots not in use, and two small
  // numbers that lack the top bit.
  const uint32_t misses[] = {d & 0x7FFFFFFF, d ^ 2, 0x80000000u | 5000u << 12, 0x80000000u | 400000u << 12, 0, 4};
  for (uint32_t h : misses) EXPECT_FALSE(table->lookup(h, SharedKind::region, owner)) << std::hex << h;
  EXPECT_FALSE(table->lookup(d, SharedKind::ring, owner));
  EXPECT_FALSE(table->lookup(d, SharedKind::region, other));
  EXPECT_FALSE(table->retain(d, other));
  // A release through the wrong owner must change nothing. d has a single holder, so had this
  // counted, the next lookup would fail.
  table->release(d, other);
  EXPECT_TRUE(table->lookup(d, SharedKind::region, owner));
  rive::closeSharedOwner(other);
}

TEST_F(SharedHandles, TheLastHolderRetiresAndWhatTheObjectHeldGoesToo) {
  auto object = held();
  // add gives the first holder and the two retains make three, so only the third release closes
  // the object.
  const uint32_t h = table->add(object, owner);
  EXPECT_TRUE(table->retain(h, owner));
  EXPECT_TRUE(table->retain(h, owner));
  table->release(h, owner);
  table->release(h, owner);
  EXPECT_EQ(object->closes, 0);
  table->release(h, owner);
  EXPECT_EQ(object->closes, 1);
  table->release(h, owner);  // ignored
  EXPECT_EQ(object->closes, 1);
  EXPECT_FALSE(table->retain(h, owner));
  object = nullptr;

  // a holds b and c, b holds d; c has a second holder, so it stays.
  auto d = held();
  const uint32_t dh = table->add(d, owner);
  // b takes over the one holder that add gave dh. Nothing is retained for it, so closing b retires
  // d.
  auto b = held({dh});
  const uint32_t bh = table->add(b, owner);
  auto c = held();
  const uint32_t ch = table->add(c, owner);
  ASSERT_TRUE(table->retain(ch, owner));
  auto a = held({bh, ch});
  const uint32_t ah = table->add(a, owner);
  // a closes and gives up bh and ch. b had one holder, so it closes and gives up dh, while c drops
  // from two holders to one and is the one handle still counted.
  table->release(ah, owner);
  EXPECT_EQ(a->closes + b->closes + d->closes, 3);
  EXPECT_EQ(c->closes, 0);
  EXPECT_TRUE(table->lookup(ch, SharedKind::region, owner));
  EXPECT_EQ(use(owner).handles, 1u);
  // A forced release retires whatever the holders.
  ASSERT_TRUE(table->retain(ch, owner));
  table->release(ch, owner, true);
  EXPECT_EQ(c->closes, 1);
  EXPECT_EQ(use(owner).handles, 0u);
}

TEST_F(SharedHandles, OwnersHoldAtMost65536HandlesAndCloseThemAll) {
  // No account: refused, and the object is gone.
  EXPECT_EQ(table->add(held(), 0), rive::kSharedNoAccount);
  EXPECT_EQ(gAlive, 0);
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < rive::kSharedHandlesPerOwner; ++i) handles.push_back(table->add(held(), owner));
  // Slots fill in order from 0, so the 65536th handle has slot 65535.
  EXPECT_EQ(handles.back(), 0x80000000u | 65535u << 12);
  EXPECT_EQ(table->add(held(), owner), rive::kSharedNoAccount);
  EXPECT_EQ(gAlive, 65536);
  table->release(handles[7], owner);
  const uint32_t again = table->add(held(), owner);
  // Slot 7 comes back one generation on: 0x80007000 becomes 0x80007001.
  EXPECT_EQ(again, handles[7] + 1);
  // Closing the owner retires everything, however many holders.
  ASSERT_TRUE(table->retain(again, owner));
  rive::closeSharedOwner(owner);  // the process table holds none of these
  // The account is already closed here, so retirement has to work without one to refund.
  table->releaseOwner(owner);
  EXPECT_EQ(gAlive, 0);
  uint64_t bytes;
  uint32_t count;
  EXPECT_FALSE(rive::sharedQuotaUse(owner, bytes, count));
  EXPECT_FALSE(table->lookup(again, SharedKind::region, owner));
}

TEST_F(SharedHandles, QuotasChargeWithinTheLimitAndRefundAtRetirement) {
  const uint64_t small = rive::openSharedQuota(100);
  // Owner 0 has no account: a charge of nothing passes, a single byte does not.
  EXPECT_TRUE(rive::chargeSharedQuota(0, 0));
  EXPECT_FALSE(rive::chargeSharedQuota(0, 1));
  EXPECT_TRUE(rive::chargeSharedQuota(small, 60));
  // 60 + 41 would pass 100. The refused charge leaves the 60 as it was, so the next 40 fits
  // exactly.
  EXPECT_FALSE(rive::chargeSharedQuota(small, 41));
  EXPECT_TRUE(rive::chargeSharedQuota(small, 40));
  EXPECT_EQ(use(small).bytes, 100u);
  rive::refundSharedQuota(small, 30);
  EXPECT_EQ(use(small).bytes, 70u);
  auto object = held();
  // add does not charge these bytes; they stand for part of the 70 already in use. Retirement
  // refunds them, leaving 70 - 50 = 20.
  object->chargedBytes = 50;
  const uint32_t h = table->add(object, small);
  object = nullptr;
  table->release(h, small);
  EXPECT_EQ(use(small).bytes, 20u);
  rive::refundSharedQuota(small, 1000, 1000);  // down to 0, no further
  EXPECT_EQ(use(small).bytes, 0u);
  EXPECT_EQ(use(small).handles, 0u);
  rive::closeSharedOwner(small);
  rive::refundSharedQuota(small, 1);  // no account: nothing
}

TEST(EventCount, WaitsUntilANotifyOrTheDeadline) {
  rive::EventCount count;
  // Read before the notifier starts. wait compares against this value, so a notify that arrives
  // before the wait begins is not missed.
  const uint32_t seen = count.value();
  count.wait(seen, rive::steadyNowNs() - 1);  // past: at once
  count.wait(seen, 0);
  // Running into the deadline does not change the count.
  EXPECT_EQ(count.value(), seen);
  std::thread notifier([&] { count.notifyAll(); });
  count.wait(seen, INT64_MAX);
  EXPECT_NE(count.value(), seen);
  notifier.join();
  // No notifier is left, so this would hang if wait did not compare the value first.
  count.wait(seen, INT64_MAX);  // already different
}

TEST(LaneThread, DeadlinesArePerThread) {
  EXPECT_EQ(rive::threadDeadline(), INT64_MAX);
  rive::setThreadDeadline(500);
  // Returns the earlier deadline and keeps the smaller one: 700 leaves 500 in place, while 300
  // below replaces it but still returns 500.
  EXPECT_EQ(rive::tightenThreadDeadline(700), 500);
  EXPECT_EQ(rive::threadDeadline(), 500);
  EXPECT_EQ(rive::tightenThreadDeadline(300), 500);
  EXPECT_EQ(rive::threadDeadline(), 300);
  int64_t elsewhere = 0;
  std::thread([&] { elsewhere = rive::threadDeadline(); }).join();
  EXPECT_EQ(elsewhere, INT64_MAX);
  EXPECT_NE(&rive::threadWakeup(), nullptr);
  // Later tests run on this same thread and would otherwise inherit the 300.
  rive::setThreadDeadline(INT64_MAX);
}

TEST(SharedHandlesAcrossThreads, LookupsReleasesAndReuseAgree) {
  // Each thread makes, looks up, retains and releases its objects while
  // looking up the handles the others publish.
  const uint64_t owner = rive::openSharedQuota(1 << 20);
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<uint32_t> published[kThreads];
  // 0 is not a valid handle, so looking up a neighbour that has not published yet finds nothing.
  for (auto& p : published) p = 0;
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t h = rive::registerSharedHandle(held(), owner);
        // A failed ASSERT returns from this lambda only; the other threads carry on.
        ASSERT_TRUE(h & 0x80000000u);
        ASSERT_TRUE(rive::lookupSharedObject(h, SharedKind::region, owner));
        published[t] = h;
        // Either result is right, since the neighbour may already have released its handle or its
        // slot may have been reused.
        if (rive::lookupSharedObject(published[(t + 1) % kThreads], SharedKind::region, owner)) ++found;
        ASSERT_TRUE(rive::retainSharedHandle(h, owner));
        rive::releaseSharedHandle(h, owner);
        rive::releaseSharedHandle(h, owner);
        // The retain made two holders and both are gone. Another thread may already have the slot
        // under the same kind and owner, so the generation is what makes this lookup miss.
        ASSERT_FALSE(rive::lookupSharedObject(h, SharedKind::region, owner));
      }
    });
  for (std::thread& t : threads) t.join();
  // Checked after the joins, when no thread still holds a handle or a reference from a lookup.
  EXPECT_EQ(use(owner).handles, 0u);
  EXPECT_EQ(gAlive, 0);
  rive::closeSharedOwner(owner);
}
