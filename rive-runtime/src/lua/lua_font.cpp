// `Font`: a font of the runtime's text engine, decoded by a script or handed
// over by the scene. Metrics are in ems; the ascent is negative (above the
// baseline), as scripts lay text out with y down.
#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_path.hpp"

#include <vector>

namespace rive::lua {
namespace {
// Gives scripts fonts to decode, measure and take glyph outlines from. fontIndex answers property
// reads and fontNamecall method calls; both start with checkFont, which raises an error for
// another type or an empty font, so the code after it uses the pointer without testing it. Fonts
// decoded here, or returned by `withOptions`, become script values through pushFont. Feature and
// axis tags are 32-bit numbers inside and four-letter strings in scripts, with pushTag and
// checkTag converting between them.
Font* checkFont(lua_State* L) {
  const auto* self = checkRecord<ScriptedFont>(L, 1, kFont, "Font");
  if (self->font == nullptr) luaL_error(L, "Font is empty.");
  return self->font.get();
}

// Writes the highest byte first, the reverse of checkTag: 0x77676874 becomes "wght".
void pushTag(lua_State* L, uint32_t tag) {
  const char text[4] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
  lua_pushlstring(L, text, 4);
}

// The tag of the four-letter string at `index`.
uint32_t checkTag(lua_State* L, int index) {
  // Tests the exact type because lua_tolstring would turn a number into a string in place, which
  // would upset the table walk when the argument is a key.
  if (lua_type(L, index) != LUA_TSTRING) luaL_error(L, "font tags are four letter strings");
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  if (length != 4) luaL_error(L, "'%s' is not a four letter tag", text);
  // The casts to uint8_t come first so that a byte above 0x7F is not sign-extended over the other
  // letters.
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint32_t(uint8_t(text[3]));
}

// {tag = value} pairs of the optional table at `index`, in Luau's order.
template <typename Pair, typename Value>
std::vector<Pair> tagTable(lua_State* L, int index, Value value) {
  std::vector<Pair> pairs;
  if (lua_isnoneornil(L, index)) return pairs;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_pushnil(L);
  // `index` must be a positive stack position, as the pushed key and value would shift what a
  // negative one refers to.
  while (lua_next(L, index) != 0) {
    // The key is checked where it lies: converting it would break the walk.
    pairs.push_back({checkTag(L, -2), value(lua_tonumber(L, -1))});
    // Drops the value but leaves the key, which lua_next needs to find the next pair.
    lua_pop(L, 1);
  }
  return pairs;
}

int fontIndex(lua_State* L) {
  const Font* font = checkFont(L);
  switch (indexKeyAtom(L)) {
    case atom("ascent"):
      lua_pushnumber(L, -font->ascent());
      return 1;
    case atom("descent"):
      lua_pushnumber(L, font->descent());
      return 1;
    case atom("capHeight"):
      // Measured from the top of the letter H, as xHeight is from the letter x.
      lua_pushnumber(L, font->glyphTop('H'));
      return 1;
    case atom("xHeight"):
      lua_pushnumber(L, font->glyphTop('x'));
      return 1;
    case atom("weight"):
      lua_pushnumber(L, double(font->weight()));
      return 1;
    case atom("isItalic"):
      lua_pushboolean(L, font->isItalic());
      return 1;
    case atom("features"): {
      const std::vector<uint32_t> tags = font->featureTags();
      lua_createtable(L, int(tags.size()), 0);
      for (size_t i = 0; i < tags.size(); ++i) {
        pushTag(L, tags[i]);
        lua_rawseti(L, -2, int(i + 1));
      }
      return 1;
    }
    case atom("axes"): {
      const std::vector<Font::AxisRange> axes = font->variationAxes();
      lua_createtable(L, int(axes.size()), 0);
      for (size_t i = 0; i < axes.size(); ++i) {
        lua_createtable(L, 0, 4);
        pushTag(L, axes[i].tag);
        lua_setfield(L, -2, "tag");
        lua_pushnumber(L, axes[i].min);
        lua_setfield(L, -2, "min");
        lua_pushnumber(L, axes[i].def);
        lua_setfield(L, -2, "default");
        lua_pushnumber(L, axes[i].max);
        lua_setfield(L, -2, "max");
        lua_rawseti(L, -2, int(i + 1));
      }
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "'%s' is not a valid index of %s", lua_tostring(L, 2), "Font");
}

int fontNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  Font* font = checkFont(L);
  switch (which) {
    case atom("glyphPath"): {
      // Glyph ids are cut to 16 bits, so 65536 becomes glyph 0.
      const auto glyph = uint16_t(luaL_checkunsigned(L, 2));
      ScriptedPath* path = newRecord<ScriptedPath>(L, kPath);
      path->path = font->glyphPath(glyph);
      return 1;
    }
    case atom("hasGlyph"): {
      lua_pushboolean(L, font->hasGlyph(uint32_t(luaL_checkunsigned(L, 2))));
      return 1;
    }
    case atom("withOptions"): {
      const auto axes = tagTable<Font::Axis>(L, 2, [](double v) { return float(v); });
      // Goes through a signed 64-bit integer, so fractions are dropped and -1 becomes 4294967295.
      const auto features = tagTable<Font::Feature>(L, 3, [](double v) { return uint32_t(int64_t(v)); });
      pushFont(L, font->withOptions(axes, features));
      return 1;
    }
    case atom("axisValue"):
      lua_pushnumber(L, font->axisValue(checkTag(L, 2)));
      return 1;
    case atom("lineHeight"): {
      const float size = float(luaL_checknumber(L, 2));
      // Uses the font's own ascent, not the negated one that scripts read. With an ascent of 0.9
      // and a descent of 0.3, size 20 gives 6 + 18 = 24.
      lua_pushnumber(L, size * font->descent() + size * font->ascent());
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Font");
}

int fontDecode(lua_State* L) {
  size_t length = 0;
  const void* bytes = luaL_checkbuffer(L, 1, &length);
  rcp<Font> font = Font::decode(Span<const uint8_t>(static_cast<const uint8_t*>(bytes), length));
  // Bytes that can't be decoded return no value, while an argument that is not a buffer raises an
  // error.
  if (font == nullptr) return 0;
  pushFont(L, std::move(font));
  return 1;
}

constexpr luaL_Reg kFontFunctions[] = {{"decode", fontDecode}, {nullptr, nullptr}};
}  // namespace

void pushFont(lua_State* L, rcp<Font> font) { newRecord<ScriptedFont>(L, kFont, ScriptedFont{std::move(font)}); }

int openFontLibrary(lua_State* L) {
  luaL_register(L, "Font", kFontFunctions);
  lua_pop(L, 1);
  registerType(L, "Font", kFont, destroyRecord<ScriptedFont>, {{"__index", fontIndex}, {"__namecall", fontNamecall}});
  return 0;
}
}  // namespace rive::lua
