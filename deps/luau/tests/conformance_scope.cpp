// Which conformance scripts the runners run: the scripts of the shared folder,
// less those that exercise what this implementation does not have, each with
// the reason. The native runner and the runner of Luau inside WebAssembly
// share the list.
#include "conformance_scripts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

std::string sharedDir() {
  const char* env = getenv("ULVO_SHARED_DIR");
  return env ? env : ULVO_SHARED_DIR;
}

// Out of scope: the script needs a facility this implementation does not provide.
const std::map<std::string, const char*> kOutOfScope = {
    {"apicalls", "calls internal C API harness functions of the reference test runner"},
    {"classes",
     "the class syntax and its object types are an experimental language extension the system never enables"},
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
    {"types",
     "compares the globals with RTTI, a table built from the reference's type definitions file, which the suite does "
     "not include"},
};

// Known failures: in scope, not yet passing. Each stays listed until it passes.
const std::map<std::string, const char*> kKnownFailures = {};

}  // namespace

namespace luautest {

std::string conformanceDir() { return (std::filesystem::path(sharedDir()) / "luau-conformance").string(); }

std::vector<std::string> conformanceScripts() {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(conformanceDir(), ec))
    if (entry.path().extension() == ".luau") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string conformanceSkipReason(const std::string& name) {
  if (auto skip = kOutOfScope.find(name); skip != kOutOfScope.end())
    return std::string("out of scope: ") + skip->second;
  auto known = kKnownFailures.find(name);
  if (known != kKnownFailures.end() && !getenv("LUAU_RUN_KNOWN_FAILURES"))
    return std::string("known failure: ") + known->second;
  return "";
}

}  // namespace luautest
