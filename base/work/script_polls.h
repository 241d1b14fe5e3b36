// What a work pump asks of the WebAssembly script host: whether the thread is
// inside a module call (WasmScriptingVM::isInsideModuleCall), a turn for the
// lanes' job pool (helpLaneJobs), the lane and completion polls of the current
// owner's VMs (WasmScriptingVM::pollLanes, pollCompletions) and forgetting an
// owner's poll lists (WasmScriptingVM::forgetOwnerPolls).
//
// script_polls.cpp defines them weakly as a host with no VMs would answer; the
// script host's own definitions replace them when it is linked.
#pragma once

#include <cstdint>

namespace ulvo {

bool wasmInsideModuleCall();
void wasmHelpLaneJobs();
void wasmPollLanes();
void wasmPollCompletions();
void wasmForgetOwnerPolls(uint64_t owner);

}  // namespace ulvo
