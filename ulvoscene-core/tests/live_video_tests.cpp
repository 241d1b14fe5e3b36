// Live video in a loaded scene: a test clip written by UlvoScene_TestWriteClip
// plays through a clip source into an image asset that the scene draws, with
// its halves in order and again after a loop; the holds at a clip's end; the
// refusals of files that are no clip; the look exports; DeckLink's answers and
// the monitor's test target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;
namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("ulvo_live_tests_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

struct Scratch {
  ~Scratch() { fs::remove_all(scratch("x").parent_path()); }
};

// A 64 x 48 artboard that draws image asset 0 centred, behind the red box at [8, 24]^2.
struct ClipScene {
  Engine engine;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48 * 4);
  ClipScene() {
    EXPECT_EQ(engine.load(scene({.width = 64, .height = 48, .imageAssets = 1, .centredImage = 0})), 0);
    EXPECT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 48), nullptr);
  }
  const uint8_t* render() {
    UlvoScene_Render(engine);
    EXPECT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
    return pixels.data();
  }
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * 64 + x) * 4]; }
};

bool near(const uint8_t* bgra, int b, int g, int r) {
  return std::abs(bgra[0] - b) <= 24 && std::abs(bgra[1] - g) <= 24 && std::abs(bgra[2] - r) <= 24 && bgra[3] == 255;
}

// What the clip shows at the sampled points, away from the box and the middle row.
enum class Shown { Nothing, Halves, Green, Other };
Shown shown(const ClipScene& s) {
  const uint8_t *top = s.at(48, 8), *bottom = s.at(48, 40);
  if (top[3] == 0 && bottom[3] == 0) return Shown::Nothing;
  if (near(top, 0, 0, 255) && near(bottom, 255, 0, 0)) return Shown::Halves;
  if (near(top, 0, 255, 0) && near(bottom, 0, 255, 0)) return Shown::Green;
  return Shown::Other;
}

std::string clip(const char* name, int frames, uint32_t fps) {
  const std::string path = scratch(name).string();
  EXPECT_EQ(UlvoScene_TestWriteClip(path.c_str(), 64, 48, frames, fps), 1);
  return path;
}

// Renders until `done` holds, for at most 20 seconds of the reader's pacing.
template <class Done>
bool renderUntil(ClipScene& s, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    s.render();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(LiveClip, AWrittenClipPlaysIntoTheSceneInOrderAndLoops) {
  Scratch cleanup;
  // 3 frames red over blue, 3 green, 100 ms each: a frame is dropped only when
  // it comes a whole frame late, which a loaded machine must not make of all three.
  const std::string path = clip("loop.mp4", 6, 10);
  ClipScene s;
  ASSERT_EQ(UlvoScene_LiveStartClip(s.engine, 7, path.c_str(), 1, 0), 2);
  int32_t w = 0, h = 0;
  float rate = 0;
  EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 7, &w, &h, &rate), 2);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_FLOAT_EQ(rate, 10.0f);

  // The first frame was delivered before the start returned: the first render shows it.
  s.render();
  EXPECT_EQ(shown(s), Shown::Halves);
  EXPECT_TRUE(near(s.at(16, 16), 0, 0, 255)) << "the box stays in front";
  // Then the clip's second half, then, looping, its first again.
  std::vector<Shown> order{Shown::Halves};
  ASSERT_TRUE(renderUntil(s, [&] {
    Shown now = shown(s);
    if (now != order.back() && now != Shown::Other) order.push_back(now);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<Shown>{Shown::Halves, Shown::Green, Shown::Halves}));
  EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 7, nullptr, nullptr, nullptr), 2) << "a loop never ends";

  UlvoScene_LiveStop(s.engine, 7);
  EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 7, &w, &h, &rate), 0);
  EXPECT_EQ(UlvoScene_GetAssetFrameAllocations(s.engine, 7), 0u) << "the asset frame goes with the binding";
}

TEST(LiveClip, AClipThatEndsAppliesItsHold) {
  Scratch cleanup;
  // One green frame, delivered before the start returns: the last frame is
  // known however late the machine would make a second one.
  const std::string path = clip("once.mp4", 1, 50);
  struct Case {
    int32_t hold;
    const char* what;
  } cases[] = {{0, "keeps the last frame"}, {1, "puts the asset's own picture back"}, {2, "shows 16 x 16 black"}};
  for (const Case& c : cases) {
    ClipScene s;
    // The asset's own picture: 4 x 4 white, drawn centred at [30, 34) x [22, 26).
    std::vector<uint8_t> white(4 * 4 * 4, 255);
    ASSERT_EQ(UlvoScene_SetAssetPixels(s.engine, 0, 0, white.data(), 4, 4), 1);
    ASSERT_EQ(UlvoScene_LiveStartClip(s.engine, 3, path.c_str(), 0, 0), 2);
    UlvoScene_LiveSetHold(s.engine, 3, c.hold);
    ASSERT_TRUE(renderUntil(s, [&] { return UlvoScene_LiveStatus(s.engine, 3, nullptr, nullptr, nullptr) == 9; }))
        << c.what;
    s.render();
    const uint8_t* centre = s.at(32, 24);
    const uint8_t* inside16 = s.at(26, 18);  // inside [24, 40) x [16, 32), outside the 4 x 4
    switch (c.hold) {
      case 0:
        EXPECT_EQ(shown(s), Shown::Green) << c.what;
        break;
      case 1:
        EXPECT_TRUE(near(centre, 255, 255, 255)) << c.what;
        EXPECT_EQ(inside16[3], 0) << c.what;
        EXPECT_EQ(shown(s), Shown::Nothing) << c.what;
        break;
      case 2:
        EXPECT_TRUE(near(centre, 0, 0, 0)) << c.what;
        EXPECT_TRUE(near(inside16, 0, 0, 0)) << c.what;
        EXPECT_EQ(shown(s), Shown::Nothing) << c.what;
        break;
    }
  }
}

TEST(LiveClip, FilesThatAreNoClipFailAndAreNotKept) {
  Scratch cleanup;
  const std::string good = clip("good.mp4", 2, 25);
  const std::string text = scratch("text.mp4").string(), cut = scratch("cut.mp4").string();
  std::ofstream(text) << "no video here";
  {
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
  }
  struct Case {
    const char* what;
    std::string path;
    int32_t state;
  } cases[] = {
      {"missing", scratch("missing.mp4").string(), 5},
      {"not a video", text, 6},
      {"truncated", cut, 6},
      {"a folder", scratch("").string(), 6},
  };
  ClipScene s;
  for (const Case& c : cases) {
    EXPECT_EQ(UlvoScene_LiveStartClip(s.engine, 11, c.path.c_str(), 0, 0), c.state) << c.what;
    EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 11, nullptr, nullptr, nullptr), 0) << c.what << ": not kept";
  }
  // The same id starts again with a clip that plays.
  EXPECT_EQ(UlvoScene_LiveStartClip(s.engine, 11, good.c_str(), 0, 0), 2);
  // A running id keeps its first source whatever the second start names.
  EXPECT_EQ(UlvoScene_LiveStartClip(s.engine, 11, cases[0].path.c_str(), 0, 0), 2);
  EXPECT_EQ(UlvoScene_LiveStartClip(s.engine, 0, good.c_str(), 0, 0), 6) << "id 0";
  EXPECT_EQ(UlvoScene_LiveStartClip(s.engine, 12, nullptr, 0, 0), 6) << "no path";
  EXPECT_EQ(UlvoScene_LiveStartClip(nullptr, 12, good.c_str(), 0, 0), 6) << "no engine";
}

TEST(LiveClip, FirstFrameOnlyAndOneFrameClipsShowGreen) {
  Scratch cleanup;
  // One frame: count / 2 = 0, so the only frame is green.
  const std::string one = clip("one.mp4", 1, 25);
  ClipScene s;
  ASSERT_EQ(UlvoScene_LiveStartClip(s.engine, 5, one.c_str(), 2, 0), 2);
  s.render();
  EXPECT_EQ(shown(s), Shown::Green);
  EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 5, nullptr, nullptr, nullptr), 2) << "first frame only stays running";
}

TEST(TestWriteClip, RefusesMissingNumbersAndPaths) {
  Scratch cleanup;
  const std::string path = scratch("refused.mp4").string();
  EXPECT_EQ(UlvoScene_TestWriteClip(nullptr, 64, 48, 4, 25), 0);
  EXPECT_EQ(UlvoScene_TestWriteClip("", 64, 48, 4, 25), 0);
  for (auto [w, h, n, fps] :
       {std::tuple{0u, 48u, 4, 25u}, {64u, 0u, 4, 25u}, {64u, 48u, 0, 25u}, {64u, 48u, -3, 25u}, {64u, 48u, 4, 0u}})
    EXPECT_EQ(UlvoScene_TestWriteClip(path.c_str(), w, h, n, fps), 0) << w << " " << h << " " << n << " " << fps;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(UlvoScene_TestWriteClip(scratch("no/such/folder/x.mp4").string().c_str(), 64, 48, 4, 25), 0);
}

TEST(LiveLook, ReferencesNeedAFrameAndFiguresWaitForMeasuredFrames) {
  Scratch cleanup;
  const std::string path = clip("look.mp4", 4, 25);
  ClipScene s;
  float figures[2] = {};
  UlvoSceneLookMatch match{};
  EXPECT_EQ(UlvoScene_LiveStartDeckLink(s.engine, 1, 0, 0), 7);
  EXPECT_EQ(UlvoScene_LiveLookReference(s.engine, 1, 1), 0) << "no frame to take";
  int32_t w = -1, h = -1;
  float rate = -1;
  EXPECT_EQ(UlvoScene_LiveStatus(s.engine, 1, &w, &h, &rate), 7);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(rate, 0.0f);

  ASSERT_EQ(UlvoScene_LiveStartClip(s.engine, 2, path.c_str(), 1, 0), 2);
  s.render();
  EXPECT_EQ(UlvoScene_LiveLookTexture(s.engine, 2, figures), 0) << "no reference yet";
  EXPECT_EQ(UlvoScene_LiveLook(s.engine, 2, &match), 0);
  ASSERT_EQ(UlvoScene_LiveLookReference(s.engine, 2, 1), 1);
  // Saturated primaries are 0 or 1 in linear light, outside (0.004, 0.96): no usable cell.
  EXPECT_EQ(UlvoScene_LiveLook(s.engine, 2, &match), 2);
  EXPECT_EQ(UlvoScene_LiveLookTexture(s.engine, 2, figures), 1);
  EXPECT_EQ(figures[0], -1.0f);
  EXPECT_EQ(figures[1], -1.0f);
  EXPECT_EQ(UlvoScene_LiveLookReference(s.engine, 2, 0), 1) << "cleared";
  EXPECT_EQ(UlvoScene_LiveLookTexture(s.engine, 2, figures), 0);
  EXPECT_EQ(UlvoScene_LiveLookReference(s.engine, 99, 1), 0) << "no binding";
}

TEST(Monitor, DevicesAreNotAvailableAndTheTestTargetDrawsFitted) {
  Engine engine;
  ASSERT_EQ(engine.load(scene()), 0);  // 64 x 64, red box at [8, 24]^2
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 64, 64), nullptr);
  EXPECT_EQ(UlvoScene_MonitorStart(engine, 0, 0), 7);
  EXPECT_EQ(UlvoScene_MonitorStatus(engine, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(UlvoScene_MonitorStartKeyed(engine, 0, 0, 0, 0), 6) << "fill and key on one device";
  EXPECT_EQ(UlvoScene_MonitorStartKeyed(engine, 0, 0, 1, 1), 6) << "a key device and internal keying";
  EXPECT_EQ(UlvoScene_MonitorStartKeyed(engine, 0, 0, 1, 0), 7);
  EXPECT_EQ(UlvoScene_MonitorStart(nullptr, 0, 0), 6);
  EXPECT_EQ(UlvoScene_MonitorReadPixels(engine, nullptr, 0), 0u) << "no target yet";

  EXPECT_EQ(UlvoScene_MonitorTestTarget(engine, 0, 64), 0);
  EXPECT_EQ(UlvoScene_MonitorTestTarget(engine, -5, 64), 0);
  // 128 x 64: scale 1, the artboard at x 32, so the box covers [40, 56] x [8, 24].
  ASSERT_EQ(UlvoScene_MonitorTestTarget(engine, 128, 64), 1);
  UlvoScene_Render(engine);
  EXPECT_EQ(UlvoScene_MonitorReadPixels(engine, nullptr, 0), 128u * 64 * 4);
  std::vector<uint8_t> pixels(128 * 64 * 4, 0x33);
  EXPECT_EQ(UlvoScene_MonitorReadPixels(engine, pixels.data(), uint32_t(pixels.size()) - 1), 128u * 64 * 4);
  EXPECT_EQ(pixels[0], 0x33) << "a short buffer gets nothing";
  ASSERT_EQ(UlvoScene_MonitorReadPixels(engine, pixels.data(), uint32_t(pixels.size())), 128u * 64 * 4);
  auto at = [&](int x, int y) { return &pixels[(size_t(y) * 128 + x) * 4]; };
  EXPECT_TRUE(near(at(48, 16), 0, 0, 255));
  EXPECT_EQ(at(16, 16)[3], 0) << "left of the artboard";
  EXPECT_EQ(at(100, 16)[3], 0) << "right of the box";
  UlvoScene_MonitorStop(engine);
  EXPECT_EQ(UlvoScene_MonitorReadPixels(engine, nullptr, 0), 128u * 64 * 4) << "the target stays";
}

}  // namespace
}  // namespace ulvo
