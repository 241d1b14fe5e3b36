#include "signal_wait.h"

#include <algorithm>
#include <cmath>

namespace rive {

rcp<SharedSignal> lookupSignal(uint32_t handle, uint64_t owner) {
  rcp<SharedObject> found = lookupSharedObject(handle, SharedKind::signal, owner);
  return rcp<SharedSignal>(static_cast<SharedSignal*>(found.release()));
}

namespace {
// Complete by the signal: its sequence passed the seen value, or it is gone
// and was missing from the start or the wait has no deadline to run to.
bool settledBySignal(const SignalWait& wait, double& value) {
  rcp<SharedSignal> signal = lookupSignal(wait.handle, wait.owner);
  if (signal && signal->sequence() > wait.seen) {
    value = double(signal->sequence());
    return true;
  }
  if (!signal && (wait.missingAtStart || wait.deadline == INT64_MAX)) {
    value = kSignalGone;
    return true;
  }
  return false;
}
}  // namespace

SignalWait makeSignalWait(uint32_t id, uint64_t owner, uint32_t handle, const SharedSignal* signal, double seen,
                          double timeoutSeconds) {
  SignalWait w;
  w.id = id;
  w.owner = owner;
  w.handle = handle;
  w.seen = !(seen > 0) ? 0 : seen >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(seen);
  w.start = steadyNowNs();
  if (!(timeoutSeconds > 1e9)) {
    const double ns = std::max(timeoutSeconds, 0.0) * 1e9;
    w.deadline = ns >= double(INT64_MAX - w.start) ? INT64_MAX - 1 : w.start + int64_t(ns);
  }
  w.missingAtStart = handle != 0 && !signal;
  return w;
}

double waitSignal(const SignalWait& wait) {
  rcp<SharedSignal> signal = wait.handle ? lookupSignal(wait.handle, wait.owner) : nullptr;
  if (!signal) return kSignalGone;
  EventCount& wakeup = threadWakeup();
  signal->addWaiter(&wakeup);
  double result;
  for (;;) {
    // The counter is read before the check, so a notify after it wakes us.
    const uint32_t noted = wakeup.value();
    const int64_t now = steadyNowNs();
    if (settledBySignal(wait, result)) break;
    if (now >= wait.deadline) {
      result = kSignalTimedOut;
      break;
    }
    wakeup.wait(noted, wait.deadline);
  }
  signal->removeWaiter(&wakeup);
  return result;
}

bool pollSignalWait(const SignalWait& wait, int64_t now, double& value) {
  if (wait.handle && settledBySignal(wait, value)) return true;
  if (now >= wait.deadline) {
    value = kSignalTimedOut;
    return true;
  }
  return false;
}

}  // namespace rive
