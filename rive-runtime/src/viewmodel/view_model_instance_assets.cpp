// Image, font and blob values of view-model instances, and the blob asset they share.
#include "rive/assets/image_asset.hpp"
#include "rive/data_bind/data_values.hpp"
#include "rive/file.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"

namespace rive {
bool BlobAsset::decode(Span<const uint8_t> bytes, Factory* factory) {
  (void)factory;
  m_bytes.assign(bytes.begin(), bytes.end());
  return true;
}

rcp<BlobAsset> BlobAsset::make(Span<const uint8_t> bytes) {
  rcp<BlobAsset> blob(new BlobAsset());
  blob->decode(bytes, nullptr);
  return blob;
}

namespace {
// A directly carried asset always leaves the index at none; the setter
// signals and tells the value's binds.
template <typename Value>
void clearIndex(Value& value) {
  value.propertyValue(Value::noAsset);
}

// A bind's write-back: a value of the asset's own kind hands over what it
// carries (`carried`, null for other values); without anything carried, the
// index of any integer-family value is taken through the setter (which does
// nothing for the same index).
template <typename Value, typename Asset>
void applyAssetData(Value& value, const DataValue& data, const rcp<Asset>* carried, void (Value::*carry)(rcp<Asset>)) {
  if (carried != nullptr) {
    (value.*carry)(*carried);
    if (*carried != nullptr) return;
  }
  if (data.isKind(DataKind::integer)) value.propertyValue(static_cast<const DataValueInteger&>(data).value);
}

// The file's asset at a value's index when it is an `Asset`, else null.
template <typename Asset>
Asset* fileAssetAt(const File* file, uint32_t index) {
  if (file == nullptr || index >= file->assets().size()) return nullptr;
  FileAsset* asset = file->assets()[index];
  return asset != nullptr && asset->is<Asset>() ? static_cast<Asset*>(asset) : nullptr;
}
}  // namespace

Font* ViewModelInstanceAssetFont::font(const File* file) const {
  if (Font* own = font()) return own;
  const FontAsset* asset = fileAssetAt<FontAsset>(file, propertyValue());
  return asset != nullptr ? asset->font() : nullptr;
}

RenderImage* ViewModelInstanceAssetImage::renderImage(const File* file) const {
  if (RenderImage* own = renderImage()) return own;
  const ImageAsset* asset = fileAssetAt<ImageAsset>(file, propertyValue());
  return asset != nullptr ? asset->renderImage() : nullptr;
}

BlobAsset* ViewModelInstanceAssetBlob::blobAsset(const File* file) const {
  if (BlobAsset* own = blobAsset()) return own;
  return fileAssetAt<BlobAsset>(file, propertyValue());
}

ViewModelInstanceAssetFont::ViewModelInstanceAssetFont() : m_fontAsset(std::make_unique<FontAsset>()) {}
ViewModelInstanceAssetFont::~ViewModelInstanceAssetFont() = default;

void ViewModelInstanceAssetFont::setFont(rcp<Font> font) {
  const bool changed = font.get() != m_fontAsset->font();
  if (changed) m_fontAsset->font(std::move(font));
  clearIndex(*this);
  if (changed) valueChanged();
}

void ViewModelInstanceAssetFont::applyDataValue(const DataValue& value) {
  const auto* font = value.isKind(DataKind::assetFont) ? &static_cast<const DataValueAssetFont&>(value).font : nullptr;
  applyAssetData(*this, value, font, &ViewModelInstanceAssetFont::setFont);
}

void ViewModelInstanceAssetImage::setRenderImage(rcp<RenderImage> image) {
  const bool changed = image.get() != m_image.get();
  if (changed) m_image = std::move(image);
  clearIndex(*this);
  if (changed) valueChanged();
}

void ViewModelInstanceAssetImage::applyDataValue(const DataValue& value) {
  const auto* image =
      value.isKind(DataKind::assetImage) ? &static_cast<const DataValueAssetImage&>(value).image : nullptr;
  applyAssetData(*this, value, image, &ViewModelInstanceAssetImage::setRenderImage);
}

void ViewModelInstanceAssetBlob::setBlobAsset(rcp<BlobAsset> blob) {
  const bool changed = blob.get() != m_blob.get();
  if (changed) m_blob = std::move(blob);
  clearIndex(*this);
  if (changed) valueChanged();
}

void ViewModelInstanceAssetBlob::applyDataValue(const DataValue& value) {
  const auto* blob = value.isKind(DataKind::assetBlob) ? &static_cast<const DataValueAssetBlob&>(value).blob : nullptr;
  applyAssetData(*this, value, blob, &ViewModelInstanceAssetBlob::setBlobAsset);
}
}  // namespace rive
