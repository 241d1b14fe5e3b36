// Images: asset decoding, sampling and drawing.
#include "rive/shapes/image.hpp"
#include "rive/artboard.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include "rive/shapes/mesh.hpp"

namespace rive {
bool ImageAsset::decode(Span<const uint8_t> bytes, Factory* factory) {
    if (factory == nullptr) return false;
    m_renderImage = factory->decodeImage(bytes);
    return m_renderImage != nullptr;
}

StatusCode Image::onAddedClean(CoreContext* context) {
    const StatusCode code = ImageBase::onAddedClean(context);
    if (code != StatusCode::Ok) return code;
    const File* file = artboard() != nullptr ? artboard()->file() : nullptr;
    if (file != nullptr && assetId() < file->assets().size()) {
        FileAsset* asset = file->assets()[assetId()];
        if (asset != nullptr && asset->is<ImageAsset>()) m_asset = static_cast<ImageAsset*>(asset);
    }
    for (Component* child : children())
        if (child->is<Mesh>()) m_mesh = static_cast<Mesh*>(child);
    return StatusCode::Ok;
}

ImageSampler Image::sampler() const {
    uint32_t filter = 0, wrapX = 0, wrapY = 0;
    if (m_asset != nullptr) {
        filter = m_asset->filter() <= 1 ? m_asset->filter() : 0;
        wrapX = m_asset->wrapX() <= 2 ? m_asset->wrapX() : 0;
        wrapY = m_asset->wrapY() <= 2 ? m_asset->wrapY() : 0;
    }
    // Overrides store the value plus one; 0 inherits.
    if (filterOverride() != 0) filter = filterOverride() - 1 <= 1 ? filterOverride() - 1 : 0;
    if (wrapXOverride() != 0) wrapX = wrapXOverride() - 1 <= 2 ? wrapXOverride() - 1 : 0;
    if (wrapYOverride() != 0) wrapY = wrapYOverride() - 1 <= 2 ? wrapYOverride() - 1 : 0;
    return {static_cast<ImageWrap>(wrapX), static_cast<ImageWrap>(wrapY), static_cast<ImageFilter>(filter)};
}

void Image::draw(Renderer* renderer) {
    const RenderImage* image = m_asset != nullptr ? m_asset->renderImage() : nullptr;
    const float opacity = renderOpacity();
    if (image == nullptr || isHidden() || !(opacity > 0.0f)) return;
    const Mat2D& world = worldTransform();
    if (!std::isfinite(world.determinant()) || !std::isfinite(world.tx()) || !std::isfinite(world.ty())) return;
    const bool clipped = applyClips(renderer);
    renderer->save();
    if (m_mesh != nullptr) {
        // Mesh vertices are in the image's space, or in world space when skinned.
        if (!m_mesh->isDeformed()) renderer->transform(world);
        m_mesh->draw(renderer, artboard()->factory(), image, sampler(), blendMode(), opacity);
        renderer->restore();
        if (clipped) renderer->restore();
        return;
    }
    renderer->transform(world);
    renderer->translate(-originX() * static_cast<float>(image->width()),
                        -originY() * static_cast<float>(image->height()));
    renderer->drawImage(image, sampler(), blendMode(), opacity);
    renderer->restore();
    if (clipped) renderer->restore();
}
} // namespace rive
