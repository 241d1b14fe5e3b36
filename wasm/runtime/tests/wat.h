// Test support: WAT text compiled by wabt's wat2wasm at test time, and the
// runtime's load/instantiate steps with their error texts.
#pragma once

#include "wasm_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace wamr_test {

// Assembles WAT text with the external wat2wasm tool through temporary files, then takes the bytes
// through load, instantiate and exec env creation. Loaded keeps whatever stage was reached, so a
// test can check either a failed stage and its error text or the results of calling exports by
// name.
inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Assembled with the given wat2wasm flags.
inline std::vector<uint8_t> watWith(const std::string& text, const std::string& flags) {
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path();
  // The process id keeps parallel test processes apart, and the counter keeps calls within one
  // process apart.
  std::string base = "ulvo-wat-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto src = dir / (base + ".wat");
  auto out = dir / (base + ".wasm");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before wat2wasm reads it.
  std::ofstream(src) << text;
  std::string cmd = "wat2wasm " + flags + " '" + src.string() + "' -o '" + out.string() + "'";
  int rc = std::system(cmd.c_str());
  std::vector<uint8_t> bytes = rc == 0 ? readFile(out) : std::vector<uint8_t>{};
  std::filesystem::remove(src);
  std::filesystem::remove(out);
  EXPECT_EQ(rc, 0) << "wat2wasm failed on:\n" << text;
  return bytes;
}

inline std::vector<uint8_t> wat(const std::string& text) { return watWith(text, "--enable-all"); }

// A loaded, instantiated module with one exec env.
struct Loaded {
  // The destructor unloads the module before this member is freed, so the loaded module never
  // outlives its bytes.
  std::vector<uint8_t> bytes;
  wasm_module_t module = nullptr;
  wasm_module_inst_t inst = nullptr;
  wasm_exec_env_t env = nullptr;
  char error[256] = {};

  // A failed stage returns early with its text in error and the later pointers still null.
  explicit Loaded(std::vector<uint8_t> b, uint32_t stack = 64 * 1024) : bytes(std::move(b)) {
    wasm_runtime_init();
    module = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    if (!module) return;
    inst = wasm_runtime_instantiate(module, stack, 0, error, sizeof error);
    if (!inst) return;
    env = wasm_runtime_create_exec_env(inst, stack);
  }
  // Teardown runs in reverse order of creation, skipping stages that were never reached.
  ~Loaded() {
    if (env) wasm_runtime_destroy_exec_env(env);
    if (inst) wasm_runtime_deinstantiate(inst);
    if (module) wasm_runtime_unload(module);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  wasm_function_inst_t func(const char* name) { return wasm_runtime_lookup_function(inst, name); }
  // Calls with cells; false when it trapped.
  bool call(const char* name, std::vector<uint32_t>& cells) {
    wasm_function_inst_t f = func(name);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return false;
    // The runtime writes results over the argument cells, so even a call without arguments needs
    // room here.
    if (cells.size() < 4) cells.resize(4);
    return wasm_runtime_call_wasm(env, f, uint32_t(cells.size()), cells.data());
  }
  uint32_t callI32(const char* name, std::vector<uint32_t> args = {}) {
    EXPECT_TRUE(call(name, args)) << exception();
    return args[0];
  }
  std::string exception() {
    const char* e = wasm_runtime_get_exception(inst);
    return e ? e : "";
  }
};

}  // namespace wamr_test
