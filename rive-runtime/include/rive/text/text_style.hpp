// rive::TextStyle: the font, size, line height and letter spacing of text
// runs, the axes of a variable font and the OpenType features to shape with.
#pragma once
#include "rive/generated/text_style_base.hpp"
#include "rive/generated/text_style_axis_base.hpp"
#include "rive/generated/text_style_feature_base.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/text/font.hpp"
#include "rive/text/text_style_reference.hpp"

namespace rive {
class TextStyle : public TextStyleBase, public FileAssetReferencer {
 public:
  // The asset's font at this style's axis values and with its features;
  // null without a font.
  Font* font();
  void setAsset(FileAsset* asset) override;
  // A bind's font: an asset of the file, or a font that a view-model value
  // carries (held by count, since the value may go first). Either takes
  // the other's place, and the text shapes again.
  void bindFont(FileAsset* asset);
  void bindFont(rcp<Font> font);
  // Set when the style lives in a style artboard's instance.
  void owner(TextStyleOwner* value) { m_owner = value; }

 protected:
  void fontSizeChanged() override { changed(); }
  void fontAssetIdChanged() override { changed(); }
  void lineHeightChanged() override { changed(); }
  void letterSpacingChanged() override { changed(); }

 private:
  friend class TextStyleAxis;
  friend class TextStyleFeature;
  // The text this style belongs to shapes again.
  void changed();
  TextStyleOwner* m_owner = nullptr;
  rcp<Font> m_boundFont;
  rcp<Font> m_variedFont;
  Font* m_variedFrom = nullptr;
  std::vector<Font::Axis> m_variedAxes;
  std::vector<Font::Feature> m_variedFeatures;
};

// A variation-axis value of its parent style.
class TextStyleAxis : public TextStyleAxisBase {
 protected:
  void axisValueChanged() override;
  void tagChanged() override { axisValueChanged(); }
};

// An OpenType feature of its parent style: tag and value (0 turns it off).
class TextStyleFeature : public TextStyleFeatureBase {
 protected:
  void featureValueChanged() override;
  void tagChanged() override { featureValueChanged(); }
};
}  // namespace rive
