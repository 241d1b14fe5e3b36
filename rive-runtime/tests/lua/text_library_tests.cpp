// Text from Luau: styled runs laid out by the text engine, their lines and
// glyphs (which refuse to work once the text changed), hit tests, carets,
// selections, drawing through the renderer and every error message.
#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "../text_support.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/file.hpp"
#include "rive/text/script_text.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
using rivetest::tFontAsset;
constexpr uint16_t kAssetName = 203;

// A file with one font asset, "sans", holding DejaVu Sans.
rcp<File> fileWithFont() {
  // The asset is written with a name but no font data; the decoded font is set on it after the
  // import. A failed import returns null, so callers check the file before they use it.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tFontAsset).stringProp(kAssetName, "sans").end();
  w.object(1).stringProp(4, "board").end();
  rcp<File> file = rivetest::importBytes(w.bytes()).file;
  if (file) static_cast<FontAsset*>(file->assets().at(0))->font(Font::decode(rivetest::dejaVu()));
  return file;
}

struct Case {
  const char* expression;
  const char* shown;  // the results joined by spaces, or the error after its position
};

// Runs every expression inside a script's init, where `font` is DejaVu and
// `text(s, options)` makes a text of one run of s in it.
void expectShown(const Case* begin, const Case* end) {
  // Builds one script with a print for each case and runs it once, unlike expectPrinted, which
  // makes a host for each case. The owner supplies the file from which context:font takes 'sans'.
  rcp<File> file = fileWithFont();
  ASSERT_TRUE(file);
  std::string source = std::string(kShowPrelude) + R"(
return function(context)
    local font = context:font('sans')
    local function text(s, options)
        local t = Text.new()
        local o = options or {}
        o.font = font
        t:append(s, o)
        return t
    end
)";
  // Each expression follows a return, so it may be a list of values but not a statement; cases
  // that assign wrap themselves in a function called at once. show catches a raised error and
  // returns its message, so a failing case still prints one line and the later ones stay in step.
  for (const Case* c = begin; c != end; ++c)
    source += std::string("    print(show(function() return ") + c->expression + " end))\n";
  source += "    return {}\nend\n";
  ScriptHost host;
  FileOwner owner(file.get());
  // The cases run in the generator's body, so all prints exist once instantiate returns. The
  // streamed text guards against an empty error list.
  ASSERT_NE(host.instantiate(source, &owner), 0u) << (host.errors().empty() ? "" : host.errors()[0]);
  const std::vector<std::string> prints = host.prints();
  // Prints are matched to cases by position, so a different count has to stop the test before the
  // loop indexes begin.
  ASSERT_EQ(prints.size(), size_t(end - begin));
  for (size_t i = 0; i < prints.size(); ++i) EXPECT_EQ(prints[i], begin[i].shown) << begin[i].expression;
}

TEST(TextLibrary, SettingsNamesAndErrors) {
  // Argument numbers count the text itself as the first. An assignment passes text, key and value,
  // so t.sizing = 5 complains about #3; reading Text.new()[1] complains about the key, #2; and
  // line('x') about its first written argument, also #2. 'start' reads back as 'start' and is not
  // turned into 'left'. On an empty text caret returns no values at all, which select('#', ...)
  // shows as 0.
  const Case cases[] = {
      {"Text.new().sizing, Text.new().overflow, Text.new().align, Text.new().wrap, Text.new().wordBreak",
       "autoWidth visible left wrap breakWord"},
      {"Text.new().origin, Text.new().direction, Text.new().maxWidth, Text.new().isEmpty, Text.new().length",
       "top auto 0 true 0"},
      {"(function() local t = Text.new() t.align = 'right' t.align = 'start' local a = t.align "
       "t.align = 'left' return a, t.align end)()",
       "start left"},
      {"(function() local t = Text.new() t.sizing = 'fixed' t.overflow = 'ellipsis' t.wrap = 'noWrap' "
       "t.wordBreak = 'breakAll' t.origin = 'baseline' t.direction = 'rtl' t.maxHeight = 7 t.paragraphSpacing = 2 "
       "return t.sizing, t.overflow, t.wrap, t.wordBreak, t.origin, t.direction, t.maxHeight, t.paragraphSpacing "
       "end)()",
       "fixed ellipsis noWrap breakAll baseline rtl 7 2"},
      {"(function() local t = Text.new() t.sizing = 'wide' end)()", "'wide' is not a valid TextSizing"},
      {"(function() local t = Text.new() t.overflow = 'fit' end)()", "'fit' is not a valid TextOverflow"},
      {"(function() local t = Text.new() t.align = 'middle' end)()", "'middle' is not a valid TextAlign"},
      {"(function() local t = Text.new() t.wrap = 'yes' end)()", "'yes' is not a valid TextWrap"},
      {"(function() local t = Text.new() t.wordBreak = 'keep' end)()", "'keep' is not a valid TextWordBreak"},
      {"(function() local t = Text.new() t.origin = 'bottom' end)()", "'bottom' is not a valid TextOrigin"},
      {"(function() local t = Text.new() t.direction = 'up' end)()", "'up' is not a valid TextDirection"},
      {"(function() local t = Text.new() t.sizing = 5 end)()", "invalid argument #3 (string expected, got number)"},
      {"(function() local t = Text.new() t.maxWidth = 'x' end)()", "invalid argument #3 (number expected, got string)"},
      {"(function() local t = Text.new() t.colour = 1 end)()", "'colour' is not a valid index of Text"},
      {"Text.new().colour", "'colour' is not a valid index of Text"},
      {"Text.new()[1]", "invalid argument #2 (string expected, got number)"},
      {"Text.new():spin()", "spin is not a valid method of Text"},
      {"Text.new():append('a', {})", "Text:append needs a font."},
      {"Text.new():append('a', { font = 5 })", "Font expected for font, got number"},
      {"Text.new():append('a', { font = font, paint = font })", "Paint expected for paint, got userdata"},
      {"Text.new():append('a', 5)", "invalid argument #3 (table expected, got number)"},
      {"Text.new():line('x')", "invalid argument #2 (number expected, got string)"},
      {"Text.new():hitTest(5)", "invalid argument #2 (vector expected, got number)"},
      {"Text.new():draw(5)", "invalid argument #2 (Renderer expected, got number)"},
      {"Text.new().lineCount, select('#', Text.new():caret(1)), #Text.new():lines()", "0 0 0"},
  };
  expectShown(std::begin(cases), std::end(cases));
}

// Lines and glyphs are bound to the state of the text they were fetched from. Assigning the value
// a setting already has leaves them usable, as with maxWidth 5 set twice, while a new value, an
// append or a clear makes the next access raise. That includes the next step of a running loop:
// the body that sets align to 'center' gets through once, and the iterator then refuses to go on.
TEST(TextLibrary, LinesGlyphsAndTheVersionGuard) {
  // Lines, glyphs and text positions all count from 1. In 'a\\nbc' the line break takes position
  // 2, so the second line has index 2 and firstIndex 3. Glyphs of a line follow each other without
  // gaps: the x of the second is the x of the first plus its advance, and the three advances add
  // up to the line's width. The __iter case calls the iterator function directly with a wrong
  // state, which a for loop would never do.
  const Case cases[] = {
      // A font alone appends a run of size 16.
      {"(function() local t = text('abc') local g = t:line(1):glyph(2) "
       "return t.length, t.isEmpty, t.lineCount, g.size, g.textIndex, g.direction, g.isColor, g.font.weight end)()",
       "3 false 1 16 2 ltr false 400"},
      {"(function() local l = text('abc', { size = 20 }):line(1) "
       "return l.index, l.direction, l.glyphCount, l.firstIndex, l.lastIndex, l.x, l.top < l.baseline, "
       "l.baseline < l.bottom end)()",
       "1 ltr 3 1 3 0 true true"},
      {"(function() local l = text('abc', { size = 20 }):line(1) local a, b = l:glyph(1), l:glyph(2) "
       "return b.x == a.x + a.advance, a.y == l.baseline, l.width == a.advance + b.advance + l:glyph(3).advance, "
       "a.id ~= b.id end)()",
       "true true true true"},
      {"(function() local g = text('b', { size = 10 }):line(1):glyph(1) local m = g.transform "
       "local p = g:path() return #p > 0, #p == #font:glyphPath(g.id), type(m) end)()",
       "true true userdata"},
      {"(function() local out = {} for i, g in text('abc'):line(1) do out[#out + 1] = i .. ':' .. g.textIndex end "
       "return table.concat(out, ',') end)()",
       "1:1,2:2,3:3"},
      {"(function() local t = text('a\\nbc') local ls = t:lines() return #ls, ls[2].firstIndex, ls[2].index end)()",
       "2 3 2"},
      {"text('abc'):line(0)", "line 0 is out of range"},
      {"text('abc'):line(2)", "line 2 is out of range"},
      {"text('abc'):line(1):glyph(4)", "glyph 4 is out of range"},
      {"#text('abc'):line(1):glyphs()", "3"},
      {"text('abc'):line(1).foo", "'foo' is not a valid index of TextLine"},
      {"text('abc'):line(1):spin()", "spin is not a valid method of TextLine"},
      {"text('abc'):line(1):glyph(1).foo", "'foo' is not a valid index of Glyph"},
      {"text('abc'):line(1):glyph(1):spin()", "spin is not a valid method of Glyph"},
      {"getmetatable(text('abc'):line(1)).__iter(text('abc'):line(1))(5)",
       "invalid argument #1 to 'TextLine.iter' (GlyphCursor expected, got number)"},
      // Setting the same width keeps what was fetched; another width does not.
      {"(function() local t = text('abc') t.maxWidth = 5 local l = t:line(1) t.maxWidth = 5 return l.index end)()",
       "1"},
      {"(function() local t = text('abc') local l = t:line(1) t.maxWidth = 6 return l.index end)()",
       "Text changed since this was fetched, fetch it again."},
      {"(function() local t = text('abc') local g = t:line(1):glyph(1) t:append('d', { font = font }) return g.x "
       "end)()",
       "Text changed since this was fetched, fetch it again."},
      {"(function() local t = text('abc') local l = t:line(1) t:clear() for i, g in l do end end)()",
       "Text changed since this was fetched, fetch it again."},
      {"(function() local t = text('abc') for i, g in t:line(1) do t.align = 'center' end end)()",
       "Text changed since this was fetched, fetch it again."},
      {"(function() local t = text('abc') t:clear() return t.length, t.lineCount, t.isEmpty end)()", "0 0 true"},
  };
  expectShown(std::begin(cases), std::end(cases));
}

// A caret position is the edge before a character: in 'abc', caret(2) lies one advance of 'a' from
// the left. hitTest answers with the nearest such edge and not the character under the point, so
// one unit right of caret(2) gives 2, while one unit left of caret(3), still over 'b', gives 3. A
// point far to the left gives 1. The end of a selection is exclusive: 1 to 3 covers 'a' and 'b'
// and stops at caret(3).
TEST(TextLibrary, BoundsCaretsHitsAndOverflow) {
  // With a baseline origin the first baseline is at y 0, so the bounds reach to both sides of it.
  // A fixed text reports its box, 50 by 40, whatever it holds; autoHeight keeps the width of 50
  // and ends at the line's bottom. In the overflow case three words wrap to three lines at width
  // 60. The second starts above 30 and ends below it, and the third starts below it, hence 2 lines
  // clipped, 1 hidden and 3 visible. The ellipsis case finds the glyph by comparing ids with a
  // text of that character alone.
  const Case cases[] = {
      {"(function() local t = text('ab', { size = 20 }) t.origin = 'baseline' local lo, hi = t:bounds() "
       "return t:line(1).baseline, lo.y < 0, hi.y > 0, lo.x end)()",
       "0 true true 0"},
      {"(function() local t = text('abc', { size = 20 }) local a = t:line(1):glyph(1) local x0 = t:caret(0) "
       "local x2, top, bottom = t:caret(2) local l = t:line(1) "
       "return x0, x2 == a.advance, top == l.top, bottom == l.bottom end)()",
       "0 true true true"},
      {"(function() local t = text('abc', { size = 20 }) local x2 = t:caret(2) local x3 = t:caret(3) "
       "return t:hitTest(Vector.xy(x2 + 1, 5)), t:hitTest(Vector.xy(x3 - 1, 5)), t:hitTest(Vector.xy(-50, 5)) "
       "end)()",
       "2 3 1"},
      {"(function() local t = text('abc', { size = 20 }) local r = t:selectionRects(1, 3) local x3 = t:caret(3) "
       "return #r, r[1].min.x, r[2].max.x == x3, r[1].max.y > r[1].min.y end)()",
       "2 0 true true"},
      // A fixed box cuts what does not fit and ends the last line with an ellipsis.
      {"(function() local e = text('\u2026', { size = 20 }):line(1):glyph(1).id "
       "local t = Text.new() t.sizing = 'fixed' t.overflow = 'ellipsis' t.maxWidth = 120 t.maxHeight = 30 "
       "t:append('aaaa bbbb cccc dddd eeee ffff', { font = font, size = 20 }) local l = t:line(t.lineCount) "
       "return t.lineCount, l:glyph(l.glyphCount).id == e end)()",
       "1 true"},
      {"(function() local t = text('abc') t.sizing = 'fixed' t.maxWidth = 50 t.maxHeight = 40 local lo, hi = "
       "t:bounds() "
       "local a = { lo.x, lo.y, hi.x, hi.y } t.sizing = 'autoHeight' lo, hi = t:bounds() "
       "return table.concat(a, ','), hi.x, hi.y == t:line(1).bottom end)()",
       "0,0,50,40 50 true"},
      // Clipping keeps a line that starts inside the box; hiding keeps only whole lines.
      {"(function() local function box(overflow) local t = text('aaaa bbbb cccc', { size = 20 }) "
       "t.sizing = 'fixed' t.maxWidth = 60 t.maxHeight = 30 t.overflow = overflow return t.lineCount end "
       "return box('clipped'), box('hidden'), box('visible') end)()",
       "2 1 3"},
      // The base direction follows the first strong character unless set.
      {"(function() local t = text('\\u{5d0}\\u{5d1} abc') local a = t:line(1).direction "
       "t.direction = 'ltr' local b = t:line(1).direction t.direction = 'rtl' "
       "return a, b, t:line(1).direction, text('abc'):line(1).direction end)()",
       "rtl ltr rtl ltr"},
  };
  expectShown(std::begin(cases), std::end(cases));
}

// Runs with the same paint and colour share one outline path; another colour
// or paint makes another; a run without a paint draws nothing; a paint given
// to draw draws everything at once.
TEST(TextLibrary, DrawsThroughTheRenderer) {
  rcp<File> file = fileWithFont();
  ASSERT_TRUE(file);
  // The host gets the recording factory, so the paths and paints of the script can be read back
  // from the recorded commands. It is declared before the host and therefore outlives it.
  rivetest::RecordingFactory factory;
  ScriptHost host{ScriptingVM::kDefaultMemoryLimit, 200, &factory};
  FileOwner owner(file.get());
  // 'ab' and 'cd' agree in everything and share a style. 'ef' differs only by its foregroundColor,
  // which splits it off although its paint is the same red. 'ij' has no paint, so it shows only
  // when t is drawn with green.
  const uint32_t instance = host.instantiate(R"(
return function(context)
    local font = context:font('sans')
    local red, blue, green = Paint.with({ color = 0xFFFF0000 }), Paint.with({ color = 0xFF0000FF }),
        Paint.with({ color = 0xFF00FF00 })
    local t = Text.new()
    t:append('ab', { font = font, paint = red, size = 20 })
    t:append('cd', { font = font, paint = red, size = 20 })
    t:append('ef', { font = font, paint = red, size = 20, foregroundColor = 0xFF123456 })
    t:append('gh', { font = font, paint = blue, size = 20 })
    t:append('ij', { font = font, size = 20 })
    local clipped = Text.new()
    clipped.sizing, clipped.overflow, clipped.maxWidth, clipped.maxHeight = 'fixed', 'clipped', 60, 30
    clipped:append('aaaa bbbb cccc', { font = font, paint = blue, size = 20 })
    return {
        draw = function(self, renderer)
            t:draw(renderer)
            t:draw(renderer, green)
            clipped:draw(renderer)
            print(select(2, pcall(function() t:draw(renderer, 5) end)))
        end,
    }
end)",
                                             &owner);
  ASSERT_NE(instance, 0u) << (host.errors().empty() ? "" : host.errors()[0]);
  rivetest::RecordingRenderer renderer;
  host.vm().draw(&owner, instance, &renderer);
  // The first draw gives three paths: red 'abcd', red 'ef' and blue 'gh'. Drawing with green gives
  // one, and the clipped text a clip and a path, six in all. The last draw raises on its paint
  // argument and adds nothing.
  ASSERT_EQ(renderer.commands.size(), 6u);
  // The second entry is red again: foregroundColor separates the style, but the command carries
  // the colour of the run's paint.
  const ColorInt colors[] = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(renderer.commands[i].kind, rivetest::DrawCommand::Kind::path);
    EXPECT_EQ(renderer.commands[i].paint.color, colors[i]) << i;
  }
  // The shared style holds 'abcd'; 'ef' lies to its right; all of it fills the green path.
  const AABB abcd = renderer.commands[0].path.bounds(), ef = renderer.commands[1].path.bounds(),
             all = renderer.commands[3].path.bounds();
  EXPECT_LT(abcd.maxX, ef.minX);
  // From the top origin the glyphs lie within the line: below 0, above the size's line height.
  EXPECT_GE(abcd.minY, 0.0f);
  // y grows downwards, so 20 * 1.2 = 24 bounds the lowest point of the glyphs at size 20.
  EXPECT_LE(abcd.maxY, 20 * 1.2f);
  EXPECT_NEAR(all.minX, abcd.minX, 1e-3);
  // commands[2] is the blue 'gh', the last run with a paint of its own. The green path reaches
  // further right because it also holds 'ij'.
  EXPECT_GT(all.maxX, renderer.commands[2].path.bounds().maxX);
  // A clipped text draws inside a clip of its box, then restores.
  EXPECT_EQ(renderer.commands[4].kind, rivetest::DrawCommand::Kind::clip);
  const AABB clip = renderer.commands[4].path.bounds();
  // The clip is the box itself, from the origin to maxWidth 60 and maxHeight 30, and not the
  // bounds of the glyphs.
  EXPECT_EQ(clip.minX, 0.0f);
  EXPECT_EQ(clip.minY, 0.0f);
  EXPECT_EQ(clip.maxX, 60.0f);
  EXPECT_EQ(clip.maxY, 30.0f);
  EXPECT_EQ(renderer.commands[5].kind, rivetest::DrawCommand::Kind::path);
  // Depth 1 means the path was drawn inside one open save, the one that holds the clip.
  EXPECT_EQ(renderer.commands[5].depth, 1u);
  EXPECT_GT(renderer.commands[5].path.bounds().maxY, 30.0f);  // the second line starts inside, ends outside
  // A balance of 0 means each save was matched by a restore, also after the draw that raised.
  EXPECT_EQ(renderer.balance(), 0);
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 1u);
  // The script prints the second result of pcall, which is the message. Text and renderer are the
  // first two arguments, so the wrong paint is #3. The message starts with a position, hence the
  // search.
  EXPECT_NE(prints[0].find("invalid argument #3 (Paint expected, got number)"), std::string::npos) << prints[0];
}
// The text lives outside the script's memory bound, so it keeps no more
// than layout reads: kMaxTextCodePoints code points and 65536 runs.
TEST(ScriptTextStorage, KeepsWhatLayoutReads) {
  rcp<Font> font = Font::decode(rivetest::dejaVu());
  ASSERT_TRUE(font);
  ScriptText text;
  // Each block is a little over half the limit. The first fits whole, the second is cut to what is
  // left, and the third finds no room.
  const std::vector<uint32_t> block(kMaxTextCodePoints / 2 + 7, 'a');
  for (int i = 0; i < 3; ++i) text.append(block, font, nullptr, 16, -1, 0, 0);
  size_t stored = 0;
  // The stored text is added up run by run, so a length that was capped while the runs kept more
  // would be noticed.
  for (const ScriptText::Run& run : text.runs()) stored += run.text.size();
  EXPECT_EQ(stored, kMaxTextCodePoints);
  EXPECT_EQ(text.length(), kMaxTextCodePoints);
  // Read before clear, which counts as a change itself: 1 + 70000 appends = 70001. The 4464
  // appends past the 65536th store nothing and still count.
  const uint64_t before = text.changes();
  text.clear();
  // The text was full before clear, so these appends also show that clearing gives the room back.
  // One code point for each run makes the final length equal to the number of runs.
  for (int i = 0; i < 70000; ++i) text.append({'b'}, font, nullptr, 16, -1, 0, 0);
  EXPECT_EQ(text.runs().size(), 65536u);
  // Font, paint and settings are the same for all runs, so they share a single style.
  EXPECT_EQ(text.styleCount(), 1u);
  EXPECT_EQ(text.changes(), before + 70001);  // every append counts as a change
  EXPECT_EQ(text.length(), 65536u);
}

// A colour glyph is drawn by its font (an emoji's bitmap), not as an outline
// through the run's paint.
TEST(TextLibrary, DrawsColourGlyphsByTheirFont) {
  const std::vector<uint8_t> emoji = rivetest::readFile("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
  // The font comes from the system, so a machine without it skips the test and does not fail.
  if (emoji.empty()) GTEST_SKIP() << "no Noto Color Emoji";
  rcp<File> file = fileWithFont();
  ASSERT_TRUE(file);
  // This replaces DejaVu in the asset, so the script's 'sans' is the emoji font. It has to come
  // before instantiate, because the generator fetches the font while it runs.
  static_cast<FontAsset*>(file->assets().at(0))->font(Font::decode(emoji));
  rivetest::RecordingFactory factory;
  ScriptHost host{ScriptingVM::kDefaultMemoryLimit, 200, &factory};
  FileOwner owner(file.get());
  const uint32_t instance = host.instantiate(R"(
return function(context)
    local t = Text.new()
    t:append('\u{1F600}', { font = context:font('sans'), paint = Paint.new(), size = 40 })
    print(t:line(1):glyph(1).isColor)
    return { draw = function(self, renderer) t:draw(renderer) end }
end)",
                                             &owner);
  ASSERT_NE(instance, 0u) << (host.errors().empty() ? "" : host.errors()[0]);
  rivetest::RecordingRenderer renderer;
  host.vm().draw(&owner, instance, &renderer);
  ASSERT_EQ(renderer.commands.size(), 1u);
  // The single command is an image, so no outline path was drawn besides it.
  EXPECT_EQ(renderer.commands[0].kind, rivetest::DrawCommand::Kind::image);
  EXPECT_EQ(renderer.balance(), 0);
  // The line was printed while the generator ran; drawing printed nothing more.
  EXPECT_EQ(host.prints(), std::vector<std::string>{"true"});
}
}  // namespace
}  // namespace rive::test
