// rive::ScriptedObject: an object run by a script instance. This issue keeps
// the script inputs attached to it; the script calls come with scripting.
#pragma once
#include <vector>

namespace rive {
class Core;

class ScriptedObject {
public:
    virtual ~ScriptedObject() = default;
    void addScriptInput(Core* input) { m_scriptInputs.push_back(input); }
    const std::vector<Core*>& scriptInputs() const { return m_scriptInputs; }

private:
    std::vector<Core*> m_scriptInputs;
};
} // namespace rive
