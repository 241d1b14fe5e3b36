// rive::ScriptedObject: a scene object served by one script instance in a
// script backend. It keeps the script inputs attached to it in the file and the
// handles that binding gives it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "rive/data_bind/data_bind.hpp"

namespace rive {
class AudioEngine;
class Core;
class ScriptAsset;
class DataContext;
class File;
class ViewModelInstance;
class ScriptBackend;
class ScriptedProperty;
struct ScriptedContext;

class ScriptedObject {
 public:
  // Bits of the handler mask: the handlers the script's table defines.
  static constexpr uint32_t kAdvanceBit = 1u << 0;
  static constexpr uint32_t kUpdateBit = 1u << 1;
  static constexpr uint32_t kMeasureBit = 1u << 2;
  static constexpr uint32_t kPointerDownBit = 1u << 3;
  static constexpr uint32_t kPointerMoveBit = 1u << 4;
  static constexpr uint32_t kPointerUpBit = 1u << 5;
  static constexpr uint32_t kPointerExitBit = 1u << 6;
  static constexpr uint32_t kDrawBit = 1u << 8;
  static constexpr uint32_t kInitBit = 1u << 9;
  static constexpr uint32_t kKeyboardBit = 1u << 16;
  static constexpr uint32_t kTextBit = 1u << 17;
  static constexpr uint32_t kGamepadConnectedBit = 1u << 18;
  static constexpr uint32_t kGamepadDisconnectedBit = 1u << 19;
  static constexpr uint32_t kGamepadEventBit = 1u << 20;
  static constexpr uint32_t kResizeBit = 1u << 12;
  static constexpr uint32_t kPointerScrollBit = 1u << 21;

  virtual ~ScriptedObject();
  // Once each; a script input's part gets this object as its owner.
  void addScriptInput(Core* input);
  const std::vector<Core*>& scriptInputs() const { return m_scriptInputs; }
  // A bind read onto one of this object's inputs, offered to an object that
  // is no component (whose binds an artboard cannot follow to its copies);
  // true when it keeps the bind for its copies to follow.
  virtual bool takeInputBind(DataBind*) { return false; }
  // Copies of `source`'s inputs become this object's; `owned` keeps them.
  // Copies of the binds on them follow the copied inputs (followInputBinds).
  void copyScriptInputs(const ScriptedObject& source, std::vector<std::unique_ptr<Core>>& owned);

  // Scripted drawables, layouts, transitions and path effects schedule an
  // update unless the request comes from inside their own update call.
  virtual void markNeedsUpdate() {}
  // What the object's script reaches of the scene: its data context and its file.
  virtual const DataContext* dataContext() const { return nullptr; }
  virtual File* file() const { return nullptr; }
  // The engine its script's sounds play on: its artboard's.
  virtual AudioEngine* audioEngine() const { return nullptr; }

  // An instance of the generator on the backend (an instance on another
  // backend is disposed first); false when the backend is not ready or
  // makes none.
  bool instantiate(ScriptBackend* on, uint32_t generator);
  // Runs the script's init once (kInitBit); a failing init disposes
  // the instance. False without an instance.
  bool start();
  // The instance and its context go, the property values made while the
  // object was served let go of their values; the object leaves its backend.
  void disposeInstance();
  virtual void onStarted() {}
  // Binds this object's own copies of its inputs' binds to `context` when it
  // changed, and brings them up to date.
  void followInputBinds(const DataContext* context);
  // Binds to the script's generator and starts, on the first call only (a
  // script without a generator stays without an instance); true while the
  // instance is there.
  bool bindOnce(ScriptAsset* script);

  // Binding state, written by the backend's instantiate and cleared by a
  // backend that dies first.
  ScriptBackend* backend = nullptr;
  uint32_t instanceHandle = 0;
  uint32_t contextHandle = 0;
  ScriptedContext* scriptedContext = nullptr;
  uint32_t handlers = 0;
  bool inUpdate = false;
  bool initRan = false;
  // Property values made while this object was served; each keeps its slot.
  std::vector<ScriptedProperty*> scriptedProperties;

 protected:
  // takeInputBind for the objects that keep their inputs' binds.
  bool keepInputBind(DataBind* bind);

 private:
  std::vector<Core*> m_scriptInputs;
  bool m_bindTried = false;
  // The binds on the inputs: the file's (kept) or this copy's own.
  std::vector<DataBind*> m_inputBinds;
  std::vector<std::unique_ptr<DataBind>> m_ownBinds;
  const DataContext* m_boundTo = nullptr;
  const ViewModelInstance* m_boundInstance = nullptr;
};
}  // namespace rive
