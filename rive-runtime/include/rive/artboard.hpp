// rive::Artboard: the root component of a scene. It holds every object of the
// artboard by index (index 0 is itself), its animations and state machines,
// the dependency order of its components and its drawables. A source artboard
// belongs to its File; an ArtboardInstance is a copy that owns its objects.
#pragma once
#include "rive/animation/focus_manager.hpp"
#include "rive/audio/audio_engine.hpp"
#include "rive/generated/artboard_base.hpp"
#include "rive/math/aabb.hpp"
#include "rive/refcnt.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/scripting_vm.hpp"
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rive {
class AdvancingComponent;
class ArtboardInstance;
class DataBind;
class DataContext;
class ViewModelInstance;
class Drawable;
class Factory;
class File;
class HostDataContextConsumer;
class LayoutComponent;
class LayoutParticipant;
class NestedArtboardLayout;
class LinearAnimation;
class StateMachine;
class KeyFrameInterpolator;
class ScriptedInterpolator;

// Takes the place of drawing each visible drawable that a draw reaches, in
// drawing order, nested artboards' drawables included: it draws the drawable
// itself (`drawable->draw(renderer)`) or leaves it out.
class DrawVisitor {
 public:
  virtual ~DrawVisitor() = default;
  virtual void visit(Drawable* drawable, Renderer* renderer) = 0;
};

class Artboard : public ArtboardBase, public CoreContext {
 public:
  Artboard();
  ~Artboard() override;

  StatusCode import(ImportStack& importStack) override;
  // An artboard opens a list of its own rather than joining the previous one.
  bool belongsToArtboard() const override { return false; }
  // Resolves parents, orders dependencies and draw order; once, after import.
  StatusCode initialize();
  Core* resolve(uint32_t id) const override;

  // Appends an object at the next index (null keeps a number for an object
  // that could not be read).
  void addObject(Core* object) { m_objects.push_back(object); }
  // Clears a slot, keeping the numbering of the objects after it.
  void removeObjectAt(size_t index) {
    if (index < m_objects.size()) m_objects[index] = nullptr;
  }
  void addAnimation(LinearAnimation* animation) { m_animations.push_back(animation); }
  void addStateMachine(StateMachine* machine) { m_stateMachines.push_back(machine); }
  void addDataBind(DataBind* bind) { m_dataBinds.push_back(bind); }

  const std::vector<Core*>& objects() const { return m_objects; }
  size_t objectCount() const { return m_objects.size(); }
  const std::vector<Component*>& dependencyOrder() const { return m_dependencyOrder; }
  const std::vector<Drawable*>& drawables() const { return m_drawables; }
  const std::vector<DataBind*>& dataBinds() const { return m_dataBinds; }

  size_t animationCount() const { return m_animations.size(); }
  LinearAnimation* animation(size_t index) const;
  LinearAnimation* animation(const std::string& name) const;
  size_t stateMachineCount() const { return m_stateMachines.size(); }
  StateMachine* stateMachine(size_t index) const;
  StateMachine* stateMachine(const std::string& name) const;
  // The state machine the file marks as default, else -1.
  int defaultStateMachineIndex() const;

  template <typename T>
  T* find(const std::string& name) const;
  Core* find(const std::string& name) const;

  Factory* factory() const { return m_factory; }
  void factory(Factory* value) { m_factory = value; }
  File* file() const { return m_file; }
  void file(File* value) { m_file = value; }

  bool isInstance() const { return m_isInstance; }
  // The component that shows this instance inside another artboard (a
  // nested artboard), else null.
  Component* host() const { return m_host; }
  void host(Component* value) { m_host = value; }
  // Whether `source` is this artboard, or one that shows it up the nested
  // artboards, or the source of one of those instances.
  bool isShownBy(const Artboard* source) const;
  // How many nested artboards show this one, up to the root.
  int hostDepth() const;
  // The focus of the root artboard reached through the hosts.
  FocusManager& focusManager();

  // The engine this artboard's audio events play into, handed on to the
  // artboards nested in it.
  AudioEngine* audioEngine() const { return m_audioEngine.get(); }
  void audioEngine(rcp<AudioEngine> engine);
  // Whether the artboard, or an artboard nested in it, holds an audio event.
  bool hasAudio() const;
  // A copy of this artboard with every object cloned, initialised.
  std::unique_ptr<ArtboardInstance> instance() const;
  // What a layout of this artboard eases with: for a scripted interpolator
  // an instance's own copy of it (made on first request), else the
  // interpolator itself.
  const KeyFrameInterpolator* statefulInterpolatorFor(const KeyFrameInterpolator* interpolator);

  // Called by components when they become dirty.
  void onComponentDirty(Component* component);
  // Runs the update pass until no component is dirty; true if anything ran.
  bool updateComponents();
  // Advances time-driven state (nested artboards, carets, layout
  // animations) and updates the components; true while something still
  // changes. A frame's advance carries every flag.
  bool advance(float elapsedSeconds, int flags = kFrameAdvanceFlags);

  void addDirt(ComponentDirt value, bool recurse = false) override;
  // A layout component's node changed: the next update lays out again.
  void markLayoutDirty(LayoutComponent* component);
  // Synchronises the layout styles, lays the tree out from this artboard
  // and moves every layout component to its box; true when one moved.
  bool updateLayout();
  // For an instance whose root node a nested-artboard layout placed in its
  // host's tree: the boxes of the host's last layout pass, taken by every
  // layout component and participant; true when one moved.
  bool takeHostLayout();
  // Synchronises the layout styles of this tree and of the nested trees
  // placed in its nodes.
  void syncLayoutStyles();
  const std::vector<LayoutComponent*>& layoutComponents() const { return m_layoutComponents; }

  // Binds the artboard's data binds (and its nested artboards', to the
  // instances of their own view models found from here) to a view-model
  // instance, under a parent context that the caller keeps alive; a null
  // instance with no parent unbinds.
  void bindViewModelInstance(rcp<ViewModelInstance> instance, const DataContext* parent = nullptr);
  const DataContext* dataContext() const { return m_dataContext.get(); }
  // The instance bound to this artboard itself (null when none is).
  ViewModelInstance* viewModelInstance() const;
  // Moves what the binds' dirt asks for, pass after pass until nothing
  // moves; binds that feed each other stop after this many passes.
  bool updateDataBinds();
  static constexpr int maxDataBindPasses = 16;

  // Draws the artboard's frame fills and its drawables, clipped to the frame
  // when it clips, with the origin placed at its fraction of the size.
  void draw(Renderer* renderer) override { draw(renderer, nullptr); }
  // The same draw with every drawable handed to `visitor` (none: drawn).
  void draw(Renderer* renderer, DrawVisitor* visitor);
  // The visitor of the draw in progress; nested artboards pass it on.
  DrawVisitor* drawVisitor() const { return m_drawVisitor; }
  // Whether drawing puts the frame's top-left at the renderer's origin
  // (true) or the artboard's origin there (nested artboards).
  bool frameOrigin() const { return m_frameOrigin; }
  void frameOrigin(bool value) { m_frameOrigin = value; }
  // The drawables from first drawn to last.
  std::vector<Drawable*> drawOrder() const;
  // The same into `order`, with `scratch` for the draw rules' moves: both
  // keep their capacity, so a repeated call allocates nothing.
  void drawOrder(std::vector<Drawable*>& order, std::vector<Drawable*>& scratch) const;
  // The frame in the artboard's own space: its origin at (0, 0).
  AABB frame() const {
    const float w = width(), h = height();
    return AABB(-originX() * w, -originY() * h, (1.0f - originX()) * w, (1.0f - originY()) * h);
  }
  // The artboard is the root of its own space wherever it sits in the editor.
  float localX() const override { return 0.0f; }
  float localY() const override { return 0.0f; }

 protected:
  void widthChanged() override { frameChanged(); }
  void heightChanged() override { frameChanged(); }
  void originXChanged() override { frameChanged(); }
  void originYChanged() override { frameChanged(); }
  void frameChanged() {
    addDirt(ComponentDirt::WorldTransform);
    m_frameVersion++;
    markLayoutNodeDirty();
  }

  std::vector<Core*> m_objects;
  std::vector<LinearAnimation*> m_animations;
  std::vector<StateMachine*> m_stateMachines;
  std::vector<Component*> m_dependencyOrder;
  std::vector<Drawable*> m_drawables;
  std::vector<AdvancingComponent*> m_advancing;
  // Texts and global styles: told of this artboard's data context.
  std::vector<HostDataContextConsumer*> m_hostConsumers;
  std::vector<DataBind*> m_dataBinds;
  std::unique_ptr<DataContext> m_dataContext;
  // Every layout component, this artboard first.
  std::vector<LayoutComponent*> m_layoutComponents;
  std::vector<LayoutParticipant*> m_layoutParticipants;
  std::vector<NestedArtboardLayout*> m_nestedLayouts;
  bool m_layoutDirty = false;
  Factory* m_factory = nullptr;
  File* m_file = nullptr;
  bool m_isInstance = false;
  bool m_initialized = false;
  uint32_t m_dirtDepth = 0;
  // The frame as drawn (clip and fills) and the version it was built for.
  RawPath m_framePath;
  rcp<RenderPath> m_clipPath;
  uint64_t m_frameVersion = 1, m_clipVersion = 0;
  bool m_frameOrigin = true;
  rcp<AudioEngine> m_audioEngine;
  Component* m_host = nullptr;
  DrawVisitor* m_drawVisitor = nullptr;
  // Kept across frames so that drawing allocates nothing once they have
  // grown; a draw nested in one of this artboard's own uses its own.
  std::vector<Drawable*> m_drawOrder, m_drawOrderScratch;
  std::vector<size_t> m_clipEnds;
  bool m_drawing = false;
  FocusManager m_focus;
};

template <typename T>
T* Artboard::find(const std::string& name) const {
  for (Core* object : m_objects) {
    if (object != nullptr && object->is<T>() && static_cast<T*>(object)->name() == name) return static_cast<T*>(object);
  }
  return nullptr;
}

// An artboard made from a source artboard: it owns its cloned objects and
// shares the source's animations and state machines.
class ArtboardInstance : public Artboard {
 public:
  ~ArtboardInstance() override;
  const Artboard* source() const { return m_source; }

 private:
  friend class Artboard;
  friend class File;
  const Artboard* m_source = nullptr;
  // The instance shares the document's animations, so it keeps it alive.
  rcp<File> m_fileReference;
  rcp<ScriptingVM> m_scriptingVM;
  // Copies of scripted interpolators for the layouts, by the interpolator.
  std::unordered_map<const KeyFrameInterpolator*, std::unique_ptr<ScriptedInterpolator>> m_interpolators;
};
}  // namespace rive
