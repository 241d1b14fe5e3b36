// Artboard component lists: one artboard instance per item of a bound list.
#include "rive/artboard_component_list.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include <unordered_map>

namespace rive {
ArtboardComponentList::ArtboardComponentList() = default;
ArtboardComponentList::~ArtboardComponentList() = default;

// Null for an index past the end, and also for an entry whose item is itself null.
ViewModelInstanceListItem* ArtboardComponentList::item(size_t index) const {
  return index < m_entries.size() ? m_entries[index].item.get() : nullptr;
}

ArtboardInstance* ArtboardComponentList::artboardInstance(size_t index) const {
  return index < m_entries.size() ? m_entries[index].artboard.instance.get() : nullptr;
}

StateMachineInstance* ArtboardComponentList::stateMachine(size_t index) const {
  return index < m_entries.size() ? m_entries[index].artboard.machine.get() : nullptr;
}

// Rebuilds the entries in the order of the new items. An item that stays keeps its artboard and
// state machine, moved to its new slot, so its playback survives a reorder. Only those move:
// visibility, cell and position start again from their defaults.
void ArtboardComponentList::updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) {
  // The realized entries by item, in their old order, so that an item that
  // appears more than once keeps as many instances.
  std::unordered_map<const ViewModelInstanceListItem*, std::vector<size_t>> old;
  // Walking backwards leaves the lowest old index at the back of each list. An item realized at 1
  // and 4 is stored as {4, 1}, so its first new occurrence takes 1 and the second takes 4.
  for (size_t i = m_entries.size(); i-- > 0;)
    if (m_entries[i].artboard.instance != nullptr) old[m_entries[i].item.get()].push_back(i);
  std::vector<Entry> entries(items.size());
  size_t realized = 0;
  for (size_t i = 0; i < items.size(); i++) {
    entries[i].item = items[i];
    auto it = old.find(items[i].get());
    if (it == old.end() || it->second.empty()) continue;
    entries[i].artboard = std::move(m_entries[it->second.back()].artboard);
    // An instance is handed out once; a further occurrence of the item finds the list empty and
    // stays unrealized here.
    it->second.pop_back();
    realized++;
  }
  // Overwriting the old entries destroys the instances that no new entry took over, so the count
  // restarts from those that were moved.
  m_entries = std::move(entries);
  m_realized = realized;
  m_revision++;
  // New items are realized in order while the budget allows.
  for (size_t i = 0; i < m_entries.size() && m_realized < maxRealized; i++)
    if (m_entries[i].artboard.instance == nullptr) realize(i);
}

void ArtboardComponentList::rebindHostDataContext() {
  for (Entry& entry : m_entries) entry.artboard.bind(entry.item->viewModelInstance(), m_hostContext);
}

// True means the entry has an instance, whether made now or earlier. m_realized counts the entries
// that hold one and must change with them, since maxRealized is checked against it.
bool ArtboardComponentList::realize(size_t index) {
  if (index >= m_entries.size()) return false;
  Entry& entry = m_entries[index];
  if (entry.artboard.instance != nullptr) return true;
  if (m_realized >= maxRealized || entry.item == nullptr || entry.item->artboard() == nullptr) return false;
  entry.artboard = ItemArtboard::make(*entry.item->artboard(), entry.item->viewModelInstance(), m_hostContext,
                                      ItemArtboard::Machine::defaultOnly);
  if (entry.artboard.instance == nullptr) return false;
  m_realized++;
  // A step of zero seconds brings the new instance up to date without moving its time. The machine
  // is stepped if there is one, otherwise the artboard, as in advanceComponent.
  if (entry.artboard.machine != nullptr)
    entry.artboard.machine->advance(0.0f);
  else
    entry.artboard.instance->advance(0.0f);
  return true;
}

// Drops the instance but keeps the entry and its item, so realize can later build a new one that
// starts afresh. The early return keeps one instance from being counted down twice.
void ArtboardComponentList::recycle(size_t index) {
  if (index >= m_entries.size() || m_entries[index].artboard.instance == nullptr) return;
  m_entries[index].artboard = {};
  m_realized--;
}

const void* ArtboardComponentList::itemInstance(int index) const {
  return index >= 0 ? artboardInstance(static_cast<size_t>(index)) : nullptr;
}

// Taken from the item's own artboard rather than from the instance, so items that are not realized
// have a size too.
Vec2D ArtboardComponentList::itemSize(int index) const {
  const ViewModelInstanceListItem* it = index >= 0 ? item(static_cast<size_t>(index)) : nullptr;
  if (it == nullptr || it->artboard() == nullptr) return {0, 0};
  return {it->artboard()->width(), it->artboard()->height()};
}

// Appends in ascending order and leaves what out already holds.
void ArtboardComponentList::realizedIndices(std::vector<int>& out) const {
  for (size_t i = 0; i < m_entries.size(); i++)
    if (m_entries[i].artboard.instance != nullptr) out.push_back(static_cast<int>(i));
}

void ArtboardComponentList::itemVisible(int index, bool visible) {
  if (Entry* e = entry(index)) e->visible = visible;
}

void ArtboardComponentList::realizeItem(int index) {
  // A negative index would become a huge size_t, hence the test before the cast. The result is
  // dropped: over budget, the item simply stays without an instance.
  if (index >= 0) realize(static_cast<size_t>(index));
}

void ArtboardComponentList::recycleItem(int index) {
  if (Entry* e = entry(index)) {
    // Cleared even when the entry has no instance to recycle.
    e->visible = false;
    recycle(static_cast<size_t>(index));
  }
}

void ArtboardComponentList::itemGridCell(int index, int column, int row) {
  if (Entry* e = entry(index)) {
    e->column = column;
    e->row = row;
  }
}

void ArtboardComponentList::itemPosition(int index, Vec2D position) {
  if (Entry* e = entry(index)) e->position = position;
}

Vec2D ArtboardComponentList::itemLayoutPosition(int index) const {
  const ArtboardInstance* instance = index >= 0 ? artboardInstance(static_cast<size_t>(index)) : nullptr;
  if (instance == nullptr) return {0, 0};
  return {instance->layoutBounds().left, instance->layoutBounds().top};
}

// Each call stands before its "|| moving", so one moving entry does not short-circuit the advance
// of those after it.
bool ArtboardComponentList::advanceComponent(float elapsedSeconds, int flags) {
  bool moving = false;
  for (Entry& entry : m_entries) {
    if (entry.artboard.machine != nullptr)
      moving = entry.artboard.machine->advance(elapsedSeconds) || moving;
    else if (entry.artboard.instance != nullptr)
      moving = entry.artboard.instance->advance(elapsedSeconds, flags) || moving;
  }
  return moving;
}

// A list is no component here: nothing collapses it.
HitResult ArtboardComponentList::dispatchGamepad(const GamepadInvocation& event) {
  HitResult answer = HitResult::none;
  // Last entry first. The first answer other than none is kept, but an opaque hit further down
  // still replaces it and ends the walk.
  for (size_t i = m_entries.size(); i-- > 0;) {
    StateMachineInstance* machine = m_entries[i].artboard.machine.get();
    if (machine == nullptr) continue;
    const HitResult item = machine->dispatchGamepad(event, nullptr);
    if (answer == HitResult::none) answer = item;
    if (item == HitResult::hitOpaque) return HitResult::hitOpaque;
  }
  return answer;
}
}  // namespace rive
