/*
 * Runs lane module code in separate wasm instances and carries input, results, errors, console
 * lines and shared handles across the boundary. A job takes a pooled instance or makes a new one,
 * has the module allocate room for the input, calls the entry and copies the result out, then
 * pools or destroys the instance. Natives called from wasm find their lane through a thread-local
 * pointer that is set around the run. Other threads may interrupt a lane at any moment, so the
 * instance and exec env change hands under one mutex. Console lines pass through a ring that the
 * running thread fills and another empties.
 */
#include "wasm_lane.h"

#include "audio_processor.h"

#include "host_natives.h"
#include "shared_objects.h"
#include "wasm_scripting_vm.h"
#include "worker_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rive {

namespace {
// Counts bytes of UTF-8 output, which also keeps each console line well inside the two-byte length
// of its record.
constexpr size_t kLaneTextLimit = 1024;
constexpr uint32_t kJobStack = 262144;
// In pages of 64 KiB, so 16 MiB. A wasm memory never shrinks, so without this bound one large job
// would leave the pool holding its memory.
constexpr uint64_t kReusePages = 256;

thread_local WasmLane* tCurrentLane = nullptr;

void appendCodePoint(std::string& out, uint32_t c) {
  char b[4];
  size_t n;
  if (c < 0x80) {
    b[0] = char(c), n = 1;
  } else if (c < 0x800) {
    b[0] = char(0xC0 | c >> 6), b[1] = char(0x80 | (c & 0x3F)), n = 2;
  } else if (c < 0x10000) {
    b[0] = char(0xE0 | c >> 12), b[1] = char(0x80 | (c >> 6 & 0x3F)), b[2] = char(0x80 | (c & 0x3F)), n = 3;
  } else {
    b[0] = char(0xF0 | c >> 18), b[1] = char(0x80 | (c >> 12 & 0x3F)), b[2] = char(0x80 | (c >> 6 & 0x3F));
    b[3] = char(0x80 | (c & 0x3F)), n = 4;
  }
  // A character that does not fit is left out whole, and the caller notices this by the unchanged
  // size.
  if (out.size() + n <= kLaneTextLimit) out.append(b, n);
}
}  // namespace

std::string laneTextToUtf8(const uint8_t* text, size_t length, bool utf16) {
  std::string out;
  if (!text) return out;
  if (utf16) {
    // An odd last byte is ignored, because a unit needs two.
    for (size_t i = 0; i + 1 < length && out.size() < kLaneTextLimit; i += 2) {
      uint32_t c = uint32_t(text[i]) | uint32_t(text[i + 1]) << 8;
      if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length) {
        const uint32_t low = uint32_t(text[i + 2]) | uint32_t(text[i + 3]) << 8;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step
          // of 2 with the loop's own skips all four bytes.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      const size_t before = out.size();
      appendCodePoint(out, c);
      if (out.size() == before) break;  // the next character would pass the limit
    }
    return out;
  }
  for (size_t i = 0; i < length;) {
    const uint8_t lead = text[i];
    // The lead byte alone gives the length and nothing is validated: a stray continuation byte
    // counts as one character, and a sequence cut off by the end of the input is copied as far as
    // it goes.
    const size_t n = std::min<size_t>(lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, length - i);
    if (out.size() + n > kLaneTextLimit) break;
    out.append(reinterpret_cast<const char*>(text + i), n);
    i += n;
  }
  return out;
}

// --- lanes ---

WasmLane::WasmLane(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input, uint64_t owner)
    : m_module(std::move(module)),
      m_entry(entry),
      m_input(std::move(input)),
      m_owner(owner),
      m_consoleCapacity(m_module->kind == LaneKind::worker ? 65536 : 8192),
      m_console(new uint8_t[m_consoleCapacity]) {}

// Each list entry stands for one reference, so each is released exactly once; entries removed by
// forgetHandle are no longer released here.
WasmLane::~WasmLane() {
  releaseInstance();
  for (uint32_t h : m_held) releaseSharedHandle(h, m_owner);
  for (uint32_t h : m_created) releaseSharedHandle(h, m_owner);
}

// A null env stands for either failure; an instance whose exec env could not be made is destroyed
// here, so the lane never holds half of the pair.
bool WasmLane::instantiate(uint32_t stackSize) {
  char error[256] = {};
  wasm_module_inst_t inst = wasm_runtime_instantiate(m_module->module.get(), stackSize, 0, error, sizeof error);
  wasm_exec_env_t env = inst ? wasm_runtime_create_exec_env(inst, stackSize) : nullptr;
  if (!env) {
    if (inst) wasm_runtime_deinstantiate(inst);
    setError(std::string(laneKindInfo(kind()).word) + " instantiation failed: " + error);
    return false;
  }
  adoptInstance(inst, env);
  return true;
}

void WasmLane::adoptInstance(wasm_module_inst_t instance, wasm_exec_env_t env) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_instance = instance;
  m_env = env;
}

// The watchdog slot was made for this env, so it must go before the env leaves the lane; otherwise
// an armed budget could strike the next job that reuses the env.
void WasmLane::takeInstance(wasm_module_inst_t& instance, wasm_exec_env_t& env) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_watchdogSlot) std::exchange(m_watchdogSlot, nullptr)->destroy();
  instance = std::exchange(m_instance, nullptr);
  env = std::exchange(m_env, nullptr);
}

// The pointers are swapped out under the lock and destroyed after it, so interrupt sees either a
// live env or none. A second call finds nulls and does nothing, which lets the destructor follow
// an earlier release.
void WasmLane::releaseInstance() {
  wasm_module_inst_t instance;
  wasm_exec_env_t env;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watchdogSlot) std::exchange(m_watchdogSlot, nullptr)->destroy();
    instance = std::exchange(m_instance, nullptr);
    env = std::exchange(m_env, nullptr);
  }
  // The exec env was created on the instance, so it goes first.
  if (env) wasm_runtime_destroy_exec_env(env);
  if (instance) wasm_runtime_deinstantiate(instance);
}

// Holding the lock keeps the env alive while it is marked. Without an env the request is lost,
// which is why runOnce checks for a cancel again after it has an instance.
void WasmLane::interrupt() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_env) wasm_exec_env_set_budget_exceeded(m_env);
}

// A repeated call keeps the first deadline rather than extending it.
void WasmLane::armStopBudget(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_env || m_watchdogSlot) return;
  m_watchdogSlot = WatchdogSlot::create(m_env);
  m_watchdogSlot->arm(ms);
}

void WasmLane::dropWatchdogSlot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_watchdogSlot) std::exchange(m_watchdogSlot, nullptr)->destroy();
}

// Null means missing or mismatched. A wrong signature records an error even for an optional
// export.
wasm_function_inst_t WasmLane::checkExport(const char* name, int32_t cells, int32_t limit, bool optional) {
  const char* word = laneKindInfo(kind()).moduleWord;
  wasm_function_inst_t f = m_instance ? wasm_runtime_lookup_function(m_instance, name) : nullptr;
  if (!f) {
    if (!optional) setError(std::string(word) + " has no " + name);
    return nullptr;
  }
  if (wasmCallCellCount(f, m_instance, uint32_t(limit)) != cells) {
    setError(std::string(word) + " exports " + name + " with the wrong signature");
    return nullptr;
  }
  return f;
}

// The runtime reads the arguments from cells and writes the results back from cells[0], so the
// array must have room for both. After a trap the exception stays on the instance for
// failFromTrap.
bool WasmLane::callExport(wasm_function_inst_t function, uint32_t argc, uint32_t* cells) {
  return m_env && wasm_runtime_call_wasm(m_env, function, argc, cells);
}

bool WasmLane::prepareInput(bool reset, uint32_t& offset, uint32_t& length) {
  // Moving the input out frees its bytes on return; a second call would place an empty input.
  const std::vector<uint8_t> input = std::move(m_input);
  m_input.clear();
  uint32_t cells[8] = {};
  // A reused instance must have the reset export, since it still holds the state of its last run;
  // a fresh one may lack the start export.
  wasm_function_inst_t first = checkExport(reset ? "__riveLaneReset" : "__riveLiftedStart", 0, 1, !reset);
  if (reset && !first) return false;
  if (first && !hasError() && !callExport(first, 0, cells)) return false;
  wasm_function_inst_t alloc = checkExport("__rive_lane_alloc", 1, 1, false);
  if (!alloc) return false;
  cells[0] = uint32_t(input.size());
  if (!callExport(alloc, 1, cells)) return false;
  offset = cells[0];
  length = uint32_t(input.size());
  // The address comes from the module, so the whole range is checked before the host writes to it.
  if (!wasm_runtime_validate_app_addr(m_instance, offset, length)) {
    setError("lane allocated its input outside its memory");
    return false;
  }
  if (length) std::memcpy(wasm_runtime_addr_app_to_native(m_instance, offset), input.data(), length);
  return true;
}

// The exchange picks a single writer for m_error, and m_errorReady is set only after the text is
// complete. In between, hasError is already true while errorText is still empty, so readers never
// see a partial string.
void WasmLane::setError(const uint8_t* text, size_t length, bool utf16) {
  if (m_errorSet.exchange(true)) return;
  m_error = laneTextToUtf8(text, length, utf16);
  m_errorReady = true;
}

std::string WasmLane::errorText() const { return m_errorReady ? m_error : std::string(); }

void WasmLane::failFromTrap(const std::string& text) {
  std::string exception = m_instance ? wasm_runtime_get_exception(m_instance) : "";
  // The runtime's prefix is 11 characters long; removing it leaves the bare message.
  if (exception.rfind("Exception: ", 0) == 0) exception.erase(0, 11);
  // An error the lane reported before it trapped stays in place, because setError keeps the first.
  setError(!text.empty() ? text : !exception.empty() ? exception : std::string(laneKindInfo(kind()).failure));
  if (m_instance) wasm_runtime_clear_exception(m_instance);
}

std::string WasmLane::displayName() const {
  std::string name = laneKindInfo(kind()).word;
  if (m_entry < m_module->entryNames.size()) name += " " + m_module->entryNames[m_entry];
  return name;
}

std::string WasmLane::failureText() const {
  std::string text = errorText();
  return text.empty() ? displayName() + " failed" : text;
}

// Only one thread may write at a time, since the write position is loaded and stored without a
// lock. The largest record is 1026 bytes, so an empty ring takes any line.
void WasmLane::writeConsole(const uint8_t* text, size_t length, bool utf16) {
  const std::string line = laneTextToUtf8(text, length, utf16);
  const uint32_t write = m_consoleWrite.load(std::memory_order_relaxed);
  // Unsigned wraparound keeps this right when positions overflow. With capacity 8192, read 100 and
  // write 8000, 292 bytes are free: a line of 290 bytes fits with its prefix, one of 291 is
  // dropped.
  const uint32_t free = m_consoleCapacity + m_consoleRead.load(std::memory_order_acquire) - write;
  const uint32_t n = uint32_t(line.size());
  if (n + 2 > free) {
    m_consoleDropped.fetch_add(1);
    return;
  }
  const uint32_t mask = m_consoleCapacity - 1;
  // The length is stored low byte first, so 300 becomes 0x2C, 0x01. Each byte is masked by itself
  // because a record may run over the end of the ring.
  m_console[write & mask] = uint8_t(n);
  m_console[(write + 1) & mask] = uint8_t(n >> 8);
  for (uint32_t i = 0; i < n; ++i) m_console[(write + 2 + i) & mask] = uint8_t(line[i]);
  m_consoleWrite.store(write + 2 + n, std::memory_order_release);  // publishes the record
}

// Bytes are copied under the mutex but the callback runs after it is released, so a slow callback
// delays neither the writer nor another handover.
void WasmLane::handOverConsole(const std::function<void(const char*, size_t)>& line) {
  std::vector<char> bytes;
  uint32_t dropped;
  {
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    const uint32_t write = m_consoleWrite.load(std::memory_order_acquire);
    const uint32_t read = m_consoleRead.load(std::memory_order_relaxed);
    const uint32_t mask = m_consoleCapacity - 1;
    // The difference holds across overflow: read 0xFFFFFFF0 and write 0x10 give 32.
    bytes.resize(write - read);
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = char(m_console[(read + i) & mask]);
    m_consoleRead.store(write, std::memory_order_release);  // frees the space
    dropped = m_consoleDropped.exchange(0);
  }
  // The writer publishes whole records only, so the copy always starts and ends on a record
  // boundary.
  for (size_t at = 0; at + 2 <= bytes.size();) {
    const size_t n = uint8_t(bytes[at]) | size_t(uint8_t(bytes[at + 1])) << 8;
    line(bytes.data() + at + 2, n);
    at += 2 + n;
  }
  if (dropped) {
    char text[160];
    std::snprintf(text, sizeof text, " dropped %u console lines: it wrote more than %u KB between two handovers",
                  dropped, m_consoleCapacity / 1024);
    const std::string report = displayName() + text;
    line(report.data(), report.size());
  }
}

// Adds a reference for each handle not yet held; one that cannot be retained is skipped and not
// recorded.
void WasmLane::shareHandles(const std::vector<uint32_t>& handles) {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  for (uint32_t h : handles)
    if (std::find(m_held.begin(), m_held.end(), h) == m_held.end() && retainSharedHandle(h, m_owner))
      m_held.push_back(h);
}

// Each handle arrives with a reference already counted for this owner, so it is recorded without a
// retain, unlike in shareHandles.
void WasmLane::takeHandles(const std::vector<uint32_t>& handles) {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  for (uint32_t h : handles) {
    if (std::find(m_held.begin(), m_held.end(), h) != m_held.end())
      releaseSharedHandle(h, m_owner);  // held already: the extra holder goes
    else
      m_held.push_back(h);
  }
}

void WasmLane::noteCreatedHandle(uint32_t handle) {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  m_created.push_back(handle);
}

// Removes one entry without releasing the handle. After true, the destructor no longer covers that
// reference.
bool WasmLane::forgetHandle(uint32_t handle) {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  for (std::vector<uint32_t>* list : {&m_created, &m_held}) {
    auto at = std::find(list->begin(), list->end(), handle);
    if (at != list->end()) {
      list->erase(at);
      return true;
    }
  }
  return false;
}

uint8_t* wasmMemoryAt(wasm_module_inst_t instance, uint32_t offset, uint32_t length) {
  wasm_memory_inst_t memory = instance ? wasm_runtime_get_default_memory(instance) : nullptr;
  const uint64_t size = memory ? wasm_memory_get_cur_page_count(memory) * 65536 : 0;
  // The sum is made in 64 bits, so offset 0xFFFFFFFF with length 2 cannot wrap to a small value.
  // An empty range at the very end of memory is refused too. The returned pointer may go stale
  // once the memory grows.
  if (uint64_t(offset) + length > size || offset >= size) return nullptr;  // no exception: callers decide
  return static_cast<uint8_t*>(wasm_memory_get_base_address(memory)) + offset;
}

bool wasmLengthPrefixedBytes(wasm_module_inst_t instance, uint32_t offset, const uint8_t*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  if (offset < 4) return true;
  const uint8_t* prefix = wasmMemoryAt(instance, offset - 4, 4);
  if (!prefix) return false;
  uint32_t n;
  // Copied rather than read through a cast, since the offset need not be aligned. For offset 20
  // the prefix is bytes 16 to 19.
  std::memcpy(&n, prefix, 4);
  if (n == 0) return true;
  bytes = wasmMemoryAt(instance, offset, n);
  if (!bytes) return false;
  length = n;
  return true;
}

WasmLane* currentWasmLane() { return tCurrentLane; }
// Returns the previous lane so that the caller can put it back, as WasmJob::run does.
WasmLane* setCurrentWasmLane(WasmLane* lane) { return std::exchange(tCurrentLane, lane); }

WasmLaneGroup::WasmLaneGroup() = default;
WasmLaneGroup::~WasmLaneGroup() = default;
WasmLaneGroup::WasmLaneGroup(WasmLaneGroup&&) noexcept = default;
WasmLaneGroup& WasmLaneGroup::operator=(WasmLaneGroup&&) noexcept = default;

// --- jobs ---

int32_t WasmJob::state() const {
  switch (JobTask::state()) {
    case kQueued:
      return 0;
    case kRunning:
      return 1;
    case kCancelled:
      return 4;
    default:
      // Cancelled is tested first because an interrupted run also counts as failed. A run that
      // succeeded after a cancel was requested reports 4 as well.
      return m_cancelled ? 4 : m_failed ? 3 : 2;
  }
}

void WasmJob::run() {
  WasmLane* previous = setCurrentWasmLane(this);
  bool reused = false;
  const bool ok = runOnce(reused);
  // The pool thread goes on to other tasks, so a region the job still holds is given up here,
  // while the job is still the current lane.
  if (heldRegionHandle()) releaseHeldRegion();
  setCurrentWasmLane(previous);
  if (!ok) m_result.clear();
  m_failed = !ok;
  m_cancelled = cancelRequested();
}

bool WasmJob::runOnce(bool& reused) {
  std::pair<wasm_module_inst_t, wasm_exec_env_t> pooled{nullptr, nullptr};
  {
    // Jobs of the same module share the pool; the lock covers only the pop, not the run.
    std::lock_guard<std::mutex> lock(m_module->poolMutex);
    if (!m_module->pool.empty()) {
      pooled = m_module->pool.back();
      m_module->pool.pop_back();
    }
  }
  reused = pooled.first != nullptr;
  if (reused)
    adoptInstance(pooled.first, pooled.second);
  else if (!instantiate(kJobStack))
    return false;
  // A cancel that came before the lane had an env could not mark it, so the interrupt is repeated
  // now.
  if (cancelRequested()) interrupt();
  // The error text is taken from the instance before it is destroyed. A failed instance never
  // returns to the pool.
  auto fail = [&](const char* text) {
    failFromTrap(text);
    releaseInstance();
    return false;
  };
  uint32_t offset = 0, length = 0;
  if (!prepareInput(reused, offset, length)) return fail("");
  wasm_function_inst_t entry = checkExport(m_module->entryExports[m_entry].c_str(), 2, 2, false);
  uint32_t cells[8] = {offset, length};
  if (!entry || !callExport(entry, 2, cells)) return fail("");
  // The entry answers the address of {result offset, result length}.
  wasm_module_inst_t inst = instance();
  uint32_t descriptor[2];
  if (!wasm_runtime_validate_app_addr(inst, cells[0], 8)) return fail("job returned an invalid result");
  std::memcpy(descriptor, wasm_runtime_addr_app_to_native(inst, cells[0]), 8);
  // A descriptor of {4096, 12} names bytes 4096 to 4107. With length 0 the offset is not looked at
  // and the result is empty.
  if (descriptor[1] && !wasm_runtime_validate_app_addr(inst, descriptor[0], descriptor[1]))
    return fail("job returned an invalid result");
  const uint8_t* bytes =
      descriptor[1] ? static_cast<const uint8_t*>(wasm_runtime_addr_app_to_native(inst, descriptor[0])) : nullptr;
  // The bytes lie in the instance's memory, so they must be copied before the instance is pooled
  // or destroyed.
  m_result.assign(bytes, bytes + descriptor[1]);
  wasm_memory_inst_t memory = wasm_runtime_get_default_memory(inst);
  // A lane that recorded an error is not reused, even when its entry returned normally.
  if (m_module->canReset && !hasError() && (!memory || wasm_memory_get_cur_page_count(memory) <= kReusePages)) {
    wasm_exec_env_t env;
    takeInstance(inst, env);
    // Once taken, the env is out of reach of interrupt, but an earlier cancel may already have
    // marked it. Pooling it then would stop an unrelated job, so it is destroyed.
    if (cancelRequested()) {
      wasm_runtime_destroy_exec_env(env);
      wasm_runtime_deinstantiate(inst);
    } else {
      std::lock_guard<std::mutex> lock(m_module->poolMutex);
      m_module->pool.emplace_back(inst, env);
    }
  }
  // Does nothing when the instance was taken above.
  releaseInstance();
  return true;
}

rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input, TaskPool& pool) {
  // With an entryCount of 3, entries 0 to 2 are accepted.
  if (!group.module || int64_t(entry) >= group.module->entryCount) return nullptr;
  auto job = make_rcp<WasmJob>(group.module, entry, std::move(input), group.owner);
  group.jobs.push_back(job);
  pool.submit(job);
  return job;
}

rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input) {
  return startJobLane(group, entry, std::move(input), jobTaskPool());
}

bool anyJobPending(const WasmLaneGroup& group) {
  // Uses the raw task state, so it relies on the pending states being ordered up to kRunning.
  return std::any_of(group.jobs.begin(), group.jobs.end(),
                     [](const rcp<WasmJob>& j) { return j->JobTask::state() <= JobTask::kRunning; });
}

void destroyJobLanes(WasmLaneGroup& group) {
  for (const rcp<WasmJob>& job : group.jobs) job->stop();
  group.jobs.clear();
  // Each job shares ownership of the module, so one that is still alive keeps it after this reset.
  group.module.reset();
}

// --- natives ---

namespace {

// The text is UTF-16 and the length counts bytes. A range outside memory is ignored, and the call
// does not trap: the wasm code runs on after reporting.
void laneError(wasm_exec_env_t env, uint32_t offset, uint32_t length) {
  WasmLane* lane = currentWasmLane();
  const uint8_t* text = wasmMemoryAt(wasm_runtime_get_module_inst(env), offset, length);
  if (lane && text) lane->setError(text, length, true);
}

void fuelCheck(wasm_exec_env_t) {}

int32_t jobCancelled(wasm_exec_env_t) {
  WasmLane* lane = currentWasmLane();
  // The kind is checked before the cast, because the current lane may be a worker. Outside a job
  // the answer is 0.
  return lane && lane->kind() == LaneKind::job && static_cast<WasmJob*>(lane)->cancelRequested() ? 1 : 0;
}

// Signatures leave out the exec env, which the runtime passes first. The arrays need static
// storage, since the runtime keeps pointing at them.
NativeSymbol gLane[] = {
    {"error", reinterpret_cast<void*>(laneError), "(ii)", nullptr},
    {"fuel_check", reinterpret_cast<void*>(fuelCheck), "()", nullptr},
};
NativeSymbol gJob[] = {
    {"cancelled", reinterpret_cast<void*>(jobCancelled), "()i", nullptr},
};

}  // namespace

bool registerLaneNatives() {
  // The static makes this run once, even with several threads calling, and a failure is remembered
  // rather than retried. The counts 2 and 1 must match the arrays above.
  static const bool done = wasm_runtime_register_natives("rive_lane_v1", gLane, 2) &&
                           wasm_runtime_register_natives("rive_job_v1", gJob, 1) && registerWorkerNatives();
  return done;
}

}  // namespace rive
