// rive::BindablePropertyAsset: a state machine's bindable property for
// assets. Beside its index it holds an image, a font and a blob of its own,
// which binds of image, font and blob values fill (and read back).
#pragma once
#include "rive/assets/blob_asset.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/generated/bindable_property_asset_base.hpp"
#include "rive/renderer.hpp"
#include <memory>

namespace rive {
class BindablePropertyAsset : public BindablePropertyAssetBase {
 public:
  BindablePropertyAsset();
  ~BindablePropertyAsset() override;

  RenderImage* renderImage() const { return m_image.get(); }
  void renderImage(rcp<RenderImage> image) { m_image = std::move(image); }
  Font* font() const { return m_fontAsset->font(); }
  void font(rcp<Font> font) { m_fontAsset->font(std::move(font)); }
  const rcp<BlobAsset>& blobAsset() const { return m_blob; }
  void blobAsset(rcp<BlobAsset> blob) { m_blob = std::move(blob); }

 private:
  // Made with the property; a clone (each state-machine instance's copy)
  // starts with its own, empty.
  rcp<RenderImage> m_image;
  std::unique_ptr<FontAsset> m_fontAsset;
  rcp<BlobAsset> m_blob;
};
}  // namespace rive
