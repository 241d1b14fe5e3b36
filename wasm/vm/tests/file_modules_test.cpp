// A file import starts a VM per script module asset through the installed
// host and hands the file's scripts to it: those before a module wait for it,
// those after run in the last one started; a module that fails to start or a
// script that fails to load says so; a module named by RIVE_WASM_VM serves
// scripts that came without one.
#include "vm_support.h"

#include "rive/assets/script_asset.hpp"
#include "rive/file.hpp"
#include "rive/scripting/script_module_host.hpp"
#include "rive_test_renderer/recording_renderer.hpp"
#include "rivwriter/riv_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace vmtest;

namespace {

// host_require fails for names that begin with "e", with "script raised";
// host_ref answers 42; host_register_module keeps the length at 1012.
const std::string kLuauModule = module(std::string(kMalloc) + R"(
  (data (i32.const 64) "script raised\00")
  (func (export "host_register_module") (param i32 i32 i32 i32) (i32.store (i32.const 1012) (local.get 3)))
  (func (export "host_require") (param i32 i32) (result i32) (i32.eq (i32.load8_u (local.get 1)) (i32.const 101)))
  (func (export "host_tostring") (param i32 i32) (result i32) i32.const 64)
  (func (export "host_ref") (param i32) (result i32) i32.const 42)
  (func (export "host_settop") (param i32 i32)))");

// Assets in file order: 'M' a module (its bytes), 'S' a script named by the text.
struct Asset {
  char kind;
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Imported {
  rive::rcp<rive::File> file;
  std::string errors;
  rive::ScriptAsset* script(const std::string& name) const {
    for (rive::FileAsset* a : file->assets())
      if (a->is<rive::ScriptAsset>() && a->name() == name) return a->as<rive::ScriptAsset>();
    return nullptr;
  }
  rive::WasmScriptingVM* vm(size_t i) const {
    return static_cast<rive::WasmScriptingVM*>(file->scriptModules().at(i).get());
  }
};

Imported import(const std::vector<Asset>& assets, bool requireVerified = false) {
  registerTestNatives();
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(4, "b").doubleProp(7, 8).doubleProp(8, 8).end();
  for (const Asset& a : assets) {
    w.object(a.kind == 'M' ? 1071 : 529).stringProp(203, a.name).end();
    std::vector<uint8_t> contents(a.bytes.size() + 1, 0x00);  // a flag byte: no signature
    std::copy(a.bytes.begin(), a.bytes.end(), contents.begin() + 1);
    w.object(106).bytesProp(212, contents).end();
  }
  static rivetest::RecordingFactory factory;
  Imported out;
  testing::internal::CaptureStderr();
  rive::ImportResult result = rive::ImportResult::malformed;
  out.file = rive::File::import(rive::Span<const uint8_t>(w.bytes().data(), w.bytes().size()), &factory, &result,
                                nullptr, nullptr, requireVerified);
  out.errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, rive::ImportResult::success);
  return out;
}

// The host is installed for the length of a test.
class FileModules : public testing::Test {
 protected:
  void SetUp() override { rive::setScriptModuleHost(rive::wasmScriptModuleHost()); }
  void TearDown() override { rive::setScriptModuleHost(nullptr); }
  const std::vector<uint8_t> luau = wamr_test::wat(kLuauModule);
  const std::vector<uint8_t> code = {1, 2, 3};
};

TEST_F(FileModules, ScriptsRunInTheModuleBeforeThemOrWaitForTheFirst) {
  const std::vector<uint8_t> junk = {0x00, 0x61, 0x73};
  Imported f = import({{'S', "a", code},
                       {'M', "one", junk},
                       {'M', "two", luau},
                       {'S', "b", code},
                       {'S', "err", code},
                       {'M', "three", luau},
                       {'S', "c", code}});
  ASSERT_TRUE(f.file);
  ASSERT_EQ(f.file->scriptModules().size(), 2u);
  EXPECT_EQ(f.vm(0)->file, f.file.get());
  EXPECT_EQ(f.vm(0)->factory, f.file->factory());
  for (const char* name : {"a", "b"}) {
    EXPECT_EQ(f.script(name)->backend(), f.vm(0)) << name;
    EXPECT_EQ(f.script(name)->generatorRef(), 42u) << name;
  }
  // A script that fails to load still belongs to its module, with no generator.
  EXPECT_EQ(f.script("err")->backend(), f.vm(0));
  EXPECT_EQ(f.script("err")->generatorRef(), 0u);
  EXPECT_EQ(f.script("c")->backend(), f.vm(1));
  EXPECT_EQ(f.errors,
            "wasm script module failed to start: script module is not wasm bytecode\n"
            "wasm script module 'err' failed: script raised\n");
  // The file kept no Luau host for scripts that modules serve.
  EXPECT_EQ(f.file->scriptingVM(), nullptr);
}

TEST_F(FileModules, WithoutAHostOrAModuleTheScriptsStayWithLuau) {
  Imported withModule = import({{'M', "m", luau}, {'S', "a", code}});
  rive::setScriptModuleHost(nullptr);
  Imported hostless = import({{'M', "m", luau}, {'S', "a", code}});
  EXPECT_TRUE(hostless.file->scriptModules().empty());
  EXPECT_EQ(hostless.script("a")->backend(), nullptr);
  EXPECT_EQ(hostless.script("a")->document(), hostless.file.get());
  EXPECT_EQ(withModule.script("a")->backend(), withModule.vm(0));
}

TEST_F(FileModules, AnUnverifiedScriptReachesNoModuleWhenVerifiedAssetsAreRequired) {
  Imported f = import({{'M', "m", luau}, {'S', "a", code}}, true);
  ASSERT_EQ(f.file->scriptModules().size(), 1u);
  EXPECT_EQ(f.script("a")->backend(), nullptr);
  EXPECT_EQ(f.script("a")->generatorRef(), 0u);
}

TEST_F(FileModules, AModuleNamedByTheEnvironmentServesScriptsThatCameWithout) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("ulvo-lane-" + std::to_string(::getpid()) + ".wasm");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(luau.data()), std::streamsize(luau.size()));
  struct Case {
    std::string variable;
    std::vector<uint8_t> moduleBytes;  // empty: no module asset
    size_t vms;
    std::string errors;
  };
  const Case cases[] = {
      {path.string(), {}, 1, ""},
      {path.string(), luau, 1, ""},  // the file's own module wins
      {(path.string() + ".missing"), {}, 0, ""},
  };
  for (const Case& c : cases) {
    ::setenv("RIVE_WASM_VM", c.variable.c_str(), 1);
    std::vector<Asset> assets = {{'S', "a", code}};
    if (!c.moduleBytes.empty()) assets.push_back({'M', "m", c.moduleBytes});
    Imported f = import(assets);
    ::unsetenv("RIVE_WASM_VM");
    SCOPED_TRACE(c.variable);
    ASSERT_EQ(f.file->scriptModules().size(), c.vms);
    EXPECT_EQ(f.errors, c.errors);
    if (c.vms == 0) continue;
    EXPECT_EQ(f.script("a")->backend(), f.vm(0));
    EXPECT_EQ(f.script("a")->generatorRef(), 42u);
    // The script's bytes were registered under its name only without a module asset.
    uint32_t registered = 0;
    std::memcpy(&registered, f.vm(0)->memoryAt(1012, 4), 4);
    EXPECT_EQ(registered, c.moduleBytes.empty() ? 3u : 0u);
  }
  // A module there that does not start says so.
  std::ofstream(path, std::ios::binary).write("junk", 4);
  ::setenv("RIVE_WASM_VM", path.string().c_str(), 1);
  Imported f = import({{'S', "a", code}});
  ::unsetenv("RIVE_WASM_VM");
  EXPECT_TRUE(f.file->scriptModules().empty());
  EXPECT_EQ(f.errors, "wasm bytecode lane failed to start: script module is not wasm bytecode\n");
  std::filesystem::remove(path);
}

}  // namespace
