// Answers of a WebAssembly script host that has made no VM (see script_polls.h).
#include "script_polls.h"

namespace ulvo {

__attribute__((weak)) bool wasmInsideModuleCall() { return false; }
__attribute__((weak)) void wasmHelpLaneJobs() {}
__attribute__((weak)) void wasmPollLanes() {}
__attribute__((weak)) void wasmPollCompletions() {}
__attribute__((weak)) void wasmForgetOwnerPolls(uint64_t) {}

}  // namespace ulvo
