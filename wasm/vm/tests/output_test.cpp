// Script output, strings in both directions, trace lines, the date and the
// calendar record.
#include "script_output.h"
#include "vm_support.h"

#include <cmath>
#include <limits>

using namespace vmtest;

namespace {
// Shows bytes as hex, "C3 A9" for instance, so that a failed comparison of text that is not ASCII
// can be read. The unsigned loop variable matters: a signed char of 0xE9 would print as FFFFFFE9
// and be cut off by the small buffer.
std::string hexOf(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
    out += b;
  }
  return out;
}
}  // namespace

TEST(WasmVMOutput, ConsoleLinesReachTheCallbackOrStandardOutput) {
  const std::string text = module(R"( (data (i32.const 16) "\05\00\00\00hello")
      (func (export "log") (call $log (i32.const 20)))
      (func (export "empty") (call $log (i32.const 2)))
      (func (export "outside") (call $log (i32.const 200000))) )",
                                  R"((import "env" "console.warn" (func $log (param i32))))");
  // The length of a string lies in the four bytes before its address. Address 20 finds 5 at 16,
  // address 2 has no room for a length in front of it, and 200000 lies past the two pages of
  // memory.
  auto s = startWat(text);
  ASSERT_TRUE(s->vm);
  s->call("log");
  s->call("empty");
  s->call("outside");  // read as empty, not a trap
  EXPECT_EQ(s->prints, (std::vector<std::string>{"hello", "\n", "", "\n", "", "\n"}));

  // Without a callback the same line goes to standard output, text and newline together.
  s->vm->printCallback = nullptr;
  testing::internal::CaptureStdout();
  s->call("log");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
}

TEST(WasmVMOutput, Utf16StringsFromTheModuleBecomeUtf8) {
  struct Case {
    std::vector<uint8_t> units;
    std::string utf8;
  };
  // Units are little-endian, so E9 00 is U+00E9. A lone surrogate is kept as its own three bytes
  // and not replaced. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
  // bytes in UTF-8.
  const Case cases[] = {
      {{0xE9, 0x00}, "\xC3\xA9"},
      {{0x00, 0xD8}, "\xED\xA0\x80"},                  // a lone high surrogate
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},  // a pair
      {{0x41, 0x00, 0x42}, "A"},                       // a final odd byte is ignored
      {{0x41}, ""},
  };
  auto s = startWat(module(R"( (global (export "__riveUtf16Strings") i32 (i32.const 0)) )"));
  ASSERT_TRUE(s->vm);
  for (const Case& c : cases) {
    rive::HostStringArg arg(s->vm.get(), c.units.data(), c.units.size());
    EXPECT_EQ(hexOf(arg.str()), hexOf(c.utf8));
  }
  // 129 bytes (64 units and an odd byte) convert inline, 130 on the heap.
  std::vector<uint8_t> units;
  for (int i = 0; i < 65; ++i) units.insert(units.end(), {0xAC, 0x20});  // the euro sign
  // The lengths sit on either side of the limit for the inline buffer. 129 bytes hold 64 whole
  // units, which become 192 bytes, and 130 hold 65, which become 195. Adding one euro sign to the
  // small result must therefore give the large one.
  rive::HostStringArg small(s->vm.get(), units.data(), 129), large(s->vm.get(), units.data(), 130);
  EXPECT_FALSE(small.usedHeap);
  EXPECT_TRUE(large.usedHeap);
  EXPECT_EQ(small.str() + "\xE2\x82\xAC", large.str());
  EXPECT_EQ(small.length, 64u * 3);
  // Without the marker the bytes pass unchanged.
  auto plain = startWat(module(""));
  rive::HostStringArg same(plain->vm.get(), units.data(), 4);
  // Comparing addresses and not text shows that nothing was copied, so the bytes must outlive the
  // argument.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(same.text), units.data());
}

TEST(WasmVMOutput, Utf8ToUtf16MeasuresAndConvertsWholeUnits) {
  struct Case {
    std::string utf8;
    size_t capacity;
    size_t need;
    std::vector<uint8_t> written;
  };
  // The returned size is what the whole text needs, whatever the capacity. "a" and the euro sign
  // need two units, 4 bytes; a capacity of 0 only measures, and 3 has room for one whole unit.
  const Case cases[] = {
      {"a\xE2\x82\xAC", 0, 4, {}},           {"a\xE2\x82\xAC", 4, 4, {0x61, 0x00, 0xAC, 0x20}},
      {"a\xE2\x82\xAC", 3, 4, {0x61, 0x00}}, {"\xF0\x9F\x98\x80", 4, 4, {0x3D, 0xD8, 0x00, 0xDE}},
      {"a\xE2\x82", 8, 2, {0x61, 0x00}},  // a truncated final sequence stops the conversion
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(rive::utf8ToUtf16(c.utf8.data(), c.utf8.size(), out.data(), c.capacity), c.need) << c.utf8;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.written.size()), c.written);
    // The byte after the expected output must still hold the filler, which shows that nothing was
    // written beyond it. A case may write at most seven bytes, or this index would leave the
    // buffer.
    EXPECT_EQ(out[c.written.size()], 0xEE);
  }
}

TEST(WasmVMOutput, TraceLinesWriteNumbersShortestFirst) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    int32_t count;
    std::vector<double> numbers;
    const char* line;
  };
  // Each case supplies five numbers because traceText gets a bare pointer. A count of 7 is held to
  // those five and a negative one counts as none. Numbers use the fewest digits that read back the
  // same, with an exponent from 1e21 on.
  const Case cases[] = {
      {3, {1, 0.1, inf, 0, 0}, "trace: m 1 0.1 Infinity"},
      {7, {1, 2, 3, 4, 5}, "trace: m 1 2 3 4 5"},
      {0, {1, 2, 3, 4, 5}, "trace: m"},
      {-1, {1, 2, 3, 4, 5}, "trace: m"},
      {3, {1e21, 123456789012.0, -inf, 0, 0}, "trace: m 1e+21 123456789012 -Infinity"},
      {2, {std::nan(""), 1.0 / 3, 0, 0, 0}, "trace: m NaN 0.3333333333333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(rive::traceText("m", c.count, c.numbers.data()), c.line);
}

TEST(WasmVMOutput, TheFixedDateIsReadOnce) {
  setenv("RIVE_WASM_FIXED_DATE", "1700000000123", 1);
  EXPECT_EQ(rive::wasmDateNow(), 1700000000123.0);
  setenv("RIVE_WASM_FIXED_DATE", "5", 1);
  // The second value is ignored because the first read is kept. For the same reason the variable
  // has to be set before anything in the process asks for the date.
  EXPECT_EQ(rive::wasmDateNow(), 1700000000123.0);
  unsetenv("RIVE_WASM_FIXED_DATE");
}

TEST(WasmVMOutput, TheCalendarRecordIsWrittenOnlyInsideMemory) {
  auto s = startWat(module(R"(
      (func (export "at") (param i32) (call $lt (i32.const 86400) (i32.const 0) (local.get 0))) )",
                           R"((import "env" "_localtime_js" (func $lt (param i32 i32 i32))))"));
  ASSERT_TRUE(s->vm);
  setenv("TZ", "UTC", 1);
  // The C library takes up a changed TZ when tzset runs, so it is called before the module asks
  // for local time.
  tzset();
  s->call("at", {256});
  const uint32_t expected[11] = {0, 0, 0, 2, 0, 70, 5, 1, 0, 0, 0};  // 1970-01-02, a Friday
  for (int i = 0; i < 11; ++i) EXPECT_EQ(s->u32At(256 + 4 * i), expected[i]) << i;
  // The record is eleven fields of four bytes, 44 in all, and only 40 are left before the end of
  // memory. The call has to trap and not write a part of it.
  EXPECT_EQ(s->code("at", {131072 - 40}), rive::kExportFailed);  // 44 bytes must fit
  EXPECT_TRUE(s->reported("wasm call trapped in at: out of bounds memory access"));
  unsetenv("TZ");
}
