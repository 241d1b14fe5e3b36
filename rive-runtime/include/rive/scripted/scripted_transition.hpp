// rive::ScriptedTransition: a scripted drawable that shows one child at a
// time, one of its nested-artboard children or an item of a bound view-model
// list (for which it makes an artboard instance of its own), and lets its
// script animate the change from one child to the next: the script hears the
// change, decides whether it draws the destination itself, draws both
// children while the transition runs and ends it when its advance answers
// false. Without a script instance a change is immediate.
#pragma once
#include "rive/data_bind/data_bind_list_item_consumer.hpp"
#include "rive/data_bind/item_artboard.hpp"
#include "rive/generated/scripted_transition_base.hpp"
#include "rive/interfaces/file_referencer.hpp"
#include "rive/interfaces/host_data_context_consumer.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace rive {
class Artboard;
class ArtboardInstance;
class NestedArtboard;
class StateMachineInstance;
class ViewModelInstanceListItem;
struct TransitionChildRecord;

class ScriptedTransition : public ScriptedTransitionBase,
                           public FileReferencer,
                           public DataBindListItemConsumer,
                           public HostDataContextConsumer {
 public:
  ScriptedTransition();
  ~ScriptedTransition() override;
  StatusCode onAddedClean(CoreContext* context) override;
  void draw(Renderer* renderer) override;
  bool advanceComponent(float elapsedSeconds, int flags) override;
  void onDirty(ComponentDirt value) override;
  void update(ComponentDirt value) override;

  // Selects a child by its index: the nested-artboard children first, in
  // child order, then the list items; nothing past them.
  void activateChild(uint64_t index);
  // Selects the first nested-artboard child of that name; nothing when none.
  void activateChildNamed(const std::string& name);
  void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) override;
  // Its artboard's context, under which the items bind; a new one binds the
  // items' instances again.
  void setHostDataContext(const DataContext* context) override { m_hostContext = context; }
  void rebindHostDataContext() override;
  // Its own collapse; a change also sets its children's by the rule below
  // (only the active nested child, or both sides of a running change, open).
  void collapse(bool value);

  NestedArtboard* currentChild() const { return m_current.nested; }
  // The artboard instance of the list item shown, or null.
  ArtboardInstance* currentItem() const { return m_current.item; }
  // The instance made for list item `index`, or null.
  ArtboardInstance* itemInstance(size_t index) const;
  bool transitioning() const { return m_transitioning; }

 protected:
  void activeChildIdChanged() override;
  void itemSourceIdChanged() override;

 private:
  // A nested child or a list item's instance; neither is no child.
  struct Child {
    NestedArtboard* nested = nullptr;
    ArtboardInstance* item = nullptr;
    bool real() const { return nested != nullptr || item != nullptr; }
    bool operator==(const Child& other) const { return nested == other.nested && item == other.item; }
  };

  // The child property 273 names when it is one of this transition's
  // nested-artboard children, else null.
  NestedArtboard* activeNestedChild() const;
  size_t nestedChildCount() const;
  // Its index among all children (nested ones first), or -1.
  int indexOfChild(const Child& child) const;
  Artboard* artboardForItem(const ViewModelInstanceListItem* item);
  ArtboardInstance* instanceForIndex(int index);
  // The active item's instance, else the active nested child.
  Child activeChild();
  void refreshCurrent();
  void setCurrent(const Child& child);
  void startTransition(const Child& from, const Child& to);
  void finishTransition();
  void updateChildrenCollapse(bool collapsed);
  void removeItem(const ViewModelInstanceListItem* item);
  bool advanceChild(const Child& child, float elapsedSeconds, int flags);
  template <typename Each>
  void forItemsInPlay(Each each) const;
  void syncLayout();
  // What the script gets of a child: its artboard instance and placement.
  TransitionChildRecord recordOf(const Child& child) const;

  Child m_current, m_from, m_to;
  bool m_transitioning = false;
  bool m_managed = true;
  std::vector<rcp<ViewModelInstanceListItem>> m_items;
  int m_activeItem = -1;
  std::unordered_map<const ViewModelInstanceListItem*, ItemArtboard> m_itemArtboards;
  const DataContext* m_hostContext = nullptr;
  std::vector<ArtboardInstance*> m_instanceCache;
  std::unordered_map<uint32_t, Artboard*> m_artboardCache;
};
}  // namespace rive
