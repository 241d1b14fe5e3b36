// Lane modules carried in a script module's custom sections: finding them,
// counting and naming entries, lifting the start function, the imports each
// kind may have, and loading with its messages.
#include "lane_module.h"
#include "vm_support.h"

using rive::LaneKind;
using rive::Span;

namespace {

std::vector<uint8_t> leb(uint32_t v) {
  std::vector<uint8_t> out;
  do {
    const uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
  return out;
}

// A custom section of that name holding `content`.
std::vector<uint8_t> custom(const std::string& name, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> body = leb(uint32_t(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), content.begin(), content.end());
  std::vector<uint8_t> out = {0};
  const std::vector<uint8_t> size = leb(uint32_t(body.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> namesList(const std::vector<std::string>& names) {
  std::vector<uint8_t> out = leb(uint32_t(names.size()));
  for (const std::string& n : names) {
    const std::vector<uint8_t> l = leb(uint32_t(n.size()));
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// A script module with the given sections appended.
std::vector<uint8_t> script(const std::vector<std::vector<uint8_t>>& sections) {
  std::vector<uint8_t> bytes = wamr_test::wat("(module (memory (export \"memory\") 1))");
  for (const auto& s : sections) bytes.insert(bytes.end(), s.begin(), s.end());
  return bytes;
}

// A lane module with a function per export name, and `imports` before them.
std::vector<uint8_t> lane(const std::vector<std::string>& exports, const std::string& imports = "",
                          const std::string& extra = "") {
  std::string text = "(module " + imports + " (memory (export \"memory\") 1)";
  for (const std::string& e : exports)
    text += " (func (export \"" + e + "\") (param i32 i32) (result i32) i32.const 0)";
  return wamr_test::wat(text + extra + ")");
}

Span<const uint8_t> span(const std::vector<uint8_t>& v) { return Span<const uint8_t>(v.data(), v.size()); }

}  // namespace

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
  const std::vector<uint8_t> junk = {0, 0x61, 0x73};
  EXPECT_EQ(rive::countLaneEntries(span(junk), LaneKind::job), 0);
}

TEST(LaneModules, LoadingFindsTheSectionNamesAndReset) {
  std::string error = "stale";
  EXPECT_EQ(rive::loadLaneModule(span(script({})), LaneKind::job, error), nullptr);
  EXPECT_EQ(error, "");

  const std::vector<uint8_t> jobs = lane({"__rive_job_0", "__rive_job_1", "__riveLaneReset"});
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
  auto workers = rive::loadLaneModule(span(bytes), LaneKind::worker, error);
  ASSERT_TRUE(workers) << error;
  EXPECT_FALSE(workers->canReset);  // only jobs reuse instances
  EXPECT_TRUE(workers->entryNames.empty());
  EXPECT_EQ(rive::loadLaneModule(span(bytes), LaneKind::processor, error), nullptr);
  EXPECT_EQ(error, "");

  // Names that do not match the entries, or are cut off, name nothing.
  std::vector<uint8_t> cut = namesList({"a", "b"});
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
  std::vector<uint8_t> exports = {1, 12};
  const std::string name = "__rive_job_0";
  exports.insert(exports.end(), name.begin(), name.end());
  exports.insert(exports.end(), {0, 5});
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
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
  // What each kind may import.
  const struct {
    const char* imports;
    LaneKind kind;
  } allowed[] = {
      {R"((import "rive_shared_v1" "region_lock" (func)))", LaneKind::worker},
      {R"((import "rive_shared_v1" "ring_write" (func)))", LaneKind::processor},
      {R"((import "rive_job_v1" "cancelled" (func)) (import "env" "console.timeEnd" (func)))", LaneKind::job},
      {R"((import "rive_worker_v1" "wait" (func)) (import "rive_lane_v1" "error" (func)))", LaneKind::worker},
  };
  for (const auto& a : allowed) {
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
  const std::vector<uint8_t> started =
      lane({"__rive_job_0"}, "", R"( (global $g (mut i32) (i32.const 0)) (func $s (global.set $g (i32.const 7)))
   (export "g" (global $g)) (start $s))");
  const std::vector<uint8_t> lifted = rive::liftLaneStart(span(started));
  EXPECT_TRUE(rive::exportsFunction(span(lifted), "__riveLiftedStart"));
  EXPECT_TRUE(rive::exportsFunction(span(lifted), "__rive_job_0"));
  EXPECT_FALSE(rive::exportsFunction(span(started), "__riveLiftedStart"));
  EXPECT_EQ(rive::liftLaneStart(span(lifted)), lifted);  // no start section is left
  Span<const uint8_t> none;
  EXPECT_FALSE(rive::findCustomSection(span(lifted), "x", none));
  // The lifted module instantiates without running its start; calling the
  // export runs it.
  char error[128] = {};
  std::vector<uint8_t> copy = lifted;
  wasm_module_t module = wasm_runtime_load(copy.data(), uint32_t(copy.size()), error, sizeof error);
  ASSERT_TRUE(module) << error;
  wasm_module_inst_t inst = wasm_runtime_instantiate(module, 16384, 0, error, sizeof error);
  ASSERT_TRUE(inst) << error;
  wasm_exec_env_t env = wasm_runtime_create_exec_env(inst, 16384);
  wasm_function_inst_t start = wasm_runtime_lookup_function(inst, "__riveLiftedStart");
  ASSERT_TRUE(start);
  EXPECT_TRUE(wasm_runtime_call_wasm(env, start, 0, nullptr));
  wasm_runtime_destroy_exec_env(env);
  wasm_runtime_deinstantiate(inst);
  wasm_runtime_unload(module);

  // Without an export section the bytes stay as they are.
  const std::vector<uint8_t> bare = wamr_test::wat("(module (func $s) (start $s))");
  EXPECT_EQ(rive::liftLaneStart(span(bare)), bare);
}
