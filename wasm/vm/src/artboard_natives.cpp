// "rive_artboard_v1": artboard instances a module owns and drives (advance,
// draw, size, input, hand-played animations, geometry, property keys), draw
// visits in which the module takes part in every drawable, modulated draws,
// the artboard's nodes by handle and the custom properties of drawables.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/bones/root_bone.hpp"
#include "rive/container_component.hpp"
#include "rive/file.hpp"
#include "rive/generated/custom_property_boolean.hpp"
#include "rive/generated/custom_property_number.hpp"
#include "rive/generated/custom_property_string.hpp"
#include "rive/generated/custom_property_trigger.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/node.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/shapes/path.hpp"
#include "rive/shapes/shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {

// Builds a host-owned instance of the source artboard with its default state machine and a bound
// view model, or returns null when no instance can be made. The caller gets the record's first
// reference: it either hands it to the handle table or gives it up with unref.
HostArtboard* makeHostArtboard(const Artboard& source, rcp<ViewModelInstance> viewModel) {
  std::unique_ptr<ArtboardInstance> artboard = source.instance();
  if (!artboard) return nullptr;
  // With the frame origin off, coordinates are relative to the artboard's own origin, which is why
  // bounds can start at negative values until the module sets the flag.
  artboard->frameOrigin(false);
  auto* record = new HostArtboard;
  const int machine = source.defaultStateMachineIndex();
  // A negative index means the source has no default machine. The record then stays without one,
  // advance drives the artboard directly, and pointer, scroll and gamepad events return 0.
  if (machine >= 0)
    record->machine = std::make_unique<StateMachineInstance>(source.stateMachine(size_t(machine)), artboard.get());
  // A view model from the caller wins. The file's default instance is made only when none was
  // passed, and an artboard without a file may end up with none at all.
  if (!viewModel && source.file()) viewModel = source.file()->createDefaultViewModelInstanceForArtboard(&source);
  record->artboard = std::move(artboard);
  record->viewModelInstance = viewModel;
  // The view model is bound in one place only: through the machine when there is one, otherwise on
  // the artboard itself.
  if (viewModel) {
    if (record->machine)
      record->machine->bindViewModelInstance(viewModel);
    else
      record->artboard->bindViewModelInstance(viewModel);
  }
  // Settles the components once after binding, so that a module can read transforms or draw before
  // its first advance.
  record->artboard->updateComponents();
  return record;
}

namespace {

// The record of an artboard handle with a reference for the call.
class ArtboardRef {
 public:
  // Takes a reference of its own, because a call can run module code that releases this same
  // handle. Without it the record could be deleted halfway through the call. A missing VM or an
  // unknown handle leaves the object false, so each caller tests it before using the arrow.
  ArtboardRef(WasmScriptingVM* vm, int32_t handle)
      : m_record(vm ? vm->handles.get<HostArtboard>(uint32_t(handle), HostHandleKind::artboard) : nullptr) {
    if (m_record) m_record->ref();
  }
  ~ArtboardRef() {
    if (m_record) m_record->unref();
  }
  // A copy would call unref twice for a single ref, so copying is ruled out.
  ArtboardRef(const ArtboardRef&) = delete;
  ArtboardRef& operator=(const ArtboardRef&) = delete;
  explicit operator bool() const { return m_record != nullptr; }
  HostArtboard* operator->() const { return m_record; }
  HostArtboard* get() const { return m_record; }

 private:
  HostArtboard* m_record;
};

// A record whose renderer pointer is null counts as no renderer, so callers may use r->renderer
// without a further check.
HostRenderer* rendererOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostRenderer>(uint32_t(handle), HostHandleKind::renderer) : nullptr;
  return record && record->renderer ? record : nullptr;
}
HostAnimation* animationOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<HostAnimation>(uint32_t(handle), HostHandleKind::animation) : nullptr;
}
TransformComponent* nodeOf(WasmScriptingVM* vm, int32_t handle) {
  auto* node = vm ? vm->handles.get<HostNode>(uint32_t(handle), HostHandleKind::node) : nullptr;
  return node ? node->component : nullptr;
}
Drawable* drawableOf(WasmScriptingVM* vm, int32_t handle) {
  return vm ? vm->handles.get<Drawable>(uint32_t(handle), HostHandleKind::drawable) : nullptr;
}

// Count is in floats, four bytes each, and the caller must already have checked that the cells
// have room. Copying bytes puts no alignment demand on the module's address.
void writeFloats(uint8_t* cells, const float* values, size_t count) { std::memcpy(cells, values, count * 4); }

// --- artboards ---

void release(wasm_exec_env_t env, int32_t handle) {
  // Looks the record up without ArtboardRef, since the reference to drop here is the one the
  // handle table holds. The handle goes first, so nothing can find the record once unref may have
  // deleted it. Calls still running and animations keep the record alive through their own
  // references.
  WasmScriptingVM* vm = hostVM(env);
  auto* record = vm ? vm->handles.get<HostArtboard>(uint32_t(handle), HostHandleKind::artboard) : nullptr;
  if (!record) return;
  vm->handles.remove(uint32_t(handle), HostHandleKind::artboard);
  record->unref();
}

// Returns 1 while there is more to animate. With a state machine, the machine advances and applies
// to the artboard; otherwise the artboard is advanced alone with the frame flags.
int32_t advance(wasm_exec_env_t env, int32_t handle, float seconds) {
  ArtboardRef a(hostVM(env), handle);
  if (!a) return 0;
  if (a->machine) return a->machine->advanceAndApply(seconds) ? 1 : 0;
  return a->artboard->advance(seconds, kFrameAdvanceFlags) ? 1 : 0;
}

void draw(wasm_exec_env_t env, int32_t handle, int32_t renderer) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  HostRenderer* r = rendererOf(vm, renderer);
  if (a && r) a->artboard->draw(r->renderer);
}

// Makes a fresh copy from the source artboard, not from the current state of this instance, so
// changed sizes or node values are not carried over. A view model handle that resolves to nothing
// falls back to the default choice in makeHostArtboard.
int32_t instance(wasm_exec_env_t env, int32_t handle, int32_t viewModel) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  if (!a) return 0;
  const Artboard* source = a->artboard->source();
  if (!source) return 0;
  auto* box = vm->handles.get<HostViewModelInstance>(uint32_t(viewModel), HostHandleKind::viewModelInstance);
  HostArtboard* made = makeHostArtboard(*source, box ? box->instance : nullptr);
  if (!made) return 0;
  uint32_t added = vm->handles.add(HostHandleKind::artboard, made);
  // When the table gives no slot, nobody else holds the new record, so its first reference is
  // dropped here and the module receives 0.
  if (!added) made->unref();
  return int32_t(added);
}

// Each call wraps the same view model instance in a new record, so asking twice gives two handles
// to shared data, not two copies.
int32_t data(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  if (!a || !a->viewModelInstance) return 0;
  return addHostRecord(vm->handles, HostHandleKind::viewModelInstance, new HostViewModelInstance{a->viewModelInstance});
}

float width(wasm_exec_env_t env, int32_t handle) {
  ArtboardRef a(hostVM(env), handle);
  return a ? a->artboard->width() : 0.0f;
}
float height(wasm_exec_env_t env, int32_t handle) {
  ArtboardRef a(hostVM(env), handle);
  return a ? a->artboard->height() : 0.0f;
}
// The generated setters compare, run the changed hook and report the key.
void setWidth(wasm_exec_env_t env, int32_t handle, float value) {
  ArtboardRef a(hostVM(env), handle);
  if (a) a->artboard->width(value);
}
void setHeight(wasm_exec_env_t env, int32_t handle, float value) {
  ArtboardRef a(hostVM(env), handle);
  if (a) a->artboard->height(value);
}

int32_t frameOrigin(wasm_exec_env_t env, int32_t handle) {
  ArtboardRef a(hostVM(env), handle);
  return a && a->artboard->frameOrigin() ? 1 : 0;
}
void setFrameOrigin(wasm_exec_env_t env, int32_t handle, int32_t flag) {
  ArtboardRef a(hostVM(env), handle);
  // An unchanged flag returns early and so causes no needless transform work.
  if (!a || a->artboard->frameOrigin() == (flag != 0)) return;
  a->artboard->frameOrigin(flag != 0);
  // The flag shifts where the artboard's contents are placed, so the world transforms must be
  // marked for recomputing on the next update.
  a->artboard->addDirt(ComponentDirt::WorldTransform);
}

// Writes left, top, right and bottom as four floats. With the frame origin on, the box starts at
// 0, 0. With it off, a 200 by 100 artboard with origins of 0.5 gives -100, -50, 100, 50. With
// fewer than four cells nothing is written.
void bounds(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  // Count is in four-byte cells, while the signature's length mark makes the runtime check that
  // many bytes only. The pointer therefore goes through hostCells first, and null from it means
  // nothing may be written.
  uint8_t* cells = hostCells(env, out, count);
  ArtboardRef a(hostVM(env), handle);
  if (!cells || !a || count < 4) return;
  const Artboard& b = *a->artboard;
  const float w = b.width(), h = b.height();
  float box[4] = {0.0f, 0.0f, w, h};
  if (!b.frameOrigin()) {
    box[0] = -w * b.originX();
    box[1] = -h * b.originY();
    box[2] = box[0] + w;
    box[3] = box[1] + h;
  }
  writeFloats(cells, box, 4);
}

// Kinds are 0 for down, 1 for move, 2 for up and 3 for exit; others return 0, as does an artboard
// without a machine. The result is the machine's HitResult as a number.
int32_t pointerEvent(wasm_exec_env_t env, int32_t handle, int32_t kind, int32_t pointerId, float x, float y) {
  ArtboardRef a(hostVM(env), handle);
  if (!a || !a->machine || kind < 0 || kind > 3) return 0;
  const Vec2D at(x, y);
  // Only the low eight bits of the pointer id are kept, so ids 1 and 257 name the same pointer.
  const int id = pointerId & 0xFF;
  StateMachineInstance& m = *a->machine;
  HitResult hit = kind == 0   ? m.pointerDown(at, id)
                  : kind == 1 ? m.pointerMove(at, 0.0f, id)
                  : kind == 2 ? m.pointerUp(at, id)
                              : m.pointerExit(at, id);
  return int32_t(hit);
}

// The state machine offers a scroll to the scripted drawables that take
// scrolls, then to its nested machines.
int32_t scrollEvent(wasm_exec_env_t env, int32_t handle, int32_t pointerId, float x, float y, float deltaX,
                    float deltaY, int32_t phase, int32_t precise, float timeStamp) {
  ArtboardRef a(hostVM(env), handle);
  // The cast turns a negative phase into a large unsigned number, so one comparison refuses
  // everything outside 0 to 4 before it is narrowed to a byte.
  if (!a || !a->machine || uint32_t(phase) > 4) return 0;
  ScrollDetails details;
  details.deltaX = deltaX;
  details.deltaY = deltaY;
  details.phase = uint8_t(phase);
  details.precise = precise != 0;
  return int32_t(a->machine->pointerScroll(Vec2D(x, y), details, timeStamp, pointerId & 0xFF));
}

// Routed as a Luau artboard routes it: along the focus, then to the
// machine's broadcast.
int32_t gamepadEvent(wasm_exec_env_t env, int32_t handle, const uint8_t* record, uint32_t length) {
  ArtboardRef a(hostVM(env), handle);
  GamepadInvocation event;
  if (!a || !a->machine || !readGamepadRecord(record, length, event)) return 0;
  return int32_t(a->machine->gamepadEvent(event));
}

// Creates an animation the module plays by hand, independent of the state machine. Returns 0 if
// the artboard has no animation of that name.
int32_t animation(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  if (!a) return 0;
  HostStringArg arg(vm, name, length);
  LinearAnimation* found = a->artboard->animation(arg.str());
  if (!found) return 0;
  auto* record = new HostAnimation;
  record->instance = std::make_unique<LinearAnimationInstance>(found, a->artboard.get());
  // The animation instance points into this artboard, so the record holds a reference to the
  // owner. The module may then release the artboard handle first and keep using the animation.
  record->owner = a.get();
  a->ref();
  return addHostRecord(vm->handles, HostHandleKind::animation, record);
}

void animationRelease(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::animation);
}

// Length in seconds of the whole animation, not just its played range. The cast keeps the division
// in floats: 90 frames at 60 per second give 1.5, not 1.
float animationDuration(wasm_exec_env_t env, int32_t handle) {
  HostAnimation* record = animationOf(hostVM(env), handle);
  if (!record) return 0.0f;
  const LinearAnimation& a = *record->instance->animation();
  return float(a.duration()) / a.framesPerSecond();
}

int32_t animationAdvance(wasm_exec_env_t env, int32_t handle, float seconds) {
  HostAnimation* record = animationOf(hostVM(env), handle);
  if (!record) return 0;
  // The owner is kept in a local because the record itself may be gone when apply returns; the
  // final unref must not read it.
  HostArtboard* owner = record->owner;
  owner->ref();  // the module may release the animation while it applies
  const bool going = record->instance->advance(seconds);
  record->instance->apply(1.0f);
  owner->unref();
  return going ? 1 : 0;
}

// Seconds onto the animation's played range by its loop mode.
float localSeconds(const LinearAnimation& a, float seconds) {
  const float start = a.startSeconds(), end = a.endSeconds(), range = end - start;
  // The negated test also catches a NaN range. An empty or reversed range, or a time that is not
  // finite, lands on the start, which keeps fmod from dividing by zero.
  if (!(range > 0.0f) || !std::isfinite(seconds)) return start;
  switch (a.loop()) {
    case Loop::loop: {
      // fmod keeps the sign of its first argument, so times before the start need one range added.
      // For a range from 1 to 3, time 0 gives -1, then 1, and ends at 2.
      float t = std::fmod(seconds - start, range);
      return start + (t < 0.0f ? t + range : t);
    }
    case Loop::pingPong: {
      // A full cycle is there and back, so it is twice the range long. For a range from 1 to 3,
      // time 4 gives t = 3, which is 1 past the turn, and the result is 3 - 1 = 2.
      float t = std::fmod(seconds - start, 2.0f * range);
      if (t < 0.0f) t += 2.0f * range;
      return t <= range ? start + t : end - (t - range);
    }
    case Loop::oneShot:
      break;
  }
  return std::clamp(seconds, start, end);
}

// Mode 1 takes frames, mode 2 a fraction of the whole duration, and other modes seconds. With 120
// frames at 60 per second, frame 30 is 0.5 seconds and fraction 0.5 is 1 second. The time is then
// fitted to the played range and applied at full strength at once.
void animationSetTime(wasm_exec_env_t env, int32_t handle, float value, int32_t mode) {
  HostAnimation* record = animationOf(hostVM(env), handle);
  if (!record) return;
  const LinearAnimation& a = *record->instance->animation();
  const float fps = a.framesPerSecond();
  const float seconds = mode == 1 ? value / fps : mode == 2 ? value * float(a.duration()) / fps : value;
  record->instance->time(localSeconds(a, seconds));
  record->instance->apply(1.0f);
}

// Appends the world-space outlines of the artboard's visible shapes, in draw order and transformed
// by the given matrix, to a path the module owns. What the path already holds stays.
void addToPath(wasm_exec_env_t env, int32_t handle, int32_t path, float xx, float xy, float yx, float yy, float tx,
               float ty) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  HostPath* target = vm ? vm->handles.get<HostPath>(uint32_t(path), HostHandleKind::path) : nullptr;
  if (!a || !target) return;
  const Mat2D matrix(xx, xy, yx, yy, tx, ty);
  // World paths are only as fresh as the last update, so pending changes, such as a node moved
  // just before, are settled first.
  a->artboard->updateComponents();
  for (Drawable* drawable : a->artboard->drawOrder())
    if (drawable->is<Shape>() && !drawable->isHidden())
      target->raw.addPath(static_cast<Shape*>(drawable)->worldPath(), &matrix);
  // The raw path has changed, so whatever was built from it earlier must not be reused.
  target->rebuild = true;
}

// Resolves a property name through the file's manifest to the number that the drawable natives
// take as key. An unknown artboard gives -1, which customProperty never matches.
int32_t propertyKey(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  if (!a) return -1;
  HostStringArg arg(vm, name, length);
  return File::propertyKeyFromManifest(a->artboard->file(), arg.text, arg.length);
}

// --- nodes ---

int32_t addNode(WasmScriptingVM& vm, HostArtboard* owner, TransformComponent* component) {
  return int32_t(vm.addNodeHandle(owner, component));
}

// Finds a transform component by exact name. When several share the name, the first in the
// artboard's object order wins; 0 means none was found.
int32_t node(wasm_exec_env_t env, int32_t handle, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  if (!a) return 0;
  HostStringArg arg(vm, name, length);
  const std::string_view wanted(arg.text, arg.length);
  for (Core* object : a->artboard->objects())
    if (object && object->is<TransformComponent>() && static_cast<TransformComponent*>(object)->name() == wanted)
      return addNode(*vm, a.get(), static_cast<TransformComponent*>(object));
  return 0;
}

void nodeRelease(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* record = vm ? vm->handles.get<HostNode>(uint32_t(handle), HostHandleKind::node) : nullptr;
  // A node record without an owner is not the module's to free: it stays in the table and the call
  // does nothing.
  if (!record || !record->owner) return;
  vm->handles.remove(uint32_t(handle), HostHandleKind::node);
  delete record;
}

void nodeTransform(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  if (!cells || count < 5) return;
  // These defaults are an identity pose of no offset, no rotation and scale 1, and they are what
  // the module reads when the handle names no node.
  float values[5] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  if (TransformComponent* c = nodeOf(hostVM(env), handle)) {
    values[0] = c->localX();
    values[1] = c->localY();
    values[2] = c->rotation();
    values[3] = c->scaleX();
    values[4] = c->scaleY();
  }
  writeFloats(cells, values, 5);
}

// x and y belong to nodes and root bones; other components have none.
void setX(TransformComponent* c, float value) {
  if (c->is<Node>())
    static_cast<Node*>(c)->x(value);
  else if (c->is<RootBone>())
    static_cast<RootBone*>(c)->x(value);
}
void setY(TransformComponent* c, float value) {
  if (c->is<Node>())
    static_cast<Node*>(c)->y(value);
  else if (c->is<RootBone>())
    static_cast<RootBone*>(c)->y(value);
}

// Fields 0 to 4 set x, y, rotation, scale x and scale y from the first value. Fields 5 and 6 set
// position and scale as pairs and are the only ones to read the second value. Unknown fields are
// ignored.
void nodeSet(wasm_exec_env_t env, int32_t handle, int32_t field, float value, float second) {
  TransformComponent* c = nodeOf(hostVM(env), handle);
  if (!c) return;
  switch (field) {
    case 0:
      setX(c, value);
      break;
    case 1:
      setY(c, value);
      break;
    case 2:
      c->rotation(value);
      break;
    case 3:
      c->scaleX(value);
      break;
    case 4:
      c->scaleY(value);
      break;
    case 5:
      setX(c, value);
      setY(c, second);
      break;
    case 6:
      c->scaleX(value);
      c->scaleY(second);
      break;
    default:
      break;
  }
}

// Runs no update of its own, so right after node_set it can still return the matrix of the last
// update. A handle without a node yields the identity matrix.
void nodeWorldTransform(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  if (!cells || count < 6) return;
  Mat2D m;
  if (TransformComponent* c = nodeOf(hostVM(env), handle)) m = c->worldTransform();
  const float values[6] = {m[0], m[1], m[2], m[3], m[4], m[5]};
  writeFloats(cells, values, 6);
}

// Leaves the matrix untouched and returns false when fewer than six cells are given, so callers
// must stop on false.
bool readMatrix(wasm_exec_env_t env, void* in, uint32_t count, Mat2D& m) {
  const uint8_t* cells = hostCells(env, in, count);
  if (!cells || count < 6) return false;
  float v[6];
  std::memcpy(v, cells, sizeof v);
  m = Mat2D(v[0], v[1], v[2], v[3], v[4], v[5]);
  return true;
}

void nodeSetWorldTransform(wasm_exec_env_t env, int32_t handle, void* in, uint32_t count) {
  Mat2D m;
  if (!readMatrix(env, in, count, m)) return;
  // Overwrites only the computed world matrix. Position, rotation and scale keep their values, so
  // an update that recomputes this node's transform replaces what was written here.
  if (TransformComponent* c = nodeOf(hostVM(env), handle)) c->mutableWorldTransform() = m;
}

// Turns a world matrix into the node's own position, rotation and scale, so that unlike
// node_set_world_transform the result survives later updates. Skew cannot be expressed in these
// fields and is lost.
void nodeDecompose(wasm_exec_env_t env, int32_t handle, void* in, uint32_t count) {
  Mat2D m;
  if (!readMatrix(env, in, count, m)) return;
  TransformComponent* c = nodeOf(hostVM(env), handle);
  if (!c) return;
  Mat2D inverse;
  const TransformComponent* parent = c->parentTransform();
  // Without a parent, or with one whose matrix has no inverse (a scale of 0, say), the given
  // matrix is taken as local as it stands.
  if (!parent || !parent->worldTransform().invert(&inverse)) inverse = Mat2D();
  const Mat2D local = inverse * m;
  const float scaleX = std::sqrt(local[0] * local[0] + local[1] * local[1]);
  // Dividing the determinant by scale x keeps the sign, so a mirrored matrix gives a negative
  // scale y. For the local matrix 0, 2, -3, 0 scale x is 2, scale y is 6 / 2 = 3 and the rotation
  // is a quarter turn. A zero scale x would divide by zero, so scale y becomes 0 too.
  const float scaleY = scaleX != 0.0f ? (local[0] * local[3] - local[2] * local[1]) / scaleX : 0.0f;
  setX(c, local[4]);
  setY(c, local[5]);
  c->scaleX(scaleX);
  c->scaleY(scaleY);
  c->rotation(std::atan2(local[1], local[0]));
}

// Points at the path's own geometry without copying it, so the result must be used at once and not
// kept across calls. Null stands for no node or a node that is not a path.
const RawPath* pathGeometry(TransformComponent* c) {
  return c && c->is<Path>() ? &static_cast<Path*>(c)->rawPath() : nullptr;
}

// Writes one byte per verb, all or nothing. The count is returned even when the buffer is too
// small, so a module can ask with a small buffer, grow it and call again. An empty path gives 0, a
// node that is no path -1.
int32_t nodePathVerbs(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  const RawPath* raw = pathGeometry(nodeOf(hostVM(env), handle));
  if (!raw) return -1;
  const std::vector<PathVerb>& v = raw->verbs();
  if (v.size() <= capacity)
    for (size_t i = 0; i < v.size(); ++i) out[i] = uint8_t(v[i]);
  return int32_t(v.size());
}

int32_t nodePathPoints(wasm_exec_env_t env, int32_t handle, void* out, uint32_t capacity) {
  uint8_t* cells = hostCells(env, out, capacity);
  if (!cells) return -1;
  const RawPath* raw = pathGeometry(nodeOf(hostVM(env), handle));
  if (!raw) return -1;
  const std::vector<Vec2D>& p = raw->points();
  // Capacity and result count floats, two to a point: three points need a capacity of 6 and take
  // 24 bytes.
  const uint32_t floats = uint32_t(p.size() * 2);
  if (floats <= capacity) std::memcpy(cells, p.data(), size_t(floats) * 4);
  return int32_t(floats);
}

// Node handles name transform components, and shape paints are none: no
// node reaches a paint record.
int32_t nodePaint(wasm_exec_env_t env, int32_t, void* out, uint32_t count) {
  hostCells(env, out, count);
  return 0;
}

// Lists the direct children that are transform components, writing one new node handle per cell.
// Other kinds of children are skipped and not counted.
int32_t nodeChildren(wasm_exec_env_t env, int32_t handle, void* out, uint32_t count) {
  WasmScriptingVM* vm = hostVM(env);
  uint8_t* cells = hostCells(env, out, count);
  auto* record = vm ? vm->handles.get<HostNode>(uint32_t(handle), HostHandleKind::node) : nullptr;
  if (!cells || !record || !record->component->is<ContainerComponent>()) return 0;
  std::vector<TransformComponent*> children;
  for (Component* child : static_cast<ContainerComponent*>(record->component)->children())
    if (child->is<TransformComponent>()) children.push_back(static_cast<TransformComponent*>(child));
  // Checked before any handle is made: with five children and room for three, the module gets 5
  // back and no handles are left over that it could not release.
  if (children.size() > count) return int32_t(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const int32_t made = addNode(*vm, record->owner, children[i]);
    std::memcpy(cells + 4 * i, &made, 4);
  }
  return int32_t(children.size());
}

// The new handle shares the owner of the child's record. A parent that is not a transform
// component counts as none, giving 0.
int32_t nodeParent(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = hostVM(env);
  auto* record = vm ? vm->handles.get<HostNode>(uint32_t(handle), HostHandleKind::node) : nullptr;
  if (!record) return 0;
  ContainerComponent* parent = record->component->parent();
  if (!parent || !parent->is<TransformComponent>()) return 0;
  return addNode(*vm, record->owner, static_cast<TransformComponent*>(parent));
}

// --- draw visits ---

// Hands every drawable to the module's "host_draw_visit" until it answers
// 0 or fails; from then on the host draws the rest itself.
class ModuleDrawVisitor : public DrawVisitor {
 public:
  ModuleDrawVisitor(WasmScriptingVM& vm, HostRenderer& renderer) : m_vm(vm), m_renderer(renderer) {}
  void visit(Drawable* drawable, Renderer* renderer) override {
    if (m_stopped) {
      drawable->draw(renderer);
      return;
    }
    // The handle lives only for this visit and is removed below, so the module must not keep it.
    const uint32_t handle = m_vm.handles.add(HostHandleKind::drawable, drawable);
    const int32_t saves = m_renderer.saveCount;
    // Counting from zero separates the module's saves in this visit from those made before. If it
    // saves twice and restores once, the loop below restores once, and then the earlier count is
    // put back. This also lets visits on the same renderer nest.
    m_renderer.saveCount = 0;
    uint32_t answer = 0;
    if (!handle || !m_vm.isReady()) {
      m_stopped = true;
    } else {
      const uint32_t cells[2] = {m_vm.luauState, handle};
      // The drawable whose call answers 0 counts as handled and is not drawn again here; only the
      // ones after it go straight to the host.
      if (m_vm.callExport("host_draw_visit", 2, cells, &answer) != kExportRan || answer == 0) m_stopped = true;
    }
    for (; m_renderer.saveCount > 0; --m_renderer.saveCount) m_renderer.renderer->restore();
    m_renderer.saveCount = saves;
    if (handle) m_vm.handles.remove(handle, HostHandleKind::drawable);
    if (!handle) drawable->draw(renderer);  // no slot: the module never saw it
  }

 private:
  WasmScriptingVM& m_vm;
  HostRenderer& m_renderer;
  bool m_stopped = false;
};

void drawVisit(wasm_exec_env_t env, int32_t handle, int32_t renderer) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  HostRenderer* r = rendererOf(vm, renderer);
  if (!a || !r) return;
  ModuleDrawVisitor visitor(*vm, *r);
  a->artboard->draw(r->renderer, &visitor);
}

// The first custom property among the drawable's children with the key.
const CustomProperty* customProperty(const Drawable* drawable, int32_t key) {
  // A key of -1 is the failed lookup from property_key. It is refused up front because a stored
  // key of 0xFFFFFFFF would also cast to -1.
  if (!drawable->is<ContainerComponent>() || key == -1) return nullptr;
  for (const Component* child : static_cast<const ContainerComponent*>(drawable)->children())
    if (child->is<CustomProperty>() && int32_t(static_cast<const CustomProperty*>(child)->property449()) == key)
      return static_cast<const CustomProperty*>(child);
  return nullptr;
}

// Each drawable with a number custom property of the key multiplies the
// colour modulation by it for itself and what it holds.
class ModulatingDrawVisitor : public DrawVisitor {
 public:
  explicit ModulatingDrawVisitor(int32_t key) : m_key(key) {}
  void visit(Drawable* drawable, Renderer* renderer) override {
    const CustomProperty* p = customProperty(drawable, m_key);
    if (!p || !p->is<CustomPropertyNumber>()) {
      drawable->draw(renderer);
      return;
    }
    // Clamping leaves NaN as it is, so the loop below tests for it and uses 0 instead.
    const float f = std::clamp(static_cast<const CustomPropertyNumber*>(p)->propertyValue(), 0.0f, 1.0f);
    // The old product is saved rather than divided back out, since a factor of 0 could not be
    // undone.
    const float saved[4] = {m_product[0], m_product[1], m_product[2], m_product[3]};
    // Starts at index 1, so alpha keeps its value and only red, green and blue are scaled. A
    // factor of 0.5 inside another 0.5 makes them 0.25.
    for (int i = 1; i < 4; ++i) m_product[i] *= std::isnan(f) ? 0.0f : f;
    renderer->modulateColor(color(), true);
    drawable->draw(renderer);
    std::memcpy(m_product, saved, sizeof saved);
    // The product is back to its former value here, so the renderer is told again; otherwise the
    // next drawable would inherit this one's modulation.
    renderer->modulateColor(color(), true);
  }

 private:
  // Packs alpha, red, green and blue from the high byte down, rounding each: 0.5 becomes 127.5 and
  // then 128, so a product of 1, 0.5, 0.5, 0.5 gives 0xFF808080.
  ColorInt color() const {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(m_product[0]) << 24 | byte(m_product[1]) << 16 | byte(m_product[2]) << 8 | byte(m_product[3]);
  }
  int32_t m_key;
  float m_product[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // alpha, red, green, blue
};

void drawModulated(wasm_exec_env_t env, int32_t handle, int32_t renderer, int32_t key) {
  WasmScriptingVM* vm = hostVM(env);
  ArtboardRef a(vm, handle);
  HostRenderer* r = rendererOf(vm, renderer);
  if (!a || !r) return;
  ModulatingDrawVisitor visitor(key);
  a->artboard->draw(r->renderer, &visitor);
}

// Lets the module draw the drawable it was handed during host_draw_visit. It draws without a
// visitor, so it does not start another visit by itself.
void drawableDraw(wasm_exec_env_t env, int32_t handle, int32_t renderer) {
  WasmScriptingVM* vm = hostVM(env);
  Drawable* drawable = drawableOf(vm, handle);
  HostRenderer* r = rendererOf(vm, renderer);
  if (drawable && r) drawable->draw(r->renderer);
}

// Returns the kind plus one, leaving 0 free to mean no such property: 1 number, 2 boolean, 3
// string, 6 trigger. The first cell gets the float's bits for a number, 0 or 1 for a boolean and 0
// for the rest; the text of a string comes from drawable_string.
int32_t drawableValue(wasm_exec_env_t env, int32_t handle, int32_t key, void* out, uint32_t count) {
  uint8_t* cells = hostCells(env, out, count);
  Drawable* drawable = drawableOf(hostVM(env), handle);
  if (!cells || !drawable) return 0;
  const CustomProperty* p = customProperty(drawable, key);
  if (!p) return 0;
  uint32_t cell = 0;
  int32_t kind;
  if (p->is<CustomPropertyNumber>()) {
    const float v = static_cast<const CustomPropertyNumber*>(p)->propertyValue();
    std::memcpy(&cell, &v, 4);
    kind = 0;
  } else if (p->is<CustomPropertyBoolean>()) {
    cell = static_cast<const CustomPropertyBoolean*>(p)->propertyValue() ? 1 : 0;
    kind = 1;
  } else if (p->is<CustomPropertyString>()) {
    kind = 2;
  } else if (p->is<CustomPropertyTrigger>()) {
    kind = 5;
  } else {
    return 0;
  }
  if (count >= 1) std::memcpy(cells, &cell, 4);
  return kind + 1;
}

// Gives -1 when there is no drawable, no property or one that is not a string, which keeps an
// empty string apart from a missing one.
int32_t drawableString(wasm_exec_env_t env, int32_t handle, int32_t key, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  Drawable* drawable = drawableOf(vm, handle);
  const CustomProperty* p = drawable ? customProperty(drawable, key) : nullptr;
  if (!p || !p->is<CustomPropertyString>()) return -1;
  const std::string& text = static_cast<const CustomPropertyString*>(p)->propertyValue();
  return int32_t(writeHostString(vm, out, capacity, text.data(), text.size()));
}

// The cast hides the function's type from the compiler, so each signature must be kept in step
// with its function by hand. In it i is a 32-bit integer, f a float, * a pointer and ~ the length
// of the pointer before it; the leading env argument is not listed.
#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// Not const, because artboardNatives writes the attachment of some rows before handing the table
// out.
NativeSymbol gArtboard[] = {
    ROW("release", release, "(i)"),
    ROW("advance", advance, "(if)i"),
    ROW("draw", draw, "(ii)"),
    ROW("instance", instance, "(ii)i"),
    ROW("data", data, "(i)i"),
    ROW("width", width, "(i)f"),
    ROW("height", height, "(i)f"),
    ROW("set_width", setWidth, "(if)"),
    ROW("set_height", setHeight, "(if)"),
    ROW("frame_origin", frameOrigin, "(i)i"),
    ROW("set_frame_origin", setFrameOrigin, "(ii)"),
    ROW("bounds", bounds, "(i*~)"),
    ROW("pointer_event", pointerEvent, "(iiiff)i"),
    ROW("scroll_event", scrollEvent, "(iiffffiif)i"),
    ROW("gamepad_event", gamepadEvent, "(i*~)i"),
    ROW("animation", animation, "(i*~)i"),
    ROW("animation_release", animationRelease, "(i)"),
    ROW("animation_duration", animationDuration, "(i)f"),
    ROW("animation_advance", animationAdvance, "(if)i"),
    ROW("animation_set_time", animationSetTime, "(ifi)"),
    ROW("add_to_path", addToPath, "(iiffffff)"),
    ROW("property_key", propertyKey, "(i*~)i"),
    ROW("node", node, "(i*~)i"),
    ROW("node_release", nodeRelease, "(i)"),
    ROW("node_transform", nodeTransform, "(i*~)"),
    ROW("node_set", nodeSet, "(iiff)"),
    ROW("node_world_transform", nodeWorldTransform, "(i*~)"),
    ROW("node_set_world_transform", nodeSetWorldTransform, "(i*~)"),
    ROW("node_decompose", nodeDecompose, "(i*~)"),
    ROW("node_path_verbs", nodePathVerbs, "(i*~)i"),
    ROW("node_path_points", nodePathPoints, "(i*~)i"),
    ROW("node_paint", nodePaint, "(i*~)i"),
    ROW("node_children", nodeChildren, "(i*~)i"),
    ROW("node_parent", nodeParent, "(i)i"),
    ROW("draw_visit", drawVisit, "(ii)"),
    ROW("draw_modulated", drawModulated, "(iii)"),
    ROW("drawable_draw", drawableDraw, "(ii)"),
    ROW("drawable_value", drawableValue, "(ii*~)i"),
    ROW("drawable_string", drawableString, "(ii*~)i"),
};
#undef ROW

}  // namespace

// Marks the pure reads and returns the table under its module name. Names are compared whole, so
// set_width, which runs change hooks, is not caught by width. Calling it again only writes the
// same markers.
HostNativeTable artboardNatives() {
  // The size, bounds and transform reads never call back into the module.
  for (NativeSymbol& row : gArtboard)
    for (const char* leaf : {"width", "height", "bounds", "node_transform", "node_world_transform"})
      if (std::strcmp(row.symbol, leaf) == 0) row.attachment = wasm_runtime_get_leaf_native_marker();
  return hostTable("rive_artboard_v1", gArtboard);
}

}  // namespace rive
