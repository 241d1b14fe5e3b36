// Shared signals and blobs, and the blocking and polled waits on signals:
// completion by a passed sequence, a deadline or a signal that went away.
#include "signal_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using rive::rcp;
using rive::SharedSignal;
using rive::SignalWait;

namespace {

// Passed as a timeout, 2e9 makes a wait without a deadline: the {3, 2e9} case below gets
// INT64_MAX. A test that uses it hangs, rather than times out, if its wake-up never comes.
constexpr double kNoLimit = 2e9;

// Each test gets its own owner and one signal registered under it. The fixture's own reference
// outlives the handle, so waiterCount() can still be read after releaseSharedHandle.
class SignalWaits : public testing::Test {
 protected:
  void SetUp() override {
    owner = rive::openSharedQuota(1 << 20);
    signal = rive::make_rcp<SharedSignal>();
    handle = rive::registerSharedHandle(signal, owner);
    ASSERT_TRUE(handle & 0x80000000u);
  }
  void TearDown() override { rive::closeSharedOwner(owner); }
  // The default ~0u selects the fixture's handle, while 0 and other handles go through as given.
  // When the lookup finds nothing, makeSignalWait receives a null signal with the handle.
  SignalWait make(double seen, double timeout, uint32_t h = ~0u) {
    const uint32_t use = h == ~0u ? handle : h;
    rcp<SharedSignal> found = rive::lookupSignal(use, owner);
    return rive::makeSignalWait(1, owner, use, found.get(), seen, timeout);
  }
  // Blocks until `n` threads are registered with the signal.
  void untilWaiting(uint32_t n) {
    while (signal->waiterCount() < n) std::this_thread::yield();
  }
  uint64_t owner = 0;
  rcp<SharedSignal> signal;
  uint32_t handle = 0;
};

}  // namespace

TEST(SharedSequence, CountsPastThirtyTwoBits) {
  // The low half is full and the high half zero, so the first increment must carry: 0xFFFFFFFF
  // becomes 0x100000000.
  uint8_t words[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(rive::sharedSequence(words, 0), 0xFFFFFFFFu);
  rive::sharedIncrement(words, 0);
  EXPECT_EQ(rive::sharedSequence(words, 0), 0x100000000u);
  rive::sharedIncrement(words, 0);
  EXPECT_EQ(rive::sharedSequence(words, 0), 0x100000001u);
}

TEST(SharedBlob, ReadsCopyWhatLiesPastTheOffset) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  rive::SharedBlob blob(bytes, 5);
  ASSERT_TRUE(blob.isValid());
  EXPECT_EQ(blob.kind(), rive::SharedKind::blob);
  uint8_t out[8] = {};
  // Offsets at or past the end give 0 bytes; with 5 bytes and offset 9, an unsigned size minus
  // offset would wrap.
  EXPECT_EQ(blob.read(5, out, 8), 0u);
  EXPECT_EQ(blob.read(9, out, 8), 0u);
  // The count is the smaller of what is left and what was asked: 2 of 8 here, then 3 of 5 below.
  EXPECT_EQ(blob.read(3, out, 8), 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(blob.read(0, out, 3), 3u);
  EXPECT_EQ(out[2], 3);
  uint32_t asked;
  std::memcpy(&asked, blob.block() + 8, 4);
  EXPECT_EQ(asked, 5u);
}

TEST_F(SignalWaits, WaitsAreMadeFromSeenValuesAndTimeouts) {
  // Seen values become whole counts: -5 clamps to 0, 7.9 drops to 7 and 1e30 saturates. A negative
  // timeout still puts the deadline no earlier than the start.
  const struct {
    double seen, timeout;
    uint64_t wantSeen;
    bool deadline;
  } cases[] = {{-5, 1, 0, true}, {0, 1, 0, true}, {7.9, 1, 7, true}, {3, 2e9, 3, false}, {1e30, -4, UINT64_MAX, true}};
  for (const auto& c : cases) {
    const SignalWait w = make(c.seen, c.timeout);
    EXPECT_EQ(w.seen, c.wantSeen) << c.seen;
    EXPECT_EQ(w.deadline != INT64_MAX, c.deadline) << c.timeout;
    EXPECT_GE(w.deadline, w.start);
    EXPECT_FALSE(w.missingAtStart);
  }
  // Flipping the lowest bit gives a handle that finds no signal, which counts as missing; handle 0
  // names none, so nothing is missing.
  EXPECT_TRUE(make(0, 1, handle ^ 1).missingAtStart);
  EXPECT_FALSE(make(0, 1, 0).missingAtStart);
}

TEST_F(SignalWaits, BlockingWaitsCompleteAtOnceWhenTheyCan) {
  signal->notify();
  signal->notify();
  EXPECT_EQ(rive::waitSignal(make(1, kNoLimit)), 2.0);   // already past
  EXPECT_EQ(rive::waitSignal(make(-5, kNoLimit)), 2.0);  // seen counts as 0
  // Seen equals the sequence, 2, so it has not been passed and the zero timeout ends the wait.
  EXPECT_EQ(rive::waitSignal(make(2, 0)), rive::kSignalTimedOut);
  // With neither a signal nor a deadline nothing could end this wait, so it answers gone instead
  // of blocking.
  EXPECT_EQ(rive::waitSignal(make(0, kNoLimit, 0)), rive::kSignalGone);
  EXPECT_EQ(rive::waitSignal(make(0, kNoLimit, handle ^ 1)), rive::kSignalGone);
  EXPECT_EQ(signal->waiterCount(), 0u);
}

TEST_F(SignalWaits, ANotifyOrARetiredSignalEndsABlockingWait) {
  double value = 0;
  std::thread waiter([&] { value = rive::waitSignal(make(0, kNoLimit)); });
  untilWaiting(1);
  signal->notify();
  waiter.join();
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(signal->waiterCount(), 0u);

  // Two threads without a deadline, one with: retiring the signal ends the
  // first two with -3; the third runs to its deadline.
  double gone[2] = {0, 0}, timed = 0;
  // Read while c still runs, so it must be atomic; the plain doubles are read only after the
  // joins. Once c has ended, only a and b remain registered, hence 2 instead of 3.
  std::atomic<bool> timedOut{false};
  std::thread c([&] {
    // The sequence is 1 after the notify above, so seen 1 makes all three threads block.
    timed = rive::waitSignal(make(1, 0.2));
    timedOut = true;
  });
  std::thread a([&] { gone[0] = rive::waitSignal(make(1, kNoLimit)); });
  std::thread b([&] { gone[1] = rive::waitSignal(make(1, kNoLimit)); });
  // (c may reach its deadline first on a slow machine; it ends with -1 either way.)
  while (signal->waiterCount() < (timedOut ? 2u : 3u)) std::this_thread::yield();
  rive::releaseSharedHandle(handle, owner);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(gone[0], rive::kSignalGone);
  EXPECT_EQ(gone[1], rive::kSignalGone);
  EXPECT_EQ(timed, rive::kSignalTimedOut);
  EXPECT_EQ(signal->waiterCount(), 0u);
}

TEST_F(SignalWaits, PolledWaitsCompleteByTheSameRules) {
  double value = 0;
  SignalWait w = make(0, 10);
  // The caller passes the time in, so no case here sleeps. The deadline itself already counts as
  // reached.
  EXPECT_FALSE(rive::pollSignalWait(w, w.start, value));
  EXPECT_TRUE(rive::pollSignalWait(w, w.deadline, value));
  EXPECT_EQ(value, rive::kSignalTimedOut);
  signal->notify();
  EXPECT_TRUE(rive::pollSignalWait(w, w.start, value));
  EXPECT_EQ(value, 1.0);

  // Without a handle only the deadline counts; a missing signal is gone.
  const SignalWait none = make(0, 1, 0);
  EXPECT_FALSE(rive::pollSignalWait(none, none.start, value));
  EXPECT_TRUE(rive::pollSignalWait(none, none.deadline, value));
  EXPECT_EQ(value, rive::kSignalTimedOut);
  EXPECT_TRUE(rive::pollSignalWait(make(0, 1, handle ^ 1), 0, value));
  EXPECT_EQ(value, rive::kSignalGone);

  // Gone later: pending until the deadline, or gone at once without one.
  const SignalWait timedWait = make(1, 10), open = make(1, kNoLimit);
  // Both waits must be made before this release; made later, they would be missing from the start
  // and end at once.
  rive::releaseSharedHandle(handle, owner);
  EXPECT_FALSE(rive::pollSignalWait(timedWait, timedWait.start, value));
  EXPECT_TRUE(rive::pollSignalWait(timedWait, timedWait.deadline, value));
  EXPECT_EQ(value, rive::kSignalTimedOut);
  EXPECT_TRUE(rive::pollSignalWait(open, open.start, value));
  EXPECT_EQ(value, rive::kSignalGone);
}

TEST_F(SignalWaits, OneThreadMayRegisterTwice) {
  rive::EventCount& mine = rive::threadWakeup();
  // A repeated registration is counted but not listed twice: one notify wakes it once, and it
  // takes two removals to drop it.
  signal->addWaiter(&mine);
  signal->addWaiter(&mine);
  rive::EventCount other;
  signal->addWaiter(&other);
  EXPECT_EQ(signal->waiterCount(), 2u);
  // The thread's event count may have moved before this test, so it is compared with its earlier
  // value; the new one starts at 0.
  const uint32_t before = mine.value();
  signal->notify();
  EXPECT_EQ(mine.value(), before + 1);
  EXPECT_EQ(other.value(), 1u);
  signal->removeWaiter(&mine);
  EXPECT_EQ(signal->waiterCount(), 2u);
  signal->removeWaiter(&mine);
  signal->removeWaiter(&other);
  EXPECT_EQ(signal->waiterCount(), 0u);
}
