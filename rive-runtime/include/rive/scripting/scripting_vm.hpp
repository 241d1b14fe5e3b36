// rive::ScriptingVM: the document's native script host. The import only keeps a
// reference; the host itself comes with scripting.
#pragma once
#include "rive/refcnt.hpp"

namespace rive {
class ScriptingVM : public RefCnt<ScriptingVM> {
public:
    virtual ~ScriptingVM() = default;
};
} // namespace rive
