/*
 * Keeps a linked list of the data binds registered on an object, threaded through the binds
 * themselves, so a bind sits in one list at a time. Registration, removal and destruction keep
 * each bind's link and back pointer in step with that list, and a property change walks it to mark
 * the matching binds dirty.
 */
#include "rive/core.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"

namespace rive {
Core::~Core() {
  // A dying target unhooks every bind that still points at it.
  DataBind* bind = m_firstDataBind;
  while (bind != nullptr) {
    // Read before the link is cleared, or the walk would end here.
    DataBind* next = bind->m_nextOnTarget;
    bind->m_nextOnTarget = nullptr;
    bind->m_registeredOn = nullptr;
    if (bind->m_target == this) bind->m_target = nullptr;
    bind = next;
  }
}

// typeDerivesFrom starts at the parent, so the type itself needs its own test.
bool Core::isTypeOf(uint16_t key) const { return typeKey() == key || CoreSchema::typeDerivesFrom(typeKey(), key); }

StatusCode Core::import(ImportStack&) { return StatusCode::Ok; }
StatusCode Core::onAddedDirty(CoreContext*) { return StatusCode::Ok; }
StatusCode Core::onAddedClean(CoreContext*) { return StatusCode::Ok; }

void Core::addDataBind(DataBind* bind) {
  // Must come before the append, since the bind has a single link; adding it again to the same
  // object moves it to the end.
  if (bind->m_registeredOn != nullptr) bind->m_registeredOn->removeDataBind(bind);
  // Appended, so binds are told in the order they registered.
  DataBind** slot = &m_firstDataBind;
  while (*slot != nullptr) slot = &(*slot)->m_nextOnTarget;
  *slot = bind;
  bind->m_nextOnTarget = nullptr;
  bind->m_registeredOn = this;
}

// Walking the slots rather than the binds lets the head and later entries be unlinked alike. A
// bind not in the list is left untouched.
void Core::removeDataBind(DataBind* bind) {
  for (DataBind** slot = &m_firstDataBind; *slot != nullptr; slot = &(*slot)->m_nextOnTarget) {
    if (*slot == bind) {
      *slot = bind->m_nextOnTarget;
      bind->m_nextOnTarget = nullptr;
      bind->m_registeredOn = nullptr;
      return;
    }
  }
}

void Core::notifyDataBindsSlow(uint16_t propertyKey) {
  for (DataBind* bind = m_firstDataBind; bind != nullptr; bind = bind->m_nextOnTarget) {
    if (bind->propertyKey() == propertyKey) bind->addDirt(ComponentDirt::BindingTarget, false);
  }
}
}  // namespace rive
