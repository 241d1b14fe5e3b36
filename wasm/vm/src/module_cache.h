// Loaded script modules, shared by every VM and lane of the process: one
// runtime module per module bytes and engine mode, kept in a cache that trims
// idle entries to the 8 most recently used. When RIVE_WASM_AOT_CACHE names a
// folder, the module bytes are written there once for the offline compiler
// and an artefact found there is loaded in place of the bytes; this build has
// no compiler of its own, and the runtime refuses artefacts, so a refused
// artefact is deleted and the module runs interpreted.
#pragma once

#include "rive/span.hpp"
#include "wasm_export.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rive {

// A runtime module that shares ownership with its cache entry.
using WasmModuleRef = std::shared_ptr<WASMModuleCommon>;

// Starts the runtime and registers the natives, once per process; false when
// the runtime is not ready.
bool startWasmRuntime();

WasmModuleRef loadWasmModule(Span<const uint8_t> bytes, uint8_t& engineMode, std::string& engineNote,
                             std::string& errorText);

// FNV-1a 64 over the bytes.
uint64_t wasmModuleHash(Span<const uint8_t> bytes);
constexpr uint64_t kAotO3KeyXor = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kAotO0KeyXor = 0x9E3779B97F4A7C15ull ^ 0x27D4EB2F165667C5ull;

// "interp", "interp, <note>", "aot -O0", "aot -O3" or "unknown".
std::string wasmEngineModeName(uint8_t mode, const std::string& note);

// The in-build compilation step; this build has none.
bool compileAotInBuild(uint64_t hash, Span<const uint8_t> bytes, bool optimize, std::string& artifactPath,
                       std::string& errorText);

// For tests: whether the cache holds the key, and its entry count.
bool wasmModuleCacheHas(uint64_t key);
size_t wasmModuleCacheSize();

}  // namespace rive
