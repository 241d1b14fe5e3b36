// The conformance scripts as the conformance runner sees them, for other runs
// of the same scripts (the collector's stress run): their names, the runner's
// reasons to skip one, and a run with the runner's helpers and settings.
#pragma once

#include "lua.h"

#include <functional>
#include <string>
#include <vector>

namespace luautest {

// The folder of the scripts, and their names in order.
std::string conformanceDir();
std::vector<std::string> conformanceScripts();
// Empty when the conformance runner runs the script.
std::string conformanceSkipReason(const std::string& name);

// Runs one script as the conformance runner does and expects "OK". 'prepare' is
// called on the new state before the script runs, 'finish' before it is closed.
void runConformanceScript(const std::string& name, const std::function<void(lua_State*)>& prepare = {},
                          const std::function<void(lua_State*)>& finish = {});

}  // namespace luautest
