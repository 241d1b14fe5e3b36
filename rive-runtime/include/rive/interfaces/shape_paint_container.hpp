// rive::ShapePaintContainer: what fills, strokes and effects attach to.
#pragma once

namespace rive {
class ShapePaintContainer {
public:
    virtual ~ShapePaintContainer() = default;
};
} // namespace rive
