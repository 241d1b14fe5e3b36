/*
 * Finds the atom number of a run-time string by hashing it into an open-addressed table, filled
 * once from kAtomNames and only read afterwards. Building and lookup must share hash, mask and
 * probe step, or listed names would be missed.
 */
#include "atoms.hpp"

#include <array>
#include <cstring>

#include "fnv1a.h"

namespace rive::lua {
namespace {
constexpr size_t kSlots = 1024;
// The longest entry, "hasStandardButtonIntent", has exactly 23 characters; a longer one needs this
// raised, or lookups reject it.
constexpr size_t kMaxNameLength = 23;

size_t slotOf(std::string_view name) { return size_t(ulvo::text::fnv1a64(name)) & (kSlots - 1); }

// Slot values are entry numbers plus 1; 0 marks an empty slot.
struct SlotTable {
  std::array<uint16_t, kSlots> slots{};
  SlotTable() {
    for (size_t i = 0; i < kAtomCount; ++i) {
      const std::string_view name = kAtomNames[i];
      size_t slot = slotOf(name);
      while (slots[slot] != 0) {
        if (kAtomNames[slots[slot] - 1] == name) break;
        slot = (slot + 1) & (kSlots - 1);
      }
      if (slots[slot] == 0) slots[slot] = uint16_t(i + 1);
    }
  }
};
const SlotTable g_table;
}  // namespace

int16_t lookupAtom(const char* name, size_t length) {
  if (length > kMaxNameLength) return -1;
  size_t slot = slotOf({name, length});
  for (;;) {
    const uint16_t entry = g_table.slots[slot];
    if (entry == 0) return -1;
    const std::string_view candidate = kAtomNames[entry - 1];
    if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0) {
      return atomNumber(entry - 1);
    }
    slot = (slot + 1) & (kSlots - 1);
  }
}
}  // namespace rive::lua
