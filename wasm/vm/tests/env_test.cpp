// The "env" imports of general toolchains beyond the console (assertions,
// exceptions, abort, clocks, memory, time conversion, stubs) and the WASI
// environment and output calls, over WAT modules.
#include "vm_support.h"

using namespace vmtest;

namespace {

// Every function that the body calls by a $ name is bound here. The list is kept apart from the
// body because the text format wants imports ahead of a module's own definitions. The long mangled
// name is a C++ constructor that the host answers with a stub.
const char* kImports = R"(
 (import "env" "__assert_fail" (func $assert (param i32 i32 i32 i32)))
 (import "env" "__cxa_throw" (func $throw (param i32 i32 i32)))
 (import "env" "_abort_js" (func $abort))
 (import "env" "emscripten_get_now" (func $now (result f64)))
 (import "env" "seed" (func $seed (result f64)))
 (import "env" "_emscripten_memcpy_js" (func $memcpy (param i32 i32 i32)))
 (import "env" "emscripten_resize_heap" (func $resize (param i32) (result i32)))
 (import "env" "_tzset_js" (func $tzset (param i32 i32 i32 i32)))
 (import "env" "_gmtime_js" (func $gmtime (param i32 i32 i32)))
 (import "env" "strftime" (func $strftime (param i32 i32 i32 i32) (result i32)))
 (import "env" "_ZN4rive12RiveRendererC1EPNS_3gpu13RenderContextE" (func $stub (param i32 i32) (result i32)))
 (import "wasi_snapshot_preview1" "fd_write" (func $write (param i32 i32 i32 i32) (result i32)))
 (import "wasi_snapshot_preview1" "environ_sizes_get" (func $sizes (param i32 i32) (result i32))))";

// Texts at 256: "x > 0" (256), "a.c" (262), "main" (266), "Oops" (271),
// "%Y-%m-%d %H:%M" (276).
const char* kBody = R"(
 (data (i32.const 256) "x > 0\00a.c\00main\00Oops\00%Y-%m-%d %H:%M\00")
 (func (export "assert") (param i32) (call $assert (i32.const 256) (local.get 0) (i32.const 42) (i32.const 266)))
 (func (export "throw") (param i32)
   (i32.store (i32.const 304) (local.get 0))
   (call $throw (i32.const 0) (i32.const 300) (i32.const 0)))
 (func (export "abort") (call $abort))
 (func (export "now_zero") (result i32) (f64.eq (call $now) (f64.const 0)))
 (func (export "seed_one") (result i32) (f64.eq (call $seed) (f64.const 1)))
 (func (export "memcpy") (param i32 i32 i32) (call $memcpy (local.get 0) (local.get 1) (local.get 2)))
 (func (export "resize") (param i32) (result i32) (call $resize (local.get 0)))
 (func (export "pages") (result i32) memory.size)
 (func (export "tzset") (call $tzset (i32.const 1024) (i32.const 1028) (i32.const 1032) (i32.const 1056)))
 (func (export "gmtime") (param i32 i32) (call $gmtime (local.get 0) (local.get 1) (i32.const 1100)))
 (func (export "strftime") (param i32) (result i32)
   (call $strftime (i32.const 1200) (local.get 0) (i32.const 276) (i32.const 1100)))
 (func (export "stub") (result i32) (call $stub (i32.const 1) (i32.const 2)))
 (func (export "write") (param i32 i32) (result i32) (call $write (i32.const 1) (local.get 0) (local.get 1) (i32.const 1300)))
 (func (export "sizes") (param i32) (result i32) (call $sizes (i32.const 1304) (local.get 0)))
)";

// Each test gets its own VM, so cells written, memory grown or traps taken in one test cannot
// change what another sees.
std::unique_ptr<Started> startEnv() { return startWat(module(kBody, kImports)); }

}  // namespace

// All the cases run on one VM, so this also checks that an export can still be called after
// earlier calls have trapped.
TEST(WasmEnv, AssertionsExceptionsAndAbortReportThenTrap) {
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  struct Case {
    const char* exportName;
    // An address in the module's memory: the file name for "assert", the message for "throw".
    // "abort" takes none.
    uint32_t arg;
    const char* report;  // null: no report line
    const char* trap;
  };
  // 262 is the address of "a.c" and 271 that of "Oops". A null file name and addresses beyond the
  // two pages (131072 bytes) are reported as "?" and do not spoil the rest of the line. The
  // "throw" export stores its argument at 304, four bytes into the object at 300, which is where
  // the host finds the message.
  const Case cases[] = {
      {"assert", 262, "module assertion failed: x > 0 (a.c:42, main)", "module assertion failed"},
      {"assert", 0, "module assertion failed: x > 0 (?:42, main)", "module assertion failed"},
      {"assert", 0xFFFFFF00, "module assertion failed: x > 0 (?:42, main)", "module assertion failed"},
      {"throw", 271, "[wasm] C++ exception thrown: Oops", "c++ exception"},
      {"throw", 0x7FFFFFFF, "[wasm] C++ exception thrown: ?", "c++ exception"},
      {"abort", 0, nullptr, "script module abort"},
  };
  for (const Case& c : cases) {
    // The whole list is compared below, so lines from the previous case must go first.
    s->reports.clear();
    std::vector<uint32_t> args;
    // The argument count has to match the export's signature, and "abort" has no parameters.
    if (std::string(c.exportName) != "abort") args.push_back(c.arg);
    EXPECT_EQ(s->code(c.exportName, args), rive::kExportFailed) << c.exportName;
    std::vector<std::string> expected;
    if (c.report) expected.push_back(c.report);
    // The trap line comes second, after the host's own report, and names the export that was
    // called.
    expected.push_back(std::string("wasm call trapped in ") + c.exportName + ": " + c.trap);
    EXPECT_EQ(s->reports, expected);
  }
}

TEST(WasmEnv, FixedDateHoldsTheClocksAndTheSeed) {
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  // This half needs RIVE_WASM_FIXED_DATE to be unset in the environment that runs the tests.
  EXPECT_EQ(s->call("now_zero"), 0u);
  EXPECT_EQ(s->call("seed_one"), 0u);
  // Set after the VM has started, so the host must look at the variable later than that. The date
  // itself is not what these calls give: the clock reads 0 and the seed 1.
  ScopedEnv fixed("RIVE_WASM_FIXED_DATE", "1700000000000");
  EXPECT_EQ(s->call("now_zero"), 1u);
  EXPECT_EQ(s->call("seed_one"), 1u);
}

TEST(WasmEnv, MemcpyAndHeapGrowthStayInsideMemory) {
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  const char text[] = "abcdef";
  s->vm->writeMemory(2000, text, 6);
  // Source 2000 to 2003 and destination 2002 to 2005 share two bytes. A plain forward byte copy
  // would read back its own output and give "ababab"; "ababcd" shows that the source is taken as
  // it was before the copy.
  s->call("memcpy", {2002, 2000, 4});  // overlapping
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->vm->memoryAt(2000, 6)), 6), "ababcd");
  s->call("memcpy", {2000, 2000, 0});
  const uint32_t end = 2 * 65536;
  struct Case {
    uint32_t dest, src, count;
  };
  // The first destination and the second source each run two bytes past the end. The third source
  // wraps: 0xFFFFFFF0 + 32 is 16 in 32 bits, so a bounds check on a 32-bit sum would let it
  // through.
  const Case outside[] = {{end - 2, 2000, 4}, {2000, end - 2, 4}, {2000, 0xFFFFFFF0, 32}};
  for (const Case& c : outside) {
    EXPECT_EQ(s->code("memcpy", {c.dest, c.src, c.count}), rive::kExportFailed);
    EXPECT_EQ(s->vm->lastTrapText, "script module memcpy out of bounds");
  }

  // The argument is the total size wanted in bytes, not an increase. Asking for the present 131072
  // succeeds and adds nothing; one byte more is rounded up to a third page.
  EXPECT_EQ(s->call("resize", {end}), 1u);
  EXPECT_EQ(s->call("pages"), 2u);
  EXPECT_EQ(s->call("resize", {end + 1}), 1u);
  EXPECT_EQ(s->call("pages"), 3u);
}

TEST(WasmEnv, TimeZoneNamesAreCutAtSixteenBytes) {
  // The first name has 19 letters. In TZ notation -3 means three hours east of UTC, and the part
  // after the second name gives the daylight saving rules.
  ScopedEnv zone("TZ", "<ABCDEFGHIJKLMNOPQRS>-3<DST>,M3.5.0,M10.5.0");
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  // With no zero bytes left in the area, the names below end correctly only if the call writes
  // their terminators.
  std::vector<uint8_t> poison(64, 0xEE);
  s->vm->writeMemory(1024, poison.data(), 64);
  s->call("tzset");
  // Seconds west of UTC, hence negative for a zone to the east: -10800.
  EXPECT_EQ(int32_t(s->u32At(1024)), -3 * 3600);
  EXPECT_EQ(s->u32At(1028), 1u);
  EXPECT_STREQ(s->vm->cStringAt(1032), "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(s->vm->cStringAt(1056), "DST");
}

TEST(WasmEnv, GmtimeAndStrftime) {
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  // 2024-02-29 13:45:30 UTC, a Thursday, day 59 of the year.
  s->call("gmtime", {1709214330, 0});
  // Second, minute, hour, day, month from 0, year since 1900, weekday from Sunday, day of the year
  // from 0, daylight flag and UTC offset. So February is 1, 2024 is 124, and the 29th is day 31 +
  // 29 - 1 = 59.
  const int32_t expected[10] = {30, 45, 13, 29, 1, 124, 4, 59, 0, 0};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(int32_t(s->u32At(1100 + 4 * i)), expected[i]) << i;
  // The result counts the 16 characters without the terminator, so a buffer needs at least 17
  // bytes.
  EXPECT_EQ(s->call("strftime", {64}), 16u);
  EXPECT_STREQ(s->vm->cStringAt(1200), "2024-02-29 13:45");
  EXPECT_EQ(s->call("strftime", {16}), 0u);  // no room for the terminator
  EXPECT_EQ(s->call("strftime", {0}), 0u);
  // Months run from 0 to 11, so 12 is the first bad value. It goes into the fifth cell of the time
  // at 1100, and the call then answers 0 although 64 bytes were enough before.
  int32_t badMonth = 12;
  s->vm->writeMemory(1100 + 16, &badMonth, 4);
  EXPECT_EQ(s->call("strftime", {64}), 0u);
  EXPECT_EQ(s->call("stub"), 0u);
}

TEST(WasmWasi, OutputVectorsAndEnvironmentSizesAreChecked) {
  auto s = startEnv();
  ASSERT_TRUE(s->vm) << s->error;
  // Two entries, "x" and "a", and an empty one between.
  const uint32_t vector[6] = {256, 1, 257, 0, 262, 1};
  s->vm->writeMemory(1400, vector, sizeof vector);
  s->prints.clear();
  EXPECT_EQ(s->call("write", {1400, 3}), 0u);
  // The empty entry prints nothing, and the count at 1300 is the two bytes of the other entries.
  EXPECT_EQ(s->prints, (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(s->u32At(1300), 2u);
  // A count whose vector would need more than 4 GiB does not wrap into a
  // short check: the call traps and writes nothing.
  s->prints.clear();
  // Entries take 8 bytes, so this count needs 0x100000008 bytes, which is 8 when cut to 32 bits:
  // the size of a single entry.
  EXPECT_EQ(s->code("write", {1400, 0x20000001}), rive::kExportFailed);
  EXPECT_EQ(s->vm->lastTrapText, "out of bounds memory access");
  EXPECT_TRUE(s->prints.empty());

  // Both cells start as non-zero, so the zeros read below must come from the call.
  uint32_t poison = 0xEEEEEEEE;
  s->vm->writeMemory(1304, &poison, 4);
  s->vm->writeMemory(1308, &poison, 4);
  EXPECT_EQ(s->call("sizes", {1308}), 0u);
  EXPECT_EQ(s->u32At(1304), 0u);
  EXPECT_EQ(s->u32At(1308), 0u);
  // Only two bytes remain at this address, too few for the 4-byte size cell.
  EXPECT_EQ(s->code("sizes", {2 * 65536 - 2}), rive::kExportFailed);
}
