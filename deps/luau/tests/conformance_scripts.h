// The conformance scripts as the conformance runner sees them, for other runs
// of the same scripts (the collector's stress run): their names, the runner's
// reasons to skip one, and the allocation cap a script expects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace luautest
{

std::vector<std::string> conformanceScripts();
// nullptr when the conformance runner runs the script.
const char* conformanceSkipReason(const std::string& name);
size_t conformanceAllocationLimit(const std::string& name);
std::string conformancePath(const std::string& name);

} // namespace luautest
