// The runtime's advance steps give the work queue its turn: a task of the
// current work owner runs when the artboard or an animation advances, and a
// task of another owner waits.
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/artboard.hpp"
#include "work_queue.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct CountingTask : rive::WorkTask {
  int* runs;
  explicit CountingTask(int* counter) : runs(counter) {}
  bool run() override {
    ++*runs;
    return true;
  }
};

void queueFor(uint64_t owner, int* runs) {
  rive::WorkOwnerScope scope(owner);
  rive::WorkQueue::instance()->enqueue(rive::WorkTaskRef::adopt(new CountingTask(runs)));
}

TEST(AdvancePump, EachAdvanceStepRunsTheCurrentOwnersWork) {
  rive::Artboard artboard;
  rive::LinearAnimation animation;
  rive::LinearAnimationInstance playing(&animation, nullptr);
  const struct {
    const char* step;
    std::function<void()> advance;
  } steps[] = {{"artboard", [&] { artboard.advance(0.0f); }}, {"animation", [&] { playing.advance(0.0f); }}};
  for (const auto& s : steps) {
    const uint64_t mine = rive::newWorkOwner(), other = rive::newWorkOwner();
    int myRuns = 0, otherRuns = 0;
    queueFor(mine, &myRuns);
    queueFor(other, &otherRuns);
    {
      rive::WorkOwnerScope scope(mine);
      s.advance();
    }
    EXPECT_EQ(myRuns, 1) << s.step;
    EXPECT_EQ(otherRuns, 0) << s.step;
    rive::cancelOwnerWork(other);
  }
}

}  // namespace
