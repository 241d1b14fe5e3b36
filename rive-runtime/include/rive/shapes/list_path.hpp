// rive::ListPath: a path fed by a bound view-model list. It takes the list's
// items as a whole, as every list consumer does, and keeps them (counted)
// for what is built from them; the format gives it no parent or properties
// here, so nothing of a file places or draws it yet.
#pragma once
#include "rive/data_bind/data_bind_list_item_consumer.hpp"
#include "rive/generated/list_path_base.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"

namespace rive {
class ListPath : public ListPathBase, public DataBindListItemConsumer {
 public:
  void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) override { m_items = items; }
  const std::vector<rcp<ViewModelInstanceListItem>>& items() const { return m_items; }

 private:
  std::vector<rcp<ViewModelInstanceListItem>> m_items;
};
}  // namespace rive
