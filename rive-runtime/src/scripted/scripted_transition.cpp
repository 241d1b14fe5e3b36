#include "rive/scripted/scripted_transition.hpp"

#include "rive/artboard.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {
namespace {
// Bit 0 of the drawable flags keeps a child out of ordinary drawing.
void hide(NestedArtboard* child, bool hidden) {
  if (child == nullptr) return;
  child->drawableFlags(hidden ? (child->drawableFlags() | 1u) : (child->drawableFlags() & ~1u));
}
}  // namespace

NestedArtboard* ScriptedTransition::activeNestedChild() const {
  Core* object = artboard() != nullptr ? artboard()->resolve(activeChildId()) : nullptr;
  if (object == nullptr || !object->is<NestedArtboard>()) return nullptr;
  auto* child = static_cast<NestedArtboard*>(object);
  return child->parent() == this ? child : nullptr;
}

int ScriptedTransition::indexOfChild(const NestedArtboard* child) const {
  if (child == nullptr) return -1;
  int index = 0;
  for (const Component* each : children()) {
    if (each == nullptr || !each->is<NestedArtboard>()) continue;
    if (each == child) return index;
    ++index;
  }
  return -1;
}

void ScriptedTransition::activateChild(uint64_t index) {
  uint64_t at = 0;
  for (Component* child : children()) {
    if (child == nullptr || !child->is<NestedArtboard>()) continue;
    if (at++ != index) continue;
    if (artboard() != nullptr) activeChildId(child->objectIndex());
    return;
  }
}

void ScriptedTransition::activateChildNamed(const std::string& name) {
  if (artboard() == nullptr) return;
  for (Component* child : children()) {
    if (child == nullptr || !child->is<NestedArtboard>() || child->name() != name) continue;
    activeChildId(child->objectIndex());
    return;
  }
}

StatusCode ScriptedTransition::onAddedClean(CoreContext* context) {
  const StatusCode code = ScriptedTransitionBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  m_current = activeNestedChild();
  updateChildrenCollapse(isCollapsed());
  return StatusCode::Ok;
}

void ScriptedTransition::activeChildIdChanged() { setCurrent(activeNestedChild()); }

void ScriptedTransition::setCurrent(NestedArtboard* child) {
  if (child == m_current) return;
  NestedArtboard* old = m_current;
  m_current = child;
  if (old != nullptr && child != nullptr && ready()) {
    startTransition(old, child);
    return;
  }
  if (m_transitioning) {
    hide(m_from, false);
    hide(m_to, false);
    m_transitioning = false;
    m_from = m_to = nullptr;
    m_managed = true;
  }
  updateChildrenCollapse(isCollapsed());
  addDirt(ComponentDirt::Paint);
}

void ScriptedTransition::startTransition(NestedArtboard* from, NestedArtboard* to) {
  NestedArtboard* previous = m_transitioning ? m_from : nullptr;
  m_from = from;
  m_to = to;
  m_transitioning = true;
  // The side a new change leaves behind takes no part any more.
  if (previous != nullptr && previous != from && previous != to) {
    hide(previous, false);
    previous->collapsed(true);
  }
  from->collapsed(false);
  to->collapsed(false);
  updateChildrenCollapse(isCollapsed());
  const bool ready = backend != nullptr && backend->isReady();
  if (ready) {
    const int fromIndex = indexOfChild(from), toIndex = indexOfChild(to);
    const int direction = fromIndex < 0 || toIndex < 0 ? 0 : toIndex > fromIndex ? 1 : toIndex < fromIndex ? -1 : 0;
    backend->transitionChanged(this, instanceHandle, recordOf(from), recordOf(to), direction);
  }
  m_managed = ready && instanceHandle != 0 ? backend->transitionManagesTo(instanceHandle) : true;
  hide(from, true);
  hide(to, m_managed);
  addDirt(ComponentDirt::Paint);
  addDirt(ComponentDirt::Transform);
}

void ScriptedTransition::finishTransition() {
  if (!m_transitioning) return;
  m_transitioning = false;
  m_managed = true;
  hide(m_from, false);
  hide(m_to, false);
  m_current = m_to;
  m_from = m_to = nullptr;
  updateChildrenCollapse(isCollapsed());
  addDirt(ComponentDirt::Paint);
}

void ScriptedTransition::updateChildrenCollapse(bool collapsed) {
  const NestedArtboard* active = collapsed ? nullptr : activeNestedChild();
  for (Component* child : children()) {
    if (child == nullptr) continue;
    if (!child->is<NestedArtboard>()) {
      child->collapsed(collapsed);
      continue;
    }
    const bool inPlay = !collapsed && m_transitioning && (child == m_from || child == m_to);
    child->collapsed(!inPlay && child != active);
  }
}

TransitionChildRecord ScriptedTransition::recordOf(const NestedArtboard* child) const {
  TransitionChildRecord record;
  if (child == nullptr || child->artboardInstance() == nullptr) return record;
  record.drawable = child->artboardInstance();
  const Mat2D placement = child->nestedToWorld();
  for (int i = 0; i < 6; ++i) record.transform[i] = placement[i];
  return record;
}

bool ScriptedTransition::advanceComponent(float elapsedSeconds, int flags) {
  ready();  // the script binds with its first advance, as a drawable's does
  if (!m_transitioning) return false;
  if ((flags & 1) == 0) {
    finishTransition();
    return false;
  }
  // A step without time keeps the transition as it is.
  if (elapsedSeconds == 0.0f) return true;
  const bool going = (handlers & kAdvanceBit) != 0 && ready() && backend->advance(this, instanceHandle, elapsedSeconds);
  addDirt(ComponentDirt::Paint);
  if (going) return true;
  finishTransition();
  return false;
}

void ScriptedTransition::draw(Renderer* renderer) {
  if (!m_transitioning || isHidden() || (handlers & kDrawBit) == 0 || !ready()) return;
  const TransitionChildRecord from = recordOf(m_from);
  const TransitionChildRecord to = m_managed ? recordOf(m_to) : TransitionChildRecord();
  renderer->save();
  backend->transitionDraw(this, instanceHandle, renderer, from, to);
  renderer->restore();
}
}  // namespace rive
