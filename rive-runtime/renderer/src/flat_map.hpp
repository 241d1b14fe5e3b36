// FlatMap: an open-addressing hash map for the per-flush lookups (colour
// pairs, gradients, scissors). clear() only advances a generation, so a map
// that has grown to a frame's size serves every later frame without touching
// the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rive::gpu {

template <typename Key, typename Value, typename Hash, typename Equal>
class FlatMap {
 public:
  // The value stored for `key`, or null.
  Value* find(const Key& key) {
    if (m_slots.empty()) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = Hash()(key) & mask;; i = (i + 1) & mask) {
      Slot& slot = m_slots[i];
      if (slot.generation != m_generation) return nullptr;
      if (Equal()(slot.key, key)) return &slot.value;
    }
  }
  // Inserts a key that is not present.
  void insert(const Key& key, const Value& value) {
    if ((m_count + 1) * 2 > m_slots.size()) grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = Hash()(key) & mask;
    while (m_slots[i].generation == m_generation) i = (i + 1) & mask;
    m_slots[i] = Slot{key, value, m_generation};
    m_count++;
  }
  size_t size() const { return m_count; }
  void clear() {
    m_count = 0;
    if (++m_generation == 0) {  // after 2^32 clears, start the slots over
      for (Slot& slot : m_slots) slot.generation = 0;
      m_generation = 1;
    }
  }
  // Gives back storage beyond `slots` entries.
  void shrink(size_t slots) {
    if (m_slots.size() > slots) {
      std::vector<Slot>().swap(m_slots);
      m_count = 0;
    }
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    uint32_t generation = 0;
  };

  void grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(old.empty() ? 16 : old.size() * 2);
    m_count = 0;
    for (const Slot& slot : old)
      if (slot.generation == m_generation) insert(slot.key, slot.value);
  }

  std::vector<Slot> m_slots;
  size_t m_count = 0;
  uint32_t m_generation = 1;
};

}  // namespace rive::gpu
