// "rive_font_v1" and the font and blob values of "rive_data_v1" over a
// forwarding WAT module, with DejaVu Sans (fonts-dejavu-core) and Inter's
// variable font (fonts-inter-variable): decoding, metrics, style, axes and
// their values, variants, features, glyph outlines, fonts from the scene
// file's assets, and values that hold fonts and blobs.
#include "host_module.h"

#include "host_objects.h"
#include "rive/file.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <fstream>
#include <iterator>

using namespace vmtest;
using rive::HostHandleKind;

namespace {

const std::vector<HostImport> kImports = {
    {"font", "from_asset", "iii", 'i'},
    {"font", "decode", "ii", 'i'},
    {"font", "release", "i"},
    {"font", "metrics", "iii"},
    {"font", "weight", "i", 'i'},
    {"font", "is_italic", "i", 'i'},
    {"font", "axis_count", "i", 'i'},
    {"font", "axis", "iiii"},
    {"font", "axis_value", "ii", 'f'},
    {"font", "features", "iii", 'i'},
    {"font", "has_glyph", "ii", 'i'},
    {"font", "with_options", "iiiii", 'i'},
    {"font", "glyph_verbs", "iiii", 'i'},
    {"font", "glyph_points", "iiii", 'i'},
    {"data", "font_get", "i", 'i'},
    {"data", "font_set", "ii"},
    {"data", "font_release", "i"},
    {"data", "blob_present", "i", 'i'},
    {"data", "blob_get", "iii", 'i'},
    {"data", "blob_name", "iii", 'i'},
    {"data", "blob_set", "iii"},
    {"data", "blob_clear", "i"},
    {"data", "vmi_property", "iiiii", 'i'},
    {"image", "from_asset", "iii", 'i'},
    {"image", "width", "i", 'i'},
    {"blob", "asset_bytes", "iiiii", 'i'},
};

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

constexpr uint32_t tag(const char (&t)[5]) {
  return uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]);
}

// A file with the font asset "sans" (DejaVu, asset 0), the blob asset
// "note" (asset 1), the image "pic", two blobs "twice" (the first empty)
// and a view model {face: font, data: blob}.
rive::rcp<rive::File> sceneFile(const std::vector<uint8_t>& font) {
  rivwriter::Writer w;  // assets are named by key 203
  w.object(23).end();
  w.object(141).stringProp(203, "sans").end();
  w.object(106).bytesProp(212, font).end();
  w.object(649).stringProp(203, "note").end();
  w.object(106).bytesProp(212, {1, 2, 3}).end();
  w.object(105).stringProp(203, "pic").end();
  w.object(106).bytesProp(212, {9, 9}).end();
  w.object(649).stringProp(203, "twice").end();  // no bytes
  w.object(649).stringProp(203, "twice").end();
  w.object(106).bytesProp(212, {7}).end();
  w.object(435).stringProp(557, "holder").end();
  w.object(1034).stringProp(557, "face").end();
  w.object(1043).stringProp(557, "data").end();
  w.object(1).stringProp(4, "board").end();
  static rivetest::RecordingFactory factory;
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory);
}

struct Object : rive::ScriptedObject {
  rive::File* scene = nullptr;
  rive::File* file() const override { return scene; }
};

constexpr uint32_t kData = 8192;     // arguments
constexpr uint32_t kOut = 4096;      // results
constexpr uint32_t kFontAt = 16384;  // font bytes, up to the end of memory

class FontNatives : public testing::Test {
 protected:
  void SetUp() override {
    dejaVu = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    inter = readFile("/usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
    ASSERT_FALSE(dejaVu.empty());
    ASSERT_FALSE(inter.empty());
    // Room for Inter's bytes in module memory.
    const uint32_t pages = uint32_t((kFontAt + inter.size()) / 65536 + 1);
    std::string text = forwardingModule(kImports);
    const std::string memory = "(memory (export \"memory\") 2)";
    text.replace(text.find(memory), memory.size(), "(memory (export \"memory\") " + std::to_string(pages) + ")");
    s = startWat(text);
    ASSERT_TRUE(s->vm) << s->error;
    file = sceneFile(dejaVu);
    ASSERT_TRUE(file);
    object.scene = file.get();
    s->vm->file = file.get();
    context = s->vm->handles.add(HostHandleKind::objectContext, &object);
  }
  void TearDown() override {
    if (s && s->vm) s->vm->handles.remove(context, HostHandleKind::objectContext);
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  uint32_t memoryEnd() {
    uint32_t pages = 0, maximum = 0;
    s->vm->memoryPages(&pages, &maximum);
    return pages * 65536;
  }
  uint32_t decode(const std::vector<uint8_t>& bytes) {
    s->vm->writeMemory(kFontAt, bytes.data(), uint32_t(bytes.size()));
    return call("font.decode", {kFontAt, uint32_t(bytes.size())});
  }
  uint32_t text(const std::string& t) {
    s->vm->writeMemory(kData, t.data(), uint32_t(t.size()));
    return kData;
  }
  template <class T>
  std::vector<T> at(uint32_t offset, uint32_t count) {
    std::vector<T> v(count);
    std::memcpy(v.data(), s->vm->memoryAt(offset, count * sizeof(T)), count * sizeof(T));
    return v;
  }
  void fill(uint32_t offset, uint32_t bytes) {
    std::vector<uint8_t> junk(bytes, 0xEE);
    s->vm->writeMemory(offset, junk.data(), bytes);
  }

  std::vector<uint8_t> dejaVu, inter;
  rive::rcp<rive::File> file;
  Object object;
  std::unique_ptr<Started> s;
  uint32_t context = 0;
};

TEST_F(FontNatives, DecodedFontsGiveMetricsStyleAndGlyphs) {
  EXPECT_EQ(decode({1, 2, 3, 4}), 0u);
  const uint32_t sans = decode(dejaVu);
  ASSERT_NE(sans, 0u);
  call("font.metrics", {sans, kOut, 4});
  const auto m = at<float>(kOut, 4);
  EXPECT_LT(m[0], 0.0f);  // ascent, above the baseline
  EXPECT_GT(m[1], 0.0f);  // descent
  EXPECT_LT(m[2], m[3]);  // cap height reaches higher than x-height
  EXPECT_LT(m[3], 0.0f);
  fill(kOut, 16);
  call("font.metrics", {sans, kOut, 3});
  EXPECT_EQ(at<uint32_t>(kOut, 1)[0], 0xEEEEEEEEu);
  EXPECT_EQ(call("font.weight", {sans}), 400u);
  EXPECT_EQ(call("font.is_italic", {sans}), 0u);
  EXPECT_EQ(call("font.is_italic", {decode(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"))}), 1u);
  EXPECT_EQ(call("font.has_glyph", {sans, 'A'}), 1u);
  EXPECT_EQ(call("font.has_glyph", {sans, 0x10FFFD}), 0u);
  EXPECT_EQ(call("font.axis_count", {sans}), 0u);
  EXPECT_EQ(call("font.axis_value", {sans, tag("wght")}), bits(0));

  // Features: the count, and the tags only when they all fit.
  const uint32_t count = call("font.features", {sans, kOut, 0});
  ASSERT_GT(count, 0u);
  fill(kOut, 4);
  EXPECT_EQ(call("font.features", {sans, kOut, count - 1}), count);
  EXPECT_EQ(at<uint32_t>(kOut, 1)[0], 0xEEEEEEEEu);
  EXPECT_EQ(call("font.features", {sans, kOut, count}), count);
  const auto tags = at<uint32_t>(kOut, count);
  EXPECT_NE(std::find(tags.begin(), tags.end(), tag("kern")), tags.end());

  // The outline of a glyph, read as verbs then points.
  const rive::RawPath& outline =
      s->vm->handles.get<rive::FontGlyphCache>(sans, HostHandleKind::font)->font->glyphPath(36);
  const uint32_t verbs = call("font.glyph_verbs", {sans, 36, kOut, 0});
  ASSERT_GT(verbs, 0u);
  EXPECT_EQ(verbs, outline.verbs().size());
  EXPECT_EQ(call("font.glyph_verbs", {sans, 36, kOut, verbs}), verbs);
  EXPECT_EQ(at<uint8_t>(kOut, 1)[0], 0u);  // a move first
  fill(kOut, 4);
  const uint32_t floats = call("font.glyph_points", {sans, 36, kOut, 0});
  EXPECT_EQ(floats, outline.points().size() * 2);
  EXPECT_EQ(at<uint32_t>(kOut, 1)[0], 0xEEEEEEEEu);
  EXPECT_EQ(call("font.glyph_points", {sans, 36, kOut, floats}), floats);
  EXPECT_EQ(at<float>(kOut, 2), (std::vector<float>{outline.points()[0].x, outline.points()[0].y}));
  EXPECT_EQ(s->code("font.glyph_points", {sans, 36, memoryEnd() - 8, floats}), rive::kExportFailed);

  // Released twice, through either module's row: the second does nothing.
  call("font.release", {sans});
  call("data.font_release", {sans});
  EXPECT_EQ(call("font.weight", {sans}), 0u);
}

TEST_F(FontNatives, VariableAxesAndVariants) {
  const uint32_t vf = decode(inter);
  ASSERT_NE(vf, 0u);
  const uint32_t axes = call("font.axis_count", {vf});
  ASSERT_GE(axes, 1u);
  // Find the weight axis among the records.
  float defaultWeight = -1, maxWeight = -1;
  for (uint32_t i = 0; i < axes; ++i) {
    call("font.axis", {vf, i, kOut, 4});
    if (at<uint32_t>(kOut, 1)[0] != tag("wght")) continue;
    const auto r = at<float>(kOut + 4, 3);
    defaultWeight = r[1];
    maxWeight = r[2];
  }
  ASSERT_GT(maxWeight, defaultWeight);
  fill(kOut, 16);
  call("font.axis", {vf, axes, kOut, 4});  // past the last axis: nothing
  EXPECT_EQ(at<uint32_t>(kOut, 1)[0], 0xEEEEEEEEu);
  EXPECT_EQ(floatOf(call("font.axis_value", {vf, tag("wght")})), defaultWeight);
  EXPECT_EQ(call("font.axis_value", {vf, tag("zzzz")}), bits(0));
  // Three axis cells: only the first pair counts.
  const std::vector<uint32_t> cells = {tag("wght"), bits(maxWeight), tag("wght")};
  s->vm->writeMemory(kData, cells.data(), 12);
  const uint32_t bold = call("font.with_options", {vf, kData, 3, kData, 0});
  ASSERT_NE(bold, 0u);
  EXPECT_EQ(floatOf(call("font.axis_value", {bold, tag("wght")})), maxWeight);
  EXPECT_EQ(floatOf(call("font.axis_value", {vf, tag("wght")})), defaultWeight);
  EXPECT_EQ(call("font.with_options", {0, kData, 2, kData, 0}), 0u);
}

TEST_F(FontNatives, FontsImagesAndBlobsFromTheFilesAssets) {
  EXPECT_NE(call("font.from_asset", {context, text("sans"), 4}), 0u);
  EXPECT_EQ(call("font.from_asset", {context, text("note"), 4}), 0u);  // a blob, not a font
  EXPECT_EQ(call("font.from_asset", {context, text("Sans"), 4}), 0u);
  EXPECT_EQ(call("font.from_asset", {0, text("sans"), 4}), 0u);
  // Images and blob bytes by name.
  EXPECT_EQ(call("image.width", {call("image.from_asset", {context, text("pic"), 3})}), 16u);
  EXPECT_EQ(call("image.from_asset", {context, text("sans"), 4}), 0u);
  fill(kOut, 4);
  EXPECT_EQ(call("blob.asset_bytes", {context, text("note"), 4, kOut, 2}), 3u);  // too small: nothing copied
  EXPECT_EQ(at<uint32_t>(kOut, 1)[0], 0xEEEEEEEEu);
  EXPECT_EQ(call("blob.asset_bytes", {context, text("note"), 4, kOut, 3}), 3u);
  EXPECT_EQ(at<uint8_t>(kOut, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(call("blob.asset_bytes", {context, text("twice"), 5, kOut, 3}), 1u);  // the one with bytes
  EXPECT_EQ(call("blob.asset_bytes", {context, text("pic"), 3, kOut, 3}), 0u);
  EXPECT_EQ(s->code("blob.asset_bytes", {context, text("note"), 4, memoryEnd() - 1, 3}), rive::kExportFailed);
}

TEST_F(FontNatives, ValuesHoldFontsAndBlobs) {
  auto holder = file->createViewModelInstance(file->viewModels().at(0));
  ASSERT_TRUE(holder);
  const uint32_t vmi = s->vm->handles.add(HostHandleKind::viewModelInstance, new rive::HostViewModelInstance{holder});
  auto property = [&](const char* name) {
    return call("data.vmi_property", {vmi, text(name), uint32_t(strlen(name)), 0, 0});
  };
  const uint32_t face = property("face"), data = property("data");
  ASSERT_NE(face, 0u);
  ASSERT_NE(data, 0u);
  auto* faceValue = holder->propertyValue("face")->as<rive::ViewModelInstanceAssetFont>();
  auto* dataValue = holder->propertyValue("data")->as<rive::ViewModelInstanceAssetBlob>();

  // The value names the file's asset 0 by index: its font is the asset's.
  faceValue->propertyValue(0);
  const uint32_t fromFile = call("data.font_get", {face});
  ASSERT_NE(fromFile, 0u);
  // A decoded font set on the value wins; the index goes.
  const uint32_t sans = decode(dejaVu);
  call("data.font_set", {face, sans});
  EXPECT_EQ(faceValue->propertyValue(), rive::ViewModelInstanceAssetFont::noAsset);
  EXPECT_EQ(faceValue->font(), s->vm->handles.get<rive::FontGlyphCache>(sans, HostHandleKind::font)->font.get());
  call("data.font_set", {face, 0});  // none
  EXPECT_EQ(call("data.font_get", {face}), 0u);

  // Blobs: the file's at the index, then a value's own, then none.
  dataValue->propertyValue(1);
  EXPECT_EQ(call("data.blob_present", {data}), 1u);
  EXPECT_EQ(call("data.blob_get", {data, kOut, 2}), 3u);
  EXPECT_EQ(at<uint8_t>(kOut, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(call("data.blob_name", {data, kOut, 8}), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(kOut, 4)), 4), "note");
  call("data.blob_set", {data, kData, 0});  // an empty blob of its own
  EXPECT_EQ(call("data.blob_present", {data}), 1u);
  EXPECT_EQ(call("data.blob_get", {data, kOut, 8}), 0u);
  call("data.blob_set", {data, text("xyz"), 3});
  EXPECT_EQ(call("data.blob_get", {data, kOut, 8}), 3u);
  call("data.blob_clear", {data});
  EXPECT_EQ(call("data.blob_present", {data}), 0u);  // the index went with the first set
  EXPECT_EQ(s->code("data.blob_set", {data, memoryEnd() - 1, 8}), rive::kExportFailed);
}

}  // namespace
