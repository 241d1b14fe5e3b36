// Rings, snapshots and regions: record sizes and wrapping, reads and drops
// that leave or take the head record, handles carried and released,
// double-buffered publication, region locks and their poisoning, and a
// producer and consumer on two threads.
#include "shared_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using rive::rcp;
using rive::SharedRing;
using rive::SharedSnapshot;

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

}  // namespace

TEST(SharedRing, RecordsFitTheirCapacityAndWrap) {
  EXPECT_EQ(SharedRing::recordBytes(10, 2), 26u);
  EXPECT_EQ(SharedRing::recordBytes(4, 0), 8u);
  SharedRing ring(8);
  ASSERT_TRUE(ring.isValid());
  const auto four = bytes({1, 2, 3, 4}), five = bytes({1, 2, 3, 4, 5});
  EXPECT_FALSE(ring.write(five.data(), 5, nullptr, 0));  // never fits
  ASSERT_TRUE(ring.write(four.data(), 4, nullptr, 0));
  EXPECT_EQ(ring.used(), 8u);
  EXPECT_FALSE(ring.write(four.data(), 4, nullptr, 0));  // full until read
  uint8_t out[8] = {};
  EXPECT_EQ(ring.read(out, 3, nullptr), 5);  // too short: the record stays
  EXPECT_EQ(ring.used(), 8u);
  EXPECT_EQ(ring.read(out, 8, nullptr), 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), four);
  EXPECT_EQ(ring.read(out, 8, nullptr), 0);

  // Records that straddle the end, the length word included, read back whole.
  SharedRing wide(13);
  const auto two = bytes({7, 8}), six = bytes({9, 10, 11, 12, 13, 14});
  for (int round = 0; round < 13; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(wide.write(two.data(), 2, nullptr, 0));
    ASSERT_EQ(wide.read(out, 8, nullptr), 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 2), two);
    ASSERT_TRUE(wide.write(six.data(), 6, nullptr, 0));
    ASSERT_EQ(wide.read(out, 8, nullptr), 7);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), six);
  }
  // Each write notifies the data signal, each read the space signal.
  EXPECT_EQ(wide.dataSignal()->sequence(), 26u);
  EXPECT_EQ(wide.spaceSignal()->sequence(), 26u);
}

TEST(SharedRing, HandlesTravelWithTheirRecords) {
  SharedRing ring(64);
  const auto data = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const uint32_t handles[2] = {0x80003000, 0x80004000};
  ASSERT_TRUE(ring.write(data.data(), 10, handles, 2));
  EXPECT_EQ(ring.used(), 26u);
  uint8_t out[16];
  std::vector<uint32_t> got;
  EXPECT_EQ(ring.read(out, 16, nullptr), -1);  // handles need a list
  EXPECT_EQ(ring.drop(0, nullptr), -1);
  EXPECT_EQ(ring.read(out, 16, &got), 11);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x80003000, 0x80004000}));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), data);

  // Drops: a limit of the data length keeps the record, one less takes it.
  ASSERT_TRUE(ring.write(data.data(), 10, handles, 1));
  got.clear();
  EXPECT_EQ(ring.drop(10, &got), 0);
  EXPECT_EQ(ring.drop(9, &got), 11);
  EXPECT_EQ(got, (std::vector<uint32_t>{0x80003000}));
  EXPECT_EQ(ring.used(), 0u);

  // Closing hands back the signals' handles and every record's handles.
  ring.setHandles(0x80001000, 0x80002000);
  ASSERT_TRUE(ring.write(data.data(), 2, handles, 2));
  ASSERT_TRUE(ring.write(data.data(), 3, nullptr, 0));
  std::vector<uint32_t> released;
  ring.close(released);
  EXPECT_EQ(released, (std::vector<uint32_t>{0x80001000, 0x80002000, 0x80003000, 0x80004000}));
  EXPECT_EQ(ring.used(), 0u);
  EXPECT_FALSE(ring.write(data.data(), 1, nullptr, 0));
  EXPECT_EQ(ring.read(out, 16, &got), 0);
}

TEST(SharedSnapshot, PublishesDoubleBufferedWithAVersion) {
  SharedSnapshot snap(8);
  uint8_t out[8] = {};
  EXPECT_EQ(snap.read(out, 8, nullptr), 0);
  const auto eight = bytes({1, 2, 3, 4, 5, 6, 7, 8}), four = bytes({9, 9, 9, 9});
  const uint32_t one = 0x80005000;
  EXPECT_TRUE(snap.publish(eight.data(), 8, nullptr, 0, nullptr));
  EXPECT_FALSE(snap.publish(four.data(), 4, &one, 1, nullptr));  // 12 bytes
  EXPECT_EQ(snap.version(), 1u);
  EXPECT_EQ(snap.current(), 1u);
  EXPECT_EQ(snap.read(nullptr, 0, nullptr), 9);
  EXPECT_EQ(snap.read(out, 8, nullptr), 9);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), eight);
  EXPECT_FALSE(snap.publish(four.data(), 1, &one, 1, nullptr));  // 9 bytes
  ASSERT_TRUE(snap.publish(four.data(), 0, &one, 1, nullptr));
  EXPECT_EQ(snap.version(), 2u);
  EXPECT_EQ(snap.current(), 2u);
  std::vector<uint32_t> got;
  EXPECT_EQ(snap.read(out, 8, nullptr), -1);
  EXPECT_EQ(snap.read(out, 8, &got), 1);
  EXPECT_EQ(got, std::vector<uint32_t>{one});
  // A value with handles is superseded only where they can go.
  EXPECT_FALSE(snap.publish(eight.data(), 2, nullptr, 0, nullptr));
  std::vector<uint32_t> superseded;
  ASSERT_TRUE(snap.publish(eight.data(), 2, nullptr, 0, &superseded));
  EXPECT_EQ(superseded, std::vector<uint32_t>{one});
  EXPECT_EQ(snap.version(), 3u);
  EXPECT_EQ(snap.current(), 1u);
  std::vector<uint32_t> released;
  ASSERT_TRUE(snap.publish(four.data(), 0, &one, 1, &superseded));
  snap.close(released);
  EXPECT_EQ(released, std::vector<uint32_t>{one});
  EXPECT_EQ(snap.read(out, 8, nullptr), 0);
  EXPECT_FALSE(snap.publish(four.data(), 1, nullptr, 0, &superseded));
}

TEST(SharedRegion, LocksWithinTheirLimitsAndPoisonWhenLeftHeld) {
  auto region = rive::make_rcp<rive::SharedRegion>(16);
  EXPECT_NE(region->atomicWord(12), nullptr);
  EXPECT_EQ(region->atomicWord(13), nullptr);
  EXPECT_EQ(region->atomicWord(16), nullptr);
  ASSERT_TRUE(region->lockUntil(0));
  EXPECT_FALSE(region->lockUntil(0));  // one try
  // The thread's deadline bounds a wait however long its timeout.
  rive::setThreadDeadline(rive::steadyNowNs());
  EXPECT_FALSE(region->lockUntil(10));
  rive::setThreadDeadline(INT64_MAX);
  bool other = false;
  std::thread([&] { other = region->lockUntil(0); }).join();
  EXPECT_FALSE(other);
  region->unlock();
  std::thread([&] {
    other = region->lockUntil(1);
    rive::setHeldRegion(7, region);
    EXPECT_EQ(rive::heldRegionHandle(), 7u);
    EXPECT_EQ(rive::heldRegionFor(7).get(), region.get());
    EXPECT_EQ(rive::heldRegionFor(8).get(), nullptr);
    rive::releaseHeldRegion();  // the run ends holding it
  }).join();
  EXPECT_TRUE(other);
  EXPECT_TRUE(region->isPoisoned());
  EXPECT_TRUE(region->lockUntil(0));  // it was unlocked
  EXPECT_EQ(rive::heldRegionHandle(), 0u);
  rive::adoptHeldRegion(3, region);
  uint32_t handle = 0;
  EXPECT_EQ(rive::takeHeldRegion(handle).get(), region.get());
  EXPECT_EQ(handle, 3u);
  EXPECT_EQ(rive::heldRegionHandle(), 0u);
  region->unlock();
}

TEST(SharedObjectsAcrossThreads, ARingAndASnapshotCarryEveryValue) {
  SharedRing ring(64);
  SharedSnapshot snap(8);
  constexpr uint32_t kCount = 5000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kCount;) {
      const uint64_t pair[1] = {uint64_t(i) << 32 | i};
      if (ring.write(reinterpret_cast<const uint8_t*>(&i), 4, nullptr, 0)) {
        snap.publish(reinterpret_cast<const uint8_t*>(pair), 8, nullptr, 0, nullptr);
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint32_t expected = 0;
  while (expected < kCount) {
    uint32_t v = 0;
    const int64_t r = ring.read(reinterpret_cast<uint8_t*>(&v), 4, nullptr);
    if (r == 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r, 5);
    ASSERT_EQ(v, expected++);
    uint64_t pair = 0;
    if (snap.read(reinterpret_cast<uint8_t*>(&pair), 8, nullptr) == 9) {
      ASSERT_EQ(pair >> 32, pair & 0xFFFFFFFF);  // never torn
    }
  }
  producer.join();
  EXPECT_EQ(snap.version(), kCount);
}

TEST(SharedObjectsAcrossThreads, SnapshotReadersNeverAcceptAHalfWrittenValue) {
  // Every value is one byte repeated; a reader that took bytes of two
  // publications would see two different bytes.
  SharedSnapshot snap(64);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      uint8_t out[64];
      while (!done) {
        if (snap.read(out, 64, nullptr) != 65) continue;
        for (uint8_t b : out) ASSERT_EQ(b, out[0]);
        ++reads;
      }
    });
  uint8_t value[64];
  uint32_t published = 0;
  // Publish until the readers have read often, while values keep changing.
  for (; published < 20000 || reads < 3000; ++published) {
    std::memset(value, int(published & 0xFF), sizeof value);
    ASSERT_TRUE(snap.publish(value, 64, nullptr, 0, nullptr));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(snap.version(), published);
}
