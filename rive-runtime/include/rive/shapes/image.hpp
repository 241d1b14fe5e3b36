// rive::Image: draws an image asset at its origin, plainly or through its
// mesh, with the sampler its asset and its own overrides choose.
#pragma once
#include "rive/generated/image_base.hpp"
#include "rive/renderer.hpp"

namespace rive {
class ImageAsset;
class Mesh;

class Image : public ImageBase {
public:
    StatusCode onAddedClean(CoreContext* context) override;
    void draw(Renderer* renderer) override;
    ImageSampler sampler() const;
    ImageAsset* imageAsset() const { return m_asset; }
    void imageAsset(ImageAsset* asset) { m_asset = asset; }

private:
    ImageAsset* m_asset = nullptr;
    Mesh* m_mesh = nullptr;
};
} // namespace rive
