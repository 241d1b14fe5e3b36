// rive::ArtboardReferencer: an object that refers to an artboard of the file.
#pragma once

namespace rive {
class ArtboardReferencer {
public:
    virtual ~ArtboardReferencer() = default;
};
} // namespace rive
