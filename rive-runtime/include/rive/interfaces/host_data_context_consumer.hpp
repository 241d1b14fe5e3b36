// rive::HostDataContextConsumer: an object that receives the host's data context.
#pragma once

namespace rive {
class HostDataContextConsumer {
 public:
  virtual ~HostDataContextConsumer() = default;
};
}  // namespace rive
