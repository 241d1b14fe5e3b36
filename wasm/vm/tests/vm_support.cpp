/*
 * Gives test modules a way to look into and drive the VM that is running them, and starts such VMs
 * with their output captured. A module calls an import from "test", and the native finds its VM
 * through the execution environment, then reads its state or calls back into it. Starting a VM
 * first makes sure these natives and the image decoder are registered, since a module's imports
 * can only resolve to natives that are already there.
 */
#include "vm_support.h"

#include "work_queue.h"

#include <thread>

namespace vmtest {

namespace {

WasmScriptingVM* vmOf(wasm_exec_env_t env) { return rive::vmFromExecEnv(env); }

// Calls the module's "inner" export from inside a native: depth 2.
int32_t reenter(wasm_exec_env_t env, int32_t arg) {
  uint32_t cell = uint32_t(arg), result = 0;
  return vmOf(env)->callExport("inner", 1, &cell, &result) == rive::kExportRan ? int32_t(result) : -1;
}
int32_t depth(wasm_exec_env_t env) {
  // Packs two facts into one number: depth 2 inside a module call gives 21.
  return vmOf(env)->callDepth * 10 + (WasmScriptingVM::isInsideModuleCall() ? 1 : 0);
}
// Returns once the watchdog has fired the VM's slot.
void waitExpired(wasm_exec_env_t env) {
  // Has no time limit of its own, so it returns only if a watchdog slot exists and expires.
  WasmScriptingVM* vm = vmOf(env);
  while (!vm->watchdogSlot || !vm->watchdogSlot->expired.load()) std::this_thread::yield();
}
void failWith(wasm_exec_env_t env, int32_t length) {
  std::string text = length == 0 ? "Path: verbs and points do not match" : std::string(size_t(length), 'x');
  vmOf(env)->setError(text);
}
void beginFrame(wasm_exec_env_t env, int32_t canvas) { vmOf(env)->beginCanvasFrame(uint32_t(canvas)); }
int32_t openFrames(wasm_exec_env_t env) { return int32_t(vmOf(env)->openCanvasFrames.size()); }
// 1: the call armed the watchdog; 2: the lane deadline.
int32_t armed(wasm_exec_env_t env) {
  WasmScriptingVM* vm = vmOf(env);
  // The bits add up: 3 means both are armed.
  return (vm->watchdogArmed ? 1 : 0) | (vm->laneDeadlineArmed ? 2 : 0);
}
void decode(wasm_exec_env_t env, int32_t kind, int32_t id) {
  static const char* kBytes[] = {"RED1", "junk"};
  const char* b = kBytes[kind];
  vmOf(env)->queueImageDecode(reinterpret_cast<const uint8_t*>(b), 4, id);
}
void pump(wasm_exec_env_t) { rive::pumpWork(32); }

// The signatures leave out the execution environment, which the runtime passes first by itself.
NativeSymbol gTest[] = {
    {"reenter", reinterpret_cast<void*>(reenter), "(i)i", nullptr},
    {"depth", reinterpret_cast<void*>(depth), "()i", nullptr},
    {"wait_expired", reinterpret_cast<void*>(waitExpired), "()", nullptr},
    {"fail_with", reinterpret_cast<void*>(failWith), "(i)", nullptr},
    {"begin_frame", reinterpret_cast<void*>(beginFrame), "(i)", nullptr},
    {"open_frames", reinterpret_cast<void*>(openFrames), "()i", nullptr},
    {"armed", reinterpret_cast<void*>(armed), "()i", nullptr},
    {"decode", reinterpret_cast<void*>(decode), "(ii)", nullptr},
    {"pump", reinterpret_cast<void*>(pump), "()", nullptr},
};

// "RED1" is one opaque red pixel; anything else is no picture.
bool testDecoder(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, uint32_t& w, uint32_t& h) {
  // The size test comes first so that the comparison never reads past a shorter input.
  if (size != 4 || std::memcmp(bytes, "RED1", 4) != 0) return false;
  pixels = {0xFF, 0x00, 0x00, 0xFF};
  w = h = 1;
  return true;
}

}  // namespace

void registerTestNatives() {
  // The static's initializer runs once, even with several threads; later calls only check its
  // stored result again.
  static bool done = [] {
    rive::startWasmRuntime();
    rive::setWasmImageDecoder(testDecoder);
    return wasm_runtime_register_natives("test", gTest, sizeof gTest / sizeof gTest[0]);
  }();
  EXPECT_TRUE(done);
}

std::unique_ptr<Started> start(const std::vector<uint8_t>& bytes, bool callbacks) {
  registerTestNatives();
  auto s = std::make_unique<Started>();
  // Points to the heap object, so the callbacks' captures stay valid when the unique_ptr is moved
  // to the caller.
  Started* raw = s.get();
  if (callbacks)
    rive::setThreadVMCreatedHook([raw](WasmScriptingVM& vm, rive::Span<const uint8_t>) {
      vm.errorCallback = [raw](const std::string& m) { raw->reports.push_back(m); };
    });
  s->vm = rive::startWasmScriptModule(rive::Span<const uint8_t>(bytes.data(), bytes.size()), nullptr, &s->error,
                                      [raw](const char* text, size_t length) {
                                        raw->printed.append(text, length);
                                        raw->prints.emplace_back(text, length);
                                      });
  // Cleared so that a later VM on this thread doesn't report into this object.
  rive::setThreadVMCreatedHook(nullptr);
  return s;
}

}  // namespace vmtest
