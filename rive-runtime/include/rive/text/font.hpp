// rive::Font: a font face read from a font asset's bytes through HarfBuzz,
// with its metrics, glyph outlines, colour glyphs, variation-axis values and
// OpenType features. Bytes that are not a usable font give no font at all.
#pragma once
#include "rive/math/raw_path.hpp"
#include "rive/refcnt.hpp"
#include "rive/span.hpp"
#include <cstdint>
#include <unordered_map>
#include <vector>

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;
struct hb_feature_t;

namespace rive {
class Font : public RefCnt<Font> {
 public:
  struct Axis {
    uint32_t tag;
    float value;
  };
  // An OpenType feature over the whole text (0 off, 1 on, or an alternate).
  struct Feature {
    uint32_t tag;
    uint32_t value;
  };
  // One layer of a colour glyph, drawn in order: a bitmap (PNG bytes placed
  // over `bounds`, in ems, y down) or an outline glyph filled in `color`.
  struct ColorLayer {
    enum class Kind : uint8_t { bitmap, paint } kind = Kind::paint;
    uint32_t glyph = 0;
    uint32_t color = 0xFF000000;  // ARGB
    bool foreground = false;      // the text's own colour in place of `color`
    std::vector<uint8_t> png;
    float left = 0, top = 0, right = 0, bottom = 0;
  };
  // Null when the bytes hold no font with glyphs.
  static rcp<Font> decode(Span<const uint8_t> bytes);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The same face at other variation-axis values (unknown tags are
  // ignored) shaping with these features.
  rcp<Font> withOptions(const std::vector<Axis>& axes, const std::vector<Feature>& features) const;
  rcp<Font> withAxes(const std::vector<Axis>& axes) const { return withOptions(axes, {}); }
  hb_font_t* hbFont() const { return m_font; }
  // The features as HarfBuzz takes them, for every shaping of this font.
  const std::vector<hb_feature_t>& hbFeatures() const { return m_hbFeatures; }
  const std::vector<Feature>& features() const { return m_features; }
  // The axis values this font was made with (empty for the file's font).
  const std::vector<Axis>& axes() const { return m_axes; }
  // The value of an axis in this font: its own setting, else the face's
  // default; NaN when the face has no such axis.
  float axisValue(uint32_t tag) const;
  // A variation axis of the face: its tag and its range.
  struct AxisRange {
    uint32_t tag;
    float min, def, max;
  };
  std::vector<AxisRange> variationAxes() const;
  // The face's OpenType feature tags, substitution then positioning, once each.
  std::vector<uint32_t> featureTags() const;
  uint32_t unitsPerEm() const { return m_upem; }
  // The weight class (400 regular) at this font's axis values, and whether
  // it is italic: its italic flag, or an 'ital' axis past the middle.
  float weight() const;
  bool isItalic() const;
  // Whether the font maps the code point to a glyph.
  bool hasGlyph(uint32_t codePoint) const;
  // In ems: ascent above the baseline and descent below it, both positive.
  float ascent() const { return m_ascent; }
  float descent() const { return m_descent; }
  float lineGap() const { return m_lineGap; }
  // Height of the glyph of `codePoint` above the baseline in ems (cap and
  // x-height use H and x), the ascent when the glyph has no extents.
  float glyphTop(uint32_t codePoint) const;
  // The glyph's outline in ems, y down, origin on the baseline. Cached.
  const RawPath& glyphPath(uint32_t glyph) const;
  // COLR layers or a bitmap (CBDT, sbix) of the glyph. COLRv1 paint graphs
  // are not read: the glyph then draws its plain outline.
  bool hasColorLayers(uint32_t glyph) const;
  const std::vector<ColorLayer>& colorLayers(uint32_t glyph) const;

 private:
  Font(hb_blob_t* blob, hb_face_t* face);
  void readMetrics();
  hb_blob_t* m_blob = nullptr;
  hb_face_t* m_face = nullptr;
  hb_font_t* m_font = nullptr;
  uint32_t m_upem = 1000;
  float m_ascent = 0.8f, m_descent = 0.2f, m_lineGap = 0.0f;
  std::vector<Feature> m_features;
  std::vector<Axis> m_axes;
  std::vector<hb_feature_t> m_hbFeatures;
  bool m_colorTables = false;
  mutable std::unordered_map<uint32_t, RawPath> m_glyphPaths;
  mutable std::unordered_map<uint32_t, std::vector<ColorLayer>> m_colorLayers;
};
}  // namespace rive
