// rive::DataBindListItemConsumer: a bind target that takes the items of a
// bound view-model list as a whole.
#pragma once
#include "rive/refcnt.hpp"
#include <vector>

namespace rive {
class ViewModelInstanceListItem;

class DataBindListItemConsumer {
 public:
  virtual ~DataBindListItemConsumer() = default;
  virtual void updateList(const std::vector<rcp<ViewModelInstanceListItem>>& items) = 0;
};
}  // namespace rive
