// rive::WasmProcessor: the audio processor, a lane of the processors module
// whose code makes sound. It is initialised once on the processor pool,
// where its entry export learns the audio format, and then renders on the
// audio engine's thread: one "__rive_processor_process" call per block of
// at most 1024 frames, each under a time budget, mixed into the runtime
// engine's output. A processor that fails or is stopped renders silence.
// With the offline audio settings on it takes their format, joins no mix and
// is rendered by the host that renders offline.
#pragma once

#include "wasm_lane.h"
#include "watchdog.h"

#include "rive/audio/audio_engine.hpp"

#include <atomic>
#include <mutex>

namespace rive {

class WasmProcessor : public JobTask, public WasmLane {
 public:
  struct Format {
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    uint32_t blockFrames = 1024;
  };
  // `blockBudget` in blocks' worth of time; 0: none.
  WasmProcessor(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input, uint64_t owner,
                Format format, uint32_t blockBudget, rcp<AudioEngine> engine);
  ~WasmProcessor() override;

  // The initialisation, on the processor pool.
  void run() override;
  void cancelHook() override { interrupt(); }
  // 0 starting, 1 running, 3 failed, 4 stopped.
  int32_t state() const override { return m_state.load(); }
  // Leaves the mix (waiting for a block in progress) and ends the instance.
  void stop() override;
  bool isFinished() const override { return state() >= 2; }

  // Fills `frames` frames of the format's channels: blocks of the processor
  // while it runs, silence from the first that fails on. The audio thread's
  // (or, offline, the host's) call.
  void render(float* out, uint64_t frames, uint64_t position);
  const Format& format() const { return m_format; }
  // Failed, with `text` as its error, before it was queued.
  void failAtStart(const std::string& text);

 private:
  bool init();
  bool processBlock(float* out, uint32_t frames, uint64_t position);
  // Frames one call to the module; false when it failed.
  bool budgetedCall(wasm_function_inst_t function, uint32_t argc, uint32_t* cells, uint32_t ms, bool& expired);
  void leaveMix();

  Format m_format;
  uint32_t m_blockBudget;
  std::atomic<int32_t> m_state{0};
  WatchdogSlot* m_slot = nullptr;
  wasm_exec_env_t m_env = nullptr;
  bool m_firstBlockDone = false;
  wasm_function_inst_t m_process = nullptr, m_frameMinor = nullptr;
  rcp<AudioEngine> m_engine;
  std::mutex m_mutex;  // joining and leaving the mix
  rcp<AudioRenderer> m_renderer;
  rcp<AudioSound> m_sound;  // the renderer's place in the mix
};

// A processor of the entry with the input in the runtime engine's format
// (48000 Hz, 2 channels, 1024-frame blocks where it gives none), queued on
// `pool`; none for an entry past the module's count. Without an engine it
// has failed at once.
rcp<WasmProcessor> startProcessorLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                      uint32_t blockBudget, TaskPool& pool);
rcp<WasmProcessor> startProcessorLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                      uint32_t blockBudget);
bool anyProcessorStarting(const WasmLaneGroup& group);
// Cancels those not yet initialised, stops every one and drops the group's
// references.
void destroyProcessorLanes(WasmLaneGroup& group, TaskPool& pool);
void destroyProcessorLanes(WasmLaneGroup& group);

}  // namespace rive
