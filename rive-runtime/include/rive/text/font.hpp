// rive::Font: a font face read from a font asset's bytes through HarfBuzz,
// with its metrics and glyph outlines. Bytes that are not a usable font give
// no font at all.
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

namespace rive {
class Font : public RefCnt<Font> {
public:
    struct Axis {
        uint32_t tag;
        float value;
    };
    // Null when the bytes hold no font with glyphs.
    static rcp<Font> decode(Span<const uint8_t> bytes);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The same face at other variation-axis values (unknown tags are ignored).
    rcp<Font> withAxes(const std::vector<Axis>& axes) const;
    hb_font_t* hbFont() const { return m_font; }
    uint32_t unitsPerEm() const { return m_upem; }
    // In ems: ascent above the baseline and descent below it, both positive.
    float ascent() const { return m_ascent; }
    float descent() const { return m_descent; }
    float lineGap() const { return m_lineGap; }
    // Height of the glyph of `codePoint` above the baseline in ems (cap and
    // x-height use H and x), the ascent when the glyph has no extents.
    float glyphTop(uint32_t codePoint) const;
    // The glyph's outline in ems, y down, origin on the baseline. Cached.
    const RawPath& glyphPath(uint32_t glyph) const;
    bool hasColorLayers(uint32_t glyph) const;

private:
    Font(hb_blob_t* blob, hb_face_t* face);
    void readMetrics();
    hb_blob_t* m_blob = nullptr;
    hb_face_t* m_face = nullptr;
    hb_font_t* m_font = nullptr;
    uint32_t m_upem = 1000;
    float m_ascent = 0.8f, m_descent = 0.2f, m_lineGap = 0.0f;
    mutable std::unordered_map<uint32_t, RawPath> m_glyphPaths;
};
} // namespace rive
