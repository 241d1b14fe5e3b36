// The traced form of a shader that defines the ray intrinsics ulvoRayOccluded
// and ulvoRayHit with fallback bodies of its own: their bodies are rewritten
// into inline ray queries over the four ray resources of register space 63,
// which are declared at the head of the text. The result is compiled at shader
// model 6.5; wherever it cannot be, the shader's own fallback bodies run.
#pragma once

#include <string>

namespace rive::ore {

// Rewrites `source` in place. True when at least one intrinsic was defined and
// every defined one was expanded; false with the reason in `error` otherwise
// (the source may then be partly rewritten: the caller discards its copy).
bool expandRayIntrinsics(std::string& source, std::string* error);

}  // namespace rive::ore
