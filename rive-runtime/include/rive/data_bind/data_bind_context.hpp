// rive::DataBindContext: a data bind whose source is named by a path of ids
// ([view-model id, property index, ...]) in the bound data context.
#pragma once
#include "rive/generated/data_bind_context_base.hpp"
#include <vector>

namespace rive {
class DataBindContext : public DataBindContextBase {
 public:
  void bind(const DataContext* context) override;
  // The path as read: each id a varuint of the stored bytes.
  std::vector<uint32_t> path() const;
};
}  // namespace rive
