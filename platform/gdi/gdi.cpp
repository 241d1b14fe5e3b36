// GDI text into DIB sections over FreeType (rasterising), HarfBuzz (shaping)
// and fontconfig (finding a face). A DC is a small object in a table, since
// the DirectX headers make HDC an int.
#include <wingdi.h>

#include "wide_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A 32-bit DIB section's storage. CreateDIBSection hands the address of pixels to the caller, so
// the vector must keep its size for as long as the object lives; growing it could move the memory
// under that pointer.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // BGRX, top-down
};

// What CreateFontW resolved the request to. DrawTextW opens file afresh on each call and sizes it
// to pixelHeight, so no FreeType face outlives a drawing call.
struct Font {
  int pixelHeight = 12;
  int weight = FW_NORMAL;
  std::string file;
};

struct Object;

// A null bitmap or font means that nothing has been selected yet, or that it was deselected or
// deleted; DrawTextW then draws nothing and returns 0. Both pointers are borrowed: deleting the DC
// leaves the objects alive.
struct DeviceContext {
  Object* bitmap = nullptr;
  Object* font = nullptr;
  COLORREF colour = 0;
  int bkMode = OPAQUE;
};

std::mutex gdiMutex;  // over the table and FreeType (whose library is not thread-safe)
std::map<int, std::unique_ptr<DeviceContext>> contexts;
// Counts up from 1 and is not wound back by DeleteDC, so a stale handle does not come to name a
// newer DC.
int nextContext = 1;
// Created by the first DrawTextW that gets as far as needing it, under gdiMutex, and then kept for
// later calls.
FT_Library freetype = nullptr;

// Bitmaps and fonts are told apart by a tag in front of the object.
enum class Kind : uint32_t { Bitmap = 0x424d4150, Font = 0x464f4e54 };
// Both payloads are present in each object, but only the one that kind names is meaningful.
// SelectObject and DeleteObject read kind through an untyped handle, so a handle must come from
// CreateDIBSection, CreateFontW or SelectObject.
struct Object {
  Kind kind;
  Bitmap bitmap;
  Font font;
  bool stock = false;  // the empty objects a new DC starts with; never freed
};

Object stockBitmap{Kind::Bitmap, {}, {}, true};
Object stockFont{Kind::Font, {}, {}, true};

Object* objectOf(HGDIOBJ h) { return static_cast<Object*>(h); }

// Returns the path of the best match, or an empty string if fontconfig cannot start or finds
// nothing. The requested family is added first and sans-serif second, which makes the latter a
// fallback when the face is not installed.
std::string findFontFile(const std::string& face, int weight) {
  static bool ready = FcInit();
  if (!ready) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  // The caller's weight is on the OpenType scale (400 normal, 700 bold), while fontconfig has a
  // scale of its own, hence the conversion.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  // Both substitutions have to come before the match: they apply the configured aliases and fill
  // in the properties that the pattern leaves open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* path = nullptr;
  // The path belongs to the matched pattern, so it is copied into file before that pattern is
  // destroyed.
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

// The result of shaping: glyphs[i] is drawn at x[i]. The entries are glyph indices of the face,
// not characters, and ligatures or combining marks can make their number differ from the text's
// length. In 26.6 fixed point 64 units are one pixel.
struct Shaped {
  std::vector<hb_codepoint_t> glyphs;
  std::vector<int> x;  // pen position, 26.6
  int width = 0;       // 26.6
};

// Lays the text out on one line, starting at pen position 0. The face must already have its pixel
// size set, because HarfBuzz takes its scale from it.
Shaped shape(FT_Face face, const std::u32string& text) {
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), static_cast<int>(text.size()), 0,
                      static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  Shaped s;
  int pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    s.glyphs.push_back(info[i].codepoint);
    // The offset moves this glyph alone; only the advance moves the pen for the next one. With
    // advances of 640 and 512 and no offsets, x is 0 and 640 and the width is 1152, or 18 pixels.
    s.x.push_back(pen + pos[i].x_offset);
    pen += pos[i].x_advance;
  }
  s.width = pen;
  // The info and position arrays live inside the buffer, so it is released only after they have
  // been copied out.
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return s;
}

}  // namespace

extern "C" {

HDC CreateCompatibleDC(HDC) {
  std::lock_guard lock(gdiMutex);
  int id = nextContext++;
  contexts[id] = std::make_unique<DeviceContext>();
  return id;
}

// Frees the DC alone, not the objects selected into it. An unknown or already deleted id gives
// FALSE.
BOOL DeleteDC(HDC dc) {
  std::lock_guard lock(gdiMutex);
  return contexts.erase(dc) ? TRUE : FALSE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB)
    return nullptr;
  int width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
  if (height < 0) height = -height;  // bottom-up bitmaps are stored top-down too; only top-down is asked for
  // The product is formed in 64 bits so that it cannot overflow before the test. The limit of 2^28
  // pixels comes to 1 GiB at 4 bytes each.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > (1 << 28)) return nullptr;
  auto* object = new Object{Kind::Bitmap, {}, {}, false};
  object->bitmap.width = width;
  object->bitmap.height = height;
  // Zero-filled, so a new bitmap is black. Rows follow one another without padding, at width * 4
  // bytes each.
  object->bitmap.pixels.assign(size_t(width) * height * 4, 0);
  if (bits) *bits = object->bitmap.pixels.data();
  return reinterpret_cast<HBITMAP>(object);
}

// The face is looked up here, not when drawing, so a failed search shows up as a null font. A
// height of -18 or 18 gives 18 pixels, and 0 gives 12.
HFONT CreateFontW(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  LPCWSTR faceName) {
  std::string file = findFontFile(faceName ? ulvo::win32::toUtf8(faceName) : "sans-serif", weight ? weight : FW_NORMAL);
  if (file.empty()) return nullptr;
  auto* object = new Object{Kind::Font, {}, {}, false};
  // Negative heights are character heights (the em), as GDI treats them; positive are cell heights, taken alike here.
  object->font.pixelHeight = std::max(1, height < 0 ? -height : height == 0 ? 12 : height);
  object->font.weight = weight;
  object->font.file = file;
  return reinterpret_cast<HFONT>(object);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ h) {
  std::lock_guard lock(gdiMutex);
  auto it = contexts.find(dc);
  Object* object = objectOf(h);
  if (it == contexts.end() || !object) return nullptr;
  // The object's kind picks the slot, so one call serves bitmaps and fonts. An empty slot is
  // reported as the stock object, and selecting a stock object empties the slot again; this lets
  // callers save the returned handle and restore it later.
  Object*& slot = object->kind == Kind::Bitmap ? it->second->bitmap : it->second->font;
  Object* previous = slot ? slot : (object->kind == Kind::Bitmap ? &stockBitmap : &stockFont);
  slot = object->stock ? nullptr : object;
  return previous;
}

BOOL DeleteObject(HGDIOBJ h) {
  Object* object = objectOf(h);
  if (!object || (object->kind != Kind::Bitmap && object->kind != Kind::Font)) return FALSE;
  if (object->stock) return TRUE;
  std::lock_guard lock(gdiMutex);
  // Clears the object out of each DC that still has it selected, so that a later DrawTextW finds a
  // null slot and not freed memory.
  for (auto& [id, c] : contexts) {
    if (c->bitmap == object) c->bitmap = nullptr;
    if (c->font == object) c->font = nullptr;
  }
  delete object;
  return TRUE;
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard lock(gdiMutex);
  auto it = contexts.find(dc);
  // 0 is not a valid background mode, so it can stand for failure.
  if (it == contexts.end()) return 0;
  int previous = it->second->bkMode;
  it->second->bkMode = mode;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  std::lock_guard lock(gdiMutex);
  auto it = contexts.find(dc);
  if (it == contexts.end()) return 0xFFFFFFFFu;
  COLORREF previous = it->second->colour;
  it->second->colour = colour;
  return previous;
}

// Draws one line of text into the selected bitmap and returns the line height in pixels, or 0 on
// failure. The lock is held throughout, which keeps DeleteObject from freeing the bitmap or font
// in the middle of drawing.
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
  if (!text || !rect || !(format & DT_SINGLELINE)) return 0;
  std::lock_guard lock(gdiMutex);
  auto it = contexts.find(dc);
  if (it == contexts.end() || !it->second->bitmap || !it->second->font) return 0;
  DeviceContext& c = *it->second;
  Bitmap& bitmap = c.bitmap->bitmap;
  const Font& font = c.font->font;
  if (!freetype && FT_Init_FreeType(&freetype) != 0) return 0;
  FT_Face face = nullptr;
  if (FT_New_Face(freetype, font.file.c_str(), 0, &face) != 0) return 0;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.pixelHeight));

  std::u32string chars;
  // A negative length means that the text ends at its null terminator.
  size_t n = length < 0 ? std::char_traits<wchar_t>::length(text) : static_cast<size_t>(length);
  for (size_t i = 0; i < n; ++i) chars += static_cast<char32_t>(text[i]);
  // Scaled to 26.6 so that it compares directly with the shaped width: a box of 120 pixels is 7680
  // units.
  int boxWidth = (rect->right - rect->left) * 64;
  Shaped s = shape(face, chars);
  if ((format & DT_END_ELLIPSIS) && s.width > boxWidth) {
    // Drop characters from the end until the text with an ellipsis fits.
    while (!chars.empty()) {
      chars.pop_back();
      // The shortened text is shaped again together with the ellipsis, since kerning and ligatures
      // mean that widths cannot just be subtracted.
      s = shape(face, chars + U"\u2026");
      if (s.width <= boxWidth) break;
    }
    // Reached when not even one character fits beside the ellipsis. The ellipsis is then drawn
    // alone, and the clipping below cuts whatever sticks out.
    if (chars.empty()) s = shape(face, U"\u2026");
  }
  int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  // FreeType gives the descender as a negative distance below the baseline; negating it lets it
  // add to the ascender. With 17 and 5 the line is 22 pixels high, and in a box of 40 centring
  // moves the top down by 9.
  int descender = static_cast<int>(-face->size->metrics.descender >> 6);
  int lineHeight = ascender + descender;
  int originX = rect->left * 64;
  if (format & DT_CENTER) originX += (boxWidth - s.width) / 2;
  int top = rect->top;
  if (format & DT_VCENTER) top += (rect->bottom - rect->top - lineHeight) / 2;
  int baseline = top + ascender;
  uint8_t red = c.colour & 0xFF, green = (c.colour >> 8) & 0xFF, blue = (c.colour >> 16) & 0xFF;
  for (size_t g = 0; g < s.glyphs.size(); ++g) {
    // A glyph that fails to load or render is left out without moving the others, as their
    // positions are already fixed.
    if (FT_Load_Glyph(face, s.glyphs[g], FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
      continue;
    const FT_Bitmap& glyph = face->glyph->bitmap;
    int gx = (originX + s.x[g]) / 64 + face->glyph->bitmap_left;
    int gy = baseline - face->glyph->bitmap_top;
    for (unsigned row = 0; row < glyph.rows; ++row) {
      int y = gy + static_cast<int>(row);
      // Clips to the rectangle and to the bitmap, so a rectangle that reaches outside the bitmap
      // does no harm. The column test below does the same.
      if (y < rect->top || y >= rect->bottom || y < 0 || y >= bitmap.height) continue;
      for (unsigned col = 0; col < glyph.width; ++col) {
        int x = gx + static_cast<int>(col);
        if (x < rect->left || x >= rect->right || x < 0 || x >= bitmap.width) continue;
        unsigned a = glyph.buffer[row * glyph.pitch + col];
        if (a == 0) continue;
        uint8_t* p = bitmap.pixels.data() + (size_t(y) * bitmap.width + x) * 4;
        // Blends by coverage, with 127 added for rounding. White over black at a = 128 gives (255
        // * 128 + 127) / 255 = 128; a = 255 replaces the old value. The fourth byte is left alone.
        p[0] = static_cast<uint8_t>((blue * a + p[0] * (255 - a) + 127) / 255);
        p[1] = static_cast<uint8_t>((green * a + p[1] * (255 - a) + 127) / 255);
        p[2] = static_cast<uint8_t>((red * a + p[2] * (255 - a) + 127) / 255);
      }
    }
  }
  FT_Done_Face(face);
  return lineHeight;
}

// Nothing is queued: DrawTextW has written its pixels by the time it returns.
BOOL GdiFlush(void) { return TRUE; }

}  // extern "C"
