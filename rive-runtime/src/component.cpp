#include "rive/artboard.hpp"
#include "rive/constraints/constraint.hpp"
#include "rive/container_component.hpp"
#include "rive/importers/importers.hpp"
#include "rive/node.hpp"
#include "rive/transform_component.hpp"
#include "rive/world_transform_component.hpp"

namespace rive {
StatusCode Component::import(ImportStack& importStack) {
  // The file reader already numbered the component in the artboard.
  if (importStack.latest<ArtboardImporter>(StackType::Artboard) == nullptr) return StatusCode::MissingObject;
  return StatusCode::Ok;
}

StatusCode Component::onAddedDirty(CoreContext* context) {
  m_artboard = static_cast<Artboard*>(context);
  if (static_cast<Core*>(this) == static_cast<Core*>(m_artboard)) return StatusCode::Ok;
  Core* parent = context->resolve(parentId());
  if (parent == nullptr || !parent->is<ContainerComponent>()) return StatusCode::MissingObject;
  if (parent == this) return StatusCode::InvalidObject;
  m_parent = static_cast<ContainerComponent*>(parent);
  m_parent->addChild(this);
  return StatusCode::Ok;
}

void Component::addDependent(Component* component) {
  // Only a repeat of the latest addition is dropped: a full search would
  // make a parent with many children quadratic, and the sort and the dirt
  // walk both tolerate duplicates.
  if (!m_dependents.empty() && m_dependents.back() == component) return;
  m_dependents.push_back(component);
}

void Component::buildDependencies() {
  if (m_parent != nullptr) m_parent->addDependent(this);
}

void Component::addDirt(ComponentDirt value, bool recurse) {
  // Already dirty with all of it: nothing to spread.
  if ((m_dirt & value) == value) return;
  m_dirt = m_dirt | value;
  onDirty(value);
  if (m_artboard != nullptr) m_artboard->onComponentDirty(this);
  if (!recurse) return;
  // Spread through dependents with an explicit stack: hierarchies from a
  // file can be deeper than the call stack.
  std::vector<Component*> pending(m_dependents.rbegin(), m_dependents.rend());
  while (!pending.empty()) {
    Component* component = pending.back();
    pending.pop_back();
    if ((component->m_dirt & value) == value) continue;
    component->m_dirt = component->m_dirt | value;
    component->onDirty(value);
    if (component->m_artboard != nullptr) component->m_artboard->onComponentDirty(component);
    pending.insert(pending.end(), component->m_dependents.rbegin(), component->m_dependents.rend());
  }
}

StatusCode TransformComponent::onAddedClean(CoreContext*) {
  Core* parentObject = parent();
  m_parentTransform = parentObject != nullptr ? parentObject->as<TransformComponent>() : nullptr;
  return StatusCode::Ok;
}

void TransformComponent::markTransformDirty() {
  addDirt(ComponentDirt::Transform);
  markWorldTransformDirty();
}

void TransformComponent::markWorldTransformDirty() { addDirt(ComponentDirt::WorldTransform, true); }

void TransformComponent::updateTransform() {
  Mat2D t = Mat2D::fromRotation(rotation());
  t = Mat2D::fromTranslate(localX(), localY()) * t * Mat2D::fromScale(scaleX(), scaleY());
  m_transform = t;
}

void TransformComponent::updateWorldTransform() {
  m_worldTransform = m_parentTransform != nullptr ? m_parentTransform->worldTransform() * m_transform : m_transform;
}

void TransformComponent::update(ComponentDirt value) {
  if (rive::hasDirt(value, ComponentDirt::Transform)) updateTransform();
  if (rive::hasDirt(value, ComponentDirt::WorldTransform)) {
    updateWorldTransform();
    for (Constraint* constraint : m_constraints) constraint->constrain(this);
  }
  if (rive::hasDirt(value, ComponentDirt::RenderOpacity)) {
    m_renderOpacity = opacity() * (m_parentTransform != nullptr ? m_parentTransform->childOpacity() : 1.0f);
  }
}
}  // namespace rive
