// rive::HostHandleTable: the objects that the host hands to a script module,
// as 32-bit handles. A handle is (generation << 24) | (index + 1); a lookup
// checks the kind and the generation, so a handle of the wrong kind, a
// released handle or a forged number finds nothing. Handle 0 is never given
// out and handles with bit 31 set (shared objects of lanes) are never found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rive {

// What a handle stands for; the numbers are part of the module interface.
enum class HostHandleKind : uint8_t {
  free = 0,
  path = 1,
  measure = 2,
  paint = 3,
  renderer = 4,
  gradient = 5,
  objectContext = 6,
  viewModelInstance = 7,
  property = 8,
  image = 9,
  font = 10,
  renderBuffer = 11,
  meshInstances = 12,
  canvas = 13,
  gpuCanvas = 14,
  renderPass = 15,
  gpuBuffer = 16,
  texture = 17,
  sampler = 18,
  textureView = 19,
  shaderModule = 20,
  bindGroupLayout = 21,
  bindGroup = 22,
  pipeline = 23,
  dataContext = 24,
  artboard = 25,
  animation = 26,
  node = 27,
  audioSource = 28,
  sound = 29,
  drawable = 30,
  text = 31,
  transitionChild = 32,
  file = 33,  // reserved: no operation makes one
  bindableArtboard = 34,
  lane = 35,
};

// Kinds whose object belongs to its maker; removing the handle destroys nothing.
constexpr bool isBorrowedHandleKind(HostHandleKind kind) {
  return kind == HostHandleKind::renderer || kind == HostHandleKind::objectContext ||
         kind == HostHandleKind::drawable || kind == HostHandleKind::transitionChild;
}

class HostHandleTable {
 public:
  static constexpr uint32_t kSlotLimit = 0xFFFFFF;
  static constexpr size_t kRetiredLimit = 65536;

  // Takes no ownership; 0 when no slot can be had.
  uint32_t add(HostHandleKind kind, void* object);
  // Null for 0, an index past the end, another kind or a stale generation.
  void* get(uint32_t handle, HostHandleKind kind) const {
    uint32_t index = handle & 0xFFFFFF;
    if (index == 0 || index > m_slots.size()) return nullptr;
    const Slot& slot = m_slots[index - 1];
    return slot.kind == kind && slot.generation == handle >> 24 ? slot.object : nullptr;
  }
  template <class T>
  T* get(uint32_t handle, HostHandleKind kind) const {
    return static_cast<T*>(get(handle, kind));
  }
  // Frees the slot of a live handle of that kind; the object is not destroyed.
  void remove(uint32_t handle, HostHandleKind kind);

  // Visits the live slots in index order, each cleared (and its generation
  // moved on) before `destroy` sees its object, so that a destruction that
  // releases other handles never finds one visited twice. Leaves the table empty.
  template <class F>
  void clear(F&& destroy) {
    for (size_t i = 0; i < m_slots.size(); ++i) {
      Slot& slot = m_slots[i];
      if (slot.kind == HostHandleKind::free) continue;
      HostHandleKind kind = slot.kind;
      void* object = slot.object;
      slot = Slot{HostHandleKind::free, uint8_t((slot.generation + 1) & 0x7F), nullptr};
      destroy(kind, object);
    }
    m_slots.clear();
    m_free.clear();
    m_retired.clear();
  }

  size_t slotCount() const { return m_slots.size(); }
  size_t liveCount() const;

  // Tests fill the table without 16 million slots.
  void setSlotLimitForTesting(uint32_t limit) { m_slotLimit = limit; }

 private:
  struct Slot {
    HostHandleKind kind = HostHandleKind::free;
    uint8_t generation = 0;  // always below 128
    void* object = nullptr;
  };
  std::vector<Slot> m_slots;
  std::vector<uint32_t> m_free;    // most recently freed last
  std::deque<uint32_t> m_retired;  // slots whose generation wrapped, oldest first
  uint32_t m_slotLimit = kSlotLimit;
};

}  // namespace rive
