// rive::HostDataContextConsumer: an object that receives the data context of
// the artboard it is in, for the artboards it instances (style artboards,
// list items).
#pragma once

namespace rive {
class DataContext;

class HostDataContextConsumer {
 public:
  virtual ~HostDataContextConsumer() = default;
  // The artboard's context, when one is bound (null when it is cleared);
  // the artboard keeps it alive until it passes another.
  virtual void setHostDataContext(const DataContext* context) { (void)context; }
  // After the artboard rebound its nested artboards.
  virtual void rebindHostDataContext() {}
  // After the artboard updated its own binds.
  virtual void updateHostDataBinds() {}
};
}  // namespace rive
