// Lane modules: the jobs, workers and processors modules that a script
// module carries in custom sections ("rive.jobs", "rive.workers",
// "rive.audio", each with a ".names" list), their numbered entry exports,
// the rewrite that keeps their start function for the lane to call, the
// imports each kind may have, and their loading into the module cache.
#pragma once

#include "module_cache.h"

#include "rive/span.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rive {

enum class LaneKind : uint8_t { job = 0, worker = 1, processor = 2 };

struct LaneKindInfo {
  const char* section;       // "rive.jobs"
  const char* namesSection;  // "rive.jobs.names"
  const char* word;          // "job"
  const char* moduleWord;    // "jobs module"
  const char* failure;       // "job trapped"
  const char* entryPrefix;   // "__rive_job_"
};
const LaneKindInfo& laneKindInfo(LaneKind kind);

// Byte-level reads of module bytes; each takes only bytes of at least 8
// that begin with the WebAssembly magic.
// The content of the first custom section of that name.
bool findCustomSection(Span<const uint8_t> module, std::string_view name, Span<const uint8_t>& content);
// One more than the highest entry number that a function export names.
int32_t countLaneEntries(Span<const uint8_t> lane, LaneKind kind);
bool exportsFunction(Span<const uint8_t> module, std::string_view name);
// The names of a ".names" section; empty unless it holds `count` well-formed names.
std::vector<std::string> readLaneNames(Span<const uint8_t> section, int32_t count);
// Drops the start section and exports its function as "__riveLiftedStart";
// the bytes as they are without both a start and an export section.
std::vector<uint8_t> liftLaneStart(Span<const uint8_t> lane);

// Whether every import of the module is allowed for the kind; else the
// refusal for the first that is not.
bool checkLaneImports(wasm_module_t module, LaneKind kind, std::string& refusal);

struct LaneModule {
  LaneModule() = default;
  ~LaneModule();  // ends the instances kept for reuse
  LaneModule(const LaneModule&) = delete;
  LaneModule& operator=(const LaneModule&) = delete;
  LaneKind kind = LaneKind::job;
  WasmModuleRef module;
  bool canReset = false;  // a jobs module that exports "__riveLaneReset"
  std::string engineMode;
  bool aot = false;
  int32_t entryCount = 0;
  std::vector<std::string> entryNames;
  std::vector<std::string> entryExports;
  // Job instances kept for reuse: module instance and exec env.
  std::mutex poolMutex;
  std::vector<std::pair<wasm_module_inst_t, wasm_exec_env_t>> pool;
};

// The kind's lane module of the script module; none with an empty error
// when there is no section for the kind.
std::shared_ptr<LaneModule> loadLaneModule(Span<const uint8_t> script, LaneKind kind, std::string& error);

}  // namespace rive
