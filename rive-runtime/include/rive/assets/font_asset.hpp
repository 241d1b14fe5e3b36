// rive::FontAsset: a font of the file, from its embedded bytes or the asset
// loader's. Bytes that are not a font leave the asset without a font.
#pragma once
#include "rive/generated/font_asset_base.hpp"
#include "rive/text/font.hpp"

namespace rive {
class FontAsset : public FontAssetBase {
 public:
  bool decode(Span<const uint8_t> bytes, Factory* factory) override;
  Font* font() const { return m_font.get(); }
  void font(rcp<Font> value) { m_font = std::move(value); }

 private:
  rcp<Font> m_font;
};
}  // namespace rive
