// The conformance scripts under a stress collector with the heap verified.
#include "../src/gcdebug.h"
#include "conformance_scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every conformance script the runner runs, under a collector that steps at every check with a tiny
// budget and verifies the heap after every mark, so that a missing barrier shows as a failure.
class LuauGCStress : public ::testing::TestWithParam<std::string> {};

TEST_P(LuauGCStress, ConformanceScriptKeepsTheHeapValid) {
  const std::string& name = GetParam();
  if (std::string reason = luautest::conformanceSkipReason(name); !reason.empty()) GTEST_SKIP() << reason;
  std::string failure;
  luautest::runConformanceScript(
      name, [](lua_State* L) { luau::luaC_setstress(L, true); },
      [&](lua_State* L) { failure = luau::luaC_stressfailure(L); });
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuauGCStress, ::testing::ValuesIn(luautest::conformanceScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
