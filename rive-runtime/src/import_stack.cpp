/*
 * Keeps the latest importer for each stack type, so that an object being read can find what it
 * belongs to. m_latests owns the importers by slot, and m_lastAdded lists the same ones in the
 * order they were added. An importer is resolved when another takes its slot or its slot is
 * cleared, and the rest are resolved at the end.
 */
#include "rive/importers/import_stack.hpp"
#include "rive/artboard.hpp"
#include "rive/component.hpp"
#include "rive/importers/importers.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include <algorithm>

namespace rive {
ImportStack::~ImportStack() = default;

StatusCode ImportStack::makeLatest(uint16_t stackType, std::unique_ptr<ImportStackObject> object) {
  if (stackType >= m_latests.size()) {
    if (object == nullptr) return StatusCode::Ok;
    m_latests.resize(stackType + 1u);
  }
  if (m_latests[stackType] != nullptr) {
    std::unique_ptr<ImportStackObject> replaced = std::move(m_latests[stackType]);
    // Removed from the order list before resolving, so resolve() does not run it again or follow a
    // dangling pointer.
    m_lastAdded.erase(std::remove(m_lastAdded.begin(), m_lastAdded.end(), replaced.get()), m_lastAdded.end());
    const StatusCode code = replaced->resolve();
    if (code != StatusCode::Ok) return code;
  }
  if (object != nullptr) {
    m_lastAdded.push_back(object.get());
    m_latests[stackType] = std::move(object);
  }
  return StatusCode::Ok;
}

StatusCode ImportStack::resolve() {
  // Newest first, so inner parts are finished before the owners pushed ahead of them.
  for (auto it = m_lastAdded.rbegin(); it != m_lastAdded.rend(); ++it) {
    const StatusCode code = (*it)->resolve();
    if (code != StatusCode::Ok) return code;
  }
  return StatusCode::Ok;
}

bool ImportStack::readNullObject() {
  for (auto it = m_lastAdded.rbegin(); it != m_lastAdded.rend(); ++it) {
    if ((*it)->readNullObject()) return true;
  }
  return false;
}

bool ImportStack::attachScriptInput(Core* input) {
  if (input == nullptr || !input->is<Component>()) return false;
  const uint32_t parentId = static_cast<Component*>(input)->parentId();
  auto* scripted = latest<ScriptedObjectImporter>(StackType::ScriptedObject);
  // The usual case: the input's parent id equals the index pushImporter stored for the latest
  // scripted object.
  if (scripted != nullptr && scripted->artboardIndex() == parentId) {
    scripted->addInput(input);
    return true;
  }
  auto* artboardImporter = latest<ArtboardImporter>(StackType::Artboard);
  if (parentId == 0 || artboardImporter == nullptr) return false;
  // Written after another scripted object (older exports): join the owner
  // the parent id names.
  Core* owner = artboardImporter->artboard()->resolve(parentId);
  if (owner == nullptr || !owner->is<Component>()) return false;
  ScriptedObject* object = asScriptedObject(owner);
  if (object == nullptr) return false;
  object->addScriptInput(input);
  m_misplacedScriptInputs++;
  return true;
}
}  // namespace rive
