// rive::WasmScriptingVM: one WebAssembly script module of a scene file, run
// under the watchdog and memory ceiling. This header holds the VM object, its
// start and destruction, the calls into the module and its memory, the
// per-instance record, traps and errors, the call scope, output, completions
// and poll lists, and image-decode delivery. Loading and the module cache are
// module_cache.h; the watchdog and deadlines watchdog.h; strings and time
// script_output.h; the handle table host_handle_table.h; the backend
// operations, which call the module's "host_obj_" exports, are
// backend_operations.cpp.
#pragma once

#include "fnv1a.h"
#include "host_handle_table.h"
#include "audio_processor.h"
#include "module_cache.h"
#include "task_pool.h"
#include "wasm_lane.h"
#include "watchdog.h"

#include "rive/scripting/script_backend.hpp"
#include "rive/span.hpp"
#include "wasm_export.h"

#include <cstdarg>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace rive {

class Factory;
class File;
class RawPath;
class TransformComponent;
struct HostArtboard;
struct HostPath;
class WasmScriptingVM;
class WasmImageDecodeTask;
class VMPollList;
struct RefusedPipelineLog;
namespace ore {
class Context;
}
namespace cmd {
class DeferredSession;
}

// The runtime objects of one instantiation.
struct WasmInstanceRecord {
  WasmModuleRef moduleRef;
  wasm_module_t module = nullptr;
  wasm_module_inst_t instance = nullptr;
  wasm_exec_env_t execEnv = nullptr;
  struct ExportSlot {
    const char* key = nullptr;  // the caller's name pointer (callers pass literals)
    std::string name;           // its text, checked on every hit
    wasm_function_inst_t function = nullptr;
  };
  ExportSlot exportCache[64];
  int32_t* callState[8] = {};
  uint32_t callStateCount = 0;

  wasm_function_inst_t findExport(const char* name);
};
void destroyWasmInstanceRecord(std::unique_ptr<WasmInstanceRecord>& record);

// A pending lane result or signal wait. `check` answers 0 while pending, 1
// when done and 2 when done with a finished lane's result of `resultBytes`
// (counted against one poll's budget), with the value to wake the script with.
using LaneWatchCheck = std::function<int(int32_t& value, uint64_t& resultBytes)>;
struct LaneWatch {
  uint32_t id = 0;
  LaneWatchCheck check;
};

// What a decode task hands over.
struct DecodedImageResult {
  bool ok = false;
  int32_t requestId = 0;
  int32_t width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  uint32_t byteCount = 0;
  std::string message;
};

// Encoded bytes to 8-bit RGBA with premultiplied alpha, rows packed; false
// when the bytes are no picture. The engine installs its image decoder.
using WasmImageDecoder = bool (*)(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, uint32_t& width,
                                  uint32_t& height);
void setWasmImageDecoder(WasmImageDecoder decoder);

// Hooks a debugger may install on a VM; the module reaches them through
// "rive_rt_v1".
struct WasmDebugObserver {
  virtual ~WasmDebugObserver() = default;
  virtual void enter(WasmScriptingVM& vm, int32_t first, int32_t second) = 0;
  virtual bool line(WasmScriptingVM& vm, int32_t value) = 0;
  virtual void leave(WasmScriptingVM& vm) = 0;
};

// Named test data that a host may supply; false when it has no such blob.
using WasmTestBlobSource = std::function<bool(const std::string& name, std::vector<uint8_t>& bytes)>;

// Export-call codes.
enum : int { kExportRan = 0, kExportMissing = 1, kExportFailed = 2 };

// The key of the name caches.
struct Fnv1aHash {
  size_t operator()(const std::string& text) const { return size_t(ulvo::text::fnv1a64(text)); }
};

class WasmScriptingVM : public ScriptBackend {
 public:
  WasmScriptingVM();
  ~WasmScriptingVM() override;
  WasmScriptingVM(const WasmScriptingVM&) = delete;
  WasmScriptingVM& operator=(const WasmScriptingVM&) = delete;

  // The module's memory and exports.
  virtual uint8_t* memoryAt(uint32_t offset, uint32_t length);
  virtual const uint8_t* memoryAtConst(uint32_t offset, uint32_t length) { return memoryAt(offset, length); }
  virtual bool writeMemory(uint32_t offset, const void* bytes, uint32_t length);
  virtual const char* cStringAt(uint32_t offset);
  virtual int callExport(const char* name, uint32_t argc, const uint32_t* cells, uint32_t* result);
  virtual bool hasExport(const char* name);
  virtual bool memoryPages(uint32_t* current, uint32_t* maximum);
  // Fails the module call in progress with `text` (a native's error).
  virtual void setError(const std::string& text);
  virtual int callExportNumbers(const char* name, const double* values, uint32_t argc, double* result);

  void freeModuleMemory(uint32_t offset);
  // `text` in module memory through the allocator export, UTF-16 for modules
  // that ask for it; 0 when the text is null or allocation failed.
  uint32_t allocModuleString(const char* text, const char* allocator = "malloc");

  // Ready for backend calls: instantiated, with a Luau state, not stopped.
  bool isReady() override;

  // The script backend operations.
  void dispose(uint32_t handle) override;
  uint32_t instantiate(uint32_t generator, ScriptedObject* object, uint32_t* contextHandle,
                       ScriptedContext** context) override;
  uint8_t init(ScriptedObject* object, uint32_t instance, uint32_t contextHandle) override;
  bool advance(ScriptedObject* object, uint32_t instance, float seconds) override;
  void update(ScriptedObject* object, uint32_t instance) override;
  void trigger(ScriptedObject* object, uint32_t instance, const char* name) override;
  bool numberMethod(ScriptedObject* object, uint32_t instance, const char* name, const float* args, uint32_t count,
                    float* out) override;
  bool booleanMethod(ScriptedObject* object, uint32_t instance, const char* name) override;
  bool pathEffect(ScriptedObject* object, uint32_t instance, const RawPath& in, Component* target,
                  RawPath* out) override;
  bool dataConvert(ScriptedObject* object, uint32_t instance, const char* name, const DataValue* in,
                   ConvertedValue* out) override;
  void listenerPerform(ScriptedObject* object, uint32_t instance, const ListenerInvocation* invocation) override;
  void draw(ScriptedObject* object, uint32_t instance, Renderer* renderer) override;
  bool gamepadEvent(ScriptedObject* object, uint32_t instance, const char* handler,
                    const GamepadInvocation* invocation) override;
  bool pointerEvent(ScriptedObject* object, uint32_t instance, const char* handler, int pointerId, float x, float y,
                    int eventType, double timeStamp, uint8_t* hit) override;
  bool scrollEvent(ScriptedObject* object, uint32_t instance, int pointerId, float x, float y,
                   const ScrollDetails& details, double timeStamp, uint8_t* hit) override;
  bool keyboardEvent(ScriptedObject* object, uint32_t instance, uint16_t key, uint8_t modifiers, uint8_t down,
                     uint8_t repeat) override;
  bool textEvent(ScriptedObject* object, uint32_t instance, const std::string& text) override;
  bool transitionManagesTo(uint32_t instance) override;
  void transitionChanged(ScriptedObject* object, uint32_t instance, const TransitionChildRecord& from,
                         const TransitionChildRecord& to, int value) override;
  void transitionDraw(ScriptedObject* object, uint32_t instance, Renderer* renderer, const TransitionChildRecord& from,
                      const TransitionChildRecord& to) override;
  void layoutResize(ScriptedObject* object, uint32_t instance, float width, float height) override;
  bool layoutMeasure(ScriptedObject* object, uint32_t instance, float* width, float* height) override;
  void setInputBoolean(uint32_t instance, const char* name, uint8_t value) override;
  void setInputNumber(uint32_t instance, const char* name, float value) override;
  void setInputColor(uint32_t instance, const char* name, uint32_t value) override;
  void setInputString(uint32_t instance, const char* name, const char* value) override;
  void setInputArtboard(uint32_t instance, const char* name, ScriptedObject* object, Artboard* source) override;
  void setInputViewModel(uint32_t instance, const char* name, ViewModelInstanceValue* value) override;

  // The slot of an input, cached per instance; negative when the module has
  // none (cached too) or the lookup failed (not cached).
  int32_t inputSlot(uint32_t instance, const char* name);
  // `text` in the module's host-string encoding, without a terminator.
  std::vector<uint8_t> countedText(const std::string& text) const;

  // Host objects behind handles.
  void destroyHandleObject(HostHandleKind kind, void* object);
  void releaseHandle(uint32_t handle, HostHandleKind kind);
  // A node handle over a record holding one reference to `owner`; a node
  // without one belongs to the scene and its handle lives only for the
  // path-effect call that made it (0 when the table is full).
  uint32_t addNodeHandle(HostArtboard* owner, TransformComponent* node);
  // Removes the owner-less node handles made since the list held `start`.
  void releaseTransientNodeHandles(size_t start);

  // Checks of the drawing natives: false, with "%u is not a valid %s" raised,
  // for a value outside the enumeration.
  bool checkBlendMode(uint32_t value);
  bool checkImageSamplerKey(uint32_t key);
  // Geometry from module arrays (verb bytes, float cells) into `target`;
  // false, with "Path: verbs and points do not match" raised and `target`
  // untouched, when the arrays disagree.
  bool buildPathFromVerbs(const uint8_t* verbs, uint32_t verbCount, const float* points, uint32_t floatCount,
                          RawPath& target);
  // The path's render path made anew from its geometry and fill rule.
  void makeRenderPath(HostPath& path);

  // Traps and errors.
  void reportTrap(const char* exportName, const char* trapText);
  void reportCallFailure(const char* exportName);
  void report(const std::string& message) { report(this, message); }
  // A GPU make operation's refusal: "operation: " and the context's last
  // error (or "creation failed"), raised through setError.
  void reportGpuFailure(ore::Context* context, const char* operation);
  // Through the VM's error callback; stderr without a VM or a callback.
  static void report(WasmScriptingVM* vm, const std::string& message);

  // Output.
  static void printLine(WasmScriptingVM* vm, const char* text, size_t length);
  static void printLineFormatted(WasmScriptingVM* vm, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Budget.
  bool isBounded() const { return (hostBudget || fuel) && callTimeoutMs > 0; }
  int32_t budgetMs() const { return (fuel ? 2 : 1) * callTimeoutMs; }
  void armWatchdog(wasm_exec_env_t env);
  bool armLaneDeadline();
  void endLaneDeadline();
  void disarmWatchdog();
  void stopLanesAfterTimeout();
  void shiftDeadlinesAfterBlocking(const HostWaitScope& wait);

  // Call scope.
  static bool isInsideModuleCall();
  std::vector<uint32_t> takeOpenCanvasFrames(uint64_t mark);
  void canvasEndFrame(uint32_t canvasHandle);
  uint64_t beginCanvasFrame(uint32_t canvasHandle);  // records an open frame

  // Completions and polls.
  void postCompletion(std::function<void()> completion);
  void runCompletions();
  static void pollCompletions();
  static void pollLanes();
  static void forgetOwnerPolls(uint64_t owner);
  void registerForLanePolling();
  uint32_t addLaneWatch(LaneWatchCheck check);
  void cancelLaneWatch(uint32_t id);
  void pollLaneWatches();
  bool hasPendingAsyncWork() const;

  // Image decodes: what the decode native does, and the task's results.
  void queueImageDecode(const uint8_t* bytes, size_t size, int32_t requestId);
  // Drops a pending request: its task is cancelled and nothing is delivered.
  void cancelImageDecode(int32_t requestId);
  void imageDecoded(int32_t requestId, int32_t width, int32_t height, const uint8_t* pixels, uint32_t byteCount);
  void imageDecodeFailed(int32_t requestId, const std::string& text);
  void deliverDecodedImage(const DecodedImageResult& result);

  // Console timers of the module.
  std::string consoleTimerText(const std::string& label, bool end);
  void startConsoleTimer(const std::string& label);

  // --- state ---
  std::string errorText;
  std::string hostErrorText;
  std::string lastTrapText;
  cmd::DeferredSession* deferredSession = nullptr;
  // What the drawing natives make their paths, paints and buffers with: the
  // factory the scene file was imported with. None: they make nothing.
  Factory* factory = nullptr;
  // The scene file the module belongs to: its view models and assets. None:
  // the natives that look things up by name find nothing.
  File* file = nullptr;
  // The result record of the data conversion being run, else none.
  ConvertedValue* conversionResult = nullptr;
  // The output of the scripted path effect being run, else none.
  RawPath* pathEffectOutput = nullptr;
  std::vector<uint32_t> transientNodeHandles;
  // The refused pipelines the GPU passes reported, once each (made on first
  // use), when the factory has no deferred frame layer to keep them.
  std::shared_ptr<RefusedPipelineLog> refusedPipelines;
  // The owner of the shared objects the module and its lanes make, opened
  // on first use with the host's quota; closed with the VM.
  uint64_t sharedOwner = 0;
  uint64_t sharedOwnerId() {
    if (!sharedOwner) sharedOwner = openSharedQuota(hostDefaults.sharedMemoryQuota);
    return sharedOwner;
  }
  // Shared handles that reads handed to the module, released by read_done.
  std::vector<uint32_t> receivedSharedHandles;
  // The lane modules of the script module, by kind: their load errors and
  // the groups of the kinds that loaded.
  std::string laneLoadErrors[3];
  int32_t lastUnavailableLaneKind = -1;
  std::unique_ptr<WasmLaneGroup> jobLanes, workerLanes, processorLanes;
  void loadLaneSections(Span<const uint8_t> script);
  // Hands the lane's console lines to the log; a failed worker or processor
  // is reported once (through the error callback) and stopped.
  void drainLaneConsole(WasmLane& lane);
  // Drains every lane's console and drops the finished lanes that only
  // their group holds.
  void serviceLaneGroups();
  uint32_t luauState = 0;
  int32_t callDepth = 0;
  std::function<void(const char*, size_t)> printCallback;
  std::function<void(const std::string&)> errorCallback;
  std::unique_ptr<WasmInstanceRecord> instanceRecord;
  uint8_t engineMode = 0;
  std::string engineNote;
  WasmHostDefaults hostDefaults;
  int32_t callTimeoutMs = 200;

  // Marker exports and optional exports.
  bool utf16Strings = false, utf16HostStrings = false;
  bool hostBudget = false, fuel = false, fuelShift = false;
  bool rawAlloc = false, inputSlots = false, pathEffectV2 = false, pointerEventV2 = false, layoutResizeV2 = false,
       transitionManagesToExport = false;

  bool stopped = false;
  bool timeoutReported = false;
  bool scriptErrorThrown = false;  // set by the module's own error; cleared as timeoutReported
  WasmDebugObserver* debugObserver = nullptr;
  WasmTestBlobSource testBlobSource;
  bool watchdogArmed = false;
  bool laneDeadlineArmed = false;
  int64_t savedThreadDeadline = INT64_MAX;
  // Set when the VM has lanes; lane deadlines apply only then.
  bool hasLanes = false;
  std::unique_ptr<WatchdogSlot> watchdogSlot;
  wasm_exec_env_t currentExecEnv = nullptr;

  std::shared_ptr<VMPollList> completionListRef;
  std::shared_ptr<VMPollList> laneListRef;
  std::vector<std::function<void()>> completions;
  std::vector<LaneWatch> laneWatches;
  uint32_t nextWatchId = 1;

  uint64_t workTargetKey = 0;
  std::unordered_map<int32_t, WasmImageDecodeTask*> pendingDecodes;  // each holds a reference

  struct OpenCanvasFrame {
    uint64_t sequence;
    uint32_t canvas;
  };
  std::vector<OpenCanvasFrame> openCanvasFrames;
  uint64_t canvasFrameCounter = 1;

  std::map<std::string, std::chrono::steady_clock::time_point> consoleTimers;

  // Backend state.
  HostHandleTable handles;
  std::unordered_map<std::string, uint32_t, Fnv1aHash> internedModuleStrings;
  std::unordered_map<uint32_t, std::unordered_map<std::string, int32_t, Fnv1aHash>> inputSlotCache;
  std::unordered_map<uint32_t, uint32_t> contextHandles;  // module context -> object-context handle
  bool viewModelMissing = false;

 private:
  void releasePendingDecodes();
  bool takePendingDecode(int32_t requestId);
};

// Loads and instantiates; null on failure (see startWasmScriptModule's errorText rules).
std::unique_ptr<WasmScriptingVM> startWasmScriptModule(Span<const uint8_t> bytes, cmd::DeferredSession* session,
                                                       std::string* errorOut,
                                                       std::function<void(const char*, size_t)> print);
void setThreadVMCreatedHook(std::function<void(WasmScriptingVM&, Span<const uint8_t>)> hook);
// The host through which file imports start their script modules here
// (install it with setScriptModuleHost).
class ScriptModuleHost;
ScriptModuleHost* wasmScriptModuleHost();
WasmScriptingVM* vmFromExecEnv(wasm_exec_env_t env);

// The cells of the function's parameters (i64 and f64 two, v128 four); -1
// when its parameters or results are more than `limit` (at most 8) or its
// results take more cells than that.
int32_t wasmCallCellCount(wasm_function_inst_t f, wasm_module_inst_t inst, uint32_t limit = 8);
// The VM being instantiated on this thread and its print callback, or null.
WasmScriptingVM* vmBeingInstantiated();
const std::function<void(const char*, size_t)>* threadPrintCallback();

bool instantiateWasmModule(WasmScriptingVM& vm, Span<const uint8_t> bytes);
bool setUpLuauModule(WasmScriptingVM& vm);
bool registerBytecodeModule(WasmScriptingVM& vm, const std::string& name, const uint8_t* bytecode, size_t length);
bool requireModule(WasmScriptingVM& vm, const std::string& name, uint32_t* refOut);

// Called by the runtime when a memory cannot grow.
void reportMemoryGrowthFailure(uint32_t pages, uint64_t currentBytes, int reason, wasm_exec_env_t env);

// Brackets every call into a module.
class HostCallScope {
 public:
  HostCallScope(WasmScriptingVM* vm, bool userCall);
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;

 private:
  WasmScriptingVM* m_vm;
  uint64_t m_frameMark = 0;
  uint64_t m_passMark = 0;  // 0: no GPU context when the call began
  bool m_armedWatchdog = false;
  bool m_armedLaneDeadline = false;
};

}  // namespace rive
