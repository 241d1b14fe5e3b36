// rive::Factory: makes the render objects (paths, paints, images, shaders) of
// the artboards it is given. Rendering comes with the renderer; import only
// hands the factory on.
#pragma once

namespace rive {
class Factory {
public:
    virtual ~Factory() = default;
};
} // namespace rive
