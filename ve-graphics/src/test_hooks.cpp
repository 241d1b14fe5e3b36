// The test hooks: gated by ULVOVE_TEST_HOOKS, read afresh at every call, they
// let a test drive the device-loss and reload paths of the frame loop.
#include "graphic.h"

using namespace ulvove;

extern "C" {

// Passing the gate and a successful store are all that 1 means here; the failure itself comes at a
// later readback.
ULVOVE_API int32_t ulvove_debug_fail_next_readback(int32_t reason) {
  if (!testHooksAllowed("ulvove_debug_fail_next_readback")) {
    return 0;
  }
  // The reason is stored before the flag is raised, so whoever sees the flag also finds the reason
  // that belongs to it.
  process().failReadbackReason.store(reason);
  process().failNextReadback.store(true);
  return 1;
}

ULVOVE_API int32_t ulvove_debug_fail_next_reload(void) {
  if (!testHooksAllowed("ulvove_debug_fail_next_reload")) {
    return 0;
  }
  process().failNextReload.store(true);
  return 1;
}

ULVOVE_API int32_t ulvove_debug_force_tracing(int32_t on) {
  if (!testHooksAllowed("ulvove_debug_force_tracing")) {
    return 0;
  }
  // The answer is 1 for switching off as well: it says the request was taken, not what the state
  // now is.
  process().forceTracing.store(on != 0);
  return 1;
}

ULVOVE_API int32_t ulvove_debug_hang_gpu(UlvoveGraphic* g) {
  // The gate is asked before the pointers are looked at, so a closed gate reports its refusal even
  // for a null graphic.
  if (!testHooksAllowed("ulvove_debug_hang_gpu") || !g || !g->engine) {
    return 0;
  }
  UlvoScene_DebugHoldD3D12Fence(g->engine, 1);
  return 1;
}

ULVOVE_API int32_t ulvove_debug_inject_d3d11_loss(UlvoveGraphic* g, uint32_t mode) {
  // Modes other than 1 and 2 stop here, so the narrowing cast below cannot change the value.
  if (!testHooksAllowed("ulvove_debug_inject_d3d11_loss") || !g || !g->engine || (mode != 1 && mode != 2)) {
    return 0;
  }
  UlvoScene_DebugInjectD3D11Loss(g->engine, static_cast<int32_t>(mode));
  return 1;
}

ULVOVE_API int32_t ulvove_debug_remove_d3d11(UlvoveGraphic* g) {
  if (!testHooksAllowed("ulvove_debug_remove_d3d11") || !g || !g->engine) {
    return 0;
  }
  UlvoScene_DebugReportD3D11Removed(g->engine);
  return 1;
}

ULVOVE_API int32_t ulvove_debug_rewind_counts(UlvoveGraphic* g, int64_t* resets, int64_t* reloads, int64_t* rebuilds) {
  // All three counters are wanted together; with one pointer missing, none is written.
  if (!testHooksAllowed("ulvove_debug_rewind_counts") || !g || !g->engine || !resets || !reloads || !rebuilds) {
    return 0;
  }
  *resets = g->resets;
  *reloads = g->reloads;
  *rebuilds = g->rebuilds;
  return 1;
}

}  // extern "C"
