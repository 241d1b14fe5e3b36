// Audio processors: lanes of a processors module initialised on a pool of
// the test's and rendered by reading a runtime engine that the test installs,
// so each block, its frame position and its samples are seen exactly; their
// format, budgets, failures, stops and the offline settings.
#include "audio_processor.h"
#include "host_module.h"
#include "lane_module.h"
#include "lane_sections.h"
#include "shared_objects.h"
#include "vm_support.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>

using rive::LaneKind;
using rive::Span;

namespace {

// A script module carrying `processors` in its "rive.audio" section.
std::vector<uint8_t> scriptWith(const std::vector<uint8_t>& processors,
                                const std::string& text = "(module (memory (export \"memory\") 1))") {
  // Wasm lets a custom section follow any other section, so appending the finished section to the
  // compiled bytes keeps the module valid without re-encoding it.
  std::vector<uint8_t> bytes = wamr_test::wat(text);
  const std::vector<uint8_t> section = lanetest::custom("rive.audio", processors);
  bytes.insert(bytes.end(), section.begin(), section.end());
  return bytes;
}

// Entry k sets the mode k; the entry keeps the format it is given at 256
// (rate as f32, block frames, channels) and the input's first byte at 268.
// Each process call records its frame count at 1024 + 4 x call and answers,
// at 8192, frames whose first channel is position + i and whose second is the
// rate. Mode 1 traps in the entry, 2 spins in it; in blocks mode 3 spins from
// the second call on, 4 reports an error, 5 answers samples past memory.
const char* kProcessors = R"((module
 (import "rive_lane_v1" "error" (func $error (param i32 i32)))
 (memory (export "memory") 1)
 (global $mode (mut i32) (i32.const 0))
 (global $calls (mut i32) (i32.const 0))
 (func (export "__rive_lane_alloc") (param i32) (result i32) (i32.const 512))
 (func (export "__rive_lane_free") (param i32))
 (func $keep (param $p i32) (param $n i32) (param $rate f64) (param $block i32) (param $channels i32)
   (f32.store (i32.const 256) (f32.demote_f64 (local.get $rate)))
   (i32.store (i32.const 260) (local.get $block))
   (i32.store (i32.const 264) (local.get $channels))
   (if (local.get $n) (then (i32.store (i32.const 268) (i32.load8_u (local.get $p))))))
 (func (export "__rive_processor_0") (param i32 i32 f64 i32 i32)
   (call $keep (local.get 0) (local.get 1) (local.get 2) (local.get 3) (local.get 4)))
 (func (export "__rive_processor_1") (param i32 i32 f64 i32 i32) unreachable)
 (func (export "__rive_processor_2") (param i32 i32 f64 i32 i32) (loop $spin (br $spin)))
 (func (export "__rive_processor_3") (param i32 i32 f64 i32 i32) (global.set $mode (i32.const 3)))
 (func (export "__rive_processor_4") (param i32 i32 f64 i32 i32) (global.set $mode (i32.const 4)))
 (func (export "__rive_processor_5") (param i32 i32 f64 i32 i32) (global.set $mode (i32.const 5)))
 (data (i32.const 300) "l\00o\00u\00d\00")
 (func (export "__rive_processor_process") (param $n i32) (param $at f64) (result i32) (local $i i32)
   (i32.store (i32.add (i32.const 1024) (i32.shl (global.get $calls) (i32.const 2))) (local.get $n))
   (global.set $calls (i32.add (global.get $calls) (i32.const 1)))
   (if (i32.and (i32.eq (global.get $mode) (i32.const 3)) (i32.gt_u (global.get $calls) (i32.const 1)))
     (then (loop $spin (br $spin))))
   (if (i32.eq (global.get $mode) (i32.const 4)) (then (call $error (i32.const 300) (i32.const 8))))
   (if (i32.eq (global.get $mode) (i32.const 5)) (then (return (i32.const 65000))))
   (block $done (loop $next
     (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
     (f32.store (i32.add (i32.const 8192) (i32.shl (local.get $i) (i32.const 3)))
       (f32.add (f32.demote_f64 (local.get $at)) (f32.convert_i32_u (local.get $i))))
     (f32.store (i32.add (i32.const 8196) (i32.shl (local.get $i) (i32.const 3))) (f32.load (i32.const 256)))
     (local.set $i (i32.add (local.get $i) (i32.const 1)))
     (br $next)))
   (i32.const 8192))
))";

// A processors module without "__rive_processor_process".
const char* kSilent = R"((module (memory (export "memory") 1)
 (func (export "__rive_lane_alloc") (param i32) (result i32) (i32.const 512))
 (func (export "__rive_lane_free") (param i32))
 (func (export "__rive_processor_0") (param i32 i32 f64 i32 i32))))";

// Compiles the WAT, wraps the result as the "rive.audio" section of a default script module and
// loads that, so the tests go through the same extraction as a real script. It returns a value,
// which rules out ASSERT macros; a failed load is recorded and leaves g.module empty. The caller
// must close g.owner.
rive::WasmLaneGroup group(const char* text) {
  std::string error;
  rive::WasmLaneGroup g;
  const std::vector<uint8_t> script = scriptWith(wamr_test::wat(text));
  g.module = rive::loadLaneModule(Span<const uint8_t>(script.data(), script.size()), LaneKind::processor, error);
  EXPECT_TRUE(g.module) << error;
  g.owner = rive::openSharedQuota(1 << 20);
  return g;
}

// Handed to pool.wait as its limit, large enough that a wait is expected to end because the task
// finished.
constexpr double kNoLimit = 2e9;

// Owns one pool, one lane group and the installed engine. The group is loaded by the first start()
// or by the test itself, and positions count from the engine that useEngine last installed.
class Processors : public testing::Test {
 protected:
  // Natives are registered before any module is loaded, because a module's imports are resolved
  // against the registered ones.
  void SetUp() override {
    vmtest::registerTestNatives();
    ASSERT_TRUE(rive::registerLaneNatives());
    useEngine(48000);
  }
  // Lanes go first, while the pool and the quota owner still exist, and the owner is closed after
  // them. The runtime engine and the offline settings are process-wide, so they are reset here or
  // the next test would inherit them.
  void TearDown() override {
    rive::destroyProcessorLanes(lanes, pool);
    rive::closeSharedOwner(owner);
    rive::AudioEngine::UseAsRuntime(nullptr);
    rive::setOfflineAudioSettings({});
  }
  // Installs a fresh two-channel engine, whose frame position starts again at 0. Call it before
  // start(), since a processor takes its format when it starts.
  void useEngine(uint32_t rate) {
    engine = rive::AudioEngine::Make(2, rate);
    rive::AudioEngine::UseAsRuntime(engine);
  }
  // Starts one entry and waits until its initialisation has ended, so callers see a settled state
  // such as 1 (running) or 3 (failed). `text` counts only while no group is loaded; later calls
  // reuse the loaded module whatever text they pass.
  rive::rcp<rive::WasmProcessor> start(uint32_t entry, uint32_t budget = 2, const char* text = kProcessors) {
    if (!lanes.module) {
      lanes = group(text);
      owner = lanes.owner;
    }
    // The single input byte 7 is what $keep copies to offset 268.
    rive::rcp<rive::WasmProcessor> p = rive::startProcessorLane(lanes, entry, {7}, budget, pool);
    EXPECT_TRUE(p);
    if (p) {
      EXPECT_TRUE(pool.wait(p.get(), kNoLimit, false));
    }
    return p;
  }
  // Advances the engine by `frames`, which is what drives the processors' blocks. Samples are
  // interleaved in pairs, so frame i has its first channel at out[2 * i] and its second at out[2 *
  // i + 1].
  std::vector<float> read(uint32_t frames) {
    std::vector<float> out(size_t(frames) * 2);
    engine->readAudioFrames(out.data(), frames);
    return out;
  }
  // The offset is an address in the module's memory and has to be translated to a host pointer
  // first. Floats come back as raw bits, which callers turn back with std::bit_cast.
  uint32_t memoryCell(const rive::WasmProcessor& p, uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, wasm_runtime_addr_app_to_native(p.instance(), offset), 4);
    return v;
  }

  // One worker, so a task that blocks holds back everything submitted after it. Declared first and
  // therefore destroyed last, after the members that may refer to it.
  rive::TaskPool pool{1};
  rive::WasmLaneGroup lanes;
  // Kept apart from the group, because the owner must still be known after destroyProcessorLanes
  // has taken the group down.
  uint64_t owner = 0;
  rive::rcp<rive::AudioEngine> engine;
};

TEST_F(Processors, TakeTheEnginesFormatAndRenderBlocksAtTheirPositions) {
  useEngine(44100);
  // Moves the engine to frame 100 before the processor exists, so the samples show the engine's
  // position and not a count that starts with the processor.
  read(100);
  auto p = start(0);
  ASSERT_EQ(p->state(), 1) << p->errorText();
  EXPECT_EQ(p->format().sampleRate, 44100u);
  const float rate = std::bit_cast<float>(memoryCell(*p, 256));
  EXPECT_EQ(rate, 44100.0f);
  EXPECT_EQ(memoryCell(*p, 260), 1024u);
  EXPECT_EQ(memoryCell(*p, 264), 2u);
  EXPECT_EQ(memoryCell(*p, 268), 7u);  // the input
  // 3000 frames: blocks of 1024, 1024 and 952 at 100, 1124 and 2148.
  const std::vector<float> out = read(3000);
  EXPECT_EQ(memoryCell(*p, 1024), 1024u);
  EXPECT_EQ(memoryCell(*p, 1028), 1024u);
  EXPECT_EQ(memoryCell(*p, 1032), 952u);
  // The indices sit on both sides of each block border. Frame 1024 is the first of the second
  // block, which starts at 1124 with i = 0, so its sample is 1124 = 100 + 1024.
  for (uint32_t i : {0u, 1u, 1023u, 1024u, 2047u, 2048u, 2999u}) {
    EXPECT_EQ(out[i * 2], float(100 + i)) << i;
    EXPECT_EQ(out[i * 2 + 1], 44100.0f) << i;
  }
  EXPECT_FALSE(rive::anyProcessorStarting(lanes));
}

TEST_F(Processors, FailuresSayWhatAndRenderSilence) {
  const struct {
    uint32_t entry;
    std::string error;     // a prefix
    uint32_t heardFrames;  // frames with sound before the failure
  } cases[] = {
      {1, "unreachable", 0},
      {2, "processor init overran its budget", 0},
      {3, "processor overran its block budget on interp", 1024},
      {4, "loud", 0},                         // the block's samples are dropped too
      {5, "out of bounds memory access", 0},  // the check of the samples raises it
  };
  read(100);  // positions from 100 on, so that no sounding frame is 0
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto p = start(c.entry);
    // Entries 1 and 2 have already failed in their initialisation and skip the reads; entries 3 to
    // 5 start well and fail in a block.
    if (p->state() == 1) {
      const std::vector<float> out = read(3000);
      // Every hundredth frame is sampled. For entry 3 the frames 0 to 1000 lie in the good first
      // block of 1024 and must sound, and from 1100 on they must be silent.
      for (uint32_t i = 0; i < 3000; i += 100) EXPECT_EQ(out[i * 2] != 0.0f, i < c.heardFrames) << i;
      const std::vector<float> later = read(1024);
      EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(p->state(), 3);
    EXPECT_EQ(p->errorText().substr(0, c.error.size()), c.error) << p->errorText();
  }
  rive::destroyProcessorLanes(lanes, pool);
  rive::closeSharedOwner(owner);
  // start() loads kSilent only because destroyProcessorLanes emptied lanes.module; otherwise entry
  // 0 of kProcessors would start here.
  auto silent = start(0, 2, kSilent);
  EXPECT_EQ(silent->state(), 3);
  EXPECT_EQ(silent->errorText(), "processors module has no __rive_processor_process");
  EXPECT_EQ(rive::startProcessorLane(lanes, 1, {}, 2, pool), nullptr) << "no entry 1";
}

TEST_F(Processors, StoppedBeforeTheirInitialisationOrWhileTheyRun) {
  lanes = group(kProcessors);
  owner = lanes.owner;
  // The gate occupies the pool's only worker, and waitStarted makes sure it does before the
  // processor is queued, so the state 0 below is no race.
  auto gate = rive::make_rcp<lanetest::Gate>();
  pool.submit(gate);
  gate->waitStarted();
  auto queued = rive::startProcessorLane(lanes, 0, {}, 2, pool);
  EXPECT_EQ(queued->state(), 0);
  EXPECT_TRUE(rive::anyProcessorStarting(lanes));
  rive::destroyProcessorLanes(lanes, pool);
  EXPECT_EQ(queued->state(), 4);
  // The worker must be freed before the wait, or the queued task could not finish. When it does
  // run, it must leave the state at 4 and not report itself as running.
  gate->release();
  ASSERT_TRUE(pool.wait(queued.get(), kNoLimit, false));
  EXPECT_EQ(queued->state(), 4);
  rive::closeSharedOwner(owner);

  auto running = start(0);
  ASSERT_EQ(running->state(), 1);
  // This engine starts at frame 0, where the sample is 0 by design, so index 2, the first channel
  // of frame 1, is the first one that can prove sound.
  EXPECT_NE(read(10)[2], 0.0f);
  running->stop();
  EXPECT_EQ(running->state(), 4);
  const std::vector<float> out = read(10);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(Processors, OfflineTheyTakeTheSettingsAndJoinNoMix) {
  // Set before start(), since the format is taken there. The installed engine still runs at 48000,
  // so the 96000 and 256 below can come only from these settings.
  rive::setOfflineAudioSettings({true, 96000, 2, 256, 0});
  auto p = start(0, 2);
  ASSERT_EQ(p->state(), 1) << p->errorText();
  EXPECT_EQ(std::bit_cast<float>(memoryCell(*p, 256)), 96000.0f);
  EXPECT_EQ(memoryCell(*p, 260), 256u);
  const std::vector<float> mixed = read(300);
  EXPECT_TRUE(std::all_of(mixed.begin(), mixed.end(), [](float v) { return v == 0.0f; }));
  std::vector<float> out(600 * 2);
  // 600 frames split into 256, 256 and 88. The 88 in the third cell also shows that the engine
  // read above made no process call. The last block starts at 5512, and its frame 87 gives 5599.
  p->render(out.data(), 600, 5000);
  EXPECT_EQ(memoryCell(*p, 1024), 256u);
  EXPECT_EQ(memoryCell(*p, 1032), 88u);
  EXPECT_EQ(out[599 * 2], 5599.0f);
}

// The script module starts processors through "rive_lanes_v1"; the engine
// whose clock "rive_audio_v1" reads hears them at the frames of that clock;
// a processor that fails in a block is reported once at the next lane poll
// and stopped.
TEST_F(Processors, TheScriptModuleStartsThemAsLanesOfKindTwo) {
  const std::vector<vmtest::HostImport> imports = {{"lanes", "start", "iiiiii", 'i'}, {"lanes", "state", "i", 'i'},
                                                   {"lanes", "failed", "iii", 'i'},   {"lanes", "stop", "i"},
                                                   {"lanes", "release", "i"},         {"audio", "time_frame", "", 'd'}};
  auto s = vmtest::start(scriptWith(wamr_test::wat(kProcessors), vmtest::forwardingModule(imports)));
  ASSERT_TRUE(s->vm) << s->error;
  auto startAndWait = [&](uint32_t entry) {
    const uint32_t lane = s->call("lanes.start", {2, entry, 0, 0, 0, 0});
    EXPECT_NE(lane, 0u);
    // The initialisation may end before this check, so either pending work or a state other than 0
    // is accepted.
    EXPECT_TRUE(s->vm->hasPendingAsyncWork() || s->call("lanes.state", {lane}) != 0);
    while (s->call("lanes.state", {lane}) == 0) std::this_thread::yield();
    return lane;
  };
  read(100);
  const uint32_t lane = startAndWait(0);
  EXPECT_EQ(s->call("lanes.state", {lane}), 1u);
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
  double clock = 0;
  // The clock is an f64 result, so it is fetched through callExportNumbers, which writes a double.
  ASSERT_EQ(s->vm->callExportNumbers("audio.time_frame", nullptr, 0, &clock), rive::kExportRan);
  EXPECT_EQ(clock, 100.0);
  const std::vector<float> out = read(10);
  EXPECT_EQ(out[0], float(clock));
  EXPECT_EQ(out[2 * 9], float(clock + 9));
  EXPECT_EQ(out[1], 48000.0f);
  s->call("lanes.stop", {lane});
  EXPECT_EQ(s->call("lanes.state", {lane}), 4u);
  const std::vector<float> after = read(10);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));

  const uint32_t loud = startAndWait(4);
  // The error is raised inside this block. The state is 3 straight away, while the report waits
  // for a poll.
  read(10);
  EXPECT_EQ(s->call("lanes.state", {loud}), 3u);
  rive::WasmScriptingVM::pollLanes();
  // The second poll must not report the same failure again, hence the count of exactly 1.
  rive::WasmScriptingVM::pollLanes();
  EXPECT_EQ(std::count(s->reports.begin(), s->reports.end(), "processor failed: loud"), 1) << s->reports.size();
  // The answer 4 is the length of "loud".
  EXPECT_EQ(s->call("lanes.failed", {loud, 2000, 64}), 4u);
  EXPECT_EQ(s->call("lanes.start", {2, 6, 0, 0, 0, 0}), 0u) << "past the entries";
  s->call("lanes.release", {loud});
  s->call("lanes.release", {lane});
}

}  // namespace
