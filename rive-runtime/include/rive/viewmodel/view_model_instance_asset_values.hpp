// Image, font and blob values of view-model instances. A value names its asset by
// an index into the file's asset list (what the file stores), or carries one
// directly when a script or a bind hands it over; a value that carries its
// asset directly has the index 0xFFFFFFFF. Setting an index leaves what the
// value carries directly, so it can hold both and each consumer chooses.
#pragma once
#include "rive/assets/blob_asset.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/generated/view_model_instance_asset_blob_base.hpp"
#include "rive/generated/view_model_instance_asset_font_base.hpp"
#include "rive/generated/view_model_instance_asset_image_base.hpp"
#include "rive/renderer.hpp"
#include <memory>

namespace rive {
class DataValue;
class File;

class ViewModelInstanceAssetFont : public ViewModelInstanceAssetFontBase {
 public:
  static constexpr uint32_t noAsset = 0xFFFFFFFF;
  ViewModelInstanceAssetFont();
  ~ViewModelInstanceAssetFont() override;
  // The font the value carries directly, or null.
  Font* font() const { return m_fontAsset->font(); }
  // The value's own asset around that font; it lives with the value.
  FontAsset* fontAsset() const { return m_fontAsset.get(); }
  // The font it carries, else that of the file's font asset at its index;
  // null when neither gives one.
  Font* font(const File* file) const;
  // Carries the font (or none) directly and clears the index; the font it
  // already carries only clears the index.
  void setFont(rcp<Font> font);
  // A bind's write-back: a font value hands over its font, and without
  // one its index is taken, as is any other integer.
  void applyDataValue(const DataValue& value);

 private:
  // Made with the value; a clone makes its own, without a font.
  std::unique_ptr<FontAsset> m_fontAsset;
};

// An image value: a file asset by index, or a render image it carries
// directly (a script's).
class ViewModelInstanceAssetImage : public ViewModelInstanceAssetImageBase {
 public:
  static constexpr uint32_t noAsset = 0xFFFFFFFF;
  RenderImage* renderImage() const { return m_image.get(); }
  // As ViewModelInstanceAssetFont::font(file), with the image asset's render image.
  RenderImage* renderImage(const File* file) const;
  // As ViewModelInstanceAssetFont::setFont, with a render image.
  void setRenderImage(rcp<RenderImage> image);
  void applyDataValue(const DataValue& value);

 private:
  // Not copied by a clone.
  rcp<RenderImage> m_image;
};

class ViewModelInstanceAssetBlob : public ViewModelInstanceAssetBlobBase {
 public:
  static constexpr uint32_t noAsset = 0xFFFFFFFF;
  BlobAsset* blobAsset() const { return m_blob.get(); }
  const rcp<BlobAsset>& blobAssetRef() const { return m_blob; }
  // The blob it carries, else the file's blob asset at its index, or null.
  BlobAsset* blobAsset(const File* file) const;
  // As ViewModelInstanceAssetFont::setFont, with a blob.
  void setBlobAsset(rcp<BlobAsset> blob);
  void applyDataValue(const DataValue& value);

 private:
  // Not copied by a clone.
  rcp<BlobAsset> m_blob;
};
}  // namespace rive
