// rive::Image: draws an image asset at its origin, plainly or through its
// mesh, with the sampler its asset and its own overrides choose. Inside a
// layout (through a participant child) it measures as its pixels and is
// stretched onto the box the layout gives it.
#pragma once
#include "rive/generated/image_base.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/renderer.hpp"

namespace rive {
class ImageAsset;
class Mesh;

class Image : public ImageBase, public IntrinsicallySizeable {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void draw(Renderer* renderer) override;
  ImageSampler sampler() const;
  ImageAsset* imageAsset() const { return m_asset; }
  void imageAsset(ImageAsset* asset) { m_asset = asset; }

  Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) override;
  void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) override;
  void updateTransform() override;
  // The scale that stretches the pixels onto the layout's box (1, 1 outside one).
  Vec2D layoutScale() const;

 private:
  ImageAsset* m_asset = nullptr;
  Mesh* m_mesh = nullptr;
  // The size a layout gave; negative until one did.
  Vec2D m_layoutSize{-1, -1};
};
}  // namespace rive
