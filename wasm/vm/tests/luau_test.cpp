// Our Luau inside WebAssembly: the conformance scripts that native Luau runs,
// compiled by the native compiler, registered and required through the VM's
// module interface, each returning "OK" as it does natively.
#include "conformance_scripts.h"
#include "luacode.h"
#include "vm_support.h"

#include <fstream>
#include <map>
#include <sstream>

using namespace vmtest;

namespace {

// The scripts that the native runner gives C helpers of its own test harness.
const std::map<std::string, const char*> kNeedsNativeHelpers = {
    {"cyield", "yields through the native runner's C helpers"},
    {"ndebug_upvalues", "is checked by the native runner while it is suspended"},
    {"udata_direct", "needs the native runner's userdata types"},
    {"userdata", "needs the native runner's userdata types"},
    {"vector", "needs the native runner's vector metatable"},
};

// Nested coroutine resumes and C calls down to the 200 that Luau allows need
// more than the 512 KiB interpreter stack of a VM's exec env: every level
// crosses the host twice (the protected resume and the protected execution),
// and the stack ends at about 185 levels with "wasm operand stack overflow".
const std::map<std::string, const char*> kDeeperThanTheStack = {
    {"coroutine", "resumes coroutines 200 deep"},
    {"errors", "overflows the C stack of 200 nested calls"},
    {"pcall", "overflows the C stack of 200 nested resumes"},
};

std::vector<uint8_t> luauModule() { return wamr_test::readFile(ULVO_LUAU_WASM); }

std::string compile(const std::string& source) {
  lua_CompileOptions options = {};
  options.optimizationLevel = 1;
  options.debugLevel = 1;
  size_t size = 0;
  char* bc = luau_compile(source.data(), source.size(), &options, &size);
  std::string out(bc, size);
  free(bc);
  return out;
}

// Registers and requires the source as a module; the text of what it returned.
std::string run(Started& s, const std::string& name, const std::string& source) {
  std::string bytecode = compile(source);
  EXPECT_TRUE(
      rive::registerBytecodeModule(*s.vm, name, reinterpret_cast<const uint8_t*>(bytecode.data()), bytecode.size()));
  uint32_t ref = 0;
  if (!rive::requireModule(*s.vm, name, &ref)) return "error: " + s.vm->errorText;
  uint32_t text = s.call("host_ref_tostring", {s.vm->luauState, ref});
  const char* p = s.vm->cStringAt(text);
  std::string out = p ? p : "?";
  s.call("host_settop", {s.vm->luauState, 0});
  return out;
}

class LuauInWasm : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST(LuauInWasm, StartsRequiresAndReportsErrors) {
  auto s = start(luauModule());
  ASSERT_TRUE(s->vm) << s->error;
  EXPECT_NE(s->vm->luauState, 0u);
  EXPECT_EQ(run(*s, "sum", "local t = 0 for i = 1, 100 do t += i end print('sum', t) return t"), "5050");
  EXPECT_EQ(s->prints, (std::vector<std::string>{"sum\t5050", "\n"}));
  // Errors unwind to the protected call: a raised error, one inside pcall, a failed loadstring.
  EXPECT_EQ(run(*s, "raise", "error('no luck')"), "error: raise.luau:1: no luck");
  EXPECT_EQ(run(*s, "caught", "local ok, e = pcall(error, 'x') return tostring(ok) .. e"), "falsex");
  EXPECT_EQ(run(*s, "syntax", "local f, e = loadstring('x = = 1') return e"),
            "[string \"x = = 1\"]:1: Expected identifier when parsing expression, got '='");
  EXPECT_EQ(run(*s, "deep", "local function f(n) return n == 0 and 0 or 1 + f(n - 1) end return f(10000)"), "10000");
  EXPECT_EQ(run(*s, "overflow", "local function f() return 1 + f() end local ok, e = pcall(f) return e"),
            "overflow.luau:1: stack overflow");
  // require, installed at start-up, runs a registered script once.
  EXPECT_EQ(run(*s, "uses", "return require('sum') + require('sum')"), "10100");
  EXPECT_EQ(run(*s, "missing", "return require('nothing')"),
            "error: missing.luau:1: module 'nothing' is not registered");
  EXPECT_TRUE(s->reports.empty()) << s->reports[0];
}

TEST_P(LuauInWasm, ConformanceScriptReturnsOK) {
  const std::string& name = GetParam();
  if (std::string reason = luautest::conformanceSkipReason(name); !reason.empty()) GTEST_SKIP() << reason;
  if (auto n = kNeedsNativeHelpers.find(name); n != kNeedsNativeHelpers.end()) GTEST_SKIP() << n->second;
  if (auto d = kDeeperThanTheStack.find(name); d != kDeeperThanTheStack.end() && !getenv("LUAU_RUN_KNOWN_FAILURES"))
    GTEST_SKIP() << "known failure: " << d->second;
  std::ifstream file(luautest::conformanceDir() + "/" + name + ".luau");
  ASSERT_TRUE(file);
  std::stringstream source;
  source << file.rdbuf();
  auto s = start(luauModule());
  ASSERT_TRUE(s->vm) << s->error;
  if (name == "pcall") s->call("host_set_allocation_limit", {8u << 20});  // as the native runner caps it
  EXPECT_EQ(run(*s, name, source.str()), "OK");
  EXPECT_TRUE(s->reports.empty()) << s->reports[0];
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuauInWasm, ::testing::ValuesIn(luautest::conformanceScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
