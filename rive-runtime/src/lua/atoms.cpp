#include "atoms.hpp"

#include <array>
#include <cstring>

namespace rive::lua {
namespace {
constexpr size_t kSlots = 1024;
constexpr size_t kMaxNameLength = 23;

constexpr uint32_t fnv1a32(const char* bytes, size_t length) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(bytes[i])) * 0x01000193u;
    return h;
}

// Slot values are entry numbers plus 1; 0 marks an empty slot.
struct SlotTable {
    std::array<uint16_t, kSlots> slots{};
    SlotTable() {
        for (size_t i = 0; i < kAtomCount; ++i) {
            const std::string_view name = kAtomNames[i];
            size_t slot = fnv1a32(name.data(), name.size()) & (kSlots - 1);
            while (slots[slot] != 0) {
                if (kAtomNames[slots[slot] - 1] == name) break;
                slot = (slot + 1) & (kSlots - 1);
            }
            if (slots[slot] == 0) slots[slot] = uint16_t(i + 1);
        }
    }
};
const SlotTable g_table;
} // namespace

int16_t lookupAtom(const char* name, size_t length) {
    if (length > kMaxNameLength) return -1;
    size_t slot = fnv1a32(name, length) & (kSlots - 1);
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
} // namespace rive::lua
