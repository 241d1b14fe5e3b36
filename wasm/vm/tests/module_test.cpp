// Starting and destroying VMs, loading through the module cache and the
// ahead-of-time folder, marker exports and call state, export calls and
// module memory, trap reports, and the Luau start-up, registration and
// require through the module's host_ exports.
#include "vm_support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vmtest;
namespace fs = std::filesystem;

namespace {

// GoogleTest allows one stderr capture at a time, so f must not capture stderr itself. What f
// prints is returned to the caller and does not show up in the test log.
std::string captureStderr(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// A fresh folder under the temp directory, removed with the object.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // The process id keeps test processes that run side by side apart, and the object's address
    // keeps two folders that are alive in one process apart.
    path = fs::temp_directory_path() /
           ("ulvo-aot-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
  // The name is the hash as sixteen hex digits with leading zeros, then the extension, which must
  // match the names the loader looks up: hash 0xab with ".aot" gives "00000000000000ab.aot". The
  // 32 bytes leave room for an extension of up to 15 characters.
  std::string file(uint64_t hash, const char* ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(hash), ext);
    return (path / name).string();
  }
};

// Each n gives a module with different bytes, hence its own cache entry, and its export "n"
// returns that n, so a test can tell which module really ran.
std::vector<uint8_t> numbered(int n) {
  return wamr_test::wat(module("(func (export \"n\") (result i32) i32.const " + std::to_string(n) + ")"));
}

}  // namespace

TEST(WasmVMStart, FailuresGoToTheCallerOrTheErrorCallback) {
  // A header cut after three bytes, one whose fourth byte is 0x6E where the wasm magic has 0x6D,
  // and no bytes at all. All three must be turned away with the same message before the runtime's
  // loader sees them.
  const std::vector<uint8_t> notWasm[] = {{0x00, 0x61, 0x73}, {0x00, 0x61, 0x73, 0x6E}, {}};
  for (const auto& bytes : notWasm) {
    auto plain = start(bytes, false);
    EXPECT_FALSE(plain->vm);
    EXPECT_EQ(plain->error, "script module is not wasm bytecode");
    // With the callback installed the failure goes there, with a longer prefix, and the caller's
    // error string stays empty. The two routes exclude each other.
    auto hooked = start(bytes, true);
    EXPECT_TRUE(hooked->error.empty());
    ASSERT_EQ(hooked->reports.size(), 1u);
    EXPECT_EQ(hooked->reports[0], "wasm script module failed to start: script module is not wasm bytecode");
  }
  std::vector<uint8_t> damaged = numbered(1);
  // Cutting the tail leaves the magic intact, so the first check passes and the failure comes from
  // the runtime's loader. Only the start of its message is compared, because the rest is the
  // runtime's own wording.
  damaged.resize(damaged.size() - 3);
  auto s = start(damaged, false);
  EXPECT_FALSE(s->vm);
  EXPECT_EQ(s->error.rfind("module load failed: WASM module load failed: ", 0), 0u) << s->error;
}

TEST(WasmVMStart, TheCreatedHookIsTheCallingThreadsOwn) {
  int ran = 0;
  // The hook is set on the test's thread only. The VM started on the other thread must leave the
  // count at 0, and the one started here afterwards must raise it to 1. The join comes before the
  // count is read, so the two threads never touch it at once.
  rive::setThreadVMCreatedHook([&](WasmScriptingVM&, rive::Span<const uint8_t>) { ++ran; });
  std::vector<uint8_t> bytes = numbered(1);
  std::thread([&] {
    auto vm = rive::startWasmScriptModule(bytes, nullptr, nullptr, nullptr);
    EXPECT_TRUE(vm);
  }).join();
  EXPECT_EQ(ran, 0);
  auto vm = rive::startWasmScriptModule(bytes, nullptr, nullptr, nullptr);
  EXPECT_EQ(ran, 1);
  // The hook holds a reference to the local counter. Left in place, it would write to a dead
  // variable when a later test starts a VM on this thread.
  rive::setThreadVMCreatedHook(nullptr);
}

TEST(WasmVMStart, NativesOfTheStartFunctionFindTheVMBeingMade) {
  // console.log from the start function reaches the print callback, and the
  // text is read from memory although the instance is not returned yet.
  auto s =
      startWat(module(R"( (data (i32.const 16) "\05\00\00\00hello") (func $s (call $log (i32.const 20))) (start $s) )",
                      R"((import "env" "console.log" (func $log (param i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  // The call passes address 20, where the text begins; its length, 5, sits in the four bytes
  // before it at 16. The line and its newline arrive as two separate callback calls.
  ASSERT_EQ(s->prints.size(), 2u);
  EXPECT_EQ(s->prints[0], "hello");
  EXPECT_EQ(s->prints[1], "\n");
}

TEST(WasmVMStart, ExecStatsArePrintedOnlyForAVMWithAnExecEnv) {
  setenv("RIVE_WASM_EXEC_STATS", "1", 1);
  // The export answers its argument plus 3, so the three printed figures 3, 4 and 5 show that it
  // was asked for the indices 0, 1 and 2 in that order.
  auto s = startWat(module(R"( (func (export "host_exec_stats") (param i32) (result i32)
      (i32.add (local.get 0) (i32.const 3))) )"));
  ASSERT_TRUE(s->vm);
  // The statistics are printed while the VM is being destroyed, so the reset has to happen inside
  // the capture.
  std::string out = captureStderr([&] { s->vm.reset(); });
  EXPECT_EQ(out, "wasm exec stats: compiled=3 interp=4 guardExits=5\n");
  // The start function traps, so no VM comes out of this start and there is nothing to ask for
  // statistics, although the variable is still set.
  out = captureStderr([&] { startWat(module("(func $s unreachable) (start $s)")); });
  EXPECT_EQ(out.find("wasm exec stats"), std::string::npos);
  unsetenv("RIVE_WASM_EXEC_STATS");
}

TEST(WasmVMLoading, MarkerExportsAndCallStateGlobals) {
  std::string globals;
  // Nine mutable i32 globals, __riveCall0 to __riveCall8, each starting at its own index. The host
  // records eight of them, so the last one must be named in the warning.
  for (int i = 0; i < 9; ++i)
    globals +=
        "(global (export \"__riveCall" + std::to_string(i) + "\") (mut i32) (i32.const " + std::to_string(i) + "))";
  // The immutable global and the i64 one share the name prefix but do not count as call state; the
  // warning names __riveCall8 alone. The marker exports that follow count by being present: one is
  // a global that holds 0 and another is a function.
  globals += R"( (global (export "__riveCallFixed") i32 (i32.const 0))
                 (global (export "__riveCallWide") (mut i64) (i64.const 0))
                 (global (export "__riveUtf16Strings") i32 (i32.const 0))
                 (func (export "__riveFuelShift"))
                 (func (export "clobber") (global.set 0 (i32.const 99)) (global.set 8 (i32.const 99)) unreachable)
                 (func (export "get") (param i32) (result i32) (global.get 0)) )";
  std::unique_ptr<Started> s;
  std::string err = captureStderr([&] { s = startWat(module(globals)); });
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(err, "wasm module has more call state than the host restores; a trap may leave __riveCall8 stale\n");
  EXPECT_EQ(s->vm->instanceRecord->callStateCount, 8u);
  EXPECT_TRUE(s->vm->utf16Strings);
  EXPECT_TRUE(s->vm->fuelShift);
  EXPECT_FALSE(s->vm->utf16HostStrings || s->vm->hostBudget || s->vm->fuel);
  // A trap leaves the recorded globals as they were before the call.
  EXPECT_EQ(s->code("clobber"), rive::kExportFailed);
  EXPECT_EQ(s->call("get", {0}), 0u);
}

TEST(WasmVMLoading, TheExportCacheKeysOnTheNamesAddress) {
  auto s = startWat(module(R"( (func (export "n") (result i32) i32.const 5)
                               (func (export "m") (result i32) i32.const 6) )"));
  ASSERT_TRUE(s->vm);
  rive::WasmInstanceRecord& r = *s->vm->instanceRecord;
  // A static array gives the name one fixed address, so the second lookup can be answered from the
  // slot that the first one filled.
  static const char kName[] = "n";
  wasm_function_inst_t f = r.findExport(kName);
  ASSERT_TRUE(f);
  EXPECT_EQ(r.findExport(kName), f);
  // Counts the slots in use; a slot with a null key is free.
  auto used = [&r] {
    size_t n = 0;
    for (const auto& slot : r.exportCache) n += slot.key != nullptr;
    return n;
  };
  // Misses take no slot (two names may share one, so only the change counts).
  const size_t before = used();
  EXPECT_EQ(r.findExport("missing"), nullptr);
  EXPECT_EQ(r.findExport("missing"), nullptr);
  EXPECT_EQ(used(), before);
  EXPECT_EQ(r.findExport(kName), f);
  // A buffer that held one name and now holds another finds the other.
  char built[2] = "n";
  EXPECT_EQ(r.findExport(built), f);
  built[0] = 'm';
  // The address is the same as before but the text is now "m". A cache that trusted the address
  // alone would hand back the function of "n", so the stored name has to be compared as well.
  wasm_function_inst_t m = r.findExport(built);
  EXPECT_NE(m, nullptr);
  EXPECT_NE(m, f);
  EXPECT_EQ(s->call(built), 6u);
}

TEST(WasmVMCache, TheSameBytesShareOneModuleAndIdleModulesAreTrimmed) {
  std::vector<uint8_t> bytes = numbered(100);
  // Both VMs stay alive to the end of the test, which keeps their shared module in use and out of
  // reach of the trimming below.
  auto a = start(bytes), b = start(bytes);
  ASSERT_TRUE(a->vm && b->vm);
  EXPECT_EQ(a->vm->instanceRecord->module, b->vm->instanceRecord->module);
  EXPECT_EQ(a->vm->engineNote, "no aot compiler in this build");
  EXPECT_EQ(rive::wasmEngineModeName(a->vm->engineMode, a->vm->engineNote), "interp, no aot compiler in this build");

  // Held modules stay however many others come and go; each load trims the
  // idle ones to the 8 most recently used.
  uint64_t held = rive::wasmModuleHash(bytes);
  // Each started VM is a temporary that dies at the end of its statement, so its module is idle by
  // the next turn. While module 10 is loaded it is in use itself, and the idle ones are cut to the
  // eight latest, 2 to 9. That is why 0 and 1 are gone below.
  for (int i = 0; i < 11; ++i) start(numbered(i));
  EXPECT_TRUE(rive::wasmModuleCacheHas(held));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(rive::wasmModuleCacheHas(rive::wasmModuleHash(numbered(i)))) << i;
  for (int i = 2; i < 10; ++i) EXPECT_TRUE(rive::wasmModuleCacheHas(rive::wasmModuleHash(numbered(i)))) << i;
}

TEST(WasmVMCache, TheAotFolderGetsTheBytesOnceAndRefusedArtefactsAreDeleted) {
  TempFolder folder;
  setenv("RIVE_WASM_AOT_CACHE", folder.path.c_str(), 1);
  std::vector<uint8_t> bytes = numbered(200);
  uint64_t hash = rive::wasmModuleHash(bytes);
  std::unique_ptr<Started> s;
  // The first load with the folder set writes the bytes out under their hash and says so on
  // stderr. Loading the same bytes again below must print nothing.
  std::string err = captureStderr([&] { s = start(bytes); });
  ASSERT_TRUE(s->vm);
  EXPECT_EQ(err, "wasm aot: dumped " + folder.file(hash, ".wasm") + " for wamrc\n");
  EXPECT_EQ(wamr_test::readFile(folder.file(hash, ".wasm")), bytes);
  err = captureStderr([&] { start(bytes); });
  EXPECT_EQ(err, "");

  // An artefact is loaded in place of the bytes; this runtime refuses it.
  std::vector<uint8_t> other = numbered(201);
  uint64_t otherHash = rive::wasmModuleHash(other);
  // The explicit length 8 is needed because the text starts with a NUL and would otherwise be an
  // empty string. The stream is a temporary, so the file is flushed and closed before the VM
  // starts and looks for it.
  std::ofstream(folder.file(otherHash, ".aot"), std::ios::binary) << std::string("\0aot\1\0\0\0", 8);
  setenv("RIVE_WASM_AOT_SYNC", "interp", 1);
  err = captureStderr([&] { s = start(other); });
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_NE(err.find("wasm aot: loaded " + folder.file(otherHash, ".aot") + " (8 bytes)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("wasm aot: " + folder.file(otherHash, ".aot") + " rejected (WASM module load failed: "),
            std::string::npos)
      << err;
  // A refused artefact does not fail the start. The VM falls back to the interpreter, its note
  // keeps the runtime's reason, and the file is deleted so that a later load does not meet it
  // again.
  EXPECT_EQ(s->vm->engineMode, 0);
  EXPECT_EQ(s->vm->engineNote.rfind("aot artifact rejected, WASM module load failed: ", 0), 0u) << s->vm->engineNote;
  EXPECT_FALSE(fs::exists(folder.file(otherHash, ".aot")));
  EXPECT_FALSE(fs::exists(folder.file(otherHash, ".wasm")));  // the artefact stood in for the dump
  // The answer 201 shows that the original bytes ran after the artefact was refused.
  EXPECT_EQ(s->call("n"), 201u);

  // Without an artefact the sync setting chooses the interpreter outright.
  s = start(numbered(202));
  // These bytes are new to the cache and have no artefact in the folder, so the note names the
  // setting that chose the interpreter and not a rejection.
  EXPECT_EQ(s->vm->engineNote, "RIVE_WASM_AOT_SYNC=interp");
  unsetenv("RIVE_WASM_AOT_SYNC");
  unsetenv("RIVE_WASM_AOT_CACHE");
}

TEST(WasmVMCalls, SignaturesNumbersAndMemoryEdges) {
  auto s = startWat(module(R"(
      (data (i32.const 131068) "abcd")
      (func (export "mixed") (param i32 i64) (result i32) (i32.add (local.get 0) (i32.wrap_i64 (local.get 1))))
      (func (export "none") (param i32))
      (func (export "neg") (param i32) (result i32) (local.get 0))
      (func (export "wide") (param f32 f64) (result f64) (f64.add (f64.promote_f32 (local.get 0)) (local.get 1))) )"));
  ASSERT_TRUE(s->vm);
  // Arguments are 32-bit cells: the i32 takes one and the i64 takes two, low half first. The cells
  // 1, 2, 0 therefore mean 1 and 2, and the sum is 3.
  EXPECT_EQ(s->call("mixed", {1, 2, 0}), 3u);
  // Two cells are one short for this signature. The call is refused as a mismatch before the
  // function runs, and so is the one with nine cells below.
  EXPECT_EQ(s->code("mixed", {1, 2}), rive::kExportFailed);
  EXPECT_TRUE(s->reported("wasm call trapped in mixed: export signature mismatch"));
  EXPECT_EQ(s->code("mixed", std::vector<uint32_t>(9, 0)), rive::kExportFailed);
  EXPECT_EQ(s->call("none", {77}), 77u);  // the buffer is left as it was
  // A missing export has its own code, so a caller can tell it from an export that ran and failed.
  EXPECT_EQ(s->code("absent"), rive::kExportMissing);

  struct NumberCase {
    const char* name;
    std::vector<double> args;
    double result;
  };
  // Numbers passed to an i32 parameter are cut toward zero, 2.9 to 2 and -2.9 to -2, and i32
  // results are read back signed, so -1 does not become 4294967295. The fractions 0.5 and 0.25 are
  // exact in binary, which lets the sum be compared with ==.
  const NumberCase numbers[] = {{"neg", {2.9}, 2}, {"neg", {-2.9}, -2}, {"neg", {-1}, -1}, {"wide", {0.5, 0.25}, 0.75}};
  for (const NumberCase& c : numbers) {
    // No case expects 123, so a call that reports success without writing its result is caught.
    double r = 123;
    EXPECT_EQ(s->vm->callExportNumbers(c.name, c.args.data(), uint32_t(c.args.size()), &r), rive::kExportRan);
    EXPECT_EQ(r, c.result) << c.name << " " << c.args[0];
  }

  // Memory: two pages, 131072 bytes.
  wasm_module_inst_t inst = s->vm->instanceRecord->instance;
  // An empty range at the very end of memory gives a null pointer but raises nothing. One byte at
  // the same address is out of bounds and sets the instance's exception.
  EXPECT_EQ(s->vm->memoryAt(131072, 0), nullptr);
  EXPECT_EQ(wasm_runtime_get_exception(inst), nullptr);
  EXPECT_EQ(s->vm->memoryAt(131072, 1), nullptr);
  EXPECT_STREQ(wasm_runtime_get_exception(inst), "Exception: out of bounds memory access");
  // The exception stays on the instance until it is cleared, so it is removed here before the
  // checks go on.
  wasm_runtime_clear_exception(inst);
  // The last four bytes: 131068 + 4 is exactly 131072, the size of memory, so the range still
  // fits.
  EXPECT_NE(s->vm->memoryAt(131068, 4), nullptr);
  EXPECT_EQ(s->vm->cStringAt(131068), nullptr);  // runs to the end without a NUL
  // The data segment starts one byte later, so this byte is still zero and the string is empty.
  EXPECT_STREQ(s->vm->cStringAt(131067), "");
  uint32_t cur = 0, max = 0;
  EXPECT_TRUE(s->vm->memoryPages(&cur, &max));
  EXPECT_EQ(cur, 2u);
  // A VM that was never started has no memory to measure and must answer false.
  WasmScriptingVM empty;
  EXPECT_FALSE(empty.memoryPages(&cur, &max));
}

TEST(WasmVMTraps, TrapsAndNativeErrorsAreReportedOnce) {
  auto s = startWat(module(R"(
      (func (export "boom") unreachable)
      (func (export "fail") (param i32) (call $fail (local.get 0))) )",
                           R"((import "test" "fail_with" (func $fail (param i32))))"));
  ASSERT_TRUE(s->vm);
  struct Case {
    const char* name;
    std::vector<uint32_t> args;
    std::string report;
  };
  // The native takes a number that picks its message: 0 gives a fixed text and 200 gives that many
  // x characters. The report keeps 116 of those, while the full text is still available in
  // hostErrorText after the loop.
  const Case cases[] = {
      {"boom", {}, "wasm call trapped in boom: unreachable"},
      {"fail", {0}, "wasm call trapped in fail: Path: verbs and points do not match"},
      {"fail", {200}, "wasm call trapped in fail: " + std::string(116, 'x')},
  };
  for (const Case& c : cases) {
    s->reports.clear();
    EXPECT_EQ(s->code(c.name, c.args), rive::kExportFailed);
    ASSERT_EQ(s->reports.size(), 1u);
    EXPECT_EQ(s->reports[0], c.report);
    // The literal is the report's fixed text with the name left out, 23 characters. For "boom" the
    // cut is at 23 + 4 = 27, which leaves "unreachable".
    EXPECT_EQ(s->vm->lastTrapText, c.report.substr(std::strlen("wasm call trapped in : ") + std::strlen(c.name)));
    // Once reported, the exception must be gone from the instance, or the next call would start
    // with an old failure pending.
    EXPECT_EQ(wasm_runtime_get_exception(s->vm->instanceRecord->instance), nullptr);
  }
  EXPECT_EQ(s->vm->hostErrorText, std::string(200, 'x'));
}

TEST(WasmVMLuau, RegistrationAndRequireThroughTheHostExports) {
  // host_require fails for names that start with "e"; host_tostring then
  // answers the text at 64; host_settop records its argument at 1016.
  const std::string luau = std::string(kMalloc) + R"(
      (data (i32.const 64) "script raised\00")
      (func (export "host_register_module") (param i32 i32 i32 i32) (i32.store (i32.const 1012) (local.get 3)))
      (func (export "host_require") (param i32 i32) (result i32) (i32.eq (i32.load8_u (local.get 1)) (i32.const 101)))
      (func (export "host_tostring") (param i32 i32) (result i32) i32.const 64)
      (func (export "host_ref") (param i32) (result i32) i32.const 42)
      (func (export "host_settop") (param i32 i32) (i32.store (i32.const 1016) (i32.add (local.get 1) (i32.const 1000)))) )";
  // Each encoding gets a fresh module, so the counters kept in its memory start at zero.
  for (bool utf16 : {false, true}) {
    SCOPED_TRACE(utf16 ? "utf-16 host strings" : "utf-8 host strings");
    auto s = startWat(module(luau + (utf16 ? R"((global (export "__riveUtf16HostStrings") i32 (i32.const 0)))" : "")));
    ASSERT_TRUE(s->vm) << s->error;
    uint32_t ref = 0;
    EXPECT_TRUE(rive::requireModule(*s->vm, "abc", &ref));
    EXPECT_EQ(ref, 42u);
    // The size asked of malloc for "abc" includes the terminator: 3 + 1 = 4 bytes in UTF-8, or 2 *
    // 3 + 2 = 8 in UTF-16.
    EXPECT_EQ(s->u32At(1028), utf16 ? 8u : 4u);  // 2n + 2, or n + 1
    // The export adds 1000 to what it stores, so a settop to 0 reads as 1000 and can be told from
    // a settop that never happened.
    EXPECT_EQ(s->u32At(1016), 1000u);
    EXPECT_FALSE(rive::requireModule(*s->vm, "err", nullptr));
    EXPECT_EQ(s->vm->errorText, "script raised");
    EXPECT_EQ(s->u32At(1016), 1000u);
    const uint8_t code[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(rive::registerBytecodeModule(*s->vm, "name", code, 5));
    EXPECT_EQ(s->u32At(1012), 5u);
    // One name for each of the two requires, then the name and the bytecode of the registration:
    // four blocks, including the one of the require that failed.
    EXPECT_EQ(s->u32At(1020), 4u);  // every block freed
    EXPECT_EQ(s->vm->allocModuleString(nullptr), 0u);
  }
  // This module has malloc but none of the host_ exports. The require must fail with a message
  // that names the export it lacks.
  auto bare = startWat(module(kMalloc));
  ASSERT_TRUE(bare->vm);
  EXPECT_FALSE(rive::requireModule(*bare->vm, "x", nullptr));
  EXPECT_EQ(bare->vm->errorText, "module has no host_require export");
}

TEST(WasmVMCalls, InvokeViiCallsTheTableAndCatchesLongJumps) {
  // Memory 0 gets what $add computed, 4 the threw flag that setThrew sets.
  auto s = startWat(module(R"(
      (global $sp (mut i32) (i32.const 65536))
      (table 5 funcref) (elem (i32.const 0) $add $jump $trap $wide)
      (func $add (param i32 i32) (i32.store (i32.const 0) (i32.add (local.get 0) (local.get 1))))
      (func $jump (param i32 i32) (global.set $sp (i32.const 100)) (call $throw))
      (func $trap (param i32 i32) unreachable)
      (func $wide (param i32 i32) (result i64 i64 i64) (i64.const 1) (i64.const 2) (i64.const 3))
      (func (export "emscripten_stack_get_current") (result i32) (global.get $sp))
      (func (export "_emscripten_stack_restore") (param i32) (global.set $sp (local.get 0)))
      (func (export "setThrew") (param i32 i32) (i32.store (i32.const 4) (local.get 0)))
      (func (export "sp") (result i32) (global.get $sp))
      (func (export "run") (param i32) (call $invoke (local.get 0) (i32.const 2) (i32.const 3))) )",
                           R"((import "env" "invoke_vii" (func $invoke (param i32 i32 i32)))
                              (import "env" "_emscripten_throw_longjmp" (func $throw)))"));
  ASSERT_TRUE(s->vm) << s->error;
  // The export passes its argument on as the table index, with 2 and 3 as the arguments. Index 0
  // is $add, so 2 + 3 = 5 lands at address 0 and the threw flag stays 0.
  s->call("run", {0});
  EXPECT_EQ(s->u32At(0), 5u);
  EXPECT_EQ(s->u32At(4), 0u);
  // A long jump ends at invoke_vii: the stack pointer is restored and the module told.
  s->call("run", {1});
  // $jump moves the stack pointer to 100 before it throws. The flag at 4 tells the module that its
  // callee did not return, and the pointer must be back at 65536, or the frames the jump skipped
  // would stay on the stack.
  EXPECT_EQ(s->u32At(4), 1u);
  EXPECT_EQ(s->call("sp"), 65536u);
  // Anything else traps the call, and the element must be a function of room for its results.
  struct Case {
    uint32_t index;
    const char* report;
  };
  // The table has five places and four functions. Index 2 traps by itself, 3 returns three i64
  // values where none are expected, 4 is empty and 5 lies past the end.
  const Case cases[] = {
      {2, "wasm call trapped in run: unreachable"},
      {3, "wasm call trapped in run: indirect call type mismatch"},
      {4, "wasm call trapped in run: uninitialized element"},
      {5, "wasm call trapped in run: undefined element"},
  };
  for (const Case& c : cases) {
    s->reports.clear();
    EXPECT_EQ(s->code("run", {c.index}), rive::kExportFailed) << c.index;
    // Comparing the whole list also proves that a trap inside the nested call is reported once and
    // not again for the outer one.
    EXPECT_EQ(s->reports, std::vector<std::string>{c.report}) << c.index;
  }
}
