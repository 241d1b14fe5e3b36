#include "host_handle_table.h"

namespace rive {

uint32_t HostHandleTable::add(HostHandleKind kind, void* object) {
  uint32_t index;
  if (!m_free.empty()) {
    index = m_free.back();
    m_free.pop_back();
  } else if (m_slots.size() < m_slotLimit) {
    index = uint32_t(m_slots.size());
    m_slots.emplace_back();
  } else if (!m_retired.empty()) {
    index = m_retired.front();
    m_retired.pop_front();
  } else {
    return 0;
  }
  Slot& slot = m_slots[index];
  slot.kind = kind;
  slot.object = object;
  return uint32_t(slot.generation) << 24 | (index + 1);
}

void HostHandleTable::remove(uint32_t handle, HostHandleKind kind) {
  uint32_t index = handle & 0xFFFFFF;
  if (index == 0 || index > m_slots.size()) return;
  Slot& slot = m_slots[index - 1];
  if (slot.kind != kind || slot.generation != handle >> 24) return;
  slot.kind = HostHandleKind::free;
  slot.object = nullptr;
  slot.generation = (slot.generation + 1) & 0x7F;
  if (slot.generation != 0) {
    m_free.push_back(index - 1);
    return;
  }
  // A wrapped slot stays out of use for the next 65536 wraps, so that a
  // handle kept that long still does not find a new object.
  m_retired.push_back(index - 1);
  if (m_retired.size() > kRetiredLimit) {
    m_free.push_back(m_retired.front());
    m_retired.pop_front();
  }
}

size_t HostHandleTable::liveCount() const {
  size_t n = 0;
  for (const Slot& slot : m_slots) n += slot.kind != HostHandleKind::free;
  return n;
}

}  // namespace rive
