// The work queue: owner cut-off, order, cancellation and the pump's turn for the
// script hosts.
#include "work_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_polls.h"

// The script host's polls, counted (these replace the weak defaults).
namespace {
// Queues tasks that write each callback into a journal, pumps or cancels them under chosen owners,
// and compares the journal with the expected order of calls. The poll functions below count their
// calls in one g_host that the whole process shares, so a test resets the part it compares. The
// queue is shared between tests as well, which is why the fixture hands out new owner tokens and
// cancels their work afterwards.
struct ScriptHostCalls {
  bool insideModuleCall = false;
  int helpLaneJobs = 0, pollLanes = 0, pollCompletions = 0;
  std::vector<uint64_t> forgotten;
} g_host;
}  // namespace

namespace ulvo {
bool wasmInsideModuleCall() { return g_host.insideModuleCall; }
void wasmHelpLaneJobs() { ++g_host.helpLaneJobs; }
void wasmPollLanes() { ++g_host.pollLanes; }
void wasmPollCompletions() { ++g_host.pollCompletions; }
void wasmForgetOwnerPolls(uint64_t owner) { g_host.forgotten.push_back(owner); }
}  // namespace ulvo

namespace {

using rive::WorkQueue;
using rive::WorkTask;
using rive::WorkTaskRef;

// Records every call it gets into a shared journal as "<label>:<call>".
struct JournalTask : WorkTask {
  // The journal is borrowed and must outlive the task, since even a dropped task writes its
  // cancelled entry there.
  JournalTask(std::vector<std::string>* journal, std::string label, bool succeed = true)
      : journal(journal), label(std::move(label)), succeed(succeed) {}
  bool run() override {
    journal->push_back(label + ":run");
    // The hook runs after the run entry is written and before run returns, so whatever it queues
    // or flags happens while the task counts as running.
    if (onRun) onRun();
    // The pump passes errorText on to failed, which is how "broken" ends up in the journal.
    if (!succeed) errorText = "broken";
    return succeed;
  }
  void completed() override { journal->push_back(label + ":completed"); }
  void failed(const std::string& error) override { journal->push_back(label + ":failed " + error); }
  void cancelled() override { journal->push_back(label + ":cancelled"); }

  std::vector<std::string>* journal;
  std::string label;
  bool succeed;
  std::function<void()> onRun;
};

// Each test works with fresh owners, so tasks of other tests never match; the
// fixture drops whatever its owners left queued.
class WorkQueueTest : public ::testing::Test {
 protected:
  // Runs while the journal member still exists, because cancelling a leftover task appends to it.
  // Owner 0 is cancelled too, for tasks queued without an owner.
  void TearDown() override {
    for (uint64_t owner : owners) rive::cancelOwnerWork(owner);
    rive::cancelOwnerWork(0);
  }
  // Remembers the token for TearDown and returns a copy of it.
  uint64_t owner() { return owners.emplace_back(rive::newWorkOwner()); }
  // Returns a plain pointer that stays valid only while the queue or a running pump holds the
  // task. A test that looks at the task after that must take its own reference.
  JournalTask* queue(uint64_t owner, const std::string& label, bool succeed = true) {
    auto* task = new JournalTask(&journal, label, succeed);
    rive::WorkOwnerScope scope(owner);
    WorkQueue::instance()->enqueue(WorkTaskRef::share(task));
    // The count goes from 1 at creation to 2 with share, and back to 1 here.
    task->unref();  // the queue holds the only reference now
    return task;
  }
  std::vector<uint64_t> owners;
  std::vector<std::string> journal;
};

TEST_F(WorkQueueTest, OwnerTokensAreFreshAndNeverZero) {
  uint64_t a = rive::newWorkOwner(), b = rive::newWorkOwner();
  EXPECT_NE(a, 0u);
  // Exact succession holds because nothing else takes a token between the two calls.
  EXPECT_EQ(b, a + 1);
}

TEST_F(WorkQueueTest, EnqueueStampsOwnerAndSequenceAndRefusesNull) {
  uint64_t a = owner();
  EXPECT_EQ(WorkQueue::instance()->enqueue(WorkTaskRef()), 0u);
  auto* task = new JournalTask(&journal, "t");
  WorkTaskRef keep = WorkTaskRef::adopt(task);
  uint64_t first, second;
  {
    rive::WorkOwnerScope scope(a);
    // Passing keep by value adds a reference, which moves into the queue; this gives the count of
    // 2 checked below.
    first = WorkQueue::instance()->enqueue(keep);
    second = WorkQueue::instance()->enqueue(WorkTaskRef::adopt(new JournalTask(&journal, "u")));
  }
  EXPECT_EQ(task->owner, a);
  EXPECT_EQ(task->sequence, first);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(task->refCount(), 2);  // ours and the queue's
  EXPECT_EQ(task->state, WorkTask::kQueued);
}

TEST_F(WorkQueueTest, PumpRunsOnlyItsOwnersTasksInQueueOrder) {
  uint64_t a = owner(), b = owner();
  queue(a, "a1");
  queue(b, "b1");
  queue(a, "a2");
  queue(b, "b2");
  queue(a, "a3");
  // The pump skips b1 and b2 without removing them, so b can still run them afterwards.
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 3u);
  EXPECT_EQ(journal,
            (std::vector<std::string>{"a1:run", "a1:completed", "a2:run", "a2:completed", "a3:run", "a3:completed"}));
  journal.clear();
  EXPECT_EQ(rive::pumpWorkAs(b, 1), 1u);
  EXPECT_EQ(journal, (std::vector<std::string>{"b1:run", "b1:completed"}));
  // b2 is still queued here, so the zero comes from the limit and not from an empty queue.
  EXPECT_EQ(rive::pumpWorkAs(b, 0), 0u);
}

TEST_F(WorkQueueTest, PumpStopsAtThirtyTwo) {
  uint64_t a = owner();
  for (int i = 0; i < 40; ++i) queue(a, "t" + std::to_string(i));
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 32u);
  // Each task writes two entries, so task 31 completes at index 2 * 31 + 1 = 63.
  EXPECT_EQ(journal[63], "t31:completed");
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 8u);
}

TEST_F(WorkQueueTest, TaskQueuedDuringPumpWaitsForTheNextPump) {
  uint64_t a = owner();
  JournalTask* first = queue(a, "first");
  // If first has sequence 5, the pump's cut-off is 6 and the child gets 6, which is not below the
  // cut-off.
  first->onRun = [&] { queue(a, "child"); };
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 1u);  // below the limit, yet the child waits
  EXPECT_EQ(journal, (std::vector<std::string>{"first:run", "first:completed"}));
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 1u);
  EXPECT_EQ(journal.back(), "child:completed");
}

TEST_F(WorkQueueTest, FailedTaskReportsItsError) {
  uint64_t a = owner();
  queue(a, "bad", false);
  rive::pumpWorkAs(a, 32);
  EXPECT_EQ(journal, (std::vector<std::string>{"bad:run", "bad:failed broken"}));
}

TEST_F(WorkQueueTest, CancelledTargetGetsOnlyTheCancelledCall) {
  uint64_t a = owner();
  JournalTask* doomed = queue(a, "doomed");
  doomed->targetKey = 0xD00D;
  queue(a, "kept")->targetKey = 7;
  // Asked before the cancel; cancelByTarget flags the task but leaves it in the queue until a pump
  // takes it.
  EXPECT_TRUE(WorkQueue::instance()->hasTaskFor(0xD00D));
  WorkQueue::instance()->cancelByTarget(0xD00D);
  // The cancelled task counts towards the pump's result even though its run is not called.
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 2u);
  EXPECT_EQ(journal, (std::vector<std::string>{"doomed:cancelled", "kept:run", "kept:completed"}));
}

TEST_F(WorkQueueTest, CancelFlagSetWhileRunningEndsCancelled) {
  uint64_t a = owner();
  JournalTask* task = queue(a, "t");
  // Captures the plain pointer, because a counted reference held by the task's own hook would keep
  // the task alive forever. run still returns true here, and the flag outranks that result.
  task->onRun = [task] { task->cancelFlag = 1; };
  rive::pumpWorkAs(a, 32);
  EXPECT_EQ(journal, (std::vector<std::string>{"t:run", "t:cancelled"}));
}

// Every task dropped with its owner's work reports cancellation, so nobody waits
// for a task that will never run.
TEST_F(WorkQueueTest, CancelOwnerWorkReportsEveryDroppedTask) {
  uint64_t a = owner(), b = owner();
  // One task has its flag set already and the other does not; both must report cancellation once.
  queue(a, "flagged")->cancelFlag = 1;
  queue(b, "other");
  // The extra reference keeps the task readable after the queue has dropped it.
  WorkTaskRef plain = WorkTaskRef::share(queue(a, "plain"));
  // The TearDown of earlier tests also adds owners to this list.
  g_host.forgotten.clear();
  rive::cancelOwnerWork(a);
  EXPECT_EQ(journal, (std::vector<std::string>{"flagged:cancelled", "plain:cancelled"}));
  EXPECT_EQ(plain->state, WorkTask::kCancelled);
  EXPECT_EQ(plain->refCount(), 1);  // the queue let go
  EXPECT_EQ(g_host.forgotten, std::vector<uint64_t>{a});
  EXPECT_EQ(rive::pumpWorkAs(b, 32), 1u);
}

// A load drops the previous document's work and keeps what its import queued.
TEST_F(WorkQueueTest, CancelOwnerWorkQueuedBeforeAMarkKeepsLaterTasks) {
  uint64_t a = owner();
  queue(a, "old");
  // The mark equals the sequence that "new" is about to get. Cancelling takes sequences strictly
  // below it, so "old" goes and "new" stays.
  const uint64_t mark = WorkQueue::instance()->nextSequence();
  queue(a, "new");
  rive::cancelOwnerWork(a, mark);
  EXPECT_EQ(journal, (std::vector<std::string>{"old:cancelled"}));
  EXPECT_EQ(rive::pumpWorkAs(a, 32), 1u);
  EXPECT_EQ(journal, (std::vector<std::string>{"old:cancelled", "new:run", "new:completed"}));
}

TEST_F(WorkQueueTest, CancelOwnerWithoutTasksStillForgetsItsPolls) {
  uint64_t a = owner();
  g_host.forgotten.clear();
  rive::cancelOwnerWork(a);
  EXPECT_TRUE(journal.empty());
  // The polls are forgotten whether or not the queue held anything for the owner.
  EXPECT_EQ(g_host.forgotten, std::vector<uint64_t>{a});
}

TEST_F(WorkQueueTest, TasksQueuedWithoutOwnerAfterOwnersAreInUseAreCounted) {
  uint64_t a = owner();
  rive::pumpWorkAs(a, 0);  // an owner has been current
  // The counter covers the whole process and is not reset, so the test compares differences.
  uint64_t before = rive::unscopedTaskCount();
  queue(0, "x");
  queue(0, "y");
  EXPECT_EQ(rive::unscopedTaskCount(), before + 2);
  queue(a, "scoped");
  EXPECT_EQ(rive::unscopedTaskCount(), before + 2);
  // The task "scoped" belongs to a and stays queued, leaving x and y to run.
  EXPECT_EQ(rive::pumpWork(32), 2u);  // no owner current: runs the ownerless tasks
}

TEST_F(WorkQueueTest, OwnerScopesNestAndRestore) {
  uint64_t a = owner(), b = owner();
  EXPECT_EQ(rive::currentWorkOwner(), 0u);
  {
    rive::WorkOwnerScope outer(a);
    {
      rive::WorkOwnerScope inner(b);
      EXPECT_EQ(rive::currentWorkOwner(), b);
    }
    EXPECT_EQ(rive::currentWorkOwner(), a);
    // The pump switches to b for its own duration and must put a back, not 0.
    rive::pumpWorkAs(b, 1);
    EXPECT_EQ(rive::currentWorkOwner(), a);
  }
  EXPECT_EQ(rive::currentWorkOwner(), 0u);
}

TEST_F(WorkQueueTest, PumpPollsTheScriptHostsAndSkipsLanesInsideAModuleCall) {
  g_host = {};
  rive::pumpWork(32);
  EXPECT_EQ(g_host.helpLaneJobs, 1);
  EXPECT_EQ(g_host.pollLanes, 1);
  EXPECT_EQ(g_host.pollCompletions, 1);
  g_host.insideModuleCall = true;
  rive::pumpWork(32);
  EXPECT_EQ(g_host.helpLaneJobs, 1);
  EXPECT_EQ(g_host.pollLanes, 1);
  // Completions are polled even inside a module call, while the two lane counters stand still.
  EXPECT_EQ(g_host.pollCompletions, 2);
  // Later tests share g_host and would otherwise pump as if inside a module call.
  g_host.insideModuleCall = false;
}

}  // namespace
