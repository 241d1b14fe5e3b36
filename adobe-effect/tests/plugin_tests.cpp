// The plug-in driven as a host drives it: the built module, loaded from a fresh
// folder beside a fake renderer, receiving command sequences.
#include "test_host.h"

#include "host_adapter.h"
#include "keyframes.h"
#include "params.h"

#include <gtest/gtest.h>
#include <winreg.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ulvo::adobe;
using namespace ulvo::adobe::testing;
namespace fs = std::filesystem;

namespace {

const DWORD kTwo = 2;

// Each test gets a home folder named after the process id and the test, so runs side by side do
// not share a log, a template or settings. SetUp runs before the test body builds its
// LoadedPlugin, so the module already finds these environment variables when it is loaded.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("ulvo-plugin-home-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an aborted run with the same process id would bring its old log along, and
    // the log searches would match stale text.
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("LOCALAPPDATA", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }

  // A template (scene bytes are opaque to the plug-in) with its side file.
  std::string writeTemplate(const std::string& sideFile) {
    // The side file shares the scene's stem, "lower third", and sits in the same folder; the
    // status text "lower third: Ready" comes from that stem too. The space in the name keeps paths
    // with blanks covered.
    fs::path scene = home_ / "lower third.ulvoplay";
    std::ofstream(scene) << "RIVE-bytes";
    std::ofstream(home_ / "lower third.bindings.json") << sideFile;
    return scene.string();
  }
  // A log that was not written reads as empty text, so tests that expect a line search for its
  // words instead of testing for the file.
  std::string log() {
    std::ifstream in(home_ / "Ulvo" / "ulvo-graphic.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes the parameter value directly and sends no command, so the plug-in meets the template at
  // the next command or render. The parameter must exist, so paramsSetup comes first. The path
  // goes into the JSON unescaped and must hold no quotes or backslashes.
  void choose(EffectHost& host, const std::string& path) {
    host.setArbText(kParamTemplateFile, "{\"format\":\"ulvo-adobe-template/1\",\"path\":\"" + path + "\"}");
  }
  fs::path home_;
};

// One string field and no triggers: the plain template for tests that are about drawing and not
// about menus.
const char kTimelineSide[] = R"({"format":"ulvoscene-bindings/1","bindings":[{"name":"title","type":"string"}]})";

// Samples one pixel near the left edge at 70% of the height: (10, 70) in a 200x100 image, (3, 25)
// in 64x36. The fake renderer's frames are opaque, alpha 255, so 153 tells a status strip from a
// drawn frame.
bool bandDrawn(const Image& out) {
  // The strip's band: alpha 153 where no text covers it.
  int y = out.height * 7 / 10;
  return out.at(out.width / 20, y)[0] == 153;
}

// The empty variant puts no renderer beside the module. Setup must still succeed, with the failure
// going to the log and into the picture. The rest follows the setup count: two setups, then three
// setdowns.
TEST_F(PluginTest, SetupIsCountedAndAMissingRendererIsShownNotFatal) {
  LoadedPlugin plugin("");
  EffectHost host(plugin.main);
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.lastOut.my_version, 0x00080014u);
  EXPECT_EQ(host.lastOut.out_flags, 0x04000204);
  EXPECT_EQ(host.lastOut.out_flags2, 0x08000000);
  // The second setup without a setdown between raises the count to 2, which the setdowns below
  // rely on.
  ASSERT_EQ(host.globalSetup(), PF_Err_NONE);
  ASSERT_EQ(host.paramsSetup(), PF_Err_NONE);
  // The 29 are the input layer, which the host itself puts at index 0, and the 28 parameters the
  // plug-in adds.
  EXPECT_EQ(host.lastOut.num_params, 29);
  EXPECT_EQ(host.params.size(), 29u);
  choose(host, writeTemplate(kTimelineSide));
  EXPECT_NE(log().find("error: renderer not loaded: the Ulvo renderer is not installed ("), std::string::npos);

  // Filled with 9 so that the zero alpha checked below can only come from the render clearing the
  // image.
  Image out = solid(200, 100, 9, 9, 9, 9);
  EXPECT_EQ(host.render(3, out, nullptr), PF_Err_NONE);
  EXPECT_TRUE(bandDrawn(out));    // NO_RENDERER, shown in the strip
  EXPECT_EQ(out.at(0, 0)[0], 0);  // transparent outside the strip

  host.globalSetdown();
  // Filled afresh, otherwise the band of the previous render would still be there and satisfy the
  // check.
  out = solid(200, 100, 9, 9, 9, 9);
  host.render(3, out, nullptr);
  EXPECT_TRUE(bandDrawn(out));  // still set up: one user left
  host.globalSetdown();
  host.globalSetdown();  // with the count at 0 nothing changes
  // A further command shows that the module still answers after one setdown too many.
  EXPECT_EQ(host.command(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
}

// Each block loads its own copy of the module from its own folder, so the second starts with fresh
// globals and tries its renderer anew. Setup alone is enough to make the plug-in check the
// renderer and log the refusal.
TEST_F(PluginTest, RendererOfAnotherAbiOrWithoutACallIsRefused) {
  {
    LoadedPlugin plugin("abi2");
    EffectHost host(plugin.main);
    host.globalSetup();
    EXPECT_NE(log().find("the Ulvo renderer is the wrong version (ABI 2, this effect needs 3)"), std::string::npos);
  }
  {
    LoadedPlugin plugin("missing");
    EffectHost host(plugin.main);
    host.globalSetup();
    EXPECT_NE(log().find("the Ulvo renderer is missing calls this effect needs (wrong version)"), std::string::npos);
  }
}

// With no template chosen, the controls that depend on one are disabled, the status popup's text
// serves as the prompt, and a render copies its input.
TEST_F(PluginTest, FreshEffectAsksForATemplate) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  ASSERT_EQ(host.updateUi(), PF_Err_NONE);
  EXPECT_STREQ(host.params[kParamStatus].u.pd.namesptr, "Choose a template");
  EXPECT_TRUE(host.params[kParamStatus].ui_flags & PF_PUI_DISABLED);
  EXPECT_TRUE(host.params[kParamHoldPoint].ui_flags & PF_PUI_DISABLED);
  EXPECT_TRUE(host.params[kParamDesignWidth].ui_flags & PF_PUI_DISABLED);
  EXPECT_TRUE(host.params[kParamLibraryPick].ui_flags & PF_PUI_INVISIBLE);
  for (int k = 1; k <= 6; ++k) EXPECT_TRUE(host.params[ValueSliderParam(k)].ui_flags & PF_PUI_DISABLED) << k;
  // Output and input start with different pixels, so equality afterwards proves a copy was made.
  Image in = solid(64, 36, 255, 10, 20, 30), out = solid(64, 36, 0, 0, 0, 0);
  host.render(0, out, &in);
  EXPECT_EQ(out.argb, in.argb);  // no template: pass-through
}

TEST_F(PluginTest, TriggerMenuFollowsTheTemplate) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  // Three awkward names in one menu: a plain one, one holding the "|" that separates popup entries
  // and so becomes "a/b", and an empty one that is shown as its position, 3.
  choose(host, writeTemplate(R"({"format":"ulvoscene-bindings/1","bindings":[
      {"name":"go","type":"trigger"},{"name":"a|b","type":"trigger"},{"name":"","type":"trigger"}]})"));
  ASSERT_EQ(host.updateUi(), PF_Err_NONE);
  EXPECT_STREQ(host.params[kParamTrigger].u.pd.namesptr, "None|go|a/b|3");
  // "None" takes entry 1, so three triggers give four entries and trigger n is popup value n + 1.
  EXPECT_EQ(host.params[kParamTrigger].u.pd.num_choices, 4);
  EXPECT_STREQ(host.params[kParamStatus].u.pd.namesptr, "lower third: Ready");
  // Value 6 has no entry in a menu of four. The plug-in then widens the menu to 17, "None" and 16
  // slots with "-" for the unused ones, so the stored value stays valid.
  host.params[kParamTrigger].u.pd.value = 6;  // beyond the short menu: the full one
  host.updateUi();
  EXPECT_EQ(host.params[kParamTrigger].u.pd.num_choices, 17);
  EXPECT_STREQ(host.params[kParamTrigger].u.pd.namesptr, "None|go|a/b|3|-|-|-|-|-|-|-|-|-|-|-|-|-");
  // A host that refuses the full menu makes it the command's error.
  host.refuseUiUpdatesOf = kParamTrigger;
  // With the limit at 0 the host refuses a popup update that has even one entry.
  host.refuseMenusAbove = 0;
  // The stored count no longer agrees with the 17-entry menu, so the plug-in has an update to send
  // and meets the refusal.
  host.params[kParamTrigger].u.pd.num_choices = 2;
  EXPECT_NE(host.updateUi(), PF_Err_NONE);
}

// One plug-in goes through a first render, a cached repeat, a cancelled render and a frame outside
// the clip. The order matters: the repeat needs the first frame in the cache, and the cancelled
// frame must be one not drawn before.
TEST_F(PluginTest, RendersComposesCachesAndCancels) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  choose(host, writeTemplate(kTimelineSide));
  Image in = solid(64, 36, 255, 1, 2, 3), out = solid(64, 36, 0, 0, 0, 0);
  ASSERT_EQ(host.render(7, out, &in), PF_Err_NONE);
  // The fake's frame: B = frame, G = 0, R = 0x80, opaque.
  EXPECT_EQ(out.at(5, 5)[0], 255);
  // Pixels are stored as A, R, G, B, so index 1 is red and index 3 is blue, which carries the
  // frame number, here 7.
  EXPECT_EQ(out.at(5, 5)[1], 0x80);
  EXPECT_EQ(out.at(5, 5)[3], 7);
  EXPECT_EQ(plugin.get("last_width"), 64);
  // Taken after the first render, so that an unchanged count after the second shows the renderer
  // was not asked again.
  long long renders = plugin.get("renders");
  Image again = solid(64, 36, 0, 0, 0, 0);
  ASSERT_EQ(host.render(7, again, &in), PF_Err_NONE);
  EXPECT_EQ(again.argb, out.argb);
  EXPECT_EQ(plugin.get("renders"), renders);  // served from the frame cache
  // The 50-frame timeline is held at its hold frame for the rest of the 100-frame clip.
  EXPECT_EQ(plugin.get("hold_frame_set"), 25);
  // 100 clip frames less the 50 of the timeline leave 50 to fill, all spent on hold frame 25.
  EXPECT_EQ(plugin.get("hold_frames_set"), 50);

  plugin.set("render_status", 14);  // never finishes
  // With 0 the host answers the very first abort question with cancel. The question has to be
  // asked while the renderer is still unfinished, or this render would not return as cancelled.
  host.abortAfter = 0;
  // A distinct fill shows that a cancelled render leaves the output as it was handed in.
  Image untouched = solid(64, 36, 1, 2, 3, 4);
  EXPECT_EQ(host.render(9, untouched, &in), PF_Interrupt_CANCEL);
  EXPECT_EQ(untouched.argb, solid(64, 36, 1, 2, 3, 4).argb);
  // A negative value turns cancelling off. This and the render status have to be put back before
  // later renders can succeed.
  host.abortAfter = -1;
  plugin.set("render_status", 0);

  // Outside the clip the input passes through.
  Image outside = solid(64, 36, 0, 0, 0, 0);
  host.render(150, outside, &in);
  EXPECT_EQ(outside.argb, in.argb);
}

// Covers answers other than a finished frame. PARTIAL is asked again until the frame is done; a
// seek that makes no progress and a device error end in a status strip, and the graphic behind
// them is given up.
TEST_F(PluginTest, PartialLoopsStuckSeeksAndDeviceAnswers) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  choose(host, writeTemplate(kTimelineSide));
  // The fake counts this down with each PARTIAL answer, so 0 afterwards means that all three were
  // used up.
  plugin.set("partial_calls", 3);
  Image out = solid(64, 36, 0, 0, 0, 0);
  ASSERT_EQ(host.render(20, out, nullptr), PF_Err_NONE);
  EXPECT_EQ(out.at(1, 1)[3], 20);  // drawn after three PARTIAL answers
  EXPECT_EQ(plugin.get("partial_calls"), 0);
  for (long long status : {14ll, 9ll}) {
    plugin.set("render_status", status);
    plugin.set("stuck_step", 5);
    long long closes = plugin.get("closes");
    Image strip = solid(64, 36, 0, 0, 0, 0);
    // Frames 44 and 39: neither was drawn before, so the cache cannot answer in place of the
    // failing renderer. The command itself still succeeds, as the failure is shown in the picture.
    ASSERT_EQ(host.render(30 + status, strip, nullptr), PF_Err_NONE);
    EXPECT_TRUE(bandDrawn(strip)) << status;                // NOT_MOVING or ERR_DEVICE in the strip
    EXPECT_EQ(plugin.get("closes"), closes + 1) << status;  // the graphic is closed, not pooled
  }
}

// Three threads compete for two graphics, so they have to take turns. A frame handed to the wrong
// thread would show up as a wrong blue value.
TEST_F(PluginTest, RenderThreadsShareThePool) {
  // The cap is written before the module is loaded, so it is in place whenever the plug-in reads
  // it. The call takes the value by address, hence the named constant.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Ulvo\\Ulvo Graphic", L"PoolCap", REG_DWORD, &kTwo, sizeof kTwo);
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  host.updateUi();
  choose(host, writeTemplate(kTimelineSide));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Image out = solid(64, 36, 0, 0, 0, 0);
        // Thread 2 starts at 40 and wraps after 49, so its last ten requests, 50 to 59, become
        // frames 0 to 9, which thread 0 asks for as well. The threads therefore share frames as
        // well as graphics.
        int64_t frame = (t * 20 + i) % 50;
        if (host.render(frame, out, nullptr) == PF_Err_NONE && out.at(0, 0)[3] == frame) ++good;
      }
    });
  // The counts below are only final once all threads have ended.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 60);
  EXPECT_LE(plugin.get("opens") - plugin.get("closes"), 2);  // never more than the pool cap open
}

// A 36x64 layer is portrait, so the plug-in first tries artboard 2 from the side file. When the
// renderer refuses that, it must fall back to artboard 0 and still draw.
TEST_F(PluginTest, PortraitRefusalRetriesOnTheBaseArtboard) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  host.layerWidth = 36;
  host.layerHeight = 64;
  choose(host, writeTemplate(R"({"format":"ulvoscene-bindings/1","portraitArtboard":2})"));
  plugin.set("refuse_portrait", 1);
  Image out = solid(36, 64, 0, 0, 0, 0);
  ASSERT_EQ(host.render(0, out, nullptr), PF_Err_NONE);
  EXPECT_EQ(plugin.get("last_artboard"), 0);
  EXPECT_EQ(out.at(3, 3)[0], 255);  // drawn, not a status strip
}

// In Premiere the output grows from the clip's layer to the whole sequence frame, and the origin
// tells where the layer lies in it. For a 1280x720 layer in 1920x1080 that is (1920 - 1280) / 2 =
// 320 across and (1080 - 720) / 2 = 180 down.
TEST_F(PluginTest, PremiereFillsTheSequenceFrame) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  // The fake host offers the sequence suites only under this id, so without it the plug-in could
  // not learn the frame size.
  host.appId = 0x50724D72;  // 'PrMr'
  host.layerWidth = 1280;
  host.layerHeight = 720;
  host.sequenceWidth = 1920;
  host.sequenceHeight = 1080;
  host.globalSetup();
  host.paramsSetup();
  PF_OutData out;
  host.frameSetup(out);
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
  EXPECT_EQ(out.origin.h, 320);
  EXPECT_EQ(out.origin.v, 180);
  // At half resolution size and origin shrink together: 1920 becomes 960 and 320 becomes 160.
  host.downsample = {1, 2};
  host.frameSetup(out);
  EXPECT_EQ(out.width, 960);
  EXPECT_EQ(out.height, 540);
  EXPECT_EQ(out.origin.h, 160);
  EXPECT_EQ(out.origin.v, 90);
  host.appId = 0x46584354;
  PF_OutData unchanged{};
  // Under another application id the plug-in leaves the output size alone; frameSetup zeroes the
  // struct first, so 0 means it was not written.
  host.frameSetup(unchanged);
  EXPECT_EQ(unchanged.width, 0);
}

// The flat form is four magic bytes, a four-byte little-endian length and the text. The plug-in
// has to write it exactly and turn damaged bytes into an empty value without failing the command.
TEST_F(PluginTest, ArbitraryDataSurvivesFlatteningAndDamagedBytesReadEmpty) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  host.setArbText(kParamFieldValues, "0123456789");
  PF_ArbParamsExtra extra{};
  A_u_long size = 0;
  extra.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
  extra.u.flat_size_func_params = {nullptr, host.params[kParamFieldValues].u.arb_d.value, &size};
  host.arbitrary(extra);
  // 4 bytes of magic, 4 of length and 10 of text.
  EXPECT_EQ(size, 18u);
  std::vector<uint8_t> flat(size);
  extra.which_function = PF_Arbitrary_FLATTEN_FUNC;
  // One byte too few, 17 for 18: the plug-in has to refuse instead of writing past the buffer. The
  // next call differs only in the size.
  extra.u.flatten_func_params = {nullptr, host.params[kParamFieldValues].u.arb_d.value, size - 1, flat.data()};
  EXPECT_EQ(host.arbitrary(extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
  extra.u.flatten_func_params.buf_sizeLu = size;
  EXPECT_EQ(host.arbitrary(extra), PF_Err_NONE);
  EXPECT_EQ(std::string(flat.begin(), flat.begin() + 4), "UGT1");

  // Stores the new handle in the parameter and reads it back as text. The host's reader does not
  // look at the magic bytes, so judging them is left to the plug-in.
  auto unflatten = [&](std::vector<uint8_t> bytes) {
    PF_Handle h = nullptr;
    PF_ArbParamsExtra x{};
    x.which_function = PF_Arbitrary_UNFLATTEN_FUNC;
    x.u.unflatten_func_params = {nullptr, static_cast<A_u_long>(bytes.size()), bytes.data(), &h};
    EXPECT_EQ(host.arbitrary(x), PF_Err_NONE);
    host.params[kParamFieldValues].u.arb_d.value = h;
    return host.arbText(kParamFieldValues);
  };
  EXPECT_EQ(unflatten(flat), "0123456789");
  EXPECT_EQ(unflatten({'U', 'G', 'T'}), "");                        // short
  EXPECT_EQ(unflatten({'X', 'G', 'T', '1', 0, 0, 0, 0}), "");       // wrong magic
  // The length says 9 but one byte follows. Had the bytes been copied through, the host's reader
  // would return "a"; the empty result shows that the plug-in dropped them.
  EXPECT_EQ(unflatten({'U', 'G', 'T', '1', 9, 0, 0, 0, 'a'}), "");  // length overrun

  A_u_long printSize = 0;
  extra.which_function = PF_Arbitrary_PRINT_SIZE_FUNC;
  extra.u.print_size_func_params = {nullptr, host.params[kParamFieldValues].u.arb_d.value, &printSize};
  host.setArbText(kParamFieldValues, "0123456789");
  // setArbText made a new handle, while the struct still holds the one from before, so the field
  // is set again.
  extra.u.print_size_func_params.arbH = host.params[kParamFieldValues].u.arb_d.value;
  host.arbitrary(extra);
  // One byte more than the ten characters.
  EXPECT_EQ(printSize, 11u);
}

// A library pick is a number that names a file in the picks folder; the plug-in copies its
// contents into the template parameter and resets the number to 0. When memory cannot be locked,
// neither parameter may change, so that the same pick can be repeated.
TEST_F(PluginTest, AHandleThatCannotBeLockedKeepsThePreviousValue) {
  LoadedPlugin plugin("abi3");
  EffectHost host(plugin.main);
  host.globalSetup();
  host.paramsSetup();
  fs::create_directories(home_ / "Ulvo" / "picks");
  std::string path = writeTemplate(kTimelineSide);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // plug-in reads it. The leading bytes are a UTF-8 byte order mark, which the plug-in has to skip
  // before the JSON.
  std::ofstream(home_ / "Ulvo" / "picks" / "12.json")
      << "\xEF\xBB\xBF{\"format\":\"ulvo-adobe-template/1\",\"path\":\"" + path + "\"}";
  host.params[kParamLibraryPick].u.fs_d.value = 12;
  host.failLocks = true;
  EXPECT_EQ(host.userChanged(kParamLibraryPick), PF_Err_OUT_OF_MEMORY);
  // Locking must work again before the retry below. The host's own text reader does not lock
  // handles and would work either way.
  host.failLocks = false;
  EXPECT_EQ(host.arbText(kParamTemplateFile), "");
  EXPECT_EQ(host.params[kParamLibraryPick].u.fs_d.value, 12);  // the pick stays for a later try
  ASSERT_EQ(host.userChanged(kParamLibraryPick), PF_Err_NONE);
  EXPECT_NE(host.arbText(kParamTemplateFile).find("lower third.ulvoplay"), std::string::npos);
  EXPECT_EQ(host.params[kParamLibraryPick].u.fs_d.value, 0);
}

// The real library over a fake engine. The test cannot steer it with set and get, because those
// look for the fake renderer's file, which this variant does not put in the folder.
TEST_F(PluginTest, DrawsThroughTheRealVideoEditorLibrary) {
  LoadedPlugin plugin("ulvove");
  EffectHost host(plugin.main);
  host.globalSetup();
  EXPECT_EQ(log().find("renderer not loaded"), std::string::npos) << log();
  host.paramsSetup();
  choose(host, writeTemplate(kTimelineSide));
  Image first = solid(64, 36, 0, 0, 0, 0), again = solid(64, 36, 0, 0, 0, 0), other = solid(64, 36, 0, 0, 0, 0);
  ASSERT_EQ(host.render(3, first, nullptr), PF_Err_NONE);
  // A different frame between the two renders of frame 3 makes the second one a step back. It also
  // shows that the picture depends on the frame at all.
  ASSERT_EQ(host.render(4, other, nullptr), PF_Err_NONE);
  ASSERT_EQ(host.render(3, again, nullptr), PF_Err_NONE);
  EXPECT_FALSE(bandDrawn(first)) << "a status strip instead of the frame";
  EXPECT_EQ(first.argb, again.argb);  // frame N is the same every time
  EXPECT_NE(first.argb, other.argb);
}

#if defined(ULVO_HELLO_SCENE)
// The whole chain: the plug-in, the real ulvove_graphics and the real engine,
// on the repository's own scene.
TEST_F(PluginTest, DrawsThroughTheRealLibraryAndEngine) {
  LoadedPlugin plugin("real");
  EffectHost host(plugin.main);
  host.globalSetup();
  EXPECT_EQ(log().find("renderer not loaded"), std::string::npos) << log();
  host.paramsSetup();
  std::string path = writeTemplate(kTimelineSide);
  {
    // The real engine needs a real scene, so the placeholder bytes are overwritten while the side
    // file beside it stays. Both streams are closed by the end of the block, before the plug-in
    // opens the file.
    std::ifstream in(ULVO_HELLO_SCENE, std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
  }
  choose(host, path);
  Image first = solid(64, 36, 0, 0, 0, 0), again = solid(64, 36, 0, 0, 0, 0);
  ASSERT_EQ(host.render(3, first, nullptr), PF_Err_NONE);
  ASSERT_EQ(host.render(3, again, nullptr), PF_Err_NONE);
  EXPECT_FALSE(bandDrawn(first)) << "a status strip instead of the frame: " << log();
  EXPECT_EQ(first.argb, again.argb);  // frame N is the same every time
  host.globalSetdown();
}
#endif

// Keyframe reading through the same host, against the linked library.
class KeyframeTest : public ::testing::Test {};

// Calls the readers directly and loads no module, so the host gets a null entry point and must not
// be sent commands. The parameter list that PARAMS_SETUP would build is laid out by hand.
TEST_F(KeyframeTest, TriggerMarksAndValueTracks) {
  EffectHost host(nullptr);
  host.params.resize(29);
  for (auto& p : host.params) std::memset(&p, 0, sizeof p);
  host.params[kParamTrigger].param_type = PF_Param_POPUP;
  host.params[kParamTrigger].u.pd.value = 1;
  host.setKey(kParamTrigger, 0, 1);
  host.setKey(kParamTrigger, 10, 3);
  host.setKey(kParamTrigger, 20, 1);
  host.setKey(kParamTrigger, 30, 3);
  std::vector<TriggerMark> marks;
  host.withCommandData(0, [&](PF_InData& in, PF_OutData& out, PF_ParamDef** params) {
    marks = ReadTriggerMarks(Host(&in, &out, params, nullptr), true, 100, 0);
  });
  // Popup value 3 is trigger 2, since 1 is "None". Returning to "None" at 20 lets the same trigger
  // fire again at 30.
  EXPECT_EQ(marks, (std::vector<TriggerMark>{{10, 2}, {30, 2}}));
  // Here the value stays 3 from one key to the next. A mark needs a change, so the key at 20 adds
  // none.
  host.keys[kParamTrigger] = {{0, 1}, {10, 3}, {20, 3}};
  host.withCommandData(0, [&](PF_InData& in, PF_OutData& out, PF_ParamDef** params) {
    marks = ReadTriggerMarks(Host(&in, &out, params, nullptr), true, 100, 0);
  });
  EXPECT_EQ(marks, (std::vector<TriggerMark>{{10, 2}}));
  // With the flag false a single mark comes back, at the current frame: value 6 at frame 42 gives
  // trigger 5 at 42.
  host.keys[kParamTrigger] = {{0, 6}};
  host.withCommandData(42, [&](PF_InData& in, PF_OutData& out, PF_ParamDef** params) {
    marks = ReadTriggerMarks(Host(&in, &out, params, nullptr), false, 100, 42);
  });
  EXPECT_EQ(marks, (std::vector<TriggerMark>{{42, 5}}));

  TemplateBindings b;
  TemplateField level;
  level.name = "level";
  level.type = "number";
  b.fields = {level};
  host.params[ValueFieldParam(1)].param_type = PF_Param_POPUP;
  // Value 2 is the first number field, as entry 1 stands for no field. The pickers left at zero
  // produce no track, which is why two tracks are expected.
  host.params[ValueFieldParam(1)].u.pd.value = 2;
  host.params[ValueFieldParam(2)].param_type = PF_Param_POPUP;
  host.params[ValueFieldParam(2)].u.pd.value = 5;  // beyond the number fields: empty name
  host.params[ValueSliderParam(1)].param_type = PF_Param_FLOAT_SLIDER;
  host.params[ValueSliderParam(2)].param_type = PF_Param_FLOAT_SLIDER;
  host.setKey(ValueSliderParam(1), 0, 0);
  host.setKey(ValueSliderParam(1), 10, 10);
  // A single key keeps the slider at 7 throughout, so one point describes the whole track.
  host.setKey(ValueSliderParam(2), 0, 7);
  std::vector<ValueTrack> tracks;
  host.withCommandData(0, [&](PF_InData& in, PF_OutData& out, PF_ParamDef** params) {
    tracks = ReadValueTracks(Host(&in, &out, params, nullptr), b, 100);
  });
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].field, "level");
  EXPECT_EQ(tracks[0].points.size(), 11u);  // one per frame while rising, none after
  EXPECT_EQ(tracks[1].field, "");
  ASSERT_EQ(tracks[1].points.size(), 1u);
  EXPECT_EQ(tracks[1].points[0].value, 7);

  // Times past the host's 32-bit range end the reading instead of wrapping around.
  host.frameDuration = 100000000;
  // The slider now rises on every frame up to 99, so a track that stops early has stopped because
  // of the time limit and not because the value settled.
  host.keys[ValueSliderParam(1)] = {{0, 0}, {99, 99}};
  host.withCommandData(0, [&](PF_InData& in, PF_OutData& out, PF_ParamDef** params) {
    tracks = ReadValueTracks(Host(&in, &out, params, nullptr), b, 100);
  });
  EXPECT_EQ(tracks[0].points.size(), 22u);  // frames 0..21; 22 × 10^8 does not fit
}

}  // namespace
