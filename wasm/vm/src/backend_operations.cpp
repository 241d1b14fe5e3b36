// The script backend operations of a WebAssembly module: each calls one of
// the module's "host_obj_" exports, with names, records and blocks that the
// host places in module memory for the length of the call. Handles that the
// host makes for one call (renderers, transition children) are removed
// before the operation returns, so a module that keeps one finds it dead.
#include "wasm_scripting_vm.h"

#include "gpu_natives.h"
#include "host_natives.h"
#include "host_objects.h"
#include "script_output.h"
#include "script_text.h"

#include "rive/data_bind/data_values.hpp"
#include "rive/interfaces/scripted_object.hpp"
#include "rive/renderer.hpp"
#include "rive/shapes/solid_color.hpp"
#include "rive/shapes/paint/feather.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/shapes/paint/stroke.hpp"
#include "rive/transform_component.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace rive {

namespace {

// A method or handler name in module memory. With "__riveRawAlloc" names are
// interned for the life of the instance; otherwise each is placed with
// "malloc" and freed when the scope ends. Offset 0: it could not be placed.
class ModuleString {
 public:
  // With raw allocation the VM's map is asked first, so a name that was placed once is found again
  // and not placed twice. m_owned stays false on that path, which keeps the destructor from
  // freeing memory that later calls still use. A null text leaves the offset at 0, which callers
  // treat like a failed placement.
  ModuleString(WasmScriptingVM& vm, const char* text) : m_vm(vm) {
    if (!text) return;
    if (!vm.rawAlloc) {
      m_offset = vm.allocModuleString(text);
      m_owned = true;
      return;
    }
    std::string key(text);
    auto it = vm.internedModuleStrings.find(key);
    if (it != vm.internedModuleStrings.end()) {
      m_offset = it->second;
      return;
    }
    m_offset = vm.allocModuleString(text, "__riveRawAlloc");
    // Only a successful placement is remembered. If 0 were stored, the name would stay unusable
    // for good; as it is, the next use tries the allocation again.
    if (m_offset) vm.internedModuleStrings.emplace(std::move(key), m_offset);
  }
  ~ModuleString() {
    if (m_owned) m_vm.freeModuleMemory(m_offset);
  }
  ModuleString(const ModuleString&) = delete;
  ModuleString& operator=(const ModuleString&) = delete;
  uint32_t offset() const { return m_offset; }

 private:
  WasmScriptingVM& m_vm;
  uint32_t m_offset = 0;
  bool m_owned = false;
};

// A "malloc" block, freed with "free" whatever the call's outcome.
class ModuleBlock {
 public:
  ModuleBlock(WasmScriptingVM& vm, uint32_t size) : m_vm(vm) {
    // Resetting the offset makes a "malloc" that did not run look like one that answered null, so
    // users of the block need to test only the offset.
    if (vm.callExport("malloc", 1, &size, &m_offset) != kExportRan) m_offset = 0;
  }
  ~ModuleBlock() { m_vm.freeModuleMemory(m_offset); }
  ModuleBlock(const ModuleBlock&) = delete;
  ModuleBlock& operator=(const ModuleBlock&) = delete;
  uint32_t offset() const { return m_offset; }

 private:
  WasmScriptingVM& m_vm;
  uint32_t m_offset = 0;
};

// How an input is addressed: its slot, or its name placed as a value string.
class InputKey {
 public:
  // Validity is kept apart from the key because slot 0 is a real input, while offset 0 means the
  // name could not be placed. In name mode the string lives as long as this object, so the key
  // must stay in scope until the export that takes it has returned.
  InputKey(WasmScriptingVM& vm, uint32_t instance, const char* name) : m_vm(vm) {
    if (vm.inputSlots) {
      int32_t slot = vm.inputSlot(instance, name);
      // A negative slot means that no input was found or that the lookup failed. The cast below
      // then yields a meaningless key, so callers must test valid() first.
      m_valid = slot >= 0;
      m_key = uint32_t(slot);
      return;
    }
    m_key = vm.allocModuleString(name);
    m_valid = m_owned = m_key != 0;
  }
  ~InputKey() {
    if (m_owned) m_vm.freeModuleMemory(m_key);
  }
  InputKey(const InputKey&) = delete;
  InputKey& operator=(const InputKey&) = delete;
  bool valid() const { return m_valid; }
  uint32_t key() const { return m_key; }

 private:
  WasmScriptingVM& m_vm;
  uint32_t m_key = 0;
  bool m_valid = false, m_owned = false;
};

// Little-endian record writer over a host buffer that is copied in at once.
struct RecordWriter {
  std::vector<uint8_t> bytes;
  // The buffer starts as zeros, and the writers depend on it: a field that does not apply to a
  // kind is left out and reads as 0 in the module.
  explicit RecordWriter(size_t size) : bytes(size, 0) {}
  // The copy goes byte by byte, so the offset needs no alignment. There is no range check: at + 4
  // must not pass the size given to the constructor.
  void u32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  void f32(size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }
  void raw(size_t at, const void* p, size_t n) {
    // With n == 0 the offset may equal the buffer's size, as for a path without points or verbs,
    // and indexing there would be out of range. The pointer may also be null then.
    if (n) std::memcpy(&bytes[at], p, n);
  }
};

// The renderer that a draw hands to the module, and the saves it left open.
struct HostRendererScope {
  WasmScriptingVM& vm;
  HostRenderer record;
  uint32_t handle;
  // The handle table stores the address of the record inside this scope, so the scope must stay
  // where it was built until its destructor has removed the handle.
  HostRendererScope(WasmScriptingVM& v, Renderer* renderer)
      : vm(v), record{renderer, 0}, handle(v.handles.add(HostHandleKind::renderer, &record)) {}
  ~HostRendererScope() {
    // Saves that the module did not match are undone here, so the caller's renderer comes back at
    // the depth it had. With saveCount at 2, restore() runs twice before the handle goes.
    for (; record.saveCount > 0; --record.saveCount)
      if (record.renderer) record.renderer->restore();
    vm.handles.remove(handle, HostHandleKind::renderer);
  }
};

// A child without a drawable is passed as handle 0 and takes no table entry. The entry only points
// at the caller's record, so the caller must remove it before that record goes away.
uint32_t childHandle(WasmScriptingVM& vm, const TransitionChildRecord& child) {
  return child.drawable ? vm.handles.add(HostHandleKind::transitionChild, const_cast<TransitionChildRecord*>(&child))
                        : 0;
}

// Answers 0 both when the export returned 0 and when it did not run. Callers that must tell these
// apart, such as inputSlot and the artboard and view model setters, pass code and compare it with
// kExportRan.
uint32_t call(WasmScriptingVM& vm, const char* name, std::initializer_list<uint32_t> cells, int* code = nullptr) {
  uint32_t result = 0;
  int c = vm.callExport(name, uint32_t(cells.size()), cells.begin(), &result);
  if (code) *code = c;
  return c == kExportRan ? result : 0;
}

// The counterpart of call() for exports that take or return fractional values: each argument
// travels as a double. Callers pass the instance through int32_t first, so a number with its top
// bit set goes in as negative, for example 0xFFFFFFFE as -2.0.
double callNumbers(WasmScriptingVM& vm, const char* name, std::initializer_list<double> values, int* code = nullptr) {
  double result = 0;
  int c = vm.callExportNumbers(name, values.begin(), uint32_t(values.size()), &result);
  if (code) *code = c;
  return c == kExportRan ? result : 0;
}

// An event export's answer: 0 not handled, else 1 + the hit state.
bool eventResult(double result, int code, uint8_t* hit) {
  if (code != kExportRan || result == 0) return false;
  // An answer of 1 stores hit state 0 and an answer of 3 stores 2. When the event was not handled,
  // hit keeps whatever the caller had in it.
  if (hit) *hit = uint8_t(int64_t(std::trunc(result)) - 1);
  return true;
}

// The size must match what writeGamepadRecord writes, since the writer does not check its range. A
// connected pad with 16 buttons and 4 axes takes 56 + 4 * 20 = 136 bytes; a disconnected one takes
// 56, whatever its state still holds.
size_t gamepadRecordSize(const GamepadInvocation& g) {
  return g.kind == GamepadInvocation::kDisconnected ? 56 : 56 + 4 * (g.state.buttons.size() + g.state.axes.size());
}

// Buttons follow the 56 fixed bytes and axes follow the buttons, 4 bytes per entry, with both
// counts at 48 and 52. A disconnect stops after the device id, which leaves both counts 0.
// readGamepadRecord reads this same layout, so the two must change together.
void writeGamepadRecord(RecordWriter& w, size_t at, const GamepadInvocation& g) {
  uint32_t recordKind = g.kind == GamepadInvocation::kConnected ? 0 : g.kind == GamepadInvocation::kEvent ? 1 : 2;
  w.u32(at + 0, recordKind);
  w.u32(at + 4, g.state.deviceId);
  if (recordKind == 2) return;
  w.u32(at + 8, g.state.mapping);
  // The 64-bit mask is split into two words, low half first: 0x100000002 is written as 2 at offset
  // 12 and 1 at offset 16.
  w.u32(at + 12, uint32_t(g.state.buttonMask));
  w.u32(at + 16, uint32_t(g.state.buttonMask >> 32));
  if (recordKind == 1) {
    w.u32(at + 20, g.changeKind);
    w.u32(at + 24, g.changeIndex);
    w.f32(at + 28, g.changeValue);
    w.u32(at + 32, g.hasButtonIntent ? 1 : 0);
    w.u32(at + 36, g.intentButton);
    w.u32(at + 40, g.hasAxisIntent ? 1 : 0);
    w.u32(at + 44, g.intentAxis);
  }
  uint32_t b = uint32_t(g.state.buttons.size()), a = uint32_t(g.state.axes.size());
  w.u32(at + 48, b);
  w.u32(at + 52, a);
  w.raw(at + 56, g.state.buttons.data(), 4 * b);
  w.raw(at + 56 + 4 * b, g.state.axes.data(), 4 * a);
}

}  // namespace

bool readGamepadRecord(const uint8_t* record, uint32_t length, GamepadInvocation& out) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, record + at, 4);
    return v;
  };
  // The null and length test must come before the first read, because the lambda above reads from
  // the record without any check of its own.
  if (record == nullptr || length < 56) return false;
  const uint32_t recordKind = u32(0), b = u32(48), a = u32(52);
  // The sum is done in 64 bits so that large counts cannot wrap. In 32 bits, a count of 0x40000000
  // times 4 would become 0 and pass the test, and the copies below would run past the record.
  if (recordKind > 2 || 56 + 4 * (uint64_t(b) + a) > length) return false;
  // The output is reset only after the record has passed its checks, so a false return leaves the
  // caller's value untouched. Fields that a kind does not carry keep their defaults.
  out = GamepadInvocation();
  out.kind = recordKind == 0   ? GamepadInvocation::kConnected
             : recordKind == 1 ? GamepadInvocation::kEvent
                               : GamepadInvocation::kDisconnected;
  out.state.deviceId = u32(4);
  if (recordKind == 2) return true;
  out.state.mapping = uint8_t(u32(8));
  out.state.buttonMask = u32(12) | (uint64_t(u32(16)) << 32);
  if (recordKind == 1) {
    out.changeKind = uint8_t(u32(20));
    out.changeIndex = uint8_t(u32(24));
    std::memcpy(&out.changeValue, record + 28, 4);
    out.hasButtonIntent = u32(32) != 0 ? 1 : 0;
    out.intentButton = uint8_t(u32(36));
    out.hasAxisIntent = u32(40) != 0 ? 1 : 0;
    out.intentAxis = uint8_t(u32(44));
  }
  out.state.buttons.resize(b);
  out.state.axes.resize(a);
  if (b) std::memcpy(out.state.buttons.data(), record + 56, 4 * size_t(b));
  if (a) std::memcpy(out.state.axes.data(), record + 56 + 4 * size_t(b), 4 * size_t(a));
  return true;
}

namespace {
// Copies a host record into a fresh block; 0 when "malloc" failed or the
// block lies outside memory.
uint32_t placeRecord(WasmScriptingVM& vm, const ModuleBlock& block, const RecordWriter& w) {
  if (!block.offset()) return 0;
  // The offset that comes back still belongs to the block, so the block has to outlive the export
  // that reads the record.
  return vm.writeMemory(block.offset(), w.bytes.data(), uint32_t(w.bytes.size())) ? block.offset() : 0;
}

}  // namespace

// The result has no terminator, so callers pass its size along with it. That size counts bytes of
// the chosen encoding, not characters.
std::vector<uint8_t> WasmScriptingVM::countedText(const std::string& text) const {
  if (!utf16HostStrings) return std::vector<uint8_t>(text.begin(), text.end());
  // The conversion runs twice: the call without a buffer only measures, and the next one fills a
  // buffer of exactly that size.
  std::vector<uint8_t> bytes(utf8ToUtf16(text.data(), text.size(), nullptr, 0));
  utf8ToUtf16(text.data(), text.size(), bytes.data(), bytes.size());
  return bytes;
}

// Slots are cached per instance, so the name is placed in module memory and looked up only the
// first time. -1 stands for a null name, a failed allocation or an export that did not run; these
// are not cached, so a later call tries again.
int32_t WasmScriptingVM::inputSlot(uint32_t instance, const char* name) {
  if (!name) return -1;
  auto& slots = inputSlotCache[instance];
  auto it = slots.find(name);
  if (it != slots.end()) return it->second;
  uint32_t at = allocModuleString(name);
  if (!at) return -1;
  int code = kExportFailed;
  uint32_t slot = call(*this, "host_obj_input_slot", {luauState, instance, at}, &code);
  freeModuleMemory(at);
  if (code != kExportRan) return -1;
  // A negative answer from the module is stored as well: 0xFFFFFFFF becomes -1, and an unknown
  // input is then refused without asking the module again.
  slots.emplace(name, int32_t(slot));
  return int32_t(slot);
}

void WasmScriptingVM::releaseHandle(uint32_t handle, HostHandleKind kind) {
  void* object = handles.get(handle, kind);
  // The table is asked for this handle as this kind; when it yields no object, nothing is
  // destroyed or removed.
  if (!object) return;
  destroyHandleObject(kind, object);
  handles.remove(handle, kind);
}

// With an owner, the record takes a reference on the artboard. Without one, nothing here keeps the
// node alive, so the handle is listed as transient and must be released before control goes back
// to code that could delete the node.
uint32_t WasmScriptingVM::addNodeHandle(HostArtboard* owner, TransformComponent* node) {
  if (owner) owner->ref();
  const uint32_t handle = uint32_t(addHostRecord(handles, HostHandleKind::node, new HostNode{owner, node}));
  if (handle && !owner) transientNodeHandles.push_back(handle);
  return handle;
}

// The caller notes the list's length before it runs the module and passes it as start, so a nested
// run releases only its own handles. With 2 handles listed before and 3 added, entries 2 to 4 are
// released and the list shrinks back to 2.
void WasmScriptingVM::releaseTransientNodeHandles(size_t start) {
  for (size_t i = start; i < transientNodeHandles.size(); ++i)
    releaseHandle(transientNodeHandles[i], HostHandleKind::node);
  // The test keeps resize() from growing the list with zero handles if it is already shorter than
  // start.
  if (start < transientNodeHandles.size()) transientNodeHandles.resize(start);
}

void WasmScriptingVM::destroyHandleObject(HostHandleKind kind, void* object) {
  // For borrowed kinds the table only points at something that belongs to others, such as a record
  // on the caller's stack, so there is nothing to delete.
  if (!object || isBorrowedHandleKind(kind)) return;
  switch (kind) {
    case HostHandleKind::viewModelInstance:
      delete static_cast<HostViewModelInstance*>(object);
      break;
    case HostHandleKind::file:
      delete static_cast<HostFile*>(object);
      break;
    case HostHandleKind::bindableArtboard:
      delete static_cast<HostBindableArtboard*>(object);
      break;
    case HostHandleKind::path:
      delete static_cast<HostPath*>(object);
      break;
    case HostHandleKind::measure:
      delete static_cast<HostMeasure*>(object);
      break;
    case HostHandleKind::paint:
      delete static_cast<HostPaint*>(object);
      break;
    case HostHandleKind::gradient:
      delete static_cast<HostGradient*>(object);
      break;
    case HostHandleKind::image:
      delete static_cast<HostImage*>(object);
      break;
    case HostHandleKind::canvas:
      delete static_cast<HostCanvas*>(object);
      break;
    case HostHandleKind::lane:
      delete static_cast<HostLane*>(object);
      break;
    case HostHandleKind::audioSource:
    case HostHandleKind::sound:
      destroyAudioRecord(kind, object);
      break;
    case HostHandleKind::renderBuffer:
      delete static_cast<HostRenderBuffer*>(object);
      break;
    case HostHandleKind::meshInstances:
      delete static_cast<HostMeshInstances*>(object);
      break;
    case HostHandleKind::font:
      delete static_cast<FontGlyphCache*>(object);
      break;
    case HostHandleKind::dataContext:
      delete static_cast<HostDataContext*>(object);
      break;
    case HostHandleKind::property:
      delete static_cast<HostProperty*>(object);
      break;
    case HostHandleKind::artboard:
      // Artboard records are counted, not owned by one handle: addNodeHandle takes a reference for
      // each node with an owner. Deleting here would leave those nodes with a dangling owner.
      static_cast<HostArtboard*>(object)->unref();
      break;
    case HostHandleKind::animation:
      delete static_cast<HostAnimation*>(object);
      break;
    case HostHandleKind::node:
      delete static_cast<HostNode*>(object);
      break;
    case HostHandleKind::text:
      // The text's font handles must be released while the text still exists to name them, so this
      // step has to stay before the delete.
      static_cast<HostText*>(object)->releaseFontHandles(*this);
      delete static_cast<HostText*>(object);
      break;
    case HostHandleKind::gpuCanvas:
    case HostHandleKind::renderPass:
    case HostHandleKind::gpuBuffer:
    case HostHandleKind::texture:
    case HostHandleKind::sampler:
    case HostHandleKind::textureView:
    case HostHandleKind::shaderModule:
    case HostHandleKind::bindGroupLayout:
    case HostHandleKind::bindGroup:
    case HostHandleKind::pipeline:
      destroyGpuHandleObject(kind, object);
      break;
    default:
      break;  // no other kind is made yet
  }
}

// --- life of instances ---

void WasmScriptingVM::dispose(uint32_t handle) {
  // The handle may be an instance or a module context from instantiate. Only a context has an
  // entry in contextHandles, and only an instance has cached slots, so whichever lookup does not
  // apply does nothing.
  if (!isReady() || handle == 0) return;
  auto context = contextHandles.find(handle);
  if (context != contextHandles.end()) {
    // The object's handle dies before the module's dispose export runs, so script code that runs
    // during disposal can no longer reach the ScriptedObject through it.
    handles.remove(context->second, HostHandleKind::objectContext);
    contextHandles.erase(context);
  }
  // Slots belong to one instance. If the module gave the same number to a new instance, entries
  // left here would send its inputs to the old one's slots.
  inputSlotCache.erase(handle);
  // Dispose goes before unref because the module still needs its reference to find the object it
  // is to dispose of.
  call(*this, "host_obj_dispose", {luauState, handle});
  call(*this, "host_unref", {luauState, handle});
}

uint32_t WasmScriptingVM::instantiate(uint32_t generator, ScriptedObject* object, uint32_t* contextHandle,
                                      ScriptedContext** context) {
  // The handle is made before the export runs because the module receives it as an argument and
  // may use it while it builds the instance. If no instance results, it is taken out again.
  uint32_t objectContext = handles.add(HostHandleKind::objectContext, object);
  uint32_t instance = call(*this, "host_obj_instantiate", {luauState, generator, objectContext});
  if (instance == 0) {
    handles.remove(objectContext, HostHandleKind::objectContext);
    return 0;
  }
  // The module's context is fetched by a second export right after instantiation. The pair is
  // stored under the module's number, so dispose can later find the host handle; without a context
  // nothing could find it, and it is removed at once.
  uint32_t moduleContext = call(*this, "host_obj_context", {luauState});
  if (contextHandle) *contextHandle = moduleContext;
  if (moduleContext)
    contextHandles[moduleContext] = objectContext;
  else
    handles.remove(objectContext, HostHandleKind::objectContext);
  if (context) *context = nullptr;
  return instance;
}

uint8_t WasmScriptingVM::init(ScriptedObject*, uint32_t instance, uint32_t contextHandle) {
  // The flag is raised elsewhere while the script's init runs. It is cleared for this call and the
  // old value put back after, so an init nested in another cannot change the outer one's outcome.
  bool saved = viewModelMissing;
  viewModelMissing = false;
  int code = kExportFailed;
  double result = callNumbers(*this, "host_obj_user_init",
                              {double(luauState), double(int32_t(instance)), double(int32_t(contextHandle))}, &code);
  bool missing = viewModelMissing;
  viewModelMissing = saved;
  // A module without this export has nothing to initialise and gets the same answer as a script
  // that returned 0. An export that exists but failed gives 2 and leaves the trap's text in
  // errorText.
  if (code == kExportMissing) return 0;
  if (code != kExportRan) {
    errorText = lastTrapText;
    return 2;
  }
  if (result == 0) return 0;
  // An answer of 1 counts as success only if no view model was found missing on the way. So 1
  // gives 1, 1 with the flag raised gives 2, and any other nonzero answer gives 2.
  return result == 1 && !missing ? 1 : 2;
}

bool WasmScriptingVM::advance(ScriptedObject*, uint32_t instance, float seconds) {
  int code = kExportFailed;
  double result =
      callNumbers(*this, "host_obj_advance", {double(luauState), double(int32_t(instance)), double(seconds)}, &code);
  return code == kExportRan && result != 0;  // a NaN answer is not 0
}

void WasmScriptingVM::update(ScriptedObject* object, uint32_t instance) {
  // The object is marked for exactly the time the export runs, so host code reached from the
  // script can tell that an update is under way.
  if (object) object->inUpdate = true;
  call(*this, "host_obj_update", {luauState, instance});
  if (object) object->inUpdate = false;
}

// --- methods ---

void WasmScriptingVM::trigger(ScriptedObject*, uint32_t instance, const char* name) {
  InputKey key(*this, instance, name);
  if (key.valid()) call(*this, "host_obj_trigger", {luauState, instance, key.key()});
}

bool WasmScriptingVM::numberMethod(ScriptedObject*, uint32_t instance, const char* name, const float* args,
                                   uint32_t count, float* out) {
  ModuleString method(*this, name);
  if (!method.offset()) return false;
  // One block serves for both directions: the arguments, then 4 zeroed bytes for the answer. With
  // 2 arguments it is 12 bytes long, and the module writes its result at offset 8.
  RecordWriter w(4 * size_t(count) + 4);
  w.raw(0, args, 4 * size_t(count));
  ModuleBlock block(*this, uint32_t(w.bytes.size()));
  uint32_t at = placeRecord(*this, block, w);
  if (!at) return false;
  uint32_t resultAt = at + 4 * count;
  uint32_t result = call(*this, "host_obj_number_method", {luauState, instance, method.offset(), at, count, resultAt});
  // The result's address is looked up only after the export has run, since a module can grow its
  // memory during the call and that can move it on the host. A zero answer leaves out unchanged.
  if (result != 0 && out)
    if (const uint8_t* p = memoryAtConst(resultAt, 4)) std::memcpy(out, p, 4);
  return result != 0;
}

bool WasmScriptingVM::booleanMethod(ScriptedObject*, uint32_t instance, const char* name) {
  ModuleString method(*this, name);
  if (!method.offset()) return false;
  return call(*this, "host_obj_boolean_method", {luauState, instance, method.offset()}) != 0;
}

namespace {

// The shape paint that a path effect serves, as the module reads it (28
// bytes); a target that is no shape paint reads as a plain black fill.
void writePaintRecord(RecordWriter& w, const Component* target) {
  const ShapePaint* paint = target && target->is<ShapePaint>() ? target->as<ShapePaint>() : nullptr;
  const Stroke* stroke = paint && paint->is<Stroke>() ? paint->as<Stroke>() : nullptr;
  uint32_t color = 0xFF000000;
  float feather = 0.0f;
  // A separate flag marks the colour as found because every colour value is a valid one, so none
  // could stand for "not yet set". The first SolidColor child wins.
  bool colorFound = false;
  if (paint)
    for (const Component* child : paint->children()) {
      if (!colorFound && child->is<SolidColor>()) {
        color = child->as<SolidColor>()->colorValue();
        colorFound = true;
      }
      // The first strength that is finite and not 0 is taken. Infinite and NaN strengths are
      // passed over, so the module never gets one of them as the feather.
      if (child->is<Feather>() && feather == 0.0f && std::isfinite(child->as<Feather>()->strength()))
        feather = child->as<Feather>()->strength();
    }
  w.u32(0, stroke ? 0 : 1);
  w.u32(4, stroke ? stroke->join() : 0);
  w.u32(8, stroke ? stroke->cap() : 0);
  w.u32(12, paint ? paint->blendModeValue() : 3);
  w.u32(16, color);
  w.f32(20, stroke ? stroke->thickness() : 1.0f);
  w.f32(24, feather);
}

}  // namespace

// The module gets the paint record, the input's points and verbs in one
// block, and the node the paint belongs to; it answers through the path
// module's effect_result.
bool WasmScriptingVM::pathEffect(ScriptedObject*, uint32_t instance, const RawPath& in, Component* target,
                                 RawPath* out) {
  if (!isReady() || !target || !out) return false;
  // Each point counts as two floats. For 3 points and 2 verbs, floats is 6 and the block takes 28
  // + 24 + 2 = 54 bytes, with points at 28 and verbs at 52. The verbs, one byte each, come last so
  // that the floats stay on a multiple of 4.
  const uint32_t floats = uint32_t(in.points().size() * 2), verbCount = uint32_t(in.verbs().size());
  RecordWriter w(28 + 4 * size_t(floats) + verbCount);
  writePaintRecord(w, target);
  w.raw(28, in.points().data(), 4 * size_t(floats));
  for (uint32_t i = 0; i < verbCount; ++i) w.bytes[28 + 4 * size_t(floats) + i] = uint8_t(in.verbs()[i]);
  ModuleBlock block(*this, uint32_t(w.bytes.size()));
  const uint32_t at = placeRecord(*this, block, w);
  if (!at) return false;
  const uint32_t verbsAt = at + 28 + 4 * floats, pointsAt = at + 28;
  pathEffectOutput = out;
  // This mark is taken before the node handle is made, so the release after the call covers that
  // handle as well as those the script obtained from it.
  const size_t transientStart = transientNodeHandles.size();
  uint32_t result = 0;
  if (pathEffectV2) {
    // The paint itself is not a transform component, so the walk goes up to the nearest ancestor
    // that is one. If there is none, the module gets node 0.
    Component* owner = target->parent();
    while (owner && !owner->is<TransformComponent>()) owner = owner->parent();
    const uint32_t node = owner ? addNodeHandle(nullptr, owner->as<TransformComponent>()) : 0;
    result =
        call(*this, "host_obj_path_effect_v2", {luauState, instance, verbsAt, verbCount, pointsAt, floats, at, node});
  } else {
    result = call(*this, "host_obj_path_effect", {luauState, instance, verbsAt, verbCount, pointsAt, floats, at});
  }
  // What the module reached from the node (children, parents) goes too.
  releaseTransientNodeHandles(transientStart);
  // The output belongs to the caller and is valid only during the call, so the pointer is cleared
  // before returning.
  pathEffectOutput = nullptr;
  return result != 0;
}

// The module gives its converted value back through the data module's
// convert_result; a kind it is not given leaves the caller's output as it was.
bool WasmScriptingVM::dataConvert(ScriptedObject*, uint32_t instance, const char* name, const DataValue* in,
                                  ConvertedValue* out) {
  if (!isReady() || !in) return false;
  std::vector<uint8_t> text;
  RecordWriter header(20);
  // Each kind has its own field, so the module picks the offset by the tag at 0 and the others
  // stay 0. Text follows the 20-byte header: "hi" in UTF-8 puts 2 at offset 16 and makes the block
  // 22 bytes long.
  switch (in->kind()) {
    case DataKind::number:
      header.u32(0, 1);
      header.f32(4, static_cast<const DataValueNumber*>(in)->value);
      break;
    case DataKind::string:
      header.u32(0, 2);
      text = countedText(static_cast<const DataValueString*>(in)->value);
      header.u32(16, uint32_t(text.size()));
      break;
    case DataKind::boolean:
      header.u32(0, 3);
      header.u32(8, static_cast<const DataValueBoolean*>(in)->value ? 1 : 0);
      break;
    case DataKind::color:
      header.u32(0, 4);
      header.u32(12, static_cast<const DataValueColor*>(in)->value);
      break;
    default:
      return true;  // the caller keeps its previous output
  }
  ModuleString method(*this, name);
  if (!method.offset()) return false;
  header.bytes.insert(header.bytes.end(), text.begin(), text.end());
  ModuleBlock block(*this, uint32_t(header.bytes.size()));
  uint32_t at = placeRecord(*this, block, header);
  if (!at) return false;
  // The module answers through convert_result while the export runs.
  ConvertedValue* const outer = conversionResult;
  // The previous target is put back after the call, so a conversion that starts another one still
  // delivers its own value to the right place.
  conversionResult = out;
  const bool converted = call(*this, "host_obj_data_convert", {luauState, instance, method.offset(), at}) != 0;
  conversionResult = outer;
  return converted;
}

void WasmScriptingVM::listenerPerform(ScriptedObject*, uint32_t instance, const ListenerInvocation* invocation) {
  if (!isReady() || !invocation) return;
  const ListenerInvocation& v = *invocation;
  std::vector<uint8_t> text;
  size_t tail = 0;
  bool gamepad = v.kind >= ListenerInvocation::kGamepadConnected && v.kind <= ListenerInvocation::kGamepadDisconnected;
  GamepadInvocation pad;
  if (v.kind == ListenerInvocation::kTextInput) {
    text = countedText(v.text);
    tail = text.size();
  } else if (gamepad) {
    pad = v.gamepad;
    // The kind is set on the copy before its size is taken, so the size agrees with what
    // writeGamepadRecord later writes from the same copy.
    pad.kind = v.kind;
    tail = gamepadRecordSize(pad);
  }
  // Every kind shares a 64-byte head with its own fields at fixed offsets, and only text and
  // gamepad data add a tail. A 5-byte text gives 69 bytes with its length at offset 60. The full
  // size goes to the module along with the address.
  RecordWriter w(64 + tail);
  w.u32(0, v.kind);
  switch (v.kind) {
    case ListenerInvocation::kPointer:
      w.f32(4, v.x);
      w.f32(8, v.y);
      w.f32(12, v.previousX);
      w.f32(16, v.previousY);
      w.u32(20, v.pointerId);
      w.u32(24, uint32_t(v.listenerType));
      w.f32(28, v.timeStamp);
      break;
    case ListenerInvocation::kKeyboard:
      w.u32(32, v.key);
      w.u32(36, v.modifiers);
      w.u32(40, v.down ? 1 : 0);
      w.u32(44, v.repeat ? 1 : 0);
      break;
    case ListenerInvocation::kTextInput:
      w.u32(60, uint32_t(text.size()));
      w.raw(64, text.data(), text.size());
      break;
    case ListenerInvocation::kFocus:
      w.u32(48, v.isFocus ? 1 : 0);
      break;
    case ListenerInvocation::kReportedEvent:
      w.f32(52, v.delaySeconds);
      break;
    case ListenerInvocation::kFurther:
      w.u32(56, v.furtherValue);
      break;
    default:
      if (gamepad) writeGamepadRecord(w, 64, pad);
      break;
  }
  ModuleBlock block(*this, uint32_t(w.bytes.size()));
  if (uint32_t at = placeRecord(*this, block, w))
    call(*this, "host_obj_listener_perform", {luauState, instance, at, uint32_t(w.bytes.size())});
}

void WasmScriptingVM::draw(ScriptedObject*, uint32_t instance, Renderer* renderer) {
  // The scope must enclose the whole call: when it ends, it undoes the saves the script left open
  // and then removes the handle.
  HostRendererScope scope(*this, renderer);
  call(*this, "host_obj_draw", {luauState, instance, scope.handle});
}

// --- events ---

bool WasmScriptingVM::gamepadEvent(ScriptedObject*, uint32_t instance, const char* handler,
                                   const GamepadInvocation* invocation) {
  // The range test matters because writeGamepadRecord writes any kind it does not know as a
  // disconnect.
  if (!isReady() || !invocation || invocation->kind < GamepadInvocation::kConnected ||
      invocation->kind > GamepadInvocation::kDisconnected)
    return false;
  RecordWriter w(gamepadRecordSize(*invocation));
  writeGamepadRecord(w, 0, *invocation);
  ModuleString name(*this, handler);
  if (!name.offset()) return false;
  ModuleBlock block(*this, uint32_t(w.bytes.size()));
  uint32_t at = placeRecord(*this, block, w);
  if (!at) return false;
  return call(*this, "host_obj_gamepad_event", {luauState, instance, name.offset(), at, uint32_t(w.bytes.size())}) != 0;
}

bool WasmScriptingVM::pointerEvent(ScriptedObject*, uint32_t instance, const char* handler, int pointerId, float x,
                                   float y, int eventType, double timeStamp, uint8_t* hit) {
  if (!isReady()) return false;
  ModuleString name(*this, handler);
  if (!name.offset()) return false;
  int code = kExportFailed;
  // Every argument goes through callNumbers because the position is fractional, so the state, the
  // instance and the name's offset are turned into doubles too. Only the v2 export receives the
  // event type and the time stamp.
  double state = double(luauState), self = double(int32_t(instance)), at = double(name.offset());
  double result =
      pointerEventV2
          ? callNumbers(*this, "host_obj_pointer_event_v2",
                        {state, self, at, double(pointerId), double(x), double(y), double(eventType), timeStamp}, &code)
          : callNumbers(*this, "host_obj_pointer_event", {state, self, at, double(pointerId), double(x), double(y)},
                        &code);
  return eventResult(result, code, hit);
}

bool WasmScriptingVM::scrollEvent(ScriptedObject*, uint32_t instance, int pointerId, float x, float y,
                                  const ScrollDetails& details, double timeStamp, uint8_t* hit) {
  if (!isReady()) return false;
  int code = kExportFailed;
  // The scroll amounts and the time stamp are fractional, so this call goes through doubles as
  // well; the precise flag travels as 1 or 0. The answer is decoded by eventResult, just as for a
  // pointer event.
  double result = callNumbers(
      *this, "host_obj_scroll_event",
      {double(luauState), double(int32_t(instance)), double(pointerId), double(x), double(y), double(details.deltaX),
       double(details.deltaY), double(details.phase), details.precise ? 1.0 : 0.0, timeStamp},
      &code);
  return eventResult(result, code, hit);
}

bool WasmScriptingVM::keyboardEvent(ScriptedObject*, uint32_t instance, uint16_t key, uint8_t modifiers, uint8_t down,
                                    uint8_t repeat) {
  if (!isReady()) return false;
  return call(*this, "host_obj_keyboard_event", {luauState, instance, key, modifiers, down, repeat}) != 0;
}

bool WasmScriptingVM::textEvent(ScriptedObject*, uint32_t instance, const std::string& text) {
  if (!isReady()) return false;
  std::vector<uint8_t> bytes = countedText(text);
  // An empty text still asks for 1 byte. "malloc" may answer null for a size of 0, and the test
  // below would take that for a failure and drop the event.
  uint32_t length = uint32_t(bytes.size());
  // One byte more than the text, never written: the module reads exactly L bytes.
  ModuleBlock block(*this, length + 1);
  if (!block.offset() || !writeMemory(block.offset(), bytes.data(), length)) return false;
  return call(*this, "host_obj_text_event", {luauState, instance, block.offset(), length}) != 0;
}

// --- transitions and layouts ---

bool WasmScriptingVM::transitionManagesTo(uint32_t instance) {
  // Without the export the answer is false, so the module is not called at all.
  if (!isReady() || !transitionManagesToExport) return false;
  return call(*this, "host_obj_transition_manages_to", {luauState, instance}) != 0;
}

void WasmScriptingVM::transitionChanged(ScriptedObject*, uint32_t instance, const TransitionChildRecord& from,
                                        const TransitionChildRecord& to, int value) {
  if (!isReady()) return;
  // Both records belong to the caller and are only borrowed for this call, which is why the
  // handles are removed directly and not through releaseHandle. A negative value is passed as its
  // 32-bit pattern, so -1 arrives as 0xFFFFFFFF.
  uint32_t fromHandle = childHandle(*this, from), toHandle = childHandle(*this, to);
  call(*this, "host_obj_transition_changed", {luauState, instance, fromHandle, toHandle, uint32_t(value)});
  handles.remove(fromHandle, HostHandleKind::transitionChild);
  handles.remove(toHandle, HostHandleKind::transitionChild);
}

void WasmScriptingVM::transitionDraw(ScriptedObject*, uint32_t instance, Renderer* renderer,
                                     const TransitionChildRecord& from, const TransitionChildRecord& to) {
  if (!isReady()) return;
  HostRendererScope scope(*this, renderer);
  uint32_t fromHandle = childHandle(*this, from), toHandle = childHandle(*this, to);
  call(*this, "host_obj_transition_draw", {luauState, instance, scope.handle, fromHandle, toHandle});
  handles.remove(fromHandle, HostHandleKind::transitionChild);
  handles.remove(toHandle, HostHandleKind::transitionChild);
}

void WasmScriptingVM::layoutResize(ScriptedObject*, uint32_t instance, float width, float height) {
  if (!isReady()) return;
  double state = double(luauState), self = double(int32_t(instance));
  // The newer export takes the layout scale as a fifth argument. The two signatures differ, so the
  // name and the argument list must be chosen together.
  if (layoutResizeV2)
    callNumbers(*this, "host_obj_layout_resize_v2",
                {state, self, double(width), double(height), double(layoutScale())});
  else
    callNumbers(*this, "host_obj_layout_resize", {state, self, double(width), double(height)});
}

bool WasmScriptingVM::layoutMeasure(ScriptedObject*, uint32_t instance, float* width, float* height) {
  if (!isReady() || !width || !height) return false;
  // The same 8 bytes carry the proposed size in and the measured size out.
  RecordWriter w(8);
  w.f32(0, *width);
  w.f32(4, *height);
  ModuleBlock block(*this, 8);
  uint32_t at = placeRecord(*this, block, w);
  if (!at) return false;
  uint32_t result = call(*this, "host_obj_layout_measure", {luauState, instance, at});
  // The caller's width and height change only if the module answered nonzero. The block is looked
  // up again after the call, because the module's memory may have grown and moved meanwhile.
  if (result != 0)
    if (const uint8_t* p = memoryAtConst(at, 8)) {
      std::memcpy(width, p, 4);
      std::memcpy(height, p + 4, 4);
    }
  return result != 0;
}

// --- inputs ---

void WasmScriptingVM::setInputBoolean(uint32_t instance, const char* name, uint8_t value) {
  InputKey key(*this, instance, name);
  if (key.valid()) call(*this, "host_obj_set_boolean", {luauState, instance, key.key(), value});
}

void WasmScriptingVM::setInputNumber(uint32_t instance, const char* name, float value) {
  InputKey key(*this, instance, name);
  if (key.valid())
    callNumbers(*this, "host_obj_set_number",
                {double(luauState), double(int32_t(instance)), double(key.key()), double(value)});
}

void WasmScriptingVM::setInputColor(uint32_t instance, const char* name, uint32_t value) {
  InputKey key(*this, instance, name);
  // Modules that address inputs by slot take colours through an export of their own; the others
  // take them as a plain unsigned number. Both receive the same 32 bits.
  if (key.valid())
    call(*this, inputSlots ? "host_obj_set_color" : "host_obj_set_unsigned", {luauState, instance, key.key(), value});
}

void WasmScriptingVM::setInputString(uint32_t instance, const char* name, const char* value) {
  InputKey key(*this, instance, name);
  if (!key.valid()) return;
  // The text is freed as soon as the export returns, so the module has to copy what it wants to
  // keep.
  uint32_t text = allocModuleString(value);
  if (!text) return;
  call(*this, "host_obj_set_string", {luauState, instance, key.key(), text});
  freeModuleMemory(text);
}

void WasmScriptingVM::setInputArtboard(uint32_t instance, const char* name, ScriptedObject* object, Artboard* source) {
  if (!isReady() || !object || !source) return;
  InputKey key(*this, instance, name);
  if (!key.valid()) return;
  // The record arrives with a reference that this method must pass on or drop. If the table gives
  // no handle, it is dropped here; otherwise the handle carries it.
  HostArtboard* record = makeHostArtboard(*source, nullptr);
  if (!record) return;
  uint32_t handle = handles.add(HostHandleKind::artboard, record);
  if (!handle) {
    record->unref();
    return;
  }
  int code = kExportFailed;
  call(*this, "host_obj_set_artboard", {luauState, instance, key.key(), handle}, &code);
  // Once the export has run, the handle is left to the module, even if it answered 0. If it did
  // not run, the module never took it over, so it is released here and would otherwise leak.
  if (code != kExportRan) releaseHandle(handle, HostHandleKind::artboard);
}

void WasmScriptingVM::setInputViewModel(uint32_t instance, const char* name, ViewModelInstanceValue* value) {
  // The type key must match exactly, which is what makes the static cast on the next line valid.
  if (!isReady() || !value || value->typeKey() != ViewModelInstanceViewModel::TypeKey) return;
  ViewModelInstance* held = static_cast<ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
  if (!held) {
    std::fputs("setInputViewModel - passed in a ViewModelInstanceViewModel with no associated ViewModelInstance.\n",
               stderr);
    return;
  }
  InputKey key(*this, instance, name);
  if (!key.valid()) return;
  // The box takes its own reference on the view model instance, so the instance lives at least as
  // long as the handle, even if the value is later pointed at another one.
  auto* box = new HostViewModelInstance{ref_rcp(held)};
  uint32_t handle = handles.add(HostHandleKind::viewModelInstance, box);
  if (!handle) {
    delete box;
    return;
  }
  int code = kExportFailed;
  call(*this, "host_obj_set_view_model", {luauState, instance, key.key(), handle}, &code);
  if (code != kExportRan) releaseHandle(handle, HostHandleKind::viewModelInstance);
}

}  // namespace rive
