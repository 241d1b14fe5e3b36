/*
 * Ties scripted objects to the backend that runs their script, and keeps both sides consistent
 * whichever goes first. The backend holds bare pointers to its objects; an object holds the
 * backend and integer handles that belong to that backend alone. Instantiating drops the old
 * instance, takes new handles, joins the backend's set and sends the inputs; starting then runs
 * the script's init once per instance. Teardown from the object's side disposes the handles, while
 * teardown from the backend's side only zeroes them.
 */
#include "rive/scripting/script_backend.hpp"

#include <algorithm>

#include "rive/assets/script_asset.hpp"
#include "rive/core.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripted/script_input.hpp"
#include "rive/scripting/scripted_context.hpp"
#include "rive/scripting/scripted_property.hpp"

namespace rive {
ScriptBackend::~ScriptBackend() { unbindObjects(); }

void ScriptBackend::addObject(ScriptedObject* object) {
  if (object == nullptr) return;
  if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end()) m_objects.push_back(object);
}

void ScriptBackend::removeObject(ScriptedObject* object) {
  m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
}

// The handles and the context record die with the backend's state too.
void ScriptBackend::unbindObjects() {
  for (ScriptedObject* object : m_objects) {
    object->backend = nullptr;
    object->instanceHandle = 0;
    object->contextHandle = 0;
    object->scriptedContext = nullptr;
  }
  m_objects.clear();
}

// An object that goes first takes itself out of its backend's set, so that a
// later dying backend touches nothing freed.
ScriptedObject::~ScriptedObject() { disposeInstance(); }

void ScriptedObject::disposeInstance() {
  // Walks a copy, so the loop stays valid even if a detach() changes scriptedProperties.
  const std::vector<ScriptedProperty*> properties = scriptedProperties;
  for (ScriptedProperty* property : properties) property->detach();
  scriptedProperties.clear();
  if (scriptedContext != nullptr) scriptedContext->detach();
  scriptedContext = nullptr;
  // Null once the backend has unbound its objects; the handles are then already dead and must not
  // be disposed.
  if (backend != nullptr) {
    backend->dispose(instanceHandle);
    backend->dispose(contextHandle);
    backend->removeObject(this);
  }
  backend = nullptr;
  instanceHandle = 0;
  contextHandle = 0;
}

void ScriptedObject::addScriptInput(Core* input) {
  if (input == nullptr || std::find(m_scriptInputs.begin(), m_scriptInputs.end(), input) != m_scriptInputs.end())
    return;
  m_scriptInputs.push_back(input);
  if (ScriptInput* part = scriptInputOf(input)) part->scriptOwner(this);
}

// The clones belong to `owned`, while m_scriptInputs keeps bare pointers to them, so they must
// live as long as this object uses them.
void ScriptedObject::copyScriptInputs(const ScriptedObject& source, std::vector<std::unique_ptr<Core>>& owned) {
  const size_t first = m_scriptInputs.size();
  for (Core* input : source.scriptInputs()) {
    std::unique_ptr<Core> copy(input != nullptr ? input->clone() : nullptr);
    if (copy == nullptr) continue;
    addScriptInput(copy.get());
    owned.push_back(std::move(copy));
  }
  const std::vector<Core*>& inputs = source.scriptInputs();
  // Null inputs and failed clones were skipped above. If any was, positions no longer line up with
  // the source and no bind is copied, as it could land on the wrong input.
  if (m_scriptInputs.size() - first != inputs.size()) return;
  for (const DataBind* bind : source.m_inputBinds) {
    auto at = std::find(inputs.begin(), inputs.end(), bind->target());
    if (at == inputs.end()) continue;
    std::unique_ptr<DataBind> copy(bind->cloneBind());
    if (copy == nullptr) continue;
    // Same position, shifted by the inputs already here: with first = 2, a bind on source input 1
    // targets m_scriptInputs[3].
    copy->target(m_scriptInputs[first + size_t(at - inputs.begin())]);
    copy->bindToTarget();
    m_inputBinds.push_back(copy.get());
    m_ownBinds.push_back(std::move(copy));
  }
}

// Only remembers the pointer, so that copyScriptInputs can clone the bind for another object;
// ownership is not taken.
bool ScriptedObject::keepInputBind(DataBind* bind) {
  m_inputBinds.push_back(bind);
  return true;
}

void ScriptedObject::followInputBinds(const DataContext* context) {
  if (m_ownBinds.empty()) return;
  // A context made where a freed one was has the address of the old one;
  // its instance cannot, as the binds still hold the old instance.
  const ViewModelInstance* instance = context != nullptr ? context->viewModelInstance() : nullptr;
  // Rebinds only when the context or its instance changed; the update below runs on each call.
  if (context != m_boundTo || instance != m_boundInstance) {
    m_boundTo = context;
    m_boundInstance = instance;
    for (auto& bind : m_ownBinds) {
      if (context != nullptr)
        bind->bind(context);
      else
        bind->unbind();
    }
  }
  for (auto& bind : m_ownBinds) bind->update();
}

bool ScriptedObject::instantiate(ScriptBackend* on, uint32_t generator) {
  if (on == nullptr || !on->isReady()) return false;
  // A live instance on the same backend is kept as it is, and init does not run again for it.
  if (backend == on && instanceHandle != 0) return true;
  disposeInstance();
  initRan = false;
  uint32_t madeContext = 0;
  ScriptedContext* made = nullptr;
  const uint32_t instance = on->instantiate(generator, this, &madeContext, &made);
  // The old instance is already gone here, so a failure leaves the object unbound.
  if (instance == 0) return false;
  backend = on;
  instanceHandle = instance;
  contextHandle = madeContext;
  scriptedContext = made;
  on->addObject(this);
  // The script sees its inputs from its init on.
  for (Core* input : m_scriptInputs)
    if (ScriptInput* part = scriptInputOf(input)) part->send();
  return true;
}

// Makes one attempt to bind: after a failure m_bindTried stays set, and later calls return false
// unless an instance was made some other way.
bool ScriptedObject::bindOnce(ScriptAsset* script) {
  if (backend != nullptr && instanceHandle != 0) return backend->isReady();
  if (m_bindTried) return false;
  m_bindTried = true;
  return script != nullptr && script->tryBindGenerator(this) && start();
}

bool ScriptedObject::start() {
  if (backend == nullptr || !backend->isReady() || instanceHandle == 0) return false;
  if ((handlers & kInitBit) != 0 && !initRan) {
    const uint8_t answer = backend->init(this, instanceHandle, contextHandle);
    // Answers 0 and 1 both count as a finished init; any other drops the instance.
    if (answer != 0 && answer != 1) {
      disposeInstance();
      return false;
    }
    initRan = true;
  }
  onStarted();
  return true;
}
}  // namespace rive
