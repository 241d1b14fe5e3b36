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

namespace
{

std::string sharedDir()
{
    const char* env = getenv("ULVO_SHARED_DIR");
    return env ? env : ULVO_SHARED_DIR;
}

// Out of scope: the script needs a facility this implementation does not provide.
const std::map<std::string, const char*> kOutOfScope = {
    {"apicalls", "calls internal C API harness functions of the reference test runner"},
    {"classes", "the class syntax and its object types are an experimental language extension the system never enables"},
    {"coverage", "needs the coverage instrumentation and its harness"},
    {"debug", "needs the debug library beyond info and traceback (locals, getinfo)"},
    {"debugger", "needs breakpoints and single-stepping"},
    {"integers", "integer literals (123i) and the integer library are a flag-gated extension the system never enables"},
    {"integers_regspill", "native code generation (is_native) of the flag-gated integer extension"},
    {"interrupt", "drives the interrupt through the reference harness"},
    {"jit_inliner", "native code generation"},
    {"native", "native code generation"},
    {"native_integer_spills", "native code generation"},
    {"native_types", "native code generation"},
    {"native_userdata", "native code generation and harness userdata types"},
    {"types", "compares the globals with RTTI, a table built from the reference's type definitions file, which the suite does not include"},
};

// Known failures: in scope, not yet passing. Each stays listed until it passes.
const std::map<std::string, const char*> kKnownFailures = {};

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

std::vector<std::string> scriptNames()
{
    std::vector<std::string> names;
    std::filesystem::path dir = std::filesystem::path(sharedDir()) / "luau-conformance";
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".luau")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Conformance : public ::testing::TestWithParam<std::string>
{
};

TEST_P(Conformance, ReturnsOK)
{
    if (std::string reason = luautest::conformanceSkipReason(GetParam()); !reason.empty())
        GTEST_SKIP() << reason;
    luautest::runConformanceScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(scriptNames()),
    [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace

namespace luautest
{

std::vector<std::string> conformanceScripts()
{
    return scriptNames();
}

std::string conformanceSkipReason(const std::string& name)
{
    if (auto skip = kOutOfScope.find(name); skip != kOutOfScope.end())
        return std::string("out of scope: ") + skip->second;
    auto known = kKnownFailures.find(name);
    if (known != kKnownFailures.end() && !getenv("LUAU_RUN_KNOWN_FAILURES"))
        return std::string("known failure: ") + known->second;
    return "";
}

void runConformanceScript(const std::string& name, const std::function<void(lua_State*)>& prepare,
    const std::function<void(lua_State*)>& finish)
{
    std::ifstream file(std::filesystem::path(sharedDir()) / "luau-conformance" / (name + ".luau"));
    ASSERT_TRUE(file) << "cannot read " << name;
    std::stringstream source;
    source << file.rdbuf();
    ScriptHarness harness;
    if (auto h = kHarness.find(name); h != kHarness.end())
        harness = h->second;
    allocationLimit() = harness.allocationLimit;
    auto L = newState();
    if (prepare)
        prepare(L.get());
    if (harness.open)
        harness.open(L.get());
    lua_CompileOptions options = {};
    options.optimizationLevel = 1;
    options.debugLevel = harness.debugLevel;
    auto r = run(L.get(), source.str(), ("@" + name + ".luau").c_str(), &options);
    while (r.status == LUA_YIELD && harness.onYield)
    {
        std::string failed = harness.onYield(L.get());
        EXPECT_EQ(failed, "");
        r = resumeRun(L.get());
    }
    if (finish)
        finish(L.get());
    L.reset();
    allocationLimit() = 0;
    EXPECT_EQ(r.status, LUA_OK) << r.value;
    EXPECT_EQ(r.value, "OK");
}

} // namespace luautest
