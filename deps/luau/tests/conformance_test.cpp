// Runs every Luau conformance script through the C API; each must return "OK".
// Scripts that exercise what this implementation does not have are listed with
// the reason and skipped.
#include "conformance_scripts.h"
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
    {"classes", "user-defined classes are an experimental language extension"},
    {"coverage", "needs the coverage instrumentation and its harness"},
    {"debug", "needs the debug library beyond info and traceback (locals, getinfo)"},
    {"cyield", "calls the reference harness's yielding C functions (singleYield, passthroughCall, ...)"},
    {"debugger", "needs breakpoints and single-stepping"},
    {"integers", "the 64-bit integer library is behind a runtime flag the system does not use"},
    {"integers_regspill", "the 64-bit integer library is behind a runtime flag the system does not use"},
    {"interrupt", "drives the interrupt through the reference harness"},
    {"jit_inliner", "native code generation"},
    {"native", "native code generation"},
    {"native_integer_spills", "native code generation"},
    {"native_types", "native code generation"},
    {"native_userdata", "native code generation and harness userdata types"},
    {"ndebug_upvalues", "needs upvalue names at debug level 2"},
    {"udata_direct", "direct userdata field access through harness-registered types"},
    {"types", "compares the globals with the reference's type definitions"},
    {"userdata", "harness-registered userdata types"},
    {"vector", "expects the reference harness's vector metatable (Magnitude, Unit, Dot)"},
};

// Known failures: in scope, not yet passing. Each stays listed until it passes.
const std::map<std::string, const char*> kKnownFailures = {};

// Scripts that expect a harness memory cap: table.create(1e6) in pcall must run out of memory.
const std::map<std::string, size_t> kAllocationLimits = {
    {"pcall", 8u << 20},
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
    const std::string& name = GetParam();
    auto skip = kOutOfScope.find(name);
    if (skip != kOutOfScope.end())
        GTEST_SKIP() << "out of scope: " << skip->second;
    auto known = kKnownFailures.find(name);
    if (known != kKnownFailures.end() && !getenv("LUAU_RUN_KNOWN_FAILURES"))
        GTEST_SKIP() << "known failure: " << known->second;
    std::ifstream file(std::filesystem::path(sharedDir()) / "luau-conformance" / (name + ".luau"));
    ASSERT_TRUE(file) << "cannot read " << name;
    std::stringstream source;
    source << file.rdbuf();
    auto limit = kAllocationLimits.find(name);
    luautest::allocationLimit() = limit == kAllocationLimits.end() ? 0 : limit->second;
    auto L = luautest::newState();
    auto r = luautest::run(L.get(), source.str(), ("@" + name + ".luau").c_str());
    L.reset();
    luautest::allocationLimit() = 0;
    EXPECT_EQ(r.status, LUA_OK) << r.value;
    EXPECT_EQ(r.value, "OK");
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

const char* conformanceSkipReason(const std::string& name)
{
    auto skip = kOutOfScope.find(name);
    if (skip != kOutOfScope.end())
        return skip->second;
    auto known = kKnownFailures.find(name);
    return known != kKnownFailures.end() && !getenv("LUAU_RUN_KNOWN_FAILURES") ? known->second : nullptr;
}

size_t conformanceAllocationLimit(const std::string& name)
{
    auto limit = kAllocationLimits.find(name);
    return limit == kAllocationLimits.end() ? 0 : limit->second;
}

std::string conformancePath(const std::string& name)
{
    return (std::filesystem::path(sharedDir()) / "luau-conformance" / (name + ".luau")).string();
}

} // namespace luautest
