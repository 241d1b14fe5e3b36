// rive::DataBindContext: a data bind whose source is named by a path of ids
// ([view-model id, property index, ...]) in the bound data context. The
// bind follows the path as the nested instances on it are replaced.
#pragma once
#include "rive/generated/data_bind_context_base.hpp"
#include <memory>
#include <vector>

namespace rive {
class ResolvedPath;

class DataBindContext : public DataBindContextBase {
 public:
  DataBindContext();
  ~DataBindContext() override;
  void bind(const DataContext* context) override;
  void unbind() override;
  // The path as read: each id a varuint of the stored bytes.
  std::vector<uint32_t> path() const;

 protected:
  void followSource() override;

 private:
  // The path as resolved in the bound context; null while unbound.
  std::unique_ptr<ResolvedPath> m_resolved;
};
}  // namespace rive
