// rive::ScriptBackend: the one interface through which scripted scene objects
// and the engine drive scripts, whatever runs them (the Luau host here, the
// WebAssembly host in wasm/). Handles are 32-bit and chosen by the backend;
// 0 always means none.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rive {
// Scripted objects hold 32-bit handles and pass them back on each call, so the same scene code can
// drive a Luau or a WebAssembly host. An instance's life runs through instantiate, which also
// yields a context handle, then init with both handles, then the per-frame, event, layout and
// input calls, and finally dispose. Plain records carry structured data across the boundary, and
// results come back through return values and out parameters. The class itself keeps only the
// layout scale and the list of objects bound to it.
class Artboard;
class DataValue;
class Component;
class RawPath;
class Renderer;
class ScriptedObject;
class ViewModelInstanceValue;
struct ScriptedContext;
struct ListenerInvocation;
struct GamepadInvocation;

// A transition child as scripts see it: a drawable and its world transform.
struct TransitionChildRecord {
  // Untyped and non-owning: the record neither keeps the drawable alive nor frees it.
  void* drawable = nullptr;
  // The default is the identity of a 2x3 affine matrix, so a point such as (3, 4) stays at (3, 4).
  float transform[6] = {1, 0, 0, 1, 0, 0};
};

struct ScrollDetails {
  float deltaX = 0;
  float deltaY = 0;
  uint8_t phase = 0;
  bool precise = false;
};

// What a data converter's script answered.
struct ConvertedValue {
  enum Kind : uint8_t { kNone = 0, kNumber = 1, kString = 2, kBoolean = 3, kColor = 4 };
  // Says which one of the fields below holds the answer; the others keep their defaults.
  uint8_t kind = kNone;
  float number = 0;
  std::string string;
  uint8_t boolean = 0;
  uint32_t color = 0;
};

class ScriptBackend {
 public:
  // Virtual because a backend can be owned and deleted through this base, as with the pointer
  // ScriptModuleHost::start returns.
  virtual ~ScriptBackend();

  virtual bool isReady() = 0;
  virtual void dispose(uint32_t handle) = 0;
  // By default the stored reference is used as it is: 7 gives 7. A backend whose references differ
  // from the stored ones overrides this.
  virtual uint32_t generatorRef(uint32_t storedRef) { return storedRef; }
  virtual uint32_t instantiate(uint32_t generator, ScriptedObject* object, uint32_t* contextHandle,
                               ScriptedContext** context) = 0;
  // 0 no init function, 1 initialised, 2 failed.
  virtual uint8_t init(ScriptedObject* object, uint32_t instance, uint32_t contextHandle) = 0;
  virtual bool advance(ScriptedObject* object, uint32_t instance, float seconds) = 0;
  virtual void update(ScriptedObject* object, uint32_t instance) = 0;
  // Without an override every name is reported as present, so a true answer alone does not prove
  // that the script defines the method.
  virtual bool hasMethod(uint32_t /*instance*/, const char* /*name*/) { return true; }
  virtual void trigger(ScriptedObject* object, uint32_t instance, const char* name) = 0;
  virtual bool numberMethod(ScriptedObject* object, uint32_t instance, const char* name, const float* args,
                            uint32_t count, float* out) = 0;
  // There is no separate out value, so a caller cannot tell a failed call from a script that
  // answered false.
  virtual bool booleanMethod(ScriptedObject* object, uint32_t instance, const char* name) = 0;
  // `target` is the shape paint (a fill or stroke) whose path the effect changes.
  virtual bool pathEffect(ScriptedObject* object, uint32_t instance, const RawPath& in, Component* target,
                          RawPath* out) = 0;
  virtual bool dataConvert(ScriptedObject* object, uint32_t instance, const char* name, const DataValue* in,
                           ConvertedValue* out) = 0;
  virtual void listenerPerform(ScriptedObject* object, uint32_t instance, const ListenerInvocation* invocation) = 0;
  virtual void draw(ScriptedObject* object, uint32_t instance, Renderer* renderer) = 0;
  virtual bool gamepadEvent(ScriptedObject* object, uint32_t instance, const char* handler,
                            const GamepadInvocation* invocation) = 0;
  virtual bool pointerEvent(ScriptedObject* object, uint32_t instance, const char* handler, int pointerId, float x,
                            float y, int eventType, double timeStamp, uint8_t* hit) = 0;
  virtual bool scrollEvent(ScriptedObject* object, uint32_t instance, int pointerId, float x, float y,
                           const ScrollDetails& details, double timeStamp, uint8_t* hit) = 0;
  virtual bool keyboardEvent(ScriptedObject* object, uint32_t instance, uint16_t key, uint8_t modifiers, uint8_t down,
                             uint8_t repeat) = 0;
  virtual bool textEvent(ScriptedObject* object, uint32_t instance, const std::string& text) = 0;
  virtual bool transitionManagesTo(uint32_t instance) = 0;
  virtual void transitionChanged(ScriptedObject* object, uint32_t instance, const TransitionChildRecord& from,
                                 const TransitionChildRecord& to, int value) = 0;
  virtual void transitionDraw(ScriptedObject* object, uint32_t instance, Renderer* renderer,
                              const TransitionChildRecord& from, const TransitionChildRecord& to) = 0;
  virtual void layoutResize(ScriptedObject* object, uint32_t instance, float width, float height) = 0;
  virtual bool layoutMeasure(ScriptedObject* object, uint32_t instance, float* width, float* height) = 0;
  virtual void setInputBoolean(uint32_t instance, const char* name, uint8_t value) = 0;
  virtual void setInputNumber(uint32_t instance, const char* name, float value) = 0;
  virtual void setInputColor(uint32_t instance, const char* name, uint32_t value) = 0;
  virtual void setInputString(uint32_t instance, const char* name, const char* value) = 0;
  virtual void setInputArtboard(uint32_t instance, const char* name, ScriptedObject* object, Artboard* source) = 0;
  virtual void setInputViewModel(uint32_t instance, const char* name, ViewModelInstanceValue* value) = 0;

  float layoutScale() const { return m_layoutScale; }
  // Only stores the value; objects already bound are not told of the change.
  void setLayoutScale(float scale) { m_layoutScale = scale; }

  // Objects bound to this backend; a dying backend clears their pointer to it.
  void addObject(ScriptedObject* object);
  void removeObject(ScriptedObject* object);
  // This is the live list, so adding or removing an object while looping over it invalidates the
  // iterators.
  const std::vector<ScriptedObject*>& objects() const { return m_objects; }

 protected:
  // Within reach of derived destructors, which can run it while their own state and overrides
  // still exist; in the base destructor virtual calls no longer reach them.
  void unbindObjects();

 private:
  float m_layoutScale = 1.0f;
  // Raw, non-owning pointers: an object that dies before the backend must be removed first, or its
  // entry dangles.
  std::vector<ScriptedObject*> m_objects;
};
}  // namespace rive
