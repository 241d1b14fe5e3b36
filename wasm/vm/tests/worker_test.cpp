// Workers under the worker scheduler: their start, the wakes of their signal
// waits, "finished", stops of workers starting, waiting, idle and spinning,
// the promotion of a long step while other workers go on, group destruction;
// lane consoles and their handover; and workers reached from a script module,
// whose console lines and failures reach the VM's log callbacks.
#include "host_module.h"
#include "host_objects.h"
#include "lane_module.h"
#include "lane_sections.h"
#include "shared_objects.h"
#include "vm_support.h"
#include "wasm_lane.h"
#include "worker_scheduler.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using rive::LaneKind;
using namespace lanetest;

namespace {

// A workers module. Every wake writes the console line "w", the wait id as a
// digit, then the value: a digit for a sequence, "t" for a time-out, "x" for
// a stop. Entries, each given a signal handle as input:
// 0 waits on the signal without a deadline and with a deadline of 0, and
//   finishes with "ok" after its second wake;
// 1 waits on the signal twice and never finishes;
// 2 calls "finished" with "first" and then with 0 and "second";
// 3 returns without waiting or finishing;
// 4 spins;
// 5 traps;
// 6 logs "hi", and a label that was never started, then traps after
//   recording the error "bad";
// 7 spins until "stopping" answers 1, then finishes with "ok".
const char* kWorkers = R"((module
 (import "rive_worker_v1" "wait" (func $wait (param i32 f64 f64) (result i32)))
 (import "rive_worker_v1" "finished" (func $finished (param i32 i32 i32)))
 (import "rive_worker_v1" "stopping" (func $stopping (result i32)))
 (import "rive_lane_v1" "error" (func $error (param i32 i32)))
 (import "env" "console.log" (func $log (param i32)))
 (import "env" "console.timeEnd" (func $timeEnd (param i32)))
 (memory (export "memory") 1)
 (global $top (mut i32) (i32.const 4096))
 (global $mode (mut i32) (i32.const 0))
 (global $wakes (mut i32) (i32.const 0))
 (data (i32.const 996) "\06\00\00\00")
 (data (i32.const 1100) "ok")
 (data (i32.const 1110) "first")
 (data (i32.const 1120) "second")
 (data (i32.const 1196) "\04\00\00\00h\00i\00")
 (data (i32.const 1296) "\08\00\00\00n\00o\00p\00e\00")
 (data (i32.const 1400) "b\00a\00d\00")
 (func (export "__rive_lane_alloc") (param $n i32) (result i32) (local $at i32)
   (local.set $at (global.get $top)) (global.set $top (i32.add (global.get $top) (local.get $n))) (local.get $at))
 (func (export "__rive_lane_free") (param i32))
 (func (export "__rive_worker_wake") (param $id i32) (param $v f64)
   (i32.store16 (i32.const 1000) (i32.const 0x77))
   (i32.store16 (i32.const 1002) (i32.add (i32.const 0x30) (local.get $id)))
   (i32.store16 (i32.const 1004)
     (if (result i32) (f64.ge (local.get $v) (f64.const 0))
       (then (i32.add (i32.const 0x30) (i32.trunc_f64_s (local.get $v))))
       (else (if (result i32) (f64.eq (local.get $v) (f64.const -1)) (then (i32.const 0x74)) (else (i32.const 0x78))))))
   (call $log (i32.const 1000))
   (global.set $wakes (i32.add (global.get $wakes) (i32.const 1)))
   (if (i32.and (i32.eqz (global.get $mode)) (i32.eq (global.get $wakes) (i32.const 2)))
     (then (call $finished (i32.const 1) (i32.const 1100) (i32.const 2)))))
 (func (export "__rive_worker_0") (param $p i32) (param i32)
   (drop (call $wait (i32.load (local.get $p)) (f64.const 0) (f64.const 2e9)))
   (drop (call $wait (i32.load (local.get $p)) (f64.const 0) (f64.const 0))))
 (func (export "__rive_worker_1") (param $p i32) (param i32)
   (global.set $mode (i32.const 1))
   (drop (call $wait (i32.load (local.get $p)) (f64.const 0) (f64.const 2e9)))
   (drop (call $wait (i32.load (local.get $p)) (f64.const 0) (f64.const 2e9))))
 (func (export "__rive_worker_2") (param i32 i32)
   (call $finished (i32.const 1) (i32.const 1110) (i32.const 5))
   (call $finished (i32.const 0) (i32.const 1120) (i32.const 6)))
 (func (export "__rive_worker_3") (param i32 i32))
 (func (export "__rive_worker_4") (param i32 i32) (loop $spin (br $spin)))
 (func (export "__rive_worker_5") (param i32 i32) unreachable)
 (func (export "__rive_worker_6") (param i32 i32)
   (call $log (i32.const 1200)) (call $timeEnd (i32.const 1300))
   (call $error (i32.const 1400) (i32.const 6)) (call $error (i32.const 60000) (i32.const 60000)) unreachable)
 (func (export "__rive_worker_7") (param i32 i32)
   (loop $spin (br_if $spin (i32.eqz (call $stopping))))
   (call $finished (i32.const 1) (i32.const 1100) (i32.const 2)))
)
)";

// Polls until `done` holds; false after 10 seconds (a hang, not a speed limit).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Workers : public testing::Test {
 protected:
  void SetUp() override {
    vmtest::registerTestNatives();
    std::string error;
    group.module = rive::loadLaneModule(
        span(script({custom("rive.workers", wamr_test::wat(kWorkers)),
                     custom("rive.workers.names", namesList({"a", "b", "c", "d", "spin", "f", "g", "h"}))})),
        LaneKind::worker, error);
    ASSERT_TRUE(group.module) << error;
    group.owner = rive::openSharedQuota(1 << 20);
    signal = rive::make_rcp<rive::SharedSignal>();
    signalHandle = rive::registerSharedHandle(signal, group.owner);
  }
  void TearDown() override {
    rive::destroyWorkerLanes(group);
    rive::closeSharedOwner(group.owner);
  }
  rive::rcp<rive::WasmWorker> start(uint32_t entry, rive::WorkerScheduler& on) {
    std::vector<uint8_t> input(4);
    std::memcpy(input.data(), &signalHandle, 4);
    return rive::startWorkerLane(group, entry, input, on);
  }
  // The worker's console lines so far, appended to `lines`.
  static void drain(rive::WasmLane& lane, std::vector<std::string>& lines) {
    lane.handOverConsole([&](const char* text, size_t n) { lines.emplace_back(text, n); });
  }
  static bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // One scheduler per test case, with the thread limit it wants.
  static rive::WorkerScheduler& scheduler(uint32_t limit) { return *new rive::WorkerScheduler(limit); }

  rive::WasmLaneGroup group;
  rive::rcp<rive::SharedSignal> signal;
  uint32_t signalHandle = 0;
};

}  // namespace

TEST(WorkerScheduler, RunsAtMostFourOrdinaryRunners) {
  const struct {
    uint32_t configured, hardware, limit;
  } cases[] = {{0, 8, 4}, {0, 2, 1}, {0, 1, 1}, {0, 0, 1}, {0, 5, 4}, {0, 4, 3}, {6, 2, 6}};
  for (const auto& c : cases) EXPECT_EQ(rive::workerThreadLimit(c.configured, c.hardware), c.limit) << c.hardware;
}

TEST_F(Workers, WakeOnceForEachCompletedWaitAndFinish) {
  rive::WorkerScheduler& on = scheduler(2);
  auto worker = start(0, on);
  ASSERT_TRUE(worker);
  std::vector<std::string> lines;
  // The wait with a deadline of 0 times out at once; the other waits.
  ASSERT_TRUE(eventually([&] {
    drain(*worker, lines);
    return !lines.empty();
  }));
  EXPECT_EQ(lines, std::vector<std::string>{"w2t"});
  EXPECT_EQ(worker->state(), 1);
  EXPECT_FALSE(rive::anyWorkerDue(group));
  signal->notify();  // sequence 1, past the seen value 0
  ASSERT_TRUE(eventually([&] { return worker->isFinished(); }));
  drain(*worker, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"w2t", "w11"}));
  EXPECT_EQ(worker->state(), 2);
  EXPECT_EQ(std::string(worker->result().begin(), worker->result().end()), "ok");
  EXPECT_EQ(signal->waiterCount(), 0u);  // the scheduler's counter left the signal
  EXPECT_EQ(worker->instance(), nullptr);
}

TEST_F(Workers, StopsEndThemInStateFour) {
  rive::WorkerScheduler& on = scheduler(2);
  // Waiting: each pending wait is woken with -2, then the worker ends.
  auto waiting = start(1, on);
  // Idle: its entry returned without waiting; it is never due until stopped.
  auto idle = start(3, on);
  ASSERT_TRUE(eventually([&] { return waiting->state() == 1 && idle->state() == 1; }));
  EXPECT_EQ(signal->waiterCount(), 1u);  // one counter, registered twice
  EXPECT_FALSE(rive::anyWorkerDue(group));
  waiting->stop();
  idle->stop();
  ASSERT_TRUE(eventually([&] { return waiting->isFinished() && idle->isFinished(); }));
  std::vector<std::string> lines;
  drain(*waiting, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"w1x", "w2x"}));
  EXPECT_EQ(waiting->state(), 4);
  EXPECT_EQ(idle->state(), 4);
  EXPECT_EQ(signal->waiterCount(), 0u);

  // Never started: it ends at once, without an instance.
  rive::WasmWorker unstarted(group.module, 0, {}, group.owner, on);
  unstarted.stop();
  EXPECT_TRUE(unstarted.isFinished());
  EXPECT_EQ(unstarted.state(), 4);
  EXPECT_EQ(unstarted.instance(), nullptr);
}

TEST_F(Workers, KeepTheirFirstFinishAndSayWhyTheyFailed) {
  rive::WorkerScheduler& on = scheduler(2);
  auto twice = start(2, on);
  auto trapped = start(5, on);
  auto logged = start(6, on);
  ASSERT_TRUE(eventually([&] { return twice->isFinished() && trapped->isFinished() && logged->isFinished(); }));
  EXPECT_EQ(twice->state(), 2);
  EXPECT_EQ(std::string(twice->result().begin(), twice->result().end()), "first");
  EXPECT_EQ(trapped->state(), 3);
  EXPECT_NE(trapped->errorText().find("unreachable"), std::string::npos) << trapped->errorText();
  EXPECT_EQ(logged->state(), 3);
  EXPECT_EQ(logged->errorText(), "bad");  // the first error, not the trap; an error outside memory is none
  EXPECT_EQ(logged->displayName(), "worker g");
  std::vector<std::string> lines;
  drain(*logged, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"hi", "Timer 'nope' does not exist"}));
  EXPECT_EQ(rive::startWorkerLane(group, 8, {}, on), nullptr);
}

TEST_F(Workers, ALongStepIsPromotedWhileOthersGoOn) {
  rive::WorkerScheduler& on = scheduler(1);
  auto spinner = start(4, on);
  std::vector<std::string> spun;
  ASSERT_TRUE(eventually([&] {
    uint32_t runners = 0, promoted = 0;
    on.runnerCounts(runners, promoted);
    return promoted == 1 && runners == 2;
  }));
  // The one ordinary runner is the spinner's; the replacement steps another.
  auto other = start(2, on);
  ASSERT_TRUE(eventually([&] { return other->isFinished(); }));
  EXPECT_EQ(other->state(), 2);
  EXPECT_FALSE(spinner->isFinished());
  // A stop gives the spinning step 50 ms, then interrupts it.
  spinner->stop();
  ASSERT_TRUE(eventually([&] { return spinner->isFinished(); }));
  EXPECT_EQ(spinner->state(), 4);
  EXPECT_EQ(spinner->errorText(), "execution budget exceeded");
  drain(*spinner, spun);
  EXPECT_EQ(spun,
            std::vector<std::string>{"worker promoted to its own thread: a step ran past 20 ms without awaiting"});
}

TEST_F(Workers, OneModulesLongStepsLeaveThreadsToAnother) {
  rive::WorkerScheduler& on = scheduler(2);
  std::vector<rive::rcp<rive::WasmWorker>> spinners;
  for (int i = 0; i < 6; ++i) spinners.push_back(start(4, on));
  // Four spinners' runners are promoted; the runners of the other two go
  // over the cap and count against their module's share, the whole limit.
  ASSERT_TRUE(eventually([&] {
    uint32_t runners = 0, promoted = 0;
    on.runnerCounts(runners, promoted);
    return promoted == 4 && runners == 6;
  }));
  // A worker of another script VM's module still gets a thread: with two
  // modules each one's share is one thread.
  std::string error;
  rive::WasmLaneGroup other;
  other.module =
      rive::loadLaneModule(span(script({custom("rive.workers", wamr_test::wat(kWorkers))})), LaneKind::worker, error);
  ASSERT_TRUE(other.module) << error;
  other.owner = group.owner;
  auto quick = rive::startWorkerLane(other, 2, {}, on);
  ASSERT_TRUE(eventually([&] { return quick->isFinished(); }));
  EXPECT_EQ(quick->state(), 2);
  uint32_t runners = 0, promoted = 0;
  on.runnerCounts(runners, promoted);
  EXPECT_EQ(promoted, 4u) << "at most four for one module";
  rive::destroyWorkerLanes(other);
  rive::destroyWorkerLanes(group);
  for (const auto& w : spinners) EXPECT_EQ(w->state(), 4);
}

TEST_F(Workers, AStepThatAsksWhetherItIsStoppingCanFinishItself) {
  rive::WorkerScheduler& on = scheduler(2);
  auto worker = start(7, on);
  ASSERT_TRUE(eventually([&] {
    uint32_t runners = 0, promoted = 0;
    on.runnerCounts(runners, promoted);
    return promoted == 1;  // its entry is still running
  }));
  worker->stop();
  ASSERT_TRUE(eventually([&] { return worker->isFinished(); }));
  EXPECT_EQ(worker->state(), 2);
  EXPECT_EQ(std::string(worker->result().begin(), worker->result().end()), "ok");
  EXPECT_EQ(worker->errorText(), "");
}

TEST_F(Workers, GroupDestructionEndsEveryWorker) {
  rive::WorkerScheduler& on = scheduler(2);
  auto spinner = start(4, on);
  auto waiting = start(1, on);
  ASSERT_TRUE(eventually([&] { return spinner->state() == 1 || waiting->state() == 1; }));
  rive::destroyWorkerLanes(group);
  EXPECT_TRUE(spinner->isFinished());
  EXPECT_TRUE(waiting->isFinished());
  EXPECT_EQ(spinner->state(), 4);
  EXPECT_EQ(waiting->state(), 4);
  EXPECT_FALSE(group.module);
}

TEST(LaneConsole, AFullRingDropsWholeLinesAndSaysHowMany) {
  vmtest::registerTestNatives();
  std::string error;
  auto module = rive::loadLaneModule(span(script({custom("rive.jobs", wamr_test::wat(R"((module (memory 1)
        (func (export "__rive_job_0") (param i32 i32) (result i32) (i32.const 0))))"))})),
                                     LaneKind::job, error);
  ASSERT_TRUE(module) << error;
  rive::WasmJob job(module, 0, {}, 0);
  const std::string line(100, 'x');
  for (int i = 0; i < 100; ++i) job.writeConsole(line);
  std::vector<std::string> lines;
  job.handOverConsole([&](const char* text, size_t n) { lines.emplace_back(text, n); });
  ASSERT_EQ(lines.size(), 81u);  // 80 records of 102 bytes fill 8 KiB
  EXPECT_EQ(lines[79], line);
  EXPECT_EQ(lines[80], "job dropped 20 console lines: it wrote more than 8 KB between two handovers");
  // The handover freed the ring; a UTF-16 lone high surrogate is kept as its three bytes.
  const uint8_t lone[2] = {0x00, 0xD8};
  job.writeConsole(lone, 2, true);
  lines.clear();
  job.handOverConsole([&](const char* text, size_t n) { lines.emplace_back(text, n); });
  EXPECT_EQ(lines, std::vector<std::string>{"\xED\xA0\x80"});
}

// --- from a script module ---

namespace {

const std::vector<vmtest::HostImport> kImports = {
    {"lanes", "start", "iiiiii", 'i'}, {"lanes", "state", "i", 'i'},
    {"lanes", "failed", "iii", 'i'},   {"lanes", "stop", "i"},
    {"lanes", "release", "i"},         {"lanes", "result", "iii", 'i'},
    {"lanes", "watch", "i", 'i'},      {"jobs", "join", "id", 'i'},
};

const char* kWake = R"( (func (export "host_lane_wake") (param i32 i32 i32)
   (i32.store (i32.const 900) (local.get 1)) (i32.store (i32.const 904) (local.get 2)))
)";

}  // namespace

TEST(WorkersFromAScript, ReportConsoleLinesResultsAndFailures) {
  std::vector<uint8_t> bytes = wamr_test::wat(vmtest::forwardingModule(kImports, kWake));
  const std::vector<uint8_t> section = custom("rive.workers", wamr_test::wat(kWorkers));
  bytes.insert(bytes.end(), section.begin(), section.end());
  auto s = vmtest::start(bytes, true);
  ASSERT_TRUE(s->vm) << s->error;
  auto poll = [&] {
    rive::WasmScriptingVM::pollLanes();
    rive::WasmScriptingVM::pollCompletions();
  };
  const uint32_t logged = s->call("lanes.start", {1, 6, 3000, 0, 0, 0});
  const uint32_t twice = s->call("lanes.start", {1, 2, 3000, 0, 0, 0});
  ASSERT_NE(logged, 0u);
  ASSERT_NE(twice, 0u);
  const uint32_t id = s->call("lanes.watch", {twice});
  ASSERT_TRUE(eventually([&] {
    poll();
    return s->reported("worker failed: bad") && s->u32At(900) == id;
  })) << s->printed;
  EXPECT_EQ(s->u32At(904), 2u);  // the watch saw state 2
  EXPECT_NE(s->printed.find("hi\nTimer 'nope' does not exist\n"), std::string::npos) << s->printed;
  EXPECT_EQ(s->call("lanes.state", {logged}), 3u);
  EXPECT_EQ(s->call("lanes.failed", {logged, 2000, 64}), 3u);
  EXPECT_EQ(s->call("lanes.result", {twice, 2000, 64}), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(2000, 5)), 5), "first");
  EXPECT_EQ(s->call("lanes.failed", {twice, 2000, 64}), 0u);
  double joined = 0;
  const double args[2] = {double(twice), 2e9};
  ASSERT_EQ(s->vm->callExportNumbers("jobs.join", args, 2, &joined), rive::kExportRan);
  EXPECT_EQ(joined, 4.0);  // not a job
  poll();
  EXPECT_EQ(std::count(s->reports.begin(), s->reports.end(), "worker failed: bad"), 1);  // once
  s->call("lanes.release", {logged});
  s->call("lanes.release", {twice});
  // A worker whose runner has not let go of it yet leaves at the lanes' servicing.
  EXPECT_TRUE(eventually([&] {
    poll();
    return s->vm->workerLanes->workers.empty();
  }));
  EXPECT_EQ(s->call("lanes.start", {1, 8, 3000, 0, 0, 0}), 0u);  // past the entries
  // A worker still running when the VM ends is stopped with it.
  ASSERT_NE(s->call("lanes.start", {1, 4, 3000, 0, 0, 0}), 0u);
  s->vm.reset();
}

TEST(WorkersFromAScript, AWorkersModuleWrittenInCWaitsStopsAndFinishes) {
  std::ifstream in(ULVO_C_WORKERS_MODULE, std::ios::binary);
  const std::vector<uint8_t> workers{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(workers.empty());
  std::vector<uint8_t> bytes = wamr_test::wat(vmtest::forwardingModule(kImports, kWake));
  const std::vector<uint8_t> section = custom("rive.workers", workers);
  bytes.insert(bytes.end(), section.begin(), section.end());
  auto s = vmtest::start(bytes, true);
  ASSERT_TRUE(s->vm) << s->error;
  auto finished = [&](uint32_t lane) {
    return eventually([&] {
      rive::WasmScriptingVM::pollLanes();
      return s->call("lanes.state", {lane}) == 2;
    });
  };
  // A wait on a handle that names no signal completes at once with -3.
  const uint32_t waiting = s->call("lanes.start", {1, 0, 3000, 0, 0, 0});
  ASSERT_NE(waiting, 0u);
  ASSERT_TRUE(finished(waiting)) << s->printed;
  ASSERT_EQ(s->call("lanes.result", {waiting, 2000, 64}), 16u);
  EXPECT_EQ(s->u32At(2000), 1u);  // the first wait id
  EXPECT_EQ(s->u32At(2004), 1u);  // woken for it
  double value = 0;
  std::memcpy(&value, s->vm->memoryAt(2008, 8), 8);
  EXPECT_EQ(value, -3.0);
  // A stop that the worker sees through "stopping" while its entry runs: it
  // finishes itself.
  const uint32_t stepping = s->call("lanes.start", {1, 1, 3000, 0, 0, 0});
  ASSERT_NE(stepping, 0u);
  ASSERT_TRUE(eventually([&] {
    rive::WasmScriptingVM::pollLanes();
    return s->printed.find("in\n") != std::string::npos;
  }));  // its entry runs
  s->call("lanes.stop", {stepping});
  ASSERT_TRUE(finished(stepping)) << s->call("lanes.state", {stepping});
  ASSERT_EQ(s->call("lanes.result", {stepping, 2000, 64}), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(2000, 7)), 7), "stopped");
  EXPECT_EQ(s->call("lanes.failed", {stepping, 2100, 64}), 0u);
}
