// `ViewModel` and the property values it makes: numbers, strings, booleans,
// colours and triggers, read and written through `value`, with listeners
// that run when the value changes.
#include "lua_view_model.hpp"

#include <algorithm>
#include <cstring>

#include "atoms.hpp"
#include "rive/file.hpp"
#include "rive/generated/view_model_property_boolean_base.hpp"
#include "rive/generated/view_model_property_color_base.hpp"
#include "rive/generated/view_model_property_number_base.hpp"
#include "rive/generated/view_model_property_string_base.hpp"
#include "rive/generated/view_model_property_trigger_base.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/scripted_property.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property.hpp"

namespace rive {
ScriptedProperty::ScriptedProperty(lua_State* L, int kind, ViewModelInstanceValue* of, rcp<ViewModelInstance> holder)
    : tag(kind), mainThread(lua_mainthread(L)), value(of), instance(std::move(holder)) {
  if (value != nullptr) value->addDelegate(this);
  ScriptingContext* context = ScriptingContext::of(L);
  if (ScriptedObject* served = context != nullptr ? context->currentObject() : nullptr) {
    owner = served;
    ownerSlot = served->scriptedProperties.size();
    served->scriptedProperties.push_back(this);
  }
}

ScriptedProperty::~ScriptedProperty() { detach(); }

void ScriptedProperty::release(int ref) {
  ScriptingContext* context = ScriptingContext::of(mainThread);
  // A closing state frees the registry with everything else.
  if (ref > 0 && (context == nullptr || !context->closing)) lua_unref(mainThread, ref);
}

void ScriptedProperty::detach() {
  if (detached) return;
  detached = true;
  if (owner != nullptr) {
    std::vector<ScriptedProperty*>& list = owner->scriptedProperties;
    if (ownerSlot < list.size() && list[ownerSlot] == this) {
      list[ownerSlot] = list.back();
      list[ownerSlot]->ownerSlot = ownerSlot;
      list.pop_back();
    }
    owner = nullptr;
  }
  if (value != nullptr) value->removeDelegate(this);
  value = nullptr;
  instance = nullptr;
  for (const Listener& listener : listeners) {
    release(listener.callback);
    release(listener.target);
    release(listener.self);
  }
  listeners.clear();
}

// Listeners run in their order, each with its target; one that fails is
// reported and the others still run. They are bounded like any script call,
// so a change the host makes cannot hang it in a listener.
void ScriptedProperty::valueChanged() {
  if (detached || listeners.empty()) return;
  lua_State* L = mainThread;
  if (!lua_checkstack(L, int(std::min<size_t>(listeners.size(), 100000)) * 2 + 20)) return;
  ScriptingContext* context = ScriptingContext::of(L);
  const int top = lua_gettop(L);
  // Held on the stack: a listener may drop the last reference to this value.
  lua_getref(L, listeners.front().self);
  const std::vector<Listener> calls = listeners;
  for (const Listener& call : calls) {
    if (detached) break;
    const bool stillThere = std::any_of(listeners.begin(), listeners.end(), [&](const Listener& l) {
      return l.callback == call.callback && l.target == call.target;
    });
    if (!stillThere) continue;
    lua_getref(L, call.callback);
    if (call.target > 0) {
      lua_getref(L, call.target);
    } else {
      lua_pushnil(L);
    }
    // The scripting context's call reports a failure itself.
    const int status = context != nullptr ? context->callScript(L, owner, 1, 0) : lua_pcall(L, 1, 0, 0);
    if (status != LUA_OK) lua_pop(L, 1);
  }
  lua_settop(L, top);
}
}  // namespace rive

namespace rive::lua {
namespace {
// Names looked up through one value are kept up to this many; later names
// are looked up afresh each time.
constexpr size_t kMaxCachedNames = 4096;

struct Kind {
  int tag;
  const char* name;
  uint16_t valueType;     // the instance value's core type
  uint16_t propertyType;  // the definition property's core type
};

constexpr Kind kKinds[] = {
    {kPropertyNumber, "Property<number>", ViewModelInstanceNumberBase::TypeKey, ViewModelPropertyNumberBase::TypeKey},
    {kPropertyString, "PropertyString", ViewModelInstanceStringBase::TypeKey, ViewModelPropertyStringBase::TypeKey},
    {kPropertyBoolean, "Property<bool>", ViewModelInstanceBooleanBase::TypeKey, ViewModelPropertyBooleanBase::TypeKey},
    {kPropertyColor, "PropertyColor", ViewModelInstanceColorBase::TypeKey, ViewModelPropertyColorBase::TypeKey},
    {kPropertyTrigger, "PropertyTrigger", ViewModelInstanceTriggerBase::TypeKey, ViewModelPropertyTriggerBase::TypeKey},
};

const Kind* kindOfTag(int tag) {
  for (const Kind& kind : kKinds)
    if (kind.tag == tag) return &kind;
  return nullptr;
}

ScriptedProperty* checkProperty(lua_State* L, int index, const char* typeName) {
  const Kind* kind = kindOfTag(lua_userdatatag(L, index));
  if (kind == nullptr) luaL_typeerrorL(L, index, typeName);
  return static_cast<ScriptedProperty*>(lua_touserdatatagged(L, index, kind->tag));
}

// The property value of `kind` over `value` (null for a definition alone), pushed.
void pushProperty(lua_State* L, const Kind& kind, ViewModelInstanceValue* value, rcp<ViewModelInstance> instance) {
  newRecord<ScriptedProperty>(L, kind.tag, L, kind.tag, value, std::move(instance));
}

void pushLookup(lua_State* L, ScriptedViewModel& self, const std::string& name, int wantedTag) {
  if (self.instance != nullptr) {
    ViewModelInstanceValue* value = self.instance->propertyValue(name);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
      if (value != nullptr && value->typeKey() == k.valueType) kind = &k;
    if (kind == nullptr || (wantedTag != 0 && kind->tag != wantedTag)) {
      lua_pushnil(L);
    } else {
      pushProperty(L, *kind, value, self.instance);
    }
    return;
  }
  if (wantedTag == 0 && self.definition != nullptr) {
    for (ViewModelProperty* property : self.definition->properties()) {
      if (property == nullptr || property->name() != name) continue;
      for (const Kind& kind : kKinds) {
        if (property->typeKey() != kind.propertyType) continue;
        pushProperty(L, kind, nullptr, nullptr);
        return;
      }
      break;
    }
  }
  lua_pushnil(L);
}

// The property of `name`: what the first lookup of that name through this
// value gave, whatever kind is asked for later.
int lookup(lua_State* L, ScriptedViewModel& self, int nameIndex, int wantedTag) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, nameIndex, &length);
  const std::string name(text, length);
  if (auto found = self.properties.find(name); found != self.properties.end()) {
    if (found->second > 0) {
      lua_getref(L, found->second);
    } else {
      lua_pushnil(L);
    }
    return 1;
  }
  pushLookup(L, self, name, wantedTag);
  if (self.properties.size() < kMaxCachedNames) self.properties.emplace(name, lua_isnil(L, -1) ? 0 : lua_ref(L, -1));
  return 1;
}

ScriptedViewModel* checkViewModel(lua_State* L, int index) {
  return checkRecord<ScriptedViewModel>(L, index, kViewModel, "ViewModel");
}

int viewModelIndex(lua_State* L) { return lookup(L, *checkViewModel(L, 1), 2, 0); }

int viewModelNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedViewModel* self = checkViewModel(L, 1);
  switch (which) {
    case atom("getNumber"):
      return lookup(L, *self, 2, kPropertyNumber);
    case atom("getString"):
      return lookup(L, *self, 2, kPropertyString);
    case atom("getBoolean"):
      return lookup(L, *self, 2, kPropertyBoolean);
    case atom("getColor"):
      return lookup(L, *self, 2, kPropertyColor);
    case atom("getTrigger"):
      return lookup(L, *self, 2, kPropertyTrigger);
    case atom("getEnum"):
    case atom("getList"):
    case atom("getViewModel"):
    case atom("getImage"):
    case atom("getFont"):
    case atom("getBlob"):
      // Kinds that scripts cannot hold yet: the name still reads as a string.
      luaL_checklstring(L, 2, nullptr);
      lua_pushnil(L);
      return 1;
    case atom("getIndex"):
      lua_pushinteger(L, -1);
      return 1;
    case atom("new"):
    case atom("instance"): {
      ViewModel* definition = self->definition;
      if (definition == nullptr) return 0;
      File* file = definition->file();
      rcp<ViewModelInstance> made;
      if (file != nullptr) {
        if (lua_gettop(L) == 2 && !lua_isnil(L, 2) && lua_isstring(L, 2))
          made = file->createViewModelInstanceNamed(definition->name(), lua_tostring(L, 2));
        if (made == nullptr) made = file->createViewModelInstance(definition);
      }
      pushViewModel(L, definition, std::move(made));
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "ViewModel");
}

int viewModelEquals(lua_State* L) {
  const ScriptedViewModel* a = checkViewModel(L, 1);
  const ScriptedViewModel* b = checkViewModel(L, 2);
  lua_pushboolean(L, a->instance.get() == b->instance.get());
  return 1;
}

// `value` and nothing else; only strings are keys.
bool isValueKey(lua_State* L) { return indexKeyAtom(L) == atom("value"); }

int propertyIndex(lua_State* L) {
  ScriptedProperty* self = checkProperty(L, 1, "Property");
  if (!isValueKey(L)) return 0;
  ViewModelInstanceValue* value = self->value;
  switch (self->tag) {
    case kPropertyNumber:
      lua_pushnumber(L, value != nullptr ? static_cast<ViewModelInstanceNumber*>(value)->propertyValue() : 0.0f);
      return 1;
    case kPropertyString:
      if (value == nullptr) {
        lua_pushstring(L, "");
      } else {
        const std::string& text = static_cast<ViewModelInstanceString*>(value)->propertyValue();
        lua_pushlstring(L, text.data(), text.size());
      }
      return 1;
    case kPropertyBoolean:
      lua_pushboolean(L, value != nullptr && static_cast<ViewModelInstanceBoolean*>(value)->propertyValue());
      return 1;
    case kPropertyColor:
      lua_pushnumber(L, value != nullptr ? double(static_cast<ViewModelInstanceColor*>(value)->propertyValue()) : 0.0);
      return 1;
    default:
      return 0;
  }
}

// The assigned value is converted (and its type error raised) even when
// there is no value object; an equal value changes nothing.
int propertyNewIndex(lua_State* L) {
  ScriptedProperty* self = checkProperty(L, 1, "Property");
  if (!isValueKey(L)) return 0;
  ViewModelInstanceValue* value = self->value;
  switch (self->tag) {
    case kPropertyNumber: {
      const float number = float(luaL_checknumber(L, 3));
      if (value != nullptr) static_cast<ViewModelInstanceNumber*>(value)->propertyValue(number);
      break;
    }
    case kPropertyString: {
      size_t length = 0;
      const char* text = luaL_checklstring(L, 3, &length);
      if (value != nullptr) static_cast<ViewModelInstanceString*>(value)->propertyValue(std::string(text, length));
      break;
    }
    case kPropertyBoolean: {
      const bool flag = luaL_checkboolean(L, 3) != 0;
      if (value != nullptr) static_cast<ViewModelInstanceBoolean*>(value)->propertyValue(flag);
      break;
    }
    case kPropertyColor: {
      const uint32_t color = uint32_t(luaL_checkunsigned(L, 3));
      if (value != nullptr) static_cast<ViewModelInstanceColor*>(value)->propertyValue(color);
      break;
    }
    default:
      break;
  }
  return 0;
}

// The callback of addListener and removeListener: argument 2, else 3.
int callbackIndex(lua_State* L) {
  if (lua_isfunction(L, 2)) return 2;
  if (lua_isfunction(L, 3)) return 3;
  luaL_typeerrorL(L, 2, "function");
}

int propertyNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedProperty* self = checkProperty(L, 1, "Property");
  switch (which) {
    case atom("addListener"): {
      const int callback = callbackIndex(L);
      // A detached value never calls back: nothing is kept.
      if (self->detached) return 0;
      ScriptedProperty::Listener listener;
      listener.self = lua_ref(L, 1);
      listener.target = callback == 3 && !lua_isnil(L, 2) ? lua_ref(L, 2) : 0;
      listener.callback = lua_ref(L, callback);
      self->listeners.push_back(listener);
      return 0;
    }
    case atom("removeListener"): {
      const int callback = callbackIndex(L);
      std::vector<ScriptedProperty::Listener>& listeners = self->listeners;
      for (size_t i = 0; i < listeners.size();) {
        lua_getref(L, listeners[i].callback);
        const bool same = lua_rawequal(L, -1, callback) != 0;
        lua_pop(L, 1);
        if (!same) {
          ++i;
          continue;
        }
        for (int ref : {listeners[i].callback, listeners[i].target, listeners[i].self})
          if (ref > 0) lua_unref(L, ref);
        listeners.erase(listeners.begin() + ptrdiff_t(i));
      }
      return 0;
    }
    case atom("fire"):
      if (self->value != nullptr && self->tag == kPropertyTrigger)
        static_cast<ViewModelInstanceTrigger*>(self->value)->fire();
      return 0;
    case atom("removeAt"):
      // Only lists have items to remove.
      luaL_error(L, "removeAt index out of range");
    case atom("push"):
    case atom("insert"):
    case atom("shift"):
    case atom("pop"):
    case atom("swap"):
    case atom("clear"):
    case atom("remove"):
    case atom("removeAllOf"):
      return 0;
    default:
      break;
  }
  const Kind* kind = kindOfTag(self->tag);
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", kind->name);
}
}  // namespace

ScriptedViewModel::ScriptedViewModel(lua_State* L, ViewModel* model, rcp<ViewModelInstance> of)
    : mainThread(lua_mainthread(L)), definition(model), instance(std::move(of)) {}

ScriptedViewModel::~ScriptedViewModel() {
  ScriptingContext* context = ScriptingContext::of(mainThread);
  if (context != nullptr && context->closing) return;
  for (const auto& [name, ref] : properties)
    if (ref > 0) lua_unref(mainThread, ref);
}

ScriptedViewModel* pushViewModel(lua_State* L, ViewModel* definition, rcp<ViewModelInstance> instance) {
  if (definition == nullptr && instance != nullptr) definition = instance->viewModel();
  return newRecord<ScriptedViewModel>(L, kViewModel, L, definition, std::move(instance));
}

int openViewModelTypes(lua_State* L) {
  registerType(L, "ViewModel", kViewModel, destroyRecord<ScriptedViewModel>,
               {{"__index", viewModelIndex}, {"__namecall", viewModelNamecall}, {"__eq", viewModelEquals}});
  for (const Kind& kind : kKinds) {
    if (kind.tag == kPropertyTrigger) {
      registerType(L, kind.name, kind.tag, destroyRecord<ScriptedProperty>, {{"__namecall", propertyNamecall}});
    } else {
      registerType(L, kind.name, kind.tag, destroyRecord<ScriptedProperty>,
                   {{"__index", propertyIndex}, {"__newindex", propertyNewIndex}, {"__namecall", propertyNamecall}});
    }
  }
  return 0;
}
}  // namespace rive::lua
