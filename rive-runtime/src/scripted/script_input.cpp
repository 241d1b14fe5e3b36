/*
 * Carries bound data into a running script instance. Each bindValue ignores a DataValue of the
 * wrong kind, and each sendTo hands the stored value to the script backend under the input's name.
 * The color, artboard and view model inputs store a new value themselves and call changed(), which
 * sends it and marks the owning scripted object for an update. The trigger input differs: it keeps
 * a count, and a change of that count calls the backend directly.
 */
#include "rive/scripted/script_input.hpp"

#include "rive/artboard.hpp"
#include "rive/container_component.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/file.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/script_backend.hpp"

namespace rive {
// Giving up here loses no stored value: it stays in the input, and a later send() reads it again.
// A zero handle counts as having no script instance.
void ScriptInput::send() {
  if (m_owner == nullptr || m_owner->backend == nullptr || m_owner->instanceHandle == 0) return;
  if (!m_owner->backend->isReady()) return;
  sendTo(*m_owner->backend, m_owner->instanceHandle, inputName().c_str());
}

// The owner is marked even when send() gave up, so its update is still requested.
void ScriptInput::changed() {
  send();
  if (m_owner != nullptr) m_owner->markNeedsUpdate();
}

void ScriptInput::joinParent(Core* input, ContainerComponent* parent) {
  if (ScriptedObject* owner = asScriptedObject(parent)) owner->addScriptInput(input);
}

// Matches the exact type key, so a new input class yields null until it gets its own case. Each
// case casts down to the concrete class and lets the return convert to ScriptInput, which applies
// any pointer offset of that base.
ScriptInput* scriptInputOf(Core* object) {
  if (object == nullptr) return nullptr;
  switch (object->typeKey()) {
    case ScriptInputNumber::TypeKey:
      return static_cast<ScriptInputNumber*>(object);
    case ScriptInputBoolean::TypeKey:
      return static_cast<ScriptInputBoolean*>(object);
    case ScriptInputString::TypeKey:
      return static_cast<ScriptInputString*>(object);
    case ScriptInputColor::TypeKey:
      return static_cast<ScriptInputColor*>(object);
    case ScriptInputTrigger::TypeKey:
      return static_cast<ScriptInputTrigger*>(object);
    case ScriptInputArtboard::TypeKey:
      return static_cast<ScriptInputArtboard*>(object);
    case ScriptInputViewModelProperty::TypeKey:
      return static_cast<ScriptInputViewModelProperty*>(object);
  }
  return nullptr;
}

void ScriptInputNumber::bindValue(const DataValue& value, const File*) {
  // A value of another kind leaves the last number in place.
  if (value.isKind(DataKind::number)) propertyValue(static_cast<const DataValueNumber&>(value).value);
}
void ScriptInputNumber::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  backend.setInputNumber(instance, name, propertyValue());
}

void ScriptInputBoolean::bindValue(const DataValue& value, const File*) {
  if (value.isKind(DataKind::boolean)) propertyValue(static_cast<const DataValueBoolean&>(value).value);
}
void ScriptInputBoolean::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  backend.setInputBoolean(instance, name, propertyValue() ? 1 : 0);
}

void ScriptInputString::bindValue(const DataValue& value, const File*) {
  if (value.isKind(DataKind::string)) propertyValue(static_cast<const DataValueString&>(value).value);
}
void ScriptInputString::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  backend.setInputString(instance, name, propertyValue().c_str());
}

void ScriptInputColor::bindValue(const DataValue& value, const File*) {
  if (!value.isKind(DataKind::color)) return;
  const uint32_t color = static_cast<const DataValueColor&>(value).value;
  // Binding the same color again must not cause another script update.
  if (color == m_color) return;
  m_color = color;
  changed();
}
void ScriptInputColor::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  backend.setInputColor(instance, name, m_color);
}

// Fires on a change of the count, not on its size. While m_hasCount is false, a bind of 3 is only
// remembered; another 3 does nothing, 4 fires, and a jump from 4 to 7 fires once.
void ScriptInputTrigger::bindValue(const DataValue& value, const File*) {
  if (!value.isKind(DataKind::trigger)) return;
  const uint32_t count = static_cast<const DataValueInteger&>(value).value;
  const bool fired = m_hasCount && count != m_count;
  // Stored before the owner is checked, so a change that arrives without a live instance is used
  // up and does not fire later.
  m_count = count;
  m_hasCount = true;
  ScriptedObject* owner = scriptOwner();
  if (!fired || owner == nullptr || owner->backend == nullptr || owner->instanceHandle == 0) return;
  if (owner->backend->isReady()) owner->backend->trigger(owner, owner->instanceHandle, name().c_str());
  owner->markNeedsUpdate();
}
// A trigger has no value to hand over.
void ScriptInputTrigger::sendTo(ScriptBackend&, uint32_t, const char*) {}

void ScriptInputArtboard::bindValue(const DataValue& value, const File* file) {
  if (!value.isKind(DataKind::artboard)) return;
  const uint32_t id = static_cast<const DataValueInteger&>(value).value;
  // The id 0xFFFFFFFF means no artboard, and a missing file also gives null.
  Artboard* source = file != nullptr && id != 0xFFFFFFFF ? file->artboard(id) : nullptr;
  // An artboard holding the scripted object would instance itself again.
  if (source == referencedArtboard() || (source != nullptr && artboard() != nullptr && artboard()->isInstance() &&
                                         static_cast<const ArtboardInstance*>(artboard())->source() == source))
    return;
  setReferencedArtboard(source);
  changed();
}
void ScriptInputArtboard::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  if (referencedArtboard() != nullptr) backend.setInputArtboard(instance, name, scriptOwner(), referencedArtboard());
}

void ScriptInputViewModelProperty::bindValue(const DataValue& value, const File*) {
  if (!value.isKind(DataKind::viewModel)) return;
  ViewModelInstance* instance = static_cast<const DataValueViewModel&>(value).value;
  // Compares identity, not content: another instance with equal values still counts as a change.
  if (instance == m_value.referenceViewModelInstance()) return;
  // ref_rcp takes a reference of its own, so the instance outlives the DataValue it came from.
  m_value.referenceViewModelInstance(ref_rcp(instance));
  changed();
}
void ScriptInputViewModelProperty::sendTo(ScriptBackend& backend, uint32_t instance, const char* name) {
  // The backend receives the address of this input's own member, not the instance, so the pointer
  // is good only while the input lives.
  if (m_value.referenceViewModelInstance() != nullptr) backend.setInputViewModel(instance, name, &m_value);
}
}  // namespace rive
