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

// --- the text record ---

void HostText::applyLayout(const uint32_t c[10]) {
  // Starts from the current settings, so an integer cell outside its range leaves that setting as
  // it was. The three floats are taken whatever they hold.
  ScriptText::Settings s = text->settings();
  if (c[0] <= 2) s.sizing = TextSizing(c[0]);
  if (c[1] <= 3) s.overflow = TextOverflow(c[1]);
  // Cells 0 to 2 set a fixed alignment and clear the logical one; 3 and 4 become logical 1 and 2
  // and leave `align` untouched.
  if (c[2] <= 2) {
    s.align = TextAlign(c[2]);
    s.logicalAlign = 0;
  } else if (c[2] <= 4) {
    s.logicalAlign = uint8_t(c[2] - 2);
  }
  if (c[3] <= 1) s.wrap = TextWrap(c[3]);
  if (c[4] <= 2) s.wordBreak = uint8_t(c[4]);
  if (c[5] <= 1) s.origin = TextOrigin(c[5]);
  if (c[6] <= 2) s.direction = uint8_t(c[6]);
  float f[3];
  // Cells 7 to 9 carry the bits of floats, so they are copied and not converted as numbers.
  std::memcpy(f, c + 7, sizeof f);
  s.maxWidth = f[0];
  s.maxHeight = f[1];
  s.paragraphSpacing = f[2];
  text->setSettings(s);
}

void HostText::shape(WasmScriptingVM& vm) {
  // The change count of the last shaping marks the cells as current; an unchanged text keeps its
  // cells and font handles, and repeated reads cost no new layout.
  if (m_shapedAt == int64_t(text->changes())) return;
  m_shapedAt = int64_t(text->changes());
  m_lineCells.clear();
  m_runCells.clear();
  ScriptText::GlyphSink sink;
  auto cell = [](std::vector<uint32_t>& v, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    v.push_back(bits);
  };
  const std::vector<const TextLine*>& lines = text->lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& l = *lines[i];
    // The sink gathers the glyphs of all lines, so the counts before and after a line give its
    // range: lines of 5 and 3 glyphs get (0, 5) and (5, 3).
    const uint32_t first = sink.glyphCount;
    text->appendLineGlyphs(i, sink);
    m_lineCells.insert(m_lineCells.end(),
                       {first, sink.glyphCount - first, text->isRightToLeft(l) ? 1u : 0u, l.start, l.end});
    cell(m_lineCells, l.x);
    cell(m_lineCells, l.top);
    cell(m_lineCells, l.baseline);
    cell(m_lineCells, l.bottom);
  }
  m_glyphCells = std::move(sink.glyphs);
  // Only the glyphs were moved out of the sink; its runs are still needed here.
  const std::vector<const GlyphRun*>& runList = sink.runs;
  // A font keeps its handle while some run uses it.
  std::unordered_map<const Font*, uint32_t> handles;
  for (const GlyphRun* run : runList) {
    // Runs that share a font share one handle, looked up or made at the first of them.
    auto kept = handles.find(run->font);
    if (kept == handles.end()) {
      uint32_t handle = 0;
      auto previous = m_fontHandles.find(run->font);
      if (previous != m_fontHandles.end()) {
        auto* cache = vm.handles.get<FontGlyphCache>(previous->second, HostHandleKind::font);
        // The old handle is kept only if it still leads to this very font; otherwise a new one is
        // made below.
        if (cache && cache->font.get() == run->font) handle = previous->second;
        // Taking the font out of the old map leaves there just the fonts that no run uses now.
        // Without this, the release after the loop would also drop handles the new cells refer to.
        m_fontHandles.erase(previous);
      }
      if (!handle) handle = uint32_t(addFontHandle(vm, ref_rcp(run->font)));
      kept = handles.emplace(run->font, handle).first;
    }
    const float letterSpacing = text->letterSpacingOf(*run);
    m_runCells.insert(m_runCells.end(), {kept->second, uint32_t(run->level & 1)});
    cell(m_runCells, run->size);
    cell(m_runCells, run->lineHeight);
    cell(m_runCells, letterSpacing);
  }
  // Must come before the assignment, while m_fontHandles still holds the leftovers of the previous
  // shaping.
  releaseFontHandles(vm);
  m_fontHandles = std::move(handles);
}

void HostText::releaseFontHandles(WasmScriptingVM& vm) {
  for (const auto& [font, handle] : m_fontHandles) {
    auto* cache = vm.handles.get<FontGlyphCache>(handle, HostHandleKind::font);
    // The same check as in shape: a handle that no longer leads to this font is not this record's
    // to release.
    if (cache && cache->font.get() == font) vm.releaseHandle(handle, HostHandleKind::font);
  }
  m_fontHandles.clear();
}

// --- the natives ---

namespace {

// Gives null without a VM or when the handle is not found as a text, so each native checks the
// result before using it.
HostText* recordOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostText>(uint32_t(handle), HostHandleKind::text) : nullptr;
}
ScriptText* textOf(WasmScriptingVM* vm, int32_t handle) {
  HostText* record = recordOf(vm, handle);
  return record ? record->text.get() : nullptr;
}

int32_t newText(wasm_exec_env_t env) {
  WasmScriptingVM* vm = hostVM(env);
  return vm ? addHostRecord(vm->handles, HostHandleKind::text, new HostText) : 0;
}

void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::text);
}

void append(wasm_exec_env_t env, int32_t handle, const uint8_t* string, uint32_t length, int32_t font, int32_t paint,
            float size, float lineHeight, float letterSpacing, uint32_t styleKey) {
  WasmScriptingVM* vm = hostVM(env);
  ScriptText* text = textOf(vm, handle);
  auto* face = vm ? vm->handles.get<FontGlyphCache>(uint32_t(font), HostHandleKind::font) : nullptr;
  // An unknown font drops the whole append, while an unknown paint only leaves the run without
  // one.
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
  HostText* text = recordOf(hostVM(env), handle);
  // Ten cells of 4 bytes are needed; a longer record is accepted and its tail ignored. The copy
  // below spares the record any alignment rule.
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
  // The paint is optional: a handle that finds none passes null, whereas a missing text, renderer
  // or factory draws nothing.
  text->draw(*vm->factory, *target->renderer, with ? with->paint.get() : nullptr);
}

void writeFloats(uint8_t* cells, const float* values, size_t count) {
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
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
                  const std::vector<uint32_t>& (HostText::*array)() const) {
  WasmScriptingVM* vm = hostVM(env);
  uint8_t* cells = hostCells(env, out, capacity);
  HostText* text = recordOf(vm, handle);
  if (!cells || !text) return 0;
  text->shape(*vm);
  const std::vector<uint32_t>& v = (text->*array)();
  if (!v.empty() && v.size() <= capacity) std::memcpy(cells, v.data(), v.size() * 4);
  // The full size is returned even when nothing was copied, so a module can call again with enough
  // room: two lines need 18 cells, and a capacity of 10 gets the answer 18 and no data. A null
  // cell pointer or an unknown text gives 0.
  return int32_t(v.size());
}
// Nine cells a line: first glyph, glyph count, 1 for right to left, start and end, then x, top,
// baseline and bottom as float bits.
int32_t lines(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &HostText::lineCells);
}
// Five cells a run: font handle and the low bit of the level, then size, line height and letter
// spacing as float bits.
int32_t runs(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &HostText::runCells);
}
int32_t glyphs(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  return copyArray(env, handle, out, capacity, &HostText::glyphCells);
}

int32_t hitTest(wasm_exec_env_t env, int32_t handle, float x, float y) {
  ScriptText* text = textOf(hostVM(env), handle);
  // An unknown handle answers 0, which a caller cannot tell from a hit that yields 0.
  return text ? int32_t(text->hitTest(Vec2D(x, y))) : 0;
}

int32_t caret(wasm_exec_env_t env, int32_t handle, uint32_t index, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  ScriptText* text = textOf(hostVM(env), handle);
  float values[3];
  // The order matters: the text is asked only once it is known to exist and the output has room
  // for three values. On a 0 the cells stay unwritten.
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
  // Follows copyArray: all the floats or none are written, and the return value is the number
  // needed.
  if (rects.size() <= capacity) writeFloats(cells, rects.data(), rects.size());
  return int32_t(rects.size());
}

// The cast drops the function's type, so the compiler cannot check a signature against its
// function; the two must be changed together. i and f are 32-bit integers and floats, * is a
// pointer into module memory and ~ the length that goes with it. In append, "(i*~iifffi)" is the
// handle, the string and its length, font and paint, three floats and the style key.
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

// Modules import by this name and the row names, so changing either breaks modules already built
// against them.
HostNativeTable textNatives() { return hostTable("rive_text_v1", gText); }

}  // namespace rive
