// The budget of calls into a module: the watchdog ends calls that spin, at
// whatever check point they pass, the VM stops for good, and other VMs go on.
// Also the start-up functions under the same budget, fuel reports, endless
// recursion, memory grown to its limit and the call scope under nesting.
#include "vm_support.h"

#include <thread>

using namespace vmtest;

namespace {

// Runs small WAT modules in a VM and checks how calls into them end. Each test starts a module
// text with startWat, then uses call where an answer is expected and code where the call must
// fail. What the host says lands in s->reports and is compared there, while the flags of s->vm
// show whether the stop, the call depth and the armed deadlines were left as they should be. A
// text that includes kBudget exports the marker global that puts its module under the watchdog;
// without it the VM takes no watchdog slot.
const char* kBudget = R"( (global (export "__riveHostBudget") i32 (i32.const 0)) )";

// A healthy VM answers while a stopped one refuses.
void expectOthersGoOn() {
  auto other = startWat(module(R"( (func (export "seven") (result i32) i32.const 7) )"));
  // ASSERT leaves only this helper, so the calling test goes on after a failure here.
  ASSERT_TRUE(other->vm) << other->error;
  EXPECT_EQ(other->call("seven"), 7u);
}

// One row of the spin table. The body is pasted into the module after the kBudget marker and may
// call $depth, which the test imports for every row.
struct Spin {
  const char* name;
  const char* body;  // an export "run" that never returns
};

// Each loop's only way back is the check point named.
const Spin kSpins[] = {
    {"br", R"( (func (export "run") (loop $l (br $l))) )"},
    {"br_if", R"( (func (export "run") (local i32) (loop $l (br_if $l (i32.eqz (local.get 0))))) )"},
    {"br_if that takes a value", R"( (func (export "run") (result i32)
        (block $b (result i32) (loop $l (br_if $b (i32.const 1) (i32.const 0)) (br $l)) (i32.const 0))) )"},
    {"br_table", R"( (func (export "run") (loop $l (br_table $l $l (i32.const 0)))) )"},
    {"compare and branch",
     R"( (func (export "run") (local i32) (loop $l (br_if $l (i32.lt_s (local.get 0) (i32.const 1))))) )"},
    {"call", R"( (func $f) (func (export "run") (loop $l (call $f) (br $l))) )"},
    {"call_indirect", R"( (type $t (func)) (table 1 funcref) (elem (i32.const 0) $f) (func $f)
        (func (export "run") (loop $l (call_indirect (type $t) (i32.const 0)) (br $l))) )"},
    {"host call", R"( (func (export "run") (loop $l (drop (call $depth)) (br $l))) )"},
};

}  // namespace

// Each row gets a fresh VM, because a stopped one cannot serve the next row. A row lasts until the
// watchdog fires, so eight rows at 200 milliseconds take at least about 1.6 seconds.
TEST(WasmVMBudget, SpinsStopAtEveryCheckPointAndTheVMStaysStopped) {
  for (const Spin& spin : kSpins) {
    SCOPED_TRACE(spin.name);
    // The import goes in as a separate argument because WAT wants imports ahead of function,
    // table, memory and global definitions, and the marker is already a global.
    auto s =
        startWat(module(std::string(kBudget) + spin.body, R"((import "test" "depth" (func $depth (result i32))))"));
    ASSERT_TRUE(s->vm) << s->error;
    EXPECT_TRUE(s->vm->hostBudget);
    EXPECT_EQ(s->code("run"), rive::kExportFailed);
    EXPECT_TRUE(s->reported("script error: execution exceeded 200 millisecond timeout"));
    EXPECT_TRUE(s->reported("script stopped: its module may have been interrupted mid-update"));
    EXPECT_TRUE(s->reported("wasm call trapped in run: execution exceeded timeout"));
    EXPECT_EQ(s->vm->lastTrapText, "execution exceeded timeout");
    EXPECT_TRUE(s->vm->stopped);
    // Stopped for good, also for the host's own calls, which never enter it.
    s->reports.clear();
    // This export worked when the VM started, so its failure now comes from the stop and not from
    // the module. The reports were cleared just before, so the next check proves that the refusal
    // is silent.
    EXPECT_EQ(s->code("host_newstate"), rive::kExportFailed);
    EXPECT_TRUE(s->reports.empty());
    EXPECT_FALSE(WasmScriptingVM::isInsideModuleCall());
    expectOthersGoOn();
  }
}

// run makes no fuel report of its own, so the watchdog still has to end it. The second marker
// global alone raises the limit from 200 to 400 milliseconds.
TEST(WasmVMBudget, AModuleThatAlsoMetersFuelGetsTwiceTheTime) {
  auto s = startWat(module(std::string(kBudget) + R"( (global (export "__riveFuelCheck") i32 (i32.const 0))
      (func (export "run") (loop $l (br $l))) )"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->code("run"), rive::kExportFailed);
  EXPECT_TRUE(s->reported("script error: execution exceeded 400 millisecond timeout"));
}

TEST(WasmVMBudget, CallsOfAnUnmarkedModuleAreNotBounded) {
  auto s = startWat(module(R"( (func (export "run") (result i32) i32.const 1) )"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->call("run"), 1u);
  // The slot is still unset after a call has run, so no watchdog was watching that call.
  EXPECT_FALSE(s->vm->watchdogSlot);
}

// The loop after $wait keeps run from returning by itself, so the call can end only through the
// trap. The checks then go through what a call takes for its duration: depth, the inside-a-call
// mark, the armed flag and the deadline.
TEST(WasmVMBudget, AStopInTheMiddleOfAHostCallLeavesNothingHeld) {
  auto s = startWat(module(std::string(kBudget) + R"( (func (export "run") (call $wait) (loop $l (br $l))) )",
                           R"((import "test" "wait_expired" (func $wait)))"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->code("run"), rive::kExportFailed);
  EXPECT_TRUE(s->reported("wasm call trapped in run: execution exceeded timeout"));
  EXPECT_EQ(s->vm->callDepth, 0);
  EXPECT_FALSE(WasmScriptingVM::isInsideModuleCall());
  EXPECT_FALSE(s->vm->watchdogArmed);
  // The slot stays with the VM after the call; a deadline of 0 in it means that none is pending.
  EXPECT_EQ(s->vm->watchdogSlot->deadline.load(), 0);
  // The poll lists and the watchdog are free for other threads and VMs.
  std::thread([] { WasmScriptingVM::pollCompletions(); }).join();
  expectOthersGoOn();
}

// outer calls the native reenter, which calls the export inner, which asks $depth. The answer
// packs two facts into one number: the depth times 10, plus 1 when inside a module call.
TEST(WasmVMBudget, NestedCallsKeepTheOuterDeadline) {
  auto s = startWat(module(std::string(kBudget) + R"(
      (func (export "inner") (param i32) (result i32) (call $depth))
      (func (export "outer") (result i32) (call $reenter (i32.const 0))) )",
                           R"((import "test" "reenter" (func $reenter (param i32) (result i32)))
                              (import "test" "depth" (func $depth (result i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->call("outer"), 21u);  // depth 2, inside a module call
  // Called directly, inner runs at depth 1, so the answer is 1 * 10 + 1 = 11. A depth left over
  // from the nested call would show here as a larger number.
  EXPECT_EQ(s->call("inner", {0}), 11u);
  EXPECT_FALSE(s->vm->watchdogArmed);
  EXPECT_FALSE(WasmScriptingVM::isInsideModuleCall());
}

// Without kBudget no watchdog takes part: the module reports the overrun itself through a native,
// and the 150 it passes is the figure that comes back in the message.
TEST(WasmVMBudget, FuelReportedByTheModuleFailsTheCallWithoutStopping) {
  auto s = startWat(module(R"( (global (export "__riveFuelCheck") i32 (i32.const 0))
      (func (export "run") (call $exceeded (i32.const 150))) )",
                           R"((import "rive_rt_v1" "budget_exceeded" (func $exceeded (param i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->code("run"), rive::kExportFailed);
  EXPECT_TRUE(s->reported("script error: execution exceeded 150 millisecond timeout"));
  EXPECT_TRUE(s->reported("wasm call trapped in run: execution exceeded timeout"));
  // The trap text is the same as for a watchdog stop, so this flag is what tells the two endings
  // apart.
  EXPECT_FALSE(s->vm->stopped);
  EXPECT_FALSE(s->vm->timeoutReported);
}

// A start function runs while the module is being instantiated, so a failure leaves no VM to ask,
// and the report is the only trace of it.
TEST(WasmVMBudget, StartFunctionsRunUnderTheBudget) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // reported through the error callback
  };
  // The first three rows fail during instantiation, the last two after it, at host_newstate. Those
  // two spell out the whole module instead of using module(), so that the export can answer 0 or
  // be absent; both give the same message.
  const Case cases[] = {
      {"spins", module(std::string(kBudget) + R"( (func $s (loop $l (br $l))) (start $s) )"),
       "wasm script module failed to start: module instantiate failed: execution exceeded timeout"},
      {"traps", module(R"( (func $s unreachable) (start $s) )"),
       "wasm script module failed to start: module instantiate failed: WASM module instantiate failed: "
       "Exception: unreachable"},
      {"a native fails it",
       module(R"( (func $s (call $fail (i32.const 0))) (start $s) )",
              R"((import "test" "fail_with" (func $fail (param i32))))"),
       "wasm script module failed to start: module instantiate failed: Path: verbs and points do not match"},
      {"no state", "(module (memory 1) (func (export \"host_newstate\") (result i32) i32.const 0))",
       "wasm script module failed to start: host_newstate failed"},
      {"no host_newstate", "(module (memory 1))", "wasm script module failed to start: host_newstate failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = startWat(c.text);
    EXPECT_FALSE(s->vm);
    EXPECT_TRUE(s->error.empty());
    // back() on an empty list is undefined, so a lack of reports has to end the test here.
    ASSERT_FALSE(s->reports.empty());
    // Only the last report is compared, which leaves room for others before it.
    EXPECT_EQ(s->reports.back(), c.error);
    expectOthersGoOn();
  }
}

TEST(WasmVMBudget, EndlessRecursionTrapsAndTheVMGoesOn) {
  auto s = startWat(module(std::string(kBudget) + R"(
      (func $r (export "recurse") (call $r))
      (func (export "one") (result i32) i32.const 1) )"));
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->code("recurse"), rive::kExportFailed);
  // A single report, against the three of a watchdog stop. The index below also needs it to exist.
  ASSERT_EQ(s->reports.size(), 1u);
  // rfind from position 0 tests for a prefix; the runtime's wording after it is left open.
  EXPECT_EQ(s->reports[0].rfind("wasm call trapped in recurse: ", 0), 0u) << s->reports[0];
  EXPECT_NE(s->vm->lastTrapText, "execution exceeded timeout");
  EXPECT_FALSE(s->vm->stopped);
  EXPECT_EQ(s->call("one"), 1u);
}

// Minimum and maximum are both 1024 pages of 64 KiB, so the memory starts at its 64 MB limit and
// growing it by even one page must fail.
TEST(WasmVMBudget, MemoryGrownToItsLimitIsExplained) {
  auto s = startWat(R"((module (memory 1024 1024)
      (func (export "host_newstate") (result i32) i32.const 1)
      (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))))");
  ASSERT_TRUE(s->vm) << s->error;
  // memory.grow answers -1 on failure, which reads as 0xFFFFFFFF in the unsigned result.
  EXPECT_EQ(s->call("grow", {16}), uint32_t(-1));
  ASSERT_EQ(s->reports.size(), 1u);
  EXPECT_EQ(s->reports[0], "wasm memory: growing 64 MB by 16 pages failed: the module hit its wasmMaxPages ceiling");
  // Growing by 0 answers the current size, so 1024 shows that the failed attempt changed nothing.
  EXPECT_EQ(s->call("grow", {0}), 1024u);
}

TEST(WasmVMCallScope, OnlyTheOutermostCallEndsTheFramesItsCallsLeftOpen) {
  // "inner" begins frames on canvases n and n + 1 (none for 0) and answers the
  // open count; "outer" reaches it through a native, at depth 2, and answers
  // the count after it has returned.
  auto s = startWat(module(R"(
      (func (export "inner") (param i32) (result i32)
        (if (local.get 0) (then (call $begin (local.get 0)) (call $begin (i32.add (local.get 0) (i32.const 1)))))
        (call $open))
      (func (export "outer") (param i32) (result i32) (drop (call $reenter (local.get 0))) (call $open)) )",
                           R"((import "test" "reenter" (func $reenter (param i32) (result i32)))
                              (import "test" "begin_frame" (func $begin (param i32)))
                              (import "test" "open_frames" (func $open (result i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  // Begun before any call: no call of the module ends it.
  s->vm->beginCanvasFrame(900);
  const char* kLeftOpen = "Canvas frame left open at script return. Call endFrame() before returning.\n";
  const struct {
    const char* what;
    const char* name;
    uint32_t canvas;
    // The open count seen by the module, canvas 900 included. inner with 5 has 900, 5 and 6; outer
    // with 7 has 900, 7 and 8, still open after inner returned; outer with 0 has 900 alone.
    uint32_t answer;
    std::string said;
  } cases[] = {
      {"two frames left by the outermost call: one message", "inner", 5, 3, kLeftOpen},
      {"begun at depth 2 and still open after it", "outer", 7, 3, kLeftOpen},
      {"nothing begun: nothing said", "outer", 0, 1, ""},
  };
  // The rows share one VM, so each must leave just frame 900 open or the next row's count is off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Google Test allows one stderr capture at a time, and reading it ends it. The call in between
    // is checked with EXPECT, so a wrong answer cannot skip the read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(s->call(c.name, {c.canvas}), c.answer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    ASSERT_EQ(s->vm->openCanvasFrames.size(), 1u);
    EXPECT_EQ(s->vm->openCanvasFrames[0].canvas, 900u);
    EXPECT_EQ(s->vm->callDepth, 0);
  }
}

TEST(WasmVMCallScope, TheHostsOwnCallsArmNoBudget) {
  auto s = startWat(module(std::string(kBudget) + R"(
      (func (export "probe") (result i32) (call $armed))
      (func (export "__riveProbe") (result i32) (call $armed))
      (func (export "outer") (result i32) (call $reenter (i32.const 0)))
      (func (export "inner") (param i32) (result i32) (call $armed)) )",
                           R"((import "test" "armed" (func $armed (result i32)))
                              (import "test" "reenter" (func $reenter (param i32) (result i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  s->vm->hasLanes = true;  // lane deadlines are armed only for a VM with lanes
  EXPECT_EQ(s->call("probe"), 3u);
  // probe and __riveProbe have the same body, so the export's name alone decides that nothing is
  // armed.
  EXPECT_EQ(s->call("__riveProbe"), 0u);
  EXPECT_EQ(s->call("outer"), 3u);  // the nested call keeps what the outer one armed
  EXPECT_FALSE(s->vm->watchdogArmed);
  EXPECT_FALSE(s->vm->laneDeadlineArmed);
}
