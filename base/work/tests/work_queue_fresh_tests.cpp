// A process whose work queue has not been made yet: pumping makes none, runs no
// task, and still gives the script hosts their turn.
#include "work_queue.h"

#include <gtest/gtest.h>

#include "script_polls.h"

namespace {
int g_completionPolls = 0;
}
namespace ulvo {
void wasmPollCompletions() { ++g_completionPolls; }
}  // namespace ulvo

TEST(WorkQueueBeforeFirstUse, PumpRunsNothingAndStillPolls) {
  ASSERT_EQ(rive::WorkQueue::peek(), nullptr);
  EXPECT_EQ(rive::pumpWork(32), 0u);
  EXPECT_EQ(rive::WorkQueue::peek(), nullptr);
  EXPECT_EQ(g_completionPolls, 1);
  rive::cancelOwnerWork(5);  // nothing to cancel, nothing made
  EXPECT_EQ(rive::WorkQueue::peek(), nullptr);
}
