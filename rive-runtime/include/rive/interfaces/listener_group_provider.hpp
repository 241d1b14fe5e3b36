// rive::ListenerGroupProvider: an object that gives a state machine instance
// listener groups of its own.
#pragma once

namespace rive {
class ListenerGroupProvider {
 public:
  virtual ~ListenerGroupProvider() = default;
};
}  // namespace rive
