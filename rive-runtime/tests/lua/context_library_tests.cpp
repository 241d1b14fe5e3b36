// What a script's Context reaches of its owner's file and data: images,
// blobs and fonts by resource name, and the data context with its parents;
// the DataValue types; how resource names score an asset.
#include <gtest/gtest.h>

#include <optional>

#include "../test_support.hpp"
#include "../text_support.hpp"
#include "rive/assets/blob_asset.hpp"
#include "rive/assets/font_asset.hpp"
#include "rive/assets/image_asset.hpp"
#include "rive/file.hpp"
#include "rive/scripting/script_resource_name.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"
#include "script_support.hpp"

namespace rive::test {
namespace {
// The score ranks candidates for one name: 2 for an asset in the caller's own module, 1 for an
// exact plain name or a library match, 0 for no match. A script in a module thus prefers its own
// "button" over one of the same name outside it.
TEST(ScriptResourceNames, ScoreAssetsByModule) {
  struct Case {
    const char* name;
    const char* callerModule;  // as the calling chunk would give it
    const char* path;
    int score;
  };
  // A "lib:" name matches a path made of the module, an optional "#" part, "@" with a version, and
  // the rest after the slash. The version may not be missing or empty, nor may the part after "#",
  // and both the module and the rest must match whole: "uix" and "button2" score 0. Without
  // "lib:", a name does not reach into folders or modules, except the caller's own.
  const Case cases[] = {
      {"lib:ui/button", "", "ui@3/button", 1},   {"lib:ui/button", "", "ui#12@3/button", 1},
      {"lib:ui/button", "", "ui/button", 0},     {"lib:ui/button", "", "ui@/button", 0},
      {"lib:ui/button", "", "ui#@3/button", 0},  {"lib:ui/button", "", "ui@3/button2", 0},
      {"lib:ui/button", "", "uix@3/button", 0},  {"lib:ui", "", "lib:ui", 1},
      {"button", "ui@3", "ui@3/button", 2},      {"button", "ui@3", "button", 1},
      {"button", "ui@3", "other@1/button", 0},   {"button", "", "button", 1},
      {"button", "", "ui@3/button", 0},          {"button", "", "folder/button", 0},
      {"folder/button", "", "folder/button", 1},
  };
  for (const Case& c : cases) {
    // The parser is given null here and the case sets callerModule itself, so matching is tested
    // without a running script.
    ScriptResourceName name = parseScriptResourceName(c.name, nullptr);
    name.callerModule = c.callerModule;
    EXPECT_EQ(name.matches(c.path, c.path), c.score) << c.name << " from " << c.callerModule << " on " << c.path;
  }
  // With no slash after the module there is nothing to look up inside it, so the whole text,
  // prefix included, is kept as a plain name.
  const ScriptResourceName plain = parseScriptResourceName("lib:ui", nullptr);
  EXPECT_EQ(plain.plainName, "lib:ui");
  EXPECT_TRUE(plain.libraryModule.empty());
}

// The t constants are passed to Writer::object as type keys and the k constants to stringProp as
// property keys; assets and view models each have a name key of their own.
enum : uint16_t { tImageAsset = 105, tFontAsset = 141, tBlobAsset = 649, tViewModel = 435, kName = 4 };
enum : uint16_t { kAssetName = 203, kVmName = 557 };

// Assets "logo" (empty), "logo", "face", "bytes", "ui@3/logo", and a view
// model "Card".
rcp<File> fileWithAssets() {
  // The order of the assets matters: ContextLibrary::SetUp reaches them by index and casts each
  // one to the type written at that position. Adding or moving an asset here means changing the
  // indices and the expected count there.
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tImageAsset).stringProp(kAssetName, "logo").end();
  w.object(tImageAsset).stringProp(kAssetName, "logo").end();
  w.object(tFontAsset).stringProp(kAssetName, "face").end();
  w.object(tBlobAsset).stringProp(kAssetName, "bytes").end();
  w.object(tImageAsset).stringProp(kAssetName, "ui@3/logo").end();
  w.object(tViewModel).stringProp(kVmName, "Card").end();
  w.object(1).stringProp(kName, "board").end();
  rivetest::ImportOutcome outcome = rivetest::importBytes(w.bytes());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(outcome.file) << outcome.errors;
  return outcome.file;
}

// Every test gets a new fixture, with its own file and its own script host. The file is built by
// its member initializer, so it is there when SetUp fills the assets with contents.
class ContextLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& assets = file->assets();
    // The casts below are unchecked and trust the positions, so a wrong count has to stop the
    // setup here; a fatal failure in SetUp also keeps the test body from running.
    ASSERT_EQ(assets.size(), 5u);
    // Asset 0, also called "logo", is left without an image on purpose. The sizes 7 by 3 here and
    // 9 by 9 for "ui@3/logo" tell the script's print which asset a lookup returned.
    static_cast<ImageAsset*>(assets[1])->renderImage(make_rcp<rivetest::RecordedImage>(7, 3));
    static_cast<FontAsset*>(assets[2])->font(Font::decode(rivetest::dejaVu()));
    const uint8_t bytes[] = {1, 2, 3, 4};
    static_cast<BlobAsset*>(assets[3])->decode({bytes, 4}, nullptr);
    static_cast<ImageAsset*>(assets[4])->renderImage(make_rcp<rivetest::RecordedImage>(9, 9));
  }

  // Declared before the host, so that it is destroyed after it and outlives the scripts that use
  // its assets.
  rcp<File> file = fileWithAssets();
  ScriptHost host;
};

TEST_F(ContextLibrary, AssetsByNameAndTheDataContextChain) {
  FileOwner owner(file.get());
  // The instance ends up one step up the chain: the script expects no view model on its own data
  // context, the root view model on the parent, and no parent above that.
  owner.setDataContext(nullptr, file->createViewModelInstance(file->viewModelAt(0)));
  // The prints run inside instantiate, while the generator function builds the script's table. The
  // rawequal calls check identity: asking twice for a context, a parent or a view model must hand
  // out the same value. Names of the wrong kind, such as context:image('face'), must find nothing
  // even though an asset has that name.
  ASSERT_NE(host.instantiate(R"(
return function(context)
    local logo = context:image('logo')
    print(logo.width, logo.height, context:image('lib:ui/logo').width, context:image('missing'), context:image('face'))
    local blob = context:blob('bytes')
    print(blob.size, blob.name, buffer.readu8(blob.data, 3), context:blob('logo'))
    print(context:font('face').ascent < 0, context:font('bytes'))
    local data = context:dataContext()
    print(rawequal(context:dataContext(), data), data:viewModel(), rawequal(data:parent(), data:parent()))
    local root = data:parent()
    print(root:viewModel() == context:rootViewModel(), rawequal(root:viewModel(), root:viewModel()), root:parent())
    print(pcall(function() return context:image(5) end), pcall(function() return data:spin() end))
    return {}
end
)",
                             &owner),
            0u);
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), 6u) << (host.errors().empty() ? "" : host.errors()[0]);
  // The empty "logo" is passed over; a lookup that finds nothing gives no
  // result (nil inside an argument list, nothing at its end).
  EXPECT_EQ(prints[0], "7\t3\t9\tnil");
  EXPECT_EQ(prints[1], "4\tbytes\t4");
  EXPECT_EQ(prints[2], "true");
  EXPECT_EQ(prints[3], "true\tnil\ttrue");
  EXPECT_EQ(prints[4], "true\ttrue");
  // The first pcall is not last in the argument list, so Lua keeps only its status; the second
  // gives both its false and the error text.
  EXPECT_NE(prints[5].find("false"), std::string::npos);
  EXPECT_NE(prints[5].find("spin is not a valid method of DataContext"), std::string::npos);
  // A number is a name: "5" names nothing, so the first pcall succeeds with no image.
  EXPECT_EQ(prints[5].substr(0, 5), "true\t");
}

// A font's variation axes and features, and new fonts at other axis values
// or with features, over DejaVu (no axes) and Inter's variable font.
TEST(FontLibrary, AxesFeaturesAndOptions) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(tFontAsset).stringProp(kAssetName, "sans").end();
  w.object(tFontAsset).stringProp(kAssetName, "vf").end();
  w.object(1).stringProp(kName, "board").end();
  rcp<File> file = rivetest::importBytes(w.bytes()).file;
  // The lines below dereference the file, so a failed import must end the test here.
  ASSERT_TRUE(file);
  static_cast<FontAsset*>(file->assets().at(0))->font(Font::decode(rivetest::dejaVu()));
  // This font is read from a system path, so the rows about vf depend on it being installed there.
  static_cast<FontAsset*>(file->assets().at(1))
      ->font(Font::decode(rivetest::readFile("/usr/share/fonts/truetype/inter-vf/Inter.var.ttf")));
  struct Case {
    const char* expression;
    const char* shown;
  };
  // The rows share one sans and one vf, so the rows reading 400 after the 700 rows also show that
  // withOptions leaves its font unchanged. An axis the font lacks reads as NaN, which is why
  // sans:axisValue('wght') differs from itself. A tag has to be a string of exactly four letters:
  // 'wg' and 'weight' fail by length, while numbers and booleans fail by type.
  const Case cases[] = {
      {"#sans.axes, #vf.axes > 0", "0 true"},
      {"weight.tag, weight.min, weight.default, weight.max", "wght 100 400 900"},
      {"table.find(sans.features, 'kern') ~= nil, #sans.features == #vf.features", "true false"},
      {"vf:axisValue('wght'), sans:axisValue('wght') ~= sans:axisValue('wght')", "400 true"},
      {"vf:withOptions({wght = 700}):axisValue('wght'), vf:withOptions({wght = 700}).weight", "700 700"},
      {"vf:withOptions(nil, {liga = 0.9}).weight, vf:withOptions().weight", "400 400"},
      {"vf:withOptions({wg = 1})", "'wg' is not a four letter tag"},
      {"vf:withOptions({[1] = 1})", "font tags are four letter strings"},
      {"vf:withOptions(nil, {[true] = 1})", "font tags are four letter strings"},
      {"vf:axisValue('weight')", "'weight' is not a four letter tag"},
      {"vf:axisValue(4)", "font tags are four letter strings"},
      {"vf:withOptions(5)", "invalid argument #2 (table expected, got number)"},
  };
  std::string source = std::string(kShowPrelude) + R"(
return function(context)
    local sans, vf = context:font('sans'), context:font('vf')
    local weight
    for _, axis in ipairs(vf.axes) do if axis.tag == 'wght' then weight = axis end end
)";
  // Each row becomes one print, so prints[i] belongs to cases[i]. The show helper has to turn an
  // error into text, or the first failing row would end the script and lose the rest.
  for (const Case& c : cases) source += std::string("    print(show(function() return ") + c.expression + " end))\n";
  source += "    return {}\nend\n";
  ScriptHost host;
  FileOwner owner(file.get());
  ASSERT_NE(host.instantiate(source, &owner), 0u) << (host.errors().empty() ? "" : host.errors()[0]);
  const std::vector<std::string> prints = host.prints();
  ASSERT_EQ(prints.size(), std::size(cases));
  for (size_t i = 0; i < prints.size(); ++i) EXPECT_EQ(prints[i], cases[i].shown) << cases[i].expression;
}

// An owner whose data context is made again in the same storage, over its
// next instance, each time its script asks for an update: a new context at a
// freed one's address.
class ReplacingOwner : public FileOwner {
 public:
  ReplacingOwner(File* file, std::vector<rcp<ViewModelInstance>> instances)
      : FileOwner(file), m_instances(std::move(instances)) {
    // Reads the member and not the parameter, which has been moved from by now.
    m_context.emplace(m_instances[0]);
  }
  // The optional keeps its context inside the owner, so this address is the same for every context
  // made in it, and only the contents tell them apart.
  const DataContext* dataContext() const override { return &*m_context; }
  // Destroys the old context before making the next in the same place. The index is advanced first
  // and then wrapped: with two instances, the calls select 1, 0, 1 and so on, after the
  // constructor's 0.
  void markNeedsUpdate() override {
    m_context.reset();
    m_context.emplace(m_instances[++m_next % m_instances.size()]);
  }

 private:
  std::vector<rcp<ViewModelInstance>> m_instances;
  size_t m_next = 0;
  std::optional<DataContext> m_context;
};

// A cache that knew contexts by address alone would return the first value for the second context.
// Here the first markNeedsUpdate moves to instance 1, so the script must get a different value
// whose view model is the current one, while the value it already holds still shows instance 0.
// The second call wraps back to instance 0, so firstModel is right again.
TEST_F(ContextLibrary, ADataContextMadeAtAFreedOnesAddressGetsItsOwnChain) {
  ViewModel* card = file->viewModelAt(0);
  // Two instances of the same view model, so they can be told apart only by identity, not by their
  // type.
  ReplacingOwner owner(file.get(), {file->createViewModelInstance(card), file->createViewModelInstance(card)});
  ASSERT_NE(host.instantiate(R"(
return function(context)
    local first = context:dataContext()
    local firstModel = context:viewModel()
    context:markNeedsUpdate()
    local second = context:dataContext()
    print(rawequal(first, second), second:viewModel() == context:viewModel(), first:viewModel() == firstModel,
          rawequal(context:dataContext(), second))
    context:markNeedsUpdate()
    print(rawequal(context:dataContext(), first) or context:dataContext():viewModel() == firstModel)
    return {}
end
)",
                             &owner),
            0u)
      << (host.errors().empty() ? "" : host.errors()[0]);
  // The first value keeps its own chain; the context at the same address
  // over the other instance gets a value of its own, handed out again while
  // it stands, and one over the first instance again shows that instance.
  EXPECT_EQ(host.prints(), (std::vector<std::string>{"false\ttrue\ttrue\ttrue", "true"}));
}

TEST_F(ContextLibrary, AnOwnerWithoutDataFailsInit) {
  // This owner is never given a data context. The generator function does not ask for one, so
  // instantiate still succeeds and the request first happens in init.
  FileOwner owner(file.get());
  const uint32_t instance = host.instantiate(R"(
return function(context)
    return { init = function(self, ctx) print(ctx:dataContext()) return true end }
end
)",
                                             &owner);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(host.vm().init(&owner, instance, owner.contextHandle), 2);
}

TEST(DataValueLibrary, KindsValuesAndChannels) {
  // The constructors ignore their argument: number(5) starts at 0. A colour reads back as a signed
  // 32-bit integer, so 0xFF102030 is 4279246896 - 4294967296 = -15720400, with red 0x10 = 16 and
  // blue 0x30 = 48. Channels keep their low eight bits: 300 becomes 300 - 256 = 44, and alpha
  // stays 128. Writing an unknown field is ignored, but reading one raises an error. The argument
  // numbers in the last two errors count the value itself as 1, the key as 2 and the assigned
  // value as 3.
  const PrintCase cases[] = {
      {"DataValue.number(5).value, DataValue.string().value == '', DataValue.boolean().value", "0\ttrue\tfalse"},
      {"(function() local c = DataValue.color() c.value = 0xFF102030 return c.value, c.alpha, c.red, c.blue end)()",
       "-15720400\t255\t16\t48"},
      {"(function() local c = DataValue.color() c.value = 0x80000000 c.red = 300 return c.red, c.alpha end)()",
       "44\t128"},
      {"(function() local n = DataValue.number() n.red = 5 n.other = 1 n.value = 2.5 return n.value end)()", "2.5"},
      {"DataValue.number().red", "'red' is not a valid index of DataValue"},
      {"(function() local s = DataValue.string() return s:isString(), s:isNumber(), s:isBoolean(), s:isColor() end)()",
       "true\tfalse\tfalse\tfalse"},
      {"DataValue.string():spin()", "spin is not a valid method of DataValue"},
      {"(function() DataValue.number().value = 'x' end)()", "invalid argument #3 (number expected, got string)"},
      {"(function() DataValue.number()[1] = 'x' end)()", "invalid argument #2 (string expected, got number)"},
  };
  expectPrinted("", std::begin(cases), std::end(cases));
}
}  // namespace
}  // namespace rive::test
