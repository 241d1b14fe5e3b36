// Poll lists, completions and lane polling, and the work pump's entry points.
#include "poll_list.h"
#include "task_pool.h"

#include "script_polls.h"
#include "wasm_scripting_vm.h"
#include "work_queue.h"

#include <algorithm>
#include <unordered_map>

namespace rive {

namespace {

struct OwnerPollLists {
  std::shared_ptr<std::recursive_mutex> mutex;
  std::shared_ptr<VMPollList> completions, lanes;
};

OwnerPollLists makeLists() {
  auto m = std::make_shared<std::recursive_mutex>();
  return {m, std::make_shared<VMPollList>(m), std::make_shared<VMPollList>(m)};
}

// Guards the owner map alone. The contents of the lists have their own mutex, which makeLists
// shares between the two lists of a pair.
std::mutex& ownerPollListsMutex() {
  static auto* m = new std::mutex;  // never freed
  return *m;
}
std::unordered_map<uint64_t, OwnerPollLists>& ownerPollListsMap() {
  static auto* map = new std::unordered_map<uint64_t, OwnerPollLists>;
  return *map;
}

// The thread's pair goes away with the thread, but a VM that joined one of the lists keeps it
// alive through its own shared pointer.
OwnerPollLists& threadLists() {
  thread_local OwnerPollLists lists = makeLists();
  return lists;
}

// Returns a copy, so the caller's lists stay valid after the lock is released and even if
// forgetOwnerPolls erases the entry. Owner 0 means no owner and selects the thread's lists.
OwnerPollLists currentLists() {
  uint64_t owner = currentWorkOwner();
  if (!owner) return threadLists();
  std::lock_guard<std::mutex> lock(ownerPollListsMutex());
  auto [it, inserted] = ownerPollListsMap().try_emplace(owner);
  if (inserted) it->second = makeLists();
  return it->second;
}

// Serves each VM of the list that is still listed when its turn comes.
template <typename Serve>
void pollList(const std::shared_ptr<VMPollList>& list, Serve serve) {
  // Held while the VMs are served, so the mutex has to be recursive: runCompletions removes its VM
  // from this same list on the same thread.
  std::lock_guard<std::recursive_mutex> lock(*list->mutex);
  // Serving changes the list, so the loop walks a copy. A VM that left during an earlier turn is
  // just compared by address and not called.
  std::vector<WasmScriptingVM*> copy = list->vms;
  for (WasmScriptingVM* vm : copy)
    if (list->contains(vm)) serve(vm);
}

constexpr uint64_t kLaneResultBudget = 8u << 20;

}  // namespace

std::shared_ptr<VMPollList> currentCompletionList() { return currentLists().completions; }
std::shared_ptr<VMPollList> currentLaneList() { return currentLists().lanes; }

void VMPollList::add(std::shared_ptr<VMPollList>& ref, const std::shared_ptr<VMPollList>& current,
                     WasmScriptingVM* vm) {
  // The first call binds the VM; later calls ignore the current list, even on another thread or
  // under another owner.
  if (!ref) ref = current;
  std::lock_guard<std::recursive_mutex> lock(*ref->mutex);
  if (!ref->contains(vm)) ref->vms.push_back(vm);
}

// Keeps the reference itself, so the next add puts the VM back on the same list. A VM that never
// joined one has nothing to remove.
void VMPollList::remove(const std::shared_ptr<VMPollList>& ref, WasmScriptingVM* vm) {
  if (!ref) return;
  std::lock_guard<std::recursive_mutex> lock(*ref->mutex);
  ref->vms.erase(std::remove(ref->vms.begin(), ref->vms.end(), vm), ref->vms.end());
}

bool VMPollList::contains(WasmScriptingVM* vm) const { return std::find(vms.begin(), vms.end(), vm) != vms.end(); }

void WasmScriptingVM::postCompletion(std::function<void()> completion) {
  // The VM joins the list when its queue turns from empty to filled, which spares later posts the
  // lookup.
  if (completions.empty()) VMPollList::add(completionListRef, currentCompletionList(), this);
  completions.push_back(std::move(completion));
}

void WasmScriptingVM::runCompletions() {
  // Inside a module call nothing runs. The VM stays listed, and a later poll tries again.
  if (callDepth != 0 || completions.empty()) return;
  // Leaving the list and emptying the queue come before the calls. A completion that posts another
  // then finds an empty queue, joins the list again and is served by a later poll.
  VMPollList::remove(completionListRef, this);
  std::vector<std::function<void()>> queue = std::move(completions);
  completions.clear();
  for (auto& completion : queue) completion();
}

void WasmScriptingVM::pollCompletions() {
  pollList(currentCompletionList(), [](WasmScriptingVM* vm) { vm->runCompletions(); });
}

void WasmScriptingVM::pollLanes() {
  pollList(currentLaneList(), [](WasmScriptingVM* vm) {
    vm->pollLaneWatches();
    vm->serviceLaneGroups();
  });
}

// Drops the map's hold on the lists. VMs bound to them keep them, while a later lookup for the
// same owner makes a new pair.
void WasmScriptingVM::forgetOwnerPolls(uint64_t owner) {
  std::lock_guard<std::mutex> lock(ownerPollListsMutex());
  ownerPollListsMap().erase(owner);
}

void WasmScriptingVM::registerForLanePolling() { VMPollList::add(laneListRef, currentLaneList(), this); }

uint32_t WasmScriptingVM::addLaneWatch(LaneWatchCheck check) {
  uint32_t id = nextWatchId++;
  laneWatches.push_back({id, std::move(check)});
  return id;
}

void WasmScriptingVM::cancelLaneWatch(uint32_t id) {
  laneWatches.erase(
      std::remove_if(laneWatches.begin(), laneWatches.end(), [&](const LaneWatch& w) { return w.id == id; }),
      laneWatches.end());
}

// Asks each watch whether it is done: 0 keeps it, 2 is a finished result weighed against the byte
// budget, and another value wakes at once. A check must not add or cancel watches, because the
// loop walks laneWatches and then replaces it.
void WasmScriptingVM::pollLaneWatches() {
  uint64_t used = 0;
  bool counted = false;
  std::vector<LaneWatch> kept;
  std::vector<std::pair<uint32_t, int32_t>> woken;
  for (LaneWatch& w : laneWatches) {
    int32_t value = 0;
    uint64_t bytes = 0;
    int done = w.check(value, bytes);
    // With results of 5, 4 and 2 MiB, the first goes, the second would make 9 and waits, and the
    // third fits at 7. A result held back has its check called again on the next poll, so the
    // check must be able to report it again.
    if (done == 2) {
      // The first finished result of a poll always goes; later ones while they fit.
      if (counted && used + bytes > kLaneResultBudget)
        done = 0;
      else {
        used += bytes;
        counted = true;
      }
    }
    if (done)
      woken.push_back({w.id, value});
    else
      kept.push_back(std::move(w));
  }
  laneWatches = std::move(kept);
  // The wake-ups are queued as completions, so the module is entered when no module call is
  // running, not from within this poll.
  for (auto [id, value] : woken)
    postCompletion([this, id = id, value = value] {
      double args[3] = {double(luauState), double(id), double(value)}, ignored = 0;
      callExportNumbers("host_lane_wake", args, 3, &ignored);
    });
}

// Lanes that have not been created count as idle.
bool WasmScriptingVM::hasPendingAsyncWork() const {
  return !pendingDecodes.empty() || !completions.empty() || !laneWatches.empty() ||
         (jobLanes && anyJobPending(*jobLanes)) || (workerLanes && anyWorkerDue(*workerLanes)) ||
         (processorLanes && anyProcessorStarting(*processorLanes));
}

}  // namespace rive

// The work pump's entry points (they replace the weak ones of script_polls.cpp).
namespace ulvo {
bool wasmInsideModuleCall() { return rive::WasmScriptingVM::isInsideModuleCall(); }
void wasmHelpLaneJobs() { rive::helpLaneJobs(); }
// Lane polling may queue wake-ups, which reach the module through a completion poll.
void wasmPollLanes() { rive::WasmScriptingVM::pollLanes(); }
void wasmPollCompletions() { rive::WasmScriptingVM::pollCompletions(); }
void wasmForgetOwnerPolls(uint64_t owner) { rive::WasmScriptingVM::forgetOwnerPolls(owner); }
}  // namespace ulvo
