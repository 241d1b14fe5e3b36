// The Luau host's bodies of the script backend operations. An instance is the
// table its generator returned, held by registry reference; every call into it
// goes through the context's time-limited protected call, and every operation
// leaves the main thread's stack as it found it.
#include <cstdio>

#include "lua_artboard.hpp"
#include "lua_data_context.hpp"
#include "lua_host.hpp"
#include "lua_input.hpp"
#include "lua_invocation.hpp"
#include "lua_paint.hpp"
#include "lua_path.hpp"
#include "lua_view_model.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/scripting_vm.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
namespace {
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : m_state(L), m_top(lua_gettop(L)) {}
  ~StackGuard() { lua_settop(m_state, m_top); }

 private:
  lua_State* m_state;
  int m_top;
};

ScriptedContext* contextOfHandle(lua_State* L, uint32_t handle) {
  lua_getref(L, int(handle));
  auto* context = static_cast<ScriptedContext*>(lua_touserdatatagged(L, -1, lua::kContext));
  lua_pop(L, 1);
  return context;
}

bool isTrue(lua_State* L, int index) { return lua_isboolean(L, index) && lua_toboolean(L, index); }

// self[name] through metamethods, run as a script call.
int indexField(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}
}  // namespace

// Pushes self and its field `name`; true when the field is a function.
bool ScriptingVM::pushField(uint32_t instance, const char* name) {
  lua_State* L = m_state;
  lua_getref(L, int(instance));
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return false;
  }
  if (lua_getmetatable(L, -1) == 0) {
    lua_rawgetfield(L, -1, name);
  } else {
    // An instance may find its methods through `__index`, which is script
    // code: protected and bounded like any other call.
    lua_pop(L, 1);
    lua_pushcfunction(L, indexField, nullptr);
    lua_pushvalue(L, -2);
    lua_pushstring(L, name);
    if (m_context->pcall(L, 2, 1) != LUA_OK) {
      lua_pop(L, 1);
      lua_pushnil(L);
    }
  }
  return lua_isfunction(L, -1);
}

int ScriptingVM::call(ScriptedObject* object, int nargs, int nresults) {
  return m_context->callScript(m_state, object, nargs, nresults);
}

void ScriptingVM::dispose(uint32_t handle) {
  if (m_state != nullptr && handle != 0) lua_unref(m_state, int(handle));
}

uint32_t ScriptingVM::instantiate(uint32_t generator, ScriptedObject* object, uint32_t* contextHandle,
                                  ScriptedContext** context) {
  if (m_state == nullptr || generator == 0) return 0;
  lua_State* L = m_state;
  StackGuard guard(L);
  lua_getref(L, int(generator));
  ScriptedContext* made = lua::pushContext(L, object);
  const int madeRef = lua_ref(L, -1);
  if (call(object, 1, 1) != LUA_OK || !lua_istable(L, -1)) {
    made->detach();
    lua_unref(L, madeRef);
    return 0;
  }
  const int instance = lua_ref(L, -1);
  if (contextHandle != nullptr) *contextHandle = uint32_t(madeRef);
  if (context != nullptr) *context = made;
  return uint32_t(instance);
}

int ScriptingVM::callGenerator() {
  if (m_state == nullptr) return LUA_ERRRUN;
  ScriptedContext* made = lua::pushContext(m_state, nullptr);
  const int status = call(nullptr, 1, 1);
  made->detach();
  return status;
}

uint8_t ScriptingVM::init(ScriptedObject* object, uint32_t instance, uint32_t contextHandle) {
  if (m_state == nullptr) return 2;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "init")) return 0;
  lua_pushvalue(L, -2);
  lua_getref(L, int(contextHandle));
  if (call(object, 2, 1) != LUA_OK || !lua_toboolean(L, -1)) return 2;
  ScriptedContext* context = contextOfHandle(L, contextHandle);
  return context != nullptr && context->missingData != 0 ? 2 : 1;
}

bool ScriptingVM::advance(ScriptedObject* object, uint32_t instance, float seconds) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "advance")) return false;
  lua_pushvalue(L, -2);
  lua_pushnumber(L, seconds);
  return call(object, 2, 1) == LUA_OK && lua_toboolean(L, -1);
}

void ScriptingVM::update(ScriptedObject* object, uint32_t instance) {
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "update")) return;
  lua_pushvalue(L, -2);
  const bool wasInUpdate = object != nullptr && object->inUpdate;
  if (object != nullptr) object->inUpdate = true;
  call(object, 1, 0);
  if (object != nullptr) object->inUpdate = wasInUpdate;
}

bool ScriptingVM::hasMethod(uint32_t instance, const char* name) {
  if (m_state == nullptr) return false;
  StackGuard guard(m_state);
  return pushField(instance, name);
}

void ScriptingVM::trigger(ScriptedObject* object, uint32_t instance, const char* name) {
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, name)) return;
  lua_pushvalue(L, -2);
  call(object, 1, 0);
}

bool ScriptingVM::numberMethod(ScriptedObject* object, uint32_t instance, const char* name, const float* args,
                               uint32_t count, float* out) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, name)) return false;
  lua_pushvalue(L, -2);
  lua_checkstack(L, int(count));
  for (uint32_t i = 0; i < count; ++i) lua_pushnumber(L, args[i]);
  if (call(object, int(count) + 1, 1) != LUA_OK) return false;
  if (out != nullptr) *out = float(lua_tonumberx(L, -1, nullptr));
  return true;
}

bool ScriptingVM::booleanMethod(ScriptedObject* object, uint32_t instance, const char* name) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  pushField(instance, name);  // called whatever it is: a missing method is a reported error
  lua_pushvalue(L, -2);
  return call(object, 1, 1) == LUA_OK && isTrue(L, -1);
}

// The script draws through a Renderer that is valid for this call only; saves
// it left open are restored.
void ScriptingVM::draw(ScriptedObject* object, uint32_t instance, Renderer* renderer) {
  if (m_state == nullptr || renderer == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "draw")) return;
  lua_pushvalue(L, -2);
  lua::ScriptedRenderer* handle = lua::pushRenderer(L, renderer);
  // The handle stays reachable from the stack while the script runs.
  lua_pushvalue(L, -1);
  lua_insert(L, -4);
  call(object, 2, 0);
  handle->finish();
}

// "update" (called whatever it is) gets a PathData of the input and the
// target's NodeData, and answers the changed path as a Path or PathData.
bool ScriptingVM::pathEffect(ScriptedObject* object, uint32_t instance, const RawPath& in, Component* target,
                             RawPath* out) {
  if (m_state == nullptr || out == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  pushField(instance, "update");
  lua_pushvalue(L, -2);
  lua::pushPathData(L, in);
  lua::pushEffectNode(L, target);
  if (call(object, 3, 1) != LUA_OK) return false;
  const lua::ScriptedPath* result = lua::toScriptedPath(L, -1);
  if (result == nullptr) return false;
  *out = result->path;
  return true;
}

// The named method converts a number, string, boolean or colour given as a
// DataValue and answers one. Any other input, or an answer of another type
// (a failed call included), leaves the caller's output kind unset.
bool ScriptingVM::dataConvert(ScriptedObject* object, uint32_t instance, const char* name, const DataValue* in,
                              ConvertedValue* out) {
  if (m_state == nullptr || name == nullptr || in == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, name)) return false;
  lua_pushvalue(L, -2);
  if (!lua::pushDataValue(L, *in)) return true;
  if (call(object, 2, 1) == LUA_OK && out != nullptr) lua::toConvertedValue(L, -1, out);
  return true;
}

// "performAction" gets the whole invocation; the older "perform" only its
// pointer event.
void ScriptingVM::listenerPerform(ScriptedObject* object, uint32_t instance, const ListenerInvocation* invocation) {
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (pushField(instance, "performAction")) {
    lua_pushvalue(L, -2);
    if (invocation != nullptr)
      lua::pushInvocation(L, *invocation);
    else
      lua::pushInvocation(L, ListenerInvocation());
    call(object, 2, 0);
    return;
  }
  lua_settop(L, lua_gettop(L) - 2);
  if (!pushField(instance, "perform")) return;
  lua_pushvalue(L, -2);
  lua::pushInvocationPointerEvent(L, invocation);
  call(object, 2, 0);
}

// A failing handler has been reported by the call's message handler; the
// event was still delivered.
bool ScriptingVM::gamepadEvent(ScriptedObject* object, uint32_t instance, const char* handler,
                               const GamepadInvocation* invocation) {
  if (m_state == nullptr || handler == nullptr || invocation == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, handler)) return false;
  lua_pushvalue(L, -2);
  if (!lua::pushGamepadInvocation(L, *invocation)) return false;
  call(object, 2, 0);
  return true;
}

// The event stays reachable below the handler, so its hit can be read back
// after the call. A failing handler has been reported by the call's message
// handler: once, with no line of its own.
bool ScriptingVM::pointerEvent(ScriptedObject* object, uint32_t instance, const char* handler, int pointerId, float x,
                               float y, int eventType, double timeStamp, uint8_t* hit) {
  if (hit != nullptr) *hit = 0;
  if (m_state == nullptr || handler == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, handler)) return false;
  lua_pushvalue(L, -2);
  lua::ScriptedPointerEvent record;
  record.id = uint8_t(pointerId);
  record.x = x;
  record.y = y;
  record.type = eventType;
  record.timeStamp = float(timeStamp);
  lua::ScriptedPointerEvent* event = lua::pushPointerEvent(L, record);
  lua_pushvalue(L, -1);
  lua_insert(L, -4);
  call(object, 2, 0);
  if (hit != nullptr) *hit = event->hit;
  return true;
}

bool ScriptingVM::scrollEvent(ScriptedObject* object, uint32_t instance, int pointerId, float x, float y,
                              const ScrollDetails& details, double timeStamp, uint8_t* hit) {
  if (hit != nullptr) *hit = 0;
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "pointerScroll")) return false;
  lua_pushvalue(L, -2);
  lua::ScriptedScrollEvent record;
  record.id = pointerId;
  record.x = x;
  record.y = y;
  record.deltaX = details.deltaX;
  record.deltaY = details.deltaY;
  record.phase = details.phase;
  record.precise = details.precise ? 1 : 0;
  record.timeStamp = float(timeStamp);
  lua::ScriptedScrollEvent* event = lua::pushScrollEvent(L, record);
  lua_pushvalue(L, -1);
  lua_insert(L, -4);
  call(object, 2, 0);
  if (hit != nullptr) *hit = event->hit;
  return true;
}

// True only when the handler answered true.
bool ScriptingVM::keyboardEvent(ScriptedObject* object, uint32_t instance, uint16_t key, uint8_t modifiers,
                                uint8_t down, uint8_t repeat) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "keyboardEvent")) return false;
  lua_pushvalue(L, -2);
  lua::pushKeyboardInvocation(L, {key, modifiers, down, repeat});
  return call(object, 2, 1) == LUA_OK && isTrue(L, -1);
}

bool ScriptingVM::textEvent(ScriptedObject* object, uint32_t instance, const std::string& text) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "textEvent")) return false;
  lua_pushvalue(L, -2);
  lua::pushTextInputInvocation(L, text);
  return call(object, 2, 1) == LUA_OK && isTrue(L, -1);
}

bool ScriptingVM::transitionManagesTo(uint32_t instance) {
  if (m_state == nullptr || instance == 0) return true;
  lua_State* L = m_state;
  StackGuard guard(L);
  pushField(instance, "managesTo");
  return !(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
}

// The children (nil for a side without one) stay reachable below the call and
// are invalid once it returns.
void ScriptingVM::transitionChanged(ScriptedObject* object, uint32_t instance, const TransitionChildRecord& from,
                                    const TransitionChildRecord& to, int direction) {
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  const int base = lua_gettop(L);
  lua::ScriptedTransitionChild* children[2] = {lua::pushTransitionChild(L, from), lua::pushTransitionChild(L, to)};
  if (pushField(instance, "changed")) {
    lua_pushvalue(L, -2);
    lua_pushvalue(L, base + 1);
    lua_pushvalue(L, base + 2);
    lua_pushinteger(L, direction);
    call(object, 4, 0);
  }
  for (lua::ScriptedTransitionChild* child : children)
    if (child != nullptr) child->artboard = nullptr;
}

void ScriptingVM::transitionDraw(ScriptedObject* object, uint32_t instance, Renderer* renderer,
                                 const TransitionChildRecord& from, const TransitionChildRecord& to) {
  if (m_state == nullptr || renderer == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  const int base = lua_gettop(L);
  lua::ScriptedTransitionChild* children[2] = {lua::pushTransitionChild(L, from), lua::pushTransitionChild(L, to)};
  lua::ScriptedRenderer* handle = lua::pushRenderer(L, renderer);
  if (pushField(instance, "draw")) {
    lua_pushvalue(L, -2);
    lua_pushvalue(L, base + 3);
    lua_pushvalue(L, base + 1);
    lua_pushvalue(L, base + 2);
    call(object, 4, 0);
  }
  handle->finish();
  for (lua::ScriptedTransitionChild* child : children)
    if (child != nullptr) child->artboard = nullptr;
}

// A failing call has been reported by the call's message handler: once.
void ScriptingVM::layoutResize(ScriptedObject* object, uint32_t instance, float width, float height) {
  if (m_state == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "resize")) return;
  lua_pushvalue(L, -2);
  lua_pushvector(L, width, height, 0);
  lua_pushnumber(L, layoutScale());
  call(object, 3, 0);
}

bool ScriptingVM::layoutMeasure(ScriptedObject* object, uint32_t instance, float* width, float* height) {
  if (m_state == nullptr) return false;
  lua_State* L = m_state;
  StackGuard guard(L);
  if (!pushField(instance, "measure")) return false;
  lua_pushvalue(L, -2);
  if (call(object, 1, 1) != LUA_OK) return true;
  if (const float* size = lua_tovector(L, -1)) {
    *width = size[0];
    *height = size[1];
  } else {
    m_context->reportMessage(L, "expected measure to return a Vec2D");
  }
  return true;
}

namespace {
template <typename Push>
void setInstanceField(lua_State* L, uint32_t instance, const char* name, Push push) {
  if (L == nullptr) return;
  StackGuard guard(L);
  lua_getref(L, int(instance));
  if (!lua_istable(L, -1) || lua_getreadonly(L, -1)) return;
  push();
  lua_rawsetfield(L, -2, name);  // raw: no script code runs outside a protected call
}
}  // namespace

void ScriptingVM::setInputBoolean(uint32_t instance, const char* name, uint8_t value) {
  setInstanceField(m_state, instance, name, [&] { lua_pushboolean(m_state, value != 0); });
}
void ScriptingVM::setInputNumber(uint32_t instance, const char* name, float value) {
  setInstanceField(m_state, instance, name, [&] { lua_pushnumber(m_state, value); });
}
void ScriptingVM::setInputColor(uint32_t instance, const char* name, uint32_t value) {
  setInstanceField(m_state, instance, name, [&] { lua_pushunsigned(m_state, value); });
}
void ScriptingVM::setInputString(uint32_t instance, const char* name, const char* value) {
  setInstanceField(m_state, instance, name, [&] { lua_pushstring(m_state, value != nullptr ? value : ""); });
}
// A fresh instance of the source under the object's data context.
void ScriptingVM::setInputArtboard(uint32_t instance, const char* name, ScriptedObject* object, Artboard* source) {
  if (m_state == nullptr || source == nullptr || name == nullptr) return;
  lua_State* L = m_state;
  StackGuard guard(L);
  lua_getref(L, int(instance));
  if (!lua_istable(L, -1) || lua_getreadonly(L, -1)) return;
  if (!lua::pushInputArtboard(L, *source, object != nullptr ? object->dataContext() : nullptr)) return;
  lua_rawsetfield(L, -2, name);
}

void ScriptingVM::setInputViewModel(uint32_t instance, const char* name, ViewModelInstanceValue* value) {
  if (value == nullptr || value->typeKey() != ViewModelInstanceViewModel::TypeKey) return;
  ViewModelInstance* held = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
  if (held == nullptr) {
    std::fputs("setInputViewModel - passed in a ViewModelInstanceViewModel with no associated ViewModelInstance.\n",
               stderr);
    return;
  }
  setInstanceField(m_state, instance, name, [&] { lua::pushViewModel(m_state, held->viewModel(), ref_rcp(held)); });
}
}  // namespace rive
