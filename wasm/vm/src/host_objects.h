// The records behind handle kinds that the host makes and the natives read:
// a renderer lent for one draw and the saves the module made on it, and the
// box that holds a view-model instance for the module.
#pragma once

#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

#include <cstdint>

namespace rive {

class Renderer;

// Borrowed (kind renderer): lives on the stack of the operation that lends it.
struct HostRenderer {
  Renderer* renderer = nullptr;
  int32_t saveCount = 0;  // saves that a restore may still close
};

// Owned by its handle (kind view-model instance): one reference.
struct HostViewModelInstance {
  rcp<ViewModelInstance> instance;
};

}  // namespace rive
