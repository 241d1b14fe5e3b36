// Fonts through HarfBuzz: faces from bytes, metrics, variation axes and
// glyph outlines.
#include "rive/text/font.hpp"
#include <hb-ot.h>
#include <hb.h>
#include <algorithm>
#include <limits>
#include <cmath>

namespace rive {
namespace {
// Wraps a HarfBuzz blob, face and font, and gives metrics, outlines and bitmap boxes in ems.
// decode checks the bytes and builds a plain font; withOptions makes another over the same face
// with its own axes and features. Outlines arrive through draw callbacks that write into a
// RawPath. They and the colour layers are built on first request and kept per glyph, and as
// nothing refreshes them, withOptions sets the axes before it hands the font out.
struct OutlineSink {
  RawPath* path;
  float scale;  // font units to ems, with y flipped below
};

// HarfBuzz reports font units with y up, while paths here have y down, hence the minus: at 1000
// units per em, (500, 700) becomes (0.5, -0.7).
void drawMove(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* s = static_cast<OutlineSink*>(data);
  s->path->moveTo(x * s->scale, -y * s->scale);
}
void drawLine(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* s = static_cast<OutlineSink*>(data);
  s->path->lineTo(x * s->scale, -y * s->scale);
}
void drawQuad(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  auto* s = static_cast<OutlineSink*>(data);
  s->path->quadTo({cx * s->scale, -cy * s->scale}, {x * s->scale, -y * s->scale});
}
void drawCubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float ax, float ay, float bx, float by, float x, float y,
               void*) {
  auto* s = static_cast<OutlineSink*>(data);
  s->path->cubicTo(ax * s->scale, -ay * s->scale, bx * s->scale, -by * s->scale, x * s->scale, -y * s->scale);
}
void drawClose(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  static_cast<OutlineSink*>(data)->path->close();
}

// A table the face lacks comes back as an empty blob, so the length decides. The reference has to
// be released in either case.
bool hasTable(hb_face_t* face, hb_tag_t tag) {
  hb_blob_t* table = hb_face_reference_table(face, tag);
  const bool has = hb_blob_get_length(table) > 0;
  hb_blob_destroy(table);
  return has;
}

// Built on the first call and kept for the life of the process. Making it immutable lets all fonts
// share it.
hb_draw_funcs_t* outlineFuncs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, drawMove, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, drawLine, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, drawQuad, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, drawCubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, drawClose, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}
}  // namespace

rcp<Font> Font::decode(Span<const uint8_t> bytes) {
  // The size limit keeps the cast to unsigned below from dropping high bits.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return nullptr;
  // HarfBuzz reads the table directory lazily, so a face that reports no
  // glyphs, or no outlines and no bitmaps, is not a font.
  hb_blob_t* blob =
      hb_blob_create_or_fail(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                             HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
  // The blob holds its own copy of the bytes, so the caller's span need not outlive this call.
  // Null means that the copy could not be made.
  if (blob == nullptr) return nullptr;
  hb_face_t* face = hb_face_create(blob, 0);
  // hb_face_create does not return null for bad data but an empty face, so the glyph count is the
  // test. The units per em must not be zero because metrics and outlines divide by it.
  if (hb_face_get_glyph_count(face) == 0 || hb_face_get_upem(face) == 0) {
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return nullptr;
  }
  // One of these is enough, so a font with PNG bitmaps and no outlines passes.
  const bool outlines = hasTable(face, HB_TAG('g', 'l', 'y', 'f')) || hasTable(face, HB_TAG('C', 'F', 'F', ' ')) ||
                        hasTable(face, HB_TAG('C', 'F', 'F', '2')) || hb_ot_color_has_png(face);
  if (!outlines) {
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return nullptr;
  }
  // The new font takes over both references, so neither is released here.
  return rcp<Font>(new Font(blob, face));
}

Font::Font(hb_blob_t* blob, hb_face_t* face) : m_blob(blob), m_face(face), m_font(hb_font_create(face)) {
  m_upem = hb_face_get_upem(face);
  // Lets colorLayers answer at once for a font that has neither kind of colour table.
  m_colorTables = hb_ot_color_has_layers(face) || hb_ot_color_has_png(face);
  readMetrics();
}

Font::~Font() {
  hb_font_destroy(m_font);
  hb_face_destroy(m_face);
  hb_blob_destroy(m_blob);
}

void Font::readMetrics() {
  hb_font_extents_t extents{};
  const float em = static_cast<float>(m_upem);
  // Extents that span nothing leave the metrics as they were. The descender is negative below the
  // baseline, so its sign is turned: 800 and -200 at 1000 units per em give 0.8 and 0.2.
  if (hb_font_get_h_extents(m_font, &extents) && extents.ascender - extents.descender > 0) {
    m_ascent = static_cast<float>(extents.ascender) / em;
    m_descent = static_cast<float>(-extents.descender) / em;
    m_lineGap = static_cast<float>(extents.line_gap) / em;
  }
}

// The result takes its own references to the blob and face, so it may outlive this font. Axes set
// on this font are not carried over; only the given ones count.
rcp<Font> Font::withOptions(const std::vector<Axis>& axes, const std::vector<Feature>& features) const {
  rcp<Font> font(new Font(hb_blob_reference(m_blob), hb_face_reference(m_face)));
  std::vector<hb_variation_t> variations;
  for (const Axis& axis : axes)
    if (std::isfinite(axis.value)) variations.push_back({axis.tag, axis.value});
  // Axes that are not listed take their default values. Infinite and NaN values were left out
  // above, so m_axes does not report them either.
  hb_font_set_variations(font->m_font, variations.data(), static_cast<unsigned>(variations.size()));
  for (const hb_variation_t& variation : variations) font->m_axes.push_back({variation.tag, variation.value});
  // The constructor read the metrics before the variations were set, and a variable font may
  // change them.
  font->readMetrics();
  font->m_features = features;
  for (const Feature& feature : features)
    font->m_hbFeatures.push_back({feature.tag, feature.value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  return font;
}

// A value set through withOptions comes first, then the face's default. NaN says that the face has
// no such axis.
float Font::axisValue(uint32_t tag) const {
  for (const Axis& axis : m_axes)
    if (axis.tag == tag) return axis.value;
  hb_ot_var_axis_info_t info;
  if (!hb_ot_var_find_axis_info(m_face, tag, &info)) return std::numeric_limits<float>::quiet_NaN();
  return info.default_value;
}

std::vector<Font::AxisRange> Font::variationAxes() const {
  std::vector<AxisRange> ranges;
  const unsigned count = hb_ot_var_get_axis_count(m_face);
  std::vector<hb_ot_var_axis_info_t> infos(count);
  unsigned got = count;
  if (count != 0) hb_ot_var_get_axis_infos(m_face, 0, &got, infos.data());
  // HarfBuzz changes got from the room offered to the number written, and both bounds keep the
  // loop inside infos.
  for (unsigned i = 0; i < got && i < count; ++i)
    ranges.push_back({infos[i].tag, infos[i].min_value, infos[i].default_value, infos[i].max_value});
  return ranges;
}

// Reads each table in pages of 64 until one is not full: 130 tags come as 64, 64 and 2. A tag may
// be listed several times or in both tables, so repeats are dropped.
std::vector<uint32_t> Font::featureTags() const {
  std::vector<uint32_t> tags;
  for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    hb_tag_t page[64];
    for (unsigned start = 0;; start += 64) {
      unsigned got = 64;
      hb_ot_layout_table_get_feature_tags(m_face, table, start, &got, page);
      for (unsigned i = 0; i < got; ++i)
        if (std::find(tags.begin(), tags.end(), page[i]) == tags.end()) tags.push_back(page[i]);
      if (got < 64) break;
    }
  }
  return tags;
}

float Font::weight() const { return hb_style_get_value(m_font, HB_STYLE_TAG_WEIGHT); }

bool Font::isItalic() const { return hb_style_get_value(m_font, HB_STYLE_TAG_ITALIC) > 0.5f; }

bool Font::hasGlyph(uint32_t codePoint) const {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(m_font, codePoint, &glyph) != 0;
}

// Height of the glyph's top above the baseline in ems, positive upwards. A missing glyph, or one
// without height such as a space, gives the ascent.
float Font::glyphTop(uint32_t codePoint) const {
  hb_codepoint_t glyph = 0;
  hb_glyph_extents_t extents{};
  if (hb_font_get_nominal_glyph(m_font, codePoint, &glyph) && hb_font_get_glyph_extents(m_font, glyph, &extents) &&
      extents.height != 0)
    return static_cast<float>(extents.y_bearing) / static_cast<float>(m_upem);
  return m_ascent;
}

const RawPath& Font::glyphPath(uint32_t glyph) const {
  auto found = m_glyphPaths.find(glyph);
  if (found != m_glyphPaths.end()) return found->second;
  // The entry is made before it is filled, so a glyph without an outline is remembered as an empty
  // path.
  RawPath& path = m_glyphPaths[glyph];
  OutlineSink sink{&path, 1.0f / static_cast<float>(m_upem)};
  hb_font_get_glyph_shape(m_font, glyph, outlineFuncs(), &sink);
  if (!path.isFinite()) path.rewind();
  return path;
}

// The first question about a glyph builds its layers and keeps them for drawing.
bool Font::hasColorLayers(uint32_t glyph) const { return m_colorTables && !colorLayers(glyph).empty(); }

const std::vector<Font::ColorLayer>& Font::colorLayers(uint32_t glyph) const {
  static const std::vector<ColorLayer> none;
  if (!m_colorTables) return none;
  auto found = m_colorLayers.find(glyph);
  if (found != m_colorLayers.end()) return found->second;
  // An empty list is kept as well, so a glyph without colour is looked up in the tables only once.
  std::vector<ColorLayer>& layers = m_colorLayers[glyph];
  const float em = static_cast<float>(m_upem);
  // A bitmap stands for the whole glyph; COLR layers only when there is none.
  hb_blob_t* png = hb_ot_color_glyph_reference_png(m_font, glyph);
  unsigned length = 0;
  const char* data = hb_blob_get_data(png, &length);
  hb_glyph_extents_t extents{};
  // A bitmap without a box cannot be placed, so such a glyph goes on to its COLR layers.
  if (length > 0 && hb_font_get_glyph_extents(m_font, glyph, &extents) && extents.width != 0 && extents.height != 0) {
    ColorLayer layer;
    layer.kind = ColorLayer::Kind::bitmap;
    layer.glyph = glyph;
    layer.png.assign(data, data + length);
    layer.left = static_cast<float>(extents.x_bearing) / em;
    // The bearing is the top with y up and the height is negative: 800 and -1000 at 1000 units per
    // em give a top of -0.8 and a bottom of 0.2.
    layer.top = -static_cast<float>(extents.y_bearing) / em;
    layer.right = static_cast<float>(extents.x_bearing + extents.width) / em;
    layer.bottom = -static_cast<float>(extents.y_bearing + extents.height) / em;
    layers.push_back(std::move(layer));
  }
  // The layer copied the PNG bytes, so the blob can go now.
  hb_blob_destroy(png);
  if (!layers.empty()) return layers;

  // The first call only counts the layers; the second fills an array of that size. The palette
  // below is read the same way.
  unsigned count = hb_ot_color_glyph_get_layers(m_face, glyph, 0, nullptr, nullptr);
  if (count == 0) return layers;
  std::vector<hb_ot_color_layer_t> colrLayers(count);
  hb_ot_color_glyph_get_layers(m_face, glyph, 0, &count, colrLayers.data());
  // Palette 0 is used. Without one the size is 0, and every layer takes the text's colour.
  unsigned paletteSize = hb_ot_color_palette_get_colors(m_face, 0, 0, nullptr, nullptr);
  std::vector<hb_color_t> palette(paletteSize);
  hb_ot_color_palette_get_colors(m_face, 0, 0, &paletteSize, palette.data());
  for (unsigned i = 0; i < count; i++) {
    ColorLayer layer;
    layer.glyph = colrLayers[i].glyph;
    const unsigned index = colrLayers[i].color_index;
    // 0xFFFF is the text's colour; an index past the palette (a damaged
    // font) draws in it too rather than in an invented colour.
    if (index < palette.size()) {
      const hb_color_t c = palette[index];
      // Repacked with alpha in the top byte, then red, green and blue, so opaque red becomes
      // 0xFFFF0000.
      layer.color = uint32_t(hb_color_get_alpha(c)) << 24 | uint32_t(hb_color_get_red(c)) << 16 |
                    uint32_t(hb_color_get_green(c)) << 8 | hb_color_get_blue(c);
    } else {
      layer.foreground = true;
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}
}  // namespace rive
