// The host's access to the bound view-model instance: values found by a
// slash-separated path through nested view models and list items, written
// only when they differ, the trigger watchers that count fires between
// bindings, and the writes of an image asset and of a list item.
#include <cmath>
#include <cstring>
#include <string>

#include "export_frame.h"
#include "rive/assets/image_asset.hpp"
#include "rive/file.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/viewmodel/view_model.hpp"
#include "rive/viewmodel/view_model_instance.hpp"
#include "rive/viewmodel/view_model_instance_values.hpp"
#include "ulvoscene_core.h"
#include "view_model_access.h"

using ulvo::ExportId;
using ulvo::SceneEngine;

namespace ulvo {
void TriggerCounter::valueChanged() {
  // A change that leaves the value at 0 is a reset, not a fire, and is not counted.
  if (watched != nullptr && watched->propertyValue() != 0) count++;
}

namespace {
// An item index: ASCII digits only, not empty, within 32 bits.
bool parseIndex(const std::string& text, uint32_t& out) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. Leading zeros count
  // towards the ten: "007" is 7, but eleven digits are refused.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(value);
  return true;
}
}  // namespace

// Resolves one segment per turn. In "cards/2/title", "cards" finds a list, "2" picks its item and
// "title" is looked up in that item's instance. The pointer returned is borrowed from the bound
// instance. Null stands for any step that fails.
rive::ViewModelInstanceValue* SceneEngine::findViewModelValue(const char* path) const {
  if (path == nullptr || !viewModelInstance) return nullptr;
  const rive::ViewModelInstance* current = viewModelInstance.get();
  const std::string text(path);
  size_t position = 0;
  while (true) {
    const size_t slash = text.find('/', position);
    const std::string segment =
        text.substr(position, slash == std::string::npos ? std::string::npos : slash - position);
    rive::ViewModelInstanceValue* value = current->propertyValue(segment);
    if (value == nullptr) return nullptr;
    // The last segment returns before its kind is looked at, so a path may also end at a list or a
    // nested view model; VMSetListItem needs the list itself.
    if (slash == std::string::npos) return value;
    position = slash + 1;
    if (value->is<rive::ViewModelInstanceViewModel>()) {
      current = static_cast<rive::ViewModelInstanceViewModel*>(value)->referenceViewModelInstance();
    } else if (value->is<rive::ViewModelInstanceList>()) {
      // An item index, which must be followed by a further segment.
      const size_t next = text.find('/', position);
      uint32_t index = 0;
      // "cards/2" ends here with null, because an item is not a value, and so does "cards//title",
      // whose index is empty.
      if (next == std::string::npos || !parseIndex(text.substr(position, next - position), index)) return nullptr;
      const rive::ViewModelInstanceListItem* item = static_cast<rive::ViewModelInstanceList*>(value)->item(index);
      current = item != nullptr ? item->viewModelInstance() : nullptr;
      position = next + 1;
    } else {
      return nullptr;
    }
    // Covers both branches above: a nested view model without an instance, and a list item that is
    // missing or has none.
    if (current == nullptr) return nullptr;
  }
}

// Adds one counter per trigger of the instance and of the view models nested in it. Lists are not
// entered, so a trigger inside a list item gets no counter from this walk. Existing counters are
// kept, so a new binding needs dropTriggerWatchers first.
void SceneEngine::watchTriggers(rive::ViewModelInstance* instance, int depth) {
  // The root is depth 0, so nine levels are visited. The limit also ends the walk when view models
  // refer to each other in a circle.
  if (instance == nullptr || depth > 8) return;
  for (rive::ViewModelInstanceValue* value : instance->values()) {
    if (value == nullptr) continue;
    if (value->is<rive::ViewModelInstanceTrigger>()) {
      auto* trigger = static_cast<rive::ViewModelInstanceTrigger*>(value);
      auto counter = std::make_unique<TriggerCounter>(trigger);
      // The trigger is given the counter's plain address. Owning the counter through a unique_ptr
      // keeps that address the same when the vector grows.
      trigger->addDelegate(counter.get());
      triggerWatchers.push_back(std::move(counter));
    } else if (value->is<rive::ViewModelInstanceViewModel>()) {
      // Holds a reference of its own so that the nested instance stays alive while its values are
      // walked.
      rive::rcp<rive::ViewModelInstance> held =
          rive::ref_rcp(static_cast<rive::ViewModelInstanceViewModel*>(value)->referenceViewModelInstance());
      watchTriggers(held.get(), depth + 1);
    }
  }
}

// Must run while the watched triggers still exist, since the counters hold plain pointers to them.
// Each counter is taken off its trigger before clear() destroys it; otherwise the trigger would
// keep a dangling delegate.
void SceneEngine::dropTriggerWatchers() {
  for (auto& watcher : triggerWatchers)
    if (watcher->watched != nullptr) watcher->watched->removeDelegate(watcher.get());
  triggerWatchers.clear();
}

namespace {
// A value of another kind counts as not found, so asking for a number at a string's path gives
// null and the exports return 0.
template <class T>
T* findOf(SceneEngine* e, const char* path) {
  rive::ViewModelInstanceValue* value = e->findViewModelValue(path);
  return value != nullptr && value->is<T>() ? static_cast<T*>(value) : nullptr;
}

// A found value was written (or was already equal): the scene shows it next.
int32_t written(SceneEngine* e) {
  e->requestRedraw();
  return 1;
}

// Reads the value of kind T at the path into `out`.
template <class T, class Out>
int32_t readValue(SceneEngine* e, const char* path, Out* out) {
  auto* v = findOf<T>(e, path);
  // On failure `out` is left as it was; the caller must look at the result before using it.
  if (!v || !out) return 0;
  *out = static_cast<Out>(v->propertyValue());
  return 1;
}

// Writes the value of kind T at the path (its setter compares first).
template <class T, class In>
int32_t writeValue(SceneEngine* e, const char* path, In value) {
  auto* v = findOf<T>(e, path);
  if (!v) return 0;
  v->propertyValue(value);
  return written(e);
}
}  // namespace
}  // namespace ulvo

using ulvo::findOf;

extern "C" {

ULVOSCENE_API int32_t UlvoScene_VMGetBool(UlvoSceneEngine* engine, const char* path, int32_t* out) {
  return ulvo::exportFrame<ExportId::VMGetBool>(
      engine, [&](SceneEngine* e) { return ulvo::readValue<rive::ViewModelInstanceBoolean>(e, path, out); });
}

ULVOSCENE_API int32_t UlvoScene_VMGetNumber(UlvoSceneEngine* engine, const char* path, float* out) {
  return ulvo::exportFrame<ExportId::VMGetNumber>(
      engine, [&](SceneEngine* e) { return ulvo::readValue<rive::ViewModelInstanceNumber>(e, path, out); });
}

// The colour's 32 bits come back as a signed number: opaque red, 0xFFFF0000, reads as -65536.
ULVOSCENE_API int32_t UlvoScene_VMGetColor(UlvoSceneEngine* engine, const char* path, int32_t* out) {
  return ulvo::exportFrame<ExportId::VMGetColor>(
      engine, [&](SceneEngine* e) { return ulvo::readValue<rive::ViewModelInstanceColor>(e, path, out); });
}

ULVOSCENE_API int32_t UlvoScene_VMGetEnum(UlvoSceneEngine* engine, const char* path, int32_t* out) {
  return ulvo::exportFrame<ExportId::VMGetEnum>(
      engine, [&](SceneEngine* e) { return ulvo::readValue<rive::ViewModelInstanceEnum>(e, path, out); });
}

// Returns the bytes needed with the terminator, and copies just when they all fit. A host can call
// with null text first, allocate, and call again: "abc" gives 4, an empty string 1, and 0 means
// that no string was found.
ULVOSCENE_API uint32_t UlvoScene_VMGetString(UlvoSceneEngine* engine, const char* path, char* text, uint32_t capacity) {
  return ulvo::exportFrame<ExportId::VMGetString>(engine, [&](SceneEngine* e) -> uint32_t {
    auto* v = findOf<rive::ViewModelInstanceString>(e, path);
    if (!v) return 0;
    const std::string& value = v->propertyValue();
    // One more byte for the terminator would wrap the 32-bit count to 0 at this size.
    if (value.size() >= 0xFFFFFFFFu) return 0;
    const uint32_t needed = static_cast<uint32_t>(value.size()) + 1;
    if (text != nullptr && capacity >= needed) {
      std::memcpy(text, value.data(), value.size());
      text[value.size()] = '\0';
    }
    return needed;
  });
}

ULVOSCENE_API int32_t UlvoScene_VMGetTrigger(UlvoSceneEngine* engine, const char* path, int32_t* out) {
  return ulvo::exportFrame<ExportId::VMGetTrigger>(engine, [&](SceneEngine* e) -> int32_t {
    auto* v = findOf<rive::ViewModelInstanceTrigger>(e, path);
    if (!v || !out) return 0;
    // A trigger that exists but has no counter reads as 0 fires with result 1; a missing trigger
    // gives result 0 and leaves `out` alone.
    int32_t count = 0;
    for (const auto& watcher : e->triggerWatchers)
      if (watcher->watched == v) count = watcher->count;
    *out = count;
    return 1;
  });
}

ULVOSCENE_API int32_t UlvoScene_VMSetBool(UlvoSceneEngine* engine, const char* path, int32_t value) {
  return ulvo::exportFrame<ExportId::VMSetBool>(
      engine, [&](SceneEngine* e) { return ulvo::writeValue<rive::ViewModelInstanceBoolean>(e, path, value != 0); });
}

ULVOSCENE_API int32_t UlvoScene_VMSetNumber(UlvoSceneEngine* engine, const char* path, float value) {
  return ulvo::exportFrame<ExportId::VMSetNumber>(
      engine, [&](SceneEngine* e) { return ulvo::writeValue<rive::ViewModelInstanceNumber>(e, path, value); });
}

// The cast keeps the bits, so a host with signed integers passes -65536 for 0xFFFF0000.
ULVOSCENE_API int32_t UlvoScene_VMSetColor(UlvoSceneEngine* engine, const char* path, int32_t argb) {
  return ulvo::exportFrame<ExportId::VMSetColor>(engine, [&](SceneEngine* e) {
    return ulvo::writeValue<rive::ViewModelInstanceColor>(e, path, static_cast<uint32_t>(argb));
  });
}

ULVOSCENE_API int32_t UlvoScene_VMSetEnum(UlvoSceneEngine* engine, const char* path, int32_t index) {
  return ulvo::exportFrame<ExportId::VMSetEnum>(engine, [&](SceneEngine* e) {
    return ulvo::writeValue<rive::ViewModelInstanceEnum>(e, path, static_cast<uint32_t>(index));
  });
}

ULVOSCENE_API int32_t UlvoScene_VMSetString(UlvoSceneEngine* engine, const char* path, const char* text) {
  return ulvo::exportFrame<ExportId::VMSetString>(engine, [&](SceneEngine* e) -> int32_t {
    auto* v = findOf<rive::ViewModelInstanceString>(e, path);
    if (!v) return 0;
    // Null text is written as an empty string; constructing a std::string from a null pointer
    // would be undefined.
    v->propertyValue(text != nullptr ? std::string(text) : std::string());
    return ulvo::written(e);
  });
}

ULVOSCENE_API int32_t UlvoScene_VMFireTrigger(UlvoSceneEngine* engine, const char* path) {
  return ulvo::exportFrame<ExportId::VMFireTrigger>(engine, [&](SceneEngine* e) -> int32_t {
    auto* v = findOf<rive::ViewModelInstanceTrigger>(e, path);
    if (!v) return 0;
    // Goes through the trigger itself, so a counter attached by watchTriggers hears of it in
    // valueChanged like of any other fire.
    v->fire();
    return ulvo::written(e);
  });
}

ULVOSCENE_API int32_t UlvoScene_VMSetImageAsset(UlvoSceneEngine* engine, const char* path, uint32_t assetIndex) {
  return ulvo::exportFrame<ExportId::VMSetImageAsset>(engine, [&](SceneEngine* e) -> int32_t {
    auto* v = e->file ? findOf<rive::ViewModelInstanceAssetImage>(e, path) : nullptr;
    if (!v) return 0;
    // 0xFFFFFFFF skips the check and is written as it is. Any other index must lie within the
    // file's assets and name an image, else the value keeps what it had.
    if (assetIndex != 0xFFFFFFFFu) {
      const auto& assets = e->file->assets();
      if (assetIndex >= assets.size() || !assets[assetIndex]->isTypeOf(rive::ImageAsset::TypeKey)) return 0;
    }
    v->propertyValue(assetIndex);
    return ulvo::written(e);
  });
}

// Puts a new instance of a view model in the place of an existing item; it does not append, so an
// index equal to the item count is refused. The checks and the creation come before the list is
// touched, and a failure there leaves it as it was.
ULVOSCENE_API int32_t UlvoScene_VMSetListItem(UlvoSceneEngine* engine, const char* path, uint32_t itemIndex,
                                              uint32_t viewModelIndex, uint32_t instanceIndex) {
  return ulvo::exportFrame<ExportId::VMSetListItem>(engine, [&](SceneEngine* e) -> int32_t {
    auto* list = e->file ? findOf<rive::ViewModelInstanceList>(e, path) : nullptr;
    if (!list || itemIndex >= list->items().size()) return 0;
    const rive::ViewModel* viewModel = e->file->viewModelAt(viewModelIndex);
    if (viewModel == nullptr || instanceIndex >= viewModel->instances().size()) return 0;
    rive::rcp<rive::ViewModelInstance> instance = e->file->createViewModelInstanceAt(viewModelIndex, instanceIndex);
    if (!instance) return 0;
    // Read before the replacement, since the new item takes over the old one's artboard.
    const rive::ViewModelInstanceListItem* old = list->item(itemIndex);
    // One replacing step: a refused insert cannot lose the old item.
    if (!list->replaceItem(itemIndex,
                           rive::newViewModelInstanceListItem(std::move(instance), old ? old->artboard() : nullptr)))
      return 0;
    return ulvo::written(e);
  });
}

}  // extern "C"
