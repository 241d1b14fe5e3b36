// `Font`: a font of the runtime's text engine, decoded by a script or handed
// over by the scene. Metrics are in ems; the ascent is negative (above the
// baseline), as scripts lay text out with y down.
#include "atoms.hpp"
#include "lua_assets.hpp"
#include "lua_path.hpp"

namespace rive::lua {
namespace {
Font* checkFont(lua_State* L) {
  const auto* self = checkRecord<ScriptedFont>(L, 1, kFont, "Font");
  if (self->font == nullptr) luaL_error(L, "Font is empty.");
  return self->font.get();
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
      const auto glyph = uint16_t(luaL_checkunsigned(L, 2));
      ScriptedPath* path = newRecord<ScriptedPath>(L, kPath);
      path->path = font->glyphPath(glyph);
      return 1;
    }
    case atom("hasGlyph"): {
      lua_pushboolean(L, font->hasGlyph(uint32_t(luaL_checkunsigned(L, 2))));
      return 1;
    }
    case atom("lineHeight"): {
      const float size = float(luaL_checknumber(L, 2));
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
