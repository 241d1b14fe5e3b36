// The kinds of view-model values: scalars that tell their delegates when they
// change, nested view models that refer to an instance, and lists of items.
#pragma once
#include "rive/data_bind/data_bind_list_item_consumer.hpp"
#include "rive/generated/view_model_instance_artboard_base.hpp"
#include "rive/generated/view_model_instance_asset_base.hpp"
#include "rive/generated/view_model_instance_boolean_base.hpp"
#include "rive/generated/view_model_instance_color_base.hpp"
#include "rive/generated/view_model_instance_enum_base.hpp"
#include "rive/generated/view_model_instance_list_base.hpp"
#include "rive/generated/view_model_instance_number_base.hpp"
#include "rive/generated/view_model_instance_string_base.hpp"
#include "rive/generated/view_model_instance_trigger_base.hpp"
#include "rive/generated/view_model_instance_view_model_base.hpp"
#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include <vector>

namespace rive {
class Artboard;

// A value whose stored property tells the delegates when it changes.
template <typename Base>
class NotifyingValue : public Base {
 protected:
  void propertyValueChanged() override { this->valueChanged(); }
};

class ViewModelInstanceNumber : public NotifyingValue<ViewModelInstanceNumberBase> {};
class ViewModelInstanceString : public NotifyingValue<ViewModelInstanceStringBase> {};
class ViewModelInstanceBoolean : public NotifyingValue<ViewModelInstanceBooleanBase> {};
class ViewModelInstanceColor : public NotifyingValue<ViewModelInstanceColorBase> {};
class ViewModelInstanceEnum : public NotifyingValue<ViewModelInstanceEnumBase> {};
// Its value counts the fires.
class ViewModelInstanceTrigger : public NotifyingValue<ViewModelInstanceTriggerBase> {
 public:
  void fire() { propertyValue(propertyValue() + 1); }
};
// The asset values (image, font, blob): the asset index of the file.
class ViewModelInstanceAsset : public NotifyingValue<ViewModelInstanceAssetBase> {};
// An artboard of the file, by index (0xFFFFFFFF for none).
class ViewModelInstanceArtboard : public NotifyingValue<ViewModelInstanceArtboardBase> {};

// A nested view model: the instance it refers to (shared).
class ViewModelInstanceViewModel : public ViewModelInstanceViewModelBase {
 public:
  ViewModelInstance* referenceViewModelInstance() const { return m_reference.get(); }
  void referenceViewModelInstance(rcp<ViewModelInstance> value);
  // Refers to another instance (or none) and tells the delegates when it
  // differs.
  void replaceReference(rcp<ViewModelInstance> value);

 private:
  rcp<ViewModelInstance> m_reference;
};

// One item of a list: an instance and the artboard that shows it (not owned).
class ViewModelInstanceListItem : public RefCnt<ViewModelInstanceListItem> {
 public:
  ViewModelInstanceListItem(rcp<ViewModelInstance> instance, Artboard* artboard)
      : m_instance(std::move(instance)), m_artboard(artboard) {}
  ViewModelInstance* viewModelInstance() const { return m_instance.get(); }
  // Replaces the instance; the same one is a no-op.
  void setViewModelInstance(rcp<ViewModelInstance> value) {
    if (value.get() != m_instance.get()) m_instance = std::move(value);
  }
  Artboard* artboard() const { return m_artboard; }

 private:
  rcp<ViewModelInstance> m_instance;
  Artboard* m_artboard;
};
rcp<ViewModelInstanceListItem> newViewModelInstanceListItem(rcp<ViewModelInstance> instance, Artboard* artboard);

class ViewModelInstanceList : public ViewModelInstanceListBase, public DataBindListItemConsumer {
 public:
  // At most this many items; an insert past it is refused.
  static constexpr size_t maxItems = 1 << 20;
  const std::vector<rcp<ViewModelInstanceListItem>>& items() const { return m_items; }
  ViewModelInstanceListItem* item(size_t index) const {
    return index < m_items.size() ? m_items[index].get() : nullptr;
  }
  // False (and the list unchanged) for a null item, an index past the end
  // or a full list.
  bool addItem(rcp<ViewModelInstanceListItem> item) { return insertItem(m_items.size(), std::move(item)); }
  bool insertItem(size_t index, rcp<ViewModelInstanceListItem> item);
  // The removed item, or null for an index past the end.
  rcp<ViewModelInstanceListItem> removeItem(size_t index);
  // Replaces the item at an index in one step, so that a failure loses nothing.
  bool replaceItem(size_t index, rcp<ViewModelInstanceListItem> item);
  // A bound list's items, taken whole; more than it can hold are refused
  // and it keeps its own.
  void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) override;
  ViewModelInstance* owner() const { return m_owner; }
  void owner(ViewModelInstance* value) { m_owner = value; }

 private:
  std::vector<rcp<ViewModelInstanceListItem>> m_items;
  ViewModelInstance* m_owner = nullptr;
};
}  // namespace rive
