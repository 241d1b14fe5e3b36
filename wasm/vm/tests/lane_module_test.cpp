// Lane modules carried in a script module's custom sections: finding them,
// counting and naming entries, lifting the start function, the imports each
// kind may have, and loading with its messages; lanes and jobs run on pools
// of 1, 4 and 16 threads, their instance reuse, failures and cancels.
#include "lane_module.h"
#include "lane_sections.h"
#include "shared_objects.h"
#include "host_module.h"
#include "host_objects.h"
#include "vm_support.h"
#include "wasm_lane.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using rive::LaneKind;
using rive::Span;
using vmtest::registerTestNatives;
using namespace lanetest;

namespace {

// A lane module with a function per export name, and `imports` before them.
std::vector<uint8_t> lane(const std::vector<std::string>& exports, const std::string& imports = "",
                          const std::string& extra = "") {
  // Imports go first because the WAT format wants them ahead of a module's own definitions. The
  // memory is an export too, so the module has one export more than the list has names.
  std::string text = "(module " + imports + " (memory (export \"memory\") 1)";
  for (const std::string& e : exports)
    text += " (func (export \"" + e + "\") (param i32 i32) (result i32) i32.const 0)";
  return wamr_test::wat(text + extra + ")");
}

}  // namespace

// The count is the highest accepted number plus one, not the number of matching exports: entries 0
// and 3 give 4. A number counts when it is below the module's export count, memory included, so 3
// passes against five exports while 7 fails against two.
TEST(LaneModules, EntriesAreNumberedByTheirExports) {
  const struct {
    std::vector<std::string> exports;
    int32_t entries;
  } cases[] = {
      {{"__rive_job_0"}, 1},
      {{"__rive_job_0", "__rive_job_3", "x", "y"}, 4},
      {{"__rive_job_"}, 0},                    // no number
      {{"__rive_job_7"}, 0},                   // not below the export count
      {{"__rive_job_1x", "a", "b"}, 2},        // digits up to the first other character
      {{"__rive_worker_0", "__rive_job"}, 0},  // another kind, a cut prefix
      {{"__rive_job_99999999999", "b"}, 0},    // past 32 bits
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = lane(c.exports);
    EXPECT_EQ(rive::countLaneEntries(span(bytes), LaneKind::job), c.entries) << c.exports[0];
  }
  EXPECT_EQ(rive::countLaneEntries(span(lane({"__rive_worker_2", "a", "b"})), LaneKind::worker), 3);
  // The first three bytes of the wasm magic, cut before the header is complete. Counting answers 0
  // rather than reading on.
  const std::vector<uint8_t> junk = {0, 0x61, 0x73};
  EXPECT_EQ(rive::countLaneEntries(span(junk), LaneKind::job), 0);
}

TEST(LaneModules, LoadingFindsTheSectionNamesAndReset) {
  // The text is set beforehand to show that loading clears it. A section that is absent gives null
  // with an empty error, which tells it apart from a section that cannot be used.
  std::string error = "stale";
  EXPECT_EQ(rive::loadLaneModule(span(script({})), LaneKind::job, error), nullptr);
  EXPECT_EQ(error, "");

  const std::vector<uint8_t> jobs = lane({"__rive_job_0", "__rive_job_1", "__riveLaneReset"});
  // The first section's name merely begins with "rive.jobs" and holds one byte. Matching by prefix
  // would pick it and fail to load.
  const std::vector<uint8_t> bytes = script({custom("rive.jobs.other", {1}), custom("rive.jobs", jobs),
                                             custom("rive.jobs.names", namesList({"first", "second"})),
                                             custom("rive.workers", lane({"__rive_worker_0", "__riveLaneReset"}))});
  auto loaded = rive::loadLaneModule(span(bytes), LaneKind::job, error);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(loaded->entryCount, 2);
  EXPECT_EQ(loaded->entryNames, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(loaded->entryExports, (std::vector<std::string>{"__rive_job_0", "__rive_job_1"}));
  EXPECT_TRUE(loaded->canReset);
  EXPECT_FALSE(loaded->aot);
  EXPECT_EQ(loaded->engineMode.substr(0, 6), "interp");
  // The same bytes serve another kind. This module exports the reset function as well, yet
  // canReset stays false, and with no names section for workers the names are empty.
  auto workers = rive::loadLaneModule(span(bytes), LaneKind::worker, error);
  ASSERT_TRUE(workers) << error;
  EXPECT_FALSE(workers->canReset);  // only jobs reuse instances
  EXPECT_TRUE(workers->entryNames.empty());
  EXPECT_EQ(rive::loadLaneModule(span(bytes), LaneKind::processor, error), nullptr);
  EXPECT_EQ(error, "");

  // Names that do not match the entries, or are cut off, name nothing.
  std::vector<uint8_t> cut = namesList({"a", "b"});
  // One byte short, so the last name runs past the end of the section. The list is then dropped
  // whole, and the module still loads.
  cut.pop_back();
  for (const auto& names : {namesList({"only"}), cut}) {
    loaded = rive::loadLaneModule(span(script({custom("rive.jobs", jobs), custom("rive.jobs.names", names)})),
                                  LaneKind::job, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(loaded->entryNames.empty());
  }
}

TEST(LaneModules, UnusableSectionsSayWhy) {
  // An export of a function that does not exist fails the loader.
  std::vector<uint8_t> broken = {0x00, 0x61, 0x73, 0x6D, 1, 0, 0, 0, 7};
  // The body of an export section: one export, whose name is 12 bytes long, the length of
  // "__rive_job_0".
  std::vector<uint8_t> exports = {1, 12};
  const std::string name = "__rive_job_0";
  exports.insert(exports.end(), name.begin(), name.end());
  // Kind 0 is a function and 5 its index, but the module defines no functions. The entry can be
  // counted from the export names, so the failure comes from the loader.
  exports.insert(exports.end(), {0, 5});
  // The section size is 2 + 12 + 2 = 16. Below 128 it takes a single LEB128 byte, so a plain
  // push_back is enough.
  broken.push_back(uint8_t(exports.size()));
  broken.insert(broken.end(), exports.begin(), exports.end());
  const struct {
    std::vector<uint8_t> section;
    LaneKind kind;
    std::string error;
  } cases[] = {
      {custom("rive.jobs", lane({"run"})), LaneKind::job, "jobs module: it exports no entries"},
      {custom("rive.jobs", broken), LaneKind::job, "jobs module: lane module failed to load: "},
      {custom("rive.audio", lane({"__rive_processor_0"}, R"((import "rive_shared_v1" "region_lock" (func)))")),
       LaneKind::processor, "processors module: lane module imports rive_shared_v1.region_lock, which it cannot reach"},
      {custom("rive.workers", lane({"__rive_worker_0"}, R"((import "rive_lanes_v1" "wait_within" (func)))")),
       LaneKind::worker, "workers module: lane module imports rive_lanes_v1.wait_within, which it cannot reach"},
      {custom("rive.jobs", lane({"__rive_job_0"}, R"((import "rive_shared_v1" "read_done" (func)))")), LaneKind::job,
       "jobs module: lane module imports rive_shared_v1.read_done, which it cannot reach"},
      {custom("rive.jobs", lane({"__rive_job_0"}, R"((import "wasi_snapshot_preview1" "fd_write" (func)))")),
       LaneKind::job, "jobs module: lane module imports wasi_snapshot_preview1.fd_write, which it cannot reach"},
      {custom("rive.audio", lane({"__rive_processor_0"}, R"((import "env" "console.time" (func)))")),
       LaneKind::processor, "processors module: lane module imports env.console.time, which it cannot reach"},
      {custom("rive.workers", lane({"__rive_worker_0"}, R"((import "rive_job_v1" "cancelled" (func)))")),
       LaneKind::worker, "workers module: lane module imports rive_job_v1.cancelled, which it cannot reach"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(rive::loadLaneModule(span(script({c.section})), c.kind, error), nullptr);
    // Compared as a prefix, because the loader's own words follow "lane module failed to load: ".
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
  // What each kind may import.
  const struct {
    // Several of these are the counterparts of refusals above: region_lock is open to a worker but
    // not to a processor, and cancelled to a job but not to a worker. A change to the rules for
    // one kind should be checked against both tables.
    const char* imports;
    LaneKind kind;
  } allowed[] = {
      {R"((import "rive_shared_v1" "region_lock" (func)))", LaneKind::worker},
      {R"((import "rive_shared_v1" "ring_write" (func)))", LaneKind::processor},
      {R"((import "rive_job_v1" "cancelled" (func)) (import "env" "console.timeEnd" (func)))", LaneKind::job},
      {R"((import "rive_worker_v1" "wait" (func)) (import "rive_lane_v1" "error" (func)))", LaneKind::worker},
  };
  for (const auto& a : allowed) {
    // Processors live in "rive.audio", although their messages speak of the processors module.
    const char* section = a.kind == LaneKind::job      ? "rive.jobs"
                          : a.kind == LaneKind::worker ? "rive.workers"
                                                       : "rive.audio";
    const std::string entry = a.kind == LaneKind::job      ? "__rive_job_0"
                              : a.kind == LaneKind::worker ? "__rive_worker_0"
                                                           : "__rive_processor_0";
    std::string error;
    EXPECT_TRUE(rive::loadLaneModule(span(script({custom(section, lane({entry}, a.imports))})), a.kind, error))
        << a.imports << ": " << error;
  }
}

TEST(LaneModules, TheStartFunctionIsLiftedIntoAnExport) {
  // The start function writes to a global and has no export of its own, so without lifting a host
  // could not call it by name.
  const std::vector<uint8_t> started =
      lane({"__rive_job_0"}, "", R"( (global $g (mut i32) (i32.const 0)) (func $s (global.set $g (i32.const 7)))
   (export "g" (global $g)) (start $s))");
  const std::vector<uint8_t> lifted = rive::liftLaneStart(span(started));
  EXPECT_TRUE(rive::exportsFunction(span(lifted), "__riveLiftedStart"));
  EXPECT_TRUE(rive::exportsFunction(span(lifted), "__rive_job_0"));
  EXPECT_FALSE(rive::exportsFunction(span(started), "__riveLiftedStart"));
  // Lifting a second time changes nothing, so it may be applied to bytes that have already been
  // through it.
  EXPECT_EQ(rive::liftLaneStart(span(lifted)), lifted);  // no start section is left
  Span<const uint8_t> none;
  EXPECT_FALSE(rive::findCustomSection(span(lifted), "x", none));
  // The lifted module instantiates without running its start; calling the
  // export runs it.
  char error[128] = {};
  // WAMR may write into the buffer it loads from and goes on using it, so the module gets its own
  // copy. That copy has to outlive the unload below.
  std::vector<uint8_t> copy = lifted;
  wasm_module_t module = wasm_runtime_load(copy.data(), uint32_t(copy.size()), error, sizeof error);
  ASSERT_TRUE(module) << error;
  wasm_module_inst_t inst = wasm_runtime_instantiate(module, 16384, 0, error, sizeof error);
  ASSERT_TRUE(inst) << error;
  wasm_exec_env_t env = wasm_runtime_create_exec_env(inst, 16384);
  wasm_function_inst_t start = wasm_runtime_lookup_function(inst, "__riveLiftedStart");
  ASSERT_TRUE(start);
  EXPECT_TRUE(wasm_runtime_call_wasm(env, start, 0, nullptr));
  // Torn down in the reverse order of creation: the environment refers to the instance, and the
  // instance to the module.
  wasm_runtime_destroy_exec_env(env);
  wasm_runtime_deinstantiate(inst);
  wasm_runtime_unload(module);

  // Without an export section the bytes stay as they are.
  const std::vector<uint8_t> bare = wamr_test::wat("(module (func $s) (start $s))");
  EXPECT_EQ(rive::liftLaneStart(span(bare)), bare);
}

// --- jobs ---

namespace {

// A jobs module: a bump allocator, a start that counts, a reset that counts
// and rewinds, and entries that sum squares (0), return nothing (1), trap
// (2), set an error twice and trap (3), answer an address past memory (4),
// spin (5) and report cancellation (6).
std::string jobsModule(bool reset) {
  // An entry answers the address of two cells, the result's address and its byte length. Entry 0
  // points 600 at the 12 bytes from 512: sum, starts, resets. Entry 3 reports "bad" in UTF-16 from
  // 700, then just its "a" from 702. Entry 4 answers 65533, where an 8-byte record would run past
  // the 65536 bytes of the page. Allocations start at 1024, above these cells.
  std::string text = R"((module
 (import "rive_lane_v1" "error" (func $error (param i32 i32)))
 (import "rive_job_v1" "cancelled" (func $cancelled (result i32)))
 (memory (export "memory") 1)
 (global $top (mut i32) (i32.const 1024))
 (global $starts (mut i32) (i32.const 0))
 (global $resets (mut i32) (i32.const 0))
 (func $start (global.set $starts (i32.add (global.get $starts) (i32.const 1))))
 (start $start)
 (func (export "__rive_lane_alloc") (param $n i32) (result i32) (local $at i32)
   (local.set $at (global.get $top)) (global.set $top (i32.add (global.get $top) (local.get $n))) (local.get $at))
 (func (export "__rive_job_0") (param $p i32) (param $n i32) (result i32) (local $i i32) (local $sum i32) (local $b i32)
   (block $done (loop $next
     (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
     (local.set $b (i32.load8_u (i32.add (local.get $p) (local.get $i))))
     (local.set $sum (i32.add (local.get $sum) (i32.mul (local.get $b) (local.get $b))))
     (local.set $i (i32.add (local.get $i) (i32.const 1)))
     (br $next)))
   (i32.store (i32.const 512) (local.get $sum))
   (i32.store (i32.const 516) (global.get $starts))
   (i32.store (i32.const 520) (global.get $resets))
   (i32.store (i32.const 600) (i32.const 512)) (i32.store (i32.const 604) (i32.const 12))
   (i32.const 600))
 (func (export "__rive_job_1") (param i32 i32) (result i32) (i64.store (i32.const 608) (i64.const 0)) (i32.const 608))
 (func (export "__rive_job_2") (param i32 i32) (result i32) unreachable)
 (data (i32.const 700) "b\00a\00d\00")
 (func (export "__rive_job_3") (param i32 i32) (result i32)
   (call $error (i32.const 700) (i32.const 6)) (call $error (i32.const 702) (i32.const 2)) unreachable)
 (func (export "__rive_job_4") (param i32 i32) (result i32) (i32.const 65533))
 (func (export "__rive_job_5") (param i32 i32) (result i32) (loop $spin (br $spin)) (i32.const 0))
 (func (export "__rive_job_6") (param i32 i32) (result i32)
   (i32.store (i32.const 512) (call $cancelled))
   (i32.store (i32.const 600) (i32.const 512)) (i32.store (i32.const 604) (i32.const 4)) (i32.const 600))
)";
  // The reset leaves $starts alone, so a reused instance still shows 1 there. Rewinding $top lets
  // each job's input land at 1024 again instead of creeping up through the single page.
  if (reset)
    text += R"( (func (export "__riveLaneReset")
   (global.set $resets (i32.add (global.get $resets) (i32.const 1))) (global.set $top (i32.const 1024))))";
  return text + ")";
}

// The group comes with an open quota owner, which the caller closes once its jobs are done. The
// section has no names beside it, so the entries are unnamed.
rive::WasmLaneGroup jobsGroup(bool reset) {
  std::string error;
  rive::WasmLaneGroup group;
  group.module = rive::loadLaneModule(span(script({custom("rive.jobs", wamr_test::wat(jobsModule(reset)))})),
                                      LaneKind::job, error);
  EXPECT_TRUE(group.module) << error;
  group.owner = rive::openSharedQuota(1 << 20);
  return group;
}

// Whole cells only: a tail of fewer than four bytes is dropped. Copying avoids reading the byte
// buffer through a pointer of another type.
std::vector<uint32_t> cellsOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> cells(bytes.size() / 4);
  std::memcpy(cells.data(), bytes.data(), cells.size() * 4);
  return cells;
}

// A finite time-out, large enough that these waits end because the job does.
constexpr double kNoLimit = 2e9;

}  // namespace

TEST(Jobs, GiveTheSameResultsOnOneFourAndSixteenThreads) {
  registerTestNatives();
  std::vector<uint32_t> expected;
  for (uint32_t threads : {1u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    rive::WasmLaneGroup group = jobsGroup(true);
    ASSERT_TRUE(group.module);
    rive::TaskPool pool(threads);
    std::vector<rive::rcp<rive::WasmJob>> jobs;
    for (uint32_t i = 0; i < 32; ++i) {
      // Job i gets i bytes counting up from i, so each job has a sum of its own and a mixed-up
      // result would show. Job 0 covers empty input. The largest byte is 30 + 31 = 61, so nothing
      // wraps.
      std::vector<uint8_t> input(i);
      for (uint32_t k = 0; k < i; ++k) input[k] = uint8_t(k + i);
      jobs.push_back(rive::startJobLane(group, 0, std::move(input), pool));
      ASSERT_TRUE(jobs.back());
    }
    std::vector<uint32_t> sums;
    for (const auto& job : jobs) {
      ASSERT_TRUE(pool.wait(job.get(), kNoLimit, false));
      // In these tests state 0 is queued, 2 done, 3 failed and 4 cancelled.
      ASSERT_EQ(job->state(), 2) << job->errorText();
      const std::vector<uint32_t> cells = cellsOf(job->result());
      ASSERT_EQ(cells.size(), 3u);
      EXPECT_EQ(cells[1], 1u);  // each instance started once
      sums.push_back(cells[0]);
    }
    // The round on one thread sets the reference, and the later rounds must match it in order. The
    // jobs may finish in another order, but the sums are gathered in the order of starting.
    if (expected.empty()) expected = sums;
    EXPECT_EQ(sums, expected);
    EXPECT_FALSE(rive::anyJobPending(group));
    rive::closeSharedOwner(group.owner);
  }
  // Job 3 had the bytes 3, 4 and 5, so its sum is 9 + 16 + 25 = 50. This ties the reference itself
  // to a known value.
  EXPECT_EQ(expected[3], 3u * 3 + 4 * 4 + 5 * 5);
}

TEST(Jobs, InstancesAreReusedOnlyWhenTheModuleCanReset) {
  registerTestNatives();
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    rive::WasmLaneGroup group = jobsGroup(reset);
    // One thread, and each job is waited for before the next starts, so the jobs run one after
    // another and a kept instance is free for the next one.
    rive::TaskPool pool(1);
    std::vector<uint32_t> resets;
    for (int i = 0; i < 3; ++i) {
      auto job = rive::startJobLane(group, 0, {1, 2}, pool);
      ASSERT_TRUE(pool.wait(job.get(), kNoLimit, false));
      ASSERT_EQ(job->state(), 2) << job->errorText();
      const std::vector<uint32_t> cells = cellsOf(job->result());
      EXPECT_EQ(cells[0], 5u);
      EXPECT_EQ(cells[1], 1u);
      resets.push_back(cells[2]);
    }
    // With a reset, job n runs in the same instance after n resets. Without one each job gets a
    // fresh instance, whose counter is back at 0.
    EXPECT_EQ(resets, reset ? (std::vector<uint32_t>{0, 1, 2}) : (std::vector<uint32_t>{0, 0, 0}));
    // Kept instances are destroyed before their quota owner is closed.
    rive::destroyJobLanes(group);
    rive::closeSharedOwner(group.owner);
  }
}

TEST(Jobs, FailuresSayWhat) {
  registerTestNatives();
  rive::WasmLaneGroup group = jobsGroup(false);
  rive::TaskPool pool(2);
  // Entry 5 is left out because it spins until it is cancelled, and these waits have practically
  // no limit.
  const struct {
    uint32_t entry;
    int32_t state;
    std::string error;
  } cases[] = {
      {1, 2, ""},
      {2, 3, "unreachable"},
      {3, 3, "bad"},  // the first error wins over the second and the trap
      {4, 3, "job returned an invalid result"},
      {6, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto job = rive::startJobLane(group, c.entry, {}, pool);
    ASSERT_TRUE(pool.wait(job.get(), kNoLimit, false));
    EXPECT_EQ(job->state(), c.state);
    // The expected words need only occur in the text, so a trap message may say more around them.
    EXPECT_NE(job->errorText().find(c.error), std::string::npos) << job->errorText();
    if (c.state == 2 && c.entry == 1) {
      EXPECT_TRUE(job->result().empty());
    }
    if (c.entry == 6) {
      EXPECT_EQ(cellsOf(job->result()), std::vector<uint32_t>{0});  // not cancelled
    }
    if (c.state == 3) {
      EXPECT_TRUE(job->result().empty());
    }
  }
  // The module has entries 0 to 6. A number past them gives no job at all rather than a failed
  // one.
  EXPECT_EQ(rive::startJobLane(group, 7, {}, pool), nullptr);
  rive::closeSharedOwner(group.owner);
}

TEST(Jobs, StoppedJobsReadCancelled) {
  registerTestNatives();
  rive::WasmLaneGroup group = jobsGroup(true);
  rive::TaskPool pool(1);
  // Queued behind a busy thread: cancelled without running.
  auto gate = rive::make_rcp<Gate>();
  pool.submit(gate);
  // Once the gate holds the pool's one thread, the job started next has to stay queued, and the
  // state of 0 below does not depend on timing.
  gate->waitStarted();
  auto queued = rive::startJobLane(group, 0, {3}, pool);
  EXPECT_EQ(queued->state(), 0);
  EXPECT_TRUE(rive::anyJobPending(group));
  pool.cancel(queued.get());
  // A queued job is cancelled on the spot, while the gate still holds the thread, so no wait is
  // needed.
  EXPECT_EQ(queued->state(), 4);
  // The thread must be free again before the next part, which spins until its job is seen running.
  gate->release();
  // Running: interrupted at its next branch.
  auto spinning = rive::startJobLane(group, 5, {}, pool);
  while (spinning->JobTask::state() != rive::JobTask::kRunning) std::this_thread::yield();
  // The loop above makes sure that the job has begun. Cancelled earlier, it would take the path of
  // a queued job and its code would never be interrupted.
  pool.cancel(spinning.get());
  ASSERT_TRUE(pool.wait(spinning.get(), kNoLimit, false));
  EXPECT_EQ(spinning->state(), 4);
  // The interruption arrives as an exhausted budget, so that is the text, but the state says
  // cancelled and not failed.
  EXPECT_NE(spinning->errorText().find("execution budget exceeded"), std::string::npos) << spinning->errorText();
  EXPECT_TRUE(queued->result().empty());
  EXPECT_FALSE(rive::anyJobPending(group));
  rive::closeSharedOwner(group.owner);
}

TEST(LaneText, IsCutAtACharacterAndKeepsLoneSurrogates) {
  std::string long_;
  for (int i = 0; i < 1500; ++i) long_ += "\xC3\xA9";  // 3000 bytes
  long_.insert(0, "a");                                // so that the cut falls inside a character
  const std::string cut = rive::laneTextToUtf8(reinterpret_cast<const uint8_t*>(long_.data()), long_.size(), false);
  // After the "a" come 511 whole characters of two bytes, 1 + 1022 = 1023. A cut at 1024 would
  // keep the first byte of the next character and leave invalid UTF-8.
  EXPECT_EQ(cut.size(), 1023u);
  EXPECT_EQ(cut, long_.substr(0, 1023));
  // The little-endian unit 0xD800 is a high surrogate with no low one after it. It is written as a
  // three-byte sequence of its own instead of being replaced, and the "x" that follows survives.
  const uint8_t lone[4] = {0x00, 0xD8, 'x', 0};
  EXPECT_EQ(rive::laneTextToUtf8(lone, 4, true), "\xED\xA0\x80x");
  // The units are 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
  // bytes. The fifth byte is half a unit and is left out.
  const uint8_t pair[5] = {0x3D, 0xD8, 0x00, 0xDE, 0x7F};  // U+1F600 and an odd last byte
  EXPECT_EQ(rive::laneTextToUtf8(pair, 5, true), "\xF0\x9F\x98\x80");
}

TEST(Lanes, HoldTheHandlesTheyAreGivenOnce) {
  registerTestNatives();
  rive::WasmLaneGroup group = jobsGroup(false);
  const uint32_t signal = rive::registerSharedHandle(rive::make_rcp<rive::SharedSignal>(), group.owner);
  {
    // The lane lives in a block of its own so that its destructor has run before the last lookup.
    rive::WasmJob lane(group.module, 0, {}, group.owner);
    // The repeated handle must add a single holder. A second one that the lane did not keep track
    // of would leave the signal alive after the lane is gone, and the last lookup would find it.
    lane.shareHandles({signal, signal, 0x80FFF000});
    ASSERT_TRUE(rive::retainSharedHandle(signal, group.owner));  // a holder that a read hands over
    lane.takeHandles({signal});                                  // held already: that holder goes
    rive::releaseSharedHandle(signal, group.owner);              // the maker's
    // The maker's holder and the handed-over one are gone by now, so the lane's holder alone keeps
    // the signal.
    EXPECT_TRUE(rive::lookupSharedObject(signal, rive::SharedKind::signal, group.owner));
    // Without a list of names the lane goes by its kind.
    EXPECT_EQ(lane.displayName(), "job");
    EXPECT_FALSE(lane.forgetHandle(12345));
  }
  // The lane's end released its holder: the signal is gone.
  EXPECT_FALSE(rive::lookupSharedObject(signal, rive::SharedKind::signal, group.owner));
  rive::closeSharedOwner(group.owner);
}

// --- the main lane's natives ---

namespace {

// forwardingModule numbers its functions in this order, and the "run" text further down calls $f0,
// expecting lanes.start. Keep that entry first.
const std::vector<vmtest::HostImport> kLaneImports = {
    {"lanes", "start", "iiiiii", 'i'}, {"lanes", "state", "i", 'i'},
    {"lanes", "failed", "iii", 'i'},   {"lanes", "stop", "i"},
    {"lanes", "release", "i"},         {"lanes", "result", "iii", 'i'},
    {"lanes", "watch", "i", 'i'},      {"lanes", "wait_within", "idd", 'd'},
    {"jobs", "threads", "", 'i'},      {"jobs", "join", "id", 'i'},
    {"jobs", "join_any", "iid", 'i'},
};

// "host_lane_wake" keeps its last three arguments at 900.
const char* kWake = R"( (func (export "host_lane_wake") (param i32 i32 i32)
   (i32.store (i32.const 900) (local.get 0)) (i32.store (i32.const 904) (local.get 1))
   (i32.store (i32.const 908) (local.get 2)))
)";

// A script VM whose module forwards to the lane natives and carries lane sections. call passes raw
// 32-bit cells; number passes doubles and suits natives with f64 parameters.
class MainLane : public testing::Test {
 protected:
  void startWith(const std::vector<std::vector<uint8_t>>& sections) {
    // Custom sections may stand after the last section of a wasm module, so appending their bytes
    // gives a valid module without rebuilding it. In the loop, s is a section; after it, s is the
    // fixture's member again.
    std::vector<uint8_t> bytes = wamr_test::wat(vmtest::forwardingModule(kLaneImports, kWake));
    for (const auto& s : sections) bytes.insert(bytes.end(), s.begin(), s.end());
    s = vmtest::start(bytes, true);
    ASSERT_TRUE(s->vm) << s->error;
  }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) { return s->call(name, std::move(args)); }
  double number(const char* name, std::vector<double> args) {
    double out = 0;
    EXPECT_EQ(s->vm->callExportNumbers(name, args.data(), uint32_t(args.size()), &out), rive::kExportRan);
    return out;
  }
  // Puts the input at 3000 and starts a job: kind 0 is jobs and 1 is workers. The last two
  // arguments are the address and count of shared handles to pass on, none here. Tests that use
  // other memory must keep clear of 3000 while they prepare a job.
  uint32_t startJob(uint32_t entry, const std::vector<uint8_t>& input = {}) {
    s->vm->writeMemory(3000, input.data(), uint32_t(input.size()));
    return call("lanes.start", {0, entry, 3000, uint32_t(input.size()), 0, 0});
  }
  // Answers the state in which the job ended. A lane handle keeps bit 31 clear, so as a double it
  // stays within the signed range of an i32 parameter.
  uint32_t join(uint32_t lane) { return uint32_t(number("jobs.join", {double(lane), 2e9})); }
  std::unique_ptr<vmtest::Started> s;
};

}  // namespace

TEST_F(MainLane, StartsJoinsAndReadsJobs) {
  startWith({custom("rive.jobs", wamr_test::wat(jobsModule(true)))});
  EXPECT_GE(call("jobs.threads"), 1u);
  const uint32_t lane = startJob(0, {1, 2, 3});
  ASSERT_NE(lane, 0u);
  EXPECT_EQ(join(lane), 2u);
  EXPECT_EQ(call("lanes.state", {lane}), 2u);
  // The native answers the full size of 12 even when the room is 4, so a script can ask again with
  // enough room. The zero at 2000 shows that no part was written.
  EXPECT_EQ(call("lanes.result", {lane, 2000, 4}), 12u);  // too small: nothing written
  EXPECT_EQ(s->u32At(2000), 0u);
  EXPECT_EQ(call("lanes.result", {lane, 2000, 64}), 12u);
  // 1 + 4 + 9 = 14, the first of the three cells.
  EXPECT_EQ(s->u32At(2000), 14u);
  EXPECT_EQ(call("lanes.failed", {lane, 2100, 64}), 0u);

  const uint32_t trapped = startJob(2);
  EXPECT_EQ(join(trapped), 3u);
  const uint32_t n = call("lanes.failed", {trapped, 2100, 64});
  EXPECT_GT(n, 0u);
  EXPECT_EQ(call("lanes.result", {trapped, 2000, 64}), 0u);
  EXPECT_EQ(startJob(7), 0u);                                 // past the entries
  EXPECT_EQ(call("lanes.start", {1, 0, 3000, 0, 0, 0}), 0u);  // no workers section
  // Three cells for two parameters, since the f64 time-out takes up two.
  EXPECT_EQ(call("jobs.join", {12345, 0, 0}), 4u);            // no lane

  // join_any gives the 1-based position of the job that ended.
  const uint32_t other = startJob(1);
  std::vector<uint32_t> list = {12345, other};
  s->vm->writeMemory(3100, list.data(), 8);
  // The first cell names no lane and is passed over, yet it still counts as a position, so the
  // answer is 2.
  EXPECT_EQ(uint32_t(number("jobs.join_any", {3100, 2, 2e9})), 2u);

  // A watch completes at the next poll through host_lane_wake.
  const uint32_t watched = startJob(0, {2});
  ASSERT_EQ(join(watched), 2u);
  const uint32_t id = call("lanes.watch", {watched});
  ASSERT_NE(id, 0u);
  rive::WasmScriptingVM::pollLanes();
  rive::WasmScriptingVM::pollCompletions();
  // The cells are the wake's second and third arguments: the id that lanes.watch gave and the
  // state in which the job ended.
  EXPECT_EQ(s->u32At(904), id);
  EXPECT_EQ(s->u32At(908), 2u);
  EXPECT_EQ(call("lanes.watch", {12345}), 0u);

  // A released lane is no lane.
  call("lanes.release", {lane});
  // State 4 thus stands for a missing lane as well as for a cancelled job, as jobs.join answered
  // above.
  EXPECT_EQ(call("lanes.state", {lane}), 4u);

  // wait_within on a signal already past the seen value, and on none.
  const uint64_t owner = s->vm->sharedOwnerId();
  auto signal = rive::make_rcp<rive::SharedSignal>();
  // The notification moves the signal past the seen value of 0 passed below, so the wait answers 1
  // without anyone having to wake it.
  signal->notify();
  const uint32_t h = rive::registerSharedHandle(signal, owner);
  // Shared handles have bit 31 set. Going through int32_t gives the negative number that an i32
  // parameter can hold; the unsigned value would be out of its range.
  EXPECT_EQ(number("lanes.wait_within", {double(int32_t(h)), 0, 10}), 1.0);
  EXPECT_EQ(number("lanes.wait_within", {12345, 0, 10}), -3.0);
}

TEST_F(MainLane, RunningJobsArePendingWorkUntilStopped) {
  startWith({custom("rive.jobs", wamr_test::wat(jobsModule(false)))});
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
  const uint32_t spinning = startJob(5);
  ASSERT_NE(spinning, 0u);
  EXPECT_TRUE(s->vm->hasPendingAsyncWork());
  call("lanes.stop", {spinning});
  EXPECT_EQ(join(spinning), 4u);
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
  // The VM's time-out stops its jobs too (the VM then takes no calls).
  const uint32_t again = startJob(5);
  // The job is fetched before the time-out because the script's own join cannot be called
  // afterwards. The wait below goes straight to the pool that the main lane's jobs run on.
  auto* job = static_cast<rive::WasmJob*>(s->vm->handles.get<rive::HostLane>(again, rive::HostHandleKind::lane)->lane);
  s->vm->stopLanesAfterTimeout();
  ASSERT_TRUE(rive::jobTaskPool().wait(job, 2e9, false));
  EXPECT_EQ(job->state(), 4);
}

TEST_F(MainLane, AJobOfACallThatRanOutOfTimeIsStoppedWhileOtherScriptsJobsGoOn) {
  // "run" starts the spinning job 5 and then spins itself, under the call budget.
  const std::string run = std::string(kWake) + R"( (global (export "__riveHostBudget") i32 (i32.const 0))
 (func (export "run") (drop (call $f0 (i32.const 0) (i32.const 5) (i32.const 3000) (i32.const 0) (i32.const 0)
   (i32.const 0))) (loop $l (br $l))) )";
  std::vector<uint8_t> bytes = wamr_test::wat(vmtest::forwardingModule(kLaneImports, run));
  const std::vector<uint8_t> jobs = custom("rive.jobs", wamr_test::wat(jobsModule(true)));
  bytes.insert(bytes.end(), jobs.begin(), jobs.end());
  // Kept apart from the fixture's s, so that two scripts are alive at once and share the pool.
  auto spinner = vmtest::start(bytes, true);
  ASSERT_TRUE(spinner->vm) << spinner->error;
  startWith({jobs});  // another script with the same jobs

  // The export never returns by itself: having started the job, it loops until the 200 millisecond
  // budget stops it. The job must not outlive that failure, though nothing in the script stops it.
  EXPECT_EQ(spinner->code("run"), rive::kExportFailed);
  EXPECT_TRUE(spinner->reported("script error: execution exceeded 200 millisecond timeout"));
  ASSERT_TRUE(spinner->vm->jobLanes);
  ASSERT_EQ(spinner->vm->jobLanes->jobs.size(), 1u);
  rive::WasmJob* job = spinner->vm->jobLanes->jobs[0].get();
  // The time-out asks the job to stop, but it is a pool thread that ends it, so the state is read
  // after a wait.
  ASSERT_TRUE(rive::jobTaskPool().wait(job, 2e9, false));
  EXPECT_EQ(job->state(), 4);
  EXPECT_EQ(job->errorText(), "execution budget exceeded");
  // The other script's jobs run to their results, and the pool serves it after.
  for (uint8_t b : {3, 4}) {
    const uint32_t lane = startJob(0, {b});
    ASSERT_NE(lane, 0u);
    EXPECT_EQ(join(lane), 2u);
    ASSERT_EQ(call("lanes.result", {lane, 2000, 64}), 12u);
    // 3 * 3 = 9, then 4 * 4 = 16. Two rounds show that the pool still serves this script after its
    // first job.
    EXPECT_EQ(s->u32At(2000), uint32_t(b * b));
  }
}

TEST_F(MainLane, AJobsModuleWrittenInCRunsItsEntries) {
  // The path comes from the build. A file that cannot be opened reads as no bytes, which the check
  // below turns into a plain failure.
  std::ifstream in(ULVO_C_JOBS_MODULE, std::ios::binary);
  const std::vector<uint8_t> jobs{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(jobs.empty());
  startWith({custom("rive.jobs", jobs)});
  // The order of the rows matters: the second runs entry 0 again, and the printed lines checked at
  // the end come from those two runs.
  const struct {
    const char* what;
    uint32_t entry;
    std::vector<uint8_t> input;
    uint32_t state, result;
    std::string failed;
  } cases[] = {
      {"squares summed", 0, {1, 2, 3}, 2, 14, ""},
      {"squares summed again in the reset instance", 0, {4}, 2, 16, ""},
      {"an error, then a trap: the error is the failure", 1, {}, 3, 0, "C job failed"},
      {"not cancelled", 2, {}, 2, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t lane = startJob(c.entry, c.input);
    ASSERT_NE(lane, 0u);
    EXPECT_EQ(join(lane), c.state);
    const uint32_t failed = call("lanes.failed", {lane, 2100, 64});
    // Checked before the string is built, since the text is read from a view of just 64 bytes.
    ASSERT_LE(failed, 64u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(2100, 64)), failed), c.failed);
    // A failed job has no result to read.
    if (c.state != 2) continue;
    ASSERT_EQ(call("lanes.result", {lane, 2000, 64}), 4u);
    EXPECT_EQ(s->u32At(2000), c.result);
  }
  // The console lines of job 0 reach the script's output at the lanes' poll.
  rive::WasmScriptingVM::pollLanes();
  // Entry 0 ran twice, hence two lines. They are looked for after the poll because that is what
  // delivers them.
  EXPECT_NE(s->printed.find("C job 0\nC job 0\n"), std::string::npos) << s->printed;
}

TEST_F(MainLane, AnUnusableKindSaysWhyOnce) {
  startWith({custom("rive.workers", lane({"run"}))});
  EXPECT_NE(s->printed.find("script workers unavailable: workers module: it exports no entries"), std::string::npos)
      << s->printed;
  // A section that is there but cannot be used answers -1, while an absent one answers 0 as in the
  // last check. Passing that -1 to lanes.failed gives the reason.
  EXPECT_EQ(call("lanes.start", {1, 0, 3000, 0, 0, 0}), uint32_t(-1));
  const std::string text = "workers module: it exports no entries";
  EXPECT_EQ(call("lanes.failed", {uint32_t(-1), 2100, 64}), text.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(2100, uint32_t(text.size()))), text.size()),
            text);
  EXPECT_EQ(call("lanes.start", {0, 0, 3000, 0, 0, 0}), 0u);  // no jobs section
}

TEST(JobsAndSharedObjects, AJobHandsABlobBackThroughARing) {
  registerTestNatives();
  // Entry 0 takes a ring handle and bytes as input, makes a blob of the
  // bytes, sends it in a ring record, and answers what a ring of its own
  // made (jobs make none) and the blob handle.
  const std::string jobs = R"((module
 (import "rive_shared_v1" "blob_create" (func $blob (param i32 i32) (result i32)))
 (import "rive_shared_v1" "ring_write" (func $write (param i32 i32 i32 i32 i32) (result i32)))
 (import "rive_shared_v1" "ring_create" (func $ring (param i32) (result i32)))
 (memory (export "memory") 1)
 (func (export "__rive_lane_alloc") (param i32) (result i32) (i32.const 1024))
 (func (export "__rive_job_0") (param $p i32) (param $n i32) (result i32)
   (i32.store (i32.const 516) (call $blob (i32.add (local.get $p) (i32.const 4)) (i32.sub (local.get $n) (i32.const 4))))
   (i32.store (i32.const 512) (call $ring (i32.const 64)))
   (i32.store (i32.const 520) (call $write (i32.load (local.get $p)) (i32.const 0) (i32.const 0) (i32.const 516) (i32.const 1)))
   (i32.store (i32.const 600) (i32.const 512)) (i32.store (i32.const 604) (i32.const 12))
   (i32.const 600)))
)";
  // read_done and blob_size are needed to follow who holds the blob: the ring record, the reader,
  // or the job.
  const std::vector<vmtest::HostImport> imports = {
      {"lanes", "start", "iiiiii", 'i'}, {"lanes", "result", "iii", 'i'},     {"lanes", "release", "i"},
      {"jobs", "join", "id", 'i'},       {"shared", "ring_create", "i", 'i'}, {"shared", "ring_read", "iii", 'i'},
      {"shared", "blob_size", "i", 'i'}, {"shared", "read_done", ""},
  };
  std::vector<uint8_t> bytes = wamr_test::wat(vmtest::forwardingModule(imports));
  const std::vector<uint8_t> section = custom("rive.jobs", wamr_test::wat(jobs));
  bytes.insert(bytes.end(), section.begin(), section.end());
  auto s = vmtest::start(bytes, true);
  ASSERT_TRUE(s->vm) << s->error;
  const uint32_t ring = s->call("shared.ring_create", {64});
  ASSERT_TRUE(ring & 0x80000000u);
  // The input is the ring handle in four bytes and then 7, 8, 9. The job makes its blob from what
  // follows the handle, so the blob has 3 bytes.
  std::vector<uint8_t> input(4);
  std::memcpy(input.data(), &ring, 4);
  input.insert(input.end(), {7, 8, 9});
  s->vm->writeMemory(3000, input.data(), uint32_t(input.size()));
  // The handle is also written as a list of one for lanes.start. The copy inside the input is mere
  // data to the job; the list is what shares the ring with its lane.
  s->vm->writeMemory(3100, &ring, 4);
  const uint32_t lane = s->call("lanes.start", {0, 0, 3000, uint32_t(input.size()), 3100, 1});
  ASSERT_NE(lane, 0u);
  double state = 0;
  const double args[2] = {double(lane), 2e9};
  ASSERT_EQ(s->vm->callExportNumbers("jobs.join", args, 2, &state), rive::kExportRan);
  ASSERT_EQ(state, 2.0);
  ASSERT_EQ(s->call("lanes.result", {lane, 2000, 12}), 12u);
  EXPECT_EQ(s->u32At(2000), 0u);  // a job makes no ring
  // The result's cells are the ring the job tried to make, the blob handle, and what ring_write
  // answered.
  const uint32_t blob = s->u32At(2004);
  ASSERT_TRUE(blob & 0x80000000u);
  EXPECT_EQ(s->u32At(2008), 1u);  // written
  // The record hands the blob over; it lives on after the job is gone.
  s->call("lanes.release", {lane});
  EXPECT_EQ(s->call("shared.ring_read", {ring, 2100, 16}), 1u);
  EXPECT_EQ(s->call("shared.blob_size", {blob}), 3u);
  // Ends the script's hold on what the read handed over, so that afterwards nothing of this VM's
  // keeps the blob.
  s->call("shared.read_done");
  EXPECT_TRUE(s->vm->receivedSharedHandles.empty());
  // The job's own holder goes with the job, once a pool thread has passed
  // its queue entry (the join may have run it on this thread).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s->call("shared.blob_size", {blob}) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(s->call("shared.blob_size", {blob}), 0u);
}
