// Runs every Luau conformance script through the C API; each must return "OK".
// Scripts that exercise what this implementation does not have are listed with
// the reason and skipped.
#include "conformance_scripts.h"
#include "harness.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The test helpers and settings of the scripts that need more than the standard state.
const std::map<std::string, luautest::ScriptHarness> kHarness = {
    {"cyield", {luautest::openYieldHelpers}},
    {"ndebug_upvalues", {nullptr, 0, 0, luautest::checkCloTestUpvalue}},
    // table.create(1e6) in pcall must run out of memory, as under a harness memory cap
    {"pcall", {nullptr, 1, 8u << 20}},
    {"udata_direct", {luautest::openVertexHelpers}},
    {"userdata", {luautest::openInt64Helpers}},
    {"vector", {luautest::openVectorHelpers}},
};

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, ReturnsOK) {
  if (std::string reason = luautest::conformanceSkipReason(GetParam()); !reason.empty()) GTEST_SKIP() << reason;
  luautest::runConformanceScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(luautest::conformanceScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

namespace luautest {

void runConformanceScript(const std::string& name, const std::function<void(lua_State*)>& prepare,
                          const std::function<void(lua_State*)>& finish) {
  std::ifstream file(std::filesystem::path(luautest::conformanceDir()) / (name + ".luau"));
  ASSERT_TRUE(file) << "cannot read " << name;
  std::stringstream source;
  source << file.rdbuf();
  ScriptHarness harness;
  if (auto h = kHarness.find(name); h != kHarness.end()) harness = h->second;
  allocationLimit() = harness.allocationLimit;
  auto L = newState();
  if (prepare) prepare(L.get());
  if (harness.open) harness.open(L.get());
  lua_CompileOptions options = {};
  options.optimizationLevel = 1;
  options.debugLevel = harness.debugLevel;
  auto r = run(L.get(), source.str(), ("@" + name + ".luau").c_str(), &options);
  while (r.status == LUA_YIELD && harness.onYield) {
    std::string failed = harness.onYield(L.get());
    EXPECT_EQ(failed, "");
    r = resumeRun(L.get());
  }
  if (finish) finish(L.get());
  L.reset();
  allocationLimit() = 0;
  EXPECT_EQ(r.status, LUA_OK) << r.value;
  EXPECT_EQ(r.value, "OK");
}

}  // namespace luautest
