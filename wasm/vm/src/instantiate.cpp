// Instantiation of a script module into its VM, the per-instance record with
// its export cache, the start-up hook, and the Luau start-up, registration
// and require through the module's host_ exports.
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <cstdio>
#include <cstring>

namespace rive {

namespace {

// Set only around wasm_runtime_instantiate in instantiateWasmModule. It lets natives and the
// start-up hook on this thread find the VM before an exec env carries it as user data.
thread_local WasmScriptingVM* tInstantiating = nullptr;
thread_local const std::function<void(const char*, size_t)>* tInstantiatingPrint = nullptr;
std::once_flag gHookOnce;

int callCells(WasmScriptingVM& vm, const char* name, std::initializer_list<uint32_t> cells, uint32_t* result) {
  uint32_t ignored = 0;
  return vm.callExport(name, uint32_t(cells.size()), cells.begin(), result ? result : &ignored);
}

// The runtime's start-up hook: start-up functions of the VM being
// instantiated on this thread run under its budget.
int wasmExecEnvHook(wasm_exec_env_t env, int32_t active, void*) {
  WasmScriptingVM* vm = tInstantiating;
  if (!vm) return 0;
  if (active) {
    auto* owner = static_cast<WasmScriptingVM*>(wasm_runtime_get_user_data(env));
    // True when the VM that owns this env already has its watchdog on it, so that the hook does
    // not arm a second one.
    bool watched = owner && owner->watchdogArmed && owner->watchdogSlot && owner->watchdogSlot->execEnv == env;
    if (vm->hostBudget && !watched && !vm->watchdogArmed && vm->isBounded()) vm->armWatchdog(env);
    vm->armLaneDeadline();
    vm->currentExecEnv = env;
  } else {
    vm->currentExecEnv = nullptr;
    if (vm->laneDeadlineArmed) vm->endLaneDeadline();
    // Disarmed only when the slot names this env, so a watchdog armed for another env keeps
    // running.
    if (vm->watchdogArmed && vm->watchdogSlot && vm->watchdogSlot->execEnv == env) vm->disarmWatchdog();
  }
  // A module with the fuel exports gets its arm export called on the way in and its end export on
  // the way out, with the call timeout in the first cell. With an exception pending on the
  // instance neither is called.
  if (vm->fuel && vm->callTimeoutMs >= 1) {
    wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
    wasm_function_inst_t arm = wasm_runtime_lookup_function(inst, "__riveFuelArm");
    wasm_function_inst_t end = wasm_runtime_lookup_function(inst, "__riveFuelEnd");
    if (arm && end && !wasm_runtime_get_exception(inst)) {
      uint32_t cells[4] = {uint32_t(vm->callTimeoutMs)};
      wasm_runtime_call_wasm(env, active ? arm : end, 4, cells);
    }
  }
  return 0;
}

}  // namespace

WasmScriptingVM* vmBeingInstantiated() { return tInstantiating; }
const std::function<void(const char*, size_t)>* threadPrintCallback() { return tInstantiatingPrint; }

WasmScriptingVM* vmFromExecEnv(wasm_exec_env_t env) {
  if (!env) return nullptr;
  // User data is set only once instantiation has succeeded; until then the VM being instantiated
  // on this thread stands in.
  if (auto* vm = static_cast<WasmScriptingVM*>(wasm_runtime_get_user_data(env))) return vm;
  WasmScriptingVM* vm = tInstantiating;
  // Natives called by the start-up code run before instantiation returns.
  if (vm && vm->instanceRecord) vm->instanceRecord->instance = wasm_runtime_get_module_inst(env);
  return vm;
}

wasm_function_inst_t WasmInstanceRecord::findExport(const char* name) {
  // The multiplied address keeps its top 6 bits, so the index runs from 0 to 63 and the cache
  // needs 64 slots. A name that hashes to a taken slot replaces its entry, and a missing export is
  // not cached.
  ExportSlot& slot = exportCache[(uint64_t(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull) >> 58];
  // The address finds the slot; the copy confirms it, so a caller's buffer
  // that later holds another name cannot answer with the old export.
  if (slot.key == name && slot.name == name) return slot.function;
  wasm_function_inst_t f = wasm_runtime_lookup_function(instance, name);
  if (!f) return nullptr;
  slot.key = name;
  slot.name = name;
  slot.function = f;
  return f;
}

void destroyWasmInstanceRecord(std::unique_ptr<WasmInstanceRecord>& record) {
  if (!record) return;
  // Teardown runs from the user to the used: the exec env runs on the instance, and the instance
  // on the module. The cached functions belong to the instance, so they go with it.
  if (record->execEnv) wasm_runtime_destroy_exec_env(record->execEnv);
  if (record->instance) wasm_runtime_deinstantiate(record->instance);
  for (auto& slot : record->exportCache) slot = {};
  record->moduleRef.reset();
  record.reset();
}

bool instantiateWasmModule(WasmScriptingVM& vm, Span<const uint8_t> bytes) {
  static const uint8_t kMagic[4] = {0x00, 0x61, 0x73, 0x6D};
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    vm.errorText = "script module is not wasm bytecode";
    return false;
  }
  // Bytes with a wrong magic return above with the old instance intact; a failure from here on
  // leaves the VM without it.
  destroyWasmInstanceRecord(vm.instanceRecord);
  vm.instanceRecord = std::make_unique<WasmInstanceRecord>();
  WasmInstanceRecord& record = *vm.instanceRecord;

  std::string loaderText;
  record.moduleRef = loadWasmModule(bytes, vm.engineMode, vm.engineNote, loaderText);
  if (!record.moduleRef) {
    vm.errorText = "module load failed: " + loaderText;
    return false;
  }
  record.module = record.moduleRef.get();

  int32_t exportCount = wasm_runtime_get_export_count(record.module);
  // Read before instantiation because the start-up hook already consults hostBudget and fuel.
  for (int32_t i = 0; i < exportCount; ++i) {
    wasm_export_t e;
    wasm_runtime_get_export_type(record.module, i, &e);
    if (!std::strcmp(e.name, "__riveUtf16Strings")) vm.utf16Strings = true;
    if (!std::strcmp(e.name, "__riveUtf16HostStrings")) vm.utf16HostStrings = true;
    if (!std::strcmp(e.name, "__riveHostBudget")) vm.hostBudget = true;
    if (!std::strcmp(e.name, "__riveFuelCheck")) vm.fuel = true;
    if (!std::strcmp(e.name, "__riveFuelShift")) vm.fuelShift = true;
  }

  // Saved and put back rather than cleared, so that an instantiation started within another on the
  // same thread leaves the outer one in place.
  WasmScriptingVM* savedVM = tInstantiating;
  const auto* savedPrint = tInstantiatingPrint;
  tInstantiating = &vm;
  tInstantiatingPrint = &vm.printCallback;
  char error[256] = {};
  std::call_once(gHookOnce, [] { wasm_runtime_set_exec_env_hook(wasmExecEnvHook, nullptr); });
  wasm_module_inst_t inst = wasm_runtime_instantiate(record.module, 0x80000, 0, error, sizeof error);
  // Recorded before the check, so an instance whose start-up was stopped is still deinstantiated
  // with the record.
  record.instance = inst;
  tInstantiating = savedVM;
  tInstantiatingPrint = savedPrint;

  if (!inst || vm.stopped) {
    // A timeout outranks the text a native left, and that outranks the runtime's own error.
    std::string reason = vm.stopped                  ? "execution exceeded timeout"
                         : !vm.hostErrorText.empty() ? vm.hostErrorText
                                                     : error;
    vm.errorText = "module instantiate failed: " + reason;
    return false;
  }

  for (int32_t i = 0; i < exportCount; ++i) {
    wasm_export_t e;
    wasm_runtime_get_export_type(record.module, i, &e);
    // Collects the storage addresses of the module's mutable i32 globals whose names begin with
    // the 10 characters of __riveCall, at most 8; a further one is only reported.
    if (e.kind != WASM_IMPORT_EXPORT_KIND_GLOBAL || std::strncmp(e.name, "__riveCall", 10) != 0) continue;
    wasm_global_inst_t g;
    if (!wasm_runtime_get_export_global_inst(inst, e.name, &g) || g.kind != WASM_I32 || !g.is_mutable) continue;
    if (record.callStateCount == 8) {
      std::fprintf(stderr, "wasm module has more call state than the host restores; a trap may leave %s stale\n",
                   e.name);
      continue;
    }
    record.callState[record.callStateCount++] = static_cast<int32_t*>(g.global_data);
  }

  record.execEnv = wasm_runtime_create_exec_env(inst, 0x80000);
  if (!record.execEnv) {
    vm.errorText = "exec env creation failed";
    return false;
  }
  // Must come before the start-up below: natives called from this env find the VM through its user
  // data, since tInstantiating is already restored.
  wasm_runtime_set_user_data(record.execEnv, &vm);
  vm.currentExecEnv = record.execEnv;
  vm.loadLaneSections(bytes);
  return setUpLuauModule(vm);
}

bool setUpLuauModule(WasmScriptingVM& vm) {
  vm.rawAlloc = vm.hasExport("__riveRawAlloc");
  vm.inputSlots = vm.hasExport("host_obj_input_slot");
  vm.pathEffectV2 = vm.hasExport("host_obj_path_effect_v2");
  vm.pointerEventV2 = vm.hasExport("host_obj_pointer_event_v2");
  vm.layoutResizeV2 = vm.hasExport("host_obj_layout_resize_v2");
  vm.transitionManagesToExport = vm.hasExport("host_obj_transition_manages_to");

  uint32_t ignored = 0;
  // Constructors run before the first host_ export is called; the return code is not checked, so a
  // module without them goes on.
  vm.callExport("__wasm_call_ctors", 0, nullptr, &ignored);
  uint32_t state = 0;
  if (vm.callExport("host_newstate", 0, nullptr, &state) != kExportRan || state == 0) {
    vm.errorText = "host_newstate failed";
    return false;
  }
  vm.luauState = state;
  callCells(vm, "host_set_timeout", {state, uint32_t(vm.callTimeoutMs)}, nullptr);
  // Run in this order, host_seal_env last; the codes are ignored, so a module lacking one of them
  // still starts.
  for (const char* name : {"host_install_require", "host_install_rive_math", "host_install_rive_input",
                           "host_install_rive_renderer", "host_install_rive_data", "host_install_rive_gpu",
                           "host_install_rive_promise", "host_register_embedded", "host_seal_env"})
    callCells(vm, name, {state}, nullptr);
  return true;
}

bool registerBytecodeModule(WasmScriptingVM& vm, const std::string& name, const uint8_t* bytecode, size_t length) {
  uint32_t nameAt = 0, codeAt = 0;
  callCells(vm, "malloc", {uint32_t(name.size() + 1)}, &nameAt);
  callCells(vm, "malloc", {uint32_t(length)}, &codeAt);
  if (!nameAt || !codeAt) {
    vm.errorText = "bytecode allocation failed";
    return false;
  }
  vm.writeMemory(nameAt, name.c_str(), uint32_t(name.size() + 1));
  vm.writeMemory(codeAt, bytecode, uint32_t(length));
  callCells(vm, "host_register_module", {vm.luauState, nameAt, codeAt, uint32_t(length)}, nullptr);
  vm.freeModuleMemory(nameAt);
  vm.freeModuleMemory(codeAt);
  return true;
}

bool requireModule(WasmScriptingVM& vm, const std::string& name, uint32_t* refOut) {
  uint32_t nameAt = vm.allocModuleString(name.c_str());
  if (!nameAt) {
    vm.errorText = "module name allocation failed";
    return false;
  }
  // Status 0 means the module ran; otherwise host_tostring reads the error at stack index -1.
  uint32_t status = 0;
  int code = callCells(vm, "host_require", {vm.luauState, nameAt}, &status);
  vm.freeModuleMemory(nameAt);
  bool ok = false;
  if (code != kExportRan) {
    vm.errorText = code == kExportMissing ? "module has no host_require export" : "module require trapped";
  } else if (status != 0) {
    uint32_t textAt = 0;
    callCells(vm, "host_tostring", {vm.luauState, uint32_t(-1)}, &textAt);
    const char* text = textAt ? vm.cStringAt(textAt) : nullptr;
    vm.errorText = text ? text : "module execution failed";
  } else {
    ok = true;
    if (refOut) callCells(vm, "host_ref", {vm.luauState}, refOut);
  }
  // Empties the Luau stack on success and failure alike, after the value has been referenced or
  // the error text read.
  callCells(vm, "host_settop", {vm.luauState, 0}, nullptr);
  return ok;
}

// The caller frees the string with freeModuleMemory; 0 means null text or a failed allocation.
uint32_t WasmScriptingVM::allocModuleString(const char* text, const char* allocator) {
  if (!text) return 0;
  std::vector<uint8_t> bytes;
  size_t length = std::strlen(text);
  if (utf16HostStrings) {
    // The first call only measures the bytes, the second writes them, and resize has already
    // zeroed the two-byte terminator. The text abc takes 8 bytes this way and 4 in UTF-8.
    size_t need = utf8ToUtf16(text, length, nullptr, 0);
    bytes.resize(need + 2);
    utf8ToUtf16(text, length, bytes.data(), need);
  } else {
    bytes.assign(text, text + length + 1);
  }
  uint32_t size = uint32_t(bytes.size()), at = 0;
  if (callExport(allocator, 1, &size, &at) != kExportRan) at = 0;
  if (at) writeMemory(at, bytes.data(), size);
  return at;
}

}  // namespace rive
