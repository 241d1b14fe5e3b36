// rive::ScriptingContext: where a Luau VM meets the outside. It prints what
// scripts print, reports their errors, runs every call into a script as a
// protected call bounded in time, and holds the state that the bindings of one
// VM share. CPPRuntimeScriptingContext writes to the standard streams.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace rive {
class Factory;
class ModuleDetails;
class ScriptedObject;
class WorkQueue;

namespace gpu {
class RenderContext;
}
namespace ore {
class RenderPass;
}

// What a script call starts with, so that its end closes only the GPU work
// that the call itself left open.
struct ScriptGpuScope {
  uint64_t canvasFrameSerial = 0;
  uint64_t passSequence = 0;  // the sequence number the call's first pass gets
};

// What the scripts of one VM hold on the GPU: live objects and their bytes,
// bounded so that a script cannot take the device's memory.
struct ScriptGpuBudget {
  static constexpr uint32_t kMaxObjects = 65536;
  static constexpr uint64_t kMaxBytes = uint64_t(1) << 30;
  uint32_t objects = 0;
  uint64_t bytes = 0;
};

class ScriptingContext {
 public:
  explicit ScriptingContext(Factory* factory);
  virtual ~ScriptingContext();

  // Reports the error value on top of the stack (it stays there).
  virtual void reportError(lua_State* /*L*/) {}
  // Reports a host-made error text through reportError.
  void reportMessage(lua_State* L, const char* text);
  virtual void beginPrint(lua_State* /*L*/) {}
  virtual void printString(const char* /*text*/, size_t /*length*/) {}
  virtual void printTab() { printString("\t", 1); }
  virtual void endPrint() {}
  // Calls the function below its `nargs` arguments; 0 on success.
  virtual int pcall(lua_State* L, int nargs, int nresults) = 0;
  virtual bool query() { return false; }
  virtual void afterLoad(lua_State* /*thread*/, const char* /*chunkName*/) {}
  virtual void afterFailure(lua_State* /*thread*/) {}

  // Runs a chunk's thread to its end under the same bounds as a call;
  // the status of lua_resume.
  virtual int resume(lua_State* thread, lua_State* from) = 0;

  // Calls the function under its arguments for `object`, made current.
  int callScript(lua_State* L, ScriptedObject* object, int nargs, int nresults);

  // The process-wide queue, with this context's owner token taken on first
  // use; the bindings' tasks carry the token as their target key.
  WorkQueue* workQueue();
  bool hasPendingWork() const;
  uint64_t workOwner() const { return m_workOwner; }

  // Decodes encoded image bytes into premultiplied RGBA rows (width x 4
  // bytes each); false for bytes that are no image. The host's (the engine
  // gives its platform decoder); without one, decodeImage rejects.
  using ImageDecoder = bool (*)(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, uint32_t& width,
                                uint32_t& height);
  ImageDecoder imageDecoder = nullptr;

  Factory* factory() const { return m_factory; }
  void setFactory(Factory* factory) { m_factory = factory; }
  ScriptedObject* currentObject() const { return m_currentObject; }

  // The context of a Luau thread: its thread data, else its main thread's.
  static ScriptingContext* of(lua_State* L);

  gpu::RenderContext* renderContext = nullptr;
  uint32_t grantedFeatures = 0;  // bit 0 colorBufferHalfFloat, bit 1 hdrTarget
  ScriptGpuBudget gpuBudget;
  // Render passes that scripts began and have not finished, oldest first,
  // with their sequence numbers; and the counters of passes and canvas frames.
  std::vector<std::pair<uint64_t, ore::RenderPass*>> openRenderPasses;
  uint64_t renderPassSequence = 0;
  uint64_t canvasFrameSerial = 0;
  // The `Canvas` values between beginFrame and endFrame, oldest first: their
  // frame serials and the registry references that keep them alive.
  std::vector<std::pair<uint64_t, int>> openCanvasFrames;
  std::vector<std::string> reportedFeatureNames;
  uint8_t probe = 0;
  // Set while the VM closes its state: records that hold registry references
  // must not release them then.
  bool closing = false;

  // Module registry while a file's scripts load.
  std::vector<ModuleDetails*> registeredSources;
  std::map<std::string, ModuleDetails*> sourcesByName;
  std::set<ModuleDetails*> pendingSources;

 private:
  Factory* m_factory;
  ScriptedObject* m_currentObject = nullptr;
  uint64_t m_workOwner = 0;
};

class CPPRuntimeScriptingContext : public ScriptingContext {
 public:
  static constexpr int32_t kDefaultTimeLimitMs = 200;

  explicit CPPRuntimeScriptingContext(Factory* factory, int32_t timeLimitMs = kDefaultTimeLimitMs)
      : ScriptingContext(factory), m_timeLimitMs(timeLimitMs) {}

  void reportError(lua_State* L) override;
  void printString(const char* text, size_t length) override;
  void printTab() override;
  void endPrint() override;
  int pcall(lua_State* L, int nargs, int nresults) override;
  int resume(lua_State* thread, lua_State* from) override;

  int32_t timeLimitMs() const { return m_timeLimitMs; }
  void setTimeLimitMs(int32_t limit) { m_timeLimitMs = limit; }

  // The text of the time-out error for a limit (milliseconds).
  static std::string timeoutMessage(int32_t limitMs);

 private:
  void beginTimed(lua_State* L);
  void endTimed(lua_State* L);
  static void timeoutInterrupt(lua_State* L, int gc);

  int32_t m_timeLimitMs;
  int32_t m_depth = 0;
  std::chrono::steady_clock::time_point m_start;
  void (*m_savedInterrupt)(lua_State*, int) = nullptr;
};
}  // namespace rive
