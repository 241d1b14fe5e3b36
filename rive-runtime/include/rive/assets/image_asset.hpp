// rive::ImageAsset: an image of the file, decoded by the factory, with the
// sampling its images inherit.
#pragma once
#include "rive/generated/image_asset_base.hpp"
#include "rive/renderer.hpp"

namespace rive {
class ImageAsset : public ImageAssetBase {
 public:
  bool decode(Span<const uint8_t> bytes, Factory* factory) override;
  RenderImage* renderImage() const { return m_renderImage.get(); }
  void renderImage(rcp<RenderImage> image) { m_renderImage = std::move(image); }

 private:
  rcp<RenderImage> m_renderImage;
};
}  // namespace rive
