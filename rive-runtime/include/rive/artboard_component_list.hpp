// rive::ArtboardComponentList: shows the items of a bound view-model list,
// each in an instance of the item's artboard bound to the item's view-model
// instance. An item keeps its instance (and so its state) when the list is
// reordered; a removed item's instance goes with it. At most
// `maxRealized` instances exist at once: a longer list keeps every item
// but realizes only what is asked for (the first items at first). A realized
// item runs its artboard's default state machine, when it has one, and binds
// under the data context of the artboard that holds the list.
#pragma once
#include "rive/data_bind/data_bind_list_item_consumer.hpp"
#include "rive/data_bind/item_artboard.hpp"
#include "rive/generated/artboard_component_list_base.hpp"
#include "rive/interfaces/advancing_component.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"
#include "rive/layout/scroll_virtualizer.hpp"
#include <memory>
#include <vector>

namespace rive {
class ArtboardInstance;
class StateMachineInstance;
enum class HitResult : int;
struct GamepadInvocation;
class ViewModelInstanceListItem;

class ArtboardComponentList : public ArtboardComponentListBase,
                              public AdvancingComponent,
                              public FileReferencer,
                              public DataBindListItemConsumer,
                              public HostDataContextConsumer,
                              public VirtualizedList {
 public:
  static constexpr size_t maxRealized = 1024;
  ArtboardComponentList();
  ~ArtboardComponentList() override;

  void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) override;
  // The holding artboard's context, under which the items bind; a new one
  // binds the realized items again.
  void setHostDataContext(const DataContext* context) override { m_hostContext = context; }
  void rebindHostDataContext() override;
  size_t itemCount() const { return m_entries.size(); }
  ViewModelInstanceListItem* item(size_t index) const;
  // The item's artboard instance, or null while it is not realized.
  ArtboardInstance* artboardInstance(size_t index) const;
  // The machine the item's instance runs, or null.
  StateMachineInstance* stateMachine(size_t index) const;
  size_t realizedCount() const { return m_realized; }
  // Makes the item's instance; false for an index past the end, an item
  // without an artboard, or when `maxRealized` instances exist.
  bool realize(size_t index);
  // Lets the item's instance go (its state with it).
  void recycle(size_t index);

  bool advanceComponent(float elapsedSeconds, int flags) override;
  // A gamepad event for the items' machines, the last item's first: the
  // first answer that is not none, or hitOpaque as soon as an item asks to
  // stop (the items before it are not asked).
  HitResult dispatchGamepad(const GamepadInvocation& event);

  // What a virtualising scroll constraint realizes, recycles and places the
  // items through. An item's size is its artboard's.
  int virtualItemCount() const override { return static_cast<int>(m_entries.size()); }
  uint32_t itemRevision() const override { return m_revision; }
  const void* itemInstance(int index) const override;
  Vec2D itemSize(int index) const override;
  void realizedIndices(std::vector<int>& out) const override;
  void beginVisibility() override {}
  void itemVisible(int index, bool visible) override;
  void realizeItem(int index) override;
  void recycleItem(int index) override;
  void itemGridCell(int index, int column, int row) override;
  void itemPosition(int index, Vec2D position) override;
  void finishItems() override {}
  Vec2D itemLayoutPosition(int index) const override;
  // Where the scroll constraint placed the item, whether it shows, its cell.
  Vec2D position(size_t index) const { return index < m_entries.size() ? m_entries[index].position : Vec2D(); }
  bool visible(size_t index) const { return index < m_entries.size() && m_entries[index].visible; }

 private:
  struct Entry {
    rcp<ViewModelInstanceListItem> item;
    ItemArtboard artboard;
    Vec2D position;
    bool visible = false;
    int column = -1, row = -1;
  };
  Entry* entry(int index) {
    return index >= 0 && static_cast<size_t>(index) < m_entries.size() ? &m_entries[static_cast<size_t>(index)]
                                                                       : nullptr;
  }
  std::vector<Entry> m_entries;
  const DataContext* m_hostContext = nullptr;
  size_t m_realized = 0;
  uint32_t m_revision = 0;
};
}  // namespace rive
