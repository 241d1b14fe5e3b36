// The "artboard" library: `Artboard`, an instance of one of the document's
// artboards that a script owns, advances, feeds pointer and gamepad input,
// resizes, reads the data of and draws, optionally visiting every drawable on
// the way;
// `Drawable`, the drawable being visited, valid only inside the visit;
// `NodeData`, one transform component of an artboard with its transforms and
// family; and `Animation`, one linear animation playing on an artboard.
#include "lua_artboard.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "atoms.hpp"
#include "lua_input.hpp"
#include "lua_invocation.hpp"
#include "lua_math.hpp"
#include "lua_paint.hpp"
#include "lua_path.hpp"
#include "lua_view_model.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/bones/root_bone.hpp"
#include "rive/artboard.hpp"
#include "rive/container_component.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/file.hpp"
#include "rive/scripting/invocation.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/generated/custom_property_boolean.hpp"
#include "rive/generated/custom_property_number.hpp"
#include "rive/generated/custom_property_string.hpp"
#include "rive/node.hpp"
#include "rive/shapes/paint/shape_paint.hpp"
#include "rive/shapes/path.hpp"
#include "rive/shapes/shape.hpp"

namespace rive::lua {
namespace {
// An artboard instance with its default state machine and view-model
// instance, shared by the `Artboard` values that hold it.
class ArtboardBundle : public RefCnt<ArtboardBundle> {
 public:
  // Builds the parts in the order they need each other: machine, view model, parent contexts,
  // binding, then a first update so that transforms are ready before a script reads them.
  // `parentChain` runs from the nearest parent to the outermost.
  ArtboardBundle(std::unique_ptr<ArtboardInstance> artboard, rcp<ViewModelInstance> viewModel,
                 std::vector<rcp<ViewModelInstance>> parentChain)
      : m_artboard(std::move(artboard)), m_viewModel(std::move(viewModel)), m_parentChain(std::move(parentChain)) {
    const Artboard* source = m_artboard->source();
    const int index = source != nullptr ? source->defaultStateMachineIndex() : -1;
    // With no default state machine `m_machine` stays null, and the methods that use it must allow
    // for that.
    if (index >= 0 && size_t(index) < source->stateMachineCount())
      m_machine = std::make_unique<StateMachineInstance>(source->stateMachine(size_t(index)), m_artboard.get());
    // A view model handed in wins; the file's default is made only when there is none.
    if (m_viewModel == nullptr && source != nullptr && source->file() != nullptr)
      m_viewModel = source->file()->createDefaultViewModelInstanceForArtboard(source);
    // The parents are contexts of our own over counted instances: a script's
    // artboard may outlive the scene's contexts it was made under.
    for (auto it = m_parentChain.rbegin(); it != m_parentChain.rend(); ++it)
      m_parents.push_back(std::make_unique<DataContext>(*it, m_parents.empty() ? nullptr : m_parents.back().get()));
    // The loop above went through the chain backwards, so the last context made is the nearest
    // parent and already links to the rest.
    const DataContext* parent = m_parents.empty() ? nullptr : m_parents.back().get();
    if (m_viewModel != nullptr || parent != nullptr) m_artboard->bindViewModelInstance(m_viewModel, parent);
    // The machine takes the context that the binding gave the artboard, so both look up data in
    // the same place.
    if (m_machine != nullptr && m_artboard->dataContext() != nullptr) m_machine->dataContext(m_artboard->dataContext());
    m_artboard->updateComponents();
  }
  // The bodies' resets also put the artboard before `m_parents`. Left to member order, the
  // contexts would be destroyed first, while the artboard was still bound to them.
  ~ArtboardBundle() {
    m_machine.reset();  // the machine reads its artboard as it goes
    m_artboard.reset();
  }

  ArtboardInstance* artboard() const { return m_artboard.get(); }
  StateMachineInstance* machine() const { return m_machine.get(); }
  const rcp<ViewModelInstance>& viewModel() const { return m_viewModel; }
  const std::vector<rcp<ViewModelInstance>>& parentChain() const { return m_parentChain; }

 private:
  std::unique_ptr<ArtboardInstance> m_artboard;
  std::unique_ptr<StateMachineInstance> m_machine;
  rcp<ViewModelInstance> m_viewModel;
  std::vector<rcp<ViewModelInstance>> m_parentChain;
  // Each context holds a plain pointer to the one before it. The contexts are allocated one by
  // one, so growth of the vector does not move them.
  std::vector<std::unique_ptr<DataContext>> m_parents;
};

// What an `Artboard` value holds. The main thread is kept, not the calling one, because the value
// may outlive the coroutine that made it.
struct ScriptedArtboard {
  ScriptedArtboard(lua_State* L, rcp<ArtboardBundle> made) : mainThread(lua_mainthread(L)), bundle(std::move(made)) {}
  ~ScriptedArtboard() {
    ScriptingContext* context = ScriptingContext::of(mainThread);
    // While the scripting context is closing the reference is left alone, as the state that holds
    // it is going away.
    if (dataRef > 0 && (context == nullptr || !context->closing)) lua_unref(mainThread, dataRef);
  }
  lua_State* mainThread;
  rcp<ArtboardBundle> bundle;
  // Registry reference to the `ViewModel` value handed out as `data`; 0 until it is first read.
  int dataRef = 0;
};

// The drawable a draw visit is at; null outside the visit.
struct VisitedDrawable {
  Drawable* drawable = nullptr;
};

// A transform component of the bundle's artboard, which it keeps alive; a
// path effect's node has no bundle (its object outlives the call) and may
// carry the paint the effect works on.
struct ScriptedNodeData {
  rcp<ArtboardBundle> bundle;
  TransformComponent* component = nullptr;
  ShapePaint* paint = nullptr;
};

// One animation playing on the bundle's artboard. The bundle is held here
// too: the `Artboard` value may be collected while the animation plays on.
struct ScriptedAnimation {
  ScriptedAnimation(rcp<ArtboardBundle> held, const LinearAnimation* animation)
      : bundle(std::move(held)), instance(animation, bundle->artboard()) {}
  // Must stay declared before `instance`: the constructor reads the artboard through it, and
  // destruction then removes the instance first.
  rcp<ArtboardBundle> bundle;
  LinearAnimationInstance instance;
};

// Upper bound on the parent contexts that `pushInputArtboard` follows.
constexpr size_t kMaxChain = 1024;

// A new `Artboard` over a fresh instance of `source`, frame origin off.
bool pushArtboard(lua_State* L, const Artboard& source, rcp<ViewModelInstance> viewModel,
                  std::vector<rcp<ViewModelInstance>> parents) {
  // Nothing is pushed when this fails, so callers must look at the result before they count on a
  // value on the stack.
  std::unique_ptr<ArtboardInstance> instance = source.instance();
  if (instance == nullptr) return false;
  // Set before the bundle is built, whose constructor runs the first update.
  instance->frameOrigin(false);
  newRecord<ScriptedArtboard>(L, kArtboard, L,
                              make_rcp<ArtboardBundle>(std::move(instance), std::move(viewModel), std::move(parents)));
  return true;
}

ScriptedArtboard* checkArtboard(lua_State* L) { return checkRecord<ScriptedArtboard>(L, 1, kArtboard, "Artboard"); }

// Returns the live renderer or raises. A script can keep a `Renderer` value after its draw call,
// and by then the pointer in it may be null. `record` gives access to the count of saves as well.
Renderer* checkRenderer(lua_State* L, int index, ScriptedRenderer** record = nullptr) {
  auto* handle = checkRecord<ScriptedRenderer>(L, index, kRenderer, "Renderer");
  if (handle->renderer == nullptr) luaL_error(L, "%s is no longer valid.", "Renderer");
  if (record != nullptr) *record = handle;
  return handle->renderer;
}

[[noreturn]] void invalidIndex(lua_State* L) {
  size_t length = 0;
  luaL_error(L, "'%s' is not a valid index of %s", keyText(L, 2, &length), "Artboard");
}

int artboardIndex(lua_State* L) {
  ScriptedArtboard* self = checkArtboard(L);
  const ArtboardInstance& artboard = *self->bundle->artboard();
  switch (indexKeyAtom(L)) {
    case atom("width"):
      lua_pushnumber(L, artboard.width());
      return 1;
    case atom("height"):
      lua_pushnumber(L, artboard.height());
      return 1;
    case atom("frameOrigin"):
      lua_pushboolean(L, artboard.frameOrigin());
      return 1;
    case atom("data"): {
      // Later reads return the same Lua value, so a script can compare it and keep using it.
      if (self->dataRef > 0) {
        lua_getref(L, self->dataRef);
        return 1;
      }
      const rcp<ViewModelInstance>& instance = self->bundle->viewModel();
      // No results, which a script sees as nil.
      if (instance == nullptr) return 0;
      pushViewModel(L, instance->viewModel(), instance);
      // `lua_ref` leaves the value on the stack, so it is also the result.
      self->dataRef = lua_ref(L, -1);
      return 1;
    }
    default:
      invalidIndex(L);
  }
}

int artboardNewIndex(lua_State* L) {
  ScriptedArtboard* self = checkArtboard(L);
  ArtboardInstance& artboard = *self->bundle->artboard();
  switch (indexKeyAtom(L)) {
    // The generated setters compare, mark the layout and tell observers.
    case atom("width"):
      artboard.width(float(luaL_checknumber(L, 3)));
      return 0;
    case atom("height"):
      artboard.height(float(luaL_checknumber(L, 3)));
      return 0;
    case atom("frameOrigin"): {
      const bool value = luaL_checkboolean(L, 3);
      // An unchanged value returns before the world transforms are marked for recomputing.
      if (artboard.frameOrigin() == value) return 0;
      artboard.frameOrigin(value);
      artboard.addDirt(ComponentDirt::WorldTransform);
      return 0;
    }
    default:
      invalidIndex(L);
  }
}

// The first custom property among the drawable's children with the key.
const CustomProperty* customProperty(const Drawable* drawable, uint32_t key) {
  // Only containers have children to search. A null result also covers a container without a
  // matching property.
  if (!drawable->is<ContainerComponent>()) return nullptr;
  for (const Component* child : static_cast<const ContainerComponent*>(drawable)->children())
    if (child->is<CustomProperty>() && static_cast<const CustomProperty*>(child)->property449() == key)
      return static_cast<const CustomProperty*>(child);
  return nullptr;
}

// Calls the script's visitor for every drawable until one call fails; from
// then on the remaining drawables are drawn as usual.
class ScriptDrawVisitor : public DrawVisitor {
 public:
  // Keeps references and the `refs` pointer, so the caller's array and records must stay in place
  // until the draw is over.
  ScriptDrawVisitor(lua_State* L, ScriptedRenderer& renderer, VisitedDrawable& current, int refs[4])
      : m_state(L), m_renderer(renderer), m_current(current), m_refs(refs) {}

  void visit(Drawable* drawable, Renderer* renderer) override {
    lua_State* L = m_state;
    // After a failure, or without room for the four values pushed below, the drawable is still
    // drawn, so the picture does not lose it.
    if (errorRef != 0 || !lua_checkstack(L, 4)) {
      drawable->draw(renderer);
      return;
    }
    // Put back at the end rather than cleared, so that a visit within a visit leaves the outer
    // `Drawable` usable.
    Drawable* previous = m_current.drawable;
    m_current.drawable = drawable;
    // The visitor, then (fourth draw argument, Drawable, Renderer).
    for (int i = 0; i < 4; ++i) lua_getref(L, m_refs[i]);
    // Remembered so that saves a failing script did not undo can be told from those made before
    // it.
    const int32_t saves = m_renderer.saves;
    ScriptingContext* context = ScriptingContext::of(L);
    // A protected call: a Lua error must not jump out through the artboard's draw in progress.
    const int status = context != nullptr ? context->pcall(L, 3, 0) : lua_pcall(L, 3, 0, 0);
    if (status != LUA_OK) {
      // Kept in the registry, to be raised by `drawWithVisitor` once the draw has finished.
      errorRef = lua_ref(L, -1);
      lua_pop(L, 1);
      // Brings the renderer back to the depth it had before the call. With 2 saves before and 5 at
      // the failure it restores three times; otherwise later drawables would inherit the script's
      // transforms and clips.
      for (; m_renderer.saves > saves && m_renderer.renderer != nullptr; --m_renderer.saves)
        m_renderer.renderer->restore();
    }
    m_current.drawable = previous;
  }

  int errorRef = 0;

 private:
  lua_State* m_state;
  ScriptedRenderer& m_renderer;
  VisitedDrawable& m_current;
  int* m_refs;
};

void drawWithVisitor(lua_State* L, ScriptedArtboard& self, ScriptedRenderer& renderer) {
  if (!lua_isfunction(L, 3)) luaL_typeerrorL(L, 3, "function");
  // Pads a missing fourth argument with nil and drops extra ones, so the `Drawable` made next is
  // at index 5.
  lua_settop(L, 4);
  luaL_checkstack(L, 8, "artboard draw visitor");
  auto* current = newRecord<VisitedDrawable>(L, kDrawable);
  int refs[4];
  lua_pushvalue(L, 3);
  refs[0] = lua_ref(L, -1);
  lua_pushvalue(L, 4);
  // A nil argument gives a reference of 0, which reads back as nil and is why the release below
  // tests for positive values.
  refs[1] = lua_ref(L, -1);
  refs[2] = lua_ref(L, 5);  // the Drawable
  refs[3] = lua_ref(L, 2);  // the Renderer
  // Drops the two copies pushed for `lua_ref`.
  lua_settop(L, 5);
  const rcp<ArtboardBundle> hold = self.bundle;  // the visitor may drop the value
  ScriptDrawVisitor visitor(L, renderer, *current, refs);
  hold->artboard()->draw(renderer.renderer, &visitor);
  // A script may have stored the `Drawable`; from here on its methods raise instead of following a
  // stale pointer.
  current->drawable = nullptr;
  for (int ref : refs)
    if (ref > 0) lua_unref(L, ref);
  // Raised last, after the references are released, because `lua_error` does not return.
  if (visitor.errorRef != 0) {
    lua_getref(L, visitor.errorRef);
    lua_unref(L, visitor.errorRef);
    lua_error(L);
  }
}

// Each drawable with a number or colour custom property of the key scales
// the colour modulation for itself and what it holds.
class ModulatingDrawVisitor : public DrawVisitor {
 public:
  explicit ModulatingDrawVisitor(uint32_t key) : m_key(key) {}
  // Sets the modulation for the duration of one drawable. Whatever is drawn inside it comes
  // through here again and multiplies onto the current product.
  void visit(Drawable* drawable, Renderer* renderer) override {
    const CustomProperty* p = customProperty(drawable, m_key);
    if (p == nullptr || !p->is<CustomPropertyNumber>()) {
      drawable->draw(renderer);
      return;
    }
    const float v = static_cast<const CustomPropertyNumber*>(p)->propertyValue();
    // NaN is replaced first, as `std::clamp` would let it through to the rounding in `color`.
    const float f = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    // The old product is saved because it could not be divided back out after a factor of 0.
    const float saved[4] = {m_product[0], m_product[1], m_product[2], m_product[3]};
    for (int i = 1; i < 4; ++i) m_product[i] *= f;
    renderer->modulateColor(color(), true);
    drawable->draw(renderer);
    std::copy(saved, saved + 4, m_product);
    // The renderer holds the last colour it was given, so it has to be told of the restored
    // product too.
    renderer->modulateColor(color(), true);
  }

 private:
  // Packs the product with alpha in the top byte. Each part is clamped and rounded: 0.5 gives
  // 127.5 and so 128.
  ColorInt color() const {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(m_product[0]) << 24 | byte(m_product[1]) << 16 | byte(m_product[2]) << 8 | byte(m_product[3]);
  }
  uint32_t m_key;
  float m_product[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // alpha, red, green, blue
};

// Shared by the four pointer methods, with `which` already narrowed to them by the caller; what is
// not down, move or up is treated as exit.
int pointerMethod(lua_State* L, ScriptedArtboard& self, int16_t which) {
  const auto* event = checkRecord<ScriptedPointerEvent>(L, 2, kPointerEvent, "PointerEvent");
  StateMachineInstance* machine = self.bundle->machine();
  // Nothing listens without a state machine. The event argument has been checked by then, so a
  // wrong type raises either way.
  if (machine == nullptr) {
    lua_pushinteger(L, 0);
    return 1;
  }
  const Vec2D at(event->x, event->y);
  const int id = event->id;
  const HitResult hit = which == atom("pointerDown")   ? machine->pointerDown(at, id)
                        : which == atom("pointerMove") ? machine->pointerMove(at, 0.0f, id)
                        : which == atom("pointerUp")   ? machine->pointerUp(at, id)
                                                       : machine->pointerExit(at, id);
  lua_pushinteger(L, int(hit));
  return 1;
}

// The event goes along the artboard's focus and then to its machine's
// listeners; a disconnection carries only the device id.
int gamepadMethod(lua_State* L, ScriptedArtboard& self, uint8_t kind) {
  // `kind` tells the check which sort of event to accept.
  const GamepadInvocation event = checkGamepadInvocation(L, 2, kind);
  StateMachineInstance* machine = self.bundle->machine();
  lua_pushinteger(L, machine != nullptr ? int(machine->gamepadEvent(event)) : 0);
  return 1;
}

// Dispatches the methods of `Artboard`. The method atom is fetched before the receiver is checked,
// and an unknown name falls out of the switch to the error at the end.
int artboardNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedArtboard* self = checkArtboard(L);
  ArtboardInstance& artboard = *self->bundle->artboard();
  switch (which) {
    case atom("draw"): {
      ScriptedRenderer* renderer = nullptr;
      checkRenderer(L, 2, &renderer);
      // Without a visitor the plain draw is used, which makes no records or references.
      if (lua_isnoneornil(L, 3))
        artboard.draw(renderer->renderer);
      else
        drawWithVisitor(L, *self, *renderer);
      return 0;
    }
    case atom("drawModulated"): {
      Renderer* renderer = checkRenderer(L, 2);
      // The visitor lives on the stack for this one draw, so each call starts again from full
      // white.
      ModulatingDrawVisitor visitor(uint32_t(luaL_checkunsigned(L, 3)));
      artboard.draw(renderer, &visitor);
      return 0;
    }
    case atom("advance"): {
      const float seconds = float(luaL_checknumber(L, 2));
      StateMachineInstance* machine = self->bundle->machine();
      // With a state machine, the machine drives the artboard; otherwise the artboard advances by
      // itself. The boolean is whatever that call answers.
      lua_pushboolean(L, machine != nullptr ? machine->advanceAndApply(seconds) : artboard.advance(seconds));
      return 1;
    }
    case atom("instance"): {
      // The argument is read only when it is the one after the receiver.
      rcp<ViewModelInstance> viewModel;
      if (lua_gettop(L) == 2) viewModel = checkRecord<ScriptedViewModel>(L, 2, kViewModel, "ViewModel")->instance;
      // The new value comes from the source artboard, not from this instance, so changes a script
      // made here are not carried over. It does share the parent view models.
      const Artboard* source = artboard.source();
      if (source == nullptr || !pushArtboard(L, *source, std::move(viewModel), self->bundle->parentChain()))
        luaL_error(L, "Could not instantiate artboard");
      return 1;
    }
    case atom("bounds"): {
      const float w = artboard.width(), h = artboard.height();
      // With the frame origin on, the box starts at zero; a 200 by 100 artboard gives (0, 0) and
      // (200, 100). Otherwise the artboard's own frame is used. The corners are returned as two
      // vectors.
      const AABB box = artboard.frameOrigin() ? AABB(0, 0, w, h) : artboard.frame();
      lua_pushvector(L, box.minX, box.minY, 0);
      lua_pushvector(L, box.maxX, box.maxY, 0);
      return 2;
    }
    case atom("node"): {
      const char* name = luaL_checkstring(L, 2);
      // The first match in object order wins when names repeat. The list can hold null entries.
      for (Core* object : artboard.objects())
        if (object != nullptr && object->is<TransformComponent>() &&
            static_cast<TransformComponent*>(object)->name() == name) {
          newRecord<ScriptedNodeData>(L, kNodeData, self->bundle, static_cast<TransformComponent*>(object));
          return 1;
        }
      lua_pushnil(L);
      return 1;
    }
    case atom("animation"): {
      const LinearAnimation* animation = artboard.animation(std::string(luaL_checkstring(L, 2)));
      // An unknown name returns no value here, while `node` returns an explicit nil.
      if (animation == nullptr) return 0;
      newRecord<ScriptedAnimation>(L, kAnimation, self->bundle, animation);
      return 1;
    }
    case atom("pointerDown"):
    case atom("pointerMove"):
    case atom("pointerUp"):
    case atom("pointerExit"):
      return pointerMethod(L, *self, which);
    case atom("gamepadEvent"):
      return gamepadMethod(L, *self, GamepadInvocation::kEvent);
    case atom("gamepadConnected"):
      return gamepadMethod(L, *self, GamepadInvocation::kConnected);
    case atom("gamepadDisconnected"):
      return gamepadMethod(L, *self, GamepadInvocation::kDisconnected);
    case atom("pointerScroll"): {
      const auto* event = checkRecord<ScriptedScrollEvent>(L, 2, kScrollEvent, "ScrollEvent");
      StateMachineInstance* machine = self->bundle->machine();
      // Filled even without a machine, in which case the answer is `HitResult::none`.
      ScrollDetails details;
      details.deltaX = event->deltaX;
      details.deltaY = event->deltaY;
      details.phase = event->phase;
      details.precise = event->precise != 0;
      const HitResult hit =
          machine != nullptr ? machine->pointerScroll(Vec2D(event->x, event->y), details, event->timeStamp, event->id)
                             : HitResult::none;
      lua_pushinteger(L, int(hit));
      return 1;
    }
    case atom("addToPath"): {
      ScriptedPath* path = toScriptedPath(L, 2);
      if (path == nullptr) luaL_typeerrorL(L, 2, "Path");
      // The transform is read only when it is the last argument; otherwise the paths are added
      // under the identity.
      const Mat2D transform = lua_gettop(L) == 3 ? checkMat2D(L, 3) : Mat2D();
      // World paths are read below, so pending changes to the shapes must be worked in first.
      artboard.updateComponents();
      for (Drawable* drawable : artboard.drawOrder())
        if (drawable->is<Shape>() && !drawable->isHidden())
          path->path.addPath(static_cast<Shape*>(drawable)->worldPath(), &transform);
      // Tells users of the path that its contents have changed.
      path->dirty = true;
      return 0;
    }
    case atom("propertyKey"): {
      size_t length = 0;
      const char* name = luaL_checklstring(L, 2, &length);
      // Pushed as unsigned, the form in which `drawModulated` and the `Drawable` reads take their
      // key.
      lua_pushunsigned(L, uint32_t(File::propertyKeyFromManifest(artboard.file(), name, length)));
      return 1;
    }
    default:
      break;
  }
  luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Artboard");
}

int drawableNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  auto* self = checkRecord<VisitedDrawable>(L, 1, kDrawable, "Drawable");
  // The record outlives the visit if the script stores it, so this test comes before each use of
  // the pointer.
  if (self->drawable == nullptr) luaL_error(L, "Drawable is only valid inside the draw visitor");
  if (which == atom("draw")) {
    self->drawable->draw(checkRenderer(L, 2));
    return 0;
  }
  // Unknown names are rejected before the key is read, so a mistyped method is reported as such
  // and not as a bad argument.
  if (which != atom("number") && which != atom("boolean") && which != atom("string") && which != atom("color"))
    luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Drawable");
  const CustomProperty* p = customProperty(self->drawable, uint32_t(luaL_checkunsigned(L, 2)));
  // A missing property returns no value, and so does one of another type than the method asks for.
  if (p == nullptr) return 0;
  if (which == atom("number") && p->is<CustomPropertyNumber>()) {
    lua_pushnumber(L, static_cast<const CustomPropertyNumber*>(p)->propertyValue());
    return 1;
  }
  if (which == atom("boolean") && p->is<CustomPropertyBoolean>()) {
    lua_pushboolean(L, static_cast<const CustomPropertyBoolean*>(p)->propertyValue());
    return 1;
  }
  if (which == atom("string") && p->is<CustomPropertyString>()) {
    const std::string& text = static_cast<const CustomPropertyString*>(p)->propertyValue();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  }
  // Colour custom properties have no type of their own in files.
  return 0;
}

ScriptedNodeData* checkNode(lua_State* L) { return checkRecord<ScriptedNodeData>(L, 1, kNodeData, "NodeData"); }

// Passes the bundle on, so a relative keeps the artboard alive even after the first node is
// collected. The paint is not passed on.
void pushNode(lua_State* L, const ScriptedNodeData& from, TransformComponent* component) {
  newRecord<ScriptedNodeData>(L, kNodeData, from.bundle, component);
}

// The node's paint as a `PaintData`, or nil. Components of an artboard are
// transform components, never shape paints, so only a path effect's node has one.
int pushNodePaint(lua_State* L, const ScriptedNodeData& node) {
  if (node.paint == nullptr) return lua_pushnil(L), 1;
  pushPaintData(L, *node.paint);
  return 1;
}

[[noreturn]] void invalidNodeIndex(lua_State* L) {
  size_t length = 0;
  luaL_error(L, "'%s' is not a valid index of %s", keyText(L, 2, &length), "NodeData");
}

// Only nodes and root bones are placed by their own x and y.
void setLocalX(TransformComponent* component, float value) {
  // For other components the value is silently ignored, while rotation and scale still apply to
  // them.
  if (component->is<Node>()) static_cast<Node*>(component)->x(value);
  if (component->is<RootBone>()) static_cast<RootBone*>(component)->x(value);
}
void setLocalY(TransformComponent* component, float value) {
  if (component->is<Node>()) static_cast<Node*>(component)->y(value);
  if (component->is<RootBone>()) static_cast<RootBone*>(component)->y(value);
}

int nodeIndex(lua_State* L) {
  ScriptedNodeData* self = checkNode(L);
  TransformComponent* c = self->component;
  switch (indexKeyAtom(L)) {
    case atom("x"):
      lua_pushnumber(L, c->localX());
      return 1;
    case atom("y"):
      lua_pushnumber(L, c->localY());
      return 1;
    case atom("position"):
      lua_pushvector(L, c->localX(), c->localY(), 0);
      return 1;
    case atom("rotation"):
      lua_pushnumber(L, c->rotation());
      return 1;
    case atom("scale"):
      lua_pushvector(L, c->scaleX(), c->scaleY(), 0);
      return 1;
    case atom("scaleX"):
      lua_pushnumber(L, c->scaleX());
      return 1;
    case atom("scaleY"):
      lua_pushnumber(L, c->scaleY());
      return 1;
    case atom("worldTransform"): {
      const Mat2D& m = c->worldTransform();
      pushMat2D(L, m);
      return 1;
    }
    case atom("children"): {
      lua_newtable(L);
      // Counts only the children that are kept, so the Lua array has no holes: a node, a paint and
      // a node become entries 1 and 2.
      int index = 0;
      for (Component* child : c->children())
        if (child != nullptr && child->is<TransformComponent>()) {
          pushNode(L, *self, static_cast<TransformComponent*>(child));
          lua_rawseti(L, -2, ++index);
        }
      return 1;
    }
    case atom("parent"):
      // The parent may be missing or of a kind without a transform; both give nil.
      if (c->parent() == nullptr || !c->parent()->is<TransformComponent>()) return lua_pushnil(L), 1;
      pushNode(L, *self, static_cast<TransformComponent*>(c->parent()));
      return 1;
    case atom("paint"):
      return pushNodePaint(L, *self);
    default:
      invalidNodeIndex(L);
  }
}

int nodeNewIndex(lua_State* L) {
  ScriptedNodeData* self = checkNode(L);
  TransformComponent* c = self->component;
  switch (indexKeyAtom(L)) {
    case atom("x"):
      setLocalX(c, float(luaL_checknumber(L, 3)));
      return 0;
    case atom("y"):
      setLocalY(c, float(luaL_checknumber(L, 3)));
      return 0;
    case atom("position"): {
      const float* v = luaL_checkvector(L, 3);
      // The vector's third component is ignored, and reading the property gives 0 for it.
      setLocalX(c, v[0]);
      setLocalY(c, v[1]);
      return 0;
    }
    case atom("rotation"):
      c->rotation(float(luaL_checknumber(L, 3)));
      return 0;
    case atom("scale"): {
      const float* v = luaL_checkvector(L, 3);
      c->scaleX(v[0]);
      c->scaleY(v[1]);
      return 0;
    }
    case atom("scaleX"):
      c->scaleX(float(luaL_checknumber(L, 3)));
      return 0;
    case atom("scaleY"):
      c->scaleY(float(luaL_checknumber(L, 3)));
      return 0;
    case atom("worldTransform"):
      // Overwrites the world matrix in place and leaves x, y, rotation and scale as they are. To
      // turn a world matrix into those, use `decompose`.
      c->mutableWorldTransform() = checkMat2D(L, 3);
      return 0;
    default:
      invalidNodeIndex(L);
  }
}

// Sets the local transform that makes the world transform `world` (skew is
// dropped).
void decompose(TransformComponent* c, const Mat2D& world) {
  Mat2D inverse;
  // The parent's world transform is read as it stands, with no update first. One that cannot be
  // inverted, such as a scale of 0, is replaced by the identity, so `world` is then taken as the
  // local transform.
  if (c->parent() != nullptr && c->parent()->is<TransformComponent>() &&
      !static_cast<TransformComponent*>(c->parent())->worldTransform().invert(&inverse))
    inverse = Mat2D();
  const Mat2D local = inverse * world;
  const float xx = local[0], xy = local[1], yx = local[2], yy = local[3];
  // The length of the first axis, hence never negative; a mirrored matrix shows up in the sign of
  // `scaleY`.
  const float scaleX = std::sqrt(xx * xx + xy * xy);
  setLocalX(c, local[4]);
  setLocalY(c, local[5]);
  c->scaleX(scaleX);
  // The determinant divided by `scaleX`, guarded against a zero first axis. For a local matrix (0,
  // 2, -3, 0, 5, 6) the scale is 2 by 6 / 2 = 3, the rotation atan2(2, 0), a quarter turn, and the
  // position (5, 6).
  c->scaleY(scaleX != 0.0f ? (xx * yy - yx * xy) / scaleX : 0.0f);
  c->rotation(std::atan2(xy, xx));
}

int nodeNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedNodeData* self = checkNode(L);
  switch (which) {
    case atom("decompose"):
      decompose(self->component, checkMat2D(L, 2));
      return 0;
    case atom("asPaint"):
      return pushNodePaint(L, *self);
    case atom("asPath"):
      // Only a path component has geometry of its own; others give nil rather than an error, so a
      // script can use this as a test.
      if (!self->component->is<Path>()) return lua_pushnil(L), 1;
      pushPathData(L, static_cast<Path*>(self->component)->rawPath());
      return 1;
    default:
      luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "NodeData");
  }
}

ScriptedAnimation* checkAnimation(lua_State* L) {
  return checkRecord<ScriptedAnimation>(L, 1, kAnimation, "Animation");
}

// `duration` counts frames: 120 frames at 60 per second last 2 seconds. The cast keeps the
// division from dropping the fraction.
float durationOf(const LinearAnimation& animation) { return float(animation.duration()) / float(animation.fps()); }

int animationIndex(lua_State* L) {
  ScriptedAnimation* self = checkAnimation(L);
  if (indexKeyAtom(L) == atom("duration")) {
    lua_pushnumber(L, durationOf(*self->instance.animation()));
    return 1;
  }
  size_t length = 0;
  luaL_error(L, "'%s' is not a valid index of %s", keyText(L, 2, &length), "Animation");
}

// Places the animation at `seconds` of play, through its loop mode, and
// applies it there.
void seek(ScriptedAnimation& self, float seconds) {
  // The three setters all end here, each after turning its argument into seconds. Zero means the
  // animation's start, not time zero.
  const LinearAnimation& animation = *self.instance.animation();
  const float start = animation.startSeconds();
  const float work = animation.durationSeconds();
  float time = start + seconds;
  // One-shot animations are not wrapped, so their time may lie outside the range. An animation
  // without length is left out too, as `fmod` by 0 gives NaN.
  if (animation.loop() != Loop::oneShot && work > 0.0f) {
    float into = std::fmod(seconds, work);
    // `fmod` keeps the sign of `seconds`: with a length of 2, -0.5 stays -0.5 and becomes 1.5
    // here.
    if (into < 0.0f) into += work;
    // Each odd pass of a ping-pong runs backwards. `floor`, unlike truncation, counts the pass
    // just before zero as -1 and therefore odd.
    const bool mirrored =
        animation.loop() == Loop::pingPong && (static_cast<int64_t>(std::floor(seconds / work)) & 1) != 0;
    // With start 1 and length 2, seeking 2.5 seconds leaves 0.5 in the second pass: a plain loop
    // lands on 1.5, a ping-pong on 1 + (2 - 0.5) = 2.5.
    time = start + (mirrored ? work - into : into);
  }
  self.instance.time(time);
  // Setting the time alone does not move the artboard's properties; applying at full mix does.
  self.instance.apply(1.0f);
}

int animationNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  ScriptedAnimation* self = checkAnimation(L);
  switch (which) {
    case atom("advance"): {
      // Advancing only moves the clock, so the values are applied afterwards even when this was
      // the last step.
      const bool going = self->instance.advance(float(luaL_checknumber(L, 2)));
      self->instance.apply(1.0f);
      lua_pushboolean(L, going);
      return 1;
    }
    case atom("setTime"):
      seek(*self, float(luaL_checknumber(L, 2)));
      return 0;
    case atom("setTimeFrames"):
      seek(*self, float(luaL_checknumber(L, 2)) / float(self->instance.animation()->fps()));
      return 0;
    case atom("setTimePercentage"):
      // The argument is a fraction, not a percentage out of 100: 0.5 of a 2 second animation seeks
      // to 1 second.
      seek(*self, durationOf(*self->instance.animation()) * float(luaL_checknumber(L, 2)));
      return 0;
    default:
      luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "Animation");
  }
}
ScriptedTransitionChild* checkChild(lua_State* L) {
  return checkRecord<ScriptedTransitionChild>(L, 1, kTransitionChild, "TransitionChild");
}

// Sizes read as 0 when the child has no artboard, so layout code in a script can go on without a
// test.
int childIndex(lua_State* L) {
  const ScriptedTransitionChild* self = checkChild(L);
  switch (indexKeyAtom(L)) {
    case atom("width"):
      lua_pushnumber(L, self->artboard != nullptr ? self->artboard->width() : 0.0f);
      return 1;
    case atom("height"):
      lua_pushnumber(L, self->artboard != nullptr ? self->artboard->height() : 0.0f);
      return 1;
    default: {
      size_t length = 0;
      luaL_error(L, "'%s' is not a valid index of %s", keyText(L, 2, &length), "TransitionChild");
    }
  }
}

int childNamecall(lua_State* L) {
  const char* method = nullptr;
  const int16_t which = namecallAtom(L, &method);
  const ScriptedTransitionChild* self = checkChild(L);
  // `draw` is the only method, so other names raise before the renderer argument is looked at.
  if (which != atom("draw"))
    luaL_error(L, "%s is not a valid method of %s", method != nullptr ? method : "?", "TransitionChild");
  Renderer* renderer = checkRenderer(L, 2);
  // The renderer has already been checked, so a bad argument raises even when there is nothing to
  // draw.
  if (self->artboard == nullptr) return 0;
  const float* m = self->transform;
  // The child's transform applies to its own drawing only; the save and restore around it keep it
  // from the script's later drawing.
  renderer->save();
  renderer->transform(Mat2D(m[0], m[1], m[2], m[3], m[4], m[5]));
  self->artboard->draw(renderer);
  renderer->restore();
  return 0;
}
}  // namespace

// Pushes exactly one value in both cases, nil when the record has no drawable, and returns the new
// record or null. The record's lifetime belongs to the Lua garbage collector.
ScriptedTransitionChild* pushTransitionChild(lua_State* L, const TransitionChildRecord& record) {
  if (record.drawable == nullptr) {
    lua_pushnil(L);
    return nullptr;
  }
  auto* child = newRecord<ScriptedTransitionChild>(L, kTransitionChild);
  // The cast is unchecked: the caller must pass an `ArtboardInstance`. The record does not own it.
  child->artboard = static_cast<ArtboardInstance*>(record.drawable);
  // Copied, so the child does not depend on `record` after this call.
  std::copy(record.transform, record.transform + 6, child->transform);
  return child;
}

// Makes an `Artboard` for a script from the data context it was made under. Only the view-model
// instances are kept, not the contexts, so these may go away afterwards.
bool pushInputArtboard(lua_State* L, const Artboard& source, const DataContext* context) {
  std::vector<rcp<ViewModelInstance>> chain;
  // Collected from the nearest context outwards, the order the bundle expects; contexts past the
  // limit are dropped.
  for (; context != nullptr && chain.size() < kMaxChain; context = context->parent())
    chain.push_back(ref_rcp(context->viewModelInstance()));
  // The null view model lets the bundle create the file's default one.
  return pushArtboard(L, source, nullptr, std::move(chain));
}

// Pushes the node that a path effect works on, or nil. The target may be a paint, in which case
// the node is the paint's parent and the paint goes along in the record.
void pushEffectNode(lua_State* L, Component* target) {
  ShapePaint* paint = target != nullptr && target->is<ShapePaint>() ? static_cast<ShapePaint*>(target) : nullptr;
  Component* node = paint != nullptr ? paint->parent() : target;
  if (node == nullptr || !node->is<TransformComponent>()) return lua_pushnil(L);
  // Made without a bundle, so this record does not keep its component alive.
  auto* record = newRecord<ScriptedNodeData>(L, kNodeData);
  record->component = static_cast<TransformComponent*>(node);
  record->paint = paint;
}

// Registers the metatables and leaves nothing on the stack.
int openArtboardLibrary(lua_State* L) {
  registerType(L, "Artboard", kArtboard, destroyRecord<ScriptedArtboard>,
               {{"__index", artboardIndex}, {"__newindex", artboardNewIndex}, {"__namecall", artboardNamecall}});
  // No destroy function: the record is a bare pointer with nothing to release. The same goes for
  // `TransitionChild`, while the other three hold counted bundles that must be let go.
  registerType(L, "Drawable", kDrawable, nullptr, {{"__namecall", drawableNamecall}});
  registerType(L, "TransitionChild", kTransitionChild, nullptr,
               {{"__index", childIndex}, {"__namecall", childNamecall}});
  registerType(L, "NodeData", kNodeData, destroyRecord<ScriptedNodeData>,
               {{"__index", nodeIndex}, {"__newindex", nodeNewIndex}, {"__namecall", nodeNamecall}});
  registerType(L, "Animation", kAnimation, destroyRecord<ScriptedAnimation>,
               {{"__index", animationIndex}, {"__namecall", animationNamecall}});
  return 0;
}
}  // namespace rive::lua
