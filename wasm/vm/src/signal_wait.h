// Waits on shared signals: a wait completes when the signal's sequence
// passes the value the waiter saw (with the new sequence), at its deadline
// (-1) or when the signal is gone (-3). Blocking waits sleep on the thread's
// wake-up counter; polled waits are checked by their owner.
#pragma once

#include "shared_objects.h"

#include <cstdint>

namespace rive {

struct SignalWait {
  uint32_t id = 0;
  uint64_t owner = 0;
  uint32_t handle = 0;
  uint64_t seen = 0;
  int64_t deadline = INT64_MAX;  // steady-clock ns; INT64_MAX for none
  int64_t start = 0;
  bool missingAtStart = false;  // a handle whose signal was not found
};

constexpr double kSignalTimedOut = -1, kSignalGone = -3;

// Seen values not above 0 count as 0 and those from 2^64 as the largest;
// timeouts above 1e9 seconds give no deadline, negative ones count as 0.
SignalWait makeSignalWait(uint32_t id, uint64_t owner, uint32_t handle, const SharedSignal* signal, double seen,
                          double timeoutSeconds);
rcp<SharedSignal> lookupSignal(uint32_t handle, uint64_t owner);
// Blocks the calling thread until the wait completes; answers its value.
double waitSignal(const SignalWait& wait);
// Whether the wait is complete at `now`, with its value; never blocks.
bool pollSignalWait(const SignalWait& wait, int64_t now, double& value);

}  // namespace rive
