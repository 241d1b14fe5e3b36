// "rive_data_v1": the scene's data binding as a module sees it: data contexts
// and view-model instances reached from its object context or by name
// through the scene file, property handles with watches, the scalar and
// string values behind them, lists of instances, and the result of a data
// conversion. Every failure here is quiet; only memory ranges trap.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/assets/blob_asset.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/scripting/scripted_property.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance_asset_values.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

#include <algorithm>
#include <cstring>

namespace rive {

// The value keeps a raw pointer to the delegate, so it has to be taken off before the record frees
// it. This body runs before the members are destroyed, which means the owner reference still keeps
// the value alive here.
HostProperty::~HostProperty() {
  if (watch) value->removeDelegate(watch.get());
}

// Calls back into the module with the Luau state and the id given to watch, and drops the result.
// No member is read after the call, because the module may unwatch from inside it and so free this
// delegate.
void HostValueDelegate::valueChanged() {
  if (!vm->isReady()) return;
  const uint32_t cells[2] = {vm->luauState, uint32_t(id)};
  uint32_t result = 0;
  vm->callExport("host_data_value_changed", 2, cells, &result);
}

namespace {

ScriptedObject* objectOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<ScriptedObject>(uint32_t(handle), HostHandleKind::objectContext) : nullptr;
}
HostDataContext* contextOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostDataContext>(uint32_t(handle), HostHandleKind::dataContext) : nullptr;
}
ViewModelInstance* instanceOf(WasmScriptingVM* vm, int32_t handle) {
  auto* box =
      vm ? vm->handles.get<HostViewModelInstance>(uint32_t(handle), HostHandleKind::viewModelInstance) : nullptr;
  return box ? box->instance.get() : nullptr;
}
// The property of a handle when its value is a T (or derives from it).
template <class T>
T* valueOf(WasmScriptingVM* vm, int32_t handle, HostProperty** property = nullptr) {
  // On failure the caller's property pointer is left untouched, so callers start it at null and
  // read it after testing the returned value.
  auto* p = vm ? vm->handles.get<HostProperty>(uint32_t(handle), HostHandleKind::property) : nullptr;
  if (!p || !p->value->is<T>()) return nullptr;
  if (property) *property = p;
  return p->value->as<T>();
}

// Makes a new record that holds its own reference, so the instance lives at least as long as the
// handle. Two calls for the same instance make two records; vmiEqual therefore compares the
// instances behind the handles. A null instance gives 0, which lets callers pass on a lookup's
// result untested.
int32_t addInstance(WasmScriptingVM& vm, ViewModelInstance* instance) {
  if (!instance) return 0;
  return addHostRecord(vm.handles, HostHandleKind::viewModelInstance, new HostViewModelInstance{ref_rcp(instance)});
}

// The instances of a data context and of each context above it.
int32_t addContext(WasmScriptingVM& vm, const DataContext* context) {
  if (!context) return 0;
  // The record is a snapshot of instances, nearest first, and keeps no pointer to the contexts
  // themselves. A context without an instance still takes a place in the chain, so the steps to a
  // parent stay right. The depth limit also ends the walk if the parents should form a loop.
  auto* record = new HostDataContext;
  for (const DataContext* c = context; c && record->chain.size() < DataContext::maxDepth; c = c->parent())
    record->chain.push_back(ref_rcp(c->viewModelInstance()));
  return addHostRecord(vm.handles, HostHandleKind::dataContext, record);
}

// Climbs until a context has no parent, with the same bound on depth as addContext. Null in gives
// null out, so viewModelOf can pass on a missing context.
const DataContext* rootOf(const DataContext* context) {
  for (size_t depth = 0; context && context->parent() && depth < DataContext::maxDepth; ++depth)
    context = context->parent();
  return context;
}

// Matches the exact name and takes the first hit. The VM itself is not tested for null here, so
// callers do that first.
ViewModel* findViewModel(const WasmScriptingVM* vm, std::string_view name) {
  if (!vm->file) return nullptr;
  for (ViewModel* model : vm->file->viewModels())
    if (model->name() == name) return model;
  return nullptr;
}

// The value of the first property of the instance with the name.
ViewModelInstanceValue* propertyNamed(const ViewModelInstance* instance, std::string_view name) {
  for (ViewModelInstanceValue* value : instance->values())
    if (value && value->propertyName() == name) return value;
  return nullptr;
}

// The value is kept as a plain pointer and the owner as a reference: holding the instance is what
// keeps the value valid for the life of the handle. A value must therefore be passed with the
// instance it was found in.
int32_t addProperty(WasmScriptingVM& vm, ViewModelInstance* owner, ViewModelInstanceValue* value) {
  auto* record = new HostProperty;
  record->owner = ref_rcp(owner);
  record->value = value;
  return addHostRecord(vm.handles, HostHandleKind::property, record);
}

// --- contexts ---

// The object's data context, or none with the VM told that its data is
// not bound yet.
const DataContext* objectData(WasmScriptingVM* vm, int32_t handle) {
  ScriptedObject* object = objectOf(vm, handle);
  const DataContext* data = object ? object->dataContext() : nullptr;
  // The flag is also raised when the handle names no object, since both cases look the same here.
  if (vm && !data) vm->viewModelMissing = true;
  return data;
}

int32_t context(wasm_exec_env_t env, int32_t object) {
  WasmScriptingVM* vm = hostVM(env);
  const DataContext* data = objectData(vm, object);
  return data ? addContext(*vm, data) : 0;
}

// Builds the parent from the snapshot rather than from the live contexts. A chain of A, B, C gives
// a new record with B, C; a chain of one has no parent and gives 0. The new record has its own
// references, so either handle may be released first.
int32_t contextParent(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostDataContext* c = contextOf(vm, handle);
  if (!c || c->chain.size() < 2) return 0;
  auto* parent = new HostDataContext;
  parent->chain.assign(c->chain.begin() + 1, c->chain.end());
  return addHostRecord(vm->handles, HostHandleKind::dataContext, parent);
}

// Takes the front of the chain, which is the context's own instance. If that place holds null,
// addInstance turns it into 0.
int32_t contextViewModel(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostDataContext* c = contextOf(vm, handle);
  return c && !c->chain.empty() ? addInstance(*vm, c->chain.front().get()) : 0;
}

void contextRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::dataContext);
}

// Shared by view_model and root_view_model, which differ in whether the walk goes up to the root
// first. A context that exists but has no instance also raises the missing flag, in addition to
// the case objectData reports.
int32_t viewModelOf(WasmScriptingVM* vm, int32_t object, bool root) {
  const DataContext* data = objectData(vm, object);
  if (root) data = rootOf(data);
  ViewModelInstance* instance = data ? data->viewModelInstance() : nullptr;
  if (!instance) {
    if (vm) vm->viewModelMissing = true;
    return 0;
  }
  return addInstance(*vm, instance);
}
int32_t viewModel(wasm_exec_env_t env, int32_t object) { return viewModelOf(hostVM(env), object, false); }
int32_t rootViewModel(wasm_exec_env_t env, int32_t object) { return viewModelOf(hostVM(env), object, true); }

// Searches the file of the object, not the VM's file, and then asks the root context for the
// instance. Unlike viewModelOf, it does not raise the missing flag when there is no data.
int32_t globalViewModel(wasm_exec_env_t env, int32_t object, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ScriptedObject* o = objectOf(vm, object);
  File* file = o ? o->file() : nullptr;
  const DataContext* data = o ? o->dataContext() : nullptr;
  if (!file || !data) return 0;
  HostStringArg arg(vm, name, length);
  const std::string_view wanted(arg.text, arg.length);
  const std::vector<ViewModel*>& all = file->viewModels();
  for (size_t id = 0; id < all.size(); ++id) {
    if (all[id]->name() != wanted) continue;
    // The first model with the name decides: if it is rejected here, later models of the same name
    // are not tried.
    if (all[id]->property981() != 2) return 0;  // not global
    // The position in the file's list is the id by which the root context looks up the instance,
    // so the loop must run over the list in its own order.
    return addInstance(*vm, rootOf(data)->instanceOf(uint32_t(id)));
  }
  return 0;
}

int32_t globalViewModelNames(wasm_exec_env_t env, int32_t object, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  ScriptedObject* o = objectOf(vm, object);
  File* file = o ? o->file() : nullptr;
  if (!file) return 0;
  std::string text;
  // The separator goes before a name once there is text, so none trails at the end: the names a
  // and b become three bytes, a, newline, b.
  for (const std::string& name : file->globalViewModelNames()) text += (text.empty() ? "" : "\n") + name;
  return int32_t(writeHostString(vm, out, capacity, text.data(), text.size()));
}

// --- view models and instances ---

int32_t hasViewModel(wasm_exec_env_t env, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm) return 0;
  HostStringArg arg(vm, name, length);
  return findViewModel(vm, std::string_view(arg.text, arg.length)) ? 1 : 0;
}

// The stored instance of that name copied, else (no name) a fresh one.
rcp<ViewModelInstance> instanceOfModel(const File& file, ViewModel* model, std::string_view name,
                                       bool freshWhenMissing) {
  // An empty name skips the search and always asks for a fresh instance. For a name that matches
  // nothing, the flag decides: newViewModel passes false and gets null, vmiInstance passes true
  // and gets a fresh one.
  if (!name.empty()) {
    const auto& stored = model->instances();
    for (size_t i = 0; i < stored.size(); ++i)
      if (stored[i]->name() == name) return file.createViewModelInstanceAt(file.viewModelIndex(model->name()), i);
    if (!freshWhenMissing) return nullptr;
  }
  return file.createViewModelInstance(model);
}

int32_t newViewModel(wasm_exec_env_t env, const uint8_t* name, uint32_t length, const uint8_t* instance,
                     uint32_t instanceLength) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm) return 0;
  HostStringArg model(vm, name, length);
  ViewModel* found = findViewModel(vm, std::string_view(model.text, model.length));
  // A model found here also proves that the VM has a file, as findViewModel finds nothing without
  // one, so the file can be dereferenced below.
  if (!found) return 0;
  HostStringArg named(vm, instance, instanceLength);
  rcp<ViewModelInstance> made = instanceOfModel(*vm->file, found, std::string_view(named.text, named.length), false);
  // The local reference keeps the new instance alive until addInstance has taken its own; after
  // the return the handle's reference remains.
  return addInstance(*vm, made.get());
}

// Uses an existing instance just to name the model; nothing of its values is passed on to the new
// one.
int32_t vmiInstance(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstance* from = instanceOf(vm, handle);
  if (!from || !from->viewModel() || !vm->file) return 0;
  HostStringArg named(vm, name, length);
  rcp<ViewModelInstance> made =
      instanceOfModel(*vm->file, from->viewModel(), std::string_view(named.text, named.length), true);
  return addInstance(*vm, made.get());
}

void vmiRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::viewModelInstance);
}

int32_t vmiEqual(wasm_exec_env_t env, int32_t a, int32_t b) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstance *x = instanceOf(vm, a), *y = instanceOf(vm, b);
  // The test for null makes two dead handles unequal, though both give the same null pointer.
  return x && x == y ? 1 : 0;
}

// Our instances do not know their place in a list: no symbol gives one.
int32_t vmiSymbolIndex(wasm_exec_env_t, int32_t) { return -1; }

// --- property handles ---

// Value codes by exact type key, 1..11; 0 for no handle.
uint32_t propertyCode(uint16_t typeKey) {
  switch (typeKey) {
    case ViewModelInstanceNumber::TypeKey:
      return 1;
    case ViewModelInstanceBoolean::TypeKey:
      return 2;
    case ViewModelInstanceString::TypeKey:
      return 3;
    case ViewModelInstanceTrigger::TypeKey:
      return 4;
    case ViewModelInstanceColor::TypeKey:
      return 5;
    case ViewModelInstanceViewModel::TypeKey:
      return 6;
    case ViewModelInstanceList::TypeKey:
      return 7;
    case ViewModelInstanceEnum::TypeKey:
      return 8;
    case ViewModelInstanceAssetImage::TypeKey:
      return 9;
    case ViewModelInstanceAssetFont::TypeKey:
      return 10;
    case ViewModelInstanceAssetBlob::TypeKey:
      return 11;
    default:
      return 0;
  }
}

int32_t vmiProperty(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length, void* out,
                    uint32_t count) {
  // The count is in cells of 4 bytes, while the runtime's check for a pointer with a length covers
  // that many bytes, so the range goes through hostCells before it is written.
  uint8_t* cells = hostCells(env, out, count);
  if (!cells) return 0;
  const uint32_t zero = 0;
  // The code is zeroed first, so that every later failure leaves 0 in the first cell instead of
  // old data. The count guards each write: a module may pass fewer cells than there are results.
  if (count >= 1) std::memcpy(cells, &zero, 4);
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstance* instance = instanceOf(vm, handle);
  if (!instance) return 0;
  HostStringArg arg(vm, name, length);
  ViewModelInstanceValue* value = propertyNamed(instance, std::string_view(arg.text, arg.length));
  if (!value) return 0;
  if (value->typeKey() == ViewModelInstanceSymbolListIndex::TypeKey) {
    // This case answers with a code but no handle: the cells hold 12 and -1 while the return value
    // is 0. A caller has to read the code before it takes 0 for a missing property.
    const uint32_t code = 12, index = uint32_t(-1);  // no list position is known (vmi_symbol_index)
    if (count >= 1) std::memcpy(cells, &code, 4);
    if (count >= 2) std::memcpy(cells + 4, &index, 4);
    return 0;
  }
  const uint32_t code = propertyCode(value->typeKey());
  if (!code) return 0;
  if (count >= 1) std::memcpy(cells, &code, 4);
  return addProperty(*vm, instance, value);
}

// One body for the typed lookups in the table. A property of the right name but another type gives
// 0, the same as a missing one. The search stops at the first property with the name, so a later
// one of the wanted type is not considered.
template <class T>
int32_t typedProperty(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstance* instance = instanceOf(vm, handle);
  if (!instance) return 0;
  HostStringArg arg(vm, name, length);
  ViewModelInstanceValue* value = propertyNamed(instance, std::string_view(arg.text, arg.length));
  return value && value->is<T>() ? addProperty(*vm, instance, value) : 0;
}

int32_t vmiArtboard(wasm_exec_env_t, int32_t, const uint8_t*, uint32_t) { return 0; }

void propRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::property);
}

int32_t viewModelGet(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* v = valueOf<ViewModelInstanceViewModel>(vm, handle);
  return v ? addInstance(*vm, v->referenceViewModelInstance()) : 0;
}

void viewModelSet(wasm_exec_env_t env, int32_t handle, int32_t instance) {
  WasmScriptingVM* vm = hostVM(env);
  HostProperty* property = nullptr;
  auto* v = valueOf<ViewModelInstanceViewModel>(vm, handle, &property);
  ViewModelInstance* given = instanceOf(vm, instance);
  // A zero or stale instance handle changes nothing, so the reference cannot be cleared this way.
  // Setting the instance already referenced also stops here.
  if (!v || !given || !property->owner || v->referenceViewModelInstance() == given) return;
  v->referenceViewModelInstance(ref_rcp(given));
  // The newly referenced instance belongs under the instance that owns this property, which is why
  // valueOf is asked for the property record as well as the value.
  v->parentInstance(property->owner.get());
}

// --- watches and conversions ---

void watch(wasm_exec_env_t env, int32_t handle, int32_t id) {
  WasmScriptingVM* vm = hostVM(env);
  auto* p = vm ? vm->handles.get<HostProperty>(uint32_t(handle), HostHandleKind::property) : nullptr;
  // A property handle carries one watch. A second call is ignored and the first id stays in force
  // until unwatch; to watch the same value twice, a module needs two handles.
  if (!p || p->watch) return;
  p->watch = std::make_unique<HostValueDelegate>(vm, id);
  // The value gets a raw pointer while the property record owns the delegate, so unwatch and the
  // record's destructor both remove it before it is freed.
  p->value->addDelegate(p->watch.get());
}

void unwatch(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* p = vm ? vm->handles.get<HostProperty>(uint32_t(handle), HostHandleKind::property) : nullptr;
  if (!p || !p->watch) return;
  // Removal comes before the reset, or the value would be left with a pointer to a freed delegate.
  p->value->removeDelegate(p->watch.get());
  p->watch.reset();
}

// The module passes a value in each argument and the kind tells which one counts: 1 number, 2
// text, 3 truth, 4 integer as a color. The result goes to the slot the VM points at; with no slot
// set, or with a kind outside 1 to 4, the call leaves everything as it was.
void convertResult(wasm_exec_env_t env, int32_t kind, float number, int32_t truth, int32_t integer, const uint8_t* text,
                   uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ConvertedValue* out = vm ? vm->conversionResult : nullptr;
  if (!out || kind < 1 || kind > 4) return;
  switch (kind) {
    case 1:
      out->number = number;
      out->kind = ConvertedValue::kNumber;
      break;
    case 2: {
      HostStringArg arg(vm, text, length);
      out->string = arg.str();
      out->kind = ConvertedValue::kString;
      break;
    }
    case 3:
      // Any nonzero integer counts as true and is stored as 1, so a truth of 7 becomes 1.
      out->boolean = truth != 0 ? 1 : 0;
      out->kind = ConvertedValue::kBoolean;
      break;
    // Only kind 4 gets here, since the range was tested above.
    default:
      out->color = uint32_t(integer);
      out->kind = ConvertedValue::kColor;
      break;
  }
}

// --- values ---

// Holds the owner for a set, so that a watch that releases the last handle
// to it does not free the value while it tells its other watches.
template <class T, class F>
void setValue(wasm_exec_env_t env, int32_t handle, F&& set) {
  HostProperty* property = nullptr;
  T* v = valueOf<T>(hostVM(env), handle, &property);
  if (!v) return;
  // Taken before the change and held until this function returns. The property record itself may
  // be gone after the callback, so nothing below may read it again.
  rcp<ViewModelInstance> keep = property->owner;
  set(*v);
}

// Zero stands for a dead handle or a property of another type as well as for a real zero; the
// getters below follow the same rule.
float numberGet(wasm_exec_env_t env, int32_t handle) {
  auto* v = valueOf<ViewModelInstanceNumber>(hostVM(env), handle);
  return v ? v->propertyValue() : 0.0f;
}
void numberSet(wasm_exec_env_t env, int32_t handle, float value) {
  // NaN over NaN compares unequal and so reports, as the setter does.
  setValue<ViewModelInstanceNumber>(env, handle, [&](ViewModelInstanceNumber& v) { v.propertyValue(value); });
}
int32_t booleanGet(wasm_exec_env_t env, int32_t handle) {
  auto* v = valueOf<ViewModelInstanceBoolean>(hostVM(env), handle);
  return v && v->propertyValue() ? 1 : 0;
}
void booleanSet(wasm_exec_env_t env, int32_t handle, int32_t value) {
  setValue<ViewModelInstanceBoolean>(env, handle, [&](ViewModelInstanceBoolean& v) { v.propertyValue(value != 0); });
}
// The color's 32 bits pass through a signed integer unchanged: 0xFF000000 reaches the module as
// -16777216, and colorSet turns that back into the same bits.
int32_t colorGet(wasm_exec_env_t env, int32_t handle) {
  auto* v = valueOf<ViewModelInstanceColor>(hostVM(env), handle);
  return v ? int32_t(v->propertyValue()) : 0;
}
void colorSet(wasm_exec_env_t env, int32_t handle, int32_t value) {
  setValue<ViewModelInstanceColor>(env, handle, [&](ViewModelInstanceColor& v) { v.propertyValue(uint32_t(value)); });
}
// Firing goes through setValue because it can run watches just as a changed value does.
void triggerFire(wasm_exec_env_t env, int32_t handle) {
  setValue<ViewModelInstanceTrigger>(env, handle, [](ViewModelInstanceTrigger& v) { v.fire(); });
}

// Returns the size needed even when the buffer is too small, so a module can ask first and call
// again with enough room.
int32_t stringGet(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  HostProperty* property = nullptr;
  auto* v = valueOf<ViewModelInstanceString>(vm, handle, &property);
  if (!v) return 0;
  const std::string& text = v->propertyValue();
  const uint32_t needed = writeHostString(vm, out, capacity, text.data(), text.size());
  // Only a full read is remembered. With 10 needed and a capacity of 4, the module did not get the
  // whole text, so the earlier copy stays the one that stringChanged compares against.
  if (needed <= capacity) {
    property->copy = text;
    property->copyValid = true;
  }
  return int32_t(needed);
}

// Lets a module skip reading a text it already has: -1 means the text equals the last one read in
// full through this handle. Otherwise the size needed comes back, with nothing written. The copy
// is not updated here, so the answer stays the same until stringGet reads the text. It belongs to
// the handle, so another handle to the same property keeps its own.
int32_t stringChanged(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  HostProperty* property = nullptr;
  auto* v = valueOf<ViewModelInstanceString>(vm, handle, &property);
  if (!v) return 0;
  const std::string& text = v->propertyValue();
  if (property->copyValid && property->copy == text) return -1;
  return int32_t(writeHostString(vm, nullptr, 0, text.data(), text.size()));
}

// The handle's remembered copy is left alone, so after a set to a different text stringChanged
// reports a change to the module that made it.
void stringSet(wasm_exec_env_t env, int32_t handle, const uint8_t* text, uint32_t length) {
  HostStringArg arg(hostVM(env), text, length);
  setValue<ViewModelInstanceString>(env, handle, [&](ViewModelInstanceString& v) { v.propertyValue(arg.str()); });
}

// Enumerations name their entries through their view-model property's
// enumeration, which our scene runtime does not keep: no entry is known.
int32_t enumGet(wasm_exec_env_t, int32_t, uint8_t*, uint32_t) { return 0; }
int32_t enumValues(wasm_exec_env_t, int32_t, uint8_t*, uint32_t) { return 0; }
void enumSet(wasm_exec_env_t, int32_t, const uint8_t*, uint32_t) {}

// --- fonts and blobs ---

int32_t fontGet(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* v = valueOf<ViewModelInstanceAssetFont>(vm, handle);
  // A value that was found implies a VM, so the file can be read from it without another test.
  Font* font = v ? v->font(vm->file) : nullptr;
  return font ? addFontHandle(*vm, ref_rcp(font)) : 0;
}

void fontSet(wasm_exec_env_t env, int32_t handle, int32_t font) {
  WasmScriptingVM* vm = hostVM(env);
  // A font handle that is 0 or no longer known gives a null record, which sets the value's font to
  // null: this is how a module clears it.
  auto* record = vm ? vm->handles.get<FontGlyphCache>(uint32_t(font), HostHandleKind::font) : nullptr;
  setValue<ViewModelInstanceAssetFont>(
      env, handle, [&](ViewModelInstanceAssetFont& v) { v.setFont(record ? record->font : nullptr); });
}

// The blob the value holds, else the file's blob asset at its id.
BlobAsset* blobOf(WasmScriptingVM* vm, int32_t handle) {
  auto* v = valueOf<ViewModelInstanceAssetBlob>(vm, handle);
  return v ? v->blobAsset(vm->file) : nullptr;
}

// Tells an empty blob from a missing one, which blobGet cannot do because it returns 0 for both.
int32_t blobPresent(wasm_exec_env_t env, int32_t handle) { return blobOf(hostVM(env), handle) ? 1 : 0; }

int32_t blobGet(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  BlobAsset* blob = blobOf(hostVM(env), handle);
  if (!blob) return 0;
  const Span<const uint8_t> bytes = blob->bytes();
  // Copies as much as fits but returns the full size: 100 bytes with a capacity of 16 writes 16
  // and answers 100. The test for empty keeps memcpy from being given a null source.
  if (!bytes.empty() && out) std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), capacity));
  return int32_t(bytes.size());
}

int32_t blobName(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  BlobAsset* blob = blobOf(vm, handle);
  if (!blob) return 0;
  const std::string& name = blob->name();
  return int32_t(writeHostString(vm, out, capacity, name.data(), name.size()));
}

void blobSet(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length) {
  setValue<ViewModelInstanceAssetBlob>(env, handle, [&](ViewModelInstanceAssetBlob& v) {
    v.setBlobAsset(BlobAsset::make(Span<const uint8_t>(bytes, length)));
  });
}

void blobClear(wasm_exec_env_t env, int32_t handle) {
  setValue<ViewModelInstanceAssetBlob>(env, handle, [](ViewModelInstanceAssetBlob& v) { v.setBlobAsset(nullptr); });
}

// --- lists ---

ViewModelInstanceList* listOf(WasmScriptingVM* vm, int32_t handle, HostProperty** property = nullptr) {
  return valueOf<ViewModelInstanceList>(vm, handle, property);
}

int32_t listLength(wasm_exec_env_t env, int32_t handle) {
  ViewModelInstanceList* list = listOf(hostVM(env), handle);
  return list ? int32_t(list->items().size()) : 0;
}

// The index is unsigned, so a negative number from the module arrives as a very large one. A null
// item gives 0.
int32_t listGet(wasm_exec_env_t env, int32_t handle, uint32_t index) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstanceList* list = listOf(vm, handle);
  ViewModelInstanceListItem* item = list ? list->item(index) : nullptr;
  return item ? addInstance(*vm, item->viewModelInstance()) : 0;
}

// A negative index means append: with three items, -1 becomes 3. The upper bound is not tested
// here, so listInsert checks it before calling.
void listInsertAt(wasm_exec_env_t env, int32_t handle, int32_t instance, int64_t index) {
  WasmScriptingVM* vm = hostVM(env);
  HostProperty* property = nullptr;
  ViewModelInstanceList* list = listOf(vm, handle, &property);
  ViewModelInstance* given = instanceOf(vm, instance);
  if (!list || !given) return;
  if (index < 0) index = int64_t(list->items().size());
  // As in setValue, the owner is held because reporting the change may release the last handle to
  // it, and the list belongs to that owner.
  rcp<ViewModelInstance> keep = property->owner;
  list->insertItem(size_t(index), newViewModelInstanceListItem(ref_rcp(given), nullptr));
}
void listPush(wasm_exec_env_t env, int32_t handle, int32_t instance) { listInsertAt(env, handle, instance, -1); }
// An index equal to the length is allowed and appends: with three items, 0 to 3 are accepted.
// Negative ones are turned away here, since listInsertAt would take them as a push.
void listInsert(wasm_exec_env_t env, int32_t handle, int32_t instance, int32_t index) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstanceList* list = listOf(vm, handle);
  if (!list || index < 0 || size_t(index) > list->items().size()) return;
  listInsertAt(env, handle, instance, index);
}

// Removes the item at the index, answering its instance as a handle when asked.
int32_t removeAt(WasmScriptingVM* vm, int32_t handle, int64_t index, bool answer) {
  HostProperty* property = nullptr;
  ViewModelInstanceList* list = listOf(vm, handle, &property);
  if (!list || index < 0 || size_t(index) >= list->items().size()) return 0;
  rcp<ViewModelInstance> keep = property->owner;
  // The removed item is held in a local so that its instance is still alive when addInstance takes
  // a reference to it.
  rcp<ViewModelInstanceListItem> item = list->removeItem(size_t(index));
  return answer && item ? addInstance(*vm, item->viewModelInstance()) : 0;
}
int32_t listPop(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  ViewModelInstanceList* list = listOf(vm, handle);
  // The length is widened to signed before the subtraction, so an empty list gives -1, which
  // removeAt rejects, rather than wrapping round to a huge index.
  return list ? removeAt(vm, handle, int64_t(list->items().size()) - 1, true) : 0;
}
int32_t listShift(wasm_exec_env_t env, int32_t handle) { return removeAt(hostVM(env), handle, 0, true); }
void listRemoveAt(wasm_exec_env_t env, int32_t handle, int32_t index) { removeAt(hostVM(env), handle, index, false); }

// Every item whose instance is the given one, or only the first; one
// change reported for all.
void removeInstance(wasm_exec_env_t env, int32_t handle, int32_t instance, bool all) {
  WasmScriptingVM* vm = hostVM(env);
  HostProperty* property = nullptr;
  ViewModelInstanceList* list = listOf(vm, handle, &property);
  ViewModelInstance* given = instanceOf(vm, instance);
  if (!list || !given) return;
  std::vector<rcp<ViewModelInstanceListItem>> kept;
  bool removed = false;
  for (const auto& item : list->items()) {
    // Compares instances, not handles, as a list may be reached with a different handle from the
    // one used to insert. With items X, Y, X and X given, removing all keeps Y; removing the first
    // keeps Y, X.
    if (item->viewModelInstance() == given && (all || !removed))
      removed = true;
    else
      kept.push_back(item);
  }
  // Without a match the list is not updated, so watches are not told of a change that did not
  // happen.
  if (!removed) return;
  rcp<ViewModelInstance> keep = property->owner;
  list->updateList(kept);
}
void listRemove(wasm_exec_env_t env, int32_t handle, int32_t instance) { removeInstance(env, handle, instance, false); }
void listRemoveAllOf(wasm_exec_env_t env, int32_t handle, int32_t instance) {
  removeInstance(env, handle, instance, true);
}

// Both positions must exist, otherwise nothing happens, not even a report.
void listSwap(wasm_exec_env_t env, int32_t handle, uint32_t a, uint32_t b) {
  HostProperty* property = nullptr;
  ViewModelInstanceList* list = listOf(hostVM(env), handle, &property);
  if (!list || a >= list->items().size() || b >= list->items().size()) return;
  rcp<ViewModelInstance> keep = property->owner;
  rcp<ViewModelInstanceListItem> first = list->items()[a], second = list->items()[b];
  if (a == b) {
    list->replaceItem(a, first);  // reports without reordering
    return;
  }
  // The swap is made in a copy and handed over whole, so the list goes from the old order to the
  // new one in a single update.
  std::vector<rcp<ViewModelInstanceListItem>> swapped = list->items();
  std::swap(swapped[a], swapped[b]);
  list->updateList(swapped);
}

void listClear(wasm_exec_env_t env, int32_t handle) {
  HostProperty* property = nullptr;
  ViewModelInstanceList* list = listOf(hostVM(env), handle, &property);
  // An empty list returns early, so clearing it again causes no report.
  if (!list || list->items().empty()) return;
  rcp<ViewModelInstance> keep = property->owner;
  list->updateList({});
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// In the signatures a star is a pointer into module memory and the tilde after it is its length in
// bytes; the runtime checks that range and converts the address before the call, so functions get
// native pointers. The letter f is a 32-bit float. A pointer parameter without its tilde would
// lose the range check.
NativeSymbol gData[] = {
    ROW("context", context, "(i)i"),
    ROW("context_parent", contextParent, "(i)i"),
    ROW("context_view_model", contextViewModel, "(i)i"),
    ROW("context_release", contextRelease, "(i)"),
    ROW("view_model", viewModel, "(i)i"),
    ROW("root_view_model", rootViewModel, "(i)i"),
    ROW("global_view_model", globalViewModel, "(i*~)i"),
    ROW("global_view_model_names", globalViewModelNames, "(i*~)i"),
    ROW("has_view_model", hasViewModel, "(*~)i"),
    ROW("new_view_model", newViewModel, "(*~*~)i"),
    ROW("vmi_instance", vmiInstance, "(i*~)i"),
    ROW("vmi_release", vmiRelease, "(i)"),
    ROW("vmi_equal", vmiEqual, "(ii)i"),
    ROW("vmi_symbol_index", vmiSymbolIndex, "(i)i"),
    ROW("vmi_property", vmiProperty, "(i*~*~)i"),
    ROW("vmi_number", typedProperty<ViewModelInstanceNumber>, "(i*~)i"),
    ROW("vmi_boolean", typedProperty<ViewModelInstanceBoolean>, "(i*~)i"),
    ROW("vmi_string", typedProperty<ViewModelInstanceString>, "(i*~)i"),
    ROW("vmi_trigger", typedProperty<ViewModelInstanceTrigger>, "(i*~)i"),
    ROW("vmi_color", typedProperty<ViewModelInstanceColor>, "(i*~)i"),
    ROW("vmi_view_model", typedProperty<ViewModelInstanceViewModel>, "(i*~)i"),
    ROW("vmi_list", typedProperty<ViewModelInstanceList>, "(i*~)i"),
    ROW("vmi_enum", typedProperty<ViewModelInstanceEnum>, "(i*~)i"),
    ROW("vmi_image", typedProperty<ViewModelInstanceAssetImage>, "(i*~)i"),
    ROW("vmi_font", typedProperty<ViewModelInstanceAssetFont>, "(i*~)i"),
    ROW("vmi_blob", typedProperty<ViewModelInstanceAssetBlob>, "(i*~)i"),
    ROW("vmi_artboard", vmiArtboard, "(i*~)i"),
    ROW("prop_release", propRelease, "(i)"),
    ROW("view_model_get", viewModelGet, "(i)i"),
    ROW("view_model_set", viewModelSet, "(ii)"),
    ROW("watch", watch, "(ii)"),
    ROW("unwatch", unwatch, "(i)"),
    ROW("convert_result", convertResult, "(ifii*~)"),
    ROW("number_get", numberGet, "(i)f"),
    ROW("number_set", numberSet, "(if)"),
    ROW("boolean_get", booleanGet, "(i)i"),
    ROW("boolean_set", booleanSet, "(ii)"),
    ROW("color_get", colorGet, "(i)i"),
    ROW("color_set", colorSet, "(ii)"),
    ROW("trigger_fire", triggerFire, "(i)"),
    ROW("string_get", stringGet, "(i*~)i"),
    ROW("string_changed", stringChanged, "(i)i"),
    ROW("string_set", stringSet, "(i*~)"),
    ROW("enum_get", enumGet, "(i*~)i"),
    ROW("enum_values", enumValues, "(i*~)i"),
    ROW("enum_set", enumSet, "(i*~)"),
    ROW("font_get", fontGet, "(i)i"),
    ROW("font_set", fontSet, "(ii)"),
    ROW("font_release", releaseFont, "(i)"),
    ROW("blob_present", blobPresent, "(i)i"),
    ROW("blob_get", blobGet, "(i*~)i"),
    ROW("blob_name", blobName, "(i*~)i"),
    ROW("blob_set", blobSet, "(i*~)"),
    ROW("blob_clear", blobClear, "(i)"),
    ROW("list_length", listLength, "(i)i"),
    ROW("list_get", listGet, "(ii)i"),
    ROW("list_push", listPush, "(ii)"),
    ROW("list_insert", listInsert, "(iii)"),
    ROW("list_pop", listPop, "(i)i"),
    ROW("list_shift", listShift, "(i)i"),
    ROW("list_remove_at", listRemoveAt, "(ii)"),
    ROW("list_remove", listRemove, "(ii)"),
    ROW("list_remove_all_of", listRemoveAllOf, "(ii)"),
    ROW("list_swap", listSwap, "(iii)"),
    ROW("list_clear", listClear, "(i)"),
};
#undef ROW

}  // namespace

HostNativeTable dataNatives() { return hostTable("rive_data_v1", gData); }

}  // namespace rive
