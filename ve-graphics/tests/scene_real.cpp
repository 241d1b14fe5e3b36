// The loadable scene over the real engine: a small sample file made by the
// Rive editor (a looping loading animation, no state machine).
#include "support.h"

#include "fnv1a.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ulvove_test {

std::vector<uint8_t> loadableScene() {
  const char* shared = std::getenv("ULVO_SHARED_DIR");
  std::string path = std::string(shared ? shared : ULVO_SHARED_DIR) + "/rive-format/samples/wled_loading_2021_notoc.riv";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool overFakeEngine() { return false; }

} // namespace ulvove_test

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

}  // namespace
