// rive::Text: the drawable that shapes its runs with their styles, lays the
// lines out in its box (sizing, alignment, overflow, origin) and draws the
// glyph outlines with each style's fills and strokes.
#pragma once
#include "rive/data_bind/data_bind_list_item_consumer.hpp"
#include "rive/generated/text_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"
#include "rive/interfaces/intrinsically_sizeable.hpp"
#include "rive/math/aabb.hpp"
#include "rive/renderer.hpp"
#include "rive/text/color_glyph_painter.hpp"
#include "rive/text/text_engine.hpp"
#include <deque>
#include <limits>
#include <map>
#include <memory>

namespace rive {
class ShapePaint;
class StateMachineInstance;
class TextModifierGroup;
class TextStyle;
class TextStyleBackground;
class TextStyleOnDemand;
class TextStyleReference;
class TextValueRun;
class ViewModelInstance;
class ViewModelInstanceArtboard;

enum class TextSizing : uint8_t { autoWidth = 0, autoHeight = 1, fixed = 2 };
enum class TextOverflow : uint8_t { visible = 0, hidden = 1, clipped = 2, ellipsis = 3, fit = 4, fontFit = 5 };
enum class TextOrigin : uint8_t { top = 0, baseline = 1 };
enum class TextVerticalAlign : uint8_t { top = 0, bottom = 1, middle = 2 };

// Tells the text or text input `component` to shape again; false when the
// component is neither (the styles and runs under it reach their text so).
bool markTextShapeDirty(Component* component);

class Text : public TextBase,
             public AdvancingComponent,
             public HostDataContextConsumer,
             public FileReferencer,
             public IntrinsicallySizeable,
             public DataBindListItemConsumer {
 public:
  Text();
  ~Text() override;
  StatusCode onAddedClean(CoreContext* context) override;
  void update(ComponentDirt value) override;
  void draw(Renderer* renderer) override;

  const std::vector<TextValueRun*>& runs() const { return m_runs; }
  // Runs changed their text or style: shape again at the next update.
  void markShapeDirty();
  // The paint styles the text placed glyphs for are going: drop what was
  // placed and shape again.
  void invalidateStyles();

  // A bound list: after the text's own runs, one run per item, its text
  // and style taken from the item's values (by their properties' symbols).
  void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) override;
  // The style an item's run uses: an on-demand style for its artboard
  // value, else the style named by its name value, else the first local
  // paint style or style reference; null when the item names neither.
  TextStyleReference* styleForViewModel(ViewModelInstance* instance);
  // A cached or new on-demand style for the style artboard a value names
  // (or the text's global style for it); null when it names no style artboard.
  TextStyleReference* makeOnDemandStyle(const ViewModelInstanceArtboard* value, ViewModelInstance* instance);
  // Every item's run takes its style again.
  void restyleViewModelRuns();
  size_t onDemandStyleCount() const { return m_onDemand.size(); }
  TextStyleOnDemand* onDemandStyle(size_t index) const {
    return index < m_onDemand.size() ? m_onDemand[index].get() : nullptr;
  }
  // Whether a style the runs may use has a machine that hears the pointer
  // over them (the state machine then hit-tests the runs).
  bool stylesNeedPointerEvents() const;
  // Appends the machines of the styles that hear the pointer over their runs.
  void styleListenerMachines(std::vector<StateMachineInstance*>& out) const;
  // At most this many runs, the text's own and the items' together.
  static constexpr size_t kMaxRuns = 65535;

  // The on-demand styles advance with the text and bind under its
  // artboard's data context.
  bool advanceComponent(float elapsedSeconds, int flags) override;
  int advanceState() const;
  void setHostDataContext(const DataContext* context) override;
  void rebindHostDataContext() override;
  void updateHostDataBinds() override;
  // A modifier group changed: place the glyphs again (no shaping).
  void markModifiersDirty();
  const std::vector<TextModifierGroup*>& modifierGroups() const { return m_modifierGroups; }
  // Each modifier group's coverage of every code point, from the last update.
  const std::vector<std::vector<float>>& modifierCoverage() const { return m_coverage; }
  // The sizing that governs the box: a layout participant's or a layout's
  // sizings where they fix or fill it, else the text's own.
  TextSizing effectiveSizing() const;
  bool hasLayoutParticipant() const { return layoutParticipant() != nullptr; }
  // The size the text takes under a layout's offer, and the size the
  // layout then gave it (which the box follows).
  Vec2D measureLayout(float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode) override;
  void controlSize(Vec2D size, uint8_t widthSizing, uint8_t heightSizing, uint8_t direction) override;
  // A participant places the box at its layout position.
  void updateTransform() override;
  TextOverflow overflow() const { return overflowValue() <= 5 ? TextOverflow(overflowValue()) : TextOverflow::visible; }

  // What the last update produced, in the text's local space.
  const ShapedText& shaped() const { return m_shaped; }
  const std::vector<LaidOutParagraph>& lines() const { return m_lines; }
  // The placed box (before the origin), and the bounds the origin places.
  AABB box() const { return m_box; }
  AABB localBounds() const;
  // Glyphs to local space: the fit scale and the origin and alignment offsets.
  const Mat2D& placement() const { return m_placement; }
  // Glyph outlines per style and opacity (below 1 where modifiers fade
  // glyphs, in steps of 1/255), in the text's local space.
  struct StylePath {
    TextStyle* style;
    float opacity;
    RawPath path;
    std::vector<rcp<RenderPath>> renderPaths = {};  // per paint, made when drawn
  };
  const std::vector<StylePath>& stylePaths() const { return m_paths; }
  // Glyphs drawn by their colour layers (bitmaps or COLR layers), with the
  // transform from the glyph's ems to the text's local space.
  struct ColorGlyph {
    rcp<Font> font;
    uint32_t glyph;
    Mat2D transform;
    TextStyle* style;
    float opacity;
  };
  const std::vector<ColorGlyph>& colorGlyphs() const { return m_colorGlyphs; }
  // How many times this text has shaped; an unchanged text does not.
  uint64_t shapeCount() const { return m_shapeCount; }
  // The unconstrained size: the widest line, and the content height from
  // the first line's top (origin 0) or its baseline (origin 1).
  Vec2D naturalSize(uint32_t origin) const;
  // The font scale that lets every line fit the box (overflow font fit).
  float fontScale() const { return m_fontScale; }

 protected:
  void alignValueChanged() override { markShapeDirty(); }
  void sizingValueChanged() override { markShapeDirty(); }
  void widthChanged() override { markShapeDirty(); }
  void heightChanged() override { markShapeDirty(); }
  void overflowValueChanged() override { markShapeDirty(); }
  void measureFittedChanged() override { markShapeDirty(); }
  void originXChanged() override { markShapeDirty(); }
  void originYChanged() override { markShapeDirty(); }
  void paragraphSpacingChanged() override { markShapeDirty(); }
  void originValueChanged() override { markShapeDirty(); }
  void wordBreakValueChanged() override { markShapeDirty(); }
  void wrapValueChanged() override { markShapeDirty(); }
  void verticalAlignValueChanged() override { markShapeDirty(); }
  void fitFromBaselineChanged() override { markShapeDirty(); }
  void property1026Changed() override { markShapeDirty(); }

 private:
  void collectInput(float scale, std::vector<uint32_t>& codePoints, std::vector<TextRun>& runs) const;
  uint64_t inputHash(const std::vector<uint32_t>& codePoints, const std::vector<TextRun>& runs) const;
  LayoutOptions layoutOptions() const;
  TextAlign effectiveAlign() const;
  // The box's width and height: the layout's when it gave them, else the properties.
  float boxWidth() const;
  float boxHeight() const;
  bool fitsAt(float scale, float width, float height) const;
  float fitFontScale(float width, float height) const;
  void reshape();
  void placeGlyphs();
  // Each modifier group's coverage of every code point of a shaping laid
  // out in lines.
  void computeCoverage(const ShapedText& shaped, const std::vector<LaidOutParagraph>& lines,
                       std::vector<std::vector<float>>& coverage) const;
  bool hasVariations() const;
  // The runs split where the variation modifiers' coverage changes, each
  // piece in its font moved along their axes.
  std::vector<TextRun> varyRuns(const std::vector<TextRun>& runs, const std::vector<std::vector<float>>& coverage);
  rcp<Font> variedFont(const rcp<Font>& base, const std::vector<uint8_t>& coverage);
  void drawColorGlyph(Renderer* renderer, const ColorGlyph& entry, float opacity);
  // Draws this text's own path with each visible paint, in render paths of
  // its own and paints from its pool: a style's paints (and their one render
  // path each) may serve several texts.
  void drawWithPaints(Renderer* renderer, const std::vector<ShapePaint*>& paints, const RawPath& path,
                      std::vector<rcp<RenderPath>>& renderPaths, float opacity, size_t& pooled);
  const File* styleFile() const;
  void releaseUnusedOnDemandStyles();
  void bindStyleInstances();
  void markListeningRuns();

  class ListItemRun;
  // The text's own runs, then the list items'.
  std::vector<TextValueRun*> m_runs;
  size_t m_ownRunCount = 0;
  std::vector<std::unique_ptr<ListItemRun>> m_listItems;
  std::vector<std::unique_ptr<TextStyleOnDemand>> m_onDemand;
  bool m_bindStyleInstances = false;
  // Runs whose styles hear the pointer become hit targets at the next update.
  bool m_markListeningRuns = true;
  std::vector<TextModifierGroup*> m_modifierGroups;
  std::vector<std::vector<float>> m_coverage;
  ShapedText m_shaped;
  // With variation modifiers: the shaping without them, its lines (what
  // the coverage is read from) and the varied input's hash.
  ShapedText m_plainShaped;
  std::vector<LaidOutParagraph> m_plainLines;
  uint64_t m_variedHash = 0;
  bool m_varied = false;
  // Fonts moved along the modifiers' axes, by font and quantised coverage.
  std::map<std::pair<const Font*, std::vector<uint8_t>>, std::pair<rcp<Font>, rcp<Font>>> m_variedFonts;
  std::vector<std::pair<uint32_t, float>> m_variedTargets;
  std::vector<rcp<Font>> m_shapedFonts;
  std::vector<LaidOutParagraph> m_lines;
  std::deque<GlyphRun> m_extraRuns;  // ellipsis glyphs
  std::vector<StylePath> m_paths;
  std::vector<ColorGlyph> m_colorGlyphs;
  // The backgrounds of the styles placed, in placement order, with this
  // text's glyph rectangles and their outline.
  struct BackgroundPath {
    TextStyleBackground* background;
    std::vector<AABB> rects;
    RawPath path;
    std::vector<rcp<RenderPath>> renderPaths = {};
  };
  std::vector<BackgroundPath> m_backgrounds;
  // Colour glyph bitmaps are decoded once per font and glyph; a failed decode is kept as null.
  ColorGlyphPainter m_colorPainter;
  // Render paints for the glyphs and backgrounds, reused each frame.
  std::vector<rcp<RenderPaint>> m_pooledPaints;
  AABB m_box;
  Mat2D m_placement;
  rcp<RenderPath> m_clipPath;
  uint64_t m_hash = 0, m_shapeCount = 0;
  float m_fontScale = 1;
  // What a layout gave: NaN sizes and sizings of 255 until it did.
  float m_layoutWidth = std::numeric_limits<float>::quiet_NaN();
  float m_layoutHeight = std::numeric_limits<float>::quiet_NaN();
  uint8_t m_layoutWidthSizing = 255, m_layoutHeightSizing = 255, m_layoutDirection = 0;
};
}  // namespace rive
