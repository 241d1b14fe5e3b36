// rive::Image: draws an image asset at its origin, plainly or through its
// mesh, with the sampler its asset and its own overrides choose. Inside a
// layout (through a participant child) it measures as its pixels and is
// stretched onto the box the layout gives it.
#pragma once
#include "rive/assets/image_asset.hpp"
#include "rive/generated/image_base.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/renderer.hpp"

namespace rive {
class Mesh;

class Image : public ImageBase, public IntrinsicallySizeable {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void draw(Renderer* renderer) override;
  ImageSampler sampler() const;
  ImageAsset* imageAsset() const { return m_asset; }
  // A file's image asset, or (from a bind) the image a view-model value
  // carries, held by count since the value may go first; each replaces the
  // other.
  void imageAsset(ImageAsset* asset);
  void carriedImage(rcp<RenderImage> image);
  // What the image draws: its asset's render image, else the carried one.
  const RenderImage* renderImage() const { return m_asset != nullptr ? m_asset->renderImage() : m_carried.get(); }

  Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) override;
  void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) override;
  void updateTransform() override;
  // The scale that stretches the pixels onto the layout's box (1, 1 outside one).
  Vec2D layoutScale() const;

 private:
  // Another image changes the size the image measures and draws at.
  void imageChanged();

  ImageAsset* m_asset = nullptr;
  rcp<RenderImage> m_carried;
  Mesh* m_mesh = nullptr;
  // The size a layout gave; negative until one did.
  Vec2D m_layoutSize{-1, -1};
};
}  // namespace rive
