// Host calls from a script module, per import kind, against the same
// operation called from C++: a paint's colour (a leaf native), an artboard's
// width (a leaf row of a module with callbacks), a view-model number read
// and a number write that reports its change, a path's points copied into
// module memory (a pointer and length checked against it) and an atomic add
// on a shared region (a shared handle resolved for the module's owner). Each
// figure is the median of its rounds, in nanoseconds per call; nothing is
// asserted.
//
// Lanes: job throughput on pools of 1 thread up to the core count, with the
// speed-up over one thread, and the round trip of a worker woken through a
// shared signal that answers through another.
#include "host_objects.h"
#include "lane_sections.h"
#include "wasm_scripting_vm.h"
#include "worker_scheduler.h"

#include "rive/file.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The module: one export per kind that calls its import n times.
const char* kModule = R"((module
 (import "rive_paint_v1" "color" (func $color (param i32 i32)))
 (import "rive_artboard_v1" "width" (func $width (param i32) (result f32)))
 (import "rive_data_v1" "number_get" (func $get (param i32) (result f32)))
 (import "rive_data_v1" "number_set" (func $set (param i32 f32)))
 (import "rive_path_v1" "points" (func $points (param i32 i32 i32) (result i32)))
 (import "rive_shared_v1" "region_create" (func $region (param i32) (result i32)))
 (import "rive_shared_v1" "atomic_add" (func $add (param i32 i32 i32) (result f64)))
 (memory (export "memory") 1)
 (func (export "host_newstate") (result i32) i32.const 1)
 (func (export "paint_color") (param $h i32) (param $n i32) (result i32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (call $color (local.get $h) (local.get $n))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.const 0))
 (func (export "artboard_width") (param $h i32) (param $n i32) (result i32) (local $s f32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $s (f32.add (local.get $s) (call $width (local.get $h))))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.trunc_sat_f32_s (local.get $s)))
 (func (export "number_get") (param $h i32) (param $n i32) (result i32) (local $s f32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $s (f32.add (local.get $s) (call $get (local.get $h))))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.trunc_sat_f32_s (local.get $s)))
 (func (export "number_set") (param $h i32) (param $n i32) (result i32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (call $set (local.get $h) (f32.convert_i32_u (local.get $n)))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.const 0))
 (func (export "path_points") (param $h i32) (param $n i32) (result i32) (local $s i32)
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $s (i32.add (local.get $s) (call $points (local.get $h) (i32.const 1024) (i32.const 8))))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (local.get $s))
 (func (export "shared_atomic_add") (param i32) (param $n i32) (result i32) (local $r i32)
   (local.set $r (call $region (i32.const 64)))
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (drop (call $add (local.get $r) (i32.const 0) (i32.const 1)))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more))) (i32.const 0))
))";

// Hands the text to wat2wasm through two temporary files and returns the binary, or an empty
// vector when the tool fails or is not installed. The process id keeps two running benchmarks
// apart; calls within one process reuse the same names, so they must not overlap.
std::vector<uint8_t> assemble(const std::string& text) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string base = (dir / ("ulvo-wasm-host-bench-" + std::to_string(::getpid()))).string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before wat2wasm reads it. A named stream could still hold the text in its buffer.
  std::ofstream(base + ".wat") << text;
  const std::string command = "wat2wasm --enable-all '" + base + ".wat' -o '" + base + ".wasm'";
  std::vector<uint8_t> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(base + ".wasm", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(base + ".wat");
  std::filesystem::remove(base + ".wasm");
  return bytes;
}

// Builds the scene in memory instead of reading a file from disk. main depends on what it holds: a
// default artboard, a view model at index 0 and, in it, a number property found by the name "n".
rive::rcp<rive::File> sceneFile(rive::Factory* factory) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(435).stringProp(557, "m").end();
  w.object(431).stringProp(557, "n").end();
  w.object(1).stringProp(4, "board").doubleProp(7, 100).doubleProp(8, 50).end();
  return rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), factory);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// Takes its own copy, so sorting leaves the caller's rounds in order. The list must not be empty.
// An odd count gives the true middle: nine rounds pick index 4, three pick index 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr int kRounds = 9;
// One export call makes this many import calls, so the cost of entering the module is spread thin.
// The module's own loop instructions stay in the figure.
constexpr uint32_t kCalls = 200000;
// The native loops add what they read to this; being volatile, it keeps the compiler from dropping
// reads whose results are not used otherwise.
volatile float gSink;

// Lanes: a job that runs a loop of the input's count of rounds, and a worker
// that answers each wake of its first signal by notifying its second.
const char* kJobs = R"((module
 (memory (export "memory") 1)
 (global $top (mut i32) (i32.const 1024))
 (func (export "__rive_lane_alloc") (param $n i32) (result i32) (local $at i32)
   (local.set $at (global.get $top)) (global.set $top (i32.add (global.get $top) (local.get $n))) (local.get $at))
 (func (export "__riveLaneReset") (global.set $top (i32.const 1024)))
 (func (export "__rive_job_0") (param $p i32) (param i32) (result i32) (local $n i32) (local $x i32)
   (local.set $n (i32.load (local.get $p)))
   (block $done (loop $more (br_if $done (i32.eqz (local.get $n)))
     (local.set $x (i32.add (i32.mul (local.get $x) (i32.const 1103515245)) (i32.const 12345)))
     (local.set $n (i32.sub (local.get $n) (i32.const 1))) (br $more)))
   (i32.store (i32.const 512) (local.get $x))
   (i32.store (i32.const 600) (i32.const 512)) (i32.store (i32.const 604) (i32.const 4)) (i32.const 600))
))";

// The start export reads two handles from its input, ping at offset 0 and pong at offset 4, keeps
// them in globals, asks for a wait on ping from value 0 and returns. Each wake notifies pong and
// waits again from the value it was given, which keeps the chain going. A negative value ends it
// without an answer.
const char* kWorkers = R"((module
 (import "rive_worker_v1" "wait" (func $wait (param i32 f64 f64) (result i32)))
 (import "rive_shared_v1" "signal_notify" (func $notify (param i32)))
 (memory (export "memory") 1)
 (global $ping (mut i32) (i32.const 0))
 (global $pong (mut i32) (i32.const 0))
 (func (export "__rive_lane_alloc") (param i32) (result i32) (i32.const 1024))
 (func (export "__rive_lane_free") (param i32))
 (func (export "__rive_worker_0") (param $p i32) (param i32)
   (global.set $ping (i32.load (local.get $p))) (global.set $pong (i32.load offset=4 (local.get $p)))
   (drop (call $wait (global.get $ping) (f64.const 0) (f64.const 2e9))))
 (func (export "__rive_worker_wake") (param i32) (param $v f64)
   (if (f64.lt (local.get $v) (f64.const 0)) (then (return)))
   (call $notify (global.get $pong))
   (drop (call $wait (global.get $ping) (local.get $v) (f64.const 2e9))))
))";

// Wraps the assembled module in a custom section of an outer script and loads it from there. The
// section name and the kind have to belong together, as "rive.jobs" with job does. On failure it
// prints the loader's reason and returns null, which both callers test before they go on.
std::shared_ptr<rive::LaneModule> laneModule(const char* text, rive::LaneKind kind, const char* section) {
  const std::vector<uint8_t> bytes = lanetest::script({lanetest::custom(section, assemble(text))});
  std::string error;
  auto module = rive::loadLaneModule(lanetest::span(bytes), kind, error);
  if (!module) std::fprintf(stderr, "wasm_host_bench: %s\n", error.c_str());
  return module;
}

// Jobs per second on pools of 1, 2, 4 ... threads up to the core count.
bool benchJobs() {
  rive::WasmLaneGroup group;
  group.module = laneModule(kJobs, rive::LaneKind::job, "rive.jobs");
  if (!group.module) return false;
  group.owner = rive::openSharedQuota(1 << 20);
  // hardware_concurrency may return 0 when the count is unknown; the loop below would then go on
  // to a pool of no threads.
  const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  constexpr uint32_t kJobCount = 96, kLoop = 200000;
  std::vector<uint8_t> input(4);
  std::memcpy(input.data(), &kLoop, 4);
  std::printf("\n%-8s %12s %10s   (%u jobs of %u rounds, %u cores)\n", "threads", "jobs/s", "speed-up", kJobCount,
              kLoop, cores);
  double single = 0;
  // Doubles the threads but stops at the core count: six cores give 1, 2, 4 and 6. The exit sits
  // at the end of the body because the clamped value would otherwise repeat for ever.
  for (uint32_t threads = 1;; threads = std::min(threads * 2, cores)) {
    rive::TaskPool pool(threads);
    std::vector<double> rates;
    for (int round = 0; round < 3; ++round) {
      std::vector<rive::rcp<rive::WasmJob>> jobs;
      const double t0 = now();
      for (uint32_t i = 0; i < kJobCount; ++i) jobs.push_back(rive::startJobLane(group, 0, input, pool));
      // Waiting in start order costs nothing extra, since the round lasts until its slowest job
      // anyway. A wait that returns false, or a state other than 2, ends the whole benchmark
      // instead of giving a rate with failed jobs in it.
      for (const auto& job : jobs)
        if (!pool.wait(job.get(), 2e9, false) || job->state() != 2) {
          std::fprintf(stderr, "wasm_host_bench: a job failed: %s\n", job->errorText().c_str());
          return false;
        }
      rates.push_back(kJobCount / (now() - t0));
      group.jobs.clear();
    }
    const double rate = median(rates);
    if (threads == 1) single = rate;
    std::printf("%-8u %12.0f %10.2f\n", threads, rate, rate / single);
    if (threads == cores) break;
  }
  rive::destroyJobLanes(group);
  rive::closeSharedOwner(group.owner);
  return true;
}

// Wake round trips of one worker per second.
bool benchWorkerWakes() {
  rive::WasmLaneGroup group;
  group.module = laneModule(kWorkers, rive::LaneKind::worker, "rive.workers");
  if (!group.module) return false;
  group.owner = rive::openSharedQuota(1 << 20);
  auto ping = rive::make_rcp<rive::SharedSignal>(), pong = rive::make_rcp<rive::SharedSignal>();
  // The worker knows the signals by these numbers, while this thread uses the objects directly.
  // Both are registered for the group's owner, and their order must match the offsets the worker
  // reads: ping first, then pong.
  const uint32_t handles[2] = {rive::registerSharedHandle(ping, group.owner),
                               rive::registerSharedHandle(pong, group.owner)};
  std::vector<uint8_t> input(8);
  std::memcpy(input.data(), handles, 8);
  auto worker = rive::startWorkerLane(group, 0, input);
  constexpr uint32_t kTrips = 20000;
  const double t0 = now();
  for (uint32_t i = 1; i <= kTrips; ++i) {
    ping->notify();
    // Pong rises by one per answer, so trip i waits from i - 1 and needs at least i back: the
    // first waits from 0 and needs 1. A lower value means that no answer came. The next ping is
    // sent only after the answer, so two wakes cannot merge into one.
    if (rive::waitSignal(rive::makeSignalWait(0, group.owner, handles[1], pong.get(), i - 1, 10)) < i) {
      std::fprintf(stderr, "wasm_host_bench: the worker did not answer: %s\n", worker->errorText().c_str());
      return false;
    }
  }
  const double seconds = now() - t0;
  std::printf("\nworker wake round trip: %.1f us (%u trips, %u scheduler threads)\n", seconds / kTrips * 1e6, kTrips,
              rive::WorkerScheduler::instance().threadLimit());
  worker = nullptr;
  rive::destroyWorkerLanes(group);
  rive::closeSharedOwner(group.owner);
  return true;
}

}  // namespace

int main() {
  // Declared first and so destroyed last: the script machine is given a plain pointer to it, and
  // the file and the paint are made with it too.
  rivetest::RecordingFactory factory;
  const std::vector<uint8_t> bytes = assemble(kModule);
  std::string error;
  auto vm = rive::startWasmScriptModule(rive::Span<const uint8_t>(bytes.data(), bytes.size()), nullptr, &error,
                                        [](const char*, size_t) {});
  rive::rcp<rive::File> file = sceneFile(&factory);
  if (!vm || !file || !file->artboard()) {
    std::fprintf(stderr, "wasm_host_bench: cannot start: %s\n", error.c_str());
    return 1;
  }
  vm->factory = &factory;
  vm->callTimeoutMs = 0;  // the loops are long on purpose

  // What each kind's C++ counterpart works on.
  struct Subjects {
    rive::RenderPaint* paint;
    rive::Artboard* artboard;
    rive::ViewModelInstanceNumber* number;
    const rive::RawPath* path;
    float points[8];
    std::atomic<uint32_t> word{0};
  };
  rive::rcp<rive::RenderPaint> paint = factory.makeRenderPaint();
  rive::HostArtboard* board = rive::makeHostArtboard(*file->artboard(), nullptr);
  rive::rcp<rive::ViewModelInstance> instance = file->createViewModelInstance(file->viewModels().at(0));
  auto* number = instance->propertyValue("n")->as<rive::ViewModelInstanceNumber>();
  auto* property = new rive::HostProperty;
  property->owner = instance;
  property->value = number;
  auto* path = new rive::HostPath;  // a square of side 10
  path->raw.moveTo(0, 0);
  path->raw.lineTo(10, 0);
  path->raw.lineTo(10, 10);
  path->raw.lineTo(0, 10);
  // Closing adds no point, so the path keeps four points, or eight floats, which is just what the
  // native copy below reads.
  path->raw.close();
  Subjects subjects{paint.get(), board->artboard.get(), number, &path->raw, {}};
  // Listed in the order of kinds below, because one index picks both the handle and the export.
  // The number property is entered twice, so that reading and writing each have a handle of their
  // own.
  const uint32_t handles[] = {
      vm->handles.add(rive::HostHandleKind::paint, new rive::HostPaint{paint}),
      vm->handles.add(rive::HostHandleKind::artboard, board),
      vm->handles.add(rive::HostHandleKind::property, property),
      vm->handles.add(rive::HostHandleKind::property, property),
      vm->handles.add(rive::HostHandleKind::path, path),
      0,  // the module makes its region
  };
  struct Kind {
    const char* name;
    void (*native)(uint32_t i, Subjects&);
  };
  // Each name is also the name of the module's export, so the two must stay equal. The lambdas are
  // stored as plain function pointers and can capture nothing, which is why their objects come in
  // through Subjects.
  const Kind kinds[] = {
      {"paint_color", [](uint32_t i, Subjects& s) { s.paint->color(i); }},
      {"artboard_width", [](uint32_t, Subjects& s) { gSink = gSink + s.artboard->width(); }},
      {"number_get", [](uint32_t, Subjects& s) { gSink = gSink + s.number->propertyValue(); }},
      {"number_set", [](uint32_t i, Subjects& s) { s.number->propertyValue(float(i)); }},
      {"path_points",
       [](uint32_t, Subjects& s) {
         std::memcpy(s.points, s.path->points().data(), sizeof s.points);
         // Index 2 is the x of the second corner, 10; reading it keeps the copy from being
         // optimised away.
         gSink = gSink + s.points[2];
       }},
      {"shared_atomic_add", [](uint32_t, Subjects& s) { s.word.fetch_add(1); }},
  };
  std::printf("%-18s %12s %12s %8s\n", "import", "wasm ns/call", "C++ ns/call", "ratio");
  for (size_t k = 0; k < std::size(kinds); ++k) {
    std::vector<double> wasm, native;
    for (int round = 0; round < kRounds; ++round) {
      // These fill the export's two parameters, handle and count. shared_atomic_add ignores the
      // first and makes a region on each call, so one creation is spread over 200000 adds.
      const uint32_t cells[2] = {handles[k], kCalls};
      uint32_t result = 0;
      double t0 = now();
      if (vm->callExport(kinds[k].name, 2, cells, &result) != rive::kExportRan) {
        std::fprintf(stderr, "wasm_host_bench: %s failed: %s\n", kinds[k].name, vm->lastTrapText.c_str());
        return 1;
      }
      wasm.push_back((now() - t0) / kCalls * 1e9);
      t0 = now();
      // Counts down as the module's loops do, so both sides pass the same values. number_set needs
      // this: each write must differ from the one before to report a change, and 200000 down to 1,
      // then 200000 again, never repeats a value in a row. The call through a function pointer is
      // part of the native figure.
      for (uint32_t i = kCalls; i > 0; --i) kinds[k].native(i, subjects);
      native.push_back((now() - t0) / kCalls * 1e9);
    }
    const double w = median(wasm), n = median(native);
    std::printf("%-18s %12.1f %12.1f %8.1f\n", kinds[k].name, w, n, n > 0 ? w / n : 0.0);
  }
  // Has to follow the last round, since number_set runs on this handle.
  vm->handles.remove(handles[3], rive::HostHandleKind::property);  // the second handle shares the record
  // The worker benchmark runs only when the jobs succeeded, and a failure in either makes the exit
  // code 1.
  return benchJobs() && benchWorkerWakes() ? 0 : 1;
}
