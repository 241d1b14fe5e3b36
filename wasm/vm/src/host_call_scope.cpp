// The guard around every call into a module: nesting counts, the budget of
// calls made on the script's behalf, and the clean-up of what the outermost
// call left open.
#include "gpu_natives.h"
#include "shared_objects.h"
#include "wasm_scripting_vm.h"

#include <cstdio>

namespace rive {

namespace {
thread_local int32_t tModuleCallNesting = 0;
}

bool WasmScriptingVM::isInsideModuleCall() { return tModuleCallNesting != 0; }

HostCallScope::HostCallScope(WasmScriptingVM* vm, bool userCall) : m_vm(vm) {
  ++tModuleCallNesting;
  bool outermost = vm->callDepth++ == 0;
  if (outermost) vm->timeoutReported = vm->scriptErrorThrown = false;
  if (userCall) {
    if (vm->hostBudget && !vm->watchdogArmed && vm->callTimeoutMs > 0) {
      vm->armWatchdog(vm->currentExecEnv);
      m_armedWatchdog = true;
    }
    m_armedLaneDeadline = vm->armLaneDeadline();
  }
  if (outermost) {
    m_frameMark = vm->canvasFrameCounter;
    m_passMark = gpuPassMark(vm);
  }
}

HostCallScope::~HostCallScope() {
  --tModuleCallNesting;
  if (m_armedLaneDeadline) m_vm->endLaneDeadline();
  if (m_armedWatchdog) m_vm->disarmWatchdog();
  if (--m_vm->callDepth != 0) return;
  // A region lock never outlives the call that took it.
  if (heldRegionHandle()) releaseHeldRegion();
  std::vector<uint32_t> frames = m_vm->takeOpenCanvasFrames(m_frameMark);
  for (uint32_t canvas : frames) m_vm->canvasEndFrame(canvas);
  if (!frames.empty())
    std::fprintf(stderr, "Canvas frame left open at script return. Call endFrame() before returning.\n");
  if (m_passMark) finishGpuPassesFrom(m_vm, m_passMark);
}

uint64_t WasmScriptingVM::beginCanvasFrame(uint32_t canvasHandle) {
  uint64_t sequence = canvasFrameCounter++;
  openCanvasFrames.push_back({sequence, canvasHandle});
  return sequence;
}

std::vector<uint32_t> WasmScriptingVM::takeOpenCanvasFrames(uint64_t mark) {
  std::vector<uint32_t> taken;
  std::vector<OpenCanvasFrame> kept;
  for (const OpenCanvasFrame& f : openCanvasFrames)
    (f.sequence >= mark ? taken.push_back(f.canvas) : kept.push_back(f));
  openCanvasFrames = std::move(kept);
  return taken;
}

}  // namespace rive
