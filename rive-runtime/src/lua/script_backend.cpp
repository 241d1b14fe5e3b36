#include "rive/scripting/script_backend.hpp"

#include <algorithm>

#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/scripted_context.hpp"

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
ScriptedObject::~ScriptedObject() {
    if (scriptedContext != nullptr) scriptedContext->detach();
    if (backend == nullptr) return;
    backend->dispose(instanceHandle);
    backend->dispose(contextHandle);
    backend->removeObject(this);
}
} // namespace rive
