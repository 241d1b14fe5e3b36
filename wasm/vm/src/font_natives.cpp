// "rive_font_v1": fonts from the scene file's font assets or decoded from
// bytes, their metrics, variation axes, OpenType features and glyph
// outlines, and variants with chosen axis values and features. The scene
// runtime's fonts are HarfBuzz faces; what they do not keep (style, axes,
// feature tags) is read from HarfBuzz here.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/assets/font_asset.hpp"
#include "rive/interfaces/scripted_object.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cstring>

namespace rive {

// Remembers just the last glyph, which suits a module that asks for the verbs and then the points
// of the same glyph: the outline is built once. The flag is needed because 0 is a real glyph id
// and cannot mean "empty". The returned reference is overwritten by the next call with another id.
const RawPath& FontGlyphCache::glyphPath(uint32_t id) {
  if (!cached || glyph != id) {
    path = font->glyphPath(id);
    glyph = id;
    cached = true;
  }
  return path;
}

// A null font gives handle 0, so callers can pass on a failed decode or variant unchecked. Each
// handle has its own glyph cache, even when several share one font.
int32_t addFontHandle(WasmScriptingVM& vm, rcp<Font> font) {
  if (!font) return 0;
  auto* record = new FontGlyphCache;
  record->font = std::move(font);
  return addHostRecord(vm.handles, HostHandleKind::font, record);
}

FileAsset* findContextAsset(WasmScriptingVM* vm, int32_t context, std::string_view name, uint16_t typeKey,
                            bool (*accept)(const FileAsset&)) {
  // The search goes from context handle to object to file, and a gap at any step ends it with
  // null.
  auto* object = vm ? vm->handles.get<ScriptedObject>(uint32_t(context), HostHandleKind::objectContext) : nullptr;
  File* file = object ? object->file() : nullptr;
  if (!file) return nullptr;
  // The first match in file order wins when several assets share a name. The type is tested before
  // the optional accept callback, so that callback may cast to the asset type it asked for.
  for (FileAsset* asset : file->assets())
    if (asset && asset->isTypeOf(typeKey) && asset->name() == name && (!accept || accept(*asset))) return asset;
  return nullptr;
}

void releaseFont(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::font);
}

namespace {

FontGlyphCache* fontOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<FontGlyphCache>(uint32_t(handle), HostHandleKind::font) : nullptr;
}
// HarfBuzz only lends the face here; it belongs to the font and must not be destroyed by the
// caller.
hb_face_t* faceOf(const Font& font) { return hb_font_get_face(font.hbFont()); }

int32_t fromAsset(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  HostStringArg arg(vm, name, length);
  FileAsset* asset = findContextAsset(vm, context, std::string_view(arg.text, arg.length), FontAsset::TypeKey);
  // The cast relies on the type key passed to the search above.
  Font* font = asset ? static_cast<FontAsset*>(asset)->font() : nullptr;
  // A font can only have been found through a VM, so the pointer needs no further test. The asset
  // keeps its own reference, hence the extra one taken for the handle.
  return font ? addFontHandle(*vm, ref_rcp(font)) : 0;
}

int32_t decode(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm) return 0;
  return addFontHandle(*vm, Font::decode(Span<const uint8_t>(bytes, length)));
}

void metrics(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!cells || !f || count < 4) return;
  const Font& font = *f->font;
  // Ems with y down: what lies above the baseline is negative.
  const float values[4] = {-font.ascent(), font.descent(), -font.glyphTop('H'), -font.glyphTop('x')};
  // The sign flips turn heights above the baseline positive: an ascent of -0.9 goes out as 0.9,
  // while a descent of 0.2 stays 0.2. The cells hold ascent, descent, top of H and top of x, in
  // that order.
  std::memcpy(cells, values, sizeof values);
}

int32_t weight(wasm_exec_env_t env, int32_t handle) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  return f ? int32_t(uint16_t(f->font->weight())) : 0;
}

int32_t isItalic(wasm_exec_env_t env, int32_t handle) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  return f && f->font->isItalic() ? 1 : 0;
}

int32_t axisCount(wasm_exec_env_t env, int32_t handle) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  return f ? int32_t(uint16_t(hb_ot_var_get_axis_count(faceOf(*f->font)))) : 0;
}

bool axisInfo(const Font& font, uint32_t index, hb_ot_var_axis_info_t& info) {
  // HarfBuzz reads this as the room in the output and writes back how many entries it filled, so
  // it must start at 1 and be tested after the call. For index 2 of 3 axes the function returns 3
  // and count stays 1.
  unsigned count = 1;
  return index < hb_ot_var_get_axis_count(faceOf(font)) &&
         hb_ot_var_get_axis_infos(faceOf(font), index, &count, &info) > index && count == 1;
}

void axis(wasm_exec_env_t env, int32_t handle, uint32_t index, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!cells || !f || count < 4) return;
  const std::vector<Font::AxisRange> axes = f->font->variationAxes();
  if (index >= axes.size()) return;
  // The tag goes out as raw integer bits and the three limits as floats, 16 bytes in all.
  // Converting the tag to a float would lose low bits, since a float holds only 24 bits of
  // precision.
  const uint32_t tag = axes[index].tag;
  const float values[3] = {axes[index].min, axes[index].def, axes[index].max};
  std::memcpy(cells, &tag, 4);
  std::memcpy(cells + 4, values, sizeof values);
}

float axisValue(wasm_exec_env_t env, int32_t handle, uint32_t tag) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!f) return 0.0f;
  const Font& font = *f->font;
  unsigned coords = 0;
  // HarfBuzz gives null when no coordinates were set on the font, and coords receives their
  // number.
  const float* design = hb_font_get_var_coords_design(font.hbFont(), &coords);
  const unsigned axes = hb_ot_var_get_axis_count(faceOf(font));
  for (unsigned i = 0; i < axes; ++i) {
    hb_ot_var_axis_info_t info;
    if (!axisInfo(font, i, info) || info.tag != tag) continue;
    // A font without a value for this axis reports the axis default: with a default weight of 400,
    // a variant set to 700 answers 700 and the plain font 400.
    return design && i < coords ? design[i] : info.default_value;
  }
  // Also the answer for an unknown handle, so 0 does not prove that the axis exists.
  return 0.0f;
}

int32_t features(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!cells || !f) return 0;
  const std::vector<uint32_t> tags = f->font->featureTags();
  // All tags or none: 12 tags with room for 8 copy nothing, and the returned 12 tells the module
  // how many cells to provide.
  if (tags.size() <= count) std::memcpy(cells, tags.data(), tags.size() * 4);
  return int32_t(tags.size());
}

int32_t hasGlyph(wasm_exec_env_t env, int32_t handle, uint32_t codePoint) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  return f && f->font->hasGlyph(codePoint) ? 1 : 0;
}

// Cell pairs {tag, value} as T; a trailing odd cell is ignored.
template <class T>
std::vector<T> tagPairs(const uint8_t* cells, uint32_t count) {
  std::vector<T> pairs;
  // With five cells the pairs start at 0 and 2, and cell 4 is dropped.
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    T v;
    std::memcpy(&v.tag, cells + 4 * i, 4);
    // The raw copy serves both uses, since the type's own value field decides how the four bytes
    // are read.
    std::memcpy(&v.value, cells + 4 * i + 4, 4);
    pairs.push_back(v);
  }
  return pairs;
}

int32_t withOptions(wasm_exec_env_t env, int32_t handle, void* axes, uint32_t axisCells, void* feats,
                    uint32_t featureCells) {
  WasmScriptingVM* vm = hostVM(env);
  const uint8_t* a = hostCells(env, axes, axisCells);
  if (!a) return 0;
  const uint8_t* b = hostCells(env, feats, featureCells);
  FontGlyphCache* f = fontOf(vm, handle);
  if (!b || !f) return 0;
  // A found font implies a VM, so the pointer is followed directly. The variant gets its own
  // handle, to be released separately from the one it was made from.
  return addFontHandle(
      *vm, f->font->withOptions(tagPairs<Font::Axis>(a, axisCells), tagPairs<Font::Feature>(b, featureCells)));
}

int32_t glyphVerbs(wasm_exec_env_t env, int32_t handle, uint32_t glyph, uint8_t* out, uint32_t capacity) {
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!f) return 0;
  const std::vector<PathVerb>& v = f->glyphPath(glyph).verbs();
  // Verbs take one byte each, so capacity is compared with the verb count directly. If they do not
  // fit, nothing is written and the count returned below gives the needed size.
  if (v.size() <= capacity)
    for (size_t i = 0; i < v.size(); ++i) out[i] = uint8_t(v[i]);
  return int32_t(v.size());
}

int32_t glyphPoints(wasm_exec_env_t env, int32_t handle, uint32_t glyph, void* out, uint32_t capacity) {
  uint8_t* cells = hostCells(env, out, capacity);
  FontGlyphCache* f = fontOf(hostVM(env), handle);
  if (!cells || !f) return 0;
  const std::vector<Vec2D>& p = f->glyphPath(glyph).points();
  // Capacity counts floats, not points: three points make 6 floats, or 24 bytes.
  const uint32_t floats = uint32_t(p.size() * 2);
  // Copying the array whole relies on each point being exactly two adjacent floats, x then y.
  if (floats <= capacity) std::memcpy(cells, p.data(), size_t(floats) * 4);
  return int32_t(floats);
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// A lowercase f is a 32-bit float, as axis_value returns. Lengths after cell pointers count cells,
// not the bytes the runtime checks, so those functions call hostCells first, while glyph_verbs
// writes single bytes and needs no such step.
NativeSymbol gFont[] = {
    ROW("from_asset", fromAsset, "(i*~)i"),
    ROW("decode", decode, "(*~)i"),
    ROW("release", releaseFont, "(i)"),
    ROW("metrics", metrics, "(i*~)"),
    ROW("weight", weight, "(i)i"),
    ROW("is_italic", isItalic, "(i)i"),
    ROW("axis_count", axisCount, "(i)i"),
    ROW("axis", axis, "(ii*~)"),
    ROW("axis_value", axisValue, "(ii)f"),
    ROW("features", features, "(i*~)i"),
    ROW("has_glyph", hasGlyph, "(ii)i"),
    ROW("with_options", withOptions, "(i*~*~)i"),
    ROW("glyph_verbs", glyphVerbs, "(ii*~)i"),
    ROW("glyph_points", glyphPoints, "(ii*~)i"),
};
#undef ROW

}  // namespace

HostNativeTable fontNatives() { return hostTable("rive_font_v1", gFont); }

}  // namespace rive
