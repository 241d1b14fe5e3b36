// rive::ore::Context: the root of the GPU resource interface that a backend
// offers scripts. The render context only owns it (made by the backend's
// makeOreContext, deleted before the backend); its operations are the GPU
// resource interface's own.
#pragma once

namespace rive::ore {
class Context {
public:
    virtual ~Context() = default;
};
} // namespace rive::ore
