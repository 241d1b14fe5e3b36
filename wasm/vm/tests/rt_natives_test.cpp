// The conventions that every host import module shares (cell ranges,
// enumeration checks, strings written out) and the natives of "rive_rt_v1",
// over WAT modules that import them.
#include "vm_support.h"

#include "host_natives.h"
#include "rive/interfaces/scripted_object.hpp"

using namespace vmtest;

namespace {

// Natives of the tests: a cell-count pair and an enumeration of three values.
int32_t sumCells(wasm_exec_env_t env, uint8_t* cells, uint32_t count) {
  uint8_t* p = rive::hostCells(env, cells, count);
  if (!p) return -1;
  int32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t v;
    // The module may pass any address, so a cell need not be aligned for an int32_t; copying its
    // bytes works either way.
    std::memcpy(&v, p + 4 * i, 4);
    sum += v;
  }
  return sum;
}
// Three values are allowed, 0 to 2. The cast makes a negative number huge, so one upper limit
// covers both ends.
int32_t takeFillRule(wasm_exec_env_t env, int32_t value) {
  return rive::checkHostEnum(env, uint32_t(value), 3, "FillRule") ? 1 : 0;
}
// In a signature, "*~" is a pointer followed by its length in bytes and "i" a 32-bit integer. The
// runtime keeps using this table after registration, so it has to live as long as the process.
NativeSymbol gHostTest[] = {
    {"sum_cells", reinterpret_cast<void*>(sumCells), "(*~)i", nullptr},
    {"fill_rule", reinterpret_cast<void*>(takeFillRule), "(i)i", nullptr},
};

void registerHostTestNatives() {
  registerTestNatives();
  // The static makes the registration happen once per process, however many tests start a module.
  static bool done = wasm_runtime_register_natives("host_test", gHostTest, sizeof gHostTest / sizeof gHostTest[0]);
  ASSERT_TRUE(done);
}

const char* kRtImports = R"(
 (import "rive_rt_v1" "log" (func $log (param i32 i32 i32)))
 (import "rive_rt_v1" "mark_needs_update" (func $mark (param i32)))
 (import "rive_rt_v1" "budget_exceeded" (func $budget (param i32)))
 (import "rive_rt_v1" "error" (func $error (param i32 i32)))
 (import "rive_rt_v1" "now" (func $now (result f64)))
 (import "rive_rt_v1" "debug_enter" (func $enter (param i32 i32)))
 (import "rive_rt_v1" "debug_line" (func $line (param i32) (result i32)))
 (import "rive_rt_v1" "debug_leave" (func $leave))
 (import "rive_rt_v1" "utc_offset" (func $utc (param f64) (result i32)))
 (import "rive_rt_v1" "is_dst" (func $dst (param f64) (result i32)))
 (import "rive_rt_v1" "zone_name" (func $zone (param f64 i32 i32) (result i32)))
 (import "host_test" "sum_cells" (func $sum (param i32 i32) (result i32)))
 (import "host_test" "fill_rule" (func $rule (param i32) (result i32))))";

// Thin exports over the imports. "budget" stores 1 at address 0 after its native, which shows
// whether the module went on running. The time exports take seconds as a signed i32, so test dates
// must stay below 2^31.
const char* kRtBody = R"(
 (data (i32.const 256) "hello")
 (func (export "log") (param i32 i32) (call $log (local.get 0) (i32.const 256) (local.get 1)))
 (func (export "mark") (param i32) (call $mark (local.get 0)))
 (func (export "budget") (param i32) (call $budget (local.get 0)) (i32.store (i32.const 0) (i32.const 1)))
 (func (export "error") (param i32) (call $error (i32.const 4096) (local.get 0)))
 (func (export "now_ordered") (result i32) (local f64)
   (local.set 0 (call $now)) (f64.ge (call $now) (local.get 0)))
 (func (export "now_is_zero") (result i32) (f64.eq (call $now) (f64.const 0)))
 (func (export "debug") (param i32) (result i32) (local i32)
   (call $enter (i32.const 3) (i32.const 4)) (local.set 1 (call $line (local.get 0))) (call $leave) (local.get 1))
 (func (export "utc") (param i32) (result i32) (call $utc (f64.convert_i32_s (local.get 0))))
 (func (export "dst") (param i32) (result i32) (call $dst (f64.convert_i32_s (local.get 0))))
 (func (export "utc_nan") (result i32) (call $utc (f64.div (f64.const 0) (f64.const 0))))
 (func (export "zone") (param i32 i32) (result i32) (call $zone (f64.convert_i32_s (local.get 0)) (i32.const 512) (local.get 1)))
 (func (export "sum") (param i32 i32) (result i32) (call $sum (local.get 0) (local.get 1)))
 (func (export "rule") (param i32) (result i32) (call $rule (local.get 0)))
)";

// The natives must be registered before the module is loaded, because its imports are bound by
// name at that point.
std::unique_ptr<Started> startRt(bool utf16HostStrings = false) {
  registerHostTestNatives();
  std::string body = kRtBody;
  if (utf16HostStrings) body += "(global (export \"__riveUtf16HostStrings\") i32 (i32.const 0))";
  return startWat(module(body, kRtImports));
}

struct CountingObject : rive::ScriptedObject {
  int marks = 0;
  void markNeedsUpdate() override { ++marks; }
};

struct RecordingObserver : rive::WasmDebugObserver {
  std::vector<int32_t> seen;
  void enter(WasmScriptingVM&, int32_t a, int32_t b) override { seen.insert(seen.end(), {a, b}); }
  bool line(WasmScriptingVM&, int32_t v) override {
    seen.push_back(v);
    return v == 7;
  }
  void leave(WasmScriptingVM&) override { seen.push_back(-1); }
};

}  // namespace

TEST(WasmHostNatives, StringsWrittenOutReportTheFullLength) {
  WasmScriptingVM utf8, utf16;
  utf16.utf16HostStrings = true;
  struct Case {
    const WasmScriptingVM* vm;
    const char* text;
    uint32_t capacity;
    uint32_t need;
    std::vector<uint8_t> written;
  };
  // The result is the full length in bytes even when less is written, so a caller can measure with
  // capacity 0 and ask again. Output is cut at whole units and not at whole characters: with 2
  // bytes, only the first half of the surrogate pair is written. No VM at all means UTF-8.
  const Case cases[] = {
      {&utf8, "abc", 8, 3, {'a', 'b', 'c'}},
      {&utf8, "abc", 2, 3, {'a', 'b'}},
      {&utf8, "abc", 0, 3, {}},
      {&utf16, "\xC3\xA9", 8, 2, {0xE9, 0x00}},
      {&utf16, "\xF0\x9F\x98\x80", 8, 4, {0x3D, 0xD8, 0x00, 0xDE}},
      {&utf16, "\xF0\x9F\x98\x80", 2, 4, {0x3D, 0xD8}},
      {&utf16, "ab", 3, 4, {'a', 0}},  // only whole units
      {&utf16, "ab", 0, 4, {}},
      {nullptr, "ab", 8, 2, {'a', 'b'}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(8, 0xEE);
    uint32_t need = rive::writeHostString(c.vm, buffer.data(), c.capacity, c.text, std::strlen(c.text));
    EXPECT_EQ(need, c.need) << c.text << " " << c.capacity;
    std::vector<uint8_t> expected = c.written;
    // Padding with the filler byte makes the comparison cover the whole buffer, so a write past
    // the expected bytes also fails.
    expected.resize(8, 0xEE);
    EXPECT_EQ(buffer, expected) << c.text << " " << c.capacity;
  }
}

TEST(WasmHostNatives, CellCountsAndEnumerationsAreChecked) {
  auto s = startRt();
  ASSERT_TRUE(s->vm) << s->error;
  int32_t cells[3] = {5, 6, 7};
  s->vm->writeMemory(64, cells, sizeof cells);
  EXPECT_EQ(s->call("sum", {64, 3}), 18u);
  EXPECT_EQ(s->call("sum", {64, 0}), 0u);
  // Four cells at the last 8 bytes of memory: the runtime's byte check
  // passes, the cell check traps.
  uint32_t end = 2 * 65536;
  // The byte check sees 4 bytes in the last 8 and lets them pass, but four cells are 16 bytes.
  // With only 2 bytes left, in the second call, the runtime's own check already fails.
  EXPECT_EQ(s->code("sum", {end - 8, 4}), rive::kExportFailed);
  EXPECT_EQ(s->vm->lastTrapText, "out of bounds memory access");
  EXPECT_EQ(s->code("sum", {end - 2, 4}), rive::kExportFailed);

  EXPECT_EQ(s->call("rule", {2}), 1u);
  EXPECT_EQ(s->code("rule", {3}), rive::kExportFailed);
  EXPECT_TRUE(s->reported("wasm call trapped in rule: 3 is not a valid FillRule")) << s->reports.back();
  EXPECT_EQ(s->code("rule", {0xFFFFFFFF}), rive::kExportFailed);
  // The value is printed unsigned, so -1 appears as 4294967295.
  EXPECT_EQ(s->vm->hostErrorText, "4294967295 is not a valid FillRule");
}

TEST(WasmRtNatives, LogPrintsOneLineWhateverTheLevel) {
  auto s = startRt();
  ASSERT_TRUE(s->vm) << s->error;
  s->call("log", {0, 5});
  s->call("log", {3, 5});
  s->call("log", {1, 0});
  // The levels 0 and 3 leave no trace in the output, and a length of 0 still prints its newline.
  EXPECT_EQ(s->printed, "hello\nhello\n\n");
}

TEST(WasmRtNatives, ErrorsAndBudgetReportsTrapTheCall) {
  auto s = startRt();
  ASSERT_TRUE(s->vm) << s->error;
  // 300 letters and a final mark, 301 bytes. The mark shows that the stored text is complete,
  // while the report, which carries a prefix as well, is still shorter because it is cut.
  std::string longText(300, 'e');
  longText += "!";
  s->vm->writeMemory(4096, longText.data(), uint32_t(longText.size()));
  EXPECT_EQ(s->code("error", {uint32_t(longText.size())}), rive::kExportFailed);
  EXPECT_EQ(s->vm->hostErrorText, longText);
  EXPECT_FALSE(s->vm->scriptErrorThrown);  // cleared with the trap report
  ASSERT_FALSE(s->reports.empty());
  EXPECT_EQ(s->reports.back().rfind("wasm call trapped in error: eee", 0), 0u);
  EXPECT_LT(s->reports.back().size(), longText.size());

  s->reports.clear();
  EXPECT_EQ(s->code("budget", {200}), rive::kExportFailed);
  EXPECT_EQ(s->u32At(0), 0u);  // nothing after the native ran
  ASSERT_EQ(s->reports.size(), 2u);
  // Running out of budget gives two reports in this order: the script error with the limit that
  // was passed in, then the trap that ends the call.
  EXPECT_EQ(s->reports[0], "script error: execution exceeded 200 millisecond timeout");
  EXPECT_EQ(s->reports[1], "wasm call trapped in budget: execution exceeded timeout");
}

TEST(WasmRtNatives, MarkNeedsUpdateReachesALiveObjectContextOnly) {
  auto s = startRt();
  ASSERT_TRUE(s->vm) << s->error;
  CountingObject object;
  uint32_t handle = s->vm->handles.add(rive::HostHandleKind::objectContext, &object);
  // The same object under another kind of handle. The lookup checks the kind as well as the
  // number, so this handle, the number 0 and the handle after its removal are all ignored, and
  // only the first call counts.
  uint32_t other = s->vm->handles.add(rive::HostHandleKind::drawable, &object);
  s->call("mark", {handle});
  s->call("mark", {other});
  s->call("mark", {0});
  s->vm->handles.remove(handle, rive::HostHandleKind::objectContext);
  s->call("mark", {handle});
  EXPECT_EQ(object.marks, 1);
}

TEST(WasmRtNatives, ClocksAndDebugHooks) {
  auto s = startRt();
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_EQ(s->call("now_ordered"), 1u);
  EXPECT_EQ(s->call("now_is_zero"), 0u);
  {
    ScopedEnv fixed("RIVE_WASM_FIXED_DATE", "1000");
    // With a fixed date set, this clock reads 0 whatever date is given, so runs can be repeated
    // exactly.
    EXPECT_EQ(s->call("now_is_zero"), 1u);
  }

  EXPECT_EQ(s->call("debug", {7}), 0u);  // no observer
  RecordingObserver observer;
  s->vm->debugObserver = &observer;
  EXPECT_EQ(s->call("debug", {7}), 1u);
  EXPECT_EQ(s->call("debug", {8}), 0u);
  // Each call gives enter with 3 and 4, then the line, then leave. The earlier call without an
  // observer has left nothing here.
  EXPECT_EQ(observer.seen, (std::vector<int32_t>{3, 4, 7, -1, 3, 4, 8, -1}));
  // The observer is a local that dies before the VM does, so the VM must let go of it first.
  s->vm->debugObserver = nullptr;
}

TEST(WasmRtNatives, TimeZoneOfSummerAndWinter) {
  // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time, CEST, runs
  // from the last Sunday of March to the last Sunday of October and adds another hour, hence 3600
  // and 7200 seconds below.
  ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const uint32_t winter = 1704067200;  // 2024-01-01 UTC
  const uint32_t summer = 1719792000;  // 2024-07-01 UTC
  for (bool utf16 : {false, true}) {
    auto s = startRt(utf16);
    ASSERT_TRUE(s->vm) << s->error;
    EXPECT_EQ(s->call("utc", {winter}), 3600u);
    EXPECT_EQ(s->call("utc", {summer}), 7200u);
    EXPECT_EQ(s->call("dst", {winter}), 0u);
    EXPECT_EQ(s->call("dst", {summer}), 1u);
    // A time that is not a number has no offset and gives 0, not a trap.
    EXPECT_EQ(s->call("utc_nan"), 0u);
    uint32_t unit = utf16 ? 2 : 1;
    // With capacity 0 the name is only measured, 4 bytes for "CEST" or 8 in UTF-16, and the memory
    // at 512 stays untouched.
    EXPECT_EQ(s->call("zone", {summer, 0}), 4 * unit);
    EXPECT_EQ(s->u32At(512), 0u);
    EXPECT_EQ(s->call("zone", {summer, 64}), 4 * unit);
    std::string name;
    // Reads the first byte of each unit. UTF-16 stores the low byte first, and for ASCII letters
    // that byte is the letter itself.
    for (uint32_t i = 0; i < 4; ++i) name += char(*s->vm->memoryAt(512 + i * unit, 1));
    EXPECT_EQ(name, "CEST");
  }
}
