// The records behind handle kinds that the host makes and the natives read:
// a renderer lent for one draw and the saves the module made on it, the box
// that holds a view-model instance for the module, a decoded file and a
// bindable artboard.
#pragma once

#include "rive/artboard.hpp"
#include "rive/file.hpp"
#include "rive/refcnt.hpp"
#include "rive/viewmodel/view_model_instance.hpp"

#include <cstdint>
#include <memory>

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

// Owned by its handle (kind file): one reference to the scene file.
struct HostFile {
  rcp<File> file;
};

// An artboard instance that keeps its file alive, and the view-model
// instance bound to it; either may be none.
struct BindableArtboard {
  rcp<File> file;
  std::unique_ptr<ArtboardInstance> artboard;
};
struct HostBindableArtboard {
  std::shared_ptr<BindableArtboard> bindable;
  rcp<ViewModelInstance> viewModelInstance;
};

// The named artboard of the file (its first without a name) with its default
// view-model instance; both empty when there is no such artboard.
HostBindableArtboard instantiateBindableArtboard(const rcp<File>& file, const std::string* name);

}  // namespace rive
