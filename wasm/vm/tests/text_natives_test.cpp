// "rive_text_v1" over a forwarding WAT module and the text engine, with
// DejaVu Sans and DejaVu Serif (fonts-dejavu-core): runs and styles, the
// layout record, the line, run and glyph cells and their font handles,
// carets, hit tests, selections, bounds and drawing.
#include "host_module.h"

#include "host_objects.h"
#include "script_text.h"
#include "rive/text/font.hpp"
#include "rive_test_renderer/recording_renderer.hpp"

#include <fstream>
#include <iterator>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"text", "new", "", 'i'},        {"text", "release", "i"},
    {"text", "append", "iiiiifffi"}, {"text", "clear", "i"},
    {"text", "layout", "iii"},       {"text", "draw", "iii"},
    {"text", "bounds", "iii"},       {"text", "length", "i", 'i'},
    {"text", "lines", "iii", 'i'},   {"text", "runs", "iii", 'i'},
    {"text", "glyphs", "iii", 'i'},  {"text", "hit_test", "iff", 'i'},
    {"text", "caret", "iiii", 'i'},  {"text", "selection_rects", "iiiii", 'i'},
    {"paint", "new", "", 'i'},       {"paint", "color", "ii"},
};

rive::rcp<rive::Font> loadFont(const char* name) {
  std::ifstream in(std::string("/usr/share/fonts/truetype/dejavu/") + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return rive::Font::decode(rive::Span<const uint8_t>(bytes.data(), bytes.size()));
}

constexpr uint32_t kData = 8192;   // strings and records
constexpr uint32_t kOut = 16384;   // results
constexpr uint32_t kArgs = 12288;  // the nine arguments of append

// Exports take at most eight cells: "append_at" reads append's nine from
// memory and calls it (the third import).
const char* kAppendAt = R"( (func (export "append_at") (param i32)
   (call $f2 (i32.load (local.get 0)) (i32.load offset=4 (local.get 0)) (i32.load offset=8 (local.get 0))
     (i32.load offset=12 (local.get 0)) (i32.load offset=16 (local.get 0)) (f32.load offset=20 (local.get 0))
     (f32.load offset=24 (local.get 0)) (f32.load offset=28 (local.get 0)) (i32.load offset=32 (local.get 0))))
)";

// Cells of one layout record: sizing, overflow, align, wrap, word break,
// origin, direction, then max width, max height, paragraph spacing.
std::vector<uint32_t> layoutRecord(std::vector<uint32_t> settings, float maxWidth, float maxHeight, float spacing = 0) {
  settings.insert(settings.end(), {bits(maxWidth), bits(maxHeight), bits(spacing)});
  return settings;
}

class TextNatives : public testing::Test {
 protected:
  void SetUp() override {
    sans = loadFont("DejaVuSans.ttf");
    serif = loadFont("DejaVuSerif.ttf");
    ASSERT_TRUE(sans && serif);
    s = startWat(forwardingModule(kImports, kAppendAt));
    ASSERT_TRUE(s->vm) << s->error;
    s->vm->factory = &factory;
    sansHandle = uint32_t(rive::addFontHandle(*s->vm, sans));
    serifHandle = uint32_t(rive::addFontHandle(*s->vm, serif));
    renderer = s->vm->handles.add(HostHandleKind::renderer, &rendererRecord);
  }
  void TearDown() override {
    if (s && s->vm) s->vm->handles.remove(renderer, HostHandleKind::renderer);
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  void append(uint32_t text, const std::string& utf8, uint32_t font, float size, uint32_t paint = 0, uint32_t key = 0,
              float letterSpacing = 0) {
    s->vm->writeMemory(kData, utf8.data(), uint32_t(utf8.size()));
    const std::vector<uint32_t> args = {text,       kData,       uint32_t(utf8.size()), font, paint,
                                        bits(size), bits(-1.0f), bits(letterSpacing),   key};
    s->vm->writeMemory(kArgs, args.data(), uint32_t(args.size() * 4));
    call("append_at", {kArgs});
  }
  void layout(uint32_t text, const std::vector<uint32_t>& record) {
    s->vm->writeMemory(kData, record.data(), uint32_t(record.size() * 4));
    call("text.layout", {text, kData, uint32_t(record.size() * 4)});
  }
  // One of the cell arrays, read whole.
  std::vector<uint32_t> cells(const char* native, uint32_t text) {
    const uint32_t n = call(native, {text, kOut, 0});
    EXPECT_EQ(call(native, {text, kOut, n}), n);
    return at(kOut, n);
  }
  std::vector<uint32_t> at(uint32_t offset, uint32_t count) {
    std::vector<uint32_t> v(count);
    if (count) std::memcpy(v.data(), s->vm->memoryAt(offset, count * 4), count * 4);
    return v;
  }
  void junk(uint32_t offset, uint32_t count) {
    std::vector<uint32_t> v(count, 0xEEEEEEEE);
    s->vm->writeMemory(offset, v.data(), count * 4);
  }
  rive::ScriptText* textRecord(uint32_t text) {
    auto* record = s->vm->handles.get<rive::HostText>(text, HostHandleKind::text);
    return record ? record->text.get() : nullptr;
  }
  bool liveFont(uint32_t handle) {
    return s->vm->handles.get<rive::FontGlyphCache>(handle, HostHandleKind::font) != nullptr;
  }

  rive::rcp<rive::Font> sans, serif;
  rivetest::RecordingFactory factory;
  rivetest::RecordingRenderer recorder;
  rive::HostRenderer rendererRecord{&recorder, 0};
  std::unique_ptr<Started> s;
  uint32_t sansHandle = 0, serifHandle = 0, renderer = 0;
};

}  // namespace

TEST_F(TextNatives, CellsDescribeLinesRunsAndGlyphs) {
  const uint32_t text = call("text.new");
  ASSERT_NE(text, 0u);
  append(text, "ab", sansHandle, 20);
  append(text, "c", sansHandle, 10);
  EXPECT_EQ(call("text.length", {text}), 3u);

  const std::vector<uint32_t> lines = cells("text.lines", text);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(std::vector<uint32_t>(lines.begin(), lines.begin() + 5), (std::vector<uint32_t>{0, 3, 0, 0, 3}));
  const float top = floatOf(lines[6]), baseline = floatOf(lines[7]), bottom = floatOf(lines[8]);
  EXPECT_LT(top, baseline);
  EXPECT_LT(baseline, bottom);

  // Two runs of one font: two run records, one font handle.
  const std::vector<uint32_t> runs = cells("text.runs", text);
  ASSERT_EQ(runs.size(), 10u);
  EXPECT_EQ(runs[0], runs[5]);
  EXPECT_TRUE(liveFont(runs[0]));
  EXPECT_NE(runs[0], sansHandle);  // the text's own handle
  EXPECT_EQ(floatOf(runs[2]), 20.0f);
  EXPECT_EQ(floatOf(runs[7]), 10.0f);
  EXPECT_EQ(runs[1], 0u);

  // Glyphs in order, each placed after the advance of the one before.
  const std::vector<uint32_t> glyphs = cells("text.glyphs", text);
  ASSERT_EQ(glyphs.size(), 21u);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t* g = &glyphs[7 * i];
    EXPECT_EQ(g[1], i);                  // text index
    EXPECT_EQ(g[2], i < 2 ? 0u : 1u);    // run record
    EXPECT_EQ(g[3], 0u);                 // left to right, no colour
    EXPECT_EQ(floatOf(g[5]), baseline);  // on the baseline
    EXPECT_GT(floatOf(g[6]), 0.0f);
    if (i) {
      EXPECT_FLOAT_EQ(floatOf(g[4]), floatOf(g[4 - 7]) + floatOf(g[6 - 7]));
    }
  }
  EXPECT_NE(glyphs[0], glyphs[7]);  // a and b are different glyphs

  // Unchanged: the same cells and handles again; too few cells copy nothing.
  EXPECT_EQ(cells("text.lines", text), lines);
  EXPECT_EQ(cells("text.runs", text), runs);
  junk(kOut, 9);
  EXPECT_EQ(call("text.lines", {text, kOut, 8}), 9u);
  EXPECT_EQ(at(kOut, 1)[0], 0xEEEEEEEEu);
}

TEST_F(TextNatives, FontHandlesLastWhileARunUsesTheFont) {
  const uint32_t text = call("text.new");
  append(text, "one", sansHandle, 12);
  const uint32_t sansRun = cells("text.runs", text)[0];
  ASSERT_TRUE(liveFont(sansRun));

  // Another font after clear: a new handle, and the old one goes.
  call("text.clear", {text});
  append(text, "two", serifHandle, 12);
  const std::vector<uint32_t> runs = cells("text.runs", text);
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_NE(runs[0], sansRun);
  EXPECT_TRUE(liveFont(runs[0]));
  EXPECT_FALSE(liveFont(sansRun));
  EXPECT_EQ(s->vm->handles.get<rive::FontGlyphCache>(runs[0], HostHandleKind::font)->font.get(), serif.get());

  // A run appended with the same font keeps that handle.
  append(text, " more", serifHandle, 14);
  EXPECT_EQ(cells("text.runs", text)[0], runs[0]);

  // Release takes the text's font handles with it; the module's stay.
  const size_t live = s->vm->handles.liveCount();
  call("text.release", {text});
  EXPECT_EQ(s->vm->handles.liveCount(), live - 2);
  EXPECT_FALSE(liveFont(runs[0]));
  EXPECT_TRUE(liveFont(serifHandle));
  EXPECT_EQ(textRecord(text), nullptr);
}

TEST_F(TextNatives, LayoutRecordSetsWhatIsValidAndChanged) {
  const uint32_t text = call("text.new");
  rive::ScriptText* t = textRecord(text);
  ASSERT_TRUE(t);
  layout(text, layoutRecord({2, 3, 1, 0, 1, 1, 2}, 100, 50, 4));
  const rive::ScriptText::Settings& s1 = t->settings();
  EXPECT_EQ(s1.sizing, rive::TextSizing::fixed);
  EXPECT_EQ(s1.overflow, rive::TextOverflow::ellipsis);
  EXPECT_EQ(s1.align, rive::TextAlign::right);
  EXPECT_EQ(s1.wordBreak, 1);
  EXPECT_EQ(s1.origin, rive::TextOrigin::baseline);
  EXPECT_EQ(s1.direction, 2);
  EXPECT_EQ(s1.maxWidth, 100.0f);
  EXPECT_EQ(s1.paragraphSpacing, 4.0f);

  // Out-of-range values keep theirs; start keeps right underneath.
  const uint64_t before = t->changes();
  layout(text, layoutRecord({3, 4, 3, 2, 3, 2, 3}, 100, 50, 4));
  EXPECT_EQ(t->settings().sizing, rive::TextSizing::fixed);
  EXPECT_EQ(t->settings().overflow, rive::TextOverflow::ellipsis);
  EXPECT_EQ(t->settings().align, rive::TextAlign::right);
  EXPECT_EQ(t->settings().logicalAlign, 1);
  EXPECT_EQ(t->settings().wrap, rive::TextWrap::wrap);
  EXPECT_EQ(t->changes(), before + 1);  // only the alignment changed
  layout(text, layoutRecord({3, 4, 3, 2, 3, 2, 3}, 100, 50, 4));
  EXPECT_EQ(t->changes(), before + 1);
  // A record under 40 bytes changes nothing.
  const std::vector<uint32_t> short_ = layoutRecord({0, 0, 0, 0, 0, 0, 0}, 1, 1);
  s->vm->writeMemory(kData, short_.data(), 40);
  call("text.layout", {text, kData, 39});
  EXPECT_EQ(t->settings().sizing, rive::TextSizing::fixed);
}

TEST_F(TextNatives, LayoutWrapsAlignsAndCuts) {
  // "aaaa bbbb cccc" at 20 units a line of its width in each case.
  struct Case {
    const char* what;
    std::vector<uint32_t> settings;
    float widthInWords, heightInLines;
    uint32_t lines;
    bool ellipsis;
  };
  const Case cases[] = {
      {"auto width: one line", {0, 0, 0, 0, 0, 0, 0}, 1.2f, 0, 1, false},
      {"auto height wraps", {1, 0, 0, 0, 0, 0, 0}, 1.2f, 0, 3, false},
      {"no wrap", {1, 0, 0, 1, 0, 0, 0}, 1.2f, 0, 1, false},
      {"fixed, visible overflow", {2, 0, 0, 0, 0, 0, 0}, 1.2f, 1.5f, 3, false},
      {"fixed, hidden overflow", {2, 1, 0, 0, 0, 0, 0}, 1.2f, 1.5f, 1, false},
      {"fixed, ellipsis", {2, 3, 0, 0, 0, 0, 0}, 1.2f, 1.5f, 1, true},
  };
  // The width of a word, the height of a line and the ellipsis glyph.
  const uint32_t probe = call("text.new");
  append(probe, "aaaa", sansHandle, 20);
  const std::vector<uint32_t> probeGlyphs = cells("text.glyphs", probe), probeLine = cells("text.lines", probe);
  const float word = floatOf(probeGlyphs[21 + 4]) + floatOf(probeGlyphs[21 + 6]);
  const float lineHeight = floatOf(probeLine[8]) - floatOf(probeLine[6]);
  call("text.clear", {probe});
  append(probe, "\xE2\x80\xA6", sansHandle, 20);
  const uint32_t ellipsisGlyph = cells("text.glyphs", probe)[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t text = call("text.new");
    append(text, "aaaa bbbb cccc", sansHandle, 20);
    layout(text, layoutRecord(c.settings, c.widthInWords * word, c.heightInLines * lineHeight));
    EXPECT_EQ(cells("text.lines", text).size(), 9 * c.lines);
    const std::vector<uint32_t> glyphs = cells("text.glyphs", text);
    ASSERT_FALSE(glyphs.empty());
    EXPECT_EQ(glyphs[glyphs.size() - 7] == ellipsisGlyph, c.ellipsis);
    call("text.release", {text});
  }

  // Right alignment places a short line against the right edge.
  const uint32_t text = call("text.new");
  append(text, "aaaa", sansHandle, 20);
  layout(text, layoutRecord({2, 0, 1, 0, 0, 0, 0}, 3 * word, 100));
  EXPECT_NEAR(floatOf(cells("text.lines", text)[5]), 2 * word, 0.01f);
  // Baseline origin puts the first baseline at 0.
  layout(text, layoutRecord({2, 0, 1, 0, 0, 1, 0}, 3 * word, 100));
  EXPECT_EQ(floatOf(cells("text.lines", text)[7]), 0.0f);
}

TEST_F(TextNatives, CaretsHitTestsAndSelections) {
  const uint32_t text = call("text.new");
  append(text, "ab", sansHandle, 20);
  append(text, "\xF0\x9F\x98\x80", sansHandle, 20);  // above U+FFFF: one index
  EXPECT_EQ(call("text.length", {text}), 3u);
  call("text.clear", {text});
  append(text, "abc", sansHandle, 20);
  const std::vector<uint32_t> g = cells("text.glyphs", text), lines = cells("text.lines", text);
  const float baseline = floatOf(lines[7]);
  const float x1 = floatOf(g[7 + 4]), end = floatOf(g[14 + 4]) + floatOf(g[14 + 6]);

  // The caret at each index, and at the end; none past it or in 2 cells.
  junk(kOut, 3);
  EXPECT_EQ(call("text.caret", {text, 0, kOut, 2}), 0u);
  EXPECT_EQ(at(kOut, 1)[0], 0xEEEEEEEEu);
  const struct {
    uint32_t index;
    bool found;
    float x;
  } carets[] = {{0, true, 0}, {1, true, x1}, {3, true, end}, {4, false, 0}};
  for (const auto& c : carets) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(call("text.caret", {text, c.index, kOut, 3}), c.found ? 1u : 0u);
    if (!c.found) continue;
    const auto cell = at(kOut, 3);
    EXPECT_FLOAT_EQ(floatOf(cell[0]), c.x);
    EXPECT_FLOAT_EQ(floatOf(cell[1]), baseline - 20 * sans->ascent());
    EXPECT_FLOAT_EQ(floatOf(cell[2]), baseline + 20 * sans->descent());
  }

  // Hit tests: the nearest caret position on the nearest line.
  const struct {
    float x, y;
    uint32_t index;
  } hits[] = {{-50, baseline, 0}, {x1 + 0.1f, baseline, 1}, {end + 50, baseline, 3}, {x1, baseline + 500, 1}};
  for (const auto& h : hits) EXPECT_EQ(call("text.hit_test", {text, bits(h.x), bits(h.y)}), h.index) << h.x;

  // Selecting b and c: one rectangle each, over the glyph's advance.
  junk(kOut, 8);
  EXPECT_EQ(call("text.selection_rects", {text, 3, 1, kOut, 7}), 8u);
  EXPECT_EQ(at(kOut, 1)[0], 0xEEEEEEEEu);
  ASSERT_EQ(call("text.selection_rects", {text, 3, 1, kOut, 8}), 8u);
  const auto rects = at(kOut, 8);
  EXPECT_FLOAT_EQ(floatOf(rects[0]), x1);
  EXPECT_FLOAT_EQ(floatOf(rects[2]), floatOf(g[14 + 4]));
  EXPECT_FLOAT_EQ(floatOf(rects[6]), end);
  EXPECT_FLOAT_EQ(floatOf(rects[1]), baseline - 20 * sans->ascent());
  EXPECT_EQ(call("text.selection_rects", {text, 1, 1, kOut, 8}), 0u);
}

TEST_F(TextNatives, RightToLeftTextIsMarked) {
  const uint32_t text = call("text.new");
  append(text, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", sansHandle, 20);  // Hebrew, 4 letters
  const auto lines = cells("text.lines", text), runs = cells("text.runs", text), glyphs = cells("text.glyphs", text);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], 1u);
  EXPECT_EQ(runs[1], 1u);
  ASSERT_EQ(glyphs.size(), 28u);
  // Visual order: the first character's glyph is drawn last, at the right.
  EXPECT_EQ(glyphs[1], 3u);
  EXPECT_EQ(glyphs[21 + 1], 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(glyphs[7 * i + 3] & 1, 1u);
  // The caret before the first character is at the right edge.
  ASSERT_EQ(call("text.caret", {text, 0, kOut, 3}), 1u);
  EXPECT_FLOAT_EQ(floatOf(at(kOut, 1)[0]), floatOf(glyphs[21 + 4]) + floatOf(glyphs[21 + 6]));
}

TEST_F(TextNatives, DrawsEachStyleWithItsPaintOrAllWithOne) {
  const uint32_t red = call("paint.new"), blue = call("paint.new"), over = call("paint.new");
  call("paint.color", {red, 0xFFFF0000});
  call("paint.color", {blue, 0xFF0000FF});
  call("paint.color", {over, 0xFF00FF00});
  const uint32_t text = call("text.new");
  append(text, "ab", sansHandle, 20, red, 1);
  append(text, "cd", serifHandle, 20, blue, 1);
  append(text, "ef", sansHandle, 20, red, 1);  // the first style again
  append(text, "gh", sansHandle, 20, red, 2);  // another key: another style
  append(text, "ij", sansHandle, 20, 0, 0);    // no paint: not drawn
  call("text.draw", {text, renderer, 0});
  const auto paths = recorder.paths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0]->paint.color, 0xFFFF0000u);
  EXPECT_EQ(paths[1]->paint.color, 0xFF0000FFu);
  EXPECT_EQ(paths[2]->paint.color, 0xFFFF0000u);
  const rive::AABB redBox = paths[0]->path.bounds(), blueBox = paths[1]->path.bounds();
  EXPECT_LT(redBox.minX, blueBox.minX);
  EXPECT_GT(redBox.maxX, blueBox.maxX);  // "ef" lies right of "cd"

  // One paint for everything, the unpainted run included.
  recorder.commands.clear();
  call("text.draw", {text, renderer, over});
  ASSERT_EQ(recorder.paths().size(), 1u);
  EXPECT_EQ(recorder.paths()[0]->paint.color, 0xFF00FF00u);
  EXPECT_GT(recorder.paths()[0]->path.bounds().maxX, redBox.maxX);

  // Bounds span the line; 3 cells write nothing.
  junk(kOut, 4);
  call("text.bounds", {text, kOut, 3});
  EXPECT_EQ(at(kOut, 1)[0], 0xEEEEEEEEu);
  call("text.bounds", {text, kOut, 4});
  const auto box = at(kOut, 4);
  const auto line = cells("text.lines", text);
  EXPECT_EQ(floatOf(box[1]), floatOf(line[6]));
  EXPECT_EQ(floatOf(box[3]), floatOf(line[8]));
  EXPECT_GE(floatOf(box[2]), recorder.paths()[0]->path.bounds().maxX - 2);
}

TEST_F(TextNatives, NoObjectIsQuiet) {
  const uint32_t text = call("text.new");
  call("text.release", {text});
  junk(kOut, 8);
  append(text, "x", sansHandle, 12);
  // A stale font does nothing; a stale paint draws with none.
  const uint32_t live = call("text.new");
  append(live, "x", text, 12);
  EXPECT_EQ(call("text.length", {live}), 0u);
  for (const char* native : {"text.lines", "text.runs", "text.glyphs"})
    EXPECT_EQ(call(native, {text, kOut, 8}), 0u) << native;
  EXPECT_EQ(call("text.length", {text}), 0u);
  EXPECT_EQ(call("text.hit_test", {text, 0, 0}), 0u);
  EXPECT_EQ(call("text.caret", {text, 0, kOut, 3}), 0u);
  EXPECT_EQ(call("text.selection_rects", {text, 0, 1, kOut, 8}), 0u);
  call("text.bounds", {text, kOut, 4});
  call("text.draw", {text, renderer, 0});
  call("text.clear", {text});
  call("text.release", {text});
  EXPECT_EQ(at(kOut, 8), std::vector<uint32_t>(8, 0xEEEEEEEE));
  EXPECT_TRUE(recorder.commands.empty());
  // Cells outside memory trap.
  EXPECT_EQ(s->code("text.lines", {live, 2 * 65536 - 8, 4}), rive::kExportFailed);
}
