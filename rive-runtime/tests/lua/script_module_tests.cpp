// Script modules: loading in an order that satisfies `require`, cycles
// refused, and the checks of what a module returns.
#include <gtest/gtest.h>

#include "lua.h"
#include "lualib.h"
#include "script_support.hpp"

namespace rive::test {
namespace {
// One script of a case. Entries that give two values are plain modules, since scriptedObject
// defaults to false; true makes a generator script instead.
struct Script {
  const char* name;
  const char* source;
  bool scriptedObject = false;
};

// Registers every script before loading any, so a script may require one listed after it. Loading
// happens in the constructor, and what it reports is in host's log when the constructor returns.
class Modules {
 public:
  explicit Modules(std::initializer_list<Script> scripts) {
    for (const Script& script : scripts) {
      // The VM is given a raw pointer, so each module has its own heap allocation: growth of the
      // vector moves the unique_ptrs and leaves the modules where they are.
      sources.push_back(std::make_unique<BytecodeModule>(
          BytecodeModule::fromSource(script.name, script.source, script.scriptedObject)));
      host.vm().registerScript(sources.back().get());
    }
    host.vm().loadScriptModules();
  }
  // The value recorded for a module, read through a script's require.
  std::string required(const char* name) {
    // The name is pasted between single quotes, so it must not contain one. The closing return {}
    // is there because a chunk that returns no value is an error.
    const std::string probe = std::string("local m = require('") + name + "') print(m.name) return {}";
    // This drops the errors of loading too, so a test has to check them before it calls required.
    host.log().clear();
    host.run(probe, "probe");
    // When require raises, print is never reached and the result is "". That is how a module that
    // did not load shows up.
    return host.prints().empty() ? "" : host.prints()[0];
  }

  ScriptHost host;
  std::vector<std::unique_ptr<BytecodeModule>> sources;
};

TEST(ScriptModules, RequireIsSatisfiedInDependencyOrder) {
  // A needs B, registered after it: A reports once, then loads in the second pass.
  Modules before({{"A", "local b = require('B') return {name = 'A' .. b.name}"}, {"B", "return {name = 'B'}"}});
  EXPECT_EQ(before.host.errors(), (std::vector<std::string>{"A:1: require could not find a script named B"}));
  EXPECT_EQ(before.required("A"), "AB");

  // The worst order, each script needing the next. Taken in registration order, the first pass
  // loads only M3, the second M2 and the third M1. M1 fails twice on the way but reports once,
  // which makes two errors with M2's.
  Modules chain({{"M1", "return {name = 'M1' .. require('M2').name}"},
                 {"M2", "return {name = 'M2' .. require('M3').name}"},
                 {"M3", "print('M3 runs') return {name = 'M3'}"}});
  EXPECT_EQ(chain.host.errors().size(), 2u);
  EXPECT_EQ(chain.required("M1"), "M1M2M3");
  EXPECT_EQ(chain.required("M3"), "M3");
}

TEST(ScriptModules, CyclesNeverLoadAndEachReportsOnce) {
  Modules cycle({{"A", "return {name = require('B').name}"},
                 {"B", "return {name = require('A').name}"},
                 {"C", "return {name = 'C'}"}});
  // C loads although the two scripts before it cannot, and its success brings no second report
  // from A or B.
  EXPECT_EQ(cycle.host.errors(), (std::vector<std::string>{"A:1: require could not find a script named B",
                                                           "B:1: require could not find a script named A"}));
  EXPECT_EQ(cycle.required("C"), "C");
  EXPECT_EQ(cycle.required("A"), "");

  // One that waits on a module that never comes stays out, with its one report.
  Modules missing({{"A", "return {name = require('Nowhere').name}"}});
  EXPECT_EQ(missing.host.errors(), (std::vector<std::string>{"A:1: require could not find a script named Nowhere"}));
}

TEST(ScriptModules, WhatAModuleReturnsIsChecked) {
  const Script cases[] = {
      {"number", "return 4"},
      {"nothing", "local x = 1"},
      {"failing", "error({})"},
      {"syntax", "return {"},
  };
  // messages[i] belongs to cases[i], so both arrays need the same order and length. The table that
  // error({}) raises has no text, hence the general message.
  const char* messages[] = {
      "number:1: module must return a table or function",
      "nothing:1: module must return a value",
      "failing:1: unknown error while running module",
      "syntax:1: Expected",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Modules modules({cases[i]});
    ASSERT_EQ(modules.host.errors().size(), 1u) << cases[i].name;
    // rfind with position 0 can match only at the start, so 0 means the error begins with the
    // message. The rest of a syntax error is the Luau compiler's wording and is left open.
    EXPECT_EQ(modules.host.errors()[0].rfind(messages[i], 0), 0u) << modules.host.errors()[0];
  }
}

TEST(ScriptModules, ScriptsThatMayNotRunOrHaveNoBytesAreSkippedSilently) {
  ScriptHost host;
  BytecodeModule unsigned_("unsigned", compileLuau("print('ran') return {}"), false, false);
  BytecodeModule empty("empty", "", false);
  host.vm().registerScript(&unsigned_);
  host.vm().registerScript(&empty);
  host.vm().loadScriptModules();
  // The log holds prints and errors alike, so an empty one shows both that 'ran' was not printed
  // and that nothing was reported.
  EXPECT_TRUE(host.log().empty());
}

TEST(ScriptModules, GeneratorsAreFunctionsOfScriptedObjectScripts) {
  Modules modules({{"function", "return function() return {} end", true},
                   {"table", "return {}", true},
                   {"module", "return function() end", false}});
  // A reference of 0 means no generator: a table from a scripted-object script gives none, and
  // neither does a function from a plain module.
  EXPECT_NE(modules.sources[0]->generatorRef(), 0u);
  EXPECT_EQ(modules.sources[1]->generatorRef(), 0u);
  EXPECT_EQ(modules.sources[2]->generatorRef(), 0u);
  // A scripted-object script is not a module that others can require.
  modules.host.run("return {ok = require('function')}", "probe");
  // back() takes the probe's error, whatever loading may have logged before it.
  EXPECT_EQ(modules.host.errors().back(), "probe:1: require could not find a script named function");
}

TEST(ScriptModules, RegisteredAndEvaluatedModulesRunOnce) {
  ScriptHost host;
  const std::string chunk = compileLuau("print('ran') return {name = 'once'}");
  const Span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  EXPECT_TRUE(host.vm().registerModule("once", bytes));
  EXPECT_TRUE(host.vm().registerModule("once", bytes));
  lua_State* L = host.vm().state();
  // evaluateModule leaves the module's value on top of the stack, where lua_getfield reads it. The
  // name is already registered, so the recorded value comes back and the chunk does not run again.
  ASSERT_TRUE(host.vm().evaluateModule("once", bytes));
  lua_getfield(L, -1, "name");
  EXPECT_STREQ(lua_tostring(L, -1), "once");
  lua_settop(L, 0);
  EXPECT_EQ(host.prints(), (std::vector<std::string>{"ran"}));
  // Unrecorded: evaluating a new name runs it each time.
  EXPECT_TRUE(host.vm().evaluateModule("fresh", bytes));
  EXPECT_TRUE(host.vm().evaluateModule("fresh", bytes));
  lua_settop(L, 0);
  // One line from registering "once" and one from each evaluation of "fresh".
  EXPECT_EQ(host.prints().size(), 3u);
  EXPECT_FALSE(host.vm().registerModule("bad", Span<const uint8_t>()));
}

TEST(ScriptModules, RequireFromNativeCodeIsRefused) {
  ScriptHost host;
  lua_State* L = host.vm().state();
  lua_getglobal(L, "require");
  lua_pushstring(L, "anything");
  ASSERT_NE(lua_pcall(L, 1, 0, 0), LUA_OK);
  // The whole text is compared: called straight from C there is no script line, so no position
  // precedes the message.
  EXPECT_STREQ(lua_tostring(L, -1), "require is not supported in this context");
  lua_settop(L, 0);
}
}  // namespace
}  // namespace rive::test
