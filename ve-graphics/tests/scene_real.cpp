// The loadable scene over the real engine: a small sample file made by the
// Rive editor (a looping loading animation, no state machine).
#include "support.h"

#include "fnv1a.h"
#include "rivwriter/riv_writer.hpp"

#include <array>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ulvove_test {

std::vector<uint8_t> loadableScene() {
  const char* shared = std::getenv("ULVO_SHARED_DIR");
  std::string path =
      std::string(shared ? shared : ULVO_SHARED_DIR) + "/rive-format/samples/wled_loading_2021_notoc.riv";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool overFakeEngine() { return false; }

}  // namespace ulvove_test

// Over the real engine only: frame N is the same bytes from a cold start,
// after the graphic went back to step 0 for it, and after an injected device
// loss made the library rebuild its engine.
namespace {

using namespace ulvove_test;

uint64_t fnv1a(const std::vector<uint8_t>& bytes) { return ulvo::text::fnv1a64(bytes.data(), bytes.size()); }

TEST(RealEngine, FrameNIsTheSameColdAfterReprimingAndAfterADeviceLoss) {
  HooksEnv hooks("1");
  const UlvoveFormat f = format(160, 90);
  // The lost engine stays allocated for the rest of its process: a child's.
  // All of the drawing is done there: a fork after the soft GPU's worker
  // threads have started leaves the child their pool, but not them.
  inChildProcess([&] {
    uint64_t cold = 0;
    {
      Graphic g;
      open(g, openArgs(f));
      REQUIRE_OPEN(g);
      Frame frame = render(g.g, 20);
      ASSERT_EQ(frame.status, 0) << frame.message;
      cold = fnv1a(frame.pixels);
    }
    Graphic g;
    open(g, openArgs(f));
    REQUIRE_OPEN(g);
    ASSERT_EQ(render(g.g, 30).status, 0);
    Frame reprimed = render(g.g, 20);  // behind the current step: back to step 0
    ASSERT_EQ(reprimed.status, 0) << reprimed.message;
    EXPECT_EQ(fnv1a(reprimed.pixels), cold);
    const uint32_t lostBefore = ulvove_lost_devices();
    ASSERT_EQ(ulvove_debug_inject_d3d11_loss(g.g, 1), 1);
    Frame lost = render(g.g, 21);
    Frame afterLoss = render(g.g, 20);
    for (int i = 0; i < 3 && afterLoss.status != 0; ++i) afterLoss = render(g.g, 20);
    ASSERT_EQ(afterLoss.status, 0) << afterLoss.message << " (the frame after the loss said: " << lost.message << ")";
    EXPECT_EQ(fnv1a(afterLoss.pixels), cold);
    EXPECT_EQ(ulvove_lost_devices(), lostBefore + 1) << "the engine was lost and made again";
  });
}

// A 64 × 64 artboard whose default state machine plays "move" once: the red
// 16 × 16 box (at x = 16 + 32t, so [8, 24] + 32t across) moves right for a
// second, then nothing changes.
std::vector<uint8_t> machineScene() {
  enum : uint16_t {
    kName = 4,
    kParent = 5,
    kWidth = 7,
    kHeight = 8,
    kX = 13,
    kY = 14,
    kPathWidth = 20,
    kPathHeight = 21,
    kColor = 37,
    kObjectId = 51,
    kPropertyKey = 53,
    kAnimName = 55,
    kFps = 56,
    kDuration = 57,
    kFrame = 67,
    kInterpolation = 68,
    kDoubleValue = 70,
    kStateTo = 151,
    kAnimationId = 149,
    kDefaultMachine = 236,
  };
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(1)
      .stringProp(kName, "main")
      .doubleProp(kWidth, 64)
      .doubleProp(kHeight, 64)
      .uintProp(kDefaultMachine, 0)
      .end()
      .object(3)
      .uintProp(kParent, 0)
      .stringProp(kName, "box")
      .doubleProp(kX, 16)
      .doubleProp(kY, 16)
      .end()
      .object(7)
      .uintProp(kParent, 1)
      .doubleProp(kPathWidth, 16)
      .doubleProp(kPathHeight, 16)
      .end()
      .object(20)
      .uintProp(kParent, 1)
      .end()
      .object(18)
      .uintProp(kParent, 3)
      .colorProp(kColor, 0xFFFF0000)
      .end()
      .object(31)
      .stringProp(kAnimName, "move")
      .uintProp(kFps, 60)
      .uintProp(kDuration, 60)
      .end()
      .object(25)
      .uintProp(kObjectId, 1)
      .end()
      .object(26)
      .uintProp(kPropertyKey, kX)
      .end()
      .object(30)
      .uintProp(kFrame, 0)
      .uintProp(kInterpolation, 1)
      .doubleProp(kDoubleValue, 16)
      .end()
      .object(30)
      .uintProp(kFrame, 60)
      .doubleProp(kDoubleValue, 48)
      .end()
      .object(53)
      .stringProp(kAnimName, "machine")
      .end()
      .object(57)
      .stringProp(138, "layer")
      .end()
      .object(63)
      .end()
      .object(65)
      .uintProp(kStateTo, 3)
      .end()  // entry → move
      .object(62)
      .end()
      .object(64)
      .end()
      .object(61)
      .uintProp(kAnimationId, 0)
      .end();
  return w.bytes();
}

// The library plays the artboard's default state machine frame by frame:
// the box where the machine has moved it, and the machine settled once the
// animation has ended.
TEST(RealEngine, TheDefaultStateMachinePlaysFrameByFrame) {
  OpenArgs args = openArgs(format(64, 64, 25, 1, 1, 64, 64));
  args.bytes = machineScene();
  Graphic g;
  open(g, args);
  REQUIRE_OPEN(g);
  const std::array<uint8_t, 4> red{0, 0, 255, 255}, clear{0, 0, 0, 0};
  auto at = [](const Frame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = &f.pixels[(size_t(y) * 64 + x) * 4];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const Frame first = render(g.g, 0);
  ASSERT_EQ(first.status, 0) << first.message;
  EXPECT_EQ(at(first, 16, 16), red);
  EXPECT_EQ(at(first, 48, 16), clear);
  EXPECT_EQ(first.info.settled, 0u);
  const Frame later = render(g.g, 24);  // about a second in
  ASSERT_EQ(later.status, 0) << later.message;
  EXPECT_EQ(at(later, 48, 16), red);
  EXPECT_EQ(at(later, 16, 16), clear);
  const Frame end = render(g.g, 40);
  ASSERT_EQ(end.status, 0) << end.message;
  EXPECT_EQ(at(end, 48, 16), red);
  EXPECT_EQ(end.info.settled, 1u);
}

}  // namespace
