#include "rive/artboard.hpp"
#include "rive/nested_artboard_layout.hpp"
#include "rive/animation/linear_animation.hpp"
#include "rive/animation/scripted_interpolator.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/audio_event.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/container_component.hpp"
#include "rive/core_schema.hpp"
#include "rive/data_bind/data_bind.hpp"
#include "rive/drawable.hpp"
#include "rive/file.hpp"
#include "rive/importers/importers.hpp"
#include "rive/interfaces/artboard_referencer.hpp"
#include "rive/interfaces/file_asset_referencer.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/interface_casts.hpp"
#include "rive/layout_component.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/scripted/scripted_drawable.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_input.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/data_bind/data_context.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "work_queue.h"
#include <cmath>
#include <unordered_map>

namespace rive {
Artboard::Artboard() = default;

Artboard::~Artboard() = default;

void Artboard::audioEngine(rcp<AudioEngine> engine) {
  for (Core* object : m_objects)
    if (object != nullptr && object != this && object->is<NestedArtboard>())
      if (ArtboardInstance* nested = static_cast<NestedArtboard*>(object)->artboardInstance())
        nested->audioEngine(engine);
  m_audioEngine = std::move(engine);
}

bool Artboard::hasAudio() const {
  for (Core* object : m_objects) {
    if (object == nullptr || object == this) continue;
    if (object->is<AudioEvent>()) return true;
    if (object->is<NestedArtboard>())
      if (ArtboardInstance* nested = static_cast<NestedArtboard*>(object)->artboardInstance();
          nested != nullptr && nested->hasAudio())
        return true;
  }
  return false;
}

ViewModelInstance* Artboard::viewModelInstance() const {
  return m_dataContext != nullptr ? m_dataContext->viewModelInstance() : nullptr;
}

ArtboardInstance::~ArtboardInstance() {
  // The focused object may be one of the objects deleted below.
  m_focus.release();
  // An instance owns its cloned objects and binds; index 0 is itself. The
  // binds go first: they still refer to the context and their targets.
  for (DataBind* bind : m_dataBinds) delete bind;
  m_dataBinds.clear();
  for (size_t i = 1; i < m_objects.size(); i++) delete m_objects[i];
}

StatusCode Artboard::import(ImportStack&) { return StatusCode::Ok; }

FocusManager& Artboard::focusManager() {
  Artboard* root = this;
  // Nesting is bounded; the count keeps a broken chain from looping.
  for (int depth = 0; depth < 64 && root->m_host != nullptr && root->m_host->artboard() != nullptr; depth++)
    root = root->m_host->artboard();
  return root->m_focus;
}

bool Artboard::isShownBy(const Artboard* source) const {
  const Artboard* at = this;
  for (int depth = 0; at != nullptr && depth < 64; depth++) {
    const Artboard* own = at->isInstance() ? static_cast<const ArtboardInstance*>(at)->source() : at;
    if (at == source || own == source) return true;
    at = at->m_host != nullptr ? at->m_host->artboard() : nullptr;
  }
  return false;
}

int Artboard::hostDepth() const {
  int depth = 0;
  for (const Artboard* at = this; depth < 64 && at->m_host != nullptr && at->m_host->artboard() != nullptr; depth++)
    at = at->m_host->artboard();
  return depth;
}

Core* Artboard::resolve(uint32_t id) const { return id < m_objects.size() ? m_objects[id] : nullptr; }

LinearAnimation* Artboard::animation(size_t index) const {
  return index < m_animations.size() ? m_animations[index] : nullptr;
}

LinearAnimation* Artboard::animation(const std::string& name) const {
  for (LinearAnimation* animation : m_animations)
    if (animation->name() == name) return animation;
  return nullptr;
}

StateMachine* Artboard::stateMachine(size_t index) const {
  return index < m_stateMachines.size() ? m_stateMachines[index] : nullptr;
}

StateMachine* Artboard::stateMachine(const std::string& name) const {
  for (StateMachine* machine : m_stateMachines)
    if (machine->name() == name) return machine;
  return nullptr;
}

int Artboard::defaultStateMachineIndex() const {
  const uint32_t id = defaultStateMachineId();
  return id < m_stateMachines.size() ? static_cast<int>(id) : -1;
}

Core* Artboard::find(const std::string& name) const {
  for (Core* object : m_objects) {
    if (object != nullptr && object->is<Component>() && static_cast<Component*>(object)->name() == name) return object;
  }
  return nullptr;
}

// Orders components so that each comes after everything it depends on.
// Iterative, so deep hierarchies cannot exhaust the stack; a cycle fails.
// `components` holds every component of the artboard at its object index.
static bool sortDependencies(const std::vector<Component*>& components, std::vector<Component*>& order) {
  enum : uint8_t { Unvisited, Visiting, Done };
  std::vector<uint8_t> state(components.size(), Unvisited);
  std::vector<std::pair<Component*, size_t>> stack;
  std::vector<Component*> reversed;
  reversed.reserve(components.size());
  for (Component* start : components) {
    if (start == nullptr || state[start->objectIndex()] != Unvisited) continue;
    state[start->objectIndex()] = Visiting;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      auto& [component, next] = stack.back();
      const auto& dependents = component->dependents();
      if (next < dependents.size()) {
        Component* dependent = dependents[next++];
        const uint32_t index = dependent->objectIndex();
        if (index >= components.size() || components[index] != dependent) continue;
        if (state[index] == Visiting) return false;
        if (state[index] == Unvisited) {
          state[index] = Visiting;
          stack.push_back({dependent, 0});
        }
        continue;
      }
      state[component->objectIndex()] = Done;
      reversed.push_back(component);
      stack.pop_back();
    }
  }
  order.assign(reversed.rbegin(), reversed.rend());
  return true;
}

// What initialize's walks need of an object, from its type key alone. The
// walks then read one byte per object instead of each object's header, which
// is what costs once a big file's objects no longer fit in the cache.
enum ObjectKind : uint8_t {
  IsComponent = 1,
  IsLayoutComponent = 2,
  IsDrawable = 4,
  MayAdvance = 8,
  IsLayoutParticipant = 16,
};

template <typename T>
static bool derives(uint16_t typeKey) {
  return typeKey == T::TypeKey || CoreSchema::typeDerivesFrom(typeKey, T::TypeKey);
}

static uint8_t objectKind(uint16_t typeKey) {
  if (!derives<Component>(typeKey)) return 0;
  uint8_t kind = IsComponent;
  if (derives<LayoutComponent>(typeKey)) kind |= IsLayoutComponent | MayAdvance;
  if (derives<Drawable>(typeKey)) kind |= IsDrawable;
  if (derives<LayoutParticipant>(typeKey)) kind |= IsLayoutParticipant | MayAdvance;
  // Scroll constraints step their wheel gestures and their physics.
  // Texts advance the on-demand styles of their list items.
  if (derives<NestedArtboard>(typeKey) || derives<TextInput>(typeKey) || derives<TextStyleGlobal>(typeKey) ||
      derives<ScrollConstraint>(typeKey) || derives<Text>(typeKey) || derives<ScriptedDrawable>(typeKey))
    kind |= MayAdvance;
  return kind;
}

StatusCode Artboard::initialize() {
  if (m_initialized) return StatusCode::Ok;
  m_initialized = true;
  m_artboard = this;
  for (size_t i = 1; i < m_objects.size(); i++) {
    Core* object = m_objects[i];
    if (object == nullptr) continue;
    const StatusCode code = object->onAddedDirty(this);
    if (code != StatusCode::Ok) return code;
  }
  // Every component at its object index, and each object's kind, for the
  // walks below. Files use few types, so kinds are worked out once a type.
  std::vector<Component*> components(m_objects.size(), nullptr);
  std::vector<uint8_t> kinds(m_objects.size(), 0);
  std::unordered_map<uint16_t, uint8_t> kindOfType;
  for (size_t i = 0; i < m_objects.size(); i++) {
    if (m_objects[i] == nullptr) continue;
    const uint16_t typeKey = m_objects[i]->typeKey();
    auto [known, fresh] = kindOfType.try_emplace(typeKey, 0);
    if (fresh) known->second = objectKind(typeKey);
    kinds[i] = known->second;
    if (kinds[i] & IsComponent) {
      components[i] = static_cast<Component*>(m_objects[i]);
      components[i]->m_objectIndex = static_cast<uint32_t>(i);
    }
  }
  // Parents are indices, so a damaged file can make them circular.
  {
    enum : uint8_t { Unknown, Walking, Rooted };
    std::vector<uint8_t> state(components.size(), Unknown);
    std::vector<uint32_t> path;
    for (Component* start : components) {
      if (start == nullptr) continue;
      path.clear();
      const Component* c = start;
      while (c != nullptr && state[c->m_objectIndex] == Unknown) {
        state[c->m_objectIndex] = Walking;
        path.push_back(c->m_objectIndex);
        c = c->parent();
      }
      if (c != nullptr && state[c->m_objectIndex] == Walking) return StatusCode::InvalidObject;
      for (uint32_t index : path) state[index] = Rooted;
    }
  }
  for (size_t i = 1; i < m_objects.size(); i++) {
    Core* object = m_objects[i];
    if (object == nullptr) continue;
    const StatusCode code = object->onAddedClean(this);
    if (code != StatusCode::Ok) return code;
  }
  // The artboard is the root layout component of its scene.
  resolveStyle();
  syncLayoutChildren();
  m_layoutComponents.clear();
  m_layoutComponents.push_back(this);
  m_layoutParticipants.clear();
  m_nestedLayouts.clear();
  for (size_t i = 1; i < components.size(); i++) {
    if (kinds[i] & IsLayoutComponent) m_layoutComponents.push_back(static_cast<LayoutComponent*>(components[i]));
    if (kinds[i] & IsLayoutParticipant) m_layoutParticipants.push_back(static_cast<LayoutParticipant*>(components[i]));
    if (components[i] != nullptr && components[i]->is<NestedArtboardLayout>())
      m_nestedLayouts.push_back(static_cast<NestedArtboardLayout*>(components[i]));
  }
  for (size_t i = 1; i < components.size(); i++)
    if (components[i] != nullptr) components[i]->buildDependencies();
  for (size_t i = 1; i < components.size(); i++)
    if (components[i] != nullptr) components[i]->buildLateDependencies();
  if (!sortDependencies(components, m_dependencyOrder)) return StatusCode::InvalidObject;
  for (size_t i = 0; i < m_dependencyOrder.size(); i++) m_dependencyOrder[i]->graphOrder(static_cast<uint32_t>(i));

  m_advancing.clear();
  m_drawables.clear();
  m_hostConsumers.clear();
  for (size_t i = 1; i < components.size(); i++) {
    if (HostDataContextConsumer* consumer = asHostDataContextConsumer(components[i]))
      m_hostConsumers.push_back(consumer);
    if (kinds[i] & MayAdvance)
      if (AdvancingComponent* advancing = asAdvancingComponent(components[i])) m_advancing.push_back(advancing);
    if (kinds[i] & IsDrawable) m_drawables.push_back(static_cast<Drawable*>(components[i]));
  }
  Drawable* previous = nullptr;
  for (Drawable* drawable : m_drawables) {
    drawable->prev = previous;
    if (previous != nullptr) previous->next = drawable;
    previous = drawable;
  }
  // Everything starts dirty; the first update computes it all.
  for (Component* component : m_dependencyOrder) component->addDirt(ComponentDirt::Filthy);
  return StatusCode::Ok;
}

void Artboard::onComponentDirty(Component* component) {
  (void)component;
  if (!hasDirt(ComponentDirt::Components)) Component::addDirt(ComponentDirt::Components);
}

void Artboard::addDirt(ComponentDirt value, bool recurse) { Component::addDirt(value, recurse); }

void Artboard::markLayoutDirty(LayoutComponent*) {
  m_layoutDirty = true;
  if (!hasDirt(ComponentDirt::Components)) Component::addDirt(ComponentDirt::Components);
  // A tree laid out by a host: the host lays out again.
  if (m_host != nullptr && m_host->artboard() != nullptr && YGNodeGetOwner(layoutNode()) != nullptr)
    m_host->artboard()->markLayoutDirty(nullptr);
}

bool Artboard::updateLayout() {
  if (!m_layoutDirty) return false;
  m_layoutDirty = false;
  syncLayoutStyles();
  // A tree that a host holds is laid out by the host's pass.
  if (YGNodeGetOwner(layoutNode()) != nullptr) return false;
  calculateLayout(NAN, NAN);
  return takeHostLayout();
}

bool Artboard::takeHostLayout() {
  bool moved = false;
  for (LayoutComponent* component : m_layoutComponents) moved |= component->updateLayoutBounds(true);
  for (LayoutParticipant* participant : m_layoutParticipants) moved |= participant->updateLayoutBounds(true);
  for (NestedArtboardLayout* nested : m_nestedLayouts) moved |= nested->applyHostLayout();
  return moved;
}

void Artboard::syncLayoutStyles() {
  for (LayoutComponent* component : m_layoutComponents) component->syncStyle();
  for (LayoutParticipant* participant : m_layoutParticipants) participant->syncStyle();
  // Nested trees go into this one's nodes before it is laid out.
  for (NestedArtboardLayout* nested : m_nestedLayouts)
    if (ArtboardInstance* instance = nested->artboardInstance();
        instance != nullptr && YGNodeGetOwner(instance->layoutNode()) != nullptr)
      instance->syncLayoutStyles();
}

bool Artboard::updateComponents() {
  if (!hasDirt(ComponentDirt::Components)) return false;
  // Updates may dirty components later in the order; a bounded number of
  // passes keeps a misbehaving update from spinning forever.
  constexpr int maxPasses = 100;
  bool didUpdate = false;
  for (int pass = 0; pass < maxPasses && hasDirt(ComponentDirt::Components); pass++) {
    // The artboard roots its own order: its opacity reaches every drawn
    // paint through the render opacity its children take from it.
    if (rive::hasDirt(dirt(), ComponentDirt::RenderOpacity)) m_renderOpacity = opacity();
    Component::clearDirt();
    // Layout runs before the components update, which then take the boxes;
    // the animation settings and direction reach the tree first.
    if (m_layoutComponents.size() > 1 || !m_layoutParticipants.empty())
      cascadeAnimation(animationSettings(), effectiveDirection());
    didUpdate |= updateLayout();
    for (Component* component : m_dependencyOrder) {
      if (component->dirt() == ComponentDirt::None) continue;
      const ComponentDirt dirt = component->dirt();
      component->clearDirt();
      component->update(dirt);
      didUpdate = true;
    }
  }
  return didUpdate;
}

bool Artboard::advance(float elapsedSeconds, int flags) {
  // Work queued for the current owner lands before the step, at the same point
  // of the timeline on every run.
  pumpWork(32);
  // Nested artboards play their own animations before this one updates.
  bool keepGoing = false;
  for (AdvancingComponent* component : m_advancing) keepGoing |= component->advanceComponent(elapsedSeconds, flags);
  if (m_dataContext != nullptr) {
    // Values first, then time: a converter that eases sees this frame's
    // input before it steps, and what the step moved lands this frame.
    updateDataBinds();
    // The bound instance's own binds step once a frame: with the artboard at
    // the root of the context chain, whose instance holds those of the
    // contexts under it.
    ViewModelInstance* bound = m_dataContext->viewModelInstance();
    if (bound != nullptr && m_dataContext->parent() == nullptr) keepGoing |= bound->advanceDataBinds(elapsedSeconds);
    for (DataBind* bind : m_dataBinds) keepGoing |= bind->advance(elapsedSeconds);
    updateDataBinds();
  }
  return updateComponents() || keepGoing;
}

void Artboard::bindViewModelInstance(rcp<ViewModelInstance> instance, const DataContext* parent) {
  // Only instances own their binds; a source artboard is the file's.
  if (!m_isInstance) return;
  std::unique_ptr<DataContext> previous = std::move(m_dataContext);
  if (instance != nullptr || parent != nullptr)
    m_dataContext = std::make_unique<DataContext>(std::move(instance), parent);
  for (DataBind* bind : m_dataBinds) {
    if (m_dataContext != nullptr)
      bind->bind(m_dataContext.get());
    else
      bind->unbind();
  }
  for (Core* object : m_objects) {
    if (object == nullptr || object == this || !object->is<NestedArtboard>()) continue;
    static_cast<NestedArtboard*>(object)->bindDataContext(m_dataContext.get());
  }
  // Style artboards of texts bind under this context; the previous one
  // lives until they have let go of it.
  for (HostDataContextConsumer* consumer : m_hostConsumers) consumer->setHostDataContext(m_dataContext.get());
  for (HostDataContextConsumer* consumer : m_hostConsumers) consumer->rebindHostDataContext();
  updateDataBinds();
  addDirt(ComponentDirt::Components);
}

bool Artboard::updateDataBinds() {
  bool any = false;
  // The bound instance's own binds move first, so that what they compute
  // reaches the artboard's binds in the same pass.
  ViewModelInstance* bound = m_dataContext != nullptr ? m_dataContext->viewModelInstance() : nullptr;
  for (int pass = 0; pass < maxDataBindPasses; pass++) {
    bool moved = bound != nullptr && bound->updateDataBinds();
    for (DataBind* bind : m_dataBinds) moved |= bind->update();
    if (!moved) break;
    any = true;
  }
  for (HostDataContextConsumer* consumer : m_hostConsumers) consumer->updateHostDataBinds();
  return any;
}

std::unique_ptr<ArtboardInstance> Artboard::instance() const {
  auto instance = std::unique_ptr<ArtboardInstance>(new ArtboardInstance());
  instance->copy(*this);
  instance->m_source = this;
  instance->m_isInstance = true;
  instance->m_factory = m_factory;
  instance->m_file = m_file;
  instance->m_objects.reserve(m_objects.size());
  instance->m_objects.push_back(instance.get());
  for (size_t i = 1; i < m_objects.size(); i++) {
    Core* source = m_objects[i];
    Core* cloned = source != nullptr ? source->clone() : nullptr;
    instance->m_objects.push_back(cloned);
    if (cloned == nullptr) continue;
    // What the import resolved by index is the file's, shared by copies.
    if (FileAssetReferencer* referencer = asFileAssetReferencer(source))
      asFileAssetReferencer(cloned)->setAsset(referencer->asset());
    if (ArtboardReferencer* referencer = asArtboardReferencer(source))
      asArtboardReferencer(cloned)->setReferencedArtboard(referencer->referencedArtboard());
  }
  instance->m_animations = m_animations;
  instance->m_stateMachines = m_stateMachines;
  // Binds follow their targets to the clones at the same index; a bind on
  // an object outside the artboard's list keeps no target.
  std::unordered_map<const Core*, size_t> indexOf;
  indexOf.reserve(m_objects.size());
  for (size_t i = 0; i < m_objects.size(); i++)
    if (m_objects[i] != nullptr) indexOf.emplace(m_objects[i], i);
  instance->m_dataBinds.reserve(m_dataBinds.size());
  for (const DataBind* bind : m_dataBinds) {
    DataBind* cloned = bind->cloneBind();
    auto it = indexOf.find(bind->target());
    cloned->target(it != indexOf.end() ? instance->m_objects[it->second] : nullptr);
    // Listening on the copy's target, so that its changes reach the bind.
    cloned->bindToTarget();
    instance->m_dataBinds.push_back(cloned);
  }
  // The source initialised with the same objects, so this cannot fail.
  instance->initialize();
  return instance;
}

const KeyFrameInterpolator* Artboard::statefulInterpolatorFor(const KeyFrameInterpolator* interpolator) {
  if (interpolator == nullptr || !m_isInstance || !interpolator->is<ScriptedInterpolator>()) return interpolator;
  auto& copies = static_cast<ArtboardInstance*>(this)->m_interpolators;
  auto [entry, fresh] = copies.try_emplace(interpolator);
  if (fresh) entry->second = static_cast<const ScriptedInterpolator*>(interpolator)->cloneForInstance(this);
  return entry->second.get();
}

ArtboardImporter::ArtboardImporter(Artboard* artboard) : m_artboard(artboard) { artboard->addObject(artboard); }

size_t ArtboardImporter::addObject(Core* object) {
  m_artboard->addObject(object);
  return m_artboard->objectCount() - 1;
}

StatusCode ArtboardImporter::resolve() { return m_artboard->initialize(); }

bool ArtboardImporter::readNullObject() {
  m_artboard->addObject(nullptr);
  return true;
}
}  // namespace rive
