/*
 * Shows one child at a time, either a nested artboard or an instance built for a list item, and
 * lets a script draw the change between two of them. activeChild() works out the choice from
 * m_activeItem and activeChildId, and setCurrent() compares it with m_current and either starts a
 * transition or swaps at once. While a transition runs, m_from and m_to both stay in play until
 * finishTransition(). m_itemArtboards owns the item instances; m_instanceCache and the three child
 * records hold plain pointers to them, so these must be dropped or rebuilt whenever an entry is
 * erased.
 */
#include "rive/scripted/scripted_transition.hpp"

#include <algorithm>

#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/layout_component.hpp"
#include "rive/nested_artboard.hpp"
#include "rive/renderer.hpp"
#include "rive/scripting/script_backend.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
namespace {
// Bit 0 of the drawable flags keeps a child out of ordinary drawing.
void hide(NestedArtboard* child, bool hidden) {
  if (child == nullptr) return;
  child->drawableFlags(hidden ? (child->drawableFlags() | 1u) : (child->drawableFlags() & ~1u));
}
}  // namespace

ScriptedTransition::ScriptedTransition() = default;

// Nothing of the artboard is touched: its other objects may be gone already.
ScriptedTransition::~ScriptedTransition() {
  m_transitioning = false;
  m_current = m_from = m_to = {};
  m_itemArtboards.clear();
}

NestedArtboard* ScriptedTransition::activeNestedChild() const {
  Core* object = artboard() != nullptr ? artboard()->resolve(activeChildId()) : nullptr;
  if (object == nullptr || !object->is<NestedArtboard>()) return nullptr;
  auto* child = static_cast<NestedArtboard*>(object);
  // The id may resolve to a nested artboard elsewhere in the artboard; only a direct child counts.
  return child->parent() == this ? child : nullptr;
}

size_t ScriptedTransition::nestedChildCount() const {
  return size_t(std::count_if(children().begin(), children().end(),
                              [](const Component* c) { return c != nullptr && c->is<NestedArtboard>(); }));
}

// Nested children are numbered first and list items after them, as activateChild() expects. With
// two nested children, the item at position 1 has index 3. A child that is not found gives -1.
int ScriptedTransition::indexOfChild(const Child& child) const {
  if (child.item != nullptr) {
    auto it = std::find(m_instanceCache.begin(), m_instanceCache.end(), child.item);
    return it != m_instanceCache.end() ? int(it - m_instanceCache.begin() + nestedChildCount()) : -1;
  }
  if (child.nested == nullptr) return -1;
  int index = 0;
  for (const Component* each : children()) {
    if (each == nullptr || !each->is<NestedArtboard>()) continue;
    if (each == child.nested) return index;
    ++index;
  }
  return -1;
}

// Picks the first artboard of the file whose view model id matches the item's. Only a match is
// cached, so a failed search is repeated on the next call.
Artboard* ScriptedTransition::artboardForItem(const ViewModelInstanceListItem* item) {
  const File* document = ScriptedDrawable::file();
  if (document == nullptr || item == nullptr || item->viewModelInstance() == nullptr) return nullptr;
  const uint32_t id = item->viewModelInstance()->viewModelId();
  auto cached = m_artboardCache.find(id);
  if (cached != m_artboardCache.end()) return cached->second;
  for (Artboard* candidate : document->artboards())
    if (candidate != nullptr && candidate->viewModelId() == id) return m_artboardCache[id] = candidate;
  return nullptr;
}

ArtboardInstance* ScriptedTransition::itemInstance(size_t index) const {
  return index < m_instanceCache.size() ? m_instanceCache[index] : nullptr;
}

// Builds instances on demand. It looks by position first, then by item, and only then makes one;
// as the store is keyed by item, an item listed twice shares one instance.
ArtboardInstance* ScriptedTransition::instanceForIndex(int index) {
  if (index < 0 || size_t(index) >= m_items.size()) return nullptr;
  if (ArtboardInstance* cached = itemInstance(size_t(index))) return cached;
  const ViewModelInstanceListItem* item = m_items[size_t(index)].get();
  auto stored = m_itemArtboards.find(item);
  if (stored != m_itemArtboards.end()) return stored->second.instance.get();
  Artboard* source = artboardForItem(item);
  if (source == nullptr) return nullptr;
  ItemArtboard made =
      ItemArtboard::make(*source, item->viewModelInstance(), m_hostContext, ItemArtboard::Machine::defaultElseFirst);
  if (made.instance == nullptr) return nullptr;
  // With the frame origin on, Artboard::draw would shift the content by originX times the width
  // and originY times the height. Off, the item's own origin lands on this object's transform.
  made.instance->frameOrigin(false);
  // Taken before the move below, which empties made.
  ArtboardInstance* instance = made.instance.get();
  m_itemArtboards[item] = std::move(made);
  if (m_instanceCache.size() <= size_t(index)) m_instanceCache.resize(m_items.size(), nullptr);
  m_instanceCache[size_t(index)] = instance;
  return instance;
}

void ScriptedTransition::rebindHostDataContext() {
  // Covers stored instances that are not showing too, so they have the right context when they
  // become current.
  for (auto& [item, made] : m_itemArtboards) made.bind(item->viewModelInstance(), m_hostContext);
}

// An item wins over a nested child. If its instance cannot be built, the nested child is used
// instead.
ScriptedTransition::Child ScriptedTransition::activeChild() {
  if (ArtboardInstance* item = instanceForIndex(m_activeItem)) return {nullptr, item};
  return {activeNestedChild(), nullptr};
}

void ScriptedTransition::refreshCurrent() { setCurrent(activeChild()); }

// With two nested children and three items, index 1 is the second nested child, index 3 is item 1,
// and index 5 is ignored.
void ScriptedTransition::activateChild(uint64_t index) {
  const size_t nested = nestedChildCount();
  if (index >= nested + m_items.size()) return;
  if (index >= nested) {
    // Set before the id is cleared, so a refresh set off by that change already finds the item.
    m_activeItem = int(index - nested);
    if (activeChildId() != 0) activeChildId(0);
    // Needed for a move between two items, where the id is already 0 and does not change.
    refreshCurrent();
    return;
  }
  // Must be cleared, since activeChild() would otherwise go on preferring the item.
  m_activeItem = -1;
  uint64_t at = 0;
  for (Component* child : children()) {
    if (child == nullptr || !child->is<NestedArtboard>()) continue;
    if (at++ != index) continue;
    if (artboard() != nullptr) activeChildId(child->objectIndex());
    break;
  }
  refreshCurrent();
}

// Looks at nested children only; the first with this name is taken, and an unknown name changes
// nothing.
void ScriptedTransition::activateChildNamed(const std::string& name) {
  if (artboard() == nullptr) return;
  for (Component* child : children()) {
    if (child == nullptr || !child->is<NestedArtboard>() || child->name() != name) continue;
    m_activeItem = -1;
    if (activeChildId() != child->objectIndex()) activeChildId(child->objectIndex());
    return;
  }
}

StatusCode ScriptedTransition::onAddedClean(CoreContext* context) {
  const StatusCode code = ScriptedTransitionBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  // Assigned directly, not through setCurrent(), so that loading neither starts a transition nor
  // binds the script.
  m_current = activeChild();
  updateChildrenCollapse(isCollapsed());
  syncLayout();
  return StatusCode::Ok;
}

void ScriptedTransition::activeChildIdChanged() {
  // An id that names no nested child, such as the 0 set by activateChild(), leaves the chosen item
  // in force.
  if (activeNestedChild() != nullptr) m_activeItem = -1;
  refreshCurrent();
  syncLayout();
}

void ScriptedTransition::itemSourceIdChanged() {
  if (itemSourceId() == 0xFFFFFFFF) updateList({});
}

void ScriptedTransition::updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) {
  auto same = [](const rcp<ViewModelInstanceListItem>& a, const rcp<ViewModelInstanceListItem>& b) {
    return a.get() == b.get();
  };
  // The same items in the same order need no work. They are compared by pointer, so changed
  // content in an item does not count.
  if (std::equal(items.begin(), items.end(), m_items.begin(), m_items.end(), same)) return;
  // Holds references to the old items while they are removed, as removeItem() and the map keys use
  // plain pointers.
  std::vector<rcp<ViewModelInstanceListItem>> old = std::move(m_items);
  m_items = items;
  for (const rcp<ViewModelInstanceListItem>& item : old)
    if (std::none_of(m_items.begin(), m_items.end(), [&](const auto& kept) { return kept.get() == item.get(); }))
      removeItem(item.get());
  // Positions may have shifted, so the cache is rebuilt from the stored instances. Items without
  // one stay null until instanceForIndex() needs them.
  m_instanceCache.assign(m_items.size(), nullptr);
  for (size_t i = 0; i < m_items.size(); ++i) {
    auto stored = m_itemArtboards.find(m_items[i].get());
    if (stored != m_itemArtboards.end()) m_instanceCache[i] = stored->second.instance.get();
  }
  addDirt(ComponentDirt::Components);
  // m_activeItem is a position, not an item. If it is 0 and the list goes from A, B to B, A, the
  // current child becomes B, which can start a transition.
  refreshCurrent();
  addDirt(ComponentDirt::Paint);
}

void ScriptedTransition::removeItem(const ViewModelInstanceListItem* item) {
  auto stored = m_itemArtboards.find(item);
  if (stored == m_itemArtboards.end()) return;
  ArtboardInstance* instance = stored->second.instance.get();
  // The order matters: finishing copies m_to into m_current, which the next line clears if it is
  // the removed item. Erasing first would leave these pointing at a destroyed instance.
  if (m_transitioning && (m_from.item == instance || m_to.item == instance)) finishTransition();
  if (m_current.item == instance) m_current = {};
  m_itemArtboards.erase(stored);
}

// A change runs as a transition only when there is a child on both sides and the script is ready;
// otherwise the new child simply appears.
void ScriptedTransition::setCurrent(const Child& child) {
  if (child == m_current) return;
  const Child old = m_current;
  m_current = child;
  // The script binds on first need, as a drawable's does.
  if (old.real() && child.real() && ready()) {
    startTransition(old, child);
    return;
  }
  // The change cannot be animated, so a running transition is dropped and both its sides return to
  // ordinary drawing.
  if (m_transitioning) {
    hide(m_from.nested, false);
    hide(m_to.nested, false);
    m_transitioning = false;
    m_from = m_to = {};
    m_managed = true;
  }
  updateChildrenCollapse(isCollapsed());
  addDirt(ComponentDirt::Paint);
}

void ScriptedTransition::startTransition(const Child& from, const Child& to) {
  // m_current already equals m_to while a transition runs. If A to B is under way and C is chosen,
  // from is B, to is C, and A is the one left behind; going back to A instead keeps it in play as
  // the target.
  const Child previous = m_transitioning ? m_from : Child();
  m_from = from;
  m_to = to;
  m_transitioning = true;
  // The side a new change leaves behind takes no part any more.
  if (previous.nested != nullptr && !(previous == from) && !(previous == to)) {
    hide(previous.nested, false);
    previous.nested->collapsed(true);
  }
  if (from.nested != nullptr) from.nested->collapsed(false);
  if (to.nested != nullptr) to.nested->collapsed(false);
  updateChildrenCollapse(isCollapsed());
  const bool ready = backend != nullptr && backend->isReady();
  if (ready) {
    const int fromIndex = indexOfChild(from), toIndex = indexOfChild(to);
    // 1 means forward in child order and -1 backward: from index 0 to 2 gives 1. It is 0 when
    // either side has no index.
    const int direction = fromIndex < 0 || toIndex < 0 ? 0 : toIndex > fromIndex ? 1 : toIndex < fromIndex ? -1 : 0;
    backend->transitionChanged(this, instanceHandle, recordOf(from), recordOf(to), direction);
  }
  // When managed, the script draws the incoming child. An item must be, as it is not among the
  // artboard's drawables; for a nested child the script decides, and if it declines, the child
  // stays visible and draws itself.
  m_managed = to.item == nullptr && ready && instanceHandle != 0 ? backend->transitionManagesTo(instanceHandle) : true;
  hide(from.nested, true);
  hide(to.nested, m_managed);
  addDirt(ComponentDirt::Paint);
  addDirt(ComponentDirt::Components);
}

void ScriptedTransition::finishTransition() {
  if (!m_transitioning) return;
  // Cleared before updateChildrenCollapse(), which would otherwise keep both sides open. After it,
  // the outgoing nested child collapses.
  m_transitioning = false;
  m_managed = true;
  hide(m_from.nested, false);
  hide(m_to.nested, false);
  m_current = m_to;
  m_from = m_to = {};
  updateChildrenCollapse(isCollapsed());
  addDirt(ComponentDirt::Paint);
}

void ScriptedTransition::collapse(bool value) {
  if (isCollapsed() == value) return;
  collapsed(value);
  updateChildrenCollapse(value);
}

// Nested artboards are collapsed unless active or part of the running transition; other children
// simply follow this object's own state.
void ScriptedTransition::updateChildrenCollapse(bool collapsed) {
  const NestedArtboard* active = collapsed ? nullptr : activeNestedChild();
  for (Component* child : children()) {
    if (child == nullptr) continue;
    if (!child->is<NestedArtboard>()) {
      child->collapsed(collapsed);
      continue;
    }
    const bool inPlay = !collapsed && m_transitioning && (child == m_from.nested || child == m_to.nested);
    child->collapsed(!inPlay && child != active);
  }
}

// Only the nearest layout component above is told.
void ScriptedTransition::syncLayout() {
  for (ContainerComponent* up = parent(); up != nullptr; up = up->parent())
    if (up->is<LayoutComponent>()) {
      static_cast<LayoutComponent*>(up)->syncLayoutChildren();
      return;
    }
}

// An item has no placement of its own and uses this object's world transform, while a nested
// artboard brings its own. Without an artboard instance, the record stays at its defaults.
TransitionChildRecord ScriptedTransition::recordOf(const Child& child) const {
  TransitionChildRecord record;
  Mat2D placement;
  if (child.item != nullptr) {
    record.drawable = child.item;
    placement = worldTransform();
  } else if (child.nested != nullptr && child.nested->artboardInstance() != nullptr) {
    record.drawable = child.nested->artboardInstance();
    placement = child.nested->nestedToWorld();
  } else {
    return record;
  }
  for (int i = 0; i < 6; ++i) record.transform[i] = placement[i];
  return record;
}

bool ScriptedTransition::advanceChild(const Child& child, float elapsedSeconds, int flags) {
  // Nested children are not advanced from here.
  if (child.item == nullptr) return false;
  if ((flags & 1) != 0)
    for (auto& [item, made] : m_itemArtboards)
      if (made.instance.get() == child.item && made.machine != nullptr)
        return made.machine->advanceAndApply(elapsedSeconds);
  return child.item->advance(elapsedSeconds, flags);
}

bool ScriptedTransition::advanceComponent(float elapsedSeconds, int flags) {
  ready();  // the script binds with its first advance, as a drawable's does
  bool more = false;
  if (m_transitioning) {
    if ((flags & 1) == 0) {
      // A step without flag bit 1 does not play the transition but jumps to its end.
      finishTransition();
    } else if (elapsedSeconds == 0.0f) {
      more = true;  // a step without time keeps the transition as it is
    } else {
      // Without an advance handler, the transition ends on its first step that has time.
      const bool going =
          (handlers & kAdvanceBit) != 0 && ready() && backend->advance(this, instanceHandle, elapsedSeconds);
      addDirt(ComponentDirt::Paint);
      if (going)
        more = true;
      else
        finishTransition();
    }
  }
  // Tested again because the transition may just have finished. The child that is now current then
  // advances within the same step.
  if (m_transitioning) {
    // The call stands left of the || so that it runs even when more is already true.
    more = advanceChild(m_from, elapsedSeconds, flags) || more;
    more = advanceChild(m_to, elapsedSeconds, flags) || more;
  } else {
    more = advanceChild(m_current, elapsedSeconds, flags) || more;
  }
  return more;
}

// The item instances in play: from and to while a change runs, else the current one.
template <typename Each>
void ScriptedTransition::forItemsInPlay(Each each) const {
  for (ArtboardInstance* item : {m_transitioning ? m_from.item : m_current.item, m_transitioning ? m_to.item : nullptr})
    if (item != nullptr) each(item);
}

void ScriptedTransition::onDirty(ComponentDirt value) {
  ScriptedTransitionBase::onDirty(value);
  // Item instances are not among children(), so component updates have to be passed on to them
  // here.
  if (rive::hasDirt(value, ComponentDirt::Components))
    forItemsInPlay([](ArtboardInstance* item) { item->updateComponents(); });
}

// The render opacity is known once the transform component has updated it.
void ScriptedTransition::update(ComponentDirt value) {
  ScriptedTransitionBase::update(value);
  if (!rive::hasDirt(value, ComponentDirt::RenderOpacity)) return;
  forItemsInPlay([&](ArtboardInstance* item) {
    if (item->opacity() != renderOpacity()) item->opacity(renderOpacity());
  });
}

void ScriptedTransition::draw(Renderer* renderer) {
  if (isHidden()) return;
  if (m_transitioning) {
    if ((handlers & kDrawBit) == 0 || !ready()) return;
    const TransitionChildRecord from = recordOf(m_from);
    // If the script does not manage the incoming child, it gets an empty record, as that child
    // draws itself.
    const TransitionChildRecord to = m_managed ? recordOf(m_to) : TransitionChildRecord();
    renderer->save();
    // The records carry world transforms, so none is applied here, unlike for the single item
    // below.
    backend->transitionDraw(this, instanceHandle, renderer, from, to);
    renderer->restore();
    return;
  }
  // A current nested child is drawn by the artboard as an ordinary drawable, so only an item is
  // left to draw here.
  if (m_current.item == nullptr) return;
  renderer->save();
  renderer->transform(worldTransform());
  m_current.item->draw(renderer);
  renderer->restore();
}
}  // namespace rive
