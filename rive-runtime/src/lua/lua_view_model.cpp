// `ViewModel` and the property values it makes: numbers, strings, booleans,
// colours, triggers, enums, lists, nested view models, images, fonts and
// blobs, read and written through `value`, with listeners that run when the
// value changes.
#include "lua_view_model.hpp"

#include <algorithm>
#include <cstring>

#include "atoms.hpp"
#include "lua_assets.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/scripting/scripted_property.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "rive/viewmodel/view_model_property_enum.hpp"

namespace rive {
// Ties the property to its value as a delegate and, when the scripting context is serving an
// object, to that object's list. The main thread is stored rather than L, since L may be a
// coroutine that is collected before this property. detach undoes both ties.
ScriptedProperty::ScriptedProperty(lua_State* L, int kind, ViewModelInstanceValue* of, rcp<ViewModelInstance> holder)
    : tag(kind), mainThread(lua_mainthread(L)), value(of), instance(std::move(holder)) {
  if (value != nullptr) value->addDelegate(this);
  ScriptingContext* context = ScriptingContext::of(L);
  if (ScriptedObject* served = context != nullptr ? context->currentObject() : nullptr) {
    owner = served;
    // The slot is remembered so that detach can leave the list without searching it.
    ownerSlot = served->scriptedProperties.size();
    served->scriptedProperties.push_back(this);
  }
}

ScriptedProperty::~ScriptedProperty() { detach(); }

// Gives back one registry reference. 0 stands for no reference and is skipped, so unset fields can
// be passed as they are.
void ScriptedProperty::release(int ref) {
  ScriptingContext* context = ScriptingContext::of(mainThread);
  // A closing state frees the registry with everything else.
  if (ref > 0 && (context == nullptr || !context->closing)) lua_unref(mainThread, ref);
}

// Cuts the property off from its owner, its value and the registry. The flag is set first, so a
// second call, such as the one from the destructor, does nothing. The Lua object may live on
// afterwards: it then reads defaults and ignores writes.
void ScriptedProperty::detach() {
  if (detached) return;
  detached = true;
  if (owner != nullptr) {
    std::vector<ScriptedProperty*>& list = owner->scriptedProperties;
    // The last entry moves into the freed slot and learns its new index. With slots 0, 1 and 2,
    // detaching slot 0 puts the property from slot 2 there and sets its ownerSlot to 0. The order
    // of the list is therefore not kept.
    if (ownerSlot < list.size() && list[ownerSlot] == this) {
      list[ownerSlot] = list.back();
      list[ownerSlot]->ownerSlot = ownerSlot;
      list.pop_back();
    }
    owner = nullptr;
  }
  // The delegate is removed while instance is still held, because value is a plain pointer that
  // was obtained from that instance.
  if (value != nullptr) value->removeDelegate(this);
  value = nullptr;
  instance = nullptr;
  release(cachedValue);
  cachedValue = 0;
  // Each cached list item holds one reference of its own, so clearing the map without this loop
  // would keep those objects in the registry.
  for (const auto& [item, ref] : itemCache) release(ref);
  itemCache.clear();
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
  if (detached) return;
  // The caches are invalidated even when nobody listens, so that the next read from a script sees
  // the new value. The item cache is only marked here; refreshItemCache prunes it on the next
  // indexed read.
  itemsDirty = true;
  release(cachedValue);
  cachedValue = 0;
  if (listeners.empty()) return;
  lua_State* L = mainThread;
  // Reserves two slots for each listener and 20 spare. The count is capped at 100000 so that the
  // product stays within an int, giving at most 200020. If the stack cannot grow, no listener
  // runs.
  if (!lua_checkstack(L, int(std::min<size_t>(listeners.size(), 100000)) * 2 + 20)) return;
  ScriptingContext* context = ScriptingContext::of(L);
  // Restored at the end, which also drops the reference to the property itself.
  const int top = lua_gettop(L);
  // Held on the stack: a listener may drop the last reference to this value.
  lua_getref(L, listeners.front().self);
  // A callback may add or remove listeners and so change the vector during the loop; the copy
  // keeps the iteration valid. A listener added now waits for the next change.
  const std::vector<Listener> calls = listeners;
  for (const Listener& call : calls) {
    // A callback can cause this property to be detached, which frees the references the remaining
    // copies name.
    if (detached) break;
    const bool stillThere = std::any_of(listeners.begin(), listeners.end(), [&](const Listener& l) {
      return l.callback == call.callback && l.target == call.target;
    });
    // An earlier callback removed this listener, and its references went with it.
    if (!stillThere) continue;
    lua_getref(L, call.callback);
    if (call.target > 0) {
      lua_getref(L, call.target);
    } else {
      lua_pushnil(L);
    }
    // The scripting context's call reports a failure itself.
    const int status = context != nullptr ? context->callScript(L, owner, 1, 0) : lua_pcall(L, 1, 0, 0);
    // A failed call leaves one error value on the stack.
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

// One row ties the userdata tag of a property value to its Lua type name and to the two core types
// it can stand for. The name also appears in error messages.
struct Kind {
  int tag;
  const char* name;
  uint16_t valueType;     // the instance value's core type
  uint16_t propertyType;  // the definition property's core type
};

// Lookups scan this table and openViewModelTypes registers a Lua type for each row. A new kind
// needs a row here as well as its cases in propertyIndex and propertyNewIndex.
constexpr Kind kKinds[] = {
    {kPropertyNumber, "Property<number>", ViewModelInstanceNumberBase::TypeKey, ViewModelPropertyNumberBase::TypeKey},
    {kPropertyString, "PropertyString", ViewModelInstanceStringBase::TypeKey, ViewModelPropertyStringBase::TypeKey},
    {kPropertyBoolean, "Property<bool>", ViewModelInstanceBooleanBase::TypeKey, ViewModelPropertyBooleanBase::TypeKey},
    {kPropertyColor, "PropertyColor", ViewModelInstanceColorBase::TypeKey, ViewModelPropertyColorBase::TypeKey},
    {kPropertyEnum, "Property<enum>", ViewModelInstanceEnumBase::TypeKey, ViewModelPropertyEnumBase::TypeKey},
    {kPropertyTrigger, "PropertyTrigger", ViewModelInstanceTriggerBase::TypeKey, ViewModelPropertyTriggerBase::TypeKey},
    {kPropertyList, "PropertyList", ViewModelInstanceListBase::TypeKey, ViewModelPropertyListBase::TypeKey},
    {kPropertyViewModel, "PropertyViewModel", ViewModelInstanceViewModelBase::TypeKey,
     ViewModelPropertyViewModelBase::TypeKey},
    {kPropertyImage, "Property<Image>", ViewModelInstanceAssetImageBase::TypeKey,
     ViewModelPropertyAssetImageBase::TypeKey},
    {kPropertyFont, "Property<Font>", ViewModelInstanceAssetFontBase::TypeKey, ViewModelPropertyAssetFontBase::TypeKey},
    {kPropertyBlob, "Property<Blob>", ViewModelInstanceAssetBlobBase::TypeKey, ViewModelPropertyAssetBlobBase::TypeKey},
};

// Null for a tag that belongs to no property kind.
const Kind* kindOfTag(int tag) {
  for (const Kind& kind : kKinds)
    if (kind.tag == tag) return &kind;
  return nullptr;
}

// Accepts a property value of any kind. The tag is read first and matched to a row, so the tagged
// cast below asks for the tag the userdata really has. Anything else raises a type error that
// names typeName.
ScriptedProperty* checkProperty(lua_State* L, int index, const char* typeName) {
  const Kind* kind = kindOfTag(lua_userdatatag(L, index));
  if (kind == nullptr) luaL_typeerrorL(L, index, typeName);
  return static_cast<ScriptedProperty*>(lua_touserdatatagged(L, index, kind->tag));
}

ScriptedViewModel* checkViewModel(lua_State* L, int index) {
  return checkRecord<ScriptedViewModel>(L, index, kViewModel, "ViewModel");
}

// The property value of `kind` over `value` (null for a definition alone), pushed.
void pushProperty(lua_State* L, const Kind& kind, ViewModelInstanceValue* value, rcp<ViewModelInstance> instance) {
  // The tag is passed twice: once to mark the userdata, once for the constructor to keep in the
  // property.
  ScriptedProperty* made = newRecord<ScriptedProperty>(L, kind.tag, L, kind.tag, value, std::move(instance));
  // Remembers the view model of the current reference, so that pushNestedViewModel still has a
  // definition to offer if the reference later becomes empty.
  if (kind.tag == kPropertyViewModel && value != nullptr) {
    const ViewModelInstance* nested = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
    made->definition = nested != nullptr ? nested->viewModel() : nullptr;
  }
}

// Pushes exactly one value: a property, the integer 1 for a list-index symbol, or nil. A wantedTag
// of 0 accepts any kind. With an instance the answer comes from its values alone; the definition
// is consulted only when there is no instance.
void pushLookup(lua_State* L, ScriptedViewModel& self, const std::string& name, int wantedTag) {
  if (self.instance != nullptr) {
    ViewModelInstanceValue* value = self.instance->propertyValue(name);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
      if (value != nullptr && value->typeKey() == k.valueType) kind = &k;
    // An unknown name, an unsupported type and a kind other than the wanted one all give nil
    // rather than an error.
    if (kind == nullptr || (wantedTag != 0 && kind->tag != wantedTag)) {
      lua_pushnil(L);
    } else {
      pushProperty(L, *kind, value, self.instance);
    }
    return;
  }
  // Only untyped access reaches the definition. Without an instance, getNumber and the other typed
  // getters give nil, while indexing by name gives a property that has no value behind it.
  if (wantedTag == 0 && self.definition != nullptr) {
    for (ViewModelProperty* property : self.definition->properties()) {
      if (property == nullptr || property->name() != name) continue;
      if (property->typeKey() == ViewModelPropertySymbolListIndexBase::TypeKey) {
        lua_pushinteger(L, 1);
        return;
      }
      for (const Kind& kind : kKinds) {
        if (property->typeKey() != kind.propertyType) continue;
        // With a null value, reads give the kind's default, and writes check their argument and
        // then drop it.
        pushProperty(L, kind, nullptr, nullptr);
        return;
      }
      // The name matched but its type has no row in the table, so the search ends and nil is
      // pushed.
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
  // Built with its length, so a name containing zero bytes stays whole.
  const std::string name(text, length);
  // A stored 0 marks a name that gave nil. If getNumber is the first to ask for a string property,
  // it stores 0, and indexing that name afterwards gives nil as well.
  if (auto found = self.properties.find(name); found != self.properties.end()) {
    if (found->second > 0) {
      lua_getref(L, found->second);
    } else {
      lua_pushnil(L);
    }
    return 1;
  }
  pushLookup(L, self, name, wantedTag);
  // lua_ref leaves the value on the stack, where it is the result to return. Once the map is full,
  // a new name is still answered but not kept, so each lookup of it makes a new object.
  if (self.properties.size() < kMaxCachedNames) self.properties.emplace(name, lua_isnil(L, -1) ? 0 : lua_ref(L, -1));
  return 1;
}

// Indexing treats its key purely as a property name, so methods such as getNumber are reached only
// through a method call.
int viewModelIndex(lua_State* L) { return lookup(L, *checkViewModel(L, 1), 2, 0); }

// The typed getters differ from indexing only in the tag they ask for, and they share its cache of
// names.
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
      return lookup(L, *self, 2, kPropertyEnum);
    case atom("getList"):
      return lookup(L, *self, 2, kPropertyList);
    case atom("getViewModel"):
      return lookup(L, *self, 2, kPropertyViewModel);
    case atom("getImage"):
      return lookup(L, *self, 2, kPropertyImage);
    case atom("getFont"):
      return lookup(L, *self, 2, kPropertyFont);
    case atom("getBlob"):
      return lookup(L, *self, 2, kPropertyBlob);
    case atom("getIndex"):
      // Instances carry no list-index symbol in this runtime.
      lua_pushinteger(L, -1);
      return 1;
    case atom("new"):
    case atom("instance"): {
      ViewModel* definition = self->definition;
      // Without a definition there is nothing to create from, and the call returns no value.
      if (definition == nullptr) return 0;
      File* file = definition->file();
      rcp<ViewModelInstance> made;
      if (file != nullptr) {
        // A name counts only when it is the single argument. lua_isstring also accepts numbers, so
        // new(3) looks for an instance named "3".
        if (lua_gettop(L) == 2 && !lua_isnil(L, 2) && lua_isstring(L, 2))
          made = file->createViewModelInstanceNamed(definition->name(), lua_tostring(L, 2));
        // Reached when no name was given or when no instance came back for it; an instance is then
        // made from the definition alone.
        if (made == nullptr) made = file->createViewModelInstance(definition);
      }
      // If the definition has no file, made is still null and the script gets a ViewModel over the
      // definition alone.
      pushViewModel(L, definition, std::move(made));
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "ViewModel");
}

// pushViewModel makes a new Lua object on each call, so equality compares the instances behind the
// two objects. Two separate wrappers of one instance are equal.
int viewModelEquals(lua_State* L) {
  const ScriptedViewModel* a = checkViewModel(L, 1);
  const ScriptedViewModel* b = checkViewModel(L, 2);
  lua_pushboolean(L, a->instance.get() == b->instance.get());
  return 1;
}

// `value` and nothing else; only strings are keys.
bool isValueKey(lua_State* L) { return indexKeyAtom(L) == atom("value"); }

// The enum of an enum value's property, or null.
const DataEnum* enumOf(const ViewModelInstanceValue* value) {
  const ViewModelProperty* property = value != nullptr ? value->viewModelProperty() : nullptr;
  return property != nullptr && property->is<ViewModelPropertyEnum>()
             ? static_cast<const ViewModelPropertyEnum*>(property)->dataEnum()
             : nullptr;
}

// Pushes the script value of an asset kind, found through the owner's file
// when the value carries none; false when there is none.
bool pushAssetValue(lua_State* L, const ScriptedProperty& self) {
  // The caller must have checked that self.value is not null, as propertyIndex does. A property
  // without an owner has no file, and null is passed on instead.
  const File* file = self.owner != nullptr ? self.owner->file() : nullptr;
  switch (self.tag) {
    case kPropertyImage: {
      RenderImage* image = static_cast<const ViewModelInstanceAssetImage*>(self.value)->renderImage(file);
      if (image == nullptr) return false;
      // renderImage gives a plain pointer, so ref_rcp takes a reference of its own for the script
      // to hold. The font below is handled the same way.
      pushImage(L, ref_rcp(image));
      return true;
    }
    case kPropertyFont: {
      Font* font = static_cast<const ViewModelInstanceAssetFont*>(self.value)->font(file);
      if (font == nullptr) return false;
      pushFont(L, ref_rcp(font));
      return true;
    }
    case kPropertyBlob: {
      const auto* value = static_cast<const ViewModelInstanceAssetBlob*>(self.value);
      rcp<BlobAsset> blob = value->blobAssetRef();
      // A file's own blob lives with the file: the script gets a copy.
      if (blob == nullptr)
        if (const BlobAsset* asset = value->blobAsset(file)) {
          blob = BlobAsset::make(asset->bytes());
          blob->name(asset->name());
        }
      if (blob == nullptr) return false;
      pushBlob(L, std::move(blob));
      return true;
    }
    default:
      return false;
  }
}

// The `ViewModel` of a nested view model: kept until the reference changes.
int pushNestedViewModel(lua_State* L, ScriptedProperty& self) {
  ViewModelInstance* nested = self.value != nullptr
                                  ? static_cast<ViewModelInstanceViewModel*>(self.value)->referenceViewModelInstance()
                                  : nullptr;
  // With nothing referenced, a ViewModel over the remembered definition is still pushed, so a
  // script can call new on it.
  pushViewModel(L, nested != nullptr ? nested->viewModel() : self.definition, ref_rcp(nested));
  return 1;
}

// Reads `value`; any other key returns nothing, which a script sees as nil. A property with no
// value object reads as 0, an empty string or false, according to its kind, and an asset kind
// reads as nil.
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
        // Pushed with its length, so zero bytes inside the text survive.
        lua_pushlstring(L, text.data(), text.size());
      }
      return 1;
    case kPropertyBoolean:
      lua_pushboolean(L, value != nullptr && static_cast<ViewModelInstanceBoolean*>(value)->propertyValue());
      return 1;
    case kPropertyColor:
      // A colour can use all 32 bits, more than the 24 a float holds exactly. As a double,
      // 4294967295 arrives unchanged.
      lua_pushnumber(L, value != nullptr ? double(static_cast<ViewModelInstanceColor*>(value)->propertyValue()) : 0.0);
      return 1;
    case kPropertyEnum: {
      const DataEnum* values = enumOf(value);
      const uint32_t selected = value != nullptr ? static_cast<ViewModelInstanceEnum*>(value)->propertyValue() : 0;
      // A missing enum and a selection past its last entry both read as an empty string. With 3
      // entries, selections 0 to 2 give a key.
      if (values == nullptr || selected >= values->values().size()) {
        lua_pushstring(L, "");
      } else {
        const std::string& key = values->values()[selected].key;
        lua_pushlstring(L, key.data(), key.size());
      }
      return 1;
    }
    case kPropertyImage:
    case kPropertyFont:
    case kPropertyBlob:
    case kPropertyViewModel:
      // Repeated reads return the same Lua object until valueChanged drops the reference.
      if (self->cachedValue > 0) {
        lua_getref(L, self->cachedValue);
        return 1;
      }
      if (self->tag == kPropertyViewModel) {
        pushNestedViewModel(L, *self);
      } else if (value == nullptr || !pushAssetValue(L, *self)) {
        return 0;
      }
      // A detached property must not take a new reference: detach has already run and returns at
      // once when the destructor calls it, so nothing would give the reference back.
      if (!self->detached) self->cachedValue = lua_ref(L, -1);
      return 1;
    default:
      return 0;
  }
}

// The blob argument 3 stands for: nil clears, bytes are copied, a `Blob`
// hands over its asset.
rcp<BlobAsset> checkBlobArgument(lua_State* L) {
  size_t length = 0;
  if (const void* bytes = lua_tobuffer(L, 3, &length))
    return BlobAsset::make(Span<const uint8_t>(static_cast<const uint8_t*>(bytes), length));
  // The exact type is tested because lua_isstring would also accept a number and turn its digits
  // into bytes.
  if (lua_type(L, 3) == LUA_TSTRING) {
    const char* text = lua_tolstring(L, 3, &length);
    return BlobAsset::make(Span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), length));
  }
  // A nil must really have been passed; a missing argument goes on to the Blob check instead.
  if (lua_isnil(L, 3) && lua_gettop(L) >= 3) return nullptr;
  return checkRecord<ScriptedBlob>(L, 3, kBlob, "Blob")->blob;
}

// The assigned value is converted (and its type error raised) even when
// there is no value object; an equal value changes nothing.
int propertyNewIndex(lua_State* L) {
  ScriptedProperty* self = checkProperty(L, 1, "Property");
  // Assigning to any other key is silently ignored.
  if (!isValueKey(L)) return 0;
  ViewModelInstanceValue* value = self->value;
  switch (self->tag) {
    case kPropertyNumber: {
      // Each case converts argument 3 before it looks at value, so a wrong type raises the same
      // error whether or not a value object exists.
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
    case kPropertyEnum: {
      size_t length = 0;
      const char* text = luaL_checklstring(L, 3, &length);
      const DataEnum* values = enumOf(value);
      // enumOf also gives null when value is null, so the cast further down needs no test of its
      // own.
      if (values == nullptr) break;
      const size_t index = values->indexOf(std::string_view(text, length));
      // A string that is not one of the enum's keys leaves the selection as it was and raises no
      // error.
      if (index < values->values().size()) static_cast<ViewModelInstanceEnum*>(value)->propertyValue(uint32_t(index));
      break;
    }
    case kPropertyImage: {
      rcp<RenderImage> image = checkRecord<ScriptedImage>(L, 3, kImage, "Image")->image;
      if (value != nullptr) static_cast<ViewModelInstanceAssetImage*>(value)->setRenderImage(std::move(image));
      break;
    }
    case kPropertyFont: {
      rcp<Font> font = checkRecord<ScriptedFont>(L, 3, kFont, "Font")->font;
      if (value != nullptr) static_cast<ViewModelInstanceAssetFont*>(value)->setFont(std::move(font));
      break;
    }
    case kPropertyBlob: {
      rcp<BlobAsset> blob = checkBlobArgument(L);
      if (value != nullptr) static_cast<ViewModelInstanceAssetBlob*>(value)->setBlobAsset(std::move(blob));
      break;
    }
    case kPropertyViewModel: {
      const ScriptedViewModel* model = checkViewModel(L, 3);
      auto* reference = static_cast<ViewModelInstanceViewModel*>(value);
      // Casting a null value gives a null reference, which is covered here. A reference without a
      // parent instance is left alone too.
      if (reference != nullptr && reference->parentInstance() != nullptr) reference->replaceReference(model->instance);
      break;
    }
    default:
      break;
  }
  return 0;
}

// Lists --------------------------------------------------------------------

ViewModelInstanceList* listOf(const ScriptedProperty& self) {
  // Null when the property is not a list or has lost its value. The list methods treat both as
  // having no list to work on.
  return self.tag == kPropertyList && self.value != nullptr ? static_cast<ViewModelInstanceList*>(self.value) : nullptr;
}

// The item cache after a change keeps the values of items still listed.
void refreshItemCache(lua_State* L, ScriptedProperty& self, const ViewModelInstanceList& list) {
  // Only valueChanged sets this flag after construction, so repeated reads of an unchanged list
  // skip the scan.
  if (!self.itemsDirty) return;
  std::map<const ViewModelInstance*, int> kept;
  for (const auto& item : list.items()) {
    const ViewModelInstance* instance = item != nullptr ? item->viewModelInstance() : nullptr;
    auto found = self.itemCache.find(instance);
    // An instance that was never cached, or one listed twice whose entry has already moved to
    // kept.
    if (found == self.itemCache.end()) continue;
    kept.emplace(found->first, found->second);
    self.itemCache.erase(found);
  }
  // What remains in the old map is no longer listed. With A, B and C cached and a list now holding
  // C, A, A, the entries for A and C move to kept and B is released here.
  for (const auto& [instance, ref] : self.itemCache) lua_unref(L, ref);
  self.itemCache = std::move(kept);
  self.itemsDirty = false;
}

int listIndex(lua_State* L) {
  ScriptedProperty* self = checkRecord<ScriptedProperty>(L, 1, kPropertyList, "PropertyList");
  ViewModelInstanceList* list = listOf(*self);
  // The exact type decides, so the string "1" is a key and not a position. The only string key
  // with an answer is "length".
  if (lua_type(L, 2) == LUA_TSTRING) {
    int which = -1;
    lua_tostringatom(L, 2, &which);
    if (which != atom("length")) return 0;
    lua_pushinteger(L, list != nullptr ? int(list->items().size()) : 0);
    return 1;
  }
  // Widened to 64 bits before subtracting, so the smallest int cannot overflow. Scripts count from
  // 1: in a list of 3, positions 1 to 3 give an item, while 0 and 4 return nothing.
  const int64_t position = int64_t(luaL_checkinteger(L, 2)) - 1;
  if (list == nullptr) return 0;
  // This must come before the cache lookup below, because a change to the list has only marked the
  // cache as stale.
  refreshItemCache(L, *self, *list);
  if (position < 0 || uint64_t(position) >= list->items().size()) return 0;
  ViewModelInstance* instance = list->items()[size_t(position)]->viewModelInstance();
  if (instance == nullptr) return 0;
  // The cache is keyed by instance and not by position, so an item that moved, or one instance
  // listed twice, gives the same Lua object.
  if (auto found = self->itemCache.find(instance); found != self->itemCache.end()) {
    lua_getref(L, found->second);
    return 1;
  }
  // pushViewModel fills in the null definition from the instance.
  pushViewModel(L, nullptr, ref_rcp(instance));
  if (!self->detached) self->itemCache.emplace(instance, lua_ref(L, -1));
  return 1;
}

// A 1-based position argument as an unsigned number (0 for anything else).
size_t positionArgument(lua_State* L, int index) { return size_t(lua_tounsignedx(L, index, nullptr)); }

// The items without those that refer to `instance`: all of them, or the
// first such item object (with any repeat of that same object).
std::vector<rcp<ViewModelInstanceListItem>> itemsWithout(const ViewModelInstanceList& list,
                                                         const ViewModelInstance* instance, bool all) {
  // With items a, b, c, a, where a and c refer to X and b to Y, removing X with all unset drops
  // both entries of a and keeps b and c. With all set only b is left. Order is preserved.
  std::vector<rcp<ViewModelInstanceListItem>> kept;
  const ViewModelInstanceListItem* first = nullptr;
  for (const auto& item : list.items()) {
    const bool match = item->viewModelInstance() == instance && (all || first == nullptr || item.get() == first);
    if (match && first == nullptr) first = item.get();
    if (!match) kept.push_back(item);
  }
  return kept;
}

// Takes the item off one end of the list and returns its view model; an empty or absent list
// returns nothing.
int popItem(lua_State* L, ViewModelInstanceList* list, bool first) {
  if (list == nullptr || list->items().empty()) return 0;
  // Holding the removed item keeps it alive until its instance has been wrapped with a reference
  // of its own.
  rcp<ViewModelInstanceListItem> removed = list->removeItem(first ? 0 : list->items().size() - 1);
  ViewModelInstance* instance = removed != nullptr ? removed->viewModelInstance() : nullptr;
  if (instance == nullptr) return 0;
  pushViewModel(L, nullptr, ref_rcp(instance));
  return 1;
}

// The list methods; true when `which` is one of them.
bool listMethod(lua_State* L, ScriptedProperty& self, int16_t which, int* results) {
  // The return value says whether the name was recognised, and results says how many values were
  // pushed. A recognised method that finds no list, or a position it ignores, still returns true,
  // so the caller raises no unknown-method error.
  ViewModelInstanceList* list = listOf(self);
  *results = 0;
  switch (which) {
    case atom("push"):
    case atom("insert"): {
      // Checked before the list, so a wrong argument raises its error even when there is no list.
      const ScriptedViewModel* model = checkViewModel(L, 2);
      if (list == nullptr) return true;
      // The end of the list, which is where push inserts.
      size_t at = list->items().size();
      if (which == atom("insert")) {
        const size_t position = positionArgument(L, 3);
        // One past the end is allowed and appends. With 3 items, insert accepts positions 1 to 4
        // and ignores 0 and 5.
        if (position < 1 || position > at + 1) return true;
        at = position - 1;
      }
      // Each call wraps the instance in a new item, so one view model can be listed several times
      // as separate items.
      list->insertItem(at, newViewModelInstanceListItem(model->instance, nullptr));
      return true;
    }
    case atom("shift"):
    case atom("pop"):
      *results = popItem(L, list, which == atom("shift"));
      return true;
    case atom("swap"): {
      const size_t a = positionArgument(L, 2), b = positionArgument(L, 3);
      if (list == nullptr || a < 1 || b < 1 || a > list->items().size() || b > list->items().size()) return true;
      // The swap is made on a copy, which updateList then installs, as it does for clear and
      // remove.
      std::vector<rcp<ViewModelInstanceListItem>> items = list->items();
      std::swap(items[a - 1], items[b - 1]);
      list->updateList(items);
      return true;
    }
    case atom("clear"):
      if (list != nullptr) list->updateList({});
      return true;
    case atom("remove"):
    case atom("removeAllOf"): {
      // Unlike push, this does not raise an error for a wrong argument: the tagged cast gives null
      // and the call does nothing.
      const auto* model = static_cast<ScriptedViewModel*>(lua_touserdatatagged(L, 2, kViewModel));
      if (list == nullptr || model == nullptr || model->instance == nullptr) return true;
      list->updateList(itemsWithout(*list, model->instance.get(), which == atom("removeAllOf")));
      return true;
    }
    case atom("removeAt"): {
      const int64_t position = int64_t(luaL_checkinteger(L, 2));
      const size_t count = list != nullptr ? list->items().size() : 0;
      // An absent list counts as empty, so any position raises the error. This is stricter than
      // insert and swap, which ignore a bad position.
      if (position < 1 || uint64_t(position) > count) luaL_error(L, "removeAt index out of range");
      list->removeItem(size_t(position - 1));
      return true;
    }
    default:
      return false;
  }
}

// The callback of addListener and removeListener: argument 2, else 3.
int callbackIndex(lua_State* L) {
  // Allows addListener(callback) as well as addListener(target, callback). If both arguments are
  // functions, argument 2 is taken as the callback and there is no target.
  if (lua_isfunction(L, 2)) return 2;
  if (lua_isfunction(L, 3)) return 3;
  luaL_typeerrorL(L, 2, "function");
}

// Any kind of property may be asked for its values. Where there is no enum, a null pointer is
// stored, which enumValuesIndex and enumValuesLength treat as empty.
int pushEnumValues(lua_State* L, const ScriptedProperty& self) {
  *newRecord<const DataEnum*>(L, kEnumValues) = enumOf(self.value);
  return 1;
}

// Shared by every property kind. The names handled here are tried first, then those of listMethod,
// and a name neither knows raises an error with kindName in it.
int propertyMethod(lua_State* L, ScriptedProperty* self, const char* kindName) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  switch (which) {
    case atom("values"):
      return pushEnumValues(L, *self);
    case atom("addListener"): {
      const int callback = callbackIndex(L);
      // A detached value never calls back: nothing is kept.
      if (self->detached) return 0;
      ScriptedProperty::Listener listener;
      // A reference to the property's own Lua object, so the collector cannot destroy it, and its
      // listeners with it, while a listener is registered.
      listener.self = lua_ref(L, 1);
      // 0 means no target, and valueChanged then passes nil to the callback.
      listener.target = callback == 3 && !lua_isnil(L, 2) ? lua_ref(L, 2) : 0;
      listener.callback = lua_ref(L, callback);
      // Repeats are not filtered: adding the same callback twice makes two entries, and both run
      // on a change.
      self->listeners.push_back(listener);
      return 0;
    }
    // Entries are matched by callback alone, whatever their target, and every match is removed.
    case atom("removeListener"): {
      const int callback = callbackIndex(L);
      std::vector<ScriptedProperty::Listener>& listeners = self->listeners;
      for (size_t i = 0; i < listeners.size();) {
        // Each lua_ref gives its own number, even for the same function, so the functions
        // themselves have to be compared.
        lua_getref(L, listeners[i].callback);
        const bool same = lua_rawequal(L, -1, callback) != 0;
        lua_pop(L, 1);
        if (!same) {
          ++i;
          continue;
        }
        // Giving up the self reference cannot free the property during this loop, because it is
        // still argument 1 on the stack.
        for (int ref : {listeners[i].callback, listeners[i].target, listeners[i].self})
          if (ref > 0) lua_unref(L, ref);
        // The next entry slides into position i, so i is not advanced.
        listeners.erase(listeners.begin() + ptrdiff_t(i));
      }
      return 0;
    }
    case atom("fire"):
      // On any other kind, or without a value, fire does nothing.
      if (self->value != nullptr && self->tag == kPropertyTrigger)
        static_cast<ViewModelInstanceTrigger*>(self->value)->fire();
      return 0;
    default: {
      int results = 0;
      if (listMethod(L, *self, which, &results)) return results;
      break;
    }
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", kindName);
}

int propertyNamecall(lua_State* L) {
  ScriptedProperty* self = checkProperty(L, 1, "Property");
  // checkProperty has already matched this tag to a row, so the result is not null.
  return propertyMethod(L, self, kindOfTag(self->tag)->name);
}

int viewModelPropertyNamecall(lua_State* L) {
  return propertyMethod(L, checkRecord<ScriptedProperty>(L, 1, kPropertyViewModel, "PropertyViewModel"),
                        "PropertyViewModel");
}

int enumValuesIndex(lua_State* L) {
  const DataEnum* values = *checkRecord<const DataEnum*>(L, 1, kEnumValues, "EnumValues");
  // A string returns nothing, even one that spells a number. Other keys must be integers counted
  // from 1: values[1] is the first key, and a position outside the range returns nothing.
  if (lua_type(L, 2) == LUA_TSTRING) return 0;
  const int64_t position = int64_t(luaL_checkinteger(L, 2)) - 1;
  if (values == nullptr || position < 0 || uint64_t(position) >= values->values().size()) return 0;
  const std::string& key = values->values()[size_t(position)].key;
  lua_pushlstring(L, key.data(), key.size());
  return 1;
}

int enumValuesLength(lua_State* L) {
  const DataEnum* values = *checkRecord<const DataEnum*>(L, 1, kEnumValues, "EnumValues");
  lua_pushinteger(L, values != nullptr ? int(values->values().size()) : 0);
  return 1;
}
}  // namespace

// Keeps the main thread for the destructor, which may run after the coroutine that created the
// object is gone.
ScriptedViewModel::ScriptedViewModel(lua_State* L, ViewModel* model, rcp<ViewModelInstance> of)
    : mainThread(lua_mainthread(L)), definition(model), instance(std::move(of)) {}

ScriptedViewModel::~ScriptedViewModel() {
  ScriptingContext* context = ScriptingContext::of(mainThread);
  // While the state closes, the registry is freed as a whole, and the references need no separate
  // release.
  if (context != nullptr && context->closing) return;
  for (const auto& [name, ref] : properties)
    if (ref > 0) lua_unref(mainThread, ref);
}

// Either argument may be null. The definition is taken from the instance before the instance is
// moved into the new object.
ScriptedViewModel* pushViewModel(lua_State* L, ViewModel* definition, rcp<ViewModelInstance> instance) {
  if (definition == nullptr && instance != nullptr) definition = instance->viewModel();
  return newRecord<ScriptedViewModel>(L, kViewModel, L, definition, std::move(instance));
}

// Registers the metatables for all the types above. The destroyRecord callbacks run the C++
// destructors when Lua frees an object, and that is where its registry references are released.
int openViewModelTypes(lua_State* L) {
  registerType(L, "ViewModel", kViewModel, destroyRecord<ScriptedViewModel>,
               {{"__index", viewModelIndex}, {"__namecall", viewModelNamecall}, {"__eq", viewModelEquals}});
  for (const Kind& kind : kKinds) {
    switch (kind.tag) {
      case kPropertyTrigger:
        // A trigger has no value to read or write, only methods.
        registerType(L, kind.name, kind.tag, destroyRecord<ScriptedProperty>, {{"__namecall", propertyNamecall}});
        break;
      case kPropertyList:
        // A list is indexed by position or by "length" and has no assignment handler; it changes
        // through its methods.
        registerType(L, kind.name, kind.tag, destroyRecord<ScriptedProperty>,
                     {{"__index", listIndex}, {"__namecall", propertyNamecall}});
        break;
      case kPropertyViewModel:
        registerType(
            L, kind.name, kind.tag, destroyRecord<ScriptedProperty>,
            {{"__index", propertyIndex}, {"__newindex", propertyNewIndex}, {"__namecall", viewModelPropertyNamecall}});
        break;
      default:
        registerType(L, kind.name, kind.tag, destroyRecord<ScriptedProperty>,
                     {{"__index", propertyIndex}, {"__newindex", propertyNewIndex}, {"__namecall", propertyNamecall}});
        break;
    }
  }
  // The enum belongs to the file, which outlives every script of its scene.
  registerType(L, "EnumValues", kEnumValues, nullptr, {{"__index", enumValuesIndex}, {"__len", enumValuesLength}});
  return 0;
}
}  // namespace rive::lua
