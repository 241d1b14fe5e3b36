// rive::ScriptedObject: a scene object served by one script instance in a
// script backend. It keeps the script inputs attached to it in the file and the
// handles that binding gives it.
#pragma once
#include <cstdint>
#include <vector>

namespace rive {
class Core;
class ScriptBackend;
struct ScriptedContext;

class ScriptedObject {
public:
    virtual ~ScriptedObject();
    void addScriptInput(Core* input) { m_scriptInputs.push_back(input); }
    const std::vector<Core*>& scriptInputs() const { return m_scriptInputs; }

    // Scripted drawables, layouts, transitions and path effects schedule an
    // update unless the request comes from inside their own update call.
    virtual void markNeedsUpdate() {}

    // An instance of the generator on the backend (an instance on another
    // backend is disposed first); false when the backend is not ready or
    // makes none.
    bool instantiate(ScriptBackend* on, uint32_t generator);
    // Runs the script's init once (handler bit 9); a failing init disposes
    // the instance. False without an instance.
    bool start();
    // The instance and its context go; the object leaves its backend.
    void disposeInstance();
    virtual void onStarted() {}

    // Binding state, written by the backend's instantiate and cleared by a
    // backend that dies first.
    ScriptBackend* backend = nullptr;
    uint32_t instanceHandle = 0;
    uint32_t contextHandle = 0;
    ScriptedContext* scriptedContext = nullptr;
    uint32_t handlers = 0;
    bool inUpdate = false;
    bool initRan = false;

private:
    std::vector<Core*> m_scriptInputs;
};
} // namespace rive
