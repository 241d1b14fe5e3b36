/*
 * Runs a module's sound-making code as a voice in the engine's mix, from start to teardown.
 * startProcessorLane queues a processor in state 0; run then instantiates the module, tells it the
 * format, joins the mix and moves to state 1. From there render cuts each request into blocks and
 * processBlock calls the module for each. The atomic state is shared by the pool, the rendering
 * thread and whoever calls stop; it only moves forward, and 3 and 4 are final. The mutex covers
 * joining and leaving the mix and the teardown that goes with them.
 */
#include "audio_processor.h"

#include "shared_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {

namespace {

constexpr uint32_t kProcessorStack = 262144;
// Given afresh to the input preparation, the entry call and the free call, so these may take up to
// 3000 ms together. Instantiation is outside it, as the watchdog slot needs the exec env first.
constexpr uint32_t kInitBudgetMs = 1000;

// The processor's place in the engine's mix; it holds the processor until
// the mix lets it go.
class ProcessorRenderer : public AudioRenderer {
 public:
  explicit ProcessorRenderer(rcp<WasmProcessor> processor) : m_processor(std::move(processor)) {}
  void render(float* out, uint64_t frames, uint64_t position) override { m_processor->render(out, frames, position); }

 private:
  // The processor's m_renderer points back here, which makes a reference cycle. leaveMix breaks it
  // by clearing that field; otherwise neither count could reach zero.
  rcp<WasmProcessor> m_processor;
};

// Arguments travel in 32-bit cells, so an f64 fills two. The copy avoids writing a double through
// a pointer aligned for only 4 bytes.
void putF64(uint32_t* cells, double value) { std::memcpy(cells, &value, 8); }

}  // namespace

WasmProcessor::WasmProcessor(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input,
                             uint64_t owner, Format format, uint32_t blockBudget, rcp<AudioEngine> engine)
    : WasmLane(std::move(module), entry, std::move(input), owner),
      m_format(format),
      m_blockBudget(blockBudget),
      m_engine(std::move(engine)) {}

// An offline processor never has an m_sound, so stop leaves its slot for here. This body runs
// before the WasmLane destructor, so the slot goes before the lane.
WasmProcessor::~WasmProcessor() {
  // In the mix the renderer would still hold this processor: it has left.
  if (m_slot) m_slot->destroy();
}

// A plain store is enough, since startProcessorLane calls this instead of queueing and no other
// thread runs the processor.
void WasmProcessor::failAtStart(const std::string& text) {
  setError(text);
  m_state = 3;
}

bool WasmProcessor::budgetedCall(wasm_function_inst_t function, uint32_t argc, uint32_t* cells, uint32_t ms,
                                 bool& expired) {
  if (m_slot && ms) m_slot->arm(ms);
  if (cancelRequested()) interrupt();
  const bool ok = callExport(function, argc, cells);
  // Disarmed straight after the call, so that the budget cannot run out on later work.
  expired = m_slot && m_slot->disarm();
  return ok;
}

bool WasmProcessor::init() {
  if (!instantiate(kProcessorStack)) return false;
  // The exec env, which the lane keeps to itself, for the watchdog slot.
  wasm_module_inst_t instance;
  takeInstance(instance, m_env);
  adoptInstance(instance, m_env);
  if (m_slot) m_slot->destroy();
  m_slot = WatchdogSlot::create(m_env);

  bool expired = false;
  m_slot->arm(kInitBudgetMs);
  if (cancelRequested()) interrupt();
  uint32_t offset = 0, length = 0;
  bool ok = prepareInput(false, offset, length);
  expired = m_slot->disarm();
  if (ok) {
    wasm_function_inst_t entry = checkExport(m_module->entryExports[m_entry].c_str(), 6, 6, false);
    // Six cells for five arguments: offset, length, the sample rate as f64 in cells 2 and 3, block
    // frames and channels. The two zeros only hold the place of the rate.
    uint32_t cells[6] = {offset, length, 0, 0, m_format.blockFrames, m_format.channels};
    putF64(cells + 2, double(m_format.sampleRate));
    ok = entry && budgetedCall(entry, 6, cells, kInitBudgetMs, expired);
  }
  if (ok) {
    // The input buffer is freed once the entry returns, so the entry must copy whatever it wants
    // to keep.
    wasm_function_inst_t release = checkExport("__rive_lane_free", 1, 6, false);
    uint32_t cells[6] = {offset};
    ok = release && budgetedCall(release, 1, cells, kInitBudgetMs, expired);
  }
  if (!ok) {
    failFromTrap(expired ? "processor init overran its budget" : "");
    return false;
  }
  m_process = checkExport("__rive_processor_process", 3, 3, false);
  m_frameMinor = checkExport("__riveFrameMinor", 0, 1, true);
  return m_process && !hasError();
}

void WasmProcessor::run() {
  WasmLane* previous = setCurrentWasmLane(this);
  bool ok = m_state.load() == 0 && init();
  setCurrentWasmLane(previous);
  if (heldRegionHandle()) releaseHeldRegion();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The state is read again under the mutex because stop may have come during init. stop sets 4
    // before it locks, so either this sees 4 and does not join, or stop finds m_sound and takes it
    // out.
    if (ok && m_engine && m_state.load() == 0) {
      m_renderer = make_rcp<ProcessorRenderer>(ref_rcp(this));
      // The mix may call render from here on, while the state is still 0; render then writes
      // silence until the exchange below sets 1.
      m_sound = m_engine->addRenderer(m_renderer);
      if (!m_sound) {
        setError("processor could not join the audio mix");
        ok = false;
      }
    }
  }
  int32_t starting = 0;
  // The first of initialised, failed and stopped wins.
  if (!m_state.compare_exchange_strong(starting, ok ? 1 : 3) || !ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    leaveMix();
    if (m_slot) m_slot->destroy();
    m_slot = nullptr;
    releaseInstance();
  }
}

// Under the processor mutex.
void WasmProcessor::leaveMix() {
  // Does nothing without a sound, so run and stop may both get here. Clearing the renderer can
  // drop the last reference to this processor, so the caller must hold one.
  if (m_sound && m_engine) m_engine->removeSound(m_sound.get());
  m_sound = nullptr;
  m_renderer = nullptr;
}

void WasmProcessor::stop() {
  int32_t state = m_state.load();
  // A failed exchange reloads the state, so the loop ends once it is final: a processor that
  // failed stays 3 and keeps reporting failure after a stop.
  while (state < 2 && !m_state.compare_exchange_weak(state, 4)) {
  }
  rcp<WasmProcessor> kept = ref_rcp(this);  // the mix may hold the last other reference
  // Declared after kept and so destroyed before it: the mutex is unlocked before the processor can
  // be deleted.
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a processor in the mix is done with its instance: a starting one
  // cleans up after its initialisation.
  if (m_sound) {
    leaveMix();
    // The slot is tied to the exec env, so it goes before the instance is released.
    if (m_slot) m_slot->destroy();
    m_slot = nullptr;
    releaseInstance();
  }
  m_engine = nullptr;
}

bool WasmProcessor::processBlock(float* out, uint32_t frames, uint64_t position) {
  uint32_t ms = 0;
  if (m_blockBudget) {
    // The time the block lasts, times the budget, rounded up: 2 blocks' worth for 1024 frames at
    // 48000 Hz is 42.67, so 43 ms. The first block gets at least 100 ms, and the upper bound keeps
    // the cast in range.
    const double budget = std::ceil(double(m_blockBudget) * 1000.0 * frames / m_format.sampleRate);
    ms = uint32_t(std::min(std::max(budget, m_firstBlockDone ? 1.0 : 100.0), 4294967295.0));
  }
  m_firstBlockDone = true;
  // One budget covers the block's process call and its frame-minor call.
  if (m_slot && ms) m_slot->arm(ms);
  uint32_t cells[3] = {frames};
  putF64(cells + 1, double(position));
  bool ok = callExport(m_process, 3, cells);
  if (ok) {
    // The call has replaced cells[0] with the address of the module's interleaved 32-bit samples.
    // 1024 stereo frames are 8192 bytes, and the whole range must lie in the module's memory
    // before it is copied.
    const uint64_t bytes = uint64_t(frames) * m_format.channels * 4;
    wasm_module_inst_t inst = instance();
    ok = wasm_runtime_validate_app_addr(inst, cells[0], bytes);
    if (ok) std::memcpy(out, wasm_runtime_addr_app_to_native(inst, cells[0]), size_t(bytes));
  }
  // Runs after the copy, since module code may overwrite the block it returned.
  if (ok && m_frameMinor) ok = callExport(m_frameMinor, 0, cells);
  const bool expired = m_slot && m_slot->disarm();
  if (!ok) failFromTrap(expired ? "processor overran its block budget on " + m_module->engineMode : std::string());
  return ok;
}

// Must not lock m_mutex: stop holds it while leaving the mix waits for the block in progress. The
// state is read before each block, so a stop takes effect at the next one.
void WasmProcessor::render(float* out, uint64_t frames, uint64_t position) {
  WasmLane* previous = setCurrentWasmLane(this);
  uint64_t done = 0;
  while (m_state.load() == 1 && done < frames) {
    // With 1024-frame blocks, 2500 frames are rendered as 1024, 1024 and 452.
    const uint32_t n = uint32_t(std::min<uint64_t>(m_format.blockFrames, frames - done));
    if (!processBlock(out + done * m_format.channels, n, position + done) || hasError()) {
      int32_t state = m_state.load();
      while (state < 2 && !m_state.compare_exchange_weak(state, 3)) {
      }
      break;
    }
    done += n;
  }
  setCurrentWasmLane(previous);
  if (done < frames && heldRegionHandle()) releaseHeldRegion();
  // Silences everything after the last good block, including what a failing block has copied. If
  // the second of those blocks fails in stereo, samples 2048 to 4999 become 0; after a full render
  // the range is empty.
  std::fill(out + done * m_format.channels, out + frames * m_format.channels, 0.0f);
}

rcp<WasmProcessor> startProcessorLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                      uint32_t blockBudget, TaskPool& pool) {
  // Widened to 64 bits so that a large unsigned entry cannot turn negative in the comparison.
  if (!group.module || int64_t(entry) >= group.module->entryCount) return nullptr;
  WasmProcessor::Format format;
  rcp<AudioEngine> engine;
  const OfflineAudioSettings offline = offlineAudioSettings();
  if (offline.enabled) {
    // None may be 0: the rate is a divisor, and blocks of 0 frames would keep render looping
    // without progress.
    format = {std::max(offline.sampleRate, 1u), std::max(offline.channels, 1u), std::max(offline.blockFrames, 1u)};
    blockBudget = 0;
  } else if ((engine = AudioEngine::Runtime())) {
    format.sampleRate = engine->sampleRate();
    format.channels = engine->channels();
  }
  // Must be worked out before the engine is moved into the processor, which leaves this pointer
  // null.
  const bool queued = engine || offline.enabled;
  auto processor = make_rcp<WasmProcessor>(group.module, entry, std::move(input), group.owner, format, blockBudget,
                                           std::move(engine));
  // A processor that fails at once is listed too, so the group's owner can read its state and
  // error.
  group.processors.push_back(processor);
  if (queued)
    pool.submit(processor);
  else
    processor->failAtStart("real time audio has no audio engine");
  return processor;
}

rcp<WasmProcessor> startProcessorLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                      uint32_t blockBudget) {
  return startProcessorLane(group, entry, std::move(input), blockBudget, processorTaskPool());
}

bool anyProcessorStarting(const WasmLaneGroup& group) {
  return std::any_of(group.processors.begin(), group.processors.end(),
                     [](const rcp<WasmProcessor>& p) { return p->state() == 0; });
}

void destroyProcessorLanes(WasmLaneGroup& group, TaskPool& pool) {
  // Every waiting processor is cancelled before any is stopped, because stop can block on a block
  // in progress.
  for (const rcp<WasmProcessor>& p : group.processors)
    if (p->state() == 0) pool.cancel(p.get());
  for (const rcp<WasmProcessor>& p : group.processors) p->stop();
  group.processors.clear();
  group.module.reset();
}

void destroyProcessorLanes(WasmLaneGroup& group) { destroyProcessorLanes(group, processorTaskPool()); }

}  // namespace rive
