// Font and blob values of view-model instances, and the blob asset they share.
#include "rive/data_bind/data_values.hpp"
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
template <typename Value> void clearIndex(Value& value) { value.propertyValue(Value::noAsset); }

// The index an integer-family value carries, taken through the setter
// (which does nothing for the same index).
template <typename Value> void applyIndex(Value& value, const DataValue& data) {
    if (data.isKind(DataKind::integer)) value.propertyValue(static_cast<const DataValueInteger&>(data).value);
}
} // namespace

ViewModelInstanceAssetFont::ViewModelInstanceAssetFont() : m_fontAsset(std::make_unique<FontAsset>()) {}
ViewModelInstanceAssetFont::~ViewModelInstanceAssetFont() = default;

void ViewModelInstanceAssetFont::setFont(rcp<Font> font) {
    if (font.get() == m_fontAsset->font()) {
        clearIndex(*this);
        return;
    }
    m_fontAsset->font(std::move(font));
    clearIndex(*this);
    valueChanged();
}

void ViewModelInstanceAssetFont::applyDataValue(const DataValue& value) {
    if (value.isKind(DataKind::assetFont)) {
        const rcp<Font>& font = static_cast<const DataValueAssetFont&>(value).font;
        setFont(font);
        if (font != nullptr) return;
    }
    applyIndex(*this, value);
}

void ViewModelInstanceAssetBlob::setBlobAsset(rcp<BlobAsset> blob) {
    if (blob.get() == m_blob.get()) {
        clearIndex(*this);
        return;
    }
    m_blob = std::move(blob);
    clearIndex(*this);
    valueChanged();
}

void ViewModelInstanceAssetBlob::applyDataValue(const DataValue& value) {
    if (value.isKind(DataKind::assetBlob)) {
        const rcp<BlobAsset>& blob = static_cast<const DataValueAssetBlob&>(value).blob;
        setBlobAsset(blob);
        if (blob != nullptr) return;
    }
    applyIndex(*this, value);
}
} // namespace rive
