// "rive_text_v1": styled text that a module lays out with the text engine,
// draws, measures, hit-tests and reads as line, run and glyph cells.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "script_text.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {

// --- the text object ---

void ScriptText::append(std::vector<uint32_t> text, rcp<Font> font, rcp<RenderPaint> paint, float size,
                        float lineHeight, float letterSpacing, uint32_t styleKey) {
  uint32_t style = 0;
  while (style < m_styles.size() && !(m_styles[style].paint.get() == paint.get() && m_styles[style].key == styleKey))
    ++style;
  if (style == m_styles.size()) m_styles.push_back({std::move(paint), styleKey});
  m_runs.push_back({std::move(text), std::move(font), size, lineHeight, letterSpacing, style});
  ++m_changes;
}

void ScriptText::clear() {
  m_runs.clear();
  m_styles.clear();
  ++m_changes;
}

void ScriptText::applyLayout(const uint32_t c[10]) {
  Settings& s = m_settings;
  if (c[0] <= 2) change(s.sizing, TextSizing(c[0]));
  if (c[1] <= 3) change(s.overflow, TextOverflow(c[1]));
  if (c[2] <= 2) {
    change(s.align, TextAlign(c[2]));
    change(s.logicalAlign, uint8_t(0));
  } else if (c[2] <= 4) {
    change(s.logicalAlign, uint8_t(c[2] - 2));
  }
  if (c[3] <= 1) change(s.wrap, TextWrap(c[3]));
  if (c[4] <= 2) change(s.wordBreak, uint8_t(c[4]));
  if (c[5] <= 1) change(s.origin, TextOrigin(c[5]));
  if (c[6] <= 2) change(s.direction, uint8_t(c[6]));
  float f[3];
  std::memcpy(f, c + 7, sizeof f);
  // A NaN differs from everything, itself included: set it once.
  auto changeFloat = [&](float& field, float value) {
    if (field == value || (std::isnan(field) && std::isnan(value))) return;
    field = value;
    ++m_changes;
  };
  changeFloat(s.maxWidth, f[0]);
  changeFloat(s.maxHeight, f[1]);
  changeFloat(s.paragraphSpacing, f[2]);
}

size_t ScriptText::length() const {
  size_t n = 0;
  for (const Run& r : m_runs) n += r.text.size();
  return std::min(n, kMaxTextCodePoints);
}

const std::vector<LaidOutParagraph>& ScriptText::lines() {
  if (m_laidOutAt == m_changes) return m_lines;
  m_laidOutAt = m_changes;
  m_lines.clear();
  m_ellipsis.clear();
  std::vector<uint32_t> codePoints;
  std::vector<TextRun> runs;
  for (size_t i = 0; i < m_runs.size() && i <= UINT16_MAX; ++i) {
    const Run& r = m_runs[i];
    const size_t take = std::min(r.text.size(), kMaxTextCodePoints - codePoints.size());
    if (!r.font || take == 0) continue;
    codePoints.insert(codePoints.end(), r.text.begin(), r.text.begin() + take);
    runs.push_back({r.font, r.size, r.lineHeight, r.letterSpacing, uint32_t(take), uint16_t(i)});
  }
  if (codePoints.empty()) return m_lines;
  m_shaped = shapeText(std::move(codePoints), runs);
  const Settings& s = m_settings;
  LayoutOptions options;
  options.width = s.sizing == TextSizing::autoWidth ? -1.0f : s.maxWidth;
  options.wrap = s.wrap;
  options.wordBreak = s.wordBreak == 1 ? TextWordBreak::keepWords : TextWordBreak::breakLongWords;
  options.paragraphSpacing = s.paragraphSpacing;
  options.align = s.align;
  if (s.logicalAlign) {
    // Start and end follow the direction of the first paragraph.
    const bool rtl = !m_shaped.paragraphs.empty() && (m_shaped.paragraphs.front().baseLevel & 1);
    options.align = (s.logicalAlign == 1) != rtl ? TextAlign::left : TextAlign::right;
  }
  m_lines = layoutText(m_shaped, options);
  // A fixed box hides the lines below it; an ellipsis marks the cut.
  if (s.sizing == TextSizing::fixed && s.overflow != TextOverflow::visible) {
    TextLine* last = nullptr;
    bool cut = false;
    for (LaidOutParagraph& p : m_lines) {
      auto hidden =
          std::find_if(p.lines.begin(), p.lines.end(), [&](const TextLine& l) { return l.bottom > s.maxHeight; });
      const bool cutHere = hidden != p.lines.end();
      p.lines.erase(hidden, p.lines.end());
      if (!cut && !p.lines.empty()) last = &p.lines.back();
      cut = cut || cutHere;
    }
    if (s.overflow == TextOverflow::ellipsis)
      for (LaidOutParagraph& p : m_lines)
        for (TextLine& l : p.lines)
          if ((&l == last && cut) || l.width > s.maxWidth)
            applyEllipsis(l, s.maxWidth, options.align, s.maxWidth, m_ellipsis);
  }
  if (s.origin == TextOrigin::baseline) {
    const TextLine* first = nullptr;
    for (const LaidOutParagraph& p : m_lines)
      if (!first && !p.lines.empty()) first = &p.lines.front();
    const float shift = first ? first->baseline : 0.0f;
    for (LaidOutParagraph& p : m_lines)
      for (TextLine& l : p.lines) {
        l.top -= shift;
        l.baseline -= shift;
        l.bottom -= shift;
      }
  }
  return m_lines;
}

AABB ScriptText::bounds() {
  bool any = false;
  AABB box(0, 0, 0, 0);
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines) {
      const AABB line(l.x, l.top, l.x + l.width, l.bottom);
      box = any ? AABB(std::min(box.minX, line.minX), std::min(box.minY, line.minY), std::max(box.maxX, line.maxX),
                       std::max(box.maxY, line.maxY))
                : line;
      any = true;
    }
  return box;
}

bool ScriptText::isEllipsis(const GlyphRun* run) const {
  for (const GlyphRun& e : m_ellipsis)
    if (&e == run) return true;
  return false;
}

void ScriptText::verticalExtent(const GlyphRun& run, float baseline, float& top, float& bottom) {
  top = baseline - run.size * (run.font ? run.font->ascent() : 0.0f);
  bottom = baseline + run.size * (run.font ? run.font->descent() : 0.0f);
}

void ScriptText::draw(Factory& factory, Renderer& renderer, RenderPaint* paint) {
  std::vector<RawPath> paths(paint ? 1 : m_styles.size());
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        const GlyphRun& run = *g.run;
        const uint32_t style = run.styleIndex < m_runs.size() ? m_runs[run.styleIndex].style : 0;
        RawPath& into = paths[paint ? 0 : style];
        const Mat2D at(run.size, 0, 0, run.size, l.x + g.x + run.offsetsX[g.index], l.baseline + run.offsetsY[g.index]);
        into.addPath(run.font->glyphPath(run.glyphs[g.index]), &at);
      }
  for (size_t i = 0; i < paths.size(); ++i) {
    RenderPaint* with = paint ? paint : m_styles[i].paint.get();
    if (!with || paths[i].empty()) continue;
    if (rcp<RenderPath> path = factory.makeRenderPath(paths[i], FillRule::nonZero)) renderer.drawPath(path.get(), with);
  }
}

namespace {

// The text index of a glyph's caret edge: where its character starts.
float caretX(const TextLine& l, const LineGlyph& g) {
  const bool rtl = g.run->level & 1;
  return l.x + g.x + (rtl ? g.run->advances[g.index] : 0.0f);
}

// The text index after a glyph's cluster: the next cluster of its run.
uint32_t clusterEnd(const GlyphRun& run, uint32_t cluster) {
  uint32_t end = run.end;
  for (uint32_t c : run.clusters)
    if (c > cluster && c < end) end = c;
  return end;
}

}  // namespace

size_t ScriptText::hitTest(Vec2D point) {
  const TextLine* nearest = nullptr;
  float distance = INFINITY;
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines) {
      const float d = point.y < l.top ? l.top - point.y : point.y > l.bottom ? point.y - l.bottom : 0.0f;
      if (d < distance) distance = d, nearest = &l;
    }
  if (!nearest) return 0;
  const size_t end = std::min<size_t>(nearest->end, length());
  size_t best = end;
  // The line's end edge is after its last glyph in reading order.
  const bool rtlLine = !nearest->glyphs.empty() && (nearest->glyphs.front().run->level & 1);
  float bestDistance = std::fabs((rtlLine ? nearest->x : nearest->x + nearest->width) - point.x);
  for (const LineGlyph& g : nearest->glyphs) {
    if (isEllipsis(g.run)) continue;
    const float d = std::fabs(caretX(*nearest, g) - point.x);
    if (d < bestDistance) bestDistance = d, best = g.run->clusters[g.index];
  }
  return std::min(best, length());
}

bool ScriptText::caret(size_t index, float out[3]) {
  const TextLine* endLine = nullptr;
  const LineGlyph* endGlyph = nullptr;
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        if (isEllipsis(g.run)) continue;
        const uint32_t cluster = g.run->clusters[g.index];
        if (cluster == index) {
          out[0] = caretX(l, g);
          verticalExtent(*g.run, l.baseline, out[1], out[2]);
          return true;
        }
        // The position after a line's last character: the far edge of the
        // glyph that ends there.
        if (index == l.end && clusterEnd(*g.run, cluster) == index) endLine = &l, endGlyph = &g;
      }
  if (!endGlyph) return false;
  const bool rtl = endGlyph->run->level & 1;
  out[0] = endLine->x + endGlyph->x + (rtl ? 0.0f : endGlyph->run->advances[endGlyph->index]);
  verticalExtent(*endGlyph->run, endLine->baseline, out[1], out[2]);
  return true;
}

std::vector<float> ScriptText::selectionRects(size_t start, size_t end) {
  if (start > end) std::swap(start, end);
  std::vector<float> rects;
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines)
      for (const LineGlyph& g : l.glyphs) {
        const GlyphRun& run = *g.run;
        if (isEllipsis(&run)) continue;
        const uint32_t from = run.clusters[g.index], to = clusterEnd(run, from);
        const size_t a = std::max<size_t>(from, start), b = std::min<size_t>(to, end);
        if (a >= b || to <= from) continue;
        // Only the covered share of a cluster of several characters.
        const float advance = run.advances[g.index], left = l.x + g.x;
        float t0 = float(a - from) / float(to - from), t1 = float(b - from) / float(to - from);
        if (run.level & 1) {  // right to left: the cluster starts at the right edge
          const float s0 = 1 - t1, s1 = 1 - t0;
          t0 = s0, t1 = s1;
        }
        float top, bottom;
        verticalExtent(run, l.baseline, top, bottom);
        rects.insert(rects.end(), {left + advance * t0, top, left + advance * t1, bottom});
      }
  return rects;
}

void ScriptText::shape(WasmScriptingVM& vm) {
  if (m_shapedAt == int64_t(m_changes)) return;
  m_shapedAt = int64_t(m_changes);
  m_lineCells.clear();
  m_runCells.clear();
  m_glyphCells.clear();
  std::vector<const GlyphRun*> runList;
  std::unordered_map<const GlyphRun*, uint32_t> runIndex;
  auto cell = [](std::vector<uint32_t>& v, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    v.push_back(bits);
  };
  for (const LaidOutParagraph& p : lines())
    for (const TextLine& l : p.lines) {
      const uint32_t first = uint32_t(m_glyphCells.size() / 7);
      for (const LineGlyph& g : l.glyphs) {
        const GlyphRun& run = *g.run;
        auto [found, added] = runIndex.emplace(&run, uint32_t(runList.size()));
        if (added) runList.push_back(&run);
        const uint32_t glyph = run.glyphs[g.index];
        const uint32_t at = isEllipsis(&run) ? l.end : run.clusters[g.index];
        m_glyphCells.insert(
            m_glyphCells.end(),
            {glyph, at, found->second, uint32_t(run.level & 1) | (run.font->hasColorLayers(glyph) ? 2u : 0u)});
        cell(m_glyphCells, l.x + g.x + run.offsetsX[g.index]);
        cell(m_glyphCells, l.baseline + run.offsetsY[g.index]);
        cell(m_glyphCells, run.advances[g.index]);
      }
      const bool rtl = std::any_of(m_shaped.paragraphs.begin(), m_shaped.paragraphs.end(), [&](const Paragraph& para) {
        return l.start >= para.start && l.start <= para.end && (para.baseLevel & 1);
      });
      m_lineCells.insert(m_lineCells.end(),
                         {first, uint32_t(m_glyphCells.size() / 7) - first, rtl ? 1u : 0u, l.start, l.end});
      cell(m_lineCells, l.x);
      cell(m_lineCells, l.top);
      cell(m_lineCells, l.baseline);
      cell(m_lineCells, l.bottom);
    }
  // A font keeps its handle while some run uses it.
  std::unordered_map<const Font*, uint32_t> handles;
  for (const GlyphRun* run : runList) {
    auto kept = handles.find(run->font);
    if (kept == handles.end()) {
      uint32_t handle = 0;
      auto previous = m_fontHandles.find(run->font);
      if (previous != m_fontHandles.end()) {
        auto* cache = vm.handles.get<FontGlyphCache>(previous->second, HostHandleKind::font);
        if (cache && cache->font.get() == run->font) handle = previous->second;
        m_fontHandles.erase(previous);
      }
      if (!handle) handle = uint32_t(addFontHandle(vm, ref_rcp(run->font)));
      kept = handles.emplace(run->font, handle).first;
    }
    const float letterSpacing = run->styleIndex < m_runs.size() ? m_runs[run->styleIndex].letterSpacing : 0.0f;
    m_runCells.insert(m_runCells.end(), {kept->second, uint32_t(run->level & 1)});
    cell(m_runCells, run->size);
    cell(m_runCells, run->lineHeight);
    cell(m_runCells, letterSpacing);
  }
  releaseFontHandles(vm);
  m_fontHandles = std::move(handles);
}

void ScriptText::releaseFontHandles(WasmScriptingVM& vm) {
  for (const auto& [font, handle] : m_fontHandles) {
    auto* cache = vm.handles.get<FontGlyphCache>(handle, HostHandleKind::font);
    if (cache && cache->font.get() == font) vm.releaseHandle(handle, HostHandleKind::font);
  }
  m_fontHandles.clear();
}

// --- the natives ---

namespace {

ScriptText* textOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<ScriptText>(uint32_t(handle), HostHandleKind::text) : nullptr;
}

int32_t newText(wasm_exec_env_t env) {
  WasmScriptingVM* vm = hostVM(env);
  return vm ? addHostRecord(vm->handles, HostHandleKind::text, new ScriptText) : 0;
}

void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::text);
}

void append(wasm_exec_env_t env, int32_t handle, const uint8_t* string, uint32_t length, int32_t font, int32_t paint,
            float size, float lineHeight, float letterSpacing, uint32_t styleKey) {
  WasmScriptingVM* vm = hostVM(env);
  ScriptText* text = textOf(vm, handle);
  auto* face = vm ? vm->handles.get<FontGlyphCache>(uint32_t(font), HostHandleKind::font) : nullptr;
  if (!text || !face) return;
  auto* fill = vm->handles.get<HostPaint>(uint32_t(paint), HostHandleKind::paint);
  HostStringArg arg(vm, string, length);
  std::vector<uint32_t> codePoints;
  appendUtf8(std::string_view(arg.text, arg.length), codePoints);
  text->append(std::move(codePoints), face->font, fill ? fill->paint : nullptr, size, lineHeight, letterSpacing,
               styleKey);
}

void clear(wasm_exec_env_t env, int32_t handle) {
  if (ScriptText* text = textOf(hostVM(env), handle)) text->clear();
}

void layout(wasm_exec_env_t env, int32_t handle, const uint8_t* record, uint32_t size) {
  ScriptText* text = textOf(hostVM(env), handle);
  if (!text || size < 40) return;
  uint32_t cells[10];
  std::memcpy(cells, record, sizeof cells);
  text->applyLayout(cells);
}

void draw(wasm_exec_env_t env, int32_t handle, int32_t renderer, int32_t paint) {
  WasmScriptingVM* vm = hostVM(env);
  ScriptText* text = textOf(vm, handle);
  auto* target = vm ? vm->handles.get<HostRenderer>(uint32_t(renderer), HostHandleKind::renderer) : nullptr;
  if (!text || !target || !target->renderer || !vm->factory) return;
  auto* with = vm->handles.get<HostPaint>(uint32_t(paint), HostHandleKind::paint);
  text->draw(*vm->factory, *target->renderer, with ? with->paint.get() : nullptr);
}

void writeFloats(uint8_t* cells, const float* values, size_t count) {
  if (count) std::memcpy(cells, values, count * 4);
}

void bounds(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  ScriptText* text = textOf(hostVM(env), handle);
  if (!cells || !text || count < 4) return;
  const AABB box = text->bounds();
  const float values[4] = {box.minX, box.minY, box.maxX, box.maxY};
  writeFloats(cells, values, 4);
}

int32_t length(wasm_exec_env_t env, int32_t handle) {
  ScriptText* text = textOf(hostVM(env), handle);
  return text ? int32_t(text->length()) : 0;
}

// Shapes, then copies one array when the cells hold all of it.
int32_t copyArray(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity,
                  const std::vector<uint32_t>& (ScriptText::*array)() const) {
  WasmScriptingVM* vm = hostVM(env);
  uint8_t* cells = hostCells(env, out, capacity);
  ScriptText* text = textOf(vm, handle);
  if (!cells || !text) return 0;
  text->shape(*vm);
  const std::vector<uint32_t>& v = (text->*array)();
  if (!v.empty() && v.size() <= capacity) std::memcpy(cells, v.data(), v.size() * 4);
  return int32_t(v.size());
}
int32_t lines(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &ScriptText::lineCells);
}
int32_t runs(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &ScriptText::runCells);
}
int32_t glyphs(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &ScriptText::glyphCells);
}

int32_t hitTest(wasm_exec_env_t env, int32_t handle, float x, float y) {
  ScriptText* text = textOf(hostVM(env), handle);
  return text ? int32_t(text->hitTest(Vec2D(x, y))) : 0;
}

int32_t caret(wasm_exec_env_t env, int32_t handle, uint32_t index, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  ScriptText* text = textOf(hostVM(env), handle);
  float values[3];
  if (!cells || !text || count < 3 || !text->caret(index, values)) return 0;
  writeFloats(cells, values, 3);
  return 1;
}

int32_t selectionRects(wasm_exec_env_t env, int32_t handle, uint32_t start, uint32_t end, void* out,
                       uint32_t capacity) {
  uint8_t* cells = hostCells(env, out, capacity);
  ScriptText* text = textOf(hostVM(env), handle);
  if (!cells || !text) return 0;
  const std::vector<float> rects = text->selectionRects(start, end);
  if (rects.size() <= capacity) writeFloats(cells, rects.data(), rects.size());
  return int32_t(rects.size());
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
NativeSymbol gText[] = {
    ROW("new", newText, "()i"),           ROW("release", release, "(i)"),
    ROW("append", append, "(i*~iifffi)"), ROW("clear", clear, "(i)"),
    ROW("layout", layout, "(i*~)"),       ROW("draw", draw, "(iii)"),
    ROW("bounds", bounds, "(i*~)"),       ROW("length", length, "(i)i"),
    ROW("lines", lines, "(i*~)i"),        ROW("runs", runs, "(i*~)i"),
    ROW("glyphs", glyphs, "(i*~)i"),      ROW("hit_test", hitTest, "(iff)i"),
    ROW("caret", caret, "(ii*~)i"),       ROW("selection_rects", selectionRects, "(iii*~)i"),
};
#undef ROW

}  // namespace

HostNativeTable textNatives() { return hostTable("rive_text_v1", gText); }

}  // namespace rive
