// Templates, pictures, field matching, the renderer binding, settings and the
// field editor, against the linked library.
#include "field_editor.h"
#include "field_match.h"
#include "plugin_log.h"
#include "renderer.h"
#include "template_loader.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <winreg.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

using namespace ulvo::adobe;
namespace fs = std::filesystem;

namespace {

// Gives every test that uses it a scratch directory of its own. The name joins the process id and
// the test name, so test processes running at the same time do not touch each other's files.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ulvo-adobe-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a directory left by an interrupted run is cleared before
    // the new one is made.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The last argument replaces a value inherited from the user's environment, which keeps the
    // user's own configuration out of the tests.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that is destroyed at the end of its statement, so the bytes are
  // flushed and the file closed before the path is returned. Writing the same name again replaces
  // the content.
  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

const char kSide[] = R"({"format":"ulvoscene-bindings/1"})";

using TemplateLoading = Folder;

// Walks one template through the failures in order, changing one file at a time: empty path 1,
// folder 2, no side file 4, wrong format tag 5, oversized side file 6.
TEST_F(TemplateLoading, StatusesAndTheirMessages) {
  TemplateLoader loader;
  EXPECT_EQ(loader.load("").status, 1);
  EXPECT_EQ(loader.load(dir_.string()).status, 2);  // a folder
  std::string scene = file("a.ulvoplay", "scene");
  TemplateLoadResult r = loader.load(scene);
  EXPECT_EQ(r.status, 4);
  // The message is built from the code and the scene path alone, so the side file's name is
  // derived here too, and only the file name is shown, not its folder.
  EXPECT_EQ(LoadStatusMessage(4, scene), "Field file not found: a.bindings.json");
  file("a.bindings.json", R"({"format":"something-else/1"})");
  r = loader.load(scene);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.message, "not an ulvoscene-bindings/1 sidecar");
  EXPECT_EQ(LoadStatusMessage(5, scene), "a.bindings.json is not an Ulvo field file");
  // One byte over the limit, and all blanks, which is not valid JSON either. Getting 6 and not 5
  // shows that the size is judged before the content.
  file("a.bindings.json", std::string(TemplateLoader::kSideLimit + 1, ' '));
  EXPECT_EQ(loader.load(scene).status, 6);
  EXPECT_EQ(LoadStatusMessage(6, scene), "Template too large to load: a.ulvoplay");
  EXPECT_EQ(LoadStatusMessage(2, "D:\\g\\x.ulvoplay"), "Template not found: x.ulvoplay");
  EXPECT_EQ(loader.cachedTemplates(), 0u);  // failures store nothing
}

TEST_F(TemplateLoading, CacheHitsUntilAFileChanges) {
  TemplateLoader loader;
  std::string scene = file("a.ulvoplay", "abc");
  file("a.bindings.json", kSide);
  TemplateLoadResult first = loader.load(scene);
  ASSERT_EQ(first.status, 0);
  // The published SHA-256 of "abc", so the hash is taken over the scene's raw bytes.
  EXPECT_EQ(first.loaded->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two digests of 64 hex digits and one more character make 129.
  EXPECT_EQ(TemplateIdentity(*first.loaded).size(), 129u);
  EXPECT_EQ(loader.load(scene).loaded, first.loaded);  // same object
  // Touching only the side file reloads both; the old template stays valid for its holder.
  fs::last_write_time(dir_ / "a.bindings.json",
                      fs::last_write_time(dir_ / "a.bindings.json") + std::chrono::seconds(5));
  // The side file's bytes are the same as before and only its time moved, so the file time is
  // enough to cause the reload.
  TemplateLoadResult second = loader.load(scene);
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(second.loaded, first.loaded);
  EXPECT_EQ(first.loaded->bytes->size(), 3u);
}

// Each scene is 6 bytes and the limit is 10. Two would need 12, so every load pushes out the one
// before it. The side files are longer than the limit on their own, yet the total is 6: only scene
// bytes are counted.
TEST_F(TemplateLoading, CacheIsBoundedByBytes) {
  TemplateLoader loader(10);
  for (const char* name : {"a", "b", "c"}) {
    file(std::string(name) + ".bindings.json", kSide);
    ASSERT_EQ(loader.load(file(std::string(name) + ".ulvoplay", "123456")).status, 0);
  }
  EXPECT_EQ(loader.cachedTemplates(), 1u);  // the newest always stays
  EXPECT_EQ(loader.cachedBytes(), 6u);
}

// Encodes a small PNG in memory with libpng's simplified interface. For a colour-mapped format the
// pixels are indices and the colour map holds the entries; for others the last two arguments stay
// at their defaults. The row stride of 0 means tightly packed rows.
std::string pngBytes(png_uint_32 width, png_uint_32 height, uint32_t format, const void* pixels,
                     const void* colormap = nullptr, int entries = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = static_cast<png_uint_32>(entries);
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only stores the needed size, which the string
  // below is allocated from. The second call then does the real encoding.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, 0, colormap);
  // The second call sets the size to what it really wrote, so the string is cut to match.
  bytes.resize(size);
  return bytes;
}

using Pictures = Folder;

TEST_F(Pictures, DecodeLimitsAndCaching) {
  const uint8_t colormap[] = {0, 0, 0, 0, 200, 100, 50, 255};
  const uint8_t indices[] = {0, 1};
  // Index 0 is transparent black. Index 1 is 200, 100, 50, 255 in RGBA order and must come out as
  // 50, 100, 200, 255, because decoded pixels are BGRA.
  auto palette = LoadPicture(file("p.png", pngBytes(2, 1, PNG_FORMAT_RGBA_COLORMAP, indices, colormap, 2)));
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->pixels, (std::vector<uint8_t>{0, 0, 0, 0, 50, 100, 200, 255}));
  // A valid PNG with only 800,000 bytes of pixels, so it is its shape that gets it refused and not
  // the amount of data.
  std::vector<uint8_t> wide(20000 * 10 * 4, 255);
  EXPECT_FALSE(LoadPicture(file("wide.png", pngBytes(20000, 10, PNG_FORMAT_RGBA, wide.data()))));
  EXPECT_FALSE(LoadPicture(file("text.png", "just some text")));
  EXPECT_FALSE(LoadPicture((dir_ / "missing.png").string()));
  EXPECT_EQ(LoadPicture((dir_ / "p.png").string()), palette);  // cached by size and time
  // The palette picture takes 2 x 4 = 8 bytes, more than this limit of 1, and may still stay.
  SetPictureCacheLimit(1);
  EXPECT_LE(PictureCacheBytes(), 8u);  // only the newest stays
  // The limit belongs to the whole process, so it is put back to 256 MB for tests that run later.
  SetPictureCacheLimit(256ull << 20);
}

// Sends four values through the matcher so that each lands in a different place: a usable value, a
// wrong type, a path the template lacks and a picture that can't be loaded.
TEST(FieldMatching, KindsMismatchesAndDigest) {
  TemplateBindings b;
  auto field = [&](const char* name, const char* type, std::vector<std::string> options = {}) {
    TemplateField f;
    f.name = name;
    f.type = type;
    f.options = std::move(options);
    b.fields.push_back(f);
  };
  field("choice", "enum", {"a", "b", "c"});
  field("count", "number");
  field("logo", "image");
  FieldValues v;
  // The members are kind, text, number, yes/no and colour; the ones the kind does not use are left
  // empty or zero.
  v["choice"] = {FieldEnum, "b", 0, false, 0};
  v["count"] = {FieldString, "3", 0, false, 0};
  v["logo"] = {FieldImage, "/nowhere/logo.png", 0, false, 0};
  v["extra"] = {FieldNumber, "", 1, false, 0};
  // The matcher gets pictures through this callback, and a null answer means the picture is
  // missing. That keeps the test off the disk.
  FieldMatch m = MatchFieldValues(v, b, [](const std::string&) { return nullptr; });
  ASSERT_EQ(m.values.size(), 1u);
  EXPECT_EQ(m.values[0].kind, 5u);
  // An option is passed on by its position: "b" is the second of a, b, c, so 1.
  EXPECT_EQ(m.values[0].index, 1u);
  EXPECT_EQ(m.mismatchedPaths, std::vector<std::string>{"count"});
  EXPECT_EQ(m.extraPaths, std::vector<std::string>{"extra"});
  EXPECT_EQ(m.missingPictures, std::vector<std::string>{"/nowhere/logo.png"});
  FieldValues other = v;
  // The template has no field for this value, but it still counts towards the digest.
  other["extra"].number = 2;
  EXPECT_NE(MatchFieldValues(other, b, nullptr).digest, m.digest);
  auto picture = std::make_shared<Image>();
  picture->width = picture->height = 1;
  picture->pixels = {1, 2, 3, 4};
  // Set by hand and not computed from the pixels. The copy below keeps the same pixels and changes
  // only this text, so the two digests differ because of it.
  picture->sha256 = "one";
  FieldMatch a = MatchFieldValues(v, b, [&](const std::string&) { return picture; });
  auto changed = std::make_shared<Image>(*picture);
  changed->sha256 = "two";
  FieldMatch c = MatchFieldValues(v, b, [&](const std::string&) { return changed; });
  EXPECT_EQ(a.values.size(), 2u);
  EXPECT_NE(a.digest, c.digest);  // same path, new picture bytes
}

// Goes through the refusals first, each with its exact message, and then uses a working fake
// library for the calls themselves. An empty path gets the same answer as one with the byte FF,
// which can't occur in UTF-8.
TEST(RendererBinding, RefusesWhatItCannotUseAndClampsTheBufferSize) {
  std::string error;
  EXPECT_FALSE(LoadRenderer("", error));
  EXPECT_EQ(error, "the renderer's path is not valid UTF-8");
  EXPECT_FALSE(LoadRenderer("bad\xFF.dll", error));
  EXPECT_EQ(error, "the renderer's path is not valid UTF-8");
  EXPECT_FALSE(LoadRenderer("/nowhere/ulvove_graphics.dll", error));
  EXPECT_EQ(error, "the Ulvo renderer is not installed (/nowhere/ulvove_graphics.dll)");
  std::string bin = ULVO_TEST_BIN_DIR;
  EXPECT_FALSE(LoadRenderer(bin + "/fake-ulvove-abi2/ulvove_graphics.dll", error));
  EXPECT_EQ(error, "the Ulvo renderer is the wrong version (ABI 2, this effect needs 3)");
  EXPECT_FALSE(LoadRenderer(bin + "/fake-ulvove-missing/ulvove_graphics.dll", error));
  EXPECT_EQ(error, "the Ulvo renderer is missing calls this effect needs (wrong version)");
  std::shared_ptr<Backend> backend = LoadRenderer(bin + "/fake-ulvove-abi3/ulvove_graphics.dll", error);
  ASSERT_TRUE(backend);
  VideoFormat f;
  f.rate = {25, 1, 1, 1};
  f.width = 4;
  f.height = 2;
  f.designWidth = 4;
  f.designHeight = 2;
  std::unique_ptr<Graphic> graphic;
  // Filled beforehand so that the check after open shows a success clears the old text.
  std::string message = "stale";
  ASSERT_EQ(backend->open({1, 2, 3}, f, {}, graphic, message), 0);
  EXPECT_EQ(message, "");
  std::vector<AnimationFacts> animations;
  EXPECT_EQ(graphic->animations(animations, message), 0);
  ASSERT_EQ(animations.size(), 1u);
  EXPECT_EQ(animations[0].fps, 60);
  // The real buffer is 32 bytes. The size passed to renderFrame below is far larger on purpose, so
  // this relies on the fake not filling what it is told it has.
  std::vector<uint8_t> pixels(4 * 2 * 4);
  FrameFacts facts;
  // A 5-gigabyte size reaches the library as 0xFFFFFFFF (the fake records what it got).
  EXPECT_EQ(graphic->renderFrame(3, pixels.data(), 5ull << 30, facts, message), 0);
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so the value is read from
  // the very copy the backend used. The backend must still be alive here. Plain truncation of 5 GB
  // to 32 bits would have left 0x40000000.
  void* fake = dlopen((bin + "/fake-ulvove-abi3/ulvove_graphics.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(fake);
  auto get = reinterpret_cast<long long (*)(const char*)>(dlsym(fake, "fake_ulvove_get"));
  EXPECT_EQ(get("last_size"), 0xFFFFFFFFll);
  // Gives back only the reference taken by dlopen above.
  dlclose(fake);
}

TEST(Settings, DefaultsAndClamps) {
  auto dir = fs::temp_directory_path() / ("ulvo-settings-" + std::to_string(getpid()));
  // Must come before the first read: nothing is stored under this new directory, so the first
  // checks see the defaults.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto put = [](const wchar_t* name, DWORD v) {
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Ulvo\\Ulvo Graphic", name, REG_DWORD, &v, sizeof v);
  };
  EXPECT_EQ(CacheMegabytes(), 512u);
  EXPECT_EQ(PoolCapSetting(), 4u);
  // The cache bounds: one default each, whether read from the settings or taken by a loader made without them.
  EXPECT_EQ(TemplateCacheMegabytes(), 1024u);
  // The setting is in megabytes and the loader's limit in bytes: 1024 shifted left by 20 is
  // 1,073,741,824.
  EXPECT_EQ(TemplateLoader().cacheLimit(), uint64_t(TemplateCacheMegabytes()) << 20);
  EXPECT_EQ(PictureCacheMegabytes(), 256u);
  put(L"TemplateCacheMB", 1);
  put(L"PictureCacheMB", 20000);
  EXPECT_EQ(TemplateCacheMegabytes(), 16u);
  EXPECT_EQ(PictureCacheMegabytes(), 16384u);
  // Zero does not switch the cache off or bring back the default; it is raised to the minimum of
  // 64. PoolCap is held between 2 and 16 in the same way, so 1 becomes 2 and 17 becomes 16.
  put(L"CacheMB", 0);
  put(L"PoolCap", 1);
  EXPECT_EQ(CacheMegabytes(), 64u);
  EXPECT_EQ(PoolCapSetting(), 2u);
  put(L"CacheMB", 100000);
  put(L"PoolCap", 17);
  EXPECT_EQ(CacheMegabytes(), 16384u);
  EXPECT_EQ(PoolCapSetting(), 16u);
  const wchar_t text[] = L"256";
  // Replaces the 100000 stored just before. The answer is neither 256 read from the text nor the
  // earlier 16384.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Ulvo\\Ulvo Graphic", L"CacheMB", REG_SZ, text, sizeof text);
  EXPECT_EQ(CacheMegabytes(), 512u);  // not a DWORD: the default
  fs::remove_all(dir);
}

// A window system that plays the user from a script.
class ScriptedDialogs final : public FieldsDialogHost {
 public:
  // Runs inside runModal with the open window, so a test can press buttons and look at controls
  // before ShowFieldsWindow returns.
  std::function<void(FieldsWindow&)> user;
  unsigned dots = 96;
  std::vector<std::wstring> messages;
  // Left empty, it plays a user who closes the colour chooser without choosing.
  std::optional<uint32_t> colour;
  unsigned dpi() override { return dots; }
  // Returns true whatever the script did. Whether the edits are taken depends on the state the
  // script left in the window, as the cancel test shows.
  bool runModal(FieldsWindow& w) override {
    window = &w;
    if (user) user(w);
    return true;
  }
  void showMessage(void*, const std::wstring& text) override { messages.push_back(text); }
  std::optional<uint32_t> chooseColour(void*, uint32_t, std::array<uint32_t, 16>&) override { return colour; }
  std::wstring chooseFile(void*, const std::wstring&, const std::wstring&) override { return L""; }
  FieldsWindow* window = nullptr;
};

// The dialog host is global, so it is installed before each test and removed after it. The test
// without windows further down needs it removed.
class FieldEditor : public ::testing::Test {
 protected:
  void SetUp() override { SetFieldsDialogHost(dialogs); }
  void TearDown() override { SetFieldsDialogHost(nullptr); }
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  static TemplateBindings bindings() {
    TemplateBindings b;
    for (auto [name, type] : {std::pair{"n", "number"}, {"c", "color"}, {"s", "string"}, {"d", "date"}}) {
      TemplateField f;
      f.name = name;
      f.type = type;
      b.fields.push_back(f);
    }
    return b;
  }
  // Each row owns four control ids from 1000 up: the check box, then the editor at +1 and the
  // button at +2. Row 1 has 1004, 1005 and 1006. The row must exist, since the result of byId is
  // dereferenced at once.
  static Control& editorOf(FieldsWindow& w, int row) { return *w.byId(1000 + 4 * row + 1); }
  // A checked box means the template's own value is used and the editor is disabled. Setting the
  // state alone is not enough; the command tells the window that the box was clicked.
  static void own(FieldsWindow& w, int row, bool on) {
    w.byId(1000 + 4 * row)->checked = on;
    w.command(1000 + 4 * row);
  }
};

TEST_F(FieldEditor, NumbersAreCheckedAndOkReturnsTheEdits) {
  FieldValues stored, working;
  stored["gone/a"] = {FieldString, "x", 0, false, 0};
  stored["gone/b"] = {FieldString, "y", 0, false, 0};
  int attempts = 0;
  dialogs->user = [&](FieldsWindow& w) {
    EXPECT_EQ(w.title, L"Ulvo fields: a.ulvoplay");
    EXPECT_EQ(w.controls[0].text, L"Kept, not in this template: gone/a, gone/b");
    EXPECT_FALSE(editorOf(w, 0).enabled);  // no stored value: the template's own
    own(w, 0, false);
    // A unit after the number, a value that isn't finite and an empty text are each refused. The
    // window stays open and one message is shown each time.
    for (const wchar_t* bad : {L"12px", L"inf", L""}) {
      editorOf(w, 0).text = bad;
      w.command(1);
      EXPECT_FALSE(w.done);
      ++attempts;
    }
    // Trailing blanks and an exponent are accepted, which gives 1000. With this field valid, the
    // next OK gets as far as the colour.
    editorOf(w, 0).text = L"1e3  ";
    own(w, 1, false);
    editorOf(w, 1).text = L"#12345";
    w.command(1);
    EXPECT_FALSE(w.done);
    dialogs->colour = 0x00FF00;
    editorOf(w, 1).text = L"#80FF0000";
    w.command(1000 + 4 * 1 + 2);  // the colour button keeps the alpha
    EXPECT_EQ(editorOf(w, 1).text, L"#8000FF00");
    w.command(1);
    EXPECT_TRUE(w.accepted);
  };
  ASSERT_TRUE(ShowFieldsWindow(nullptr, "a.ulvoplay", bindings(), stored, {}, working));
  EXPECT_EQ(attempts, 3);
  // Three refused numbers and one refused colour.
  ASSERT_EQ(dialogs->messages.size(), 4u);
  EXPECT_EQ(dialogs->messages[0], L"n: \"12px\" is not a number");
  EXPECT_EQ(dialogs->messages[3], L"c: write a colour as #RRGGBB or #AARRGGBB");
  EXPECT_EQ(working["n"].number, 1000);
  EXPECT_EQ(working["c"].colour, 0x8000FF00u);
  EXPECT_EQ(working.count("s"), 0u);  // left on the template's own
  // A value whose path this template lacks is carried over, so switching templates does not lose
  // it.
  EXPECT_EQ(working.count("gone/a"), 1u);
}

TEST_F(FieldEditor, CancelKeepsTheStoredValuesAndLayoutScalesWithDpi) {
  FieldValues stored, working;
  stored["n"] = {FieldNumber, "", 5, false, 0};
  dialogs->user = [&](FieldsWindow& w) {
    EXPECT_TRUE(editorOf(w, 0).enabled);
    EXPECT_EQ(editorOf(w, 0).text, L"5");
    editorOf(w, 0).text = L"6";
    w.command(2);
  };
  EXPECT_FALSE(ShowFieldsWindow(nullptr, "a", bindings(), stored, {}, working));
  // The working map started empty, so a cancelled window still fills it with the stored 5 and
  // drops the typed 6.
  EXPECT_EQ(working["n"].number, 5);
  dialogs->dots = 144;
  dialogs->user = [&](FieldsWindow& w) {
    // 144 dpi is 1.5 times 96, so this is a width of 758 scaled up.
    EXPECT_EQ(w.clientWidth, 1137);
    // Closing the window counts as Cancel.
    w.close();
  };
  EXPECT_FALSE(ShowFieldsWindow(nullptr, "a", bindings(), stored, {}, working));
  dialogs->dots = 96;
  TemplateBindings none;
  dialogs->user = [&](FieldsWindow& w) {
    EXPECT_EQ(w.controls[0].text, L"This template has no fields.");
    w.command(1);
  };
  EXPECT_TRUE(ShowFieldsWindow(nullptr, "a", none, {}, {}, working));
}

// Uses no fixture, so no dialog host is installed. The editor reports a cancel and still hands
// over the stored values, and the file chooser returns an empty path.
TEST(FieldEditorWithoutWindows, NothingOpensAndNothingChanges) {
  FieldValues stored, working;
  stored["n"] = {FieldNumber, "", 5, false, 0};
  EXPECT_FALSE(ShowFieldsWindow(nullptr, "a", TemplateBindings(), stored, {}, working));
  EXPECT_EQ(working.size(), 1u);
  EXPECT_EQ(ChooseTemplateFile(nullptr, "/x.ulvoplay"), "");
}

}  // namespace
