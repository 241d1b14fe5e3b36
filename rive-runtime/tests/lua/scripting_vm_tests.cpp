// The Luau host's VM: its sandbox, user atoms, print and error lines, the time
// limit of script calls and the memory ceiling.
#include <gtest/gtest.h>

#include <cstring>

#include "../../src/lua/atoms.hpp"
#include "lua.h"
#include "script_support.hpp"

namespace rive::test {
namespace {
// The size test has to come first: the subtraction is unsigned and would wrap for a tail longer
// than the text, and compare throws on a position past the end.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

struct SandboxCase {
  const char* source;
  const char* error;  // null: runs
};

TEST(ScriptSandbox, SharedGlobalsAreReadOnlyAndNothingReachesTheSystem) {
  const SandboxCase cases[] = {
      {"math.pi = 1 return {}", "attempt to modify a readonly table"},
      {"string.upper = nil return {}", "attempt to modify a readonly table"},
      {"table.insert = print return {}", "attempt to modify a readonly table"},
      {"getmetatable('').__index = {} return {}", "attempt to modify a readonly table"},
      {"_G.print = nil return {}", "attempt to modify a readonly table"},
      {"rawset(_G, 'x', 1) return {}", "attempt to modify a readonly table"},
      {"x = 1 return {}", nullptr},  // a module's own globals are its own
      {"assert(io == nil and dofile == nil and loadfile == nil and loadstring == nil) return {}", nullptr},
      {"assert(os.execute == nil and os.exit == nil and os.getenv == nil and os.remove == nil) return {}", nullptr},
      {"assert(debug == nil and coroutine == nil and vector == nil and package == nil) return {}", nullptr},
      {"assert(type(require) == 'function' and late() == nil) return {}", nullptr},
  };
  // A fresh host for each case keeps one case's errors and changes out of the next.
  for (const SandboxCase& c : cases) {
    ScriptHost host;
    const bool ran = host.run(c.source);
    if (c.error == nullptr) {
      EXPECT_TRUE(ran) << c.source;
      // The streamed errors()[0] is evaluated only when the expectation fails, that is when there
      // is an error to show, so it never indexes an empty list.
      EXPECT_TRUE(host.errors().empty()) << c.source << ": " << host.errors()[0];
    } else {
      EXPECT_FALSE(ran) << c.source;
      ASSERT_EQ(host.errors().size(), 1u) << c.source;
      EXPECT_NE(host.errors()[0].find(c.error), std::string::npos) << host.errors()[0];
    }
  }
}

TEST(ScriptSandbox, GlobalsOfOneModuleStayInThatModule) {
  ScriptHost host;
  ASSERT_TRUE(host.run("shared = 5 return {}", "a"));
  // Both chunks run in one VM under different names, so shared would be 5 here if a module wrote
  // its globals to a common table.
  ASSERT_TRUE(host.run("assert(shared == nil) return {}", "b"));
  EXPECT_TRUE(host.errors().empty());
}

TEST(ScriptAtoms, NamesHaveTheirNumbersAndOthersNone) {
  struct Case {
    const char* name;
    int16_t atom;
  };
  // Literal numbers pin an atom's value, while the entries that use lua::atom only check that both
  // lookups agree. -1 stands for a name without an atom, the empty one included.
  const Case cases[] = {
      {"length", 0},
      {"type", 16},
      {"invert", 18},
      {"shift", lua::atom("shift")},
      {"pointerScroll", 365},
      {"drawImageMeshInstanced", lua::atom("drawImageMeshInstanced")},
      {"hasStandardButtonIntentX", -1},
      {"notAnAtom", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptAtom(c.name, std::strlen(c.name)), c.atom) << c.name;
  // Every name finds itself through the hashed table; numbers 17 and 284 are unused.
  for (size_t i = 0; i < lua::kAtomCount; ++i) {
    const std::string_view name = lua::kAtomNames[i];
    const int16_t atom = scriptAtom(name.data(), name.size());
    // The index in kAtomNames is not the atom's number, because the numbers have gaps; atomNumber
    // turns one into the other.
    EXPECT_EQ(atom, lua::atomNumber(i)) << name;
    EXPECT_TRUE(atom != 17 && atom != 284) << name;
  }
}

TEST(ScriptLog, PrintSendsOneLineAndErrorsTheirText) {
  struct Case {
    const char* source;
    std::vector<std::string> prints;
    std::vector<std::string> errors;
  };
  // print() logs no line while print('') logs an empty one. Level 0 keeps error from adding a
  // position, so 'plain' arrives bare and 'placed' becomes "test:1: placed". The C++ escape \\0
  // reaches Luau as \0, and the reported text ends at that zero byte.
  const Case cases[] = {
      {"print() return {}", {}, {}},
      {"print('a', 1, nil) return {}", {"a\t1\tnil"}, {}},
      {"print(true) print('') return {}", {"true", ""}, {}},
      {"print(setmetatable({}, {__tostring = function() return 'shown' end})) return {}", {"shown"}, {}},
      {"error({}) return {}", {}, {"test:1: unknown error while running module"}},
      {"error('cut\\0here', 0) return {}", {}, {"cut"}},
      {"error('plain', 0) return {}", {}, {"plain"}},
      {"error('placed') return {}", {}, {"test:1: placed"}},
  };
  for (const Case& c : cases) {
    ScriptHost host;
    host.run(c.source);
    EXPECT_EQ(host.prints(), c.prints) << c.source;
    EXPECT_EQ(host.errors(), c.errors) << c.source;
  }
}

TEST(ScriptLog, ContextsFromOneFactoryKeepTheirOwnLines) {
  std::vector<std::string> lines;
  // The callback refers to lines, which is declared first and so outlives the factory and both
  // contexts.
  auto factory = makeLoggingContextFactory(
      [&lines](ScriptingLogLevel, const char* text, size_t length) { lines.emplace_back(text, length); });
  auto first = factory(nullptr);
  auto second = factory(nullptr);
  first->beginPrint(nullptr);
  first->printString("one", 3);
  second->beginPrint(nullptr);
  second->printString("two", 3);
  // The tab is sent after the second context has begun its line. With one buffer for both, "one"
  // and its tab would be torn apart by "two".
  first->printTab();
  first->endPrint();
  second->endPrint();
  EXPECT_EQ(lines, (std::vector<std::string>{"one\t", "two"}));
}

TEST(ScriptTimeLimit, MessagesNameTheLimit) {
  struct Case {
    int32_t limit;
    const char* message;
  };
  // 1 and 1000 take the singular. The case of 1000 is given in seconds with one decimal, so 1500
  // reads as 1.5 seconds.
  const Case cases[] = {
      {1, "execution exceeded 1 millisecond timeout"},
      {200, "execution exceeded 200 milliseconds timeout"},
      {1000, "execution exceeded 1.0 second timeout"},
      {1500, "execution exceeded 1.5 seconds timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(CPPRuntimeScriptingContext::timeoutMessage(c.limit), c.message);
}

// A runaway loop in a call and in a module's own body stops with its message,
// and the VM goes on serving calls.
TEST(ScriptTimeLimit, RunawayLoopsStopAndTheVMGoesOn) {
  // 20 ms keeps the two endless loops short, and it is the figure the messages must show.
  ScriptHost host(ScriptingVM::kDefaultMemoryLimit, 20);
  TestScriptedObject object;
  const uint32_t instance = host.instantiate(R"(
        return function()
            return {
                advance = function(self, dt) while true do end end,
                transform = function(self, x) return x * 2 end,
            }
        end)",
                                             &object);
  ASSERT_NE(instance, 0u);
  EXPECT_FALSE(host.vm().advance(&object, instance, 0.016f));
  ASSERT_EQ(host.errors().size(), 1u);
  EXPECT_TRUE(endsWith(host.errors()[0], "execution exceeded 20 milliseconds timeout")) << host.errors()[0];

  float doubled = 0;
  const float three = 3;
  // The same instance is called again after its advance was stopped; 3 doubled gives 6.
  EXPECT_TRUE(host.vm().numberMethod(&object, instance, "transform", &three, 1, &doubled));
  EXPECT_EQ(doubled, 6.0f);

  EXPECT_FALSE(host.run("while true do end return {}", "spin"));
  ASSERT_EQ(host.errors().size(), 2u);
  EXPECT_TRUE(endsWith(host.errors()[1], "execution exceeded 20 milliseconds timeout")) << host.errors()[1];
  // run restores the stack top it found, so a value left over here would come from instantiate,
  // advance or numberMethod.
  EXPECT_EQ(lua_gettop(host.vm().state()), 0);
}

TEST(ScriptMemory, AMemoryBombIsAnErrorAndTheVMGoesOn) {
  // The first bomb appends #t to make each string different. The others ask for far more than the
  // ceiling: 2^30 bytes alone is 64 times 16 MiB.
  const char* bombs[] = {
      "local t = {} while true do t[#t + 1] = string.rep('x', 65536) .. #t end",
      "local s = string.rep('x', 2^30) return {}",
      "local t = {} for i = 1, 1e9 do t[i] = i end return {}",
      "local b = buffer.create(1e9) return {}",
  };
  for (const char* bomb : bombs) {
    // The ceiling is 16 << 20 = 16777216 bytes. The time limit is 0, so memory and not the clock
    // is what stops the loops.
    ScriptHost host(size_t(16) << 20, 0);
    EXPECT_FALSE(host.run(bomb)) << bomb;
    ASSERT_EQ(host.errors().size(), 1u) << bomb;
    EXPECT_NE(host.errors()[0].find("not enough memory"), std::string::npos) << host.errors()[0];
    // A full collection frees what the failed chunk left behind before memory in use is measured
    // and the next chunk runs.
    lua_gc(host.vm().state(), LUA_GCCOLLECT, 0);
    EXPECT_LE(host.vm().memoryInUse(), host.vm().memoryLimit());
    EXPECT_TRUE(host.run("local t = {} for i = 1, 1000 do t[i] = tostring(i) end return t", "after")) << bomb;
  }
}

TEST(ScriptMemory, ACeilingTooLowForTheLibrariesMakesNoVM) {
  ScriptHost host(4096);
  EXPECT_FALSE(host.vm().isReady());
  TestScriptedObject object;
  // instantiate still registers and loads a script on the VM that is not ready, so those calls
  // must cope with that state and end in 0.
  EXPECT_EQ(host.instantiate("return function() return {} end", &object), 0u);
}
}  // namespace
}  // namespace rive::test
