// The host handle table: the encoding, reuse with a new generation, the
// retired queue of wrapped slots, and lookups of stale, foreign and
// wrong-kind handles.
#include "host_handle_table.h"

#include <gtest/gtest.h>

#include <vector>

using rive::HostHandleKind;
using rive::HostHandleTable;

namespace {
// Three distinct addresses to store in the table. The tests compare the pointers and never read
// the ints behind them.
int a, b, c;
}

TEST(HostHandleTable, HandlesCarryIndexAndGeneration) {
  HostHandleTable table;
  uint32_t first = table.add(HostHandleKind::path, &a);
  // The low 24 bits hold the slot index plus one, so index 0 gives 1 and a handle of 0 can mean
  // none.
  EXPECT_EQ(first, 0x00000001u);
  EXPECT_EQ(table.add(HostHandleKind::paint, &b), 0x00000002u);
  table.remove(first, HostHandleKind::path);
  uint32_t reused = table.add(HostHandleKind::path, &c);
  // Index 0 is used again with its generation raised to 1 in bits 24 and up: 1 << 24 | 1. The old
  // handle still carries generation 0, so its lookup below finds nothing.
  EXPECT_EQ(reused, 0x01000001u);
  EXPECT_EQ(table.get(reused, HostHandleKind::path), &c);
  EXPECT_EQ(table.get(first, HostHandleKind::path), nullptr);
}

TEST(HostHandleTable, LookupsFindOnlyALiveHandleOfItsKind) {
  HostHandleTable table;
  uint32_t path = table.add(HostHandleKind::path, &a);
  uint32_t released = table.add(HostHandleKind::paint, &b);
  table.remove(released, HostHandleKind::paint);
  struct Case {
    const char* what;
    uint32_t handle;
    HostHandleKind kind;
    void* expected;
  };
  // With two slots in use, 7 and 0x00FFFFFF lie past the end. Setting bits in the generation byte
  // or bit 31 keeps the index of a live slot, so those rows fail on the upper bits alone.
  const Case cases[] = {
      {"live, its kind", path, HostHandleKind::path, &a},
      {"live, another kind", path, HostHandleKind::paint, nullptr},
      {"none", 0, HostHandleKind::path, nullptr},
      {"released", released, HostHandleKind::paint, nullptr},
      {"index past the end", 7, HostHandleKind::path, nullptr},
      {"the largest index", 0x00FFFFFF, HostHandleKind::path, nullptr},
      {"another generation", path | 0x05000000, HostHandleKind::path, nullptr},
      {"shared-object bit", path | 0x80000000, HostHandleKind::path, nullptr},
      {"free slot asked as free", released, HostHandleKind::free, nullptr},
  };
  for (const Case& k : cases) EXPECT_EQ(table.get(k.handle, k.kind), k.expected) << k.what;
}

TEST(HostHandleTable, RemovingTwiceOrAsAnotherKindDoesNothing) {
  HostHandleTable table;
  uint32_t h = table.add(HostHandleKind::font, &a);
  // A removal must match the kind as well as the handle; here the font stays in its slot.
  table.remove(h, HostHandleKind::paint);
  EXPECT_EQ(table.get(h, HostHandleKind::font), &a);
  table.remove(h, HostHandleKind::font);
  uint32_t next = table.add(HostHandleKind::font, &b);
  table.remove(h, HostHandleKind::font);  // stale: must not free the new one
  EXPECT_EQ(table.get(next, HostHandleKind::font), &b);
  EXPECT_EQ(table.liveCount(), 1u);
}

TEST(HostHandleTable, AWrappedSlotIsRetiredAndANewSlotTaken) {
  HostHandleTable table;
  uint32_t h = 0;
  // Generations run from 0 to 127, seven bits, which leaves bit 31 clear for shared objects. Round
  // i therefore gets i in the top byte.
  for (int i = 0; i < 128; ++i) {
    h = table.add(HostHandleKind::path, &a);
    EXPECT_EQ(h >> 24, uint32_t(i)) << i;
    table.remove(h, HostHandleKind::path);
  }
  // The 128th removal wrapped the generation to 0: index 0 rests.
  uint32_t after = table.add(HostHandleKind::path, &b);
  // Index 0 at generation 0 would be 0x00000001 again, the very first handle, and a stale copy of
  // it would come alive. Index 1 is taken instead.
  EXPECT_EQ(after, 0x00000002u);
  EXPECT_EQ(table.get(0x00000001, HostHandleKind::path), nullptr);
}

TEST(HostHandleTable, AFullTableTakesRetiredSlotsThenAnswersZero) {
  HostHandleTable table;
  // One slot stays live in keep, so the loop below wears out the other alone.
  table.setSlotLimitForTesting(2);
  uint32_t keep = table.add(HostHandleKind::path, &a);
  uint32_t h = 0;
  for (int i = 0; i < 128; ++i) {
    h = table.add(HostHandleKind::paint, &b);
    table.remove(h, HostHandleKind::paint);
  }
  // Slot 1 is retired; with the slot limit reached it is taken back.
  uint32_t back = table.add(HostHandleKind::paint, &c);
  // The slot starts over at generation 0, so this equals the first handle the loop was given.
  // Reuse of that value is accepted once no fresh slot is left.
  EXPECT_EQ(back, 0x00000002u);
  EXPECT_EQ(table.get(back, HostHandleKind::paint), &c);
  // Both slots are live now, so there is nothing to take back.
  EXPECT_EQ(table.add(HostHandleKind::paint, &c), 0u);
  EXPECT_EQ(table.get(keep, HostHandleKind::path), &a);
}

TEST(HostHandleTable, ClearSeesEachObjectOnceWithLaterSlotsStillLive) {
  HostHandleTable table;
  uint32_t owner = table.add(HostHandleKind::text, &a);
  uint32_t font = table.add(HostHandleKind::font, &b);
  uint32_t other = table.add(HostHandleKind::font, &c);
  (void)owner;
  std::vector<void*> destroyed;
  // The callback removes the font while clear is still walking. Its slot is empty by the time the
  // walk gets there, so &b is missing from the list and is not destroyed twice.
  table.clear([&](HostHandleKind kind, void* object) {
    destroyed.push_back(object);
    if (kind == HostHandleKind::text) {
      // A text record releases its fonts itself; a visited slot is empty.
      EXPECT_EQ(table.get(owner, HostHandleKind::text), nullptr);
      EXPECT_EQ(table.get(font, HostHandleKind::font), &b);
      table.remove(font, HostHandleKind::font);
    }
  });
  EXPECT_EQ(destroyed, (std::vector<void*>{&a, &c}));
  EXPECT_EQ(table.get(other, HostHandleKind::font), nullptr);
  EXPECT_EQ(table.slotCount(), 0u);
}
