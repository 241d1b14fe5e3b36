// The engine's script support: the script log and its limit, the output
// callbacks of WebAssembly script VMs, compiling and checking Luau, reading a
// script's declared inputs under the probe's limits, the artboard report and
// the counts of the loaded file's scripts, and a file's WebAssembly script
// modules started at load with their output and image decodes.
#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rivwriter/riv_writer.hpp"
#include "script_log.h"
#include "test_scenes.h"
#include "ulvoscene_core.h"
#include "wasm_scripting_vm.h"
#include "wat.h"

namespace {
using ulvo::ScriptLog;
using ulvo::testing_scenes::Engine;

std::string drainAll(ScriptLog& log) {
  std::string out(1 << 20, '\xAA');
  out.resize(log.drain(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

TEST(ScriptLog, AFullLogCountsWhatItDropsAndReportsItFirst) {
  ScriptLog log;
  for (int i = 0; i < 600; ++i) log.append('I', "line " + std::to_string(i));
  EXPECT_EQ(log.queuedLines(), 512u);
  EXPECT_EQ(log.droppedLines(), 88u);
  const std::string text = drainAll(log);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 513u);
  EXPECT_EQ(all[0], "E\t88 more script messages were dropped (the log was full)");
  EXPECT_EQ(all[1], "I\tline 0");
  EXPECT_EQ(all[512], "I\tline 511");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(log.droppedLines(), 0u);
  EXPECT_EQ(drainAll(log), "");
}

TEST(ScriptLog, DrainsWholeLinesThatFit) {
  // Lines "I\tab" and "I\tcdef" take 5 and 7 bytes with their line feeds.
  struct Case {
    uint32_t capacity;
    std::string written;
    size_t left;
  };
  const Case cases[] = {
      {0, "", 2}, {4, "", 2}, {5, "I\tab\n", 1}, {11, "I\tab\n", 1}, {12, "I\tab\nI\tcdef\n", 0},
  };
  for (const Case& c : cases) {
    ScriptLog log;
    log.append('I', "ab");
    log.append('I', "cdef");
    std::string buffer(16, '#');
    const uint32_t written = log.drain(c.capacity ? buffer.data() : nullptr, c.capacity);
    EXPECT_EQ(buffer.substr(0, written), c.written) << c.capacity;
    EXPECT_EQ(buffer[written], '#') << "no terminating NUL, capacity " << c.capacity;
    EXPECT_EQ(log.queuedLines(), c.left) << c.capacity;
  }
  // A pending note goes to the front even when nothing fits.
  ScriptLog full;
  for (size_t i = 0; i <= ScriptLog::kMaxLines; ++i) full.append('W', "x");
  char small[2];
  EXPECT_EQ(full.drain(small, sizeof small), 0u);
  EXPECT_EQ(full.queuedLines(), ScriptLog::kMaxLines + 1);
  EXPECT_EQ(full.droppedLines(), 0u);
}

TEST(ScriptLog, WasmOutputLosesItsLineEndsAndOutlivesNoEngine) {
  struct Case {
    std::string printed, line;
  };
  const Case cases[] = {
      {"word\r\n", "I\tword\n"}, {"\n", "I\t\n"}, {"a\r\n\n", "I\ta\n"}, {"", "I\t\n"}, {"x\ny\n", "I\tx\ny\n"},
  };
  auto log = std::make_shared<ScriptLog>();
  const ulvo::WasmLogCallbacks callbacks = ulvo::makeWasmLogCallbacks(log);
  for (const Case& c : cases) {
    callbacks.print(c.printed.data(), c.printed.size());
    EXPECT_EQ(drainAll(*log), c.line) << c.printed;
  }
  callbacks.error("trap");
  EXPECT_EQ(drainAll(*log), "E\ttrap\n");
  // The engine is gone: a hook or VM that still holds the callbacks writes nothing.
  log.reset();
  callbacks.print("late\n", 5);
  callbacks.error("late");
}

TEST(ScriptLog, DrainThroughTheExport) {
  Engine engine;
  ulvo::appendScriptLog(ulvo::SceneEngine::fromHandle(engine.handle), 2, "bad", 3);
  ulvo::appendScriptLog(ulvo::SceneEngine::fromHandle(engine.handle), 1, "careful", 7);
  ulvo::appendScriptLog(ulvo::SceneEngine::fromHandle(engine.handle), 0, "said", 4);
  char text[64];
  // A failing allocation takes nothing from the queue.
  ulvo::badAllocTestValue = 1;
  EXPECT_EQ(UlvoScene_DrainScriptLog(engine.handle, text, sizeof text), 0u);
  const uint32_t written = UlvoScene_DrainScriptLog(engine.handle, text, sizeof text);
  EXPECT_EQ(std::string(text, written), "E\tbad\nW\tcareful\nI\tsaid\n");
  EXPECT_EQ(UlvoScene_DrainScriptLog(nullptr, text, sizeof text), 0u);
}

std::string compile(const std::string& source) {
  const uint32_t size = UlvoScene_CompileScript(source.c_str(), 0, nullptr, 0, nullptr, 0);
  std::string bytecode(size, '\0');
  EXPECT_EQ(UlvoScene_CompileScript(source.c_str(), 0, bytecode.data(), size, nullptr, 0), size) << source;
  return bytecode;
}

TEST(CompileScript, BytecodeOrTheCompilersMessage) {
  char error[256] = "stale";
  std::string bytecode(4, '#');
  // Good source: the length, with or without room for the bytecode.
  const uint32_t size = UlvoScene_CompileScript("return 1 + 2", 0, bytecode.data(), 4, error, sizeof error);
  EXPECT_GT(size, 4u);
  EXPECT_EQ(bytecode, "####");
  EXPECT_STREQ(error, "");
  // A syntax error: 0 and the message.
  EXPECT_EQ(UlvoScene_CompileScript("return (", 0, nullptr, 0, error, sizeof error), 0u);
  EXPECT_NE(std::string(error), "");
  EXPECT_EQ(UlvoScene_CompileScript(nullptr, 0, nullptr, 0, error, sizeof error), 0u);

  // The compiled bytes load; random bytes do not, with the loader's message.
  const std::string good = compile("return function() end");
  EXPECT_EQ(UlvoScene_CheckBytecode(good.data(), static_cast<uint32_t>(good.size()), error, sizeof error), 1);
  EXPECT_STREQ(error, "");
  const char random[] = {0x7f, 0x13, 0x55, 0x01, 0x02};
  EXPECT_EQ(UlvoScene_CheckBytecode(random, sizeof random, error, sizeof error), 0);
  EXPECT_NE(std::string(error), "");
  EXPECT_EQ(UlvoScene_CheckBytecode(nullptr, 4, error, sizeof error), 0);
}

struct Inputs {
  uint32_t result;
  std::string text, error;
};

Inputs readInputs(UlvoSceneEngine* engine, const std::string& bytecode) {
  Inputs out;
  char error[256];
  out.result = UlvoScene_ReadScriptInputs(engine, bytecode.data(), static_cast<uint32_t>(bytecode.size()), nullptr, 0,
                                          error, sizeof error);
  out.error = error;
  if (out.result == 0) return out;
  std::string text(out.result, '\0');
  EXPECT_EQ(UlvoScene_ReadScriptInputs(engine, bytecode.data(), static_cast<uint32_t>(bytecode.size()), text.data(),
                                       out.result, nullptr, 0),
            out.result - 1);
  out.text = text.c_str();
  return out;
}

// Lines after the methods line, in sorted order (the table's walk order is Luau's).
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!lines.empty()) lines.erase(lines.begin());
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ReadScriptInputs, ListsWhatTheGeneratorsTableDeclares) {
  struct Case {
    const char* what;
    std::string source;
    std::string methods;
    std::vector<std::string> lines;
  };
  const std::string longKey(600, 'k');
  const Case cases[] = {
      {"values and a handler",
       "return function(context) return { speed = 2, on = true, label = 'x', advance = function() end } end",
       "methods 1",
       {"b on 1", "n speed 2", "s label x"}},
      {"handlers by exact name",
       "return function() local f = function() end "
       "return { draw = f, init = f, gamepadEvent = f, Draw = f, other = f, pointerCancel = f } end",
       "methods 1049472",
       {}},
      {"line breaks and empty keys are left out",
       "return function() return { ['a\\nb'] = 1, [''] = true, text = 'two\\nlines', [3] = 4, ok = 0.5 } end",
       "methods 0",
       {"n ok 0.5"}},
      {"other types are left out",
       "return function() return { t = {}, v = vector.create(1, 2, 3) } end",
       "methods 0",
       {}},
      {"a generator that builds with the scene's libraries and gets a Context",
       "return function(context) local p = Path.new() p:moveTo(Vector.xy(0, 0)) "
       "local paint = Paint.with({ thickness = 3 }) "
       "return { width = paint.thickness, context = type(context) == 'userdata', draw = function() end } end",
       "methods 256",
       {"b context 1", "n width 3"}},
      {"a cut line keeps its line end",
       "return function() return { [string.rep('k', 600)] = false } end",
       "methods 0",
       {"b " + longKey.substr(0, 508)}},
  };
  for (const Case& c : cases) {
    const Inputs inputs = readInputs(nullptr, compile(c.source));
    ASSERT_GT(inputs.result, 0u) << c.what << ": " << inputs.error;
    EXPECT_EQ(inputs.text.substr(0, inputs.text.find('\n')), c.methods) << c.what;
    EXPECT_EQ(inputs.text.back(), '\n') << c.what;
    EXPECT_EQ(sortedLines(inputs.text), c.lines) << c.what;
  }
}

// The probe prints to stdout without an engine, and leaves its buffering
// as the host set it.
TEST(ReadScriptInputs, TheProbeLeavesStdoutsBufferingAlone) {
  for (const int mode : {_IOFBF, _IOLBF}) {
    std::fflush(stdout);
    ASSERT_EQ(std::setvbuf(stdout, nullptr, mode, BUFSIZ), 0);
    // Line buffering and the buffer's size (1 when unbuffered), as glibc keeps them.
    auto buffering = [] { return std::make_pair(__flbf(stdout), __fbufsize(stdout)); };
    const auto before = buffering();
    testing::internal::CaptureStdout();
    const Inputs inputs = readInputs(nullptr, compile("print('probe') return function() return {} end"));
    EXPECT_EQ(buffering(), before) << mode;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "probe\nprobe\n") << "the size, then the text";
    EXPECT_EQ(inputs.text, "methods 0\n");
  }
}

TEST(ReadScriptInputs, RefusesWithAMessage) {
  struct Case {
    const char* what;
    std::string bytecode;
    std::string error;  // contained in the message
  };
  const Case cases[] = {
      {"no bytecode", "", "no bytecode"},
      {"bytes that are not bytecode", std::string("\x05garbage", 8), "the VM would not load this bytecode"},
      {"a chunk that fails", compile("error('at load')"), "the VM would not load this bytecode"},
      {"no generator", compile("return {}"), "the script does not return a generator function"},
      {"a chunk that returns a number", compile("return 5"), "the VM would not load this bytecode"},
      {"a failing generator", compile("return function() error('no inputs here') end"), "no inputs here"},
      {"no table", compile("return function() return 'x' end"), "the generator did not return a table"},
      {"a runaway generator", compile("return function() while true do end end"),
       "execution exceeded 200 milliseconds timeout"},
      // One library call that asks for twice the probe's memory: no time check
      // runs inside it, so only the memory bound can stop it.
      {"a memory bomb", compile("return function() return { s = string.rep('x', 64 * 1024 * 1024) } end"),
       "not enough memory"},
      {"the sandbox's read-only globals", compile("return function() string.rep = nil return {} end"), "readonly"},
  };
  for (const Case& c : cases) {
    const Inputs inputs = readInputs(nullptr, c.bytecode);
    EXPECT_EQ(inputs.result, 0u) << c.what;
    EXPECT_NE(inputs.error.find(c.error), std::string::npos) << c.what << ": " << inputs.error;
  }
}

TEST(ReadScriptInputs, WithAnEnginePrintsAndFailuresReachItsLog) {
  Engine engine;
  const Inputs printed = readInputs(engine.handle, compile("print('hello', 2) return function() return {} end"));
  EXPECT_EQ(printed.text, "methods 0\n");
  const Inputs failed = readInputs(engine.handle, compile("return function() error('boom', 0) end"));
  EXPECT_EQ(failed.result, 0u);
  char text[256];
  const uint32_t written = UlvoScene_DrainScriptLog(engine.handle, text, sizeof text);
  // The first read ran the chunk twice (size, then text).
  EXPECT_EQ(std::string(text, written), "I\thello\t2\nI\thello\t2\nE\tboom\n");
  // A small output buffer receives nothing and learns the size.
  const std::string bytecode = compile("return function() return { a = 1 } end");
  char tiny[4] = "###";
  EXPECT_EQ(UlvoScene_ReadScriptInputs(engine.handle, bytecode.data(), static_cast<uint32_t>(bytecode.size()), tiny,
                                       sizeof tiny, nullptr, 0),
            std::string("methods 0\nn a 1\n").size() + 1);
  EXPECT_STREQ(tiny, "###");
}

TEST(ScriptReports, DiagnoseAndCounts) {
  char text[64];
  EXPECT_EQ(UlvoScene_DiagnoseScriptInputs(nullptr, text, sizeof text), 13u);
  EXPECT_STREQ(text, "no artboard\n");
  EXPECT_EQ(UlvoScene_ScriptCount(nullptr), 0u);
  EXPECT_EQ(UlvoScene_ScriptsRegistered(nullptr), 0u);

  Engine engine;
  EXPECT_EQ(UlvoScene_ScriptCount(engine.handle), 0u);
  ulvo::testing_scenes::SceneSpec spec;
  spec.scriptAssets = 2;
  spec.imageAssets = 1;
  const std::vector<uint8_t> bytes = ulvo::testing_scenes::scene(spec);
  ASSERT_EQ(UlvoScene_LoadRiv(engine.handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(UlvoScene_ScriptCount(engine.handle), 2u);
  // Their bodies are not bytecode: neither registers.
  EXPECT_EQ(UlvoScene_ScriptsRegistered(engine.handle), 0u);
  const std::string none = "no scripted drawable on the artboard\n";
  EXPECT_EQ(UlvoScene_DiagnoseScriptInputs(engine.handle, nullptr, 0), none.size() + 1);
  EXPECT_EQ(UlvoScene_DiagnoseScriptInputs(engine.handle, text, sizeof text), none.size() + 1);
  EXPECT_EQ(std::string(text), none);
}
// A loaded file's unsigned scripts run in its Luau host: what they print and
// how they fail reaches the engine's log, and the engine goes on drawing.
struct LoadedScripts {
  int32_t loaded = -1;
  std::string log;
  uint32_t registered = 0;
  uint32_t redAtBox = 0;  // the rectangle's pixel after a frame
};

LoadedScripts loadScripts(std::vector<ulvo::testing_scenes::SceneSpec::Script> scripts, bool runUnsigned = true) {
  Engine engine;
  UlvoScene_SetRunUnsignedScripts(engine.handle, runUnsigned ? 1 : 0);
  ulvo::testing_scenes::SceneSpec spec;
  spec.scripts = std::move(scripts);
  const std::vector<uint8_t> bytes = ulvo::testing_scenes::scene(spec);
  LoadedScripts out;
  out.loaded = UlvoScene_LoadRiv(engine.handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::string text(4096, '\0');
  text.resize(UlvoScene_DrainScriptLog(engine.handle, text.data(), static_cast<uint32_t>(text.size())));
  out.log = text;
  out.registered = UlvoScene_ScriptsRegistered(engine.handle);
  EXPECT_NE(UlvoScene_GetSharedTextureHandle(engine.handle, 64, 64), nullptr);
  UlvoScene_Render(engine.handle);
  std::vector<uint8_t> pixels(64 * 64 * 4);
  EXPECT_EQ(UlvoScene_ReadPixels(engine.handle, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr),
            pixels.size());
  std::memcpy(&out.redAtBox, &pixels[(16 * 64 + 16) * 4], 4);
  return out;
}

TEST(FileScripts, UnsignedScriptsRunInTheFilesHostAndSpeakThroughTheLog) {
  const std::string lib = compile("print('lib ready') return { greeting = 'hello' }");
  const std::string user =
      compile("local lib = require('lib') print(lib.greeting, 1 + 1) return function(context) return {} end");
  const LoadedScripts run = loadScripts({{"lib", lib, true}, {"user", user}});
  EXPECT_EQ(run.loaded, 0);
  EXPECT_EQ(run.log, "I\tlib ready\nI\thello\t2\n");
  // The module holds no generator; the script does.
  EXPECT_EQ(run.registered, 1u);

  // With unsigned scripts refused nothing runs.
  const LoadedScripts refused = loadScripts({{"lib", lib, true}, {"user", user}}, false);
  EXPECT_EQ(refused.loaded, 0);
  EXPECT_EQ(refused.log, "");
  EXPECT_EQ(refused.registered, 0u);
  EXPECT_EQ(refused.redAtBox, run.redAtBox);
}

TEST(FileScripts, AFailingScriptIsLoggedAndTheSceneStillDraws) {
  struct Case {
    const char* what;
    std::string bytecode;
    bool isModule;
    std::vector<std::string> contained;  // in the log, in order
  };
  const Case cases[] = {
      {"an error at load",
       compile("error('no luck', 0)"),
       false,
       {"E\tno luck\n", "E\tscript \"bad\" could not be registered\n"}},
      {"a module that fails",
       compile("error('no module', 0)"),
       true,
       {"E\tno module\n", "E\tmodule \"bad\" could not be registered\n"}},
      {"bytes that are not bytecode",
       std::string("\x05garbage", 8),
       false,
       {"E\t", "E\tscript \"bad\" could not be registered\n"}},
      {"a runaway loop",
       compile("while true do end"),
       false,
       {"execution exceeded 200 milliseconds timeout\n", "could not be registered\n"}},
      {"a memory bomb",
       compile("local s = string.rep('x', 512 * 1024 * 1024) return function() end"),
       false,
       {"not enough memory", "could not be registered\n"}},
      {"a missing module",
       compile("return require('nowhere')"),
       false,
       {"require could not find a script named nowhere", "could not be registered\n"}},
  };
  const LoadedScripts plain = loadScripts({});
  EXPECT_EQ(plain.redAtBox, 0xFFFF0000u) << "the box is red (BGRA bytes)";
  for (const Case& c : cases) {
    const LoadedScripts run = loadScripts({{"bad", c.bytecode, c.isModule}});
    EXPECT_EQ(run.loaded, 0) << c.what;
    EXPECT_EQ(run.registered, 0u) << c.what;
    size_t at = 0;
    for (const std::string& part : c.contained) {
      at = run.log.find(part, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << run.log;
    }
    EXPECT_EQ(run.redAtBox, plain.redAtBox) << c.what;
  }
}

// A 2×1 PNG, at 256 in the module below.
constexpr char kTwoByOnePng[] =
    "\\89\\50\\4e\\47\\0d\\0a\\1a\\0a\\00\\00\\00\\0d\\49\\48\\44\\52\\00\\00\\00\\02\\00\\00\\00\\01\\08\\06\\00\\00\\"
    "00"
    "\\f4\\22\\7f\\8a\\00\\00\\00\\0e\\49\\44\\41\\54\\78\\9c\\63\\f8\\cf\\c0\\00\\42\\ff\\01\\0f\\f9\\03\\fd\\85\\11\\"
    "99"
    "\\76\\00\\00\\00\\00\\49\\45\\4e\\44\\ae\\42\\60\\82";

// A file with one artboard and the given script modules, in order.
std::vector<uint8_t> moduleScene(const std::vector<std::vector<uint8_t>>& modules) {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(4, "b").doubleProp(7, 16).doubleProp(8, 16).end();
  for (const std::vector<uint8_t>& bytes : modules) {
    w.object(1071).stringProp(203, "m").end();
    std::vector<uint8_t> contents(bytes.size() + 1, 0x00);  // a flag byte: no signature
    std::copy(bytes.begin(), bytes.end(), contents.begin() + 1);
    w.object(106).bytesProp(212, contents).end();
  }
  return w.bytes();
}

// The hook an engine set on its thread goes with the engine: a script
// module started there afterwards keeps the callbacks it was given.
TEST(ScriptLog, AnEnginesVMCreatedHookGoesWithIt) {
  const std::vector<uint8_t> junk = {0x00, 0x61, 0x73};
  {
    Engine engine;
    ASSERT_EQ(engine.load(moduleScene({})), 0);
    std::string error;
    EXPECT_EQ(rive::startWasmScriptModule(junk, nullptr, &error, nullptr), nullptr);
    EXPECT_EQ(error, "") << "the engine's error callback took it";
  }
  std::string error;
  EXPECT_EQ(rive::startWasmScriptModule(junk, nullptr, &error, nullptr), nullptr);
  EXPECT_EQ(error, "script module is not wasm bytecode");
}

TEST(FileScripts, ScriptModulesStartAtLoadAndTheirOutputAndDecodesReachTheLog) {
  // It prints from its start function, asks for a decode when its Luau state
  // is made, and prints what the decode gave once the engine pumps its work
  // ("failed" without the engine's decoder).
  const std::vector<uint8_t> decoding = wamr_test::wat(std::string(R"(
(module
 (import "env" "console.log" (func $log (param i32)))
 (import "rive_image_v1" "decode" (func $decode (param i32 i32 i32) (result i32)))
 (memory (export "memory") 1)
 (data (i32.const 16) "\05\00\00\00hello")
 (data (i32.const 32) "\0b\00\00\00decoded 2x1")
 (data (i32.const 48) "\06\00\00\00failed")
 (data (i32.const 256) ")") + std::string(kTwoByOnePng) +
                                                       R"(")
 (func $s (call $log (i32.const 20)))
 (start $s)
 (func (export "malloc") (param i32) (result i32) i32.const 1024)
 (func (export "free") (param i32))
 (func (export "host_newstate") (result i32)
   (drop (call $decode (i32.const 256) (i32.const 71) (i32.const 7)))
   i32.const 1)
 (func (export "host_image_decoded") (param i32 i32 i32 i32 i32 i32)
   (if (i32.and (i32.eq (local.get 2) (i32.const 2)) (i32.eq (local.get 3) (i32.const 1)))
     (then (call $log (i32.const 36)))))
 (func (export "host_image_decode_failed") (param i32 i32 i32) (call $log (i32.const 52))))
)");
  ASSERT_FALSE(decoding.empty());
  const std::vector<uint8_t> junk = {0x00, 0x61, 0x73};
  Engine engine;
  ASSERT_EQ(engine.load(moduleScene({junk, decoding})), 0);
  ulvo::SceneEngine* e = engine.operator->();
  ASSERT_TRUE(e->file);
  EXPECT_EQ(e->file->scriptModules().size(), 1u);
  std::string log(4096, '\0');
  log.resize(UlvoScene_DrainScriptLog(engine.handle, log.data(), static_cast<uint32_t>(log.size())));
  // console.log ends its text with a print of its own line feed: an empty
  // line. The load's first advance pumps the work that the import queued.
  EXPECT_EQ(log,
            "E\twasm script module failed to start: script module is not wasm bytecode\n"
            "I\thello\nI\t\nI\tdecoded 2x1\nI\t\n");
}

}  // namespace
