// The lists of VMs that the work pump serves: completions to deliver and lanes
// to service, per work owner (the engine whose work the thread does) or, with
// no owner, per thread. A VM binds to the first list it joins, for its life.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace rive {

class WasmScriptingVM;

class VMPollList {
 public:
  explicit VMPollList(std::shared_ptr<std::recursive_mutex> m) : mutex(std::move(m)) {}
  static void add(std::shared_ptr<VMPollList>& ref, const std::shared_ptr<VMPollList>& current, WasmScriptingVM* vm);
  static void remove(const std::shared_ptr<VMPollList>& ref, WasmScriptingVM* vm);
  bool contains(WasmScriptingVM* vm) const;

  std::shared_ptr<std::recursive_mutex> mutex;  // shared by an owner's (or thread's) two lists
  std::vector<WasmScriptingVM*> vms;
};

// The calling thread's current lists.
std::shared_ptr<VMPollList> currentCompletionList();
std::shared_ptr<VMPollList> currentLaneList();

}  // namespace rive
