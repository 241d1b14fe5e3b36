// Images: asset decoding, sampling, their size inside a layout, and drawing.
#include "rive/shapes/image.hpp"
#include "rive/artboard.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/factory.hpp"
#include "rive/file.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/shapes/mesh.hpp"

namespace rive {
// Resolves which picture an image shows, gives that picture's size to layout, and draws it flat or
// through a mesh. The picture comes from a file asset or from one carried in directly, and setting
// either source drops the other. A source change goes through imageChanged, which dirties the
// transform and the layout node, since both the measured size and the layout scale derive from the
// picture's pixels. Layout measures first, then hands back a size through controlSize, which
// updateTransform turns into a scale for draw. Decoding needs a factory and reports failure when
// no render image results.
bool ImageAsset::decode(Span<const uint8_t> bytes, Factory* factory) {
  if (factory == nullptr) return false;
  m_renderImage = factory->decodeImage(bytes);
  return m_renderImage != nullptr;
}

StatusCode Image::onAddedClean(CoreContext* context) {
  const StatusCode code = ImageBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  const File* file = artboard() != nullptr ? artboard()->file() : nullptr;
  // The id indexes the file's asset list, so an id past the end, or one naming another kind of
  // asset, leaves the image without an asset.
  if (file != nullptr && assetId() < file->assets().size()) {
    FileAsset* asset = file->assets()[assetId()];
    if (asset != nullptr && asset->is<ImageAsset>()) m_asset = static_cast<ImageAsset*>(asset);
  }
  for (Component* child : children())
    if (child->is<Mesh>()) m_mesh = static_cast<Mesh*>(child);
  return StatusCode::Ok;
}

void Image::imageAsset(ImageAsset* asset) {
  if (asset == m_asset && m_carried == nullptr) return;
  m_asset = asset;
  m_carried = nullptr;
  imageChanged();
}

void Image::carriedImage(rcp<RenderImage> image) {
  // A carried image takes effect even if it equals the stored one while an asset is set, because
  // the asset still has to be cleared.
  if (m_asset == nullptr && image.get() == m_carried.get()) return;
  m_asset = nullptr;
  m_carried = std::move(image);
  imageChanged();
}

void Image::imageChanged() {
  markTransformDirty();
  if (LayoutParticipant* participant = layoutParticipant()) participant->markLayoutNodeDirty();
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
  // An override of 1 gives wrap 0 and 3 gives wrap 2; 4 is out of range and falls back to 0, not
  // to the asset's own wrap.
  if (wrapXOverride() != 0) wrapX = wrapXOverride() - 1 <= 2 ? wrapXOverride() - 1 : 0;
  if (wrapYOverride() != 0) wrapY = wrapYOverride() - 1 <= 2 ? wrapYOverride() - 1 : 0;
  return {static_cast<ImageWrap>(wrapX), static_cast<ImageWrap>(wrapY), static_cast<ImageFilter>(filter)};
}

Vec2D Image::measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) {
  const RenderImage* image = renderImage();
  if (image == nullptr) return {0, 0};
  Vec2D size{static_cast<float>(image->width()), static_cast<float>(image->height())};
  // A bounded width only shrinks the image, each axis by itself: 200 by 100 pixels with a width
  // limit of 50 measures 50 by 100. The max keeps a negative limit from giving a negative size.
  if (widthMode != YGMeasureModeUndefined && size.x > width) size.x = std::max(0.0f, width);
  if (heightMode != YGMeasureModeUndefined && size.y > height) size.y = std::max(0.0f, height);
  return size;
}

void Image::controlSize(Vec2D size, uint8_t, uint8_t, uint8_t) {
  if (size == m_layoutSize) return;
  m_layoutSize = size;
  markTransformDirty();
}

Vec2D Image::layoutScale() const {
  const RenderImage* image = renderImage();
  // A negative stored width counts as no layout size, and the scale stays 1.
  if (image == nullptr || layoutParticipant() == nullptr || m_layoutSize.x < 0) return {1, 1};
  // An image 200 pixels wide in a layout width of 50 scales by 0.25; a zero pixel size keeps 1
  // instead of dividing by zero.
  return {image->width() > 0 ? m_layoutSize.x / static_cast<float>(image->width()) : 1.0f,
          image->height() > 0 ? m_layoutSize.y / static_cast<float>(image->height()) : 1.0f};
}

void Image::updateTransform() {
  ImageBase::updateTransform();
  // The image draws about its origin: its box's corner goes to the layout's.
  if (LayoutParticipant* participant = layoutParticipant()) {
    const Vec2D scale = layoutScale();
    m_transform =
        participant->placedTransform(m_transform, {originX(), originY()}) * Mat2D::fromScale(scale.x, scale.y);
  }
}

void Image::draw(Renderer* renderer) {
  const RenderImage* image = renderImage();
  const float opacity = renderOpacity();
  // The negated comparison also rejects an opacity that is not a number.
  if (image == nullptr || isHidden() || !(opacity > 0.0f)) return;
  const Mat2D& world = worldTransform();
  if (!std::isfinite(world.determinant()) || !std::isfinite(world.tx()) || !std::isfinite(world.ty())) return;
  // applyClips reports whether it left a clip to undo, so each way out after this point pairs it
  // with one extra restore.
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
  // Origins are fractions of the pixel size: 0.5 on a 200 pixel width shifts the image left by
  // 100.
  renderer->translate(-originX() * static_cast<float>(image->width()),
                      -originY() * static_cast<float>(image->height()));
  renderer->drawImage(image, sampler(), blendMode(), opacity);
  renderer->restore();
  if (clipped) renderer->restore();
}
}  // namespace rive
