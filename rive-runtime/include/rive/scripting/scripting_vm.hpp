// rive::ScriptingVM: the Luau host of one loaded file. One sandboxed Luau state
// with the scene's libraries, a scripting context that bounds every call in
// time, a memory ceiling, and the file's script modules. It implements the
// script backend through which scripted objects run their instances.
#pragma once
#include <cstddef>
#include <memory>

#include "rive/refcnt.hpp"
#include "rive/span.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/scripting/scripting_context.hpp"

struct lua_State;

namespace rive {
class ModuleDetails;

class ScriptingVM : public ScriptBackend, public RefCnt<ScriptingVM> {
 public:
  // Bytes of Luau memory one VM may hold; past it an allocation fails as a
  // script error ("not enough memory") instead of taking the process down.
  static constexpr size_t kDefaultMemoryLimit = size_t(256) << 20;

  explicit ScriptingVM(std::unique_ptr<ScriptingContext> context, size_t memoryLimit = kDefaultMemoryLimit);
  ~ScriptingVM() override;

  lua_State* state() const { return m_state; }
  ScriptingContext* context() const { return m_context.get(); }
  size_t memoryInUse() const { return m_memory.used; }
  size_t memoryLimit() const { return m_memory.limit; }

  // Modules.
  void registerScript(ModuleDetails* source);
  void loadScriptModules();
  // Loads and runs a chunk once under `name` unless a value is recorded.
  bool registerModule(const char* name, Span<const uint8_t> bytecode, const char* chunkName = nullptr);
  // Pushes the recorded value, or runs the chunk unrecorded and pushes its value.
  bool evaluateModule(const char* name, Span<const uint8_t> bytecode, const char* chunkName = nullptr);
  // Calls the generator on top of the stack, under the time limit, with a
  // new Context of no scene object (the engine's input probe), leaving its one
  // result, or the error value, in its place; 0 (LUA_OK) on success.
  int callGenerator();

  // ScriptBackend.
  bool isReady() override { return m_state != nullptr; }
  void dispose(uint32_t handle) override;
  uint32_t instantiate(uint32_t generator, ScriptedObject* object, uint32_t* contextHandle,
                       ScriptedContext** context) override;
  uint8_t init(ScriptedObject* object, uint32_t instance, uint32_t contextHandle) override;
  bool advance(ScriptedObject* object, uint32_t instance, float seconds) override;
  void update(ScriptedObject* object, uint32_t instance) override;
  bool hasMethod(uint32_t instance, const char* name) override;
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

  struct Memory {
    size_t used = 0;
    size_t limit = 0;
  };

 private:
  bool loadSource(ModuleDetails* source);
  bool loadChunk(const char* chunkName, Span<const uint8_t> bytecode);
  bool runChunk(const char* name, bool record, const char* chunkName);
  bool pushField(uint32_t instance, const char* name);
  int call(ScriptedObject* object, int nargs, int nresults);

  Memory m_memory;
  std::unique_ptr<ScriptingContext> m_context;
  lua_State* m_state = nullptr;
};

// The user atom of a name: the 16-bit number that binding handlers switch on,
// -1 for a name outside the table.
int16_t scriptAtom(const char* name, size_t length);
}  // namespace rive
