// `Text`, `TextLine` and `Glyph`: styled text that a script lays out with the
// runtime's text engine, reads back line by line and glyph by glyph, hit-tests
// and draws. Lines, glyphs and line iterations remember the text's change
// count when they were made and refuse to work once the text changed, as the
// layout they point into is then gone.
#include <cmath>
#include <vector>

#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_math.hpp"
#include "lua_names.hpp"
#include "lua_paint.hpp"
#include "lua_path.hpp"
#include "rive/factory.hpp"
#include "rive/text/script_text.hpp"

namespace rive::lua {
namespace {
// Exposes a reference-counted ScriptText to scripts, together with records that point into its
// layout. A Text is filled by append, and a property write sends a whole changed copy of the
// settings to it. TextLine, Glyph and the loop cursor each hold a reference that keeps the text
// alive, plus the value of changes() from when they were made, which checkCurrent compares before
// the record is used. Positions are 1-based for scripts and 0-based in the engine, and the methods
// here convert at the border.
enum : int { kTextLine = 45, kGlyph = 51, kText = 85, kGlyphCursor = 86 };

struct ScriptedText {
  rcp<ScriptText> text;
};
struct TextLineRecord {
  rcp<ScriptText> text;
  uint64_t version;
  // A 0-based index into lines(), looked up again by lineAt when the record is used.
  uint32_t line;
};
struct GlyphRecord {
  rcp<ScriptText> text;
  uint64_t version;
  uint32_t line;
  // Carries a pointer to a run of the layout, so it must not be followed before checkCurrent has
  // passed.
  ScriptText::PlacedGlyph glyph;
};
struct GlyphCursor {
  rcp<ScriptText> text;
  uint64_t version;
  uint32_t line;
  uint32_t next;
};

// In these tables the third value is cast straight to or from the stored setting by textIndex and
// textNewIndex, so it has to keep matching the enum or number that the setting uses.
constexpr Name kSizings[] = {
    {atom("autoWidth"), "autoWidth", 0}, {atom("autoHeight"), "autoHeight", 1}, {atom("fixed"), "fixed", 2}};
constexpr Name kOverflows[] = {{atom("visible"), "visible", 0},
                               {atom("hidden"), "hidden", 1},
                               {atom("clipped"), "clipped", 2},
                               {atom("ellipsis"), "ellipsis", 3}};
// 0 to 2 are physical alignments; 3 and 4 the logical start and end.
constexpr Name kAligns[] = {{atom("left"), "left", 0},
                            {atom("right"), "right", 1},
                            {atom("center"), "center", 2},
                            {atom("start"), "start", 3},
                            {atom("end"), "end", 4}};
constexpr Name kWraps[] = {{atom("wrap"), "wrap", 0}, {atom("noWrap"), "noWrap", 1}};
constexpr Name kWordBreaks[] = {
    {atom("breakWord"), "breakWord", 0}, {atom("normal"), "normal", 1}, {atom("breakAll"), "breakAll", 2}};
constexpr Name kOrigins[] = {{atom("top"), "top", 0}, {atom("baseline"), "baseline", 1}};
constexpr Name kDirections[] = {{atom("auto"), "auto", 0}, {atom("ltr"), "ltr", 1}, {atom("rtl"), "rtl", 2}};

ScriptText& checkText(lua_State* L) { return *checkRecord<ScriptedText>(L, 1, kText, "Text")->text; }

// Has to run before anything reads the layout through a record. It compares change counts, not
// content, and raises instead of returning when they differ, so callers can use the result without
// a test.
template <typename Record>
Record* checkCurrent(lua_State* L, int index, int tag, const char* typeName) {
  auto* record = checkRecord<Record>(L, index, tag, typeName);
  if (record->version != record->text->changes()) luaL_error(L, "Text changed since this was fetched, fetch it again.");
  return record;
}

void pushLine(lua_State* L, const rcp<ScriptText>& text, uint32_t line) {
  newRecord<TextLineRecord>(L, kTextLine, TextLineRecord{text, text->changes(), line});
}

void pushGlyph(lua_State* L, const rcp<ScriptText>& text, uint32_t line, const ScriptText::PlacedGlyph& glyph) {
  newRecord<GlyphRecord>(L, kGlyph, GlyphRecord{text, text->changes(), line, glyph});
}

// A 1-based position of argument `index` as a 0-based text index; values
// below 1 count as 1.
size_t checkPosition(lua_State* L, int index) {
  const double n = luaL_checknumber(L, index);
  // With n = 1 the result is 0, and with 2.7 it is 1, as the cast drops the fraction. The cap
  // comes before the cast because a double too large for size_t has no defined conversion; fmin
  // also turns a NaN into the cap, since it then returns its other operand.
  return n < 1 ? 0 : size_t(std::fmin(n - 1, double(kMaxTextCodePoints)));
}

// --- Text ---

int textIndex(lua_State* L) {
  ScriptText& text = checkText(L);
  const ScriptText::Settings& s = text.settings();
  switch (indexKeyAtom(L)) {
    case atom("length"):
      lua_pushnumber(L, double(text.length()));
      return 1;
    case atom("sizing"):
      lua_pushstring(L, nameOf(kSizings, uint32_t(s.sizing)));
      return 1;
    case atom("overflow"):
      lua_pushstring(L, nameOf(kOverflows, uint32_t(s.overflow)));
      return 1;
    case atom("align"):
      // `logicalAlign` is 0 for a physical alignment, 1 for start and 2 for end, so adding 2 gives
      // the table's 3 and 4.
      lua_pushstring(L, nameOf(kAligns, s.logicalAlign ? 2u + s.logicalAlign : uint32_t(s.align)));
      return 1;
    case atom("wrap"):
      lua_pushstring(L, nameOf(kWraps, uint32_t(s.wrap)));
      return 1;
    case atom("wordBreak"):
      lua_pushstring(L, nameOf(kWordBreaks, s.wordBreak));
      return 1;
    case atom("origin"):
      lua_pushstring(L, nameOf(kOrigins, uint32_t(s.origin)));
      return 1;
    case atom("direction"):
      lua_pushstring(L, nameOf(kDirections, s.direction));
      return 1;
    case atom("maxWidth"):
      lua_pushnumber(L, s.maxWidth);
      return 1;
    case atom("maxHeight"):
      lua_pushnumber(L, s.maxHeight);
      return 1;
    case atom("paragraphSpacing"):
      lua_pushnumber(L, s.paragraphSpacing);
      return 1;
    case atom("lineCount"):
      lua_pushnumber(L, double(text.lines().size()));
      return 1;
    case atom("isEmpty"):
      lua_pushboolean(L, text.length() == 0);
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Text");
}

int textNewIndex(lua_State* L) {
  ScriptText& text = checkText(L);
  // A copy: each case changes one field of it, and a bad name or number raises before setSettings
  // is reached, leaving the text as it was.
  ScriptText::Settings s = text.settings();
  switch (indexKeyAtom(L)) {
    case atom("sizing"):
      s.sizing = TextSizing(checkName(L, 3, kSizings, "TextSizing"));
      break;
    case atom("overflow"):
      s.overflow = TextOverflow(checkName(L, 3, kOverflows, "TextOverflow"));
      break;
    case atom("align"): {
      const uint32_t align = checkName(L, 3, kAligns, "TextAlign");
      // A logical alignment keeps the physical one underneath.
      if (align >= 3) {
        // 3 (start) is stored as 1 and 4 (end) as 2, because 0 stands for no logical alignment. A
        // physical choice has to reset it to 0, or textIndex would go on reporting the logical
        // name.
        s.logicalAlign = uint8_t(align - 2);
      } else {
        s.align = TextAlign(align);
        s.logicalAlign = 0;
      }
      break;
    }
    case atom("wrap"):
      s.wrap = TextWrap(checkName(L, 3, kWraps, "TextWrap"));
      break;
    case atom("wordBreak"):
      s.wordBreak = uint8_t(checkName(L, 3, kWordBreaks, "TextWordBreak"));
      break;
    case atom("origin"):
      s.origin = TextOrigin(checkName(L, 3, kOrigins, "TextOrigin"));
      break;
    case atom("direction"):
      s.direction = uint8_t(checkName(L, 3, kDirections, "TextDirection"));
      break;
    case atom("maxWidth"):
      s.maxWidth = float(luaL_checknumber(L, 3));
      break;
    case atom("maxHeight"):
      s.maxHeight = float(luaL_checknumber(L, 3));
      break;
    case atom("paragraphSpacing"):
      s.paragraphSpacing = float(luaL_checknumber(L, 3));
      break;
    default:
      luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Text");
  }
  text.setSettings(s);
  return 0;
}

// A raw field of the options table (argument 3) as a number, or `otherwise` when nil.
double optionNumber(lua_State* L, const char* field, double otherwise) {
  lua_pushstring(L, field);
  lua_rawget(L, 3);
  const double value = lua_isnil(L, -1) ? otherwise : luaL_checknumber(L, -1);
  lua_pop(L, 1);
  return value;
}

// A raw field of the options table (argument 3) holding a record of `tag`,
// or null when nil; another value raises an error naming the field.
template <typename Record>
Record* optionRecord(lua_State* L, const char* field, int tag, const char* typeName) {
  lua_rawgetfield(L, 3, field);
  const bool nil = lua_isnil(L, -1);
  auto* record = static_cast<Record*>(lua_touserdatatagged(L, -1, tag));
  if (!nil && record == nullptr) luaL_error(L, "%s expected for %s, got %s", typeName, field, luaL_typename(L, -1));
  // The pointer stays good after the pop because the options table, still argument 3, holds the
  // record.
  lua_pop(L, 1);
  return record;
}

// Reads all the options before the text is touched, so a wrong type or a missing font raises with
// the text unchanged.
int textAppend(lua_State* L) {
  auto* self = checkRecord<ScriptedText>(L, 1, kText, "Text");
  size_t length = 0;
  const char* utf8 = luaL_checklstring(L, 2, &length);
  luaL_checktype(L, 3, LUA_TTABLE);
  auto* font = optionRecord<ScriptedFont>(L, "font", kFont, "Font");
  auto* paint = optionRecord<ScriptedPaint>(L, "paint", kPaint, "Paint");
  const double size = optionNumber(L, "size", 16);
  const double lineHeight = optionNumber(L, "lineHeight", -1);
  const double letterSpacing = optionNumber(L, "letterSpacing", 0);
  const double color = optionNumber(L, "foregroundColor", double(0xFF000000u));
  if (font == nullptr || font->font == nullptr) luaL_error(L, "Text:append needs a font.");
  std::vector<uint32_t> codePoints;
  appendUtf8(std::string_view(utf8, length), codePoints);
  // Going through int64_t lets a negative colour wrap, so -1 becomes 0xFFFFFFFF; a negative double
  // cast straight to uint32_t would be undefined.
  self->text->append(std::move(codePoints), font->font, paint != nullptr ? paint->renderPaint : nullptr, float(size),
                     float(lineHeight), float(letterSpacing), uint32_t(int64_t(color)));
  return 0;
}

// Has no range check: the line was in range when its record was made, and callers run checkCurrent
// first to know that the text hasn't changed since.
const TextLine& lineAt(ScriptText& text, uint32_t line) { return *text.lines()[line]; }

int textNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  switch (which) {
    case atom("append"):
      return textAppend(L);
    case atom("clear"):
      checkText(L).clear();
      return 0;
    case atom("draw"): {
      ScriptText& text = checkText(L);
      auto* renderer = checkRecord<ScriptedRenderer>(L, 2, kRenderer, "Renderer");
      const ScriptedPaint* paint = lua_isnoneornil(L, 3) ? nullptr : checkRecord<ScriptedPaint>(L, 3, kPaint, "Paint");
      // A script can keep the Renderer record after the renderer behind it is gone; the null
      // pointer marks that case.
      if (renderer->renderer == nullptr) luaL_error(L, "%s is no longer valid.", "Renderer");
      ScriptingContext* context = ScriptingContext::of(L);
      Factory* factory = context != nullptr ? context->factory() : nullptr;
      // A given paint without a render paint draws nothing, as `drawPath` does.
      if (factory != nullptr && (paint == nullptr || paint->renderPaint != nullptr))
        text.draw(*factory, *renderer->renderer, paint != nullptr ? paint->renderPaint.get() : nullptr);
      return 0;
    }
    case atom("bounds"): {
      const AABB box = checkText(L).bounds();
      lua_pushvector(L, box.minX, box.minY, 0);
      lua_pushvector(L, box.maxX, box.maxY, 0);
      return 2;
    }
    case atom("line"): {
      auto* self = checkRecord<ScriptedText>(L, 1, kText, "Text");
      const double n = luaL_checknumber(L, 2);
      if (!(n >= 1 && n <= double(self->text->lines().size()))) luaL_error(L, "line %d is out of range", int(n));
      // A fraction passes the range check and is cut here: 2.7 gives index 1, the second line.
      pushLine(L, self->text, uint32_t(n - 1));
      return 1;
    }
    case atom("lines"): {
      auto* self = checkRecord<ScriptedText>(L, 1, kText, "Text");
      const size_t count = self->text->lines().size();
      lua_createtable(L, int(count), 0);
      for (size_t i = 0; i < count; ++i) {
        pushLine(L, self->text, uint32_t(i));
        lua_rawseti(L, -2, int(i + 1));
      }
      return 1;
    }
    case atom("hitTest"): {
      ScriptText& text = checkText(L);
      const float* point = luaL_checkvector(L, 2);
      // Adding 1 turns the engine's index into the kind of position that `caret` and
      // `selectionRects` take.
      lua_pushnumber(L, double(text.hitTest(Vec2D(point[0], point[1])) + 1));
      return 1;
    }
    case atom("caret"): {
      ScriptText& text = checkText(L);
      float at[3];
      // Clamped to the length, so a position past the end gives the caret after the last
      // character: with length 3, positions 4 and 10 both become index 3. When caret returns false
      // the script gets no values.
      if (!text.caret(std::min(checkPosition(L, 2), text.length()), at)) return 0;
      for (float v : at) lua_pushnumber(L, v);
      return 3;
    }
    case atom("selectionRects"): {
      ScriptText& text = checkText(L);
      const std::vector<float> rects = text.selectionRects(checkPosition(L, 2), checkPosition(L, 3));
      lua_createtable(L, int(rects.size() / 4), 0);
      // The rectangles come as a flat list of four floats each: min x, min y, max x, max y. Eight
      // floats make two tables, read at i = 0 and i = 4 and stored under keys 1 and 2.
      for (size_t i = 0; i + 3 < rects.size(); i += 4) {
        lua_createtable(L, 0, 2);
        lua_pushvector(L, rects[i], rects[i + 1], 0);
        lua_setfield(L, -2, "min");
        lua_pushvector(L, rects[i + 2], rects[i + 3], 0);
        lua_setfield(L, -2, "max");
        lua_rawseti(L, -2, int(i / 4 + 1));
      }
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Text");
}

int textNew(lua_State* L) {
  newRecord<ScriptedText>(L, kText, ScriptedText{make_rcp<ScriptText>()});
  return 1;
}

// --- TextLine ---

int lineIndex(lua_State* L) {
  auto* self = checkCurrent<TextLineRecord>(L, 1, kTextLine, "TextLine");
  ScriptText& text = *self->text;
  const TextLine& l = lineAt(text, self->line);
  switch (indexKeyAtom(L)) {
    case atom("index"):
      lua_pushnumber(L, self->line + 1);
      return 1;
    case atom("width"): {
      float width = 0;
      // Summed anew on each read. Every glyph names its own run, as one line can take glyphs from
      // several runs.
      for (const LineGlyph& g : l.glyphs) width += g.run->advances[g.index];
      lua_pushnumber(L, width);
      return 1;
    }
    case atom("x"):
      lua_pushnumber(L, l.x);
      return 1;
    case atom("top"):
      lua_pushnumber(L, l.top);
      return 1;
    case atom("baseline"):
      lua_pushnumber(L, l.baseline);
      return 1;
    case atom("bottom"):
      lua_pushnumber(L, l.bottom);
      return 1;
    case atom("direction"):
      lua_pushstring(L, text.isRightToLeft(l) ? "rtl" : "ltr");
      return 1;
    case atom("glyphCount"):
      lua_pushnumber(L, double(l.glyphs.size()));
      return 1;
    case atom("firstIndex"):
      // The range in the line is 0-based and half open: start 4 and end 9 cover indices 4 to 8,
      // which are positions 5 to 9 for scripts. That is why 1 is added to `start` while `end` goes
      // out as it is.
      lua_pushnumber(L, double(l.start) + 1);
      return 1;
    case atom("lastIndex"):
      lua_pushnumber(L, double(l.end));
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "TextLine");
}

int lineNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  // Checked before the method name is looked at, so a stale line raises the fetch-again error even
  // for an unknown method.
  auto* self = checkCurrent<TextLineRecord>(L, 1, kTextLine, "TextLine");
  switch (which) {
    case atom("glyph"): {
      const double n = luaL_checknumber(L, 2);
      const std::vector<ScriptText::PlacedGlyph> glyphs = self->text->lineGlyphs(lineAt(*self->text, self->line));
      if (!(n >= 1 && n <= double(glyphs.size()))) luaL_error(L, "glyph %d is out of range", int(n));
      pushGlyph(L, self->text, self->line, glyphs[size_t(n - 1)]);
      return 1;
    }
    case atom("glyphs"): {
      const std::vector<ScriptText::PlacedGlyph> glyphs = self->text->lineGlyphs(lineAt(*self->text, self->line));
      lua_createtable(L, int(glyphs.size()), 0);
      for (size_t i = 0; i < glyphs.size(); ++i) {
        pushGlyph(L, self->text, self->line, glyphs[i]);
        lua_rawseti(L, -2, int(i + 1));
      }
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "TextLine");
}

// One step of `for i, glyph in line`: the state is the line's cursor.
int lineStep(lua_State* L) {
  auto* cursor = checkCurrent<GlyphCursor>(L, 1, kGlyphCursor, "GlyphCursor");
  const std::vector<ScriptText::PlacedGlyph> glyphs = cursor->text->lineGlyphs(lineAt(*cursor->text, cursor->line));
  if (cursor->next >= glyphs.size()) return 0;
  const uint32_t at = cursor->next++;
  lua_pushnumber(L, at + 1);
  pushGlyph(L, cursor->text, cursor->line, glyphs[at]);
  return 2;
}

int lineIter(lua_State* L) {
  auto* self = checkCurrent<TextLineRecord>(L, 1, kTextLine, "TextLine");
  // A generic loop takes three values from __iter: the step function, its state and the first
  // control value, here nil.
  lua_pushcfunction(L, lineStep, "TextLine.iter");
  // The cursor has no metatable: scripts only hand it back to the step.
  void* memory = lua_newuserdatatagged(L, sizeof(GlyphCursor), kGlyphCursor);
  // The memory from Luau is raw, so the cursor is constructed in place; the destructor set in
  // openTextLibrary gives its text reference back.
  new (memory) GlyphCursor{self->text, self->version, self->line, 0};
  lua_pushnil(L);
  return 3;
}

// --- Glyph ---

int glyphIndex(lua_State* L) {
  auto* self = checkCurrent<GlyphRecord>(L, 1, kGlyph, "Glyph");
  const GlyphRun& run = *self->glyph.run;
  const uint32_t index = self->glyph.index;
  switch (indexKeyAtom(L)) {
    case atom("id"):
      lua_pushnumber(L, run.glyphs[index]);
      return 1;
    case atom("textIndex"):
      lua_pushnumber(L, double(self->text->textIndex(lineAt(*self->text, self->line), run, index)) + 1);
      return 1;
    case atom("advance"):
      lua_pushnumber(L, run.advances[index]);
      return 1;
    case atom("size"):
      lua_pushnumber(L, run.size);
      return 1;
    case atom("font"):
      // ref_rcp adds a reference for the pushed font, which can then outlive the layout that the
      // run belongs to.
      pushFont(L, ref_rcp(run.font));
      return 1;
    case atom("direction"):
      // Odd bidi levels run right to left: level 1 gives rtl, levels 0 and 2 give ltr.
      lua_pushstring(L, (run.level & 1) ? "rtl" : "ltr");
      return 1;
    case atom("isColor"):
      lua_pushboolean(L, run.font->hasColorLayers(run.glyphs[index]));
      return 1;
    case atom("x"):
      lua_pushnumber(L, self->glyph.x);
      return 1;
    case atom("y"):
      lua_pushnumber(L, self->glyph.y);
      return 1;
    case atom("transform"):
      // Scales by the font size and moves to the glyph's place, the same matrix that `path`
      // applies. With size 16 at (10, 20), the outline point (0.5, -0.25) lands at (18, 16).
      pushMat2D(L, Mat2D(run.size, 0, 0, run.size, self->glyph.x, self->glyph.y));
      return 1;
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Glyph");
}

int glyphNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkCurrent<GlyphRecord>(L, 1, kGlyph, "Glyph");
  if (which == atom("path")) {
    const GlyphRun& run = *self->glyph.run;
    const Mat2D at(run.size, 0, 0, run.size, self->glyph.x, self->glyph.y);
    // The outline is added to a new path through `at`, so the script gets its own copy, already
    // scaled and placed, and can edit it without touching the font's.
    newRecord<ScriptedPath>(L, kPath)->path.addPath(run.font->glyphPath(run.glyphs[self->glyph.index]), &at);
    return 1;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Glyph");
}

constexpr luaL_Reg kTextFunctions[] = {{"new", textNew}, {nullptr, nullptr}};
}  // namespace

int openTextLibrary(lua_State* L) {
  luaL_register(L, "Text", kTextFunctions);
  lua_pop(L, 1);
  registerType(L, "Text", kText, destroyRecord<ScriptedText>,
               {{"__index", textIndex}, {"__newindex", textNewIndex}, {"__namecall", textNamecall}});
  registerType(L, "TextLine", kTextLine, destroyRecord<TextLineRecord>,
               {{"__index", lineIndex}, {"__namecall", lineNamecall}, {"__iter", lineIter}});
  registerType(L, "Glyph", kGlyph, destroyRecord<GlyphRecord>,
               {{"__index", glyphIndex}, {"__namecall", glyphNamecall}});
  // Set directly, as the cursor isn't registered as a type; without it, the reference that each
  // cursor holds on its text would not be released.
  lua_setuserdatadtor(L, kGlyphCursor, destroyRecord<GlyphCursor>);
  return 0;
}
}  // namespace rive::lua
